// Builds an FST of about one million arcs with FSTBuild and walks every
// state through the FST interface, in id order and in scattered order, then
// does the same with OpenFst's VectorFst, reporting time per arc and the
// peak heap bytes of each.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "fst/fst_build.h"
#include "fst/fst_state.h"
#include "openfst/vector_fst_bench.h"

using namespace orvex;

namespace {

constexpr uint32_t kStates = 250000;
constexpr uint32_t kArcsPerState = 4;
constexpr uint32_t kArcs = kStates * kArcsPerState;

// Heap accounting shared by our allocator and the global operator new (used
// by OpenFst's containers): live and peak bytes by usable block size.
size_t g_live = 0;
size_t g_peak = 0;
uint64_t g_allocations = 0;
void Count(void* p) {
  if (p == nullptr) return;
  ++g_allocations;
  g_live += malloc_usable_size(p);
  if (g_live > g_peak) g_peak = g_live;
}
void Uncount(void* p) {
  if (p != nullptr) g_live -= malloc_usable_size(p);
}
void ResetPeak() { g_peak = g_live; }

void* HeapMalloc(void*, size_t n) {
  void* p = std::malloc(n);
  Count(p);
  return p;
}
void* HeapCalloc(void*, size_t c, size_t n) {
  void* p = std::calloc(c, n);
  Count(p);
  return p;
}
void* HeapRealloc(void*, void* old, size_t n) {
  Uncount(old);
  void* p = std::realloc(old, n);
  Count(p != nullptr ? p : old);
  return p;
}
void HeapFree(void*, void* p) {
  Uncount(p);
  std::free(p);
}
const VX_HEAP_INTERFACE kHeap = {HeapMalloc, HeapCalloc, HeapRealloc, HeapFree};

// Target and labels of arc k of state s: a pseudo-random graph.
uint32_t Target(uint32_t s, uint32_t k) { return (s * 2654435761u + k * 40503u) % kStates; }
int32_t Label(uint32_t s, uint32_t k) { return static_cast<int32_t>((s + 7 * k) % 1000); }

FSTBuild* BuildOurs(OOCAllocator& alloc) {
  FSTBuild* fst = nullptr;
  if (FSTBuild::Create(alloc, alloc, nullptr, &fst)) std::abort();
  for (uint32_t s = 0; s < kStates; ++s)
    if (fst->InitializeState(s, s % 10 == 0 ? FSTFlagStateIsFinal : 0, 0, s == 0 ? 1 : 0)) std::abort();
  for (uint32_t s = 0; s < kStates; ++s)
    for (uint32_t k = 0; k < kArcsPerState; ++k)
      if (fst->AddArc(s, Label(s, k), Label(s, k), static_cast<FSTWeight>(k), Target(s, k))) std::abort();
  return fst;
}

void BM_BuildFSTBuild(benchmark::State& state) {
  OOCAllocator alloc(&kHeap, nullptr);
  size_t peak = 0;
  for (auto _ : state) {
    ResetPeak();
    size_t base = g_live;
    FSTBuild* fst = BuildOurs(alloc);
    peak = g_peak - base;
    fst->DecRefCount();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kArcs);
  state.counters["peak_bytes"] = static_cast<double>(peak);
}

void BM_BuildVectorFst(benchmark::State& state) {
  size_t peak = 0;
  for (auto _ : state) {
    ResetPeak();
    size_t base = g_live;
    void* f = openfst_bench::Build(kStates, kArcsPerState, Target, Label);
    peak = g_peak - base;
    openfst_bench::Destroy(f);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kArcs);
  state.counters["peak_bytes"] = static_cast<double>(peak);
}

// The state visited at step i of a scattered walk: every state once, in an
// order unrelated to where the states lie in memory (the multiplier is prime
// to the state count), as a search that follows arcs meets them.
uint32_t Scattered(uint32_t i) { return static_cast<uint32_t>((uint64_t{i} * 2654435761u) % kStates); }
uint32_t InIdOrder(uint32_t i) { return i; }

// Walks every state of our FSTBuild in the order `order`, `arcs(fst, id,
// &sum)` adding the targets of one state's arcs; reports the allocations of
// the last walk.
template <class Arcs>
void WalkOurs(benchmark::State& state, Arcs arcs, uint32_t (*order)(uint32_t) = InIdOrder) {
  OOCAllocator alloc(&kHeap, nullptr);
  FSTBuild* fst = BuildOurs(alloc);
  uint64_t sum = 0;
  uint64_t before = 0, during = 0;
  for (auto _ : state) {
    before = g_allocations;
    uint32_t maxId = 0;
    (void)fst->GetMaxStateId(&maxId);
    for (uint32_t i = 0; i <= maxId; ++i) arcs(fst, order(i), &sum);
    during = g_allocations - before;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kArcs);
  state.counters["walk_allocations"] = static_cast<double>(during);
  fst->DecRefCount();
}

void AddTargets(const FSTState* st, uint64_t* sum) {
  if (st == nullptr) std::abort();
  for (uint32_t k = 0; k < st->nbrArcs; ++k) *sum += st->arcs[k].target;
}

void FetchAndAddTargets(FSTBuild* fst, uint32_t s, uint64_t* sum) {
  FSTState* st = nullptr;
  if (fst->FetchState(s, FSTQueryAny, &st)) std::abort();
  AddTargets(st, sum);
  (void)FST::ReturnStateFn(st);
}

void BM_WalkFSTBuild(benchmark::State& state) { WalkOurs(state, FetchAndAddTargets); }

// The same walks in scattered order, where each state costs cache misses.
void BM_WalkFSTBuildScattered(benchmark::State& state) { WalkOurs(state, FetchAndAddTargets, Scattered); }

void BM_WalkVectorFstScattered(benchmark::State& state) {
  void* f = openfst_bench::Build(kStates, kArcsPerState, Target, Label);
  uint64_t sum = 0;
  for (auto _ : state) sum += openfst_bench::WalkInOrder(f, kStates, Scattered);
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kArcs);
  openfst_bench::Destroy(f);
}

// The own walk taken apart: FetchState called without the class record
// (qualified), and the table's states borrowed, no reference taken or given
// back (so no write to the state's record).
void BM_WalkFSTBuildQualified(benchmark::State& state) {
  WalkOurs(state, [](FSTBuild* fst, uint32_t s, uint64_t* sum) {
    FSTState* st = nullptr;
    if (fst->FSTBuild::FetchState(s, FSTQueryAny, &st)) std::abort();
    AddTargets(st, sum);
    (void)FST::ReturnStateFn(st);
  });
}

void BM_WalkBorrowed(benchmark::State& state) {
  WalkOurs(state, [](FSTBuild* fst, uint32_t s, uint64_t* sum) { AddTargets(fst->BorrowStateFn(s), sum); });
}

// Walks through the base FetchState (flags, weight and an arc iterator per
// state into a pooled state), the path of every FST class without a table.
// The inner FST is an FSTBuild of that exact class, so its operations are
// called directly rather than through its class record a second time.
class Forwarding : public FST {
 public:
  Forwarding(OOCAllocator* mem, FSTBuild* inner) : FST(mem, mem), m_inner(inner) {}
  Error GetInitialStateId(uint32_t* id) override { return m_inner->FSTBuild::GetInitialStateId(id); }
  Error GetMaxStateId(uint32_t* id) override { return m_inner->FSTBuild::GetMaxStateId(id); }
  Error GetStateFlags(uint32_t id, uint32_t* f) override { return m_inner->FSTBuild::GetStateFlags(id, f); }
  Error GetFinalStateWeight(uint32_t id, FSTWeight* w) override {
    return m_inner->FSTBuild::GetFinalStateWeight(id, w);
  }
  Error OpenArcs(uint32_t id, FSTArcIterator** it) override { return m_inner->FSTBuild::OpenArcs(id, it); }
  Error CloseArcs(FSTArcIterator* it) override { return m_inner->FSTBuild::CloseArcs(it); }
  FSTMemoryInfo GetMemoryInfo() override { return {0, 0}; }

 private:
  FSTBuild* m_inner;
};

void BM_WalkPooledStates(benchmark::State& state) {
  OOCAllocator alloc(&kHeap, nullptr);
  FSTBuild* inner = BuildOurs(alloc);
  Forwarding* fst = nullptr;
  if (OOC_NewObject(alloc, &fst, &alloc, inner) || fst->Init(nullptr)) std::abort();
  uint64_t sum = 0;
  for (auto _ : state) {
    for (uint32_t s = 0; s < kStates; ++s) {
      FSTState* st = nullptr;
      if (fst->FetchState(s, FSTQueryAny, &st) || st == nullptr) std::abort();
      for (uint32_t k = 0; k < st->nbrArcs; ++k) sum += st->arcs[k].target;
      (void)FST::ReturnStateFn(st);
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kArcs);
  // One arc iterator per state; the pooled states themselves are recycled.
  state.counters["pool_free_states"] = fst->StatePool()->FreeCount();
  fst->DecRefCount();
  inner->DecRefCount();
}

void BM_WalkVectorFst(benchmark::State& state) {
  void* f = openfst_bench::Build(kStates, kArcsPerState, Target, Label);
  uint64_t sum = 0;
  for (auto _ : state) sum += openfst_bench::Walk(f);
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kArcs);
  openfst_bench::Destroy(f);
}

BENCHMARK(BM_BuildFSTBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildVectorFst)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkFSTBuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkFSTBuildQualified)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkBorrowed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkPooledStates)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkVectorFst)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkFSTBuildScattered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkVectorFstScattered)->Unit(benchmark::kMillisecond);

}  // namespace

// OpenFst's containers allocate through the global operator new: count it too.
void* operator new(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  Count(p);
  return p;
}
void operator delete(void* p) noexcept {
  Uncount(p);
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  Uncount(p);
  std::free(p);
}

BENCHMARK_MAIN();
