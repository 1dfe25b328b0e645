// Fixtures of the audio-chain tests: audio types made from states, and an
// encoder that hides side information in sample low bits the way the
// enhancement module writes it (sync byte, magic, values with a zero stuffed
// after five ones, least significant bit first).
#ifndef ORVEX_TESTS_AUDIO_CHAIN_CHAIN_FIXTURES_H
#define ORVEX_TESTS_AUDIO_CHAIN_CHAIN_FIXTURES_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "audio/extract_lsb_info.h"
#include "component/audio_type.h"

namespace orvex {

// A mono type of one component of kind `kind` with n 2-byte elements.
inline AudioTypeState SampleState(uint32_t rate, uint16_t n, uint16_t kind = kKindSamples) {
  AudioTypeState s;
  std::memset(&s, 0, sizeof(s));
  s.sampleFreq = rate;
  s.frameShift = n;
  s.components[0] = AudioFrameComponent{kind, 2, n, 0};
  s.signature = kSigNative;
  s.nbrChannels = 1;
  return s;
}

// One hidden value: its width in bits and its value.
struct HiddenValue {
  uint32_t bits;
  uint32_t value;
};

// The bit sequence of one frame's header and values (stuffed), without the
// trailing zeros.
inline std::vector<uint8_t> LsbBits(const std::vector<HiddenValue>& values) {
  std::vector<uint8_t> bits;
  for (uint32_t i = 0; i < 8; ++i) bits.push_back((kLsbSyncByte >> i) & 1u);
  for (uint32_t i = 0; i < 32; ++i) bits.push_back((kLsbMagic >> i) & 1u);
  uint32_t run = 0;
  for (const HiddenValue& v : values) {
    for (uint32_t i = 0; i < v.bits; ++i) {
      uint8_t b = (v.value >> i) & 1u;
      bits.push_back(b);
      run = b ? run + 1 : 0;
      if (run == 5) {
        bits.push_back(0);
        run = 0;
      }
    }
  }
  return bits;
}

// Writes the bits into the low bits of samples[0..], clearing the rest of
// the frame's n low bits.
inline void HideBits(int16_t* samples, uint32_t n, const std::vector<uint8_t>& bits) {
  for (uint32_t k = 0; k < n; ++k) {
    uint8_t b = k < bits.size() ? bits[k] : 0;
    samples[k] = static_cast<int16_t>((samples[k] & ~1) | b);
  }
}

// A stream of `frames` frames of n samples (sample k of frame f is
// (f * 1000 + k) * 2 before the bits are hidden), each frame carrying
// values(f), preceded by `lead` samples of noise-free zeros.
template <class Values>
std::vector<int16_t> LsbStream(uint32_t n, uint32_t frames, uint32_t lead, Values&& values) {
  std::vector<int16_t> out(lead, 0);
  for (uint32_t f = 0; f < frames; ++f) {
    std::vector<int16_t> fr(n);
    for (uint32_t k = 0; k < n; ++k) fr[k] = static_cast<int16_t>((f * 1000 + k) * 2);
    HideBits(fr.data(), n, LsbBits(values(f)));
    out.insert(out.end(), fr.begin(), fr.end());
  }
  return out;
}

}  // namespace orvex

#endif
