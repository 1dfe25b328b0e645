// Spectral subtraction block: removes stationary noise from the log
// filterbank energies. It tracks the noise per channel, the speech level and
// the SNR, a speech-versus-noise log-likelihood ratio over frequency bands,
// and applies a log-spectral-amplitude gain per channel with a
// decision-directed a-priori SNR. The master instance also publishes the
// enhanced energy, a speech probability, the SNR and a noise-reset mark, and
// raises the too-quiet, too-noisy and early-speech events. Every value is a
// natural logarithm in Q25 unless said otherwise.
#include <cstring>

#include "frontend/blocks/fixed_point.h"
#include "frontend/blocks/fx_blocks.h"
#include "frontend/fx_session.h"
#include "platform/stream/byte_order.h"

namespace orvex {

const uint16_t pSpecSubBandEnd_fs_8[2] = {15, 24};
const uint16_t pSpecSubBandEnd_fs_11[3] = {15, 24, 30};
const uint16_t pSpecSubBandEnd_fs_16[3] = {15, 24, 34};
const int32_t pSpecSubBandLnWidth_fs_8[2] = {90884558, 73755737};
const int32_t pSpecSubBandLnWidth_fs_11[3] = {90884558, 73755737, 60143310};
const int32_t pSpecSubBandLnWidth_fs_16[3] = {90884558, 73755737, 77288139};

namespace {

using namespace fxspecsub;

constexpr int32_t kLn2 = kLn2Q25;
constexpr int32_t kLn5 = 54003776;
constexpr int32_t kLn10 = 77261935;
constexpr int32_t kLnTenThousandth = -309047740;  // ln 0.0001
constexpr int32_t kDb10 = 77261935, kDb20 = 154523870, kDb30 = 231785805, kDb40 = 309047740;
constexpr uint32_t kMedianFrames = 7;
constexpr uint32_t kMedians = 8;
constexpr uint32_t kUncertainLimit = 70;
constexpr uint32_t kStationaryPerChannel = 50000000;
constexpr uint32_t kHoldMs = 1080;
constexpr uint32_t kSessionBytes = 8;

struct Keys {
  uint32_t channels, firstEnergy, delay, ringLength, init5, init50;
  uint32_t floorFollowsSnr;
  int32_t floorSnr, gainFloor, weightCarried, weightCurrent, steepness, largestWeight;
  const int32_t* lnLambda;
  const int32_t* ln1mLambda;
  uint32_t bands;
  const uint16_t* bandEnd;
  const int32_t* bandLnWidth;
  int32_t minLoudest, minEndSnr;
  uint32_t rate, shift;
};

struct SpecSubBlock {
  TosBlock base;
  Keys k;
  uint32_t initFrames, hold;
  uint8_t master;
  uint32_t p1, p2, p3;
  // Vectors (one allocation) and the LR1 ring.
  int32_t* block;
  int32_t* delay;  // D vectors
  int32_t *N, *A, *B, *R;
  int32_t* inputs;   // seven vectors
  int32_t* medians;  // eight vectors
  int32_t* ring;
  // Scalars.
  int32_t EN, L, snr, emax, lr1, lr2, ringMax;
  uint32_t lInit, speechFrames, belowLevel, prob, ringPos, uncertain, initCounter, skip, delayPos;
  uint32_t medianSlot, medianCount, frameCounter;
  uint8_t earlySeen, earlySent;
};

SpecSubBlock* Self(TosBlock* b) { return reinterpret_cast<SpecSubBlock*>(b); }

int32_t Vec(const SpecSubBlock* s, const int32_t* base, uint32_t i, uint32_t j) { return base[i * s->k.channels + j]; }

void UpdateFrameShiftDependentParams(SpecSubBlock* s) {
  const uint32_t perMs = s->k.rate / 1000;
  const uint32_t ms = perMs != 0 ? s->k.shift / perMs : 0;
  s->initFrames = ms < 14 ? s->k.init5 : s->k.init50;
  s->hold = ms != 0 ? kHoldMs / ms : 0;
}

void FreeBuffers(SpecSubBlock* s) {
  OOCAllocator* a = s->base.sender.arch->alloc;
  if (s->block != nullptr) a->Free(s->block);
  if (s->ring != nullptr) a->Free(s->ring);
  s->block = s->ring = nullptr;
}

bool BandsValid(const Keys& k) {
  if (k.bands == 0) return true;
  if (k.bandEnd == nullptr || k.bandLnWidth == nullptr) return false;
  uint32_t prev = 0;
  for (uint32_t b = 0; b < k.bands; ++b) {
    if (k.bandEnd[b] <= prev || k.bandEnd[b] > k.channels) return false;
    prev = k.bandEnd[b];
  }
  return true;
}

int SpecSubInit(TosBlock* b) {
  SpecSubBlock* s = Self(b);
  const TosSender* t = &b->sender;
  Keys& k = s->k;
  k.channels = _tosGetProfileU32(t, 1, 21);
  uint32_t firstPlusOne = _tosGetProfileU32(t, 2, 1);
  k.delay = _tosGetProfileU32(t, 3, 3);
  k.ringLength = _tosGetProfileU32(t, 4, 1);
  k.init5 = _tosGetProfileU32(t, 5, 40);
  k.init50 = _tosGetProfileU32(t, 50, 40);
  k.floorFollowsSnr = _tosGetProfileU32(t, 6, 0);
  k.floorSnr = static_cast<int32_t>(_tosGetProfileU32(t, 7, 231785790));
  k.gainFloor = static_cast<int32_t>(_tosGetProfileU32(t, 8, static_cast<uint32_t>(-131258543)));
  k.weightCarried = static_cast<int32_t>(_tosGetProfileU32(t, 11, static_cast<uint32_t>(-5837068)));
  k.weightCurrent = static_cast<int32_t>(_tosGetProfileU32(t, 12, static_cast<uint32_t>(-61484063)));
  k.steepness = static_cast<int32_t>(_tosGetProfileU32(t, 13, 147062619));
  k.largestWeight = static_cast<int32_t>(_tosGetProfileU32(t, 14, static_cast<uint32_t>(-100507809)));
  k.lnLambda = static_cast<const int32_t*>(_tosGetProfilePtr(t, 15, nullptr));
  k.ln1mLambda = static_cast<const int32_t*>(_tosGetProfilePtr(t, 16, nullptr));
  k.bands = _tosGetProfileU32(t, 17, 1);
  k.bandEnd = static_cast<const uint16_t*>(_tosGetProfilePtr(t, 18, nullptr));
  k.bandLnWidth = static_cast<const int32_t*>(_tosGetProfilePtr(t, 19, nullptr));
  k.minLoudest = static_cast<int32_t>(_tosGetProfileU32(t, 20, 702748509));
  k.minEndSnr = static_cast<int32_t>(_tosGetProfileU32(t, 21, 115892895));
  k.rate = _tosGetProfileU32(t, 22, 11000);
  k.shift = _tosGetProfileU32(t, 23, 110);
  if (k.channels == 0 || 4 * k.channels > UINT16_MAX || firstPlusOne == 0 || firstPlusOne > k.channels ||
      k.delay == 0 || k.delay > 64 || k.ringLength == 0 || k.ringLength > 1024 || k.lnLambda == nullptr ||
      k.ln1mLambda == nullptr || !BandsValid(k))
    return 1;
  k.firstEnergy = firstPlusOne - 1;
  s->master = 1;
  s->p1 = s->p2 = 0;
  s->p3 = 1;
  UpdateFrameShiftDependentParams(s);
  const uint16_t m = static_cast<uint16_t>(k.channels);
  b->inputs[0].elementSize = static_cast<uint16_t>(4 * m);
  const uint16_t sizes[6] = {4, 1, 4, 2, static_cast<uint16_t>(2 * m), static_cast<uint16_t>(2 * m)};
  for (uint32_t o = 0; o < 6; ++o) b->outputs[o].elementSize = sizes[o];
  return 0;
}

int Construct(SpecSubBlock* s) {
  const uint32_t m = s->k.channels;
  // S and T, then the peak indices of the reshaping.
  tosSetMaxSizeScratchMemBuffer(s->base.sender.arch, 10 * m);
  if (s->block != nullptr) return 1;
  OOCAllocator* a = s->base.sender.arch->alloc;
  void* block = nullptr;
  void* ring = nullptr;
  const size_t vectors = kMedianFrames + kMedians + 4 + s->k.delay;
  if (a->Calloc(vectors * m, 4, &block) || a->Calloc(s->k.ringLength, 4, &ring)) {
    if (block != nullptr) a->Free(block);
    FxBlockOutOfMemory(&s->base);
    return 0;
  }
  s->block = static_cast<int32_t*>(block);
  s->ring = static_cast<int32_t*>(ring);
  s->delay = s->block;
  s->N = s->delay + s->k.delay * m;
  s->A = s->N + m;
  s->B = s->A + m;
  s->inputs = s->B + m;
  s->medians = s->inputs + kMedianFrames * m;
  s->R = s->medians + kMedians * m;
  return 1;
}

void NewUtterance(SpecSubBlock* s) {
  if (s->block == nullptr) return;
  const uint32_t m = s->k.channels;
  std::memset(s->N, 0, 12 * size_t{m});
  std::memset(s->ring, 0, 4 * size_t{s->k.ringLength});
  s->ringMax = 0;
  s->ringPos = 0;
  s->initCounter = s->skip = 0;
  s->lr1 = s->lr2 = 0;
  s->prob = 0;
  s->medianSlot = s->medianCount = 0;
  s->earlySeen = s->earlySent = 0;
  s->uncertain = s->speechFrames = s->belowLevel = s->frameCounter = 0;
  s->snr = 0;
  s->emax = INT32_MIN;
  s->delayPos = 0;
}

// Raises an event to the host (master only); false when the runtime refused it.
bool SendEventNotification(SpecSubBlock* s, uint32_t event) {
  if (s->master == 0) return true;
  return _tosControl(&s->base.sender, kMsgEvent, event, s->frameCounter) == 0;
}

// ---- Helpers of the estimators ----

// `peaks` holds room for one index per channel.
void SpecSubSpeechSpectReshape(const SpecSubBlock* s, int32_t* v, const int32_t* w, int32_t threshold, int32_t step,
                               uint16_t* peaks) {
  const uint32_t m = s->k.channels;
  // The peaks are listed first, with no branch on the values: a segment
  // changes only the values strictly between its two peaks, and whether a
  // later channel is a peak depends on it and its neighbours only, all at
  // or after the segment's right peak, so the list holds the same peaks as
  // a search between segments finds.
  // The same pass keeps the smallest w since the last peak, both peaks
  // included (w never changes here), and marks in bit 15 of each peak's
  // index (indices stay below 2^14) whether the segment that ends there
  // has one below the threshold.
  constexpr uint32_t kLow = 0x8000u, kIndex = 0x7FFFu;
  uint32_t count = 0;
  if (m == 1) {
    peaks[count++] = 0;
  } else {
    peaks[0] = 0;
    count = v[0] >= v[1] ? 1u : 0u;
    int32_t smallest = w[0];
    for (uint32_t j = 1; j + 1 < m; ++j) {
      smallest = w[j] < smallest ? w[j] : smallest;
      peaks[count] = static_cast<uint16_t>(j | (smallest < threshold ? kLow : 0u));
      const uint32_t peak = static_cast<uint32_t>(v[j] > v[j - 1]) & static_cast<uint32_t>(v[j] >= v[j + 1]);
      count += peak;
      smallest = peak != 0 ? w[j] : smallest;
    }
    smallest = w[m - 1] < smallest ? w[m - 1] : smallest;
    peaks[count] = static_cast<uint16_t>((m - 1) | (smallest < threshold ? kLow : 0u));
    count += v[m - 1] > v[m - 2] ? 1u : 0u;
  }
  for (uint32_t p = 0; p + 1 < count; ++p) {
    const uint32_t start = peaks[p] & kIndex, end = peaks[p + 1] & kIndex;
    if ((peaks[p + 1] & kLow) != 0 && end > start + 1) {
      // The quotient's operands fit 32 unsigned bits (start + 1 + end < 2m
      // and m < 2^14), so the division is one of 32 bits.
      const int64_t f = 65536 - int64_t{((start + 1 + end) * 65536u + m) / (2 * m)};
      // From the left peak rightwards, then from the right peak leftwards.
      for (int dir = 0; dir < 2; ++dir) {
        int64_t level = int64_t{v[dir == 0 ? start : end]} - step, dec = step;
        for (uint32_t n = 1; n < end - start; ++n) {
          uint32_t j = dir == 0 ? start + n : end - n;
          if (v[j] < level) {
            v[j] = Clamp32(level);
          } else {
            level = v[j];
            dec = step;
          }
          dec = (dec * f) >> 16;
          level -= dec;
        }
      }
    }
  }
}

// With `reshapePeaks` (room for one index per channel) the estimate is
// reshaped between its peaks.
void SpecSubRawSpeechEstim(const SpecSubBlock* s, int32_t* S, int32_t* T, const int32_t* x, const int32_t* N,
                           int32_t offset, uint16_t* reshapePeaks) {
  for (uint32_t j = 0; j < s->k.channels; ++j) {
    const int32_t thr = SatAdd32(N[j], offset);
    int32_t v = kLnTenThousandth;
    if (x[j] > thr) {
      v = x[j];
      lnDiffExp(&v, thr);
      if (v < kLnTenThousandth) v = kLnTenThousandth;
    }
    S[j] = v;
    T[j] = SatSub32(v, N[j]);
  }
  if (reshapePeaks != nullptr) SpecSubSpeechSpectReshape(s, S, T, -kLn2, kLn10, reshapePeaks);
}

void SpecSubNonCertainNoiseEstimator(SpecSubBlock* s, int32_t* S, int32_t* T, uint16_t* peaks, const int32_t* y) {
  SpecSubRawSpeechEstim(s, S, T, y, s->N, 0, peaks);
  for (uint32_t j = 0; j < s->k.channels; ++j) {
    const int64_t d = int64_t{S[j]} - s->N[j];
    if (d >= 23178580) continue;
    int64_t k = 0;
    if (d >= -77261934) {
      const int64_t u = d + 78266340;
      k = u > 42949671 ? (u * 1120962069) >> 51 : (u * 50 * 717415617) >> 56;
    }
    if (k >= 50) continue;
    s->N[j] = LogAdd(SatAdd32(SpecSubBetaLn[2 * k], s->N[j]), SatAdd32(SpecSubBetaLn[2 * k + 1], y[j]));
  }
}

// The largest band log-likelihood ratio of x against the noise, less the
// margin (or the fixed argument without bands), for two offsets of the
// later channels at once: one pass over the channels with two independent
// log-add chains.
void SpecSubBandRatios(const SpecSubBlock* s, const int32_t* x, const int32_t offset[2], int64_t arg[2]) {
  arg[0] = arg[1] = 2144287950;
  if (s->k.bands == 0) return;
  int32_t largest[2] = {INT32_MIN, INT32_MIN};
  uint32_t first = 0;
  for (uint32_t b = 0; b < s->k.bands; ++b) {
    const uint32_t end = s->k.bandEnd[b];
    int32_t r0 = SatSub32(x[first], s->N[first]), r1 = r0;
    for (uint32_t i = first + 1; i < end; ++i) {
      const int64_t d = int64_t{x[i]} - s->N[i];
      lnSumExp(&r0, Clamp32(d - offset[0]));
      lnSumExp(&r1, Clamp32(d - offset[1]));
    }
    const int32_t v0 = SatSub32(r0, s->k.bandLnWidth[b]), v1 = SatSub32(r1, s->k.bandLnWidth[b]);
    if (v0 > largest[0]) largest[0] = v0;
    if (v1 > largest[1]) largest[1] = v1;
    first = end;
  }
  arg[0] = int64_t{largest[0]} - 3195698;
  arg[1] = int64_t{largest[1]} - 3195698;
}

// The smoothed log-likelihood ratio from the previous one and the band ratio.
int32_t SpecSubLRCalc(int64_t exponentArg, int32_t previous) {
  int16_t ex = 0;
  const uint32_t mx = exp_S7_25(Clamp32(exponentArg), &ex);
  const int64_t q = ex <= 4 ? (6 - ex >= 32 ? 0 : mx >> (6 - ex)) : 0x20000000;
  const int32_t a = LogAdd(SatSub32(previous, 3535312), -54003775);
  const int32_t c = LogAdd(SatSub32(previous, 77261935), -7487455);
  const int64_t r = int64_t{a} - 80483837 - c + q;
  return r > 0x20000000 ? 0x20000000 : Clamp32(r);
}

// Below this remainder the interpolation product fits 31 bits. The table is
// constant-initialised, so this is set before any block runs; holding it
// here keeps a 64-bit division (a library call on 32-bit ARM) out of the
// per-channel path.
const int32_t kExpIntDirectLimit = static_cast<int32_t>(0x7FFFFFFF / (int64_t{SpecSubExpIntTable[0]} - SpecSubExpIntTable[1]));

// The table falls step by step and no step is steeper than the first
// (the table tests check this), so every quantity below fits 32 bits: the
// offset below 2^29, the direct product by the limit's definition, and the
// rounded product below 35507^2. Each division is then one of 32 bits by a
// constant, which truncates as the 64-bit one did (a library call on 32-bit
// ARM otherwise).
int32_t SpecSubExpInt(int32_t v) {
  constexpr int32_t kFirst = -386309675, kStep = 4544819, kLast = 99986032;
  const int32_t* t = SpecSubExpIntTable;
  if (v < kFirst) return t[0];
  if (v > kLast) return 0;
  const uint32_t off = static_cast<uint32_t>(v) - static_cast<uint32_t>(kFirst);
  const uint32_t i = off / static_cast<uint32_t>(kStep);
  const int32_t r = static_cast<int32_t>(off % static_cast<uint32_t>(kStep));
  if (i >= 107) return t[107];
  const int32_t d = t[i + 1] - t[i];
  if (r < kExpIntDirectLimit) return t[i] + r * d / kStep;
  return t[i] + ((((r + 64) >> 7) * ((d + 32) >> 6)) / kStep) * 8192;
}

int32_t LogSumOverEnergyChannels(const SpecSubBlock* s, const int32_t* v) {
  int32_t e = v[s->k.firstEnergy];
  for (uint32_t j = s->k.firstEnergy + 1; j < s->k.channels; ++j) lnSumExp(&e, v[j]);
  return e;
}

// The same for two vectors in one pass, as two independent chains.
void LogSumsOverEnergyChannels(const SpecSubBlock* s, const int32_t* u, const int32_t* v, int32_t* eu, int32_t* ev) {
  int32_t a = u[s->k.firstEnergy], b = v[s->k.firstEnergy];
  for (uint32_t j = s->k.firstEnergy + 1; j < s->k.channels; ++j) {
    lnSumExp(&a, u[j]);
    lnSumExp(&b, v[j]);
  }
  *eu = a;
  *ev = b;
}

// ---- Per frame ----

// Per channel, the median of the seven frames stored row after row: a
// sorting network of the seven values (16 compare-exchanges, each a min and
// a max), the same for every channel, so the loop over the channels
// vectorises.
void Median7(const int32_t* rows, uint32_t m, int32_t* median) {
  static_assert(kMedianFrames == 7, "the network sorts seven values");
  constexpr uint8_t kNetwork[16][2] = {{0, 6}, {2, 3}, {4, 5}, {0, 2}, {1, 4}, {3, 6}, {0, 1}, {2, 5},
                                       {3, 4}, {1, 2}, {4, 6}, {2, 3}, {4, 5}, {1, 2}, {3, 4}, {5, 6}};
  for (uint32_t j = 0; j < m; ++j) {
    int32_t v[kMedianFrames];
    for (uint32_t i = 0; i < kMedianFrames; ++i) v[i] = rows[i * m + j];
    for (const auto& ce : kNetwork) {
      const int32_t a = v[ce[0]], b = v[ce[1]];
      v[ce[0]] = a < b ? a : b;
      v[ce[1]] = a < b ? b : a;
    }
    median[j] = v[3];
  }
}

// `lowest` holds room for one value per channel.
void UpdateMedians(SpecSubBlock* s, const int32_t* x, int32_t* lowest, bool* ended) {
  const uint32_t m = s->k.channels;
  const uint32_t slot = s->frameCounter % kMedianFrames;
  std::memcpy(s->inputs + slot * m, x, 4 * size_t{m});
  if (slot != kMedianFrames - 1) return;
  int32_t* median = s->medians + s->medianSlot * m;
  Median7(s->inputs, m, median);
  if (s->medianCount == 0) {
    std::memcpy(s->R, median, 4 * size_t{m});
  } else if (s->medianCount == 1) {
    int32_t* firstMedian = s->medians + ((s->medianSlot + kMedians - 1) % kMedians) * m;
    for (uint32_t j = 0; j < m; ++j)
      if (median[j] > s->R[j]) s->R[j] = firstMedian[j] = median[j];
  }
  s->medianSlot = (s->medianSlot + 1) % kMedians;
  if (s->medianCount < kMedians) ++s->medianCount;

  if (s->earlySent == 0) {
    int64_t o;
    if (s->snr <= kDb10) o = 0;
    else if (s->snr <= kDb20) o = 90852 * ((int64_t{s->snr} - kDb10) / 301804);
    else if (s->snr <= kDb30) o = 90852 * ((int64_t{s->snr} - kDb20) / 301804) + kLn2;
    else if (s->snr <= kDb40) o = 90852 * ((int64_t{s->snr} - kDb30) / 301804) + 2 * int64_t{kLn2};
    else o = 69774480;
    const bool low = s->snr <= kDb20;
    const uint64_t t1 = m == 34 ? 1000000000u : 900000000u;
    const uint64_t t2 = m == 34 ? (low ? 1500000000u : 2000000000u) : (low ? 1200000000u : 1700000000u);
    // The lowest median of each channel, row after row (a loop over the
    // channels that vectorises); at least one median is stored here.
    std::memcpy(lowest, s->medians, 4 * size_t{m});
    for (uint32_t i = 1; i < s->medianCount; ++i) {
      const int32_t* row = s->medians + i * m;
      for (uint32_t j = 0; j < m; ++j) lowest[j] = row[j] < lowest[j] ? row[j] : lowest[j];
    }
    uint64_t sum = 0;
    for (uint32_t j = 0; j < m; ++j) {
      int64_t excess = int64_t{s->R[j]} - (int64_t{lowest[j]} + o);
      if (excess > 0) sum += static_cast<uint64_t>(excess);
    }
    if (sum > UINT32_MAX) sum = UINT64_MAX;  // an overflow passes both thresholds
    if (sum >= t1 && s->frameCounter <= 100) s->earlySeen = 1;
    if (sum >= t2 && s->earlySeen != 0) {
      s->earlySent = 1;
      if (!SendEventNotification(s, kEventEarlySpeech)) {
        *ended = true;
        return;
      }
    }
  }
}

// The noise-reset mark of the frame (0 or 40).
uint32_t MaybeReseedNoise(SpecSubBlock* s) {
  const uint32_t m = s->k.channels;
  if (s->medianCount != kMedians || s->uncertain <= kUncertainLimit || s->frameCounter % kMedianFrames != 6) return 0;
  uint64_t sum = 0;
  for (uint32_t j = 0; j < m; ++j) {
    int32_t hi = INT32_MIN, lo = INT32_MAX;
    for (uint32_t i = 0; i < kMedians; ++i) {
      hi = Vec(s, s->medians, i, j) > hi ? Vec(s, s->medians, i, j) : hi;
      lo = Vec(s, s->medians, i, j) < lo ? Vec(s, s->medians, i, j) : lo;
    }
    sum += static_cast<uint64_t>(int64_t{hi} - lo);
  }
  if (sum > UINT32_MAX || sum >= uint64_t{m} * kStationaryPerChannel) return 0;
  for (uint32_t j = 0; j < m; ++j) {
    int32_t mean = 0;
    for (uint32_t i = 0; i < kMedians; ++i) mean += Vec(s, s->medians, i, j) / static_cast<int32_t>(kMedians);
    s->N[j] = mean;
  }
  return kNoiseResetMark;
}

void UpdateNoise(SpecSubBlock* s, const int32_t* x, int32_t* S, int32_t* T, uint16_t* peaks, bool* initFrame) {
  const uint32_t m = s->k.channels;
  *initFrame = false;
  if (s->initCounter == 0) {
    std::memcpy(s->N, x, 4 * size_t{m});
    s->lr1 = s->lr2 = 0;
    s->prob = 0;
    s->initCounter = 1;
    *initFrame = true;
  } else if (s->initCounter < s->initFrames) {
    const uint32_t k = s->initCounter - 1 < 3 ? s->initCounter - 1 : 3;
    for (uint32_t j = 0; j < m; ++j)
      s->N[j] = LogAdd(SatAdd32(s->k.lnLambda[k], s->N[j]), SatAdd32(s->k.ln1mLambda[k], x[j]));
    s->lr1 = s->lr2 = 0;
    s->prob = 0;
    ++s->initCounter;
    *initFrame = true;
  } else {
    int32_t o1, o2, bias;
    if (s->snr <= kDb10) o1 = 0, o2 = 0, bias = kLn10;
    else if (s->snr <= kDb20) o1 = 0, o2 = kLn2, bias = 0;
    else if (s->snr <= kDb30) o1 = 0, o2 = 3 * kLn2, bias = 0;
    else if (s->snr <= kDb40) o1 = kLn2, o2 = 4 * kLn2, bias = -kLn10;
    else o1 = 2 * kLn2, o2 = 5 * kLn2, bias = -kLn10;
    if (s->p2 != 0) o2 = o1, bias = kLn10;
    const int32_t offsets[2] = {o1, o2};
    int64_t args[2];
    SpecSubBandRatios(s, x, offsets, args);
    s->lr1 = SpecSubLRCalc(args[0], s->lr1);
    s->lr2 = SpecSubLRCalc(args[1], s->lr2);
    // P = logistic(LR2 + bias) in Q31.
    const int32_t z = SatAdd32(s->lr2, bias);
    int16_t e = 0;
    const uint32_t mant = exp_S7_25(SatSub32(z, LogAdd(0, z)), &e);
    s->prob = e > 0 ? 0x7FFFFFFFu : (-e >= 32 ? 0 : mant >> -e);
    // The ring of the last K LR1 values and its maximum.
    const int32_t old = s->ring[s->ringPos];
    s->ring[s->ringPos] = s->lr1;
    s->ringPos = (s->ringPos + 1) % s->k.ringLength;
    if (s->lr1 >= s->ringMax) {
      s->ringMax = s->lr1;
    } else if (old == s->ringMax) {
      s->ringMax = s->ring[0];
      for (uint32_t i = 1; i < s->k.ringLength; ++i)
        if (s->ring[i] > s->ringMax) s->ringMax = s->ring[i];
    }
    if (s->skip < s->k.delay) {
      ++s->skip;
    } else {
      const int32_t* y = s->delay + s->delayPos * m;
      if (s->ringMax < -23258159) {
        s->uncertain = 0;
        int32_t a = Clamp32(-int64_t{LogAdd(0, SatAdd32(s->k.steepness, s->ringMax))});
        if (a > s->k.largestWeight) a = s->k.largestWeight;
        int32_t keep = 0;
        lnDiffExp(&keep, a);  // ln(1 - e^a)
        for (uint32_t j = 0; j < m; ++j)
          s->N[j] = LogAdd(SatAdd32(keep, s->N[j]), SatAdd32(a, y[j]));
      } else {
        ++s->uncertain;
        SpecSubNonCertainNoiseEstimator(s, S, T, peaks, y);
      }
    }
  }
  std::memcpy(s->delay + s->delayPos * m, x, 4 * size_t{m});
  s->delayPos = (s->delayPos + 1) % s->k.delay;
}

// False when an event was refused: the frame ends there.
// E is the frame's log energy over the energy channels.
bool UpdateSpeechLevel(SpecSubBlock* s, int32_t E, bool initFrame) {
  if (s->lInit == 0 && (initFrame || s->lr1 < kLn5)) s->L = SatAdd32(s->EN, kLn10);
  if (s->lr1 >= kLn5 && !initFrame) {
    if (E > s->emax) s->emax = E;
    ++s->speechFrames;
    int32_t wL, wE;
    if (E > s->L) {
      s->belowLevel = 0;
      wE = -131265710, wL = -677890;
    } else {
      ++s->belowLevel;
      wE = -177782030, wL = -168193;
    }
    if (s->belowLevel < s->hold) {
      s->L = LogAdd(SatAdd32(wL, s->L), SatAdd32(wE, E));
      s->lInit = 1;
    }
  }
  if (s->lInit != 0 && s->lr1 < kLn5) s->belowLevel = 0;
  s->snr = SatSub32(s->L, s->EN);
  if (s->speechFrames > 150 && s->emax < s->k.minLoudest) {
    s->emax = 0x7FFFFFFF;
    if (!SendEventNotification(s, kEventTooQuiet)) return false;
  }
  return true;
}

void ApplyGains(SpecSubBlock* s, const int32_t* x, int32_t* S, int32_t* T, uint16_t* peaks, bool firstFrame) {
  const uint32_t m = s->k.channels;
  SpecSubRawSpeechEstim(s, S, T, x, s->N, -9653009, nullptr);
  int32_t floor = s->k.gainFloor;
  if (s->k.floorFollowsSnr != 0) {
    int64_t f = int64_t{s->snr} - s->k.floorSnr;
    if (f > 0) f = 0;
    if (f > floor) floor = static_cast<int32_t>(f);
  }
  for (uint32_t j = 0; j < m; ++j) {
    s->A[j] = LogAdd(0, SatSub32(S[j], s->N[j]));
    const int32_t d = LogAdd(SatAdd32(s->k.weightCurrent, s->A[j]), SatAdd32(s->k.weightCarried, s->B[j]));
    int32_t gain = 0;
    if (!firstFrame) {
      if (d <= 0) {
        gain = floor;
      } else {
        const int32_t w = lnSpecSubWienerGain(d);
        const int64_t g = 2 * (int64_t{w} + SpecSubExpInt(SatAdd32(w, s->A[j])));
        gain = g < floor ? floor : g >= 0 ? 0 : static_cast<int32_t>(g);
      }
    }
    // S becomes the enhanced spectrum.
    S[j] = SatAdd32(x[j], gain);
    s->B[j] = LogAdd(0, SatSub32(S[j], s->N[j]));
  }
  if (s->lr1 > kLn10) {
    SpecSubSpeechSpectReshape(s, S, s->A, 17804930, 61809548, peaks);
    for (uint32_t j = 0; j < m; ++j)
      if (S[j] > x[j]) S[j] = x[j];
  }
  if (s->p1 > 0)
    for (uint32_t j = s->p1; j < m; ++j)
      if (S[j - 1] > S[j]) S[j] = S[j - 1];
}

inline int16_t ToQ9(int32_t v) { return static_cast<int16_t>((int64_t{v} + 32768) >> 16); }

int SpecSubProcess(TosBlock* b, void** in, uint32_t) {
  SpecSubBlock* s = Self(b);
  if (in[0] == nullptr || s->block == nullptr) return 0;
  TosArchitecture* arch = b->sender.arch;
  const uint32_t m = s->k.channels;
  void* out[6] = {};
  for (uint32_t o = 0; o < 6; ++o) {
    if (s->master == 0 && o != kOutEnhanced) continue;
    out[o] = qEnQueueOne(b->outputs[o].queue);
    if (out[o] == nullptr && o != kOutNoiseReset && o != kOutSnr) return 0;
    if (out[o] != nullptr) std::memset(out[o], 0, b->outputs[o].elementSize);
  }
  void* scratch = nullptr;
  if (arch->fatal != 0 || !tosBorrowScratchMemBuffer(arch, &scratch)) return 0;
  int32_t* S = static_cast<int32_t*>(scratch);
  int32_t* T = S + m;
  auto* peaks = reinterpret_cast<uint16_t*>(T + m);
  const auto* x = static_cast<const int32_t*>(in[0]);

  bool ended = false;
  UpdateMedians(s, x, S, &ended);
  uint32_t mark = ended ? 0 : MaybeReseedNoise(s);
  bool initFrame = false;
  const bool firstFrame = s->frameCounter == 0;
  if (!ended) {
    UpdateNoise(s, x, S, T, peaks, &initFrame);
    int32_t E = 0;
    LogSumsOverEnergyChannels(s, s->N, x, &s->EN, &E);
    ended = !UpdateSpeechLevel(s, E, initFrame);
  }
  if (!ended) {
    ApplyGains(s, x, S, T, peaks, firstFrame);
    auto* q9 = static_cast<int16_t*>(out[kOutEnhanced]);
    for (uint32_t j = 0; j < m; ++j) q9[j] = ToQ9(s->p3 != 0 ? S[j] : x[j]);
    if (s->master != 0) {
      const int32_t energy = LogSumOverEnergyChannels(s, S);
      std::memcpy(out[kOutEnergy], &energy, 4);
      *static_cast<uint8_t*>(out[kOutSpeechProb]) =
          static_cast<uint8_t>(s->prob >= 0x7FC00000u ? 255 : (s->prob + 0x400000u) >> 23);
      if (out[kOutNoiseReset] != nullptr) std::memcpy(out[kOutNoiseReset], &mark, 4);
      if (out[kOutSnr] != nullptr) {
        const int16_t snr = static_cast<int16_t>((int64_t{s->snr} + 38631) / 77262);
        std::memcpy(out[kOutSnr], &snr, 2);
      }
      std::memcpy(out[kOutEnhancedCopy], q9, 2 * size_t{m});
    }
    ++s->frameCounter;
  }
  tosReturnScratchMemBuffer(arch);
  return 0;
}

// ---- Messages ----

int Archive(SpecSubBlock* s, FxSessionCursor* c) {
  if (c == nullptr) return 0;
  uint8_t* p = nullptr;
  if (!WriteFxSessionBlockHeader(&s->base, kFxSessionTagSpectralSub, kFxSessionVersionSpectralSub, kSessionBytes, c, &p))
    return 0;
  if (p != nullptr) {
    vx_PutU32LE(p, static_cast<uint32_t>(s->L));
    vx_PutU32LE(p + 4, s->lInit);
  }
  return 1;
}

int Restore(SpecSubBlock* s, FxSessionCursor* c) {
  if (c == nullptr || c->buffer == nullptr) {
    s->lInit = 0;
    return 1;
  }
  const uint8_t* p = nullptr;
  if (!CheckFxSessionBlockHeader(&s->base, kFxSessionTagSpectralSub, kFxSessionVersionSpectralSub, kSessionBytes, c, &p))
    return 0;
  s->L = static_cast<int32_t>(vx_GetU32LE(p));
  s->lInit = vx_GetU32LE(p + 4) != 0 ? 1 : 0;
  return 1;
}

void EndCheck(SpecSubBlock* s) {
  if (s->master == 0 || s->block == nullptr || s->speechFrames < 3) return;
  if (s->emax < s->k.minLoudest) {
    s->emax = 0x7FFFFFFF;
    (void)SendEventNotification(s, kEventTooQuiet);
  } else if (int64_t{s->emax} - s->EN < s->k.minEndSnr) {
    (void)SendEventNotification(s, kEventTooNoisy);
  }
}

int SpecSubControl(TosBlock* b, uint32_t message, TosArg arg1, TosArg arg2) {
  SpecSubBlock* s = Self(b);
  switch (message) {
    case kMsgArchive:
      return Archive(s, reinterpret_cast<FxSessionCursor*>(arg1));
    case kMsgRestore:
      return Restore(s, reinterpret_cast<FxSessionCursor*>(arg1));
    case kMsgNewUtterance:
      NewUtterance(s);
      return 1;
    case kMsgEndCheck:
      EndCheck(s);
      return 1;
    case kMsgGetSnr:
      if (s->master != 0 && arg1 != 0)
        *reinterpret_cast<int16_t*>(arg1) = static_cast<int16_t>((int64_t{s->snr} + 38631) / 77262);
      return 1;
    case kMsgFrameShift:
      if (arg2 == 0) return 0;
      s->k.shift = static_cast<uint32_t>(arg2);
      UpdateFrameShiftDependentParams(s);
      return 1;
    case kMsgSetParams:
      if (arg1 == 0) return 0;
      s->p1 = reinterpret_cast<const uint32_t*>(arg1)[0];
      s->p2 = reinterpret_cast<const uint32_t*>(arg1)[1];
      s->p3 = reinterpret_cast<const uint32_t*>(arg1)[2];
      return 1;
    case kMsgGetParams:
      if (s->master != 0 && arg1 != 0) {
        auto* p = reinterpret_cast<uint32_t*>(arg1);
        p[0] = s->p1, p[1] = s->p2, p[2] = s->p3;
      }
      return 1;
    case kMsgSetMaster:
      s->master = arg1 == b->sender.number ? 1 : 0;
      return 1;
    case kMsgConstruct:
      return Construct(s);
    case kMsgRelease:
      FreeBuffers(s);
      s->master = 0;
      return 1;
    case kTosMsgDestruct:
      FreeBuffers(s);
      tosBaseBlockDestruct(b);
      return 1;
    default:
      // The runtime applies generic messages itself after this call; doing
      // it here too would apply a disable twice and fail the second.
      return 0;
  }
}

}  // namespace

TosBlock* ConstructSpecSubFix(TosArchitecture* arch, uint32_t number) {
  return tosBaseBlockConstruct(arch, number, 1, 6, SpecSubProcess, SpecSubInit, SpecSubControl, sizeof(SpecSubBlock));
}

}  // namespace orvex
