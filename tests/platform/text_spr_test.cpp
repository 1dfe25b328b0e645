/*
 * Tests number and string formatting into a range given by a begin and an end pointer. The same
 * calls measure when both pointers are null, and otherwise cut the output to fit and terminate it.
 * The variants differ in how they report a cut: by the full length, by the stored length alone, or
 * by the stored length with an error.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/text/spr.h"

namespace orvex {

namespace {

constexpr char kGuard = '\x5A';

// A buffer of `size` usable bytes followed by guard bytes that must survive.
struct Guarded {
  char bytes[64];
  size_t size;
  // Fills all 64 bytes, so any write at or beyond size changes a guard byte.
  explicit Guarded(size_t n) : size(n) { std::memset(bytes, kGuard, sizeof bytes); }
  char* begin() { return bytes; }
  char* end() { return bytes + size; }
  bool GuardsIntact() const {
    for (size_t i = size; i < sizeof bytes; ++i)
      if (bytes[i] != kGuard) return false;
    return true;
  }
};

TEST(TextSpr, MeasureWithoutBuffer) {
  EXPECT_EQ(spr_ulcat(nullptr, nullptr, "d", 0), 1u);
  EXPECT_EQ(spr_ulcat(nullptr, nullptr, "d", 4294967295u), 10u);
  // Written as a subtraction because 2147483648 does not fit an int. The minus sign and ten digits
  // make 11.
  EXPECT_EQ(spr_lcat(nullptr, nullptr, "d", -2147483647 - 1), 11u);
  EXPECT_EQ(spr_lcat(nullptr, nullptr, "d", -2), 2u);
  EXPECT_EQ(spr_pcat(nullptr, nullptr, "s", "hello"), 5u);
  EXPECT_EQ(spr_ulcat(nullptr, nullptr, "x", 0xBEEFu), 4u);
}

TEST(TextSpr, FragmentsAreCutToFitAndAlwaysTerminated) {
  struct Case {
    size_t size;
    const char* want;  // what the buffer holds after the three fragments
  } cases[] = {
      {0, nullptr}, {1, ""}, {2, "H"}, {4, "Hz:"}, {5, "Hz:-"}, {8, "Hz:-120"}, {9, "Hz:-1200"},
      {12, "Hz:-1200 ok"}, {40, "Hz:-1200 ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    Guarded g(c.size);
    char* p = g.begin();
    // The _noerr forms return the characters stored, without the terminator, so p can advance by
    // the result and stay within the buffer. With size 5, "Hz:" moves p by 3, only "-" of the
    // number fits before the terminator, and the last fragment adds 0.
    p += spr_pcat_noerr(p, g.end(), "s", "Hz:");
    p += spr_lcat_noerr(p, g.end(), "d", -1200);
    p += spr_pcat_noerr(p, g.end(), "s", " ok");
    EXPECT_TRUE(g.GuardsIntact());
    if (c.want == nullptr) {
      EXPECT_EQ(p, g.begin());
    } else {
      EXPECT_STREQ(g.begin(), c.want);
      EXPECT_EQ(static_cast<size_t>(p - g.begin()), std::strlen(c.want));
    }
  }
}

TEST(TextSpr, WritingFormsReportFullLengthOrError) {
  Guarded g(4);
  // Returns the 6 characters the number needs, though only 3 and the terminator fit into 4 bytes.
  EXPECT_EQ(spr_ulcat(g.begin(), g.end(), "d", 123456u), 6u);
  EXPECT_STREQ(g.begin(), "123");
  EXPECT_TRUE(g.GuardsIntact());
  EXPECT_EQ(spr_pcat(g.begin(), g.end(), "s", "ab"), 2u);
  EXPECT_STREQ(g.begin(), "ab");
  EXPECT_EQ(spr_ulcat_noerr(g.begin(), g.end(), "X", 0xABu), 2u);
  EXPECT_STREQ(g.begin(), "AB");
  // The value -1 in hexadecimal is a run of f digits, cut here to the 3 that fit.
  EXPECT_EQ(spr_lcat_noerr(g.begin(), g.end(), "x", -1), 3u);
  EXPECT_STREQ(g.begin(), "fff");

  Error err;
  EXPECT_EQ(spr_lcat_err(g.begin(), g.end(), "d", 42, &err), 2u);
  EXPECT_FALSE(err);
  // Reports the cut through err while still returning the 3 characters stored.
  EXPECT_EQ(spr_lcat_err(g.begin(), g.end(), "d", -42000, &err), 3u);
  EXPECT_EQ(err.Kind(), VX_ERRKIND_LIMIT);
  EXPECT_STREQ(g.begin(), "-42");
  EXPECT_TRUE(g.GuardsIntact());
}

}  // namespace

}  // namespace orvex
