// A generated lexicon for the grammar benchmarks: word w is 3 to 6 HMM
// labels from 40, spelled by labels[offsets[w] .. offsets[w + 1]), the same
// words for the same count.
#ifndef ORVEX_BENCH_BENCH_LEXICON_H
#define ORVEX_BENCH_BENCH_LEXICON_H

#include <cstdint>
#include <random>
#include <vector>

namespace orvex {

struct BenchLexicon {
  std::vector<uint16_t> labels;
  std::vector<uint32_t> offsets{0};
};

inline BenchLexicon MakeBenchLexicon(uint32_t words) {
  std::mt19937 rng(words);
  BenchLexicon lex;
  for (uint32_t w = 0; w < words; ++w) {
    const uint32_t n = 3 + rng() % 4;
    for (uint32_t k = 0; k < n; ++k) lex.labels.push_back(static_cast<uint16_t>(rng() % 40));
    lex.offsets.push_back(static_cast<uint32_t>(lex.labels.size()));
  }
  return lex;
}

}  // namespace orvex

#endif
