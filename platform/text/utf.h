// UTF-8, UTF-16 and UCS-2 checks and conversions.
//
// Valid UTF-8 is the shortest form of code points up to U+10FFFF, without
// the surrogates U+D800..U+DFFF. Valid UTF-16 pairs every high surrogate
// (D800..DBFF) with a following low one (DC00..DFFF). UCS-2 is the Basic
// Multilingual Plane without surrogates. Texts are 0-terminated unless a
// length is given. Conversions write into the caller's buffer (capacity in
// units including the terminating 0) or, with a null buffer, only measure;
// the count given back never includes the 0.
#ifndef ORVEX_PLATFORM_TEXT_UTF_H
#define ORVEX_PLATFORM_TEXT_UTF_H

#include <cstddef>
#include <cstdint>

#include "platform/allocator.h"
#include "platform/error.h"

namespace orvex {

// Decodes the letter at s, of which at most n bytes may be read. Returns its
// length in bytes (1..4) and its code point, or 0 when the bytes there are
// not a valid letter (truncated, overlong, surrogate, above U+10FFFF, a
// stray continuation byte or a 0 byte inside the sequence).
uint32_t utf8_check_letter(const char* s, size_t n, uint32_t* codePoint);

// Writes the UTF-8 form of a code point up to U+10FFFF at out (room for 4
// bytes); returns its length in bytes (1..4).
uint32_t utf8_put_letter(uint32_t codePoint, char* out);

// True when the 0-terminated text is valid UTF-8.
bool utf8_check(const char* s);
// Checks a 0-terminated text; an invalid one is a character error naming
// the text with the first byte of the bad sequence and its byte position.
Error utf8_check_named_string(const char* s, const char* name);
// The same for exactly byteCount bytes, which must not contain a 0 byte.
Error utf8_check_named_letters(const char* s, size_t byteCount, const char* name);

// Number of letters of a valid UTF-8 text.
size_t utf8_char_count(const char* s);
// Number of letters of UTF-16 units (a surrogate pair counts one).
size_t utf16_char_count(const uint16_t* s);
size_t ucs2len(const uint16_t* s);
// The first unit equal to c, or null.
const uint16_t* ucs2chr(const uint16_t* s, uint16_t c);
// The first letter equal to the code point (a surrogate pair for one above
// U+FFFF), or null. Only whole letters match.
const uint16_t* utf16chr(const uint16_t* s, uint32_t codePoint);

// UTF-8 to UTF-16 / UCS-2. Invalid UTF-8 (or, for UCS-2, a letter above
// U+FFFF) is a data error; a buffer too small is a limit error and leaves the
// buffer terminated with what fitted.
Error utf8_str_to_utf16(const char* s, uint16_t* out, size_t capacity, size_t* units);
Error utf8_to_ucs2(const char* s, uint16_t* out, size_t capacity, size_t* units);
// One UTF-8 letter to a UCS-2 unit; returns the bytes read, 0 when the letter
// is invalid or above U+FFFF.
uint32_t utf8_letter_to_ucs2(const char* s, size_t n, uint16_t* unit);

// UTF-16 / UCS-2 to UTF-8. An unpaired surrogate is a data error.
Error utf16_str_to_utf8(const uint16_t* s, char* out, size_t capacity, size_t* bytes);
Error ucs2_to_utf8(const uint16_t* s, char* out, size_t capacity, size_t* bytes);
// Makes a new UTF-8 text from the allocator; the caller frees it there.
Error ucs2_str_to_utf8(OOCAllocator& alloc, const uint16_t* s, char** out);
Error utf16_str_to_utf8_alloc(OOCAllocator& alloc, const uint16_t* s, char** out);

}  // namespace orvex

#endif
