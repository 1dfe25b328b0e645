// Element reuse of a block-runtime queue: a queue with a history whose
// readers are stopped, rewound, drained and stopped again must serve the
// refilled history from the elements it already had, for small elements
// (the shared per-size free lists) and large ones (the queue's own spares)
// alike, and must never hold more elements than it held at its peak. A
// reset keeps them for the next fill; only a new element size or the
// queue's end frees them.
#include <gtest/gtest.h>

#include <cstring>

#include "frontend/blocks/tinyos.h"
#include "support/test_heap.h"

using namespace orvex;

namespace {

const TosControlTable kEmptyTable = {0, nullptr};
const TosControlTable* CreateTable(OOCAllocator*) { return &kEmptyTable; }
void DestroyTable(OOCAllocator*, const TosControlTable*) {}

void Fill(TosQueue* q, uint32_t n, uint8_t value) {
  for (uint32_t i = 0; i < n; ++i) {
    void* p = qEnQueueOne(q);
    ASSERT_NE(p, nullptr);
    std::memset(p, value + i, q->elementSize);
  }
}

// Rewinds every reader by `n` (which must be the history), reads all and
// frees what was read.
void RewindAndDrain(TosQueue* q, uint32_t n, uint8_t firstValue) {
  ASSERT_EQ(qQueueControl(q, kQMsgAllWaitingJumpBack, n, 0), 1);
  for (uint32_t i = 0; i < n; ++i) {
    const auto* p = static_cast<const uint8_t*>(qDeQueueOne(q, 0));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], static_cast<uint8_t>(firstValue + i));
    EXPECT_EQ(p[q->elementSize - 1], static_cast<uint8_t>(firstValue + i));
  }
  EXPECT_EQ(qDeQueueOne(q, 0), nullptr);
  qFreeUnusedElemements(q);
  EXPECT_EQ(qQueueNbrElements(q), 0u);
}

TEST(TosQueueSpares, RefilledHistoryReusesElementsOfEverySize) {
  constexpr uint16_t kHistory = 4;
  // Just below, at and well above the size where elements stop coming from
  // the small-element pools.
  for (uint16_t size : {24, 28, 200}) {
    SCOPED_TRACE(size);
    TestHeap heap;
    TosArchitecture arch{};
    const TosHostFunctions host{};
    ASSERT_EQ(tosInit(&arch, &heap.Allocator(), &host, nullptr, nullptr, nullptr, nullptr, nullptr, CreateTable,
                      DestroyTable, nullptr, 0, 0),
              0);
    TosQueue* q = qQueueConstruct(&arch, 40, 1);
    ASSERT_NE(q, nullptr);
    qQueueInitEx(q, size, 0, kHistory);  // reader starts stopped
    // Warm-up: one full cycle grows the queue to its peak.
    const uint64_t atStart = heap.TotalAllocations();
    Fill(q, kHistory + 2, 0);
    RewindAndDrain(q, kHistory, 2);
    ASSERT_EQ(qQueueControl(q, kQMsgStopAll, 0, 0), 1);
    const size_t liveAtPeak = heap.LiveBlocks();

    const uint64_t before = heap.TotalAllocations();
    // The elements came from the counted heap, so reuse is what keeps the
    // cycles below at zero.
    EXPECT_GT(before, atStart);
    for (uint8_t cycle = 0; cycle < 3; ++cycle) {
      Fill(q, kHistory + 3, 10);
      EXPECT_EQ(qQueueNbrElements(q), kHistory);
      RewindAndDrain(q, kHistory, 13);
      ASSERT_EQ(qQueueControl(q, kQMsgStopAll, 0, 0), 1);
      EXPECT_LE(heap.LiveBlocks(), liveAtPeak);
    }
    EXPECT_EQ(heap.TotalAllocations() - before, 0u);
    // The queue keeps at most what it once held (the history plus the one
    // element appended before the oldest is trimmed).
    EXPECT_LE(q->count + q->spareCount, kHistory + 1u);

    // A reset (a new utterance) keeps the elements: refilling takes none
    // from the component allocator.
    qQueueReset(q);
    EXPECT_EQ(qQueueNbrElements(q), 0u);
    EXPECT_EQ(heap.LiveBlocks(), liveAtPeak);
    const uint64_t afterReset = heap.TotalAllocations();
    ASSERT_EQ(qQueueControl(q, kQMsgStopAll, 0, 0), 1);
    Fill(q, kHistory + 3, 20);
    RewindAndDrain(q, kHistory, 23);
    EXPECT_EQ(heap.TotalAllocations() - afterReset, 0u);
    // The same size asked for again keeps them too; a new size gives every
    // large element back.
    qQueueReDimension(q, size);
    EXPECT_EQ(heap.LiveBlocks(), liveAtPeak);
    qQueueReDimension(q, static_cast<uint16_t>(size + 8));
    EXPECT_EQ(q->spareCount, 0u);
    if (size >= kTosSmallElementBytes) {
      EXPECT_EQ(heap.LiveBlocks(), liveAtPeak - (kHistory + 1));
    }
    EXPECT_EQ(qQueueControl(q, kTosMsgDestruct, 0, 0), 1);
    EXPECT_EQ(tosDestruct(&arch), 0);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
}

}  // namespace
