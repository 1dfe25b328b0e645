/*
 * Tests two views. One shifts weight towards the start: an arc from s to t gets its weight + LA(t)
 * - LA(s), where LA is the least weight from a state to a tagged or arc-less state, and 0 for the
 * initial state. The other unfolds its source into a tree, with options to share final nodes or
 * keep loops. Small graphs fix the numbers, deep and cyclic ones show that the walk ends, and
 * fstshortestdistance confirms LA on random input.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "fst/views/fst_lookahead.h"
#include "views_support.h"

namespace orvex {

namespace {

constexpr uint32_t F = FSTFlagStateIsFinal, T = FSTFlagStateIsTagged;

struct LookAheadTest : ViewsTest {
  Ref<FSTLookAhead> Make(FST* source) {
    FSTLookAhead* v = nullptr;
    return Adopt(FSTLookAhead::Create(A(), A(), source, &v), &v);
  }
  Ref<FSTToTree> Tree(FST* source, uint32_t options) {
    FSTToTree* v = nullptr;
    return Adopt(FSTToTree::Create(A(), A(), source, options, &v), &v);
  }
  FSTWeight LA(FSTLookAhead* v, uint32_t s) {
    FSTWeight w = 0;
    // EXPECT and not ASSERT, because a fatal gtest assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(v->GetLookAheadWeight(s, &w).code, 0u);
    return w;
  }
};

TEST_F(LookAheadTest, Weights) {
  // 0 -5-> 1 -7-> 2 (tagged); 1 also reaches 3 and 4 (tagged) by 3 and 9; 5 has no arcs.
  Ref<FSTBuild> b = BuildFst(A(), DescOf({{0, {}}, {1, {}}, {2, {T, 0}}, {3, {T, 0}}, {4, {T, 0}}, {5, {F, 0}}, {6, {}}},
                                       {{0, 1, 1, 1, 5}, {1, 2, 2, 2, 7}, {6, 3, 1, 1, 3}, {6, 4, 2, 2, 9},
                                        {0, 6, 3, 3, 1}, {6, 6, 4, 4, 2}, {0, 5, 5, 5, 4}}));
  Ref<FSTLookAhead> v = Make(b.Get());
  // The minimum over its arcs would be 3. Taking 0 instead leaves the total on the first arc, so
  // path weights do not change: 5 + 7 on the arc to state 1, then 7 + 0 - 7 = 0 on the next.
  StateView s0 = Fetch(v.Get(), 0);  // the initial state's own weight is taken as 0
  ASSERT_EQ(s0.arcs.size(), 3u);
  EXPECT_EQ(s0.arcs[0].weight, 5 + 7);
  EXPECT_EQ(s0.arcs[1].weight, 1 + 2);  // LA(6) = min(3, 9, its loop 2) = 2
  EXPECT_EQ(s0.arcs[2].weight, 4);      // LA(5) = 0: no arcs
  EXPECT_EQ(LA(v.Get(), 1), 7);
  StateView s1 = Fetch(v.Get(), 1);
  EXPECT_EQ(s1.arcs[0].weight, 0);
  // A loop counts as an end of its own: 2 beats 3 and 9. On the loop itself LA is added and
  // subtracted again, 2 + 2 - 2.
  StateView s6 = Fetch(v.Get(), 6);
  ASSERT_EQ(s6.arcs.size(), 3u);
  EXPECT_EQ(s6.arcs[0].weight, 3 - 2);
  EXPECT_EQ(s6.arcs[1].weight, 9 - 2);
  EXPECT_EQ(s6.arcs[2].weight, 2);  // the loop keeps its weight
  EXPECT_EQ(LA(v.Get(), 2), 0);
}

// Deep chains and cycles without tagged states are walked without call
// depth and end.
TEST_F(LookAheadTest, DeepAndCyclic) {
  FstDesc chain;
  chain.initial = 0;
  // State n - 1 is tagged, so n - 2 = 299998 arcs of weight 1 lie ahead of state 1; plain
  // recursion would need a call for each.
  const uint32_t n = 300000;
  for (uint32_t s = 0; s < n; ++s) chain.states[s] = {s + 1 == n ? T : 0u, 0};
  for (uint32_t s = 0; s + 1 < n; ++s) chain.arcs.push_back({s, s + 1, 1, 1, 1});
  Ref<FSTBuild> b = BuildFst(A(), chain);
  Ref<FSTLookAhead> v = Make(b.Get());
  EXPECT_EQ(LA(v.Get(), 1), static_cast<FSTWeight>(n - 2));
  // The cycle 1 -> 2 -> 3 -> 1 has no tagged state: the arc back into the
  // search path is passed over, so LA(3) = 0, LA(2) = min(0 + 1, loop 5).
  Ref<FSTBuild> ring = BuildFst(A(), DescOf({{0, {}}, {1, {}}, {2, {}}, {3, {}}},
                                          {{0, 1, 1, 1, 1}, {1, 2, 1, 1, 1}, {2, 3, 1, 1, 1}, {3, 1, 1, 1, 1}, {2, 2, 2, 2, 5}}));
  Ref<FSTLookAhead> r = Make(ring.Get());
  // The order of the two questions matters. The walk from 1 skips 3 -> 1 and fixes LA(2) = 1,
  // which the second call returns; a walk begun at 2 would skip 1 -> 2 instead and give 2.
  EXPECT_EQ(LA(r.Get(), 1), 2);
  EXPECT_EQ(LA(r.Get(), 2), 1);
}

// LA against fstshortestdistance --reverse on a cut copy: tagged and
// arc-less states become final without arcs, loops lead to a new final state.
TEST_F(LookAheadTest, AgreesWithReverseShortestDistance) {
  RandomFstOptions o;
  o.states = 8;
  o.weights = true;
  o.maxWeight = 20;
  std::vector<FstDesc> descs;
  std::vector<std::string> texts;
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    FstDesc d = RandomFstDesc(seed, o);
    // Tags go on states 2 and 5, and the loops below on 1, 4 and 7, so no tagged state gains a
    // loop.
    for (auto& [id, st] : d.states) st.flags = (id % 3 == 2 && id != 0) ? T : 0;
    for (uint32_t s = 1; s < o.states; s += 3) d.arcs.push_back({s, s, 0, 0, static_cast<FSTWeight>(seed % 7)});
    descs.push_back(d);
    FstDesc cut;
    cut.initial = 0;
    cut.type = d.type;
    const uint32_t sink = o.states;
    std::map<uint32_t, bool> hasArcs;
    for (const FstArcDesc& a : d.arcs) hasArcs[a.from] = true;
    // hasArcs[id] creates a false entry for a state without arcs, which makes that state final in
    // the copy.
    for (const auto& [id, st] : d.states)
      cut.states[id] = {(st.flags & T) != 0 || !hasArcs[id] ? F : 0u, 0};
    cut.states[sink] = {F, 0};
    for (const FstArcDesc& a : d.arcs) {
      if ((d.states[a.from].flags & T) != 0) continue;
      // A real loop could not shorten any distance. As an arc to the extra state 8 it ends a path
      // and its weight counts once, which is how LA treats it.
      cut.arcs.push_back({a.from, a.from == a.to ? sink : a.to, a.input, a.output, a.weight});
    }
    texts.push_back(openfst::ToText(cut));
  }
  std::vector<std::string> outs =
      RunEach("fstcompile --keep_state_numbering $IN | fstshortestdistance --reverse", texts);
  for (size_t i = 0; i < descs.size(); ++i) {
    Ref<FSTBuild> b = BuildFst(A(), descs[i]);
    Ref<FSTLookAhead> v = Make(b.Get());
    std::istringstream is(outs[i]);
    uint32_t state;
    double d;
    while (is >> state >> d) {
      if (state == 0 || state >= o.states) continue;  // the initial state is taken as 0
      EXPECT_EQ(LA(v.Get(), state), static_cast<FSTWeight>(d)) << "seed " << i + 1 << " state " << state;
    }
  }
}

TEST_F(LookAheadTest, ToTreeOptions) {
  // The diamond 0 -> 1, 0 -> 2, 1 -> 3, 2 -> 3, with 3 final and a loop on 1.
  FstDesc d = DescOf({{0, {}}, {1, {}}, {2, {}}, {3, {F, 0}}},
                   {{0, 1, 1, 1, 0}, {0, 2, 2, 2, 0}, {1, 3, 3, 3, 0}, {2, 3, 4, 4, 0}});
  Ref<FSTBuild> b = BuildFst(A(), d);
  // State 3 is both final and a leaf, so either sharing option gives it one node: 4 nodes in all
  // instead of 5.
  struct Case {
    uint32_t options;
    bool sharedLeaf;
  } cases[] = {{0, false}, {FSTToTreeShareFinalLeaves, true}, {FSTToTreeShareFinal, true}};
  for (const Case& c : cases) {
    Ref<FSTToTree> t = Tree(b.Get(), c.options);
    uint32_t root = 0;
    ASSERT_EQ(t->GetInitialStateId(&root).code, 0u);
    EXPECT_EQ(EnumeratePaths(t.Get()), EnumeratePaths(b.Get()));
    StateView r = Fetch(t.Get(), root);
    uint32_t leaf1 = Fetch(t.Get(), r.arcs[0].target).arcs[0].target;
    uint32_t leaf2 = Fetch(t.Get(), r.arcs[1].target).arcs[0].target;
    EXPECT_EQ(leaf1 == leaf2, c.sharedLeaf) << c.options;
    // The enumeration above has visited the whole tree, so the count is complete by now.
    EXPECT_EQ(t->NodeCount(), c.sharedLeaf ? 4u : 5u);
    ASSERT_EQ(t->Reset().code, 0u);
    EXPECT_EQ(t->NodeCount(), 0u);
  }
  // Loops: kept on their tree state with option 1, unfolded without.
  Ref<FSTBuild> loop = BuildFst(A(), DescOf({{0, {}}, {1, {F, 0}}}, {{0, 1, 1, 1, 0}, {1, 1, 2, 2, 0}}));
  Ref<FSTToTree> keep = Tree(loop.Get(), FSTToTreeKeepLoops);
  uint32_t root = 0;
  ASSERT_EQ(keep->GetInitialStateId(&root).code, 0u);
  uint32_t one = Fetch(keep.Get(), root).arcs[0].target;
  EXPECT_EQ(Fetch(keep.Get(), one).arcs[0].target, one);
  // The unfolded tree is infinite, since each pass over the loop makes a new node. It can be
  // followed step by step, but its paths cannot be listed in full.
  Ref<FSTToTree> unfold = Tree(loop.Get(), 0);
  ASSERT_EQ(unfold->GetInitialStateId(&root).code, 0u);
  uint32_t a = Fetch(unfold.Get(), root).arcs[0].target;
  uint32_t b2 = Fetch(unfold.Get(), a).arcs[0].target;
  uint32_t c2 = Fetch(unfold.Get(), b2).arcs[0].target;
  EXPECT_NE(a, b2);
  EXPECT_NE(b2, c2);
}

TEST_F(LookAheadTest, AllocationFailures) {
  FstDesc d = RandomFstDesc(9, RandomFstOptions{});
  for (auto& [id, st] : d.states) st.flags |= id % 2 == 1 ? T : 0u;
  AllocFailureSweep([&](OOCAllocator& heap) -> Error {
    Ref<FSTBuild> b;
    try {
      b = BuildFst(heap, d);
    } catch (...) {
      return err_GenerateErrorResource();
    }
    FSTLookAhead* v = nullptr;
    FSTToTree* t = nullptr;
    Error err = FSTLookAhead::Create(heap, heap, b.Get(), &v);
    // The tree reads from the look-ahead view, so failures are met through both layers. For the
    // same reason t is released before v below.
    if (!err) err = FSTToTree::Create(heap, heap, v, FSTToTreeShareFinalLeaves, &t);
    uint32_t root = 0;
    if (!err) err = t->GetInitialStateId(&root);
    for (uint32_t id = 0; id < 12 && !err; ++id) {
      FSTState* s = nullptr;
      err = FSTFetchOrNone(t, id, FSTQueryAny, &s);
      if (s != nullptr) err_KeepFirst(err, FST::ReturnStateFn(s));
    }
    if (t != nullptr) t->DecRefCount();
    if (v != nullptr) v->DecRefCount();
    return err;
  });
}

}  // namespace

}  // namespace orvex
