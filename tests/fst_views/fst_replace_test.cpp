#include <gtest/gtest.h>
#include <array>

#include "fst/views/fst_replace.h"
#include "fst/views/fst_view.h"
#include "views_support.h"

namespace orvex {

namespace {

constexpr uint32_t F = FSTFlagStateIsFinal;
constexpr int32_t Eps = FSTEpsilonId;

// An FST that hides its largest state id, as lazy views do.
class NoMaxId : public PooledFst {
 public:
  using PooledFst::PooledFst;
  Error GetMaxStateId(uint32_t* id) override {
    *id = FSTNoStateId;
    return kOk;
  }
};

Ref<FST> HideMax(OOCAllocator& heap, FSTBuild* inner) {
  NoMaxId* p = nullptr;
  if (OOC_NewObject(heap, &p, &heap, inner)) throw std::runtime_error("NoMaxId");
  Ref<FST> ref = Ref<FST>::Adopt(p);
  if (p->Init(inner->StatePool())) throw std::runtime_error("NoMaxId::Init");
  return ref;
}

FstDesc Root(std::vector<FstArcDesc> arcs, uint32_t states) {
  FstDesc d;
  d.initial = 0;
  for (uint32_t s = 0; s < states; ++s) d.states[s] = {s + 1 == states ? F : 0u, 0};
  d.arcs = std::move(arcs);
  return d;
}

struct ReplaceTest : ViewsTest {
  Ref<FSTReplace> Make(FST* root, int32_t first, std::vector<FST*> nts) {
    FSTReplace* r = nullptr;
    return Adopt(FSTReplace::Create(A(), A(), root, first, static_cast<uint32_t>(nts.size()), nts.data(), &r), &r);
  }
};

TEST_F(ReplaceTest, NonterminalLabelsAndInstances) {
  // 0 -> 1 by 1001 (twice the same target), 999, 1002, 1000 (entry 1 empty); 0 -1001-> 2.
  Ref<FSTBuild> root = BuildFst(A(), Root({{0, 1, 1001, 5, 3}, {0, 1, 999, 9, 0}, {0, 1, 1002, 9, 0},
                                           {0, 1, 1000, 9, 0}, {0, 2, 1001, 6, 0}, {1, 2, 1001, 7, 0}},
                                          3));
  // Nonterminal 2: 0 -1001-> 1 (final); its own nonterminal label stays.
  Ref<FSTBuild> nt = BuildFst(A(), Root({{0, 1, 1001, 1001, 2}}, 2));
  Ref<FSTReplace> r = Make(root.Get(), 1000, {nullptr, nt.Get()});
  StateView s0 = Fetch(r.Get(), 0);
  ASSERT_EQ(s0.epsilonArcs.size(), 2u);
  EXPECT_TRUE(SameArc(s0.epsilonArcs[0], FSTArc{3, Eps, Eps, 3}));  // instance (2, 1) at 3..4
  EXPECT_TRUE(SameArc(s0.epsilonArcs[1], FSTArc{5, Eps, Eps, 0}));  // instance (2, 2) at 5..6
  ASSERT_EQ(s0.arcs.size(), 3u);
  for (const FSTArc& a : s0.arcs) EXPECT_EQ(a.target, 1u);
  EXPECT_EQ(r->InstanceCount(), 2u);
  StateView s1 = Fetch(r.Get(), 1);  // 1 -1001-> 2 shares the instance of (2, 2)
  ASSERT_EQ(s1.epsilonArcs.size(), 1u);
  EXPECT_EQ(s1.epsilonArcs[0].target, 5u);
  EXPECT_EQ(r->InstanceCount(), 2u);
  StateView i0 = Fetch(r.Get(), 3);
  ASSERT_EQ(i0.arcs.size(), 1u);
  EXPECT_TRUE(SameArc(i0.arcs[0], FSTArc{4, 1001, 1001, 2}));  // not expanded inside
  StateView i1 = Fetch(r.Get(), 4);
  EXPECT_EQ(i1.flags & F, 0u);
  ASSERT_EQ(i1.epsilonArcs.size(), 1u);
  EXPECT_TRUE(SameArc(i1.epsilonArcs[0], FSTArc{1, Eps, Eps, 0}));  // back to the arc's target
}

// A nonterminal that reports no largest id is counted: two instances of it
// get ranges of their own (they overlapped when its -1 was taken as the size).
TEST_F(ReplaceTest, InstancesOfFstsWithoutMaxIdDoNotOverlap) {
  Ref<FSTBuild> root = BuildFst(A(), Root({{0, 1, 50, 50, 0}, {1, 2, 50, 50, 0}}, 3));
  Ref<FSTBuild> inner = BuildFst(A(), Root({{0, 1, 1, 1, 0}, {1, 2, 2, 2, 0}}, 3));
  Ref<FST> nt = HideMax(A(), inner.Get());
  Ref<FSTReplace> r = Make(root.Get(), 50, {nt.Get()});
  EXPECT_EQ(Fetch(r.Get(), 0).epsilonArcs[0].target, 3u);
  EXPECT_EQ(Fetch(r.Get(), 1).epsilonArcs[0].target, 6u);
  PathMap expected = {{{{1, 2, 1, 2}, {1, 2, 1, 2}}, 0}};
  EXPECT_EQ(EnumeratePaths(r.Get()), expected);
}

// Each open iterator keeps its own arcs: closing one leaves the other intact.
TEST_F(ReplaceTest, TwoOpenIterators) {
  Ref<FSTBuild> root = BuildFst(A(), Root({{0, 1, 1, 1, 0}, {0, 1, 2, 2, 0}, {1, 2, 3, 3, 0}}, 3));
  Ref<FSTReplace> r = Make(root.Get(), 100, {});
  FSTArcIterator *a = nullptr, *b = nullptr;
  ASSERT_EQ(r->OpenArcs(0, &a).code, 0u);
  ASSERT_EQ(r->OpenArcs(1, &b).code, 0u);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // The earlier iterator closes first: the later one still walks its arcs.
  ASSERT_EQ(r->CloseArcs(a).code, 0u);
  Error err;
  std::vector<int32_t> inputs;
  for (FSTArc* arc = b->Current(); arc != nullptr; arc = b->Next(&err)) inputs.push_back(arc->input);
  EXPECT_EQ(inputs, (std::vector<int32_t>{3}));
  ASSERT_EQ(r->CloseArcs(b).code, 0u);
}

// Against fstreplace --epsilon_on_replace on rules without nonterminals and
// with final weights 0.
TEST_F(ReplaceTest, AgreesWithFstreplace) {
  RandomFstOptions o;
  o.states = 5;
  o.weights = true;
  o.alphabet = 5;  // labels 3 and 4 name the nonterminals
  std::vector<std::string> roots, rules;
  std::vector<std::array<FstDesc, 3>> fixtures;
  RandomFstOptions ro = o;
  ro.alphabet = 3;
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    std::array<FstDesc, 3> f = {RandomFstDesc(seed, o), RandomFstDesc(seed + 2000, ro), RandomFstDesc(seed + 4000, ro)};
    for (int k = 1; k < 3; ++k)
      for (auto& [id, st] : f[k].states) st.finalWeight = 0;
    // OpenFst finds nonterminals on the output side: give a nonterminal arc
    // equal labels and keep nonterminal labels off the other outputs.
    for (FstArcDesc& a : f[0].arcs) {
      if (a.input >= 3) a.output = a.input;
      else if (a.output >= 3) a.output -= 3;
    }
    roots.push_back(openfst::ToText(f[0]));
    rules.push_back(openfst::ToText(f[1]) + "@@\n" + openfst::ToText(f[2]));
    fixtures.push_back(f);
  }
  std::vector<std::string> outs = RunEach(
      "sed '/@@/,$d' $IN.side | fstcompile > $IN.b; sed '1,/@@/d' $IN.side | fstcompile > $IN.c; fstcompile $IN > $IN.a; "
      "fstreplace --epsilon_on_replace $IN.a 100000 $IN.b 4 $IN.c 5 | fstprint; rm -f $IN.a $IN.b $IN.c",
      roots, rules);
  for (size_t i = 0; i < fixtures.size(); ++i) {
    Ref<FSTBuild> root = BuildFst(A(), fixtures[i][0]), b = BuildFst(A(), fixtures[i][1]),
                  c = BuildFst(A(), fixtures[i][2]);
    Ref<FSTReplace> r = Make(root.Get(), 3, {b.Get(), c.Get()});
    ASSERT_EQ(EnumeratePaths(r.Get()), PathsOfText(A(), outs[i], FSTTypeTransducer)) << "seed " << i + 1;
  }
}

TEST_F(ReplaceTest, AllocationFailures) {
  FstDesc rd = Root({{0, 1, 7, 7, 0}, {1, 2, 7, 7, 0}, {0, 2, 1, 1, 0}}, 3), nd = Root({{0, 1, 1, 1, 0}}, 2);
  AllocFailureSweep([&](OOCAllocator& heap) -> Error {
    Ref<FSTBuild> root, nt;
    try {
      root = BuildFst(heap, rd);
      nt = BuildFst(heap, nd);
    } catch (...) {
      return err_GenerateErrorResource();
    }
    FSTReplace* r = nullptr;
    FST* nts[] = {nt.Get()};
    Error err = FSTReplace::Create(heap, heap, root.Get(), 7, 1, nts, &r);
    for (uint32_t id = 0; id < 7 && !err; ++id) {
      FSTState* s = nullptr;
      err = FSTFetchOrNone(r, id, FSTQueryAny, &s);
      if (s != nullptr) err_KeepFirst(err, FST::ReturnStateFn(s));
    }
    if (r != nullptr) r->DecRefCount();
    return err;
  });
}

}  // namespace

}  // namespace orvex
