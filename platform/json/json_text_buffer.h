// A growing byte buffer for the JSON code, kept NUL-terminated.
#ifndef ORVEX_PLATFORM_JSON_JSON_TEXT_BUFFER_H
#define ORVEX_PLATFORM_JSON_JSON_TEXT_BUFFER_H

#include <cstdint>
#include <cstring>

#include "platform/allocator.h"
#include "platform/error.h"

// Collects bytes in one array that grows on demand. m_length leaves out the closing NUL, which
// Append rewrites after each addition, and Data returns null until the first successful Append or
// Reset.
class JSONTextBuffer {
 public:
  explicit JSONTextBuffer(OOCAllocator* alloc) : m_alloc(alloc) {}
  ~JSONTextBuffer() { m_alloc->Free(m_data); }
  JSONTextBuffer(const JSONTextBuffer&) = delete;
  JSONTextBuffer& operator=(const JSONTextBuffer&) = delete;

  Error Append(const char* p, size_t n) {
    // Keeps one byte for the NUL, so needed cannot wrap: with m_length 10, n may be at most
    // 4294967284, and needed is then 4294967295.
    if (n > UINT32_MAX - 1 - m_length) return err_GenerateErrorLimit("JSON text longer than 4 GB");
    uint32_t needed = m_length + static_cast<uint32_t>(n) + 1;
    if (needed > m_capacity) {
      uint32_t cap = vx_GrowCapacity(m_capacity, needed);
      VX_TRY(m_alloc->ReallocArray(&m_data, cap));
      m_capacity = cap;
    }
    // Reset passes a null p with n = 0, and memcpy must not be given a null pointer.
    if (n != 0) std::memcpy(m_data + m_length, p, n);
    m_length += static_cast<uint32_t>(n);
    m_data[m_length] = '\0';
    return kOk;
  }
  Error AppendChar(char c) { return Append(&c, 1); }
  // Makes the buffer an empty text (allocating on first use).
  Error Reset() {
    m_length = 0;
    return Append(nullptr, 0);
  }
  const char* Data() const { return m_data; }
  uint32_t Length() const { return m_length; }

 private:
  OOCAllocator* m_alloc;
  char* m_data = nullptr;
  uint32_t m_length = 0;
  uint32_t m_capacity = 0;
};

#endif
