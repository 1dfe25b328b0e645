// The C heap behind an allocator for benchmarks, counting allocation calls
// and live and peak bytes.
#ifndef ORVEX_BENCH_COUNTING_HEAP_H
#define ORVEX_BENCH_COUNTING_HEAP_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/allocator.h"

namespace orvex {

// Puts a 16-byte header holding the requested size in front of each block, so that freeing or
// resizing can take the right amount off the live count. The static functions get the heap to
// charge through the instance pointer, and the byte counts leave out the headers.
struct CountingHeap {
  size_t live = 0;
  size_t peak = 0;
  uint64_t allocations = 0;  // malloc, calloc and realloc calls
  static void* Header(void* p, size_t size, CountingHeap* h) {
    if (p == nullptr) return nullptr;
    std::memcpy(p, &size, sizeof size);
    h->live += size;
    if (h->live > h->peak) h->peak = h->live;
    // A step of 16, not sizeof size, keeps any 16-byte alignment malloc gave.
    return static_cast<uint8_t*>(p) + 16;
  }
  static size_t SizeOf(void* user) {
    size_t size;
    std::memcpy(&size, static_cast<uint8_t*>(user) - 16, sizeof size);
    return size;
  }
  static void* Malloc(void* inst, size_t size) {
    ++static_cast<CountingHeap*>(inst)->allocations;
    return Header(std::malloc(size + 16), size, static_cast<CountingHeap*>(inst));
  }
  static void* Calloc(void* inst, size_t count, size_t size) {
    void* p = Malloc(inst, count * size);
    if (p != nullptr) std::memset(p, 0, count * size);
    return p;
  }
  static void* Realloc(void* inst, void* p, size_t size) {
    auto* h = static_cast<CountingHeap*>(inst);
    if (p == nullptr) return Malloc(inst, size);
    ++h->allocations;
    // Read before realloc, which may release the old block.
    size_t old = SizeOf(p);
    void* q = std::realloc(static_cast<uint8_t*>(p) - 16, size + 16);
    if (q == nullptr) return nullptr;
    // Subtracted only on success, since a failed realloc leaves the old block alive. Growing a
    // lone 100-byte block to 150 gives a peak of 150, not 250.
    h->live -= old;
    return Header(q, size, h);
  }
  static void Free(void* inst, void* p) {
    if (p == nullptr) return;
    static_cast<CountingHeap*>(inst)->live -= SizeOf(p);
    std::free(static_cast<uint8_t*>(p) - 16);
  }
  static const VX_HEAP_INTERFACE* Interface() {
    static const VX_HEAP_INTERFACE funcs = {Malloc, Calloc, Realloc, Free};
    return &funcs;
  }
  // Holds this object's address, so a copied heap's alloc would still charge the source.
  OOCAllocator alloc{Interface(), this};
};

}  // namespace orvex

#endif
