/*
 * Tests the pointer list, queue and stack and the array of fixed-size elements against expected
 * contents, mostly kept in a standard container or worked out from the index. The containers take
 * their memory from a TestHeap, which lets the tests count live blocks and allocations, or from
 * the allocator of AllocFailureSweep, which makes allocations fail. The pointers stored are plain
 * numbers made by P. Containers made here are released through the static Delete of their class,
 * also after a failed growth.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <vector>

#include "platform/containers/element_array.h"
#include "platform/containers/ptr_containers.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

// Makes a recognisable pointer from a number. It is never dereferenced, so only its value counts.
void* P(uintptr_t v) { return reinterpret_cast<void*>(v); }

// Find takes 0 as a match, as with strcmp.
int CmpByValue(const void* key, const void* item) { return key == item ? 0 : 1; }

TEST(ContainersPtrList, InsertRemoveFindKeepOrder) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  PtrList* list = nullptr;
  // Room for 2 items at first, growing by 3.
  ASSERT_FALSE(PtrList::Create(a, a, 2, 3, &list));
  EXPECT_EQ(list->Capacity(), 2u);
  std::vector<void*> model;
  for (uintptr_t i = 1; i <= 5; ++i) {
    ASSERT_FALSE(list->Append(P(i)));
    model.push_back(P(i));
  }
  // Growth by the step: 2 -> 5.
  EXPECT_EQ(list->Capacity(), 5u);
  // Front, middle and end insertion are mirrored in the model. After the three inserts it reads
  // 10, 1, 2, 11, 3, 4, 5, 12; removing index 1 and then item 4 leaves 10, 2, 11, 3, 5, 12.
  ASSERT_FALSE(list->Insert(0, P(10)));
  model.insert(model.begin(), P(10));
  ASSERT_FALSE(list->Insert(3, P(11)));
  model.insert(model.begin() + 3, P(11));
  ASSERT_FALSE(list->Insert(list->Length(), P(12)));
  model.push_back(P(12));
  // Inserting at Length() appends, so the first bad index for Insert is Length() + 1, while for
  // Remove it is Length().
  EXPECT_EQ(list->Insert(list->Length() + 1, P(13)).Kind(), VX_ERRKIND_ARG);
  ASSERT_FALSE(list->Remove(1));
  model.erase(model.begin() + 1);
  EXPECT_EQ(list->Remove(list->Length()).Kind(), VX_ERRKIND_ARG);
  EXPECT_TRUE(list->RemoveItem(P(4)));
  model.erase(std::find(model.begin(), model.end(), P(4)));
  EXPECT_FALSE(list->RemoveItem(P(99)));
  ASSERT_EQ(list->Length(), model.size());
  for (uint32_t i = 0; i < model.size(); ++i) EXPECT_EQ(list->Get(i), model[i]) << i;
  // Reading past the end gives null and no error, unlike inserting or removing there.
  EXPECT_EQ(list->Get(list->Length()), nullptr);
  uint32_t at = 99;
  EXPECT_TRUE(list->Find(P(11), CmpByValue, &at));
  EXPECT_EQ(at, static_cast<uint32_t>(std::find(model.begin(), model.end(), P(11)) - model.begin()));
  // Item 4 was removed above, so the search must fail.
  EXPECT_FALSE(list->Find(P(4), CmpByValue, &at));
  PtrList::Delete(list);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(ContainersPtrQueue, WrapsAndGrowsInFifoOrder) {
  // Random enqueue/dequeue against std::deque, growing while wrapped round.
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  // A growth step of 0 must not stop the queue from growing: it starts with 3 places and soon
  // needs more.
  for (uint32_t growth : {0u, 1u, 5u}) {
    PtrQueue* q = nullptr;
    ASSERT_FALSE(PtrQueue::Create(a, a, 3, growth, &q));
    std::deque<void*> model;
    // The seed is fixed for each growth step, so a failing sequence can be repeated.
    std::mt19937 rng(growth + 1);
    uintptr_t next = 1;
    for (int step = 0; step < 2000; ++step) {
      // Two in three steps enqueue on average, so the queue keeps getting longer while the
      // dequeues move its head round the ring.
      if (rng() % 3 != 0) {
        ASSERT_FALSE(q->Enqueue(P(next)));
        model.push_back(P(next++));
      } else {
        // Dequeue on an empty queue is allowed and returns null, which is why items start at 1:
        // P(0) would look the same.
        void* want = model.empty() ? nullptr : model.front();
        if (!model.empty()) model.pop_front();
        ASSERT_EQ(q->Dequeue(), want);
      }
      ASSERT_EQ(q->Count(), model.size());
      ASSERT_EQ(q->IsEmpty(), model.empty());
      ASSERT_EQ(q->Head(), model.empty() ? nullptr : model.front());
      // Head and count are compared at every step, the full contents only at every 97th, as that
      // takes time in proportion to the length.
      if (step % 97 == 0) {
        for (uint32_t i = 0; i < model.size(); ++i) ASSERT_EQ(q->At(i), model[i]);
      }
    }
    EXPECT_EQ(q->At(q->Count()), nullptr);
    PtrQueue::Delete(q);
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(ContainersPtrStack, PutRemoveIsLastInFirstOut) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  PtrStack* s = nullptr;
  // Capacity 1 and step 0, yet the 20 puts below must succeed.
  ASSERT_FALSE(PtrStack::Create(a, a, 1, 0, &s));
  EXPECT_EQ(s->Remove(), nullptr);
  EXPECT_EQ(s->Top(), nullptr);
  for (uintptr_t i = 1; i <= 20; ++i) ASSERT_FALSE(s->Put(P(i)));
  EXPECT_EQ(s->Count(), 20u);
  // At counts from the bottom: index 0 is the oldest item, not the top.
  EXPECT_EQ(s->At(0), P(1));
  // The index is unsigned; the loop ends when i reaches 0, before any further decrement could
  // wrap.
  for (uintptr_t i = 20; i >= 1; --i) {
    EXPECT_EQ(s->Top(), P(i));
    EXPECT_EQ(s->Remove(), P(i));
  }
  EXPECT_TRUE(s->IsEmpty());
  PtrStack::Delete(s);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(ContainersPtr, NoAllocationOnceCapacityIsThere) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  PtrQueue* q = nullptr;
  PtrList* l = nullptr;
  ASSERT_FALSE(PtrQueue::Create(a, a, 4, 4, &q));
  ASSERT_FALSE(PtrList::Create(a, a, 4, 4, &l));
  // Taken after both containers exist, so the rounds below must add nothing to it.
  uint64_t before = heap.TotalAllocations();
  for (int round = 0; round < 100; ++round) {
    for (uintptr_t i = 1; i <= 4; ++i) ASSERT_FALSE(q->Enqueue(P(i)));
    for (int i = 0; i < 4; ++i) (void)q->Dequeue();
    for (uintptr_t i = 1; i <= 4; ++i) ASSERT_FALSE(l->Append(P(i)));
    // Clear has to keep the storage; if it gave it back, the next round would allocate again and
    // the total would rise.
    l->Clear();
  }
  EXPECT_EQ(heap.TotalAllocations(), before);
  PtrQueue::Delete(q);
  PtrList::Delete(l);
}

// Every allocation point of create-and-grow fails in turn: a resource error,
// the container keeps its items and nothing leaks.
TEST(ContainersPtr, FailedGrowthKeepsContentsAndLeaksNothing) {
  AllocFailureSweep([](OOCAllocator& a) -> Error {
    PtrQueue* q = nullptr;
    VX_TRY(PtrQueue::Create(a, a, 2, 2, &q));
    Error e;
    // Wrap round before growing so a failed growth must not disturb the order.
    for (uintptr_t i = 1; i <= 2 && !e; ++i) e = q->Enqueue(P(i));
    // Takes out item 1, so the head is no longer at the start and the next enqueue wraps.
    if (!e) (void)q->Dequeue();
    for (uintptr_t i = 3; i <= 12 && !e; ++i) {
      uint32_t count = q->Count();
      e = q->Enqueue(P(i));
      if (e) {
        EXPECT_EQ(q->Count(), count);
        // Item 1 is gone, so position k holds k + 2. If enqueuing 4 fails, the queue still has 2
        // and 3 at positions 0 and 1.
        for (uint32_t k = 0; k < count; ++k) EXPECT_EQ(q->At(k), P(k + 2));
      }
    }
    // Reached after success and failure alike; the error is returned afterwards so that the sweep
    // sees it.
    PtrQueue::Delete(q);
    return e;
  });
  AllocFailureSweep([](OOCAllocator& a) -> Error {
    PtrList* l = nullptr;
    VX_TRY(PtrList::Create(a, a, 1, 1, &l));
    Error e;
    for (uintptr_t i = 1; i <= 6 && !e; ++i) {
      e = l->Insert(0, P(i));
      if (e) {
        EXPECT_EQ(l->Length(), i - 1);
        // Items go in at the front, so the order is reversed: if inserting 4 fails, the list reads
        // 3, 2, 1.
        for (uint32_t k = 0; k < l->Length(); ++k) EXPECT_EQ(l->Get(k), P(i - 1 - k));
      }
    }
    PtrList::Delete(l);
    return e;
  });
}

TEST(ContainersElementArray, AppendGetAndRemoveFirst) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  ElementArray* arr = nullptr;
  // An element size of 0 is refused.
  EXPECT_EQ(ElementArray::Create(a, a, 4, 0, &arr).Kind(), VX_ERRKIND_ARG);
  ASSERT_FALSE(ElementArray::Create(a, a, 2, 3, &arr));
  for (uint8_t i = 0; i < 20; ++i) {
    uint8_t item[3] = {i, static_cast<uint8_t>(i + 1), static_cast<uint8_t>(i + 2)};
    ASSERT_FALSE(arr->AppendCopy(item));
  }
  EXPECT_EQ(arr->ItemCount(), 20u);
  EXPECT_GE(arr->Capacity(), 20u);
  EXPECT_EQ(arr->ItemN(20), nullptr);
  // The rest moves up by 7, so element n now begins with the byte n + 7, and 13 of the 20 remain.
  arr->RemoveFirstN(7);
  ASSERT_EQ(arr->ItemCount(), 13u);
  for (uint32_t n = 0; n < 13; ++n) {
    const uint8_t* it = static_cast<const uint8_t*>(arr->ItemN(n));
    EXPECT_EQ(it[0], n + 7);
    EXPECT_EQ(it[2], n + 9);
  }
  EXPECT_EQ(arr->Data(), arr->ItemN(0));
  // Appending null adds an element of zero bytes.
  ASSERT_FALSE(arr->AppendCopy(nullptr));
  EXPECT_EQ(static_cast<const uint8_t*>(arr->ItemN(13))[1], 0);
  // There are 14 elements now, and a capacity of 13 would lose one, so it is refused.
  EXPECT_EQ(arr->ReallocArray(13).Kind(), VX_ERRKIND_ARG);
  // Asking to remove more than there are empties the array and is no error.
  arr->RemoveFirstN(100);
  EXPECT_EQ(arr->ItemCount(), 0u);
  arr->Empty();
  ElementArray::Delete(arr);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(ContainersElementArray, FixedArrayGrowsOnlyOnRequest) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  ElementArray* arr = nullptr;
  // An array from Create2 does not grow on append: the third element gives a limit error and the
  // two held stay, until ReallocArray makes room.
  ASSERT_FALSE(ElementArray::Create2(a, a, 2, 4, &arr));
  uint32_t v = 1;
  ASSERT_FALSE(arr->AppendCopy(&v));
  ASSERT_FALSE(arr->AppendCopy(&v));
  EXPECT_EQ(arr->AppendCopy(&v).Kind(), VX_ERRKIND_LIMIT);
  EXPECT_EQ(arr->ItemCount(), 2u);
  ASSERT_FALSE(arr->ReallocArray(4));
  EXPECT_FALSE(arr->AppendCopy(&v));
  EXPECT_EQ(arr->Capacity(), 4u);
  ElementArray::Delete(arr);
}

TEST(ContainersElementArray, FailedGrowthKeepsItems) {
  AllocFailureSweep([](OOCAllocator& a) -> Error {
    ElementArray* arr = nullptr;
    VX_TRY(ElementArray::Create(a, a, 1, sizeof(uint32_t), &arr));
    Error e;
    for (uint32_t i = 0; i < 30 && !e; ++i) {
      e = arr->AppendCopy(&i);
      if (e) {
        EXPECT_EQ(arr->ItemCount(), i);
        // The value appended is the index, so element k must still read k.
        for (uint32_t k = 0; k < i; ++k) EXPECT_EQ(*static_cast<uint32_t*>(arr->ItemN(k)), k);
      }
    }
    ElementArray::Delete(arr);
    return e;
  });
}

}  // namespace

}  // namespace orvex
