// The command model trained on synthetic speech on the path of
// asr-recognize: its model and phrase grammar (command.acmod, command.ctx)
// loaded through the public C API, a single-thread recognizer fed in blocks
// of 1024 samples, the result's JSON text taken in the event callback. The
// model is the committed default (tools/default-model/speech) with its
// sample "six one eight eight"; VX_SPEECH_DIR names the output folder of
// scripts/speech/build_model.sh instead, whose model then runs and whose
// held-out utterances (a digit string and a command word) are recognised
// too (skipped without it). Each utterance runs at 16 kHz and, tripled by
// linear interpolation, at 48 kHz (the subsampler's path), on a new
// recognizer for each utterance and on one recognizer kept for all, side by
// side. Counters (see MeasurePath): the real-time factor, heap requests per
// utterance, and per frame in steady state: the difference in requests
// between the utterance and the same one with a second of its own leading
// pause repeated before and after it (the same words, more frames), over
// the difference in their 12 ms frames.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "strec_feed.h"

using namespace orvex;
using namespace orvex::bench;

namespace {

constexpr uint32_t kRate = 16000;

uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// The samples of a 16-bit mono 16 kHz PCM WAV file (empty for anything else).
std::vector<int16_t> ReadWav(const std::string& path) {
  const std::vector<uint8_t> b = ReadFile(path);
  std::vector<int16_t> pcm;
  if (b.size() < 12 || std::string(b.begin(), b.begin() + 4) != "RIFF") return pcm;
  bool format = false;
  for (size_t at = 12; at + 8 <= b.size();) {
    const std::string id(b.begin() + at, b.begin() + at + 4);
    const size_t size = U32(&b[at + 4]);
    if (size > b.size() - at - 8) return {};
    const uint8_t* c = &b[at + 8];
    if (id == "fmt ") {
      format = size >= 16 && c[0] == 1 && c[1] == 0 && c[2] == 1 && U32(c + 4) == kRate && c[14] == 16;
    } else if (id == "data" && format) {
      for (size_t i = 0; i + 1 < size; i += 2) pcm.push_back(static_cast<int16_t>(c[i] | c[i + 1] << 8));
      return pcm;
    }
    at += 8 + size + (size & 1);
  }
  return pcm;
}

// The command model and its grammar, read from dir.
struct ModelFiles {
  std::vector<uint8_t> model, context;
  explicit ModelFiles(const std::string& dir)
      : model(ReadFile(dir + "/command.acmod")), context(ReadFile(dir + "/command.ctx")) {}
};

// The engine with them loaded.
struct Engine : ModelFiles, RecognitionEngine {
  explicit Engine(const std::string& dir)
      : ModelFiles(dir), RecognitionEngine(model.data(), model.size(), context.data(), context.size()) {}
};

// The utterance with a second of its first 100 ms (its leading pause) before
// and after it.
std::vector<int16_t> Padded(const std::vector<int16_t>& pcm) {
  const size_t lead = std::min<size_t>(pcm.size(), kRate / 10);
  std::vector<int16_t> out;
  for (int k = 0; k < 10; ++k) out.insert(out.end(), pcm.begin(), pcm.begin() + lead);
  out.insert(out.end(), pcm.begin(), pcm.end());
  for (int k = 0; k < 10; ++k) out.insert(out.end(), pcm.begin(), pcm.begin() + lead);
  return out;
}

// 16 kHz samples at 48 kHz: two samples interpolated between neighbours.
std::vector<int16_t> Tripled(const std::vector<int16_t>& pcm) {
  std::vector<int16_t> out;
  for (size_t i = 0; i < pcm.size(); ++i) {
    const int a = pcm[i], b = i + 1 < pcm.size() ? pcm[i + 1] : pcm[i];
    out.push_back(static_cast<int16_t>(a));
    out.push_back(static_cast<int16_t>((2 * a + b) / 3));
    out.push_back(static_cast<int16_t>((a + 2 * b) / 3));
  }
  return out;
}

// The committed sample, then the held-out utterances of a training run.
const char* const kUtterances[] = {"6188-espeak", "wav/dev-voice-es-en-us_f4-165-001",
                                   "wav/dev-voice-es-en-us_f4-165-002"};

// Arguments: the utterance, the rate, and 1 to keep one recognizer.
void BM_RecognizeSpeech(benchmark::State& state) {
  const char* env = std::getenv("VX_SPEECH_DIR");
  if (env == nullptr && state.range(0) != 0) {
    state.SkipWithError("VX_SPEECH_DIR is not set (the output folder of scripts/speech/build_model.sh)");
    return;
  }
  const std::string dir = env != nullptr ? env : VX_COMMAND_DIR;
  const std::string name = kUtterances[state.range(0)];
  const uint32_t rate = static_cast<uint32_t>(state.range(1));
  const std::vector<int16_t> pcm = ReadWav((state.range(0) == 0 ? VX_COMMAND_DIR : dir) + "/" + name + ".wav");
  if (pcm.empty()) {
    state.SkipWithError("the utterance does not load");
    return;
  }
  const std::vector<int16_t> padded = Padded(pcm);
  Engine e(dir);
  MeasureEitherWay(state, e, state.range(2) != 0, rate == kRate ? pcm : Tripled(pcm),
                   rate == kRate ? padded : Tripled(padded), rate, true, name);
}
BENCHMARK(BM_RecognizeSpeech)
    ->ArgsProduct({{0, 1, 2}, {16000, 48000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
