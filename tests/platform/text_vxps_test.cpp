/*
 * Tests the splitting of phonetic text into symbols, each written with a blank behind it. The
 * table compares the output, the bytes consumed and the symbol count, then repeats the call
 * without a buffer to check the measured size. Splitting stops without an error at text that forms
 * no symbol, so a caller has to look at the consumed length to see whether all was read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/text/vxps.h"

namespace orvex {

namespace {

TEST(TextVxps, SplitsIntoSymbols) {
  struct Case {
    const char* text;
    const char* symbols;  // each followed by a blank
    size_t consumed;
  } cases[] = {
      {"", "", 0},
      {"kat", "k a t ", 3},
      {"'2bak", "'2 b a k ", 5},
      {"''bak", "' ' b a k ", 5},
      {"'Fa'Ki'x", "'F a 'K i ' x ", 8},
      {"a:e~r\\n=", "a: e~ r\\ n= ", 8},
      {"#h\"pause\"a#", "# h \"pause\" a # ", 11},
      {"ab\"open", "a b ", 2},  // an unclosed quote ends the split
      {":a", "", 0},            // a modifier starts no symbol
      {"a b", "a ", 1},         // nor does a blank
      {"a\tb", "a ", 1},
      {"x\x7F", "x ", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char out[64];
    std::memset(out, 'Z', sizeof out);
    size_t written = 0, consumed = 0, need = 0;
    uint32_t count = 0;
    ASSERT_FALSE(str2vxps(c.text, out, sizeof out, &written, &consumed, &count));
    EXPECT_STREQ(out, c.symbols);
    EXPECT_EQ(written, std::strlen(c.symbols));
    EXPECT_EQ(consumed, c.consumed);
    size_t blanks = 0;
    // No symbol in the table contains a blank, so counting the blanks gives the number of symbols.
    for (const char* p = c.symbols; *p; ++p) blanks += *p == ' ';
    EXPECT_EQ(count, blanks);
    ASSERT_FALSE(str2vxps(c.text, nullptr, 0, &need, nullptr, nullptr));
    // The measured size leaves out the terminator; a buffer needs one byte more.
    EXPECT_EQ(need, written);
  }
}

TEST(TextVxps, SmallBufferIsLimitErrorAndStaysInBounds) {
  char out[8];
  std::memset(out, 'Z', sizeof out);
  size_t written = 0, consumed = 0;
  uint32_t count = 0;
  // "a: b c " needs 7 bytes and the 0: capacity 6 holds "a: b ".
  EXPECT_EQ(str2vxps("a:bc", out, 6, &written, &consumed, &count).Kind(), VX_ERRKIND_LIMIT);
  EXPECT_STREQ(out, "a: b ");
  // Only symbols that were stored count as consumed: "a:" and "b" make 3 bytes.
  EXPECT_EQ(consumed, 3u);
  EXPECT_EQ(out[6], 'Z');
  // Exactly enough: 7 bytes of output and the terminator.
  EXPECT_FALSE(str2vxps("a:bc", out, 8, &written, &consumed, &count));
  EXPECT_STREQ(out, "a: b c ");
}

}  // namespace

}  // namespace orvex
