// A growing 0-terminated text over the component's allocator. Made with an
// initial size and a growth step in bytes (0: the common growth rule). A
// failed allocation is a resource error and leaves the text as it was; once
// the capacity is there appending allocates nothing.
#ifndef ORVEX_PLATFORM_CONTAINERS_STRING_BUILDER_H
#define ORVEX_PLATFORM_CONTAINERS_STRING_BUILDER_H

#include <cstddef>
#include <cstdint>

#include "platform/allocator.h"
#include "platform/error.h"

namespace orvex {

class StringBuilder {
 public:
  StringBuilder(OOCAllocator* mem, OOCAllocator* own, uint32_t growth)
      : m_mem(mem), m_own(own), m_growth(growth) {}
  ~StringBuilder();
  StringBuilder(const StringBuilder&) = delete;
  StringBuilder& operator=(const StringBuilder&) = delete;

  // The object comes from mem, the text from own.
  static Error Create(OOCAllocator& mem, OOCAllocator& own, uint32_t initialSize, uint32_t growth,
                      StringBuilder** out);
  // Destroys the builder and frees it on the allocator it was made from; null is allowed.
  static void Delete(StringBuilder* builder);

  // Appends a 0-terminated text (null appends nothing).
  Error AppendString(const char* text);
  // Appends exactly length bytes.
  Error AppendBytes(const char* text, size_t length);
  Error AppendChar(char c);
  // Decimal text of the number.
  Error AppendUnsigned(uint32_t value);
  Error AppendSigned(int32_t value);

  // The text so far, owned by the builder, valid until the next change; ""
  // when nothing was appended.
  const char* BorrowString() const { return m_text != nullptr ? m_text : ""; }
  size_t Length() const { return m_length; }
  uint32_t Capacity() const { return m_capacity; }
  // Empties the text; the capacity stays.
  void Reset();

 private:
  Error Reserve(size_t extra);

  OOCAllocator* m_mem;
  OOCAllocator* m_own;
  char* m_text = nullptr;
  size_t m_length = 0;
  uint32_t m_capacity = 0;  // bytes, including the terminating 0
  uint32_t m_growth;
};

}  // namespace orvex

#endif
