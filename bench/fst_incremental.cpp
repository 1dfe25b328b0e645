// Growing a word list: 10^5 words of a generated lexicon added one by one to
// the incremental automaton, against building the same list as an OpenFst
// trie and minimising it once. Reports time per word and peak heap bytes,
// and the time to store and load the grown automaton.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "fst/minimize/fst_incremental_minimization.h"
#include "openfst/incremental_bench.h"

using namespace orvex;

namespace {

constexpr uint32_t kWords = 100000;

// Live and peak heap bytes, of our allocator and of operator new alike.
size_t g_live = 0, g_peak = 0;
void* Counted(void* p) {
  if (p != nullptr && (g_live += malloc_usable_size(p)) > g_peak) g_peak = g_live;
  return p;
}
void Uncounted(void* p) {
  if (p != nullptr) g_live -= malloc_usable_size(p);
}
void* HeapMalloc(void*, size_t n) { return Counted(std::malloc(n)); }
void* HeapCalloc(void*, size_t c, size_t n) { return Counted(std::calloc(c, n)); }
void* HeapRealloc(void*, void* old, size_t n) {
  const size_t before = old != nullptr ? malloc_usable_size(old) : 0;
  void* p = std::realloc(old, n);
  if (p == nullptr) return nullptr;
  g_live -= before;
  return Counted(p);
}
void HeapFree(void*, void* p) {
  Uncounted(p);
  std::free(p);
}
const VX_HEAP_INTERFACE kHeap = {HeapMalloc, HeapCalloc, HeapRealloc, HeapFree};

// A lexicon of syllable-built words: shared stems and endings, as in a
// real word list, 2 to 5 syllables of 2 letters from 26.
struct Lexicon {
  std::vector<int32_t> labels;
  std::vector<uint32_t> starts;
};
const Lexicon& Words() {
  static Lexicon lex = [] {
    Lexicon l;
    uint32_t x = 12345;
    auto next = [&x] { return x = x * 1103515245u + 12345u, (x >> 16) & 0x7FFF; };
    for (uint32_t k = 0; k < kWords; ++k) {
      l.starts.push_back(static_cast<uint32_t>(l.labels.size()));
      const uint32_t syllables = 2 + next() % 4;
      for (uint32_t s = 0; s < syllables; ++s) {
        const uint32_t syl = next() % 60;  // 60 syllables
        l.labels.push_back(static_cast<int32_t>(1 + syl % 21));
        l.labels.push_back(static_cast<int32_t>(22 + syl % 5));
      }
    }
    l.starts.push_back(static_cast<uint32_t>(l.labels.size()));
    return l;
  }();
  return lex;
}

void BM_IncrementalAddOneByOne(benchmark::State& state) {
  const Lexicon& lex = Words();
  std::vector<FSTSequenceElement> e(lex.labels.size());
  for (size_t i = 0; i < e.size(); ++i) e[i] = FSTSequenceElement{lex.labels[i], lex.labels[i], 0};
  OOCAllocator alloc(&kHeap, nullptr);
  size_t peak = 0;
  uint32_t states = 0;
  for (auto _ : state) {
    const size_t base = g_live;
    g_peak = g_live;
    FSTIncrementalMinimization* im = nullptr;
    if (FSTIncrementalMinimization::Create(alloc, alloc, nullptr, &im)) std::abort();
    for (uint32_t k = 0; k < kWords; ++k)
      if (im->AddSequence(&e[lex.starts[k]], lex.starts[k + 1] - lex.starts[k])) std::abort();
    states = im->StateCount();
    peak = g_peak - base;
    im->DecRefCount();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWords);
  state.counters["ns_per_word"] =
      benchmark::Counter(static_cast<double>(kWords), benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
  state.counters["peak_bytes"] = static_cast<double>(peak);
  state.counters["states"] = static_cast<double>(states);
}
BENCHMARK(BM_IncrementalAddOneByOne)->Unit(benchmark::kMillisecond);

// Storing the grown automaton and loading it again, which checks every id,
// list and in-degree of the buffer and rebuilds both hashes.
void BM_IncrementalBufferRoundTrip(benchmark::State& state) {
  const Lexicon& lex = Words();
  std::vector<FSTSequenceElement> e(lex.labels.size());
  for (size_t i = 0; i < e.size(); ++i) e[i] = FSTSequenceElement{lex.labels[i], lex.labels[i], 0};
  OOCAllocator alloc(&kHeap, nullptr);
  FSTIncrementalMinimization* im = nullptr;
  if (FSTIncrementalMinimization::Create(alloc, alloc, nullptr, &im)) std::abort();
  for (uint32_t k = 0; k < kWords; ++k)
    if (im->AddSequence(&e[lex.starts[k]], lex.starts[k + 1] - lex.starts[k])) std::abort();
  uint32_t size = 0;
  if (im->FillBuffer(nullptr, &size)) std::abort();
  std::vector<uint8_t> bytes(size);
  for (auto _ : state) {
    uint32_t written = size;
    if (im->FillBuffer(bytes.data(), &written)) std::abort();
    FSTIncrementalMinimization* back = nullptr;
    if (FSTIncrementalMinimization::CreateFromBuffer(alloc, alloc, nullptr, bytes.data(), size, &back))
      std::abort();
    back->DecRefCount();
  }
  im->DecRefCount();
  state.counters["ns_per_word"] =
      benchmark::Counter(static_cast<double>(kWords), benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
  state.counters["buffer_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_IncrementalBufferRoundTrip)->Unit(benchmark::kMillisecond);

void BM_OpenFstTrieThenMinimize(benchmark::State& state) {
  const Lexicon& lex = Words();
  size_t peak = 0;
  uint32_t states = 0;
  for (auto _ : state) {
    const size_t base = g_live;
    g_peak = g_live;
    states = openfst_incremental_bench::BuildAndMinimize(lex.labels.data(), lex.starts.data(), kWords);
    peak = g_peak - base;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWords);
  state.counters["ns_per_word"] =
      benchmark::Counter(static_cast<double>(kWords), benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
  state.counters["peak_bytes"] = static_cast<double>(peak);
  state.counters["states"] = static_cast<double>(states);
}
BENCHMARK(BM_OpenFstTrieThenMinimize)->Unit(benchmark::kMillisecond);

}  // namespace

// OpenFst's containers allocate through operator new: count them too.
void* operator new(size_t n) {
  void* p = Counted(std::malloc(n == 0 ? 1 : n));
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept { HeapFree(nullptr, p); }
void operator delete(void* p, size_t) noexcept { HeapFree(nullptr, p); }

BENCHMARK_MAIN();
