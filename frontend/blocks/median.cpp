// Median block: the running median of the last N frame energies (Q25). The
// window is a ring of the values in arrival order and the same values kept
// sorted; each new value replaces the oldest in both.
#include <cstring>

#include "frontend/blocks/fx_blocks.h"

namespace orvex {

namespace {

constexpr uint16_t kKeyWindow = 1;
constexpr uint32_t kMaxWindow = 255;

struct MedianBlock {
  TosBlock base;
  uint32_t window;  // N
  uint32_t count;   // values stored, up to N
  uint32_t oldest;  // ring position of the oldest value
  int32_t* ring;    // N values in arrival order
  int32_t* sorted;  // the same values, ascending
};

MedianBlock* Self(TosBlock* b) { return reinterpret_cast<MedianBlock*>(b); }

void MedianObject_Reset(MedianBlock* m) {
  m->count = 0;
  m->oldest = 0;
}

int32_t MedianObject_Process(MedianBlock* m, int32_t v) {
  const uint32_t n = m->window;
  if (m->count == n) {
    // Take the oldest value out of the sorted values.
    const int32_t old = m->ring[m->oldest];
    uint32_t i = 0;
    while (m->sorted[i] != old) ++i;
    std::memmove(m->sorted + i, m->sorted + i + 1, 4 * size_t{m->count - 1 - i});
    --m->count;
  }
  m->ring[m->oldest] = v;
  m->oldest = (m->oldest + 1) % n;
  uint32_t i = m->count;
  while (i > 0 && m->sorted[i - 1] > v) {
    m->sorted[i] = m->sorted[i - 1];
    --i;
  }
  m->sorted[i] = v;
  ++m->count;
  const uint32_t c = m->count;
  if (c % 2 == 1) return m->sorted[c / 2];
  return (m->sorted[c / 2 - 1] >> 1) + (m->sorted[c / 2] >> 1);
}

int InitMedian(TosBlock* b) {
  MedianBlock* m = Self(b);
  m->window = _tosGetProfileU32(&b->sender, kKeyWindow, 1);
  if (m->window == 0 || m->window > kMaxWindow) return 1;
  void* p = nullptr;
  if (b->sender.arch->alloc->Malloc(8 * size_t{m->window}, &p)) {
    FxBlockOutOfMemory(b);
    return 1;
  }
  m->ring = static_cast<int32_t*>(p);
  m->sorted = m->ring + m->window;
  b->inputs[0].elementSize = 4;
  b->outputs[0].elementSize = 4;
  MedianObject_Reset(m);
  return 0;
}

int ProcessMedian(TosBlock* b, void** in, uint32_t) {
  MedianBlock* m = Self(b);
  if (in[0] == nullptr) return 0;
  auto* out = static_cast<int32_t*>(qEnQueueOne(b->outputs[0].queue));
  if (out == nullptr) return 0;
  int32_t v;
  std::memcpy(&v, in[0], 4);
  *out = MedianObject_Process(m, v);
  return 0;
}

int ControlMedian(TosBlock* b, uint32_t message, TosArg, TosArg) {
  if (message == kTosMsgDestruct) {
    MedianBlock* m = Self(b);
    if (m->ring != nullptr) b->sender.arch->alloc->Free(m->ring);
    m->ring = m->sorted = nullptr;
    tosBaseBlockDestruct(b);
    return 1;
  }
  // The runtime applies generic messages itself after this call; doing it
  // here too would apply a disable twice and fail the second.
  return 0;
}

}  // namespace

TosBlock* ConstructMedianFix(TosArchitecture* arch, uint32_t number) {
  return tosBaseBlockConstruct(arch, number, 1, 1, ProcessMedian, InitMedian, ControlMedian, sizeof(MedianBlock));
}

}  // namespace orvex
