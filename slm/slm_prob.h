// Fixed-point probabilities of the user model: a 16-bit mantissa normalised
// to 32768..65535 (0 only for zero) and a binary exponent, value
// mantissa * 2^exponent. Conversion to costs goes through threshold tables
// of e^(-(i + 0.5) / 20), so that a cost is round(-20 ln p) limited to 0..512
// without a logarithm.
#ifndef ORVEX_SLM_SLM_PROB_H
#define ORVEX_SLM_SLM_PROB_H

#include <cstdint>

namespace orvex {

struct SlmProb {
  uint16_t mantissa = 0;
  int8_t exponent = -127;
};

inline constexpr SlmProb kSlmProbZero{0, -127};
inline constexpr SlmProb kSlmProbOne{32768, -15};
inline constexpr uint32_t kSlmLogProbEntries = 512;

extern const int8_t kLogProbLimitExp[kSlmLogProbEntries];
extern const uint16_t kLogProbLimitMan[kSlmLogProbEntries];

// Significant bits of x; 0 for 0.
uint32_t GetMaxBits(uint64_t x);
// numerator / denominator; zero when either is 0.
SlmProb CountToProb(uint64_t numerator, uint64_t denominator);
// 1 - a; zero when a is 1 or more.
SlmProb slm_prob_calc_complement(SlmProb a);
// Negative, 0 or positive as a is below, equal to or above b.
int slm_prob_compare(SlmProb a, SlmProb b);
SlmProb slm_prob_divide(SlmProb a, SlmProb b);
// The smallest i whose threshold is <= p, or 512: round(-20 ln p) in 0..512.
int16_t SlmProbWeight_GetLogProb(SlmProb p);

}  // namespace orvex

#endif
