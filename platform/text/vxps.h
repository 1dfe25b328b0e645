// Splitting a blank-free phonetic text into the symbols of the phonetic
// alphabet. A symbol is
//   - a stress mark: "'2", "'F", "'K", or the primary mark "'" alone;
//   - a quoted symbol: a double quote, the text up to and including the next
//     double quote (for markers that are not phonemes);
//   - any other printable character except the blank, the double quote and
//     the modifiers, followed by any number of modifiers ':' (long), '~'
//     (nasal), '=' (syllabic), '`' (rhotic) and '\' (variant), as in "a:",
//     "e~", "r\" or "n=".
// Modifiers alone, blanks, an unclosed quote and bytes outside 33..126 start
// no symbol: splitting stops there, and the caller sees that the symbols do
// not cover the whole text.
#ifndef ORVEX_PLATFORM_TEXT_VXPS_H
#define ORVEX_PLATFORM_TEXT_VXPS_H

#include <cstddef>
#include <cstdint>

#include "platform/error.h"

namespace orvex {

// Length in bytes of the symbol that starts at s, of which at most n bytes
// may be read; 0 when no symbol starts there.
uint32_t str2vxps_SymbolLength(const char* s, size_t n);

// Splits the 0-terminated text and writes the symbols to out, each followed
// by one blank, 0-terminated. *consumed gets the number of text bytes that
// the symbols cover (the text's length when they cover all of it) and
// *symbols their number. With a null out only measures (*written, may be
// null, gets the bytes needed without the 0); a buffer of capacity bytes too
// small is a limit error.
Error str2vxps(const char* text, char* out, size_t capacity, size_t* written, size_t* consumed,
               uint32_t* symbols);

}  // namespace orvex

#endif
