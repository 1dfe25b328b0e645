// Bounded reading and writing of the grammar information's stored words
// and texts. The reader never passes the end of its bytes: every read says
// whether it fitted, and loaders turn a false into their data error.
#ifndef ORVEX_GRAMMAR_INFO_EI_CURSOR_H
#define ORVEX_GRAMMAR_INFO_EI_CURSOR_H

#include <cstdint>
#include <cstring>

#include "platform/stream/byte_order.h"

namespace orvex {

// Size of the field of a stored padded text of n characters: the smallest
// multiple of 4 that holds the text and its terminator.
constexpr uint32_t EIPaddedTextSize(uint32_t n) { return (n + 4) & ~3u; }

struct EIReadCursor {
  const uint8_t* data;
  uint32_t size;
  uint32_t pos = 0;

  EIReadCursor(const uint8_t* d, uint32_t s) : data(d), size(s) {}
  uint32_t Left() const { return size - pos; }
  bool Word(uint32_t* v) {
    if (Left() < 4) return false;
    *v = vx_GetU32LE(data + pos);
    pos += 4;
    return true;
  }
  bool Half(uint16_t* v) {
    if (Left() < 2) return false;
    *v = vx_GetU16LE(data + pos);
    pos += 2;
    return true;
  }
  // A NUL-terminated text at the position; padded: it takes its whole
  // padded field (EIPaddedTextSize), else its bytes and the terminator.
  // The text and its field must end inside the bytes.
  bool Text(const char** text, uint32_t* length, bool padded) {
    const uint8_t* start = data + pos;
    const void* nul = Left() == 0 ? nullptr : std::memchr(start, 0, Left());
    if (nul == nullptr) return false;
    const uint32_t n = static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - start);
    const uint32_t field = padded ? EIPaddedTextSize(n) : n + 1;
    if (field > Left()) return false;
    *text = reinterpret_cast<const char*>(start);
    *length = n;
    pos += field;
    return true;
  }
};

struct EIWriteCursor {
  uint8_t* data;
  uint32_t pos = 0;

  explicit EIWriteCursor(uint8_t* d) : data(d) {}
  void Word(uint32_t v) {
    vx_PutU32LE(data + pos, v);
    pos += 4;
  }
  void Half(uint16_t v) {
    vx_PutU16LE(data + pos, v);
    pos += 2;
  }
  // The text and its terminator; padded: the rest of the field is skipped
  // (left as the buffer was filled).
  void Text(const char* text, uint32_t length, bool padded) {
    std::memcpy(data + pos, text, length);
    data[pos + length] = 0;
    pos += padded ? EIPaddedTextSize(length) : length + 1;
  }
};

}  // namespace orvex

#endif
