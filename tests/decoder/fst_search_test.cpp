// The FST search and decoder over a test context on FSTBuild, with scripted
// costs: with nothing pruned, the N-best order, scores, grammar costs and
// word frames equal an exhaustive Viterbi over the grammar's paths, for
// "sil (w1|w2) sil" and for seeded random small grammars; then the narrow
// cases: the histogram threshold, the active-state limit, trailing silence,
// an FST without initial state, and epsilon arcs.
#include <gtest/gtest.h>

#include <random>

#include "acmod/hmmdict.h"
#include "component/audio_type.h"
#include "context/fst/ictx_fst.h"
#include "decoder/fst/fst_dp.h"
#include "decoder/fst_decoding_fixture.h"
#include "decoder/viterbi_oracle.h"
#include "decoder/scripted_costs.h"
#include "platform/containers/element_array.h"
#include "support/fst_grammar_context.h"
#include "support/fst_testkit.h"
#include "support/recognizer_doubles.h"
#include "support/test_heap.h"

namespace orvex {

namespace {


// Every path of the acyclic grammar from state 0 to a final state, aligned;
// per word sequence the best. A path without words is no result; when it
// is cheaper than every path with words, there is none at all.
std::vector<Hyp> Oracle(const Grammar& g, uint32_t T, const CostFn& cost) {
  std::map<std::vector<uint32_t>, Hyp> best;
  std::vector<FstArcDesc> path;
  int64_t silence = INT64_MAX;
  std::function<void(uint32_t)> walk = [&](uint32_t s) {
    auto st = g.desc.states.find(s);
    if (st != g.desc.states.end() && (st->second.flags & FSTFlagStateIsFinal) != 0 && !path.empty()) {
      Hyp h;
      if (AlignPath(g, path, T, cost, &h)) {
        if (h.words.empty()) {
          silence = std::min(silence, h.cost);
        } else {
          auto it = best.find(h.words);
          if (it == best.end() || h.cost < it->second.cost) best[h.words] = h;
        }
      }
    }
    for (const FstArcDesc& a : g.desc.arcs) {
      if (a.from != s) continue;
      path.push_back(a);
      walk(a.to);
      path.pop_back();
    }
  };
  walk(0);
  std::vector<Hyp> out;
  for (auto& b : best) out.push_back(b.second);
  std::sort(out.begin(), out.end(), [](const Hyp& a, const Hyp& b) { return a.cost < b.cost; });
  if (!out.empty() && silence < out[0].cost) out.clear();
  return out;
}

// Costs of "sil (w1|w2) sil" where word 1 is spoken in frames 6-12: its
// states are cheap there.
int16_t WordOneInFrames6To12(uint32_t t, uint32_t id) {
  const bool speech = t >= 6 && t <= 12;
  if (id <= 3) return static_cast<int16_t>(speech ? 60 : 5 + (t * 7 + id) % 4);
  if (id <= 6) return static_cast<int16_t>(speech ? 8 + (t + id) % 5 : 50);
  return static_cast<int16_t>(speech ? 20 + (t * 3 + id) % 7 : 55);
}

class FstSearchTest : public FstDecodingTest {
 protected:
  void ExpectOracle(const Grammar& g, uint32_t T, const std::string& what) {
    costs.calls.clear();
    ASSERT_FALSE(Run(T)) << err_LastInfo().text;
    const std::vector<Hyp> want = Oracle(g, T, costs.cost);
    const std::vector<Hyp> got = Results();
    ASSERT_EQ(got.size(), std::min<size_t>(want.size(), 10)) << what;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].words, want[i].words) << what << " result " << i;
      EXPECT_EQ(got[i].cost, want[i].cost) << what << " result " << i;
      EXPECT_EQ(got[i].grammar, want[i].grammar) << what << " result " << i;
      EXPECT_EQ(got[i].frames, want[i].frames) << what << " result " << i;
    }
    EXPECT_LE(costs.MaxCallsPerFrameAndState(), 1u) << what;
  }

};

TEST_F(FstSearchTest, SilenceWordSilenceEqualsTheExhaustiveViterbi) {
  costs.cost = WordOneInFrames6To12;
  const Grammar g = SilWordSil();
  Load(g);
  ExpectOracle(g, 20, "sil w sil");
  const std::vector<Hyp> got = Results();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].words, std::vector<uint32_t>{1});
  EXPECT_GE(got[0].frames[0].first, 5u);
  EXPECT_LE(got[0].frames[0].second, 13u);
  // A second utterance with the same decoder gives the same.
  tsTrace.clear();
  ExpectOracle(g, 20, "again");
}

// A word penalty is a signed cost of each word: a negative one lowers the
// cost of every path by its size once per word, also where it makes a
// hypothesis cheaper than the best one of the frame before.
TEST_F(FstSearchTest, ANegativeWordPenaltyIsABonusPerWord) {
  costs.cost = WordOneInFrames6To12;
  // "sil (w1|w2) sil", and "sil (w1 w2 | w2) sil" with paths of two words.
  const std::function<Grammar(int32_t)> grammars[2] = {
      [](int32_t penalty) { return SilWordSil(penalty, penalty); },
      [](int32_t penalty) {
        Grammar g;
        g.hmms = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
        g.Arc(0, 1, 0, 0, 0);
        g.Arc(1, 2, 1, 1, penalty);
        g.Arc(2, 3, 2, 2, penalty);
        g.Arc(1, 3, 2, 2, penalty);
        g.Arc(3, 4, 0, 0, 0);
        g.Final(4);
        return g;
      }};
  for (size_t k = 0; k < 2; ++k) {
    std::map<int32_t, std::vector<Hyp>> byPenalty;
    for (const int32_t penalty : {-200, 0, 200}) {
      const Grammar g = grammars[k](penalty);
      Load(g);
      ExpectOracle(g, 20, "grammar " + std::to_string(k) + " penalty " + std::to_string(penalty));
      byPenalty[penalty] = Results();
    }
    const std::vector<Hyp>& plain = byPenalty[0];
    ASSERT_EQ(plain.size(), 2u) << k;
    for (const int32_t penalty : {-200, 200}) {
      // The same hypothesis (the order may change with the penalty).
      const std::vector<Hyp>& got = byPenalty[penalty];
      ASSERT_EQ(got.size(), plain.size()) << k << " " << penalty;
      for (const Hyp& want : plain) {
        const auto same = std::find_if(got.begin(), got.end(), [&](const Hyp& h) { return h.words == want.words; });
        ASSERT_NE(same, got.end()) << k << " " << penalty;
        const int64_t words = static_cast<int64_t>(want.words.size());
        EXPECT_EQ(same->frames, want.frames) << k << " " << penalty;
        EXPECT_EQ(same->cost, want.cost + penalty * words) << k << " " << penalty;
        EXPECT_EQ(same->grammar, want.grammar + penalty * words) << k << " " << penalty;
      }
    }
  }
}

TEST_F(FstSearchTest, RandomSmallGrammarsEqualTheExhaustiveViterbi) {
  for (uint32_t seed = 1; seed <= 10; ++seed) {
    std::mt19937 rng(seed);
    Grammar g;
    uint16_t next = 1;
    // A tree of states in layers, the last layer final. Paths do not meet
    // again, so each state has one history and the search is exact for
    // every path; two paths may still carry the same words.
    const uint32_t layers = 2 + rng() % 3;
    uint32_t id = 1;
    std::vector<std::vector<uint32_t>> at = {{0}};
    for (uint32_t l = 0; l < layers; ++l) {
      std::vector<uint32_t> layer;
      for (uint32_t k = 1 + rng() % 3; k > 0; --k) {
        const uint32_t s = id++;
        const uint32_t from = at.back()[rng() % at.back().size()];
        const int32_t word = rng() % 4 == 0 ? 0 : static_cast<int32_t>(1 + rng() % 3);
        // A fresh HMM for every arc, so that alignments do not tie.
        std::vector<uint16_t> st;
        for (uint32_t k = 1 + rng() % 3; k > 0; --k) st.push_back(next++);
        g.hmms.push_back(st);
        g.Arc(from, s, static_cast<int32_t>(g.hmms.size() - 1), word, static_cast<int32_t>(rng() % 30));
        layer.push_back(s);
      }
      at.push_back(layer);
    }
    for (uint32_t s : at.back()) g.Final(s);
    std::map<std::pair<uint32_t, uint32_t>, int16_t> table;
    std::mt19937 crng(seed * 77);
    costs.cost = [table, crng](uint32_t t, uint32_t s) mutable {
      auto it = table.find({t, s});
      if (it == table.end()) it = table.emplace(std::make_pair(t, s), static_cast<int16_t>(crng() % 4000)).first;
      return it->second;
    };
    costs.calls.clear();
    Load(g);
    ExpectOracle(g, 12 + seed % 5, "seed " + std::to_string(seed));
  }
}

TEST(FstSearchHistogramTest, TheThresholdInterpolatesInsideTheBucketThatReachesTheLimit) {
  uint32_t h[kSearchHistogramBuckets] = {400, 300, 200, 250, 350};
  EXPECT_EQ(FSTSearch::HistogramThreshold(h, 1500, 1000), 108u);
  EXPECT_EQ(FSTSearch::HistogramThreshold(h, 1000, 1000), 0xFFFFFFFFu) << "not more than allowed";
  uint32_t top[kSearchHistogramBuckets] = {};
  top[93] = 20;
  EXPECT_EQ(FSTSearch::HistogramThreshold(top, 20, 10), 32u * 93 + (32u * (20 + 10 - 20)) / 20);
}

TEST_F(FstSearchTest, AHistogramLimitPrunesToTheBestHypotheses) {
  // Many parallel one-state words; with accuracy 3 only the cheapest few
  // survive the first frame.
  Grammar g;
  g.hmms = {{1}};
  for (int w = 1; w <= 40; ++w) {
    g.hmms.push_back({static_cast<uint16_t>(1 + w)});
    g.Arc(0, 1, w, w, 0);
  }
  g.Final(1);
  costs.cost = [](uint32_t, uint32_t id) { return static_cast<int16_t>(id * 40); };
  ctx.config.params[kFstParamAccuracy] = 3;
  Load(g);
  ASSERT_FALSE(Run(1));
  EXPECT_LE(dp->BorrowSearch()->ActiveCount(), 1u);
  const std::vector<Hyp> got = Results();
  ASSERT_FALSE(got.empty());
  EXPECT_LE(got.size(), 4u) << "only the few best words survive";
  EXPECT_EQ(got[0].words, std::vector<uint32_t>{1});
}

TEST_F(FstSearchTest, The32768thActiveStateIsAcceptedAndTheNextRefused) {
  for (uint32_t targets : {32768u, 32769u}) {
    Grammar g;
    g.hmms = {{1}};
    for (uint32_t s = 1; s <= targets; ++s) {
      g.desc.states[s].flags = FSTFlagStateIsTagged | FSTFlagStateIsFinal;
      g.desc.arcs.push_back({0, s, 0, 1, 0});
    }
    g.desc.states[0].flags = FSTFlagStateIsTagged;
    Load(g);
    Error e = Run(1, 1);
    if (targets == 32768u) {
      EXPECT_FALSE(e) << err_LastInfo().text;
      EXPECT_EQ(dp->BorrowSearch()->ActiveCount(), 32768u);
      // The next frame walks the whole active list, whose last link ends it.
      ASSERT_FALSE(frames->AppendCopy(nullptr));
      costs.StartFrame(1);
      ASSERT_FALSE(dp->Process());
      EXPECT_EQ(dp->BorrowSearch()->ActiveCount(), 32768u) << "the one-state arcs exit again";
    } else {
      EXPECT_EQ(e.Kind(), static_cast<uint32_t>(VX_ERRKIND_LIMIT));
      EXPECT_EQ(err_LastInfo().text, std::string("Exceeding the maximum number of states active in the search!"));
    }
  }
}

TEST_F(FstSearchTest, TrailingSilenceCountsFramesWhoseBestEndsInSilenceAtAFinalState) {
  // w then sil; from frame 8 on the silence is best and ends at the final state.
  costs.cost = [](uint32_t t, uint32_t id) -> int16_t {
    if (id <= 3) return static_cast<int16_t>(t >= 8 ? 1 : 80);
    return static_cast<int16_t>(t >= 8 ? 80 : 1);
  };
  Grammar g;
  g.hmms = {{1, 2, 3}, {4, 5}};
  g.Arc(0, 1, 1, 1, 0);
  g.Arc(1, 2, 0, 0, 0);
  g.Final(2);
  ctx.config.params[kDpParamTrailingSilenceMs] = 30;  // three 10 ms frames
  Load(g);
  ASSERT_FALSE(Run(14)) << err_LastInfo().text;
  std::vector<uint32_t> want(14, 0);
  // The silence's three states are passed by frame 10; every later frame's
  // best hypothesis sits in its last state and exits.
  for (uint32_t t = 10; t < 14; ++t) want[t] = t - 9;
  EXPECT_EQ(tsTrace, want);
  EXPECT_EQ(dp->TrailingSilenceThreshold(), 3u);
  EXPECT_TRUE(dp->IsInTrailingSilence());
}

TEST_F(FstSearchTest, AnFstWithoutInitialStateSearchesNothing) {
  Grammar g = SilWordSil();
  g.desc.initial = FSTNoStateId;
  Load(g);
  ASSERT_FALSE(Run(5));
  EXPECT_EQ(dp->BorrowSearch()->ActiveCount(), 0u);
  EXPECT_EQ(dp->BorrowSearch()->BorrowNBest()->ResultCount(), 0u);
  // No frame at all: EndUtterance still leaves a reset search.
  ASSERT_FALSE(dp->InitNewUtterance(0));
  ASSERT_FALSE(dp->EndUtterance());
  EXPECT_EQ(dp->FramesProcessed(), 0u);
}

TEST_F(FstSearchTest, EpsilonArcsAreFollowedWithTheirWeights) {
  // sil, then either an epsilon arc (weight 4) or w1; then w2, sil. The two
  // ways meet again before w2, so only the best path is exact: with costs
  // that favour each way in turn, the best result is the oracle's best.
  Grammar g;
  g.hmms = {{1, 2}, {3, 4}, {5, 6}};
  g.Arc(0, 1, 0, 0, 0);
  g.Arc(1, 2, 1, 1, 3);
  g.Arc(1, 2, FSTEpsilonId, 0, 4);
  g.Arc(2, 3, 2, 2, 2);
  g.Arc(3, 4, 0, 0, 0);
  g.Final(4);
  Grammar direct;
  direct.hmms = g.hmms;
  direct.Arc(0, 1, 0, 0, 0);
  direct.Arc(1, 2, 1, 1, 3);
  direct.Arc(2, 3, 2, 2, 2);
  direct.Arc(3, 4, 0, 0, 0);
  direct.Final(4);
  Grammar skip;
  skip.hmms = g.hmms;
  skip.Arc(0, 1, 0, 0, 0);
  skip.Arc(1, 3, 2, 2, 2 + 4);
  skip.Arc(3, 4, 0, 0, 0);
  skip.Final(4);
  for (uint32_t w1Cost : {2u, 60u}) {
    SCOPED_TRACE(w1Cost);
    costs.cost = [w1Cost](uint32_t t, uint32_t id) {
      return static_cast<int16_t>(id == 3 || id == 4 ? w1Cost : (t * 13 + id * 7) % 23);
    };
    Load(g);
    ASSERT_FALSE(Run(12)) << err_LastInfo().text;
    const std::vector<Hyp> got = Results();
    std::vector<Hyp> want = Oracle(direct, 12, costs.cost);
    for (const Hyp& h : Oracle(skip, 12, costs.cost)) want.push_back(h);
    std::sort(want.begin(), want.end(), [](const Hyp& a, const Hyp& b) { return a.cost < b.cost; });
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].words, want[0].words);
    EXPECT_EQ(got[0].words.size(), w1Cost == 2 ? 2u : 1u);
    EXPECT_EQ(got[0].cost, want[0].cost);
    EXPECT_EQ(got[0].grammar, want[0].grammar);
    EXPECT_EQ(got[0].frames, want[0].frames);
  }
}

TEST_F(FstSearchTest, WarmFramesAllocateNothing) {
  // After a first utterance has sized the tape, the table and the state
  // pool, the frames of the next one allocate nothing beyond the lattice
  // pools' first blocks.
  costs.cost = [](uint32_t t, uint32_t id) { return static_cast<int16_t>((t * 5 + id * 3) % 17); };
  const Grammar g = SilWordSil();
  Load(g);
  ASSERT_FALSE(Run(40));
  ASSERT_FALSE(dp->InitNewUtterance(0));
  uint64_t before = 0;
  for (uint32_t t = 0; t < 40; ++t) {
    if (t == 3) before = heap.TotalAllocations();
    costs.StartFrame(t);
    ASSERT_FALSE(dp->Process());
  }
  EXPECT_EQ(heap.TotalAllocations(), before);
}

TEST(FstDpSweepTest, ConstructionAndDecodingSurviveAllocationFailures) {
  const Grammar g = SilWordSil();
  ScriptedCosts costs;
  costs.cost = [](uint32_t t, uint32_t id) { return static_cast<int16_t>((t + id) % 9); };
  DistCalcFunc dcf = costs.Funcs();
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    GrammarContext ctx;
    Error e = hmmdict::Create(a, &ctx.model, 0, 4, 16, &ctx.dict);
    for (size_t h = 0; !e && h < g.hmms.size(); ++h) {
      uint16_t id = 0;
      e = ctx.dict->InsertStateSequence(g.hmms[h].data(), static_cast<uint32_t>(g.hmms[h].size()), &id);
    }
    if (e) {
      if (ctx.dict != nullptr) hmmdict::Free(ctx.dict);
      return e;
    }
    TestHeap side;  // the FST comes from another heap: it is the context's
    Ref<FSTBuild> fst = BuildFst(side.Allocator(), g.desc);
    ctx.fst = fst.Get();
    ElementArray* frames = nullptr;
    FstDp* dp = nullptr;
    e = ElementArray::Create(a, a, 2, 1, &frames);
    if (!e) e = FstDp::Create(a, a, nullptr, nullptr, &ctx, &dcf, frames, &dp);
    if (!e) e = dp->InitNewUtterance(0);
    for (uint32_t t = 0; !e && t < 15; ++t) {
      e = frames->AppendCopy(nullptr);
      costs.StartFrame(t);
      if (!e) e = dp->Process();
    }
    bool found = false;
    if (!e) e = dp->BorrowSearch()->Finalize(&found);
    if (!e && found) e = dp->BorrowSearch()->BorrowNBest()->Build(3);
    if (dp != nullptr) (void)OOC_PlacementDeleteObject(a, dp);
    ElementArray::Delete(frames);
    hmmdict::Free(ctx.dict);
    return e;
  });
}

}  // namespace

}  // namespace orvex
