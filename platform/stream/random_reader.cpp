/*
 * Serves reads at arbitrary offsets from a fixed window that lies either in an input stream or in
 * memory. The factories settle the window's size up front; seeks and reads then use offsets
 * relative to its start and share one position that never passes its length. A sub-reader has its
 * own position over the same stream or bytes and holds a reference on the reader it came from, so
 * a parent's destructor, with its listener notice, runs only after its sub-readers are gone.
 */
#include "platform/stream/random_reader.h"

#include <cstring>

namespace orvex {

// Only Create stores a listener, so sub-readers and memory readers end without a notice. Dropping
// the keeper may destroy a parent reader in turn.
DataSectionRandomReader::~DataSectionRandomReader() {
  if (m_listener != nullptr) m_listener->NotifyFinished();
  if (m_keeper != nullptr) m_keeper->DecRefCount();
}

namespace {

// Whether the stream has a byte at `pos` (seek there and read one).
bool HasByteAt(const VX_STREAM_IN_FUNCS* f, void* s, uint32_t pos) {
  uint8_t b;
  // The range test comes first because a 32-bit long could not hold a larger offset. A failed seek
  // and a failed read both count as no byte.
  if (pos > 0x7FFFFFFFu || f->pfseek(s, static_cast<long>(pos), 0) != 0) return false;
  return f->pfread(&b, 1, 1, s) == 1;
}

}  // namespace

Error DataSectionRandomReader::Create(OOCAllocator& mem, OOCAllocator&, const VX_STREAM_IN_FUNCS* funcs,
                                      void* stream, IStreamFinishedListener* listener, uint32_t start,
                                      uint32_t length, uint32_t, DataSectionRandomReader** out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  *out = nullptr;
  if (funcs == nullptr || funcs->pfread == nullptr || funcs->pfseek == nullptr) return err_GenerateErrorArg("funcs");
  // Offsets reach the stream as a long, which holds 31 bits on every host.
  if (start > 0x7FFFFFFFu) return err_GenerateErrorArg("start");
  uint32_t size = length;
  if (length == kRandomReaderToEnd) {
    // Find the stream's end: the first offset after start with no byte.
    if (!HasByteAt(funcs, stream, start)) {
      size = 0;
    } else {
      // Doubling brackets the end, then halving narrows it. With 10 bytes from start on, hits at
      // 1, 2, 4 and 8 and a miss at 16 leave lo = 8, hi = 16; probes at 12 and 10 miss, 9 hits,
      // and the size is 10.
      uint32_t lo = 0, hi = 1;  // a byte at start + lo, none known at start + hi
      while (hi <= 0x7FFFFFFFu - start && HasByteAt(funcs, stream, start + hi)) {
        lo = hi;
        hi = hi > 0x3FFFFFFFu ? 0x7FFFFFFFu - start : hi * 2;
        // Equal once the byte at stream offset 0x7FFFFFFF was found; without this stop the loop
        // would probe it forever.
        if (lo == hi) break;
      }
      while (hi - lo > 1) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (HasByteAt(funcs, stream, start + mid)) lo = mid; else hi = mid;
      }
      size = lo + 1;
    }
  } else if (length > 0x7FFFFFFFu - start) {
    return err_GenerateErrorArg("length");
  }
  VX_TRY(OOC_NewObject(mem, out, &mem));
  DataSectionRandomReader* r = *out;
  r->m_funcs = funcs;
  r->m_stream = stream;
  r->m_listener = listener;
  r->m_start = start;
  r->m_length = size;
  return kOk;
}

Error DataSectionRandomReader::CreateOverMemory(OOCAllocator& mem, const uint8_t* data, uint32_t size,
                                                RefCounted* keeper, DataSectionRandomReader** out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  *out = nullptr;
  if (data == nullptr && size != 0) return err_GenerateErrorArg("data");
  VX_TRY(OOC_NewObject(mem, out, &mem));
  DataSectionRandomReader* r = *out;
  r->m_data = data;
  r->m_length = size;
  // Taken only after the allocation, so a failed creation leaves the keeper's count alone.
  if (keeper != nullptr) keeper->IncRefCount();
  r->m_keeper = keeper;
  return kOk;
}

Error DataSectionRandomReader::Seek(uint32_t offset) {
  // An offset equal to the length is allowed; ReadSome then reports 0 bytes.
  if (offset > m_length) return err_GenerateErrorData("Seek beyond the end of the data");
  m_pos = offset;
  return kOk;
}

Error DataSectionRandomReader::ReadRaw(void* buffer, uint32_t n, uint32_t* count) {
  *count = 0;
  uint32_t left = m_length - m_pos;
  uint32_t k = n < left ? n : left;
  // Also covers readers made over null data with size 0, which have no function table for the
  // branch below.
  if (k == 0) return kOk;
  if (m_data != nullptr) {
    std::memcpy(buffer, m_data + m_pos, k);
  } else {
    // Seeks on each call, since a parent and its sub-readers move the position of the same stream.
    if (m_funcs->pfseek(m_stream, static_cast<long>(m_start + m_pos), 0) != 0)
      return err_GenerateErrorCallback("pfseek");
    uint8_t* p = static_cast<uint8_t*>(buffer);
    uint32_t got = 0;
    while (got < k) {
      size_t r = m_funcs->pfread(p + got, 1, k - got, m_stream);
      // More than asked for: the stream is broken (the position stays).
      if (r > k - got) return err_GenerateErrorCallback("pfread");
      if (r == 0) break;
      got += static_cast<uint32_t>(r);
    }
    k = got;
  }
  // Callback errors return before this line, so they leave the position unchanged.
  m_pos += k;
  *count = k;
  return kOk;
}

Error DataSectionRandomReader::Read(void* buffer, uint32_t n) {
  if (n == 0) return kOk;
  if (buffer == nullptr) return err_GenerateErrorArg("buffer");
  // Comparing with the remainder avoids m_pos + n, which could wrap for a large n.
  if (n > m_length - m_pos) return err_GenerateErrorData("Read beyond the end of the data");
  uint32_t start = m_pos, got = 0;
  VX_TRY(ReadRaw(buffer, n, &got));
  // The window check has passed, so the stream itself holds fewer bytes than the window claims.
  // The position goes back and a failed Read consumes nothing.
  if (got != n) {
    m_pos = start;
    return err_GenerateErrorData("Stream ended early");
  }
  return kOk;
}

Error DataSectionRandomReader::ReadSome(void* buffer, uint32_t n, uint32_t* count) {
  if (count == nullptr) return err_GenerateErrorArg("count");
  if (n != 0 && buffer == nullptr) return err_GenerateErrorArg("buffer");
  return ReadRaw(buffer, n, count);
}

Error DataSectionRandomReader::CreateSubReader(uint32_t offset, uint32_t length, RandomReader** out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  *out = nullptr;
  if (offset > m_length) return err_GenerateErrorData("Sub-reader starts beyond the end of the data");
  if (length == kRandomReaderToEnd) length = m_length - offset;
  if (length > m_length - offset) return err_GenerateErrorData("Sub-reader longer than the data");
  OOCAllocator& mem = *RefAllocator();
  DataSectionRandomReader* r = nullptr;
  if (m_data != nullptr) {
    VX_TRY(CreateOverMemory(mem, m_data + offset, length, this, &r));
  } else {
    VX_TRY(OOC_NewObject(mem, &r, &mem));
    r->m_funcs = m_funcs;
    r->m_stream = m_stream;
    // Kept as an absolute stream offset: a sub-reader at 10 of a window starting at 100 starts at
    // 110, however deep the nesting.
    r->m_start = m_start + offset;
    r->m_length = length;
    IncRefCount();
    r->m_keeper = this;
  }
  *out = r;
  return kOk;
}

}  // namespace orvex
