#include "platform/containers/element_array.h"

#include <cstring>

#include "platform/containers/growth.h"
#include "platform/object.h"

namespace orvex {

ElementArray::~ElementArray() { m_own->Free(m_data); }

Error ElementArray::Make(OOCAllocator& mem, OOCAllocator& own, uint32_t initialCount, uint32_t itemSize,
                         bool autoGrow, ElementArray** out) {
  *out = nullptr;
  if (itemSize == 0) return err_GenerateErrorArg("itemSize");
  return OOC_CreateObject(
      mem, out, [&](ElementArray* a) { return a->ReallocArray(initialCount); }, &mem, &own, itemSize, autoGrow);
}

Error ElementArray::Create(OOCAllocator& mem, OOCAllocator& own, uint32_t initialCount, uint32_t itemSize,
                           ElementArray** out) {
  return Make(mem, own, initialCount, itemSize, true, out);
}

Error ElementArray::Create2(OOCAllocator& mem, OOCAllocator& own, uint32_t initialCount, uint32_t itemSize,
                            ElementArray** out) {
  return Make(mem, own, initialCount, itemSize, false, out);
}

void ElementArray::Delete(ElementArray* array) {
  if (array != nullptr) OOC_DeleteRaw(*array->m_mem, array);
}

Error ElementArray::ReallocArray(uint32_t capacity) {
  if (capacity < m_count) return err_GenerateErrorArg("capacity");
  if (capacity == m_capacity) return kOk;
  if (static_cast<uint64_t>(capacity) * m_itemSize > SIZE_MAX) return err_GenerateErrorResource();
  if (capacity == 0) {
    m_own->Free(m_data);
    m_data = nullptr;
    m_capacity = 0;
    return kOk;
  }
  void* p = nullptr;
  VX_TRY(m_own->Realloc(m_data, static_cast<size_t>(capacity) * m_itemSize, &p));
  m_data = static_cast<uint8_t*>(p);
  m_capacity = capacity;
  return kOk;
}

Error ElementArray::AppendItem(void** address) {
  *address = nullptr;
  if (m_count == m_capacity) {
    if (!m_autoGrow) return err_GenerateErrorLimit("ElementArray full");
    if (m_count == UINT32_MAX) return err_GenerateErrorLimit("ElementArray full");
    VX_TRY(ReallocArray(vx_NextCapacity(m_capacity, m_count + 1, 0)));
  }
  *address = m_data + static_cast<size_t>(m_count) * m_itemSize;
  ++m_count;
  return kOk;
}

Error ElementArray::AppendCopy(const void* item) {
  void* slot = nullptr;
  VX_TRY(AppendItem(&slot));
  if (item != nullptr)
    std::memcpy(slot, item, m_itemSize);
  else
    std::memset(slot, 0, m_itemSize);
  return kOk;
}

void ElementArray::RemoveFirstN(uint32_t n) {
  if (n >= m_count) {
    m_count = 0;
    return;
  }
  std::memmove(m_data, m_data + static_cast<size_t>(n) * m_itemSize,
               static_cast<size_t>(m_count - n) * m_itemSize);
  m_count -= n;
}

}  // namespace orvex
