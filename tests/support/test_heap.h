// A heap for tests: counts live allocations and bytes, and can be told to
// fail the N-th allocation. AllocFailureSweep runs an operation with a
// failure at each allocation point in turn.
#ifndef ORVEX_TESTS_SUPPORT_TEST_HEAP_H
#define ORVEX_TESTS_SUPPORT_TEST_HEAP_H

#include <cstddef>
#include <cstdint>
#include <functional>

#include "orvex/vx_platform.h"
#include "platform/allocator.h"

namespace orvex {

class TestHeap {
 public:
  TestHeap();
  ~TestHeap();
  TestHeap(const TestHeap&) = delete;
  TestHeap& operator=(const TestHeap&) = delete;

  static const VX_HEAP_INTERFACE* Interface();
  void* Instance() { return this; }
  OOCAllocator& Allocator() { return m_alloc; }

  // Fails the n-th allocation (malloc, calloc or realloc) counted from now,
  // 1-based; 0 turns failing off. With sticky, every later one fails too.
  void FailAt(uint64_t n, bool sticky = false);
  uint64_t Allocations() const { return m_calls; }  // attempts since FailAt/creation
  size_t LiveBlocks() const { return m_liveBlocks; }
  size_t LiveBytes() const { return m_liveBytes; }
  size_t PeakBytes() const { return m_peakBytes; }
  uint64_t TotalAllocations() const { return m_total; }
  uint64_t FailuresInjected() const { return m_injected; }

 private:
  static void* Malloc(void* inst, size_t size);
  static void* Calloc(void* inst, size_t count, size_t size);
  static void* Realloc(void* inst, void* p, size_t size);
  static void Free(void* inst, void* p);
  bool ShouldFail();

  OOCAllocator m_alloc;
  uint64_t m_calls = 0;
  uint64_t m_failAt = 0;
  bool m_sticky = false;
  uint64_t m_total = 0;
  uint64_t m_injected = 0;
  size_t m_liveBlocks = 0;
  size_t m_liveBytes = 0;
  size_t m_peakBytes = 0;
};

// Runs op once without failures (it must succeed and allocate at least
// once), then once for every allocation point k with the k-th allocation
// failing. Each failing run must
// return a resource error (unless allowOtherErrors) and every run must leave
// no live allocation behind: op cleans up whatever it made before returning.
// Returns the number of allocation points found.
uint64_t AllocFailureSweep(const std::function<Error(OOCAllocator&)>& op,
                           bool allowOtherErrors = false);

// Like AllocFailureSweep for operations that may absorb a failed allocation
// (a report that is dropped, an optional cache): every run must only leave
// no live allocation behind, whatever it returns.
uint64_t AllocFailureSweepLeaksOnly(const std::function<Error(OOCAllocator&)>& op);

}  // namespace orvex

#endif
