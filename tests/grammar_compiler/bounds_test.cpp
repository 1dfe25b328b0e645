/*
 * Checks the two bounds of the on-demand grammar compiler: the largest state id and the largest
 * number of arcs leaving a state. The counting function is first run directly on small grammars
 * with known results. Later tests go through a compiler object, which counts on request, dumps its
 * bounds into a byte record and takes them back from one. The last part checks that bounds read
 * from a record limit the states made while the grammar is walked, and that replacing the
 * transcriptions clears them. The fixture owns the grammar and releases it before the heap is
 * checked for live blocks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "compiler_support.h"
#include "fst/fst_build.h"
#include "grammar/compiler/fst_compiler.h"
#include "grammar/compiler/fst_compiler_count.h"
#include "platform/stream/byte_order.h"
#include "support/fuzz_seed.h"

namespace orvex {

namespace {

struct BoundsTest : CompilerTest {
  Ref<FSTBuild> grammar;
  void TearDown() override {
    // Dropped before the base class runs, because that expects zero live blocks and a grammar
    // still held here would count.
    grammar = Ref<FSTBuild>();
    CompilerTest::TearDown();
  }
  // Counts a one-state grammar (state 0, final) with word arcs to itself
  // labelled 0, 1, ... and eps epsilon arcs.
  std::pair<uint32_t, uint32_t> Count(const std::vector<Labels>& words, uint32_t eps, bool tagged,
                                      uint8_t tagLoop) {
    FstDesc d;
    d.initial = 0;
    d.states[0] = {FSTFlagStateIsFinal | (tagged ? FSTFlagStateIsTagged : 0u), 0};
    d.states[1] = {FSTFlagStateIsFinal, 0};
    // Every arc runs from state 0 to state 1, so the branching of state 0 is what the count
    // reports, and the largest grammar id is 1 whatever the words are.
    for (uint32_t w = 0; w < words.size(); ++w) d.arcs.push_back({0, 1, int32_t(w), 1, 0});
    for (uint32_t e = 0; e < eps; ++e) d.arcs.push_back({0, 1, FSTEpsilonId, 1, 0});
    grammar = BuildFst(A(), d);
    auto table = MakeTable(A(), words);
    FSTCompilerTranscriptionSource source;
    source.table = table.Get();
    uint32_t maxId = 0, branch = 0;
    EXPECT_EQ(FSTCompiler_ComputeBounds(A(), grammar.Get(), source, tagLoop, &maxId, &branch).code, 0u);
    // The grammar's own max state id is 1: report the extra states.
    return {maxId - 1, branch};
  }
  // The table is local and the next call replaces the fixture's grammar; the compiler holds its
  // own references, so it stays usable after both.
  Ref<FSTCompiler> Compiler(const std::vector<Labels>& words) {
    FstDesc d;
    d.initial = 0;
    d.states[0] = {0, 0};
    d.states[1] = {FSTFlagStateIsFinal, 0};
    for (uint32_t w = 0; w < words.size(); ++w) d.arcs.push_back({0, 1, int32_t(w), 1, 0});
    grammar = BuildFst(A(), d);
    auto table = MakeTable(A(), words);
    FSTCompiler* c = nullptr;
    EXPECT_EQ(FSTCompiler::Create(A(), A(), grammar.Get(), table.Get(), 0, &c).code, 0u);
    return Ref<FSTCompiler>::Adopt(c);
  }
};

std::vector<uint8_t> Dump(FSTCompiler* c) {
  uint32_t size = 0;
  // A null buffer asks for the size; the second call fills a buffer of that size.
  EXPECT_EQ(c->DumpMaxStateId(nullptr, &size).code, 0u);
  EXPECT_EQ(size, FSTCompilerBoundRecordSize);
  std::vector<uint8_t> b(size);
  EXPECT_EQ(c->DumpMaxStateId(b.data(), &size).code, 0u);
  return b;
}

}  // namespace

TEST_F(BoundsTest, CountsFollowTheExpansion) {
  struct Case {
    const char* what;
    std::vector<Labels> words;
    uint32_t eps;
    bool tagged;
    uint8_t tagLoop;
    uint32_t extra;
    uint32_t branch;
  } cases[] = {
      {"[a, b] and [a, c]: one prefix state of 2 arcs", {{1, 2}, {1, 3}}, 0, false, 0, 1, 2},
      {"one word of 4 labels: 3 transcription states", {{1, 2, 3, 4}}, 0, false, 0, 3, 1},
      {"[a] and [a, b]: 1 tail state, 2 boundary arcs", {{1}, {1, 2}}, 0, false, 0, 1, 2},
      {"3 epsilon arcs, untagged", {}, 3, false, 0, 0, 3},
      {"3 epsilon arcs, untagged, loop switched off", {}, 3, false, 1, 0, 3},
      {"3 epsilon arcs, tagged, with the loop", {}, 3, true, 0, 0, 4},
      {"3 epsilon arcs, tagged, loop switched off", {}, 3, true, 1, 0, 3},
      {"a group inside a group", {{1, 2, 3}, {1, 2, 4}, {1, 5}}, 0, false, 0, 2, 2},
      {"an empty word and the invalid one", {{}, {0xFFFF}}, 0, false, 0, 0, 2},
  };
  for (const Case& c : cases) {
    auto [extra, branch] = Count(c.words, c.eps, c.tagged, c.tagLoop);
    EXPECT_EQ(extra, c.extra) << c.what;
    EXPECT_EQ(branch, c.branch) << c.what;
  }
}

TEST_F(BoundsTest, RecordDumpedBeforeCountingHoldsNoBounds) {
  auto c = Compiler({{1, 2}});
  // Dumping does not start a count: both bound fields, at offsets 20 and 24, hold all ones until a
  // bound is known.
  std::vector<uint8_t> b = Dump(c.Get());
  EXPECT_EQ(std::memcmp(b.data(), "QFST", 4), 0);
  EXPECT_EQ(vx_GetU32LE(b.data() + 4), 1u);
  EXPECT_EQ(vx_GetU32LE(b.data() + 8), uint32_t(FSTClassCompiler));
  EXPECT_EQ(vx_GetU32LE(b.data() + 12), FSTTypeTransducer);
  EXPECT_EQ(vx_GetU32LE(b.data() + 20), 0xFFFFFFFFu);
  EXPECT_EQ(vx_GetU32LE(b.data() + 24), 0xFFFFFFFFu);
  // The last field takes bytes 24 to 27, so 27 bytes are one too few.
  uint32_t small = 27;
  EXPECT_EQ(c->DumpMaxStateId(b.data(), &small).Kind(), VX_ERRKIND_DATA);
  EXPECT_STREQ(err_LastInfo().text, "Wrong Buffer Type");
}

TEST_F(BoundsTest, RecordRoundTripsAndAShortOneSetsOnlyTheStateBound) {
  auto c = Compiler({{1, 2, 3}, {1, 4}});
  uint32_t maxId = 0, branch = 0;
  ASSERT_EQ(c->GetMaxStateId(&maxId).code, 0u);
  ASSERT_EQ(c->GetMaxBranchFactor(&branch).code, 0u);
  EXPECT_EQ(maxId, 1u + 1u + 1u);  // the prefix state and the tail of [3]
  EXPECT_EQ(branch, 2u);
  std::vector<uint8_t> b = Dump(c.Get());
  WriteFuzzSeed("grammar_bounds", "record", b);
  // A compiler for the single word [1] would count 1 and 1 by itself, so the 3 and 2 found below
  // can only come from the record.
  auto other = Compiler({{1}});
  ASSERT_EQ(other->ReadMaxStateIdFromBuffer(b.data(), uint32_t(b.size())).code, 0u);
  EXPECT_EQ(other->KnownMaxStateId(), maxId);
  EXPECT_EQ(other->KnownMaxBranchFactor(), branch);
  EXPECT_EQ(Dump(other.Get()), b);
  auto third = Compiler({{1}});
  // 24 bytes end right after the state bound, which leaves the branch bound unknown.
  ASSERT_EQ(third->ReadMaxStateIdFromBuffer(b.data(), 24).code, 0u);
  EXPECT_EQ(third->KnownMaxStateId(), maxId);
  EXPECT_EQ(third->KnownMaxBranchFactor(), FSTNoStateId);
  // 20 bytes hold just the header. They are accepted, and the state bound read before stays.
  ASSERT_EQ(third->ReadMaxStateIdFromBuffer(b.data(), 20).code, 0u);
  EXPECT_EQ(third->KnownMaxStateId(), maxId);
}

TEST_F(BoundsTest, RecordsOfOtherClassesOrTooShortAreRefused) {
  auto c = Compiler({{1, 2}});
  const std::vector<uint8_t> good = Dump(c.Get());
  struct Case {
    const char* what;
    uint32_t offset;
    uint32_t value;
    uint32_t size;
  } cases[] = {
      {"shorter than the header", ~0u, 0, 19},
      {"magic", 0, 0x12345678u, 0},
      {"version 2", 4, 2, 0},
      {"class of a flat FST", 8, FSTClassStatic, 0},
      {"acceptor", 12, FSTTypeAcceptor, 0},
  };
  // All cases use one compiler, so a refused record that left a bound behind would show. Offset
  // ~0u leaves the bytes as they are, and size 0 passes the whole record.
  for (const Case& k : cases) {
    std::vector<uint8_t> b = good;
    if (k.offset != ~0u) vx_PutU32LE(b.data() + k.offset, k.value);
    EXPECT_EQ(c->ReadMaxStateIdFromBuffer(b.data(), k.size != 0 ? k.size : uint32_t(b.size())).Kind(),
              VX_ERRKIND_DATA)
        << k.what;
    EXPECT_EQ(c->GetClassId(), uint32_t(FSTClassCompiler)) << k.what;
    EXPECT_EQ(c->KnownMaxStateId(), FSTNoStateId) << k.what;
  }
}

// Decoders size their tables by the stored bounds: a state beyond them is an
// error, never an id past a table.
TEST_F(BoundsTest, StatesBeyondAStoredBoundAreErrors) {
  // 0 -> [1, 2, 3] -> 1 needs states 0 to 3, and 1 arc per state.
  for (uint32_t bound : {3u, 2u}) {
    auto c = Compiler({{1, 2, 3}});
    std::vector<uint8_t> b = Dump(c.Get());
    vx_PutU32LE(b.data() + 20, bound);
    vx_PutU32LE(b.data() + 24, 1);
    ASSERT_EQ(c->ReadMaxStateIdFromBuffer(b.data(), 28).code, 0u);
    WalkResult r;
    Error err = WalkAll(c.Get(), &r);
    if (bound == 3) {
      EXPECT_EQ(err.code, 0u);
      EXPECT_EQ(r.maxId, 3u);
    } else {
      EXPECT_EQ(err.Kind(), VX_ERRKIND_DATA);
      // States 0, 1 and 2 were made; the fourth, id 3, was refused and not added.
      EXPECT_EQ(c->StateCount(), 3u);
    }
  }
  for (uint32_t branch : {2u, 1u}) {
    auto c = Compiler({{1}, {2}});
    std::vector<uint8_t> b = Dump(c.Get());
    // State bound 10 is more than this grammar needs, so the outcome depends on the branch bound
    // alone: state 0 has two arcs, which 2 allows and 1 does not.
    vx_PutU32LE(b.data() + 20, 10);
    vx_PutU32LE(b.data() + 24, branch);
    ASSERT_EQ(c->ReadMaxStateIdFromBuffer(b.data(), 28).code, 0u);
    EXPECT_EQ(WalkAll(c.Get(), nullptr).Kind(), branch == 2 ? 0u : uint32_t(VX_ERRKIND_DATA));
  }
  // A bound below the states made already is refused.
  auto c = Compiler({{1, 2, 3}});
  // The walk makes ids 0 to 3, so the bound of 2 written below is already passed.
  ASSERT_EQ(WalkAll(c.Get(), nullptr).code, 0u);
  std::vector<uint8_t> b = Dump(c.Get());
  vx_PutU32LE(b.data() + 20, 2);
  EXPECT_EQ(c->ReadMaxStateIdFromBuffer(b.data(), 28).Kind(), VX_ERRKIND_DATA);
}

TEST_F(BoundsTest, UpdateForgetsTheBoundsAndTheCountSurvivesAllocationFailures) {
  auto c = Compiler({{1, 2}, {1, 3}});
  uint32_t maxId = 0;
  ASSERT_EQ(c->GetMaxStateId(&maxId).code, 0u);
  EXPECT_NE(c->KnownMaxStateId(), FSTNoStateId);
  auto table = MakeTable(A(), {{1, 2, 3, 4, 5}});
  // New transcriptions change the expansion, so bounds counted for the old ones no longer hold and
  // have to be counted again.
  ASSERT_EQ(c->UpdateTranscriptions(table.Get()).code, 0u);
  EXPECT_EQ(c->KnownMaxStateId(), FSTNoStateId);
  EXPECT_EQ(c->KnownMaxBranchFactor(), FSTNoStateId);
  ASSERT_EQ(c->GetMaxStateId(&maxId).code, 0u);
  // One word of five labels has four inner states above the grammar's largest id 1.
  EXPECT_EQ(maxId, 1u + 4u);
  // The grammar and the table stay on the fixture's heap; the count itself gets the allocator
  // handed in by the sweep.
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    FSTCompilerTranscriptionSource source;
    source.table = table.Get();
    uint32_t id = 0, branch = 0;
    return FSTCompiler_ComputeBounds(a, grammar.Get(), source, 0, &id, &branch);
  });
}

}  // namespace orvex
