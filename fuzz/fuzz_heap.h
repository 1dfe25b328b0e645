// The plain C heap behind an allocator, for fuzz targets.
#ifndef ORVEX_FUZZ_FUZZ_HEAP_H
#define ORVEX_FUZZ_FUZZ_HEAP_H

#include <cstddef>
#include <cstdlib>

#include "orvex/vx_platform.h"

namespace orvex {

inline void* FuzzHeapMalloc(void*, size_t n) { return std::malloc(n); }
inline void* FuzzHeapCalloc(void*, size_t c, size_t n) { return std::calloc(c, n); }
inline void* FuzzHeapRealloc(void*, void* p, size_t n) { return std::realloc(p, n); }
inline void FuzzHeapFree(void*, void* p) { std::free(p); }
inline const VX_HEAP_INTERFACE kFuzzHeap = {FuzzHeapMalloc, FuzzHeapCalloc, FuzzHeapRealloc, FuzzHeapFree};

// An embedded-size heap: large requests fail as they would on the device,
// so a stored count naming a huge table is a resource error, not an
// exhausted host.
template <size_t kMaxBlock>
struct CappedFuzzHeap {
  static void* Malloc(void* inst, size_t n) { return n > kMaxBlock ? nullptr : FuzzHeapMalloc(inst, n); }
  static void* Calloc(void* inst, size_t c, size_t n) {
    return (n != 0 && c > kMaxBlock / n) ? nullptr : FuzzHeapCalloc(inst, c, n);
  }
  static void* Realloc(void* inst, void* p, size_t n) {
    return n > kMaxBlock ? nullptr : FuzzHeapRealloc(inst, p, n);
  }
  static constexpr VX_HEAP_INTERFACE kInterface = {Malloc, Calloc, Realloc, FuzzHeapFree};
};
constexpr size_t kFuzzMaxBlock = 16u << 20;
inline const VX_HEAP_INTERFACE& kCappedFuzzHeap = CappedFuzzHeap<kFuzzMaxBlock>::kInterface;

}  // namespace orvex

#endif
