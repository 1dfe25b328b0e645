// The backtrace store and the node wheel that the tree decoders share.
//
// Backtrace store (backtracemanager): the word-end history of one utterance
// as an append-only sequence of units numbered 0, 1, 2, ... in creation
// order. A unit holds a payload its user defines, then at the link offset a
// u16 link to its predecessor:
//   bits 0-14 up to 32765: distance back to the predecessor;
//   bits 0-14 = 32766: long link, the 32-bit distance is the first word of
//     the unit just before (the long link's extra unit);
//   bits 0-14 = 0x7FFF: a unit without payload: a frame boundary when its
//     first word has bit 31 set (bits 0-30: the frame), else the extra unit
//     of a long link;
//   bit 15: the group parity. All units made between two group starts share
//     one parity, so the word ends that competed at one point of the search
//     are a run of consecutive units.
//
// Node wheel (wheelex): a growable ring of pointers through which a decoder
// walks the nodes of the current frame while appending those of the next.
#ifndef ORVEX_DECODER_TREE_BACKTRACE_H
#define ORVEX_DECODER_TREE_BACKTRACE_H

#include <cstdint>

#include "component/pools/dpmemblock.h"
#include "platform/allocator.h"
#include "platform/error.h"

namespace orvex {

constexpr uint16_t kBtMaxShortLink = 32765;
constexpr uint16_t kBtLongLink = 32766;
constexpr uint16_t kBtNoPayload = 0x7FFF;
constexpr uint16_t kBtParityBit = 0x8000;
constexpr uint32_t kBtFrameBit = 0x80000000u;
constexpr uint32_t kBtNoPredecessor = 0xFFFFFFFFu;
// Units per pool block requested (the pool rounds up to 2048).
constexpr uint32_t kBtUnitsPerBlock = 2000;
// What GetBacktraceUnitCheckGroupBoundary gives for an id beyond the store.
constexpr uint32_t kBtNoSuchUnit = 3;

struct backtracemanager {
  dpmemblock* pool;
  OOCAllocator* alloc;
  uint8_t parity;
  uint8_t groupOpen;
  uint8_t linkOffset;
  uint8_t payloadSize;
  uint32_t frameCounter;
};

Error backtracemanager_Create(OOCAllocator* alloc, backtracemanager** out, uint32_t payloadSize, uint32_t alignment);
void backtracemanager_Reset(backtracemanager* store);
void backtracemanager_Free(backtracemanager* store);
// Appends a unit linked to the predecessor (kBtNoPredecessor for none) with
// the current parity; the caller fills the payload at *unit.
Error backtracemanager_CreateBacktrace(backtracemanager* store, void** unit, uint32_t predecessor, uint32_t* id);
Error backtracemanager_AddBacktrace(backtracemanager* store, const void* payload, uint32_t predecessor, uint32_t* id);
Error backtracemanager_IncrementFrame(backtracemanager* store);
void backtracemanager_StartGroup(backtracemanager* store);
// Null for a unit without payload.
Error backtracemanager_GetBacktraceUnit(backtracemanager* store, uint32_t id, void** unit);
// kBtNoSuchUnit with null for an id beyond the store, else parity + 1.
uint32_t backtracemanager_GetBacktraceUnitCheckGroupBoundary(backtracemanager* store, uint32_t id, void** unit);
Error backtracemanager_GetPreviousBacktrace(backtracemanager* store, uint32_t id, uint32_t* predecessor);
uint32_t backtracemanager_GetFrame(backtracemanager* store, uint32_t id);
void backtracemanager_GetFrameGroup(backtracemanager* store, uint32_t id, uint32_t* first, uint32_t* last);
void backtracemanager_GetGroup(backtracemanager* store, uint32_t id, uint32_t* first, uint32_t* last);
uint32_t backtracemanager_GetNextBacktraceID(const backtracemanager* store);
// The link word of a unit the caller knows to exist.
uint16_t backtracemanager_Link(const backtracemanager* store, uint32_t id);

// Slots of the first ring, and what every growth adds.
constexpr uint32_t kWheelFirstSlots = 256;
constexpr uint32_t kWheelGrowthSlots = 200;

struct wheelex {
  void** start;
  void** read;
  void** write;
  void** last;
  OOCAllocator* alloc;
};

void wheelex_Init(wheelex* wheel, OOCAllocator* alloc);
// First call: 256 slots, read and write at the start. Later calls: 200 more
// slots; the ring is copied from *read on (oldest first), *read becomes the
// new start and *write the slot after the copied ones. On failure the wheel
// stays as it was.
Error wheelex_ExtendNodeWheel(wheelex* wheel, void*** write, void*** read);
uint32_t wheelex_Size(const wheelex* wheel);
uint32_t wheelex_NumberOfItems(const wheelex* wheel);
void wheelex_Clear(wheelex* wheel);
// The slot after p, wrapping at the last slot.
inline void** wheelex_Next(const wheelex* wheel, void** p) { return p == wheel->last ? wheel->start : p + 1; }

}  // namespace orvex

#endif
