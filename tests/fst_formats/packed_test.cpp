/*
 * Checks the packed FST format in both directions: described graphs are written with CreateFromFST
 * and compared with their source, and hand-made or damaged bytes are opened with Create and
 * fetched state by state. A state id in this format is a byte offset counted from byte 40 of the
 * buffer, so comparisons go through GetMappedStateId, which turns source ids into offsets. Runs of
 * single-arc states share a chain area of 16-bit labels at the front; other states follow as full
 * records closed by an end byte.
 */
#include <gtest/gtest.h>

#include "format_kit.h"
#include "fst/formats/fst_packed.h"
#include "fst/fst_state.h"
#include "support/fst_testkit.h"
#include "support/fuzz_seed.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

struct PackedTest : ::testing::Test {
  TestHeap heap;
  // Relies on declaration order: members are initialised top to bottom, so heap has to exist
  // before its allocator is taken.
  OOCAllocator& a = heap.Allocator();
  void TearDown() override { EXPECT_EQ(heap.LiveBlocks(), 0u); }

  // The returned Ref takes over the writer's reference, so p is not released by hand. Failures are
  // recorded with EXPECT because ASSERT needs a function returning void. Callers that compare
  // afterwards ask for the source through src.
  Ref<FSTPacked> FromFst(const FstDesc& d, Ref<FSTBuild>* src = nullptr) {
    Ref<FSTBuild> s = BuildFst(a, d);
    FSTPacked* p = nullptr;
    Error err = FSTPacked::CreateFromFST(a, a, s.Get(), &p);
    EXPECT_FALSE(err) << LastErrorText();
    if (src != nullptr) *src = s;
    return Ref<FSTPacked>::Adopt(p);
  }
  // Returns the writer's error unchecked, for cases that expect a refusal. An FST that does come
  // back is released here, or TearDown would find its blocks still live.
  Error TryFromFst(const FstDesc& d) {
    Ref<FSTBuild> s = BuildFst(a, d);
    FSTPacked* p = nullptr;
    Error err = FSTPacked::CreateFromFST(a, a, s.Get(), &p);
    if (p != nullptr) p->DecRefCount();
    return err;
  }
  // The caller gives the state back through FST::ReturnStateFn once it has looked at it.
  FSTState* Fetch(FST* f, uint32_t id) {
    FSTState* s = nullptr;
    EXPECT_FALSE(f->FetchState(id, FSTQueryAny, &s)) << LastErrorText();
    return s;
  }
};

// A line of single-arc states 0 -> 1 -> ... -> n with the given inputs; the
// last state is final.
FstDesc Line(const std::vector<int32_t>& inputs, FSTWeight finalWeight = 0) {
  FstDesc d;
  d.initial = 0;
  // Runs one past the arc count because n arcs join n + 1 states. With no inputs, state 0 is the
  // single state and becomes the final one.
  for (uint32_t i = 0; i <= inputs.size(); ++i) d.states[i] = {};
  d.states[static_cast<uint32_t>(inputs.size())] = {FSTFlagStateIsFinal, finalWeight};
  for (uint32_t i = 0; i < inputs.size(); ++i) d.arcs.push_back({i, i + 1, inputs[i], FSTEpsilonId, 0});
  return d;
}

const FormatTraits kPacked{false, false, {}};

TEST_F(PackedTest, AChainAndAFinalStateAreLaidOutAsGiven) {
  Ref<FSTBuild> src;
  Ref<FSTPacked> p = FromFst(Line({5, 7}, 33), &src);
  Bytes expected = StoredHeader(1, 3, 0, {0});
  expected[16] = 0;
  // The first word is the chain area's size, 8. State 0 is label 5 at offset 0 and state 1 is
  // label 7 at offset 2; the top bit of 80 00 00 08 ends the chain and the rest is its target, 8.
  // State 2 sits there as flag byte 80, weight 00 00 00 21 (33) and end byte 00.
  Bytes tail = Hex("00 00 00 08  00 05 00 07 80 00 00 08  80 00 00 00 21 00");
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(FillBytes(p.Get()), expected);
  EXPECT_EQ(p->ChainAreaSize(), 8u);
  EXPECT_EQ(p->GetMappedStateId(0), 0u);
  EXPECT_EQ(p->GetMappedStateId(1), 2u);
  EXPECT_EQ(p->GetMappedStateId(2), 8u);
  EXPECT_EQ(p->GetMappedStateId(3), FSTNoStateId);
  // Passes although the source's final weight is 33 and the reader reports 0, so under kPacked
  // that loss does not count as a difference.
  EXPECT_EQ(CompareFst(src.Get(), p.Get(), [&](uint32_t id) { return p->GetMappedStateId(id); }, kPacked), "");
  FSTWeight w = 1;
  ASSERT_FALSE(p->GetFinalStateWeight(8, &w));
  EXPECT_EQ(w, 0);  // the stored 33 is not read
  ASSERT_FALSE(p->GetFinalStateWeight(0, &w));
  EXPECT_EQ(w, FSTWeightInfinite);
  uint32_t maxId = 0;
  ASSERT_FALSE(p->GetMaxStateId(&maxId));
  EXPECT_EQ(maxId, FSTNoStateId);
  // Reset drops the id map, so source ids have to be translated before it is called.
  ASSERT_FALSE(p->Reset());
  EXPECT_EQ(p->GetMappedStateId(0), FSTNoStateId);
}

TEST_F(PackedTest, ChainRecordsReadTheirLabelsAndTargets) {
  // Chain "00 05 00 07 80 00 01 2C": id 0 leads to id 2, id 2 to 300.
  Bytes b = StoredHeader(1, 3, 0, {0});
  Bytes tail = Hex("00 00 00 08  00 05 00 07 80 00 01 2C");
  b.insert(b.end(), tail.begin(), tail.end());
  // Zero padding up to byte 340 puts the next record at id 300, which is the 0x12C in the chain's
  // end word.
  b.resize(40 + 300, 0);
  Bytes full = Hex("10 C4 03 01 FF FF FF FF 00");  // start-null-word flag; arc to 3, input 1, weight -1
  b.insert(b.end(), full.begin(), full.end());
  FSTPacked* raw = nullptr;
  ASSERT_FALSE(FSTPacked::Create(a, a, nullptr, static_cast<uint32_t>(b.size()), b.data(), nullptr, &raw));
  Ref<FSTPacked> p = Ref<FSTPacked>::Adopt(raw);
  struct Case {
    uint32_t id, flags, target;
    int32_t input;
    FSTWeight weight;
  } cases[] = {{0, 0, 2, 5, 0}, {2, 0, 300, 7, 0}, {300, FSTFlagStateIsStartNullWord, 3, 1, -1}};
  for (const Case& c : cases) {
    FSTState* s = Fetch(p.Get(), c.id);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Flags(), c.flags);
    ASSERT_EQ(s->nbrArcs, 1u);
    EXPECT_EQ(s->arcs[0].target, c.target);
    EXPECT_EQ(s->arcs[0].input, c.input);
    EXPECT_EQ(s->arcs[0].output, FSTEpsilonId);
    EXPECT_EQ(s->arcs[0].weight, c.weight);
    ASSERT_FALSE(FST::ReturnStateFn(s));
  }
  // A reader opened from bytes has no source ids to translate; the map exists after CreateFromFST.
  EXPECT_EQ(p->GetMappedStateId(0), FSTNoStateId);
}

TEST_F(PackedTest, RandomFstsRoundTripThroughTheStateMap) {
  for (uint32_t seed = 1; seed <= 16; ++seed) {
    RandomFstOptions o;
    o.states = 10 + 5 * seed;
    // Seeds 4, 8, 12 and 16 also lose weights, epsilons and, further down, outputs. What remains
    // are single arcs with just an input label, which is all a chain record can hold, so a
    // nonempty chain area can be demanded of them.
    o.maxArcsPerState = seed % 4 == 0 ? 1 : 3;  // some with long runs of single arcs
    // Both sizes lie below 32768, the value from which a label's top bit would read as the end of
    // a chain.
    o.alphabet = seed % 3 == 0 ? 300 : 30000;
    o.acyclic = seed % 2 == 0;
    o.selfLoops = true;
    o.epsilons = seed % 4 != 0;
    o.weights = seed % 4 != 0;
    o.maxWeight = 70000;
    o.finalRatio = seed % 4 == 0 ? 0.05 : 0.3;
    FstDesc d = RandomFstDesc(seed, o);
    if (seed % 4 == 0)
      for (FstArcDesc& arc : d.arcs) arc.output = FSTEpsilonId;
    Ref<FSTBuild> src;
    Ref<FSTPacked> p = FromFst(d, &src);
    ASSERT_TRUE(p) << "seed " << seed;
    EXPECT_EQ(CompareFst(src.Get(), p.Get(), [&](uint32_t id) { return p->GetMappedStateId(id); }, kPacked), "")
        << "seed " << seed;
    if (seed % 4 == 0) {
      EXPECT_GT(p->ChainAreaSize(), 0u) << "seed " << seed;
    }
    WriteFuzzSeed("fst_formats", "packed-" + std::to_string(seed), FuzzInput({0}, FillBytes(p.Get())));
  }
}

TEST_F(PackedTest, ArcsThatWouldCodeAsZeroTakeAWiderTarget) {
  // State 1 is final with an epsilon arc back to 0 (position 0): code 0 would end the list.
  FstDesc d;
  d.initial = 0;
  d.states[0] = {FSTFlagStateIsFinal, 0};
  d.states[1] = {FSTFlagStateIsFinal, 0};
  // State 0 needs a full record, since a chain record has no room for its final flag or its output
  // 3.
  d.arcs = {{0, 1, 2, 3, 0}, {1, 0, FSTEpsilonId, FSTEpsilonId, 0}};
  Ref<FSTBuild> src;
  Ref<FSTPacked> p = FromFst(d, &src);
  EXPECT_EQ(CompareFst(src.Get(), p.Get(), [&](uint32_t id) { return p->GetMappedStateId(id); }, kPacked), "");
}

TEST_F(PackedTest, WriterRefusesWhatTheFormatCannotHold) {
  // A run of 99 arcs is the longest accepted; the push_back below makes the 100 that is refused.
  std::vector<int32_t> run(99, 1);
  EXPECT_FALSE(TryFromFst(Line(run))) << LastErrorText();
  run.push_back(1);
  struct Case {
    const char* name;
    FstDesc desc;
    const char* message;
  } cases[] = {
      {"run of 100", Line(run), "Internal limitation of fst compiler : transcription too long"},
      {"first chain label above 16 bits", Line({70000, 1}), "Cannot create FSTPacked buffer: chain label out of range"},
      {"later chain label with its top bit set", Line({1, 40000, 1}),
       "Cannot create FSTPacked buffer: chain label out of range"},
      {"chain label -1", Line({FSTInvalidLabelId, 1}), "Cannot create FSTPacked buffer: chain label out of range"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TryFromFst(c.desc).Kind(), VX_ERRKIND_LIMIT) << c.name;
    EXPECT_EQ(LastErrorText(), c.message) << c.name;
  }
  // A first label with its top bit set fits: only later ones read as the end.
  Ref<FSTBuild> src;
  Ref<FSTPacked> p = FromFst(Line({40000, 1}), &src);
  EXPECT_EQ(CompareFst(src.Get(), p.Get(), [&](uint32_t id) { return p->GetMappedStateId(id); }, kPacked), "");
}

TEST_F(PackedTest, MalformedBuffersAreDataErrors) {
  const Bytes good = [&] {
    Ref<FSTPacked> p = FromFst(Line({5, 7}, 33));
    return FillBytes(p.Get());
  }();  // chain of 8 bytes, then "80 00 00 00 21 00" at 8
  // The data is 14 bytes long, so chain size 15 and id 14 both point outside it. Cutting at 40 + 6
  // leaves two of the four target bytes, and cutting at 40 + 11 leaves two of the four weight
  // bytes. Byte 45 + 8 is the record's end byte, which turns into an arc code with nothing behind
  // it.
  struct Case {
    const char* name;
    std::function<void(Bytes&)> edit;
    uint32_t fetchId;  // FSTNoStateId: construction fails
  } cases[] = {
      {"shorter than the header", [](Bytes& b) { b.resize(39); }, FSTNoStateId},
      {"a compact class", [](Bytes& b) { vx_PutU32LE(&b[8], 21); }, FSTNoStateId},
      {"chain area beyond the data", [](Bytes& b) { b[39] = 15; }, FSTNoStateId},
      {"id beyond the data", [](Bytes&) {}, 14},
      {"chain record cut before its end target", [](Bytes& b) { b.resize(40 + 6); b[39] = 6; }, 2},
      {"full record without its end", [](Bytes& b) { b.pop_back(); }, 8},
      {"final record without its weight", [](Bytes& b) { b.resize(40 + 11); }, 8},
      {"arc cut short", [](Bytes& b) { b[45 + 8] = 0x03; }, 8},
  };
  for (const Case& c : cases) {
    Bytes b = good;
    c.edit(b);
    FSTPacked* f = nullptr;
    Error err = FSTPacked::Create(a, a, nullptr, static_cast<uint32_t>(b.size()), b.data(), nullptr, &f);
    // Header and size errors stop construction, while damage inside a record shows up when that
    // state is fetched. In both cases the output pointer has to stay null.
    if (c.fetchId == FSTNoStateId) {
      EXPECT_EQ(err.Kind(), VX_ERRKIND_DATA) << c.name;
      EXPECT_EQ(f, nullptr) << c.name;
      continue;
    }
    ASSERT_FALSE(err) << c.name;
    Ref<FSTPacked> hold = Ref<FSTPacked>::Adopt(f);
    FSTState* s = nullptr;
    EXPECT_EQ(f->FetchState(c.fetchId, FSTQueryAny, &s).Kind(), VX_ERRKIND_DATA) << c.name;
    EXPECT_EQ(s, nullptr);
  }
}

TEST_F(PackedTest, EncodingSurvivesEveryFailedAllocation) {
  FstDesc d = Line({1, 2, 3});
  // Gives state 0 a second arc, so it needs a full record while states 1 and 2 can still form a
  // chain; the sweep then covers both kinds.
  d.arcs.push_back({0, 3, 9, 9, 4});
  SweepCreateFromFST<FSTPacked>(d);
}

}  // namespace

}  // namespace orvex
