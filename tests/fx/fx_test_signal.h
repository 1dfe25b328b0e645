// A deterministic test signal for the front end, shared by its tests and its
// benchmark: a gliding tone (150 +- 100 Hz) over faint noise under a slow
// envelope that falls to silence and rises again every four seconds, so
// that the speech trigger and the adaptive blocks all have work.
// Header-only and free of test-framework code, so that benchmarks can use it.
#ifndef ORVEX_TESTS_FX_FX_TEST_SIGNAL_H
#define ORVEX_TESTS_FX_FX_TEST_SIGNAL_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvex {

inline std::vector<int16_t> GlidingToneBursts(uint32_t rate, uint32_t seconds) {
  std::vector<int16_t> out(static_cast<size_t>(rate) * seconds);
  uint32_t s = 1;
  double phase = 0;
  for (size_t k = 0; k < out.size(); ++k) {
    s = s * 1664525u + 1013904223u;
    const double t = static_cast<double>(k) / rate;
    const double hz = 150.0 + 100.0 * std::sin(2.0 * M_PI * 0.3 * t);
    phase += 2.0 * M_PI * hz / rate;
    const double env = 0.5 + 0.5 * std::sin(2.0 * M_PI * 0.25 * t);
    const double v = 6000.0 * env * std::sin(phase) + (static_cast<double>(s >> 16) / 65536.0 - 0.5) * 300.0;
    out[k] = static_cast<int16_t>(std::lround(v));
  }
  return out;
}

}  // namespace orvex

#endif
