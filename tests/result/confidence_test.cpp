#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "acmod/confidence.h"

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

// Cumulative arrays of 61 frames: hypothesis costs 10 and reference costs 7
// per frame, rising (A[0] = 0) or falling (A[0] != 0).
struct Arrays {
  explicit Arrays(bool rising) {
    for (int32_t i = 0; i <= 60; ++i) {
      A[i] = rising ? 10 * i : 10 * (60 - i) + 5;
      B[i] = rising ? 7 * i : 7 * (60 - i);
    }
  }
  int32_t A[61];
  int32_t B[61];
};

// The windows show in the scaled difference d, compared in the linear part
// of the curve, where every d has its own level.
TEST(ConfidenceTest, HypothesisWindows) {
  struct Case {
    const char* name;
    bool rising;
    HypScoreRecord rec;
    uint32_t N;
    int32_t d;  // worked out by hand
  } cases[] = {
      // H = 1000 + A[60] - A[40] = 1200, G = 500 - B[20] = 360, 40 frames
      {"L, T at 20: no leading window, T trailing frames", true, {1000, 60, 500, 20, 20, 0}, 60, 840 * 16 / 40},
      {"the offset comes off S", true, {1000, 60, 500, 20, 20, 100}, 60, 740 * 16 / 40},
      // H = 1000 + A[21] - A[1] + 200 = 1400, G = 500 - B[1] = 493, 59 frames
      {"L at 21: frames 1..20 lead", true, {1000, 60, 500, 21, 20, 0}, 60, 907 * 16 / 59},
      // H = 1000 + A[59] - A[39] = 1200, G = 500 - B[20] + B[59] - B[60] = 353, 39 frames
      {"T at 21: 20 frames from N - T", true, {1000, 60, 500, 20, 21, 0}, 60, 847 * 16 / 39},
      // H = 1000 + A[40] = 1205, G = 500 + B[20] - B[0] = 360, 40 frames
      {"falling, L and T at 20", false, {1000, 60, 500, 20, 20, 0}, 60, 845 * 16 / 40},
      // H = 1000 + A[1] - A[21] + A[39] - A[59] = 1400, G = 500 + B[1] - B[0] - B[59] = 486, 58 frames
      {"falling, L and T at 21", false, {1000, 60, 500, 21, 21, 0}, 60, 914 * 16 / 58},
  };
  for (const Case& c : cases) {
    Arrays a(c.rising);
    ASSERT_GT(c.d, -832) << c.name;
    ASSERT_LT(c.d, 848) << c.name;
    EXPECT_EQ(CalculateConfidence(c.rec, 0, a.A, a.B, c.N), ConfidenceFromScaledDifference(c.d)) << c.name;
  }
  // A frame count of 0 answers 0 (E + 0 + T - L - T with E = L).
  Arrays a(true);
  EXPECT_EQ(CalculateConfidence(HypScoreRecord{-100000, 10, 0, 10, 0, 0}, 0, a.A, a.B, 10), 0u);
  // The scale shift applies as for words: s = 2 quadruples d.
  EXPECT_EQ(CalculateConfidence(HypScoreRecord{1000, 60, 500, 20, 20, 0}, 2, a.A, a.B, 60),
            ConfidenceFromScaledDifference(840 * 64 / 40));
}

TEST(ConfidenceTest, SlotWindows) {
  struct Case {
    const char* name;
    bool rising;
    SlotScoreRecord rec;
    int32_t d;
  } cases[] = {
      // Ss = 300 + A[55] - A[35] = 500, Rs = 100 + B[55] - B[35] = 240, 30 frames
      {"Lc, Tc at 20: trailing window only", true, {300, 25, 35, 10, 20, 20, 100}, 260 * 16 / 30},
      // plus A[25] - A[5] and B[25] - B[5]: 700 and 380, 50 frames
      {"Lc, Tc at 21: both windows of 20", true, {300, 25, 35, 10, 21, 21, 100}, 320 * 16 / 50},
      {"Tc at 5: five frames after", true, {300, 25, 35, 10, 0, 5, 100}, 215 * 16 / 15},
      {"falling reads the other way", false, {300, 25, 35, 10, 21, 20, 100}, 320 * 16 / 50},
  };
  for (const Case& c : cases) {
    Arrays a(c.rising);
    EXPECT_EQ(CalcSlotConfidence(c.rec, 0, a.A, a.B), ConfidenceFromScaledDifference(c.d)) << c.name;
  }
  Arrays a(true);
  EXPECT_EQ(CalcSlotConfidence(SlotScoreRecord{-5000, 3, 3, 0, 0, 0, 0}, 0, a.A, a.B), 0u) << "no frames";
}

}  // namespace

}  // namespace orvex
