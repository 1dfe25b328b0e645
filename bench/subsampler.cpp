// Throughput of the subsampler per row of its filter table: input samples
// per second through SetAudioType, Start and one Acquisit per 12 ms input
// frame into a consumer that only takes the frames. Each run also reports
// the bytes the subsampler holds (history, output and frame buffers).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/subsampler.h"
#include "counting_consumer.h"

using namespace orvex;

namespace {

// Times one subsampler per filter-table row while a counting heap records what it allocates. Each
// block carries its requested size in a 16-byte prefix, so freeing can lower the live total
// without being told a size. The benchmark builds the subsampler on that heap, connects and starts
// it, feeds the same frame repeatedly, and reads the heap totals before teardown.
struct CountingHeap {
  size_t live = 0;
  size_t peak = 0;
  static CountingHeap* Of(void* inst) { return static_cast<CountingHeap*>(inst); }
  static void* Malloc(void* inst, size_t size) {
    auto* p = static_cast<size_t*>(std::malloc(size + 16));
    if (p == nullptr) return nullptr;
    *p = size;
    Of(inst)->live += size;
    // Counts requested bytes only; the 16-byte prefixes are left out of both totals.
    if (Of(inst)->live > Of(inst)->peak) Of(inst)->peak = Of(inst)->live;
    // Stepping over 16 bytes rather than sizeof(size_t) keeps the 16-byte alignment malloc gives
    // on common 64-bit platforms.
    return reinterpret_cast<uint8_t*>(p) + 16;
  }
  static void* Calloc(void* inst, size_t count, size_t size) {
    void* p = Malloc(inst, count * size);
    if (p != nullptr) std::memset(p, 0, count * size);
    return p;
  }
  static void Free(void* inst, void* p) {
    if (p == nullptr) return;
    auto* h = reinterpret_cast<size_t*>(static_cast<uint8_t*>(p) - 16);
    Of(inst)->live -= *h;
    std::free(h);
  }
  static void* Realloc(void* inst, void* p, size_t size) {
    // The new block exists before the old one is freed, so growing 100 bytes to 200 raises the
    // peak by 200, not 100. On failure the old block stays valid.
    void* q = Malloc(inst, size);
    if (q == nullptr) return nullptr;
    if (p != nullptr) {
      size_t old = *reinterpret_cast<size_t*>(static_cast<uint8_t*>(p) - 16);
      std::memcpy(q, p, old < size ? old : size);
      Free(inst, p);
    }
    return q;
  }
};

// Positional initialisers: Realloc comes before Free, unlike in the struct above.
const VX_HEAP_INTERFACE kHeap = {CountingHeap::Malloc, CountingHeap::Calloc, CountingHeap::Realloc,
                                 CountingHeap::Free};

void BM_SubSamplerRow(benchmark::State& state) {
  const SubSamplerFilter& f = pAllFilters[state.range(0)];
  CountingHeap heap;
  OOCAllocator alloc(&kHeap, &heap);
  SubSampler* ss = nullptr;
  if (SubSampler::Create(alloc, alloc, f.outputRate, nullptr, &ss)) {
    state.SkipWithError("create");
    return;
  }
  // Taken after Create, so bytes_held leaves out what Create itself allocated; peak_bytes includes
  // it.
  const size_t before = heap.live;
  CountingConsumer sink;
  AudioType type(&alloc);
  // Integer division drops a partial sample: 16000 Hz gives 192, 11025 Hz would give 132.
  const uint32_t shift = f.inputRate * 12 / 1000;
  AudioTypeState st{};
  st.sampleFreq = f.inputRate;
  st.frameShift = shift;
  st.components[0] = AudioFrameComponent{kKindSamples, 2, static_cast<uint16_t>(shift), 0};
  st.signature = kSigNative;
  st.nbrChannels = 1;
  std::vector<int16_t> frame(shift);
  for (uint32_t i = 0; i < shift; ++i) frame[i] = static_cast<int16_t>(12000 * std::sin(0.07 * i));
  // Short-circuiting runs these in order and stops at the first nonzero error.
  if (type.SetTypeFromState(&st) || ss->NotifyConnect() || ss->SetConsumer(&sink) || ss->SetAudioType(&type) ||
      ss->Start()) {
    state.SkipWithError("setup");
    return;
  }
  uint32_t fin = 0, pend = 0;
  ChainEventRecord ev;
  for (auto _ : state) {
    // The length is in bytes, two per sample. While output is pending, the loop below calls again
    // with no input to drain it.
    Error e = ss->Acquisit(frame.data(), shift * 2, &fin, &ev, &pend);
    while (!e && pend) e = ss->Acquisit(nullptr, 0, &fin, &ev, &pend);
    if (e) state.SkipWithError("acquisit");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * shift);
  state.counters["in_Hz"] = f.inputRate;
  state.counters["out_Hz"] = f.outputRate;
  state.counters["bytes_held"] = static_cast<double>(heap.live - before);
  state.counters["peak_bytes"] = static_cast<double>(heap.peak);
  (void)ss->Break();
  (void)ss->ReleaseConsumer();
  (void)ss->NotifyDisconnect();
  (void)OOC_PlacementDeleteObject(alloc, ss);
}

}  // namespace

// Rows 1 to 15: every supported rate pair (items per second = input samples per second).
BENCHMARK(BM_SubSamplerRow)->DenseRange(1, 15);

BENCHMARK_MAIN();
