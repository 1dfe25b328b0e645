// State costs of the SLM decoder's two passes, read from the recognizer's
// per-frame cost cache: an entry still holding kDistNotComputed is computed
// once with the distance routine and written back. The routine is the one
// the scoring algorithm hands out for the optimisation level; a level
// answered without a routine of its own (255, say) scores through the
// record's CalculateDistance instead of calling nothing.
#ifndef ORVEX_SLM_DECODER_SLM_COSTS_H
#define ORVEX_SLM_DECODER_SLM_COSTS_H

#include <cstdint>

#include "acmod/dist_algo.h"
#include "acmod/idist_calc.h"

namespace orvex {

struct SlmStateCosts {
  int16_t* cache = nullptr;
  void* object = nullptr;
  DistRoutine routine = nullptr;

  // levelRoutine may be null; the cache is the record's for this frame.
  static SlmStateCosts From(const DistCalcFunc& dcf, DistRoutine levelRoutine) {
    SlmStateCosts c;
    c.object = dcf.distObject;
    c.cache = dcf.GetpCachedDistances != nullptr ? dcf.GetpCachedDistances(dcf.distObject) : nullptr;
    c.routine = levelRoutine != nullptr ? levelRoutine : dcf.CalculateDistance;
    return c;
  }

  int16_t Get(uint32_t state) {
    int16_t& entry = cache[state & ~kDistIdCallerFlag & 0xFFFFu];
    if (entry == kDistNotComputed) entry = routine(object, state);
    return entry;
  }
};

}  // namespace orvex

#endif
