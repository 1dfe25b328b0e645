// Analysis window block: cuts a window of W samples centred on each frame
// (the last H samples of the frame before, the frame, the first H samples of
// the frame after), multiplies it by the window coefficients and folds it
// onto the N output words, so that an N-point transform samples the spectrum
// of the whole window. Every output lags its frame by one frame; the last
// frame of an utterance comes out on the flush message.
#include <cstring>

#include "frontend/blocks/fx_blocks.h"

namespace orvex {

namespace {

constexpr uint16_t kKeyFrameShift = 1;
constexpr uint16_t kKeyWindowLength = 2;
constexpr uint16_t kKeyOutputLength = 3;
constexpr uint16_t kKeyCoefficients = 4;

struct WindowBlock {
  TosBlock base;
  uint32_t shift;   // S
  uint32_t length;  // W
  uint32_t outputs;  // N
  const int16_t* coeff;
  uint32_t half;  // H = (W - S) / 2
  int16_t* ring;  // two frame slots of S samples
  uint32_t ringSize;
  uint32_t current;  // slot index, 0 or 1
  uint8_t firstFrame;
  uint8_t flushRequest;
  uint8_t idle;
};

WindowBlock* Self(TosBlock* b) { return reinterpret_cast<WindowBlock*>(b); }

int16_t* Slot(WindowBlock* w, uint32_t slot) { return w->ring + slot * w->shift; }

void Restart(WindowBlock* w) {
  w->current = 0;
  w->firstFrame = 1;
  w->flushRequest = 0;
  w->idle = 1;
}

int InitWindow(TosBlock* b) {
  WindowBlock* w = Self(b);
  w->shift = _tosGetProfileU32(&b->sender, kKeyFrameShift, 110);
  w->length = _tosGetProfileU32(&b->sender, kKeyWindowLength, 330);
  w->outputs = _tosGetProfileU32(&b->sender, kKeyOutputLength, w->length);
  w->coeff = static_cast<const int16_t*>(_tosGetProfilePtr(&b->sender, kKeyCoefficients, nullptr));
  if (w->coeff == nullptr || w->outputs == 0 || 4 * w->outputs > UINT16_MAX || w->shift > w->length ||
      2 * w->shift > UINT16_MAX)
    return 1;
  w->half = (w->length - w->shift) / 2;
  b->inputs[0].elementSize = static_cast<uint16_t>(2 * w->shift);
  b->outputs[0].elementSize = static_cast<uint16_t>(4 * w->outputs);
  Restart(w);
  return 0;
}

// Where the next sample folds onto, and whether that word is still
// unwritten: the first pass over the N words stores the products, later
// passes add to them, so the output needs no clearing beforehand.
struct FoldPos {
  uint32_t pos;
  bool fresh;
};

// Adds n samples times their coefficients into the folded output, in runs
// that end where the fold wraps, so that each run is a plain loop.
void Accumulate(int32_t* out, uint32_t outputs, FoldPos* f, const int16_t* x, const int16_t* c, uint32_t n) {
  uint32_t o = f->pos;
  while (n != 0) {
    const uint32_t run = n < outputs - o ? n : outputs - o;
    int32_t* to = out + o;
    if (f->fresh) {
      for (uint32_t i = 0; i < run; ++i) to[i] = int32_t{x[i]} * int32_t{c[i]};
    } else {
      for (uint32_t i = 0; i < run; ++i) to[i] += int32_t{x[i]} * int32_t{c[i]};
    }
    x += run;
    c += run;
    n -= run;
    o += run;
    if (o == outputs) o = 0, f->fresh = false;
  }
  f->pos = o;
}

// Windows the frame in the slot after the current one, with the older
// frame's tail from the current slot and the look-ahead from `ahead`.
void Produce(WindowBlock* w, const int16_t* ahead) {
  auto* out = static_cast<int32_t*>(qEnQueueOne(w->base.outputs[0].queue));
  if (out == nullptr) return;
  const uint32_t s = w->shift, h = w->half;
  FoldPos f{0, true};
  Accumulate(out, w->outputs, &f, Slot(w, w->current) + s - h, w->coeff, h);
  Accumulate(out, w->outputs, &f, Slot(w, 1 - w->current), w->coeff + h, s);
  Accumulate(out, w->outputs, &f, ahead, w->coeff + h + s, h);
  // A window shorter than the output leaves its last words unwritten.
  if (f.fresh) std::memset(out + f.pos, 0, 4 * size_t{w->outputs - f.pos});
}

void Flush(WindowBlock* w) {
  Produce(w, Slot(w, 1 - w->current));
  w->flushRequest = 0;
  w->idle = 1;
}

int ProcessWindow(TosBlock* b, void** inputs, uint32_t) {
  WindowBlock* w = Self(b);
  if (w->ring == nullptr) return 0;  // no frame shift configured yet
  const auto* frame = static_cast<const int16_t*>(inputs[0]);
  const uint32_t s = w->shift, h = w->half;
  if (frame != nullptr && w->firstFrame != 0) {
    // The first frame's left context is its own first H samples.
    std::memcpy(Slot(w, 0) + s - h, frame, 2 * h);
    std::memcpy(Slot(w, 1), frame, 2 * s);
    w->current = 0;
    w->firstFrame = 0;
    w->idle = 0;
    return 0;
  }
  if (frame != nullptr) {
    Produce(w, frame);
    std::memcpy(Slot(w, w->current), frame, 2 * s);
    w->current = 1 - w->current;
  }
  if (w->flushRequest != 0) Flush(w);
  return 0;
}

int SetShift(WindowBlock* w, uint32_t shift) {
  // The window needs H = (W - S) / 2 samples of context on either side,
  // taken from the neighbouring frames: S must lie within H..W.
  if (shift == 0 || shift > w->length || (w->length - shift) / 2 > shift || 2 * shift > UINT16_MAX) return 0;
  if (w->ringSize < 2 * shift) {
    void* p = nullptr;
    if (w->base.sender.arch->alloc->Malloc(4 * size_t{shift}, &p)) {
      FxBlockOutOfMemory(&w->base);
      return 0;
    }
    if (w->ring != nullptr) w->base.sender.arch->alloc->Free(w->ring);
    w->ring = static_cast<int16_t*>(p);
    w->ringSize = 2 * shift;
  }
  std::memset(w->ring, 0, 2 * size_t{w->ringSize});
  w->shift = shift;
  w->half = (w->length - shift) / 2;
  w->base.inputs[0].elementSize = static_cast<uint16_t>(2 * shift);
  w->base.outputs[0].elementSize = static_cast<uint16_t>(4 * w->outputs);
  Restart(w);
  return 1;
}

int ControlWindow(TosBlock* b, uint32_t message, TosArg, TosArg arg2) {
  WindowBlock* w = Self(b);
  switch (message) {
    case fxwindow::kMsgRestart:
      Restart(w);
      return 1;
    case fxwindow::kMsgFlush:
      if (w->idle == 0) w->flushRequest = 1;
      return 1;
    case fxwindow::kMsgFrameShift:
      return SetShift(w, static_cast<uint32_t>(arg2));
    case kTosMsgDestruct:
      if (w->ring != nullptr) b->sender.arch->alloc->Free(w->ring);
      w->ring = nullptr;
      w->ringSize = 0;
      tosBaseBlockDestruct(b);
      return 1;
    default:
      // The runtime applies generic messages itself after this call; doing
      // it here too would apply a disable twice and fail the second.
      return 0;
  }
}

}  // namespace

TosBlock* ConstructWindowFix(TosArchitecture* arch, uint32_t number) {
  return tosBaseBlockConstruct(arch, number, 1, 1, ProcessWindow, InitWindow, ControlWindow, sizeof(WindowBlock));
}

}  // namespace orvex
