#include "frontend/backend/combiner.h"

#include <cstring>

#include "frontend/backend/block_util.h"

namespace orvex {

namespace {

constexpr int32_t kC0Scale = 13107;     // 0.2 in Q16
constexpr int32_t kDeltaC0Scale = 34953;  // about 0.533 in Q16

CombinerRecord* Rec(TosBlock* b) { return reinterpret_cast<CombinerRecord*>(b); }

int16_t* Static(CombinerRecord* c, uint32_t slot) { return c->buffer + (slot % kCombinerStatics) * c->dim; }
int16_t* Delta(CombinerRecord* c, uint32_t slot) {
  return c->buffer + (kCombinerStatics + slot % kCombinerDeltas) * c->dim;
}
int16_t* DeltaDelta(CombinerRecord* c) { return c->buffer + (kCombinerStatics + kCombinerDeltas) * c->dim; }

int16_t ScaleC0(int16_t v, int32_t scale) { return static_cast<int16_t>((v * scale) >> 16); }

// One output vector: statics, deltas and delta-deltas of c1.., then c0 and
// its dynamics scaled, then the three following levels.
void Emit(TosBlock* b, const int16_t* x, const int16_t* d, const int16_t* dd, const int16_t* const next[3]) {
  CombinerRecord* c = Rec(b);
  auto* out = static_cast<int16_t*>(BlockNewOutput(b, 0));
  if (out == nullptr) return;
  const uint32_t n = c->dim - 1u;
  std::memcpy(out, x + 1, n * sizeof(int16_t));
  std::memcpy(out + n, d + 1, n * sizeof(int16_t));
  std::memcpy(out + 2 * n, dd + 1, n * sizeof(int16_t));
  out[3 * n] = ScaleC0(x[0], kC0Scale);
  out[3 * n + 1] = ScaleC0(d[0], kDeltaC0Scale);
  out[3 * n + 2] = ScaleC0(dd[0], kDeltaC0Scale);
  for (uint32_t i = 0; i < 3; ++i) out[3 * n + 3 + i] = ScaleC0(next[i][0], kC0Scale);
}

void Accept(TosBlock* b, const int16_t* x) {
  CombinerRecord* c = Rec(b);
  const uint32_t n = ++c->frameCount;
  const uint32_t sp = c->staticPos;
  // From the write position on: x(n-4), x(n-3), x(n-2), x(n-1).
  const int16_t* x4 = Static(c, sp);
  const int16_t* x3 = Static(c, sp + 1);
  const int16_t* x2 = Static(c, sp + 2);
  const int16_t* x1 = Static(c, sp + 3);
  if (n > 4) {
    const uint32_t written = c->deltaPos;
    int16_t* d = Delta(c, written);
    // (v * 12288) >> 15 is exactly (3v) >> 3, which cannot overflow.
    for (uint32_t k = 0; k < c->dim; ++k) {
      int32_t v = 2 * (x[k] - x4[k]) + (x1[k] - x3[k]);
      d[k] = SaturateI16((3 * v) >> 3);
    }
    c->deltaPos = static_cast<uint16_t>((written + 1) % kCombinerDeltas);
    if (n > 6) {
      const int16_t* older = Delta(c, c->deltaPos);  // d(n-4)
      int16_t* dd = DeltaDelta(c);
      for (uint32_t k = 0; k < c->dim; ++k) dd[k] = SaturateI16(d[k] - older[k]);
    }
  }
  if (n >= 4) {
    const int16_t* next[3] = {x2, x1, x};
    Emit(b, x3, Delta(c, c->deltaPos + 1u), DeltaDelta(c), next);
  }
  std::memcpy(Static(c, sp), x, c->dim * sizeof(int16_t));
  c->staticPos = static_cast<uint16_t>((sp + 1) % kCombinerStatics);
}

// One flushed frame per call. frameCount counts the frames still to emit;
// staticPos and deltaPos are the read positions.
void FlushOne(TosBlock* b) {
  CombinerRecord* c = Rec(b);
  const uint32_t left = c->frameCount;  // this frame included
  const uint32_t sp = c->staticPos;
  const int16_t* x = Static(c, sp);
  const int16_t* next[3];
  for (uint32_t i = 0; i < 3; ++i) next[i] = Static(c, sp + (i + 1 < left ? i + 1 : left - 1));
  const int16_t* d = DeltaDelta(c);  // zeroed for the flush
  if (left >= 3) {
    d = Delta(c, c->deltaPos);
    c->deltaPos = static_cast<uint16_t>((c->deltaPos + 1) % kCombinerDeltas);
  }
  Emit(b, x, d, DeltaDelta(c), next);
  c->staticPos = static_cast<uint16_t>((sp + 1) % kCombinerStatics);
  if (--c->frameCount == 0) c->flushing = 0;
}

void StartFlush(CombinerRecord* c) {
  c->endOfInput = 0;
  c->flushing = 1;
  std::memset(DeltaDelta(c), 0, c->dim * sizeof(int16_t));
  const uint32_t left = c->frameCount < 3 ? c->frameCount : 3;
  // The oldest frame not yet emitted: x(n-2) after four frames or more, the
  // first frame of a shorter input, so that no received frame is lost.
  c->staticPos = static_cast<uint16_t>((c->staticPos + kCombinerStatics - left) % kCombinerStatics);
  c->deltaPos = static_cast<uint16_t>((c->deltaPos + 2) % kCombinerDeltas);
  c->frameCount = left;
}

void FreeBuffer(TosBlock* b) {
  CombinerRecord* c = Rec(b);
  b->sender.arch->alloc->Free(c->buffer);
  c->buffer = nullptr;
}

}  // namespace

TosBlock* ConstructCombinerFix(TosArchitecture* arch, uint32_t number) {
  return tosBaseBlockConstruct(arch, number, 1, 1, CombinerProcess, CombinerInit, CombinerControl,
                               sizeof(CombinerRecord));
}

int CombinerInit(TosBlock* b) {
  CombinerRecord* c = Rec(b);
  uint32_t dim = _tosGetProfileU32(&b->sender, kCombinerKeyDim, kCombinerDefaultDim);
  // c0 and at least one further cepstrum, and an output that fits a queue.
  if (dim < 2 || dim > 1000) return 1;
  c->dim = static_cast<uint16_t>(dim);
  b->inputs[0].elementSize = static_cast<uint16_t>(2 * dim);
  b->outputs[0].elementSize = static_cast<uint16_t>(6 * (dim + 1));
  return 0;
}

int CombinerControl(TosBlock* b, uint32_t message, TosArg, TosArg) {
  CombinerRecord* c = Rec(b);
  switch (message) {
    case combmsg::kNewUtterance:
      c->frameCount = 0;
      c->staticPos = c->deltaPos = 0;
      c->flushing = c->endOfInput = 0;
      if (c->buffer != nullptr) std::memset(c->buffer, 0, 16u * c->dim);
      return 1;
    case combmsg::kFlush:
      c->endOfInput = 1;
      return 1;
    case combmsg::kAllocate:
      if (c->buffer == nullptr && b->sender.arch->alloc->CallocArray(8u * c->dim, &c->buffer)) {
        BlockOutOfMemory(b);
        return 0;
      }
      return 1;
    case combmsg::kFree:
      FreeBuffer(b);
      return 1;
    case kTosMsgDestruct:
      FreeBuffer(b);
      tosBaseBlockDestruct(b);
      return 1;
    default:
      // The runtime applies generic messages itself after this call; doing
      // it here too would apply a disable twice and fail the second.
      return 0;
  }
}

int CombinerProcess(TosBlock* b, void** inputs, uint32_t) {
  CombinerRecord* c = Rec(b);
  if (c->buffer == nullptr) return 0;
  if (inputs[0] != nullptr) {
    Accept(b, static_cast<const int16_t*>(inputs[0]));
    return 0;
  }
  if (c->endOfInput && !c->flushing && c->frameCount != 0) StartFlush(c);
  if (c->flushing) FlushOne(b);
  return 0;
}

}  // namespace orvex
