// Big-endian field reads at offsets of a stored FST's data area, from bytes
// in memory or, for the on-demand readers, through a random reader into a
// small window that is topped up in steps as a record is decoded, so that
// no more is read than the record needs.
#ifndef ORVEX_FST_FORMATS_FST_READ_WINDOW_H
#define ORVEX_FST_FORMATS_FST_READ_WINDOW_H

#include <cstdint>

#include "fst/formats/fst_bytes.h"
#include "platform/error.h"
#include "platform/stream/random_reader.h"

namespace orvex {

class FSTReadWindow;

// Bytes [base, end) of the data area are at data; pos is the read offset.
// Reading past what can be had clears ok.
struct FSTFieldCursor {
  const uint8_t* data = nullptr;
  uint32_t base = 0;
  uint32_t end = 0;
  uint32_t pos = 0;
  bool ok = true;
  FSTReadWindow* window = nullptr;

  // Over a data area in memory, at pos.
  static FSTFieldCursor InMemory(const uint8_t* data, uint32_t size, uint32_t pos) {
    FSTFieldCursor c;
    c.data = data;
    c.end = size;
    c.pos = pos;
    return c;
  }
  inline uint32_t U(uint32_t width);
  // Makes sure k bytes from pos are at hand when they exist (the fields of
  // an arc and the next code byte); in memory they already are.
  inline void Reserve(uint32_t k);
  uint8_t At(uint32_t offset) const { return data[offset - base]; }
};

// The window of an on-demand reader: Start seeks and reads the first bytes;
// the cursor tops it up. A failing read is kept and answered by Failure.
class FSTReadWindow {
 public:
  static constexpr uint32_t kCapacity = 128;

  // The window over the data area that starts at dataStart in reader and
  // holds dataSize bytes; a cursor at pos with up to `first` bytes read.
  Error Start(RandomReader* reader, uint32_t dataStart, uint32_t dataSize, uint32_t pos, uint32_t first,
              FSTFieldCursor* c) {
    m_pReader = reader;
    m_dataStart = dataStart;
    m_limit = dataSize;
    m_failed = false;
    *c = FSTFieldCursor{};
    c->data = m_buffer;
    c->base = c->end = c->pos = pos;
    c->window = this;
    VX_TRY(reader->Seek(dataStart + pos));
    Fill(c, first);
    if (m_failed) return Failure(kOk);
    return kOk;
  }
  // Reads until k bytes from the cursor's position are in the window or the
  // data area ends; true when they are.
  bool Fill(FSTFieldCursor* c, uint32_t k) {
    if (m_failed || k > kCapacity) return false;
    const uint32_t kept = c->end - c->pos;
    for (uint32_t i = 0; i < kept; ++i) m_buffer[i] = m_buffer[c->pos - c->base + i];
    c->base = c->pos;
    while (c->end - c->pos < k && c->end < m_limit) {
      uint32_t count = 0;
      // Never past the data area: the bytes after it are not the record's.
      uint32_t want = k - (c->end - c->pos);
      if (want > m_limit - c->end) want = m_limit - c->end;
      Error err = m_pReader->ReadSome(m_buffer + (c->end - c->base), want, &count);
      if (err || count > want) {
        if (!err) err = err_GenerateErrorData(kFSTWrongBuffer);
        m_failed = true;
        m_error = err;
        m_info = err_LastInfo();
        return false;
      }
      if (count == 0) break;
      c->end += count;
    }
    return c->end - c->pos >= k;
  }
  // Puts the reader back where the cursor's window ends, after reads
  // elsewhere.
  Error Resume(const FSTFieldCursor& c) const { return m_pReader->Seek(m_dataStart + c.end); }
  // The reader's error when one failed, else err.
  Error Failure(Error err) const {
    if (!m_failed) return err;
    err_RestoreLastInfo(m_info);
    return m_error;
  }

 private:
  RandomReader* m_pReader = nullptr;
  uint32_t m_dataStart = 0;
  uint32_t m_limit = 0;
  bool m_failed = false;
  Error m_error;
  VX_ERROR_INFO m_info{};
  uint8_t m_buffer[kCapacity];
};

inline uint32_t FSTFieldCursor::U(uint32_t width) {
  if (width > end - pos && (window == nullptr || !window->Fill(this, width))) {
    ok = false;
    pos = end;
    return 0;
  }
  const uint32_t v = vx_GetUBE(data + (pos - base), width);
  pos += width;
  return v;
}

inline void FSTFieldCursor::Reserve(uint32_t k) {
  if (window != nullptr && k > end - pos) (void)window->Fill(this, k);
}

}  // namespace orvex

#endif
