// Tone NCCF block: finds pitch-lag candidates per frame by the normalised
// cross-correlation of a high-passed, block-scaled signal with its past, on
// every second sample, with a cost per candidate and one for "unvoiced".
#include <cstring>

#include "frontend/blocks/fixed_point.h"
#include "frontend/blocks/fx_blocks.h"

namespace orvex {

const uint16_t pToneNCCF_VoicingBiasCosts[7] = {42598, 39322, 36045, 32768, 29491, 29491, 26214};

namespace {

using namespace fxtone;

constexpr uint32_t kMaxLag = 255;
constexpr uint32_t kMaxBuffer = 1024;
constexpr uint32_t kMaxHypotheses = 64;
constexpr uint32_t kBiasSteps = 7;
constexpr int32_t kMinusInfinity = INT32_MIN;

struct NccfBlock {
  TosBlock base;
  uint32_t divisor, frame, window, minLag, maxLag;
  uint32_t floor;
  int32_t hpCoef, hpShift;
  uint32_t hypotheses;
  int32_t threshold, lagWeight, lagWeightShift;
  const uint16_t* biasTable;
  int32_t prevX, prevY;
  uint32_t bufferLen;  // B
  int16_t* signal;     // B filtered samples
  uint32_t* history;   // the largest square per frame
  uint32_t historyLen, historyPos;
  uint32_t valid;
  uint32_t limit;
  uint32_t frameCounter;
};

NccfBlock* Self(TosBlock* b) { return reinterpret_cast<NccfBlock*>(b); }

void FreeBuffers(NccfBlock* n) {
  OOCAllocator* a = n->base.sender.arch->alloc;
  if (n->signal != nullptr) a->Free(n->signal);
  if (n->history != nullptr) a->Free(n->history);
  n->signal = nullptr;
  n->history = nullptr;
}

void DisableSideInputs(NccfBlock* n) {
  for (uint32_t i = 1; i < 3; ++i)
    if (n->base.inputs[i].queue != nullptr)
      (void)qQueueControl(n->base.inputs[i].queue, kQMsgDisableReader, n->base.inputs[i].reader, 0);
}

void NextUtterToneNCCF(NccfBlock* n) {
  n->frameCounter = 0;
  n->valid = 0;
  n->prevX = n->prevY = 0;
  if (n->history != nullptr) std::memset(n->history, 0, 4 * size_t{n->historyLen});
  if (n->signal != nullptr) std::memset(n->signal, 0, 2 * size_t{n->bufferLen});
  n->historyPos = 0;
  DisableSideInputs(n);
}

// Buffers for a frame of `frame` samples: B = max(Lmax + W, L) samples.
bool AllocBigBuffer(NccfBlock* n, uint32_t frame) {
  const uint32_t b = n->maxLag + n->window > frame ? n->maxLag + n->window : frame;
  const uint32_t h = (b + frame - 1) / frame;
  if (b > kMaxBuffer) return false;
  if (n->signal != nullptr && b == n->bufferLen && h == n->historyLen) return true;
  OOCAllocator* a = n->base.sender.arch->alloc;
  void* big = nullptr;
  void* hist = nullptr;
  if (a->Calloc(b, 2, &big) || a->Calloc(h, 4, &hist)) {
    if (big != nullptr) a->Free(big);
    FxBlockOutOfMemory(&n->base);
    return false;
  }
  FreeBuffers(n);
  n->signal = static_cast<int16_t*>(big);
  n->history = static_cast<uint32_t*>(hist);
  n->bufferLen = b;
  n->historyLen = h;
  return true;
}

int InitToneNCCF(TosBlock* b) {
  NccfBlock* n = Self(b);
  const TosSender* s = &b->sender;
  uint32_t shift = _tosGetProfileU32(s, 1, 110);
  n->divisor = _tosGetProfileU32(s, 2, 1);
  n->window = _tosGetProfileU32(s, 3, 1);
  n->minLag = _tosGetProfileU32(s, 4, 1);
  n->maxLag = _tosGetProfileU32(s, 5, 1);
  n->floor = _tosGetProfileU32(s, 6, 10000);
  n->hpCoef = static_cast<int32_t>(_tosGetProfileU32(s, 7, 1));
  n->hpShift = static_cast<int32_t>(_tosGetProfileU32(s, 8, 1));
  n->hypotheses = _tosGetProfileU32(s, 9, 20);
  n->threshold = static_cast<int32_t>(_tosGetProfileU32(s, 10, 0));
  n->lagWeight = static_cast<int32_t>(_tosGetProfileU32(s, 11, 0));
  n->lagWeightShift = static_cast<int32_t>(_tosGetProfileU32(s, 12, 0));
  n->biasTable = static_cast<const uint16_t*>(_tosGetProfilePtr(s, 13, nullptr));
  n->frame = n->divisor != 0 ? shift / n->divisor : 0;
  if (n->frame == 0 || n->window < 2 || n->minLag == 0 || n->maxLag < n->minLag || n->maxLag > kMaxLag ||
      n->hypotheses == 0 || n->hypotheses > kMaxHypotheses || n->hpShift < 1 || n->hpShift > 30 ||
      n->lagWeightShift < 1 || n->lagWeightShift > 30 || n->biasTable == nullptr || !AllocBigBuffer(n, n->frame))
    return 1;
  n->limit = 0x7FFFFFFFu / n->window;
  b->inputs[0].elementSize = static_cast<uint16_t>(2 * n->frame);
  b->inputs[1].elementSize = 1;
  b->inputs[2].elementSize = 2;
  b->outputs[0].elementSize = static_cast<uint16_t>(4 * n->hypotheses + 2);
  NextUtterToneNCCF(n);
  return 0;
}

// e^v in Q15, at most 32768.
int32_t Nccf(int32_t v) {
  int16_t e = 0;
  const uint32_t m = exp_S7_25(v, &e);
  const int32_t s = 16 - e;  // M x 2^(e - 31) x 2^15
  int64_t r = s >= 64 ? 0 : s >= 0 ? int64_t{m} >> s : int64_t{m} << -s;
  return static_cast<int32_t>(r > 32768 ? 32768 : r);
}

inline int32_t Ln(int64_t x) { return lnNonNorm_lut(static_cast<uint32_t>(x > 0xFFFFFFFF ? 0xFFFFFFFF : x), 0); }

void WriteUnvoiced(int16_t* out) {
  out[0] = 1;
  out[1] = 0;
  out[2] = 0;
}

int ProcessToneNCCF(TosBlock* b, void** in, uint32_t) {
  NccfBlock* n = Self(b);
  if (in[0] == nullptr) return 0;
  auto* out = static_cast<int16_t*>(qEnQueueOne(b->outputs[0].queue));
  if (out == nullptr) return 0;
  std::memset(out, 0, b->outputs[0].elementSize);
  // 1. The bias of the unvoiced cost by SNR; the first frame has no side inputs.
  uint32_t prob = 0, index = 2;
  if (n->frameCounter == 0) {
    for (uint32_t i = 1; i < 3; ++i)
      if (b->inputs[i].queue != nullptr)
        (void)qQueueControl(b->inputs[i].queue, kQMsgStartReader, b->inputs[i].reader, 0);
  } else {
    prob = in[1] != nullptr ? *static_cast<const uint8_t*>(in[1]) : 0;
    int16_t snr = 0;
    if (in[2] != nullptr) std::memcpy(&snr, in[2], 2);
    index = snr < 1 ? 0 : static_cast<uint32_t>(snr) / 500 < kBiasSteps - 1 ? static_cast<uint32_t>(snr) / 500 : kBiasSteps - 1;
  }
  const int32_t bias = n->biasTable[index];
  ++n->frameCounter;

  // 2. Append the high-passed frame.
  const uint32_t B = n->bufferLen, L = n->frame;
  std::memmove(n->signal, n->signal + L, 2 * size_t{B - L});
  const auto* x = static_cast<const int16_t*>(in[0]);
  uint32_t largest = 0;
  for (uint32_t i = 0; i < L; ++i) {
    int64_t y = int64_t{n->prevX} - x[i] + ((int64_t{n->hpCoef} * n->prevY + (int64_t{1} << (n->hpShift - 1))) >> n->hpShift);
    const int16_t v = Saturate16(y);
    n->prevX = x[i];
    n->prevY = v;
    n->signal[B - L + i] = v;
    const uint32_t sq = static_cast<uint32_t>(int32_t{v} * v);
    if (sq > largest) largest = sq;
  }
  n->history[n->historyPos] = largest;
  n->historyPos = (n->historyPos + 1) % n->historyLen;
  n->valid = n->valid + L > B ? B : n->valid + L;

  // 3. Block scaling so that W squares fit 31 bits.
  uint32_t q = 0;
  for (uint32_t i = 0; i < n->historyLen; ++i) q = n->history[i] > q ? n->history[i] : q;
  uint32_t s = 0;
  if (q >= n->limit) {
    uint32_t k = 0;
    while ((q >> k) >= n->limit) ++k;
    s = (k + 1) >> 1;
  }
  // 4. Not enough signal, or not speech: unvoiced only.
  if (n->valid < B || prob <= kProbabilityThreshold) {
    WriteUnvoiced(out);
    return 0;
  }
  // 5. Energies over every second sample of the window and of each lagged window.
  const uint32_t W = n->window, first = B - W;
  const int64_t floorScaled = int64_t{n->floor} >> (2 * s);
  // The sums run over every second sample, so the block-scaled samples are
  // split by parity: sample i is parity[i & 1][i >> 1], and the samples
  // i - lag of the window form one contiguous run (B >= Lmax + W keeps
  // i - lag >= 0). Unvoiced frames never need them.
  // Each half has kBlock zeros after its samples, so that a correlation
  // run in whole blocks of kBlock terms (window zero-padded, below) reads
  // only zeros past its last term.
  constexpr uint32_t kBlock = 8;
  int16_t parity[2][kMaxBuffer / 2 + kBlock];
  const int16_t* sig = n->signal;
  for (uint32_t i = 0; i < B / 2; ++i) {
    parity[0][i] = static_cast<int16_t>(sig[2 * i] >> s);
    parity[1][i] = static_cast<int16_t>(sig[2 * i + 1] >> s);
  }
  if (B & 1) parity[0][B / 2] = static_cast<int16_t>(sig[B - 1] >> s);
  for (uint32_t i = 0; i < kBlock; ++i) parity[0][(B + 1) / 2 + i] = parity[1][B / 2 + i] = 0;
  const uint32_t terms = (W + 1) / 2;  // samples first, first + 2, ... below B
  // With every scaled sample within `peak`, no correlation of `terms`
  // products can leave 32 bits (Cauchy-Schwarz), so the sums accumulate in
  // 32 bits, where the loop vectorises. The largest magnitude is taken as
  // the larger of the largest value and the negated smallest one, which
  // keeps the search in 16-bit lanes.
  int16_t high = 0, low = 0;
  for (uint32_t h = 0; h < 2; ++h)
    for (uint32_t i = 0; i < (B + 1 - h) / 2; ++i) {
      const int16_t v = parity[h][i];
      high = v > high ? v : high;
      low = v < low ? v : low;
    }
  const int32_t peak = high > -int32_t{low} ? high : -int32_t{low};
  const bool sums32 = uint64_t{terms} * static_cast<uint64_t>(peak) * static_cast<uint64_t>(peak) <= INT32_MAX;
  auto run = [&](uint32_t lag) { return parity[(first - lag) & 1] + ((first - lag) >> 1); };
  auto energyAt = [&](uint32_t lag) {
    const int16_t* r = run(lag);
    int64_t e = floorScaled;
    for (uint32_t m = 0; m < terms; ++m) e += int32_t{r[m]} * int32_t{r[m]};
    return e;
  };
  // The window, zero-padded to whole blocks.
  const uint32_t blocks = (terms + kBlock - 1) / kBlock;
  int16_t window[kMaxBuffer / 2 + kBlock];
  std::memcpy(window, run(0), 2 * size_t{terms});
  for (uint32_t m = terms; m < blocks * kBlock; ++m) window[m] = 0;
  const int32_t lnE0 = Ln(energyAt(0));
  int32_t score[kMaxLag + 2];
  int32_t best = kMinusInfinity;
  // The correlations first, two lags per pass over the window so that each
  // window block is loaded once for both (four lags per pass measured slower:
  // fewer instructions, but more time).
  int64_t correlation[kMaxLag + 2];
  if (sums32) {
    uint32_t t = n->minLag;
    for (; t < n->maxLag; t += 2) {
      const int16_t *a = run(t), *a1 = run(t + 1);
      int32_t c0 = 0, c1 = 0;
      for (uint32_t k = 0; k < blocks * kBlock; k += kBlock)
        for (uint32_t m = k; m < k + kBlock; ++m) {
          c0 += int32_t{window[m]} * int32_t{a[m]};
          c1 += int32_t{window[m]} * int32_t{a1[m]};
        }
      correlation[t] = c0;
      correlation[t + 1] = c1;
    }
    if (t == n->maxLag) {
      const int16_t* a = run(t);
      int32_t c0 = 0;
      for (uint32_t k = 0; k < blocks * kBlock; k += kBlock)
        for (uint32_t m = k; m < k + kBlock; ++m) c0 += int32_t{window[m]} * int32_t{a[m]};
      correlation[t] = c0;
    }
  } else {
    for (uint32_t t = n->minLag; t <= n->maxLag; ++t) {
      const int16_t* a = run(t);
      int64_t c = 0;
      for (uint32_t m = 0; m < terms; ++m) c += int32_t{window[m]} * int32_t{a[m]};
      correlation[t] = c;
    }
  }
  // The energy of lag t + 2 is that of lag t less its last square plus the
  // square before its first: exact, so each lag after the first two costs
  // two products instead of a pass.
  int64_t energies[2] = {0, 0};
  for (uint32_t t = n->minLag; t <= n->maxLag; ++t) {
    const int16_t* lagged = run(t);
    const int64_t energy = t < n->minLag + 2 ? energyAt(t)
                                             : energies[t & 1] - int32_t{lagged[terms]} * int32_t{lagged[terms]} +
                                                   int32_t{lagged[0]} * int32_t{lagged[0]};
    energies[t & 1] = energy;
    const int64_t c = correlation[t];
    if (c <= 0) {
      score[t] = kMinusInfinity;
      continue;
    }
    const int64_t v = int64_t{Ln(c)} - ((int64_t{Ln(energy)} + lnE0 + 1) >> 1);
    score[t] = static_cast<int32_t>(v > 0 ? 0 : v);
    if (score[t] > best) best = score[t];
  }
  // 7. Candidates: local peaks above the threshold, the strongest kept.
  const int64_t thr = int64_t{best} + n->threshold;
  const bool useThreshold = thr < 0;
  uint32_t lags[kMaxHypotheses];
  int32_t scores[kMaxHypotheses];
  uint32_t count = 0;
  for (uint32_t t = n->minLag; t <= n->maxLag; ++t) {
    const int32_t v = score[t];
    if (v == kMinusInfinity) continue;
    const bool leftOk = t == n->minLag || v > score[t - 1];
    const bool rightOk = t == n->maxLag || v >= score[t + 1];
    if (!leftOk || !rightOk || (useThreshold && v <= thr)) continue;
    if (count < n->hypotheses - 1) {
      lags[count] = t;
      scores[count++] = v;
    } else if (count > 0) {
      uint32_t weakest = 0;
      for (uint32_t i = 1; i < count; ++i) weakest = scores[i] < scores[weakest] ? i : weakest;
      if (v > scores[weakest]) lags[weakest] = t, scores[weakest] = v;
    }
  }
  // 8. Output.
  const uint32_t h = 1 + count;
  out[0] = static_cast<int16_t>(h);
  int16_t* outLags = out + 1;
  auto* outCosts = reinterpret_cast<uint16_t*>(out + 1 + h);
  outLags[0] = 0;
  const int32_t unvoiced = best == kMinusInfinity ? bias : Nccf(best) + bias;
  outCosts[0] = static_cast<uint16_t>(unvoiced > 0xFFFF ? 0xFFFF : unvoiced);
  const int64_t one = int64_t{1} << n->lagWeightShift;
  for (uint32_t i = 0; i < count; ++i) {
    outLags[1 + i] = static_cast<int16_t>(lags[i]);
    const int64_t w = ((one - int64_t{n->lagWeight} * lags[i]) * Nccf(scores[i]) + (one >> 1)) >> n->lagWeightShift;
    outCosts[1 + i] = static_cast<uint16_t>(65536 - w);
  }
  return 0;
}

int ControlToneNCCF(TosBlock* b, uint32_t message, TosArg, TosArg arg2) {
  NccfBlock* n = Self(b);
  switch (message) {
    case 1:
    case kMsgNccfNewUtterance:
      NextUtterToneNCCF(n);
      return 1;
    case kMsgNccfFrameShift: {
      const uint32_t frame = n->divisor != 0 ? static_cast<uint32_t>(arg2) / n->divisor : 0;
      if (frame == 0 || 2 * frame > UINT16_MAX || !AllocBigBuffer(n, frame)) return 0;
      n->frame = frame;
      b->inputs[0].elementSize = static_cast<uint16_t>(2 * frame);
      NextUtterToneNCCF(n);
      return 1;
    }
    case kTosMsgDestruct:
      FreeBuffers(n);
      tosBaseBlockDestruct(b);
      return 1;
    default:
      // The runtime applies generic messages itself after this call; doing
      // it here too would apply a disable twice and fail the second.
      return 0;
  }
}

}  // namespace

TosBlock* ConstructToneNCCF(TosArchitecture* arch, uint32_t number) {
  return tosBaseBlockConstruct(arch, number, 3, 1, ProcessToneNCCF, InitToneNCCF, ControlToneNCCF, sizeof(NccfBlock));
}

}  // namespace orvex
