// Cost per frame of the tree decoder on word lists of 1000 and 10000 words:
// a pronunciation tree "sil w sil" whose every word is its own three-state
// HMM below the silence root, at two beams and with the default accuracy
// (10000 active nodes) or a tight one (500). Costs are a fixed pseudo-random
// table in which word 0 is spoken. Counters: active nodes and histogram
// prunings per frame, heap allocations per warm frame (should stay 0), and
// the real-time factor for 10 ms frames. Compare the rows of one run with
// each other: the 1000-word list at beam 2500 is the reference.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "bench/counting_heap.h"
#include "bench/tree_list_context.h"
#include "decoder/tree/tree_dp.h"

using namespace orvex;

namespace {

constexpr uint32_t kFrames = 100;
constexpr double kFrameSeconds = 0.010;

void BM_TreeDecoderFrame(benchmark::State& state) {
  const uint32_t words = static_cast<uint32_t>(state.range(0));
  const uint32_t beam = static_cast<uint32_t>(state.range(1));
  const uint32_t accuracy = static_cast<uint32_t>(state.range(2));
  CountingHeap heap;
  OOCAllocator& a = heap.alloc;
  TreeListDecoder list;
  if (list.Init(a, words, kFrames, accuracy, beam)) {
    state.SkipWithError("TreeDp");
    return;
  }
  TreeDp* dp = list.dp;
  ListCosts& costs = list.costs;
  uint64_t nodes = 0, warmAllocations = 0, utterances = 0;
  const uint32_t prunings = dp->Prunings();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    (void)dp->InitNewUtterance(0);
    for (uint32_t t = 0; t < kFrames; ++t) {
      costs.frame = t;
      std::fill(costs.cache.begin(), costs.cache.end(), kDistNotComputed);
      const uint64_t before = heap.allocations;
      if (dp->Process()) state.SkipWithError("Process");
      if (utterances > 0) warmAllocations += heap.allocations - before;
      nodes += wheelex_NumberOfItems(&dp->Wheel());
    }
    (void)dp->CleanUp();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++utterances;
  }
  const double frameCount = static_cast<double>(utterances * kFrames);
  state.counters["nodes/frame"] = static_cast<double>(nodes) / frameCount;
  state.counters["prunings/frame"] = static_cast<double>(dp->Prunings() - prunings) / frameCount;
  state.counters["allocs/warm frame"] =
      utterances > 1 ? static_cast<double>(warmAllocations) / static_cast<double>((utterances - 1) * kFrames) : 0;
  state.counters["RTF"] = seconds / (frameCount * kFrameSeconds);
  state.counters["peak bytes"] = static_cast<double>(heap.peak);
}

BENCHMARK(BM_TreeDecoderFrame)
    ->ArgsProduct({{1000, 10000}, {500, 2500}, {10000, 500}})
    ->ArgNames({"words", "beam", "accuracy"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
