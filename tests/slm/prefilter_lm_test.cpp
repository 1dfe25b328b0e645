// Prefilter look-ahead rows: loading both sections in place, the rows of
// ordinary, category and added words, growth of the added-word arrays and
// the refusals of bad sections and bad category words.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "slm/prefilter_lm.h"
#include "support/fuzz_seed.h"
#include "support/slm_sections.h"
#include "support/test_heap.h"

using namespace orvex;

namespace {

using Rows = std::vector<std::vector<uint16_t>>;

// Row r of word or category: category, then K costs tagged by the row.
Rows MakeRows(uint32_t count, uint32_t k, uint16_t tag, uint16_t category = 0) {
  Rows r;
  for (uint32_t i = 0; i < count; ++i) {
    std::vector<uint16_t> row{static_cast<uint16_t>(category != 0 ? category : i % k)};
    for (uint32_t j = 0; j < k; ++j) row.push_back(static_cast<uint16_t>(tag + 10 * i + j));
    r.push_back(row);
  }
  return r;
}

TEST(PrefilterLm, RowsOfWordsCategoryWordsAndAddedWords) {
  TestHeap heap;
  const uint32_t k = 3, nW = 6, nC = 2;
  Rows cat = MakeRows(nC, k, 500);
  cat[0][0] = 1;  // category word 4 names category row 1 for its members
  cat[1][0] = 0;
  const auto words = SlmPrefilterSection(k, MakeRows(nW - nC, k, 100));
  const auto classes = SlmPrefilterSection(k, cat);
  // Seed of the fuzz target: counts, where the word section ends, sections.
  std::vector<uint8_t> seed(3 + words.size() + classes.size());
  seed[0] = nW;
  seed[1] = nC;
  seed[2] = static_cast<uint8_t>(words.size());
  std::copy(words.begin(), words.end(), seed.begin() + 3);
  std::copy(classes.begin(), classes.end(), seed.begin() + 3 + static_cast<std::ptrdiff_t>(words.size()));
  WriteFuzzSeed("slm_prefilter_lm", "rows", seed);
  PrefilterLM lm(heap.Allocator());
  ASSERT_FALSE(lm.InitFromBufferInPlace(nW, nC, words.data(), words.size(), classes.data(), classes.size()));
  EXPECT_EQ(PrefilterLM::GetVersion(), 0x10000u);
  EXPECT_EQ(lm.K(), k);
  EXPECT_EQ(PrefilterLM::RowValue(lm.Row(3), 1), 130u);  // the last ordinary word
  EXPECT_EQ(lm.Row(0), words.data() + 2);                // read in place
  // Category words read their own rows, not past the word rows.
  EXPECT_EQ(PrefilterLM::RowValue(lm.Row(4), 1), 500u);
  EXPECT_EQ(PrefilterLM::RowValue(lm.Row(5), 1), 510u);
  EXPECT_EQ(lm.Row(6), nullptr);
  for (uint32_t i = 0; i < 11; ++i) {
    ASSERT_FALSE(lm.AddWordToCategory(i % 2 == 0 ? 4 : 5, 7 + i));
    EXPECT_EQ(lm.AddedCapacity(), i < 10 ? 10u : 20u);
  }
  EXPECT_EQ(lm.AddedWords(), 11u);
  EXPECT_EQ(lm.AddedCategory(10), 17u);
  EXPECT_EQ(PrefilterLM::RowValue(lm.Row(nW + 0), 1), 510u);  // member of word 4: category row 1
  EXPECT_EQ(PrefilterLM::RowValue(lm.Row(nW + 1), 1), 500u);  // member of word 5: category row 0
  EXPECT_EQ(lm.Row(nW + 11), nullptr);
  // Only category words take members: the last ordinary word and ids past
  // the dictionary are refused.
  for (uint32_t bad : {nW - nC - 1, nW, nW + 1}) {
    EXPECT_TRUE(lm.AddWordToCategory(bad, 0)) << bad;
    EXPECT_STREQ(err_LastInfo().text, "categoryID");
  }
  EXPECT_EQ(lm.AddedWords(), 11u);
  lm.Terminate();
  EXPECT_EQ(lm.AddedWords(), 0u);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(PrefilterLm, WithoutCategoryWordsTheClassSectionGivesTheRowCount) {
  TestHeap heap;
  const uint32_t k = 2, nW = 5;
  struct Case {
    uint32_t classRows, wordRows;
    bool loads;
  } cases[] = {{2, 3, true}, {0, 5, true}, {2, 5, false}, {0, 4, false}};
  for (const Case& c : cases) {
    const auto words = SlmPrefilterSection(k, MakeRows(c.wordRows, k, 100));
    const auto classes = SlmPrefilterSection(k, MakeRows(c.classRows, k, 500));
    PrefilterLM lm(heap.Allocator());
    const Error e = lm.InitFromBufferInPlace(nW, 0, words.data(), words.size(), classes.data(), classes.size());
    EXPECT_EQ(!e, c.loads) << c.classRows << " " << c.wordRows;
    if (!c.loads) {
      EXPECT_STREQ(err_LastInfo().text, "Buffer corrupted: wrong prefilter section size");
      continue;
    }
    EXPECT_EQ(lm.CategoryCount(), 0u);
    if (c.classRows != 0) {
      EXPECT_EQ(PrefilterLM::RowValue(lm.Row(4), 1), 510u);
    }
    EXPECT_TRUE(lm.AddWordToCategory(4, 0));  // no category word to join
  }
}

TEST(PrefilterLm, Rejections) {
  TestHeap heap;
  const uint32_t nW = 4, nC = 1;
  struct Case {
    const char* what;
    std::vector<uint8_t> words, classes;
    const char* text;
  } cases[] = {
      {"word section one row short", SlmPrefilterSection(2, MakeRows(2, 2, 0)),
       SlmPrefilterSection(2, MakeRows(1, 2, 0)), "Buffer corrupted: wrong prefilter section size"},
      {"class section one byte long", SlmPrefilterSection(2, MakeRows(3, 2, 0)),
       [] { auto v = SlmPrefilterSection(2, MakeRows(1, 2, 0)); v.push_back(0); return v; }(),
       "Buffer corrupted: wrong prefilter section size"},
      {"empty word section", {}, SlmPrefilterSection(2, {}), "Buffer corrupted: wrong prefilter section size"},
      {"widths differ", SlmPrefilterSection(2, MakeRows(3, 2, 0)), SlmPrefilterSection(3, {{0, 0, 0}}),
       "Buffer corrupted: wrong prefilter section"},
      {"width 256", SlmPrefilterSection(256, {}), SlmPrefilterSection(256, {}),
       "Buffer corrupted: wrong prefilter section"},
      {"more category words than words", SlmPrefilterSection(1, {}), SlmPrefilterSection(1, MakeRows(5, 1, 0)),
       "Buffer corrupted: wrong prefilter section size"},
  };
  for (Case& c : cases) {
    PrefilterLM lm(heap.Allocator());
    const uint32_t cats = std::string(c.what) == "more category words than words" ? 5 : nC;
    EXPECT_TRUE(lm.InitFromBufferInPlace(nW, cats, c.words.data(), c.words.size(), c.classes.data(), c.classes.size()))
        << c.what;
    EXPECT_STREQ(err_LastInfo().text, c.text) << c.what;
  }
  // A category row that names a row past the stored ones is refused when a
  // member is added.
  const auto words = SlmPrefilterSection(2, MakeRows(3, 2, 0));
  const auto classes = SlmPrefilterSection(2, MakeRows(1, 2, 0, 1));
  PrefilterLM lm(heap.Allocator());
  ASSERT_FALSE(lm.InitFromBufferInPlace(nW, nC, words.data(), words.size(), classes.data(), classes.size()));
  EXPECT_TRUE(lm.AddWordToCategory(3, 0));
  EXPECT_STREQ(err_LastInfo().text, "Buffer corrupted: wrong prefilter section");
}

TEST(PrefilterLm, AllocationFailuresKeepTheRecordedWords) {
  const auto words = SlmPrefilterSection(1, MakeRows(2, 1, 0));
  const auto classes = SlmPrefilterSection(1, MakeRows(1, 1, 0));
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    PrefilterLM lm(a);
    VX_TRY(lm.InitFromBufferInPlace(3, 1, words.data(), words.size(), classes.data(), classes.size()));
    Error e;
    uint32_t done = 0;
    for (; done < 25 && !(e = lm.AddWordToCategory(2, done)); ++done) {
    }
    EXPECT_EQ(lm.AddedWords(), done);
    if (done > 0) {
      EXPECT_EQ(lm.AddedCategory(done - 1), done - 1);
    }
    return e;
  });
}

}  // namespace
