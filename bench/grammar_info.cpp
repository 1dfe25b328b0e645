// Grammar information at scale: loading an ExtInfo of N names (each a
// slot, as the BNF+ information gives them) from its stored block, and
// its lookups by text (FindString through BorrowSlot) and by id
// (FindSlotName), against a std::unordered_map<std::string, uint32_t> of
// the same names run side by side. Each run reports the cost per lookup or
// per loaded entry ("per_op") and the bytes each entry takes ("bytes_per_entry").
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "counting_heap.h"
#include "grammar/info/ext_info.h"
#include "grammar/info/grammar_info_ids.h"

using namespace orvex;

namespace {

// Names of two styles (the second argument of each run): 0, numbered
// names that differ only in their last digits ("g#slot_000123", the worst
// case of the string table's shift-and-add hash); 1, word-like names of
// 4 to 11 letters ("g#" + letters), as grammars name their rules.
uint32_t g_nameStyle = 1;
std::string NameOf(uint32_t k) {
  char text[32];
  if (g_nameStyle == 0) {
    std::snprintf(text, sizeof text, "g#slot_%06u", k);
    return text;
  }
  std::string s = "g#";
  uint32_t h = k * 2654435761u + 12345u;
  const uint32_t n = 4 + h % 8;
  for (uint32_t i = 0; i < n; ++i) {
    h = h * 1103515245u + 12345u;
    s += static_cast<char>('a' + (h >> 16) % 26);
  }
  // Unique: the number in base 26 at the end.
  for (uint32_t v = k; v != 0; v /= 26) s += static_cast<char>('a' + v % 26);
  return s;
}

// Names in a scattered order, the same for every run.
std::vector<uint32_t> Scattered(uint32_t n) {
  std::vector<uint32_t> order(n);
  const uint32_t step = 7919 % n == 0 ? 1 : 7919 % n;
  uint32_t k = 0;
  for (uint32_t i = 0; i < n; ++i) {
    order[i] = k;
    k = (k + step) % n;
  }
  return order;
}

ExtInfo* Build(OOCAllocator& a, uint32_t n) {
  ExtInfo* x = nullptr;
  if (ExtInfo::Create(a, a, &x)) return nullptr;
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t occ[3] = {2 * k, 2 * k + 1, 0};
    if (x->AddSlot(kGrammarRuleLabelBit | k, NameOf(k).c_str(), occ, 1)) return nullptr;
  }
  return x;
}

void PerOp(benchmark::State& state, int64_t ops, double bytesPerEntry) {
  state.SetItemsProcessed(state.iterations() * ops);
  state.counters["per_op"] = benchmark::Counter(static_cast<double>(ops),
                                                benchmark::Counter::kIsIterationInvariantRate |
                                                    benchmark::Counter::kInvert);
  state.counters["bytes_per_entry"] = bytesPerEntry;
}

// An allocator for the standard map that counts its live bytes.
struct MapBytes {
  static size_t live;
};
size_t MapBytes::live = 0;
template <class T>
struct CountingStd {
  using value_type = T;
  CountingStd() = default;
  template <class U>
  CountingStd(const CountingStd<U>&) {}
  T* allocate(size_t n) {
    MapBytes::live += n * sizeof(T);
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, size_t n) {
    MapBytes::live -= n * sizeof(T);
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const CountingStd<U>&) const { return true; }
  template <class U>
  bool operator!=(const CountingStd<U>&) const { return false; }
};
using StdMap = std::unordered_map<std::string, uint32_t, std::hash<std::string>, std::equal_to<std::string>,
                                  CountingStd<std::pair<const std::string, uint32_t>>>;

void BM_ExtInfoLoad(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  g_nameStyle = static_cast<uint32_t>(state.range(1));
  CountingHeap heap;
  ExtInfo* x = Build(heap.alloc, n);
  uint8_t* buf = nullptr;
  uint32_t size = 0;
  if (x == nullptr || x->FetchBuffer(&buf, &size)) state.SkipWithError("build");
  size_t loaded = 0;
  for (auto _ : state) {
    const size_t before = heap.live;
    BinBlockStreamReader* r = nullptr;
    ExtInfo* y = nullptr;
    if (BinBlockStreamReader::CreateFromBuffer(heap.alloc, heap.alloc, buf, size, 0, &r) ||
        ExtInfo::CreateFromBuffer(heap.alloc, heap.alloc, *r, &y))
      state.SkipWithError("load");
    r->DecRefCount();
    loaded = heap.live - before;
    (void)OOC_PlacementDeleteObject(heap.alloc, y);
  }
  x->ReturnBuffer(buf);
  (void)OOC_PlacementDeleteObject(heap.alloc, x);
  PerOp(state, n, static_cast<double>(loaded) / n);
}

void BM_StdMapLoad(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  g_nameStyle = static_cast<uint32_t>(state.range(1));
  std::vector<std::string> names(n);
  for (uint32_t k = 0; k < n; ++k) names[k] = NameOf(k);
  size_t loaded = 0;
  for (auto _ : state) {
    StdMap m;
    for (uint32_t k = 0; k < n; ++k) m.emplace(names[k], kGrammarRuleLabelBit | k);
    loaded = MapBytes::live;
    benchmark::DoNotOptimize(m);
  }
  PerOp(state, n, static_cast<double>(loaded) / n);
}

// Finds every name by text (FindString, then the slot table).
void BM_ExtInfoFindString(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  g_nameStyle = static_cast<uint32_t>(state.range(1));
  CountingHeap heap;
  ExtInfo* x = Build(heap.alloc, n);
  if (x == nullptr) state.SkipWithError("build");
  std::vector<std::string> names(n);
  const std::vector<uint32_t> order = Scattered(n);
  for (uint32_t i = 0; i < n; ++i) names[i] = NameOf(order[i]);
  for (auto _ : state) {
    for (uint32_t i = 0; i < n; ++i) {
      const EISlotRecord* slot = nullptr;
      if (x->BorrowSlot(names[i].c_str(), &slot) || slot == nullptr) state.SkipWithError("lookup");
      benchmark::DoNotOptimize(slot);
    }
  }
  PerOp(state, n, static_cast<double>(heap.live) / n);
  (void)OOC_PlacementDeleteObject(heap.alloc, x);
}

// Names every id (the id index, then the slot, tag and user-id tables).
void BM_ExtInfoFindSlotName(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  g_nameStyle = static_cast<uint32_t>(state.range(1));
  CountingHeap heap;
  ExtInfo* x = Build(heap.alloc, n);
  if (x == nullptr) state.SkipWithError("build");
  const std::vector<uint32_t> order = Scattered(n);
  for (auto _ : state) {
    for (uint32_t i = 0; i < n; ++i) {
      const char* name = nullptr;
      uint32_t uid[2];
      uint32_t found = 0;
      if (x->FindSlotName(nullptr, kGrammarRuleLabelBit | order[i], &name, uid, &found) || found == 0)
        state.SkipWithError("lookup");
      benchmark::DoNotOptimize(name);
    }
  }
  PerOp(state, n, static_cast<double>(heap.live) / n);
  (void)OOC_PlacementDeleteObject(heap.alloc, x);
}

void BM_StdMapFind(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  g_nameStyle = static_cast<uint32_t>(state.range(1));
  StdMap m;
  for (uint32_t k = 0; k < n; ++k) m.emplace(NameOf(k), kGrammarRuleLabelBit | k);
  std::vector<std::string> names(n);
  const std::vector<uint32_t> order = Scattered(n);
  for (uint32_t i = 0; i < n; ++i) names[i] = NameOf(order[i]);
  for (auto _ : state) {
    for (uint32_t i = 0; i < n; ++i) {
      auto it = m.find(names[i]);
      if (it == m.end()) state.SkipWithError("lookup");
      benchmark::DoNotOptimize(it);
    }
  }
  PerOp(state, n, static_cast<double>(MapBytes::live) / n);
}

}  // namespace

BENCHMARK(BM_ExtInfoLoad)->ArgsProduct({{1000, 100000}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMapLoad)->ArgsProduct({{1000, 100000}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtInfoFindString)->ArgsProduct({{1000, 100000}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtInfoFindSlotName)->ArgsProduct({{1000, 100000}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMapFind)->ArgsProduct({{1000, 100000}, {0, 1}})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
