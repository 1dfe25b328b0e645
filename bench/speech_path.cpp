// The command model trained on synthetic speech (scripts/speech/build_model.sh)
// on the path of asr-recognize: its model and phrase grammar (command.acmod,
// command.ctx) loaded through the public C API, a single-thread recognizer
// fed in blocks of 1024 samples, the result's JSON text taken in the event
// callback. VX_SPEECH_DIR names the build's output folder; without it the
// benchmark is skipped. Each run recognises one of its utterances (a digit
// string and a command word of the held-out voices). Counters: the
// real-time factor (CPU time over the audio's length, one thread), heap
// requests per utterance, and per frame in steady state: the difference in
// requests between the utterance and the same one with a second of its own
// leading pause repeated before and after it (the same words, more
// frames), over the difference in their 12 ms frames.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "strec_feed.h"

using namespace orvex;
using namespace orvex::bench;

namespace {

constexpr uint32_t kRate = 16000;

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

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
  bool Recognize(const std::vector<int16_t>& pcm) {
    size_t results = 0;
    return RecognitionEngine::Recognize(pcm, kRate, &results, true) && results != 0;
  }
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

const char* const kUtterances[] = {"dev-voice-es-en-us_f4-165-001", "dev-voice-es-en-us_f4-165-002"};

void BM_RecognizeSpeech(benchmark::State& state) {
  const char* dir = std::getenv("VX_SPEECH_DIR");
  if (dir == nullptr) {
    state.SkipWithError("VX_SPEECH_DIR is not set (the output folder of scripts/speech/build_model.sh)");
    return;
  }
  const std::string name = kUtterances[state.range(0)];
  const std::vector<int16_t> pcm = ReadWav(std::string(dir) + "/wav/" + name + ".wav"), padded = Padded(pcm);
  Engine e(dir);
  if (!e.ok || pcm.empty()) {
    state.SkipWithError("the model, grammar or utterance does not load");
    return;
  }
  // Steady state: the second utterance of each length, after one warm-up.
  uint64_t requests[2] = {0, 0};
  const std::vector<int16_t>* pcms[2] = {&pcm, &padded};
  for (int k = 0; k < 2; ++k) {
    if (!e.Recognize(*pcms[k])) {
      state.SkipWithError("recognition failed");
      return;
    }
    const uint64_t before = e.heap.allocations;
    (void)e.Recognize(*pcms[k]);
    requests[k] = e.heap.allocations - before;
  }
  const double frames[2] = {pcm.size() * 1000.0 / kRate / 12.0, padded.size() * 1000.0 / kRate / 12.0};
  double cpu = 0, audio = 0;
  for (auto _ : state) {
    const double t0 = CpuSeconds();
    if (!e.Recognize(pcm)) {
      state.SkipWithError("recognition failed");
      return;
    }
    cpu += CpuSeconds() - t0;
    audio += static_cast<double>(pcm.size()) / kRate;
  }
  state.SetLabel(name);
  state.counters["real_time_factor"] = cpu / audio;
  state.counters["requests_per_utterance"] = static_cast<double>(requests[0]);
  state.counters["requests_per_frame_steady"] =
      (static_cast<double>(requests[1]) - static_cast<double>(requests[0])) / (frames[1] - frames[0]);
  state.counters["peak_bytes"] = static_cast<double>(e.heap.peak);
}
BENCHMARK(BM_RecognizeSpeech)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
