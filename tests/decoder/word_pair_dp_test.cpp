#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "decoder/word_pair_fixture.h"
#include "decoder/dp_base.h"

namespace orvex {
namespace {

// Costs that force one timing: each state id has a planned position in the
// utterance (2 frames per position) and a bias; off-plan it costs 200 more.
struct Plan {
  std::map<uint32_t, std::pair<uint32_t, int16_t>> at;  // id -> (position, bias)
  int16_t operator()(uint32_t f, uint32_t id) const {
    auto it = at.find(id);
    if (it == at.end()) return 50;
    return static_cast<int16_t>(it->second.second + (it->second.first == f / 2 ? 0 : 200));
  }
  void Word(const std::vector<uint16_t>& states, uint32_t firstPos, int16_t bias) {
    for (size_t i = 0; i < states.size(); ++i) at[states[i]] = {firstPos + static_cast<uint32_t>(i), bias};
  }
};

// sil (a | b) x sil2: two arcs end x in the same frame.
WpGrammar TwoArcsIntoOneWord() {
  WpGrammar g;
  g.words.resize(5);
  g.words[0].prons = {{1, 2, 3}};
  g.words[0].followers = {1, 2};
  g.words[1].prons = {{4, 5, 6}};
  g.words[1].followers = {3};
  g.words[2].prons = {{7, 8, 9}};
  g.words[2].followers = {3};
  g.words[3].prons = {{10, 11, 12}};
  g.words[3].followers = {4};
  g.words[4].prons = {{13, 14, 15}};
  g.words[4].prop = kWpWordFinal;
  for (uint32_t w = 1; w <= 3; ++w) {
    g.words[w].prop = kWpWordOutput;
    g.words[w].penalty = 10;
  }
  return g;
}

Plan TwoArcsPlan() {
  Plan p;
  p.Word({1, 2, 3}, 0, 0);
  p.Word({4, 5, 6}, 3, 4);
  p.Word({7, 8, 9}, 3, 1);
  p.Word({10, 11, 12}, 6, 0);
  p.Word({13, 14, 15}, 9, 0);
  return p;
}

TEST_F(WordPairDpTest, PathsComeInTheOraclesOrder) {
  struct Case {
    const char* name;
    std::function<WpGrammar()> grammar;
    std::function<int16_t(uint32_t, uint32_t)> cost;
    uint32_t frames;
    uint32_t finalTokens;  // tokens left for the extraction
    bool skips;
  } cases[] = {
      {"three final tokens", SilWordsSil, PlannedCost, 18, 3, false},
      {"one final token, alternatives", TwoArcsIntoOneWord, TwoArcsPlan(), 24, 1, false},
      // The middle states of the words cost 300 in every frame: the best
      // paths skip them.
      {"skips",
       SilWordsSil,
       [](uint32_t f, uint32_t id) {
         return static_cast<int16_t>(id % 3 == 2 && id != 14 ? 300 : PlannedCost(f, id));
       },
       18, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WpGrammar g = c.grammar();
    model.SetSkip(c.skips ? 1 : 0);
    Load(g);
    costs.cost = c.cost;
    ASSERT_FALSE(Decode(c.frames)) << err_LastInfo().text;
    EXPECT_EQ(costs.MaxCallsPerFrameAndState(), 1u) << "a cost is computed once per frame and state";
    const std::vector<WpPath> oracle = WpOracle(g, c.frames, c.cost, 6, c.skips);
    if (c.skips) {
      ASSERT_LT(oracle[0].cost, WpOracle(g, c.frames, c.cost)[0].cost) << "the best path skips";
    }
    ASSERT_GE(oracle.size(), 2u);
    std::vector<Node> nodes = Nodes(1);
    EXPECT_EQ(dp->ActiveCount(), c.finalTokens);
    ASSERT_EQ(nodes.size(), 1u);
    const int32_t firstTotal = nodes[0].total;
    // A second request continues the list; the first node keeps its total.
    nodes = Nodes(static_cast<uint32_t>(oracle.size()) + 3);
    ASSERT_EQ(nodes.size(), oracle.size());
    EXPECT_EQ(nodes[0].total, firstTotal);
    for (size_t i = 0; i < oracle.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(nodes[i].total, oracle[i].cost);
      EXPECT_EQ(nodes[i].words, oracle[i].words);
      EXPECT_EQ(nodes[i].ends, oracle[i].ends);
    }
    // Every token is exhausted now.
    for (WordPairToken* t = dp->ActiveTokens(); t != nullptr; t = t->next) {
      EXPECT_EQ(t->score, kWpNoScore);
      EXPECT_EQ(t->record, nullptr);
    }
  }
}

// Single-state words make token counts and best tokens easy to follow.
WpGrammar OneStateWords(std::vector<uint32_t> followers, uint16_t finalMask) {
  WpGrammar g;
  g.words.resize(4);
  for (uint32_t w = 0; w < 4; ++w) {
    g.words[w].prons = {{static_cast<uint16_t>(w + 1)}};
    g.words[w].prop = (finalMask >> w) & 1 ? kWpWordFinal : 0;
  }
  g.words[0].followers = std::move(followers);
  return g;
}

TEST_F(WordPairDpTest, SearchBehaviours) {
  struct Case {
    const char* name;
    std::function<void(WordPairDpTest&)> run;
  } cases[] = {
      {"a switched-off start word gives no tokens",
       [](WordPairDpTest& t) {
         WpGrammar g = SilWordsSil();
         t.Load(g, [](WpGrammar& x) { x.SwitchOff(0); });
         ASSERT_FALSE(t.Start());
         EXPECT_EQ(t.dp->ActiveCount(), 0u);
         EXPECT_EQ(t.dp->ActiveTokens(), nullptr);
         for (int f = 0; f < 5; ++f) ASSERT_FALSE(t.Step());
         EXPECT_TRUE(t.Nodes(3).empty());
       }},
      {"followers are filtered when the decoder is made",
       [](WordPairDpTest& t) {
         // c (word 3) is off at construction and the cheapest word after it;
         // a (word 1) the other way round.
         WpGrammar g = SilWordsSil();
         t.Load(g, [](WpGrammar& x) { x.SwitchOff(3); });
         g.masks.assign(g.masks.size(), 0xFF);
         g.SwitchOff(1);
         uint32_t n = 0;
         const uint32_t* f = t.dp->FilteredFollowers(0, &n);
         EXPECT_EQ(std::vector<uint32_t>(f, f + n), (std::vector<uint32_t>{1, 2}));
         t.costs.cost = [](uint32_t fr, uint32_t id) {
           return id >= 10 && id <= 12 ? int16_t{0} : PlannedCost(fr, id);
         };
         ASSERT_FALSE(t.Decode(18));
         std::vector<WordPairDpTest::Node> nodes = t.Nodes(5);
         ASSERT_EQ(nodes.size(), 2u);
         EXPECT_EQ(nodes[0].words, (std::vector<uint32_t>{0, 2, 4}));
         EXPECT_EQ(nodes[1].words, (std::vector<uint32_t>{0, 1, 4}));
       }},
      {"an equal score names a final word's token best, not another's",
       [](WordPairDpTest& t) {
         // Frame 0: the start token (word 0) and the entries of words 1
         // (not final) and 2 (final), all at cost 10; entries are made in
         // follower order.
         for (auto order : {std::vector<uint32_t>{1, 2}, std::vector<uint32_t>{2, 1}}) {
           WpGrammar g = OneStateWords(order, 0b0100);
           t.Load(g);
           t.costs.cost = [](uint32_t, uint32_t) { return int16_t{10}; };
           ASSERT_FALSE(t.Start());
           ASSERT_FALSE(t.Step());
           ASSERT_NE(t.dp->BestState(), nullptr);
           EXPECT_EQ(t.dp->BestState(), t.dp->StateDict() + g.bow[g.bow[2]]) << "order " << order[0];
           EXPECT_EQ(t.dp->Normalizer(), 10);
         }
       }},
      {"trailing silence is reported from the 31st final frame on",
       [](WordPairDpTest& t) {
         // Word 0 (final) loops on itself through word 1 (not final), which
         // becomes the best word in frame 36.
         WpGrammar g = OneStateWords({1}, 0b0001);
         g.words[1].followers = {0};
         t.Load(g);
         t.ctx->config.params[kDpParamTrailingSilenceMs] = 300;
         t.costs.cost = [](uint32_t f, uint32_t id) {
           const bool late = f >= 35;
           return static_cast<int16_t>((id == 1) != late ? 0 : 100);
         };
         ASSERT_FALSE(t.Start());
         EXPECT_EQ(t.dp->TrailingSilenceThreshold(), 30u);
         // Word 1's token takes its better entry in frame 36 after the best
         // rule ran, so the best token leaves word 0 in frame 37.
         for (uint32_t f = 1; f <= 36; ++f) {
           ASSERT_FALSE(t.Step());
           EXPECT_EQ(t.dp->TrailingSilenceCount(), f);
           EXPECT_EQ(t.dp->IsInTrailingSilence(), f >= 31) << f;
         }
         ASSERT_FALSE(t.Step());
         EXPECT_EQ(t.dp->TrailingSilenceCount(), 0u) << "the best token left the final word";
         EXPECT_FALSE(t.dp->IsInTrailingSilence());
       }},
      {"the beam control turns on in frame 12 and moves the beam in 13",
       [](WordPairDpTest& t) {
         // Word 0 stays alone until frame 12, when 20 one-state
         // pronunciations of word 1 come inside the beam.
         WpGrammar g = OneStateWords({1}, 0b0011);
         g.words[1].prons.clear();
         for (uint16_t s = 10; s < 30; ++s) g.words[1].prons.push_back({s});
         t.Load(g);
         t.ctx->config.params[kWpParamAccuracy] = 8;
         t.costs.cost = [](uint32_t f, uint32_t id) { return static_cast<int16_t>(id >= 10 && f < 11 ? 5000 : 0); };
         ASSERT_FALSE(t.Start());
         EXPECT_EQ(t.dp->MaxBeam(), 2500u);
         EXPECT_EQ(t.dp->ThresholdMargin(), 512);
         for (int f = 1; f <= 11; ++f) {
           ASSERT_FALSE(t.Step());
           EXPECT_EQ(t.dp->BeamControlOn(), 0u) << f;
           EXPECT_EQ(t.dp->ActiveCount(), 1u) << f;
         }
         ASSERT_FALSE(t.Step());
         EXPECT_EQ(t.dp->ActiveCount(), 21u);
         EXPECT_EQ(t.dp->BeamControlOn(), 1u);
         EXPECT_EQ(t.dp->Beam(), 2500) << "the frame that turns it on keeps the beam";
         ASSERT_FALSE(t.Step());
         // Load 1 x 2500 >> 3 = 312, ratio 312 x 128 = 39936, d = 8 - 21:
         // x = -13 x 25 x 39936 = -12979200, x >> 14 = -793.
         EXPECT_EQ(t.dp->Beam(), 2500 - 793);
       }},
      {"a beam step is at most two thirds down",
       [](WordPairDpTest& t) {
         WpGrammar g = OneStateWords({1}, 0b0011);
         g.words[1].prons.clear();
         for (uint16_t s = 10; s < 60; ++s) g.words[1].prons.push_back({s});
         t.Load(g);
         t.ctx->config.params[kWpParamAccuracy] = 100;
         t.costs.cost = [](uint32_t, uint32_t) { return int16_t{0}; };
         ASSERT_FALSE(t.Start());
         for (int f = 0; f < 12; ++f) ASSERT_FALSE(t.Step());
         t.ctx->config.params[kWpParamAccuracy] = 1;
         // The target is read at the utterance start only: the run goes on.
         int16_t before = t.dp->Beam();
         for (int f = 0; f < 8; ++f) {
           ASSERT_FALSE(t.Step());
           EXPECT_GE(t.dp->Beam(), before / 3);
           EXPECT_LE(t.dp->Beam(), 2500);
           before = t.dp->Beam();
         }
       }},
      {"a cost shift of 1 halves the beam constants",
       [](WordPairDpTest& t) {
         t.model.SetShift(1);
         WpGrammar g = OneStateWords({1}, 0b0011);
         t.Load(g);
         EXPECT_EQ(t.dp->ThresholdMargin(), 256);
         EXPECT_EQ(t.dp->MaxBeam(), 1250u);
         ASSERT_FALSE(t.Start());
         ASSERT_FALSE(t.Step());
         EXPECT_EQ(t.dp->MaxBeam(), 1250u) << "the floor of the maximum beam is 625";
         t.model.SetShift(0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.run(*this);
    Drop();
  }
}

// The best token may be pruned in the frame that names it best (a
// last-state token takes the best rule before its pruning test): the
// trailing-silence step reads the state that was kept.
TEST_F(WordPairDpTest, BestTokenPrunedInItsFrame) {
  // Word 0 (final, one state) costs 4000 in frame 3: its token is named best
  // (no other token) and pruned; word 1 was entered in frame 2 and is pruned
  // too in frame 3.
  WpGrammar g = OneStateWords({1}, 0b0001);
  Load(g);
  ctx->config.params[kDpParamTrailingSilenceMs] = 10;
  costs.cost = [](uint32_t f, uint32_t) { return static_cast<int16_t>(f == 3 ? 4000 : 0); };
  ASSERT_FALSE(Start());
  for (int f = 0; f < 3; ++f) ASSERT_FALSE(Step());
  ASSERT_FALSE(Step());
  EXPECT_EQ(dp->ActiveCount(), 0u) << "every token is pruned";
  EXPECT_EQ(dp->BestState(), dp->StateDict()) << "the state of the pruned best token";
  EXPECT_EQ(dp->TrailingSilenceCount(), 4u);
  ASSERT_FALSE(Step());
  EXPECT_EQ(dp->TrailingSilenceCount(), 0u) << "a frame without tokens is not trailing silence";
}

// A backtrace record takes up to 64000 references; one more is the
// overflow, and the count stays at the limit.
TEST_F(WordPairDpTest, BacktraceReferencesStopAt64000) {
  WpGrammar g = OneStateWords({1}, 0b0001);
  Load(g);
  ParBtRecord record{};
  record.refCount = static_cast<uint16_t>(kWpMaxRefCount - 1);
  ASSERT_FALSE(dp->AddRef(&record));
  EXPECT_EQ(record.refCount, kWpMaxRefCount);
  const Error e = dp->AddRef(&record);
  EXPECT_EQ(e.Kind(), static_cast<uint32_t>(VX_ERRKIND_LIMIT));
  EXPECT_STREQ(err_LastInfo().text, "Word Pair DP: Backtrace Overflow");
  EXPECT_EQ(record.refCount, kWpMaxRefCount);
}

// Steady state: no allocation per frame once the free lists hold enough.
TEST_F(WordPairDpTest, NoAllocationPerFrameInSteadyState) {
  WpGrammar g = SilWordsSil();
  g.words[4].followers = {0};
  Load(g);
  ASSERT_FALSE(frames->ReallocArray(400));
  costs.cost = [](uint32_t f, uint32_t id) { return PlannedCost(f % 18, id); };
  ASSERT_FALSE(Start());
  // The garbage arrays grow by 151 entries at frames 0 and 150: the count
  // runs between their growths.
  for (int f = 0; f < 160; ++f) ASSERT_FALSE(Step());
  const uint64_t before = heap.TotalAllocations();
  for (int f = 0; f < 120; ++f) ASSERT_FALSE(Step());
  EXPECT_EQ(heap.TotalAllocations(), before);
}

TEST_F(WordPairDpTest, AllocationFailures) {
  WpGrammar g = TwoArcsIntoOneWord();
  g.Layout();
  WpContext c(&g);
  c.acmod = &model;
  const Plan plan = TwoArcsPlan();
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    ScriptedCosts sc;
    sc.cost = plan;
    DistCalcFunc f = sc.Funcs();
    ElementArray* fr = nullptr;
    VX_TRY(ElementArray::Create(a, a, 30, 1, &fr));
    WordPairDp* d = nullptr;
    Error e = WordPairDp::Create(a, a, nullptr, nullptr, &c, &f, fr, &d);
    if (!e) e = d->InitNewUtterance(0);
    for (uint32_t t = 0; !e && t < 24; ++t) {
      e = fr->AppendCopy(nullptr);
      sc.StartFrame(t);
      if (!e) e = d->Process();
    }
    WordPairDpResultBase* base = nullptr;
    if (!e) e = d->BorrowResultBase(&base);
    WpHypNode* first = nullptr;
    uint32_t n = 0;
    if (!e) e = base->MakeNodes(3, &first, &n);
    if (!e && n != 2) e = err_GenerateErrorInternal();
    if (d != nullptr) (void)OOC_PlacementDeleteObject(a, d);
    ElementArray::Delete(fr);
    return e;
  });
  EXPECT_EQ(c.refs, 0);
}

}  // namespace
}  // namespace orvex
