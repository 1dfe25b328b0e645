#include "slm/slm_prob.h"

namespace orvex {

namespace {

// Normalises q * 2^-s into a mantissa of 32768..65535; halving truncates.
SlmProb Normalise(uint64_t q, int32_t s) {
  if (q == 0) return kSlmProbZero;
  while (q > 0xFFFF) {
    q >>= 1;
    --s;
  }
  while (q < 0x8000) {
    q <<= 1;
    ++s;
  }
  // Exponents beyond what a byte holds: the value is zero for all uses here
  // (below 2^-127), or saturates.
  if (-s < -127) return kSlmProbZero;
  if (-s > 127) return SlmProb{0xFFFF, 127};
  return SlmProb{static_cast<uint16_t>(q), static_cast<int8_t>(-s)};
}

bool IsZero(SlmProb a) { return a.mantissa == 0; }

}  // namespace

uint32_t GetMaxBits(uint64_t x) {
  uint32_t n = 0;
  while (x != 0) {
    ++n;
    x >>= 1;
  }
  return n;
}

SlmProb CountToProb(uint64_t a, uint64_t b) {
  if (a == 0 || b == 0) return kSlmProbZero;
  int32_t s = 31 - static_cast<int32_t>(GetMaxBits(a));
  // The numerator is brought to 31 bits; a wider one loses its low bits.
  const uint64_t num = s >= 0 ? a << s : a >> -s;
  uint64_t q = num / b;
  if (GetMaxBits(q) < 13) {
    // Too few bits: the remainder refines the quotient (64 bits, so the
    // shifted remainder cannot wrap).
    const int32_t k = 16 - static_cast<int32_t>(GetMaxBits(q));
    q = (q << k) + (((num % b) << k) / b);
    s += k;
  }
  return Normalise(q, s);
}

SlmProb slm_prob_calc_complement(SlmProb a) {
  if (IsZero(a) || a.exponent < -31) return kSlmProbOne;
  const int32_t shift = a.exponent + 31;
  if (shift > 31) return kSlmProbZero;  // a >= 2
  const int64_t x = (int64_t{1} << 31) - (static_cast<int64_t>(a.mantissa) << shift);
  if (x <= 0) return kSlmProbZero;
  const int32_t k = 15 - static_cast<int32_t>(GetMaxBits(static_cast<uint64_t>(x)));
  uint64_t m;
  if (k > 0)
    m = static_cast<uint64_t>(x) << k;
  else if (k == 0)
    m = static_cast<uint64_t>(x);
  else
    m = (static_cast<uint64_t>(x) + (uint64_t{1} << (-k - 1))) >> -k;  // rounded
  return Normalise(m, 31 + k);
}

int slm_prob_compare(SlmProb a, SlmProb b) {
  if (IsZero(a) || IsZero(b)) return IsZero(a) == IsZero(b) ? 0 : IsZero(a) ? -1 : 1;
  if (a.exponent != b.exponent) return a.exponent < b.exponent ? -1 : 1;
  return a.mantissa < b.mantissa ? -1 : a.mantissa > b.mantissa ? 1 : 0;
}

SlmProb slm_prob_divide(SlmProb a, SlmProb b) {
  if (IsZero(a) || IsZero(b) || a.exponent < -100 || b.exponent < -100) return kSlmProbZero;
  const uint64_t q = (static_cast<uint64_t>(a.mantissa) << 16) / b.mantissa;
  return Normalise(q, -(a.exponent - 16 - b.exponent));
}

int16_t SlmProbWeight_GetLogProb(SlmProb p) {
  // Thresholds fall with i: find the first one at or below p.
  uint32_t lo = 0, hi = kSlmLogProbEntries;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (slm_prob_compare(SlmProb{kLogProbLimitMan[mid], kLogProbLimitExp[mid]}, p) <= 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  return static_cast<int16_t>(lo);
}

}  // namespace orvex
