/*
 * Checks that the ring behind the id queue stays first in, first out when it grows, and that a
 * failed growth changes nothing. Both tests push and pop until the ids wrap past the end of the
 * ring, then push into the full ring to force a growth, since moving the wrapped part is where
 * order can be lost.
 */
#include <gtest/gtest.h>

#include <deque>

#include "fst/fst_id_queue.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

// Fills the queue, pops `popped` ids so that the next pushes wrap round,
// refills it and pushes `extra` more (each full push grows the ring); every
// id must then come out in the order it went in.
struct WrapCase {
  const char* name;
  // For the row 8, 2, 5, 1: ids 0 to 7 fill the ring, 0 to 4 leave, 8 to 12 refill it, and pushing
  // 13 grows it to 10.
  uint32_t capacity, maxGrowth, popped, extra;
};

TEST(FstIdQueue, GrowingAWrappedRingKeepsTheOrder) {
  const WrapCase cases[] = {
      {"head above the growth step", 8, 2, 5, 1},
      {"head far above the growth step", 16, 1, 13, 3},
      {"tail part longer than the growth step", 8, 2, 2, 1},
      {"head equal to the growth step", 8, 3, 3, 1},
      {"no wrap", 8, 2, 0, 1},
      {"general rule, several growths", 8, UINT32_MAX, 6, 40},
  };
  for (const WrapCase& c : cases) {
    // Declared outside the inner scope so that the queue is destroyed before the live blocks are
    // counted.
    TestHeap heap;
    {
      FSTIdQueue queue(heap.Allocator(), c.maxGrowth);
      ASSERT_FALSE(queue.Init(c.capacity)) << c.name;
      std::deque<uint32_t> want;
      uint32_t next = 0;
      auto push = [&] {
        ASSERT_FALSE(queue.Push(next)) << c.name;
        want.push_back(next++);
      };
      for (uint32_t i = 0; i < c.capacity; ++i) push();
      for (uint32_t i = 0; i < c.popped; ++i) {
        EXPECT_EQ(queue.Pop(), want.front()) << c.name;
        want.pop_front();
      }
      for (uint32_t i = 0; i < c.popped; ++i) push();
      ASSERT_EQ(queue.Capacity(), c.capacity) << c.name;
      for (uint32_t i = 0; i < c.extra; ++i) push();
      EXPECT_GT(queue.Capacity(), c.capacity) << c.name;
      // The exact size is known only after a single growth limited by maxGrowth.
      if (c.maxGrowth < c.capacity && c.extra == 1) {
        EXPECT_EQ(queue.Capacity(), c.capacity + c.maxGrowth) << c.name;
      }
      // Interleave once more after the growth, then drain.
      push();
      EXPECT_EQ(queue.Pop(), want.front()) << c.name;
      want.pop_front();
      ASSERT_EQ(queue.Size(), want.size()) << c.name;
      while (!want.empty()) {
        EXPECT_EQ(queue.Pop(), want.front()) << c.name;
        want.pop_front();
      }
      EXPECT_EQ(queue.Size(), 0u) << c.name;
    }
    EXPECT_EQ(heap.LiveBlocks(), 0u) << c.name;
  }
}

TEST(FstIdQueue, FailedGrowthLeavesTheQueueAsItWas) {
  TestHeap heap;
  FSTIdQueue queue(heap.Allocator(), 2);
  ASSERT_FALSE(queue.Init(8));
  for (uint32_t i = 0; i < 8; ++i) ASSERT_FALSE(queue.Push(i));
  for (uint32_t i = 0; i < 5; ++i) ASSERT_EQ(queue.Pop(), i);
  for (uint32_t i = 8; i < 13; ++i) ASSERT_FALSE(queue.Push(i));
  // Only the next allocation fails, so the second push of 13 succeeds.
  heap.FailAt(1);
  EXPECT_EQ(queue.Push(13).Kind(), uint32_t{VX_ERRKIND_RESOURCE});
  EXPECT_EQ(queue.Size(), 8u);
  EXPECT_EQ(queue.Capacity(), 8u);
  ASSERT_FALSE(queue.Push(13));
  for (uint32_t i = 5; i < 14; ++i) EXPECT_EQ(queue.Pop(), i);
}

}  // namespace

}  // namespace orvex
