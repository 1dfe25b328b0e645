/*
 * Tests a view that splices group FSTs into a host FST. An instance adds an arc from a host state
 * into its own copy of the group's states, numbered after the host's, and can lead from the copy's
 * final states back to a host state. Setup follows a set order: create the view, give a group its
 * entry labels and instance count, describe the instances, attach the group FST. Ids are given out
 * when an instance is first reached, or at Reset in the all-active variant.
 */
#include <gtest/gtest.h>

#include "fst/views/fst_inject.h"
#include "views_support.h"

namespace orvex {

namespace {

constexpr uint32_t F = FSTFlagStateIsFinal, E = FSTFlagStateHasEpsilon, T = FSTFlagStateIsTagged,
                   S = FSTFlagStateIsStartNullWord;
constexpr int32_t Eps = FSTEpsilonId;

FstDesc Chain3() {  // 0 -1-> 1 -2-> 2 (final, weight 6)
  FstDesc d;
  d.initial = 0;
  d.states = {{0, {}}, {1, {}}, {2, {F, 6}}};
  d.arcs = {{0, 1, 1, 1, 1}, {1, 2, 2, 2, 1}};
  return d;
}

struct InjectTest : ViewsTest {
  Ref<FSTInject> Make(FST* host, uint32_t groups, bool allActive = false, int32_t marker = 99) {
    FSTInject* v = nullptr;
    Error err = allActive ? FSTInject::CreateAllInstancesActive(A(), A(), host, groups, marker, &v)
                          : FSTInject::Create(A(), A(), host, groups, marker, &v);
    return Adopt(err, &v);
  }
};

TEST_F(InjectTest, WithoutInstancesItIsTheHost) {
  Ref<FSTBuild> host = BuildFst(A(), RandomFstDesc(11, RandomFstOptions{}));
  Ref<FSTInject> v = Make(host.Get(), 2);
  EXPECT_EQ(EnumeratePaths(v.Get()), EnumeratePaths(host.Get()));
  uint32_t maxId = 0, hostMax = 0;
  ASSERT_EQ(v->GetMaxStateId(&maxId).code, 0u);
  ASSERT_EQ(host->GetMaxStateId(&hostMax).code, 0u);
  // Groups that were not set up take no ids.
  EXPECT_EQ(maxId, hostMax);
  uint32_t size = 0;
  EXPECT_EQ(v->FillBuffer(nullptr, &size).code, err_GenerateErrorNotSupported("FSTInject_FillBuffer not supported").code);
}

TEST_F(InjectTest, EntryAndReturnArcs) {
  Ref<FSTBuild> host = BuildFst(A(), Chain3()), group = BuildFst(A(), Chain3());
  Ref<FSTInject> v = Make(host.Get(), 1);
  // One group, entered by eps:eps, with room for two instances. An instance call names group,
  // instance, host state, return state and entry weight.
  ASSERT_EQ(v->InitializeGroup(0, Eps, Eps, 2).code, 0u);
  ASSERT_EQ(v->InitializeGroupInstance(0, 0, 1, 2, 4).code, 0u);                 // returns to 2
  ASSERT_EQ(v->InitializeGroupInstance(0, 1, 0, FSTInjectNoReturn, 3).code, 0u);  // does not return
  ASSERT_EQ(v->SetGroupFst(0, group.Get(), FSTNoStateId, nullptr, 0, 0).code, 0u);
  // Host state 1 is reached first: its instance gets the lower ids 3..5.
  StateView h1 = Fetch(v.Get(), 1);
  EXPECT_EQ(h1.flags, E | T | S);
  ASSERT_EQ(h1.epsilonArcs.size(), 1u);
  EXPECT_TRUE(SameArc(h1.epsilonArcs[0], FSTArc{3, Eps, Eps, 4}));
  StateView i0 = Fetch(v.Get(), 3);
  ASSERT_EQ(i0.arcs.size(), 1u);
  EXPECT_EQ(i0.arcs[0].target, 4u);
  StateView fin = Fetch(v.Get(), 5);  // the group's final state: returns to host state 2
  // Id 5 is group state 2 counted from base 3. It gives up finality, and its final weight 6 does
  // not move to the return arc, which costs 0. The getters below must agree with the fetched
  // state.
  EXPECT_EQ(fin.flags, E | T | S);
  ASSERT_EQ(fin.epsilonArcs.size(), 1u);
  EXPECT_TRUE(SameArc(fin.epsilonArcs[0], FSTArc{2, Eps, Eps, 0}));
  uint32_t flags = 0;
  FSTWeight w = 0;
  ASSERT_EQ(v->GetStateFlags(5, &flags).code, 0u);
  EXPECT_EQ(flags, E | T | S);
  ASSERT_EQ(v->GetFinalStateWeight(5, &w).code, 0u);
  EXPECT_EQ(w, FSTWeightInfinite);
  // Host state 0 enters the second instance, laid out after the first.
  StateView h0 = Fetch(v.Get(), 0);
  ASSERT_EQ(h0.epsilonArcs.size(), 1u);
  EXPECT_TRUE(SameArc(h0.epsilonArcs[0], FSTArc{6, Eps, Eps, 3}));
  StateView keep = Fetch(v.Get(), 8);  // a non-returning instance keeps its final states
  EXPECT_EQ(keep.flags, F);
  EXPECT_EQ(keep.weight, 6);
  EXPECT_FALSE(Fetch(v.Get(), 9).present);
  uint32_t maxId = 0;
  ASSERT_EQ(v->GetMaxStateId(&maxId).code, 0u);
  EXPECT_EQ(maxId, 2u + 3 + 3);
  // The all-active variant lays instances out in instance order at once.
  Ref<FSTInject> all = Make(host.Get(), 1, true);
  ASSERT_EQ(all->InitializeGroup(0, Eps, Eps, 2).code, 0u);
  ASSERT_EQ(all->InitializeGroupInstance(0, 0, 1, 2, 4).code, 0u);
  ASSERT_EQ(all->InitializeGroupInstance(0, 1, 0, FSTInjectNoReturn, 3).code, 0u);
  ASSERT_EQ(all->SetGroupFst(0, group.Get(), FSTNoStateId, nullptr, 0, 0).code, 0u);
  // Ids are assigned here, before any fetch. State 0 is fetched first below and still finds its
  // instance at 6, since that is instance 1.
  ASSERT_EQ(all->Reset().code, 0u);
  EXPECT_EQ(Fetch(all.Get(), 0).epsilonArcs[0].target, 6u);
  EXPECT_EQ(Fetch(all.Get(), 1).epsilonArcs[0].target, 3u);
  // Bad group and instance indexes are argument errors.
  EXPECT_NE(all->InitializeGroupInstance(0, 2, 0, 0, 0).code, 0u);
  EXPECT_NE(all->InitializeGroup(1, Eps, Eps, 1).code, 0u);
}

TEST_F(InjectTest, LabelsOffsetsAndMarkerLoops) {
  FstDesc g;
  g.initial = 0;
  g.states = {{0, {}}, {1, {F, 0}}};
  g.arcs = {{0, 1, 1, 5, 0}, {0, 1, Eps, 0x40000002, 0}, {1, 1, 99, 99, 0}};
  Ref<FSTBuild> host = BuildFst(A(), Chain3()), group = BuildFst(A(), g);
  std::vector<uint32_t> labels(100);
  for (uint32_t k = 0; k < 100; ++k) labels[k] = k;
  // Label 1 becomes 8, while 5 and the marker 99 map to themselves.
  labels[0] = 7;
  labels[1] = 8;
  const FSTLabelMap map{100, labels.data()};
  Ref<FSTInject> v = Make(host.Get(), 1);
  ASSERT_EQ(v->InitializeGroup(0, 99, 99, 1).code, 0u);  // entered by the marker label
  ASSERT_EQ(v->InitializeGroupInstance(0, 0, 0, 2, 0).code, 0u);
  ASSERT_EQ(v->SetGroupFst(0, group.Get(), FSTNoStateId, &map, 0, 1000).code, 0u);
  StateView h0 = Fetch(v.Get(), 0);
  // The entry label 99 is not epsilon, so the entry arc joins the ordinary arcs, after the host's
  // own.
  EXPECT_TRUE(h0.epsilonArcs.empty());
  ASSERT_EQ(h0.arcs.size(), 2u);
  EXPECT_TRUE(SameArc(h0.arcs[1], FSTArc{3, 99, 99, 0}));
  StateView i0 = Fetch(v.Get(), 3);
  ASSERT_EQ(i0.epsilonArcs.size(), 1u);
  EXPECT_EQ(i0.epsilonArcs[0].output, 0x40000002 + 1000);  // the second offset
  ASSERT_EQ(i0.arcs.size(), 1u);
  EXPECT_EQ(i0.arcs[0].input, 8);  // through the map
  EXPECT_EQ(i0.arcs[0].output, 5);
  // The final state's marker loop gives way to the return arc.
  StateView fin = Fetch(v.Get(), 4);
  // The return arc uses the group's labels 99:99, hence no epsilon flag. Keeping the loop as well
  // would give two arcs.
  ASSERT_EQ(fin.arcs.size(), 1u);
  EXPECT_TRUE(SameArc(fin.arcs[0], FSTArc{2, 99, 99, 0}));
  EXPECT_EQ(fin.flags, T | S);
  // Detaching the group removes its entry arcs.
  ASSERT_EQ(v->ClearGroupFst(0).code, 0u);
  ASSERT_EQ(v->Reset().code, 0u);
  EXPECT_EQ(Fetch(v.Get(), 0).arcs.size(), 1u);
}

// Against fstreplace --epsilon_on_replace: each instance is a host arc
// h -X/w-> r to a nonterminal X whose rule is the group FST.
TEST_F(InjectTest, AgreesWithFstreplace) {
  RandomFstOptions o;
  o.states = 5;
  o.weights = true;
  // X must not occur as a label in the random FSTs, or fstreplace would expand those arcs too.
  constexpr int32_t X = 1000;
  std::vector<std::string> roots, rules;
  struct Fixture {
    FstDesc host, group;
    uint32_t h[2], r[2];
    FSTWeight w[2];
  };
  std::vector<Fixture> fixtures;
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    Fixture f{RandomFstDesc(seed, o), RandomFstDesc(seed + 4000, o), {}, {}, {}};
    // The view's return arc has weight 0 and drops the group's final weight, which fstreplace
    // would count.
    for (auto& [id, st] : f.group.states) st.finalWeight = 0;
    FstDesc root = f.host;
    for (int k = 0; k < 2; ++k) {
      // The return state lies in h + 1 .. 4, so the added arcs run forward and stay inside the
      // five host states. Seed 1 gives h = 3, r = 4 for the first instance and h = 2, r = 3 for
      // the second.
      f.h[k] = (seed * 7 + k * 3) % 4;
      f.r[k] = f.h[k] + 1 + (seed + k) % (4 - f.h[k]);
      f.w[k] = static_cast<FSTWeight>(seed % 5) + k;
      root.arcs.push_back({f.h[k], f.r[k], X, X, f.w[k]});
    }
    roots.push_back(openfst::ToText(root));
    rules.push_back(openfst::ToText(f.group));
    fixtures.push_back(f);
  }
  // The text form writes labels one higher because OpenFst keeps 0 for epsilon, so X is named X +
  // 1 here. The root label 100000 just has to differ from it.
  std::vector<std::string> outs = RunEach(
      "fstcompile $IN > $IN.a; fstcompile $IN.side > $IN.b; "
      "fstreplace --epsilon_on_replace $IN.a 100000 $IN.b " + std::to_string(X + 1) + " | fstprint; rm -f $IN.a $IN.b",
      roots, rules);
  for (size_t i = 0; i < fixtures.size(); ++i) {
    Ref<FSTBuild> host = BuildFst(A(), fixtures[i].host), group = BuildFst(A(), fixtures[i].group);
    Ref<FSTInject> v = Make(host.Get(), 1);
    ASSERT_EQ(v->InitializeGroup(0, Eps, Eps, 2).code, 0u);
    for (uint32_t k = 0; k < 2; ++k)
      ASSERT_EQ(v->InitializeGroupInstance(0, k, fixtures[i].h[k], fixtures[i].r[k], fixtures[i].w[k]).code, 0u);
    ASSERT_EQ(v->SetGroupFst(0, group.Get(), FSTNoStateId, nullptr, 0, 0).code, 0u);
    // Paths are compared, not states, because the two sides may number their states differently.
    ASSERT_EQ(EnumeratePaths(v.Get()), PathsOfText(A(), outs[i], FSTTypeTransducer)) << "seed " << i + 1;
  }
}

TEST_F(InjectTest, AllocationFailures) {
  FstDesc hd = Chain3();
  AllocFailureSweep([&](OOCAllocator& heap) -> Error {
    Ref<FSTBuild> host, group;
    try {
      host = BuildFst(heap, hd);
      group = BuildFst(heap, hd);
    } catch (...) {
      return err_GenerateErrorResource();
    }
    FSTInject* v = nullptr;
    Error err = FSTInject::CreateAllInstancesActive(heap, heap, host.Get(), 2, 99, &v);
    // Each step runs only while err is clear, so v is not used for setup after a failed Create.
    for (uint32_t g = 0; g < 2 && !err; ++g) {
      err = v->InitializeGroup(g, Eps, Eps, 3);
      for (uint32_t i = 0; i < 3 && !err; ++i) err = v->InitializeGroupInstance(g, i, i, 2, 1);
      if (!err) err = v->SetGroupFst(g, group.Get(), FSTNoStateId, nullptr, 0, 0);
    }
    if (!err) err = v->Reset();
    // Three host states and six copies of three make ids 0..20; the first twelve cover the host
    // and three copies.
    for (uint32_t id = 0; id < 12 && !err; ++id) {
      FSTState* s = nullptr;
      err = FSTFetchOrNone(v, id, FSTQueryAny, &s);
      if (s != nullptr) err_KeepFirst(err, FST::ReturnStateFn(s));
    }
    if (v != nullptr) v->DecRefCount();
    return err;
  });
}

}  // namespace

}  // namespace orvex
