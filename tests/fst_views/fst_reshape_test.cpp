#include <gtest/gtest.h>

#include <algorithm>

#include "fst/fst_traverse.h"
#include "fst/views/fst_arcid.h"
#include "fst/views/fst_noepsilon.h"
#include "fst/views/fst_normalize.h"
#include "views_support.h"

namespace orvex {

namespace {

constexpr uint32_t F = FSTFlagStateIsFinal, E = FSTFlagStateHasEpsilon;
constexpr int32_t Eps = FSTEpsilonId;

TEST_F(ViewsTest, NoEpsilonModesAndClosures) {
  FstDesc d;
  d.initial = 0;
  d.states = {{0, {0, 0}}, {1, {F, 5}}, {2, {F, 3}}, {3, {0, 0}}, {4, {0, 0}}};
  d.arcs = {{0, 1, Eps, 7, 2},     // epsilon input with a real output
            {1, 2, Eps, Eps, 9},   // removable in both modes
            {2, 1, Eps, Eps, 0},   // an epsilon cycle 1 -> 2 -> 1
            {2, 3, 4, 4, 1},
            {1, 4, 6, 6, 0}};
  Ref<FSTBuild> build = BuildFst(A(), d);
  FSTNoEpsilon* v = nullptr;
  Ref<FSTNoEpsilon> both = Adopt(FSTNoEpsilon::Create(A(), A(), build.Get(), FSTNoEpsilonBoth, &v), &v);
  StateView s0 = Fetch(both.Get(), 0);
  ASSERT_EQ(s0.epsilonArcs.size(), 1u);  // only an output-carrying epsilon arc: unchanged
  EXPECT_EQ(s0.epsilonArcs[0].output, 7);
  StateView s1 = Fetch(both.Get(), 1);
  EXPECT_EQ(s1.flags, F);
  EXPECT_EQ(s1.weight, 3);  // the smaller final weight of the closure {1, 2}
  EXPECT_TRUE(s1.epsilonArcs.empty());
  ASSERT_EQ(s1.arcs.size(), 2u);  // each closure state once; removed weights are not carried
  EXPECT_TRUE(SameArc(s1.arcs[0], FSTArc{4, 6, 6, 0}));
  EXPECT_TRUE(SameArc(s1.arcs[1], FSTArc{3, 4, 4, 1}));
  Ref<FSTNoEpsilon> input = Adopt(FSTNoEpsilon::Create(A(), A(), build.Get(), FSTNoEpsilonInput, &v), &v);
  s0 = Fetch(input.Get(), 0);
  EXPECT_TRUE(s0.epsilonArcs.empty());
  EXPECT_EQ(s0.flags, F);
  for (const FSTArc& a : s0.arcs) EXPECT_NE(a.output, 7);  // the label is dropped with its arc
  EXPECT_EQ(s0.arcs.size(), 2u);
  // The query is not applied: every state is handed out.
  EXPECT_TRUE(Fetch(input.Get(), 3, FSTQueryFinal).present);
  uint32_t maxId = 0;
  ASSERT_EQ(input->GetMaxStateId(&maxId).code, 0u);
  EXPECT_EQ(maxId, FSTNoStateId);
  EXPECT_EQ(build->BorrowStateFn(1)->nbrEpsilonArcs, 1u);
}

// Paths of NoEpsilon (mode 0) against fstrmepsilon when epsilon weights are 0.
TEST_F(ViewsTest, NoEpsilonAgreesWithFstrmepsilon) {
  RandomFstOptions o;
  o.states = 7;
  o.alphabet = 3;
  o.epsilons = true;
  o.weights = true;
  std::vector<FstDesc> descs;
  std::vector<std::string> texts;
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    descs.push_back(RandomFstDesc(seed, o));
    for (FstArcDesc& a : descs.back().arcs)
      if (a.input == Eps && a.output == Eps) a.weight = 0;
    texts.push_back(openfst::ToText(descs.back()));
  }
  std::vector<std::string> outs = RunEach("fstcompile $IN | fstrmepsilon | fstprint", texts);
  for (size_t i = 0; i < descs.size(); ++i) {
    Ref<FSTBuild> build = BuildFst(A(), descs[i]);
    FSTNoEpsilon* v = nullptr;
    Ref<FSTNoEpsilon> view = Adopt(FSTNoEpsilon::Create(A(), A(), build.Get(), FSTNoEpsilonBoth, &v), &v);
    ASSERT_EQ(EnumeratePaths(view.Get()), PathsOfText(A(), outs[i], descs[i].type)) << "seed " << i + 1;
    for (uint32_t id = 0; id < o.states; ++id)
      for (const FSTArc& a : Fetch(view.Get(), id).epsilonArcs) ASSERT_NE(a.output, Eps);
  }
}

TEST_F(ViewsTest, NoWeightsFixedWeight) {
  FstDesc d;
  d.initial = 0;
  d.states = {{0, {0, 0}}, {1, {F, 8}}};
  d.arcs = {{0, 1, 1, 1, 0}, {0, 1, 2, 2, 3}, {0, 1, Eps, Eps, -4}};
  Ref<FSTBuild> build = BuildFst(A(), d);
  FSTNoWeights* v = nullptr;
  Ref<FSTNoWeights> view = Adopt(FSTNoWeights::CreateForFixedWtp(A(), A(), build.Get(), 12, &v), &v);
  StateView s = Fetch(view.Get(), 0);
  EXPECT_EQ(s.arcs[0].weight, 0);
  EXPECT_EQ(s.arcs[1].weight, 12);
  EXPECT_EQ(s.epsilonArcs[0].weight, 12);
  EXPECT_EQ(s.weight, 0);  // not final, weight 0
  EXPECT_EQ(s.flags & F, 0u);
  EXPECT_EQ(Fetch(view.Get(), 1).weight, 0);
  FSTWeight w = 1;
  ASSERT_EQ(view->GetFinalStateWeight(1, &w).code, 0u);
  EXPECT_EQ(w, 0);
  Ref<FSTNoWeights> zero = Adopt(FSTNoWeights::Create(A(), A(), build.Get(), &v), &v);
  EXPECT_EQ(Fetch(zero.Get(), 0).arcs[1].weight, 0);
  EXPECT_EQ(build->BorrowStateFn(0)->arcs[1].weight, 3);
}

TEST_F(ViewsTest, NormalizeNumbersInDiscoveryOrder) {
  FstDesc d;
  d.initial = 57;
  d.states = {{57, {0, 0}}, {9, {F, 0}}, {30, {0, 0}}, {4, {0, 0}}};
  d.arcs = {{57, 30, 1, 1, 0}, {57, 9, 2, 2, 0}, {30, 9, 3, 3, 0}};
  Ref<FSTBuild> build = BuildFst(A(), d);
  FSTNormalize* v = nullptr;
  Ref<FSTNormalize> view = Adopt(FSTNormalize::Create(A(), A(), build.Get(), &v), &v);
  uint32_t initial = 9;
  ASSERT_EQ(view->GetInitialStateId(&initial).code, 0u);
  EXPECT_EQ(initial, 0u);
  EXPECT_EQ(view->GetMappedStateId(57), 0u);
  EXPECT_EQ(view->GetMappedStateId(4), FSTNoStateId);
  StateView s = Fetch(view.Get(), 0);
  ASSERT_EQ(s.arcs.size(), 2u);
  EXPECT_EQ(s.arcs[0].target, 1u);
  EXPECT_EQ(s.arcs[1].target, 2u);
  EXPECT_EQ(view->GetMappedStateId(9), 2u);
  // Ids not handed out name no state and read nothing past the tables.
  EXPECT_FALSE(Fetch(view.Get(), 3).present);
  EXPECT_FALSE(Fetch(view.Get(), 100000).present);
  uint32_t flags = 0;
  EXPECT_EQ(view->GetStateFlags(3, &flags).Kind(), VX_ERRKIND_ARG);
  ASSERT_EQ(view->GetStateFlags(2, &flags).code, 0u);
  EXPECT_EQ(flags, F);
}

// Normalising the reachable part renumbers exactly what fstconnect keeps.
TEST_F(ViewsTest, NormalizeAgreesWithFstconnect) {
  RandomFstOptions o;
  o.states = 9;
  o.alphabet = 3;
  o.weights = true;
  std::vector<FstDesc> descs;
  for (uint32_t seed = 1; seed <= 200; ++seed) descs.push_back(RandomFstDesc(seed, o));
  std::vector<FstDesc> trims = ConnectEach(descs);
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    const FstDesc& d = descs[seed - 1];
    const FstDesc& trim = trims[seed - 1];
    Ref<FSTBuild> build = BuildFst(A(), d);
    FSTNormalize* v = nullptr;
    Ref<FSTNormalize> view = Adopt(FSTNormalize::Create(A(), A(), build.Get(), &v), &v);
    uint32_t counters[FSTCounterCount];
    ASSERT_EQ(FSTCount(A(), view.Get(), counters).code, 0u);
    ASSERT_EQ(counters[FSTCountStates], trim.states.size()) << "seed " << seed;
    ASSERT_EQ(counters[FSTCountMaxStateId] + 1, trim.states.size());  // dense ids
    // Every state of the fixture reaches the last (final) one, so the trim
    // part is the reachable part; the view's map says where each went.
    std::vector<FstArcDesc> mapped;
    uint32_t reached = 0;
    for (const auto& [id, st] : d.states) reached += view->GetMappedStateId(id) != FSTNoStateId ? 1 : 0;
    ASSERT_EQ(reached, trim.states.size());
    for (const FstArcDesc& a : d.arcs)
      if (view->GetMappedStateId(a.from) != FSTNoStateId)
        mapped.push_back({view->GetMappedStateId(a.from), view->GetMappedStateId(a.to), a.input, a.output, a.weight});
    ASSERT_EQ(mapped.size(), trim.arcs.size());
    std::vector<FstArcDesc> got;
    for (uint32_t id = 0; id < trim.states.size(); ++id) {
      StateView s = Fetch(view.Get(), id);
      for (const FSTArc& a : s.arcs) got.push_back({id, a.target, a.input, a.output, a.weight});
    }
    auto less = [](const FstArcDesc& a, const FstArcDesc& b) {
      return std::tie(a.from, a.to, a.input, a.output, a.weight) < std::tie(b.from, b.to, b.input, b.output, b.weight);
    };
    std::sort(mapped.begin(), mapped.end(), less);
    std::sort(got.begin(), got.end(), less);
    ASSERT_EQ(got, mapped) << "seed " << seed;
  }
}

TEST_F(ViewsTest, ArcLimiterSplitsWideStates) {
  FstDesc d;
  d.initial = 0;
  d.states = {{0, {F, 6}}, {1, {F, 0}}, {2, {0, 0}}};
  d.arcs = {{0, 1, 1, 1, 0}, {0, 1, 2, 2, 0}, {0, 1, 3, 3, 0}, {1, 2, 1, 1, 0}, {1, 2, 2, 2, 0}};
  Ref<FSTBuild> build = BuildFst(A(), d);
  FSTNumArcLimiter* v = nullptr;
  EXPECT_EQ(FSTNumArcLimiter::Create(A(), A(), build.Get(), 0, &v).Kind(), VX_ERRKIND_ARG);
  Ref<FSTNumArcLimiter> view = Adopt(FSTNumArcLimiter::Create(A(), A(), build.Get(), 2, &v), &v);
  EXPECT_EQ(view->FirstExtraStateId(), 3u);
  StateView s = Fetch(view.Get(), 0);
  EXPECT_EQ(s.flags, F | E);
  EXPECT_EQ(s.weight, 6);
  ASSERT_EQ(s.epsilonArcs.size(), 2u);
  EXPECT_TRUE(s.arcs.empty());
  StateView a = Fetch(view.Get(), s.epsilonArcs[0].target);
  StateView b = Fetch(view.Get(), s.epsilonArcs[1].target);
  ASSERT_EQ(a.arcs.size(), 2u);
  EXPECT_EQ(a.arcs[0].input, 1);
  EXPECT_EQ(a.arcs[1].input, 2);
  ASSERT_EQ(b.arcs.size(), 1u);
  EXPECT_EQ(b.arcs[0].input, 3);
  EXPECT_EQ(a.weight, 0);
  EXPECT_EQ(Fetch(view.Get(), 1).arcs.size(), 2u);  // exactly at the limit: unchanged
  EXPECT_FALSE(Fetch(view.Get(), 7).present);       // an extra id never handed out
  uint32_t flags = 0;
  ASSERT_EQ(view->GetStateFlags(0, &flags).code, 0u);
  EXPECT_EQ(flags, F | E);
  // More chunks than the limit cannot be reached in one level of epsilon arcs.
  ASSERT_EQ(build->AddArc(0, 4, 4, 0, 1).code, 0u);
  ASSERT_EQ(build->AddArc(0, 5, 5, 0, 1).code, 0u);
  FSTState* st = nullptr;
  EXPECT_EQ(view->FetchState(0, FSTQueryAny, &st).Kind(), VX_ERRKIND_INTERNAL);
  EXPECT_EQ(st, nullptr);
}

// Splitting keeps the language: the paths of the view are those of the source.
TEST_F(ViewsTest, ArcLimiterKeepsTheLanguage) {
  RandomFstOptions o;
  o.states = 7;
  o.maxArcsPerState = 7;
  o.alphabet = 4;
  o.epsilons = true;
  o.weights = true;
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    FstDesc d = RandomFstDesc(seed, o);
    Ref<FSTBuild> build = BuildFst(A(), d);
    const uint32_t limit = 3 + seed % 3;  // 7 arcs fit in at most 3 chunks
    FSTNumArcLimiter* v = nullptr;
    Ref<FSTNumArcLimiter> view = Adopt(FSTNumArcLimiter::Create(A(), A(), build.Get(), limit, &v), &v);
    ASSERT_EQ(EnumeratePaths(view.Get()), EnumeratePaths(build.Get())) << "seed " << seed;
    uint32_t branch = 0;
    ASSERT_EQ(view->GetMaxBranchFactor(&branch).code, 0u);
    ASSERT_LE(branch, limit);
  }
}

TEST_F(ViewsTest, ArcIdNumbersInFinishOrder) {
  FstDesc d;  // chain 0 -> 1 -> 2, and sparse ids: 2 -> 40
  d.initial = 0;
  d.states = {{0, {0, 0}}, {1, {0, 0}}, {2, {0, 0}}, {40, {F, 0}}};
  d.arcs = {{0, 1, 1, 1, 9}, {1, 2, 2, 2, 9}, {2, 40, 3, 3, 9}, {2, 40, 4, 4, 9}};
  Ref<FSTBuild> build = BuildFst(A(), d);
  FSTArcId* v = nullptr;
  Ref<FSTArcId> view = Adopt(FSTArcId::Create(A(), A(), nullptr, build.Get(), &v), &v);
  // Finish order 40, 2, 1, 0: the arcs of 2 get 0 and 1, of 1 gets 2, of 0 gets 3.
  EXPECT_EQ(Fetch(view.Get(), 2).arcs[0].weight, 0);
  EXPECT_EQ(Fetch(view.Get(), 2).arcs[1].weight, 1);
  EXPECT_EQ(Fetch(view.Get(), 1).arcs[0].weight, 2);
  EXPECT_EQ(Fetch(view.Get(), 0).arcs[0].weight, 3);
  FSTArcIterator* it = nullptr;
  ASSERT_EQ(view->OpenArcs(40, &it).code, 0u);
  EXPECT_EQ(it, nullptr);  // no arcs: no iterator
  EXPECT_EQ(view->ArcCount(1000), 0u);
  // Opening and closing twice allocates one iterator object in all; what
  // remains is the source's own iterator of each open.
  uint64_t before = heap.TotalAllocations();
  ASSERT_EQ(build->OpenArcs(2, &it).code, 0u);
  ASSERT_EQ(build->CloseArcs(it).code, 0u);
  const uint64_t perSourceOpen = heap.TotalAllocations() - before;
  before = heap.TotalAllocations();
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(view->OpenArcs(2, &it).code, 0u);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->Current()->weight, 0);
    ASSERT_EQ(view->CloseArcs(it).code, 0u);
  }
  // The fetches above left an iterator and an arc block for reuse.
  EXPECT_EQ(heap.TotalAllocations() - before, 2 * perSourceOpen);
  EXPECT_EQ(build->BorrowStateFn(2)->arcs[0].weight, 9);
}

// The view's pool, given or made, is its own: the source keeps its pool.
// The memory report counts what the view keeps for reuse once an iterator
// was closed.
TEST_F(ViewsTest, ArcIdKeepsTheSourcesPoolAndReportsWhatItKeeps) {
  FstDesc d;
  d.initial = 0;
  d.states = {{0, {0, 0}}, {1, {F, 0}}};
  d.arcs = {{0, 1, 1, 1, 9}, {0, 1, 2, 2, 9}};
  Ref<FSTBuild> build = BuildFst(A(), d);
  FSTStatePool* own = build->StatePool();
  FSTStatePool* given = nullptr;
  ASSERT_EQ(FSTStatePool::Create(A(), A(), 10, &given).code, 0u);
  for (FSTStatePool* pool : {static_cast<FSTStatePool*>(nullptr), given}) {
    FSTArcId* v = nullptr;
    Ref<FSTArcId> view = Adopt(FSTArcId::Create(A(), A(), pool, build.Get(), &v), &v);
    EXPECT_EQ(build->StatePool(), own);
    if (pool != nullptr) {
      EXPECT_EQ(view->StatePool(), given);
    }
    EXPECT_NE(view->StatePool(), own);
    const uint32_t cold = view->GetMemoryInfo().memory;
    FSTArcIterator* it = nullptr;
    ASSERT_EQ(view->OpenArcs(0, &it).code, 0u);
    ASSERT_EQ(view->CloseArcs(it).code, 0u);
    EXPECT_GE(view->GetMemoryInfo().memory, cold + 2 * sizeof(FSTArc));
  }
  given->DecRefCount();
}

TEST_F(ViewsTest, CutArcsWindow) {
  FstDesc d;
  d.initial = 0;
  d.states = {{0, {0, 0}}, {1, {F, 3}}, {2, {0, 0}}, {3, {F, -1}}, {4, {F, 0}}};
  d.arcs = {{0, 1, 1, 1, 10}, {0, 1, 2, 2, 5}, {0, 2, 3, 3, 5}, {2, 4, 1, 1, 20}, {0, 3, 4, 4, 5}};
  Ref<FSTBuild> build = BuildFst(A(), d);
  FSTCutArcs* v = nullptr;
  Ref<FSTCutArcs> view = Adopt(FSTCutArcs::Create(A(), A(), build.Get(), 0, 10, &v), &v);
  StateView s = Fetch(view.Get(), 0);
  ASSERT_EQ(s.arcs.size(), 1u);  // weight 10 is outside; to 2 leads nowhere inside; to 3 neither
  EXPECT_TRUE(SameArc(s.arcs[0], FSTArc{1, 2, 2, 5}));
  EXPECT_EQ(Fetch(view.Get(), 3).flags & F, 0u);  // final weight -1 is outside the window
  EXPECT_EQ(Fetch(view.Get(), 1).flags & F, F);
  EXPECT_EQ(build->BorrowStateFn(0)->nbrArcs, 4u);
}

}  // namespace

}  // namespace orvex
