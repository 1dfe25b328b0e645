// The tree context's second pass inside the engine's own recognizer: a tree
// context over the tiny model whose word 0 (its start and end word) is the
// pause, two words of HMM-state transcriptions, the real decoder factory
// and distance calculator, and frames from the model's means plus seeded
// noise along "sil w0 sil". With default parameters the tree pass's N best
// become a word-pair context, and the result is the word-pair pass's
// composite, naming w0.
#include <gtest/gtest.h>

#include <algorithm>

#include "acmod/acmod_test_util.h"
#include "acmod/hmmdict.h"
#include "context/tree/tree_context.h"
#include "context_tree/tree_context_util.h"
#include "decoder_secondpass/word_pair_pass_run.h"

namespace orvex {

namespace {

TEST(TreeSecondPassRecognizerTest, DefaultParametersTakeTheWordPairPassAndHearW0) {
  TinyAcModBuilder builder;
  LoadedAcMod m(builder);
  ASSERT_NE(m.model, nullptr);
  OOCAllocator& a = m.heap.Allocator();
  TreeContext* ctx = nullptr;
  ASSERT_FALSE(TreeContext::CreateForBuilder(a, a, m.model, 0, true, &ctx)) << err_LastInfo().text;
  ASSERT_FALSE(ctx->CreateStringPool(kContextFlatStrings));
  const uint16_t base = static_cast<uint16_t>(builder.phonemes);
  const HmmEntry* sil = ctx->BorrowHmmDict()->Entry(ctx->BorrowTdTree()->wordEndHmmId);
  ASSERT_NE(sil, nullptr);
  std::vector<uint32_t> silK, free;
  std::vector<uint16_t> pause;
  for (uint32_t i = 0; i < sil->stateCount; ++i) {
    silK.push_back(sil->states[i] - base);
    pause.push_back(sil->states[i]);
  }
  for (uint32_t k = 0; k < 10; ++k)
    if (std::find(silK.begin(), silK.end(), k) == silK.end()) free.push_back(k);
  ASSERT_GE(free.size(), 4u);
  const std::vector<uint16_t> w0 = {uint16_t(base + free[0]), uint16_t(base + free[1])};
  const std::vector<uint16_t> w1 = {uint16_t(base + free[2]), uint16_t(base + free[3])};
  // Word 0, the context's start and end word, is the pause.
  AddAll(*ctx, {{{{2, pause}}}, {{{2, w0}}}, {{{2, w1}}}}, {{"sil"}, {"w0"}, {"w1"}}, {{4}, {5}, {6}});
  ASSERT_EQ(ctx->BorrowInfo()->startWordId, 0u);
  ASSERT_EQ(ctx->BorrowInfo()->stopWordId, 0u);
  ASSERT_FALSE(ctx->CastToIConfig()->SetParam(VX_CTXPARAM_TS_FX, 100)) << err_LastInfo().text;

  HearThroughTheWordPairPass(a, ctx, silK, free[0], free[1], [](const NBestHypothesis& best) {
    ASSERT_EQ(best.nbrWords, 1u);
    ASSERT_NE(best.words[0].orthography, nullptr);
    EXPECT_STREQ(best.words[0].orthography, "w0");
    EXPECT_EQ(best.words[0].userIdLow, 5u);
    EXPECT_NE(best.words[0].stateIds, nullptr) << "the word-pair pass gives the word's states";
  });
  ctx->DecRefCount();
}

}  // namespace

}  // namespace orvex
