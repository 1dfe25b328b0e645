// Fixed-point helpers against libm: the tables equal their formulas, and the
// operations stay within the bounds their resolution allows.
#include "frontend/blocks/fixed_point.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>
#include <cstdint>
#include <random>

using namespace orvex;

namespace {

constexpr double kQ25 = 33554432.0;

double BinMiddle(uint32_t index) {
  if (index < 128) return (index + 0.5) / 128;
  int octave = static_cast<int>(index / 128) - 1;
  return (index % 128 + 128 + 0.5) * std::ldexp(1.0, octave - 7);
}

// Width in nepers of the bin that holds d (Q25).
double BinWidth(int32_t d) {
  if (d < (1 << 25)) return 1.0 / 128;
  return std::ldexp(1.0, HiBitPositive(d) - 25 - 7);
}

TEST(FixedPointTables, EqualTheirFormulas) {
  for (uint32_t v = 0; v < 16; ++v)
    EXPECT_EQ(_hi_bit_scale[v], v == 0 ? -1 : static_cast<int>(std::log2(v))) << v;
  for (uint32_t i = 0; i < 512; ++i)
    EXPECT_NEAR(ln_values[i], std::log1p((i + 0.5) / 512) * kQ25, 0.5 + 1e-6) << i;
  for (uint32_t i = 0; i < kLnTableEntries; ++i) {
    double mid = BinMiddle(i);
    EXPECT_NEAR(lnSumExp_lut[i], std::log1p(std::exp(-mid)) * kQ25, 0.5 + 1e-6) << i;
    EXPECT_NEAR(lnSpecSubWienerGain_lut[i], std::log(-std::expm1(-mid)) * kQ25, 0.5 + 1e-6) << i;
  }
  for (uint32_t k = 0; k < 32; ++k) {
    double weight = k == 31 ? -64.0 : std::ldexp(1.0, static_cast<int>(k) - 25);
    double value = exp_mantissa_lut[k] / 16384.0 * std::ldexp(1.0, exp_scale_lut[k] - 1);
    EXPECT_NEAR(value / std::exp(weight), 1.0, 0.5 / 16384) << k;
    EXPECT_GE(exp_mantissa_lut[k], 16384u);
    EXPECT_LT(exp_mantissa_lut[k], 32768u);
  }
}

TEST(FixedPointTables, KnownEntries) {
  EXPECT_EQ(ln_values[0], 32752u);
  EXPECT_EQ(ln_values[1], 98160u);
  EXPECT_EQ(ln_values[2], 163441u);
  EXPECT_EQ(ln_values[511], 23241772u);
  EXPECT_EQ(lnSumExp_lut[0], 23192688);
  EXPECT_EQ(lnSpecSubWienerGain_lut[0], -186130794);
  EXPECT_EQ(lnSumExp_lut[663], 0);
  const uint32_t mantissas[32] = {16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384,
                                  16384, 16384, 16385, 16385, 16386, 16388, 16392, 16400,
                                  16416, 16448, 16513, 16642, 16904, 17441, 18566, 21037,
                                  27013, 22268, 30266, 27954, 23848, 17356, 18385, 26023};
  const int16_t scales[32] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  1,  1,  1,  1,  1,
                              1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 3, 6, 12, 24, 47, -92};
  for (int k = 0; k < 32; ++k) {
    EXPECT_EQ(exp_mantissa_lut[k], mantissas[k]) << k;
    EXPECT_EQ(exp_scale_lut[k], scales[k]) << k;
  }
}

TEST(FixedPoint, HiBitPositive) {
  EXPECT_EQ(HiBitPositive(0), -1);
  EXPECT_EQ(HiBitPositive(1), 0);
  EXPECT_EQ(HiBitPositive(0x7FFFFFFF), 30);
  for (int b = 0; b < 31; ++b) {
    EXPECT_EQ(HiBitPositive(1 << b), b);
    EXPECT_EQ(HiBitPositive(static_cast<int32_t>((2u << b) - 1)), b);
  }
}

// The halving search over 16, 8 and 4 bits and a table of 16 that
// HiBitPositive gave before it counted leading zeros; negative values take
// the same answers from both (bit 31 ignored unless bits 16..30 are set).
int HalvingSearch(int32_t x) {
  uint32_t v = static_cast<uint32_t>(x);
  int pos = 0;
  if (v & 0x7FFF0000u) {
    v >>= 16;
    pos = 16;
  }
  if (v & 0xFF00u) {
    v >>= 8;
    pos += 8;
  }
  if (v & 0xF0u) {
    v >>= 4;
    pos += 4;
  }
  return pos + _hi_bit_scale[v & 15u];
}

TEST(FixedPoint, HiBitPositiveMatchesTheHalvingSearch) {
  std::vector<uint32_t> cases = {0x80000000u, 0x80000001u, 0x8000FFFFu, 0x80010000u, 0xFFFFFFFFu, 0x80008000u,
                                 0x80000100u, 0x800000FFu};
  for (int b = 0; b < 32; ++b)
    for (uint32_t v : {1u << b, (1u << b) - 1, (1u << b) + 1, 0x80000000u | (1u << b)}) cases.push_back(v);
  for (uint32_t v : cases) EXPECT_EQ(HiBitPositive(static_cast<int32_t>(v)), HalvingSearch(static_cast<int32_t>(v))) << v;
}

// The log-add in the 64-bit form it had before it went to 32-bit unsigned
// differences, and the table bin through the general highest-bit search.
int32_t LnSumExp64(int32_t a, int32_t b) {
  const int64_t diff = int64_t{a} - b, d = diff < 0 ? -diff : diff;
  if (b > a) a = b;
  if (d < kLnTableCutoffQ25) {
    const int32_t di = static_cast<int32_t>(d);
    const int16_t h = HiBitPositive(di);
    const uint32_t index = h < 25 ? static_cast<uint32_t>(di) >> 18
                                  : static_cast<uint32_t>(h - 25) * 128u + (static_cast<uint32_t>(di) >> (h - 7));
    return static_cast<int32_t>(std::min<int64_t>(int64_t{a} + lnSumExp_lut[index], INT32_MAX));
  }
  return a;
}

TEST(FixedPoint, LogAddEqualsThe64BitFormAtTheRangesEnds) {
  const int32_t cut = kLnTableCutoffQ25;
  // The top of the range saturates: INT32_MAX - ln 2 and above.
  std::vector<int32_t> values = {INT32_MIN, INT32_MIN + 1, -1, 0, 1, INT32_MAX - 23258160, INT32_MAX - 23258159,
                                 INT32_MAX - 1, INT32_MAX, INT32_MAX / 2,
                                 -cut, -cut + 1, cut - 1, cut, cut + 1, (1 << 25) - 1, 1 << 25, (1 << 25) + 1};
  for (int b = 18; b < 31; ++b) values.push_back(1 << b);
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) values.push_back(static_cast<int32_t>(rng()) >> (rng() % 8));
  for (size_t i = 0; i < values.size(); ++i)
    for (size_t j = 0; j < values.size(); j += 1 + i % 17) {
      // Pairs a few bins apart, not only far-apart values.
      for (int32_t b : {values[j], static_cast<int32_t>(std::clamp<int64_t>(int64_t{values[i]} - values[j] % cut,
                                                                               INT32_MIN, INT32_MAX))}) {
        int32_t sum = values[i];
        lnSumExp(&sum, b);
        ASSERT_EQ(sum, LnSumExp64(values[i], b)) << values[i] << " " << b;
      }
    }
}

// The exponent term adds (exponent) x ln 2 with ln 2 rounded to 23258160,
// so the result may drift from libm by that rounding per unit of exponent.
double Ln2Drift(int units) { return std::fabs(units * (kLn2Q25 - std::log(2.0) * kQ25)); }

TEST(FixedPoint, LogarithmsWithinOneStepOfLibm) {
  EXPECT_EQ(ln_lut(0x40000000u, 1), 32752);
  EXPECT_EQ(lnNonNorm_lut(0, 5), 32752 + 4 * kLn2Q25);
  EXPECT_EQ(lnNonNorm_lut(1, 0), 32752);
  // At the middle of each of the 512 steps the result is libm's within 1 LSB
  // (plus the drift of the exponent term).
  for (uint32_t i = 0; i < 512; ++i) {
    uint32_t m = 0x40000000u | (i << 21) | (1u << 20);
    for (int e : {-20, 1, 31}) {
      double exact = std::log(std::ldexp(static_cast<double>(m), e - 31)) * kQ25;
      EXPECT_NEAR(ln_lut(m, e), exact, 1.0 + Ln2Drift(e - 1)) << i << " " << e;
    }
    // The same value, unnormalised: 10 significant bits and a half step.
    uint32_t x = (512u | i) << 1 | 1u;
    double exact = std::log(std::ldexp(static_cast<double>(x), 3)) * kQ25;
    EXPECT_NEAR(lnNonNorm_lut(x, 3), exact, 1.0 + Ln2Drift(10 + 3)) << i;
  }
  // Anywhere else within half a step, bit 31 included.
  std::mt19937 rng(7);
  for (int n = 0; n < 2000; ++n) {
    uint32_t x = rng() | 1u;
    double exact = std::log(static_cast<double>(x)) * kQ25;
    EXPECT_NEAR(lnNonNorm_lut(x, 0), exact, std::log1p(1.0 / 1024) * kQ25 + Ln2Drift(32)) << x;
  }
}

// The Q14 mantissas of the bit table carry up to half a unit of rounding
// each, and the running mantissa is rounded to 15 bits before every product:
// over -40..+40 nepers the result stays within 2^-12 of libm (at the
// argument's 2^-15 neper resolution).
TEST(FixedPoint, ExpWithinTheResolutionOfItsTables) {
  int16_t e = 0;
  EXPECT_EQ(exp_S7_25(0, &e), 0x40000000u);
  EXPECT_EQ(e, 1);
  uint32_t m = exp_S7_25(kLn2Q25, &e);
  EXPECT_EQ(e, 2);
  EXPECT_NEAR(static_cast<double>(m), 0x40000000, 0x40000000 / 4096.0);
  double worst = 0;
  for (int64_t x = -40LL * (1 << 25); x <= 40LL * (1 << 25); x += 123457) {
    m = exp_S7_25(static_cast<int32_t>(x), &e);
    ASSERT_GE(m, 0x40000000u) << x;
    ASSERT_LE(m, 0x7FFFFFFFu) << x;
    double arg = std::ldexp(static_cast<double>(x >> 10), -15);
    double got = std::ldexp(static_cast<double>(m), e - 31);
    double rel = std::fabs(got / std::exp(arg) - 1);
    if (rel > worst) worst = rel;
  }
  EXPECT_LT(worst, std::ldexp(1.0, -12));
}

TEST(FixedPoint, LogAddAndSubtractWithinBinResolution) {
  std::mt19937 rng(11);
  for (int n = 0; n < 5000; ++n) {
    int32_t b = static_cast<int32_t>(rng() % (40u << 25)) - (20 << 25);
    int32_t d = static_cast<int32_t>(rng() % (kLnTableCutoffQ25 + 0u));
    int32_t a = b + d;
    double da = a / kQ25, db = b / kQ25;
    // Half a bin times the largest slope of each function, plus rounding.
    int32_t sum = a;
    lnSumExp(&sum, b);
    double exact = std::max(da, db) + std::log1p(std::exp(-std::fabs(da - db)));
    EXPECT_NEAR(sum / kQ25, exact, 0.5 * BinWidth(d) * 0.5 + 2 / kQ25) << a << " " << b;
    int32_t swapped = b;
    lnSumExp(&swapped, a);
    EXPECT_EQ(swapped, sum);
    if (d >= (1 << 25) / 4) {  // away from the pole at d = 0
      int32_t diff = a;
      lnDiffExp(&diff, b);
      double slope = 1 / std::expm1(d / kQ25 - BinWidth(d) / 2);
      double exactDiff = da + std::log(-std::expm1(-(da - db)));
      EXPECT_NEAR(diff / kQ25, exactDiff, slope * BinWidth(d) / 2 + 2 / kQ25) << a << " " << b;
      EXPECT_EQ(lnSpecSubWienerGain(d), diff - a);
    }
  }
}

TEST(FixedPoint, LogTablesCutOffAtExactly19) {
  const int32_t cut = kLnTableCutoffQ25;
  struct Case {
    int32_t a, b;
  };
  for (Case c : {Case{cut, 0}, Case{0, -cut}, Case{cut + 5, 5}}) {
    int32_t sum = c.a;
    lnSumExp(&sum, c.b);
    EXPECT_EQ(sum, c.a);
    int32_t swapped = c.b;
    lnSumExp(&swapped, c.a);
    EXPECT_EQ(swapped, c.a);
    int32_t diff = c.a;
    lnDiffExp(&diff, c.b);
    EXPECT_EQ(diff, c.a);
  }
  EXPECT_EQ(lnSpecSubWienerGain(cut), 0);
  EXPECT_EQ(LnTableIndex(cut - 1), kLnTableEntries - 1);
  // Just below the cut-off the last bin is used (its entry rounds to 0 too).
  int32_t sum = cut - 1;
  lnSumExp(&sum, 0);
  EXPECT_EQ(sum, cut - 1 + lnSumExp_lut[663]);
  // Equal values add about ln 2; subtracting them gives the first entry.
  int32_t same = 1000;
  lnSumExp(&same, 1000);
  EXPECT_EQ(same, 1000 + 23192688);
  same = 1000;
  lnDiffExp(&same, 1000);
  EXPECT_EQ(same, 1000 - 186130794);
  // A negative difference leaves the value alone.
  int32_t below = 0;
  lnDiffExp(&below, 1);
  EXPECT_EQ(below, 0);
}

// The tables by steps of 2^18 hold, at both ends of every step, the entry
// of the bin the quasi-logarithmic index gives, so the sum and difference of
// logs that read them give what the index and the bin tables give.
TEST(FixedPoint, StepTableMatchesTheBinTableAtEveryStepsEnds) {
  ASSERT_EQ(uint64_t{kLnTableSteps} << kLnTableStepShift, uint64_t{kLnTableCutoffQ25});
  // The sum of logs reads the last step at and above the cut-off.
  ASSERT_EQ(lnSumExpByStep_lut[kLnTableSteps - 1], 0);
  for (uint32_t k = 0; k < kLnTableSteps; ++k) {
    const int32_t first = static_cast<int32_t>(k << kLnTableStepShift);
    const int32_t last = first + (1 << kLnTableStepShift) - 1;
    for (int32_t d : {first, last}) {
      ASSERT_EQ(lnSumExpByStep_lut[k], lnSumExp_lut[LnTableIndex(d)]) << "d " << d;
      ASSERT_EQ(lnSpecSubWienerGainByStep_lut[k], lnSpecSubWienerGain_lut[LnTableIndex(d)]) << "d " << d;
      int32_t sum = d;
      lnSumExp(&sum, 0);
      ASSERT_EQ(sum, d + lnSumExp_lut[LnTableIndex(d)]) << "d " << d;
      int32_t diff = d;
      lnDiffExp(&diff, 0);
      ASSERT_EQ(diff, d + lnSpecSubWienerGain_lut[LnTableIndex(d)]) << "d " << d;
      ASSERT_EQ(lnSpecSubWienerGain(d), lnSpecSubWienerGain_lut[LnTableIndex(d)]) << "d " << d;
    }
  }
}

TEST(FixedPoint, BlockScaling) {
  struct Case {
    std::vector<int32_t> in;
    int16_t exponentIn;
    std::vector<int16_t> out;
    int16_t exponentOut;
  };
  const Case cases[] = {
      {{0, 0, 0}, 7, {0, 0, 0}, 0},                      // written, not added
      {{16383, -5, 3}, 2, {16383, -5, 3}, 2},            // already in range
      {{16384, 3, -3}, 0, {8192, 2, -1}, 1},             // one right shift, half up
      {{8191, 1, -1}, 0, {16382, 2, -2}, -1},            // one left shift
      {{INT32_MIN, 1 << 16}, 0, {-8192, 0}, 18},         // -2^31 counts as 2^31
      {{100000, -100001}, -3, {12500, -12500}, 0},       // 3 right shifts
      {{-16384, 16383}, 0, {-8192, 8192}, 1},            // a negative magnitude of 2^14 shifts
      {{-16383, 8192, 4097}, 0, {-16383, 8192, 4097}, 0},  // magnitudes below 2^14 together do not
  };
  for (const Case& c : cases) {
    std::vector<int16_t> out(c.in.size(), 99);
    int16_t e = c.exponentIn;
    ScaleS32toS15UpDown(c.in.data(), out.data(), &e, static_cast<uint32_t>(c.in.size()));
    EXPECT_EQ(out, c.out) << c.in[0];
    EXPECT_EQ(e, c.exponentOut) << c.in[0];
  }
  // Rounding at the ends of the range and at every tie, in runs long enough
  // for vector lanes: the rounded shift is that of the 64-bit sum.
  std::vector<int32_t> wide = {INT32_MAX, INT32_MIN + 1, -(1 << 16), 1 << 16, (3 << 16) - 1, -(3 << 16)};
  for (int32_t v = -40; v <= 40; ++v) wide.push_back(v * (1 << 15) + (v % 3));
  std::vector<int16_t> narrow(wide.size());
  int16_t shifted = 0;
  ScaleS32toS15UpDown(wide.data(), narrow.data(), &shifted, static_cast<uint32_t>(wide.size()));
  ASSERT_EQ(shifted, 17);  // 2^31 - 1 >> 17 = 16383
  for (size_t i = 0; i < wide.size(); ++i)
    EXPECT_EQ(narrow[i], static_cast<int16_t>((int64_t{wide[i]} + (1 << 16)) >> 17)) << wide[i];
  // In place: destination over the source's memory, two words and twenty
  // (whole groups of eight and a tail), halves rounding up included.
  for (uint32_t n : {2u, 20u}) {
    SCOPED_TRACE(n);
    union {
      int32_t wide[20];
      int16_t narrow[40];
    } buf;
    int32_t src[20];
    for (uint32_t i = 0; i < n; ++i) {
      const int32_t magnitude = i < 2 ? 40000 : static_cast<int32_t>(6 + 1732 * i + (i % 4 == 3 ? 1 : 0));
      src[i] = i % 2 != 0 ? -magnitude : magnitude;
      buf.wide[i] = src[i];
    }
    int16_t e = 0;
    ScaleS32toS15UpDown(buf.wide, buf.narrow, &e, n);
    EXPECT_EQ(e, 2);
    for (uint32_t i = 0; i < n; ++i) {
      const int16_t got = buf.narrow[i];
      EXPECT_EQ(got, static_cast<int16_t>((int64_t{src[i]} + 2) >> 2)) << src[i];
    }
  }

  int16_t ex = 0;
  EXPECT_EQ(ScaleDownScalarU32ToU16(65535, &ex), 65535);
  EXPECT_EQ(ex, 0);
  EXPECT_EQ(ScaleDownScalarU32ToU16(0x30000, &ex), 0xC000);
  EXPECT_EQ(ex, 2);
  ex = 0;
  EXPECT_EQ(ScaleDownScalarU32ToU16(0xFFFFFFFFu, &ex), 0xFFFF);
  EXPECT_EQ(ex, 16);
}

}  // namespace
