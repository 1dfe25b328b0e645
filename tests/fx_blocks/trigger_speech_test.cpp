// The speech trigger at the end of the detection chain (filter, window, FFT
// module, mel filterbank, spectral subtraction, VAD and median, wired as the
// front end wires them) on synthetic speech from espeak-ng, padded with
// silence and mixed with noise from sox at a set signal-to-noise ratio. The
// true begin and end of speech are taken from the clean recording.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "fx_block_test_util.h"
#include "support/fx_detect_chain.h"

using namespace orvex;
using namespace orvex::fxtrigger;

namespace {

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/vx_trigger_XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    if (!path_.empty()) (void)std::system(("rm -rf '" + path_ + "'").c_str());
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

std::vector<int16_t> ReadRaw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> x(bytes.size() / 2);
  std::memcpy(x.data(), bytes.data(), x.size() * 2);
  return x;
}

bool Run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

struct Recording {
  std::vector<int16_t> samples;
  // Per phrase, the first sample of speech and the one after its last.
  std::vector<std::pair<size_t, size_t>> speech;
};

// The phrases spoken by espeak-ng at `rate`, `gap` seconds apart, with
// `lead` and `trail` seconds of silence around them, mixed with sox noise
// `noise` (whitenoise, pinknoise, brownnoise) `snrDb` below the speech's
// mean power. A phrase's speech spans its samples whose 10 ms energy in
// the clean recording lies within 40 dB of the loudest; with no phrase, the
// recording is `lead` + `trail` seconds of noise alone.
Recording Speak(const TempDir& dir, uint32_t rate, const std::vector<std::string>& phrases, double gap, double lead,
                double trail, const std::string& noise, double snrDb) {
  Recording r;
  const std::string wav = dir.Path() + "/speech.wav", raw = dir.Path() + "/speech.raw",
                    noiseRaw = dir.Path() + "/noise.raw";
  const std::string format = " -r " + std::to_string(rate) + " -b 16 -e signed-integer -c 1 -t raw ";
  std::vector<int16_t> clean(static_cast<size_t>(lead * rate), 0);
  std::vector<size_t> phraseEnd;
  for (size_t i = 0; i < phrases.size(); ++i) {
    if (!Run("espeak-ng -v en -s 150 -w " + wav + " '" + phrases[i] + "'") ||
        !Run("sox -D " + wav + format + raw))
      return r;
    const std::vector<int16_t> p = ReadRaw(raw);
    clean.insert(clean.end(), p.begin(), p.end());
    phraseEnd.push_back(clean.size());
    if (i + 1 < phrases.size()) clean.resize(clean.size() + static_cast<size_t>(gap * rate), 0);
  }
  clean.resize(clean.size() + static_cast<size_t>(trail * rate), 0);
  const size_t win = rate / 100;
  std::vector<double> power;
  double loudest = 0;
  for (size_t i = 0; i + win <= clean.size(); i += win) {
    double s = 0;
    for (size_t k = i; k < i + win; ++k) s += double(clean[k]) * clean[k];
    power.push_back(s / double(win));
    loudest = std::max(loudest, power.back());
  }
  double speechPower = 0, activeWindows = 0;
  size_t phrase = 0;
  for (size_t w = 0; w < power.size(); ++w) {
    while (phrase < phraseEnd.size() && w * win >= phraseEnd[phrase]) ++phrase;
    if (power[w] <= loudest * 1e-4 || phrase == phraseEnd.size()) continue;
    if (r.speech.size() < phrase) return Recording{};  // a phrase without speech
    if (r.speech.size() == phrase) r.speech.emplace_back(w * win, w * win);
    r.speech[phrase].second = (w + 1) * win;
    speechPower += power[w];
    ++activeWindows;
  }
  if (r.speech.size() != phrases.size()) return r;
  // Noise alone is set to about 30 dB below full scale.
  speechPower = activeWindows > 0 ? speechPower / activeWindows : 1e6;
  const std::string seconds = std::to_string(double(clean.size()) / rate + 0.1);
  if (!Run("sox -R -n" + format + noiseRaw + " synth " + seconds + " " + noise)) return r;
  const std::vector<int16_t> n = ReadRaw(noiseRaw);
  if (n.size() < clean.size()) return r;
  double noisePower = 0;
  for (size_t i = 0; i < clean.size(); ++i) noisePower += double(n[i]) * n[i];
  noisePower /= double(clean.size());
  const double gain = std::sqrt(speechPower / noisePower / std::pow(10.0, snrDb / 10));
  r.samples.resize(clean.size());
  for (size_t i = 0; i < clean.size(); ++i) r.samples[i] = Saturate16(std::lround(clean[i] + gain * n[i]));
  return r;
}

// The ends of the frames whose counters events 201, 204 and 205 carry, in
// ms from the start of the recording; -1 when the event was not raised.
struct Detection {
  bool ok = false;
  double maybe = -1, start = -1, end = -1;
};

Detection Detect(TestHeap& heap, uint32_t rate, const std::vector<int16_t>& x, uint32_t tSilenceMs) {
  Detection d;
  FxDetectChain::TriggerParams p;
  p.tSilenceMs = tSilenceMs;
  FxDetectChain chain(&heap.Allocator(), rate, p);
  EXPECT_TRUE(chain.Ok());
  if (!chain.Ok()) return d;
  const uint32_t shift = chain.Shift();
  for (size_t at = 0; at + shift <= x.size(); at += shift)
    if (!chain.Frame(&x[at])) return d;
  d.ok = true;
  const double frameMs = 1000.0 * shift / rate;
  // Start and end are each reported once; the last speech candidate before
  // the start is the one that started.
  for (const auto& e : chain.Events()) {
    if (e.sender != fxblock::kTrigger) continue;
    if (e.message == kEventMaybeSpeech && d.start < 0) d.maybe = frameMs * double(e.arg2);
    if (e.message == kEventStart) {
      EXPECT_LT(d.start, 0) << "a second start";
      d.start = frameMs * double(e.arg2);
    }
    if (e.message == kEventEndToIdle) {
      EXPECT_LT(d.end, 0) << "a second end";
      d.end = frameMs * double(e.arg2);
    }
  }
  return d;
}

bool ToolsPresent() { return Run("command -v espeak-ng") && Run("command -v sox"); }

// Tolerances, in ms, of the events' frames against the clean recording: the
// speech candidate (201) from 50 before to 150 after the begin of speech; the
// start (204) after the candidate and at most 250 after the begin; the end
// (205) from 50 before to 200 after the end of speech plus the trailing
// silence that ends an utterance.
constexpr double kMaybeEarly = 50, kMaybeLate = 150, kStartLate = 250, kEndEarly = 50, kEndLate = 200;

const char* const kDigits = "please call seven three five nine";
const char* const kLights = "turn the lights off in the kitchen";
const char* const kWeather = "what is the weather like tomorrow";

class SpeechTriggerChain : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ToolsPresent()) << "espeak-ng or sox missing (scripts/install-deps.sh installs them)";
    ASSERT_FALSE(dir.Path().empty());
  }
  TempDir dir;
};

// One phrase, or two with a pause shorter than the trailing silence,
// which stay one utterance: one start at the first phrase and one end after
// the last.
TEST_F(SpeechTriggerChain, FindsBeginAndEndOfSpeechInNoise) {
  const uint32_t tSilenceMs = 700;
  struct Case {
    uint32_t rate;
    const char* noise;
    double snrDb;
    std::vector<std::string> phrases;
  } cases[] = {
      {8000, "whitenoise", 20, {kDigits}},
      {16000, "whitenoise", 20, {kDigits}},
      {8000, "pinknoise", 15, {kLights}},
      {16000, "pinknoise", 10, {kLights}},
      {8000, "brownnoise", 10, {kWeather}},
      {16000, "brownnoise", 10, {kWeather}},
      {11000, "pinknoise", 15, {kDigits}},
      {8000, "pinknoise", 15, {kLights, kDigits}},
      {16000, "whitenoise", 15, {kWeather, kLights}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + c.noise + " at " + std::to_string(int(c.snrDb)) + " dB, " +
                 std::to_string(c.phrases.size()) + " phrases");
    const Recording rec = Speak(dir, c.rate, c.phrases, 0, 1.5, 2.0, c.noise, c.snrDb);
    ASSERT_EQ(rec.speech.size(), c.phrases.size());
    TestHeap heap;
    const Detection d = Detect(heap, c.rate, rec.samples, tSilenceMs);
    ASSERT_TRUE(d.ok);
    ASSERT_GE(d.maybe, 0);
    ASSERT_GE(d.start, 0);
    ASSERT_GE(d.end, 0);
    // espeak-ng ends each phrase with about 0.44 s of silence: that is the pause.
    for (size_t i = 1; i < rec.speech.size(); ++i)
      ASSERT_LT(1000.0 * double(rec.speech[i].first - rec.speech[i - 1].second) / c.rate, tSilenceMs - 150.0);
    const double beginMs = 1000.0 * double(rec.speech.front().first) / c.rate;
    const double endMs = 1000.0 * double(rec.speech.back().second) / c.rate;
    EXPECT_GE(d.maybe, beginMs - kMaybeEarly);
    EXPECT_LE(d.maybe, beginMs + kMaybeLate);
    EXPECT_GE(d.start, d.maybe);
    EXPECT_LE(d.start, beginMs + kStartLate);
    EXPECT_GE(d.end, endMs + tSilenceMs - kEndEarly);
    EXPECT_LE(d.end, endMs + tSilenceMs + kEndLate);
  }
}

// A trailing silence shorter than the pause ends the utterance after the
// first phrase.
TEST_F(SpeechTriggerChain, PauseLongerThanTheTrailingSilenceEndsTheUtterance) {
  const uint32_t tSilenceMs = 300;
  for (uint32_t rate : {8000u, 11000u, 16000u}) {
    SCOPED_TRACE(rate);
    const Recording rec = Speak(dir, rate, {kDigits, kLights}, 0.8, 1.5, 1.0, "pinknoise", 15);
    ASSERT_EQ(rec.speech.size(), 2u);
    ASSERT_GT(1000.0 * double(rec.speech[1].first - rec.speech[0].second) / rate, tSilenceMs + 300.0);
    TestHeap heap;
    const Detection d = Detect(heap, rate, rec.samples, tSilenceMs);
    ASSERT_TRUE(d.ok);
    ASSERT_GE(d.end, 0);
    const double firstEndMs = 1000.0 * double(rec.speech[0].second) / rate;
    EXPECT_GE(d.end, firstEndMs + tSilenceMs - kEndEarly);
    EXPECT_LE(d.end, firstEndMs + tSilenceMs + kEndLate);
  }
}

// Steady noise alone never starts an utterance.
TEST_F(SpeechTriggerChain, NoiseAloneStartsNothing) {
  for (uint32_t rate : {8000u, 11000u, 16000u})
    for (const char* noise : {"whitenoise", "pinknoise", "brownnoise"}) {
      SCOPED_TRACE(std::to_string(rate) + " Hz, " + noise);
      const Recording rec = Speak(dir, rate, {}, 0, 2.0, 2.0, noise, 0);
      ASSERT_FALSE(rec.samples.empty());
      TestHeap heap;
      const Detection d = Detect(heap, rate, rec.samples, 700);
      ASSERT_TRUE(d.ok);
      EXPECT_LT(d.start, 0);
      EXPECT_LT(d.end, 0);
    }
}

}  // namespace
