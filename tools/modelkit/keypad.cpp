/*
 * Keys are numbered row by row, so k / 4 selects the low tone and k % 4 the high one. A key string
 * becomes a plan of silent and tone segments, the plan becomes noisy 16-bit samples, and the
 * samples can be wrapped as a WAV file. The caller's seed is the only state carried between calls.
 */
#include "modelkit/keypad.h"

#include <cmath>
#include <cstring>

namespace orvex {

namespace {

const char* const kWords[kKeypadKeys] = {"1", "2", "3", "A", "4", "5", "6", "B",
                                         "7", "8", "9", "C", "*", "0", "#", "D"};
const uint32_t kLow[4] = {697, 770, 852, 941};
const uint32_t kHigh[4] = {1209, 1336, 1477, 1633};
constexpr double kPi = 3.14159265358979323846;

void PutLE(std::vector<uint8_t>& b, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

const char* KeypadWord(uint32_t k) { return k < kKeypadKeys ? kWords[k] : ""; }
// The phonetic alphabet splits a transcription into one symbol per
// printable character, so each key's unit is its own character.
const char* KeypadSymbol(uint32_t k) { return k < kKeypadKeys ? kWords[k] : ""; }
uint32_t KeypadLowHz(uint32_t k) { return kLow[(k / 4) % 4]; }
uint32_t KeypadHighHz(uint32_t k) { return kHigh[k % 4]; }

int KeypadKeyOf(char c) {
  for (uint32_t k = 0; k < kKeypadKeys; ++k)
    if (kWords[k][0] == c) return static_cast<int>(k);
  return -1;
}

std::vector<KeypadSegment> KeypadSequence(const std::string& keys, uint32_t edgeMs, uint32_t toneMs, uint32_t gapMs,
                                          uint32_t amplitude) {
  std::vector<KeypadSegment> plan;
  plan.push_back({-1, edgeMs, 0});
  // Gaps go between keys only: "12" gives edge, tone, gap, tone, edge. A character that is no key
  // gets index -1, so its segment holds noise alone for toneMs.
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i != 0) plan.push_back({-1, gapMs, 0});
    plan.push_back({KeypadKeyOf(keys[i]), toneMs, amplitude});
  }
  plan.push_back({-1, edgeMs, 0});
  return plan;
}

std::vector<int16_t> KeypadSignal(const std::vector<KeypadSegment>& plan, uint32_t rate, double snrDb, uint32_t* seed) {
  // A tone pair of peak 6000 per sine has an RMS of 6000; uniform noise of
  // half-width w has an RMS of w / sqrt(3).
  const double noiseRms = 6000.0 / std::pow(10.0, snrDb / 20.0);
  // For snrDb 20 the noise RMS is 600 and the half-width about 1039.
  const double halfWidth = noiseRms * std::sqrt(3.0);
  std::vector<int16_t> pcm;
  for (const KeypadSegment& s : plan) {
    // Widened to 64 bits before the product; the division drops a partial sample, so 25 ms at
    // 11025 Hz gives 275 samples.
    const uint64_t n = static_cast<uint64_t>(s.ms) * rate / 1000;
    for (uint64_t i = 0; i < n; ++i) {
      *seed = *seed * 1664525u + 1013904223u;
      double v = (static_cast<double>(*seed >> 8) / 16777216.0 * 2.0 - 1.0) * halfWidth;
      if (s.key >= 0) {
        // Time restarts with the segment, so both sines begin at phase zero.
        const double t = static_cast<double>(i) / rate;
        const uint32_t k = static_cast<uint32_t>(s.key);
        v += s.amplitude * (std::sin(2 * kPi * KeypadLowHz(k) * t) + std::sin(2 * kPi * KeypadHighHz(k) * t));
      }
      // Clamped before rounding, because a loud tone pair plus noise can pass the 16-bit range.
      pcm.push_back(static_cast<int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, v)))));
    }
  }
  return pcm;
}

std::vector<uint8_t> WavBytes(const std::vector<int16_t>& pcm, uint32_t rate) {
  std::vector<uint8_t> b;
  const uint32_t data = static_cast<uint32_t>(pcm.size() * 2);
  b.insert(b.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out its own first 8 bytes: a 44-byte header less 8 is 36.
  PutLE(b, 36 + data, 4);
  b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  PutLE(b, 16, 4);
  PutLE(b, 1, 2);  // PCM
  PutLE(b, 1, 2);  // mono
  PutLE(b, rate, 4);
  PutLE(b, rate * 2, 4);
  PutLE(b, 2, 2);
  PutLE(b, 16, 2);
  b.insert(b.end(), {'d', 'a', 't', 'a'});
  PutLE(b, data, 4);
  for (int16_t s : pcm) PutLE(b, static_cast<uint16_t>(s), 2);
  return b;
}

}  // namespace orvex
