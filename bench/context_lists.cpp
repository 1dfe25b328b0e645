// Word lists: adding 10^4 and 10^5 words one AddTermSeq each (time per word,
// peak heap bytes), committing the grown list at each optimisation level
// (time and peak), and, as the peer, OpenFst building the same words'
// speech-unit strings as a trie and minimising it once.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "acmod/acmod.h"
#include "bench/counting_heap.h"
#include "context/fst/list_context.h"
#include "openfst/incremental_bench.h"
#include "platform/param/param_db.h"
#include "platform/stream/binblock.h"
#include "support/tiny_acmod.h"

using namespace orvex;

namespace {

// Words of 2 to 6 speech units of the tiny model's units 1 to 3, each with
// its own orthography and user id.
struct WordList {
  std::vector<std::string> names;
  std::vector<std::vector<uint16_t>> units;
  std::vector<int32_t> labels;  // the OpenFst side's unit strings, from 1
  std::vector<uint32_t> starts;
};

const WordList& Words(uint32_t n) {
  static WordList list = [] {
    WordList l;
    uint32_t x = 4711;
    auto next = [&x] { return x = x * 1103515245u + 12345u, (x >> 16) & 0x7FFF; };
    for (uint32_t k = 0; k < 100000; ++k) {
      l.names.push_back("w" + std::to_string(k));
      std::vector<uint16_t> u(2 + next() % 5);
      l.starts.push_back(static_cast<uint32_t>(l.labels.size()));
      for (uint16_t& v : u) {
        v = static_cast<uint16_t>(1 + next() % 3);
        l.labels.push_back(v);
      }
      l.units.push_back(u);
    }
    l.starts.push_back(static_cast<uint32_t>(l.labels.size()));
    return l;
  }();
  (void)n;
  return list;
}

struct Bench {
  CountingHeap heap;
  OOCAllocator a{CountingHeap::Interface(), &heap};
  AcMod* model = nullptr;
  Bench() {
    std::vector<uint8_t> bytes = TinyAcModBuilder().Build();
    BinBlockStreamReader* r = nullptr;
    if (!BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), static_cast<uint32_t>(bytes.size()), 0, &r)) {
      if (AcMod::CreateFromReader(a, a, r, &model)) model = nullptr;
      r->DecRefCount();
    }
  }
  ~Bench() {
    if (model != nullptr) model->DecRefCount();
  }
  // Adds the first n words, one alternative each.
  Error Fill(ListContext* list, uint32_t n) {
    const WordList& w = Words(n);
    for (uint32_t k = 0; k < n; ++k) {
      const orvex::VX_TRANSCRIPTION tr{orvex::VX_TRANSTYPE_SPEECH_UNITS, w.units[k].data(), uint32_t(2 * w.units[k].size())};
      const orvex::VX_GRM_TERMINAL t{w.names[k].c_str(), 0, k + 1, &tr, 1};
      EngineTransStatus st;
      VX_TRY(list->AddTermSeq(&t, 1, &st));
    }
    return kOk;
  }
};

void BM_ListAddTermSeq(benchmark::State& state) {
  Bench b;
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  size_t peak = 0;
  for (auto _ : state) {
    const size_t base = b.heap.live;
    b.heap.peak = base;
    ListContext* list = nullptr;
    if (b.model == nullptr || ListContext::CreateEmpty(b.a, b.a, b.model, 3, 32, &list) || b.Fill(list, n)) {
      state.SkipWithError("add");
      return;
    }
    peak = b.heap.peak - base;
    state.PauseTiming();
    list->DecRefCount();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
  state.counters["peak_bytes"] = double(peak);
}
BENCHMARK(BM_ListAddTermSeq)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// Commit of a list of range(1) words at level range(0).
void BM_ListCommit(benchmark::State& state) {
  Bench b;
  const uint32_t level = static_cast<uint32_t>(state.range(0));
  const uint32_t n = static_cast<uint32_t>(state.range(1));
  size_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ListContext* list = nullptr;
    if (b.model == nullptr || ListContext::CreateEmpty(b.a, b.a, b.model, 3, 32, &list) || b.Fill(list, n) ||
        list->SetParam(kListParamOptimize, level)) {
      state.SkipWithError("fill");
      return;
    }
    const size_t base = b.heap.live;
    b.heap.peak = base;
    state.ResumeTiming();
    if (list->Commit()) {
      state.SkipWithError("commit");
      return;
    }
    state.PauseTiming();
    peak = b.heap.peak - base;
    list->DecRefCount();
    state.ResumeTiming();
  }
  state.counters["peak_bytes"] = double(peak);
}
BENCHMARK(BM_ListCommit)
    ->ArgsProduct({{0, 1, 2, 3}, {10000}})
    ->Unit(benchmark::kMillisecond);

// The peer: the same unit strings as an OpenFst trie, minimised once.
void BM_OpenFstTrieThenMinimize(benchmark::State& state) {
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  const WordList& w = Words(n);
  uint32_t states = 0;
  for (auto _ : state) states = openfst_incremental_bench::BuildAndMinimize(w.labels.data(), w.starts.data(), n);
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
  state.counters["states"] = double(states);
}
BENCHMARK(BM_OpenFstTrieThenMinimize)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
