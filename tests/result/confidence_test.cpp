#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "result/confidence.h"

namespace orvex {

namespace {

TEST(ConfidenceTest, MappingOfScaledDifferences) {
  struct Case {
    int32_t d;
    ConfLevel want;
  } cases[] = {
      {0, 4998},                                    // middle of the linear segment
      {-832, 8998},     {-833, 9075},               // low joint: linear, then table entry 0 (925)
      {-848, 9075},     {-849, 9144},               // q = -53 still, then q = -54 (entry 1)
      {-2256, 9999},                                // q = -141: the last entry (88)
      {-2257, 10000},   {-2271, 10000}, {-2272, 10000},  // q = -142 and below
      {INT32_MIN, 10000},
      {847, 927},       {848, 925},                 // high joint: linear, then entry 0
      {863, 925},       {864, 856},                 // q = 53, then q = 54 (entry 1)
      {2287, 1},                                    // q = 142: entry 89
      {2288, 0},        {INT32_MAX, 0},             // q = 143 and above
  };
  for (const Case& c : cases) EXPECT_EQ(ConfidenceFromScaledDifference(c.d), c.want) << c.d;
}

// The curve falls steadily through both joints: a wrong table index or a
// floor taken as a truncation shows as a rise somewhere.
TEST(ConfidenceTest, CurveNeverRises) {
  EXPECT_EQ(g_ConfidenceTable[0], 925);
  EXPECT_EQ(g_ConfidenceTable[kConfidenceTableSize - 1], 1);
  ConfLevel previous = ConfidenceFromScaledDifference(-3000);
  for (int32_t d = -2999; d <= 3000; ++d) {
    ConfLevel c = ConfidenceFromScaledDifference(d);
    ASSERT_LE(c, previous) << d;
    ASSERT_LE(c, 10000u) << d;
    previous = c;
  }
}

TEST(ConfidenceTest, WordConfidence) {
  std::vector<int32_t> W(8, 0);
  struct Case {
    const char* name;
    uint32_t s;
    int32_t offset;
    uint32_t begin, end;
    int32_t wBegin, wEnd;
    ConfLevel want;
  } cases[] = {
      // (100 << 6) / 4 = 1600, q = 100: entry 47
      {"score against the word", 2, 100, 0, 4, 0, 0, 18},
      // (100 + 100 - 500) << 4 = -4800, / 3 = -1600, q = -100: 10000 - entry 47
      {"reference scores at both ends", 0, 100, 2, 5, 100, 500, 9982},
      // -16 / 3 truncates to -5 (a floor would give -6 and 5027)
      {"division truncates towards zero", 0, -1, 0, 3, 0, 0, 5022},
      // the end before the begin: the frame count -2 as a signed number, 1600 / -2 = -800
      {"frame count taken as signed", 0, 100, 5, 3, 0, 0, 8844},
      // INT32_MAX + 1 wraps to INT32_MIN, which shifted by 4 leaves 0
      {"sums wrap in 32 bits", 0, INT32_MAX, 1, 2, 1, 0, 4998},
      // a shift of 32 bits or more leaves nothing
      {"scale shift beyond the word size", 28, 100, 0, 1, 0, 0, 4998},
  };
  for (const Case& c : cases) {
    std::fill(W.begin(), W.end(), 0);
    W[c.begin] = c.wBegin;
    W[c.end] = c.wEnd;
    EXPECT_EQ(CalcWordConfidence(c.s, W.data(), c.offset, c.begin, c.end), c.want) << c.name;
  }
  // An empty word answers 0 and reads no reference score.
  EXPECT_EQ(CalcWordConfidence(2, nullptr, -100000, 7, 7), 0u);
}

}  // namespace

}  // namespace orvex
