/*
 * Serves allocations from the C heap with the block size stored in front, so that freeing and
 * resizing can keep the live counts exact without being told the size. Malloc and Realloc ask
 * ShouldFail first, and Calloc goes through Malloc, which numbers the allocation attempts. The
 * sweep builds on that numbering: one run without failures counts the attempts, then further runs
 * on fresh heaps fail each of them in turn.
 */
#include "support/test_heap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace orvex {

namespace {
// Each block carries its size in front, at an alignment that suits any type.
constexpr size_t kHeader = 16;
}  // namespace

TestHeap::TestHeap() : m_alloc(Interface(), this) {}

TestHeap::~TestHeap() = default;

const VX_HEAP_INTERFACE* TestHeap::Interface() {
  static const VX_HEAP_INTERFACE table = {&TestHeap::Malloc, &TestHeap::Calloc, &TestHeap::Realloc,
                                          &TestHeap::Free};
  return &table;
}

void TestHeap::FailAt(uint64_t n, bool sticky) {
  m_calls = 0;
  m_failAt = n;
  m_sticky = sticky;
}

// Attempts are counted even with failing off, because the sweep reads the count from such a run.
// After FailAt(3) the third attempt fails and the fourth passes; with sticky the fourth fails too.
bool TestHeap::ShouldFail() {
  ++m_calls;
  if (m_failAt == 0) return false;
  bool fail = m_sticky ? m_calls >= m_failAt : m_calls == m_failAt;
  if (fail) ++m_injected;
  return fail;
}

void* TestHeap::Malloc(void* inst, size_t size) {
  auto* h = static_cast<TestHeap*>(inst);
  if (h->ShouldFail()) return nullptr;
  auto* raw = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (raw == nullptr) return nullptr;
  std::memcpy(raw, &size, sizeof size);
  ++h->m_total;
  ++h->m_liveBlocks;
  h->m_liveBytes += size;
  if (h->m_liveBytes > h->m_peakBytes) h->m_peakBytes = h->m_liveBytes;
  // Fill fresh memory with a pattern so that reads of uninitialised bytes show.
  std::memset(raw + kHeader, 0xA5, size);
  return raw + kHeader;
}

void* TestHeap::Calloc(void* inst, size_t count, size_t size) {
  // Dividing avoids a wrapped product that would give too small a block, and the size test keeps
  // zero out of the division. A request refused here is not counted as an attempt.
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  void* p = Malloc(inst, count * size);
  if (p != nullptr) std::memset(p, 0, count * size);
  return p;
}

void* TestHeap::Realloc(void* inst, void* p, size_t size) {
  auto* h = static_cast<TestHeap*>(inst);
  if (p == nullptr) return Malloc(inst, size);
  // Both this and the failure return below leave the old block and the live counts untouched, so
  // the caller still owns p.
  if (h->ShouldFail()) return nullptr;
  auto* raw = static_cast<unsigned char*>(p) - kHeader;
  size_t old = 0;
  std::memcpy(&old, raw, sizeof old);
  // Always move the block, so that stale pointers into it are caught.
  auto* fresh = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (fresh == nullptr) return nullptr;
  std::memcpy(fresh, &size, sizeof size);
  std::memcpy(fresh + kHeader, raw + kHeader, old < size ? old : size);
  // Growing from 10 to 24 bytes keeps the first 10 and fills the other 14 with the pattern.
  if (size > old) std::memset(fresh + kHeader + old, 0xA5, size - old);
  std::free(raw);
  ++h->m_total;
  // The number of live blocks stays, since one block replaced another. Size 0 also yields a live
  // block that must be freed.
  h->m_liveBytes = h->m_liveBytes - old + size;
  if (h->m_liveBytes > h->m_peakBytes) h->m_peakBytes = h->m_liveBytes;
  return fresh + kHeader;
}

void TestHeap::Free(void* inst, void* p) {
  if (p == nullptr) return;
  auto* h = static_cast<TestHeap*>(inst);
  auto* raw = static_cast<unsigned char*>(p) - kHeader;
  size_t size = 0;
  std::memcpy(&size, raw, sizeof size);
  --h->m_liveBlocks;
  h->m_liveBytes -= size;
  std::free(raw);
}

namespace {

enum class SweepCheck { Resource, AnyError, LeaksOnly };

uint64_t Sweep(const std::function<Error(OOCAllocator&)>& op, SweepCheck check) {
  uint64_t points = 0;
  {
    TestHeap heap;
    Error e = op(heap.Allocator());
    EXPECT_EQ(e.code, 0u) << "operation fails without injected failures: " << err_LastInfo().text;
    EXPECT_EQ(heap.LiveBlocks(), 0u) << "operation leaks without injected failures";
    points = heap.Allocations();
  }
  // A sweep over code that allocated nothing tests nothing: the operation
  // may have moved its memory to another allocator.
  EXPECT_NE(points, 0u) << "the swept operation made no allocation on the given allocator";
  // With 3 points the operation runs four times in all, each on its own heap, so no count or
  // leftover block carries over.
  for (uint64_t k = 1; k <= points; ++k) {
    TestHeap heap;
    heap.FailAt(k);
    Error e = op(heap.Allocator());
    if (heap.FailuresInjected() == 0) continue;  // a path that allocates less this time
    if (check == SweepCheck::Resource) {
      EXPECT_EQ(e.Kind(), static_cast<uint32_t>(VX_ERRKIND_RESOURCE))
          << "allocation " << k << " of " << points << " failed but the result was 0x" << std::hex
          << e.code;
    } else if (check == SweepCheck::AnyError) {
      EXPECT_NE(e.code, 0u) << "allocation " << k << " failed but the operation succeeded";
    }
    EXPECT_EQ(heap.LiveBlocks(), 0u) << "leak after failing allocation " << k << " of " << points;
  }
  return points;
}

}  // namespace

uint64_t AllocFailureSweep(const std::function<Error(OOCAllocator&)>& op, bool allowOtherErrors) {
  return Sweep(op, allowOtherErrors ? SweepCheck::AnyError : SweepCheck::Resource);
}

// The first run, without failures, must still succeed; only the results of the failing runs go
// unchecked.
uint64_t AllocFailureSweepLeaksOnly(const std::function<Error(OOCAllocator&)>& op) {
  return Sweep(op, SweepCheck::LeaksOnly);
}

}  // namespace orvex
