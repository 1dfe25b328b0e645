// The component's allocator over the application's heap interface. All
// library memory comes from here; a failed allocation is a resource error.
#ifndef ORVEX_PLATFORM_ALLOCATOR_H
#define ORVEX_PLATFORM_ALLOCATOR_H

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "orvex/vx_platform.h"
#include "platform/error.h"

namespace orvex {

class OOCAllocator {
 public:
  OOCAllocator() = default;
  OOCAllocator(const VX_HEAP_INTERFACE* heap, void* heapInst) : m_heap(heap), m_heapInst(heapInst) {}

  // True when the heap interface is present and has all four functions.
  static bool IsCompleteHeap(const VX_HEAP_INTERFACE* heap) {
    return heap != nullptr && heap->pfmalloc != nullptr && heap->pfcalloc != nullptr &&
           heap->pfrealloc != nullptr && heap->pffree != nullptr;
  }

  Error Malloc(size_t size, void** out);
  Error Calloc(size_t count, size_t size, void** out);
  // On failure *p is left as it was and still owned by the caller.
  Error Realloc(void* p, size_t size, void** out);
  void Free(void* p);

  // Typed helpers: array allocation with overflow checks.
  template <class T>
  Error MallocArray(size_t count, T** out) {
    void* p = nullptr;
    if (count != 0 && count > SIZE_MAX / sizeof(T)) {
      *out = nullptr;
      return err_GenerateErrorResource();
    }
    Error e = Malloc(count * sizeof(T), &p);
    *out = static_cast<T*>(p);
    return e;
  }
  template <class T>
  Error CallocArray(size_t count, T** out) {
    void* p = nullptr;
    Error e = Calloc(count, sizeof(T), &p);
    *out = static_cast<T*>(p);
    return e;
  }
  template <class T>
  Error ReallocArray(T** inout, size_t count) {
    if (count != 0 && count > SIZE_MAX / sizeof(T)) return err_GenerateErrorResource();
    void* p = nullptr;
    VX_TRY(Realloc(*inout, count * sizeof(T), &p));
    *inout = static_cast<T*>(p);
    return kOk;
  }

  const VX_HEAP_INTERFACE* Heap() const { return m_heap; }
  void* HeapInstance() const { return m_heapInst; }

 private:
  const VX_HEAP_INTERFACE* m_heap = nullptr;
  void* m_heapInst = nullptr;
};

// Growth rule of dynamic arrays: max(needed, min(2 x old, old + 1,000,000)), at least 8.
inline uint32_t vx_GrowCapacity(uint32_t oldCapacity, uint32_t needed) {
  uint64_t twice = static_cast<uint64_t>(oldCapacity) * 2;
  uint64_t capped = static_cast<uint64_t>(oldCapacity) + 1000000u;
  uint64_t grown = twice < capped ? twice : capped;
  if (grown < needed) grown = needed;
  if (grown < 8) grown = 8;
  return grown > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(grown);
}

// Allocates and constructs an object whose constructor cannot fail.
template <class T, class... Args>
Error OOC_NewObject(OOCAllocator& mem, T** out, Args&&... args) {
  void* p = nullptr;
  *out = nullptr;
  VX_TRY(mem.Malloc(sizeof(T), &p));
  *out = new (p) T(std::forward<Args>(args)...);
  return kOk;
}

// Destroys an object and gives its memory back to the allocator it came from.
template <class T>
void OOC_DeleteRaw(OOCAllocator& mem, T* obj) {
  if (obj == nullptr) return;
  obj->~T();
  mem.Free(obj);
}

}  // namespace orvex

#endif
