// The keypad tones (DTMF) of the default model: the sixteen keys, their
// tone pairs, names and model symbols, a signal generator for key
// sequences with white noise, and a small WAV writer. Shared by the model
// generator, the tests and the benchmarks.
#ifndef ORVEX_TOOLS_MODELKIT_KEYPAD_H
#define ORVEX_TOOLS_MODELKIT_KEYPAD_H

#include <cstdint>
#include <string>
#include <vector>

namespace orvex {

constexpr uint32_t kKeypadKeys = 16;

// Key k (0..15) in keypad order: 1 2 3 A / 4 5 6 B / 7 8 9 C / * 0 # D.
const char* KeypadWord(uint32_t k);    // its orthography ("1", "*", "A", ...)
const char* KeypadSymbol(uint32_t k);  // its unit in the model: the same character
uint32_t KeypadLowHz(uint32_t k);      // 697 770 852 941 by row
uint32_t KeypadHighHz(uint32_t k);     // 1209 1336 1477 1633 by column
int KeypadKeyOf(char c);               // the key of an orthography character, -1 if none

// A piece of a signal: key -1 is a gap (noise only).
struct KeypadSegment {
  int key;
  uint32_t ms;
  uint32_t amplitude;  // peak of each of the two sines
};

// Gaps of gapMs around keys of toneMs with the given amplitude.
std::vector<KeypadSegment> KeypadSequence(const std::string& keys, uint32_t edgeMs, uint32_t toneMs, uint32_t gapMs,
                                          uint32_t amplitude);

// The 16-bit signal at rate, with white noise snrDb below a tone pair of
// amplitude 6000 throughout (seeded, so runs repeat).
std::vector<int16_t> KeypadSignal(const std::vector<KeypadSegment>& plan, uint32_t rate, double snrDb, uint32_t* seed);

// A 16-bit mono PCM WAV file of the samples.
std::vector<uint8_t> WavBytes(const std::vector<int16_t>& pcm, uint32_t rate);

}  // namespace orvex

#endif
