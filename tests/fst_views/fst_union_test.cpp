/*
 * Checks a union view over several component transducers, whose states come into being as they are
 * fetched. Small cases inspect single states to pin down how weights, pending outputs, label maps
 * and offsets are carried. Larger ones compare complete path maps with the cheapest path among the
 * components, or with the output of OpenFst's fstunion. The fixture keeps the components
 * referenced until teardown, and the allocation test builds its own on the failing heap.
 */
#include <gtest/gtest.h>

#include "fst/views/fst_union.h"
#include "views_support.h"

namespace orvex {

namespace {

constexpr uint32_t F = FSTFlagStateIsFinal, E = FSTFlagStateHasEpsilon;
constexpr int32_t Eps = FSTEpsilonId;

struct UnionTest : ViewsTest {
  // Grows with every Make call in a test, so the components of the latest union are the last
  // entries.
  std::vector<Ref<FSTBuild>> parts;
  // The optional arrays hold one entry per component: a label map, which may be null, and the two
  // output offsets.
  Ref<FSTUnion> Make(const std::vector<FstDesc>& descs, const FSTLabelMap* const* maps = nullptr,
                     const uint32_t* a = nullptr, const uint32_t* b = nullptr) {
    std::vector<FST*> fsts;
    for (const FstDesc& d : descs) {
      parts.push_back(BuildFst(A(), d));
      fsts.push_back(parts.back().Get());
    }
    FSTUnion* u = nullptr;
    // Adopt takes the address of u, not its value: C++ may evaluate the arguments in either order,
    // so the value could be read while still null.
    return Adopt(FSTUnion::Create(A(), A(), static_cast<uint32_t>(fsts.size()), fsts.data(), maps, a, b, &u), &u);
  }
  void TearDown() override {
    // Members are destroyed only after TearDown, so without this the components would outlive the
    // base fixture's teardown although they were built from its allocator.
    parts.clear();
    ViewsTest::TearDown();
  }
};

// The smallest cost of every string pair over several FSTs.
PathMap MinOfPaths(const std::vector<FST*>& fsts) {
  PathMap all;
  for (FST* f : fsts)
    for (const auto& [key, w] : EnumeratePaths(f)) {
      auto it = all.find(key);
      // Keeps the lower cost when several components accept the same pair, and adds pairs not met
      // before.
      if (it == all.end() || w < it->second) all[key] = w;
    }
  return all;
}

// Both arcs read 5:7, so they become one arc with the smaller weight, 2. What B paid beyond that,
// 3 - 2 = 1, is its residual.
TEST_F(UnionTest, EqualOutputsMergeWithResiduals) {
  Ref<FSTUnion> u = Make({DescOfArcs({{0, 1, 5, 7, 2}}, {{0, {}}, {1, {F, 0}}}),
                          DescOfArcs({{0, 1, 5, 7, 3}, {1, 2, 6, 6, 0}}, {{0, {}}, {1, {}}, {2, {F, 0}}})});
  uint32_t initial = 0, again = 0;
  ASSERT_EQ(u->GetInitialStateId(&initial).code, 0u);
  ASSERT_EQ(u->GetInitialStateId(&again).code, 0u);
  EXPECT_EQ(initial, 0u);
  EXPECT_EQ(again, initial);
  StateView s0 = Fetch(u.Get(), initial);
  ASSERT_EQ(s0.arcs.size(), 1u);
  EXPECT_EQ(s0.arcs[0].input, 5);
  EXPECT_EQ(s0.arcs[0].output, 7);
  EXPECT_EQ(s0.arcs[0].weight, 2);
  // The target holds both component states; B's residual 1 reaches its arc.
  StateView t = Fetch(u.Get(), s0.arcs[0].target);
  EXPECT_EQ(t.flags, F);
  EXPECT_EQ(t.weight, 0);
  ASSERT_EQ(t.arcs.size(), 1u);
  EXPECT_EQ(t.arcs[0].weight, 1);
  // Counts the initial state, the merged target and the target of B's second arc, which has an id
  // although it was never fetched.
  EXPECT_EQ(u->StateCount(), 3u);
  // Reset forgets every union state.
  ASSERT_EQ(u->Reset().code, 0u);
  EXPECT_EQ(u->StateCount(), 0u);
  FSTState* s = nullptr;
  EXPECT_NE(u->FetchState(1, FSTQueryAny, &s).code, 0u);  // "state": no longer a union state
  EXPECT_EQ(s, nullptr);
}

// Input 5 gives one arc even though the outputs 7 and 8 differ. The arc emits nothing and costs 2,
// and the target then emits 7 at 0 or 8 at 1, giving totals of 2 and 3 as in the components.
TEST_F(UnionTest, DifferentOutputsArePending) {
  Ref<FSTUnion> u = Make({DescOfArcs({{0, 1, 5, 7, 2}}, {{0, {}}, {1, {F, 0}}}),
                          DescOfArcs({{0, 1, 5, 8, 3}}, {{0, {}}, {1, {F, 0}}})});
  uint32_t initial = 0;
  ASSERT_EQ(u->GetInitialStateId(&initial).code, 0u);
  StateView s0 = Fetch(u.Get(), initial);
  ASSERT_EQ(s0.arcs.size(), 1u);
  EXPECT_EQ(s0.arcs[0].output, Eps);
  EXPECT_EQ(s0.arcs[0].weight, 2);
  StateView t = Fetch(u.Get(), s0.arcs[0].target);
  // Not final, although both component targets are: an output is still owed.
  EXPECT_EQ(t.flags, E);
  ASSERT_EQ(t.epsilonArcs.size(), 2u);
  EXPECT_EQ(t.epsilonArcs[0].output, 7);
  EXPECT_EQ(t.epsilonArcs[0].weight, 0);
  EXPECT_EQ(t.epsilonArcs[1].output, 8);
  EXPECT_EQ(t.epsilonArcs[1].weight, 1);
  EXPECT_TRUE(t.arcs.empty());
  // The query is applied to the union state's flags.
  EXPECT_FALSE(Fetch(u.Get(), s0.arcs[0].target, FSTQueryNoEpsilon).present);
  EXPECT_TRUE(Fetch(u.Get(), s0.arcs[0].target, FSTQueryEpsilon).present);
}

// A final state met after a pending element stays final, and residuals at
// final states are charged: each string costs its least cost in the parts.
TEST_F(UnionTest, FinalFlagsAndResidualsSurvive) {
  // In "residual and final weight" the shared arc costs 1, leaving residuals 0 and 2. The final
  // weight is then min(0 + 4, 2 + 1) = 3 and the total 4, which is the second component's own cost
  // of 3 + 1.
  struct Case {
    const char* name;
    std::vector<FstDesc> parts;
  } cases[] = {
      {"final after pending",
       {DescOfArcs({{0, 1, 5, 7, 0}}, {{0, {}}, {1, {F, 0}}}), DescOfArcs({{0, 1, 5, Eps, 0}}, {{0, {}}, {1, {F, 0}}})}},
      {"residual at final",
       {DescOfArcs({{0, 1, 5, 5, 10}}, {{0, {}}, {1, {F, 0}}}),
        DescOfArcs({{0, 1, 5, 5, 2}, {1, 2, 6, 6, 0}}, {{0, {}}, {1, {}}, {2, {F, 0}}})}},
      {"residual and final weight",
       {DescOfArcs({{0, 1, 5, 5, 1}}, {{0, {}}, {1, {F, 4}}}), DescOfArcs({{0, 1, 5, 5, 3}}, {{0, {}}, {1, {F, 1}}})}},
      {"pending residuals",
       {DescOfArcs({{0, 1, 5, 7, 1}, {1, 2, 6, 6, 0}}, {{0, {}}, {1, {}}, {2, {F, 0}}}),
        DescOfArcs({{0, 1, 5, 8, 0}}, {{0, {}}, {1, {F, 0}}}),
        DescOfArcs({{0, 1, 5, 8, 9}, {1, 2, 6, 6, 0}}, {{0, {}}, {1, {}}, {2, {F, 0}}})}},
  };
  for (const Case& c : cases) {
    Ref<FSTUnion> u = Make(c.parts);
    std::vector<FST*> fsts;
    // parts still holds the components of earlier cases, so only the last c.parts.size() entries
    // belong to this union. In the last case these are entries 6 to 8.
    for (size_t k = parts.size() - c.parts.size(); k < parts.size(); ++k) fsts.push_back(parts[k].Get());
    EXPECT_EQ(EnumeratePaths(u.Get()), MinOfPaths(fsts)) << c.name;
  }
}

TEST_F(UnionTest, LabelMapsAndOutputOffsets) {
  // Indexed by the old label: 5 becomes 40, and the six entries cover labels 0 to 5.
  const uint32_t labels[] = {0, 0, 0, 0, 0, 40};
  const FSTLabelMap map{6, labels};
  const FSTLabelMap* maps[] = {&map, nullptr};
  // Indexed by component: A's output 3 becomes 3 + 100 = 103, while B's tagged output takes B's
  // entry of the second array.
  const uint32_t offsetsA[] = {100, 200};
  const uint32_t offsetsB[] = {1000, 2000};
  const int32_t tagged = 0x40000001;
  Ref<FSTUnion> u = Make({DescOfArcs({{0, 1, 5, 3, 0}}, {{0, {}}, {1, {F, 0}}}),
                          DescOfArcs({{0, 1, 5, 0, 0}, {0, 1, Eps, tagged, 0}}, {{0, {}}, {1, {F, 0}}})},
                         maps, offsetsA, offsetsB);
  uint32_t initial = 0;
  ASSERT_EQ(u->GetInitialStateId(&initial).code, 0u);
  StateView s0 = Fetch(u.Get(), initial);
  ASSERT_EQ(s0.epsilonArcs.size(), 1u);
  EXPECT_EQ(s0.epsilonArcs[0].output, tagged + 2000);  // offset B on an epsilon input with bit 30
  // Both components read 5, but labels are compared after mapping, so the arcs stay apart and come
  // in order of the mapped input.
  ASSERT_EQ(s0.arcs.size(), 2u);
  EXPECT_EQ(s0.arcs[0].input, 5);  // B's 5, unmapped; output 0 gets no offset
  EXPECT_EQ(s0.arcs[0].output, 0);
  EXPECT_EQ(s0.arcs[1].input, 40);  // A's 5 through its map
  EXPECT_EQ(s0.arcs[1].output, 103);
  // A label the map does not cover is a data error, not a read past the map.
  const FSTLabelMap shortMap{2, labels};
  const FSTLabelMap* shortMaps[] = {&shortMap, nullptr};
  Ref<FSTUnion> bad = Make({DescOfArcs({{0, 1, 5, 3, 0}}, {{0, {}}, {1, {F, 0}}}), DescOfArcs({}, {{0, {F, 0}}})}, shortMaps);
  ASSERT_EQ(bad->GetInitialStateId(&initial).code, 0u);
  FSTState* s = nullptr;
  EXPECT_NE(bad->FetchState(initial, FSTQueryAny, &s).code, 0u);
  EXPECT_EQ(s, nullptr);
}

TEST_F(UnionTest, ComponentCountLimits) {
  FSTUnion* u = nullptr;
  EXPECT_NE(FSTUnion::Create(A(), A(), 0, nullptr, nullptr, nullptr, nullptr, &u).code, 0u);
  Ref<FSTBuild> one = BuildFst(A(), DescOfArcs({}, {{0, {F, 0}}}));
  // One component repeated is enough to go one past the limit.
  std::vector<FST*> many(FSTUnionMaxComponents + 1, one.Get());
  Error err = FSTUnion::Create(A(), A(), static_cast<uint32_t>(many.size()), many.data(), nullptr, nullptr,
                               nullptr, &u);
  EXPECT_EQ(err.code, err_GenerateErrorLimit("Too many components in FSTUnion").code);
  EXPECT_EQ(u, nullptr);
}

// Random transducers: the union's paths are the least-cost merge of the
// components' paths; random acceptors: the same paths as fstunion.
TEST_F(UnionTest, AgreesWithComponentsAndFstunion) {
  RandomFstOptions o;
  o.states = 6;
  o.alphabet = 3;
  o.weights = true;
  o.epsilons = true;
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    o.acceptor = false;
    // The seed ranges 1 to 300, 5001 to 5300 and 9001 to 9300 do not overlap, so no seed is used
    // twice.
    std::vector<FstDesc> descs = {RandomFstDesc(seed, o), RandomFstDesc(seed + 5000, o), RandomFstDesc(seed + 9000, o)};
    Ref<FSTUnion> u = Make(descs);
    std::vector<FST*> fsts;
    for (size_t k = parts.size() - 3; k < parts.size(); ++k) fsts.push_back(parts[k].Get());
    ASSERT_EQ(EnumeratePaths(u.Get()), MinOfPaths(fsts)) << "seed " << seed;
  }
  o.acceptor = true;
  o.epsilons = false;
  // texts, sides and pairs are filled in step, so outs[i] is compared with the union of pairs[i],
  // which came from seed i + 1.
  std::vector<std::string> texts, sides;
  std::vector<std::pair<FstDesc, FstDesc>> pairs;
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    pairs.push_back({RandomFstDesc(seed, o), RandomFstDesc(seed + 7000, o)});
    texts.push_back(openfst::ToText(pairs.back().first));
    sides.push_back(openfst::ToText(pairs.back().second));
  }
  std::vector<std::string> outs =
      RunEach("fstcompile $IN > $IN.a; fstcompile $IN.side > $IN.b; fstunion $IN.a $IN.b | fstprint; rm -f $IN.a $IN.b",
              texts, sides);
  for (size_t i = 0; i < pairs.size(); ++i) {
    Ref<FSTUnion> u = Make({pairs[i].first, pairs[i].second});
    ASSERT_EQ(EnumeratePaths(u.Get()), PathsOfText(A(), outs[i], FSTTypeAcceptor)) << "seed " << i + 1;
  }
}

TEST_F(UnionTest, AllocationFailures) {
  FstDesc a = RandomFstDesc(3, RandomFstOptions{});
  FstDesc b = RandomFstDesc(4, RandomFstOptions{});
  // Make is not used here because it builds from the fixture's allocator. Everything in this body
  // must come from heap, and failures must travel as Error values.
  AllocFailureSweep([&](OOCAllocator& heap) -> Error {
    FSTBuild* x = nullptr;
    FSTBuild* y = nullptr;
    Error err = FSTBuild::Create(heap, heap, nullptr, &x);
    if (!err) err = FSTBuild::Create(heap, heap, nullptr, &y);
    // After a failed Create x or y may be null, but err is then set and the checks below skip each
    // use.
    for (const FstDesc* d : {&a, &b}) {
      FSTBuild* f = d == &a ? x : y;
      for (const auto& [id, st] : d->states)
        if (!err) err = f->InitializeState(id, st.flags, st.finalWeight, id == d->initial ? 1 : 0);
      for (const FstArcDesc& arc : d->arcs)
        if (!err) err = f->AddArc(arc.from, arc.input, arc.output, arc.weight, arc.to);
    }
    FSTUnion* u = nullptr;
    if (!err) {
      FST* fsts[] = {x, y};
      err = FSTUnion::Create(heap, heap, 2, fsts, nullptr, nullptr, nullptr, &u);
    }
    // Walk every union state reachable from the initial one.
    uint32_t id = 0;
    if (!err) err = u->GetInitialStateId(&id);
    // The bound is read again on each round because a fetch can add states. The walk ends once
    // every known id has been fetched and none is new.
    for (uint32_t k = 0; !err && k < u->StateCount(); ++k) {
      FSTState* s = nullptr;
      err = FSTFetchOrNone(u, k, FSTQueryAny, &s);
      // The fetched state is given back in the same round, even if an error was reported.
      if (s != nullptr) err_KeepFirst(err, FST::ReturnStateFn(s));
    }
    // Failed steps fall through to here instead of returning early, so whatever was created is
    // released on each path, the union before its components.
    if (u != nullptr) u->DecRefCount();
    if (x != nullptr) x->DecRefCount();
    if (y != nullptr) y->DecRefCount();
    return err;
  });
}

}  // namespace

}  // namespace orvex
