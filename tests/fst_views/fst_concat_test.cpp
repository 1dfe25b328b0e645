/*
 * Tests a view that joins component FSTs end to end. Ids run through the components in list order,
 * so a state's id is its own id plus the number of ids before its component. A predecessor's final
 * states become ordinary states that lead on to the next component through an entry arc, by taking
 * over its initial arcs, or by a bypass past it. Small graphs pin down arcs and ids, further cases
 * cover the serialized buffer and its reader, and random FSTs compare whole path sets with
 * fstconcat and fstunion.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "fst/views/fst_concat.h"
#include "support/fuzz_seed.h"
#include "views_support.h"

namespace orvex {

namespace {

constexpr uint32_t F = FSTFlagStateIsFinal, E = FSTFlagStateHasEpsilon;
constexpr int32_t Eps = FSTEpsilonId;

// After the entry arc come the bypass arc, eps:eps/0 here, and the successor index. Tests that
// need other values set them on the returned copy.
FSTConcatDescriptor Desc(FST* fst, uint32_t flags = 0, int32_t in = Eps, int32_t out = Eps, FSTWeight w = 0) {
  return FSTConcatDescriptor{fst, flags, in, out, w, Eps, Eps, 0, FSTNoStateId};
}

// 0 -a-> 1 (final), ids 0..1.
FstDesc Edge(int32_t label, FSTWeight finalWeight = 0) {
  FstDesc d;
  d.initial = 0;
  d.states = {{0, {}}, {1, {F, finalWeight}}};
  d.arcs = {{0, 1, label, label, 1}};
  return d;
}

struct ConcatTest : ViewsTest {
  Ref<FSTConcat> Make(std::vector<FSTConcatDescriptor> d) {
    FSTConcat* v = nullptr;
    // The address of v is passed because argument evaluation order is unspecified: passing v
    // itself could read it before Create has set it.
    return Adopt(FSTConcat::Create(A(), A(), d.data(), static_cast<uint32_t>(d.size()), &v), &v);
  }
};

TEST_F(ConcatTest, EntryArcsAndFinality) {
  // A takes ids 0..1 and B ids 2..3. A's final weight 9 must not turn up: the entry arc costs just
  // its own 5.
  Ref<FSTBuild> a = BuildFst(A(), Edge(3, 9)), b = BuildFst(A(), Edge(4, 2));
  Ref<FSTConcat> c = Make({Desc(a.Get()), Desc(b.Get(), 0, Eps, 7, 5)});
  uint32_t id = 0;
  ASSERT_EQ(c->GetInitialStateId(&id).code, 0u);
  EXPECT_EQ(id, 0u);
  StateView a1 = Fetch(c.Get(), 1);
  EXPECT_EQ(a1.flags, E);  // no longer final, an entry arc instead
  ASSERT_EQ(a1.epsilonArcs.size(), 1u);
  EXPECT_TRUE(SameArc(a1.epsilonArcs[0], FSTArc{2, Eps, 7, 5}));
  uint32_t flags = 0;
  ASSERT_EQ(c->GetStateFlags(1, &flags).code, 0u);
  EXPECT_EQ(flags, E);
  StateView b0 = Fetch(c.Get(), 2);
  ASSERT_EQ(b0.arcs.size(), 1u);
  EXPECT_EQ(b0.arcs[0].target, 3u);
  StateView b1 = Fetch(c.Get(), 3);
  EXPECT_EQ(b1.flags, F);
  EXPECT_EQ(b1.weight, 2);
  ASSERT_EQ(c->GetMaxStateId(&id).code, 0u);
  EXPECT_EQ(id, 3u);
  // Component 1 starts at 2, so its state 1 maps to 2 + 1 = 3. It has no state 2, which must give
  // FSTNoStateId and not the 4 of plain addition.
  EXPECT_EQ(c->GetMappedComponentStateId(1, 1), 3u);
  EXPECT_EQ(c->GetMappedComponentStateId(0, 0), 0u);
  EXPECT_EQ(c->GetMappedComponentStateId(1, 2), FSTNoStateId);
  EXPECT_FALSE(Fetch(c.Get(), 4).present);
  EXPECT_FALSE(Fetch(c.Get(), 1, FSTQueryNoEpsilon).present);
}

TEST_F(ConcatTest, MergeBypassAndStart) {
  Ref<FSTBuild> a = BuildFst(A(), Edge(3)), b = BuildFst(A(), Edge(4)), c = BuildFst(A(), Edge(5));
  // B merges: its initial state has no id of its own, A's final carries B's arcs.
  Ref<FSTConcat> m = Make({Desc(a.Get()), Desc(b.Get(), FSTConcatMerge)});
  // The merged id 2 becomes a gap and later ids do not move up: B's state 1 remains 3, the target
  // of the arc now found on A's final state.
  EXPECT_FALSE(Fetch(m.Get(), 2).present);
  StateView a1 = Fetch(m.Get(), 1);
  EXPECT_EQ(a1.flags, 0u);
  ASSERT_EQ(a1.arcs.size(), 1u);
  EXPECT_TRUE(SameArc(a1.arcs[0], FSTArc{3, 4, 4, 1}));
  // B may be skipped: A's final gets the entry into B and the bypass into C.
  FSTConcatDescriptor skip = Desc(b.Get(), FSTConcatBypass);
  // Input 9 is a real label, so the bypass lands in arcs while the eps entry stays in epsilonArcs.
  // C starts at 2 + 2 = 4, the bypass target.
  skip.bypassInput = 9;
  skip.bypassWeight = 4;
  Ref<FSTConcat> by = Make({Desc(a.Get()), skip, Desc(c.Get())});
  StateView f = Fetch(by.Get(), 1);
  ASSERT_EQ(f.epsilonArcs.size(), 1u);
  EXPECT_EQ(f.epsilonArcs[0].target, 2u);
  ASSERT_EQ(f.arcs.size(), 1u);
  EXPECT_TRUE(SameArc(f.arcs[0], FSTArc{4, 9, Eps, 4}));
  // Without a start flag the concatenation starts in component 0; a second
  // start component adds its initial arcs to the initial state.
  Ref<FSTConcat> two = Make({Desc(a.Get(), FSTConcatStart), Desc(b.Get(), FSTConcatStart)});
  uint32_t id = 0;
  ASSERT_EQ(two->GetInitialStateId(&id).code, 0u);
  EXPECT_EQ(id, 0u);
  // One arc is A's own and one comes from B's initial state, which therefore maps to id 0 too.
  EXPECT_EQ(Fetch(two.Get(), 0).arcs.size(), 2u);
  EXPECT_EQ(two->GetMappedComponentStateId(1, 0), 0u);
  Ref<FSTConcat> second = Make({Desc(a.Get()), Desc(b.Get(), FSTConcatStart)});
  ASSERT_EQ(second->GetInitialStateId(&id).code, 0u);
  EXPECT_EQ(id, 2u);
  FSTConcatDescriptor bad = Desc(b.Get(), FSTConcatSuccessor);
  // Two descriptors allow successor indexes 0 and 1, so 2 is the first bad value.
  bad.successor = 2;
  FSTConcatDescriptor list[] = {Desc(a.Get()), bad};
  FSTConcat* v = nullptr;
  EXPECT_EQ(FSTConcat::Create(A(), A(), list, 2, &v).code, err_GenerateErrorArg("descriptors").code);
}

TEST_F(ConcatTest, BufferLayout) {
  Ref<FSTBuild> a = BuildFst(A(), Edge(3)), b = BuildFst(A(), Edge(4));
  Ref<FSTConcat> c = Make({Desc(a.Get()), Desc(b.Get(), 0, 6, 7, 8)});
  uint32_t partA = 0, partB = 0, total = 0;
  ASSERT_EQ(a->FillBuffer(nullptr, &partA).code, 0u);
  ASSERT_EQ(b->FillBuffer(nullptr, &partB).code, 0u);
  ASSERT_EQ(c->FillBuffer(nullptr, &total).code, 0u);
  // Parts are padded to whole words: 13 bytes would take (13 + 3) & ~3 = 16. A 28-byte header and
  // two 40-byte records come first, which puts the first part at 108.
  const uint32_t ra = (partA + 3) & ~3u, rb = (partB + 3) & ~3u;
  EXPECT_EQ(total, 28 + 80 + ra + rb);
  std::vector<uint8_t> buf(total + 4, 0xEE);
  // A short buffer is not an error: the call succeeds and replaces the given size with the needed
  // one.
  uint32_t size = total - 1;  // one byte short: nothing written
  ASSERT_EQ(c->FillBuffer(buf.data(), &size).code, 0u);
  EXPECT_EQ(size, total);
  EXPECT_EQ(buf[0], 0xEE);
  size = total;
  ASSERT_EQ(c->FillBuffer(buf.data(), &size).code, 0u);
  EXPECT_EQ(std::memcmp(buf.data(), "QFST", 4), 0);
  // Six header words and two records of ten words cover bytes 4 to 107. Both descriptors came in
  // with flags 0, but the stored records mark the first component as start and the last as final.
  // The recorded sizes include the padding.
  const uint32_t expected[] = {1, FSTClassConcat, FSTTypeTransducer, 0, 2, 28,
                               108, ra, FSTConcatStart, uint32_t(Eps), uint32_t(Eps), 0, uint32_t(Eps), uint32_t(Eps), 0, FSTNoStateId,
                               108 + ra, rb, FSTConcatFinal, 6, 7, 8, uint32_t(Eps), uint32_t(Eps), 0, FSTNoStateId};
  for (uint32_t w = 0; w < sizeof(expected) / 4; ++w) EXPECT_EQ(vx_GetU32LE(&buf[4 + 4 * w]), expected[w]) << w;
  std::vector<uint8_t> own(partB);
  ASSERT_EQ(b->FillBuffer(own.data(), &partB).code, 0u);
  EXPECT_EQ(std::memcmp(&buf[108 + ra], own.data(), partB), 0);
  EXPECT_EQ(buf[total], 0xEE);
}

// Against fstconcat (entry eps:eps/0, predecessors' final weights 0), and a
// bypass against concat(A, union(concat(B, C), C)), by enumerated paths.
TEST_F(ConcatTest, AgreesWithFstconcat) {
  RandomFstOptions o;
  o.states = 5;
  o.weights = true;
  o.epsilons = true;
  std::vector<std::string> texts, sides, bypassTexts, bypassSides;
  std::vector<FstDesc> as, bs, cs;
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    as.push_back(RandomFstDesc(seed, o));
    bs.push_back(RandomFstDesc(seed + 3000, o));
    cs.push_back(RandomFstDesc(seed + 6000, o));
    // An entry arc does not carry the final weight of the state it leaves, whereas fstconcat adds
    // it in. A and B each precede another component in some case, so both are zeroed; C comes last
    // and keeps its weights.
    for (auto& [id, st] : as.back().states) st.finalWeight = 0;
    for (auto& [id, st] : bs.back().states) st.finalWeight = 0;
    texts.push_back(openfst::ToText(as.back()));
    sides.push_back(openfst::ToText(bs.back()));
    bypassTexts.push_back(texts.back());
    bypassSides.push_back(sides.back() + "@@\n" + openfst::ToText(cs.back()));
  }
  std::vector<std::string> outs = RunEach(
      "fstcompile $IN > $IN.a; fstcompile $IN.side > $IN.b; fstconcat $IN.a $IN.b | fstprint; rm -f $IN.a $IN.b",
      texts, sides);
  // The first sed drops everything from the marker on and leaves B, the second drops everything up
  // to it and leaves C. The pipeline forms concat(B, C), unions it with C and puts A in front.
  std::vector<std::string> byOuts = RunEach(
      "sed '/@@/,$d' $IN.side | fstcompile > $IN.b; sed '1,/@@/d' $IN.side | fstcompile > $IN.c; "
      "fstcompile $IN > $IN.a; fstconcat $IN.b $IN.c | fstunion - $IN.c | fstconcat $IN.a - | fstprint; "
      "rm -f $IN.a $IN.b $IN.c",
      bypassTexts, bypassSides);
  for (size_t i = 0; i < as.size(); ++i) {
    Ref<FSTBuild> a = BuildFst(A(), as[i]), b = BuildFst(A(), bs[i]);
    Ref<FSTConcat> c = Make({Desc(a.Get()), Desc(b.Get())});
    ASSERT_EQ(EnumeratePaths(c.Get()), PathsOfText(A(), outs[i], FSTTypeTransducer)) << "seed " << i + 1;
    Ref<FSTConcat> merged = Make({Desc(a.Get()), Desc(b.Get(), FSTConcatMerge)});
    // Merging takes over only arcs: it matches when B's initial state is not final.
    if ((bs[i].states[0].flags & F) == 0) {
      ASSERT_EQ(EnumeratePaths(merged.Get()), EnumeratePaths(c.Get())) << "seed " << i + 1;
    }
    Ref<FSTBuild> cc = BuildFst(A(), cs[i]);
    Ref<FSTConcat> by = Make({Desc(a.Get()), Desc(b.Get(), FSTConcatBypass), Desc(cc.Get())});
    ASSERT_EQ(EnumeratePaths(by.Get()), PathsOfText(A(), byOuts[i], FSTTypeTransducer)) << "seed " << i + 1;
  }
}

TEST_F(ConcatTest, AllocationFailures) {
  FstDesc da = Edge(3), db = Edge(4);
  // The body may stop at any allocation, so each exit must release what it took: the Refs do so
  // for a and b, and c is released by hand.
  AllocFailureSweep([&](OOCAllocator& heap) -> Error {
    Ref<FSTBuild> a, b;
    Error err;
    try {
      a = BuildFst(heap, da);
      b = BuildFst(heap, db);
    } catch (...) {
      return err_GenerateErrorResource();
    }
    FSTConcatDescriptor d[] = {Desc(a.Get()), Desc(b.Get(), FSTConcatMerge)};
    FSTConcat* c = nullptr;
    err = FSTConcat::Create(heap, heap, d, 2, &c);
    // Id 2 was merged away, so the loop also covers an absent state, which leaves s null.
    for (uint32_t id = 0; !err && id < 4; ++id) {
      FSTState* s = nullptr;
      err = FSTFetchOrNone(c, id, FSTQueryAny, &s);
      if (s != nullptr) err_KeepFirst(err, FST::ReturnStateFn(s));
    }
    if (c != nullptr) c->DecRefCount();
    return err;
  });
}

}  // namespace

}  // namespace orvex

namespace orvex {

namespace {

TEST_F(ConcatTest, ReadingTheTable) {
  Ref<FSTBuild> a = BuildFst(A(), Edge(3)), b = BuildFst(A(), Edge(4));
  FSTConcatDescriptor second = Desc(b.Get(), FSTConcatBypass | FSTConcatSuccessor, 6, 7, 8);
  second.successor = FSTNoStateId;
  Ref<FSTConcat> c = Make({Desc(a.Get()), second});
  uint32_t total = 0;
  ASSERT_EQ(c->FillBuffer(nullptr, &total).code, 0u);
  std::vector<uint8_t> buf(total);
  ASSERT_EQ(c->FillBuffer(buf.data(), &total).code, 0u);
  WriteFuzzSeed("fst_concat_buffer", "two_components", buf);
  FSTConcatBufferTable t;
  ASSERT_EQ(FSTConcat::ReadConfigFromBuffer(A(), buf.data(), total, &t).code, 0u);
  EXPECT_EQ(t.classId, FSTClassConcat);
  ASSERT_EQ(t.count, 2u);
  for (uint32_t k = 0; k < 2; ++k) {
    // Compare with the view's own records, not with the descriptors passed in, because the view
    // adds start and final flags.
    const FSTConcatDescriptor& want = c->ComponentRecord(k).d;
    EXPECT_EQ(t.descriptors[k].flags, want.flags);
    EXPECT_EQ(t.descriptors[k].entryInput, want.entryInput);
    EXPECT_EQ(t.descriptors[k].entryWeight, want.entryWeight);
    EXPECT_EQ(t.descriptors[k].successor, want.successor);
    // Each component's bytes read back as the component itself.
    Ref<FSTBuild> part = BuildFst(A(), FstDesc{});
    ASSERT_EQ(part->InitFromBuffer(buf.data() + t.offsets[k], t.sizes[k]).code, 0u);
    EXPECT_EQ(EnumeratePaths(part.Get()), EnumeratePaths(k == 0 ? a.Get() : b.Get()));
  }
  // The table's arrays came from this allocator and are freed before t is reused below.
  FSTConcatBufferTable_Free(A(), &t);
  // Damaged buffers: each is a data error and leaves nothing allocated.
  auto word = [&](uint32_t at, uint32_t v) {
    std::vector<uint8_t> d = buf;
    vx_PutU32LE(&d[at], v);
    return d;
  };
  // Two of these would slip through a check done in 32 bits: 0x20000000 records of 40 bytes wrap
  // to 0, and 0xFFFFFFF0 + 80 wraps to 64. Byte 28 holds the first component's offset, and 28 + 40
  // + 36 is the last word of the second record.
  const std::vector<uint8_t> bad[] = {
      std::vector<uint8_t>(buf.begin(), buf.begin() + 27),  // shorter than the fixed part
      word(4, 2),                                           // version 2
      word(20, 0),                                          // no component
      word(20, 0x20000000),                                 // a table far beyond the buffer
      word(24, 0xFFFFFFF0),                                 // a table offset beyond the buffer
      word(28, total - 4),                                  // a component running past the end
      word(28 + 40 + 36, 2),                                // a successor outside the table
  };
  for (const std::vector<uint8_t>& d : bad) {
    Error err = FSTConcat::ReadConfigFromBuffer(A(), d.data(), static_cast<uint32_t>(d.size()), &t);
    EXPECT_EQ(err.code, err_GenerateErrorData("Wrong FST Buffer").code);
    // A failed read must leave an empty table, so the caller has nothing to free.
    EXPECT_EQ(t.count, 0u);
    EXPECT_EQ(t.descriptors, nullptr);
  }
}

}  // namespace

}  // namespace orvex
