// Cost per operation of the memory pools against the C heap: dpmemblock
// append and lookup, fastallo carving and free-list recycling, and the
// NBestList replace-worst step, for N = 10 to 10^4 elements. Each run also
// reports the peak bytes taken from the heap.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "component/pools/dpmemblock.h"
#include "component/pools/fastallo.h"
#include "component/pools/nbestlist.h"
#include "counting_heap.h"

using namespace orvex;

namespace {

constexpr uint32_t kElementBytes = 16;

void PerOp(benchmark::State& state, int64_t opsPerIteration, const CountingHeap& heap) {
  state.SetItemsProcessed(state.iterations() * opsPerIteration);
  state.counters["per_op"] = benchmark::Counter(static_cast<double>(opsPerIteration),
                                                benchmark::Counter::kIsIterationInvariantRate |
                                                    benchmark::Counter::kInvert);
  state.counters["peak_bytes"] = static_cast<double>(heap.peak);
}

// N appends into a fresh pool of 1024 elements per block, then freeing it.
void BM_DpMemBlockGetNew(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  CountingHeap heap;
  for (auto _ : state) {
    dpmemblock* pool = nullptr;
    if (dpmemblock_Create(&heap.alloc, kElementBytes, 1024, &pool)) state.SkipWithError("create");
    for (uint32_t i = 0; i < n; ++i) {
      void* a = nullptr;
      if (dpmemblock_GetNewElement(pool, &a, nullptr)) state.SkipWithError("append");
      benchmark::DoNotOptimize(a);
    }
    dpmemblock_Free(pool);
  }
  PerOp(state, n, heap);
}

// The same N elements from the C heap.
void BM_MallocFree(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  CountingHeap heap;
  std::vector<void*> blocks(n);
  for (auto _ : state) {
    for (size_t i = 0; i < n; ++i) {
      blocks[i] = CountingHeap::Malloc(&heap, kElementBytes);
      benchmark::DoNotOptimize(blocks[i]);
    }
    for (size_t i = 0; i < n; ++i) CountingHeap::Free(&heap, blocks[i]);
  }
  PerOp(state, static_cast<int64_t>(n), heap);
}

// Lookups of every element in a scattered order, checked and unchecked.
template <bool kChecked>
void BM_DpMemBlockGet(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  CountingHeap heap;
  dpmemblock* pool = nullptr;
  if (dpmemblock_Create(&heap.alloc, kElementBytes, 1024, &pool)) state.SkipWithError("create");
  for (uint32_t i = 0; i < n; ++i) {
    void* a = nullptr;
    if (dpmemblock_GetNewElement(pool, &a, nullptr)) state.SkipWithError("append");
  }
  const uint32_t step = 7919 % n;
  for (auto _ : state) {
    uint32_t id = 0;
    for (uint32_t i = 0; i < n; ++i) {
      id += step;
      if (id >= n) id -= n;
      void* a = nullptr;
      if (kChecked) {
        if (dpmemblock_GetElement(pool, id, &a)) state.SkipWithError("get");
      } else {
        a = dpmemblock_ElementAt(pool, id);
      }
      benchmark::DoNotOptimize(a);
    }
  }
  PerOp(state, n, heap);
  dpmemblock_Free(pool);
}

// N carves of 4-word blocks from 4096-byte chunks, then terminating.
void BM_FastAlloCarve(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  CountingHeap heap;
  for (auto _ : state) {
    fastallo rec;
    fastallo_Init(&rec, &heap.alloc, 4096);
    for (uint32_t i = 0; i < n; ++i) {
      Error e;
      void* p = fastallo_AllocateMemoryFromChunk(&rec, 4, &e);
      if (p == nullptr) state.SkipWithError("carve");
      benchmark::DoNotOptimize(p);
    }
    fastallo_Terminate(&rec);
  }
  PerOp(state, n, heap);
}

// N blocks taken from and given back to their free list, as users do.
void BM_FastAlloPopPush(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  CountingHeap heap;
  fastallo rec;
  fastallo_Init(&rec, &heap.alloc, 4096);
  std::vector<void*> blocks(n);
  for (uint32_t i = 0; i < n; ++i) {
    Error e;
    blocks[i] = fastallo_AllocateMemoryFromChunk(&rec, 4, &e);
    if (blocks[i] == nullptr) state.SkipWithError("carve");
  }
  auto push = [&](void* p) {
    std::memcpy(p, &rec.freeLists[4], sizeof(void*));
    rec.freeLists[4] = p;
  };
  for (void* p : blocks) push(p);
  for (auto _ : state) {
    for (uint32_t i = 0; i < n; ++i) {
      void* p = rec.freeLists[4];
      std::memcpy(&rec.freeLists[4], p, sizeof(void*));
      blocks[i] = p;
    }
    benchmark::DoNotOptimize(blocks.data());
    for (uint32_t i = 0; i < n; ++i) push(blocks[i]);
  }
  PerOp(state, 2 * static_cast<int64_t>(n), heap);
  fastallo_Terminate(&rec);
}

// Overwriting the worst of N elements and replaying its path to the root.
void BM_NBestListReplaceWorst(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  CountingHeap heap;
  struct Entry {
    uint32_t score;
    uint32_t payload;
  };
  std::vector<Entry> entries(n);
  uint32_t x = 2463534242u;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  for (Entry& e : entries) e = {next(), 0};
  NBestList* list = nullptr;
  if (NBestList::Create(heap.alloc, heap.alloc, entries.data(), n, sizeof(Entry), 0, &list))
    state.SkipWithError("create");
  for (auto _ : state) {
    auto* worst = static_cast<Entry*>(list->GetWorstElement());
    worst->score = next();
    benchmark::DoNotOptimize(list->ReplaceWorstElement());
  }
  PerOp(state, 1, heap);
  if (OOC_PlacementDeleteObject(heap.alloc, list)) state.SkipWithError("delete");
}

}  // namespace

BENCHMARK(BM_DpMemBlockGetNew)->RangeMultiplier(10)->Range(10, 10000);
BENCHMARK(BM_MallocFree)->RangeMultiplier(10)->Range(10, 10000);
BENCHMARK_TEMPLATE(BM_DpMemBlockGet, true)->RangeMultiplier(10)->Range(10, 10000);
BENCHMARK_TEMPLATE(BM_DpMemBlockGet, false)->RangeMultiplier(10)->Range(10, 10000);
BENCHMARK(BM_FastAlloCarve)->RangeMultiplier(10)->Range(10, 10000);
BENCHMARK(BM_FastAlloPopPush)->RangeMultiplier(10)->Range(10, 10000);
BENCHMARK(BM_NBestListReplaceWorst)->RangeMultiplier(10)->Range(10, 10000);

BENCHMARK_MAIN();
