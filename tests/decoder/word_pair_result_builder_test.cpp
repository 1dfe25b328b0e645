/*
 * Decodes small grammars with scripted costs, turns the decoder's paths into an n-best result and
 * compares scores, penalties, word times, duplicates and tag entries with figures worked out by
 * hand. A typical test loads a grammar, sets the costs, decodes, builds, and reads the result
 * through interfaces queried from the composite. The grammar must stay alive meanwhile, because
 * the context lends its arrays to the decoder. The fixture keeps one builder for the whole test,
 * while each Load makes a new decoder.
 */
#include <gtest/gtest.h>

#include <vector>

#include "decoder/word_pair_fixture.h"
#include "decoder/wordpair/word_pair_result_builder.h"
#include "result/nbest_result.h"
#include "result/tag_result.h"

namespace orvex {
namespace {

// A copy of a fetched hypothesis, kept after ReturnHypothesis. Read state ids from states: the
// stateIds pointers inside words still refer to the hypothesis's own data.
struct Hyp {
  int32_t score;
  uint32_t confidence;
  int32_t lmScore;
  std::vector<uint32_t> ids;
  std::vector<NBestWord> words;
  std::vector<std::vector<uint16_t>> states;
};

class WordPairBuilderTest : public WordPairDpTest {
 public:
  // The builder is allocated from the fixture's heap, so it must go before the base TearDown,
  // which expects no live blocks.
  void TearDown() override {
    if (builder != nullptr) {
      EXPECT_FALSE(OOC_PlacementDeleteObject(A(), builder));
    }
    builder = nullptr;
    WordPairDpTest::TearDown();
  }
  // Creates the builder on first use and keeps it for later calls, so tests with several cases
  // also check that a rebuild carries nothing over. m caps the number of hypotheses.
  Error Build(uint32_t m) {
    if (builder == nullptr) VX_TRY(WordPairDpResultBuilder::Create(A(), A(), &builder));
    return builder->Build(dp, m);
  }
  INBestResult* NBest() {
    void* p = nullptr;
    EXPECT_FALSE(builder->BorrowComposite()->QueryInterface(VX_IID_INBESTRESULT, &p));
    return static_cast<INBestResult*>(p);
  }
  // Returns null when the result has no tag part; the query itself still succeeds, so null is an
  // answer here and not an error.
  ITagResult* Tags() {
    void* p = nullptr;
    EXPECT_FALSE(builder->BorrowComposite()->QueryInterface(VX_IID_ITAGRESULT, &p));
    return static_cast<ITagResult*>(p);
  }
  std::vector<Hyp> Hyps() {
    std::vector<Hyp> out;
    INBestResult* r = NBest();
    uint32_t n = 0;
    EXPECT_FALSE(r->GetNbrHypotheses(&n));
    for (uint32_t i = 0; i < n; ++i) {
      NBestHypothesis* h = nullptr;
      EXPECT_FALSE(r->FetchHypothesis(i, &h));
      Hyp x{h->score, h->confidence, h->lmScore, {}, {}, {}};
      for (uint32_t j = 0; j < h->nbrWords; ++j) {
        x.ids.push_back(h->words[j].id);
        x.words.push_back(h->words[j]);
        x.states.emplace_back(h->words[j].stateIds, h->words[j].stateIds + h->words[j].nbrStates);
      }
      EXPECT_FALSE(r->ReturnHypothesis(h));
      out.push_back(x);
    }
    return out;
  }
  WordPairDpResultBuilder* builder = nullptr;
  FakeContext source{VX_DPID_FST, "first pass"};
};

// sil (a | b | c) sil2, b best, then a, then c; word penalties 10.
TEST_F(WordPairBuilderTest, HypothesesOfOutputWords) {
  struct Case {
    const char* name;
    bool withSource;
    uint32_t m;
    std::vector<std::vector<uint32_t>> ids;
  } cases[] = {
      {"without a source context one path is extracted", false, 5, {{2}}},
      {"the source context's second-pass count", true, 5, {{2}, {1}, {3}}},
      {"the capacity", true, 2, {{2}, {1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WpGrammar g = SilWordsSil();
    Load(g);
    // The count is set in every case but matters only through ctx->source. With the source
    // attached, the smaller of 5 and m limits the list, and the grammar itself has just three
    // paths.
    source.config.params[kWpParamSecondPassNBest] = 5;
    ctx->source = c.withSource ? &source : nullptr;
    costs.cost = PlannedCost;
    ASSERT_FALSE(Decode(18));
    ASSERT_FALSE(Build(c.m)) << err_LastInfo().text;
    ASSERT_EQ(Tags(), nullptr) << "no tag part without state backtrace";
    std::vector<Hyp> hyps = Hyps();
    ASSERT_EQ(hyps.size(), c.ids.size());
    for (size_t i = 0; i < hyps.size(); ++i) EXPECT_EQ(hyps[i].ids, c.ids[i]) << i;
    // b: 6 frames of bias 2 and its penalty end at 12 + 10 = 22 after frame
    // 12; the path's total is 32. P = 10 (the first non-zero penalty), F = 1.
    EXPECT_EQ(hyps[0].score, 32 - 10);
    EXPECT_EQ(hyps[0].lmScore, 10);
    const NBestWord& w = hyps[0].words[0];
    EXPECT_EQ(w.score, 22 - 10);
    EXPECT_EQ(w.beginFrame, 6u);
    EXPECT_EQ(w.endFrame, 12u);
    EXPECT_EQ(w.lmScore, 10);
    EXPECT_EQ(w.state, 0u);
    EXPECT_EQ(hyps[0].states[0], (std::vector<uint16_t>{7, 8, 9}));
    for (size_t i = 1; i < hyps.size(); ++i) EXPECT_LE(hyps[i].confidence, hyps[i - 1].confidence);
    // The context points into g, which dies with this iteration, so decoder and context are
    // dropped first.
    Drop();
  }
}

// The build's word penalty P and the cost shift.
TEST_F(WordPairBuilderTest, WordPenaltyAndCostShift) {
  struct Case {
    const char* name;
    std::vector<int16_t> penalties;
    uint16_t shift;
    int16_t modelDefault;
    int32_t p;
  } cases[] = {
      {"first non-zero", {0, 0, 300, 0, 0}, 0, 40, 300},
      {"all zero: the model's default", {0, 0, 0, 0, 0}, 0, 40, 40},
      {"shifted scores", {0, 10, 10, 10, 10}, 2, 40, 10},
      // Negative penalties are signed, never 65536 off.
      {"negative first non-zero", {0, 0, -40, 0, 0}, 2, 40, -40},
      {"negative model default", {0, 0, 0, 0, 0}, 2, -40, -40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WpGrammar g = SilWordsSil();
    // P comes from the grammar's table, not from the path taken. With 300 on b alone, the best
    // path goes through a for 6 x 5 = 30 and pays no penalty, yet P is 300 and the score is 30 -
    // 300 = -270.
    for (size_t w = 0; w < c.penalties.size(); ++w) g.words[w].penalty = c.penalties[w];
    model.SetShift(c.shift);
    vx_PutU16LE(model.lang.raw + kLangInfoWordPenalty, static_cast<uint16_t>(c.modelDefault));
    Load(g);
    costs.cost = PlannedCost;
    ASSERT_FALSE(Decode(18));
    std::vector<Node> nodes = Nodes(1);
    ASSERT_EQ(nodes.size(), 1u);
    ASSERT_FALSE(Build(3));
    std::vector<Hyp> hyps = Hyps();
    ASSERT_EQ(hyps.size(), 1u);
    EXPECT_EQ(hyps[0].lmScore, c.p);
    // Only the score is shifted; lmScore stays P. A total of 32 with P = 10 and shift 2 gives 22
    // << 2 = 88. The shift is done on an unsigned value because total - P can be negative.
    EXPECT_EQ(hyps[0].score, static_cast<int32_t>(static_cast<uint32_t>(nodes[0].total - c.p) << c.shift));
    Drop();
  }
  model.SetShift(0);
  vx_PutU16LE(model.lang.raw + kLangInfoWordPenalty, 40);
}

// sil a (s2 | s3): the two paths have the same output word.
WpGrammar TwoSilences() {
  WpGrammar g;
  g.words.resize(4);
  g.words[0].prons = {{1, 2, 3}};
  g.words[0].followers = {1};
  g.words[1].prons = {{4, 5, 6}};
  g.words[1].followers = {2, 3};
  g.words[1].prop = kWpWordOutput;
  g.words[2].prons = {{13, 14, 15}};
  g.words[3].prons = {{16, 17, 18}};
  g.words[2].prop = g.words[3].prop = kWpWordFinal;
  return g;
}

// Word 3 costs what word 2 does plus 3 per frame, so over six frames its path ends 18 higher,
// which fixes the order of the two. Word 1 borrows the ids of 7 to 9 and so their bias: in frame
// 6, id 4 becomes 7 and costs 2.
int16_t TwoSilencesCost(uint32_t f, uint32_t id) {
  if (id >= 16 && id <= 18) return static_cast<int16_t>(3 + PlannedCost(f, id - 3));
  return PlannedCost(f, id >= 4 && id <= 6 ? id + 3 : id);
}

TEST_F(WordPairBuilderTest, DuplicatesAndTheTagPart) {
  for (uint32_t backtrace : {0u, 1u}) {
    SCOPED_TRACE(backtrace);
    WpGrammar g = TwoSilences();
    Load(g);
    ctx->source = &source;
    source.config.params[kWpParamSecondPassNBest] = 5;
    ctx->config.params[kWpParamStateBacktrace] = backtrace;
    costs.cost = TwoSilencesCost;
    ASSERT_FALSE(Decode(18));
    ASSERT_FALSE(Build(5)) << err_LastInfo().text;
    std::vector<Hyp> hyps = Hyps();
    // With state backtrace on, both paths stay, each with its own tag entries.
    ASSERT_EQ(hyps.size(), backtrace ? 2u : 1u) << "the second path repeats the output words";
    for (const Hyp& h : hyps) EXPECT_EQ(h.ids, std::vector<uint32_t>{1});
    ITagResult* tags = Tags();
    if (!backtrace) {
      EXPECT_EQ(tags, nullptr);
      Drop();
      continue;
    }
    ASSERT_NE(tags, nullptr);
    uint32_t n = 0;
    ASSERT_FALSE(tags->GetNbrHypotheses(&n));
    ASSERT_EQ(n, 2u);
    const TagEntry* e = nullptr;
    uint32_t count = 0;
    ASSERT_FALSE(tags->FetchHypothesis(0, &e, &count));
    ASSERT_GE(count, 2u);
    // The first entry is a header of kind 0 whose tiedStateId holds the number of entries after
    // it: 12 of the 13 here.
    EXPECT_EQ(e[0].kind, 0u);
    EXPECT_EQ(e[0].tiedStateId, count - 1);
    // A state entry for every item, a word entry after every last state:
    // 9 states, three of them word ends.
    std::vector<uint32_t> kinds, words, states;
    for (uint32_t i = 1; i < count; ++i) {
      kinds.push_back(e[i].kind);
      if (e[i].kind == 1) words.push_back(e[i].tiedStateId);
      if (e[i].kind == 3) states.push_back(e[i].tiedStateId);
    }
    EXPECT_EQ(words, (std::vector<uint32_t>{0, 1, 2}));
    // The ids come without the kWpLastState bit that Layout sets on 3, 6 and 15 in the dictionary.
    EXPECT_EQ(states, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 13, 14, 15}));
    EXPECT_EQ(count, 1u + 9u + 3u);
    ASSERT_FALSE(tags->ReturnHypothesis(e));
    Drop();
  }
}

TEST_F(WordPairBuilderTest, NoFinalTokenGivesAnEmptyResult) {
  WpGrammar g = SilWordsSil();
  Load(g, [](WpGrammar& x) { x.SwitchOff(0); });
  // With the start word off there is never a token. Decoding still succeeds, and Build must give a
  // result object without hypotheses, not null or an error.
  ASSERT_FALSE(Decode(6));
  ASSERT_FALSE(Build(3));
  ASSERT_NE(builder->BorrowResult(), nullptr);
  EXPECT_TRUE(Hyps().empty());
}

TEST_F(WordPairBuilderTest, AllocationFailures) {
  WpGrammar g = TwoSilences();
  g.Layout();
  WpContext c(&g);
  c.acmod = &model;
  c.source = &source;
  source.config.params[kWpParamSecondPassNBest] = 5;
  // State backtrace makes Build create the tag part as well, so the sweep covers its allocations
  // too.
  c.config.params[kWpParamStateBacktrace] = 1;
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    ScriptedCosts sc;
    sc.cost = TwoSilencesCost;
    DistCalcFunc f = sc.Funcs();
    ElementArray* fr = nullptr;
    VX_TRY(ElementArray::Create(a, a, 30, 1, &fr));
    WordPairDp* d = nullptr;
    WordPairDpResultBuilder* b = nullptr;
    // From here errors are kept in e instead of being returned, so the deletes below run whichever
    // step failed; d and b may still be null there.
    Error e = WordPairDp::Create(a, a, nullptr, nullptr, &c, &f, fr, &d);
    if (!e) e = d->InitNewUtterance(0);
    for (uint32_t t = 0; !e && t < 18; ++t) {
      e = fr->AppendCopy(nullptr);
      sc.StartFrame(t);
      if (!e) e = d->Process();
    }
    if (!e) e = WordPairDpResultBuilder::Create(a, a, &b);
    if (!e) e = b->Build(d, 4);
    if (b != nullptr) (void)OOC_PlacementDeleteObject(a, b);
    if (d != nullptr) (void)OOC_PlacementDeleteObject(a, d);
    ElementArray::Delete(fr);
    return e;
  });
}

}  // namespace
}  // namespace orvex
