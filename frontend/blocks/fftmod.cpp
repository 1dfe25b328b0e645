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
#include "frontend/fx_info.h"
#include "frontend/fx_session.h"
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

uint32_t BitReverse7(uint32_t i) {
  uint32_t r = 0;
  for (int k = 0; k < 7; ++k, i >>= 1) r = (r << 1) | (i & 1);
  return r;
}

}  // namespace

void FixedFFT(int16_t* data, int16_t* out, int16_t* exponent) {
  const int16_t* T = C_S16FFT_Table;
  int16_t* z = data;  // 128 complex values (re, im)
  // Radix-2 decimation in frequency; every stage halves its results.
  for (uint32_t p = 0; p < 7; ++p) {
    const uint32_t len = kBins >> p, half = len / 2, step = 2u << p;
    for (uint32_t j = 0; j < half; ++j) {
      const int32_t c = T[64 + j * step], s = T[j * step];
      for (uint32_t g = 0; g < kBins; g += len) {
        int16_t* a = z + 2 * (g + j);
        int16_t* bb = z + 2 * (g + j + half);
        int32_t are = a[0], aim = a[1], bre = bb[0], bim = bb[1];
        int32_t tre = (are - bre) >> 1, tim = (aim - bim) >> 1;
        a[0] = Lo16((are + bre) >> 1);
        a[1] = Lo16((aim + bim) >> 1);
        bb[0] = Lo16((c * tre + s * tim) >> 15);
        bb[1] = Lo16((c * tim - s * tre) >> 15);
      }
    }
  }
  for (uint32_t i = 0; i < kBins; ++i) {
    uint32_t r = BitReverse7(i);
    if (r > i) {
      std::swap(z[2 * i], z[2 * r]);
      std::swap(z[2 * i + 1], z[2 * r + 1]);
    }
  }
  // Split the transform of the even/odd pairs into that of the real input.
  for (uint32_t k = 1; k < kBins; ++k) {
    const int32_t zkr = z[2 * k], zki = z[2 * k + 1];
    const int32_t znr = z[2 * (kBins - k)], zni = z[2 * (kBins - k) + 1];
    const int32_t c = T[64 + k], s = T[k];
    const int32_t u = (zki + zni) >> 1, v = (zkr - znr) >> 1;
    out[2 * k] = Lo16(((zkr + znr) >> 1) + ((c * u - s * v) >> 15));
    out[2 * k + 1] = Lo16(((zki - zni) >> 1) - ((s * u + c * v) >> 15));
  }
  out[0] = Lo16(int32_t{z[0]} + int32_t{z[1]});
  out[1] = 0;
  *exponent = static_cast<int16_t>(*exponent + 7);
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

int32_t TotalEnergy(const uint32_t* p, int32_t powerExp) {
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
  for (uint32_t k = f->bandFirst; k <= f->bandLast; ++k) {
    sum += ShrU32(p[k], static_cast<uint32_t>(b));
    if (sum >= 0x80000000u) {
      sum >>= 1;
      ++b;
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
  FixedFFT(samples, bins, &e);
  if (NoiseActive(f)) AddNoise(f, bins, &e);

  TosQueue* spectrumQueue = b->outputs[f->twoOutputs != 0 ? 1 : 0].queue;
  auto* out = static_cast<uint32_t*>(qEnQueueOne(spectrumQueue));
  if (out == nullptr || b->sender.arch->fatal != 0) return 0;
  uint32_t* p = out + 1;
  uint32_t largest = 0;
  for (uint32_t k = 0; k < kBins; ++k) {
    int32_t re = bins[2 * k], im = bins[2 * k + 1];
    p[k] = static_cast<uint32_t>(re * re) + static_cast<uint32_t>(im * im);
    if (p[k] > largest) largest = p[k];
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
    const uint64_t half = uint64_t{1} << (s - 1);
    for (uint32_t k = 0; k <= kBins; ++k) p[k] = static_cast<uint32_t>((p[k] + half) >> s);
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
