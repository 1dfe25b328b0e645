// The two-pass SLM decoder on the toy lexicon with costs from a matrix
// (both passes): planned utterances come out best, the detailed match lags
// the prefilter and is flushed at the end, the garbage arrays cover every
// frame, frames beyond the array change nothing, out-of-range parameters
// are refused, and allocation failures leave nothing behind.
#include <gtest/gtest.h>

#include <vector>

#include "acmod/acmod_test_util.h"
#include "platform/containers/element_array.h"
#include "platform/param/param_db.h"
#include "result/nbest_result.h"
#include "slm/decoder/slm_dp.h"
#include "support/matrix_dist_calc.h"
#include "support/slm_context_stream.h"
#include "support/slm_sections.h"

namespace orvex {
namespace {

constexpr uint32_t kStates = 10;
constexpr uint32_t kSil = 9;
// Word 3 "ba": states 6 8 then 4 5; word 2 "ab": 4 5 then 6 7 7.
const std::vector<uint32_t> kBa = {6, 8, 4, 5};
const std::vector<uint32_t> kAb = {4, 5, 6, 7, 7};
// Word 4 "bb", first pronunciation: 6 8 then 6 7 7 (its second one is
// that of "ab").
const std::vector<uint32_t> kBb = {6, 8, 6, 7, 7};

SlmCtxPlan ToyPlan() {
  SlmCtxPlan p = SmallSlmPlan();
  p.rootUnit = 3;
  p.params[0x17DF0963u] = 1500;  // prefilter beam
  p.params[0x1000109u] = 0;      // word-end penalty
  p.params[0x1000111u] = 3000;   // candidate limit
  p.params[0x1000202u] = 3000;   // detailed-match beam
  p.params[0x1000207u] = 3000;   // start-candidate margin
  p.params[0x1000208u] = 3000;
  p.params[0x1000209u] = 100;
  p.params[0x1000214u] = 100;    // LM weight
  p.params[0x1000216u] = 0;
  p.params[0x1000251u] = 0xFFFFFFFFu;
  return p;
}

struct DpFixture {
  explicit DpFixture(SlmCtxPlan p = ToyPlan()) : plan(std::move(p)) {}
  ~DpFixture() {
    if (dp != nullptr) {
      EXPECT_FALSE(OOC_PlacementDeleteObject(m.heap.Allocator(), dp));
    }
    if (frames != nullptr) ElementArray::Delete(frames);
    if (ctx != nullptr) ctx->DecRefCount();
  }
  Error Make(OOCAllocator& a) {
    const std::vector<uint8_t> bytes = SlmContextStreamBytes(m.model, plan);
    BinBlockStreamReader* r = nullptr;
    VX_TRY(BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), uint32_t(bytes.size()), 0, &r));
    Error e = SlmContext::Create(a, a, m.model, *r, nullptr, nullptr, &ctx);
    r->DecRefCount();
    VX_TRY(e);
    dim = vx_GetU32LE(m.model->BorrowLangInfo()->raw + kLangInfoVectorDim);
    VX_TRY(ElementArray::Create(a, a, 8, dim + 1, &frames));
    func = costs.Func();
    VX_TRY(SlmDp::Create(a, a, nullptr, nullptr, ctx, &func, frames, &dp));
    dp->UseDistCalcFuncs(func);
    return dp->InitNewUtterance(0);
  }
  // The plan: silence, then each word's states two frames each, silence.
  void Plan(const std::vector<std::vector<uint32_t>>& words, uint32_t lead = 5, uint32_t trail = 8) {
    std::vector<uint32_t> seq(lead, kSil);
    for (const auto& w : words)
      for (uint32_t s : w) seq.insert(seq.end(), 2, s);
    seq.insert(seq.end(), trail, kSil);
    costs.costs.assign(seq.size(), std::vector<int16_t>(kStates, 40));
    for (size_t f = 0; f < seq.size(); ++f) costs.costs[f][seq[f]] = 0;
  }
  Error Run() {
    std::vector<uint8_t> frame(dim + 1, 0);
    for (uint32_t f = 0; f < costs.costs.size(); ++f) {
      frame[dim] = 1;
      VX_TRY(frames->AppendCopy(frame.data()));
      costs.StartFrame(f);
      VX_TRY(dp->Process());
    }
    return kOk;
  }
  std::vector<uint32_t> Best(NBestResult* r) {
    std::vector<uint32_t> w;
    uint32_t n = 0;
    EXPECT_FALSE(r->GetNbrHypotheses(&n));
    if (n == 0) return w;
    NBestHypothesis* h = nullptr;
    EXPECT_FALSE(r->FetchHypothesis(0, &h));
    for (uint32_t i = 0; i < h->nbrWords; ++i) w.push_back(h->words[i].id);
    EXPECT_FALSE(r->ReturnHypothesis(h));
    return w;
  }
  LoadedAcMod m;
  SlmCtxPlan plan;
  SlmContext* ctx = nullptr;
  ElementArray* frames = nullptr;
  MatrixDistCalc costs;
  DistCalcFunc func{};
  SlmDp* dp = nullptr;
  uint32_t dim = 0;
};

TEST(SlmDp, PlannedUtterancesComeOutBest) {
  const struct {
    std::vector<std::vector<uint32_t>> plan;
    std::vector<uint32_t> words;
  } cases[] = {{{kBa}, {3}}, {{kBb}, {4}}, {{kBa, kBa}, {3, 3}}, {{kBa, kBb}, {3, 4}}, {{kBb, kBa, kBb}, {4, 3, 4}}};
  for (const auto& c : cases) {
    DpFixture fx;
    fx.Plan(c.plan);
    ASSERT_FALSE(fx.Make(fx.m.heap.Allocator())) << LastText();
    ASSERT_FALSE(fx.Run()) << LastText();
    IResult* r = nullptr;
    ASSERT_FALSE(fx.dp->CreateNBestResult(5, &r)) << LastText();
    NBestResult* nb = static_cast<NBestResult*>(r);
    EXPECT_EQ(fx.Best(nb), c.words);
    // Exits that last several frames take their next words' LM scores from
    // their caches.
    EXPECT_GT(fx.dp->BorrowDetailedMatch().LmCacheHits(), 0u);
    EXPECT_GT(fx.dp->BorrowDetailedMatch().LmCalls(), 0u);
    // Every held frame went through the detailed match.
    EXPECT_EQ(fx.dp->DetailedFrames(), fx.costs.costs.size());
    EXPECT_EQ(fx.dp->BorrowStartList().FramesHeld(), 0u);
    r->DecRefCount();
  }
}

// A word followed by a pause ends where the pause begins; the hypothesis
// ends with the utterance.
TEST(SlmDp, AWordBeforeAPauseEndsWhereThePauseBegins) {
  DpFixture fx;
  fx.Plan({kBa}, 5, 12);  // "ba" in frames 5 to 12, then 12 frames of silence
  ASSERT_FALSE(fx.Make(fx.m.heap.Allocator())) << LastText();
  ASSERT_FALSE(fx.Run()) << LastText();
  IResult* r = nullptr;
  ASSERT_FALSE(fx.dp->CreateNBestResult(1, &r)) << LastText();
  NBestResult* nb = static_cast<NBestResult*>(r);
  NBestHypothesis* h = nullptr;
  ASSERT_FALSE(nb->FetchHypothesis(0, &h));
  ASSERT_EQ(h->nbrWords, 1u);
  EXPECT_EQ(h->words[0].id, 3u);
  EXPECT_EQ(h->endFrame, 25u);
  EXPECT_GE(h->words[0].endFrame, 12u);
  EXPECT_LE(h->words[0].endFrame, 14u);
  EXPECT_FALSE(nb->ReturnHypothesis(h));
  r->DecRefCount();
}

// Hypotheses beyond parameter 0x196C1670 come from the SLM extractor and
// score as the last tree result + 1; with the parameter at 0 there is no
// tree result and they score as the best word ending in silence + 1.
TEST(SlmDp, TheSlmExtractorTakesTheHypothesesBeyondTheTreeCount) {
  struct Out {
    std::vector<uint32_t> words;
    int32_t score;
    uint32_t count;
  };
  auto run = [](uint32_t treeCount) {
    SlmCtxPlan plan = ToyPlan();
    plan.params[VX_SLMPARAM_NBEST_COUNT] = treeCount;
    DpFixture fx(plan);
    fx.Plan({kBa, kBb});
    Out o{};
    EXPECT_FALSE(fx.Make(fx.m.heap.Allocator())) << LastText();
    EXPECT_FALSE(fx.Run()) << LastText();
    IResult* r = nullptr;
    EXPECT_FALSE(fx.dp->CreateNBestResult(3, &r)) << LastText();
    NBestResult* nb = static_cast<NBestResult*>(r);
    o.words = fx.Best(nb);
    EXPECT_FALSE(nb->GetNbrHypotheses(&o.count));
    NBestHypothesis* h = nullptr;
    if (o.count != 0) {
      EXPECT_FALSE(nb->FetchHypothesis(0, &h));
      o.score = h->score;
      EXPECT_FALSE(nb->ReturnHypothesis(h));
    }
    r->DecRefCount();
    return o;
  };
  const Out tree = run(20), mixed = run(1), slm = run(0);
  EXPECT_EQ(tree.words, (std::vector<uint32_t>{3, 4}));
  EXPECT_EQ(mixed.words, tree.words);
  EXPECT_EQ(mixed.score, tree.score);
  EXPECT_GE(mixed.count, 1u);
  EXPECT_EQ(slm.words, tree.words);
  // One cost unit more, scaled by the model's shift of 2.
  EXPECT_EQ(slm.score, tree.score + 4);
}

TEST(SlmDp, AFrameArrayWithoutANewFrameChangesNothing) {
  DpFixture fx;
  fx.Plan({kBa});
  ASSERT_FALSE(fx.Make(fx.m.heap.Allocator())) << LastText();
  ASSERT_FALSE(fx.dp->Process());
  EXPECT_EQ(fx.dp->FramesProcessed(), 0u);
  EXPECT_EQ(fx.dp->BorrowStartList().FramesHeld(), 0u);
  EXPECT_EQ(fx.dp->BorrowPrefilter().FrameCounter(), -1);
}

// The predecessor group's byte size 13 x P + 11 wraps past P = 18.
TEST(SlmDp, RefusesPredecessorCountsOutsideOneToEighteen) {
  const struct {
    uint32_t p;
    bool ok;
  } cases[] = {{0, false}, {1, true}, {18, true}, {19, false}, {255, false}};
  for (const auto& c : cases) {
    SlmCtxPlan plan = ToyPlan();
    plan.params[VX_SLMPARAM_DM_PREDECESSORS] = c.p;
    DpFixture fx(plan);
    fx.Plan({kBa});
    const Error e = fx.Make(fx.m.heap.Allocator());
    EXPECT_EQ(e == kOk, c.ok) << c.p;
    if (!c.ok) {
      EXPECT_NE(LastText().find("predecessors per word start"), std::string::npos) << LastText();
    }
  }
}

// Without categories every frame would succeed without decoding.
TEST(SlmDp, RefusesAContextWithoutCategories) {
  SlmCtxPlan plan = ToyPlan();
  plan.words.resize(5);
  plan.categories = 0;
  DpFixture fx(plan);
  fx.Plan({kBa});
  EXPECT_TRUE(fx.Make(fx.m.heap.Allocator()));
  EXPECT_EQ(LastText(), "Buffer corrupted: wrong prefilter section");
  EXPECT_EQ(fx.dp, nullptr);
}

// The detailed match's beam is a 16-bit score that must stay below the
// inactive mark.
TEST(SlmDp, TheDetailedBeamCapIsClampedBelowTheInactiveMark) {
  const struct {
    uint32_t beam;
    int16_t cap;
  } cases[] = {{1500, 1503}, {28606, 28607}, {28607, 28607}, {2000000, 28607}};
  for (const auto& c : cases) {
    SlmCtxPlan plan = ToyPlan();
    plan.params[VX_SLMPARAM_DM_BEAM] = c.beam;
    DpFixture fx(plan);
    fx.Plan({kBa});
    ASSERT_FALSE(fx.Make(fx.m.heap.Allocator())) << LastText();
    EXPECT_EQ(fx.dp->BorrowDetailedMatch().BeamCap(), c.cap) << c.beam;
    EXPECT_LT(fx.dp->BorrowDetailedMatch().BeamCap(), kDmInactive);
  }
}

// W = offset + beam - (penalty + margin + the even-frame margin).
TEST(SlmDp, TheWordEndThresholdIsLowerOnEvenFrames) {
  DpFixture fx;
  fx.Plan({kBa});
  fx.costs.offset = 25;
  ASSERT_FALSE(fx.Make(fx.m.heap.Allocator())) << LastText();
  const DetailedMatch& dm = fx.dp->BorrowDetailedMatch();
  const int32_t beam = dm.CurrentBeam();
  const int32_t odd = 25 + beam - (10 + 120);
  // The clear-flag run test looks 25 frames ahead, past the frames held.
  EXPECT_EQ(dm.CalcWordEndPruningThreshold(1), odd);
  EXPECT_EQ(dm.CalcWordEndPruningThreshold(2), odd - 90);
  EXPECT_EQ(dm.CalcWordEndPruningThreshold(3), odd);
}

TEST(SlmDp, TheGarbageArraysCoverEveryFrameAfterTheFlush) {
  DpFixture fx;
  fx.Plan({kBa, kBb});
  ASSERT_FALSE(fx.Make(fx.m.heap.Allocator())) << LastText();
  ASSERT_FALSE(fx.Run()) << LastText();
  // The detailed match lags the prefilter until the result is asked for.
  EXPECT_LT(fx.dp->DetailedFrames(), fx.costs.costs.size());
  IResult* r = nullptr;
  ASSERT_FALSE(fx.dp->CreateNBestResult(3, &r)) << LastText();
  const uint32_t n = uint32_t(fx.costs.costs.size());
  EXPECT_EQ(fx.dp->DetailedFrames(), n);
  ASSERT_GT(fx.dp->GarbageCapacity(), n);
  // Forward arrays: entry t + 1 = entry t + offset + cost, with costs >= 0
  // and offsets >= 0 here.
  for (uint32_t k = 0; k < kDpGarbageModels; ++k)
    for (uint32_t t = 0; t < n; ++t) EXPECT_LE(fx.dp->GarbageArray(k)[t], fx.dp->GarbageArray(k)[t + 1]);
  r->DecRefCount();
}

TEST(SlmDp, AllocationFailuresLeaveNothingBehind) {
  // Both extractors: every hypothesis from the tree one, or one and the
  // rest from the SLM one.
  for (uint32_t treeCount : {20u, 1u}) {
    SlmCtxPlan plan = ToyPlan();
    plan.params[VX_SLMPARAM_NBEST_COUNT] = treeCount;
    AllocFailureSweep([&](OOCAllocator& a) -> Error {
      DpFixture fx(plan);
      fx.Plan({kBa, kBb});
      // The fixture's model lives on its own heap; only the decoder's
      // allocations fail here.
      Error e = fx.Make(a);
      if (!e) e = fx.Run();
      IResult* r = nullptr;
      if (!e) e = fx.dp->CreateNBestResult(3, &r);
      if (r != nullptr) r->DecRefCount();
      if (fx.dp != nullptr) {
        (void)OOC_PlacementDeleteObject(a, fx.dp);
        fx.dp = nullptr;
      }
      if (fx.frames != nullptr) ElementArray::Delete(fx.frames);
      fx.frames = nullptr;
      if (fx.ctx != nullptr) fx.ctx->DecRefCount();
      fx.ctx = nullptr;
      return e;
    });
  }
}

}  // namespace
}  // namespace orvex
