/*
 * Keeps the word-end history of an utterance as numbered units in a block pool, and a ring of node
 * pointers for the frame loop. CreateBacktrace and IncrementFrame append units stamped with the
 * current parity, which StartGroup flips; the readers find a group by walking to where the parity
 * changes and a frame by walking to a boundary unit. Links are stored as distances, so following
 * one means subtracting it from the unit's own id. The wheel functions size, grow and release the
 * ring, while its users move the positions themselves.
 */
#include "decoder/tree/backtrace.h"

#include <cstring>

namespace orvex {

namespace {

uint8_t* UnitAt(const backtracemanager* s, uint32_t id) {
  return static_cast<uint8_t*>(dpmemblock_ElementAt(s->pool, id));
}

// Units are raw pool bytes with an alignment chosen at creation, so their fields are read and
// written through memcpy.
uint16_t LinkOf(const backtracemanager* s, const uint8_t* unit) {
  uint16_t v;
  std::memcpy(&v, unit + s->linkOffset, sizeof v);
  return v;
}

void SetLink(const backtracemanager* s, uint8_t* unit, uint16_t v) { std::memcpy(unit + s->linkOffset, &v, sizeof v); }

uint32_t FirstWord(const uint8_t* unit) {
  uint32_t v;
  std::memcpy(&v, unit, sizeof v);
  return v;
}

void SetFirstWord(uint8_t* unit, uint32_t v) { std::memcpy(unit, &v, sizeof v); }

uint16_t ParityBits(const backtracemanager* s) { return s->parity != 0 ? kBtParityBit : 0; }

// The link alone cannot tell a frame boundary from the extra unit of a long link. Bit 31 of the
// first word decides, because an extra unit holds a plain distance there.
bool IsFrameBoundary(const backtracemanager* s, uint32_t id) {
  const uint8_t* u = UnitAt(s, id);
  return (LinkOf(s, u) & kBtNoPayload) == kBtNoPayload && (FirstWord(u) & kBtFrameBit) != 0;
}

uint16_t ParityOf(const backtracemanager* s, uint32_t id) { return LinkOf(s, UnitAt(s, id)) & kBtParityBit; }

}  // namespace

Error backtracemanager_Create(OOCAllocator* alloc, backtracemanager** out, uint32_t payloadSize, uint32_t alignment) {
  *out = nullptr;
  if (payloadSize > 250) return err_GenerateErrorArg("payload size");
  if (alignment == 0) alignment = 1;
  backtracemanager* s = nullptr;
  VX_TRY(alloc->CallocArray(1, &s));
  s->alloc = alloc;
  s->payloadSize = static_cast<uint8_t>(payloadSize);
  const uint32_t even = (payloadSize + 1u) & ~1u;
  // The link follows the payload rounded up to an even size, but not before byte 4, because units
  // without payload need their first four bytes for a frame or a distance. With alignment 4, a
  // 6-byte payload gives 6 + 2 = 8 bytes, and a 1-byte payload gives 4 + 2 = 6, rounded up to 8.
  s->linkOffset = static_cast<uint8_t>(even < 4 ? 4 : even);
  const uint32_t raw = s->linkOffset + 2u;
  const uint32_t size = (raw + alignment - 1) / alignment * alignment;
  const Error e = dpmemblock_Create(alloc, size, kBtUnitsPerBlock, &s->pool);
  if (e != kOk) {
    alloc->Free(s);
    return e;
  }
  // One below zero, so that the first IncrementFrame wraps to frame 0.
  s->frameCounter = 0xFFFFFFFFu;
  *out = s;
  return kOk;
}

void backtracemanager_Reset(backtracemanager* s) {
  dpmemblock_Reset(s->pool);
  s->frameCounter = 0xFFFFFFFFu;
  s->parity = 0;
  s->groupOpen = 0;
}

void backtracemanager_Free(backtracemanager* s) {
  if (s == nullptr) return;
  dpmemblock_Free(s->pool);
  s->alloc->Free(s);
}

Error backtracemanager_CreateBacktrace(backtracemanager* s, void** unit, uint32_t predecessor, uint32_t* id) {
  void* a = nullptr;
  uint32_t n = 0;
  VX_TRY(dpmemblock_GetNewElement(s->pool, &a, &n));
  // Unsigned wrap-around lets a missing predecessor work like any other: unit 7 gets distance 8,
  // and GetPreviousBacktrace returns 7 - 8 = 0xFFFFFFFF again.
  const uint32_t distance = n - predecessor;  // predecessor -1 gives n + 1
  if (distance <= kBtMaxShortLink) {
    SetLink(s, static_cast<uint8_t*>(a), static_cast<uint16_t>(distance | ParityBits(s)));
  } else {
    // The unit just taken becomes the long link's extra unit.
    void* b = nullptr;
    uint32_t m = 0;
    const Error e = dpmemblock_GetNewElement(s->pool, &b, &m);
    if (e != kOk) {
      --s->pool->elementCount;  // give the extra unit back
      return e;
    }
    uint8_t* extra = static_cast<uint8_t*>(a);
    // Counted from the second unit, since that is the id the caller gets and GetPreviousBacktrace
    // subtracts from. For n = 40000 and predecessor 100 the extra unit stores 40001 - 100 = 39901.
    SetFirstWord(extra, m - predecessor);
    SetLink(s, extra, static_cast<uint16_t>(kBtNoPayload | ParityBits(s)));
    SetLink(s, static_cast<uint8_t*>(b), static_cast<uint16_t>(kBtLongLink | ParityBits(s)));
    a = b;
    n = m;
  }
  s->groupOpen = 1;
  *unit = a;
  if (id != nullptr) *id = n;
  return kOk;
}

Error backtracemanager_AddBacktrace(backtracemanager* s, const void* payload, uint32_t predecessor, uint32_t* id) {
  void* unit = nullptr;
  VX_TRY(backtracemanager_CreateBacktrace(s, &unit, predecessor, id));
  std::memcpy(unit, payload, s->payloadSize);
  return kOk;
}

// A group without units is not closed again. Two flips in a row would give the next units the
// parity of the previous group and join the two runs.
void backtracemanager_StartGroup(backtracemanager* s) {
  if (s->groupOpen != 0) {
    s->groupOpen = 0;
    s->parity ^= 1;
  }
}

Error backtracemanager_IncrementFrame(backtracemanager* s) {
  backtracemanager_StartGroup(s);
  void* a = nullptr;
  VX_TRY(dpmemblock_GetNewElement(s->pool, &a, nullptr));
  const uint32_t frame = s->frameCounter + 1;
  SetFirstWord(static_cast<uint8_t*>(a), frame | kBtFrameBit);
  SetLink(s, static_cast<uint8_t*>(a), static_cast<uint16_t>(kBtNoPayload | ParityBits(s)));
  s->frameCounter = frame;
  // The boundary counts as a unit of the open group, so a StartGroup before the next word end
  // separates the two.
  s->groupOpen = 1;
  return kOk;
}

Error backtracemanager_GetBacktraceUnit(backtracemanager* s, uint32_t id, void** unit) {
  *unit = nullptr;
  void* a = nullptr;
  VX_TRY(dpmemblock_GetElement(s->pool, id, &a));
  if ((LinkOf(s, static_cast<uint8_t*>(a)) & kBtNoPayload) != kBtNoPayload) *unit = a;
  return kOk;
}

uint32_t backtracemanager_GetBacktraceUnitCheckGroupBoundary(backtracemanager* s, uint32_t id, void** unit) {
  *unit = nullptr;
  if (id >= s->pool->elementCount) return kBtNoSuchUnit;
  uint8_t* a = UnitAt(s, id);
  const uint16_t link = LinkOf(s, a);
  if ((link & kBtNoPayload) != kBtNoPayload) *unit = a;
  return (link & kBtParityBit) != 0 ? 2 : 1;
}

Error backtracemanager_GetPreviousBacktrace(backtracemanager* s, uint32_t id, uint32_t* predecessor) {
  void* a = nullptr;
  VX_TRY(dpmemblock_GetElement(s->pool, id, &a));
  const uint16_t link = LinkOf(s, static_cast<uint8_t*>(a)) & kBtNoPayload;
  if (link < kBtLongLink) {
    *predecessor = id - link;
    return kOk;
  }
  if (link == kBtLongLink && id > 0) {
    *predecessor = id - FirstWord(UnitAt(s, id - 1));
    return kOk;
  }
  return err_GenerateErrorInternal();
}

// Walks back from the unit before id to the nearest boundary, so the id of a boundary itself gives
// the frame before it. Without a boundary the result is 0.
uint32_t backtracemanager_GetFrame(backtracemanager* s, uint32_t id) {
  uint32_t i = id < s->pool->elementCount ? id : s->pool->elementCount;
  while (i > 0) {
    --i;
    if (IsFrameBoundary(s, i)) return FirstWord(UnitAt(s, i)) & ~kBtFrameBit;
  }
  return 0;
}

void backtracemanager_GetFrameGroup(backtracemanager* s, uint32_t id, uint32_t* first, uint32_t* last) {
  const uint32_t count = s->pool->elementCount;
  uint32_t i = id < count ? id : count;
  *first = 0;
  while (i > 0) {
    --i;
    if (IsFrameBoundary(s, i)) {
      *first = i + 1;
      break;
    }
  }
  *last = count - 1;
  for (uint32_t j = id; j < count; ++j) {
    if (IsFrameBoundary(s, j)) {
      *last = j - 1;
      break;
    }
  }
}

// Spreads from id in both directions while the parity stays the same: with parities 0 1 1 0 for
// units 0 to 3, id 2 gives 1 to 2.
void backtracemanager_GetGroup(backtracemanager* s, uint32_t id, uint32_t* first, uint32_t* last) {
  const uint32_t count = s->pool->elementCount;
  if (id >= count) {
    *first = *last = id;
    return;
  }
  const uint16_t p = ParityOf(s, id);
  uint32_t a = id, b = id;
  while (a > 0 && ParityOf(s, a - 1) == p) --a;
  while (b + 1 < count && ParityOf(s, b + 1) == p) ++b;
  *first = a;
  *last = b;
}

uint32_t backtracemanager_GetNextBacktraceID(const backtracemanager* s) { return s->pool->elementCount; }

uint16_t backtracemanager_Link(const backtracemanager* s, uint32_t id) { return LinkOf(s, UnitAt(s, id)); }

void wheelex_Init(wheelex* w, OOCAllocator* alloc) {
  w->start = w->read = w->write = w->last = nullptr;
  w->alloc = alloc;
}

uint32_t wheelex_Size(const wheelex* w) {
  return w->start == nullptr ? 0 : static_cast<uint32_t>(w->last - w->start) + 1;
}

uint32_t wheelex_NumberOfItems(const wheelex* w) {
  if (w->start == nullptr) return 0;
  // Equal positions count as empty, so the ring has to grow before write meets read on a full one.
  const ptrdiff_t d = w->write - w->read;
  return static_cast<uint32_t>(d < 0 ? d + static_cast<ptrdiff_t>(wheelex_Size(w)) : d);
}

Error wheelex_ExtendNodeWheel(wheelex* w, void*** write, void*** read) {
  if (w->start == nullptr) {
    void** b = nullptr;
    VX_TRY(w->alloc->CallocArray(kWheelFirstSlots, &b));
    w->start = w->read = w->write = b;
    w->last = b + kWheelFirstSlots - 1;
    *write = *read = b;
    return kOk;
  }
  const uint32_t size = wheelex_Size(w);
  void** b = nullptr;
  VX_TRY(w->alloc->CallocArray(size_t{size} + kWheelGrowthSlots, &b));
  // The whole old ring, oldest (at the read position) first.
  const uint32_t tail = static_cast<uint32_t>(w->last - *read) + 1;
  // Copying starts at the caller's *read, which may differ from w->read, and takes every old slot
  // as used. With 256 slots and *read at slot 250, the last 6 slots are copied first, then the 250
  // before them, and write lands at 256.
  std::memcpy(b, *read, sizeof(void*) * tail);
  std::memcpy(b + tail, w->start, sizeof(void*) * (size - tail));
  w->alloc->Free(w->start);
  w->start = b;
  w->last = b + size + kWheelGrowthSlots - 1;
  w->read = b;
  w->write = b + size;
  *read = w->read;
  *write = w->write;
  return kOk;
}

void wheelex_Clear(wheelex* w) {
  w->alloc->Free(w->start);
  w->start = w->read = w->write = w->last = nullptr;
}

}  // namespace orvex
