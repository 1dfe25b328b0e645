// Mel filterbank and DCT blocks: the log filterbank energies against a
// floating-point reference of the same banks, the input left untouched for
// the other readers of the spectrum, warp selection, and the cepstra against
// scipy's DCT-II.
#include <algorithm>
#include <array>

#include "frontend/blocks/fixed_point.h"
#include "fx_block_test_util.h"
#include "support/py_oracle.h"

using namespace orvex;

namespace {

constexpr uint8_t kMelNumber = 4;
constexpr uint8_t kDCTNumber = 17;
constexpr double kQ25 = 33554432.0;

struct SpectrumElement {
  int32_t head;
  std::array<uint32_t, 129> p;
};

struct Bank {
  const uint16_t *coeff, *shift, *start, *length;
};

struct MelRate {
  uint32_t rate, filters;
  int32_t offset;
  Bank banks[4];
};

#define FX_TEST_BANK(w, r) \
  Bank { p##w##MelCoeff_fs_##r, pScaleOf##w##MelCoeff_fs_##r, pStartIndxOf##w##MelCoeff_fs_##r, pLengthOf##w##MelCoeff_fs_##r }
#define FX_TEST_BANKS(r) \
  { FX_TEST_BANK(Neutral, r), FX_TEST_BANK(Male, r), FX_TEST_BANK(Female, r), FX_TEST_BANK(Child, r) }
const MelRate kMelRates[] = {{8000, 24, 5, FX_TEST_BANKS(8)},
                             {11000, 30, 5, FX_TEST_BANKS(11)},
                             {16000, 34, 4, FX_TEST_BANKS(16)}};
constexpr double kFloor = 1000;

// ln(2^(E - offset) sum_j P coef_j / 2^shift + floor), as the block defines it.
std::vector<double> MelReference(const MelRate& r, const Bank& bank, const SpectrumElement& s) {
  std::vector<double> out;
  const uint16_t* c = bank.coeff;
  const int e = static_cast<int16_t>(s.head) - r.offset;
  for (uint32_t i = 0; i < r.filters; ++i) {
    double sum = 0;
    for (uint32_t j = 0; j < bank.length[i]; ++j) sum += double(s.p[bank.start[i] + j]) * c[j];
    c += bank.length[i];
    out.push_back(std::log(std::ldexp(sum, e - bank.shift[i]) + kFloor));
  }
  return out;
}

SpectrumElement RandomSpectrum(uint32_t seed, int16_t exponent) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<uint32_t> d(0, (1u << 24) - 1);
  SpectrumElement s{exponent, {}};
  // Uneven, the largest 2^19: the filter sums stay within 32 bits.
  for (size_t k = 0; k < 128; ++k) s.p[k] = d(gen) >> (5 + k % 7);
  return s;
}

// A bench around a mel block. RunShared hands the block an element the
// test owns, as the runtime hands every reader of the spectrum queue the
// same element, so that the test can see what the block left in it.
struct MelBench {
  std::unique_ptr<FxBench> bench;
  MelBench(TestHeap& heap, uint32_t rate)
      : bench(MakeFxBench(heap.Allocator(), rate, ConstructMelFix, kMelNumber)) {
    EXPECT_EQ(bench->InitResult(), 0);
  }
  std::vector<int32_t> Run(const SpectrumElement& s) {
    EXPECT_TRUE(bench->WriteElement(0, s));
    bench->Run();
    return Concat<int32_t>(bench->Read(0));
  }
  std::vector<int32_t> RunShared(SpectrumElement* shared) {
    void* inputs[1] = {shared};
    TosBlock* block = bench->Block();
    block->process(block, inputs, 1);
    return Concat<int32_t>(bench->Read(0));
  }
};

void ExpectNear(const std::vector<int32_t>& got, const std::vector<double>& ref) {
  ASSERT_EQ(got.size(), ref.size());
  // The log table's steps are 1/512 of an octave of the mantissa.
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i] / kQ25, ref[i], 0.003) << "filter " << i;
}

TEST(MelFilterbank, LogEnergiesMatchAFloatReferenceForEveryRateAndWarp) {
  for (const MelRate& r : kMelRates) {
    SCOPED_TRACE(r.rate);
    TestHeap heap;
    MelBench m(heap, r.rate);
    for (uint32_t w = 0; w < 4; ++w) {
      SCOPED_TRACE(w);
      ASSERT_EQ(m.bench->Send(fxmel::kMsgSelectWarp, w), 1);
      for (int16_t e : {int16_t(-20), int16_t(-5), int16_t(3)}) {
        SpectrumElement s = RandomSpectrum(w * 7 + uint32_t(e + 100), e);
        ExpectNear(m.Run(s), MelReference(r, r.banks[w], s));
      }
    }
      EXPECT_EQ(m.bench->Send(fxmel::kMsgSelectWarp, 4), 0);  // no fifth warp
  }
}

// The banks carry the filters they are known by: per rate the neutral first
// filter (start, weights, shift) and last filter (start, length, unshifted),
// and the size of every bank.
struct KnownBank {
  uint32_t rate;
  uint16_t firstStart;
  std::vector<uint16_t> firstWeights;
  uint16_t firstShift;
  uint16_t lastStart, lastLength;
  uint32_t counts[4];  // neutral, male, female, child
};
const KnownBank kKnownBanks[] = {
    {8000, 9, {5, 74, 125, 51}, 3, 102, 17, {213, 209, 227, 235}},
    {11000, 4, {9, 141, 105, 1}, 3, 111, 18, {251, 236, 254, 255}},
    {16000, 3, {106, 149}, 4, 111, 18, {253, 255, 256, 257}},
};

TEST(MelFilterbank, BanksCarryTheirKnownFiltersAndSizes) {
  for (size_t r = 0; r < 3; ++r) {
    const MelRate& rate = kMelRates[r];
    const KnownBank& k = kKnownBanks[r];
    SCOPED_TRACE(rate.rate);
    const Bank& neutral = rate.banks[0];
    EXPECT_EQ(neutral.start[0], k.firstStart);
    ASSERT_EQ(neutral.length[0], k.firstWeights.size());
    EXPECT_EQ(std::vector<uint16_t>(neutral.coeff, neutral.coeff + neutral.length[0]), k.firstWeights);
    EXPECT_EQ(neutral.shift[0], k.firstShift);
    EXPECT_EQ(neutral.start[rate.filters - 1], k.lastStart);
    EXPECT_EQ(neutral.length[rate.filters - 1], k.lastLength);
    EXPECT_EQ(neutral.shift[rate.filters - 1], 0u);
    for (uint32_t w = 0; w < 4; ++w) {
      SCOPED_TRACE(w);
      const Bank& bank = rate.banks[w];
      uint32_t count = 0;
      const uint16_t* c = bank.coeff;
      for (uint32_t i = 0; i < rate.filters; ++i) {
        count += bank.length[i];
        // Weights adding up to at most 256 keep a sum of 24-bit powers within
        // 32 bits.
        uint32_t weights = 0;
        for (uint32_t j = 0; j < bank.length[i]; ++j) weights += c[j];
        c += bank.length[i];
        EXPECT_LE(weights, 256u) << "filter " << i;
        EXPECT_LE(bank.start[i] + bank.length[i], 129u) << "filter " << i;
      }
      EXPECT_EQ(count, k.counts[w]);
    }
  }
}

TEST(MelTables, AreWhatTheGeneratorWrites) {
  std::string cmd = PythonInterpreter() + " " + VX_TEST_SOURCE_DIR + "/scripts/gen_mel_tables.py --check " +
                    VX_TEST_SOURCE_DIR + "/frontend/blocks/mel_tables.cpp";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// A full-scale 24-bit spectrum: every 32-bit sum is exact. With the floor
// raised to its headroom the addition saturates for the wide unshifted
// filters and stays exact for the shifted low ones.
TEST(MelFilterbank, FullScaleSumsAreExactAndOnlyTheFloorAdditionSaturates) {
  const MelRate& r = kMelRates[2];
  TestHeap heap;
  MelBench m(heap, r.rate);
  SpectrumElement full{0, {}};
  full.p.fill((1u << 24) - 1);
  full.p[128] = 0;
  ExpectNear(m.Run(full), MelReference(r, r.banks[0], full));

  const int32_t headroom = 30 - HiBitPositive(static_cast<int32_t>(kFloor));
  full.head = static_cast<int16_t>(r.offset - headroom);  // e = -headroom: floor << headroom
  std::vector<int32_t> out = m.Run(full);
  std::vector<double> ref = MelReference(r, r.banks[0], full);
  const int32_t top = lnNonNorm_lut(0xFFFFFFFFu, -headroom);
  ASSERT_EQ(out.size(), ref.size());
  EXPECT_EQ(out.back(), top) << "the widest filter saturates";
  EXPECT_LT(out.front(), top) << "the shifted first filter does not";
  for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i] / kQ25, std::min(ref[i], top / kQ25), 0.003) << i;
}

// Exponents just past the floor's headroom: the powers lose a few low bits
// as they are read, and the sums still follow the reference.
TEST(MelFilterbank, PowersShiftedPastTheFloorsHeadroomStillGiveTheirSums) {
  const MelRate& r = kMelRates[0];
  TestHeap heap;
  MelBench m(heap, r.rate);
  const int32_t headroom = 30 - HiBitPositive(static_cast<int32_t>(kFloor));
  for (int32_t extra : {1, 3}) {
    SCOPED_TRACE(extra);
    SpectrumElement s = RandomSpectrum(11, static_cast<int16_t>(r.offset - headroom - extra));
    for (size_t k = 0; k < 128; ++k) s.p[k] = s.p[k] << 4 | 1;  // up to 2^23: well above the floor
    ExpectNear(m.Run(s), MelReference(r, r.banks[0], s));
  }
}

// A filter shift of 32 or more gives a sum of 0, one of 31 keeps the top
// bit. The built-in banks shift by at most 5, so the bench gets a copy of the
// 16000 Hz profile with the neutral bank's first two shifts replaced.
TEST(MelFilterbank, AShiftOf32OrMoreGivesAZeroSum) {
  const MelRate& r = kMelRates[2];
  TestHeap heap;
  FxProfileCopy profile(heap.Allocator(), r.rate, kMelNumber);
  std::vector<uint16_t> shifts(r.banks[0].shift, r.banks[0].shift + r.filters);
  shifts[0] = 31;
  shifts[1] = 32;
  for (TosPtrProfileEntry& e : profile.ptr) {
    if (e.key == 6) e.value = shifts.data();  // the neutral bank's shifts
  }
  std::unique_ptr<BlockBench> bench = MakeBenchOver(heap.Allocator(), ConstructMelFix, kMelNumber, profile);
  ASSERT_EQ(bench->InitResult(), 0);
  SpectrumElement full{static_cast<int16_t>(r.offset + 9), {}};  // e = 9: the floor is 1000 >> 9 = 1
  full.p.fill((1u << 24) - 1);
  full.p[128] = 0;
  ASSERT_TRUE(bench->WriteElement(0, full));
  bench->Run();
  const std::vector<int32_t> out = Concat<int32_t>(bench->Read(0));
  ASSERT_EQ(out.size(), r.filters);
  uint32_t first = 0;
  for (uint32_t j = 0; j < r.banks[0].length[0]; ++j) first += full.p[r.banks[0].start[0] + j] * r.banks[0].coeff[j];
  ASSERT_GE(first, 1u << 31);
  EXPECT_EQ(out[0], lnNonNorm_lut((first >> 31) + 1, 9));
  EXPECT_EQ(out[1], lnNonNorm_lut(1, 9)) << "the sum is 0, the floor 1";
}

TEST(MelFilterbank, ANearSilentFrameIsReadWithoutChangingTheSharedInput) {
  const MelRate& r = kMelRates[0];
  TestHeap heap;
  MelBench m(heap, r.rate);
  // E = -40 is far beyond the floor's headroom of 21 bits: the powers are
  // shifted for the sums, but the element the other chains read stays as it
  // was written.
  const SpectrumElement s = RandomSpectrum(3, -40);
  SpectrumElement shared = s;
  std::vector<int32_t> first = m.RunShared(&shared);
  EXPECT_EQ(std::memcmp(&shared, &s, sizeof s), 0);
  ExpectNear(first, MelReference(r, r.banks[0], s));
  // A second chain reading the same element sees the same input.
  EXPECT_EQ(m.RunShared(&shared), first);
}

TEST(MelFilterbank, SilenceAndAnEmptyFilterGiveTheFloorsLog) {
  TestHeap heap;
  MelBench m(heap, 11000);
  ASSERT_EQ(m.bench->Send(fxmel::kMsgSelectWarp, 3), 1);  // the child bank's last filter is empty
  ASSERT_EQ(kMelRates[1].banks[3].length[29], 0u);
  SpectrumElement loud = RandomSpectrum(1, 0);
  std::vector<int32_t> out = m.Run(loud);
  EXPECT_NEAR(out[29] / kQ25, std::log(kFloor), 0.003);
  for (int32_t v : m.Run(SpectrumElement{-10, {}})) EXPECT_NEAR(v / kQ25, std::log(kFloor), 0.003);
}

// ---- DCT ----

struct DCTRate {
  uint32_t rate, channels, first;
};
const DCTRate kDCTRates[] = {{8000, 24, 0}, {11000, 30, 1}, {16000, 34, 0}};

std::vector<int16_t> RunDCT(BlockBench& b, const std::vector<int16_t>& x) {
  EXPECT_TRUE(b.Write(0, x.data(), 2 * x.size()));
  b.Run();
  return Concat<int16_t>(b.Read(0));
}

// The cepstra in 64-bit integers from the rate's quarter-wave table (shift 15,
// rounded): c0 at half weight, c_k = sum x_i cos(pi k (2i + 1) / 2K).
std::vector<int16_t> DCTModel(const DCTRate& r, const std::vector<int16_t>& x) {
  const int16_t* t = r.rate == 8000 ? pDCTCoeff_fs_8 : r.rate == 11000 ? pDCTCoeff_fs_11 : pDCTCoeff_fs_16;
  const int64_t k = r.channels - r.first, k4 = 4 * k;
  auto weight = [&](int64_t a) -> int64_t {
    a %= k4;
    if (a <= k) return t[a];
    if (a <= 2 * k) return -t[2 * k - a];
    if (a <= 3 * k) return -t[a - 2 * k];
    return t[k4 - a];
  };
  auto sat = [](int64_t v) { return static_cast<int16_t>(std::max<int64_t>(-32768, std::min<int64_t>(32767, v))); };
  std::vector<int16_t> c(13);
  int64_t sum = 0;
  for (int64_t i = 0; i < k; ++i) sum += x[r.first + i];
  c[0] = sat(((t[0] >> 1) * sum + 16384) >> 15);
  for (int64_t n = 1; n < 13; ++n) {
    int64_t acc = 0;
    for (int64_t i = 0; i < k; ++i) acc += x[r.first + i] * weight(n * (2 * i + 1));
    c[n] = sat((acc + 16384) >> 15);
  }
  return c;
}

TEST(DCT, CepstraMatchScipysDctTypeIIAndAreTheExactSumsAtFullScale) {
  for (const DCTRate& r : kDCTRates) {
    SCOPED_TRACE(r.rate);
    TestHeap heap;
    auto b = MakeFxBench(heap.Allocator(), r.rate, ConstructDCTLiftFix, kDCTNumber);
    ASSERT_EQ(b->InitResult(), 0);
    std::vector<int16_t> x = Noise16(r.channels, 5000, r.rate);
    std::vector<int16_t> c = RunDCT(*b, x);
    ASSERT_EQ(c.size(), 13u);
    std::vector<double> used(x.begin() + r.first, x.end());
    // scipy's unnormalised DCT-II is 2 sum x_i cos(...): c_k = y_k / K, c0 = y_0 / 2K.
    std::vector<double> ref = PyOracle(
        "from scipy.fft import dct\ny = dct(X[0], type=2)\nK = len(X[0])\n"
        "print(y[0] / (2 * K), ' '.join(repr(v / K) for v in y[1:13]))",
        {used});
    ASSERT_EQ(ref.size(), 13u);
    for (size_t k = 0; k < 13; ++k) EXPECT_NEAR(c[k], ref[k], 4.0) << "c" << k;
    // Full-scale inputs, each signed to make one cepstrum's sum as large (or
    // as negative) as it can be, and full-scale noise: every cepstrum
    // exactly as the 64-bit sums give it.
    std::vector<std::vector<int16_t>> inputs = {Noise16(r.channels, 32767, r.rate)};
    for (int n = 1; n < 13; ++n)
      for (int16_t high : {int16_t(32767), int16_t(-32768)}) {
        // The sign of each weight of row n, read off the model's response to unit impulses.
        std::vector<int16_t> signs(r.channels, 0);
        for (uint32_t i = r.first; i < r.channels; ++i) {
          std::vector<int16_t> impulse(r.channels, 0);
          impulse[i] = 32767;
          const bool positive = DCTModel(r, impulse)[n] >= 0;
          signs[i] = positive == (high > 0) ? int16_t(32767) : int16_t(-32768);
        }
        inputs.push_back(signs);
      }
    for (const std::vector<int16_t>& in : inputs) EXPECT_EQ(RunDCT(*b, in), DCTModel(r, in));
  }
}

TEST(DCT, AConstantInputGivesItsMeanInC0AndNothingElse) {
  for (const DCTRate& r : kDCTRates) {
    SCOPED_TRACE(r.rate);
    TestHeap heap;
    auto b = MakeFxBench(heap.Allocator(), r.rate, ConstructDCTLiftFix, kDCTNumber);
    for (int16_t a : {int16_t(-999), int16_t(1), int16_t(737)}) {
      std::vector<int16_t> c = RunDCT(*b, std::vector<int16_t>(r.channels, a));
      ASSERT_EQ(c.size(), 13u);
      EXPECT_NEAR(c[0], a, 1);
      for (size_t k = 1; k < 13; ++k) EXPECT_NEAR(c[k], 0, 1) << "c" << k;
    }
  }
}

TEST(DCT, At11000HzTheLowestChannelIsSkippedAndLargeInputsSaturate) {
  TestHeap heap;
  auto b = MakeFxBench(heap.Allocator(), 11000, ConstructDCTLiftFix, kDCTNumber);
  std::vector<int16_t> x = Noise16(30, 3000, 2);
  std::vector<int16_t> c = RunDCT(*b, x);
  x[0] = -32768;
  EXPECT_EQ(RunDCT(*b, x), c);
  EXPECT_EQ(RunDCT(*b, std::vector<int16_t>(30, 32767))[0], 32767);
}

}  // namespace
