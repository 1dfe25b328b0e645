// Bounded text building. A fragment (an unsigned or signed 32-bit number, or a
// string) is written at a position of a buffer whose end (one past its last
// byte) is given; the functions never write at or past the end and always
// leave the text terminated by a 0 byte, cutting the fragment when it does not
// fit. A text is built fragment after fragment:
//   char* p = buf; p += spr_pcat_noerr(p, buf + sizeof buf, "s", "rate ");
//   p += spr_ulcat_noerr(p, buf + sizeof buf, "d", rate);
//
// The format is a one-letter printf conversion: numbers take "d", "u" or
// "i" (decimal) or "x" / "X" (hexadecimal), strings "s"; null means decimal
// or the string itself.
#ifndef ORVEX_PLATFORM_TEXT_SPR_H
#define ORVEX_PLATFORM_TEXT_SPR_H

#include <cstddef>
#include <cstdint>

#include "platform/allocator.h"
#include "platform/error.h"

namespace orvex {

// With pos null: the length of the fragment's text. Otherwise writes it at pos
// (cut to fit before end) and returns the length of the whole text, so a
// result of end - pos or more tells that it was cut.
size_t spr_ulcat(char* pos, const char* end, const char* format, uint32_t value);
size_t spr_lcat(char* pos, const char* end, const char* format, int32_t value);
size_t spr_pcat(char* pos, const char* end, const char* format, const char* text);

// Write at pos and return the number of characters written (without the 0).
size_t spr_ulcat_noerr(char* pos, const char* end, const char* format, uint32_t value);
size_t spr_lcat_noerr(char* pos, const char* end, const char* format, int32_t value);
size_t spr_pcat_noerr(char* pos, const char* end, const char* format, const char* text);

// As spr_lcat_noerr; *err becomes a limit error when the text was cut (and
// is left alone otherwise, so one error variable can follow a sequence).
size_t spr_lcat_err(char* pos, const char* end, const char* format, int32_t value, Error* err);

// A new text from alloc naming count version words (major.minor.revision in
// their three low bytes) as "1.0.0", joined by "|"; an empty text for count 0.
// The caller frees it on alloc.
Error spr_cat_version(const uint32_t* words, uint32_t count, OOCAllocator& alloc, char** out);

}  // namespace orvex

#endif
