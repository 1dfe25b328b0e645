// Tone DP block: chooses one pitch lag per frame among the NCCF block's
// hypotheses by dynamic programming with a fixed decision delay, smooths the
// pitch and outputs a pitch byte (units of 2 Hz, 0 unvoiced) and a slope
// byte (128 flat or not measurable) per frame.
#include <cstring>

#include "frontend/blocks/fx_blocks.h"

namespace orvex {

namespace {

using namespace fxtone;

constexpr uint32_t kMaxHyp = 64;
constexpr uint32_t kMaxDelay = 64;

struct Smoother {
  uint32_t count;
  int32_t smoothed;
};

struct DpBlock {
  TosBlock base;
  uint32_t hyps, delay, penalty, rate;
  const int32_t* trans;
  uint32_t frameCounter, buffered;
  uint8_t flush;
  uint32_t prevCount;
  int64_t cost[kMaxHyp];
  // Per buffered frame (index frame mod (delay + 1)).
  uint16_t lags[kMaxDelay + 1][kMaxHyp];
  uint8_t back[kMaxDelay + 1][kMaxHyp];
  uint16_t counts[kMaxDelay + 1];
  uint16_t decided[kMaxDelay + 1];
  Smoother smooth;
  int32_t h1, h2;
};

DpBlock* Self(TosBlock* b) { return reinterpret_cast<DpBlock*>(b); }

void Reset(DpBlock* d) {
  d->frameCounter = d->buffered = 0;
  d->flush = 0;
  d->prevCount = 0;
  d->smooth = Smoother{0, 0};
  d->h1 = d->h2 = 0;
}

int InitToneDP(TosBlock* b) {
  DpBlock* d = Self(b);
  d->hyps = _tosGetProfileU32(&b->sender, 1, 20);
  d->delay = _tosGetProfileU32(&b->sender, 2, 10);
  d->penalty = _tosGetProfileU32(&b->sender, 3, 0);
  d->trans = static_cast<const int32_t*>(_tosGetProfilePtr(&b->sender, 4, nullptr));
  d->rate = _tosGetProfileU32(&b->sender, 5, 0);
  if (d->hyps == 0 || d->hyps > kMaxHyp || d->delay > kMaxDelay || d->trans == nullptr) return 1;
  b->inputs[0].elementSize = static_cast<uint16_t>(4 * d->hyps + 2);
  b->outputs[0].elementSize = 2;
  Reset(d);
  return 0;
}

int32_t DoSmoothPitch(Smoother* s, int32_t f0) {
  static const int32_t kWeights[4][2] = {{13107, 3277}, {9830, 6554}, {6554, 9830}, {4915, 11469}};
  if (f0 == 0) {
    *s = Smoother{0, 0};
    return 0;
  }
  const int64_t lo = (int64_t{9830} * s->smoothed) >> 14, hi = (int64_t{31130} * s->smoothed) >> 14;
  if (s->count > 0 && f0 >= lo && f0 <= hi) {
    const int32_t* w = kWeights[s->count < 4 ? s->count - 1 : 3];
    s->smoothed = static_cast<int32_t>((int64_t{f0} * w[0] + int64_t{s->smoothed} * w[1] + 8192) >> 14);
    ++s->count;
  } else {
    s->smoothed = f0;
    s->count = 1;
  }
  return s->smoothed;
}

int32_t F0Of(const DpBlock* d, uint32_t lag) { return lag == 0 ? 0 : static_cast<int32_t>((d->rate << 6) / lag); }

uint32_t Slot(const DpBlock* d, uint32_t frame) { return frame % (d->delay + 1); }

int32_t Trans(const DpBlock* d, uint32_t lag) { return d->trans[lag < kTransCostEntries ? lag : kTransCostEntries - 1]; }

// Emits the oldest buffered frame.
void DoGetFinalToneFeatures(DpBlock* d) {
  uint8_t* out = static_cast<uint8_t*>(qEnQueueOne(d->base.outputs[0].queue));
  if (out == nullptr) return;
  const uint32_t oldest = d->frameCounter - d->buffered;
  --d->buffered;
  const int32_t s1 = DoSmoothPitch(&d->smooth, F0Of(d, d->decided[Slot(d, oldest)]));
  int32_t s2 = 0;
  if (d->buffered > 0) {
    Smoother copy = d->smooth;
    s2 = DoSmoothPitch(&copy, F0Of(d, d->decided[Slot(d, oldest + 1)]));
  }
  uint8_t slope = kFlatSlope;
  if (s1 != 0 && s2 != 0 && d->h1 != 0 && d->h2 != 0) {
    const int32_t diff = (s1 - d->h2) + (s2 - d->h1);
    slope = diff < -3200 ? 28 : diff > 3200 ? 228 : static_cast<uint8_t>(((2 * diff + 8224) >> 6) & 255);
  }
  d->h1 = d->h2;
  d->h2 = s1;
  const int32_t pitch = (s1 + 64) >> 7;
  out[0] = static_cast<uint8_t>(pitch > 255 ? 255 : pitch);
  out[1] = slope;
}

int ProcessToneDP(TosBlock* b, void** in, uint32_t) {
  DpBlock* d = Self(b);
  if (in[0] == nullptr) {
    if (d->flush != 0 && d->buffered > 0) DoGetFinalToneFeatures(d);
    return 0;
  }
  const auto* e = static_cast<const int16_t*>(in[0]);
  uint32_t h = e[0] < 1 ? 1 : static_cast<uint32_t>(e[0]);
  if (h > d->hyps) h = d->hyps;
  const int16_t* lags = e + 1;
  // The costs follow the h lags; a count beyond the element is cut to it.
  const auto* local = reinterpret_cast<const uint16_t*>(e + 1 + h);
  const uint32_t frame = d->frameCounter++;
  if (d->buffered < d->delay + 1) ++d->buffered;
  const uint32_t slot = Slot(d, frame);
  for (uint32_t j = 0; j < h; ++j) d->lags[slot][j] = static_cast<uint16_t>(lags[j] < 0 ? 0 : lags[j]);
  d->lags[slot][0] = 0;
  d->counts[slot] = static_cast<uint16_t>(h);

  int64_t next[kMaxHyp];
  if (d->prevCount == 0) {
    for (uint32_t j = 0; j < h; ++j) next[j] = local[j], d->back[slot][j] = 0;
  } else {
    const uint32_t prevSlot = Slot(d, frame - 1), p = d->prevCount;
    for (uint32_t j = 0; j < h; ++j) {
      int64_t best;
      uint32_t pred;
      if (j == 0) {
        best = INT64_MAX, pred = 0;
        for (uint32_t i = 1; i < p; ++i)
          if (d->cost[i] + d->penalty < best) best = d->cost[i] + d->penalty, pred = i;
        if (d->cost[0] < best) best = d->cost[0], pred = 0;
      } else {
        best = d->cost[0] + d->penalty, pred = 0;
        const int32_t tj = Trans(d, d->lags[slot][j]);
        for (uint32_t i = 1; i < p; ++i) {
          const int32_t ti = Trans(d, d->lags[prevSlot][i]);
          const int64_t c = d->cost[i] + (tj > ti ? tj - ti : ti - tj);
          if (c < best) best = c, pred = i;
        }
      }
      next[j] = best + local[j];
      d->back[slot][j] = static_cast<uint8_t>(pred);
    }
  }
  std::memcpy(d->cost, next, sizeof(int64_t) * h);
  d->prevCount = h;
  // Back-trace from the cheapest hypothesis through the buffered frames.
  uint32_t j = 0;
  for (uint32_t i = 1; i < h; ++i) j = d->cost[i] < d->cost[j] ? i : j;
  for (uint32_t k = 0; k < d->buffered; ++k) {
    const uint32_t s = Slot(d, frame - k);
    d->decided[s] = d->lags[s][j];
    j = d->back[s][j];
  }
  if (d->frameCounter > d->delay) DoGetFinalToneFeatures(d);
  return 0;
}

int ControlToneDP(TosBlock* b, uint32_t message, TosArg, TosArg) {
  DpBlock* d = Self(b);
  switch (message) {
    case 1:
    case kMsgDpReset:
      Reset(d);
      return 1;
    case kMsgDpFlush:
      d->flush = 1;
      return 1;
    case kTosMsgDestruct:
      tosBaseBlockDestruct(b);
      return 1;
    default:
      // The runtime applies generic messages itself after this call; doing
      // it here too would apply a disable twice and fail the second.
      return 0;
  }
}

}  // namespace

TosBlock* ConstructToneDP(TosArchitecture* arch, uint32_t number) {
  return tosBaseBlockConstruct(arch, number, 1, 1, ProcessToneDP, InitToneDP, ControlToneDP, sizeof(DpBlock));
}

}  // namespace orvex
