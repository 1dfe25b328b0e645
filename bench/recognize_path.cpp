// The whole path of asr-recognize through the public C API on the
// keypad-tone sample model and grammar that the build generates
// (tools/default-model in the build folder): a single-thread recognizer fed
// in blocks of 1024 samples, the result's JSON text taken in the event
// callback. Each run recognises one key string (keys with noise at 20 dB)
// at 16 and at 48 kHz (the subsampler's path), on a new recognizer for each
// utterance and on one recognizer kept for all, side by side. Counters (see
// MeasurePath): the real-time factor, heap requests per utterance, and per
// frame in steady state: the difference in requests between the same four
// keys with tones, gaps and edges three times as long (the same words, three
// times the frames), over the difference in their 12 ms frames.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "modelkit/keypad.h"
#include "strec_feed.h"

using namespace orvex;
using namespace orvex::bench;

namespace {

// The keypad model and grammar of the build.
struct KeypadFiles {
  std::vector<uint8_t> model = ReadFile(VX_KEYPAD_DIR "/keypad.acmod");
  std::vector<uint8_t> context = ReadFile(VX_KEYPAD_DIR "/keypad.ctx");
};

struct Engine : KeypadFiles, RecognitionEngine {
  Engine() : RecognitionEngine(model.data(), model.size(), context.data(), context.size()) {}
};

std::vector<int16_t> Keys(const std::string& keys, uint32_t rate, uint32_t stretch) {
  uint32_t seed = 7;
  return KeypadSignal(KeypadSequence(keys, 300 * stretch, 150 * stretch, 120 * stretch, 5000), rate, 20.0, &seed);
}

// Arguments: the rate, and 1 to keep one recognizer.
void BM_RecognizeKeyString(benchmark::State& state) {
  const uint32_t rate = static_cast<uint32_t>(state.range(0));
  Engine e;
  MeasureEitherWay(state, e, state.range(1) != 0, Keys("4711", rate, 1), Keys("4711", rate, 3), rate, false,
                   "keypad");
}
BENCHMARK(BM_RecognizeKeyString)
    ->Args({16000, 0})
    ->Args({16000, 1})
    ->Args({48000, 0})
    ->Args({48000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
