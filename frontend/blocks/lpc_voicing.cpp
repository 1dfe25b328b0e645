/*
 * Measures how strongly a window of sound repeats at one lag, fed frame by frame. LPCVoicing_Init
 * comes first, then LPCVoicing_SetNewFrameShift, which allocates the window; after that each
 * LPCVoicing_AddSignal slides the window and opens a slot in a three-entry ring, which
 * LPCVoicing_GetPurity fills. The measurement subtracts what LPCVoicing_Levinson's predictor
 * explains and correlates the residual with itself. Long sums are halved as they grow, and the
 * shift counts are carried along into the ratios.
 */
#include "frontend/blocks/lpc_voicing.h"

#include <cstring>

#include "frontend/blocks/fixed_point.h"
#include "frontend/blocks/fx_blocks.h"

namespace orvex {

namespace {

// Must not exceed the 32 entries of U16LPCVoicingHamming64, which is indexed up to it.
constexpr uint32_t kTaper = 32;
constexpr int32_t kPurityMax = 250;

// Highest set bit of a non-negative 64-bit value, -1 for 0.
int32_t HiBit64(int64_t x) {
  int32_t h = -1;
  while (x > 0) {
    x >>= 1;
    ++h;
  }
  return h;
}

// v x 2^s for s >= 0 (a multiplication: the left shift of a negative value
// is undefined), v >> -s otherwise.
inline int64_t ShiftBy(int64_t v, int32_t s) { return s >= 0 ? v * (int64_t{1} << s) : v >> -s; }

int32_t Median3(const int32_t* v) {
  int32_t a = v[0], b = v[1], c = v[2];
  if (a > b) std::swap(a, b);
  if (b > c) std::swap(b, c);
  if (a > b) std::swap(a, b);
  return b;
}

}  // namespace

// Outermost tap first. They sum to 1021, so both sides plus the centre's 2048 give 4090 / 4096, a
// gain just under 1.
const int16_t pSubsamFilterCoeff[6] = {-18, 47, -98, 191, -389, 1288};

// ---- Decimator ----

int Subsampler_Init(Subsampler* s, uint32_t n, const int16_t* coeff, uint32_t shift) {
  // The bound on n protects the fixed history and work arrays; a shift of 0 would make the shift -
  // 1 below negative.
  if (n == 0 || n > kSubsamplerMaxCoeffs || coeff == nullptr || shift == 0 || shift > 30) return 1;
  s->n = n;
  s->coeff = coeff;
  s->shift = shift;
  Subsampler_Reset(s);
  return 0;
}

void Subsampler_Reset(Subsampler* s) { std::memset(s->history, 0, sizeof s->history); }

int Subsampler_Process(Subsampler* s, const int16_t* x, uint32_t count, int16_t* y) {
  const uint32_t keep = 4 * s->n - 2;  // inputs reaching back from a pair's first sample
  count &= ~1u;
  int16_t work[4 * kSubsamplerMaxCoeffs + 2];
  for (uint32_t m = 0; 2 * m < count; ++m) {
    // work = the kept history followed by this pair.
    std::memcpy(work, s->history, 2 * keep);
    work[keep] = x[2 * m];
    work[keep + 1] = x[2 * m + 1];
    const int16_t* at = work + keep;  // at[0] is x[2m]
    // Half of 2^shift times the centre sample is the 0.5 tap: 2048 for shift 12. The pair's second
    // sample, at[1], is not used for this output and only enters the history.
    int64_t acc = int64_t{1} << (s->shift - 1);
    acc *= at[-static_cast<int32_t>(2 * s->n) + 1];
    for (uint32_t k = 0; k < s->n; ++k)
      acc += int64_t{s->coeff[k]} * (at[-static_cast<int32_t>(2 * k)] + at[-static_cast<int32_t>(4 * s->n) + 2 + static_cast<int32_t>(2 * k)]);
    int64_t v = acc >> s->shift;
    y[m] = Saturate16(v);
    std::memcpy(s->history, work + 2, 2 * keep);
  }
  return 0;
}

// ---- Voicing ----

int LPCVoicing_Init(LPCVoicing* v, const LPCVoicingSettings& settings, OOCAllocator* alloc) {
  *v = LPCVoicing{};
  // The assignment above drops any buffer pointer without freeing it, so call LPCVoicing_Free
  // before initialising again.
  v->settings = settings;
  v->alloc = alloc;
  // LPCVoicing_GetPurity relies on these limits: lags below the window length keep W - t positive,
  // and a range wider than 10 keeps its divisor hi - 10 - lo at least 1.
  if (settings.minLag < 2 || settings.maxLag <= settings.minLag + 10u || settings.maxLag >= kLpcWindow / 2 * 2)
    return 1;
  if (settings.sampleRate == 16000) {
    v->decimate = 1;
    return Subsampler_Init(&v->sub, settings.subsampCoeffCount, settings.subsampCoeff, settings.subsampShift);
  }
  // 11000 Hz runs without decimation on its own lag range.
  return settings.sampleRate == 8000 || settings.sampleRate == 11000 ? 0 : 1;
}

int LPCVoicing_SetNewFrameShift(LPCVoicing* v, uint32_t shift) {
  const uint32_t spf = v->decimate != 0 ? shift / 2 : shift;
  if (spf == 0 || spf > kLpcWindow) return 1;
  if (v->buffer == nullptr) {
    void* p = nullptr;
    if (v->alloc->Calloc(kLpcWindow, 2, &p)) return 1;
    v->buffer = static_cast<int16_t*>(p);
  }
  v->frameShift = shift;
  v->samplesPerFrame = spf;
  // New samples go at the end of the window: a shift of 160 at 16000 Hz gives 80 samples, written
  // from position 140.
  v->writePos = kLpcWindow - spf;
  LPCVoicing_Reset(v);
  return 0;
}

// With two zeros left in the ring the median is 0, so the first measured frame after a reset
// yields purity 0.
void LPCVoicing_ResetMedianBuffer(LPCVoicing* v) {
  std::memset(v->peaks, 0, sizeof v->peaks);
  std::memset(v->purities, 0, sizeof v->purities);
  v->ringIndex = 0;
}

void LPCVoicing_Reset(LPCVoicing* v) {
  LPCVoicing_ResetMedianBuffer(v);
  if (v->buffer != nullptr) std::memset(v->buffer, 0, 2 * kLpcWindow);
  if (v->decimate != 0) Subsampler_Reset(&v->sub);
}

int LPCVoicing_AddSignal(LPCVoicing* v, const int16_t* frame) {
  if (v->buffer == nullptr) return 1;
  const uint32_t spf = v->samplesPerFrame;
  std::memmove(v->buffer, v->buffer + spf, 2 * size_t{kLpcWindow - spf});
  if (v->decimate != 0)
    (void)Subsampler_Process(&v->sub, frame, v->frameShift, v->buffer + v->writePos);
  else
    std::memcpy(v->buffer + v->writePos, frame, 2 * size_t{spf});
  // A frame without a measurement counts as 0 in both medians.
  v->ringIndex = (v->ringIndex + 1) % 3;
  v->peaks[v->ringIndex] = 0;
  v->purities[v->ringIndex] = 0;
  return 0;
}

void LPCVoicing_Levinson(const int16_t* R, int32_t* a) {
  for (uint32_t j = 0; j <= kLpcOrder; ++j) a[j] = 0;
  a[0] = -32768;
  // No energy: the predictor stays zero and the residual is the signal itself.
  if (R[0] <= 0) return;
  a[1] = (int32_t{R[1]} * 32768) / R[0];
  const int32_t e = R[0] - (int32_t{R[1]} * R[1]) / R[0];
  const int32_t h = HiBit64(e < 0 ? 0 : e);
  // Scales the error so that its top bit is bit 15: e = 12000 has h = 13 and gives E = 48000. h
  // stays fixed for all later orders.
  int64_t E = h < 0 ? 0 : (int64_t{e} << (15 - h)) & 0xFFFF;
  for (uint32_t m = 2; m <= kLpcOrder && E != 0; ++m) {
    int64_t num = 0;
    for (uint32_t j = 1; j <= m; ++j) {
      const int64_t r = R[m + 1 - j], c = a[j - 1];
      const int64_t mag = c < 0 ? -c : c;
      // Equals |c| * r / 64, which leaves 9 fractional bits in num; the sign is put back
      // afterwards.
      const int64_t term = (mag >> 15) * r * 512 + ((r * (mag & 0x7FFF)) >> 6);
      num += c < 0 ? -term : term;
    }
    // num has 9 fractional bits and E is the error times 2^(15 - h), so 21 - h more bits give k in
    // Q15.
    int64_t k = ShiftBy(num, 21 - h) / E;
    int32_t am, k2;
    if (k > 0) {
      k = k > 32767 ? 32767 : k;
      am = static_cast<int32_t>(-k);
      k2 = static_cast<int32_t>(k >> 1);
    } else if (-k >= 32768) {
      // Held just inside -1, so that the factor 1 - k^2 below stays positive.
      k = -32767;
      am = 32767;
      k2 = -16384;
    } else {
      am = static_cast<int32_t>(-k);
      k2 = static_cast<int32_t>(k >> 1);
    }
    // Both halves of a pair need the previous order's values; updating in place would feed the new
    // a[j] into a[m - j].
    int32_t old[kLpcOrder + 1];
    std::memcpy(old, a, sizeof old);
    for (uint32_t j = 1; j <= m / 2; ++j) {
      // k is halved and the old value quartered, so the shift by 12 completes the division by
      // 32768.
      a[j] = static_cast<int32_t>(old[j] + ((int64_t{k2} * (old[m - j] >> 2)) >> 12));
      a[m - j] = static_cast<int32_t>(old[m - j] + ((int64_t{k2} * (old[j] >> 2)) >> 12));
    }
    a[m] = am;
    // Multiplies the error by 1 - k^2: k = 16384 gives the factor 24576, taking E from 48000 to
    // 36000.
    if (k != 0) E = ((E * ((0x40000000 - k * k) >> 15)) & 0x7FFFFFFF) >> 15;
  }
}

int32_t LPCVoicing_GetPurity(LPCVoicing* v) {
  if (v->buffer == nullptr) return 0;
  const uint32_t W = kLpcWindow;
  int32_t y[kLpcWindow];
  int64_t total = 0;
  for (uint32_t i = 0; i < W; ++i) total += v->buffer[i];
  const int32_t mean = static_cast<int32_t>(total / int64_t{W});
  // A constant offset would correlate at every lag, so it is removed before the ends are faded.
  for (uint32_t i = 0; i < W; ++i) y[i] = v->buffer[i] - mean;
  for (uint32_t i = 0; i < kTaper; ++i) {
    y[i] = static_cast<int32_t>((int64_t{y[i]} * U16LPCVoicingHamming64[i]) >> 16);
    y[W - 1 - i] = static_cast<int32_t>((int64_t{y[W - 1 - i]} * U16LPCVoicingHamming64[i]) >> 16);
  }

  // Autocorrelation with one common scaling.
  int64_t r0 = 0;
  int32_t sh = 0;
  for (uint32_t i = 0; i < W; ++i) {
    r0 += (int64_t{y[i]} * y[i]) >> sh;
    if (r0 & (int64_t{1} << 30)) {
      r0 >>= 1;
      ++sh;
    }
  }
  int64_t r[kLpcOrder + 1] = {r0};
  for (uint32_t k = 1; k <= kLpcOrder; ++k)
    for (uint32_t i = 0; i + k < W; ++i) r[k] += (int64_t{y[i + k]} * y[i]) >> sh;
  const int32_t hb = HiBit64(r0);
  // Brings the top bit of r0 down to bit 14 so that R[0] fits 16 bits: hb = 29 gives ns = 15.
  // Smaller values pass unchanged.
  const int32_t ns = hb >= 15 ? hb - 14 : 0;
  int16_t R[kLpcOrder + 1];
  for (uint32_t k = 0; k <= kLpcOrder; ++k) {
    int64_t x = r[k] >> ns;
    R[k] = Saturate16(x);
  }
  int32_t a[kLpcOrder + 1];
  LPCVoicing_Levinson(R, a);

  // Residual and its energy.
  int32_t e[kLpcWindow];
  for (uint32_t n = 0; n < W; ++n) {
    int64_t pred = 0;
    // Samples before the window count as zero, hence j <= n.
    for (uint32_t j = 1; j <= kLpcOrder && j <= n; ++j) pred += int64_t{a[j]} * y[n - j];
    int64_t res = int64_t{y[n]} - (pred >> 15);
    e[n] = static_cast<int32_t>(res < -32768 ? -32768 : res > INT32_MAX ? INT32_MAX : res);
  }
  int64_t energy = 0;
  int32_t eh = 0;
  for (uint32_t n = 0; n < W; ++n) {
    energy += (int64_t{e[n]} * e[n]) >> eh;
    if (energy >= (int64_t{1} << 31)) {
      energy >>= 1;
      ++eh;
    }
  }
  int64_t P = (energy + 85) / 170;
  // Keeps the divisor of the correlations nonzero for a silent residual.
  if (P < 1) P = 1;
  P <<= eh;
  const int32_t hp = HiBit64(P);
  const int32_t s2 = hp >= 16 ? hp - 15 : 0;
  const int64_t rounding = s2 > 0 ? int64_t{1} << (s2 - 1) : 0;
  const int64_t denom = (P + rounding) >> s2;

  // Normalised correlation of the residual per lag.
  const uint32_t lo = v->settings.minLag, hi = v->settings.maxLag;
  int64_t corr[kLpcWindow] = {};
  int64_t peak = INT64_MIN, sumSq = 0;
  uint32_t best = lo;
  for (uint32_t t = lo; t < hi; ++t) {
    int64_t c = 0;
    int32_t halvings = 0;
    for (uint32_t i = 0; i + t < W; ++i) {
      c += (int64_t{e[i + t]} * e[i]) >> halvings;
      if (c >= (int64_t{1} << 30) || c <= -(int64_t{1} << 30)) {
        c /= 2;
        ++halvings;
      }
    }
    // Averages over the W - t products, so long lags are not penalised for their shorter overlap,
    // then divides by P in Q15: a mean of 3000 against P = 6000 gives 16384. The exponent undoes
    // the halvings and the scaling of denom.
    const int64_t rt = ShiftBy(c / int64_t{W - t}, halvings + 15 - s2) / (denom == 0 ? 1 : denom);
    corr[t] = rt;
    sumSq += rt * rt;
    // The strict comparison keeps the shortest lag on a tie.
    if (rt > peak) {
      peak = rt;
      best = t;
    }
  }
  auto at = [&](int64_t t) { return t >= lo && t < hi ? corr[t] : 0; };
  // A period between two whole lags spreads its peak, so a neighbour above 0.7 of p adds 0.2 of
  // itself. The second neighbour is tested against the raised p: a peak of 10000 with a left
  // neighbour of 8000 becomes 11600, and the right one must then exceed 8119.
  int64_t p = peak;
  for (int64_t side : {int64_t{best} - 1, int64_t{best} + 1})
    if (at(side) > ((p * 0xB333) >> 16)) p += (at(side) * 0x3333 + 0x8000) >> 16;

  // Power off the peak and its sub- and super-harmonics.
  bool removed[kLpcWindow] = {};
  int64_t off = sumSq;
  for (int64_t centre : {int64_t{best}, int64_t{best} / 2, 2 * int64_t{best}, 3 * int64_t{best}})
    for (int64_t t = centre - 1; t <= centre + 1; ++t)
      if (t > lo && t < hi && !removed[t]) {
        // The triples can overlap at short lags; the mark stops a lag from being subtracted twice.
        removed[t] = true;
        off -= corr[t] * corr[t];
      }
  const int64_t spread = int64_t{hi} - 10 - lo;
  off /= spread > 0 ? spread : 1;
  if (off < 0) off = 0;
  // The + 1 avoids division by zero: p = 16384 with off = 2000000 gives 134.
  int64_t purity = (p * p) / (off + 1);
  if (purity > kPurityMax) purity = kPurityMax;

  // The ring does not advance here, so a second call for the same frame overwrites its own slot.
  // The values are stored even when the floor below rejects the result.
  v->peaks[v->ringIndex] = Clamp32(p);
  v->purities[v->ringIndex] = static_cast<int32_t>(purity);
  if (Median3(v->peaks) < v->settings.peakFloor) return 0;
  return Median3(v->purities);
}

void LPCVoicing_Free(LPCVoicing* v) {
  if (v->buffer != nullptr) v->alloc->Free(v->buffer);
  // Cleared so that a repeated call does nothing and LPCVoicing_SetNewFrameShift can allocate
  // again.
  v->buffer = nullptr;
}

}  // namespace orvex
