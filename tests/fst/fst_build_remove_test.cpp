#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "fst/fst_build.h"
#include "support/fst_testkit.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

struct Arc {
  uint32_t from;
  uint32_t to;
  int32_t input;
  int32_t output;
};

// A label arc: the input equals the output.
Arc L(uint32_t from, int32_t label, uint32_t to) { return Arc{from, to, label, label}; }
// An arc with input 1 and an epsilon output.
Arc E(uint32_t from, uint32_t to) { return Arc{from, to, 1, FSTEpsilonId}; }

// Every state named by an arc exists unless listed as missing; state 0 is
// initial; the listed finals get the final flag.
FstDesc MakeDesc(const std::vector<Arc>& arcs, const std::set<uint32_t>& finals,
                 const std::set<uint32_t>& missing = {}) {
  FstDesc desc;
  desc.initial = 0;
  for (const Arc& a : arcs) {
    for (uint32_t id : {a.from, a.to})
      if (missing.count(id) == 0) desc.states[id] = FstStateDesc{};
    desc.arcs.push_back({a.from, a.to, a.input, a.output, 0});
  }
  for (uint32_t id : finals) desc.states[id].flags = FSTFlagStateIsFinal;
  return desc;
}

std::set<LabelString> Outputs(FST* fst) {
  std::set<LabelString> out;
  for (const auto& path : EnumeratePaths(fst)) out.insert(path.first.second);
  return out;
}

std::string Describe(FST* fst) { return DescribeFst(ReadFst(fst)); }

struct Case {
  const char* name;
  std::vector<Arc> arcs;
  std::set<uint32_t> finals;
  uint32_t end;
  uint32_t n;
  std::vector<uint32_t> candidates;  // count first
  uint32_t flag;
  uint32_t removed;
  std::vector<uint32_t> candidatesAfter;
  bool unchanged;                 // the FST is left as built (it may be cyclic)
  std::set<LabelString> outputs;  // otherwise: the output strings left
  std::set<uint32_t> deleted;     // states gone from the table
};

TEST(FstBuildRemove, RemovesRunsByTheirPaths) {
  const Case cases[] = {
      // Runs 5 6 and 8 9, anywhere on a path; a run equal to the last one
      // removed is counted once, the same run after another one again.
      {"flag 0 runs reaching end",
       {L(0, 1, 1), L(1, 5, 2), L(2, 6, 3), L(0, 5, 4), L(4, 6, 3), L(0, 8, 7), L(7, 9, 3),
        L(0, 5, 5), L(5, 6, 3), L(0, 2, 6), L(6, 7, 3)},
       {3}, 3, 2, {2, 5, 8}, 0, 3, {2, 5, 8}, false, {{2, 7}}, {1, 2, 4, 5, 7}},
      // With flag set runs start at start; a removed run's label leaves the
      // list at the next start arc with another label; the list ends empty.
      {"flag 1 runs from start shrink the list",
       {L(0, 5, 1), L(0, 5, 2), L(0, 7, 3), L(0, 9, 4), L(0, 1, 5), L(1, 6, 3), L(2, 6, 3),
        L(4, 10, 3), L(5, 5, 6), L(6, 6, 3)},
       {3}, 3, 2, {2, 5, 9}, 1, 2, {0}, false, {{7}, {1, 5, 6}}, {1, 2, 4}},
      // A complete run ending elsewhere: flag 0 deletes all it reaches
      // (through a cycle) but end; flag 1 leaves the FST alone.
      {"flag 0 run short of end",
       {L(0, 5, 1), L(1, 6, 2), L(2, 3, 4), L(4, 4, 2), L(4, 7, 3), L(0, 8, 3)},
       {3}, 3, 2, {1, 5}, 0, 1, {1, 5}, false, {{8}}, {1, 2, 4}},
      {"flag 1 run short of end",
       {L(0, 5, 1), L(1, 6, 2), L(2, 3, 4), L(4, 4, 2), L(4, 7, 3), L(0, 8, 3)},
       {3}, 3, 2, {1, 5}, 1, 0, {1, 5}, true, {}, {}},
      // An epsilon output inside a run is skipped; state 1 keeps its other arc.
      {"epsilon output inside a run",
       {L(0, 5, 1), E(1, 2), L(2, 6, 3), L(1, 7, 3)},
       {3}, 3, 2, {1, 5}, 0, 1, {1, 5}, false, {{5, 7}}, {2}},
      // A self-loop inside a run is passed over; its state goes with the run.
      {"self-loop inside a run",
       {L(0, 5, 1), L(1, 9, 1), L(1, 6, 3), L(0, 8, 3)},
       {3}, 3, 2, {1, 5}, 0, 1, {1, 5}, false, {{8}}, {1}},
      // A final state on the way ends a path without a run: it is kept.
      {"final state before a run",
       {L(0, 1, 1), L(1, 5, 2), L(2, 6, 3)},
       {1, 3}, 3, 2, {1, 5}, 0, 1, {1, 5}, false, {{1}}, {2}},
      // After a branch below state 1 tried the run 9 10, the search at 1
      // still continues the run 5 6.
      {"run resumed after a branch",
       {L(0, 5, 1), E(1, 2), L(2, 9, 4), L(4, 3, 3), L(1, 6, 3)},
       {3}, 3, 2, {2, 5, 9}, 0, 1, {2, 5, 9}, false, {{5, 9, 3}}, {}},
      // A run that starts after a failed one removes the arc into it, not
      // the path back to start: 5 7 holds no run and stays.
      {"new run inside a failed one",
       {L(0, 5, 1), L(1, 9, 2), L(2, 10, 3), L(1, 7, 3)},
       {3}, 3, 2, {2, 5, 9}, 0, 1, {2, 5, 9}, false, {{5, 7}}, {2}},
      // A cycle through 1 and 2 without self-loops: the walk passes the arc
      // back into its path and ends.
      {"cycle without self-loop",
       {L(0, 5, 1), L(1, 9, 2), L(2, 5, 1), L(2, 4, 3), L(0, 8, 3)},
       {3}, 3, 3, {2, 5, 9}, 0, 0, {2, 5, 9}, true, {}, {}},
      // A run that returns to start, directly or through a state after it:
      // the states of the run go, start stays with its other path.
      {"run back to start",
       {L(0, 5, 1), L(1, 6, 0), L(0, 8, 3)},
       {3}, 3, 2, {1, 5}, 0, 1, {1, 5}, false, {{8}}, {1}},
      {"run leading back to start",
       {L(0, 5, 1), L(1, 6, 2), L(2, 4, 0), L(0, 8, 3)},
       {3}, 3, 2, {1, 5}, 0, 1, {1, 5}, false, {{8}}, {1, 2}},
      // Runs of one label: label 0 counts like any other, once in a row.
      {"runs of one label",
       {L(0, 0, 3), L(0, 1, 3), L(0, 2, 2), L(2, 0, 3)},
       {3}, 3, 1, {1, 0}, 0, 1, {1, 0}, false, {{1}}, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHeap heap;
    {
      FstDesc desc = MakeDesc(c.arcs, c.finals);
      Ref<FSTBuild> fst = BuildFst(heap.Allocator(), desc);
      Ref<FSTBuild> original = BuildFst(heap.Allocator(), desc);
      std::vector<uint32_t> candidates = c.candidates;
      uint32_t removed = 99;
      ASSERT_EQ(fst->RemoveMatchingArcSequences(0, c.end, c.n, candidates.data(), c.flag, &removed)
                    .code,
                0u);
      EXPECT_EQ(removed, c.removed);
      candidates.resize(candidates[0] + 1);
      EXPECT_EQ(candidates, c.candidatesAfter);
      if (c.unchanged)
        EXPECT_EQ(Describe(fst.Get()), Describe(original.Get()));
      else
        EXPECT_EQ(Outputs(fst.Get()), c.outputs);
      for (uint32_t id : c.deleted) EXPECT_EQ(fst->BorrowStateFn(id), nullptr) << "state " << id;
      EXPECT_NE(fst->BorrowStateFn(c.end), nullptr);
      EXPECT_NE(fst->BorrowStateFn(0), nullptr);
    }
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
}

TEST(FstBuildRemove, ArcIntoMissingStateIsRemoved) {
  TestHeap heap;
  Ref<FSTBuild> fst = BuildFst(heap.Allocator(), MakeDesc({L(0, 1, 7), L(0, 2, 3)}, {3}, {7}));
  uint32_t candidates[] = {1, 5};
  uint32_t removed = 99;
  ASSERT_EQ(fst->RemoveMatchingArcSequences(0, 3, 2, candidates, 0, &removed).code, 0u);
  EXPECT_EQ(removed, 0u);
  FSTState* s = fst->BorrowStateFn(0);
  ASSERT_EQ(s->nbrArcs, 1u);
  EXPECT_EQ(s->arcs[0].target, 3u);
}

TEST(FstBuildRemove, RefusesArgumentsThatMakeNoSense) {
  TestHeap heap;
  // State 2 is a hole in the table; state 5 lies beyond it.
  Ref<FSTBuild> fst =
      BuildFst(heap.Allocator(), MakeDesc({L(0, 5, 1), L(1, 6, 3), L(0, 1, 2)}, {3}, {2}));
  const std::string before = Describe(fst.Get());
  uint32_t candidates[] = {1, 5};
  uint32_t removed = 0;
  struct Bad {
    uint32_t start, end, n;
    uint32_t* candidates;
    uint32_t* removed;
    const char* arg;
  } bad[] = {
      {0, 3, 2, candidates, nullptr, "removed"}, {0, 3, 0, candidates, &removed, "n"},
      {0, 3, 2, nullptr, &removed, "candidates"}, {5, 3, 2, candidates, &removed, "start"},
      {2, 3, 2, candidates, &removed, "start"},   {0, 2, 2, candidates, &removed, "end"},
      {0, 9, 2, candidates, &removed, "end"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.arg);
    Error e = fst->RemoveMatchingArcSequences(b.start, b.end, b.n, b.candidates, 0, b.removed);
    EXPECT_EQ(e.Kind(), static_cast<uint32_t>(VX_ERRKIND_ARG));
    EXPECT_STREQ(err_LastInfo().text, b.arg);
  }
  // An empty list matches nothing and touches nothing, not even the arc
  // into the missing state.
  uint32_t empty[] = {0};
  removed = 99;
  ASSERT_EQ(fst->RemoveMatchingArcSequences(0, 3, 2, empty, 0, &removed).code, 0u);
  EXPECT_EQ(removed, 0u);
  EXPECT_EQ(Describe(fst.Get()), before);
}

// Builds through the failing heap, so every allocation of the fixture and of
// the removal is a failure point.
Error BuildInto(OOCAllocator& heap, const FstDesc& desc, FSTBuild** out) {
  VX_TRY(FSTBuild::Create(heap, heap, nullptr, out));
  for (const auto& st : desc.states) {
    Error e = (*out)->InitializeState(st.first, st.second.flags, 0, st.first == 0 ? 1 : 0);
    if (e) {
      (*out)->DecRefCount();
      return e;
    }
  }
  for (const FstArcDesc& a : desc.arcs) {
    Error e = (*out)->AddArc(a.from, a.input, a.output, 0, a.to);
    if (e) {
      (*out)->DecRefCount();
      return e;
    }
  }
  return kOk;
}

TEST(FstBuildRemove, FailedAllocationsLeakNothing) {
  // A chain deeper than the stack's first room, a run removed at a branching
  // state, and a run short of end whose reachable states (a cycle) go.
  std::vector<Arc> arcs;
  for (uint32_t i = 0; i < 10; ++i) arcs.push_back(L(i, 1, i + 1));
  arcs.insert(arcs.end(), {L(10, 5, 11), L(11, 6, 12), L(10, 2, 12), L(0, 2, 13), L(13, 5, 14),
                           L(14, 6, 15), L(15, 3, 16), L(16, 4, 13), L(16, 7, 12), L(0, 3, 12)});
  const FstDesc desc = MakeDesc(arcs, {12});
  uint32_t removedInCleanRun = 0;
  uint64_t points = AllocFailureSweep([&](OOCAllocator& heap) -> Error {
    FSTBuild* fst = nullptr;
    VX_TRY(BuildInto(heap, desc, &fst));
    uint32_t candidates[] = {1, 5};
    uint32_t removed = 0;
    Error e = fst->RemoveMatchingArcSequences(0, 12, 2, candidates, 0, &removed);
    if (!e) removedInCleanRun = removed;
    fst->DecRefCount();
    return e;
  });
  EXPECT_GT(points, desc.arcs.size());
  EXPECT_EQ(removedInCleanRun, 2u);
}

}  // namespace

}  // namespace orvex
