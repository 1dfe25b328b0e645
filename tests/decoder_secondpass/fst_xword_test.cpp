// The cross-word expansion over hand-built bases whose arcs carry
// context-independent HMMs of the tiny model's units: every expanded arc
// must be the triphone of its path neighbours (across epsilon arcs, a
// silence arc and word boundaries), split states map back to their base
// states and keep their final weights, Reset forgets the left contexts,
// and the output language stays the base's (checked by OpenFst too).
#include <gtest/gtest.h>

#include <set>

#include "acmod/acmod_test_util.h"
#include "acmod/hmmdict.h"
#include "decoder/fst/fst_xword.h"
#include "fst/formats/fst_compact.h"
#include "fst/fst_state.h"
#include "decoder_secondpass/output_language.h"
#include "support/fst_openfst.h"
#include "support/fst_testkit.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

// Units of the tiny model: "#" silence 0, "a" 1, "b" 2, unknown "?" 4.
constexpr uint16_t kSil = 0, kA = 1, kB = 2, kUnknown = 4;

struct Step {
  int32_t hmm;  // -2 for an epsilon arc
  int32_t output;
  uint32_t from, to;  // base states (through the mapped list)
};

class XWordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(m.model, nullptr);
    ASSERT_FALSE(hmmdict::Create(a(), m.model, 0, 4, 16, &dict));
    for (uint16_t u : {kSil, kA, kB}) {
      uint16_t id = 0;
      ASSERT_FALSE(dict->InsertTriphone(Triphone{kUnknown, u, kUnknown, 0}, &id)) << LastText();
      ci[u] = id;
    }
  }
  void TearDown() override { hmmdict::Free(dict); }
  OOCAllocator& a() { return m.heap.Allocator(); }

  uint16_t Tri(uint16_t l, uint16_t c, uint16_t r, uint16_t flags) {
    uint16_t id = 0;
    EXPECT_FALSE(dict->InsertTriphone(Triphone{l, c, r, flags}, &id));
    return id;
  }

  // Every path of the (acyclic) expansion from its initial state to a
  // final state, with the base states behind each arc.
  void Walk(FSTXWord* x, uint32_t id, std::vector<Step>& path, std::vector<std::vector<Step>>& out) {
    FSTState* s = nullptr;
    ASSERT_FALSE(x->FetchState(id, FSTQueryAny, &s));
    ASSERT_NE(s, nullptr);
    if ((s->Flags() & FSTFlagStateIsFinal) != 0) out.push_back(path);
    std::vector<FSTArc> arcs(s->epsilonArcs, s->epsilonArcs + s->nbrEpsilonArcs);
    arcs.insert(arcs.end(), s->arcs, s->arcs + s->nbrArcs);
    ASSERT_FALSE(FST::ReturnStateFn(s));
    for (const FSTArc& arc : arcs) {
      path.push_back(Step{arc.input, arc.output, id, arc.target});
      Walk(x, arc.target, path, out);
      path.pop_back();
    }
  }

  LoadedAcMod m;
  hmmdict* dict = nullptr;
  std::map<uint16_t, uint16_t> ci;
};

// Base: 0 -a/w1-> 1; 1 -eps-> 2 -#-> 3; 1 -b/w2-> 3; 1 -a/w5-> 3 (the
// model's 'a' asks whether its left neighbour is 'a'); 3 -a/w3-> 4; 3 -b/w4-> 4;
// 4 final with weight 7. Tagged (word boundaries): 0, 1, 3, 4.
FstDesc Base(const std::map<uint16_t, uint16_t>& ci) {
  FstDesc d;
  d.initial = 0;
  for (uint32_t s = 0; s < 5; ++s) d.states[s].flags = s == 2 ? 0 : FSTFlagStateIsTagged;
  d.states[4].flags |= FSTFlagStateIsFinal;
  d.states[4].finalWeight = 7;
  d.arcs = {{0, 1, ci.at(kA), 1, 5},  {1, 2, FSTEpsilonId, FSTEpsilonId, 0}, {2, 3, ci.at(kSil), 0, 0},
            {1, 3, ci.at(kB), 2, 5},  {1, 3, ci.at(kA), 5, 5}, {3, 4, ci.at(kA), 3, 5},               {3, 4, ci.at(kB), 4, 5}};
  return d;
}

// The HMM sequences of every expanded path (epsilon arcs left out), in
// the two modes: without the silence walk the unit before '#' sees only
// '#'; with it, also the unit behind '#' (a second way through the
// silence). A word behind a word boundary (states 1 and 3) or a silence
// starts with the word-start unit '#' as its left context.
TEST_F(XWordTest, TriphonesFollowTheirContextsOnEveryPath) {
  // Tied triphones may make two sequences equal: compared as multisets.
  using Seq = std::vector<int32_t>;
  // Word positions: 3 between two tagged states, 2 for '#' (from state 2).
  auto t = [&](uint16_t l, uint16_t c, uint16_t r, uint16_t f) { return static_cast<int32_t>(Tri(l, c, r, f)); };
  const std::multiset<Seq> plain = {
      {t(kSil, kA, kSil, 3), t(kSil, kSil, kA, 2), t(kSil, kA, kSil, 3)},
      {t(kSil, kA, kSil, 3), t(kSil, kSil, kB, 2), t(kSil, kB, kSil, 3)},
      {t(kSil, kA, kB, 3), t(kSil, kB, kA, 3), t(kSil, kA, kSil, 3)},
      {t(kSil, kA, kB, 3), t(kSil, kB, kB, 3), t(kSil, kB, kSil, 3)},
      {t(kSil, kA, kA, 3), t(kSil, kA, kA, 3), t(kSil, kA, kSil, 3)},
      {t(kSil, kA, kA, 3), t(kSil, kA, kB, 3), t(kSil, kB, kSil, 3)},
  };
  // Through the silence: 'a' takes the unit behind '#' as its right
  // context, and '#' keeps 'a' on its left.
  std::multiset<Seq> walked = plain;
  walked.insert({t(kSil, kA, kA, 3), t(kA, kSil, kA, 2), t(kSil, kA, kSil, 3)});
  walked.insert({t(kSil, kA, kB, 3), t(kA, kSil, kB, 2), t(kSil, kB, kSil, 3)});
  struct Case {
    uint32_t mode;
    const std::multiset<Seq>* want;
  };
  for (const Case& c : {Case{1, &plain}, Case{kXWordModeBuilders, &walked}}) {
    SCOPED_TRACE(c.mode);
    Ref<FSTBuild> base = BuildFst(a(), Base(ci));
    FSTXWord* x = nullptr;
    ASSERT_FALSE(FSTXWord::Create(a(), a(), base.Get(), dict, kSil, kUnknown, c.mode, &x)) << LastText();
    uint32_t initial = 0;
    ASSERT_FALSE(x->GetInitialStateId(&initial));
    EXPECT_EQ(initial, 0u);
    std::vector<Step> path;
    std::vector<std::vector<Step>> paths;
    Walk(x, initial, path, paths);
    std::multiset<Seq> got;
    for (const auto& p : paths) {
      Seq hmms;
      for (const Step& s : p)
        if (s.hmm != FSTEpsilonId) hmms.push_back(s.hmm);
      got.insert(hmms);
    }
    EXPECT_EQ(got, *c.want);
    x->DecRefCount();
  }
}

// Inside a word (state 1 is no word boundary) the left context is the
// unit before: "aa" becomes (#, a, a) then (a, a, #), which the model
// tells apart from (#, a, #).
TEST_F(XWordTest, AWordOfTwoUnitsKeepsItsInnerLeftContext) {
  FstDesc d;
  d.initial = 0;
  d.states[0].flags = FSTFlagStateIsTagged;
  d.states[1].flags = 0;
  d.states[2].flags = FSTFlagStateIsTagged | FSTFlagStateIsFinal;
  d.arcs = {{0, 1, ci.at(kA), 1, 0}, {1, 2, ci.at(kA), 0, 0}};
  Ref<FSTBuild> base = BuildFst(a(), d);
  FSTXWord* x = nullptr;
  ASSERT_FALSE(FSTXWord::Create(a(), a(), base.Get(), dict, kSil, kUnknown, kXWordModeBuilders, &x));
  std::vector<Step> path;
  std::vector<std::vector<Step>> paths;
  Walk(x, 0, path, paths);
  ASSERT_EQ(paths.size(), 1u);
  ASSERT_EQ(paths[0].size(), 2u);
  EXPECT_EQ(paths[0][0].hmm, Tri(kSil, kA, kA, 1));
  EXPECT_EQ(paths[0][1].hmm, Tri(kA, kA, kSil, 2));
  EXPECT_NE(Tri(kA, kA, kSil, 2), Tri(kSil, kA, kSil, 2)) << "the model tells the two left contexts apart";
  x->DecRefCount();
}

TEST_F(XWordTest, SplitStatesMapBackAndResetForgetsThem) {
  Ref<FSTBuild> base = BuildFst(a(), Base(ci));
  FSTXWord* x = nullptr;
  ASSERT_FALSE(FSTXWord::Create(a(), a(), base.Get(), dict, kSil, kUnknown, kXWordModeBuilders, &x)) << LastText();
  uint32_t maxId = 0;
  EXPECT_FALSE(x->GetMaxStateId(&maxId));
  EXPECT_EQ(maxId, FSTNoStateId) << "the expansion does not know its size";
  std::vector<Step> path;
  std::vector<std::vector<Step>> paths;
  Walk(x, 0, path, paths);
  FSTXWordStatePair* pairs = nullptr;
  uint32_t n = 0;
  ASSERT_FALSE(x->FetchMappedStatesList(&pairs, &n));
  std::map<uint32_t, uint32_t> baseOf;
  for (uint32_t i = 0; i < n; ++i) baseOf[pairs[i].expanded] = pairs[i].base;
  x->ReturnMappedStatesList(pairs);
  for (const auto& p : paths)
    for (const Step& s : p) EXPECT_TRUE(baseOf.count(s.from) && baseOf.count(s.to)) << s.from << "->" << s.to;
  // States split for different contexts map back, with the base's weight.
  uint32_t splits = 0;
  for (const auto& [expanded, b] : baseOf) {
    if (expanded >= x->BaseStateCount()) ++splits;
    FSTWeight w = 0, bw = 0;
    EXPECT_FALSE(x->GetFinalStateWeight(expanded, &w));
    EXPECT_FALSE(base->GetFinalStateWeight(b, &bw));
    EXPECT_EQ(w, bw) << "state " << expanded << " of base " << b;
    if (b == 4) {
      EXPECT_EQ(w, 7);
    }
  }
  EXPECT_GT(splits, 0u) << "state 3 is reached for 'a' and for 'b'";
  // Reset forgets every context but the initial state's.
  ASSERT_FALSE(x->Reset());
  ASSERT_FALSE(x->FetchMappedStatesList(&pairs, &n));
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(pairs[0].base, 0u);
  EXPECT_EQ(pairs[0].expanded, 0u);
  x->ReturnMappedStatesList(pairs);
  EXPECT_EQ(x->SplitStateCount(), 0u);
  x->DecRefCount();
}

// The expansion's output projection equals its base's, by OpenFst.
TEST_F(XWordTest, OutputLanguageIsTheBasesByOpenFst) {
  Ref<FSTBuild> base = BuildFst(a(), Base(ci));
  FSTXWord* x = nullptr;
  ASSERT_FALSE(FSTXWord::Create(a(), a(), base.Get(), dict, kSil, kUnknown, kXWordModeBuilders, &x));
  FSTCompact* compact = nullptr;
  ASSERT_FALSE(FSTCompact::CreateFromFST(a(), a(), x, &compact)) << LastText();
  x->DecRefCount();
  FstDesc expanded = ReadFst(compact);
  compact->DecRefCount();
  EXPECT_EQ(CompareOutputLanguages(expanded, Base(ci)), "same");
  // A base with one word fewer is told apart.
  FstDesc fewer = Base(ci);
  fewer.arcs.pop_back();
  EXPECT_EQ(CompareOutputLanguages(expanded, fewer), "differ");
}

// Plain state sequences (no speech unit) pass through unchanged.
TEST_F(XWordTest, PlainSequencesStayAsTheyAre) {
  const uint16_t states[] = {2, 3};
  uint16_t plain = 0;
  ASSERT_FALSE(dict->InsertStateSequence(states, 2, &plain));
  ASSERT_EQ(dict->Entry(plain)->unit, kHmmDictPlainUnit);
  FstDesc d;
  d.initial = 0;
  d.states[0].flags = FSTFlagStateIsTagged;
  d.states[1].flags = FSTFlagStateIsTagged | FSTFlagStateIsFinal;
  d.arcs = {{0, 1, plain, 1, 0}};
  Ref<FSTBuild> base = BuildFst(a(), d);
  FSTXWord* x = nullptr;
  ASSERT_FALSE(FSTXWord::Create(a(), a(), base.Get(), dict, kSil, kUnknown, kXWordModeBuilders, &x));
  FSTState* s = nullptr;
  ASSERT_FALSE(x->FetchState(0, FSTQueryAny, &s));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->nbrArcs, 1u);
  EXPECT_EQ(s->arcs[0].input, plain);
  EXPECT_FALSE(FST::ReturnStateFn(s));
  x->DecRefCount();
}

}  // namespace

}  // namespace orvex
