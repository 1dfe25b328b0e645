#include <gtest/gtest.h>

#include "fst/views/fst_partial.h"
#include "views_support.h"

namespace orvex {

namespace {

constexpr uint32_t F = FSTFlagStateIsFinal, T = FSTFlagStateIsTagged, E = FSTFlagStateHasEpsilon;

// 0 -a-> 1 -b-> 2 (final 4), 1 tagged, 0 -c-> 3.
FstDesc Small() {
  FstDesc d;
  d.initial = 0;
  d.states[0] = {0, 0};
  d.states[1] = {T, 0};
  d.states[2] = {F, 4};
  d.states[3] = {0, 0};
  d.arcs = {{0, 1, 1, 1, 0}, {1, 2, 2, 2, 3}, {0, 3, 3, 3, 0}};
  return d;
}

struct PartialTest : ViewsTest {
  Ref<FSTBuild> build;
  Ref<FSTPartial> view;
  void SetUp() override {
    build = BuildFst(A(), Small());
    FSTPartial* p = nullptr;
    ASSERT_EQ(FSTPartial::Create(A(), A(), build.Get(), &p).code, 0u);
    view = Ref<FSTPartial>::Adopt(p);
  }
  void TearDown() override {
    view = Ref<FSTPartial>();
    build = Ref<FSTBuild>();
    ViewsTest::TearDown();
  }
};

TEST_F(PartialTest, OverridesAndCuts) {
  struct Case {
    uint32_t id, clear, set, mark;
    uint32_t flags;
    FSTWeight weight;
    size_t arcs;
  } cases[] = {
      {2, 0, 0, 0, F, 0, 0},                 // source flags kept; an override weight is 0 when final
      {1, 0, F, 0, T | F, 0, 1},             // made final
      {2, F, 0, 0, 0, FSTWeightInfinite, 0},  // made non-final
      {3, 0, 0, 1, 0, FSTWeightInfinite, 0},  // cut, not tagged: no arcs
      {1, 0, 0, 1, T, FSTWeightInfinite, 1},  // cut, tagged: one loop to itself
  };
  for (const Case& c : cases) {
    ASSERT_EQ(view->ModifyState(c.id, c.clear, c.set, c.mark).code, 0u);
    StateView s = Fetch(view.Get(), c.id);
    ASSERT_TRUE(s.present);
    EXPECT_EQ(s.flags, c.flags) << c.id;
    EXPECT_EQ(s.weight, c.weight) << c.id;
    ASSERT_EQ(s.arcs.size(), c.arcs) << c.id;
    uint32_t flags = 0;
    ASSERT_EQ(view->GetStateFlags(c.id, &flags).code, 0u);
    EXPECT_EQ(flags, c.flags);
    if (c.mark != 0 && c.arcs == 1) {
      EXPECT_TRUE(SameArc(s.arcs[0], FSTArc{c.id, 0, 0, 0}));
    }
  }
  // The source is unchanged, and clearing brings its answers back.
  EXPECT_EQ(build->BorrowStateFn(2)->Flags(), F);
  ASSERT_EQ(view->ClearModifiedStates().code, 0u);
  StateView s = Fetch(view.Get(), 1);
  EXPECT_EQ(s.flags, T);
  EXPECT_EQ(s.arcs.size(), 1u);
  EXPECT_TRUE(SameArc(s.arcs[0], FSTArc{2, 2, 2, 3}));
  // A failing query on an override gives no state.
  ASSERT_EQ(view->ModifyState(3, 0, 0, 0).code, 0u);
  EXPECT_FALSE(Fetch(view.Get(), 3, FSTQueryFinal).present);
}

TEST_F(PartialTest, CheckFlagsOfModifiedState) {
  ASSERT_EQ(view->ModifyState(1, 0, 0, 1).code, 0u);
  ASSERT_EQ(view->ModifyState(2, 0, 0, 0).code, 0u);
  struct Case {
    uint32_t id, anyOf, noneOf, markSet, markClear, expected;
  } cases[] = {
      {0, 0, 0, 1, 0, 1},  // the initial state id, without an entry
      {3, 0, 0, 0, 0, 0},  // no entry
      {1, 0, 0, 1, 0, 1}, {1, 0, 0, 0, 1, 0}, {2, 0, 0, 1, 0, 0}, {2, 0, 0, 0, 1, 1},
      {1, T, 0, 0, 0, 1}, {1, F, 0, 0, 0, 0}, {2, 0, F, 0, 0, 0}, {2, F, T, 0, 0, 1},
  };
  for (const Case& c : cases) {
    uint32_t r = 7;
    ASSERT_EQ(view->CheckFlagsOfModifiedState(c.id, c.anyOf, c.noneOf, c.markSet, c.markClear, &r).code, 0u);
    EXPECT_EQ(r, c.expected) << c.id << " " << c.anyOf << " " << c.noneOf << " " << c.markSet;
  }
}

TEST_F(PartialTest, SyntheticInitialState) {
  const uint32_t targets[] = {5, 9};
  for (uint32_t sourceStart : {1u, 0u}) {
    view->sourceStart = sourceStart;
    ASSERT_EQ(view->AddInitialStates(2, targets).code, 0u);
    StateView s = Fetch(view.Get(), 0);
    ASSERT_TRUE(s.present);
    EXPECT_EQ(s.flags & E, E);
    ASSERT_EQ(s.epsilonArcs.size(), 2u);
    EXPECT_TRUE(SameArc(s.epsilonArcs[0], FSTArc{5, FSTEpsilonId, FSTEpsilonId, 0}));
    EXPECT_TRUE(SameArc(s.epsilonArcs[1], FSTArc{9, FSTEpsilonId, FSTEpsilonId, 0}));
    EXPECT_EQ(s.arcs.size(), sourceStart == 1 ? 2u : 0u);
    EXPECT_FALSE(Fetch(view.Get(), 0, FSTQueryNoEpsilon).present);
    ASSERT_EQ(view->ClearInitialStates().code, 0u);
    EXPECT_EQ(view->sourceStart, 1u);
  }
  // The source's own initial state applies again, and it was never changed.
  EXPECT_EQ(Fetch(view.Get(), 0).epsilonArcs.size(), 0u);
  EXPECT_EQ(build->BorrowStateFn(0)->nbrEpsilonArcs, 0u);
  // Without a synthetic state and without the source start, the initial
  // state is empty.
  view->sourceStart = 0;
  StateView empty = Fetch(view.Get(), 0);
  EXPECT_TRUE(empty.present);
  EXPECT_EQ(empty.flags, 0u);
  EXPECT_TRUE(empty.arcs.empty());
}

TEST_F(PartialTest, HashGrowsByTwiceCountPlusOne) {
  for (uint32_t id = 0; id < 8; ++id) {
    ASSERT_EQ(view->ModifyState(100 + id, 0, 0, id % 2).code, 0u);
    uint32_t expected = id < 3 ? 1u : (id < 7 ? 3u : 7u);
    EXPECT_EQ(view->BucketCount(), expected) << "after entry " << id + 1;
  }
  // Every entry is still found after the rehashes; overwriting adds none.
  ASSERT_EQ(view->ModifyState(103, 0, 0, 0).code, 0u);
  EXPECT_EQ(view->EntryCount(), 8u);
  for (uint32_t id = 0; id < 8; ++id) {
    uint32_t r = 0;
    ASSERT_EQ(view->CheckFlagsOfModifiedState(100 + id, 0, 0, 1, 0, &r).code, 0u);
    EXPECT_EQ(r, id % 2 == 1 && id != 3 ? 1u : 0u) << id;
  }
}

}  // namespace

}  // namespace orvex
