// Growth of the arrays behind the containers: by a fixed step when one is
// given, else by the common growth rule; never below what is needed. On a
// failed allocation the array and its capacity are left as they were.
#ifndef ORVEX_PLATFORM_CONTAINERS_GROWTH_H
#define ORVEX_PLATFORM_CONTAINERS_GROWTH_H

#include <cstdint>

#include "platform/allocator.h"
#include "platform/error.h"

namespace orvex {

// The capacity an array of `capacity` grows to when it must hold `needed`.
inline uint32_t vx_NextCapacity(uint32_t capacity, uint32_t needed, uint32_t step) {
  if (step == 0) return vx_GrowCapacity(capacity, needed);
  uint64_t grown = static_cast<uint64_t>(capacity) + step;
  if (grown < needed) grown = needed;
  return grown > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(grown);
}

// Makes *array hold at least `needed` elements of elementSize bytes.
inline Error vx_EnsureCapacity(OOCAllocator& alloc, void** array, uint32_t* capacity, uint32_t needed,
                               uint32_t step, size_t elementSize) {
  if (needed <= *capacity) return kOk;
  uint32_t newCap = vx_NextCapacity(*capacity, needed, step);
  if (static_cast<uint64_t>(newCap) * elementSize > SIZE_MAX) return err_GenerateErrorResource();
  void* p = nullptr;
  VX_TRY(alloc.Realloc(*array, static_cast<size_t>(newCap) * elementSize, &p));
  *array = p;
  *capacity = newCap;
  return kOk;
}

// The same for a typed array grown by the common rule.
template <class T>
Error vx_EnsureCapacityOf(OOCAllocator& alloc, T** array, uint32_t* capacity, uint32_t needed) {
  void* p = *array;
  VX_TRY(vx_EnsureCapacity(alloc, &p, capacity, needed, 0, sizeof(T)));
  *array = static_cast<T*>(p);
  return kOk;
}

}  // namespace orvex

#endif
