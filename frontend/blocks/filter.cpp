// Input filter block: a cascade of second-order high-pass sections applied in
// place to every frame of 16-bit PCM, and a watch for clipped frames and for
// an input that stays dead (no sample range above 32) for a given time.
#include <cstring>

#include "frontend/blocks/fx_blocks.h"
#include "frontend/fx_session.h"
#include "platform/stream/byte_order.h"

namespace orvex {

namespace {

constexpr uint16_t kKeyFrameShift = 1;
constexpr uint16_t kKeySections = 2;
constexpr uint16_t kKeySectionTable = 3;
constexpr uint16_t kKeyDeadSamples = 4;
constexpr uint16_t kKeyDivisor = 5;
constexpr uint16_t kKeyClipCheck = 6;

constexpr int32_t kClipLevel = 30000;
constexpr int32_t kSureLevel = 13999;  // positions 0, 4, 8, ... within this: not clipped
constexpr int32_t kLikelyLevel = 18000;
constexpr int32_t kSignalRange = 32;
constexpr uint8_t kClipEventCount = 2;

// x[n-1], x[n-2], y[n-1], y[n-2] of one section.
struct SectionState {
  int16_t x1, x2, y1, y2;
};
constexpr uint32_t kStateBytes = sizeof(SectionState);
static_assert(kStateBytes == 8, "a section state is four 16-bit words");

struct FilterBlock {
  TosBlock base;
  uint16_t frameLength;  // S
  uint32_t divisor;
  uint32_t sectionCount;
  const FxFilterSection* sections;
  uint8_t clipCheck;
  uint8_t clippedFrames;
  uint32_t frameCounter;
  uint32_t deadSamples;
  uint32_t deadFrames;
  uint8_t signalSeen;
  SectionState* states;
};

FilterBlock* Self(TosBlock* b) { return reinterpret_cast<FilterBlock*>(b); }

// Sets S from a frame shift; false when it gives no whole sample.
bool SetFrameLength(FilterBlock* f, uint32_t shift) {
  uint32_t s = f->divisor != 0 ? shift / f->divisor : 0;
  if (s == 0 || 2 * s > UINT16_MAX) return false;
  f->frameLength = static_cast<uint16_t>(s);
  f->deadFrames = f->deadSamples / s;
  return true;
}

void ZeroStates(FilterBlock* f) {
  if (f->states != nullptr) std::memset(f->states, 0, f->sectionCount * kStateBytes);
}

int InitFilter(TosBlock* b) {
  FilterBlock* f = Self(b);
  f->divisor = _tosGetProfileU32(&b->sender, kKeyDivisor, 1);
  f->sectionCount = _tosGetProfileU32(&b->sender, kKeySections, 1);
  f->sections = static_cast<const FxFilterSection*>(_tosGetProfilePtr(&b->sender, kKeySectionTable, nullptr));
  f->deadSamples = _tosGetProfileU32(&b->sender, kKeyDeadSamples, 80000);
  f->clipCheck = static_cast<uint8_t>(_tosGetProfileU32(&b->sender, kKeyClipCheck, 1));
  // Without a section table (or a usable frame length) nothing can be filtered.
  if ((f->sectionCount != 0 && f->sections == nullptr) ||
      !SetFrameLength(f, _tosGetProfileU32(&b->sender, kKeyFrameShift, 110)))
    return 1;
  b->inputs[0].elementSize = static_cast<uint16_t>(2 * f->frameLength);
  b->outputs[0].elementSize = static_cast<uint16_t>(2 * f->frameLength);
  if (f->sectionCount != 0) {
    void* p = nullptr;
    if (b->sender.arch->alloc->Calloc(f->sectionCount, kStateBytes, &p)) {
      FxBlockOutOfMemory(b);
      return 1;
    }
    f->states = static_cast<SectionState*>(p);
  }
  f->clippedFrames = 0;
  f->frameCounter = 0;
  f->signalSeen = 0;
  return 0;
}

// Running extremes of the samples examined so far.
struct Extremes {
  int32_t max = INT32_MIN;
  int32_t min = INT32_MAX;
  void Scan(const int16_t* x, uint32_t n, uint32_t first) {
    for (uint32_t i = first; i < n; i += 4) {
      if (x[i] > max) max = x[i];
      if (x[i] < min) min = x[i];
    }
  }
  bool Clipped() const { return max >= kClipLevel || min <= -kClipLevel; }
};

// Decides whether a frame is clipped, looking at as few samples as the
// levels allow: every fourth sample first, then every second, then all.
// Also sets the signal flag when the samples examined span more than 32.
bool WatchFrame(FilterBlock* f, const int16_t* x, uint32_t n) {
  Extremes e;
  bool clipped = false;
  e.Scan(x, n, 0);
  if (e.Clipped()) {
    clipped = true;
  } else if (!(e.max <= kSureLevel && e.min >= -kSureLevel)) {
    e.Scan(x, n, 2);
    if (e.Clipped()) {
      clipped = true;
    } else if (!(e.max < kLikelyLevel && e.min >= -(kLikelyLevel - 1))) {
      e.Scan(x, n, 1);
      e.Scan(x, n, 3);
      clipped = e.Clipped();
    }
  }
  if (n != 0 && e.max - e.min > kSignalRange) f->signalSeen = 1;
  return clipped;
}

void FilterSection(const FxFilterSection& c, SectionState* s, int16_t* x, uint32_t n) {
  int32_t x1 = s->x1, x2 = s->x2, y1 = s->y1, y2 = s->y2;
  for (uint32_t i = 0; i < n; ++i) {
    int32_t in = x[i];
    int64_t acc = int64_t{c.round} + int64_t{c.b0} * in + int64_t{c.b1} * x1 + int64_t{c.b2} * x2 +
                  int64_t{c.a1} * y1 + int64_t{c.a2} * y2;
    int16_t y = Saturate16(acc >> c.shift);
    x2 = x1;
    x1 = in;
    y2 = y1;
    y1 = y;
    x[i] = y;
  }
  *s = SectionState{static_cast<int16_t>(x1), static_cast<int16_t>(x2), static_cast<int16_t>(y1),
                    static_cast<int16_t>(y2)};
}

// True when every partial sum of a section's accumulator stays within 32
// bits for any 16-bit samples and outputs, so that 32-bit arithmetic gives
// the 64-bit sums exactly, and the shift is one a 32-bit value takes.
bool SectionFits32(const FxFilterSection& c) {
  auto mag = [](int32_t v) { return v < 0 ? -int64_t{v} : int64_t{v}; };
  const int64_t bound = mag(c.round) + (mag(c.b0) + mag(c.b1) + mag(c.b2) + mag(c.a1) + mag(c.a2)) * 32768;
  return bound <= INT32_MAX && c.shift < 32;
}

// True for a value beyond the 16-bit range, marked as rare to the compiler.
inline bool OutsideInt16(int32_t v) {
  const bool outside = static_cast<uint32_t>(v) + 32768u > 65535u;
#if defined(__GNUC__)
  return __builtin_expect(outside, 0);
#else
  return outside;
#endif
}

// The same section in 32-bit arithmetic, in runs: the feed-forward sums of a
// run first (a loop without a carried dependency, which the compiler
// vectorises), then the feedback recursion over them.
void FilterSection32(const FxFilterSection& c, SectionState* s, int16_t* x, uint32_t n) {
  constexpr uint32_t kRun = 64;
  int32_t x1 = s->x1, x2 = s->x2, y1 = s->y1, y2 = s->y2;
  const int32_t b0 = c.b0, b1 = c.b1, b2 = c.b2, a1 = c.a1, a2 = c.a2, round = c.round;
  const uint32_t shift = c.shift;
  int32_t ff[kRun];
  for (uint32_t at = 0; at < n; at += kRun) {
    int16_t* p = x + at;
    const uint32_t len = n - at < kRun ? n - at : kRun;
    ff[0] = round + b0 * p[0] + b1 * x1 + b2 * x2;
    if (len > 1) ff[1] = round + b0 * p[1] + b1 * p[0] + b2 * x1;
    for (uint32_t i = 2; i < len; ++i) ff[i] = round + b0 * p[i] + b1 * p[i - 1] + b2 * p[i - 2];
    x2 = len > 1 ? p[len - 2] : x1;
    x1 = p[len - 1];
    for (uint32_t i = 0; i < len; ++i) {
      // The term of y[n-2] is added first: it is known an output earlier,
      // so only one addition follows the product of y[n-1] on the chain
      // from one output to the next (the sum is the same: no partial sum
      // leaves 32 bits).
      int32_t y = ((ff[i] + a2 * y2) + a1 * y1) >> shift;
      // A branch, not a select: outputs almost never saturate, so the
      // prediction takes the limit test off the chain as well.
      if (OutsideInt16(y)) y = y > 0 ? INT16_MAX : INT16_MIN;
      y2 = y1;
      y1 = y;
      p[i] = static_cast<int16_t>(y);
    }
  }
  *s = SectionState{static_cast<int16_t>(x1), static_cast<int16_t>(x2), static_cast<int16_t>(y1),
                    static_cast<int16_t>(y2)};
}

int ProcessFilter(TosBlock* b, void** inputs, uint32_t) {
  FilterBlock* f = Self(b);
  if (inputs[0] == nullptr) return 0;
  auto* out = static_cast<int16_t*>(qEnQueueOne(b->outputs[0].queue));
  if (out == nullptr) return 0;
  const uint32_t n = f->frameLength;
  ++f->frameCounter;
  std::memcpy(out, inputs[0], 2 * n);

  bool raiseClip = false, raiseDead = false;
  if (f->clipCheck != 0 && f->clippedFrames < kClipEventCount) {
    if (WatchFrame(f, out, n) && ++f->clippedFrames == kClipEventCount) raiseClip = true;
    if (f->frameCounter == f->deadFrames && f->signalSeen == 0) raiseDead = true;
  }
  // The frame is filtered before any event goes out, so that a refused
  // event never leaves an unfiltered frame in the queue.
  for (uint32_t i = 0; i < f->sectionCount; ++i) {
    if (SectionFits32(f->sections[i])) FilterSection32(f->sections[i], &f->states[i], out, n);
    else FilterSection(f->sections[i], &f->states[i], out, n);
  }

  if (raiseClip && _tosControl(&b->sender, fxfilter::kMsgEvent, fxfilter::kEventClipping, f->frameCounter) != 0)
    return 0;
  if (raiseDead) (void)_tosControl(&b->sender, fxfilter::kMsgEvent, fxfilter::kEventDeadInput, f->frameCounter);
  return 0;
}

int Archive(FilterBlock* f, FxSessionCursor* cursor) {
  if (cursor == nullptr) return 0;
  uint8_t* p = nullptr;
  if (!WriteFxSessionBlockHeader(&f->base, kFxSessionTagFilter, kFxSessionVersionFilter,
                                 f->sectionCount * kStateBytes, cursor, &p))
    return 0;
  for (uint32_t i = 0; p != nullptr && i < f->sectionCount; ++i, p += kStateBytes) {
    const SectionState& s = f->states[i];
    vx_PutU16LE(p, static_cast<uint16_t>(s.x1));
    vx_PutU16LE(p + 2, static_cast<uint16_t>(s.x2));
    vx_PutU16LE(p + 4, static_cast<uint16_t>(s.y1));
    vx_PutU16LE(p + 6, static_cast<uint16_t>(s.y2));
  }
  return 1;
}

int Restore(FilterBlock* f, FxSessionCursor* cursor) {
  const uint32_t bytes = f->sectionCount * kStateBytes;
  if (cursor == nullptr || cursor->buffer == nullptr) {
    ZeroStates(f);
    uint8_t* unused = nullptr;
    if (cursor != nullptr)
      (void)WriteFxSessionBlockHeader(&f->base, kFxSessionTagFilter, kFxSessionVersionFilter, bytes, cursor,
                                      &unused);
    return 1;
  }
  const uint8_t* p = nullptr;
  if (!CheckFxSessionBlockHeader(&f->base, kFxSessionTagFilter, kFxSessionVersionFilter, bytes, cursor, &p))
    return 0;
  for (uint32_t i = 0; i < f->sectionCount; ++i, p += kStateBytes)
    f->states[i] = SectionState{static_cast<int16_t>(vx_GetU16LE(p)), static_cast<int16_t>(vx_GetU16LE(p + 2)),
                                static_cast<int16_t>(vx_GetU16LE(p + 4)), static_cast<int16_t>(vx_GetU16LE(p + 6))};
  return 1;
}

int ControlFilter(TosBlock* b, uint32_t message, TosArg arg1, TosArg arg2) {
  FilterBlock* f = Self(b);
  switch (message) {
    case fxfilter::kMsgZeroStates:
      ZeroStates(f);
      return 1;
    case fxfilter::kMsgArchive:
      return Archive(f, reinterpret_cast<FxSessionCursor*>(arg1));
    case fxfilter::kMsgRestore:
      return Restore(f, reinterpret_cast<FxSessionCursor*>(arg1));
    case fxfilter::kMsgFrameShift:
      // A shift that leaves no whole sample per frame is refused.
      if (!SetFrameLength(f, static_cast<uint32_t>(arg2 & 0xFFFFu))) return 0;
      b->inputs[0].elementSize = static_cast<uint16_t>(2 * f->frameLength);
      qQueueReDimension(b->outputs[0].queue, static_cast<uint16_t>(2 * f->frameLength));
      return 1;
    case fxfilter::kMsgNewUtterance:
      f->signalSeen = 0;
      f->clippedFrames = 0;
      f->frameCounter = 0;
      return 1;
    case kTosMsgDestruct:
      if (f->states != nullptr) b->sender.arch->alloc->Free(f->states);
      f->states = nullptr;
      tosBaseBlockDestruct(b);
      return 1;
    default:
      // The runtime applies generic messages itself after this call; doing
      // it here too would apply a disable twice and fail the second.
      return 0;
  }
}

}  // namespace

// One high-pass section per rate: a double zero at DC, shift 12, rounding 2048.
const FxFilterSection pFilterSections_fs_8[1] = {{3101, -6202, 3101, 5957, -2351, 12, 2048}};
const FxFilterSection pFilterSections_fs_11[1] = {{3346, -6692, 3346, 6554, -2735, 12, 2048}};
const FxFilterSection pFilterSections_fs_16[1] = {{3565, -7130, 3565, 7061, -3103, 12, 2048}};

TosBlock* ConstructFilterFix(TosArchitecture* arch, uint32_t number) {
  return tosBaseBlockConstruct(arch, number, 1, 1, ProcessFilter, InitFilter, ControlFilter, sizeof(FilterBlock));
}

}  // namespace orvex
