// Fast decimator of the tone path: brings 16000 Hz PCM to 8000 Hz with a
// 1/4, 1/2, 1/4 low-pass and dropping every other sample; at the other rates
// it copies the frame.
#include <cstring>

#include "frontend/blocks/fx_blocks.h"

namespace orvex {

namespace {

constexpr uint16_t kKeyFrameShift = 1;
constexpr uint16_t kKeyDivisor = 2;
constexpr uint16_t kKeyDecimate = 3;

struct DecimateBlock {
  TosBlock base;
  uint32_t divisor;
  uint8_t decimate;
  uint32_t frame;  // input samples
  int32_t a, b;    // x[2i - 2] / 4 and x[2i - 1] / 2, carried across frames
  uint32_t frameCounter;
};

DecimateBlock* Self(TosBlock* b) { return reinterpret_cast<DecimateBlock*>(b); }

uint32_t OutputLength(const DecimateBlock* d) { return d->decimate != 0 ? d->frame / 2 : d->frame; }

bool SetShift(DecimateBlock* d, uint32_t shift) {
  const uint32_t s = d->divisor != 0 ? shift / d->divisor : 0;
  if (s == 0 || 2 * s > UINT16_MAX) return false;
  d->frame = s;
  return true;
}

int InitDecimateBy2(TosBlock* b) {
  DecimateBlock* d = Self(b);
  d->divisor = _tosGetProfileU32(&b->sender, kKeyDivisor, 1);
  d->decimate = _tosGetProfileU32(&b->sender, kKeyDecimate, 1) != 0 ? 1 : 0;
  if (!SetShift(d, _tosGetProfileU32(&b->sender, kKeyFrameShift, 110))) return 1;
  b->inputs[0].elementSize = static_cast<uint16_t>(2 * d->frame);
  b->outputs[0].elementSize = static_cast<uint16_t>(2 * OutputLength(d));
  return 0;
}

int ProcessDecimateBy2(TosBlock* b, void** in, uint32_t) {
  DecimateBlock* d = Self(b);
  if (in[0] == nullptr) return 0;
  auto* y = static_cast<int16_t*>(qEnQueueOne(b->outputs[0].queue));
  if (y == nullptr) return 0;
  const auto* x = static_cast<const int16_t*>(in[0]);
  ++d->frameCounter;
  if (d->decimate == 0) {
    std::memcpy(y, x, 2 * size_t{d->frame});
    return 0;
  }
  // Output i is the filter over inputs 2i - 2, 2i - 1 and 2i; only the
  // first reaches back into the previous frame (the carried a and b), so
  // the rest read the frame alone, with no state carried through the loop.
  const uint32_t n = d->frame / 2;
  if (n == 0) return 0;
  y[0] = Saturate16(d->a + d->b + ((x[0] + 2) >> 2));
  for (uint32_t i = 1; i < n; ++i)
    y[i] = Saturate16(((x[2 * i - 2] + 2) >> 2) + ((x[2 * i - 1] + 1) >> 1) + ((x[2 * i] + 2) >> 2));
  d->a = (x[2 * n - 2] + 2) >> 2;
  d->b = (x[2 * n - 1] + 1) >> 1;
  return 0;
}

int ControlDecimateBy2(TosBlock* b, uint32_t message, TosArg, TosArg arg2) {
  DecimateBlock* d = Self(b);
  switch (message) {
    case fxtone::kMsgDecimateFrameShift:
      if (!SetShift(d, static_cast<uint32_t>(arg2))) return 0;
      b->inputs[0].elementSize = static_cast<uint16_t>(2 * d->frame);
      qQueueReDimension(b->outputs[0].queue, static_cast<uint16_t>(2 * OutputLength(d)));
      return 1;
    case fxtone::kMsgDecimateNewUtterance:
      d->a = d->b = 0;
      d->frameCounter = 0;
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

TosBlock* ConstructFastDecimateBy2(TosArchitecture* arch, uint32_t number) {
  return tosBaseBlockConstruct(arch, number, 1, 1, ProcessDecimateBy2, InitDecimateBy2, ControlDecimateBy2,
                               sizeof(DecimateBlock));
}

}  // namespace orvex
