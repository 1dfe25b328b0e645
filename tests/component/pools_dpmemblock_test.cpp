#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "component/pools/dpmemblock.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

struct PoolHolder {
  dpmemblock* pool = nullptr;
  ~PoolHolder() { dpmemblock_Free(pool); }
};

TEST(DpMemBlock, ElementsPerBlockRoundsToPowerOfTwo) {
  struct Case {
    uint32_t request, perBlock, shift;
  };
  const Case cases[] = {{0, 1, 0},      {1, 2, 1},        {2, 2, 1},         {3, 4, 2},
                        {4, 4, 2},      {5, 8, 3},        {8, 8, 3},         {9, 16, 4},
                        {10, 16, 4},    {1000, 1024, 10}, {2000, 2048, 11},  {65536, 65536, 16},
                        {65537, 131072, 17}, {0x80000000u, 0x80000000u, 31}};
  TestHeap heap;
  for (const Case& c : cases) {
    PoolHolder h;
    ASSERT_FALSE(dpmemblock_Create(&heap.Allocator(), 8, c.request, &h.pool)) << c.request;
    EXPECT_EQ(h.pool->elementsPerBlock, c.perBlock) << c.request;
    EXPECT_EQ(h.pool->blockShift, c.shift) << c.request;
    EXPECT_EQ(h.pool->freeListHead, kDpMemBlockNoElement);
    EXPECT_EQ(h.pool->blockCount, 0u);
    EXPECT_EQ(dpmemblock_GetUnitSize(h.pool), 8u);
    EXPECT_EQ(dpmemblock_GetElementCount(h.pool), 0u);
  }
  dpmemblock* pool = nullptr;
  Error e = dpmemblock_Create(&heap.Allocator(), 8, 0x80000001u, &pool);
  EXPECT_EQ(e.Kind(), VX_ERRKIND_ARG);
  EXPECT_EQ(pool, nullptr);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// Elements of 7 bytes, 4 per block: most elements are unaligned, and 45
// elements need 12 blocks, so the block table grows from 10 to 20 entries.
TEST(DpMemBlock, IdsMapToStableAddressesAcrossGrowth) {
  TestHeap heap;
  PoolHolder h;
  ASSERT_FALSE(dpmemblock_Create(&heap.Allocator(), 7, 4, &h.pool));
  dpmemblock* pool = h.pool;
  std::vector<uint8_t*> addresses;
  for (uint32_t n = 0; n < 45; ++n) {
    void* a = nullptr;
    uint32_t id = 0xDEAD;
    ASSERT_FALSE(dpmemblock_GetNewElement(pool, &a, &id));
    EXPECT_EQ(id, n);
    std::memset(a, static_cast<int>(n + 1), 7);
    addresses.push_back(static_cast<uint8_t*>(a));
    if (n == 3) {
      EXPECT_EQ(pool->blockCount, 1u);
    }
    if (n == 4) {
      EXPECT_EQ(pool->blockCount, 2u);
    }
    if (n == 39) {
      EXPECT_EQ(pool->blockTableCapacity, 10u);
    }
    if (n == 40) {
      EXPECT_EQ(pool->blockTableCapacity, 20u);
    }
  }
  EXPECT_EQ(pool->blockCount, 12u);
  EXPECT_EQ(pool->elementCapacity, 48u);
  EXPECT_EQ(dpmemblock_GetElementCount(pool), 45u);
  for (uint32_t n = 0; n < 45; ++n) {
    uint8_t* expected = pool->blockTable[n >> 2] + (n & 3) * 7;
    EXPECT_EQ(addresses[n], expected) << n;
    EXPECT_EQ(dpmemblock_ElementAt(pool, n), expected) << n;
    void* a = nullptr;
    ASSERT_FALSE(dpmemblock_GetElement(pool, n, &a));
    EXPECT_EQ(a, expected);
    for (int b = 0; b < 7; ++b) ASSERT_EQ(addresses[n][b], n + 1) << n;
  }
  // 12 blocks, the block table and the record.
  EXPECT_EQ(heap.LiveBlocks(), 14u);
  uint32_t last = 0;
  ASSERT_FALSE(dpmemblock_GetLastElementID(pool, &last));
  EXPECT_EQ(last, 44u);
  // The optional id may be omitted.
  void* a = nullptr;
  ASSERT_FALSE(dpmemblock_GetNewElement(pool, &a, nullptr));
  EXPECT_EQ(a, dpmemblock_ElementAt(pool, 45));
}

TEST(DpMemBlock, LookupsOutsideTheHandedOutIdsAreInternalErrors) {
  TestHeap heap;
  PoolHolder h;
  ASSERT_FALSE(dpmemblock_Create(&heap.Allocator(), 4, 8, &h.pool));
  uint32_t id = 77;
  void* a = nullptr;
  EXPECT_EQ(dpmemblock_GetLastElementID(h.pool, &id).Kind(), VX_ERRKIND_INTERNAL);
  EXPECT_EQ(id, 77u);
  EXPECT_EQ(dpmemblock_GetElement(h.pool, 0, &a).Kind(), VX_ERRKIND_INTERNAL);
  ASSERT_FALSE(dpmemblock_GetNewElement(h.pool, &a, nullptr));
  // Id 1 lies in the allocated block but has not been handed out.
  EXPECT_EQ(dpmemblock_GetElement(h.pool, 1, &a).Kind(), VX_ERRKIND_INTERNAL);
  EXPECT_FALSE(dpmemblock_GetElement(h.pool, 0, &a));
  // Returning an id that was never handed out writes nothing.
  dpmemblock_ReturnElement(h.pool, 1);
  dpmemblock_ReturnElement(h.pool, 4000);
  EXPECT_EQ(h.pool->freeListHead, kDpMemBlockNoElement);
}

TEST(DpMemBlock, ReturnedElementsAreReusedLastInFirstOut) {
  TestHeap heap;
  PoolHolder h;
  // 5-byte elements, so the links are stored at unaligned addresses.
  ASSERT_FALSE(dpmemblock_Create(&heap.Allocator(), 5, 4, &h.pool));
  void* a = nullptr;
  for (int i = 0; i < 8; ++i) ASSERT_FALSE(dpmemblock_GetNewElement(h.pool, &a, nullptr));
  dpmemblock_ReturnElement(h.pool, 3);
  dpmemblock_ReturnElement(h.pool, 5);
  EXPECT_EQ(h.pool->freeListHead, 5u);
  uint32_t link = 0;
  std::memcpy(&link, dpmemblock_ElementAt(h.pool, 5), 4);
  EXPECT_EQ(link, 3u);

  uint32_t id = 0;
  ASSERT_FALSE(dpmemblock_GetNewElementWithReUse(h.pool, &a, &id));
  EXPECT_EQ(id, 5u);
  EXPECT_EQ(a, dpmemblock_ElementAt(h.pool, 5));
  ASSERT_FALSE(dpmemblock_GetNewElementWithReUse(h.pool, &a, &id));
  EXPECT_EQ(id, 3u);
  EXPECT_EQ(h.pool->freeListHead, kDpMemBlockNoElement);
  // Empty list: appends, also without an id out-parameter.
  ASSERT_FALSE(dpmemblock_GetNewElementWithReUse(h.pool, &a, nullptr));
  EXPECT_EQ(a, dpmemblock_ElementAt(h.pool, 8));
  EXPECT_EQ(dpmemblock_GetElementCount(h.pool), 9u);
}

TEST(DpMemBlock, ElementsBelowFourBytesKeepNoFreeList) {
  TestHeap heap;
  PoolHolder h;
  ASSERT_FALSE(dpmemblock_Create(&heap.Allocator(), 2, 4, &h.pool));
  void* a = nullptr;
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(dpmemblock_GetNewElement(h.pool, &a, nullptr));
  std::memset(dpmemblock_ElementAt(h.pool, 1), 0xAB, 2);
  std::memset(dpmemblock_ElementAt(h.pool, 2), 0xCD, 2);
  dpmemblock_ReturnElement(h.pool, 1);
  EXPECT_EQ(h.pool->freeListHead, kDpMemBlockNoElement);
  // The neighbour was not overwritten by a 4-byte link.
  EXPECT_EQ(static_cast<uint8_t*>(dpmemblock_ElementAt(h.pool, 2))[0], 0xCD);
  uint32_t id = 0;
  ASSERT_FALSE(dpmemblock_GetNewElementWithReUse(h.pool, &a, &id));
  EXPECT_EQ(id, 3u);
}

TEST(DpMemBlock, ResetEmptiesThePoolAndIdsRestartAtZero) {
  TestHeap heap;
  PoolHolder h;
  ASSERT_FALSE(dpmemblock_Create(&heap.Allocator(), 8, 2, &h.pool));
  void* a = nullptr;
  for (int i = 0; i < 30; ++i) ASSERT_FALSE(dpmemblock_GetNewElement(h.pool, &a, nullptr));
  dpmemblock_ReturnElement(h.pool, 4);
  dpmemblock_Reset(h.pool);
  EXPECT_EQ(heap.LiveBlocks(), 1u);  // only the record
  EXPECT_EQ(h.pool->blockCount, 0u);
  EXPECT_EQ(h.pool->blockTableCapacity, 0u);
  EXPECT_EQ(h.pool->elementCapacity, 0u);
  EXPECT_EQ(h.pool->freeListHead, kDpMemBlockNoElement);
  EXPECT_EQ(h.pool->elementsPerBlock, 2u);
  EXPECT_EQ(dpmemblock_GetUnitSize(h.pool), 8u);
  uint32_t id = 99;
  ASSERT_FALSE(dpmemblock_GetNewElementWithReUse(h.pool, &a, &id));
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(h.pool->blockTableCapacity, 10u);
}

// Emptying keeps the blocks: ids restart at 0 at the old addresses, the
// returned elements are forgotten, and no block is asked for again until
// the pool grows past what it held (one block more asks once).
TEST(DpMemBlock, EmptyKeepsTheBlocksForTheNextFill) {
  TestHeap heap;
  PoolHolder h;
  ASSERT_FALSE(dpmemblock_Create(&heap.Allocator(), 8, 4, &h.pool));
  void* a = nullptr;
  std::vector<void*> first;
  for (int i = 0; i < 10; ++i) {
    ASSERT_FALSE(dpmemblock_GetNewElement(h.pool, &a, nullptr));
    first.push_back(a);
  }
  dpmemblock_ReturnElement(h.pool, 4);
  const size_t live = heap.LiveBlocks();
  dpmemblock_Empty(h.pool);
  EXPECT_EQ(dpmemblock_GetElementCount(h.pool), 0u);
  EXPECT_EQ(h.pool->freeListHead, kDpMemBlockNoElement);
  EXPECT_EQ(h.pool->blockCount, 3u);
  const uint64_t before = heap.TotalAllocations();
  for (uint32_t i = 0; i < 12; ++i) {
    uint32_t id = 99;
    ASSERT_FALSE(dpmemblock_GetNewElementWithReUse(h.pool, &a, &id));
    EXPECT_EQ(id, i);
    if (i < first.size()) {
      EXPECT_EQ(a, first[i]);
    }
  }
  EXPECT_EQ(heap.TotalAllocations() - before, 0u);
  EXPECT_EQ(heap.LiveBlocks(), live);
  ASSERT_FALSE(dpmemblock_GetNewElement(h.pool, &a, nullptr));
  EXPECT_EQ(heap.TotalAllocations() - before, 1u);
  EXPECT_EQ(h.pool->blockCount, 4u);
  dpmemblock_Free(h.pool);
  h.pool = nullptr;
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// A user may lower the count to drop the newest elements; they come back
// with their memory as it was left.
TEST(DpMemBlock, LoweredCountHandsOutDroppedIdsAgain) {
  TestHeap heap;
  PoolHolder h;
  ASSERT_FALSE(dpmemblock_Create(&heap.Allocator(), 4, 4, &h.pool));
  void* a = nullptr;
  for (uint32_t i = 0; i < 6; ++i) {
    ASSERT_FALSE(dpmemblock_GetNewElement(h.pool, &a, nullptr));
    std::memcpy(a, &i, 4);
  }
  h.pool->elementCount = 3;
  uint32_t id = 0, v = 0;
  ASSERT_FALSE(dpmemblock_GetNewElement(h.pool, &a, &id));
  std::memcpy(&v, a, 4);
  EXPECT_EQ(id, 3u);
  EXPECT_EQ(v, 3u);
  EXPECT_EQ(h.pool->blockCount, 2u);
}

TEST(DpMemBlock, FailedGrowthLeavesThePoolAsItWas) {
  TestHeap heap;
  PoolHolder h;
  ASSERT_FALSE(dpmemblock_Create(&heap.Allocator(), 16, 4, &h.pool));
  void* a = nullptr;
  // 40 elements fill 10 blocks and the first block table.
  for (int i = 0; i < 40; ++i) ASSERT_FALSE(dpmemblock_GetNewElement(h.pool, &a, nullptr));
  uint8_t** table = h.pool->blockTable;
  size_t live = heap.LiveBlocks();
  // The first failure hits the new block, the second the table growth.
  for (uint64_t failAt : {1u, 2u}) {
    heap.FailAt(failAt);
    uint32_t id = 1234;
    Error e = dpmemblock_GetNewElementWithReUse(h.pool, &a, &id);
    EXPECT_EQ(e.Kind(), VX_ERRKIND_RESOURCE) << failAt;
    EXPECT_EQ(id, 1234u);
    EXPECT_EQ(dpmemblock_GetElementCount(h.pool), 40u);
    EXPECT_EQ(h.pool->blockCount, 10u);
    EXPECT_EQ(h.pool->blockTableCapacity, 10u);
    EXPECT_EQ(h.pool->elementCapacity, 40u);
    EXPECT_EQ(h.pool->blockTable, table);
    EXPECT_EQ(heap.LiveBlocks(), live);
  }
  heap.FailAt(0);
  uint32_t id = 0;
  ASSERT_FALSE(dpmemblock_GetNewElement(h.pool, &a, &id));
  EXPECT_EQ(id, 40u);
}

// Ids stay below 0xFFFFFFFF, the free-list end marker: a block that would
// hand out that id is a limit error and the pool stays as it was. Zero-size
// elements make huge blocks cost one byte each, so the last ids are reached
// with a few blocks.
TEST(DpMemBlock, IdsNeverReachTheFreeListMarker) {
  struct Case {
    uint32_t perBlock;
    uint32_t blocksThatFit;  // the last id handed out would be blocks * perBlock - 1
  } cases[] = {{0x80000000u, 1}, {0x10000000u, 15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.perBlock);
    TestHeap heap;
    PoolHolder h;
    ASSERT_FALSE(dpmemblock_Create(&heap.Allocator(), 0, c.perBlock, &h.pool));
    for (uint32_t b = 0; b < c.blocksThatFit; ++b)
      ASSERT_FALSE(dpmemblock_ExtendBlock(h.pool)) << b;
    const uint32_t capacity = c.blocksThatFit * c.perBlock;
    EXPECT_EQ(h.pool->elementCapacity, capacity);
    EXPECT_LT(capacity - 1, kDpMemBlockNoElement);
    uint8_t** table = h.pool->blockTable;
    size_t live = heap.LiveBlocks();
    heap.FailAt(0);  // restarts the count of allocation attempts
    Error e = dpmemblock_ExtendBlock(h.pool);
    EXPECT_EQ(e.Kind(), VX_ERRKIND_LIMIT);
    EXPECT_EQ(heap.Allocations(), 0u);
    EXPECT_EQ(h.pool->blockCount, c.blocksThatFit);
    EXPECT_EQ(h.pool->elementCapacity, capacity);
    EXPECT_EQ(h.pool->blockTable, table);
    EXPECT_EQ(heap.LiveBlocks(), live);
    // The pool still hands out its first ids.
    void* a = nullptr;
    uint32_t id = 99;
    ASSERT_FALSE(dpmemblock_GetNewElement(h.pool, &a, &id));
    EXPECT_EQ(id, 0u);
  }
}

TEST(DpMemBlock, EveryAllocationFailureIsCleanedUp) {
  uint64_t points = AllocFailureSweep([](OOCAllocator& alloc) -> Error {
    dpmemblock* pool = nullptr;
    VX_TRY(dpmemblock_Create(&alloc, 3, 2, &pool));
    Error e;
    void* a = nullptr;
    for (int i = 0; i < 25 && !e; ++i) e = dpmemblock_GetNewElement(pool, &a, nullptr);
    dpmemblock_Free(pool);
    return e;
  });
  // Record, 13 blocks, first table and one growth.
  EXPECT_EQ(points, 16u);
}

}  // namespace

}  // namespace orvex
