// Phonetic confusability: the symbol distances, the weighted edit distance
// against a brute-force search over all alignments, unknown symbols.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "result/conf_calc.h"
#include "support/test_heap.h"

namespace orvex {
namespace {

// Finds a symbol by its text. A text missing from the table fails the test without stopping it and
// answers 0, so distances read after that belong to the first symbol.
uint32_t Index(const char* symbol) {
  for (uint32_t i = 0; i < kConfSymbols; ++i) {
    if (std::strcmp(gaszVXPlusSymbols[i], symbol) == 0) return i;
  }
  ADD_FAILURE() << symbol;
  return 0;
}

uint32_t D(const char* a, const char* b) { return ConfCalc_SymbolDistances()[Index(a) * 256 + Index(b)]; }

TEST(ConfCalcTableTest, SymmetricZeroDiagonalAndTheGivenEntries) {
  const uint8_t* t = ConfCalc_SymbolDistances();
  // The only values the symbol part of the table may hold. Each must be listed once: the count
  // below has to be exactly 1.
  const std::vector<uint32_t> used = {0,  17, 20, 25, 33, 38, 40, 42, 47, 50, 53, 54, 55, 57, 58, 60, 63,
                                      65, 67, 68, 71, 73, 75, 78, 79, 80, 82, 83, 86, 88, 90, 92, 100};
  for (uint32_t i = 0; i < kConfSymbols; ++i) {
    EXPECT_EQ(t[i * 256 + i], 0u);
    // Column 255 is the cost of inserting or deleting the row's symbol, as Oracle::Indel reads it.
    EXPECT_EQ(t[i * 256 + 255], 100u);
    for (uint32_t j = 0; j < kConfSymbols; ++j) {
      ASSERT_EQ(t[i * 256 + j], t[j * 256 + i]) << i << " " << j;
      ASSERT_TRUE(std::count(used.begin(), used.end(), t[i * 256 + j]) == 1) << i << " " << j;
    }
  }
  struct Case {
    const char* a;
    const char* b;
    uint32_t cost;
  } cases[] = {
      {"a", "a:", 0},   {"i", "i:", 0},  {"$", "$%r", 0},  {"p", "b", 50},  {"t", "d", 50},   {"k", "g", 50},
      {"s", "z", 50},   {"f", "v", 50},  {"m", "n", 50},   {"s", "S", 50},  {"o", "O", 50},   {"u", "U", 50},
      {"a", "A", 67},   {"i", "I", 67},  {"e", "E", 67},   {"@", "a", 67},  {"n", "N", 75},   {"l", "r", 75},
      {"t", "t&S", 75}, {"a", "p", 100}, {"11", "13", 100}, {"'", "a", 100}, {",", "p", 100}, {"p:", "b", 50},
      {"t%j", "t", 25}, {"a", "e", 80},  {"p", "k", 90},
  };
  for (const Case& c : cases) EXPECT_EQ(D(c.a, c.b), c.cost) << c.a << " " << c.b;
}

// Every alignment of two sequences, the cheapest by the rules.
class Oracle {
 public:
  explicit Oracle(const uint8_t* t) : m_t(t) {}
  // The remainder drops the stress, so a stressed symbol costs as much to insert or delete as a
  // plain one.
  uint32_t Indel(uint32_t v) const {
    const uint32_t i = v % kConfStressed;
    return i < kConfSymbols ? m_t[i * 256 + 255] : 100;
  }
  uint32_t Subst(uint32_t a, uint32_t b) const {
    const uint32_t i = a % kConfStressed, j = b % kConfStressed;
    // Unknown symbols cost 0 only when equal as whole values, so the same one stressed on one side
    // alone costs 100, not 2.
    if (i >= kConfSymbols || j >= kConfSymbols) return a == b ? 0 : 100;
    const uint32_t c = m_t[i * 256 + j];
    // Stress counts only where the symbols otherwise cost nothing: stressed against plain "a"
    // gives 2, while stressed "a" against plain "e" stays at 80.
    return c == 0 && (a >= kConfStressed) != (b >= kConfStressed) ? 2 : c;
  }
  // Tries all three steps at each position without remembering results, so the work grows
  // exponentially; the test keeps to five symbols a side. UINT32_MAX never survives, because at
  // least one step applies until both ends are reached.
  uint32_t Best(const std::vector<uint32_t>& a, size_t i, const std::vector<uint32_t>& b, size_t j) const {
    if (i == a.size() && j == b.size()) return 0;
    uint32_t best = UINT32_MAX;
    if (i < a.size() && j < b.size()) best = std::min(best, Subst(a[i], b[j]) + Best(a, i + 1, b, j + 1));
    if (i < a.size()) best = std::min(best, Indel(a[i]) + Best(a, i + 1, b, j));
    if (j < b.size()) best = std::min(best, Indel(b[j]) + Best(a, i, b, j + 1));
    return best;
  }

 private:
  const uint8_t* m_t;
};

class ConfCalcTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(calc.Init()); }
  // Declared before calc, so it is destroyed after it and the allocator outlives its user.
  TestHeap heap;
  ConfCalc calc{&heap.Allocator()};
};

TEST_F(ConfCalcTest, DistanceMatchesEveryAlignment) {
  std::mt19937 rng(99);
  Oracle oracle(ConfCalc_SymbolDistances());
  const uint32_t pool[] = {Index("a"), Index("a:"), Index("A"), Index("p"), Index("b"), Index("t"), Index("t&S"),
                           Index("n"), Index("N"),  Index("'"), 300,        301};
  for (int round = 0; round < 300; ++round) {
    std::vector<uint32_t> a(1 + rng() % 5), b(1 + rng() % 5);
    for (uint32_t& v : a) v = pool[rng() % 12] + (rng() % 4 == 0 ? kConfStressed : 0);
    for (uint32_t& v : b) v = pool[rng() % 12] + (rng() % 4 == 0 ? kConfStressed : 0);
    std::vector<uint32_t> row(b.size() + 1);
    bool has = false;
    const uint32_t s = calc.Similarity(a.data(), static_cast<uint32_t>(a.size()), b.data(),
                                       static_cast<uint32_t>(b.size()), row.data(), &has);
    // The distance scaled by both lengths, with the fraction dropped. For lengths 2 and 3 and
    // distance 100 it is 5 x 100 / 12 = 41, so the similarity is 59. From 100 upwards there is no
    // similarity to report.
    const uint64_t q = (a.size() + b.size()) * static_cast<uint64_t>(oracle.Best(a, 0, b, 0)) / (2 * a.size() * b.size());
    EXPECT_EQ(has, q < 100);
    EXPECT_EQ(s, q < 100 ? 100 - q : 0);
  }
}

TEST_F(ConfCalcTest, SymbolStrings) {
  // In the last row two symbols stay unmatched whatever the alignment. They alone cost 200, and 4
  // x 200 / 6 = 133 is already past 100, so the answer is 0.
  struct Case {
    const char* a;
    const char* b;
    uint32_t confusion;
  } cases[] = {
      {"p a", "b a", 75},            // distance 50, (3 + 3 - 2) x 50 / (2 x 2 x 2) = 25
      {"a", "a:", 100},              // length alone costs nothing
      {"' a", "a", 98},              // stress alone costs 2
      {"XQ YQ", "XQ YQ", 100},       // unknown symbols: equal ones cost 0
      {"XQ YQ", "XQ ZQ", 50},        // ... different ones 100
      {"LONGUNKNOWNTOKEN a", "LONGUNKNOWNTOKEN a", 100},  // matched by their whole text
      {"p . a #", "p a", 100},       // syllable and word marks are skipped
      {"a", "p t k", 0},
  };
  for (const Case& c : cases) {
    // No case expects 7, so a call that leaves its output unwritten fails.
    uint32_t confusion = 7;
    ASSERT_FALSE(calc.CompareSymbolStrings(c.a, c.b, &confusion)) << c.a;
    EXPECT_EQ(confusion, c.confusion) << c.a << " / " << c.b;
  }
  // A side without any symbol has no pronunciation to compare.
  uint32_t confusion = 7;
  ASSERT_FALSE(calc.CompareSymbolStrings("", "a", &confusion));
  EXPECT_EQ(confusion, 0u);
}

// The indexes 255..65534 hold 65280 unknown symbols in one call: one more
// is the limit error, and the next call starts again from 255.
TEST_F(ConfCalcTest, UnknownSymbolLimit) {
  auto text = [](uint32_t n) {
    std::string s;
    for (uint32_t i = 0; i < n; ++i) s += (i ? " Q" : "Q") + std::to_string(i);
    return s;
  };
  const std::string fits = text(65280);
  const std::string over = text(65281);
  uint32_t confusion = 0;
  // "Q0" already occurs in the long text, so the second side adds no further unknown symbol and
  // the count stays at the limit. With 65279 symbols unmatched the scaled distance is far above
  // 100, hence 0.
  ASSERT_FALSE(calc.CompareSymbolStrings(fits.c_str(), "Q0", &confusion));
  EXPECT_EQ(confusion, 0u);
  Error e = calc.CompareSymbolStrings(over.c_str(), "a", &confusion);
  EXPECT_EQ(e.Kind(), static_cast<uint32_t>(VX_ERRKIND_LIMIT));
  EXPECT_STREQ(err_LastInfo().text, "too many unknown symbols");
  ASSERT_FALSE(calc.CompareSymbolStrings("Q1", "Q1", &confusion));
  EXPECT_EQ(confusion, 100u);
}

TEST(ConfCalcSweepTest, AllocationFailuresLeakNothing) {
  const char* a[] = {"p a", "b (a|o)"};
  const char* b[] = {"b a"};
  AllocFailureSweep([&](OOCAllocator& alloc) -> Error {
    ConfCalc calc(&alloc);
    uint32_t confusion = 0;
    Error e = calc.Init();
    if (!e) e = calc.CalcPhoneticConfusability(a, 2, b, 1, &confusion);
    // "p a" alone would give 75 against "b a". Reaching 100 takes the "b a" reading of "b (a|o)",
    // so the best pair decides.
    if (!e && confusion != 100) e = err_GenerateErrorInternal();
    if (!e) e = calc.CompareSymbolStrings("XQ a", "XQ a", &confusion);
    return e;
  });
}

}  // namespace
}  // namespace orvex
