// Streams over memory. MemOutStream collects written bytes in a growing
// buffer; MemInStream reads from a buffer the caller keeps alive. Both hand
// out a function table of the public stream shape together with a context,
// so they can be used wherever an application's stream can.
#ifndef ORVEX_PLATFORM_STREAM_MEM_STREAM_H
#define ORVEX_PLATFORM_STREAM_MEM_STREAM_H

#include <cstdint>
#include <cstring>

#include "orvex/vx_platform.h"
#include "platform/allocator.h"
#include "platform/error.h"
#include "platform/object.h"

namespace orvex {

// Largest size and position of a memory stream.
constexpr uint32_t kMemStreamMaxSize = 0x7FFFFFFFu;

// A growing memory buffer behind a VX_STREAM_OUT_FUNCS table. Writing after
// a seek back overwrites; writing at the end appends. Seeks stay within the
// bytes written; a failed write (no memory, size limit) writes nothing and
// leaves the error flag set. The object is made on
// `mem`; the buffer comes from `own`, which also frees it after
// ReleaseBuffer. Destroy with OOC_PlacementDeleteObject(mem, stream).
class MemOutStream : public Object {
 public:
  explicit MemOutStream(OOCAllocator* own) : m_own(own) {}
  ~MemOutStream() override;

  static Error Create(OOCAllocator& mem, OOCAllocator& own, MemOutStream** out);

  // The stream's own output function table and the context to pass with it.
  const VX_STREAM_OUT_FUNCS* Funcs() const { return OwnFuncs(); }
  static const VX_STREAM_OUT_FUNCS* OwnFuncs();
  void* StreamContext() { return this; }

  // Lends the bytes written so far (null while nothing was written); they
  // stay valid until the next write, ReleaseBuffer or destruction.
  Error BorrowBuffer(const uint8_t** buffer) const;
  uint32_t GetSize() const { return m_size; }
  uint32_t GetPosition() const { return m_pos; }
  // True when `bytes` can be written at the position without growing.
  bool HasRoom(uint32_t bytes) const { return bytes <= m_capacity - m_pos; }
  // Hands the buffer over to the caller, who frees it with *alloc; the stream
  // is empty afterwards. An empty stream hands out a null buffer. After a
  // failed write it is a resource error: the stream keeps its bytes and
  // its error flag.
  Error ReleaseBuffer(uint8_t** buffer, uint32_t* size, OOCAllocator** alloc);

  // Operations behind the function table.
  // Bytes written: all or 0. Inline while the buffer has room, so that
  // writers of many small records pay no call per record.
  uint32_t Write(const void* data, uint32_t bytes) {
    if (data == nullptr || bytes == 0 || bytes > m_capacity - m_pos) return WriteGrowing(data, bytes);
    std::memcpy(m_buf + m_pos, data, bytes);
    m_pos += bytes;
    if (m_pos > m_size) m_size = m_pos;
    return bytes;
  }
  bool Seek(long offset, int origin);
  bool InError() const { return m_error; }
  // Drops the bytes from `size` on (no effect when size >= GetSize()).
  void Truncate(uint32_t size);

 private:
  Error Reserve(uint32_t needed);
  uint32_t WriteGrowing(const void* data, uint32_t bytes);

  OOCAllocator* m_own;
  uint8_t* m_buf = nullptr;
  uint32_t m_capacity = 0;
  uint32_t m_size = 0;
  uint32_t m_pos = 0;
  bool m_error = false;
};

// Reads a caller's buffer through a VX_STREAM_IN_FUNCS table. The buffer is
// not copied and must outlive the stream. Destroy with
// OOC_PlacementDeleteObject(mem, stream).
class MemInStream : public Object {
 public:
  MemInStream(const uint8_t* data, uint32_t size) : m_data(data), m_size(size) {}

  static Error Create(OOCAllocator& mem, const uint8_t* data, uint32_t size, MemInStream** out);

  const VX_STREAM_IN_FUNCS* Funcs() const;
  void* StreamContext() { return this; }

  uint32_t GetSize() const { return m_size; }
  uint32_t GetPosition() const { return m_pos; }
  // Back to the first byte.
  void Rewind() { m_pos = 0; }

  // Operations behind the function table. Read copies whole elements only.
  size_t Read(void* out, size_t elemSize, size_t count);
  bool Seek(long offset, int origin);

 private:
  const uint8_t* m_data;
  uint32_t m_size;
  uint32_t m_pos = 0;
};

// New position for a seek from `origin` (0 start, 1 current, 2 end) within
// [0, end]; false when the origin is unknown or the target is outside.
bool stm_SeekTarget(uint32_t current, uint32_t end, long offset, int origin, uint32_t* target);

}  // namespace orvex

#endif
