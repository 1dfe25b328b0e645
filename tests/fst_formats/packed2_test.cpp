/*
 * Checks the packed2 stored format, in which a state's id is the byte offset of its record in the
 * data section. Encoder tests build an FST, convert it, and compare it with its source through the
 * reader's own state map, some also pinning exact bytes. Decoder tests write records by hand with
 * Raw and look at the arcs that come out. Expectations depend on whether the FST has a cycle,
 * since that selects another encoding with other rules for weights and targets.
 */
#include <gtest/gtest.h>

#include "format_kit.h"
#include "fst/formats/fst_factory.h"
#include "fst/formats/fst_packed2.h"
#include "fst/fst_state.h"
#include "support/fst_openfst.h"
#include "support/fst_testkit.h"
#include "support/fuzz_seed.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

// Raw and Arcs serve the hand-made buffers, FromFst and TryFromFst the encoder. Fetched states and
// readers must be given back before TearDown counts the blocks that remain.
struct Packed2Test : ::testing::Test {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  void TearDown() override { EXPECT_EQ(heap.LiveBlocks(), 0u); }

  // Passing src also hands out the source FST, which Compare needs. After a failed conversion the
  // expectation is recorded and the returned Ref is null.
  Ref<FSTPacked2> FromFst(const FstDesc& d, Ref<FSTBuild>* src = nullptr) {
    Ref<FSTBuild> s = BuildFst(a, d);
    FSTPacked2* p = nullptr;
    Error err = FSTPacked2::CreateFromFST(a, a, s.Get(), &p);
    EXPECT_FALSE(err) << LastErrorText();
    if (src != nullptr) *src = s;
    return Ref<FSTPacked2>::Adopt(p);
  }
  // For inputs the encoder should refuse: it returns the error instead of recording a failure, and
  // releases the reader in case one was made after all.
  Error TryFromFst(const FstDesc& d) {
    Ref<FSTBuild> s = BuildFst(a, d);
    FSTPacked2* p = nullptr;
    Error err = FSTPacked2::CreateFromFST(a, a, s.Get(), &p);
    if (p != nullptr) p->DecRefCount();
    return err;
  }
  // A reader over a hand-made buffer: header (version), tables, records.
  Ref<FSTPacked2> Raw(uint32_t version, const std::vector<uint32_t>& chainLabels, const std::string& records,
                      std::vector<std::array<int32_t, 3>> triples = {}) {
    // The header ends at 32 and is padded to 36. With bit 4 in the version a branch factor word
    // follows, so version 5 without triples or labels has its triple count at 40, its chain label
    // count at 44 and its records at 48. Version 1 has the triple count at 36.
    m_bytes = StoredHeader(version, 16, 0, {});
    m_bytes.resize(36);
    if (version & 4) PutWords(&m_bytes, {9});
    PutWords(&m_bytes, {static_cast<uint32_t>(triples.size())});
    for (const auto& t : triples)
      PutWords(&m_bytes, {static_cast<uint32_t>(t[0]), static_cast<uint32_t>(t[1]), static_cast<uint32_t>(t[2])});
    PutWords(&m_bytes, {static_cast<uint32_t>(chainLabels.size())});
    for (uint32_t l : chainLabels) PutWords(&m_bytes, {l});
    Bytes r = Hex(records);
    m_bytes.insert(m_bytes.end(), r.begin(), r.end());
    FSTPacked2* p = nullptr;
    EXPECT_FALSE(FSTPacked2::Create(a, a, nullptr, static_cast<uint32_t>(m_bytes.size()), m_bytes.data(), nullptr, &p))
        << LastErrorText();
    return Ref<FSTPacked2>::Adopt(p);
  }
  // All arcs of a state, epsilon arcs first.
  std::vector<FSTArc> Arcs(FST* f, uint32_t id, FSTState** keep = nullptr) {
    // With keep the caller receives the state and must return it; otherwise it is returned here,
    // after the arcs have been copied. When no state was handed out the list is empty and keep is
    // not written.
    FSTState* s = nullptr;
    EXPECT_FALSE(f->FetchState(id, FSTQueryAny, &s)) << LastErrorText();
    std::vector<FSTArc> arcs;
    if (s == nullptr) return arcs;
    arcs.assign(s->epsilonArcs, s->epsilonArcs + s->nbrEpsilonArcs);
    arcs.insert(arcs.end(), s->arcs, s->arcs + s->nbrArcs);
    if (keep != nullptr)
      *keep = s;
    else
      EXPECT_FALSE(FST::ReturnStateFn(s));
    return arcs;
  }
  // Bytes under the reader that Raw made last, kept in the fixture so that they outlast it.
  // Another call to Raw replaces them, so the earlier reader must be finished with by then.
  Bytes m_bytes;
};

// Without cycles arc weights are limited to 0 to 127, so -3 reads back as 0 and 300 as 127. With
// cycles no change is expected, which holds only for weights that fit in 16 bits.
FormatTraits Packed2Traits(bool cyclic) {
  FormatTraits t;
  t.sortsArcsByInput = true;
  if (!cyclic) t.arcWeight = [](FSTWeight w) { return w < 0 ? 0 : w > 127 ? 127 : w; };
  return t;
}

std::string Compare(FST* src, FSTPacked2* p) {
  return CompareFst(src, p, [&](uint32_t id) { return p->GetMappedStateId(id); }, Packed2Traits(p->IsCyclicEncoding()));
}

TEST_F(Packed2Test, AFinalStateWithOneArcTakesSixBytes) {
  FstDesc d;
  d.initial = 0;
  d.states[0] = {FSTFlagStateIsFinal, 0};
  d.states[1] = {FSTFlagStateIsFinal, 0};
  d.arcs = {{0, 1, 5, FSTEpsilonId, 3}};
  Ref<FSTBuild> src;
  Ref<FSTPacked2> p = FromFst(d, &src);
  // The initial state is 2 because state 1, the target, is written first and takes offsets 0 and
  // 1.
  Bytes expected = StoredHeader(5, 16, 2, {});
  expected.resize(36);
  expected[16] = 0;
  // Branch factor 1, no triples and no chain labels, which puts the records at 48.
  PutWords(&expected, {1, 0, 0});
  // State 1 is 40 00: final, no arcs, weight 0. State 0 is 41 for final with one arc, 00 for its
  // final weight, then the arc: lead byte 11, target 00, input 05 and weight 03.
  Bytes data = Hex("40 00  41 00 11 00 05 03");
  expected.insert(expected.end(), data.begin(), data.end());
  EXPECT_EQ(FillBytes(p.Get()), expected);
  EXPECT_EQ(Compare(src.Get(), p.Get()), "");
  uint32_t branch = 0;
  ASSERT_FALSE(p->GetMaxBranchFactor(&branch));
  EXPECT_EQ(branch, 1u);
}

TEST_F(Packed2Test, RecordsDecodeAsLaidOut) {
  // 0: chain 0x83 (label table entry 3 = 17) to 1; 1: final, weight -5,
  // three arcs: eps:-2 to 0, then input code 10 adding 4 to -2, output code
  // 01 before any output (0); then input 11 = FFFF (-1) with 3-byte output
  // delta -3 from 0, weight +2, target by distance.
  Ref<FSTPacked2> p = Raw(1, {1, 2, 3, 17},
                          "83  43 01 FB  00 00  12 00 04  1D 89 FF FF 80 00 03 02");
  struct Case {
    uint32_t id;
    std::vector<FSTArc> arcs;
    uint32_t flags;
    FSTWeight final;
  } cases[] = {
      {0, {{1, 17, FSTEpsilonId, 0}}, 0, FSTWeightInfinite},
      {1, {{0, FSTEpsilonId, FSTEpsilonId, 0}, {0, 2, 0, 0}, {1, -1, -3, 2}}, FSTFlagStateIsFinal, -5},
  };
  // The state is kept beyond the arc copy so its flags and final weight can be checked as well.
  // State 1 is expected to show the final flag alone although its first arc is an epsilon arc. Its
  // last arc goes back by distance: the byte 89 at offset 10 means 9 back, which is state 1.
  for (const Case& c : cases) {
    FSTState* s = nullptr;
    std::vector<FSTArc> arcs = Arcs(p.Get(), c.id, &s);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Flags(), c.flags);
    EXPECT_EQ(s->finalWeight, c.final);
    ASSERT_EQ(arcs.size(), c.arcs.size()) << c.id;
    for (size_t k = 0; k < arcs.size(); ++k) {
      EXPECT_EQ(arcs[k].target, c.arcs[k].target) << c.id << " arc " << k;
      EXPECT_EQ(arcs[k].input, c.arcs[k].input) << c.id << " arc " << k;
      EXPECT_EQ(arcs[k].output, c.arcs[k].output) << c.id << " arc " << k;
      EXPECT_EQ(arcs[k].weight, c.arcs[k].weight) << c.id << " arc " << k;
    }
    ASSERT_FALSE(FST::ReturnStateFn(s));
  }
  // Only a reader made from an FST knows source ids; one opened on bytes has no map.
  EXPECT_EQ(p->GetMappedStateId(0), FSTNoStateId);
  uint32_t maxId = 0;
  ASSERT_FALSE(p->GetMaxStateId(&maxId));
  // The largest id is a bound taken from the buffer size, not the offset of the last record: here
  // 77 - 36 = 41, although the records take only 17 bytes.
  EXPECT_EQ(maxId, m_bytes.size() - 36);
  // Version 1 stores no branch factor: it is computed from the FST.
  uint32_t branch = 0;
  ASSERT_FALSE(p->GetMaxBranchFactor(&branch));
  EXPECT_EQ(branch, 3u);
}

TEST_F(Packed2Test, ChainFormsAndTableArcsDecode) {
  // Triple 0 = (7, 8, 9). 0: A0 00 chain via triple 0, to 2; 2: E1 2A
  // (input 42) to 4; 4: F1 05 02 input 5, target 2 back from offset 6,
  // itself; 7: a table arc 0xE0 with a 4-byte target, 0.
  Ref<FSTPacked2> p = Raw(1, {}, "A0 00  E1 2A  F1 05 02  01 E0 00 00 00 00", {{7, 8, 9}});
  // The first two chain records name no target, so each leads to the record right behind it: two
  // bytes at 0 lead to 2, two more lead to 4.
  EXPECT_EQ(Arcs(p.Get(), 0)[0].input, 7);
  EXPECT_EQ(Arcs(p.Get(), 0)[0].target, 2u);
  EXPECT_EQ(Arcs(p.Get(), 2)[0].input, 42);
  EXPECT_EQ(Arcs(p.Get(), 2)[0].target, 4u);
  EXPECT_EQ(Arcs(p.Get(), 4)[0].input, 5);
  EXPECT_EQ(Arcs(p.Get(), 4)[0].target, 4u);
  // The byte 01 announces one arc. The triple supplies its input, output and weight, so only the
  // target is stored in the record.
  std::vector<FSTArc> table = Arcs(p.Get(), 7);
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].target, 0u);
  EXPECT_EQ(table[0].output, 8);
  EXPECT_EQ(table[0].weight, 9);
}

TEST_F(Packed2Test, LinearRunsBecomeChainsOfAllButTheirLastState) {
  FstDesc d;
  d.initial = 0;
  for (uint32_t i = 0; i < 4; ++i) d.states[i] = {};
  d.states[3].flags = FSTFlagStateIsFinal;
  d.arcs = {{0, 1, 10, FSTEpsilonId, 0}, {1, 2, 11, FSTEpsilonId, 0}, {2, 3, 12, FSTEpsilonId, 0}};
  Ref<FSTBuild> src;
  Ref<FSTPacked2> p = FromFst(d, &src);
  // Records in finishing order: 3 (full), 2 (full), then the chain 0, 1.
  Bytes bytes = FillBytes(p.Get());
  // State 0's label is in the chain label table (entry 0), state 1 ends the
  // chain with its label and the distance back to state 2.
  ASSERT_EQ(p->ChainLabelCount(), 2u);
  // Three count words end at 48 and the two chain labels take four bytes each.
  Bytes data(bytes.begin() + 48 + 4 * 2, bytes.end());
  // State 2 at offset 2 has one arc with input 0C (12) to offset 0. State 0 is the single byte 80,
  // and its target is the byte after it. State 1 holds label 0B (11), and its distance byte at
  // offset 9 goes back 7, to state 2.
  EXPECT_EQ(data, Hex("40 00  01 10 00 0C  80  F1 0B 07"));
  EXPECT_EQ(p->GetMappedStateId(3), 0u);
  EXPECT_EQ(p->GetMappedStateId(2), 2u);
  EXPECT_EQ(p->GetMappedStateId(0), 6u);
  EXPECT_EQ(p->GetMappedStateId(1), 7u);
  EXPECT_EQ(Compare(src.Get(), p.Get()), "");
}

// A cycle of three chain states 1 -> 2 -> 3 -> 1: the walks from 2 and 3
// raise the lengths to 2, 4 and 3, so state 2 heads a chain of all three
// (2, 3, 1), the last one pointing back at the head; states 0 and 4 are full.
TEST_F(Packed2Test, ACycleOfChainStatesBecomesOneChain) {
  FstDesc d;
  d.initial = 0;
  for (uint32_t i = 0; i < 5; ++i) d.states[i] = {};
  d.states[4].flags = FSTFlagStateIsFinal;
  d.arcs = {{0, 1, 10, FSTEpsilonId, 0}, {0, 4, 20, FSTEpsilonId, 0}, {1, 2, 11, FSTEpsilonId, 0},
            {2, 3, 12, FSTEpsilonId, 0}, {3, 1, 13, FSTEpsilonId, 0}};
  Ref<FSTBuild> src;
  Ref<FSTPacked2> p = FromFst(d, &src);
  ASSERT_TRUE(p->IsCyclicEncoding());
  // Members other than the last take one byte each (chain label table).
  const uint32_t head = p->GetMappedStateId(2);
  // A chain member leads to the record behind it, so 2, 3 and 1 have to lie in exactly this order;
  // only the last one stores a target.
  EXPECT_EQ(p->GetMappedStateId(3), head + 1);
  EXPECT_EQ(p->GetMappedStateId(1), head + 2);
  EXPECT_EQ(Compare(src.Get(), p.Get()), "");
}

TEST_F(Packed2Test, ArcCountsAndFinalWeightCodes) {
  // The count has ten bits, two in the first byte and eight in the next, so 1023 is the largest
  // that fits and 1024 must be refused.
  for (uint32_t n : {1023u, 1024u}) {
    FstDesc d;
    d.initial = 0;
    d.states[0] = {FSTFlagStateIsFinal, FSTWeightInfinite};
    d.states[1] = {FSTFlagStateIsFinal, -5};
    for (uint32_t k = 0; k < n; ++k) d.arcs.push_back({0, 1, static_cast<int32_t>(k), 1, 0});
    if (n == 1024) {
      EXPECT_EQ(TryFromFst(d).Kind(), VX_ERRKIND_LIMIT);
      EXPECT_EQ(LastErrorText(),
                "Can't construct compressed FST. Compression doesn't support more than 1024 arcs at a state.");
      continue;
    }
    Ref<FSTBuild> src;
    Ref<FSTPacked2> p = FromFst(d, &src);
    const Bytes b = FillBytes(p.Get());
    // Twelve bytes for each triple come before the records; the sum assumes that the chain label
    // table is empty.
    const size_t data = 48 + 12 * p->TripleCount();
    EXPECT_EQ(Bytes(b.begin() + data, b.begin() + data + 3), Hex("40 01 FB"));  // state 1: weight -5
    const uint32_t at = static_cast<uint32_t>(data) + p->GetMappedStateId(0);
    // 47 is the final bit 40, the bit 04 for a second count byte, and 3 as the high part of the
    // count: 3 * 256 + 255 = 1023. The code 05 stands for an infinite final weight and has no
    // value bytes.
    EXPECT_EQ(Bytes(b.begin() + at, b.begin() + at + 3), Hex("47 FF 05"));  // 1023 arcs, weight infinite
    EXPECT_EQ(Compare(src.Get(), p.Get()), "");
  }
}

TEST_F(Packed2Test, WeightsWithoutCyclesAreClampedAndKeptWithCycles) {
  FstDesc d;
  d.initial = 0;
  d.states[0] = {};
  d.states[1] = {};
  d.states[2] = {FSTFlagStateIsFinal, 0};
  d.arcs = {{0, 1, 1, 1, 300}, {0, 1, 2, 2, -3}, {1, 2, 3, 3, 4}, {0, 2, 4, 4, 40000}};
  Ref<FSTBuild> src;
  Ref<FSTPacked2> p = FromFst(d, &src);
  EXPECT_FALSE(p->IsCyclicEncoding());
  // Arcs come back in input order, so indexes 0, 1 and 2 are the inputs 1, 2 and 4 with the source
  // weights 300, -3 and 40000.
  std::vector<FSTArc> arcs = Arcs(p.Get(), p->GetMappedStateId(0));
  ASSERT_EQ(arcs.size(), 3u);
  EXPECT_EQ(arcs[0].weight, 127);
  EXPECT_EQ(arcs[1].weight, 0);
  EXPECT_EQ(arcs[2].weight, 127);
  EXPECT_EQ(Arcs(p.Get(), p->GetMappedStateId(1))[0].weight, 4);  // a single weighted arc stays a full state
  // With a cycle, 16-bit weights are kept; beyond them the running weight stands.
  d.arcs.push_back({2, 0, 9, 9, 7});
  // The new arc from 2 back to 0 closes a cycle, so the same FST now goes through the other
  // encoding.
  p = FromFst(d, &src);
  EXPECT_TRUE(p->IsCyclicEncoding());
  arcs = Arcs(p.Get(), p->GetMappedStateId(0));
  EXPECT_EQ(arcs[0].weight, 300);
  // A negative weight survives here, unlike in the encoding without cycles.
  EXPECT_EQ(arcs[1].weight, -3);
  EXPECT_EQ(arcs[2].weight, -3);  // 40000 does not fit
}

TEST_F(Packed2Test, CyclesSwitchToTheCyclicEncodingSelfLoopsDoNot) {
  FstDesc d;
  d.initial = 0;
  d.states[0] = {};
  d.states[1] = {FSTFlagStateIsFinal, 0};
  for (int k = 0; k < 14; ++k) d.arcs.push_back({0, 1, 100 + k, 5, 0});
  for (int k = 0; k < 14; ++k) d.arcs.push_back({1, 1, 100 + k, 5, 0});  // self-loops: still acyclic
  Ref<FSTBuild> src;
  Ref<FSTPacked2> p = FromFst(d, &src);
  EXPECT_FALSE(p->IsCyclicEncoding());
  // Byte 4 is the low byte of the version word: 5 without cycles, 6 with them.
  EXPECT_EQ(FillBytes(p.Get())[4], 5);
  EXPECT_EQ(Compare(src.Get(), p.Get()), "");
  // An arc from 1 back to 0 makes a cycle of two states, which a self-loop alone does not count
  // as.
  d.arcs.push_back({1, 0, 7, 7, 0});
  p = FromFst(d, &src);
  EXPECT_TRUE(p->IsCyclicEncoding());
  EXPECT_EQ(FillBytes(p.Get())[4], 6);
  EXPECT_EQ(Compare(src.Get(), p.Get()), "");
  // An independent topological sort has to agree that this description is cyclic.
  EXPECT_EQ(openfst::TopSortSaysCyclic(d), true);
}

TEST_F(Packed2Test, FrequentTriplesBecomeTableArcsWithFourByteTargetsInCycles) {
  // A ring of 13 states, each arc (7, 7, 0): the triple is counted 13 times.
  for (bool cyclic : {false, true}) {
    FstDesc d;
    d.initial = 0;
    for (uint32_t i = 0; i < 13; ++i) d.states[i] = {};
    d.states[12].flags = FSTFlagStateIsFinal;
    for (uint32_t i = 0; i < 12; ++i) d.arcs.push_back({i, i + 1, 7, 7, 0});
    if (cyclic) d.arcs.push_back({12, 0, 7, 7, 0});
    Ref<FSTBuild> src;
    Ref<FSTPacked2> p = FromFst(d, &src);
    ASSERT_EQ(p->TripleCount(), 1u);
    const Bytes b = FillBytes(p.Get());
    // The one triple takes 12 bytes behind the count words, and no chain labels follow it.
    const uint32_t data = 48 + 12;
    // State 12 is left out because it is final: a weight code follows its first byte, so offset 1
    // would not be the arc.
    for (uint32_t id = 0; id < 12; ++id) {
      // The first byte of the record is the arc count, so the arc's lead byte is at offset 1.
      const uint32_t at = data + p->GetMappedStateId(id);
      // Table entry 0, target as a 1-byte distance, or as the 4-byte id with cycles.
      EXPECT_EQ(b[at + 1], cyclic ? 0xE0 : 0x80) << "state " << id;
    }
    EXPECT_EQ(Compare(src.Get(), p.Get()), "") << cyclic;
  }
}

TEST_F(Packed2Test, RandomFstsRoundTripThroughTheStateMap) {
  // The seeds give 14 to 152 states. Multiples of three have at most one arc per state, no weights
  // and few final states, which favours chains. Multiples of four allow weights up to 300; they
  // are even and so acyclic, which brings the limit of 127 into play when weights are on. The
  // alphabet of 60000 stays below the largest ordinary input, 65534.
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    RandomFstOptions o;
    o.states = 8 + 6 * seed;
    o.maxArcsPerState = seed % 3 == 0 ? 1 : 4;
    o.alphabet = seed % 2 == 0 ? 40 : 60000;
    o.acyclic = seed % 2 == 0;
    o.selfLoops = true;
    o.epsilons = seed % 3 != 0;
    o.weights = seed % 3 != 0;
    o.maxWeight = seed % 4 == 0 ? 300 : 60;
    o.finalRatio = seed % 3 == 0 ? 0.05 : 0.3;
    FstDesc d = RandomFstDesc(seed, o);
    if (seed % 3 == 0)
      for (FstArcDesc& arc : d.arcs) arc.output = FSTEpsilonId;
    Ref<FSTBuild> src;
    Ref<FSTPacked2> p = FromFst(d, &src);
    ASSERT_TRUE(p) << "seed " << seed;
    EXPECT_EQ(Compare(src.Get(), p.Get()), "") << "seed " << seed;
    const Bytes b = FillBytes(p.Get());
    // The same bytes opened through the factory must give an equal FST. That second reader has no
    // state map, so the map of p is used.
    FST* again = nullptr;
    ASSERT_FALSE(FSTCreateFromBuffer(a, nullptr, static_cast<uint32_t>(b.size()), b.data(), nullptr, &again));
    EXPECT_EQ(CompareFst(src.Get(), again, [&](uint32_t id) { return p->GetMappedStateId(id); },
                         Packed2Traits(p->IsCyclicEncoding())),
              "")
        << "seed " << seed;
    again->DecRefCount();
    WriteFuzzSeed("fst_formats", "packed2-" + std::to_string(seed), FuzzInput({0}, b));
  }
}

TEST_F(Packed2Test, LabelsTheFormatCannotHoldAreRefused) {
  // Builds a line of states with the same input on every arc. The weight 1 on the first arc keeps
  // state 0 a full state, so two states test an ordinary arc, while five also give unweighted arcs
  // that can form a chain.
  auto single = [](int32_t input, uint32_t states) {
    FstDesc d;
    d.initial = 0;
    for (uint32_t i = 0; i < states; ++i) d.states[i] = {};
    d.states[states - 1].flags = FSTFlagStateIsFinal;
    for (uint32_t i = 0; i + 1 < states; ++i) d.arcs.push_back({i, i + 1, input, FSTEpsilonId, i == 0 ? 1 : 0});
    return d;
  };
  struct Case {
    const char* name;
    FstDesc desc;
  } cases[] = {
      {"ordinary input above 65534", single(70000, 2)},
      {"ordinary input 65535 (reads as -1)", single(65535, 2)},
      {"ordinary input below -2", single(-7, 2)},
      {"chain input above 16 bits", single(70000, 5)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TryFromFst(c.desc).Kind(), VX_ERRKIND_LIMIT) << c.name;
    EXPECT_EQ(LastErrorText(), "Can't construct compressed FST. Label out of range.") << c.name;
  }
  // A large label close above the previous one is a 1-byte difference.
  FstDesc d = single(70000, 2);
  // On its own 65600 would be too large, but it is stored as 70 above the preceding input 65530,
  // which itself still fits.
  d.arcs.push_back({0, 1, 65600, 3, 0});
  d.arcs[0].input = 65530;
  Ref<FSTBuild> src;
  Ref<FSTPacked2> p = FromFst(d, &src);
  EXPECT_EQ(Compare(src.Get(), p.Get()), "");
}

TEST_F(Packed2Test, AnArcToAMissingStateKeepsTargetingNoState) {
  for (bool cyclic : {false, true}) {
    FstDesc d;
    d.initial = 0;
    d.states[0] = {};
    d.states[1] = {FSTFlagStateIsFinal, 0};
    d.states[3] = {FSTFlagStateIsFinal, 0};  // state 2 does not exist
    d.arcs = {{0, 2, 1, 1, 0}, {0, 1, 2, 2, 0}, {1, 3, 3, 3, 0}, {3, 2, 4, 4, 0}};
    if (cyclic) d.arcs.push_back({3, 0, 5, 5, 0});
    Ref<FSTPacked2> p = FromFst(d);
    EXPECT_EQ(p->IsCyclicEncoding(), cyclic);
    // The arc with input 1 comes first and is the one to the missing state 2. The arc beside it
    // must still resolve, in both encodings.
    std::vector<FSTArc> arcs = Arcs(p.Get(), p->GetMappedStateId(0));
    ASSERT_EQ(arcs.size(), 2u);
    EXPECT_EQ(arcs[0].target, FSTNoStateId);
    EXPECT_EQ(arcs[1].target, p->GetMappedStateId(1));
    EXPECT_EQ(Arcs(p.Get(), p->GetMappedStateId(3))[0].target, FSTNoStateId);
  }
}

TEST_F(Packed2Test, MalformedBuffersAreDataErrors) {
  struct Case {
    const char* name;
    uint32_t version;
    std::vector<uint32_t> chainLabels;
    const char* records;
    uint32_t fetchId;
  } cases[] = {
      {"chain label index beyond the table", 1, {4}, "81 40 00", 0},
      {"triple index beyond the table", 1, {}, "A0 03 40 00", 0},
      {"chain lead that is never produced", 1, {}, "B5 40 00", 0},
      {"chain input cut short", 1, {}, "E2 01", 0},
      {"chain distance before the data", 1, {}, "F0 09", 0},
      {"arc count byte missing", 1, {}, "04", 0},
      {"final weight cut short", 1, {}, "40 04 00 00", 0},
      {"arc cut short", 1, {}, "01 7F 00", 0},
      {"table arc index beyond the table", 1, {}, "01 8F 00", 0},
      {"relative target before the data", 1, {}, "01 00 85", 0},
      {"id beyond the data", 1, {}, "00", 1},
  };
  // Damage inside a record does not stop construction; it is found when that state is fetched. For
  // example 01 00 85 asks for 5 bytes back from offset 2, and 81 asks for label 1 of a table that
  // holds only label 0.
  for (const Case& c : cases) {
    Ref<FSTPacked2> p = Raw(c.version, c.chainLabels, c.records);
    ASSERT_TRUE(p) << c.name;
    FSTState* s = nullptr;
    EXPECT_EQ(p->FetchState(c.fetchId, FSTQueryAny, &s).Kind(), VX_ERRKIND_DATA) << c.name;
    EXPECT_EQ(s, nullptr) << c.name;
  }
  struct Header {
    const char* name;
    std::function<void(Bytes&)> edit;
  } headers[] = {
      {"a packed class", [](Bytes& b) { vx_PutU32LE(&b[8], 3); }},
      {"triple count above 4096", [](Bytes& b) { vx_PutU32LE(&b[40], 4097); }},
      {"triples beyond the buffer", [](Bytes& b) { vx_PutU32LE(&b[40], 2); }},
      {"chain count above 32", [](Bytes& b) { vx_PutU32LE(&b[44], 33); }},
      {"chain labels beyond the buffer", [](Bytes& b) { vx_PutU32LE(&b[44], 3); }},
      {"no room for the branch factor", [](Bytes& b) { b.resize(38); }},
  };
  // Called for the valid version 5 bytes it leaves in m_bytes, 50 in all. Each edit works on a
  // copy and must be refused by Create: two triples would need 24 bytes after offset 44, where
  // only 6 remain.
  Ref<FSTPacked2> good = Raw(5, {}, "40 00");
  for (const Header& h : headers) {
    Bytes b = m_bytes;
    h.edit(b);
    FSTPacked2* p = nullptr;
    EXPECT_EQ(FSTPacked2::Create(a, a, nullptr, static_cast<uint32_t>(b.size()), b.data(), nullptr, &p).Kind(),
              VX_ERRKIND_DATA)
        << h.name;
    EXPECT_EQ(p, nullptr);
  }
}

TEST_F(Packed2Test, EncodingSurvivesEveryFailedAllocation) {
  RandomFstOptions o;
  o.states = 7;
  // Cycles are allowed here, so the sweep can reach the cyclic encoding as well.
  o.acyclic = false;
  SweepCreateFromFST<FSTPacked2>(RandomFstDesc(6, o));
}

}  // namespace

}  // namespace orvex
