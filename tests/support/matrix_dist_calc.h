// A distance calculator for decoder tests: the cost of state s in frame f is
// costs[f][s] of a matrix. Each frame's cache starts as kDistNotComputed
// everywhere except the states listed as precomputed, so that decoders must
// compute the rest on demand; every on-demand computation is counted.
#ifndef ORVEX_TESTS_SUPPORT_MATRIX_DIST_CALC_H
#define ORVEX_TESTS_SUPPORT_MATRIX_DIST_CALC_H

#include <cstdint>
#include <set>
#include <vector>

#include "acmod/idist_calc.h"

namespace orvex {

struct MatrixDistCalc {
  std::vector<std::vector<int16_t>> costs;  // [frame][state]
  std::set<uint32_t> precomputed;           // states filled in at frame start
  int32_t offset = 0;                       // GetDistanceOffset's answer
  // As the engine's calculator does: costs less the offset handed in with
  // each frame (for decoders that score stored frames relative to it).
  bool subtractOffset = false;
  int32_t frameOffset = 0;
  uint32_t frame = 0;
  std::vector<int16_t> cache;
  uint64_t computed = 0;  // CalculateDistance calls

  // The record, optimisation level 0; its routine is CalculateDistance.
  DistCalcFunc Func();
  // Starts frame f (as InitCalculateDistances would).
  void StartFrame(uint32_t f);
  static int16_t Calculate(void* obj, uint32_t state);
};

}  // namespace orvex

#endif
