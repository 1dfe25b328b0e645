// Real-time factor of the whole front end: 16-bit PCM in 12 ms frames
// through the front-end object to a consumer that takes every feature
// frame, at 8000, 11000 and 16000 Hz, with warp selection on (warp factor 0:
// every warp class runs) or off (fixed warp factor 1), tone extraction on or
// off, and speech detection on or off. Each run reports the real-time factor
// (thread CPU time per frame over 12 ms, and its inverse), allocations per frame after the
// input has been seen twice (0 in steady state) and the peak bytes of the
// heap. Without warp-selection data in the configuration the front end runs
// one warp class; "warp on" asks for the streams of all four warp classes
// and the warp byte explicitly, "warp off" fixes the warp factor to 1.
//
// An optional file of 16-bit little-endian mono PCM at 16000 Hz named by
// VX_BENCH_FX_PCM replaces the synthetic input at 16000 Hz, so that other
// front ends can be timed on the same audio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <vector>

#include "counting_consumer.h"
#include "counting_heap.h"
#include "frontend/fx_config.h"
#include "frontend/fx_reblock.h"
#include "tests/fx/fx_test_signal.h"

using namespace orvex;

namespace {

// Ten seconds of a gliding tone with noise and a slow amplitude envelope
// (the front-end tests' signal), so that the speech trigger and the adaptive
// blocks all have work.
std::vector<int16_t> Signal(uint32_t rate) {
  if (rate == 16000) {
    if (const char* path = std::getenv("VX_BENCH_FX_PCM")) {
      std::ifstream in(path, std::ios::binary);
      std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      std::vector<int16_t> out(b.size() / 2);
      for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int16_t>(static_cast<uint8_t>(b[2 * i]) | (static_cast<uint8_t>(b[2 * i + 1]) << 8));
      if (!out.empty()) return out;
    }
  }
  return GlidingToneBursts(rate, 10);
}

void BM_FrontEnd(benchmark::State& state) {
  const uint32_t rate = static_cast<uint32_t>(state.range(0));
  const bool warp = state.range(1) != 0, tone = state.range(2) != 0, detection = state.range(3) != 0;
  CountingHeap heap;
  FxConfig* config = nullptr;
  FeatureExtractor* fx = nullptr;
  CountingConsumer consumer;
  const uint32_t shift = rate * 12 / 1000;
  if (FxConfig::CreateEmpty(heap.alloc, heap.alloc, &config) ||
      FeatureExtractor::Create(heap.alloc, heap.alloc, &fx)) {
    state.SkipWithError("create");
    return;
  }
  config->BorrowFxInfo()->sampleFreq = rate;
  config->BorrowFxInfo()->frameShift = shift;
  config->BorrowFxInfo()->extraStreamFlags = tone ? 1 : 0;
  AudioType in(&heap.alloc);
  // Trigger, speech probability, the four warp classes and the warp byte.
  constexpr uint32_t kAllWarpClasses = 0x1000 | 0x800 | 0x780 | 0x2000;
  Error e = warp ? fx->SetParam(fxparam::kSelectOutputFeatures, kAllWarpClasses | (tone ? 0x1 : 0))
                 : fx->SetParam(fxparam::kWarpFactor, 1);
  if (!e) e = fx->SetParam(fxparam::kSpeechDetection, detection ? 1 : 0);
  if (!e) e = fx->NotifyConnect();
  if (!e) e = fx->SetConsumer(&consumer);
  if (!e) e = fx->Configure(config);
  if (!e) e = in.SetTypeSamples(rate, 12);
  if (!e) e = fx->SetAudioType(&in);
  if (!e) e = fx->Start();
  if (e) {
    state.SkipWithError(err_LastInfo().text);
    return;
  }
  const std::vector<int16_t> signal = Signal(rate);
  const size_t frames = signal.size() / shift;
  size_t at = 0;
  uint64_t calls = 0, fed = 0, warmAllocations = 0;
  uint32_t passes = 0;
  bool warm = false;
  uint32_t finished = 0, pending = 0;
  ChainEventRecord ev;
  // Thread CPU time: the machine may be shared while this runs.
  auto cpuNow = [] {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
  };
  const double cpuStart = cpuNow();
  for (auto _ : state) {
    e = fx->Acquisit(signal.data() + at * shift, 2 * shift, &finished, &ev, &pending);
    while (!e && pending && finished == 0) e = fx->Acquisit(nullptr, 0, &finished, &ev, &pending);
    if (e || finished != 0) {
      state.SkipWithError("utterance ended");
      break;
    }
    ++fed;
    if (++at == frames) {
      at = 0;
      if (!warm && ++passes == 2) {
        // Two passes over the signal have grown every pool.
        warm = true;
        warmAllocations = heap.allocations;
        calls = 0;
      }
    }
    if (warm) ++calls;
  }
  const double cpu = cpuNow() - cpuStart;
  const double audio = static_cast<double>(fed) * 0.012;
  // Processing time over audio time, and its inverse.
  state.counters["rtf"] = audio > 0 ? cpu / audio : 0;
  state.counters["x_realtime"] = cpu > 0 ? audio / cpu : 0;
  state.counters["allocs_per_frame"] =
      warm && calls != 0 ? static_cast<double>(heap.allocations - warmAllocations) / static_cast<double>(calls) : -1;
  state.counters["peak_bytes"] = static_cast<double>(heap.peak);
  state.counters["features_per_frame"] = fed != 0 ? static_cast<double>(consumer.frames) / fed : 0;
  (void)fx->Break();
  (void)fx->ReleaseConsumer();
  (void)fx->NotifyDisconnect();
  (void)OOC_PlacementDeleteObject(heap.alloc, fx);
  config->DecRefCount();
}

void Args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"rate", "warp", "tone", "detect"});
  for (int rate : {8000, 11000, 16000})
    for (int warp : {0, 1})
      for (int tone : {0, 1})
        for (int detect : {0, 1}) b->Args({rate, warp, tone, detect});
  // Enough frames for the two warm-up passes over the signal and a steady part.
  b->Iterations(4000);
}

BENCHMARK(BM_FrontEnd)->Apply(Args)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
