#include "platform/containers/ptr_containers.h"

#include <cstring>

#include "platform/containers/growth.h"

namespace orvex {

PtrArrayBase::~PtrArrayBase() { m_own->Free(m_items); }

Error PtrArrayBase::Reserve(uint32_t needed) {
  void* p = m_items;
  Error e = vx_EnsureCapacity(*m_own, &p, &m_capacity, needed, m_growth, sizeof(void*));
  m_items = static_cast<void**>(p);
  return e;
}

Error PtrArrayBase::ReserveExact(uint32_t size) {
  void* p = m_items;
  // A step of `size` from an empty array gives exactly `size`.
  Error e = vx_EnsureCapacity(*m_own, &p, &m_capacity, size, size, sizeof(void*));
  m_items = static_cast<void**>(p);
  return e;
}

Error PtrArrayBase::PushBack(void* item) {
  if (m_count == UINT32_MAX) return err_GenerateErrorLimit("container full");
  VX_TRY(Reserve(m_count + 1));
  m_items[m_count++] = item;
  return kOk;
}

Error PtrList::Insert(uint32_t index, void* item) {
  if (index > m_count) return err_GenerateErrorArg("index");
  if (m_count == UINT32_MAX) return err_GenerateErrorLimit("PtrList full");
  VX_TRY(Reserve(m_count + 1));
  std::memmove(m_items + index + 1, m_items + index, (m_count - index) * sizeof(void*));
  m_items[index] = item;
  ++m_count;
  return kOk;
}

Error PtrList::Remove(uint32_t index) {
  if (index >= m_count) return err_GenerateErrorArg("index");
  std::memmove(m_items + index, m_items + index + 1, (m_count - index - 1) * sizeof(void*));
  --m_count;
  return kOk;
}

bool PtrList::RemoveItem(const void* item) {
  uint32_t i = 0;
  if (!IndexOf(item, &i)) return false;
  (void)Remove(i);
  return true;
}

Error PtrList::Set(uint32_t index, void* item) {
  if (index >= m_count) return err_GenerateErrorArg("index");
  m_items[index] = item;
  return kOk;
}

bool PtrList::Find(const void* key, PtrCompareFunc cmp, uint32_t* index) const {
  for (uint32_t i = 0; i < m_count; ++i) {
    if (cmp(key, m_items[i]) == 0) {
      if (index != nullptr) *index = i;
      return true;
    }
  }
  return false;
}

bool PtrList::IndexOf(const void* item, uint32_t* index) const {
  for (uint32_t i = 0; i < m_count; ++i) {
    if (m_items[i] == item) {
      if (index != nullptr) *index = i;
      return true;
    }
  }
  return false;
}

Error PtrQueue::Enqueue(void* item) {
  if (m_count == UINT32_MAX) return err_GenerateErrorLimit("PtrQueue full");
  if (m_count == m_capacity) {
    uint32_t oldCap = m_capacity;
    VX_TRY(Reserve(m_count + 1));
    // The items that wrapped round to the front follow the others again:
    // move the part from the head to the old end up to the new end.
    uint32_t tailPart = oldCap - m_head;
    if (m_count != 0 && m_head != 0) {
      std::memmove(m_items + m_capacity - tailPart, m_items + m_head, tailPart * sizeof(void*));
      m_head = m_capacity - tailPart;
    }
  }
  uint32_t pos = m_head + m_count;
  if (pos >= m_capacity) pos -= m_capacity;
  m_items[pos] = item;
  ++m_count;
  return kOk;
}

void* PtrQueue::Dequeue() {
  if (m_count == 0) return nullptr;
  void* item = m_items[m_head];
  if (++m_head == m_capacity) m_head = 0;
  if (--m_count == 0) m_head = 0;
  return item;
}

void* PtrQueue::At(uint32_t i) const {
  if (i >= m_count) return nullptr;
  uint64_t pos = static_cast<uint64_t>(m_head) + i;
  if (pos >= m_capacity) pos -= m_capacity;
  return m_items[static_cast<size_t>(pos)];
}

}  // namespace orvex
