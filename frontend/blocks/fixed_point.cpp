#include "frontend/blocks/fixed_point.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvex {

int32_t ln_lut(uint32_t mantissa, int32_t e) {
  return static_cast<int32_t>(ln_values[(mantissa >> 21) & 511u]) + (e - 1) * kLn2Q25;
}

uint32_t exp_S7_25(int32_t x, int16_t* e) {
  uint32_t m = kMantissaOne;
  int32_t exponent = 1;
  // Drop the ten lowest bits: the resolution is 2^-15 neper.
  uint32_t bits = static_cast<uint32_t>(x >> 10) << 10;
  // Only the set bits, in rising order: no branch on each bit's value.
  for (; bits != 0; bits &= bits - 1) {
    ExpBitStep(static_cast<uint32_t>(__builtin_ctz(bits)), &m, &exponent);
  }
  while (m <= 0x3FFFFFFFu && m != 0) {
    m <<= 1;
    --exponent;
  }
  *e = static_cast<int16_t>(exponent);
  return m;
}

void ScaleS32toS15UpDown(const int32_t* src, int16_t* dst, int16_t* exponent, uint32_t n) {
  // Only the highest set bit of the largest magnitude sets the shift, and it
  // is that of all the magnitudes or-ed together: an or the loop vectorises
  // without compares.
  uint32_t largest = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t v = static_cast<uint32_t>(src[i]);
    const uint32_t sign = static_cast<uint32_t>(src[i] >> 31);
    largest |= (v ^ sign) - sign;  // |src[i]|; -2^31 counts as 2^31
  }
  if (largest == 0) {
    *exponent = 0;
    for (uint32_t i = 0; i < n; ++i) dst[i] = 0;
    return;
  }
  int32_t s = 0;
  while (largest > 16383u) {
    largest >>= 1;
    ++s;
  }
  while (largest < 8192u) {
    largest <<= 1;
    --s;
  }
  *exponent = static_cast<int16_t>(*exponent + s);
  if (s > 0) {
    // (x + 2^(s-1)) >> s without the 64-bit sum: with t = x >> (s - 1),
    // that is (t + 1) >> 1. t + 1 cannot wrap: for s = 1 every |x| is below
    // 2^15, and for s > 1 t is below 2^30. 32-bit lanes let the loop
    // vectorise, with one shift fewer than adding bit s - 1 of x to x >> s.
    uint32_t i = 0;
#if defined(__SSE2__)
    // Every result lies within +-2^14 (|x| < 2^(s + 14)), so the saturating
    // pack narrows exactly as the truncation does, in one instruction where
    // the compiler's truncation takes a shuffle sequence. A store covers
    // only source words already read, so this works in place too.
    const __m128i count = _mm_cvtsi32_si128(s - 1), one = _mm_set1_epi32(1);
    for (; i + 8 <= n; i += 8) {
      const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
      const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 4));
      const __m128i a = _mm_srai_epi32(_mm_add_epi32(_mm_sra_epi32(lo, count), one), 1);
      const __m128i b = _mm_srai_epi32(_mm_add_epi32(_mm_sra_epi32(hi, count), one), 1);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packs_epi32(a, b));
    }
#endif
    for (; i < n; ++i) dst[i] = static_cast<int16_t>(((src[i] >> (s - 1)) + 1) >> 1);
  } else if (s < 0) {
    for (uint32_t i = 0; i < n; ++i)
      dst[i] = static_cast<int16_t>(static_cast<uint32_t>(src[i]) << -s);
  } else {
    for (uint32_t i = 0; i < n; ++i) dst[i] = static_cast<int16_t>(src[i]);
  }
}

uint16_t ScaleDownScalarU32ToU16(uint32_t x, int16_t* exponent) {
  int32_t h = (x & 0x80000000u) ? 31 : HiBitPositive(static_cast<int32_t>(x));
  int32_t s = h - 15;
  if (s < 1) return static_cast<uint16_t>(x);
  *exponent = static_cast<int16_t>(*exponent + s);
  uint64_t rounded = (static_cast<uint64_t>(x) + (uint64_t{1} << (s - 1))) >> s;
  return rounded > 0xFFFFu ? 0xFFFFu : static_cast<uint16_t>(rounded);
}

}  // namespace orvex
