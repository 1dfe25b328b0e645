// The exhaustive Viterbi oracle of the decoder tests: the best alignment of
// one path of HMMs with T frames, each frame in one HMM state (self-loop or
// advance), an arc's weight added on entering it. Decoders over grammars,
// lexical trees or pronunciation trees are checked against it by laying out
// each of their paths as a list of arcs.
#ifndef ORVEX_TESTS_DECODER_VITERBI_ORACLE_H
#define ORVEX_TESTS_DECODER_VITERBI_ORACLE_H

#include <algorithm>
#include <vector>

#include "decoder/fst_decoding_fixture.h"

namespace orvex {

// The best alignment of one path (a list of arcs) with T frames: each frame
// one HMM state, self-loop or advance, an arc's weight added on entering it.
inline bool AlignPath(const Grammar& g, const std::vector<FstArcDesc>& path, uint32_t T, const CostFn& cost, Hyp* out) {
  std::vector<uint16_t> states;
  std::vector<uint32_t> arcOf;
  std::vector<bool> first;
  for (uint32_t a = 0; a < path.size(); ++a) {
    const auto& h = g.hmms[path[a].input];
    for (uint32_t k = 0; k < h.size(); ++k) {
      states.push_back(h[k]);
      arcOf.push_back(a);
      first.push_back(k == 0);
    }
  }
  const size_t n = states.size();
  if (n > T) return false;
  const int64_t inf = INT64_MAX / 4;
  std::vector<std::vector<int64_t>> d(T, std::vector<int64_t>(n, inf));
  std::vector<std::vector<bool>> adv(T, std::vector<bool>(n, false));
  d[0][0] = path[0].weight + cost(0, states[0]);
  for (uint32_t t = 1; t < T; ++t) {
    for (size_t j = 0; j < n; ++j) {
      int64_t stay = d[t - 1][j];
      int64_t move = j > 0 ? d[t - 1][j - 1] + (first[j] ? path[arcOf[j]].weight : 0) : inf;
      if (move < stay) adv[t][j] = true;
      const int64_t best = std::min(stay, move);
      if (best < inf) d[t][j] = best + cost(t, states[j]);
    }
  }
  if (d[T - 1][n - 1] >= inf) return false;
  out->cost = d[T - 1][n - 1];
  out->grammar = 0;
  std::vector<uint32_t> firstFrame(path.size(), 0), lastFrame(path.size(), 0);
  size_t j = n - 1;
  for (uint32_t t = T; t-- > 0;) {
    lastFrame[arcOf[j]] = std::max(lastFrame[arcOf[j]], t);
    firstFrame[arcOf[j]] = t;
    if (t > 0 && adv[t][j]) --j;
  }
  out->words.clear();
  out->frames.clear();
  for (uint32_t a = 0; a < path.size(); ++a) {
    out->grammar += path[a].weight;
    if (path[a].output != 0) {
      out->words.push_back(static_cast<uint32_t>(path[a].output));
      out->frames.push_back({firstFrame[a], lastFrame[a]});
    }
  }
  return true;
}

}  // namespace orvex

#endif
