// Score fill for word lists against per-word scoring of the static model,
// with a matrix and a compressed bigram index; its flags on a small model;
// its refusals and allocation failures.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "slm/slm_fill.h"
#include "slm/slm_static.h"
#include "support/slm_writer.h"
#include "support/test_heap.h"

using namespace orvex;

namespace {

// Builds an SLMFill and an SLMStatic from the same bytes, so that their scores can be compared
// directly. The destructor body deletes both before bytes goes away, and heap is declared first so
// that it is destroyed last. An Error tests true on failure, hence EXPECT_FALSE for success.
struct Pair {
  TestHeap heap;
  std::vector<uint8_t> bytes;
  SLMFill* fill = nullptr;
  SLMStatic* slm = nullptr;
  explicit Pair(std::vector<uint8_t> b) : bytes(std::move(b)) {
    EXPECT_FALSE(SLMFill::Create(heap.Allocator(), heap.Allocator(), bytes.data(), bytes.size(), nullptr, &fill));
    EXPECT_FALSE(SLMStatic::ConFromBuffer(heap.Allocator(), heap.Allocator(), bytes.data(), bytes.size(), nullptr, &slm));
  }
  ~Pair() {
    EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), fill));
    EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), slm));
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
};

TEST(SlmFill, EqualsPerWordScoresForEveryHistory) {
  const int n = 15;
  const ArpaModel model = ParseArpa(SlmRandomArpa(21, n));
  // Filled by the first pass, with bigramMatrix false, and compared in the second, so false has to
  // come first in the loop.
  std::vector<LmScore> matrixScores;
  for (bool matrix : {false, true}) {
    SlmWriterOptions opt;
    opt.bigramMatrix = matrix;
    opt.bigram.maxPerBlock = 4;
    opt.trigram.maxPerBlock = 3;
    Pair p(SlmWriteBuffer(model, opt));
    ASSERT_NE(p.fill, nullptr);
    const uint32_t words = p.fill->WordCount();
    ASSERT_EQ(words, static_cast<uint32_t>(n + 1));
    std::vector<LmScore> scores(words);
    std::vector<uint8_t> flags(words);
    std::vector<LmScore> all;
    // Covers 241 histories: the empty one, 15 of one word (a is 0) and 225 of two. With a nonzero,
    // b starts at 1, because FillProbs refuses 0 as a history word.
    for (uint32_t a = 0; a <= n; ++a)
      for (uint32_t b = a == 0 ? 0 : 1; b <= n; ++b) {
        const uint32_t hist[2] = {a, b};
        const int32_t len = a == 0 ? (b == 0 ? 0 : 1) : 2;
        // Points at the last len entries: for a = 0, b = 5, len is 1 and h points at the 5. For
        // len 0 it is one past the array, with nothing to read.
        const uint32_t* h = hist + (2 - len);
        ASSERT_FALSE(p.fill->FillProbs(h, len, words, scores.data(), flags.data()));
        EXPECT_EQ(scores[0], 0);
        EXPECT_EQ(flags[0], 0);
        for (uint32_t w = 1; w < words; ++w) {
          LmScore ref = 0;
          ASSERT_FALSE(p.slm->GetProbWithHistory(w, h, len, &ref));
          ASSERT_EQ(scores[w], ref) << a << " " << b << " " << w;
          ASSERT_NE(flags[w] & (kSlmFillUnigram | kSlmFillBigram | kSlmFillTrigram), 0);
        }
        all.insert(all.end(), scores.begin(), scores.end());
      }
    if (matrix) {
      EXPECT_EQ(all, matrixScores);  // the two index forms agree entry by entry
    } else {
      matrixScores = all;
    }
  }
}

TEST(SlmFill, FlagsTellHowEachScoreWasFormed) {
  Pair p(SlmWriteBuffer(ParseArpa(kSlmSmallArpa)));
  ASSERT_NE(p.fill, nullptr);
  // Each log10 value becomes an integer cost by itself and the expected sums add those costs;
  // converting the sum of the logs could round differently.
  const int16_t ua = SlmCostOfLog10(-1.0), ub = SlmCostOfLog10(-0.7), uc = SlmCostOfLog10(-0.8);
  const int16_t boA = SlmCostOfLog10(-0.3), boAB = SlmCostOfLog10(-0.1);
  const uint8_t U = kSlmFillUnigram, B = kSlmFillBigram, T = kSlmFillTrigram, BO = kSlmFillBigramBackoff,
                TBO = kSlmFillTrigramBackoff;
  // The index into score and flags is the word id. After history {1}, word 1 has no bigram and
  // gets ua + boA with U | BO, while word 2 takes its bigram cost with B alone. In the four-word
  // history the last two words, (b, c), decide.
  struct Case {
    std::vector<uint32_t> history;
    int16_t score[4];
    uint8_t flags[4];
  } cases[] = {
      {{}, {0, ua, ub, uc}, {0, U, U, U}},
      {{1}, {0, int16_t(ua + boA), SlmCostOfLog10(-0.3), int16_t(uc + boA)}, {0, U | BO, B, U | BO}},
      // The context (a, b) has a weight: added to all, the trigram replaces.
      {{1, 2},
       {0, int16_t(ua + SlmCostOfLog10(-0.2) + boAB), int16_t(ub + SlmCostOfLog10(-0.2) + boAB), SlmCostOfLog10(-0.1)},
       {0, U | BO | TBO, U | BO | TBO, T}},
      {{3, 3, 2, 3}, {0, ua, ub, uc}, {0, U | BO, U | BO, U | BO}},  // c has weight 0; no context (b, c)
  };
  for (const Case& c : cases) {
    // 77 differs from the 0 expected for word 0, so an entry left unwritten is noticed.
    std::vector<LmScore> s(4, 77);
    std::vector<uint8_t> f(4, 77);
    ASSERT_FALSE(p.fill->FillProbs(c.history.data(), static_cast<int32_t>(c.history.size()), 4, s.data(), f.data()));
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(s[i], c.score[i]) << c.history.size() << " " << i;
      EXPECT_EQ(f[i], c.flags[i]) << c.history.size() << " " << i;
    }
  }
  // An own word list: word ids in any order, word 0 scoring nothing.
  const uint32_t list[3] = {3, 0, 1};
  ASSERT_FALSE(p.fill->SetWordMapping(list, 3));
  std::vector<LmScore> s(3);
  std::vector<uint8_t> f(3);
  // Results follow the order of the list: slot 0 is word 3 (uc), slot 1 word 0, slot 2 word 1
  // (ua).
  ASSERT_FALSE(p.fill->FillProbs(nullptr, 0, 3, s.data(), f.data()));
  EXPECT_EQ(s, (std::vector<LmScore>{uc, 0, ua}));
  EXPECT_EQ(f, (std::vector<uint8_t>{U, 0, U}));
}

TEST(SlmFill, Refusals) {
  Pair p(SlmWriteBuffer(ParseArpa(kSlmSmallArpa)));
  ASSERT_NE(p.fill, nullptr);
  std::vector<LmScore> s(4);
  std::vector<uint8_t> f(4);
  // The model has ids 1 to 3, so 9 in a history and 4 in a word list are out of range. 0 is
  // refused in a history, though a word list may hold it.
  const uint32_t unknown[2] = {1, 9}, zero[1] = {0}, outside[2] = {1, 4}, inside[2] = {1, 3};
  struct Case {
    std::function<Error()> op;
    const char* text;
  } cases[] = {
      {[&] { return p.fill->FillProbs(unknown, 2, 4, s.data(), f.data()); }, "WordId not found"},
      {[&] { return p.fill->FillProbs(zero, 1, 4, s.data(), f.data()); }, "WordId not found"},
      {[&] { return p.fill->FillProbs(nullptr, 0, 3, s.data(), f.data()); }, "size"},  // one short
      {[&] { return p.fill->FillProbs(nullptr, 0, 4, nullptr, f.data()); }, "scores"},
      {[&] { return p.fill->SetWordMapping(outside, 2); }, "words"},  // word 4 is past the table of 4
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.op()) << c.text;
    EXPECT_STREQ(err_LastInfo().text, c.text);
  }
  EXPECT_EQ(p.fill->WordCount(), 4u);  // the refused list left the old one
  const size_t before = p.fill->GetUsedMemory();
  ASSERT_FALSE(p.fill->SetWordMapping(inside, 2));
  EXPECT_EQ(p.fill->WordCount(), 2u);
  EXPECT_EQ(p.fill->GetUsedMemory(), before + 2 * 2);  // two bytes per entry of an own list
}

TEST(SlmFill, AllocationFailuresLeaveNothing) {
  const auto bytes = SlmWriteBuffer(ParseArpa(kSlmSmallArpa));
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    SLMFill* f = nullptr;
    VX_TRY(SLMFill::Create(a, a, bytes.data(), bytes.size(), nullptr, &f));
    const uint32_t list[2] = {2, 1};
    // Kept in e rather than returned at once, since f exists by now and must still be deleted. On
    // failure the default list of 4 words stays in force.
    Error e = f->SetWordMapping(list, 2);
    EXPECT_EQ(f->WordCount(), e ? 4u : 2u);
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, f));
    return e;
  });
}

}  // namespace
