// Containers of pointers over the component's allocator: a list, a FIFO
// queue and a stack. Each is made with an initial size and a growth step (0
// means the common growth rule). A failed allocation is a resource error and
// leaves the container as it was; once the capacity is there no operation
// allocates. The containers never own what the pointers point to.
#ifndef ORVEX_PLATFORM_CONTAINERS_PTR_CONTAINERS_H
#define ORVEX_PLATFORM_CONTAINERS_PTR_CONTAINERS_H

#include <cstdint>

#include "platform/allocator.h"
#include "platform/error.h"
#include "platform/object.h"

namespace orvex {

// Comparison of a search key with an item: 0 when they are equal.
typedef int (*PtrCompareFunc)(const void* key, const void* item);

// Common part: the array, its capacity and growth, and the allocators.
class PtrArrayBase {
 public:
  PtrArrayBase(const PtrArrayBase&) = delete;
  PtrArrayBase& operator=(const PtrArrayBase&) = delete;

  uint32_t Capacity() const { return m_capacity; }

 protected:
  // Appends after the last item (list and stack order).
  Error PushBack(void* item);

  PtrArrayBase(OOCAllocator* mem, OOCAllocator* own, uint32_t growth)
      : m_mem(mem), m_own(own), m_growth(growth) {}
  ~PtrArrayBase();
  // Makes room for needed items, growing by the step or the growth rule.
  Error Reserve(uint32_t needed);
  // Sets the first capacity to exactly `size`.
  Error ReserveExact(uint32_t size);

  template <class T>
  static Error CreateWith(OOCAllocator& mem, OOCAllocator& own, uint32_t initialSize, uint32_t growth,
                          T** out) {
    return OOC_CreateObject(mem, out, [&](T* obj) { return obj->ReserveExact(initialSize); }, &mem, &own, growth);
  }
  template <class T>
  static void DeleteWith(T* obj) {
    if (obj != nullptr) OOC_DeleteRaw(*static_cast<PtrArrayBase*>(obj)->m_mem, obj);
  }

  OOCAllocator* m_mem;  // where the object itself lives
  OOCAllocator* m_own;  // where the array lives
  void** m_items = nullptr;
  uint32_t m_capacity = 0;
  uint32_t m_count = 0;
  uint32_t m_growth;
};

// Create and Delete of one container type T.
template <class T>
class PtrContainer : public PtrArrayBase {
 public:
  // The object comes from mem, its array (initialSize entries) from own.
  static Error Create(OOCAllocator& mem, OOCAllocator& own, uint32_t initialSize, uint32_t growth,
                      T** out) {
    return CreateWith(mem, own, initialSize, growth, out);
  }
  // Destroys the container and frees it on the allocator it was made from;
  // null is allowed.
  static void Delete(T* obj) { DeleteWith(obj); }

 protected:
  using PtrArrayBase::PtrArrayBase;
};

class PtrList : public PtrContainer<PtrList> {
 public:
  PtrList(OOCAllocator* mem, OOCAllocator* own, uint32_t growth) : PtrContainer(mem, own, growth) {}

  Error Append(void* item) { return PushBack(item); }
  // Inserts before position index (index == Length() appends); a larger
  // index is an argument error "index".
  Error Insert(uint32_t index, void* item);
  // Removes the item at index, keeping the order of the others; an index
  // out of range is an argument error "index".
  Error Remove(uint32_t index);
  // Removes the first item equal to the pointer; false when absent.
  bool RemoveItem(const void* item);
  // The item at index, null when out of range.
  void* Get(uint32_t index) const { return index < m_count ? m_items[index] : nullptr; }
  Error Set(uint32_t index, void* item);
  uint32_t Length() const { return m_count; }
  // Index of the first item for which cmp(key, item) is 0.
  bool Find(const void* key, PtrCompareFunc cmp, uint32_t* index) const;
  // Index of the first item equal to the pointer.
  bool IndexOf(const void* item, uint32_t* index) const;
  void Clear() { m_count = 0; }
  void** Items() const { return m_items; }
};

class PtrQueue : public PtrContainer<PtrQueue> {
 public:
  PtrQueue(OOCAllocator* mem, OOCAllocator* own, uint32_t growth) : PtrContainer(mem, own, growth) {}

  Error Enqueue(void* item);
  // Takes the oldest item out; null when the queue is empty.
  void* Dequeue();
  // The oldest item, left in the queue; null when empty.
  void* Head() const { return m_count != 0 ? m_items[m_head] : nullptr; }
  bool IsEmpty() const { return m_count == 0; }
  uint32_t Count() const { return m_count; }
  // The i-th item counted from the head (0 = head), null when out of range:
  // iterates the queue in order without changing it.
  void* At(uint32_t i) const;
  void Clear() { m_count = m_head = 0; }

 private:
  uint32_t m_head = 0;
};

class PtrStack : public PtrContainer<PtrStack> {
 public:
  PtrStack(OOCAllocator* mem, OOCAllocator* own, uint32_t growth) : PtrContainer(mem, own, growth) {}

  // Pushes an item on top.
  Error Put(void* item) { return PushBack(item); }
  // Pops the top item; null when empty.
  void* Remove() { return m_count != 0 ? m_items[--m_count] : nullptr; }
  // The top item, left on the stack; null when empty.
  void* Top() const { return m_count != 0 ? m_items[m_count - 1] : nullptr; }
  bool IsEmpty() const { return m_count == 0; }
  uint32_t Count() const { return m_count; }
  // The i-th item from the bottom, null when out of range.
  void* At(uint32_t i) const { return i < m_count ? m_items[i] : nullptr; }
  void Clear() { m_count = 0; }
};

}  // namespace orvex

#endif
