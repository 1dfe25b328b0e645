// Reading test inputs from files: the bytes of a file, and the samples of a
// canonical 16-bit PCM WAV file such as the committed speech samples.
#ifndef VX_TESTS_SUPPORT_WAV_SAMPLES_H
#define VX_TESTS_SUPPORT_WAV_SAMPLES_H

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace orvex {

// The file's bytes; empty when it cannot be read.
inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The samples of a canonical 16-bit PCM WAV file (44-byte header); empty
// for any other file.
inline std::vector<int16_t> WavSamples(const std::string& path) {
  const std::vector<uint8_t> b = ReadFileBytes(path);
  std::vector<int16_t> pcm;
  if (b.size() < 44 || std::memcmp(&b[36], "data", 4) != 0) return pcm;
  pcm.resize((b.size() - 44) / 2);
  std::memcpy(pcm.data(), &b[44], pcm.size() * 2);
  return pcm;
}

}  // namespace orvex

#endif
