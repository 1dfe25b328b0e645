// The second-pass grammar builder after a first FST pass with scripted
// costs, in both modes: the built grammar accepts exactly the first pass's
// N best word sequences (OpenFst, label-0 loops allowed), the first-pass
// context gets the N-best result back in N-best mode, a second FST pass
// over the built context finds the spoken word, and a first pass that
// reached no final state lends no context. Then the path builder itself:
// shared prefixes, tag markers, triphones at the sequence's ends.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "acmod/acmod_test_util.h"
#include "context/fst/fst_context.h"
#include "decoder/fst/fst_dp_result_builder.h"
#include "decoder/fst_decoding_fixture.h"
#include "context/id_maps.h"
#include "context/tree/word_pair_context.h"
#include "decoder/wordpair/word_pair_dp.h"
#include "decoder/wordpair/word_pair_result_builder.h"
#include "result/tag_result.h"
#include "decoder_secondpass/output_language.h"
#include "fst/formats/fst_compact.h"
#include "recognizer/dynprog_factory.h"
#include "result/nbest_result.h"
#include "secondpass/fst_dp_fst_ctx_builder.h"
#include "secondpass/fst_dp_word_pair_ctx_builder.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

// A grammar context that keeps the N-best result handed back to it.
class KeepingContext : public GrammarContext {
 public:
  ~KeepingContext() { Drop(); }
  Error SetNBestResult(INBestResult* r) override {
    Drop();
    kept = r;
    if (kept != nullptr) kept->CastToIResult()->IncRefCount();
    return kOk;
  }
  void Drop() {
    if (kept != nullptr) kept->CastToIResult()->DecRefCount();
    kept = nullptr;
  }
  INBestResult* kept = nullptr;
};

// The planned state of each of 12 frames: silence (1-3), w1 (4-6 twice
// each), silence.
constexpr uint32_t kPlan[12] = {1, 2, 3, 4, 4, 5, 5, 6, 6, 1, 2, 3};

class SecondPassBuilderTest : public FstDecodingTest {
 protected:
  void SetUp() override {
    costs.cost = [](uint32_t t, uint32_t id) -> int16_t {
      if (t < 12 && id == kPlan[t]) return 0;
      return static_cast<int16_t>(id >= 7 && t >= 3 && t <= 8 ? 60 : 300);
    };
  }
  // A first pass over sil (w1 | w2) sil, then the builder.
  void FirstPass(uint32_t mode, uint32_t frames, const Grammar& g = SilWordSil()) {
    if (mode != 0) kctx.config.params[VX_CTXPARAM_SECOND_PASS_FST] = mode;
    Drop();
    if (kctx.dict != nullptr) hmmdict::Free(kctx.dict);
    ASSERT_FALSE(hmmdict::Create(A(), &kctx.model, 0, 4, 16, &kctx.dict));
    for (const auto& h : g.hmms) {
      uint16_t id = 0;
      ASSERT_FALSE(kctx.dict->InsertStateSequence(h.data(), static_cast<uint32_t>(h.size()), &id));
    }
    grammar = BuildFst(A(), g.desc);
    kctx.fst = grammar.Get();
    ASSERT_FALSE(ElementArray::Create(A(), A(), 8, 1, &this->frames));
    dcf = costs.Funcs();
    if (type == nullptr) {
      ASSERT_FALSE(AudioType::Create(A(), A(), &type));
      ASSERT_FALSE(type->SetTypeSamples(16000, 10));
    }
    ASSERT_FALSE(FstDp::Create(A(), A(), nullptr, type, &kctx, &dcf, this->frames, &first)) << LastText();
    ASSERT_FALSE(Pass(first, frames));
  }
  Error Pass(DpBase* dp, uint32_t n) {
    VX_TRY(dp->InitNewUtterance(0));
    for (uint32_t t = 0; t < n; ++t) {
      if (frames->ItemCount() <= t) VX_TRY(frames->AppendCopy(nullptr));
      costs.StartFrame(t);
      VX_TRY(dp->Process());
    }
    return dp->EndUtterance();
  }
  // The built context's grammar as a description.
  FstDesc Built() {
    BuilderContext* c = builder->BorrowBuilderContext();
    EXPECT_NE(c, nullptr);
    if (c == nullptr) return {};
    Error e;
    FST* f = static_cast<ICtxFst*>(c->GetDpInterface())->BorrowAndResetFst(&e);
    EXPECT_FALSE(e);
    return ReadFst(f);
  }
  // The words of the first hypothesis of a second pass over the built context.
  std::vector<uint32_t> SecondPassWords(uint32_t n) {
    FstDp* second = nullptr;
    EXPECT_FALSE(FstDp::Create(A(), A(), nullptr, type, builder->BorrowContext(), &dcf, frames, &second))
        << LastText();
    std::vector<uint32_t> words;
    if (second == nullptr) return words;
    EXPECT_FALSE(Pass(second, n)) << LastText();
    FstDpResultBuilder* rb = nullptr;
    EXPECT_FALSE(FstDpResultBuilder::Create(A(), A(), &rb));
    EXPECT_FALSE(rb->Build(second, 3)) << LastText();
    NBestResult* r = rb->BorrowNBestResult();
    NBestHypothesis* best = nullptr;
    if (r != nullptr && !r->FetchHypothesis(0, &best) && best != nullptr) {
      for (uint32_t w = 0; w < best->nbrWords; ++w) words.push_back(best->words[w].id);
      EXPECT_FALSE(r->ReturnHypothesis(best));
    }
    EXPECT_FALSE(OOC_PlacementDeleteObject(A(), rb));
    EXPECT_FALSE(OOC_PlacementDeleteObject(A(), second));
    return words;
  }
  void TearDown() override {
    if (builder != nullptr) {
      EXPECT_FALSE(OOC_PlacementDeleteObject(A(), builder));
    }
    builder = nullptr;
    if (first != nullptr) {
      EXPECT_FALSE(OOC_PlacementDeleteObject(A(), first));
    }
    first = nullptr;
    kctx.Drop();
    grammar.Reset();
    if (kctx.dict != nullptr) hmmdict::Free(kctx.dict);
    kctx.dict = nullptr;
    EXPECT_EQ(kctx.refs, 0);
    FstDecodingTest::TearDown();
  }

  KeepingContext kctx;
  Ref<FSTBuild> grammar;
  FstDp* first = nullptr;
  FstDpFstCtxBuilder* builder = nullptr;
};

// The acceptor of word strings, one path each from state 0 to state 1.
FstDesc Strings(const std::vector<std::vector<int32_t>>& strings) {
  FstDesc d;
  d.initial = 0;
  d.states[0] = {};
  d.states[1].flags = FSTFlagStateIsFinal;
  uint32_t next = 2;
  for (const auto& s : strings) {
    uint32_t cur = 0;
    for (size_t i = 0; i < s.size(); ++i) {
      const uint32_t to = i + 1 == s.size() ? 1 : next++;
      d.states[to];
      d.arcs.push_back({cur, to, 1, s[i], 0});
      cur = to;
    }
    if (s.empty()) d.arcs.push_back({0, 1, FSTEpsilonId, FSTEpsilonId, 0});
  }
  return d;
}

TEST_F(SecondPassBuilderTest, BothModesGiveTheNBestWordsAndTheSpokenWordAgain) {
  for (uint32_t mode : {1u, kSecondPassLatticeMode}) {
    SCOPED_TRACE(mode == kSecondPassLatticeMode ? "lattice mode" : "N-best mode");
    FirstPass(mode, 12);
    ASSERT_FALSE(FstDpFstCtxBuilder::Create(A(), A(), &builder));
    ASSERT_FALSE(builder->Build(first, 5)) << LastText();
    EXPECT_EQ(builder->BorrowResult(), nullptr);
    ASSERT_NE(builder->BorrowContext(), nullptr);
    EXPECT_EQ(builder->BorrowContext()->BorrowSourceIContext(), &kctx);
    EXPECT_EQ(CompareOutputLanguages(Built(), Strings({{1}, {2}})), "same");
    EXPECT_NE(CompareOutputLanguages(Built(), Strings({{1}})), "same") << "the oracle tells the lists apart";
    if (mode == kSecondPassLatticeMode) {
      EXPECT_EQ(kctx.kept, nullptr) << "the lattice mode hands no result back";
    } else {
      ASSERT_NE(kctx.kept, nullptr) << "the first-pass result goes back to its context";
      uint32_t n = 0;
      EXPECT_FALSE(kctx.kept->GetNbrHypotheses(&n));
      EXPECT_EQ(n, 2u);
    }
    EXPECT_EQ(SecondPassWords(12), std::vector<uint32_t>{1}) << "the second pass hears w1 again";
    EXPECT_FALSE(OOC_PlacementDeleteObject(A(), builder));
    builder = nullptr;
    EXPECT_FALSE(OOC_PlacementDeleteObject(A(), first));
    first = nullptr;
    kctx.Drop();
  }
}

TEST_F(SecondPassBuilderTest, NothingFinalLendsNoContext) {
  for (uint32_t mode : {1u, kSecondPassLatticeMode}) {
    SCOPED_TRACE(mode);
    // Four frames do not reach the end of sil w sil (nine HMM states).
    FirstPass(mode, 4);
    ASSERT_FALSE(FstDpFstCtxBuilder::Create(A(), A(), &builder));
    ASSERT_FALSE(builder->Build(first, 5)) << LastText();
    EXPECT_EQ(builder->BorrowContext(), nullptr);
    EXPECT_EQ(kctx.kept, nullptr);
    EXPECT_FALSE(OOC_PlacementDeleteObject(A(), builder));
    builder = nullptr;
    EXPECT_FALSE(OOC_PlacementDeleteObject(A(), first));
    first = nullptr;
  }
}

// In lattice mode a word of two HMMs keeps both in the rescoring grammar:
// only arcs that consume nothing are merged into their neighbours.
TEST_F(SecondPassBuilderTest, TheRescoringLatticeKeepsEveryHmmOfAWord) {
  Grammar g;
  g.hmms = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
  g.Arc(0, 1, 0, 0, 0);
  g.Arc(1, 4, 1, FSTEpsilonId, 5);  // w1 = hmm 1 hmm 3
  g.Arc(4, 2, 3, 1, 0);
  g.Arc(1, 2, 2, 2, 9);
  g.Arc(2, 3, 0, 0, 0);
  g.Final(3);
  static constexpr uint32_t kTwoHmmPlan[12] = {1, 2, 3, 4, 5, 6, 10, 11, 12, 1, 2, 3};
  costs.cost = [](uint32_t t, uint32_t id) -> int16_t {
    return static_cast<int16_t>(t < 12 && id == kTwoHmmPlan[t] ? 0 : 300);
  };
  FirstPass(kSecondPassLatticeMode, 12, g);
  ASSERT_FALSE(FstDpFstCtxBuilder::Create(A(), A(), &builder));
  ASSERT_FALSE(builder->Build(first, 5)) << LastText();
  const FstDesc built = Built();
  std::set<int32_t> inputs;
  for (const FstArcDesc& arc : built.arcs) inputs.insert(arc.input);
  EXPECT_TRUE(inputs.count(1) && inputs.count(3)) << DescribeFst(built);
  EXPECT_EQ(CompareOutputLanguages(built, Strings({{1}, {2}})), "same");
  EXPECT_EQ(SecondPassWords(12), std::vector<uint32_t>{1});
}

// The factory makes this builder for FST contexts that ask for an FST
// second pass (any non-zero value).
TEST_F(SecondPassBuilderTest, TheFactoryMakesItForFstSecondPasses) {
  DynProgFactory* factory = nullptr;
  ASSERT_FALSE(DynProgFactory::Create(A(), A(), &factory));
  for (uint32_t v : {1u, 2u, 7u}) {
    FakeConfig config;
    config.params[VX_CTXPARAM_SECOND_PASS_FST] = v;
    IDynProgBuilder* b = nullptr;
    ASSERT_FALSE(factory->CreateSecondPassContextBuilder(VX_DPID_FST, &config, &b)) << v;
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->BorrowContext(), nullptr);
    EXPECT_FALSE(OOC_PlacementDeleteObject(A(), b->CastToObject()));
  }
  EXPECT_FALSE(OOC_PlacementDeleteObject(A(), factory));
}

TEST_F(SecondPassBuilderTest, FailedAllocationsLeakNothing) {
  for (uint32_t mode : {1u, kSecondPassLatticeMode}) {
    SCOPED_TRACE(mode);
    uint32_t failures = 0;
    for (uint32_t n = 1;; ++n) {
      FirstPass(mode, 12);
      ASSERT_FALSE(FstDpFstCtxBuilder::Create(A(), A(), &builder));
      heap.FailAt(n);
      const Error e = builder->Build(first, 5);
      heap.FailAt(0);
      EXPECT_FALSE(OOC_PlacementDeleteObject(A(), builder));
      builder = nullptr;
      EXPECT_FALSE(OOC_PlacementDeleteObject(A(), first));
      first = nullptr;
      kctx.Drop();
      if (!e) break;
      EXPECT_EQ(e.Kind(), static_cast<uint32_t>(VX_ERRKIND_RESOURCE)) << "allocation " << n;
      ++failures;
      ASSERT_LT(n, 5000u);
    }
    EXPECT_GT(failures, 10u);
  }
}

// ---- the path builder ---------------------------------------------------------

struct Word {
  uint32_t label;
  std::vector<int16_t> hmms;
  uint32_t kind = kNBestWordKind;
};

class AddWordSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(m.model, nullptr);
    ASSERT_FALSE(hmmdict::Create(a(), m.model, 0, 4, 16, &dict));
    // Plain sequences 0..3, and context-independent triphones of units 1, 2.
    for (uint16_t s = 0; s < 4; ++s) {
      const uint16_t states[] = {static_cast<uint16_t>(2 + s)};
      uint16_t id = 0;
      ASSERT_FALSE(dict->InsertStateSequence(states, 1, &id));
    }
    for (uint16_t u : {uint16_t{1}, uint16_t{2}}) {
      uint16_t id = 0;
      ASSERT_FALSE(dict->InsertTriphone(Triphone{4, u, 4, 0}, &id));
      unitHmm[u] = static_cast<int16_t>(id);
    }
    ASSERT_FALSE(FSTBuild::Create(a(), a(), nullptr, &build));
    ASSERT_FALSE(build->InitializeState(0, FSTFlagStateIsTagged, 0, 1));
    ASSERT_FALSE(build->InitializeState(1, FSTFlagStateIsFinal | FSTFlagStateIsTagged, 0, 0));
  }
  void TearDown() override {
    build->DecRefCount();
    hmmdict::Free(dict);
  }
  OOCAllocator& a() { return m.heap.Allocator(); }
  Error Add(const std::vector<Word>& ws, uint32_t mode, uint32_t* end) {
    std::vector<FSTNBestWord> recs(ws.size());
    for (size_t i = 0; i < ws.size(); ++i) {
      recs[i] = FSTNBestWord{};
      recs[i].label = ws[i].label;
      recs[i].kind = ws[i].kind;
      recs[i].nbrHmms = static_cast<uint32_t>(ws[i].hmms.size());
      recs[i].hmms = const_cast<int16_t*>(ws[i].hmms.data());
    }
    return FstDpFstCtxBuilder_AddWordSequence(build, dict, 0, 0, 0, recs.data(), static_cast<uint32_t>(recs.size()),
                                              0, end, &next, 7, mode);
  }
  uint32_t ArcCount(uint32_t s) {
    FSTState* st = build->BorrowStateFn(s);
    return st == nullptr ? 0 : st->nbrArcs + st->nbrEpsilonArcs;
  }
  LoadedAcMod m;
  hmmdict* dict = nullptr;
  FSTBuild* build = nullptr;
  uint32_t next = 2;
  std::map<uint16_t, int16_t> unitHmm;
};

TEST_F(AddWordSequenceTest, SharedPrefixesBranchOnce) {
  uint32_t end = 1;
  ASSERT_FALSE(Add({{5, {0, 1}}, {6, {2}}}, kWordSequenceWordsOnly, &end));
  ASSERT_FALSE(Add({{5, {0, 1}}, {7, {3}}}, kWordSequenceWordsOnly, &end));
  EXPECT_EQ(ArcCount(0), 1u) << "the first HMM of the shared word";
  // 0 -h0-> 2 -h1/5-> 3, then 3 branches to the two last words.
  EXPECT_EQ(ArcCount(2), 1u);
  EXPECT_EQ(ArcCount(3), 2u);
  EXPECT_EQ(next, 4u);
  EXPECT_EQ(CompareOutputLanguages(ReadFst(build), Strings({{5, 6}, {5, 7}})), "same");
  // Word weights sit on the first HMM of each word, whose state is tagged.
  EXPECT_EQ(build->BorrowStateFn(0)->arcs[0].weight, 7);
  EXPECT_EQ(build->BorrowStateFn(2)->arcs[0].weight, 0);
  EXPECT_NE(build->BorrowStateFn(3)->Flags() & FSTFlagStateIsTagged, 0u);
}

// A sequence that ends with a word an earlier one also ended with does not
// run on from the end state, so the grammar accepts no longer sequences.
TEST_F(AddWordSequenceTest, APrefixThatEndsAnotherSequenceStaysOpen) {
  uint32_t end = 1;
  ASSERT_FALSE(Add({{5, {0}}}, kWordSequenceWordsOnly, &end));
  ASSERT_FALSE(Add({{5, {0}}, {6, {1}}}, kWordSequenceWordsOnly, &end));
  EXPECT_EQ(ArcCount(1), 0u) << "nothing leaves the end state";
  EXPECT_EQ(CompareOutputLanguages(ReadFst(build), Strings({{5}, {5, 6}})), "same");
}

TEST_F(AddWordSequenceTest, TagMarkersByMode) {
  struct Case {
    uint32_t mode;
    std::vector<Word> words;
    std::vector<std::vector<int32_t>> accepted;
    bool epsilonAtStart;
  } cases[] = {
      // Only tag markers: one epsilon arc from start to end.
      {kWordSequenceWordsOnly, {{40, {}, kNBestTagKind}, {41, {}, kNBestTagKind}}, {{}}, true},
      {kWordSequenceWordsOnly, {{40, {}, kNBestTagKind}, {5, {0}}}, {{5}}, false},
      // Tags output their label on epsilon-input arcs.
      {kWordSequenceWithTags, {{40, {}, kNBestTagKind}, {5, {0}}, {41, {}, kNBestTagKind}}, {{40, 5, 41}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    TearDown();
    SetUp();
    uint32_t end = 1;
    ASSERT_FALSE(Add(c.words, c.mode, &end));
    EXPECT_EQ(CompareOutputLanguages(ReadFst(build), Strings(c.accepted)), "same");
    EXPECT_EQ((build->BorrowStateFn(0)->Flags() & FSTFlagStateHasEpsilon) != 0, c.epsilonAtStart);
  }
}

// The first and last HMMs of a sequence of speech units become triphones
// with the outer units; a one-HMM word gets both word-position flags.
TEST_F(AddWordSequenceTest, TriphonesAtTheEnds) {
  uint32_t end = 1;
  ASSERT_FALSE(Add({{5, {unitHmm[1]}}}, kWordSequenceWordsOnly, &end));
  uint16_t want = 0;
  ASSERT_FALSE(dict->InsertTriphone(Triphone{0, 1, 0, 3}, &want));
  ASSERT_EQ(ArcCount(0), 1u);
  EXPECT_EQ(build->BorrowStateFn(0)->arcs[0].input, want);
  EXPECT_EQ(build->BorrowStateFn(0)->arcs[0].target, 1u);
  // Two units: the first gets (outer, a, b) flag 1, the last (a, b, outer) flag 2.
  ASSERT_FALSE(Add({{6, {unitHmm[1], unitHmm[2]}}}, kWordSequenceWordsOnly, &end));
  uint16_t first = 0, last = 0;
  ASSERT_FALSE(dict->InsertTriphone(Triphone{0, 1, 2, 1}, &first));
  ASSERT_FALSE(dict->InsertTriphone(Triphone{1, 2, 0, 2}, &last));
  std::set<int32_t> inputs;
  for (uint32_t s = 0; s < next; ++s) {
    FSTState* st = build->BorrowStateFn(s);
    for (uint32_t k = 0; st != nullptr && k < st->nbrArcs; ++k) inputs.insert(st->arcs[k].input);
  }
  EXPECT_TRUE(inputs.count(first) && inputs.count(last));
  // No end state given: the path's last state is handed out.
  uint32_t open = FSTNoStateId;
  ASSERT_FALSE(Add({{7, {0, 1}}}, kWordSequenceWordsOnly, &open));
  EXPECT_GE(open, 2u);
  EXPECT_EQ(ArcCount(open), 0u);
}

// Seeded lists of word sequences (words of one or two HMMs, so that
// sequences share prefixes and suffixes): the grammar of each list accepts
// exactly its sequences, by OpenFst.
TEST_F(AddWordSequenceTest, RandomListsGiveTheirOwnLanguage) {
  std::mt19937 rng(5);
  const std::map<uint32_t, std::vector<int16_t>> hmmsOf = {{5, {0}}, {6, {1, 2}}, {7, {2}}, {8, {3, 0}}};
  for (uint32_t round = 0; round < 12; ++round) {
    TearDown();
    SetUp();
    std::vector<std::vector<int32_t>> list;
    const uint32_t n = 1 + rng() % 8;
    for (uint32_t i = 0; i < n; ++i) {
      std::vector<int32_t> seq(1 + rng() % 4);
      for (int32_t& w : seq) w = static_cast<int32_t>(5 + rng() % 4);
      list.push_back(seq);
      std::vector<Word> words;
      for (int32_t w : seq) words.push_back({static_cast<uint32_t>(w), hmmsOf.at(static_cast<uint32_t>(w))});
      uint32_t end = 1;
      ASSERT_FALSE(Add(words, kWordSequenceWordsOnly, &end));
      ASSERT_EQ(end, 1u);
    }
    FstDesc built = ReadFst(build);
    // The grammar's label-0 loops at both ends.
    built.arcs.push_back({0, 0, 0, 0, 0});
    built.arcs.push_back({1, 1, 0, 0, 0});
    EXPECT_EQ(CompareOutputLanguages(built, Strings(list)), "same") << "round " << round << "\n"
                                                                     << DescribeFst(built);
  }
}

}  // namespace

// The word-pair builder over the same first pass: every sequence a chain
// of its own between pause brackets; output words carry the weighted word
// penalty, the opening pause follows the root and the closing ones may end
// the utterance; each word's states end with the last-state bit and its
// index.
TEST_F(SecondPassBuilderTest, WordPairBuilderGivesOneChainPerSequence) {
  kctx.config.params[0x17DFE9B0u] = 300;  // the word penalty
  kctx.config.params[kFstParamGrammarWeight] = 50;
  FirstPass(0, 12);
  FstDpWordPairCtxBuilder* wpb = nullptr;
  ASSERT_FALSE(FstDpWordPairCtxBuilder::Create(A(), A(), &wpb));
  ASSERT_FALSE(wpb->Build(first, 5)) << LastText();
  EXPECT_EQ(wpb->BorrowResult(), nullptr);
  WordPairContext* wp = wpb->BorrowWordPairContext();
  ASSERT_NE(wp, nullptr);
  EXPECT_EQ(wpb->BorrowContext(), static_cast<IContext*>(wp));
  EXPECT_EQ(wp->BorrowSourceIContext(), &kctx);
  ASSERT_NE(kctx.kept, nullptr) << "the first-pass result goes back to its context";

  const WordPairInfo* info = wp->BorrowInfo();
  const uint32_t W = info->wordCount;
  EXPECT_EQ(info->startWordId, 0u);
  EXPECT_EQ(info->stopWordId, 1u);
  const uint32_t* syntax = wp->BorrowSyntax();
  const uint32_t* bow = wp->BorrowBeginOfWords();
  const uint16_t* props = wp->BorrowWordProp();
  const uint16_t* pens = wp->BorrowWordPenalties();
  const uint16_t* dict = static_cast<const uint16_t*>(wp->BorrowStateDict());
  const ModifiableID2IDMap* map = wp->BorrowTranslationIdMap();
  // Per word: label, property, penalty, the labels of its followers, states.
  using Row = std::tuple<uint32_t, uint16_t, uint16_t, std::vector<uint32_t>, std::vector<uint16_t>>;
  std::multiset<Row> rows;
  for (uint32_t w = 0; w < W; ++w) {
    uint32_t label = 0;
    EXPECT_TRUE(map->Lookup(w, &label));
    std::vector<uint32_t> next;
    for (uint32_t i = syntax[w]; i < syntax[w + 1]; ++i) {
      uint32_t l = 0;
      EXPECT_TRUE(map->Lookup(syntax[i], &l));
      next.push_back(l);
    }
    std::vector<uint16_t> states;
    ASSERT_EQ(bow[w + 1] - bow[w], 1u);
    uint32_t q = bow[bow[w]];
    while ((dict[q] & kWpLastState) == 0) states.push_back(dict[q++]);
    states.push_back(dict[q] & ~kWpLastState);
    EXPECT_EQ(uint32_t{dict[q + 1]} | uint32_t{dict[q + 2]} << 16, w);
    EXPECT_EQ(bow[bow[w] + 1], q + 3) << "pronunciations follow each other";
    rows.insert(Row{label, props[w], pens[w], next, states});
  }
  const std::vector<uint16_t> pause = {1, 2, 3};
  const std::multiset<Row> want = {
      Row{0, kWpPropAfterRoot, 0, {1, 2}, pause},
      Row{1, kWpPropOutput, 150, {0}, {4, 5, 6}},
      Row{2, kWpPropOutput, 150, {0}, {7, 8, 9}},
      Row{0, kWpPropFinal, 0, {}, pause},
      Row{0, kWpPropFinal, 0, {}, pause},
  };
  EXPECT_EQ(rows, want);
  EXPECT_EQ(W, 5u);
  EXPECT_EQ(syntax[0], W + 1);
  EXPECT_EQ(syntax[W], W + 1 + 4) << "four follower entries";

  // A second pass over the built context hears w1 again.
  WordPairDp* second = nullptr;
  ASSERT_FALSE(WordPairDp::Create(A(), A(), nullptr, type, wp, &dcf, frames, &second)) << LastText();
  EXPECT_FALSE(Pass(second, 12)) << LastText();
  WordPairDpResultBuilder* rb = nullptr;
  ASSERT_FALSE(WordPairDpResultBuilder::Create(A(), A(), &rb));
  EXPECT_FALSE(rb->Build(second, 3)) << LastText();
  ASSERT_NE(rb->BorrowComposite(), nullptr);
  INBestResult* r = rb->BorrowComposite();
  NBestHypothesis* best = nullptr;
  ASSERT_FALSE(r->FetchHypothesis(0, &best));
  std::vector<uint32_t> words;
  for (uint32_t w = 0; w < best->nbrWords; ++w) words.push_back(best->words[w].id);
  EXPECT_EQ(words, std::vector<uint32_t>{1});
  EXPECT_FALSE(r->ReturnHypothesis(best));
  EXPECT_FALSE(OOC_PlacementDeleteObject(A(), rb));
  EXPECT_FALSE(OOC_PlacementDeleteObject(A(), second));
  EXPECT_FALSE(OOC_PlacementDeleteObject(A(), wpb));
}

TEST_F(SecondPassBuilderTest, WordPairBuilderLeavesNothingOnAFailedAllocation) {
  FirstPass(0, 12);
  uint64_t points = AllocFailureSweep([&](OOCAllocator& a) -> Error {
    FstDpWordPairCtxBuilder* wpb = nullptr;
    VX_TRY(FstDpWordPairCtxBuilder::Create(a, a, &wpb));
    Error e = wpb->Build(first, 5);
    if (!e && wpb->BorrowContext() == nullptr) e = err_GenerateErrorInternal();
    kctx.Drop();
    Error d = OOC_PlacementDeleteObject(a, wpb);
    return e ? e : d;
  });
  EXPECT_GT(points, 10u);
}

TEST_F(SecondPassBuilderTest, WordPairBuilderWithoutAPathHandsBackNothing) {
  FirstPass(0, 4);
  FstDpWordPairCtxBuilder* wpb = nullptr;
  ASSERT_FALSE(FstDpWordPairCtxBuilder::Create(A(), A(), &wpb));
  ASSERT_FALSE(wpb->Build(first, 5)) << LastText();
  EXPECT_EQ(wpb->BorrowContext(), nullptr);
  EXPECT_EQ(kctx.kept, nullptr);
  EXPECT_FALSE(OOC_PlacementDeleteObject(A(), wpb));
}

}  // namespace orvex
