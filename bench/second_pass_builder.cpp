// Build time and size of the second-pass grammar against the number N of
// first-pass sequences it keeps (5, 20, 100), in N-best mode and in lattice
// mode, and of the word-pair context that mode 0 builds instead. Each iteration decodes 100 frames of a 300-word list "sil (w1 | ...
// | wn) sil" with a wide beam (untimed), then times the builder over the
// finished decoder. Counters: the built grammar's states and arcs and the
// bytes of its compact form (mode 0: the context's words, follower entries
// and state-dictionary bytes). Read a run's times as ratios to N = 5 of the
// same mode. Each case runs 200 iterations: the untimed first pass would
// otherwise make the default minimum time take minutes.
//
// The tree word-pair builder the same way over a tree decoder of a
// 300-word list "sil w sil" (its N best complete leaves), with the same
// counters as mode 0.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "bench/counting_heap.h"
#include "bench/fst_list_context.h"
#include "bench/tree_list_context.h"
#include "context/fst/fst_context.h"
#include "decoder/fst/fst_dp.h"
#include "context/tree/word_pair_context.h"
#include "decoder/tree/tree_dp.h"
#include "fst/fst_traverse.h"
#include "platform/containers/element_array.h"
#include "secondpass/fst_dp_fst_ctx_builder.h"
#include "secondpass/fst_dp_word_pair_ctx_builder.h"
#include "secondpass/tree_dp_word_pair_ctx_builder.h"

using namespace orvex;

namespace {

constexpr uint32_t kFrames = 100;
constexpr uint32_t kWords = 300;

// Makes a builder (untimed) and times its Build over the finished decoder.
template <class B, class D>
B* TimedBuild(benchmark::State& state, OOCAllocator& a, D* dp, uint32_t n) {
  B* builder = nullptr;
  (void)B::Create(a, a, &builder);
  state.ResumeTiming();
  if (builder->Build(dp, n)) state.SkipWithError("Build");
  state.PauseTiming();
  return builder;
}

// The words, follower entries and state-dictionary bytes of a built
// word-pair context.
void CountWordPairContext(benchmark::State& state, WordPairContext* built, double* words, double* followers,
                          double* bytes) {
  if (built == nullptr) {
    state.SkipWithError("no context");
    return;
  }
  const uint32_t w = built->BorrowInfo()->wordCount;
  const uint32_t* bow = built->BorrowBeginOfWords();
  *words = w;
  *followers = built->BorrowSyntax()[w] - built->BorrowSyntax()[0];
  *bytes = 2.0 * bow[bow[w]];
}

void BM_SecondPassBuild(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  const uint32_t mode = static_cast<uint32_t>(state.range(1));
  CountingHeap heap;
  OOCAllocator& a = heap.alloc;
  ListDecoder list;
  auto& p = list.ctx.config.params;
  SetListParams(list.ctx.config, 20000);
  p[0x2D4ACB0Bu] = 0;       // a first pass followed by a second
  p[0x154D5443u] = n;       // the lattice keeps the N best paths
  p[0x2DDC8DF5u] = 100000;  // a lattice beam that keeps every word
  p[VX_CTXPARAM_SECOND_PASS_FST] = mode;
  if (list.Init(a, kWords, kFrames)) {
    state.SkipWithError("decoder");
    return;
  }
  FstDp* dp = list.dp;
  double states = 0, arcs = 0, bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (void)dp->InitNewUtterance(0);
    for (uint32_t t = 0; t < kFrames; ++t) {
      list.StartFrame(t);
      if (dp->Process()) state.SkipWithError("Process");
    }
    (void)dp->EndUtterance();
    if (mode == 0) {
      FstDpWordPairCtxBuilder* builder = TimedBuild<FstDpWordPairCtxBuilder>(state, a, dp, n);
      CountWordPairContext(state, builder->BorrowWordPairContext(), &states, &arcs, &bytes);
      (void)OOC_PlacementDeleteObject(a, builder);
      state.ResumeTiming();
      continue;
    }
    FstDpFstCtxBuilder* builder = TimedBuild<FstDpFstCtxBuilder>(state, a, dp, n);
    BuilderContext* built = builder->BorrowBuilderContext();
    if (built == nullptr) {
      state.SkipWithError("no context");
    } else {
      Error e;
      FST* grammar = static_cast<ICtxFst*>(built->GetDpInterface())->BorrowAndResetFst(&e);
      uint32_t counters[FSTCounterCount] = {};
      (void)FSTCount(a, grammar, counters);
      states = counters[FSTCountStates];
      arcs = counters[FSTCountArcs];
      bytes = grammar->GetMemoryInfo().memory;
    }
    (void)OOC_PlacementDeleteObject(a, builder);
    state.ResumeTiming();
  }
  state.counters["states"] = states;
  state.counters["arcs"] = arcs;
  state.counters["grammar bytes"] = bytes;
  state.counters["peak bytes"] = static_cast<double>(heap.peak);
}

void BM_TreeWordPairBuild(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  CountingHeap heap;
  OOCAllocator& a = heap.alloc;
  TreeListDecoder list;
  // A beam that keeps every leaf.
  if (list.Init(a, kWords, kFrames, 10000, 20000)) {
    state.SkipWithError("TreeDp");
    return;
  }
  TreeDp* dp = list.dp;
  ListCosts& costs = list.costs;
  double words = 0, followers = 0, bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (void)dp->InitNewUtterance(0);
    for (uint32_t t = 0; t < kFrames; ++t) {
      costs.frame = t;
      std::fill(costs.cache.begin(), costs.cache.end(), kDistNotComputed);
      if (dp->Process()) state.SkipWithError("Process");
    }
    TreeDpWordPairCtxBuilder* builder = TimedBuild<TreeDpWordPairCtxBuilder>(state, a, dp, n);
    CountWordPairContext(state, builder->BorrowWordPairContext(), &words, &followers, &bytes);
    (void)OOC_PlacementDeleteObject(a, builder);
    (void)dp->CleanUp();
    state.ResumeTiming();
  }
  state.counters["states"] = words;
  state.counters["arcs"] = followers;
  state.counters["grammar bytes"] = bytes;
  state.counters["peak bytes"] = static_cast<double>(heap.peak);
}

BENCHMARK(BM_TreeWordPairBuild)->Arg(5)->Arg(20)->Arg(100)->ArgNames({"N"})->Iterations(200)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_SecondPassBuild)
    ->ArgsProduct({{5, 20, 100}, {0, 1, 2}})
    ->ArgNames({"N", "mode"})
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
