// The prefilter of the SLM decoder on the toy lexicon with costs from a
// matrix: the smeared look-ahead and its refusal of a bad category, the beam
// cap, a planned utterance whose word is posted and spread into the start
// list, the long-silence release, the fallback distance routine, allocation
// failures and the steady state without allocations.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "acmod/acmod_test_util.h"
#include "platform/param/param_db.h"
#include "slm/decoder/prefilter.h"
#include "slm/slm_context.h"
#include "support/matrix_dist_calc.h"
#include "support/slm_context_stream.h"
#include "support/slm_sections.h"

namespace orvex {
namespace {

// The toy tree with the silence word at the root's HMM:
//   root child 0 "<sil>" (state 9), word 0
//   root child 1 unit 1 (states 4 5), word 1 "a"
//     child 0 unit 2 (states 6 7 7), words 2 "ab" and 4 "bb"
//   root child 2 unit 2 (states 6 8)
//     child 0 unit 1 (states 4 5), word 3 "ba"
//     child 1 unit 2 (states 6 7 7), word 4 "bb"
constexpr uint32_t kStates = 10;
constexpr uint32_t kSil = 9, kA1 = 4, kA2 = 5;
// "ba": states 6 8, then 4 5.
constexpr uint32_t kBa[4] = {6, 8, 4, 5};

// Rows of the five ordinary words: category, then the value after each
// category (300: no value).
std::vector<std::vector<uint16_t>> ToyRows() {
  return {{0, 5, 7}, {0, 20, 30}, {1, 12, 300}, {1, 40, 8}, {0, 25, 9}};
}

SlmCtxPlan ToyPlan() {
  SlmCtxPlan p = SmallSlmPlan();
  p.rootUnit = 3;
  p.replace[0x196C1736u] = SlmPrefilterSection(2, ToyRows());
  return p;
}

struct PfFixture {
  explicit PfFixture(SlmCtxPlan p = ToyPlan(), uint32_t frames = 40) {
    OOCAllocator& a = m.heap.Allocator();
    const std::vector<uint8_t> bytes = SlmContextStreamBytes(m.model, p);
    BinBlockStreamReader* r = nullptr;
    EXPECT_FALSE(BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), uint32_t(bytes.size()), 0, &r));
    EXPECT_FALSE(SlmContext::Create(a, a, m.model, *r, nullptr, nullptr, &ctx)) << LastText();
    r->DecRefCount();
    costs.costs.assign(frames, std::vector<int16_t>(kStates, 60));
    for (auto& f : costs.costs) {
      f[0] = 30;
      f[kSil] = 0;
    }
  }
  ~PfFixture() {
    pf.Free();
    list.Free();
    if (ctx != nullptr) ctx->DecRefCount();
  }
  Error Set(uint32_t id, uint32_t v) { return ctx->BorrowParamDB()->SetParam(id, v); }
  Error Start() {
    OOCAllocator& a = m.heap.Allocator();
    list.ConstructInit(&a);
    VX_TRY(list.InitContext(&a, 0, ctx->BorrowPrefilterLM()->K(), ctx));
    list.InitNewUtterance();
    VX_TRY(pf.ConstructInit(&a, &list));
    VX_TRY(pf.InitContext(ctx));
    func = costs.Func();
    return pf.RegisterDistCalcFuncs(func);
  }
  Error Frame() {
    VX_TRY(list.AddFrameWithFeatures(nullptr, 0));
    costs.StartFrame(frame++);
    return pf.FrameDPacoust();
  }
  // Candidates of a frame as {word, pron, score}.
  std::vector<std::vector<int32_t>> Cands(int32_t f) const {
    std::vector<std::vector<int32_t>> c;
    const StartListFrame* r = list.GetFrame(f);
    for (uint32_t i = 0; r != nullptr && i < r->count; ++i)
      c.push_back({int32_t(r->keys[i] >> 16), int32_t(r->keys[i] & 0xFFFF), r->scores[i]});
    return c;
  }
  LoadedAcMod m;
  SlmContext* ctx = nullptr;
  MatrixDistCalc costs;
  DistCalcFunc func{};
  StartList list;
  Prefilter pf;
  uint32_t frame = 0;
};

TEST(Prefilter, SmearsTheCategoryLookAheadOverTwoLevels) {
  PfFixture fx;
  ASSERT_FALSE(fx.Start()) << LastText();
  // Level 1 = the smallest value below the root child; level 2 the rest.
  const uint32_t l1[3][2] = {{5, 7}, {12, 9}, {25, 8}};
  for (uint32_t i = 0; i < 3; ++i)
    for (uint32_t c = 0; c < 2; ++c) EXPECT_EQ(fx.pf.Level1(i, c), l1[i][c]) << i << " " << c;
  EXPECT_EQ(fx.pf.Level2(1, 0, 0), 0);
  EXPECT_EQ(fx.pf.Level2(1, 0, 1), 0);
  EXPECT_EQ(fx.pf.Level2(2, 0, 0), 15);  // "ba" 40 - 25
  EXPECT_EQ(fx.pf.Level2(2, 0, 1), 0);
  EXPECT_EQ(fx.pf.Level2(2, 1, 0), 0);
  EXPECT_EQ(fx.pf.Level2(2, 1, 1), 1);   // "bb" 9 - 8
  EXPECT_EQ(fx.pf.SilenceNode(), &fx.ctx->BorrowLexTree()->Root()->children[0]);
}

TEST(Prefilter, RefusesARowWhoseCategoryIsOutOfRange) {
  SlmCtxPlan p = ToyPlan();
  auto rows = ToyRows();
  rows[3][0] = 2;  // K is 2
  p.replace[0x196C1736u] = SlmPrefilterSection(2, rows);
  PfFixture fx(p);
  EXPECT_TRUE(fx.Start());
  EXPECT_EQ(LastText(), "Buffer corrupted: wrong prefilter section");
}

TEST(Prefilter, TheBeamCapFollowsTheBeamAndStaysBelowThePrunedMark) {
  PfFixture fx;
  ASSERT_FALSE(fx.Set(VX_SLMPARAM_BEAM, 1000));
  ASSERT_FALSE(fx.Start()) << LastText();
  EXPECT_EQ(fx.pf.BeamCap(), 1023);
  for (int i = 0; i < 12; ++i) {
    ASSERT_FALSE(fx.Frame()) << LastText();
    EXPECT_LE(fx.pf.Threshold(), fx.pf.BeamCap());
  }
  // Beams below 200 count as 200; the cap is clamped below the pruned mark.
  const struct {
    int32_t beam;
    int16_t cap;
  } cases[] = {{100, 223}, {200, 223}, {223, 223}, {224, 255}, {5000, 5023}, {31711, 31743 - 32}, {2000000, 31711}};
  for (const auto& c : cases) {
    ASSERT_FALSE(fx.pf.ChangeBeamW(c.beam));
    EXPECT_EQ(fx.pf.BeamCap(), c.cap) << c.beam;
  }
}

TEST(Prefilter, TheFirstFrameUpdatesTheLeadingSilenceOnly) {
  PfFixture fx;
  ASSERT_FALSE(fx.Start()) << LastText();
  EXPECT_EQ(fx.pf.FrameCounter(), -1);
  EXPECT_EQ(fx.pf.ActiveHeaps(), 1u);
  ASSERT_FALSE(fx.Frame()) << LastText();
  EXPECT_EQ(fx.pf.FrameCounter(), 0);
  EXPECT_EQ(fx.pf.ActiveHeaps(), 1u);  // no category had a start score
  // The K categories count as theories of the frame, not as visited ones.
  EXPECT_EQ(fx.pf.VisitedCount(), 1u);
  EXPECT_EQ(fx.pf.PreviousTheoryCount(), 1u + fx.pf.K());
  EXPECT_EQ(fx.pf.BestNode(), fx.pf.SilenceNode());
  EXPECT_EQ(fx.pf.PreviousBest(), 0);  // the silence state costs 0
  // Word 0 ended: its category's start score, no candidate.
  EXPECT_LT(fx.pf.Category(0).start, kPfPruned);
  EXPECT_EQ(fx.pf.Category(1).start, kPfPruned);
  EXPECT_TRUE(fx.Cands(0).empty());
}

// Silence, then "a" (state 4 for frames 5-8, state 5 for 9-12), then
// silence: "a" is posted at its start frame and spread around it.
TEST(Prefilter, APlannedWordIsPostedAtItsStartAndSpread) {
  PfFixture fx;
  for (uint32_t f = 5; f <= 12; ++f) {
    fx.costs.costs[f][kSil] = 60;
    fx.costs.costs[f][kBa[(f - 5) / 2]] = 0;
  }
  ASSERT_FALSE(fx.Set(VX_SLMPARAM_BEAM, 1000));
  ASSERT_FALSE(fx.Set(VX_SLMPARAM_WORD_END_PENALTY, 0));
  ASSERT_FALSE(fx.Set(VX_SLMPARAM_SPREAD_DISTANCE, 2));
  ASSERT_FALSE(fx.Set(VX_SLMPARAM_SPREAD_STEP, 8));
  ASSERT_FALSE(fx.Set(VX_SLMPARAM_CANDIDATE_LIMIT, 2000));
  ASSERT_FALSE(fx.Set(VX_SLMPARAM_SHORT_WORD, 0));
  ASSERT_FALSE(fx.Set(VX_SLMPARAM_CLEAR_PENALTY, 0));
  ASSERT_FALSE(fx.Start()) << LastText();
  for (int i = 0; i < 16; ++i) ASSERT_FALSE(fx.Frame()) << LastText();
  // The best candidate of "ba" (word 3) at its start frame and around it.
  auto scoreOf = [&](int32_t f) {
    for (const auto& c : fx.Cands(f))
      if (c[0] == 3 && c[1] == 0) return c[2];
    return -1;
  };
  const int32_t s = scoreOf(5);
  ASSERT_GT(s, 0);
  EXPECT_EQ(s & 3, 0);
  // Spreading: (s | 1) + 4 at distance 1, 8 more at distance 2; the
  // extension from distance 3 on: (s + 16) | 3, growing by 4 per frame.
  EXPECT_LE(scoreOf(4), (s | 1) + 4);  // frame 4 also has starts of its own
  EXPECT_EQ(scoreOf(6), (s | 1) + 4);
  EXPECT_EQ(scoreOf(7), (s | 1) + 12);
  EXPECT_LE(scoreOf(3), (s | 1) + 12);
  EXPECT_EQ(scoreOf(8), (s + 16) | 3);
  EXPECT_EQ(scoreOf(9), ((s + 16) | 3) + 4);
  // Frames far before the word hold only much worse candidates.
  EXPECT_GT(scoreOf(1), s + 200);
  for (int32_t f = 0; f < 16; ++f)
    for (const auto& c : fx.Cands(f)) EXPECT_GE(c[0], 2) << "word ids 0 and 1 are never posted";
}

// Forty words of one pronunciation, each in its own category, end in the
// same frame: the next frame's category array keeps the 32 best start
// scores, dropping the worst first (the lowest category among equals).
TEST(Prefilter, TheCategoryArrayKeepsTheBest32) {
  SlmCtxPlan p = ToyPlan();
  p.words = {{"<sil>", {{3}}}, {"a", {{1}}}};
  std::vector<std::vector<uint16_t>> rows = {std::vector<uint16_t>(41, 5), std::vector<uint16_t>(41, 5)};
  rows[0][0] = rows[1][0] = 0;
  for (uint16_t i = 0; i < 40; ++i) {
    p.words.push_back({"c" + std::to_string(i), {{2, 1}}});
    rows.push_back(std::vector<uint16_t>(41, 10));
    rows.back()[0] = i;
  }
  p.categories = 40;
  p.replace[0x196C1736u] = SlmPrefilterSection(40, rows);
  PfFixture fx(p);
  for (uint32_t f = 5; f <= 12; ++f) {
    fx.costs.costs[f][kSil] = 60;
    fx.costs.costs[f][kBa[(f - 5) / 2]] = 0;
  }
  ASSERT_FALSE(fx.Set(VX_SLMPARAM_BEAM, 1000));
  ASSERT_FALSE(fx.Set(VX_SLMPARAM_WORD_END_PENALTY, 0));
  ASSERT_FALSE(fx.Set(VX_SLMPARAM_CANDIDATE_LIMIT, 3000));
  ASSERT_FALSE(fx.Start()) << LastText();
  uint32_t most = 0;
  for (int i = 0; i < 20; ++i) {
    // The start scores the frame starts words from.
    std::vector<int16_t> start(40);
    for (uint32_t c = 0; c < 40; ++c) start[c] = fx.pf.Category(c).start;
    ASSERT_FALSE(fx.Frame()) << LastText();
    const StartListFrame* r = fx.list.GetFrame(fx.pf.FrameCounter());
    if (r == nullptr || r->categories[0] == kStartListUnfilled) continue;
    // Expected: drop the worst, the lowest category among equals, down to 32.
    std::string expected(40, '-'), pattern;
    uint32_t filled = 0;
    for (uint32_t c = 0; c < 40; ++c) {
      if (start[c] < kPfPruned) expected[c] = 'k', ++filled;
      pattern += r->categories[c] < kPfPruned ? 'k' : '-';
    }
    for (; filled > 32; --filled) {
      uint32_t at = 0;
      int16_t worst = -32768;
      for (uint32_t c = 0; c < 40; ++c)
        if (expected[c] == 'k' && start[c] > worst) worst = start[c], at = c;
      expected[at] = '-';
    }
    EXPECT_EQ(pattern, expected) << "frame " << fx.pf.FrameCounter();
    most = std::max(most, filled);
  }
  EXPECT_EQ(most, 32u);
}

// A long run of silence after a word end releases the frames up to half
// its length before the current frame and kills every state begun before.
TEST(Prefilter, ALongSilenceReleasesEarlierFrames) {
  PfFixture fx(ToyPlan(), 60);
  for (auto& f : fx.costs.costs) {
    f[0] = 0;
    f[kSil] = 5;
  }
  ASSERT_FALSE(fx.Set(VX_SLMPARAM_SILENCE_PENALTY, 0));
  ASSERT_FALSE(fx.Set(VX_SLMPARAM_WORD_END_PENALTY, 0));
  ASSERT_FALSE(fx.Set(VX_SLMPARAM_LONG_SILENCE, 20));
  ASSERT_FALSE(fx.Set(VX_SLMPARAM_SPREAD_DISTANCE, 2));
  ASSERT_FALSE(fx.Start()) << LastText();
  uint32_t released = 0;
  for (int i = 0; i < 40 && released == 0; ++i) {
    ASSERT_FALSE(fx.Frame()) << LastText();
    const uint32_t t = uint32_t(fx.pf.FrameCounter());
    if (fx.pf.SilenceBestRun() >= 20 && t % 5 == 0 && fx.pf.LastReadyBoundary() != 0) {
      released = t;
      EXPECT_EQ(fx.pf.LastReadyBoundary(), t - 10);
      EXPECT_EQ(fx.list.FirstFrameNotReady(), int32_t(t - 10));
      EXPECT_EQ(fx.pf.StatesStartedBefore(t - 10), 0u);
    }
  }
  EXPECT_EQ(released, 20u);  // the run reaches 20 at frame 20 (frame 0 had none)
}

TEST(Prefilter, ComputesMissingCostsWithTheRecordsRoutineWithoutALevel) {
  PfFixture fx;
  ASSERT_FALSE(fx.Set(VX_SLMPARAM_PREFILTER_LEVEL, 255));
  ASSERT_FALSE(fx.Start()) << LastText();
  for (int i = 0; i < 5; ++i) ASSERT_FALSE(fx.Frame()) << LastText();
  EXPECT_GT(fx.costs.computed, 0u);
  // Each state is computed at most once per frame.
  EXPECT_LE(fx.costs.computed, 5u * kStates);
}

TEST(Prefilter, AllocationFailuresLeaveNothingBehind) {
  LoadedAcMod m;
  const std::vector<uint8_t> bytes = SlmContextStreamBytes(m.model, ToyPlan());
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    BinBlockStreamReader* r = nullptr;
    VX_TRY(BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), uint32_t(bytes.size()), 0, &r));
    SlmContext* ctx = nullptr;
    Error e = SlmContext::Create(a, a, m.model, *r, nullptr, nullptr, &ctx);
    r->DecRefCount();
    VX_TRY(e);
    MatrixDistCalc costs;
    costs.costs.assign(12, std::vector<int16_t>(kStates, 20));
    for (uint32_t f = 3; f < 8; ++f) costs.costs[f][kA1] = 0;
    StartList list;
    Prefilter pf;
    list.ConstructInit(&a);
    e = list.InitContext(&a, 0, 2, ctx);
    list.InitNewUtterance();
    if (!e) e = pf.ConstructInit(&a, &list);
    if (!e) e = pf.InitContext(ctx);
    const DistCalcFunc func = costs.Func();
    if (!e) e = pf.RegisterDistCalcFuncs(func);
    for (uint32_t f = 0; f < 12 && !e; ++f) {
      e = list.AddFrameWithFeatures(nullptr, 0);
      costs.StartFrame(f);
      if (!e) e = pf.FrameDPacoust();
    }
    pf.Free();
    list.Free();
    ctx->DecRefCount();
    return e;
  });
}

TEST(Prefilter, AllocatesNothingPerFrameOnceWarm) {
  PfFixture fx(ToyPlan(), 400);
  for (uint32_t f = 0; f < 400; ++f) {
    // The same forty-frame pattern: "ba", then a long silence.
    std::vector<int16_t>& c = fx.costs.costs[f];
    c[0] = 0;
    c[kSil] = 5;
    if (f % 40 >= 2 && f % 40 < 10) {
      c[kSil] = 60;
      c[0] = 60;
      c[kBa[(f % 40 - 2) / 2]] = 0;
    }
  }
  ASSERT_FALSE(fx.Set(VX_SLMPARAM_SILENCE_PENALTY, 0));
  ASSERT_FALSE(fx.Set(VX_SLMPARAM_WORD_END_PENALTY, 0));
  ASSERT_FALSE(fx.Set(VX_SLMPARAM_LONG_SILENCE, 20));
  ASSERT_FALSE(fx.Start()) << LastText();
  auto run = [&](int n) {
    for (int i = 0; i < n; ++i) {
      ASSERT_FALSE(fx.Frame()) << LastText();
      // The detailed match consumes the ready frames.
      while (fx.list.GetNextFrame(1) != nullptr) fx.list.AdvanceFrame();
    }
  };
  run(200);
  const uint64_t before = fx.m.heap.TotalAllocations();
  run(160);
  EXPECT_EQ(fx.m.heap.TotalAllocations(), before);
  EXPECT_LT(fx.list.FramesHeld(), 60u);
}

}  // namespace
}  // namespace orvex
