/*
 * Passes each request to the application's heap functions and turns a null answer into a resource
 * error. Empty requests ask for one byte, so null can only mean failure.
 */
#include "platform/allocator.h"

namespace orvex {

Error OOCAllocator::Malloc(size_t size, void** out) {
  *out = nullptr;
  if (m_heap == nullptr) return err_GenerateErrorInternal();
  void* p = m_heap->pfmalloc(m_heapInst, size == 0 ? 1 : size);
  if (p == nullptr) return err_GenerateErrorResource();
  *out = p;
  return kOk;
}

Error OOCAllocator::Calloc(size_t count, size_t size, void** out) {
  *out = nullptr;
  if (m_heap == nullptr) return err_GenerateErrorInternal();
  // Dividing avoids the wrap that count * size could suffer: 3 elements of SIZE_MAX / 2 bytes are
  // refused.
  if (count != 0 && size > SIZE_MAX / count) return err_GenerateErrorResource();
  if (count == 0 || size == 0) {
    count = 1;
    size = 1;
  }
  void* p = m_heap->pfcalloc(m_heapInst, count, size);
  if (p == nullptr) return err_GenerateErrorResource();
  *out = p;
  return kOk;
}

// Since out starts as p, a caller storing it after a failure keeps the old block.
Error OOCAllocator::Realloc(void* p, size_t size, void** out) {
  *out = p;
  if (m_heap == nullptr) return err_GenerateErrorInternal();
  void* q = m_heap->pfrealloc(m_heapInst, p, size == 0 ? 1 : size);
  if (q == nullptr) return err_GenerateErrorResource();
  *out = q;
  return kOk;
}

void OOCAllocator::Free(void* p) {
  if (p != nullptr && m_heap != nullptr) m_heap->pffree(m_heapInst, p);
}

}  // namespace orvex
