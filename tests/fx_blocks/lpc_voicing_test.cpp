// Voicing estimator: the prediction against scipy's Toeplitz solver, the
// purity of a pulse train and of white noise at every rate, the three-frame
// median, silence, and the half-band decimator.
#include "frontend/blocks/lpc_voicing.h"
#include "fx_block_test_util.h"
#include "support/py_oracle.h"

using namespace orvex;

namespace {

struct VoicingRate {
  uint32_t rate, shift;
  uint16_t minLag, maxLag;
};
const VoicingRate kVoicingRates[] = {{8000, 96, 22, 115}, {11000, 110, 30, 159}, {16000, 192, 22, 115}};

struct Voicing {
  TestHeap heap;
  LPCVoicing v{};
  explicit Voicing(const VoicingRate& r) {
    LPCVoicingSettings s{r.rate, r.minLag, r.maxLag, 6554, 6, pSubsamFilterCoeff, 12};
    EXPECT_EQ(LPCVoicing_Init(&v, s, &heap.Allocator()), 0);
    EXPECT_EQ(LPCVoicing_SetNewFrameShift(&v, r.shift), 0);
  }
  ~Voicing() { LPCVoicing_Free(&v); }
  // Purity after each frame of `signal`.
  std::vector<int32_t> Run(const std::vector<int16_t>& signal, uint32_t shift) {
    std::vector<int32_t> out;
    for (size_t at = 0; at + shift <= signal.size(); at += shift) {
      EXPECT_EQ(LPCVoicing_AddSignal(&v, signal.data() + at), 0);
      out.push_back(LPCVoicing_GetPurity(&v));
    }
    return out;
  }
};

// Pulses every `period` samples, smoothed a little like a glottal source.
std::vector<int16_t> PulseTrain(size_t n, uint32_t period) {
  std::vector<int16_t> x(n, 0);
  for (size_t i = 0; i < n; i += period) {
    x[i] = 12000;
    if (i + 1 < n) x[i + 1] = 6000;
  }
  return x;
}

TEST(LPCVoicing, PredictionMatchesScipysToeplitzSolver) {
  // The autocorrelation of a second-order resonance, in 15 bits.
  std::vector<int16_t> y = Noise16(220, 3000, 4);
  std::vector<double> yd(y.begin(), y.end());
  for (size_t i = 2; i < yd.size(); ++i) yd[i] += 1.6 * yd[i - 1] - 0.8 * yd[i - 2];
  std::vector<double> rd(14, 0.0);
  for (size_t k = 0; k < 14; ++k)
    for (size_t i = 0; i + k < yd.size(); ++i) rd[k] += yd[i] * yd[i + k];
  int16_t R[14];
  for (size_t k = 0; k < 14; ++k) R[k] = static_cast<int16_t>(std::lround(rd[k] / rd[0] * 16383));
  int32_t a[14];
  LPCVoicing_Levinson(R, a);
  EXPECT_EQ(a[0], -32768);
  std::vector<double> Rd(R, R + 14);
  auto ref = PyOracle(
      "from scipy.linalg import solve_toeplitz\nR = X[0]\nprint(' '.join(repr(v) for v in solve_toeplitz(R[:13], R[1:14])))",
      {Rd});
  ASSERT_EQ(ref.size(), 13u);
  for (size_t j = 1; j <= 13; ++j) EXPECT_NEAR(a[j] / 32768.0, ref[j - 1], 0.02) << "a" << j;
}

TEST(LPCVoicing, APulseTrainIsPureAndNoiseIsNot) {
  for (const VoicingRate& r : kVoicingRates) {
    SCOPED_TRACE(r.rate);
    // A pitch period of 40 samples at 8000 Hz (200 Hz) at every rate.
    const uint32_t period = 40 * r.rate / 8000;
    Voicing pulses(r);
    auto pure = pulses.Run(PulseTrain(r.shift * 8, period), r.shift);
    EXPECT_GT(pure.back(), 100);
    Voicing noise(r);
    auto impure = noise.Run(Noise16(r.shift * 8, 8000, r.rate), r.shift);
    EXPECT_LT(impure.back(), 20);
  }
}

TEST(LPCVoicing, AFrameWithoutMeasurementPullsTheMedianDownAndSilenceIsZero) {
  const VoicingRate& r = kVoicingRates[0];
  Voicing v(r);
  auto x = PulseTrain(r.shift * 8, 40);
  auto pure = v.Run(x, r.shift);
  ASSERT_GT(pure.back(), 100);
  // Two frames added without a measurement: their slots count as 0, and
  // the median of (0, 0, pure) is 0.
  ASSERT_EQ(LPCVoicing_AddSignal(&v.v, x.data()), 0);
  ASSERT_EQ(LPCVoicing_AddSignal(&v.v, x.data() + r.shift), 0);
  ASSERT_EQ(LPCVoicing_AddSignal(&v.v, x.data() + 2 * r.shift), 0);
  EXPECT_EQ(LPCVoicing_GetPurity(&v.v), 0);
  // Measured frames bring it back.
  EXPECT_GT(v.Run(std::vector<int16_t>(x.begin(), x.begin() + 2 * r.shift), r.shift).back(), 0);

  Voicing silent(r);
  EXPECT_EQ(silent.Run(std::vector<int16_t>(r.shift * 4, 0), r.shift), (std::vector<int32_t>(4, 0)));
}

TEST(LPCVoicing, RefusesUnknownRatesAndBadShifts) {
  TestHeap heap;
  LPCVoicing v{};
  LPCVoicingSettings s{22050, 22, 115, 6554, 6, pSubsamFilterCoeff, 12};
  EXPECT_EQ(LPCVoicing_Init(&v, s, &heap.Allocator()), 1);
  s.sampleRate = 8000;
  ASSERT_EQ(LPCVoicing_Init(&v, s, &heap.Allocator()), 0);
  EXPECT_EQ(LPCVoicing_SetNewFrameShift(&v, 0), 1);
  EXPECT_EQ(LPCVoicing_SetNewFrameShift(&v, 221), 1);
  heap.FailAt(1);
  EXPECT_EQ(LPCVoicing_SetNewFrameShift(&v, 96), 1);
  heap.FailAt(0);
  LPCVoicing_Free(&v);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(Subsampler, AConstantSettlesAtItsDcGainAndATopToneIsRemoved) {
  Subsampler s;
  ASSERT_EQ(Subsampler_Init(&s, 6, pSubsamFilterCoeff, 12), 0);
  std::vector<int16_t> c(64, 1000), y(32);
  ASSERT_EQ(Subsampler_Process(&s, c.data(), 64, y.data()), 0);
  // After the 22-sample start-up: 1000 x (2 x 1021 + 2048) / 4096.
  for (size_t m = 12; m < 32; ++m) EXPECT_NEAR(y[m], 1000.0 * (2 * 1021 + 2048) / 4096, 1.0) << m;
  // Alternating samples (the Nyquist tone) are stopped.
  Subsampler_Reset(&s);
  std::vector<int16_t> alt(64), z(32);
  for (size_t i = 0; i < alt.size(); ++i) alt[i] = i % 2 ? -8000 : 8000;
  ASSERT_EQ(Subsampler_Process(&s, alt.data(), 64, z.data()), 0);
  for (size_t m = 12; m < 32; ++m) EXPECT_LT(std::abs(z[m]), 200) << m;
}

}  // namespace
