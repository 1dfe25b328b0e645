/*
 * Turns numbers and strings into text fragments and appends them to a bounded buffer. Each public
 * function first makes a fragment, with digits in a local array, and then passes it to one shared
 * bounded copy. The families differ in what they return: the full length of the fragment, or the
 * characters that really fitted. The latter can be added to the position again and again without
 * passing the end, which is how the version text is built.
 */
#include "platform/text/spr.h"

#include <cstring>

namespace orvex {

namespace {

bool IsHex(const char* format) { return format != nullptr && (format[0] == 'x' || format[0] == 'X'); }

// Formats the magnitude of a number into the end of tmp, returning where the
// text starts; tmp holds at least 12 bytes (sign, ten digits, 0).
char* FormatNumber(char (&tmp)[16], uint32_t magnitude, bool negative, const char* format) {
  const char* digits = (format != nullptr && format[0] == 'X') ? "0123456789ABCDEF" : "0123456789abcdef";
  uint32_t base = IsHex(format) ? 16 : 10;
  char* p = tmp + sizeof(tmp) - 1;
  *p = '\0';
  // Digits come out lowest first, so they are stored backwards: 255 in hexadecimal gives 'f', then
  // 'f'. The do loop runs at least once, so 0 yields "0".
  do {
    *--p = digits[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0);
  if (negative) *--p = '-';
  return p;
}

// Copies as much of text (length len) as fits before end, terminated.
// Returns the number of characters copied.
size_t CopyBounded(char* pos, const char* end, const char* text, size_t len) {
  if (pos == nullptr || end == nullptr || pos >= end) return 0;
  // One byte is set aside for the terminator: with 4 bytes left, "hello" becomes "hel" and 3 is
  // returned, so pos plus the result stays below end.
  size_t room = static_cast<size_t>(end - pos) - 1;
  size_t n = len < room ? len : room;
  std::memcpy(pos, text, n);
  pos[n] = '\0';
  return n;
}

// Doesn't own its text, which points into the caller's tmp array or string; that must outlive the
// fragment.
struct Fragment {
  const char* text;
  size_t len;
};

Fragment Unsigned(char (&tmp)[16], const char* format, uint32_t value) {
  const char* t = FormatNumber(tmp, value, false, format);
  return {t, std::strlen(t)};
}

Fragment Signed(char (&tmp)[16], const char* format, int32_t value) {
  // Hexadecimal shows the two's complement bits, as printf does.
  bool negative = value < 0 && !IsHex(format);
  uint32_t bits = static_cast<uint32_t>(value);
  // Negating as unsigned is defined for every value: -5 gives 5, and the lowest int32_t gives
  // 2147483648, which has no positive int32_t.
  const char* t = FormatNumber(tmp, negative ? 0u - bits : bits, negative, format);
  return {t, std::strlen(t)};
}

Fragment String(const char* text) {
  if (text == nullptr) text = "";
  return {text, std::strlen(text)};
}

size_t Measure(char* pos, const char* end, Fragment p) {
  // The copy may cut the text, but the length returned is that of the whole fragment.
  if (pos != nullptr) CopyBounded(pos, end, p.text, p.len);
  return p.len;
}

}  // namespace

size_t spr_ulcat(char* pos, const char* end, const char* format, uint32_t value) {
  char tmp[16];
  return Measure(pos, end, Unsigned(tmp, format, value));
}

size_t spr_lcat(char* pos, const char* end, const char* format, int32_t value) {
  char tmp[16];
  return Measure(pos, end, Signed(tmp, format, value));
}

size_t spr_pcat(char* pos, const char* end, const char*, const char* text) {
  return Measure(pos, end, String(text));
}

size_t spr_ulcat_noerr(char* pos, const char* end, const char* format, uint32_t value) {
  char tmp[16];
  Fragment p = Unsigned(tmp, format, value);
  return CopyBounded(pos, end, p.text, p.len);
}

size_t spr_lcat_noerr(char* pos, const char* end, const char* format, int32_t value) {
  char tmp[16];
  Fragment p = Signed(tmp, format, value);
  return CopyBounded(pos, end, p.text, p.len);
}

size_t spr_pcat_noerr(char* pos, const char* end, const char*, const char* text) {
  Fragment p = String(text);
  return CopyBounded(pos, end, p.text, p.len);
}

size_t spr_lcat_err(char* pos, const char* end, const char* format, int32_t value, Error* err) {
  char tmp[16];
  Fragment p = Signed(tmp, format, value);
  size_t n = CopyBounded(pos, end, p.text, p.len);
  // Also true when nothing could be written, such as for a null pos and any number.
  if (n < p.len && err != nullptr) *err = err_GenerateErrorLimit("Text buffer too small");
  return n;
}

Error spr_cat_version(const uint32_t* words, uint32_t count, OOCAllocator& alloc, char** out) {
  *out = nullptr;
  // "255.255.255|" is at most 12 characters per word.
  char* text = nullptr;
  // Each word needs at most 11 characters, plus a "|" between words. Two words take up to 23
  // characters and the 0, within the 25 bytes allocated, so no fragment is cut.
  VX_TRY(alloc.MallocArray(static_cast<size_t>(count) * 12 + 1, &text));
  char* end = text + static_cast<size_t>(count) * 12 + 1;
  char* p = text;
  *p = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (i != 0) p += spr_pcat_noerr(p, end, "s", "|");
    // Bits 16 to 23 are the major number and the top byte is ignored: 0x00010203 becomes "1.2.3".
    p += spr_ulcat_noerr(p, end, "d", (words[i] >> 16) & 0xFF);
    p += spr_pcat_noerr(p, end, "s", ".");
    p += spr_ulcat_noerr(p, end, "d", (words[i] >> 8) & 0xFF);
    p += spr_pcat_noerr(p, end, "s", ".");
    p += spr_ulcat_noerr(p, end, "d", words[i] & 0xFF);
  }
  *out = text;
  return kOk;
}

}  // namespace orvex
