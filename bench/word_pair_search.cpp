// Cost per frame of the word-pair decoder on second-pass grammars of 5, 20
// and 100 paths ("sil w1_i w2_i w3_i sil", each word its own three-state
// HMM, every path apart from the others), at two targets of the beam
// controller. Costs are a fixed pseudo-random table in which path 0 is
// spoken. The counters give the active tokens per frame, how far the token
// count of the last 50 frames stays from the target (mean |active - target|
// / target), the beam at the end, the real-time factor at 10 ms frames and
// the heap allocations per warm frame (which should stay 0). Compare the
// rows of one run with each other: 5 paths at target 1000 is the reference.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "bench/bench_context.h"
#include "bench/counting_heap.h"
#include "context/tree/ictx_tree.h"
#include "decoder/wordpair/word_pair_dp.h"
#include "interfaces/icontext.h"
#include "platform/containers/element_array.h"
#include "platform/param/config.h"
#include "tests/support/stub_acmod.h"

using namespace orvex;

namespace {

constexpr uint32_t kFrames = 100;
constexpr uint32_t kWordsPerPath = 3;

// The arrays of a word-pair context: word 0 the leading silence, then the
// words of each path, the last word the final silence.
class PathsContext : public BenchContext, public ICtxWordPair {
 public:
  explicit PathsContext(uint32_t paths) : BenchContext(VX_DPID_WORDPAIR) {
    const uint32_t n = 2 + paths * kWordsPerPath;
    std::vector<std::vector<uint32_t>> followers(n);
    for (uint32_t p = 0; p < paths; ++p) {
      const uint32_t w = 1 + p * kWordsPerPath;
      followers[0].push_back(w);
      followers[w].push_back(w + 1);
      followers[w + 1].push_back(w + 2);
      followers[w + 2].push_back(n - 1);
    }
    syntax.assign(n + 1, 0);
    bow.assign(n + 2, 0);
    for (uint32_t w = 0; w < n; ++w) {
      syntax[w] = static_cast<uint32_t>(syntax.size());
      for (uint32_t f : followers[w]) syntax.push_back(f);
      bow[w] = static_cast<uint32_t>(bow.size());
      bow.push_back(static_cast<uint32_t>(dict.size()));
      const uint16_t first = static_cast<uint16_t>(w == 0 || w == n - 1 ? 1 : 1 + 3 * w);
      dict.push_back(first);
      dict.push_back(static_cast<uint16_t>(first + 1));
      dict.push_back(static_cast<uint16_t>((first + 2) | kWpLastState));
      dict.push_back(static_cast<uint16_t>(w));
      dict.push_back(0);
      props.push_back(w == n - 1 ? kWpWordFinal : (w == 0 ? 0 : kWpWordOutput));
      penalties.push_back(w == 0 ? 0 : 10);
    }
    syntax[n] = static_cast<uint32_t>(syntax.size());
    bow[n] = static_cast<uint32_t>(bow.size());
    masks.assign(n / 8 + 1, 0xFF);
    info = WordPairInfo{0, n, 0, syntax[n] - syntax[0], 0, 0};
    config.params[kWpParamStateBacktrace] = 0;
  }
  void* GetDpInterface() override { return static_cast<ICtxWordPair*>(this); }
  uint32_t* BorrowBeginOfWords() override { return bow.data(); }
  uint8_t* BorrowMenuMasks() override { return masks.data(); }
  uint16_t* BorrowWordProp() override { return props.data(); }
  uint32_t* BorrowSyntax() override { return syntax.data(); }
  WordPairInfo* BorrowInfo() override { return &info; }
  void* BorrowStateDict() override { return dict.data(); }
  uint16_t* BorrowWordPenalties() override { return penalties.data(); }
  uint32_t CalcAccuracy() override { return 1000; }

  std::vector<uint32_t> syntax, bow;
  std::vector<uint16_t> dict, props, penalties;
  std::vector<uint8_t> masks;
  WordPairInfo info{};
};

// Path 0 (states 4-12) is spoken in frames 20-79, silence around it.
struct Costs {
  std::vector<int16_t> cache = std::vector<int16_t>(0x8000, kDistNotComputed);
  uint32_t frame = 0;
  static int16_t Calc(void* o, uint32_t id) {
    const Costs* c = static_cast<Costs*>(o);
    const bool speech = c->frame >= 20 && c->frame < 80;
    if (id <= 3) return static_cast<int16_t>(speech ? 300 : 20);
    if (speech && id >= 4 && id <= 12 && (id - 4) == (c->frame - 20) * 9 / 60) return 25;
    return static_cast<int16_t>(60 + (id * 2654435761u + c->frame * 40503u) % 120);
  }
  DistCalcFunc Funcs() { return TableCostFuncs(this); }
};

void BM_WordPairFrame(benchmark::State& state) {
  const uint32_t paths = static_cast<uint32_t>(state.range(0));
  const uint32_t target = static_cast<uint32_t>(state.range(1));
  CountingHeap heap;
  OOCAllocator& a = heap.alloc;
  PathsContext ctx(paths);
  ctx.config.params[kWpParamAccuracy] = target;
  Costs costs;
  DistCalcFunc dcf = costs.Funcs();
  ElementArray* frames = nullptr;
  (void)ElementArray::Create(a, a, kFrames, 1, &frames);
  for (uint32_t t = 0; t < kFrames; ++t) (void)frames->AppendCopy(nullptr);
  WordPairDp* dp = nullptr;
  if (WordPairDp::Create(a, a, nullptr, nullptr, &ctx, &dcf, frames, &dp)) {
    state.SkipWithError("WordPairDp");
    return;
  }
  uint64_t tokens = 0, warmAllocations = 0, utterances = 0;
  double distance = 0, seconds = 0;
  int16_t beam = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    (void)dp->InitNewUtterance(0);
    for (uint32_t t = 0; t < kFrames; ++t) {
      costs.frame = t;
      std::fill(costs.cache.begin(), costs.cache.end(), kDistNotComputed);
      const uint64_t before = heap.allocations;
      if (dp->Process()) state.SkipWithError("Process");
      if (utterances > 0) warmAllocations += heap.allocations - before;
      tokens += dp->ActiveCount();
      if (t >= kFrames - 50)
        distance += std::abs(static_cast<double>(dp->ActiveCount()) - target) / static_cast<double>(target);
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    beam = dp->Beam();
    ++utterances;
  }
  const double n = static_cast<double>(utterances);
  state.counters["tokens/frame"] = static_cast<double>(tokens) / (n * kFrames);
  state.counters["off target"] = distance / (n * 50);
  state.counters["final beam"] = beam;
  state.counters["xRT"] = seconds / (n * kFrames * 0.010);
  state.counters["allocs/warm frame"] = utterances > 1 ? static_cast<double>(warmAllocations) / ((n - 1) * kFrames) : 0;
  state.counters["peak bytes"] = static_cast<double>(heap.peak);
  (void)OOC_PlacementDeleteObject(a, dp);
  ElementArray::Delete(frames);
}

BENCHMARK(BM_WordPairFrame)
    ->ArgsProduct({{5, 20, 100}, {100, 1000}})
    ->ArgNames({"paths", "target"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
