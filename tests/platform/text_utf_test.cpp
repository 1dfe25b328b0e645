/*
 * Tests UTF-8 checking and the conversions between UTF-8, UTF-16 and UCS-2. A table of valid and
 * malformed byte strings drives the checks and a round trip through UTF-16; a second table starts
 * from 16-bit units. The difference between the two 16-bit forms runs through all of it: UTF-16
 * joins a surrogate pair into one letter, while UCS-2 takes each unit by itself. Filler values
 * behind the output buffers reveal writes past the given capacity.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/text/utf.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

struct Utf8Case {
  const char* label;
  std::string bytes;
  bool valid;
  // For a bad sequence this is the index of its lead byte, not of the byte that breaks it: "ok"
  // followed by a lone C3 gives 2.
  size_t badPos;               // first bad byte, when invalid
  std::vector<uint16_t> utf16;  // when valid
};

std::vector<Utf8Case> Utf8Cases() {
  return {
      {"empty", "", true, 0, {}},
      {"ascii", "abc", true, 0, {'a', 'b', 'c'}},
      {"two-byte", "\xC3\xA9", true, 0, {0xE9}},
      {"three-byte", "x\xE2\x82\xAC", true, 0, {'x', 0x20AC}},
      {"last BMP", "\xEF\xBF\xBF", true, 0, {0xFFFF}},
      {"four-byte", "\xF0\x9F\x98\x80", true, 0, {0xD83D, 0xDE00}},
      {"max code point", "\xF4\x8F\xBF\xBF", true, 0, {0xDBFF, 0xDFFF}},
      {"stray continuation", "a\x80", false, 1, {}},
      {"overlong slash C0", "\xC0\xAF", false, 0, {}},
      {"overlong C1", "\xC1\xBF", false, 0, {}},
      {"overlong three-byte", "ab\xE0\x80\xAF", false, 2, {}},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", false, 0, {}},
      {"surrogate D800", "\xED\xA0\x80", false, 0, {}},
      {"surrogate DFFF", "z\xED\xBF\xBF", false, 1, {}},
      {"above 10FFFF", "\xF4\x90\x80\x80", false, 0, {}},
      {"lead F5", "\xF5\x80\x80\x80", false, 0, {}},
      {"lead FF", "\xFF", false, 0, {}},
      {"truncated two-byte", "ok\xC3", false, 2, {}},
      {"truncated three-byte", "\xE2\x82", false, 0, {}},
      {"truncated four-byte then ascii", "\xF0\x9F\x98z", false, 0, {}},
  };
}

TEST(TextUtf, Utf8ChecksAndConversionToUtf16) {
  for (const auto& c : Utf8Cases()) {
    SCOPED_TRACE(c.label);
    const char* s = c.bytes.c_str();
    EXPECT_EQ(utf8_check(s), c.valid);
    Error e = utf8_check_named_string(s, "szName");
    Error el = utf8_check_named_letters(s, c.bytes.size(), "szName");
    if (c.valid) {
      EXPECT_FALSE(e);
      EXPECT_FALSE(el);
      // Starts at a value that matches no case, so a call that leaves the count unset is noticed.
      size_t units = 99;
      // A null buffer with capacity 0 only measures; the count leaves out the terminating 0.
      ASSERT_FALSE(utf8_str_to_utf16(s, nullptr, 0, &units));
      ASSERT_EQ(units, c.utf16.size());
      // One unit for the terminator and one more that is kept out of the capacity passed below, so
      // it must still hold its filler afterwards.
      std::vector<uint16_t> buf(units + 2, 0xAAAA);
      ASSERT_FALSE(utf8_str_to_utf16(s, buf.data(), units + 1, &units));
      EXPECT_EQ(std::vector<uint16_t>(buf.begin(), buf.begin() + units), c.utf16);
      EXPECT_EQ(buf[units], 0);
      EXPECT_EQ(buf[units + 1], 0xAAAA);
      // And back.
      std::vector<char> back(c.bytes.size() + 1, 'Q');
      size_t bytes = 0;
      // The capacity is exactly the original length plus the terminator, so this also tests the
      // tightest buffer that must succeed.
      ASSERT_FALSE(utf16_str_to_utf8(buf.data(), back.data(), back.size(), &bytes));
      EXPECT_EQ(std::string(back.data(), bytes), c.bytes);
    } else {
      ASSERT_EQ(e.Kind(), VX_ERRKIND_CHARACTER);
      // Read the error details before the conversion below, which fails as well and may replace
      // them.
      EXPECT_STREQ(err_LastInfo().text, "szName");
      EXPECT_EQ(err_LastInfo().position, c.badPos);
      // The cast to an unsigned byte matters: where char is signed, a byte such as 0xFF would
      // otherwise compare as a negative number.
      EXPECT_EQ(err_LastInfo().character, static_cast<uint8_t>(c.bytes[c.badPos]));
      EXPECT_EQ(el.Kind(), VX_ERRKIND_CHARACTER);
      size_t units = 0;
      // The conversion reports the same malformed input under a different error kind than the
      // checks do.
      EXPECT_EQ(utf8_str_to_utf16(s, nullptr, 0, &units).Kind(), VX_ERRKIND_DATA);
    }
  }
}

TEST(TextUtf, CountedCheckRejectsZeroByteAndReadsNoFurther) {
  const char text[] = {'a', '\0', 'b'};
  // A zero byte inside the counted range is an error at its own position, 1, and not an early end
  // of the text.
  EXPECT_EQ(utf8_check_named_letters(text, 3, "letters").Kind(), VX_ERRKIND_CHARACTER);
  EXPECT_EQ(err_LastInfo().position, 1u);
  // A lead byte at the end of the counted range is truncated even though
  // valid continuation bytes follow in memory.
  const char cut[] = "\xC3\xA9";
  EXPECT_EQ(utf8_check_named_letters(cut, 1, "letters").Kind(), VX_ERRKIND_CHARACTER);
  EXPECT_FALSE(utf8_check_named_letters(cut, 2, "letters"));
  EXPECT_EQ(utf8_check_named_string(nullptr, "szText").Kind(), VX_ERRKIND_ARG);
}

TEST(TextUtf, Utf16AndUcs2ToUtf8) {
  struct Case {
    const char* label;
    std::vector<uint16_t> units;
    // The flags differ for a valid surrogate pair, which UTF-16 accepts as one letter and UCS-2
    // rejects.
    bool utf16ok, ucs2ok;
    std::string utf8;
  } cases[] = {
      {"bmp", {'h', 0xE9, 0x20AC}, true, true, "h\xC3\xA9\xE2\x82\xAC"},
      {"pair", {0xD83D, 0xDE00}, true, false, "\xF0\x9F\x98\x80"},
      {"lone high at end", {'a', 0xD800}, false, false, ""},
      {"high then ascii", {0xDBFF, 'a'}, false, false, ""},
      {"lone low", {0xDC00, 'a'}, false, false, ""},
      {"two highs", {0xD800, 0xD800, 0xDC00}, false, false, ""},
  };
  TestHeap heap;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<uint16_t> s = c.units;
    // The conversions take no length, so the units need a terminating 0.
    s.push_back(0);
    char buf[32];
    size_t bytes = 0;
    Error e16 = utf16_str_to_utf8(s.data(), buf, sizeof buf, &bytes);
    EXPECT_EQ(!e16, c.utf16ok);
    if (c.utf16ok) {
      EXPECT_EQ(std::string(buf, bytes), c.utf8);
    } else {
      EXPECT_EQ(e16.Kind(), VX_ERRKIND_DATA);
    }
    char* text = nullptr;
    Error e2 = ucs2_str_to_utf8(heap.Allocator(), s.data(), &text);
    EXPECT_EQ(!e2, c.ucs2ok);
    if (c.ucs2ok) {
      EXPECT_EQ(std::string(text), c.utf8);
      // The converted text is allocated from the heap passed in and belongs to the caller; the
      // live block count at the end depends on this release.
      heap.Allocator().Free(text);
    } else {
      // After a failure the output pointer is null and there is nothing to free.
      EXPECT_EQ(text, nullptr);
    }
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(TextUtf, SmallBufferIsLimitErrorAndStaysInBounds) {
  // "a" + euro (3 bytes): capacity 3 holds only "a" and the 0.
  const uint16_t s[] = {'a', 0x20AC, 0};
  char buf[5] = {'X', 'X', 'X', 'X', 'X'};
  size_t bytes = 0;
  EXPECT_EQ(utf16_str_to_utf8(s, buf, 3, &bytes).Kind(), VX_ERRKIND_LIMIT);
  // The count covers the whole letters stored: the euro sign would need bytes 1 to 3 and a
  // terminator at 4.
  EXPECT_EQ(bytes, 1u);
  EXPECT_STREQ(buf, "a");
  // The byte within the capacity but behind the terminator is left alone too.
  EXPECT_EQ(buf[2], 'X');
  uint16_t u[3] = {7, 7, 7};
  size_t units = 0;
  // The pair needs two units and a terminator, so capacity 2 is one short. No half of the pair is
  // stored: the result is an empty, terminated string.
  EXPECT_EQ(utf8_str_to_utf16("\xF0\x9F\x98\x80", u, 2, &units).Kind(), VX_ERRKIND_LIMIT);
  EXPECT_EQ(units, 0u);
  EXPECT_EQ(u[0], 0);
  EXPECT_EQ(u[1], 7);
  // UCS-2 cannot hold a letter above U+FFFF.
  EXPECT_EQ(utf8_to_ucs2("\xF0\x9F\x98\x80", nullptr, 0, &units).Kind(), VX_ERRKIND_DATA);
  AllocFailureSweep([](OOCAllocator& a) -> Error {
    const uint16_t t[] = {'o', 'k', 0};
    char* out = nullptr;
    VX_TRY(ucs2_str_to_utf8(a, t, &out));
    EXPECT_STREQ(out, "ok");
    a.Free(out);
    return kOk;
  });
}

TEST(TextUtf, LetterSearchAndCounts) {
  const uint16_t s[] = {'a', 0xD83D, 0xDE00, 'b', 0xDE00, 0};
  // The letters are a, the pair, b and the lone low surrogate, so five units count as four.
  EXPECT_EQ(utf16_char_count(s), 4u);
  EXPECT_EQ(ucs2len(s), 5u);
  EXPECT_EQ(utf16chr(s, 0x1F600), s + 1);
  EXPECT_EQ(utf16chr(s, 'b'), s + 3);
  // The low half of the pair is not a letter of its own; the lone one at 4 is.
  EXPECT_EQ(utf16chr(s, 0xDE00), s + 4);
  EXPECT_EQ(utf16chr(s, 'z'), nullptr);
  // UCS-2 search compares single units and therefore finds the low half of the pair at index 2,
  // which the UTF-16 search skips.
  EXPECT_EQ(ucs2chr(s, 0xDE00), s + 2);
  EXPECT_EQ(ucs2chr(s, 'q'), nullptr);
  EXPECT_EQ(utf8_char_count("a\xC3\xA9\xF0\x9F\x98\x80"), 3u);
  uint16_t unit = 0;
  // Returns the number of bytes used by the letter, or 0 where it does not fit a single unit, as
  // for the four-byte letter below.
  EXPECT_EQ(utf8_letter_to_ucs2("\xE2\x82\xAC", 3, &unit), 3u);
  EXPECT_EQ(unit, 0x20AC);
  EXPECT_EQ(utf8_letter_to_ucs2("\xF0\x9F\x98\x80", 4, &unit), 0u);
}

}  // namespace

}  // namespace orvex
