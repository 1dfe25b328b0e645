// FFT module block: turns each windowed frame into a block-scaled power
// spectrum of N/2 + 1 bins. On the way it can add shaped comfort noise to
// the complex spectrum, measures the frame's level in a frequency band for
// the host's level meter, and tracks the loudest frame energy of each
// utterance, which sets the comfort-noise level of the next one.
//
// Everything from the window to the powers works in place in the input
// element: the 32-bit samples are narrowed to 16 bits in its first half and
// the transform writes its bins into the second half.
#include <cstring>

#include "frontend/blocks/fixed_point.h"
#include "frontend/blocks/fx_blocks.h"
#include "frontend/fx_session.h"
#include "interfaces/fx_info.h"
#include "platform/stream/byte_order.h"

namespace orvex {

namespace {

constexpr uint32_t kN = fxfft::kFftLength;
constexpr uint32_t kBins = kN / 2;  // complex bins below the Nyquist bin

constexpr uint16_t kKeyBandFirst = 1;
constexpr uint16_t kKeyBandLast = 2;
constexpr uint16_t kKeyLength = 3;
constexpr uint16_t kKeyBandFloor = 4;
constexpr uint16_t kKeyPowerBits = 5;
constexpr uint16_t kKeyTwoOutputs = 6;
constexpr uint16_t kKeyLevelReference = 7;
constexpr uint16_t kKeyNoiseOffset = 8;
constexpr uint16_t kKeyNoiseWindow = 9;
constexpr uint16_t kKeyNormFourSum = 10;
constexpr uint16_t kKeyNormUniform = 11;
constexpr uint16_t kKeyLoudestInitial = 12;
constexpr uint16_t kKeyLoudestReset = 13;

constexpr uint32_t kRandomSeed = 723480025u;
constexpr uint32_t kSessionBytesWithNoise = 8;
// 10 / ln 10 x 100 x 2^9 / 2^15: nepers (Q25 >> 16) to hundredths of a dB.
constexpr int32_t kLevelScale = 27795;

struct FFTModBlock {
  TosBlock base;
  uint32_t bandFirst, bandLast;
  uint8_t twoOutputs;
  uint32_t bandFloor;
  int32_t floorHeadroom;
  uint32_t powerBits;
  int32_t levelReference;
  int32_t noiseOffset;
  int32_t noiseNorm;
  int32_t loudestInitial, loudestReset;
  const uint16_t* noiseWindow;
  uint32_t mode;
  uint32_t random;
  int32_t loudest;
  uint16_t* amplitude;
  int16_t noiseExponent;
  int16_t* noise1;
  int16_t* noise2;
  int32_t* work;  // kBins complex sums
  FixedFFTTwiddleRows twiddles;
  int16_t levelMax, levelLatest;
};

FFTModBlock* Self(TosBlock* b) { return reinterpret_cast<FFTModBlock*>(b); }

// Arithmetic right shift for counts of 32 and more too.
inline uint32_t ShrU32(uint32_t x, uint32_t s) { return s >= 32 ? 0 : x >> s; }

// Highest set bit of any unsigned value, -1 for 0.
inline int32_t HiBitU32(uint32_t x) { return x >= 0x80000000u ? 31 : HiBitPositive(static_cast<int32_t>(x)); }

void FreeAllocs(FFTModBlock* f) {
  OOCAllocator* a = f->base.sender.arch->alloc;
  for (void* p : {static_cast<void*>(f->noise1), static_cast<void*>(f->noise2), static_cast<void*>(f->amplitude),
                  static_cast<void*>(f->work)})
    if (p != nullptr) a->Free(p);
  f->noise1 = f->noise2 = nullptr;
  f->amplitude = nullptr;
  f->work = nullptr;
}

bool NoiseActive(const FFTModBlock* f) { return f->mode != fxfft::kNoiseNone && f->work != nullptr; }

int InitFFTMod(TosBlock* b) {
  FFTModBlock* f = Self(b);
  const TosSender* s = &b->sender;
  f->bandFirst = _tosGetProfileU32(s, kKeyBandFirst, 0);
  f->bandLast = _tosGetProfileU32(s, kKeyBandLast, 126);
  uint32_t n = _tosGetProfileU32(s, kKeyLength, 512);
  f->bandFloor = _tosGetProfileU32(s, kKeyBandFloor, 0);
  f->powerBits = _tosGetProfileU32(s, kKeyPowerBits, 30);
  f->twoOutputs = _tosGetProfileU32(s, kKeyTwoOutputs, 1) != 0 ? 1 : 0;
  f->levelReference = static_cast<int32_t>(_tosGetProfileU32(s, kKeyLevelReference, 0));
  f->noiseOffset = static_cast<int32_t>(_tosGetProfileU32(s, kKeyNoiseOffset, 0));
  f->loudestInitial = static_cast<int32_t>(_tosGetProfileU32(s, kKeyLoudestInitial, 0));
  f->loudestReset = static_cast<int32_t>(_tosGetProfileU32(s, kKeyLoudestReset, 0));
  f->noiseWindow = static_cast<const uint16_t*>(_tosGetProfilePtr(s, kKeyNoiseWindow, nullptr));
  // The transform has one length; the band must lie within its bins.
  if (n != kN || f->bandFirst > f->bandLast || f->bandLast >= kBins || f->bandFloor > INT32_MAX ||
      f->powerBits > 31)
    return 1;
  FixedFFTTwiddles(&f->twiddles);
  f->floorHeadroom = 30 - HiBitPositive(static_cast<int32_t>(f->bandFloor));
  f->mode = fxfft::kNoiseNone;
  f->random = kRandomSeed;
  f->loudest = f->loudestInitial;
  f->levelMax = f->levelLatest = fxfft::kLevelFloor;
  b->inputs[0].elementSize = 4 * kN;
  const uint16_t spectrumBytes = 4 * (kBins + 2);
  if (f->twoOutputs != 0) {
    b->outputs[0].elementSize = 4;
    b->outputs[1].elementSize = spectrumBytes;
  } else {
    b->outputs[0].elementSize = spectrumBytes;
  }
  return 0;
}

// ---- The transform ----

inline int16_t Lo16(int32_t v) { return static_cast<int16_t>(v); }

// (a + b) >> 1 and (a - b) >> 1 of 16-bit values through the unsigned
// rounded-up average (x + y + 1) >> 1, which the compiler turns into one
// 16-bit vector instruction. With u = a ^ 0x8000 (a moved to unsigned) and
// ~u = a ^ 0x7FFF: the floor average of u and v is ~AverageUp(~u, ~v), so
// the halved sum is AverageUp(a ^ 0x7FFF, b ^ 0x7FFF) ^ 0x7FFF; and
// AverageUp(u, ~v) = floor((a - b) / 2) + 0x8000, so the halved difference
// is AverageUp(a ^ 0x8000, b ^ 0x7FFF) ^ 0x8000. Both hold for every pair
// of 16-bit values.
inline uint16_t AverageUp(uint16_t x, uint16_t y) { return static_cast<uint16_t>((uint32_t{x} + y + 1) >> 1); }
inline int16_t HalfSum(int16_t a, int16_t b) {
  return static_cast<int16_t>(AverageUp(static_cast<uint16_t>(a ^ 0x7FFF), static_cast<uint16_t>(b ^ 0x7FFF)) ^ 0x7FFF);
}
inline int16_t HalfDifference(int16_t a, int16_t b) {
  return static_cast<int16_t>(AverageUp(static_cast<uint16_t>(a ^ 0x8000), static_cast<uint16_t>(b ^ 0x7FFF)) ^ 0x8000);
}

// The last three stages work within runs of 8 values, so they run on the
// values transposed into 8 rows of 16, each butterfly pairing two whole
// rows. Bin k of the stages' output is value x = BitReverse(k, 7); with
// x = 8g + j, k = 16 BitReverse3(j) + BitReverse4(g), so value x goes to
// row BitReverse3(j), column BitReverse4(g), and the rows then hold the
// bins in order.
constexpr uint32_t BitReverse(uint32_t i, int bits) {
  uint32_t r = 0;
  for (int k = 0; k < bits; ++k, i >>= 1) r = (r << 1) | (i & 1);
  return r;
}
constexpr uint32_t kColumns = kBins / 8;

// The transpose's position of every value, worked out at compile time.
struct TransposeTable {
  uint8_t to[kBins];
};
constexpr TransposeTable MakeTransposeTable() {
  TransposeTable t{};
  for (uint32_t g = 0; g < kColumns; ++g)
    for (uint32_t j = 0; j < 8; ++j)
      t.to[8 * g + j] = static_cast<uint8_t>(BitReverse(j, 3) * kColumns + BitReverse(g, 4));
  return t;
}
constexpr TransposeTable kTranspose = MakeTransposeTable();

// The turned half of n butterflies: b = ((c t_re + s t_im) >> 15,
// (c t_im - s t_re) >> 15) from 16-bit differences held in memory, so that
// the compiler multiplies 16-bit lanes (the products are the same 32-bit
// values as when the differences stay in registers).
inline void Turn(const int16_t* tre, const int16_t* tim, const int16_t* c, const int16_t* s, int16_t* br, int16_t* bi,
                 uint32_t n) {
  for (uint32_t j = 0; j < n; ++j) {
    br[j] = Lo16((int32_t{c[j]} * tre[j] + int32_t{s[j]} * tim[j]) >> 15);
    bi[j] = Lo16((int32_t{c[j]} * tim[j] - int32_t{s[j]} * tre[j]) >> 15);
  }
}

// The halved sums of n butterflies into a, their halved differences into t.
inline void SumsAndDifferences(int16_t* ar, int16_t* ai, const int16_t* br, const int16_t* bi, int16_t* tre,
                               int16_t* tim, uint32_t n) {
  for (uint32_t j = 0; j < n; ++j) {
    const int16_t are = ar[j], aim = ai[j], bre = br[j], bim = bi[j];
    tre[j] = HalfDifference(are, bre);
    tim[j] = HalfDifference(aim, bim);
    ar[j] = HalfSum(are, bre);
    ai[j] = HalfSum(aim, bim);
  }
}

// The butterfly of two rows of the transposed values, turned by (c, s).
inline void RowButterfly(int16_t* ar, int16_t* ai, int16_t* br, int16_t* bi, int16_t c, int16_t s) {
  int16_t tre[kColumns], tim[kColumns], cs[kColumns], ss[kColumns];
  SumsAndDifferences(ar, ai, br, bi, tre, tim, kColumns);
  for (uint32_t g = 0; g < kColumns; ++g) cs[g] = c, ss[g] = s;
  Turn(tre, tim, cs, ss, br, bi, kColumns);
}

// One radix-2 decimation-in-frequency stage over split real and imaginary
// parts: groups of 2 x half values, the butterfly of offset j turned by
// (c[j], s[j]); every result is halved. The groups are walked in memory
// order, so the inner loop reads contiguous values and one twiddle row.
template <uint32_t half>
inline void Stage(int16_t* re, int16_t* im, const int16_t* c, const int16_t* s) {
  for (uint32_t g = 0; g < kBins; g += 2 * half) {
    int16_t tre[half], tim[half];
    SumsAndDifferences(re + g, im + g, re + g + half, im + g + half, tre, tim, half);
    Turn(tre, tim, c, s, re + g + half, im + g + half, half);
  }
}

}  // namespace

void FixedFFTTwiddles(FixedFFTTwiddleRows* rows) {
  const int16_t* T = C_S16FFT_Table;
  uint32_t at = 0;
  for (uint32_t p = 0; p < 7; ++p) {
    const uint32_t half = (kBins >> p) / 2, step = 2u << p;
    for (uint32_t j = 0; j < half; ++j, ++at) {
      rows->cos[at] = T[64 + j * step];
      rows->sin[at] = T[j * step];
    }
  }
}

void FixedFFT(int16_t* data, int16_t* out, int16_t* exponent, const FixedFFTTwiddleRows* rows) {
  const int16_t* T = C_S16FFT_Table;
  // The 128 complex values (re, im) in split form.
  int16_t re[kBins], im[kBins];
  for (uint32_t i = 0; i < kBins; ++i) {
    re[i] = data[2 * i];
    im[i] = data[2 * i + 1];
  }
  // Seven stages; the twiddle rows of stage p follow those of the stages
  // before it (64, 32, ... entries). The first four walk the values in
  // memory order, the last three their transpose.
  const int16_t* c = rows->cos;
  const int16_t* s = rows->sin;
  Stage<64>(re, im, c, s);
  Stage<32>(re, im, c + 64, s + 64);
  Stage<16>(re, im, c + 96, s + 96);
  Stage<8>(re, im, c + 112, s + 112);
  // One more entry than bins: the split below reads tr[kBins - k] at k = 0.
  int16_t tr[kBins + 1], ti[kBins + 1];
  for (uint32_t x = 0; x < kBins; ++x) {
    tr[kTranspose.to[x]] = re[x];
    ti[kTranspose.to[x]] = im[x];
  }
  tr[kBins] = ti[kBins] = 0;
  auto rows2 = [&](uint32_t a, uint32_t b, int16_t cw, int16_t sw) {
    const uint32_t ra = BitReverse(a, 3) * kColumns, rb = BitReverse(b, 3) * kColumns;
    RowButterfly(tr + ra, ti + ra, tr + rb, ti + rb, cw, sw);
  };
  for (uint32_t j = 0; j < 4; ++j) rows2(j, j + 4, c[120 + j], s[120 + j]);
  for (uint32_t base = 0; base < 8; base += 4)
    for (uint32_t j = 0; j < 2; ++j) rows2(base + j, base + j + 2, c[124 + j], s[124 + j]);
  for (uint32_t base = 0; base < 8; base += 2) rows2(base, base + 1, c[126], s[126]);
  // Split the transform of the even/odd pairs into that of the real input.
  // Bin 128 - k is copied into a run beside bin k first, so that the split
  // reads four runs forwards. The loops start at k = 0, whose results are
  // replaced below, so that they run a whole number of vectors.
  int16_t mr[kBins], mi[kBins];
  for (uint32_t k = 0; k < kBins; ++k) {
    mr[k] = tr[kBins - k];
    mi[k] = ti[kBins - k];
  }
  // The 16-bit terms u and v go through memory, so that the products are
  // taken in 16-bit lanes.
  int16_t u[kBins], v[kBins];
  for (uint32_t k = 0; k < kBins; ++k) {
    u[k] = HalfSum(ti[k], mi[k]);
    v[k] = HalfDifference(tr[k], mr[k]);
  }
  for (uint32_t k = 0; k < kBins; ++k) {
    const int32_t ck = T[64 + k], sk = T[k];
    out[2 * k] = Lo16(HalfSum(tr[k], mr[k]) + ((ck * u[k] - sk * v[k]) >> 15));
    out[2 * k + 1] = Lo16(HalfDifference(ti[k], mi[k]) - ((sk * u[k] + ck * v[k]) >> 15));
  }
  out[0] = Lo16(int32_t{tr[0]} + int32_t{ti[0]});
  out[1] = 0;
  *exponent = static_cast<int16_t>(*exponent + 7);
}

void FixedFFT(int16_t* data, int16_t* out, int16_t* exponent) {
  FixedFFTTwiddleRows rows;
  FixedFFTTwiddles(&rows);
  FixedFFT(data, out, exponent, &rows);
}

namespace {

// ---- Comfort noise ----

int32_t NextNoise(FFTModBlock* f) {
  f->random = 1664525u * f->random + 1013904223u;
  return static_cast<int32_t>(f->random) >> 18;
}

void FillNoise(FFTModBlock* f, int16_t* buf) {
  if (f->mode != fxfft::kNoiseFourSum) {
    for (uint32_t k = 0; k < kBins; ++k) buf[k] = static_cast<int16_t>(NextNoise(f));
    return;
  }
  // The sum of four uniform values per bin, one pass over the bins each.
  int32_t sums[kBins];
  for (uint32_t k = 0; k < kBins; ++k) sums[k] = NextNoise(f);
  for (int pass = 0; pass < 3; ++pass)
    for (uint32_t k = 0; k < kBins; ++k) sums[k] += NextNoise(f);
  for (uint32_t k = 0; k < kBins; ++k) buf[k] = static_cast<int16_t>(sums[k]);
}

// noise x amplitude at the spectrum's exponent; a shift outside 0..31
// leaves the product's sign only.
inline int32_t ScaledNoise(int32_t noise, uint32_t amplitude, int32_t shift) {
  int64_t product = int64_t{noise} * amplitude;
  if (shift < 0 || shift > 31) return product < 0 ? -1 : 0;
  return static_cast<int32_t>(product >> shift);
}

void AddNoise(FFTModBlock* f, int16_t* bins, int16_t* e) {
  FillNoise(f, f->noise1);
  const bool fourSum = f->mode == fxfft::kNoiseFourSum;
  if (fourSum) FillNoise(f, f->noise2);
  const int32_t shift = *e - f->noiseExponent;
  uint32_t largest = 0;
  for (uint32_t k = 0; k < kBins; ++k) {
    int32_t g = ScaledNoise(f->noise1[k], f->amplitude[k], shift);
    int32_t h = !fourSum ? g : ScaledNoise(f->noise2[k], f->amplitude[k], shift);
    int32_t re = bins[2 * k] + g, im = bins[2 * k + 1] + h;
    f->work[2 * k] = re;
    f->work[2 * k + 1] = im;
    for (int32_t v : {re, im}) {
      uint32_t m = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
      if (m > largest) largest = m;
    }
  }
  int32_t s = 0;
  while ((largest >> s) > 16383) ++s;
  for (uint32_t i = 0; i < 2 * kBins; ++i) bins[i] = static_cast<int16_t>(f->work[i] >> s);
  *e = static_cast<int16_t>(*e + s);
}

// Amplitude of the comfort noise: key 8 below the loudest frame energy of
// the utterance, after the mode's normalisation, shaped by the noise window.
void NoiseAmplitude(FFTModBlock* f) {
  if (!NoiseActive(f)) return;
  int16_t e = 0;
  uint32_t m = exp_S7_25((f->loudest - f->noiseNorm - f->noiseOffset) / 2, &e);
  for (uint32_t i = 0; i < kBins; ++i)
    f->amplitude[i] = static_cast<uint16_t>((uint32_t{f->noiseWindow[i]} * (m >> 15) + 32768u) >> 16);
  f->noiseExponent = e;
}

// ---- Per frame ----

// The sum of the powers p[first..last] (first <= last) in 64 bits. The loop
// counts up to a length, which the compiler vectorises; with a `k <= last`
// bound it keeps a scalar loop when the bounds are not constants.
uint64_t SumPowers(const uint32_t* p, uint32_t first, uint32_t last) {
  const uint32_t* run = p + first;
  const uint32_t n = last - first + 1;
  uint64_t sum = 0;
  for (uint32_t k = 0; k < n; ++k) sum += run[k];
  return sum;
}

int32_t TotalEnergy(const uint32_t* p, int32_t powerExp) {
  // Partial sums only grow, so when the whole sum stays within 31 bits no
  // step of the halving sum below halves, and the sum is the plain one.
  const uint64_t plain = SumPowers(p, 0, kBins);
  if (plain <= 0x7FFFFFFFu) return lnNonNorm_lut(static_cast<uint32_t>(plain), powerExp);
  uint32_t acc = 0;
  int32_t c = 0;
  for (uint32_t k = 0; k <= kBins; ++k) {
    uint32_t term = ShrU32(p[k], static_cast<uint32_t>(c));
    if (acc + uint64_t{term} > 0x7FFFFFFFu) {
      acc >>= 1;
      term >>= 1;
      ++c;
    }
    acc += term;
  }
  return lnNonNorm_lut(acc, c + powerExp);
}

// ln(F + band power) at true scale, Q25.
int32_t BandEnergy(const FFTModBlock* f, const uint32_t* p, int32_t powerExp) {
  uint32_t sum = 0;
  int32_t b = 0;
  if (powerExp >= 0) {
    sum = ShrU32(f->bandFloor, static_cast<uint32_t>(powerExp));
  } else {
    int32_t want = -powerExp > 31 ? 31 : -powerExp;
    int32_t up = want < f->floorHeadroom ? want : f->floorHeadroom;
    sum = f->bandFloor << up;
    b = -powerExp - up;
  }
  // As in TotalEnergy: without a shift and within 31 bits, no step halves.
  const uint64_t plain = b == 0 ? sum + SumPowers(p, f->bandFirst, f->bandLast) : uint64_t{0x80000000u};
  if (plain < 0x80000000u) {
    sum = static_cast<uint32_t>(plain);
  } else {
    for (uint32_t k = f->bandFirst; k <= f->bandLast; ++k) {
      sum += ShrU32(p[k], static_cast<uint32_t>(b));
      if (sum >= 0x80000000u) {
        sum >>= 1;
        ++b;
      }
    }
  }
  if (sum == 0) return lnNonNorm_lut(0, powerExp + b);
  int32_t shifts = 30 - HiBitPositive(static_cast<int32_t>(sum));
  return ln_lut(sum << shifts, powerExp + b - shifts + 31);
}

void UpdateLevel(FFTModBlock* f, int32_t lnB) {
  int32_t level = (kLevelScale * ((lnB - f->levelReference) >> 16)) >> 15;
  if (level < fxfft::kLevelFloor) level = fxfft::kLevelFloor;
  if (level > fxfft::kLevelCeiling) level = fxfft::kLevelCeiling;
  if (level > f->levelMax) {
    f->levelMax = f->levelLatest = static_cast<int16_t>(level);
  } else {
    f->levelLatest = f->levelMax;
  }
}

int ProcessFFTMod(TosBlock* b, void** inputs, uint32_t) {
  FFTModBlock* f = Self(b);
  if (inputs[0] == nullptr) return 0;
  auto* samples = static_cast<int16_t*>(inputs[0]);
  int16_t* bins = samples + kN;
  int16_t e = -15;
  ScaleS32toS15UpDown(static_cast<const int32_t*>(inputs[0]), samples, &e, kN);
  FixedFFT(samples, bins, &e, &f->twiddles);
  if (NoiseActive(f)) AddNoise(f, bins, &e);

  TosQueue* spectrumQueue = b->outputs[f->twoOutputs != 0 ? 1 : 0].queue;
  auto* out = static_cast<uint32_t*>(qEnQueueOne(spectrumQueue));
  if (out == nullptr || b->sender.arch->fatal != 0) return 0;
  uint32_t* p = out + 1;
  // Only the highest set bit of the largest power is used, which is that of
  // all the powers or-ed together.
  uint32_t largest = 0;
  for (uint32_t k = 0; k < kBins; ++k) {
    int32_t re = bins[2 * k], im = bins[2 * k + 1];
    p[k] = static_cast<uint32_t>(re * re) + static_cast<uint32_t>(im * im);
    largest |= p[k];
  }
  p[kBins] = 0;
  const int32_t powerExp = 2 * e;

  int32_t total = TotalEnergy(p, powerExp);
  if (total > f->loudest) f->loudest = total;
  const int32_t lnB = BandEnergy(f, p, powerExp);

  // Normalise the powers to the profile's width.
  const int32_t h = HiBitU32(largest) + 1, t = static_cast<int32_t>(f->powerBits);
  int32_t exponentOut;
  if (h <= t) {
    for (uint32_t k = 0; k <= kBins; ++k) p[k] <<= (t - h);
    exponentOut = powerExp - (t - h);
  } else {
    const uint32_t s = static_cast<uint32_t>(h - t);
    if (s < 32) {
      // Rounded shift in 32 bits: bit s - 1 of the power is the rounding.
      for (uint32_t k = 0; k <= kBins; ++k) p[k] = (p[k] >> s) + ((p[k] >> (s - 1)) & 1u);
    } else {
      const uint64_t half = uint64_t{1} << (s - 1);
      for (uint32_t k = 0; k <= kBins; ++k) p[k] = static_cast<uint32_t>((p[k] + half) >> s);
    }
    exponentOut = powerExp + (h - t);
  }
  const int32_t head = static_cast<int16_t>(exponentOut);
  std::memcpy(out, &head, 4);

  UpdateLevel(f, lnB);
  if (f->twoOutputs != 0)
    if (void* level = qEnQueueOne(b->outputs[0].queue)) std::memcpy(level, &lnB, 4);
  return 0;
}

// ---- Messages ----

int Configure(FFTModBlock* f, const FxInfo* info) {
  if (info == nullptr) return 0;
  FreeAllocs(f);
  f->mode = info->noiseMode == 0 ? fxfft::kNoiseNone : info->noiseMode;
  if (f->mode == fxfft::kNoiseNone) return 1;
  if (f->noiseWindow == nullptr) {
    // The mode is kept, but without buffers no noise is added (NoiseActive).
    _tosErrorLog(&f->base.sender, err_GenerateErrorData("").code & 0xFFFFu);
    return 0;
  }
  OOCAllocator* a = f->base.sender.arch->alloc;
  void* n1 = nullptr;
  void* n2 = nullptr;
  void* amp = nullptr;
  void* work = nullptr;
  bool failed = static_cast<bool>(a->Malloc(kN, &n1));
  if (!failed && f->mode == fxfft::kNoiseFourSum) failed = static_cast<bool>(a->Malloc(kN, &n2));
  if (!failed) failed = static_cast<bool>(a->Malloc(kN, &amp));
  if (!failed) failed = static_cast<bool>(a->Malloc(4 * kN, &work));
  f->noise1 = static_cast<int16_t*>(n1);
  f->noise2 = static_cast<int16_t*>(n2);
  f->amplitude = static_cast<uint16_t*>(amp);
  f->work = static_cast<int32_t*>(work);
  if (failed) {
    FreeAllocs(f);
    FxBlockOutOfMemory(&f->base);
    return 0;
  }
  // Modes above 3 add noise as mode 2 does, with the four-sum normalisation. The amplitude is set
  // from the loudest energy at the next utterance; until then it is 0.
  f->noiseNorm = static_cast<int32_t>(
      _tosGetProfileU32(&f->base.sender, f->mode == fxfft::kNoiseUniform ? kKeyNormUniform : kKeyNormFourSum, 0));
  std::memset(f->amplitude, 0, kN);
  f->noiseExponent = 0;
  return 1;
}

uint32_t SessionBytes(const FFTModBlock* f) { return f->mode == fxfft::kNoiseNone ? 0 : kSessionBytesWithNoise; }

int Archive(FFTModBlock* f, FxSessionCursor* cursor) {
  if (cursor == nullptr) return 0;
  uint8_t* p = nullptr;
  if (!WriteFxSessionBlockHeader(&f->base, kFxSessionTagFFT, kFxSessionVersionFFT, SessionBytes(f), cursor, &p))
    return 0;
  if (p != nullptr && SessionBytes(f) != 0) {
    vx_PutU32LE(p, f->random);
    vx_PutU32LE(p + 4, static_cast<uint32_t>(f->loudest));
  }
  return 1;
}

int Restore(FFTModBlock* f, FxSessionCursor* cursor) {
  if (cursor == nullptr || cursor->buffer == nullptr) {
    f->loudest = f->loudestInitial;
    if (f->mode == fxfft::kNoiseUniform) f->random = kRandomSeed;
    return 1;
  }
  const uint8_t* p = nullptr;
  if (!CheckFxSessionBlockHeader(&f->base, kFxSessionTagFFT, kFxSessionVersionFFT, SessionBytes(f), cursor, &p))
    return 0;
  if (SessionBytes(f) != 0) {
    f->random = vx_GetU32LE(p);
    f->loudest = static_cast<int32_t>(vx_GetU32LE(p + 4));
  }
  return 1;
}

int ControlFFTMod(TosBlock* b, uint32_t message, TosArg arg1, TosArg) {
  FFTModBlock* f = Self(b);
  switch (message) {
    case fxfft::kMsgGetLevel:
      if (arg1 != 0) *reinterpret_cast<int16_t*>(arg1) = f->levelLatest;
      f->levelMax = fxfft::kLevelFloor;
      return 1;
    case fxfft::kMsgNewUtterance:
      f->levelMax = f->levelLatest = fxfft::kLevelFloor;
      NoiseAmplitude(f);
      f->loudest = f->loudestReset;
      return 1;
    case fxfft::kMsgFlush:
      return 1;
    case fxfft::kMsgRestore:
      return Restore(f, reinterpret_cast<FxSessionCursor*>(arg1));
    case fxfft::kMsgArchive:
      return Archive(f, reinterpret_cast<FxSessionCursor*>(arg1));
    case fxfft::kMsgConfigure:
      return Configure(f, reinterpret_cast<const FxInfo*>(arg1));
    case kTosMsgDestruct:
      FreeAllocs(f);
      tosBaseBlockDestruct(b);
      return 1;
    default:
      // The runtime applies generic messages itself after this call; doing
      // it here too would apply a disable twice and fail the second.
      return 0;
  }
}

}  // namespace

TosBlock* ConstructFFTModFix(TosArchitecture* arch, uint32_t number) {
  // The level output exists only when the profile asks for it.
  TosSender self{arch, number};
  uint32_t outputs = _tosGetProfileU32(&self, kKeyTwoOutputs, 1) != 0 ? 2 : 1;
  return tosBaseBlockConstruct(arch, number, 1, outputs, ProcessFFTMod, InitFFTMod, ControlFFTMod,
                               sizeof(FFTModBlock));
}

}  // namespace orvex
