/*
 * Tests views that rewrite an FST as it is read: relabelled arcs, redirected targets, sorted arcs
 * and reversed direction. States are fetched through a view and checked on small hand-made graphs,
 * and several views also run on random FSTs against the matching OpenFst command, using its text
 * format. A view must leave the build it reads unchanged, so an altered state is a copy unless the
 * source handed out one that may be edited. Depending on the case, arcs, key sequences or whole
 * path sets are compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "fst/views/fst_map.h"
#include "fst/views/fst_reverse.h"
#include "fst/views/fst_sort.h"
#include "views_support.h"

namespace orvex {

namespace {

constexpr uint32_t F = FSTFlagStateIsFinal, E = FSTFlagStateHasEpsilon;


// Arcs of a description as a sorted list, for comparing state numbering-preserving results.
std::vector<FstArcDesc> SortedArcs(std::vector<FstArcDesc> arcs) {
  // Comparing all five fields leaves a tie just between identical arcs, so two lists with the same
  // arcs, duplicates included, come out equal.
  std::sort(arcs.begin(), arcs.end(), [](const FstArcDesc& a, const FstArcDesc& b) {
    return std::tie(a.from, a.to, a.input, a.output, a.weight) <
           std::tie(b.from, b.to, b.input, b.output, b.weight);
  });
  return arcs;
}

TEST_F(ViewsTest, MapLabelsSidesAndEpsilons) {
  FstDesc d;
  d.initial = 0;
  d.states = {{0, {0, 0}}, {1, {F, 0}}};
  // The arcs are 1:eps, eps:2 and 0:1/5, so each side has an epsilon to leave alone and real
  // labels to map. Label 0 is an ordinary label: as an input it becomes 10.
  d.arcs = {{0, 1, 1, FSTEpsilonId, 0}, {0, 1, FSTEpsilonId, 2, 0}, {0, 1, 0, 1, 5}};
  Ref<FSTBuild> build = BuildFst(A(), d);
  const uint32_t labels[] = {10, 11, 12};
  FSTLabelMap map{3, labels};
  FSTMapLabels* v = nullptr;
  Ref<FSTMapLabels> out = Adopt(FSTMapLabels::Create(A(), A(), build.Get(), FSTMapOutputLabels, &map, &v), &v);
  StateView s = Fetch(out.Get(), 0);
  ASSERT_EQ(s.epsilonArcs.size(), 1u);
  EXPECT_EQ(s.epsilonArcs[0].output, 12);  // the output of an epsilon-input arc is mapped
  ASSERT_EQ(s.arcs.size(), 2u);
  EXPECT_EQ(s.arcs[0].output, FSTEpsilonId);  // epsilon outputs stay
  EXPECT_EQ(s.arcs[1].output, 11);
  EXPECT_EQ(s.arcs[1].input, 0);
  // The build lends out its own state, so mapping in place would change it for the next reader;
  // the old output 1 must still be there.
  EXPECT_EQ(build->BorrowStateFn(0)->arcs[1].output, 1);  // copy-on-write over the build
  Ref<FSTMapLabels> in = Adopt(FSTMapLabels::Create(A(), A(), build.Get(), FSTMapInputLabels, &map, &v), &v);
  s = Fetch(in.Get(), 0);
  EXPECT_EQ(s.epsilonArcs[0].input, FSTEpsilonId);
  EXPECT_EQ(s.arcs[0].input, 11);
  EXPECT_EQ(s.arcs[1].input, 10);
  // A label the map does not cover is refused, never read past the map.
  FSTLabelMap shortMap{1, labels};
  // Create accepts the short map. The failure comes at the fetch, where label 1 lies outside a map
  // that covers label 0 alone.
  Ref<FSTMapLabels> bad = Adopt(FSTMapLabels::Create(A(), A(), build.Get(), FSTMapInputLabels, &shortMap, &v), &v);
  FSTState* st = nullptr;
  EXPECT_EQ(bad->FetchState(0, FSTQueryAny, &st).Kind(), VX_ERRKIND_DATA);
  EXPECT_EQ(st, nullptr);
  // A failed fetch must also give back the borrowed source state, or its count would stay above 1.
  EXPECT_EQ(build->BorrowStateFn(0)->RefCount(), 1u);
  EXPECT_EQ(FSTMapLabels::Create(A(), A(), build.Get(), 0, nullptr, &v).Kind(), VX_ERRKIND_ARG);
}

TEST_F(ViewsTest, MapLabelsAgreesWithFstrelabel) {
  RandomFstOptions o;
  o.states = 7;
  o.alphabet = 5;
  o.epsilons = true;
  o.weights = true;
  o.acyclic = false;
  std::vector<FstDesc> descs;
  std::vector<std::vector<uint32_t>> maps;
  // One RunEach call runs one command, so the seeds are split by side: even ones relabel inputs,
  // odd ones outputs.
  std::vector<std::string> texts[2], pairs[2];
  std::vector<uint32_t> seeds[2];
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    descs.push_back(RandomFstDesc(seed, o));
    std::mt19937 rng(seed);
    maps.emplace_back(o.alphabet);
    // Values up to 20 reach beyond the alphabet and may repeat, so different labels can merge into
    // one.
    for (uint32_t& l : maps.back()) l = std::uniform_int_distribution<uint32_t>(0, 20)(rng);
    std::ostringstream p;
    // OpenFst keeps 0 for epsilon and the text form writes labels one higher, so both columns are
    // shifted: mapping 2 to 7 is written as 3 8.
    for (uint32_t l = 0; l < o.alphabet; ++l) p << l + 1 << ' ' << maps.back()[l] + 1 << '\n';
    texts[seed % 2].push_back(openfst::ToText(descs.back()));
    pairs[seed % 2].push_back(p.str());
    seeds[seed % 2].push_back(seed);
  }
  for (uint32_t side = 0; side < 2; ++side) {
    std::string flag = side == 0 ? "--relabel_ipairs=" : "--relabel_opairs=";
    std::vector<std::string> outs = RunEach(
        "fstcompile --keep_state_numbering $IN | fstrelabel " + flag + "$IN.side | fstprint", texts[side], pairs[side]);
    for (size_t k = 0; k < outs.size(); ++k) {
      const uint32_t seed = seeds[side][k];
      Ref<FSTBuild> build = BuildFst(A(), descs[seed - 1]);
      FSTLabelMap map{o.alphabet, maps[seed - 1].data()};
      FSTMapLabels* v = nullptr;
      Ref<FSTMapLabels> view = Adopt(FSTMapLabels::Create(A(), A(), build.Get(), side, &map, &v), &v);
      FstDesc got = ReadFst(view.Get());
      // State numbers were kept on both sides, so arcs compare directly. This also works for
      // cyclic inputs, whose paths cannot all be listed.
      ASSERT_EQ(SortedArcs(got.arcs), SortedArcs(openfst::FromText(outs[k]).arcs)) << "seed " << seed;
    }
  }
}

TEST_F(ViewsTest, MapStatesRedirectsTargetsInsideTheMap) {
  FstDesc d;
  d.initial = 1;
  d.states = {{0, {0, 0}}, {1, {0, 0}}, {2, {F, 0}}, {5, {F, 0}}};
  d.arcs = {{1, 2, 1, 1, 0}, {1, 5, 2, 2, 0}, {1, 0, FSTEpsilonId, FSTEpsilonId, 0}};
  Ref<FSTBuild> build = BuildFst(A(), d);
  uint32_t* map = nullptr;
  // The array comes from the allocator that the view is given, and the test does not free it:
  // Create takes it over.
  ASSERT_EQ(A().MallocArray(3, &map).code, 0u);
  map[0] = 2;
  map[1] = 0;
  map[2] = 1;
  FSTMapStates* v = nullptr;
  Ref<FSTMapStates> view = Adopt(FSTMapStates::Create(A(), A(), build.Get(), map, 3, &v), &v);
  uint32_t initial = 9;
  ASSERT_EQ(view->GetInitialStateId(&initial).code, 0u);
  // The source's initial state 1 maps to 0; the preset 9 would show an unwritten result.
  EXPECT_EQ(initial, 0u);
  StateView s = Fetch(view.Get(), 1);  // ids are the source's
  ASSERT_EQ(s.arcs.size(), 2u);
  EXPECT_EQ(s.arcs[0].target, 1u);
  EXPECT_EQ(s.arcs[1].target, 5u);  // beyond the map: unchanged
  EXPECT_EQ(s.epsilonArcs[0].target, 2u);
  EXPECT_EQ(view->GetMappedStateId(2), 1u);
  // An id beyond the map has no mapped id, although an arc target beyond it stays as it is.
  EXPECT_EQ(view->GetMappedStateId(3), FSTNoStateId);
  uint32_t size = 0;
  ASSERT_EQ(view->FillBuffer(nullptr, &size).code, 0u);
  std::vector<uint8_t> buffer(size);
  ASSERT_EQ(view->FillBuffer(buffer.data(), &size).code, 0u);
  // The class is stored at byte 8 of a buffer. The view's own header takes 20 bytes, so the
  // source's class lies at 20 + 8 = 28.
  EXPECT_EQ(buffer[8], FSTClassMapStates);
  EXPECT_EQ(buffer[28], FSTClassBuild);  // the source's buffer follows the view's header
}

TEST_F(ViewsTest, SortKeysAndCopyOnWrite) {
  FstDesc d;
  d.initial = 0;
  d.states = {{0, {0, 0}}, {1, {0, 0}}, {2, {0, 0}}, {3, {F, 0}}};
  d.arcs = {{0, 3, 2, 1, 0}, {0, 2, 1, 1, 0}, {0, 1, 1, 1, 0}, {0, 1, 1, 0, 0}, {0, 3, 0, 5, 7}};
  Ref<FSTBuild> build = BuildFst(A(), d);
  FSTSort* v = nullptr;
  EXPECT_EQ(FSTSort::Create(A(), A(), build.Get(), 5, &v).Kind(), VX_ERRKIND_NOT_SUPPORTED);
  // The text belongs to the latest error, so it is read right after the failing call.
  EXPECT_STREQ(err_LastInfo().text, "Unsupported sort type");
  EXPECT_EQ(v, nullptr);
  // By input, the arc 0:5 comes first, then the three arcs with input 1, then 2:1. By weight, four
  // arcs tie at 0 and appear in source order 3, 2, 1, 1, with the arc of weight 7 last.
  struct Case {
    uint32_t type;
    std::vector<uint32_t> targets;
  } cases[] = {
      {FSTSortTarget, {1, 1, 2, 3, 3}},
      {FSTSortInputOutputWeightTarget, {3, 1, 1, 2, 3}},
      {FSTSortInputTarget, {3, 1, 1, 2, 3}},
      {FSTSortWeight, {3, 2, 1, 1, 3}},
  };
  for (const Case& c : cases) {
    Ref<FSTSort> view = Adopt(FSTSort::Create(A(), A(), build.Get(), c.type, &v), &v);
    StateView s = Fetch(view.Get(), 0);
    std::vector<uint32_t> targets;
    for (const FSTArc& a : s.arcs) targets.push_back(a.target);
    EXPECT_EQ(targets, c.targets) << "type " << c.type;
  }
  EXPECT_EQ(build->BorrowStateFn(0)->arcs[0].target, 3u);  // the build keeps its order
  // Over a pooled source the state is sorted in place: no second state is popped.
  Ref<PooledFst> pooled = PooledFst::Make(A(), build.Get());
  Ref<FSTSort> view = Adopt(FSTSort::Create(A(), A(), pooled.Get(), FSTSortTarget, &v), &v);
  // This first round trip leaves a returned state in the pool before the free count is taken. The
  // next fetch may then take one state; sorting into a copy would take two.
  Fetch(view.Get(), 0);
  uint32_t freeBefore = pooled->StatePool()->FreeCount();
  FSTState* s = nullptr;
  ASSERT_EQ(view->FetchState(0, FSTQueryAny, &s).code, 0u);
  EXPECT_EQ(pooled->StatePool()->FreeCount() + 1, freeBefore);
  EXPECT_EQ(FST::ReturnStateFn(s).code, 0u);
}

TEST_F(ViewsTest, SortAgreesWithFstarcsort) {
  RandomFstOptions o;
  o.states = 6;
  o.maxArcsPerState = 6;
  o.alphabet = 4;
  o.acyclic = false;
  o.selfLoops = true;
  for (const bool byInput : {true, false}) {
    o.epsilons = byInput;  // our epsilon-input arcs stay first whatever their output
    std::vector<FstDesc> descs;
    std::vector<std::string> texts;
    for (uint32_t seed = 1; seed <= 150; ++seed) {
      descs.push_back(RandomFstDesc(seed, o));
      texts.push_back(openfst::ToText(descs.back()));
    }
    std::vector<std::string> outs = RunEach(std::string("fstcompile --keep_state_numbering $IN | fstarcsort --sort_type=") +
                                                (byInput ? "ilabel" : "olabel") + " | fstprint",
                                            texts);
    // Lists the labels sorted on, per state and in arc order. Equal sequences prove the order
    // without fixing how ties fall.
    auto keys = [byInput](const FstDesc& x) {
      std::map<uint32_t, std::vector<int32_t>> k;
      for (const FstArcDesc& a : x.arcs) k[a.from].push_back(byInput ? a.input : a.output);
      return k;
    };
    for (size_t i = 0; i < descs.size(); ++i) {
      Ref<FSTBuild> build = BuildFst(A(), descs[i]);
      FSTSort* v = nullptr;
      Ref<FSTSort> view =
          Adopt(FSTSort::Create(A(), A(), build.Get(), byInput ? FSTSortInput : FSTSortOutput, &v), &v);
      FstDesc expected = openfst::FromText(outs[i]);
      FstDesc got = ReadFst(view.Get());
      // The key sequence of every state agrees; ties may be ordered differently.
      ASSERT_EQ(keys(got), keys(expected)) << "seed " << i + 1;
      // The keys alone would miss a change in another field of an arc, so the full arcs are
      // compared as well.
      ASSERT_EQ(SortedArcs(got.arcs), SortedArcs(expected.arcs)) << "seed " << i + 1;
    }
  }
}

TEST_F(ViewsTest, StableSortOrdersTiesByTargetContent) {
  FstDesc d;
  d.initial = 0;
  d.states = {{0, {0, 0}}, {1, {0, 0}}, {2, {0, 0}}, {3, {F, 0}}, {4, {F, 0}}, {5, {0, 0}}, {6, {0, 0}}};
  // From 0: two arcs 1:1 to 1 (two arcs) and 2 (one arc), so 2 sorts first.
  d.arcs = {{0, 1, 1, 1, 0}, {0, 2, 1, 1, 0}, {1, 3, 4, 4, 0}, {1, 3, 5, 5, 0}, {2, 3, 4, 4, 0},
            // From 5: ties whose targets have equal arcs leading to different states.
            {5, 6, 1, 1, 0}, {5, 2, 1, 1, 0}, {6, 4, 4, 4, 0}};
  Ref<FSTBuild> build = BuildFst(A(), d);
  FSTStableSort* v = nullptr;
  Ref<FSTStableSort> view = Adopt(FSTStableSort::Create(A(), A(), build.Get(), &v), &v);
  StateView s = Fetch(view.Get(), 0);
  ASSERT_EQ(s.arcs.size(), 2u);
  EXPECT_EQ(s.arcs[0].target, 2u);
  EXPECT_EQ(s.arcs[1].target, 1u);
  FSTState* st = nullptr;
  // Targets 6 and 2 each have a single arc 4:4/0, to states 4 and 3. The arcs alone do not decide
  // between them, so the fetch fails instead of picking an order.
  EXPECT_EQ(view->FetchState(5, FSTQueryAny, &st).Kind(), VX_ERRKIND_NOT_SUPPORTED);
  EXPECT_STREQ(err_LastInfo().text,
               "FSTStableSort: arc targets' content comparision not yet fully implemented");
  EXPECT_EQ(st, nullptr);
  int r = 0;
  FSTArc a{6, 1, 1, 0}, b{2, 1, 1, 0};
  // The comparison returns an int and cannot return an Error, so it leaves the error in the record
  // and answers 0. Whoever sorts with it must check the record afterwards.
  FSTStableSort::SortRecord record{build.Get(), kOk};
  r = FSTStableSortLess(&a, &b, &record);
  EXPECT_EQ(r, 0);
  EXPECT_TRUE(static_cast<bool>(record.error));
}

TEST_F(ViewsTest, ReverseEdgeCases) {
  FSTReverse* r = nullptr;
  {
    FstDesc d;  // 0 -> 1 -> 2, 2 final
    d.initial = 0;
    d.states = {{0, {0, 0}}, {1, {0, 0}}, {2, {F, 0}}};
    d.arcs = {{0, 1, 1, 1, 3}, {1, 2, 2, FSTEpsilonId, 4}};
    Ref<FSTBuild> build = BuildFst(A(), d);
    Ref<FSTReverse> rev = Adopt(FSTReverse::Create(A(), A(), build.Get(), &r), &r);
    uint32_t initial = 0;
    ASSERT_EQ(rev->GetInitialStateId(&initial).code, 0u);
    // With one final state no extra state is needed: final state 2 itself becomes the initial one.
    EXPECT_EQ(initial, 2u);
    EXPECT_EQ(Fetch(rev.Get(), 0).flags, F);
    EXPECT_EQ(Fetch(rev.Get(), 2).flags, 0u);
    ASSERT_EQ(Fetch(rev.Get(), 2).arcs.size(), 1u);
    EXPECT_TRUE(SameArc(Fetch(rev.Get(), 2).arcs[0], FSTArc{1, 2, FSTEpsilonId, 4}));
    uint32_t size = 0;
    EXPECT_EQ(rev->FillBuffer(nullptr, &size).Kind(), VX_ERRKIND_NOT_SUPPORTED);
  }
  {
    FstDesc d;  // initial 0 final, 1 final; 0 has an epsilon arc the reversal must not inherit
    d.initial = 0;
    d.states = {{0, {F, 0}}, {1, {F, 0}}};
    d.arcs = {{0, 1, FSTEpsilonId, FSTEpsilonId, 0}, {0, 1, 3, 3, 0}};
    Ref<FSTBuild> build = BuildFst(A(), d);
    Ref<FSTReverse> rev = Adopt(FSTReverse::Create(A(), A(), build.Get(), &r), &r);
    uint32_t initial = 0;
    ASSERT_EQ(rev->GetInitialStateId(&initial).code, 0u);
    // Two final states need a common start, so a new state follows the highest id, 1, with an
    // epsilon arc to each of them.
    EXPECT_EQ(initial, 2u);
    StateView super = Fetch(rev.Get(), 2);
    ASSERT_EQ(super.epsilonArcs.size(), 2u);
    EXPECT_EQ(super.flags, E);
    EXPECT_EQ(Fetch(rev.Get(), 0).flags, F);  // the former initial state stays final
    // State 1 was final in the source but not initial, so it loses its finality.
    EXPECT_EQ(Fetch(rev.Get(), 1).flags & F, 0u);
    // Reversed state 0 has no arcs at all, so it has no epsilon flag.
    EXPECT_FALSE(Fetch(rev.Get(), 0, FSTQueryEpsilon).present);
    EXPECT_TRUE(Fetch(rev.Get(), 1, FSTQueryEpsilon).present);
  }
  // Both cases are refused by Create, before any state is fetched. The second FST has no state the
  // reversal could start from.
  struct Bad {
    FSTWeight finalWeight;
    uint32_t flags;
    const char* message;
  } bad[] = {{5, F, "Cannot reverse an FST with final state weights"},
             {0, 0, "Cannot reverse an FST without any final state"}};
  for (const Bad& b : bad) {
    FstDesc d;
    d.initial = 0;
    d.states = {{0, {0, 0}}, {1, {b.flags, b.finalWeight}}};
    d.arcs = {{0, 1, 1, 1, 0}};
    Ref<FSTBuild> build = BuildFst(A(), d);
    EXPECT_EQ(FSTReverse::Create(A(), A(), build.Get(), &r).Kind(), VX_ERRKIND_NOT_SUPPORTED);
    EXPECT_STREQ(err_LastInfo().text, b.message);
  }
}

TEST_F(ViewsTest, ReverseAgreesWithFstreverse) {
  RandomFstOptions o;
  o.states = 7;
  o.alphabet = 3;
  o.epsilons = true;
  o.weights = true;
  std::vector<FstDesc> descs;
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    descs.push_back(RandomFstDesc(seed, o));
    // Create refuses nonzero final weights, so they are cleared first.
    for (auto& [id, st] : descs.back().states) st.finalWeight = 0;
  }
  descs = ConnectEach(descs);  // trim inputs
  std::vector<std::string> texts;
  for (const FstDesc& d : descs) texts.push_back(openfst::ToText(d));
  std::vector<std::string> outs =
      RunEach("fstcompile --keep_state_numbering $IN | fstreverse --require_superinitial=false | fstprint", texts);
  for (size_t i = 0; i < descs.size(); ++i) {
    const FstDesc& d = descs[i];
    // Trimming empties an FST that accepts nothing, and without a final state there is nothing to
    // reverse.
    if (d.states.empty()) continue;
    Ref<FSTBuild> build = BuildFst(A(), d);
    FSTReverse* r = nullptr;
    Ref<FSTReverse> rev = Adopt(FSTReverse::Create(A(), A(), build.Get(), &r), &r);
    ASSERT_EQ(EnumeratePaths(rev.Get()), PathsOfText(A(), outs[i], d.type)) << "seed " << i + 1;
    // The same graph: every source arc turned round, plus the epsilon arcs
    // of a super-initial state when there are several final states.
    std::vector<FstArcDesc> turned;
    // Turning an arc swaps its ends and keeps labels and weight: 1 -> 2 with 2:eps/4 becomes 2 ->
    // 1 with 2:eps/4.
    for (const FstArcDesc& a : d.arcs) turned.push_back({a.to, a.from, a.input, a.output, a.weight});
    uint32_t initial = 0;
    ASSERT_EQ(rev->GetInitialStateId(&initial).code, 0u);
    std::vector<FstArcDesc> got;
    // An initial state whose id is not in the source is the added one, and its arcs have no source
    // counterpart. With a single final state the initial state is a source state, so its arcs stay
    // in the comparison.
    for (const FstArcDesc& a : ReadFst(rev.Get()).arcs)
      if (a.from != initial || d.states.count(initial) != 0) got.push_back(a);
    ASSERT_EQ(SortedArcs(got), SortedArcs(turned)) << "seed " << i + 1;
  }
}

}  // namespace

}  // namespace orvex
