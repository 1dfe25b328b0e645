#include "platform/text/vxps.h"

#include <cstring>

namespace orvex {

namespace {

bool IsModifier(char c) { return c == ':' || c == '~' || c == '=' || c == '`' || c == '\\'; }
bool IsPrintable(char c) { return c > ' ' && c <= '~'; }

}  // namespace

uint32_t str2vxps_SymbolLength(const char* s, size_t n) {
  if (n == 0 || !IsPrintable(s[0]) || IsModifier(s[0])) return 0;
  if (s[0] == '\'') {
    if (n >= 2 && (s[1] == '2' || s[1] == 'F' || s[1] == 'K')) return 2;
    return 1;
  }
  if (s[0] == '"') {
    for (size_t i = 1; i < n && s[i] != '\0'; ++i) {
      if (!IsPrintable(s[i])) return 0;
      if (s[i] == '"') return static_cast<uint32_t>(i + 1);
    }
    return 0;
  }
  size_t len = 1;
  while (len < n && IsModifier(s[len])) ++len;
  return static_cast<uint32_t>(len);
}

Error str2vxps(const char* text, char* out, size_t capacity, size_t* written, size_t* consumed,
               uint32_t* symbols) {
  size_t n = std::strlen(text);
  size_t pos = 0, w = 0;
  uint32_t count = 0;
  bool full = false;
  while (pos < n) {
    uint32_t len = str2vxps_SymbolLength(text + pos, n - pos);
    if (len == 0) break;
    if (out != nullptr) {
      if (w + len + 2 > capacity) {
        full = true;
        break;
      }
      std::memcpy(out + w, text + pos, len);
      out[w + len] = ' ';
    }
    w += len + 1;
    pos += len;
    ++count;
  }
  if (out != nullptr && capacity > 0) out[w] = '\0';
  if (written != nullptr) *written = w;
  if (consumed != nullptr) *consumed = pos;
  if (symbols != nullptr) *symbols = count;
  return full ? err_GenerateErrorLimit("Text buffer too small") : kOk;
}

}  // namespace orvex
