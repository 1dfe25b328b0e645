/*
 * Implements the memory streams and the function tables through which they pass as ordinary
 * streams. The table functions cast the context back to the stream object and turn its results
 * into element counts and 0 or -1. Both stream kinds share one seek rule, which keeps the position
 * between 0 and the size; the length arithmetic in reads and writes depends on that.
 */
#include "platform/stream/mem_stream.h"

#include <cstring>

namespace orvex {

// Leaves *target alone on failure, so a refused seek does not move the stream. With current 4 and
// end 10, offset 7 from origin 1 gives 11 and is refused, while -4 from origin 2 gives 6. The end
// itself is allowed, as that is where appending happens.
bool stm_SeekTarget(uint32_t current, uint32_t end, long offset, int origin, uint32_t* target) {
  int64_t base;
  switch (origin) {
    case 0: base = 0; break;
    case 1: base = current; break;
    case 2: base = end; break;
    default: return false;
  }
  // offset is at most 64 bits and base at most 2^32: check before adding.
  if (offset > 0 && static_cast<uint64_t>(offset) > end) return false;
  if (offset < 0 && offset < -static_cast<int64_t>(end) - 1) return false;
  int64_t t = base + static_cast<int64_t>(offset);
  if (t < 0 || t > static_cast<int64_t>(end)) return false;
  *target = static_cast<uint32_t>(t);
  return true;
}

// ---- MemOutStream

namespace {

size_t MemOut_Write(const void* p, size_t size, size_t count, void* stream) {
  auto* s = static_cast<MemOutStream*>(stream);
  if (size == 0 || count == 0) return 0;
  // Dividing avoids overflow in size * count and keeps the product within 32 bits for the cast
  // below.
  if (count > kMemStreamMaxSize / size) return 0;
  uint32_t bytes = static_cast<uint32_t>(size * count);
  return s->Write(p, bytes) == bytes ? count : 0;
}

int MemOut_Seek(void* stream, long offset, int origin) {
  return static_cast<MemOutStream*>(stream)->Seek(offset, origin) ? 0 : -1;
}

int MemOut_Error(void* stream) { return static_cast<MemOutStream*>(stream)->InError() ? 1 : 0; }

// Gives the writer a last chance to learn that an earlier write was lost.
int MemOut_Finished(void* stream, uint32_t) {
  return static_cast<MemOutStream*>(stream)->InError() ? -1 : 0;
}

// The address of this table also serves to recognise memory streams, see stm_IsOwnMemoryOut.
const VX_STREAM_OUT_FUNCS kMemOutFuncs = {MemOut_Write, MemOut_Seek, MemOut_Error, MemOut_Finished};

}  // namespace

MemOutStream::~MemOutStream() { m_own->Free(m_buf); }

Error MemOutStream::Create(OOCAllocator& mem, OOCAllocator& own, MemOutStream** out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  return OOC_NewObject(mem, out, &own);
}

const VX_STREAM_OUT_FUNCS* MemOutStream::OwnFuncs() { return &kMemOutFuncs; }

Error MemOutStream::BorrowBuffer(const uint8_t** buffer) const {
  if (buffer == nullptr) return err_GenerateErrorArg("buffer");
  *buffer = m_buf;
  return kOk;
}

Error MemOutStream::ReleaseBuffer(uint8_t** buffer, uint32_t* size, OOCAllocator** alloc) {
  if (buffer == nullptr) return err_GenerateErrorArg("buffer");
  if (size == nullptr) return err_GenerateErrorArg("size");
  if (m_error) {
    // Some bytes were lost: handing the rest out would pass it off as whole.
    *buffer = nullptr;
    *size = 0;
    return err_GenerateErrorResource();
  }
  *buffer = m_buf;
  *size = m_size;
  if (alloc != nullptr) *alloc = m_own;
  // The caller owns the buffer now, so the destructor must not free it; with capacity 0 the next
  // write allocates a new one.
  m_buf = nullptr;
  m_capacity = m_size = m_pos = 0;
  return kOk;
}

Error MemOutStream::Reserve(uint32_t needed) {
  if (needed <= m_capacity) return kOk;
  uint32_t cap = vx_GrowCapacity(m_capacity, needed);
  // WriteGrowing has already limited needed to this maximum, so the clamped capacity is still
  // large enough.
  if (cap > kMemStreamMaxSize) cap = kMemStreamMaxSize;
  VX_TRY(m_own->ReallocArray(&m_buf, cap));
  m_capacity = cap;
  return kOk;
}

// The slow path of Write, taken for null data, zero bytes or lack of room. The error flag set here
// is not cleared by Truncate or Seek.
uint32_t MemOutStream::WriteGrowing(const void* data, uint32_t bytes) {
  if (bytes == 0) return 0;
  // The subtraction cannot wrap because m_pos never exceeds the maximum. At position 0x7FFFFFFE
  // one byte is left, so a write of 2 is refused.
  if (data == nullptr || bytes > kMemStreamMaxSize - m_pos) {
    m_error = true;
    return 0;
  }
  uint32_t end = m_pos + bytes;
  if (Reserve(end)) {
    m_error = true;
    return 0;
  }
  std::memcpy(m_buf + m_pos, data, bytes);
  m_pos = end;
  // Overwriting earlier bytes leaves the size as it is; only writing past the end raises it.
  if (end > m_size) m_size = end;
  return bytes;
}

void MemOutStream::Truncate(uint32_t size) {
  if (size >= m_size) return;
  m_size = size;
  // Keeps the position within the size; the capacity stays for later writes.
  if (m_pos > size) m_pos = size;
}

bool MemOutStream::Seek(long offset, int origin) {
  return stm_SeekTarget(m_pos, m_size, offset, origin, &m_pos);
}

// ---- MemInStream

namespace {

size_t MemIn_Read(void* p, size_t size, size_t count, void* stream) {
  return static_cast<MemInStream*>(stream)->Read(p, size, count);
}

int MemIn_Seek(void* stream, long offset, int origin) {
  return static_cast<MemInStream*>(stream)->Seek(offset, origin) ? 0 : -1;
}

// Reading from memory cannot fail; the end of the data shows only as a short count.
int MemIn_Error(void*) { return 0; }

int MemIn_Finished(void*, uint32_t, uint32_t) { return 0; }

const VX_STREAM_IN_FUNCS kMemInFuncs = {MemIn_Read, MemIn_Seek, MemIn_Error, MemIn_Finished};

}  // namespace

Error MemInStream::Create(OOCAllocator& mem, const uint8_t* data, uint32_t size, MemInStream** out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  if (data == nullptr && size != 0) return err_GenerateErrorArg("data");
  if (size > kMemStreamMaxSize) return err_GenerateErrorLimit("Memory stream larger than 2 GB");
  return OOC_NewObject(mem, out, data, size);
}

const VX_STREAM_IN_FUNCS* MemInStream::Funcs() const { return &kMemInFuncs; }

size_t MemInStream::Read(void* out, size_t elemSize, size_t count) {
  if (elemSize == 0 || count == 0 || out == nullptr) return 0;
  // Only whole elements count. With 7 bytes left, elements of 4 and a count of 5, one element is
  // copied and the last 3 bytes stay unread.
  size_t avail = (m_size - m_pos) / elemSize;
  size_t n = count < avail ? count : avail;
  if (n == 0) return 0;
  std::memcpy(out, m_data + m_pos, n * elemSize);
  m_pos += static_cast<uint32_t>(n * elemSize);
  return n;
}

bool MemInStream::Seek(long offset, int origin) {
  return stm_SeekTarget(m_pos, m_size, offset, origin, &m_pos);
}

}  // namespace orvex
