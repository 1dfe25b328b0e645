// A growable array of fixed-size items, copied in and out, over the
// component's allocator. The items are contiguous: Data() is item 0.
//
// Create makes an array that grows by the common growth rule when an item is
// appended to a full array. Create2 makes one whose capacity only changes
// through ReallocArray: appending to it when full is a limit error, so the
// owner decides between growing and dropping old items. A failed allocation
// is a resource error and leaves the array as it was.
#ifndef ORVEX_PLATFORM_CONTAINERS_ELEMENT_ARRAY_H
#define ORVEX_PLATFORM_CONTAINERS_ELEMENT_ARRAY_H

#include <cstddef>
#include <cstdint>

#include "platform/allocator.h"
#include "platform/error.h"

namespace orvex {

class ElementArray {
 public:
  ElementArray(OOCAllocator* mem, OOCAllocator* own, uint32_t itemSize, bool autoGrow)
      : m_mem(mem), m_own(own), m_itemSize(itemSize), m_autoGrow(autoGrow) {}
  ~ElementArray();
  ElementArray(const ElementArray&) = delete;
  ElementArray& operator=(const ElementArray&) = delete;

  // The object comes from mem, the items from own. An item size of 0 is an
  // argument error "itemSize".
  static Error Create(OOCAllocator& mem, OOCAllocator& own, uint32_t initialCount, uint32_t itemSize,
                      ElementArray** out);
  static Error Create2(OOCAllocator& mem, OOCAllocator& own, uint32_t initialCount, uint32_t itemSize,
                       ElementArray** out);
  // Destroys the array and frees it on the allocator it was made from; null is allowed.
  static void Delete(ElementArray* array);

  // Sets the capacity; below the item count is an argument error "capacity".
  Error ReallocArray(uint32_t capacity);

  // Appends a copy of itemSize bytes from item (zeros when item is null).
  Error AppendCopy(const void* item);
  // Appends an item left uninitialised and gives its address.
  Error AppendItem(void** address);

  // Address of item n, null when n is not below the item count.
  void* ItemN(uint32_t n) const {
    return n < m_count ? m_data + static_cast<size_t>(n) * m_itemSize : nullptr;
  }
  uint32_t ItemCount() const { return m_count; }
  uint32_t Capacity() const { return m_capacity; }
  uint32_t ItemSize() const { return m_itemSize; }
  void* Data() const { return m_data; }

  // Drops every item; the capacity stays.
  void Empty() { m_count = 0; }
  // Drops the first n items (all when n is not below the count); the others
  // move to the front in order.
  void RemoveFirstN(uint32_t n);

 private:
  static Error Make(OOCAllocator& mem, OOCAllocator& own, uint32_t initialCount, uint32_t itemSize,
                    bool autoGrow, ElementArray** out);

  OOCAllocator* m_mem;
  OOCAllocator* m_own;
  uint8_t* m_data = nullptr;
  uint32_t m_count = 0;
  uint32_t m_capacity = 0;
  uint32_t m_itemSize;
  bool m_autoGrow;
};

}  // namespace orvex

#endif
