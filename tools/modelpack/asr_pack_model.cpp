// asr-pack-model: packs a trained command model (the text intermediate of
// scripts/speech/train.py) into an acoustic-model stream with the shared
// model writer, and checks that the engine loads it.
//
//   asr-pack-model MODEL.txt OUT.acmod
//
// The stream is the scorer's simplest structure: Euclidean, one stream,
// level 0, 24 feature bytes; 16 kHz, 12 ms frames of 25 bytes, the trained
// LDA section (ldaId non-zero, feature variant 1); a context-independent
// tree of one leaf per unit and state; the units of the intermediate with
// the pause "," (silence's middle state) and the unknown unit "?" (a
// garbage state, the mean of every state's first component) added.
// Anything the scorer could not take is refused with the line at fault:
// features other than 24 bytes, a state without components or with more
// than 255, bytes or weights out of range, an LDA of other than 24 x 40,
// a unit symbol the phonetic converter treats specially.
//
// Exit codes: 0 done, 2 usage, 3 a bad intermediate, 4 refused by the engine.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "modelkit/command_model.h"
#include "modelkit/features.h"

using namespace orvex;

namespace {

constexpr int kExitUsage = 2, kExitModel = 3, kExitEngine = 4;

}  // namespace

int main(int argc, char** argv) {
  const bool help = argc == 2 && std::strcmp(argv[1], "--help") == 0;
  if (argc != 3) {
    std::fputs("usage: asr-pack-model MODEL.txt OUT.acmod\n", help ? stdout : stderr);
    return help ? 0 : kExitUsage;
  }
  std::ifstream file(argv[1]);
  if (!file) {
    std::fprintf(stderr, "asr-pack-model: cannot read %s\n", argv[1]);
    return kExitModel;
  }
  CommandModel m;
  int line = 0;
  std::string what;
  if (!ParseCommandModel(file, &m, &line, &what)) {
    if (line != 0) std::fprintf(stderr, "asr-pack-model: %s:%d: %s\n", argv[1], line, what.c_str());
    else std::fprintf(stderr, "asr-pack-model: %s: %s\n", argv[1], what.c_str());
    return kExitModel;
  }
  const std::vector<uint8_t> stream = CommandModelLayout(m).Build();
  FeatureDump engine;
  std::string error;
  if (!engine.Load(stream, &error)) {
    std::fprintf(stderr, "asr-pack-model: the engine refuses the packed model: %s\n", error.c_str());
    return kExitEngine;
  }
  FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr || std::fwrite(stream.data(), 1, stream.size(), out) != stream.size() || std::fclose(out) != 0) {
    std::fprintf(stderr, "asr-pack-model: cannot write %s\n", argv[2]);
    return kExitModel;
  }
  std::printf("asr-pack-model: %s: %zu units, %zu states, cost bias %u scale %u, %zu bytes\n", argv[2],
              m.units.size() + 2, m.means.size() + 1, static_cast<unsigned>(m.scoreBias),
              static_cast<unsigned>(m.distScale), stream.size());
  return 0;
}
