// The two-pass SLM decoder on generated dictation lexicons of 5k to 20k
// words over the tiny model's units (its "b" with a right context), with
// costs from a seeded random matrix (both passes read it). Each run
// decodes one 300-frame utterance side by side: the prefilter alone (over
// the start list, its ready frames consumed) and the whole decoder (prefilter, detailed match, N-best), and
// reports per frame: microseconds of each and their ratio, the prefilter's
// theories, the detailed match's active words, LM calls and LM-cache hits,
// the real-time factor at 100 frames per second, and the peak heap of the
// whole decoder run (context excluded). A third run decodes with
// left-context sets (each word's first phone made for its left neighbour)
// and a fourth with right-context sets (each word's last phone made per set
// of right units that share its HMM); each reports its time and active
// words as ratios to the plain decoder's (first phones after silence or any
// unit, last phones before silence or any unit).
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

#include "acmod/acmod_test_util.h"
#include "platform/containers/element_array.h"
#include "slm/decoder/prefilter.h"
#include "slm/decoder/slm_dp.h"
#include "support/matrix_dist_calc.h"
#include "support/slm_context_stream.h"
#include "support/test_heap.h"

namespace orvex {
namespace {

constexpr uint32_t kFrames = 300;
constexpr uint32_t kStates = 10;

SlmCtxPlan BenchPlan(uint32_t words, uint32_t crossWord) {
  SlmCtxPlan p;
  p.params = SlmCtxTestParams();
  p.rootUnit = 3;
  p.words = {{"<sil>", {{3}}}, {"a", {{1}}}};
  std::mt19937 rng(words);
  for (uint32_t w = 0; w < words; ++w) {
    std::vector<uint16_t> pron(3 + rng() % 6);
    for (auto& u : pron) u = static_cast<uint16_t>(1 + rng() % 2);
    p.words.push_back({"w" + std::to_string(w), {pron}});
  }
  p.words.push_back({"$NAME", {}});
  p.words.push_back({"$CITY", {}});
  p.params[0x1000215u] = crossWord;
  p.params[0x17DF0963u] = 1500;
  p.params[0x154D5340u] = 2000;
  p.params[0x1000109u] = 0;
  p.params[0x1000111u] = 600;
  p.params[0x1000201u] = 300;
  p.params[0x1000202u] = 1500;
  p.params[0x1000207u] = 3000;
  p.params[0x1000208u] = 3000;
  p.params[0x1000209u] = 100;
  p.params[0x1000214u] = 100;
  p.params[0x1000216u] = 0;
  p.params[0x1000251u] = 0xFFFFFFFFu;
  return p;
}

MatrixDistCalc BenchCosts() {
  MatrixDistCalc c;
  std::mt19937 rng(7);
  c.costs.assign(kFrames, std::vector<int16_t>(kStates, 0));
  for (uint32_t t = 0; t < kFrames; ++t)
    for (uint32_t s = 0; s < kStates; ++s) c.costs[t][s] = static_cast<int16_t>(rng() % 60);
  // A leading silence that ends, so that frames become ready behind it.
  for (uint32_t t = 0; t < kFrames; ++t) c.costs[t][9] = t < 20 ? 0 : 90;
  return c;
}

double Micros(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::micro>(b - a).count();
}

SlmContext* MakeContext(LoadedAcMod& m, uint32_t words, uint32_t crossWord) {
  OOCAllocator& a = m.heap.Allocator();
  const std::vector<uint8_t> bytes = SlmContextStreamBytes(m.model, BenchPlan(words, crossWord));
  BinBlockStreamReader* r = nullptr;
  SlmContext* ctx = nullptr;
  if (BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), uint32_t(bytes.size()), 0, &r)) return nullptr;
  if (SlmContext::Create(a, a, m.model, *r, nullptr, nullptr, &ctx)) ctx = nullptr;
  r->DecRefCount();
  return ctx;
}

struct DecoderRun {
  double us = 0, active = 0, lmCalls = 0, lmHits = 0;
  size_t peak = 0;
};

// The whole decoder on one utterance, on a heap of its own for the peak.
Error RunDecoder(SlmContext* ctx, uint32_t dim, MatrixDistCalc& costs, const DistCalcFunc& func, DecoderRun* out) {
  TestHeap heap;
  OOCAllocator& d = heap.Allocator();
  ElementArray* frames = nullptr;
  SlmDp* dp = nullptr;
  Error e = ElementArray::Create(d, d, 8, dim + 1, &frames);
  if (!e) e = SlmDp::Create(d, d, nullptr, nullptr, ctx, &func, frames, &dp);
  if (!e) dp->UseDistCalcFuncs(func);
  if (!e) e = dp->InitNewUtterance(0);
  std::vector<uint8_t> frame(dim + 1, 1);
  const auto t0 = std::chrono::steady_clock::now();
  for (uint32_t f = 0; f < kFrames && !e; ++f) {
    e = frames->AppendCopy(frame.data());
    costs.StartFrame(f);
    if (!e) e = dp->Process();
    if (!e) out->active += dp->BorrowDetailedMatch().ActiveWords();
  }
  IResult* res = nullptr;
  if (!e) e = dp->CreateNBestResult(5, &res);
  out->us += Micros(t0, std::chrono::steady_clock::now());
  if (!e) out->lmCalls += static_cast<double>(dp->BorrowDetailedMatch().LmCalls());
  if (!e) out->lmHits += static_cast<double>(dp->BorrowDetailedMatch().LmCacheHits());
  if (res != nullptr) res->DecRefCount();
  if (dp != nullptr) (void)OOC_PlacementDeleteObject(d, dp);
  if (frames != nullptr) ElementArray::Delete(frames);
  if (heap.PeakBytes() > out->peak) out->peak = heap.PeakBytes();
  return e;
}

// The tiny model whose "b" at a word end has its own states before an "a",
// so that right-context sets split last phones.
TinyAcModBuilder RightContextModel() {
  TinyAcModBuilder b;
  b.nodes[7] = TinyTreeNode::Ask(1, 0, 4, 5);
  b.nodes.push_back(TinyTreeNode::Leaf(7, 2));
  b.nodes.push_back(TinyTreeNode::Leaf(3, 2));
  return b;
}

void BM_SlmDp(benchmark::State& state) {
  const uint32_t words = static_cast<uint32_t>(state.range(0));
  LoadedAcMod m(RightContextModel());
  OOCAllocator& a = m.heap.Allocator();
  SlmContext* ctx = MakeContext(m, words, 0);
  SlmContext* leftCtx = MakeContext(m, words, kDmLeftContextSets);
  SlmContext* rightCtx = MakeContext(m, words, kDmRightContextSets);
  if (ctx == nullptr || leftCtx == nullptr || rightCtx == nullptr) {
    if (ctx != nullptr) ctx->DecRefCount();
    if (leftCtx != nullptr) leftCtx->DecRefCount();
    if (rightCtx != nullptr) rightCtx->DecRefCount();
    state.SkipWithError("context");
    return;
  }
  const uint32_t dim = vx_GetU32LE(m.model->BorrowLangInfo()->raw + kLangInfoVectorDim);
  MatrixDistCalc costs = BenchCosts();
  const DistCalcFunc func = costs.Func();
  double pfUs = 0, theories = 0;
  DecoderRun plain, left, right;
  uint64_t runs = 0;
  for (auto _ : state) {
    // The prefilter alone.
    {
      StartList list;
      Prefilter pf;
      list.ConstructInit(&a);
      Error e = list.InitContext(&a, 0, ctx->BorrowPrefilterLM()->K(), ctx);
      list.InitNewUtterance();
      if (!e) e = pf.ConstructInit(&a, &list);
      if (!e) e = pf.InitContext(ctx);
      if (!e) e = pf.RegisterDistCalcFuncs(func);
      const auto t0 = std::chrono::steady_clock::now();
      for (uint32_t f = 0; f < kFrames && !e; ++f) {
        e = list.AddFrameWithFeatures(nullptr, 1);
        costs.StartFrame(f);
        if (!e) e = pf.FrameDPacoust();
        theories += pf.PreviousTheoryCount();
        while (list.GetNextFrame(1) != nullptr) list.AdvanceFrame();
      }
      pfUs += Micros(t0, std::chrono::steady_clock::now());
      if (e) state.SkipWithError("prefilter");
    }
    if (RunDecoder(ctx, dim, costs, func, &plain)) state.SkipWithError("decoder");
    if (RunDecoder(leftCtx, dim, costs, func, &left)) state.SkipWithError("decoder with left contexts");
    if (RunDecoder(rightCtx, dim, costs, func, &right)) state.SkipWithError("decoder with right contexts");
    ++runs;
  }
  const double n = static_cast<double>(runs) * kFrames;
  state.counters["prefilter_us_per_frame"] = pfUs / n;
  state.counters["slmdp_us_per_frame"] = plain.us / n;
  state.counters["slmdp_to_prefilter"] = pfUs > 0 ? plain.us / pfUs : 0;
  state.counters["rtf"] = plain.us / n / 10000.0;
  state.counters["prefilter_theories_per_frame"] = theories / n;
  state.counters["dm_active_words_per_frame"] = plain.active / n;
  state.counters["dm_lm_calls_per_frame"] = plain.lmCalls / n;
  state.counters["left_ctx_to_plain_time"] = plain.us > 0 ? left.us / plain.us : 0;
  state.counters["left_ctx_to_plain_active_words"] = plain.active > 0 ? left.active / plain.active : 0;
  // Last phones per set of right units against one before silence and one
  // before any word.
  state.counters["right_ctx_to_plain_time"] = plain.us > 0 ? right.us / plain.us : 0;
  state.counters["right_ctx_to_plain_active_words"] = plain.active > 0 ? right.active / plain.active : 0;
  state.counters["right_ctx_peak_kib"] = static_cast<double>(right.peak) / 1024.0;
  // Entry scores taken from the exits' caches: without the cache each would
  // be LM calls of its own (one per history at least).
  state.counters["dm_lm_cache_hits_per_frame"] = plain.lmHits / n;
  state.counters["peak_kib"] = static_cast<double>(plain.peak) / 1024.0;
  state.counters["left_ctx_peak_kib"] = static_cast<double>(left.peak) / 1024.0;
  ctx->DecRefCount();
  leftCtx->DecRefCount();
  rightCtx->DecRefCount();
}
BENCHMARK(BM_SlmDp)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace orvex

BENCHMARK_MAIN();
