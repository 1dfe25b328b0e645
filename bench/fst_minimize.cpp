// Batch minimisation of random deterministic FSTs (cyclic and loop-free) of
// 10^4 to 10^6 states, with FSTMinimize and with OpenFst's Minimize on the
// same graph, and the cyclic worst case of the refinement: a ring of n
// states with one final state, which splits one class per pass. Reports
// time per state and the reachable states left.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fst/fst_build.h"
#include "fst/fst_traverse.h"
#include "fst/minimize/fst_minimize_batch.h"
#include "openfst/minimize_bench.h"

using namespace orvex;

namespace {

constexpr uint32_t kArcsPerState = 3;

void* HeapMalloc(void*, size_t n) { return std::malloc(n); }
void* HeapCalloc(void*, size_t c, size_t n) { return std::calloc(c, n); }
void* HeapRealloc(void*, void* p, size_t n) { return std::realloc(p, n); }
void HeapFree(void*, void* p) { std::free(p); }
const VX_HEAP_INTERFACE kHeap = {HeapMalloc, HeapCalloc, HeapRealloc, HeapFree};

struct Shape {
  uint32_t states;
  int kind;  // 0 random cyclic, 1 random loop-free, 2 ring
};

uint32_t Mix(uint32_t s, uint32_t k) { return (s * 2654435761u) ^ (k * 40503u + 0x9E3779B9u * (s >> 7)); }

int64_t Target(uint32_t s, uint32_t k, void* data) {
  const Shape& sh = *static_cast<const Shape*>(data);
  if (sh.kind == 2) return k == 0 ? static_cast<int64_t>((s + 1) % sh.states) : -1;
  if (sh.kind == 1) {
    if (s + 1 >= sh.states) return -1;
    // Near targets make many equal suffixes, as in word lists.
    return s + 1 + Mix(s, k) % (sh.states - s - 1 < 16 ? sh.states - s - 1 : 16);
  }
  return Mix(s, k) % sh.states;
}

bool Final(uint32_t s) { return s % 10 == 0; }
// The ring's one final state: every state is told apart only after as many
// refinement passes as the ring has states.
bool RingFinal(uint32_t s) { return s == 0; }
bool (*FinalOf(const Shape& sh))(uint32_t) { return sh.kind == 2 ? RingFinal : Final; }

FSTBuild* BuildOurs(OOCAllocator& alloc, Shape& sh) {
  FSTBuild* fst = nullptr;
  if (FSTBuild::Create(alloc, alloc, nullptr, &fst)) std::abort();
  fst->SetType(FSTTypeAcceptor);
  for (uint32_t s = 0; s < sh.states; ++s)
    if (fst->InitializeState(s, FinalOf(sh)(s) ? FSTFlagStateIsFinal : 0, 0, s == 0 ? 1 : 0)) std::abort();
  for (uint32_t s = 0; s < sh.states; ++s)
    for (uint32_t k = 0; k < kArcsPerState; ++k) {
      int64_t t = Target(s, k, &sh);
      if (t >= 0 && fst->AddArc(s, static_cast<int32_t>(k), static_cast<int32_t>(k), 0, static_cast<uint32_t>(t)))
        std::abort();
    }
  return fst;
}

void BM_FSTMinimize(benchmark::State& state) {
  Shape sh{static_cast<uint32_t>(state.range(0)), static_cast<int>(state.range(1))};
  OOCAllocator alloc(&kHeap, nullptr);
  FSTBuild* source = BuildOurs(alloc, sh);
  uint32_t left = 0;
  for (auto _ : state) {
    FSTMapStates* m = nullptr;
    if (Error e = FSTMinimize(alloc, source, &m)) {
      state.SkipWithError("FSTMinimize failed");
      std::fprintf(stderr, "error %u\n", e.code);
      break;
    }
    state.PauseTiming();
    uint32_t counters[FSTCounterCount];
    if (FSTCount(alloc, m, counters)) std::abort();
    left = counters[FSTCountStates];
    m->DecRefCount();
    state.ResumeTiming();
  }
  state.counters["states_left"] = left;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * sh.states);
  source->DecRefCount();
}

void BM_OpenFstMinimize(benchmark::State& state) {
  Shape sh{static_cast<uint32_t>(state.range(0)), static_cast<int>(state.range(1))};
  void* f = openfst_minimize_bench::Build(sh.states, kArcsPerState, Target, FinalOf(sh), &sh);
  uint32_t left = 0;
  for (auto _ : state) left = openfst_minimize_bench::MinimizeCopy(f);
  state.counters["states_left"] = left;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * sh.states);
  openfst_minimize_bench::Destroy(f);
}

void Shapes(benchmark::internal::Benchmark* b) {
  for (int kind : {0, 1})
    for (int64_t n : {10000, 100000, 1000000}) b->Args({n, kind});
  for (int64_t n : {1000, 10000}) b->Args({n, 2});
  b->ArgNames({"states", "kind"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_FSTMinimize)->Apply(Shapes);
BENCHMARK(BM_OpenFstMinimize)->Apply(Shapes);

}  // namespace

BENCHMARK_MAIN();
