#include "platform/text/utf.h"

namespace orvex {

namespace {

bool IsCont(uint8_t b) { return (b & 0xC0) == 0x80; }
bool IsHigh(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Length of the (possibly invalid) sequence at s for error positions: scans
// a 0-terminated or counted text and reports the first bad byte offset.
bool FindInvalid(const char* s, size_t n, bool counted, size_t* badPos) {
  size_t i = 0;
  while (counted ? i < n : s[i] != '\0') {
    size_t left = counted ? n - i : 4;
    uint32_t cp = 0;
    uint32_t len = utf8_check_letter(s + i, left, &cp);
    if (len == 0 || cp == 0) {
      *badPos = i;
      return true;
    }
    i += len;
  }
  return false;
}

Error CharacterError(const char* s, size_t pos, const char* name) {
  return err_GenerateErrorCharacter(name != nullptr ? name : "", static_cast<uint8_t>(s[pos]),
                                    static_cast<uint32_t>(pos));
}

// Appends units to a bounded UTF-16 buffer (or only counts them).
struct Utf16Out {
  uint16_t* out;
  size_t capacity;
  size_t count = 0;
  bool full = false;
  void Put(const uint16_t* u, size_t n) {
    if (out != nullptr && !full) {
      if (count + n + 1 > capacity) {
        full = true;
      } else {
        for (size_t k = 0; k < n; ++k) out[count + k] = u[k];
      }
    }
    if (!full) count += n;
  }
  Error Finish(size_t* units) {
    if (out != nullptr && capacity > 0) out[count] = 0;
    if (units != nullptr) *units = count;
    return full ? err_GenerateErrorLimit("Text buffer too small") : kOk;
  }
};

struct Utf8Out {
  char* out;
  size_t capacity;
  size_t count = 0;
  bool full = false;
  void Put(uint32_t cp) {
    char b[4];
    size_t n = utf8_put_letter(cp, b);
    if (full) return;
    if (out != nullptr) {
      if (count + n + 1 > capacity) {
        full = true;
        return;
      }
      for (size_t k = 0; k < n; ++k) out[count + k] = b[k];
    }
    count += n;
  }
  Error Finish(size_t* bytes) {
    if (out != nullptr && capacity > 0) out[count] = '\0';
    if (bytes != nullptr) *bytes = count;
    return full ? err_GenerateErrorLimit("Text buffer too small") : kOk;
  }
};

Error Utf8ToUnits(const char* s, uint16_t* out, size_t capacity, size_t* units, bool bmpOnly) {
  Utf16Out w{out, capacity};
  for (size_t i = 0; s[i] != '\0';) {
    uint32_t cp = 0;
    uint32_t len = utf8_check_letter(s + i, 4, &cp);
    if (len == 0) {
      (void)w.Finish(units);
      return err_GenerateErrorData("Invalid UTF-8 text");
    }
    if (cp >= 0x10000) {
      if (bmpOnly) {
        (void)w.Finish(units);
        return err_GenerateErrorData("Text has a character outside UCS-2");
      }
      uint16_t pair[2] = {static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10)),
                          static_cast<uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF))};
      w.Put(pair, 2);
    } else {
      uint16_t u = static_cast<uint16_t>(cp);
      w.Put(&u, 1);
    }
    i += len;
  }
  return w.Finish(units);
}

Error UnitsToUtf8(const uint16_t* s, char* out, size_t capacity, size_t* bytes, bool ucs2) {
  Utf8Out w{out, capacity};
  for (size_t i = 0; s[i] != 0; ++i) {
    uint32_t u = s[i];
    if (IsHigh(u) && !ucs2 && IsLow(s[i + 1])) {
      w.Put(0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00));
      ++i;
    } else if (IsHigh(u) || IsLow(u)) {
      (void)w.Finish(bytes);
      return err_GenerateErrorData(ucs2 ? "Invalid UCS-2 text" : "Invalid UTF-16 text");
    } else {
      w.Put(u);
    }
  }
  return w.Finish(bytes);
}

Error AllocUtf8(OOCAllocator& alloc, const uint16_t* s, char** out, bool ucs2) {
  *out = nullptr;
  size_t bytes = 0;
  VX_TRY(UnitsToUtf8(s, nullptr, 0, &bytes, ucs2));
  char* text = nullptr;
  VX_TRY(alloc.MallocArray(bytes + 1, &text));
  Error e = UnitsToUtf8(s, text, bytes + 1, &bytes, ucs2);
  if (e) {
    alloc.Free(text);
    return e;
  }
  *out = text;
  return kOk;
}

}  // namespace

uint32_t utf8_check_letter(const char* s, size_t n, uint32_t* codePoint) {
  if (n == 0) return 0;
  const uint8_t* b = reinterpret_cast<const uint8_t*>(s);
  uint8_t lead = b[0];
  uint32_t len, cp, min;
  if (lead < 0x80) {
    if (codePoint != nullptr) *codePoint = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return 0;  // a continuation byte, an overlong 2-byte lead or above U+10FFFF
  }
  if (n < len) return 0;
  // Continuation bytes are checked one by one, so a 0 byte ends the scan
  // before anything past it is read.
  for (uint32_t k = 1; k < len; ++k) {
    if (!IsCont(b[k])) return 0;
    cp = (cp << 6) | (b[k] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  if (codePoint != nullptr) *codePoint = cp;
  return len;
}

uint32_t utf8_put_letter(uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

bool utf8_check(const char* s) {
  size_t bad = 0;
  return s != nullptr && !FindInvalid(s, 0, false, &bad);
}

Error utf8_check_named_string(const char* s, const char* name) {
  if (s == nullptr) return err_GenerateErrorArg(name != nullptr ? name : "");
  size_t bad = 0;
  if (FindInvalid(s, 0, false, &bad)) return CharacterError(s, bad, name);
  return kOk;
}

Error utf8_check_named_letters(const char* s, size_t byteCount, const char* name) {
  if (s == nullptr) return err_GenerateErrorArg(name != nullptr ? name : "");
  size_t bad = 0;
  if (FindInvalid(s, byteCount, true, &bad)) return CharacterError(s, bad, name);
  return kOk;
}

size_t utf8_char_count(const char* s) {
  size_t n = 0;
  for (const uint8_t* b = reinterpret_cast<const uint8_t*>(s); *b != 0; ++b)
    if (!IsCont(*b)) ++n;
  return n;
}

size_t utf16_char_count(const uint16_t* s) {
  size_t n = 0;
  for (size_t i = 0; s[i] != 0; ++i) {
    if (IsHigh(s[i]) && IsLow(s[i + 1])) ++i;
    ++n;
  }
  return n;
}

size_t ucs2len(const uint16_t* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

const uint16_t* ucs2chr(const uint16_t* s, uint16_t c) {
  for (; *s != 0; ++s)
    if (*s == c) return s;
  return c == 0 ? s : nullptr;
}

const uint16_t* utf16chr(const uint16_t* s, uint32_t codePoint) {
  for (size_t i = 0; s[i] != 0; ++i) {
    uint32_t cp = s[i];
    size_t len = 1;
    if (IsHigh(cp) && IsLow(s[i + 1])) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      len = 2;
    }
    if (cp == codePoint) return s + i;
    i += len - 1;
  }
  return nullptr;
}

Error utf8_str_to_utf16(const char* s, uint16_t* out, size_t capacity, size_t* units) {
  return Utf8ToUnits(s, out, capacity, units, false);
}

Error utf8_to_ucs2(const char* s, uint16_t* out, size_t capacity, size_t* units) {
  return Utf8ToUnits(s, out, capacity, units, true);
}

uint32_t utf8_letter_to_ucs2(const char* s, size_t n, uint16_t* unit) {
  uint32_t cp = 0;
  uint32_t len = utf8_check_letter(s, n, &cp);
  if (len == 0 || cp > 0xFFFF) return 0;
  if (unit != nullptr) *unit = static_cast<uint16_t>(cp);
  return len;
}

Error utf16_str_to_utf8(const uint16_t* s, char* out, size_t capacity, size_t* bytes) {
  return UnitsToUtf8(s, out, capacity, bytes, false);
}

Error ucs2_to_utf8(const uint16_t* s, char* out, size_t capacity, size_t* bytes) {
  return UnitsToUtf8(s, out, capacity, bytes, true);
}

Error ucs2_str_to_utf8(OOCAllocator& alloc, const uint16_t* s, char** out) {
  return AllocUtf8(alloc, s, out, true);
}

Error utf16_str_to_utf8_alloc(OOCAllocator& alloc, const uint16_t* s, char** out) {
  return AllocUtf8(alloc, s, out, false);
}

}  // namespace orvex
