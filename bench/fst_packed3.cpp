// Packed3 DUMMY fetches: ns per state in memory and on demand, with the
// allocations per warm fetch as a counter (it must stay 0). The FST is a
// synthetic grammar of 100000 states with 1 to 4 arcs each, half of the
// states final, fetched in a fixed pseudo-random order.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/counting_heap.h"
#include "fst/fst_state.h"
#include "fst/packed3/fst_packed3.h"
#include "platform/stream/random_reader.h"

namespace orvex {
namespace {

constexpr uint32_t kStates = 100000;
constexpr uint32_t kRows = 64;

void Put(std::vector<uint8_t>* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void At(std::vector<uint8_t>* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// DUMMY records of the synthetic grammar, ids (word positions) in `ids`.
std::vector<uint8_t> Grammar(std::vector<uint32_t>* ids) {
  std::vector<uint32_t> pos(kStates);
  uint32_t word = 0;
  for (uint32_t s = 0; s < kStates; ++s) {
    pos[s] = word;
    word += 1 + (s % 2) + 2 * (1 + s % 4);
  }
  std::vector<uint8_t> b(72, 0);
  b.insert(b.end(), {'D', 'S', 'T', 'A'});
  const uint32_t dsta = static_cast<uint32_t>(b.size());
  Put(&b, 1);
  Put(&b, 12);
  Put(&b, 0);
  for (uint32_t s = 0; s < kStates; ++s) {
    const uint32_t n = 1 + s % 4;
    Put(&b, (s % 2 ? FSTFlagStateIsFinal : 0) | n);
    if (s % 2) Put(&b, s % 100);
    for (uint32_t k = 0; k < n; ++k) {
      Put(&b, (s * 7 + k) % kRows);
      Put(&b, pos[(s + 1 + k * 37) % kStates]);
    }
  }
  const uint32_t dstaSize = static_cast<uint32_t>(b.size()) - dsta;
  b.insert(b.end(), {'M', 'S', 'T', 'A'});
  const uint32_t msta = static_cast<uint32_t>(b.size());
  Put(&b, 0);
  b.insert(b.end(), {'T', 'B', 'L', 'S'});
  const uint32_t tbls = static_cast<uint32_t>(b.size());
  Put(&b, 1);
  Put(&b, 16);
  Put(&b, FSTPacked3TableWideArcLabel);
  Put(&b, 12 * kRows);
  for (uint32_t r = 0; r < kRows; ++r) {
    Put(&b, r == 0 ? static_cast<uint32_t>(FSTEpsilonId) : r);
    Put(&b, r * 3);
    Put(&b, r % 5);
  }
  const uint32_t tblsSize = static_cast<uint32_t>(b.size()) - tbls;
  b.insert(b.end(), {'P', 'A', 'R', 'M'});
  const uint32_t parm = static_cast<uint32_t>(b.size());
  Put(&b, 2);
  Put(&b, FSTPacked3ParamInitialState);
  Put(&b, 0);
  Put(&b, FSTPacked3ParamMaxStateId);
  Put(&b, pos[kStates - 1]);
  const uint32_t header[18] = {0x54534651u, 1, FSTClassPacked3, FSTTypeTransducer, 0, FSTPacked3FormatDummy, 1,
                               parm, static_cast<uint32_t>(b.size()) - parm, tbls, tblsSize, 16, dsta, dstaSize,
                               12, msta, 4, 4};
  for (uint32_t i = 0; i < 18; ++i) At(&b, 4 * i, header[i]);
  ids->clear();
  for (uint32_t k = 0; k < kStates; ++k) ids->push_back(pos[(k * 7919u) % kStates]);
  return b;
}

void Fetch(benchmark::State& state, bool streamed) {
  CountingHeap counts;
  static const VX_HEAP_INTERFACE iface = {CountingHeap::Malloc, CountingHeap::Calloc, CountingHeap::Realloc,
                                          CountingHeap::Free};
  OOCAllocator alloc(&iface, &counts);
  std::vector<uint32_t> ids;
  const std::vector<uint8_t> bytes = Grammar(&ids);
  FST* fst = nullptr;
  DataSectionRandomReader* reader = nullptr;
  if (streamed) {
    FSTStreamedPacked3* s = nullptr;
    if (DataSectionRandomReader::CreateOverMemory(alloc, bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr,
                                                  &reader) ||
        FSTStreamedPacked3::Create(alloc, alloc, nullptr, reader, &s)) {
      state.SkipWithError("construction failed");
      return;
    }
    reader->Release();
    fst = s;
  } else {
    FSTPacked3* m = nullptr;
    if (FSTPacked3::Create(alloc, alloc, nullptr, static_cast<uint32_t>(bytes.size()), bytes.data(), nullptr, &m)) {
      state.SkipWithError("construction failed");
      return;
    }
    fst = m;
  }
  size_t k = 0;
  uint64_t arcs = 0;
  auto one = [&]() {
    FSTState* s = nullptr;
    if (fst->FetchState(ids[k], FSTQueryAny, &s) || s == nullptr) state.SkipWithError("fetch failed");
    arcs += s->nbrArcs + s->nbrEpsilonArcs;
    (void)FST::ReturnStateFn(s);
    k = (k + 1) % ids.size();
  };
  for (int i = 0; i < 100; ++i) one();  // warm the pool
  const uint64_t before = counts.allocations;
  for (auto _ : state) one();
  state.counters["allocs/fetch"] =
      benchmark::Counter(static_cast<double>(counts.allocations - before) / static_cast<double>(state.iterations()));
  state.counters["arcs/fetch"] = benchmark::Counter(static_cast<double>(arcs) / (state.iterations() + 100.0));
  fst->DecRefCount();
}

void BM_Packed3DummyFetchInMemory(benchmark::State& state) { Fetch(state, false); }
void BM_Packed3DummyFetchOnDemand(benchmark::State& state) { Fetch(state, true); }
BENCHMARK(BM_Packed3DummyFetchInMemory);
BENCHMARK(BM_Packed3DummyFetchOnDemand);

}  // namespace
}  // namespace orvex

BENCHMARK_MAIN();
