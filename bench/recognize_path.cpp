// The whole path of asr-recognize through the public C API: the default
// keypad-tone model and grammar, a single-thread recognizer fed in blocks of
// 1024 samples, the result's JSON text taken in the event callback. Each
// run recognises one key string (keys with noise at 20 dB) at 16 and at
// 48 kHz (the subsampler's path) side by side. Counters: the real-time
// factor (CPU time of the run over the audio's length, one thread), heap
// requests per utterance, and per frame in steady state: the difference in
// requests between the same four keys with tones, gaps and edges three
// times as long (the same words, three times the frames), over the
// difference in their 12 ms frames.
#include <benchmark/benchmark.h>

#include <ctime>
#include <string>
#include <vector>

#include "strec_feed.h"
#include "default_model_data.h"
#include "modelkit/keypad.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_audio.h"
#include "orvex/vx_context.h"
#include "orvex/vx_fx.h"
#include "orvex/vx_result.h"
#include "orvex/vx_stream.h"

using namespace orvex;
using namespace orvex::bench;

namespace {

// The engine with the default model and grammar loaded.
struct Engine : RecognitionEngine {
  Engine() : RecognitionEngine(vx_default_acmod, vx_default_acmod_size, vx_default_context, vx_default_context_size) {}
};

std::vector<int16_t> Keys(const std::string& keys, uint32_t rate, uint32_t stretch) {
  uint32_t seed = 7;
  return KeypadSignal(KeypadSequence(keys, 300 * stretch, 150 * stretch, 120 * stretch, 5000), rate, 20.0, &seed);
}

void BM_RecognizeKeyString(benchmark::State& state) {
  const uint32_t rate = static_cast<uint32_t>(state.range(0));
  Engine e;
  if (!e.ok) {
    state.SkipWithError("the default model does not load");
    return;
  }
  const std::vector<int16_t> shortPcm = Keys("4711", rate, 1), longPcm = Keys("4711", rate, 3);
  size_t results = 0;
  // Steady state: the second utterance of each length, after one warm-up.
  uint64_t requests[2] = {0, 0};
  const std::vector<int16_t>* pcms[2] = {&shortPcm, &longPcm};
  for (int k = 0; k < 2; ++k) {
    if (!e.Recognize(*pcms[k], rate, &results)) {
      state.SkipWithError("recognition failed");
      return;
    }
    const uint64_t before = e.heap.allocations;
    (void)e.Recognize(*pcms[k], rate, &results);
    requests[k] = e.heap.allocations - before;
  }
  const double frames[2] = {shortPcm.size() * 1000.0 / rate / 12.0, longPcm.size() * 1000.0 / rate / 12.0};
  double cpu = 0, audio = 0;
  for (auto _ : state) {
    const double t0 = CpuSeconds();
    if (!e.Recognize(longPcm, rate, &results)) {
      state.SkipWithError("recognition failed");
      return;
    }
    cpu += CpuSeconds() - t0;
    audio += static_cast<double>(longPcm.size()) / rate;
  }
  state.counters["real_time_factor"] = cpu / audio;
  state.counters["requests_per_utterance"] = static_cast<double>(requests[1]);
  state.counters["requests_per_frame_steady"] =
      (static_cast<double>(requests[1]) - static_cast<double>(requests[0])) / (frames[1] - frames[0]);
  state.counters["peak_bytes"] = static_cast<double>(e.heap.peak);
}
BENCHMARK(BM_RecognizeKeyString)->Arg(16000)->Arg(48000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
