#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "component/pools/fastallo.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

struct FastAlloHolder {
  fastallo rec;
  explicit FastAlloHolder(OOCAllocator& alloc, uint16_t chunk) { fastallo_Init(&rec, &alloc, chunk); }
  ~FastAlloHolder() { fastallo_Terminate(&rec); }
  uint8_t* Carve(uint32_t words) {
    Error e;
    void* p = fastallo_AllocateMemoryFromChunk(&rec, words, &e);
    EXPECT_FALSE(e) << words;
    EXPECT_NE(p, nullptr) << words;
    return static_cast<uint8_t*>(p);
  }
};

void* NextFree(void* block) {
  void* next;
  std::memcpy(&next, block, sizeof next);
  return next;
}

TEST(FastAllo, InitClearsTheRecordAndAllocatesNothing) {
  TestHeap heap;
  fastallo rec;
  std::memset(&rec, 0x5A, sizeof rec);
  fastallo_Init(&rec, &heap.Allocator(), 1024);
  EXPECT_EQ(rec.alloc, &heap.Allocator());
  EXPECT_EQ(rec.chunkSizeBytes, 1024u);
  EXPECT_EQ(rec.wordsLeft, 0u);
  EXPECT_EQ(rec.chunkCount, 0u);
  EXPECT_EQ(rec.chunkTable, nullptr);
  for (void* head : rec.freeLists) EXPECT_EQ(head, nullptr);
  EXPECT_EQ(heap.TotalAllocations(), 0u);
  fastallo_Terminate(&rec);
}

TEST(FastAllo, SizesOutsideOneToSixtyFourGiveNullWithoutError) {
  TestHeap heap;
  FastAlloHolder f(heap.Allocator(), 1024);
  for (uint32_t words : {0u, 65u, 1000u}) {
    Error e = err_GenerateErrorInternal();
    EXPECT_EQ(fastallo_AllocateMemoryFromChunk(&f.rec, words, &e), nullptr) << words;
    EXPECT_FALSE(e) << words;
  }
  EXPECT_EQ(heap.TotalAllocations(), 0u);
  EXPECT_NE(f.Carve(64), nullptr);
}

// A 1024-byte chunk holds 256 words: 200 + 100 words leave a rest of 56
// words that goes to the list of 56 words when the second chunk opens.
TEST(FastAllo, RestOfAChunkGoesToTheListOfItsSize) {
  TestHeap heap;
  FastAlloHolder f(heap.Allocator(), 1024);
  uint8_t* a = f.Carve(50);
  uint8_t* b = f.Carve(50);
  uint8_t* c = f.Carve(50);
  uint8_t* d = f.Carve(50);
  EXPECT_EQ(b, a + 200);
  EXPECT_EQ(c, a + 400);
  EXPECT_EQ(d, a + 600);
  EXPECT_EQ(f.rec.wordsLeft, 56u);
  uint8_t* e = f.Carve(60);
  EXPECT_EQ(f.rec.chunkCount, 2u);
  EXPECT_EQ(static_cast<void*>(e), f.rec.chunkTable[1]);
  EXPECT_EQ(f.rec.freeLists[56], static_cast<void*>(a + 800));
  EXPECT_EQ(NextFree(f.rec.freeLists[56]), nullptr);
  EXPECT_EQ(f.rec.wordsLeft, 196u);

  // The second chunk's rest of 56 words is linked in front of the first one.
  f.Carve(64);
  f.Carve(64);
  f.Carve(12);
  EXPECT_EQ(f.rec.wordsLeft, 56u);
  f.Carve(64);
  EXPECT_EQ(f.rec.chunkCount, 3u);
  EXPECT_EQ(f.rec.freeLists[56], static_cast<void*>(e + 800));
  EXPECT_EQ(NextFree(e + 800), static_cast<void*>(a + 800));
  for (uint32_t w = 0; w <= kFastAlloMaxWords; ++w) {
    if (w != 56) {
      EXPECT_EQ(f.rec.freeLists[w], nullptr) << w;
    }
  }
}

TEST(FastAllo, ExactFitUsesUpTheChunkWithoutARest) {
  TestHeap heap;
  FastAlloHolder f(heap.Allocator(), 1024);
  for (int i = 0; i < 4; ++i) f.Carve(64);
  EXPECT_EQ(f.rec.wordsLeft, 0u);
  f.Carve(2);
  EXPECT_EQ(f.rec.chunkCount, 2u);
  for (void* head : f.rec.freeLists) EXPECT_EQ(head, nullptr);
}

// Every block, whatever its size, is aligned for a pointer and does not
// overlap the next one, so users can link any freed block.
TEST(FastAllo, BlocksHoldPointerLinksForEverySize) {
  TestHeap heap;
  FastAlloHolder f(heap.Allocator(), 4096);
  std::vector<std::pair<uint8_t*, uint32_t>> blocks;
  for (uint32_t w = 1; w <= kFastAlloMaxWords; ++w) blocks.push_back({f.Carve(w), w});
  for (auto& [p, w] : blocks) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(void*), 0u) << w;
    std::memset(p, static_cast<int>(w), w * 4);
  }
  // Users push freed blocks and pop them again from the list of their size
  // (which may already hold rests of earlier chunks).
  std::vector<void*> heads(f.rec.freeLists, f.rec.freeLists + kFastAlloMaxWords + 1);
  for (auto& [p, w] : blocks) {
    std::memcpy(p, &f.rec.freeLists[w], sizeof(void*));
    f.rec.freeLists[w] = p;
  }
  for (auto& [p, w] : blocks) {
    void* head = f.rec.freeLists[w];
    EXPECT_EQ(head, static_cast<void*>(p));
    f.rec.freeLists[w] = NextFree(head);
    EXPECT_EQ(f.rec.freeLists[w], heads[w]) << w;
  }
  // Blocks of the same chunk lie in order without overlapping.
  for (size_t i = 0; i + 1 < blocks.size(); ++i) {
    if (blocks[i + 1].first > blocks[i].first) {
      EXPECT_GE(blocks[i + 1].first - blocks[i].first, static_cast<ptrdiff_t>(blocks[i].second * 4));
    }
  }
}

TEST(FastAllo, ChunkTableGrowsBySixtyFourEntries) {
  TestHeap heap;
  FastAlloHolder f(heap.Allocator(), 256);  // one 64-word block per chunk
  for (int i = 0; i < 64; ++i) f.Carve(64);
  EXPECT_EQ(f.rec.chunkTableCapacity, 64u);
  f.Carve(64);
  EXPECT_EQ(f.rec.chunkCount, 65u);
  EXPECT_EQ(f.rec.chunkTableCapacity, 128u);
  EXPECT_EQ(heap.LiveBlocks(), 66u);
  fastallo_Terminate(&f.rec);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
  EXPECT_EQ(f.rec.chunkTable, nullptr);
  EXPECT_EQ(f.rec.chunkCount, 0u);
}

TEST(FastAllo, BlockLargerThanTheChunkIsALimitError) {
  TestHeap heap;
  FastAlloHolder f(heap.Allocator(), 64);  // 16 words
  Error e;
  EXPECT_EQ(fastallo_AllocateMemoryFromChunk(&f.rec, 17, &e), nullptr);
  EXPECT_EQ(e.Kind(), VX_ERRKIND_LIMIT);
  EXPECT_EQ(heap.TotalAllocations(), 0u);
  EXPECT_NE(f.Carve(16), nullptr);
}

TEST(FastAllo, FailedChunkOrTableLeavesTheRecordAsItWas) {
  TestHeap heap;
  FastAlloHolder f(heap.Allocator(), 256);
  for (int i = 0; i < 63; ++i) f.Carve(64);
  f.Carve(40);  // 64th chunk, table now full, 24 words left
  fastallo before = f.rec;
  size_t live = heap.LiveBlocks();
  // The first failure hits the new chunk, the second the table growth.
  for (uint64_t failAt : {1u, 2u}) {
    heap.FailAt(failAt);
    Error e;
    EXPECT_EQ(fastallo_AllocateMemoryFromChunk(&f.rec, 30, &e), nullptr) << failAt;
    EXPECT_EQ(e.Kind(), VX_ERRKIND_RESOURCE) << failAt;
    EXPECT_EQ(std::memcmp(&before, &f.rec, sizeof before), 0) << failAt;
    EXPECT_EQ(heap.LiveBlocks(), live) << failAt;
  }
  heap.FailAt(0);
  f.Carve(30);
  EXPECT_EQ(f.rec.freeLists[24], static_cast<void*>(before.current));
}

TEST(FastAllo, EveryAllocationFailureIsCleanedUp) {
  uint64_t points = AllocFailureSweep([](OOCAllocator& alloc) -> Error {
    fastallo rec;
    fastallo_Init(&rec, &alloc, 256);
    Error e;
    for (int i = 0; i < 70 && !e; ++i) fastallo_AllocateMemoryFromChunk(&rec, 64, &e);
    fastallo_Terminate(&rec);
    return e;
  });
  EXPECT_EQ(points, 72u);  // 70 chunks, first table, one growth
}

}  // namespace

}  // namespace orvex
