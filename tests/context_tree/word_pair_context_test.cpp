// The word-pair context: its arrays, menu masks, parameters and accuracy
// estimate.
#include <gtest/gtest.h>

#include <vector>

#include "acmod/acmod_test_util.h"
#include "context/context_params.h"
#include "context/tree/word_pair_context.h"

namespace orvex {
namespace {

// A context of W words whose follower lists are given (word indices).
WordPairContext* Make(OOCAllocator& a, IAcMod* model, const std::vector<std::vector<uint32_t>>& followers,
                      uint32_t nbest) {
  uint32_t f = 0;
  for (const auto& l : followers) f += uint32_t(l.size());
  const uint32_t w = uint32_t(followers.size());
  WordPairContext* c = nullptr;
  EXPECT_FALSE(WordPairContext::Create(a, a, model, w, 3, f, nbest, &c));
  uint32_t* syntax = c->BorrowSyntax();
  // The array opens with w + 1 offsets, counted from its own start, and the follower lists come
  // after them. For the lists {1} and {0, 1} it reads 3, 4, 6, 1, 0, 1.
  uint32_t at = w + 1;
  for (uint32_t i = 0; i < w; ++i) {
    syntax[i] = at;
    for (uint32_t x : followers[i]) syntax[at++] = x;
  }
  // The closing offset ends the last word's list, so the followers of word i run from syntax[i] up
  // to, but not including, syntax[i + 1].
  syntax[w] = at;
  return c;
}

TEST(WordPairContextTest, MenuMasksParametersAndInterfaces) {
  LoadedAcMod m;
  OOCAllocator& a = m.heap.Allocator();
  WordPairContext* c = Make(a, m.model, std::vector<std::vector<uint32_t>>(9), 4);
  EXPECT_EQ(c->BorrowMenuMasks(), nullptr);
  ASSERT_FALSE(c->CreateMenuMasks());
  // One bit per word, highest bit first: 9 words fill the first byte and set 0x80 in the second,
  // with the spare bits left 0.
  EXPECT_EQ(std::vector<uint8_t>(c->BorrowMenuMasks(), c->BorrowMenuMasks() + 2), (std::vector<uint8_t>{0xFF, 0x80}));
  EXPECT_EQ(c->BorrowInfo()->wordCount, 9u);
  EXPECT_EQ(c->BorrowInfo()->followerCount, 0u);
  for (uint32_t w = 0; w < 9; ++w) {
    EXPECT_EQ(c->BorrowWordProp()[w], 0u);
    EXPECT_EQ(c->BorrowWordPenalties()[w], 0u);
  }
  EXPECT_EQ(c->GetDpId(), VX_DPID_WORDPAIR);
  void* itf = nullptr;
  ASSERT_FALSE(c->QueryInterface(VX_IID_ICTXWORDPAIR, &itf));
  EXPECT_EQ(itf, c->GetDpInterface());
  EXPECT_EQ(c->BorrowTranslationMap(), c->BorrowTranslationIdMap());
  EXPECT_EQ(c->BorrowTranslationIdMap()->GrowthDelta(), 128u);  // the step W rounded up, at least 128
  ParamDB* db = c->BorrowParamDB();
  uint32_t v = 0;
  ASSERT_FALSE(db->GetParam(VX_CTXPARAM_MAX_NBEST, &v));
  EXPECT_EQ(v, 4u);
  EXPECT_TRUE(db->HasParam(VX_CTXPARAM_BACKWARD_TS));
  EXPECT_TRUE(db->HasParam(VX_CTXPARAM_RESULT_TYPE));
  EXPECT_FALSE(db->HasParam(VX_CTXPARAM_INIT_BEAM_WIDTH));  // no common parameters
  // A state dictionary handed over is freed with the context.
  void* dict = nullptr;
  // Taken from the allocator the context was created with, as the context frees it; the test must
  // not free it again.
  ASSERT_FALSE(a.Malloc(16, &dict));
  c->SetStateDict(dict);
  EXPECT_EQ(c->BorrowStateDict(), dict);
  c->DecRefCount();
}

TEST(WordPairContextTest, AccuracyEstimate) {
  LoadedAcMod m;
  OOCAllocator& a = m.heap.Allocator();
  std::vector<uint32_t> all19;
  for (uint32_t i = 1; i < 20; ++i) all19.push_back(i);
  std::vector<std::vector<uint32_t>> fan(20);
  fan[0] = all19;
  // 120 words with the followers 0 to 99 give 12000 in total, and 50 x 12000 / 120 = 5000, more
  // than the 600 and 290 of the other two terms.
  std::vector<std::vector<uint32_t>> dense(120, std::vector<uint32_t>(100));
  for (auto& l : dense)
    for (uint32_t i = 0; i < 100; ++i) l[i] = i;
  // With masks the largest term wins: the fan gives 6 x 19 = 114 against 2 x (20 + 25) = 90. The
  // last case has one word and N 0, so 2 x 1 = 2 is raised to 100.
  struct Case {
    const char* name;
    std::vector<std::vector<uint32_t>> followers;
    uint32_t nbest;
    bool masks;
    uint32_t want;
  } cases[] = {
      {"no masks, N 1: 150", std::vector<std::vector<uint32_t>>(5), 1, false, 150},
      {"no masks, N 4: 50 N", std::vector<std::vector<uint32_t>>(5), 4, false, 200},
      {"no masks, N 300: at most 10000", std::vector<std::vector<uint32_t>>(5), 300, false, 10000},
      {"words and N: 2 (a + 25 N)", std::vector<std::vector<uint32_t>>(30), 1, true, 110},
      {"one wide word: 6 x its followers", fan, 1, true, 114},
      {"many followers: 50 T / a, at most 10000", dense, 1, true, 5000},
      {"below 100 is 100", {{}}, 0, true, 100},
  };
  for (const Case& c : cases) {
    WordPairContext* ctx = Make(a, m.model, c.followers, c.nbest);
    if (c.masks) {
      ASSERT_FALSE(ctx->CreateMenuMasks());
    }
    EXPECT_EQ(ctx->CalcAccuracy(), c.want) << c.name;
    uint32_t v = 0;
    // Compute has to report the same estimate as CalcAccuracy.
    ASSERT_FALSE(ctx->Compute(0, &v));
    EXPECT_EQ(v, c.want) << c.name;
    ctx->DecRefCount();
  }
  // Masked-out words and followers do not count.
  WordPairContext* ctx = Make(a, m.model, fan, 2);
  ASSERT_FALSE(ctx->CreateMenuMasks());
  EXPECT_EQ(ctx->CalcAccuracy(), 2u * (20 + 50));
  ctx->BorrowMenuMasks()[0] = 0x7F;  // word 0 off
  // 0x7F clears the highest bit of the first byte, so the word count in the sum drops from 20 to
  // 19 and the result from 140 to 138.
  EXPECT_EQ(ctx->CalcAccuracy(), 2u * (19 + 50));
  ctx->DecRefCount();
}

TEST(WordPairContextTest, EveryAllocationFailure) {
  AllocFailureSweep([](OOCAllocator& a) -> Error {
    WordPairContext* c = nullptr;
    VX_TRY(WordPairContext::Create(a, a, nullptr, 10, 4, 6, 2, &c));
    // The error is kept while the context is released, so a failure in CreateMenuMasks leaves no
    // context behind.
    Error e = c->CreateMenuMasks();
    c->DecRefCount();
    return e;
  });
}

}  // namespace
}  // namespace orvex
