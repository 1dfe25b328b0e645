// Cost per hypothesis of building and reading N-best lists: 10^4
// hypotheses of 20 words go into results of capacity 10 (1000 results of 10
// hypotheses, each result also refusing one hypothesis past its capacity),
// every hypothesis is fetched back, and the results are released. The peer
// keeps the same records (a hypothesis with its 20 words) in a
// std::priority_queue per list, pushed and then popped in score order. Both
// report ns per hypothesis and the peak bytes taken from the heap.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <queue>
#include <vector>

#include "counting_heap.h"
#include "result/nbest_result.h"

using namespace orvex;

namespace {

constexpr uint32_t kHypotheses = 10000;
constexpr uint32_t kCapacity = 10;
constexpr uint32_t kWords = 20;

void PerHypothesis(benchmark::State& state, const CountingHeap& heap) {
  state.SetItemsProcessed(state.iterations() * kHypotheses);
  state.counters["ns_per_hyp"] =
      benchmark::Counter(static_cast<double>(kHypotheses) * 1e-9,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["peak_bytes"] = static_cast<double>(heap.peak);
}

void Fill(NBestHypothesis* h, uint32_t i) {
  h->score = static_cast<int32_t>(i * 7919 % 10007);
  h->confidence = 5000;
  h->endFrame = 200;
  for (uint32_t w = 0; w < kWords; ++w) {
    h->words[w].id = w;
    h->words[w].beginFrame = w * 10;
    h->words[w].endFrame = w * 10 + 10;
    h->words[w].userIdHigh = h->words[w].userIdLow = kNoIdWord;
  }
}

void BM_NBestResultAddFetch(benchmark::State& state) {
  CountingHeap heap;
  for (auto _ : state) {
    for (uint32_t list = 0; list < kHypotheses / kCapacity; ++list) {
      NBestResult* r = nullptr;
      if (NBestResult::Create(heap.alloc, heap.alloc, kCapacity, nullptr, &r)) state.SkipWithError("create");
      for (uint32_t i = 0; i <= kCapacity; ++i) {
        NBestHypothesis* h = nullptr;
        if (r->AddHypothesis(kWords, &h)) state.SkipWithError("add");
        if (h != nullptr) Fill(h, list * kCapacity + i);
      }
      for (uint32_t i = 0; i < kCapacity; ++i) {
        NBestHypothesis* h = nullptr;
        if (r->FetchHypothesis(i, &h)) state.SkipWithError("fetch");
        benchmark::DoNotOptimize(h->words[kWords - 1].endFrame);
        (void)r->ReturnHypothesis(h);
      }
      r->DecRefCount();
    }
  }
  PerHypothesis(state, heap);
}

// A standard allocator over the counting heap.
template <class T>
struct CountingStdAlloc {
  using value_type = T;
  CountingHeap* heap;
  explicit CountingStdAlloc(CountingHeap* h) : heap(h) {}
  template <class U>
  CountingStdAlloc(const CountingStdAlloc<U>& o) : heap(o.heap) {}
  T* allocate(size_t n) { return static_cast<T*>(CountingHeap::Malloc(heap, n * sizeof(T))); }
  void deallocate(T* p, size_t) { CountingHeap::Free(heap, p); }
  template <class U>
  bool operator==(const CountingStdAlloc<U>& o) const {
    return heap == o.heap;
  }
  template <class U>
  bool operator!=(const CountingStdAlloc<U>& o) const {
    return heap != o.heap;
  }
};

struct Record {
  NBestHypothesis hyp;
  std::vector<NBestWord, CountingStdAlloc<NBestWord>> words;
  bool operator<(const Record& o) const { return hyp.score < o.hyp.score; }
};

void BM_PriorityQueuePushPop(benchmark::State& state) {
  CountingHeap heap;
  CountingStdAlloc<Record> alloc(&heap);
  for (auto _ : state) {
    for (uint32_t list = 0; list < kHypotheses / kCapacity; ++list) {
      using Queue = std::priority_queue<Record, std::vector<Record, CountingStdAlloc<Record>>>;
      Queue queue{std::less<Record>(), std::vector<Record, CountingStdAlloc<Record>>(alloc)};
      for (uint32_t i = 0; i < kCapacity; ++i) {
        Record rec{NBestHypothesis{}, std::vector<NBestWord, CountingStdAlloc<NBestWord>>(
                                          kWords, NBestWord{}, CountingStdAlloc<NBestWord>(&heap))};
        rec.hyp.nbrWords = kWords;
        rec.hyp.words = rec.words.data();
        Fill(&rec.hyp, list * kCapacity + i);
        queue.push(std::move(rec));
      }
      while (!queue.empty()) {
        benchmark::DoNotOptimize(queue.top().words[kWords - 1].endFrame);
        queue.pop();
      }
    }
  }
  PerHypothesis(state, heap);
}

BENCHMARK(BM_NBestResultAddFetch);
BENCHMARK(BM_PriorityQueuePushPop);

}  // namespace

BENCHMARK_MAIN();
