#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "component/pools/nbestlist.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

// Elements of 11 bytes with the score at byte 3, so scores are unaligned.
constexpr uint32_t kStride = 11;
constexpr uint32_t kScoreOffset = 3;

struct Elements {
  std::vector<uint8_t> bytes;
  explicit Elements(const std::vector<uint32_t>& scores) : bytes(scores.size() * kStride, 0xEE) {
    for (size_t i = 0; i < scores.size(); ++i) Set(i, scores[i]);
  }
  void Set(size_t i, uint32_t score) { std::memcpy(&bytes[i * kStride + kScoreOffset], &score, 4); }
  uint32_t Get(size_t i) const {
    uint32_t s;
    std::memcpy(&s, &bytes[i * kStride + kScoreOffset], 4);
    return s;
  }
  uint8_t* At(size_t i) { return bytes.data() + i * kStride; }
  // Largest score, lowest index on ties.
  size_t Worst() const {
    size_t w = 0;
    for (size_t i = 1; i < bytes.size() / kStride; ++i)
      if (Get(i) > Get(w)) w = i;
    return w;
  }
};

struct ListHolder {
  OOCAllocator& mem;
  NBestList* list = nullptr;
  explicit ListHolder(OOCAllocator& m) : mem(m) {}
  ~ListHolder() {
    if (list != nullptr) {
      EXPECT_FALSE(OOC_PlacementDeleteObject(mem, list));
    }
  }
};

TEST(NBestList, TiesGoToTheLowerIndex) {
  TestHeap heap;
  Elements el({7, 9, 9, 2, 5});
  ListHolder h(heap.Allocator());
  ASSERT_FALSE(NBestList::Create(heap.Allocator(), heap.Allocator(), el.At(0), 5, kStride, kScoreOffset,
                                 &h.list));
  EXPECT_EQ(h.list->GetWorstElement(), el.At(1));
  el.Set(1, 1);
  EXPECT_EQ(h.list->ReplaceWorstElement(), el.At(2));
  EXPECT_EQ(h.list->GetWorstElement(), el.At(2));
  EXPECT_EQ(h.list->GetWorstIndex(), 2u);
}

// The tree takes one level table entry per level and one pair per element,
// filler and winner; a miscounted filler would show here (and under ASan).
TEST(NBestList, TreeSizeFollowsTheLevelRule) {
  struct Case {
    uint32_t capacity, levels, pairs;
  };
  const Case cases[] = {{1, 1, 1}, {2, 2, 3}, {3, 3, 7}, {4, 3, 7}, {5, 4, 13}, {8, 4, 15}, {9, 5, 23}};
  for (const Case& c : cases) {
    TestHeap objectHeap, treeHeap;
    Elements el(std::vector<uint32_t>(c.capacity, 4));
    ListHolder h(objectHeap.Allocator());
    ASSERT_FALSE(NBestList::Create(objectHeap.Allocator(), treeHeap.Allocator(), el.At(0), c.capacity,
                                   kStride, kScoreOffset, &h.list));
    EXPECT_EQ(treeHeap.LiveBlocks(), 2u) << c.capacity;
    EXPECT_EQ(treeHeap.LiveBytes(), c.levels * sizeof(void*) + c.pairs * 8u) << c.capacity;
    EXPECT_EQ(objectHeap.LiveBlocks(), 1u) << c.capacity;
    EXPECT_EQ(h.list->GetWorstElement(), el.At(0)) << c.capacity;
    OOC_DeleteRaw(objectHeap.Allocator(), h.list);
    h.list = nullptr;
    EXPECT_EQ(treeHeap.LiveBlocks(), 0u) << c.capacity;
  }
}

TEST(NBestList, AgreesWithBruteForceOverRandomReplacements) {
  // Few distinct values make ties common; the large ones catch signed compares.
  const uint32_t values[] = {0, 1, 2, 3, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
  std::mt19937 rng(12345);
  auto pick = [&] { return values[rng() % 8]; };
  TestHeap heap;
  for (uint32_t capacity = 1; capacity <= 33; ++capacity) {
    std::vector<uint32_t> scores(capacity);
    for (uint32_t& s : scores) s = pick();
    Elements el(scores);
    ListHolder h(heap.Allocator());
    ASSERT_FALSE(NBestList::Create(heap.Allocator(), heap.Allocator(), el.At(0), capacity, kStride,
                                   kScoreOffset, &h.list));
    ASSERT_EQ(h.list->GetWorstElement(), el.At(el.Worst())) << capacity;
    uint64_t allocations = heap.TotalAllocations();
    for (int step = 0; step < 300; ++step) {
      size_t worst = h.list->GetWorstIndex();
      el.Set(worst, pick());
      void* next = h.list->ReplaceWorstElement();
      ASSERT_EQ(next, el.At(el.Worst())) << "capacity " << capacity << " step " << step;
      ASSERT_EQ(h.list->GetWorstElement(), next);
    }
    EXPECT_EQ(heap.TotalAllocations(), allocations) << capacity;
    // Only the score is read: the other bytes are untouched.
    for (uint32_t i = 0; i < capacity; ++i) EXPECT_EQ(el.At(i)[0], 0xEE);
  }
}

TEST(NBestList, RejectsAnEmptyListOrMissingArray) {
  TestHeap heap;
  Elements el({1});
  NBestList* list = reinterpret_cast<NBestList*>(&el);
  Error e = NBestList::Create(heap.Allocator(), heap.Allocator(), el.At(0), 0, kStride, kScoreOffset, &list);
  EXPECT_EQ(e.Kind(), VX_ERRKIND_ARG);
  EXPECT_STREQ(err_LastInfo().text, "capacity");
  EXPECT_EQ(list, nullptr);
  e = NBestList::Create(heap.Allocator(), heap.Allocator(), nullptr, 1, kStride, kScoreOffset, &list);
  EXPECT_EQ(e.Kind(), VX_ERRKIND_ARG);
  EXPECT_EQ(heap.TotalAllocations(), 0u);
}

TEST(NBestList, EveryAllocationFailureIsCleanedUp) {
  Elements el({5, 3, 8, 8, 1, 0, 9});
  uint64_t points = AllocFailureSweep([&](OOCAllocator& alloc) -> Error {
    NBestList* list = nullptr;
    VX_TRY(NBestList::Create(alloc, alloc, el.At(0), 7, kStride, kScoreOffset, &list));
    EXPECT_EQ(list->GetWorstElement(), el.At(6));
    return OOC_PlacementDeleteObject(alloc, list);
  });
  EXPECT_EQ(points, 3u);  // object, level table, pairs
}

}  // namespace

}  // namespace orvex
