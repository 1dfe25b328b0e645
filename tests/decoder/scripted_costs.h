// Scripted acoustic costs for decoder tests: a cost cache that starts every
// frame at 0x7F7F and a CalculateDistance entry whose answers come from a
// function of (frame, state id). Every call is counted per frame and state
// id, so that tests check that a cost is computed at most once per frame.
#ifndef ORVEX_TESTS_DECODER_SCRIPTED_COSTS_H
#define ORVEX_TESTS_DECODER_SCRIPTED_COSTS_H

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "acmod/idist_calc.h"

namespace orvex {

class ScriptedCosts {
 public:
  explicit ScriptedCosts(uint32_t cacheSize = 0x8000) : cache(cacheSize, kDistNotComputed) {}

  // The cost of a state id (the whole id, as CalculateDistance receives it).
  std::function<int16_t(uint32_t frame, uint32_t id)> cost = [](uint32_t, uint32_t) { return int16_t{0}; };
  int32_t offset = 0;   // GetDistanceOffset of every frame
  uint32_t scale = 0;   // GetDistanceScale
  std::vector<int16_t> cache;
  uint32_t frame = 0;
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> calls;  // (frame, id) -> CalculateDistance calls

  // A new frame: every cached cost is "not computed".
  void StartFrame(uint32_t f) {
    frame = f;
    std::fill(cache.begin(), cache.end(), kDistNotComputed);
  }
  uint32_t MaxCallsPerFrameAndState() const {
    uint32_t m = 0;
    for (const auto& c : calls) m = c.second > m ? c.second : m;
    return m;
  }
  uint32_t TotalCalls() const {
    uint32_t n = 0;
    for (const auto& c : calls) n += c.second;
    return n;
  }

  DistCalcFunc Funcs() {
    DistCalcFunc f{};
    f.distObject = this;
    f.CalculateDistance = [](void* o, uint32_t id) {
      ScriptedCosts* s = static_cast<ScriptedCosts*>(o);
      ++s->calls[{s->frame, id}];
      return s->cost(s->frame, id);
    };
    f.GetpCachedDistances = [](void* o) { return static_cast<ScriptedCosts*>(o)->cache.data(); };
    f.GetDistanceOffset = [](void* o) { return static_cast<ScriptedCosts*>(o)->offset; };
    f.GetCurrentFrameID = [](void* o) { return static_cast<ScriptedCosts*>(o)->frame; };
    f.GetDistanceScale = [](void* o) { return static_cast<ScriptedCosts*>(o)->scale; };
    return f;
  }
};

}  // namespace orvex

#endif
