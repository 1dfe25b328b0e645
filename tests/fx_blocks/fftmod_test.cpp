// FFT module block: the fixed-point transform against numpy's rfft, the
// block-scaled powers, the level meter, comfort noise and the session record.
#include <algorithm>
#include <array>

#include "frontend/blocks/fixed_point.h"
#include "frontend/fx_session.h"
#include "fx_block_test_util.h"
#include "interfaces/fx_info.h"
#include "support/py_oracle.h"

using namespace orvex;

namespace {

constexpr uint8_t kFFTNumber = 3;
constexpr uint32_t kN = 256;
using Window = std::array<int32_t, kN>;

struct Spectrum {
  int16_t exponent;
  std::array<uint32_t, 129> p;
  // In units of the input's 32-bit values, which are Q15 products.
  double Power(size_t k) const { return std::ldexp(double(p[k]), exponent + 30); }
};

std::vector<Spectrum> Spectra(BlockBench& b) {
  std::vector<Spectrum> out;
  for (const auto& e : b.Read(0)) {
    Spectrum s{};
    int32_t head;
    std::memcpy(&head, e.data(), 4);
    s.exponent = static_cast<int16_t>(head);
    std::memcpy(s.p.data(), e.data() + 4, sizeof s.p);
    out.push_back(s);
  }
  return out;
}

std::unique_ptr<FxBench> FFTBench(TestHeap& heap, uint32_t rate = 8000) {
  auto b = MakeFxBench(heap.Allocator(), rate, ConstructFFTModFix, kFFTNumber);
  EXPECT_EQ(b->InitResult(), 0);
  return b;
}

int Configure(BlockBench& b, uint32_t mode) {
  FxInfo info;
  info.noiseMode = mode;
  return b.Send(fxfft::kMsgConfigure, reinterpret_cast<TosArg>(&info));
}

void Process(BlockBench& b, const Window& w) {
  ASSERT_TRUE(b.WriteElement(0, w));
  b.Run();
}

Window RandomWindow(uint32_t seed, int amplitude) {
  std::vector<int16_t> v = Noise16(kN, amplitude, seed);
  Window w;
  for (size_t i = 0; i < kN; ++i) w[i] = int32_t{v[i]} * 32767;  // as the window block's Q15 products
  return w;
}

int16_t Level(BlockBench& b) {
  int16_t level = 0;
  EXPECT_EQ(b.Send(fxfft::kMsgGetLevel, reinterpret_cast<TosArg>(&level)), 1);
  return level;
}

// Seven truncating 16-bit stages cost about 43 dB of the input's 96: full
// scale random data comes out at 53 dB.
TEST(FixedFFT, MatchesNumpysRfftAbove50DbOnRandomData) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::vector<int16_t> x = Noise16(kN, 16383, seed);
    std::vector<int16_t> work = x, out(kN);
    int16_t e = 0;
    FixedFFT(work.data(), out.data(), &e);
    ASSERT_EQ(e, 7);
    EXPECT_EQ(out[1], 0);
    std::vector<double> ref = PyOracle(
        "X = np.fft.rfft(X[0])[:128]\nprint(' '.join(repr(v) for v in np.column_stack([X.real, X.imag]).ravel()))",
        {ToDouble(x)});
    ASSERT_EQ(ref.size(), kN);
    double signal = 0, noise = 0;
    for (size_t i = 0; i < kN; ++i) {
      double d = std::ldexp(double(out[i]), e) - ref[i];
      signal += ref[i] * ref[i];
      noise += d * d;
    }
    EXPECT_GT(10 * std::log10(signal / noise), 50.0);
  }
}

TEST(FFTModule, ATonePutsItsPowerInItsBin) {
  TestHeap heap;
  auto b = FFTBench(heap);
  Window w;
  for (size_t n = 0; n < kN; ++n) w[n] = std::lround(10000 * std::cos(2 * M_PI * 32 * double(n) / kN));
  Process(*b, w);
  auto s = Spectra(*b);
  ASSERT_EQ(s.size(), 1u);
  double total = 0;
  for (size_t k = 0; k <= 128; ++k) total += s[0].Power(k);
  EXPECT_GT(s[0].Power(32) / total, 0.999);
  // The true power of the bin: (10000 x 256 / 2)^2.
  EXPECT_NEAR(s[0].Power(32) / std::pow(10000.0 * kN / 2, 2), 1.0, 0.01);
  EXPECT_EQ(s[0].p[128], 0u);
  EXPECT_EQ(HiBitPositive(static_cast<int32_t>(*std::max_element(s[0].p.begin(), s[0].p.end()))), 23);
}

TEST(FFTModule, SpectraAgreeWithNumpyOnRandomWindows) {
  TestHeap heap;
  auto b = FFTBench(heap);
  Window w = RandomWindow(11, 9000);
  Process(*b, w);
  auto s = Spectra(*b);
  ASSERT_EQ(s.size(), 1u);
  std::vector<double> ref = PyOracle("print(' '.join(repr(v) for v in np.abs(np.fft.rfft(X[0])) ** 2))",
                                     {std::vector<double>(w.begin(), w.end())});
  ASSERT_EQ(ref.size(), 129u);
  double signal = 0, noise = 0;
  for (size_t k = 0; k < 128; ++k) {
    signal += ref[k];
    noise += std::fabs(s[0].Power(k) - ref[k]);
  }
  EXPECT_LT(noise / signal, 1e-2);
}

// The level of silence is the band floor's: F = 40000 at the zero frame's
// power exponent 14 is 2, ln(2 x 2^14) = 10.40 nepers, 15.30 below the
// reference of 25.7: -66.46 dB.
TEST(FFTModule, SilenceGivesZeroPowersExponentMinus10AndTheFloorsLevel) {
  TestHeap heap;
  auto b = FFTBench(heap);
  Process(*b, Window{});
  auto s = Spectra(*b);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].exponent, -10);
  EXPECT_EQ(s[0].p, (std::array<uint32_t, 129>{}));
  EXPECT_EQ(Level(*b), -6646);
}

TEST(FFTModule, LevelReportsTheMaximumOnceAndSaturatesAt1800) {
  TestHeap heap;
  auto b = FFTBench(heap);
  Window loud = RandomWindow(4, 30000);
  Window quiet = RandomWindow(5, 300);
  Process(*b, quiet);
  const int16_t quietLevel = Level(*b);
  EXPECT_GT(quietLevel, fxfft::kLevelFloor);
  EXPECT_LT(quietLevel, fxfft::kLevelCeiling);
  Process(*b, loud);
  Process(*b, quiet);  // below the maximum: the latest level stays at it
  EXPECT_EQ(Level(*b), fxfft::kLevelCeiling);
  // Asked again without frames: the same latest level.
  EXPECT_EQ(Level(*b), fxfft::kLevelCeiling);
  ASSERT_EQ(b->Send(fxfft::kMsgNewUtterance), 1);
  EXPECT_EQ(Level(*b), fxfft::kLevelFloor);
}

// The noise sits key 8 (and the mode's normalisation) below the loudest
// energy of the previous utterance. A restored loudest energy of 38.734
// nepers puts its amplitude at about 2^-10, near the scale of an impulse of
// 16384, whose own flat spectrum then lies far below the noise.
void SetLoudest(BlockBench& b, double nepers) {
  std::vector<uint8_t> rec(20);
  FxSessionCursor w{rec.data(), 20, 0};
  ASSERT_EQ(b.Send(fxfft::kMsgArchive, reinterpret_cast<TosArg>(&w)), 1);
  int32_t q25 = static_cast<int32_t>(std::lround(nepers * (1 << 25)));
  std::memcpy(rec.data() + 16, &q25, 4);
  FxSessionCursor r{rec.data(), 20, 0};
  ASSERT_EQ(b.Send(fxfft::kMsgRestore, reinterpret_cast<TosArg>(&r)), 1);
}

// The noise window's published start, its plateau at 32767 and its mirror
// image towards the top bin.
TEST(FFTModule, NoiseWindowTable) {
  const uint16_t quoted[] = {0, 155, 619, 1390, 2466, 3839};
  for (size_t k = 0; k < 6; ++k) EXPECT_EQ(pNoiseWindow[k], quoted[k]) << "bin " << k;
  for (size_t k = 1; k < 16; ++k) EXPECT_GT(pNoiseWindow[k], pNoiseWindow[k - 1]) << "bin " << k;
  EXPECT_LT(pNoiseWindow[15], 32767);
  for (size_t k = 16; k <= 112; ++k) EXPECT_EQ(pNoiseWindow[k], 32767) << "bin " << k;
  for (size_t k = 1; k < 128; ++k) EXPECT_EQ(pNoiseWindow[k], pNoiseWindow[128 - k]) << "bin " << k;
}

TEST(FFTModule, NoiseIsShapedByTheNoiseWindow) {
  for (uint32_t mode : {fxfft::kNoiseUniform, fxfft::kNoiseFourSum}) {
    SCOPED_TRACE(mode);
    TestHeap heap;
    auto b = FFTBench(heap);
    ASSERT_EQ(Configure(*b, mode), 1);
    SetLoudest(*b, 38.734);
    ASSERT_EQ(b->Send(fxfft::kMsgNewUtterance), 1);
    Window impulse{};
    impulse[0] = 16384;
    double low = 0, edge = 0, mid = 0;
    for (int i = 0; i < 20; ++i) {
      Process(*b, impulse);
      for (const Spectrum& s : Spectra(*b)) {
        low += s.Power(0);
        edge += s.Power(127);
        for (size_t k = 40; k < 80; ++k) mid += s.Power(k) / 40;
      }
    }
    EXPECT_GT(mid, 20 * 1e4);  // the impulse alone gives 1 per bin and frame
    EXPECT_LT(low, mid * 1e-3);
    EXPECT_LT(edge, mid * 1e-3);
  }
}

TEST(FFTModule, AMissingNoiseWindowRefusesTheModeAndAddsNoNoise) {
  TestHeap heap;
  FxProfileCopy profile(heap.Allocator(), 8000, kFFTNumber);
  profile.ptr.assign(1, TosPtrProfileEntry{kTosListEnd, 0, 0, nullptr});
  std::unique_ptr<BlockBench> bench = MakeBenchOver(heap.Allocator(), ConstructFFTModFix, kFFTNumber, profile);
  BlockBench& b = *bench;
  ASSERT_EQ(b.InitResult(), 0);
  EXPECT_EQ(Configure(b, fxfft::kNoiseUniform), 0);
  EXPECT_NE(b.Arch().errorCode, 0u);
  ASSERT_EQ(b.Send(fxfft::kMsgNewUtterance), 1);
  Process(b, Window{});
  auto out = Spectra(b);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].p, (std::array<uint32_t, 129>{}));
}

TEST(FFTModule, SessionRecordSizeFollowsTheModeAndRestoresTheNoiseState) {
  TestHeap heap;
  auto b = FFTBench(heap);
  FxSessionCursor count{nullptr, 0, 0};
  ASSERT_EQ(b->Send(fxfft::kMsgArchive, reinterpret_cast<TosArg>(&count)), 1);
  EXPECT_EQ(count.size, 12u);
  std::vector<uint8_t> buf(32, 0);
  FxSessionCursor w{buf.data(), 12, 0};
  ASSERT_EQ(b->Send(fxfft::kMsgArchive, reinterpret_cast<TosArg>(&w)), 1);

  // Read back in mode 3 the record is taken as 20 bytes.
  ASSERT_EQ(Configure(*b, fxfft::kNoiseFourSum), 1);
  FxSessionCursor r{buf.data(), uint32_t(buf.size()), 0};
  b->Send(fxfft::kMsgRestore, reinterpret_cast<TosArg>(&r));
  EXPECT_EQ(r.size, 20u);

  // In mode 3 the random state and the loudest energy round-trip: the noise
  // after a restore repeats the noise after the archive.
  Process(*b, RandomWindow(3, 20000));
  ASSERT_EQ(b->Send(fxfft::kMsgNewUtterance), 1);
  std::vector<uint8_t> saved(20);
  FxSessionCursor a{saved.data(), 20, 0};
  ASSERT_EQ(b->Send(fxfft::kMsgArchive, reinterpret_cast<TosArg>(&a)), 1);
  b->Read(0);
  Process(*b, Window{});
  auto first = Spectra(*b);
  FxSessionCursor back{saved.data(), 20, 0};
  ASSERT_EQ(b->Send(fxfft::kMsgRestore, reinterpret_cast<TosArg>(&back)), 1);
  Process(*b, Window{});
  auto again = Spectra(*b);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(first[0].p, again[0].p);
  EXPECT_NE(first[0].p, (std::array<uint32_t, 129>{}));
}

TEST(FFTModule, ConfigureLeaksNothingWhenAnAllocationFails) {
  AllocFailureSweepLeaksOnly([](OOCAllocator& alloc) -> Error {
    auto b = MakeFxBench(alloc, 16000, ConstructFFTModFix, kFFTNumber);
    if (b->InitResult() != 0) return err_GenerateErrorResource();
    return Configure(*b, fxfft::kNoiseFourSum) == 1 ? kOk : err_GenerateErrorResource();
  });
}

}  // namespace
