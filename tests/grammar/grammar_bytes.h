// Byte builders for the grammar-information tests: stored sections written
// by hand, word by word, so that corrupt ones can be made on purpose.
#ifndef ORVEX_TESTS_GRAMMAR_GRAMMAR_BYTES_H
#define ORVEX_TESTS_GRAMMAR_GRAMMAR_BYTES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/stream/byte_order.h"

namespace orvex {

using Bytes = std::vector<uint8_t>;

struct SectionBytes {
  Bytes b;
  SectionBytes& W(uint32_t v) {
    uint8_t w[4];
    vx_PutU32LE(w, v);
    b.insert(b.end(), w, w + 4);
    return *this;
  }
  SectionBytes& H(uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
  }
  // A text, its NUL and padding bytes (0xAA) up to a multiple of 4.
  SectionBytes& T(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
    while (b.size() % 4 != 0) b.push_back(0xAA);
    return *this;
  }
  // Raw bytes, as they are.
  SectionBytes& R(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  operator Bytes() const { return b; }
};

inline Bytes Cut(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

// The error's last message; "" for success.
inline std::string MessageOf(Error e) { return e ? std::string(err_LastInfo().text) : std::string(); }

}  // namespace orvex

#endif
