// The backtrace store's links, frames and groups, and the node wheel's growth.
#include "decoder/tree/backtrace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/test_heap.h"

using namespace orvex;

namespace {

struct Payload {
  uint32_t node;
  int16_t score;
};

// Owns one store with 6-byte payloads. It frees into the heap it was built on, so declare it after
// the TestHeap: locals are destroyed in reverse order.
class Store {
 public:
  // EXPECT and not ASSERT, since a fatal assertion returns from the function and cannot be used in
  // a constructor.
  explicit Store(TestHeap& heap) { EXPECT_EQ(backtracemanager_Create(&heap.Allocator(), &s, 6, 4), kOk); }
  ~Store() { backtracemanager_Free(s); }
  // Packs node and score by memcpy into 6 contiguous bytes, as a struct of the two would be padded
  // to 8. If the add fails, the test is marked failed and 0 comes back, which is also the id of
  // the first unit.
  uint32_t Add(uint32_t node, int16_t score, uint32_t predecessor) {
    uint8_t p[6];
    std::memcpy(p, &node, 4);
    std::memcpy(p + 4, &score, 2);
    uint32_t id = 0;
    EXPECT_EQ(backtracemanager_AddBacktrace(s, p, predecessor, &id), kOk);
    return id;
  }
  uint32_t Previous(uint32_t id) {
    uint32_t p = 0;
    EXPECT_EQ(backtracemanager_GetPreviousBacktrace(s, id, &p), kOk);
    return p;
  }
  backtracemanager* s = nullptr;
};

TEST(Backtrace, UnitLayoutOfTheLexicalTreeDecoder) {
  TestHeap heap;
  Store st(heap);
  EXPECT_EQ(st.s->linkOffset, 6);
  // 6 payload bytes plus a 2-byte link.
  EXPECT_EQ(st.s->pool->unitSize, 8u);
  EXPECT_EQ(st.s->pool->elementsPerBlock, 2048u);
  backtracemanager* small = nullptr;
  ASSERT_EQ(backtracemanager_Create(&heap.Allocator(), &small, 1, 4), kOk);
  EXPECT_EQ(small->linkOffset, 4);  // at least one word for the boundary
  backtracemanager_Free(small);
}

// Links at the short-link limit and just past it; the long link takes an
// extra unit whose id is reserved in the id sequence.
TEST(Backtrace, ShortAndLongLinks) {
  struct Case {
    uint32_t distance;
    bool longLink;
  };
  // With distance 32766 the fillers take ids 1 to 32765. The next unit would get id 32766, but the
  // long link takes that one for its extra unit, so the returned id is 32767.
  for (const Case c : {Case{1, false}, Case{32765, false}, Case{32766, true}, Case{40000, true}}) {
    TestHeap heap;
    Store st(heap);
    // The first unit has id 0, so a later unit's id equals its distance back to it.
    const uint32_t first = st.Add(7, 3, kBtNoPredecessor);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(st.Previous(first), kBtNoPredecessor);
    // Fill up so that the next unit lies `distance` ids behind the first.
    for (uint32_t i = 1; i < c.distance; ++i) st.Add(1, 1, i - 1);
    // The fillers each point one id back, so they use short links and reserve no extra ids that
    // would shift this unit.
    const uint32_t id = st.Add(9, 5, first);
    EXPECT_EQ(id, c.longLink ? c.distance + 1 : c.distance) << c.distance;
    EXPECT_EQ(st.Previous(id), first) << c.distance;
    // A short link holds the distance itself; a long one holds only a marker there.
    EXPECT_EQ(backtracemanager_Link(st.s, id) & kBtNoPayload, c.longLink ? kBtLongLink : c.distance);
    // Starts non-null, so a null afterwards proves that the call wrote it.
    void* extra = reinterpret_cast<void*>(1);
    ASSERT_EQ(backtracemanager_GetBacktraceUnit(st.s, id - 1, &extra), kOk);
    EXPECT_EQ(extra == nullptr, c.longLink) << c.distance;
    void* unit = nullptr;
    ASSERT_EQ(backtracemanager_GetBacktraceUnit(st.s, id, &unit), kOk);
    ASSERT_NE(unit, nullptr);
    uint32_t node = 0;
    std::memcpy(&node, unit, 4);
    EXPECT_EQ(node, 9u);
  }
}

// The ids run: 0 before any boundary, 1 boundary, 2 and 3 in frame 0, 4 boundary, 5 in frame 1.
// Boundaries use up ids like ordinary units but have no payload.
TEST(Backtrace, FramesAndFrameGroups) {
  TestHeap heap;
  Store st(heap);
  const uint32_t u0 = st.Add(0xFFFFFF, 0, kBtNoPredecessor);
  EXPECT_EQ(backtracemanager_GetFrame(st.s, u0), 0u);  // no boundary before it
  ASSERT_EQ(backtracemanager_IncrementFrame(st.s), kOk);  // id 1, frame 0
  void* unit = reinterpret_cast<void*>(1);
  ASSERT_EQ(backtracemanager_GetBacktraceUnit(st.s, 1, &unit), kOk);
  EXPECT_EQ(unit, nullptr);
  EXPECT_EQ(st.s->frameCounter, 0u);
  const uint32_t a = st.Add(1, 10, u0);  // 2
  const uint32_t b = st.Add(2, 12, u0);  // 3
  ASSERT_EQ(backtracemanager_IncrementFrame(st.s), kOk);  // id 4, frame 1
  const uint32_t c = st.Add(3, 20, a);   // 5
  EXPECT_EQ(backtracemanager_GetFrame(st.s, a), 0u);
  EXPECT_EQ(backtracemanager_GetFrame(st.s, c), 1u);
  uint32_t first = 0, last = 0;
  // The group is what lies between boundaries 1 and 4, both excluded.
  backtracemanager_GetFrameGroup(st.s, b, &first, &last);
  EXPECT_EQ(first, 2u);
  EXPECT_EQ(last, 3u);
  backtracemanager_GetFrameGroup(st.s, c, &first, &last);
  EXPECT_EQ(first, 5u);
  EXPECT_EQ(last, 5u);  // no boundary follows: the store's last id
  // An id past the end yields the last group, here just unit 5.
  backtracemanager_GetFrameGroup(st.s, 99, &first, &last);
  EXPECT_EQ(first, 5u);
  EXPECT_EQ(last, 5u);
  backtracemanager_GetFrameGroup(st.s, u0, &first, &last);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(last, 0u);
  EXPECT_EQ(backtracemanager_GetNextBacktraceID(st.s), 6u);
  backtracemanager_Reset(st.s);
  EXPECT_EQ(backtracemanager_GetNextBacktraceID(st.s), 0u);
  // One below zero in unsigned arithmetic, so that the first IncrementFrame wraps the counter to
  // frame 0.
  EXPECT_EQ(st.s->frameCounter, 0xFFFFFFFFu);
  ASSERT_EQ(backtracemanager_IncrementFrame(st.s), kOk);
  EXPECT_EQ(st.s->frameCounter, 0u);
}

// Groups are runs of neighbouring ids with equal parity, here 0 | 1, 2 | 3.
TEST(Backtrace, GroupsByParity) {
  TestHeap heap;
  Store st(heap);
  st.Add(0, 0, kBtNoPredecessor);          // 0, parity 0
  backtracemanager_StartGroup(st.s);       // flips to 1
  backtracemanager_StartGroup(st.s);       // nothing added: no flip
  // A second flip would bring the parity back to 0, and units 1 and 2 would merge with unit 0.
  EXPECT_EQ(st.s->parity, 1);
  st.Add(1, 1, 0);                         // 1
  st.Add(2, 2, 0);                         // 2
  backtracemanager_StartGroup(st.s);       // flips to 0
  st.Add(3, 3, 1);                         // 3
  uint32_t first = 0, last = 0;
  backtracemanager_GetGroup(st.s, 2, &first, &last);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(last, 2u);
  backtracemanager_GetGroup(st.s, 3, &first, &last);
  EXPECT_EQ(first, 3u);
  EXPECT_EQ(last, 3u);
  void* unit = nullptr;
  // Unit 1 shares its group with unit 2 and gives 2; unit 3, alone in its group, gives 1. Id 4 has
  // not been handed out, so it gives kBtNoSuchUnit and a null unit.
  EXPECT_EQ(backtracemanager_GetBacktraceUnitCheckGroupBoundary(st.s, 1, &unit), 2u);
  EXPECT_NE(unit, nullptr);
  EXPECT_EQ(backtracemanager_GetBacktraceUnitCheckGroupBoundary(st.s, 3, &unit), 1u);
  EXPECT_EQ(backtracemanager_GetBacktraceUnitCheckGroupBoundary(st.s, 4, &unit), kBtNoSuchUnit);
  EXPECT_EQ(unit, nullptr);
  // A frame start opens the group, so the next start flips even when no
  // word end follows the boundary.
  ASSERT_EQ(backtracemanager_IncrementFrame(st.s), kOk);  // closes (flip to 1), boundary with parity 1
  backtracemanager_StartGroup(st.s);
  EXPECT_EQ(st.s->parity, 0);
}

TEST(Backtrace, FailedAllocationLeavesTheStore) {
  EXPECT_GT(AllocFailureSweep([](OOCAllocator& alloc) -> Error {
              backtracemanager* s = nullptr;
              // Returning early is right only here: no store exists yet. Later errors are kept in
              // e so that the store is freed first.
              VX_TRY(backtracemanager_Create(&alloc, &s, 6, 4));
              uint8_t p[6] = {};
              uint32_t id = 0;
              Error e = backtracemanager_AddBacktrace(s, p, kBtNoPredecessor, &id);
              if (e == kOk) e = backtracemanager_IncrementFrame(s);
              backtracemanager_Free(s);
              return e;
            }),
            0u);
}

// A full ring of 256 slots read from its middle grows to 456 slots with the
// oldest entry first.
TEST(Wheel, GrowthKeepsTheOrder) {
  TestHeap heap;
  wheelex w;
  wheelex_Init(&w, &heap.Allocator());
  EXPECT_EQ(wheelex_Size(&w), 0u);
  void** write = nullptr;
  void** read = nullptr;
  ASSERT_EQ(wheelex_ExtendNodeWheel(&w, &write, &read), kOk);
  ASSERT_EQ(wheelex_Size(&w), 256u);
  std::vector<int> items(256);
  // Starting at slot 100, items 0 to 155 fill slots 100 to 255, then the writer wraps and items
  // 156 to 255 fill slots 0 to 99.
  read = w.start + 100;
  write = read;
  for (int i = 0; i < 256; ++i) {
    *write = &items[i];
    write = wheelex_Next(&w, write);
  }
  EXPECT_EQ(write, read);  // full
  heap.FailAt(1);
  // The failing call gets copies, which shows that it leaves the caller's read position and the
  // wheel's size as they were.
  void** r2 = read;
  void** w2 = write;
  EXPECT_NE(wheelex_ExtendNodeWheel(&w, &w2, &r2), kOk);
  EXPECT_EQ(wheelex_Size(&w), 256u);
  EXPECT_EQ(r2, read);
  heap.FailAt(0);
  // Growing with write equal to read treats the ring as full, not empty. It adds 200 slots and
  // unwraps the items, so item 0 moves from slot 100 to slot 0.
  ASSERT_EQ(wheelex_ExtendNodeWheel(&w, &write, &read), kOk);
  ASSERT_EQ(wheelex_Size(&w), 456u);
  EXPECT_EQ(read, w.start);
  EXPECT_EQ(write, w.start + 256);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(read[i], &items[i]) << i;
  // The extension worked on the local pointers; the count is taken from the wheel's own fields, so
  // they must be stored first.
  w.read = read;
  w.write = write;
  EXPECT_EQ(wheelex_NumberOfItems(&w), 256u);
  w.read = w.start + 300;
  w.write = w.start + 10;
  // Wrapped: 456 - 300 = 156 items up to the end, plus 10 from the start.
  EXPECT_EQ(wheelex_NumberOfItems(&w), 166u);
  wheelex_Clear(&w);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

}  // namespace
