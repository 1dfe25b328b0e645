/*
 * Runs depth-first and breadth-first searches over small hand-made graphs and random FSTs, and
 * checks the visitors built on them: counters, topological order, label mapper, node marks and
 * fan-out estimate. Graphs are described as FstDesc values, turned into an FST by BuildFst on a
 * TestHeap and searched through a context object; the result is compared with a worked-out value
 * or with OpenFst's answer for the same description. Several tests put the objects in an inner
 * scope, so that they are gone when the heap is asked for live blocks. The last ones repeat
 * searches with failing allocations.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fst/fst_build.h"
#include "fst/fst_traverse.h"
#include "support/fst_openfst.h"
#include "support/fst_testkit.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

// The edge at position i gets i as input and output label and weight 0, and no state is final.
// Edges are not checked against the number of states, so Graph(1, {{0, 5}}) has an arc to a state
// that does not exist. Tests with label tables rely on this numbering.
FstDesc Graph(uint32_t states, std::vector<std::pair<uint32_t, uint32_t>> edges,
              uint32_t initial = 0) {
  FstDesc desc;
  desc.initial = initial;
  for (uint32_t s = 0; s < states; ++s) desc.states[s] = {};
  int32_t label = 0;
  for (auto [a, b] : edges) desc.arcs.push_back({a, b, label, label, 0}), ++label;
  return desc;
}

// Records every hook call as text.
class Recorder : public FSTDfsContext {
 public:
  Recorder(OOCAllocator& heap, FST* fst) : FSTDfsContext(heap, fst) {
    // Asks the search for these three hooks. DiscoverState needs no switch: Failing further down
    // sets none and still receives it.
    m_callTree = m_callNonTree = m_callFinish = true;
  }
  std::vector<std::string> log;
  Error DiscoverState(FSTState* s) override {
    log.push_back("D" + std::to_string(s->stateId));
    return kOk;
  }
  Error ExploreTreeArc(uint32_t from, const FSTArc* a) override {
    log.push_back("T" + std::to_string(from) + ">" + std::to_string(a->target));
    return kOk;
  }
  Error ExploreNonTreeArc(uint32_t from, const FSTArc* a) override {
    log.push_back("N" + std::to_string(from) + ">" + std::to_string(a->target));
    return kOk;
  }
  Error FinishState(uint32_t id) override {
    log.push_back("F" + std::to_string(id));
    return kOk;
  }
};

std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += (s.empty() ? "" : " ") + x;
  return s;
}

// In the diamond, state 0 explores both arcs before going deeper and stacks 1, then 2. The top
// entry 2 comes first; its arc to 1 is still a tree arc, since 1 is stacked but not discovered.
// Then 1 is discovered and finished, and its older stack entry is passed over later. The arc to a
// missing state is reported as a tree arc, without a discover or finish call for the target.
TEST(FstDfs, HookOrder) {
  struct Case {
    const char* name;
    FstDesc desc;
    const char* expected;
  } cases[] = {
      // State 1 is pushed twice and reached by two tree arcs, but discovered
      // and finished once; targets are explored in reverse arc order.
      {"diamond", Graph(3, {{0, 1}, {0, 2}, {2, 1}}), "D0 T0>1 T0>2 D2 T2>1 D1 F1 F2 F0"},
      {"self-loop", Graph(2, {{0, 0}, {0, 1}}), "D0 N0>0 T0>1 D1 F1 F0"},
      {"two-cycle", Graph(2, {{0, 1}, {1, 0}}), "D0 T0>1 D1 N1>0 F1 F0"},
      {"dangling target", Graph(1, {{0, 5}}), "D0 T0>5 F0"},
      {"no initial state", Graph(2, {{0, 1}}, FSTNoStateId), ""},
  };
  for (const Case& c : cases) {
    TestHeap heap;
    {
      Ref<FSTBuild> fst = BuildFst(heap.Allocator(), c.desc);
      Recorder r(heap.Allocator(), fst.Get());
      ASSERT_EQ(r.Dfs().code, 0u) << c.name;
      EXPECT_EQ(Join(r.log), c.expected) << c.name;
    }
    EXPECT_EQ(heap.LiveBlocks(), 0u) << c.name;
  }
}

TEST(FstDfs, HookErrorEndsSearch) {
  class Failing : public FSTDfsContext {
   public:
    using FSTDfsContext::FSTDfsContext;
    int discovered = 0;
    // The second discovery is state 1 of the chain 0-1-2-3; a count of exactly 2 at the end shows
    // that no further state was discovered after the error.
    Error DiscoverState(FSTState*) override {
      return ++discovered == 2 ? err_GenerateErrorInternal() : kOk;
    }
  };
  TestHeap heap;
  {
    Ref<FSTBuild> fst = BuildFst(heap.Allocator(), Graph(4, {{0, 1}, {1, 2}, {2, 3}}));
    Failing f(heap.Allocator(), fst.Get());
    EXPECT_EQ(f.Dfs().Kind(), static_cast<uint32_t>(VX_ERRKIND_INTERNAL));
    EXPECT_EQ(f.discovered, 2);
    EXPECT_EQ(fst->BorrowStateFn(1)->RefCount(), 1u);  // the state was given back
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// The colour table is indexed by state id, so a target of 0xFFFFFFFF would
// need 2^32 entries, more than its 32-bit size can hold. The search refuses it
// with a resource error before any allocation, where a dangling target that
// fits is simply finished. The hooks never see the refused arc, and the
// source state is given back.
TEST(FstDfs, TargetBeyondColourTableIsResourceError) {
  struct Case {
    uint32_t target;
    bool refused;
    const char* expected;
  } cases[] = {{5, false, "D0 T0>5 F0"}, {0xFFFFFFFFu, true, "D0"}};
  uint64_t allocations[2] = {0, 0};
  for (uint32_t i = 0; i < 2; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.target);
    TestHeap heap;
    {
      Ref<FSTBuild> fst = BuildFst(heap.Allocator(), Graph(1, {{0, c.target}}));
      Recorder r(heap.Allocator(), fst.Get());
      heap.FailAt(0);  // restarts the count of allocation attempts
      Error e = r.Dfs();
      allocations[i] = heap.Allocations();
      if (c.refused) {
        EXPECT_EQ(e.Kind(), static_cast<uint32_t>(VX_ERRKIND_RESOURCE));
      } else {
        EXPECT_EQ(e.code, 0u);
      }
      EXPECT_EQ(Join(r.log), c.expected);
      // Target 5 grows the table to the ids 0 to 5, six entries, while the refused target leaves
      // the single one of state 0. Six entries fit into a capacity of 8, which is how both rounds
      // can end with equal attempts.
      EXPECT_EQ(r.ColourCount(), c.refused ? 1u : 6u);
      EXPECT_LE(r.ColourCapacity(), 8u);
      EXPECT_EQ(fst->BorrowStateFn(0)->RefCount(), 1u);
    }
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  // The refused target cost no allocation attempt beyond the stack and the
  // first colours.
  EXPECT_EQ(allocations[1], allocations[0]);
}

TEST(FstDfs, DeepChainDoesNotRecurse) {
  TestHeap heap;
  std::vector<std::pair<uint32_t, uint32_t>> edges;
  // With one nested call per state a chain this long could exhaust the thread's stack, so the
  // search has to keep its path elsewhere.
  const uint32_t n = 200000;
  for (uint32_t i = 0; i + 1 < n; ++i) edges.push_back({i, i + 1});
  Ref<FSTBuild> fst = BuildFst(heap.Allocator(), Graph(n, edges));
  uint32_t c[6];
  ASSERT_EQ(FSTCount(heap.Allocator(), fst.Get(), c).code, 0u);
  EXPECT_EQ(c[FSTCountStates], n);
  EXPECT_EQ(c[FSTCountMaxStateId], n - 1);
}

TEST(FstCount, EpsilonCountersAndEmptyFst) {
  TestHeap heap;
  FstDesc desc = Graph(3, {});
  desc.states[2].flags = FSTFlagStateIsFinal;
  // All three arcs read epsilon but the first writes 4, so there are 3 input and 2 output
  // epsilons, besides 3 states, 3 arcs, 1 final state and largest id 2.
  desc.arcs = {{0, 1, FSTEpsilonId, 4, 0}, {0, 2, FSTEpsilonId, FSTEpsilonId, 0},
               {1, 2, FSTEpsilonId, FSTEpsilonId, 0}};
  Ref<FSTBuild> fst = BuildFst(heap.Allocator(), desc);
  uint32_t c[6];
  ASSERT_EQ(FSTCount(heap.Allocator(), fst.Get(), c).code, 0u);
  EXPECT_EQ(std::vector<uint32_t>(c, c + 6), (std::vector<uint32_t>{2, 3, 1, 3, 3, 2}));

  Ref<FSTBuild> empty = BuildFst(heap.Allocator(), Graph(2, {{0, 1}}, FSTNoStateId));
  ASSERT_EQ(FSTCount(heap.Allocator(), empty.Get(), c).code, 0u);
  EXPECT_EQ(std::vector<uint32_t>(c, c + 6), std::vector<uint32_t>(6, 0));
}

TEST(FstCount, AgreesWithFstinfoOnRandomFsts) {
  TestHeap heap;
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    RandomFstOptions o;
    // The sizes run from 4 to 12 states. The three switches repeat after 12 seeds, so 24 seeds go
    // through their pattern twice with different sizes.
    o.states = 4 + seed % 9;
    o.acyclic = seed % 3 == 0;
    o.selfLoops = seed % 4 == 1;
    o.epsilons = seed % 2 == 0;
    o.weights = true;
    FstDesc raw = RandomFstDesc(seed, o);
    {
      // Before trimming, the search reaches exactly OpenFst's accessible states.
      Ref<FSTBuild> whole = BuildFst(heap.Allocator(), raw);
      uint32_t c[6];
      ASSERT_EQ(FSTCount(heap.Allocator(), whole.Get(), c).code, 0u);
      EXPECT_EQ(std::to_string(c[FSTCountStates]), openfst::Info(raw)["# of accessible states"]) << seed;
    }
    // Connect removes the states that the initial state cannot reach or that lead to no final
    // state. What is left is reachable, so the search's counts can be held against OpenFst's plain
    // totals, which would otherwise include unreachable states.
    FstDesc trim = openfst::Connect(raw);
    auto info = openfst::Info(trim);
    Ref<FSTBuild> fst = BuildFst(heap.Allocator(), trim);
    uint32_t c[6];
    ASSERT_EQ(FSTCount(heap.Allocator(), fst.Get(), c).code, 0u);
    EXPECT_EQ(std::to_string(c[FSTCountStates]), info["# of states"]) << seed;
    EXPECT_EQ(std::to_string(c[FSTCountArcs]), info["# of arcs"]) << seed;
    EXPECT_EQ(std::to_string(c[FSTCountFinalStates]), info["# of final states"]) << seed;
    EXPECT_EQ(std::to_string(c[FSTCountEpsilonInputArcs]), info["# of input epsilons"]) << seed;
    EXPECT_EQ(std::to_string(c[FSTCountEpsilonOutputArcs]), info["# of output epsilons"]) << seed;
    // The keys are ordered, so the last one is the largest id; with no states the counter stays 0.
    uint32_t maxId = trim.states.empty() ? 0 : trim.states.rbegin()->first;
    EXPECT_EQ(c[FSTCountMaxStateId], maxId) << seed;

    // The breadth-first count sees the same states and arcs.
    FSTCountBfsContext bfs(heap.Allocator(), fst.Get());
    ASSERT_EQ(bfs.BfsPartial(nullptr, 0xFFFFFFFFu).code, 0u);
    EXPECT_EQ(std::vector<uint32_t>(bfs.counters.value, bfs.counters.value + 6),
              std::vector<uint32_t>(c, c + 6))
        << seed;
  }
}

TEST(FstTopoSort, ReverseFinishOrderIsTopologicalPerOpenFst) {
  TestHeap heap;
  for (uint32_t seed = 1; seed <= 16; ++seed) {
    RandomFstOptions o;
    o.states = 5 + seed % 8;
    o.acyclic = seed % 2 == 0;
    o.epsilons = true;
    FstDesc trim = openfst::Connect(RandomFstDesc(seed, o));
    Ref<FSTBuild> fst = BuildFst(heap.Allocator(), trim);
    FSTTopoSort* sort = nullptr;
    ASSERT_EQ(FSTTopoSort::Create(heap.Allocator(), heap.Allocator(), fst.Get(), &sort).code, 0u);
    ASSERT_EQ(sort->Dfs().code, 0u);
    EXPECT_EQ(sort->HasCycle(), openfst::TopSortSaysCyclic(trim)) << seed;
    EXPECT_EQ(sort->Count(), trim.states.size()) << seed;
    if (!sort->HasCycle()) {
      // Renumber states by position in the reversed finish order; OpenFst
      // must then call the FST topologically sorted.
      std::map<uint32_t, uint32_t> position;
      // The state finished last gets position 0: the finish order 1, 2, 0 gives 0 the position 0,
      // 2 the position 1 and 1 the position 2. Without a cycle a state finishes after those its
      // arcs lead to, so the arcs then point from lower to higher positions.
      for (uint32_t i = 0; i < sort->Count(); ++i) position[sort->At(sort->Count() - 1 - i)] = i;
      FstDesc renumbered;
      // at() throws for a state the search never finished, where [] would insert position 0 and
      // hide the gap.
      renumbered.initial = position.at(trim.initial);
      for (const auto& [id, st] : trim.states) renumbered.states[position.at(id)] = st;
      for (FstArcDesc a : trim.arcs) {
        a.from = position.at(a.from);
        a.to = position.at(a.to);
        renumbered.arcs.push_back(a);
      }
      EXPECT_EQ(openfst::Info(renumbered)["top sorted"], "y") << seed;
      EXPECT_EQ(sort->At(sort->Count() - 1), trim.initial);
    }
    OOC_DeleteRaw(heap.Allocator(), sort);
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// The self-loop does not count as a cycle, the arcs 0-1-0 do, and in the diamond state 1 is
// reached twice but no path returns.
TEST(FstTopoSort, SelfLoopIsNoCycle) {
  TestHeap heap;
  struct Case {
    FstDesc desc;
    bool cycle;
  } cases[] = {{Graph(2, {{0, 0}, {0, 1}}), false}, {Graph(2, {{0, 1}, {1, 0}}), true},
               {Graph(3, {{0, 1}, {0, 2}, {2, 1}}), false}};
  for (const Case& c : cases) {
    Ref<FSTBuild> fst = BuildFst(heap.Allocator(), c.desc);
    FSTTopoSort sort(heap.Allocator(), fst.Get());
    ASSERT_EQ(sort.Init().code, 0u);
    ASSERT_EQ(sort.Dfs().code, 0u);
    EXPECT_EQ(sort.HasCycle(), c.cycle);
  }
}

// State 0 queues 3 and 1 in arc order, 3 adds 4, 1 adds 2 while its arc to 3 finds a seen state,
// the arc from 4 back to 0 adds nothing and 2 adds 5. States are visited in the order they were
// queued: 0, 3, 1, 4, 2, 5.
TEST(FstBfs, PartialVisitsInBreadthFirstOrder) {
  TestHeap heap;
  Ref<FSTBuild> fst =
      BuildFst(heap.Allocator(), Graph(6, {{0, 3}, {0, 1}, {3, 4}, {1, 2}, {1, 3}, {2, 5}, {4, 0}}));
  FSTCountBfsContext bfs(heap.Allocator(), fst.Get());
  uint32_t ids[6] = {};
  ASSERT_EQ(bfs.BfsPartial(ids, 6).code, 0u);
  EXPECT_EQ(std::vector<uint32_t>(ids, ids + 6), (std::vector<uint32_t>{0, 3, 1, 4, 2, 5}));
  // With count 1 only the initial state is discovered, but its arcs are explored.
  FSTCountBfsContext one(heap.Allocator(), fst.Get());
  uint32_t first[1] = {99};
  ASSERT_EQ(one.BfsPartial(first, 1).code, 0u);
  EXPECT_EQ(first[0], 0u);
  EXPECT_EQ(one.counters.value[FSTCountStates], 1u);
  EXPECT_EQ(one.counters.value[FSTCountArcs], 2u);
  // A second run starts afresh.
  ASSERT_EQ(one.BfsPartial(nullptr, 6).code, 0u);
  // What starts afresh is the set of seen states; the counters run on, 1 from the first run plus 6
  // from this one. A limit of 0 visits nothing and leaves them at 7.
  EXPECT_EQ(one.counters.value[FSTCountStates], 7u);
  ASSERT_EQ(one.BfsPartial(nullptr, 0).code, 0u);
  EXPECT_EQ(one.counters.value[FSTCountStates], 7u);

  // A target without a state is explored as an arc but never visited.
  Ref<FSTBuild> dangling = BuildFst(heap.Allocator(), Graph(2, {{0, 5}, {0, 1}}));
  FSTCountBfsContext partial(heap.Allocator(), dangling.Get());
  uint32_t seen[3] = {99, 99, 99};
  ASSERT_EQ(partial.BfsPartial(seen, 3).code, 0u);
  // The third slot keeps its 99: slots are filled for visited states, not up to the limit.
  EXPECT_EQ(std::vector<uint32_t>(seen, seen + 3), (std::vector<uint32_t>{0, 1, 99}));
  EXPECT_EQ(partial.counters.value[FSTCountStates], 2u);
  EXPECT_EQ(partial.counters.value[FSTCountArcs], 2u);

  Ref<FSTBuild> empty = BuildFst(heap.Allocator(), Graph(2, {{0, 1}}, FSTNoStateId));
  FSTCountBfsContext none(heap.Allocator(), empty.Get());
  uint32_t untouched[1] = {42};
  ASSERT_EQ(none.BfsPartial(untouched, 1).code, 0u);
  EXPECT_EQ(untouched[0], 42u);
}

// State 0 queues 1 to 500 at once, and the arcs from i to i + 1 lead to states already queued, so
// the order is 0 to 500. An entry lost or reordered as the queue grows, or a state forgotten by
// the set, would break it.
TEST(FstBfs, LargeFanOutGrowsQueueAndSet) {
  TestHeap heap;
  std::vector<std::pair<uint32_t, uint32_t>> edges;
  for (uint32_t i = 1; i <= 500; ++i) edges.push_back({0, i});
  for (uint32_t i = 1; i < 500; ++i) edges.push_back({i, i + 1});
  Ref<FSTBuild> fst = BuildFst(heap.Allocator(), Graph(501, edges));
  FSTCountBfsContext bfs(heap.Allocator(), fst.Get());
  std::vector<uint32_t> ids(501);
  ASSERT_EQ(bfs.BfsPartial(ids.data(), 501).code, 0u);
  for (uint32_t i = 0; i <= 500; ++i) ASSERT_EQ(ids[i], i);
}

TEST(FstVisitors, MaxBranchAndFindNode) {
  TestHeap heap;
  FstDesc desc = Graph(5, {{0, 1}, {0, 2}, {1, 3}, {2, 3}, {3, 4}});
  desc.arcs.push_back({0, 4, FSTEpsilonId, 1, 0});
  desc.states[4].flags = FSTFlagStateIsFinal;
  desc.states[1].flags = FSTFlagStateIsFinal;
  Ref<FSTBuild> fst = BuildFst(heap.Allocator(), desc);
  uint32_t branch = 0;
  ASSERT_EQ(fst->GetMaxBranchFactor(&branch).code, 0u);
  EXPECT_EQ(branch, 3u);

  FSTFindNodeDfsContext* find = nullptr;
  ASSERT_EQ(FSTFindNodeDfsContext::Create(heap.Allocator(), heap.Allocator(), fst.Get(), &find).code, 0u);
  ASSERT_EQ(find->Dfs().code, 0u);
  uint32_t n = 0;
  const uint8_t* marks = find->Marks(&n);
  ASSERT_EQ(n, 5u);
  // 0: three arcs; 1: one arc in, final; 2: one in; 3: two in; 4: two in, final, no arcs.
  EXPECT_EQ(std::vector<uint8_t>(marks, marks + n), (std::vector<uint8_t>{0x80, 2, 1, 2, 2}));
  EXPECT_EQ(find->NodeCount(), 1u + 2u + 1u + 2u + 3u);
  EXPECT_EQ(find->LargestStateId(), 4u);
  EXPECT_GE(find->GetUsedMemory(), sizeof(FSTFindNodeDfsContext) + 8u + 8u);
  OOC_DeleteRaw(heap.Allocator(), find);
}

// The counts are indexed by input label: five arcs read 0, none reads 1 and two read 2, the
// parallel arcs counted one by one. Sorting lists the labels by rising count, so 1, 2, 0. The
// counts have to be read before SortByCount, which gives their memory back.
TEST(FstVisitors, MapperCountsInputLabels) {
  TestHeap heap;
  FstDesc desc = Graph(3, {});
  for (int i = 0; i < 5; ++i) desc.arcs.push_back({0, 1, 0, 0, i});
  desc.arcs.push_back({0, 2, 2, 0, 0});
  desc.arcs.push_back({1, 2, 2, 0, 0});
  Ref<FSTBuild> fst = BuildFst(heap.Allocator(), desc);
  FSTDfsContextMapper* m = nullptr;
  ASSERT_EQ(FSTDfsContextMapper::Create(heap.Allocator(), heap.Allocator(), fst.Get(), 77, 1, &m).code, 0u);
  ASSERT_EQ(m->Dfs().code, 0u);
  uint32_t n = 0;
  const uint32_t* counts = m->Counts(&n);
  EXPECT_EQ(std::vector<uint32_t>(counts, counts + n), (std::vector<uint32_t>{5, 0, 2}));
  EXPECT_EQ(m->Word(), 77u);
  ASSERT_EQ(m->SortByCount().code, 0u);
  const uint32_t* order = m->BorrowMap(&n);
  EXPECT_EQ(std::vector<uint32_t>(order, order + n), (std::vector<uint32_t>{1, 2, 0}));
  m->Counts(&n);
  EXPECT_EQ(n, 0u);  // the counts are freed
  OOC_DeleteRaw(heap.Allocator(), m);
}

TEST(FstVisitors, MapperRefusesNegativeInputLabels) {
  // Epsilon, the invalid label and any other negative label would index
  // counts near 2^32; they are refused before anything grows.
  for (int32_t label : {FSTEpsilonId, FSTInvalidLabelId, -7, INT32_MIN}) {
    SCOPED_TRACE(label);
    TestHeap heap;
    FstDesc desc = Graph(3, {});
    // The good arc comes first and its label 2 is counted, giving {0, 0, 1}; the error on the next
    // arc leaves that table as it was.
    desc.arcs = {{0, 1, 2, 2, 0}, {1, 2, label, 0, 0}};
    Ref<FSTBuild> fst = BuildFst(heap.Allocator(), desc);
    FSTDfsContextMapper m(heap.Allocator(), fst.Get(), 0);
    ASSERT_EQ(m.Init(0).code, 0u);
    size_t peakBefore = heap.PeakBytes();
    Error e = m.Dfs();
    EXPECT_EQ(e.Kind(), static_cast<uint32_t>(VX_ERRKIND_ARG));
    EXPECT_STREQ(err_LastInfo().text, "label");
    uint32_t n = 0;
    const uint32_t* counts = m.Counts(&n);
    EXPECT_EQ(std::vector<uint32_t>(counts, counts + n), (std::vector<uint32_t>{0, 0, 1}));
    EXPECT_LT(heap.PeakBytes() - peakBefore, 4096u);
  }
}

TEST(FstVisitors, AutoAccMeasuresFanOut) {
  TestHeap heap;
  // 0 -a-> 1 -b-> 2 with label a of length 4 and b of length 10: from state
  // 0 the walk adds the factors for budgets 12 and 8 (b does not fit).
  const uint16_t a[] = {4}, b[] = {10};
  // Row i belongs to label i; the edges of Graph get the labels 0 and 1, hence a and b.
  const uint16_t* lengths[] = {a, b};
  Ref<FSTBuild> fst = BuildFst(heap.Allocator(), Graph(3, {{0, 1}, {1, 2}}));
  FSTAutoAccDfsContext acc(heap.Allocator(), fst.Get(), lengths, 2);
  EXPECT_EQ(acc.Result(), 5000u);
  ASSERT_EQ(acc.Dfs().code, 0u);
  // 109495 >> 15 is 3, and 3 + 135 = 138 stays below 250, so the result expected below is the
  // floor of 250.
  int32_t sum0 = 65536 + 43959;  // finishing state 0
  EXPECT_EQ(acc.LargestSum(), sum0);
  EXPECT_EQ(acc.Result(), static_cast<uint32_t>((sum0 >> 15) + 135 > 250 ? (sum0 >> 15) + 135 : 250));
}

TEST(FstVisitors, AutoAccRefusesLabelsOutsideItsTable) {
  // The FST comes from a build buffer, so its labels are whatever the buffer
  // says: one past the table, far beyond it, or negative.
  const uint16_t a[] = {4}, b[] = {10};
  const uint16_t* lengths[] = {a, b};
  for (int32_t label : {2, 1000, -7, INT32_MIN}) {
    SCOPED_TRACE(label);
    TestHeap heap;
    FstDesc desc = Graph(3, {{0, 1}, {1, 2}});
    desc.arcs[1].input = label;
    Ref<FSTBuild> built = BuildFst(heap.Allocator(), desc);
    uint32_t size = 0;
    // The first call has no buffer and yields the size; the second fills a buffer of that size.
    ASSERT_EQ(built->FillBuffer(nullptr, &size).code, 0u);
    std::vector<uint8_t> buf(size);
    ASSERT_EQ(built->FillBuffer(buf.data(), &size).code, 0u);
    FSTBuild* loaded = nullptr;
    ASSERT_EQ(FSTBuild::Create(heap.Allocator(), heap.Allocator(), nullptr, &loaded).code, 0u);
    ASSERT_EQ(loaded->InitFromBuffer(buf.data(), size).code, 0u);
    FSTAutoAccDfsContext* acc = nullptr;
    ASSERT_EQ(FSTAutoAccDfsContext::Create(heap.Allocator(), heap.Allocator(), loaded, lengths, 2, &acc).code, 0u);
    Error e = acc->Dfs();
    EXPECT_EQ(e.Kind(), static_cast<uint32_t>(VX_ERRKIND_DATA));
    std::string text = err_LastInfo().text;
    EXPECT_NE(text.find("label " + std::to_string(label) + " of state 1"), std::string::npos) << text;
    OOC_DeleteRaw(heap.Allocator(), acc);
    // loaded is a plain pointer whose reference is dropped by hand, after acc, which works on it,
    // is gone.
    loaded->DecRefCount();
  }
}

TEST(FstStackTest, PushPopOwnership) {
  TestHeap heap;
  FSTStack* stack = nullptr;
  ASSERT_EQ(FSTStack::Create(heap.Allocator(), heap.Allocator(), &stack).code, 0u);
  EXPECT_EQ(stack->Pop(), nullptr);
  EXPECT_EQ(stack->Push(nullptr).code, 0u);
  EXPECT_EQ(stack->GetSize(), 0u);
  std::vector<FSTBuild*> fsts;
  for (int i = 0; i < 10; ++i) {
    FSTBuild* f = nullptr;
    ASSERT_EQ(FSTBuild::Create(heap.Allocator(), heap.Allocator(), nullptr, &f).code, 0u);
    // A successful push takes over the reference from Create, so the test does not drop it for f.
    ASSERT_EQ(stack->Push(f).code, 0u);
    fsts.push_back(f);
  }
  EXPECT_EQ(stack->GetSize(), 10u);
  EXPECT_EQ(stack->Peek(), fsts[9]);
  RefCounted* top = stack->Pop();
  EXPECT_EQ(top, fsts[9]);
  top->DecRefCount();  // the caller received the reference
  OOC_DeleteRaw(heap.Allocator(), stack);  // releases the other nine
  EXPECT_EQ(heap.LiveBlocks(), 0u);
  EXPECT_EQ(FSTDump(nullptr).code, 0u);
}

TEST(FstTraverseAlloc, MapperAndStackSurviveAllocationFailure) {
  // Labels beyond the expected count make the counts grow during the search.
  TestHeap fstHeap;
  FstDesc desc = Graph(4, {});
  desc.arcs = {{0, 1, 1, 1, 0}, {1, 2, 9, 9, 0}, {2, 3, 40, 40, 0}, {0, 3, 9, 9, 0}};
  Ref<FSTBuild> fst = BuildFst(fstHeap.Allocator(), desc);
  AllocFailureSweep([&](OOCAllocator& mem) -> Error {
    FSTDfsContextMapper* m = nullptr;
    VX_TRY(FSTDfsContextMapper::Create(mem, mem, fst.Get(), 0, 3, &m));
    Error e = m->Dfs();
    if (!e) e = m->SortByCount();
    if (!e) {
      uint32_t n = 0;
      const uint32_t* order = m->BorrowMap(&n);
      // The largest label is 40, so the map covers 41 labels, most of them with count 0. Label 9
      // occurs twice, 1 and 40 once.
      EXPECT_EQ(n, 41u);
      EXPECT_EQ(order[n - 1], 9u);  // the most frequent label comes last
    }
    OOC_DeleteRaw(mem, m);
    return e;
  });

  // A push that cannot grow the stack leaves it as it was and the reference
  // with the caller.
  AllocFailureSweep([&](OOCAllocator& mem) -> Error {
    FSTStack* stack = nullptr;
    VX_TRY(FSTStack::Create(mem, mem, &stack));
    Error e;
    for (uint32_t i = 0; i < 20 && !e; ++i) {
      // The stack takes over one reference per push, so one is added for it first. If the push
      // fails, that reference is still here and is dropped below; the count of 1 at the end shows
      // that none was lost or dropped twice.
      fst->IncRefCount();
      uint32_t before = stack->GetSize();
      e = stack->Push(fst.Get());
      if (e) {
        EXPECT_EQ(stack->GetSize(), before);
        fst->DecRefCount();
      }
    }
    if (!e) {
      EXPECT_EQ(stack->GetSize(), 20u);
    }
    OOC_DeleteRaw(mem, stack);
    return e;
  });
  EXPECT_EQ(fst->GetRefCount(), 1u);
}

TEST(FstTraverseAlloc, SearchesSurviveAllocationFailure) {
  RandomFstOptions o;
  o.states = 30;
  o.acyclic = false;
  o.epsilons = true;
  FstDesc desc = RandomFstDesc(3, o);
  // Here the FST is built on the failing heap too. After the first error the later steps are
  // skipped, but once f exists it is released whatever happens.
  AllocFailureSweep([&](OOCAllocator& mem) -> Error {
    FSTBuild* f = nullptr;
    VX_TRY(FSTBuild::Create(mem, mem, nullptr, &f));
    Error e;
    for (const auto& [id, st] : desc.states)
      if (!e) e = f->InitializeState(id, st.flags, st.finalWeight, id == 0 ? 1 : 0);
    for (const FstArcDesc& a : desc.arcs)
      if (!e) e = f->AddArc(a.from, a.input, a.output, a.weight, a.to);
    uint32_t c[6];
    if (!e) e = FSTCount(mem, f, c);
    if (!e) {
      FSTTopoSort* t = nullptr;
      e = FSTTopoSort::Create(mem, mem, f, &t);
      if (!e) {
        e = t->Dfs();
        OOC_DeleteRaw(mem, t);
      }
    }
    if (!e) {
      // Lives in this block so that it is gone before f is released.
      FSTCountBfsContext bfs(mem, f);
      e = bfs.BfsPartial(nullptr, 100);
    }
    f->DecRefCount();
    return e;
  });
}

}  // namespace

}  // namespace orvex
