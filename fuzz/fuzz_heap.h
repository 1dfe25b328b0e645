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

}  // namespace orvex

#endif
