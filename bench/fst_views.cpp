// Epsilon removal and arc sorting: our on-demand views walked state by
// state over an FSTBuild, against OpenFst's RmEpsilon and ArcSort on a copy
// of the same graph, walked once. Reports time per source arc.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

#include "fst/fst_build.h"
#include "fst/fst_state.h"
#include "fst/views/fst_noepsilon.h"
#include "fst/views/fst_sort.h"
#include "openfst/views_bench.h"

using namespace orvex;
using openfst_views_bench::ArcSpec;

namespace {

constexpr uint32_t kStates = 100000;
constexpr uint32_t kArcsPerState = 4;
// Counts the source graph's arcs, 400000, and is the unit of work behind the item rate of all four
// benchmarks.
constexpr uint32_t kArcs = kStates * kArcsPerState;

// The leading context argument is ignored by all four callbacks, which is why the heap can be set
// up with a null one.
void* HeapMalloc(void*, size_t n) { return std::malloc(n); }
void* HeapCalloc(void*, size_t c, size_t n) { return std::calloc(c, n); }
void* HeapRealloc(void*, void* p, size_t n) { return std::realloc(p, n); }
void HeapFree(void*, void* p) { std::free(p); }
const VX_HEAP_INTERFACE kHeap = {HeapMalloc, HeapCalloc, HeapRealloc, HeapFree};

// Every fifth state has an epsilon arc (epsilon output, weight 0) to the
// next state, so closures stay short; the other arcs are pseudo-random.
ArcSpec Arc(uint32_t s, uint32_t k) {
  // State 5 gets an epsilon arc to 6, and 6 has none of its own, so a chain ends after one step.
  // The bound on s + 1 keeps the target inside the graph for any kStates.
  if (k == 0 && s % 5 == 0 && s + 1 < kStates) return {s + 1, -2, -2, 0};
  uint32_t target = (s * 2654435761u + k * 40503u) % kStates;
  // Labels stay in 0..999, so none equals the epsilon label -2. They rise by 13 per arc except
  // where the modulo wraps: state 142 yields 994, 7, 20, 33, which leaves the sort view real work.
  int32_t label = static_cast<int32_t>((s * 7 + 13 * k) % 1000);
  return {target, label, label, static_cast<int32_t>(k)};
}

FSTBuild* BuildOurs(OOCAllocator& alloc) {
  FSTBuild* fst = nullptr;
  if (FSTBuild::Create(alloc, alloc, nullptr, &fst)) std::abort();
  // Arcs may point to any state, so all states are set up before the first arc is added.
  for (uint32_t s = 0; s < kStates; ++s)
    if (fst->InitializeState(s, s % 10 == 0 ? FSTFlagStateIsFinal : 0, 0, s == 0 ? 1 : 0)) std::abort();
  for (uint32_t s = 0; s < kStates; ++s)
    for (uint32_t k = 0; k < kArcsPerState; ++k) {
      ArcSpec a = Arc(s, k);
      if (fst->AddArc(s, a.input, a.output, a.weight, a.target)) std::abort();
    }
  return fst;
}

// Fetches each state by its source number and hands it back before the next. The sum makes every
// arc be read, and any failure aborts so that a partial walk is never timed.
uint64_t WalkView(FST* view) {
  uint64_t sum = 0;
  for (uint32_t s = 0; s < kStates; ++s) {
    FSTState* st = nullptr;
    if (view->FetchState(s, FSTQueryAny, &st) || st == nullptr) std::abort();
    for (uint32_t k = 0; k < st->nbrArcs; ++k)
      sum += st->arcs[k].target + static_cast<uint64_t>(st->arcs[k].input);
    if (FST::ReturnStateFn(st)) std::abort();
  }
  return sum;
}

template <class View, class Make>
void RunOurs(benchmark::State& state, Make make) {
  OOCAllocator alloc(&kHeap, nullptr);
  FSTBuild* source = BuildOurs(alloc);
  uint64_t sum = 0;
  // A new view per iteration puts its creation, walk and release inside the timing, while the
  // source graph is built once outside it.
  for (auto _ : state) {
    View* view = nullptr;
    if (make(alloc, source, &view)) std::abort();
    sum += WalkView(view);
    view->DecRefCount();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kArcs);
  source->DecRefCount();
}

void BM_NoEpsilonView(benchmark::State& state) {
  RunOurs<FSTNoEpsilon>(state, [](OOCAllocator& a, FST* s, FSTNoEpsilon** v) {
    return FSTNoEpsilon::Create(a, a, s, FSTNoEpsilonBoth, v);
  });
}

void BM_SortView(benchmark::State& state) {
  RunOurs<FSTSort>(state, [](OOCAllocator& a, FST* s, FSTSort** v) {
    return FSTSort::Create(a, a, s, FSTSortInput, v);
  });
}

template <uint64_t (*Op)(const void*)>
void RunOpenFst(benchmark::State& state) {
  // Passing the same Arc generator and sizes gives both sides the same graph.
  void* f = openfst_views_bench::Build(kStates, kArcsPerState, Arc);
  uint64_t sum = 0;
  for (auto _ : state) sum += Op(f);
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kArcs);
  openfst_views_bench::Destroy(f);
}

void BM_OpenFstRmEpsilon(benchmark::State& state) { RunOpenFst<openfst_views_bench::RmEpsilonAndWalk>(state); }
void BM_OpenFstArcSort(benchmark::State& state) { RunOpenFst<openfst_views_bench::ArcSortAndWalk>(state); }

// Each view is registered just before its OpenFst peer, so the report shows them as neighbours. At
// 400000 arcs per iteration, 40 ms means 100 ns per arc.
BENCHMARK(BM_NoEpsilonView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenFstRmEpsilon)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenFstArcSort)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
