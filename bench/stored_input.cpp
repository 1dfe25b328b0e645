// Hostile stored input against well-formed input of the same size: a 256 KB
// concatenation buffer whose table entries all name one component (refused
// before any component is made) beside a well-formed 256 KB concatenation
// that loads, and the text reader on one state with many arcs beside a chain
// of the same number of arcs. Each pair is read side by side; the ratios of
// their times and peak heaps are what to compare.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "counting_heap.h"
#include "fst/fst_build.h"
#include "fst/tools/fst_input.h"
#include "fst/views/fst_concat.h"
#include "platform/stream/byte_order.h"

using namespace orvex;

namespace {

constexpr uint32_t kBufferBytes = 256 * 1024;

std::vector<uint8_t> Fill(FST* fst) {
  uint32_t size = 0;
  (void)fst->FillBuffer(nullptr, &size);
  std::vector<uint8_t> b(size);
  (void)fst->FillBuffer(b.data(), &size);
  return b;
}

// A small component: a chain of four arcs.
FSTBuild* Component(OOCAllocator& heap) {
  FSTBuild* b = nullptr;
  (void)FSTBuild::Create(heap, heap, nullptr, &b);
  for (uint32_t s = 0; s <= 4; ++s) (void)b->InitializeState(s, s == 4 ? FSTFlagStateIsFinal : 0, 0, s == 0);
  for (uint32_t s = 0; s < 4; ++s) (void)b->AddArc(s, static_cast<int32_t>(s + 1), 7, 0, s + 1);
  return b;
}

// A well-formed concatenation of copies of the component, about 256 KB.
std::vector<uint8_t> WellFormed(OOCAllocator& heap) {
  FSTBuild* c = Component(heap);
  const uint32_t each = static_cast<uint32_t>(Fill(c).size()) + 40;
  std::vector<FSTConcatDescriptor> d(kBufferBytes / each,
                                     FSTConcatDescriptor{c, 0, FSTEpsilonId, FSTEpsilonId, 0, 0, 0, 0, FSTNoStateId});
  FSTConcat* concat = nullptr;
  (void)FSTConcat::Create(heap, heap, d.data(), static_cast<uint32_t>(d.size()), &concat);
  std::vector<uint8_t> bytes = Fill(concat);
  concat->DecRefCount();
  c->DecRefCount();
  return bytes;
}

// 256 KB whose entries all name the one component after the table.
std::vector<uint8_t> Amplifying(OOCAllocator& heap) {
  FSTBuild* c = Component(heap);
  const std::vector<uint8_t> part = Fill(c);
  c->DecRefCount();
  const uint32_t n = (kBufferBytes - 28 - static_cast<uint32_t>(part.size())) / 40;
  std::vector<uint8_t> b(28 + 40 * n);
  std::memcpy(b.data(), "QFST", 4);
  vx_PutU32LE(&b[4], 1);
  vx_PutU32LE(&b[8], FSTClassConcat);
  vx_PutU32LE(&b[12], FSTTypeTransducer);
  vx_PutU32LE(&b[20], n);
  vx_PutU32LE(&b[24], 28);
  for (uint32_t k = 0; k < n; ++k) {
    vx_PutU32LE(&b[28 + 40 * k], 28 + 40 * n);
    vx_PutU32LE(&b[32 + 40 * k], static_cast<uint32_t>(part.size()));
    vx_PutU32LE(&b[64 + 40 * k], FSTNoStateId);
  }
  b.insert(b.end(), part.begin(), part.end());
  return b;
}

void ReadConcat(benchmark::State& state, bool hostile) {
  CountingHeap setup;
  const std::vector<uint8_t> bytes = hostile ? Amplifying(setup.alloc) : WellFormed(setup.alloc);
  CountingHeap h;
  uint32_t refused = 0;
  for (auto _ : state) {
    FSTConcat* c = nullptr;
    Error e = FSTConcat::CreateFromBuffer(h.alloc, h.alloc, nullptr, bytes.data(), static_cast<uint32_t>(bytes.size()),
                                          nullptr, &c);
    refused += e ? 1 : 0;
    if (c != nullptr) c->DecRefCount();
  }
  state.counters["buffer_bytes"] = static_cast<double>(bytes.size());
  state.counters["peak_bytes"] = static_cast<double>(h.peak);
  state.counters["refused"] = refused == state.iterations() ? 1 : 0;
}

void BM_ConcatAmplifyingRefused(benchmark::State& state) { ReadConcat(state, true); }
void BM_ConcatWellFormedLoads(benchmark::State& state) { ReadConcat(state, false); }
BENCHMARK(BM_ConcatAmplifyingRefused)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConcatWellFormedLoads)->Unit(benchmark::kMicrosecond);

void ReadText(benchmark::State& state, bool oneState) {
  const uint32_t arcs = 200000;
  std::string text;
  for (uint32_t k = 0; k < arcs; ++k)
    text += oneState ? "0 1 " + std::to_string(k + 1) + "\n"
                     : std::to_string(k) + " " + std::to_string(k + 1) + " " + std::to_string(k % 9000 + 1) + "\n";
  text += oneState ? "1\n" : std::to_string(arcs) + "\n";
  CountingHeap h;
  for (auto _ : state) {
    FILE* f = fmemopen(text.data(), text.size(), "r");
    FSTInput* fst = nullptr;
    Error e = FSTReadText(h.alloc, nullptr, f, FSTTypeAcceptor, &fst);
    std::fclose(f);
    if (e) state.SkipWithError("text not read");
    if (fst != nullptr) fst->DecRefCount();
  }
  state.counters["text_bytes"] = static_cast<double>(text.size());
  state.counters["ns_per_arc"] =
      benchmark::Counter(static_cast<double>(arcs), benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void BM_TextOneStateManyArcs(benchmark::State& state) { ReadText(state, true); }
void BM_TextChainSameArcs(benchmark::State& state) { ReadText(state, false); }
BENCHMARK(BM_TextOneStateManyArcs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextChainSameArcs)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
