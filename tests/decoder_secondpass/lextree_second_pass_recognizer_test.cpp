// The lexical-tree context's second pass inside the engine's own
// recognizer: a lexical-tree context over the tiny model with a slot of two
// words of HMM-state transcriptions, the real decoder factory and distance
// calculator, and frames from the model's means plus seeded noise along
// "sil w0 sil". With default parameters the lexical-tree pass's N best
// become a word-pair context, and the result is the word-pair pass's
// composite, naming w0.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "acmod/acmod_test_util.h"
#include "context/tree/lextree_context.h"
#include "context_tree/tree_context_util.h"
#include "decoder_secondpass/word_pair_pass_run.h"

namespace orvex {

namespace {

TEST(LexTreeSecondPassRecognizerTest, DefaultParametersTakeTheWordPairPassAndHearW0) {
  TinyAcModBuilder builder;
  LoadedAcMod m(builder);
  ASSERT_NE(m.model, nullptr);
  OOCAllocator& a = m.heap.Allocator();
  LexTreeContext* ctx = nullptr;
  ASSERT_FALSE(LexTreeContext::CreateEmptyContextWithSlot(a, a, m.model, "g", "<w>", 0, false, true, true, &ctx))
      << err_LastInfo().text;
  const uint16_t base = static_cast<uint16_t>(builder.phonemes);
  // The tied states of the pause that the grammar's start node carries.
  const uint16_t sil = m.model->BorrowPhoneticTreeInfo()->silenceUnit;
  uint16_t states[16];
  uint16_t n = 0;
  ASSERT_FALSE(m.model->FillOutStateTransContext(&sil, &sil + 1, sil, sil, 3, 16, states, &n, nullptr));
  std::vector<uint32_t> silK, free;
  for (uint16_t i = 0; i < n; ++i) silK.push_back((states[i] & 0x3FFF) - base);
  for (uint32_t k = 0; k < 10; ++k)
    if (std::find(silK.begin(), silK.end(), k) == silK.end()) free.push_back(k);
  ASSERT_GE(free.size(), 4u);
  const std::vector<std::vector<uint16_t>> words = {{uint16_t(base + free[0]), uint16_t(base + free[1])},
                                                    {uint16_t(base + free[2]), uint16_t(base + free[3])}};
  const char* names[] = {"w0", "w1"};
  for (uint32_t w = 0; w < 2; ++w) {
    Terms t({{{2, words[w]}}}, {names[w]}, {5 + w});
    uint32_t status[3];
    ASSERT_FALSE(ctx->SlotAddTermSeq("g", "<w>", t.terms.data(), 1, status)) << err_LastInfo().text;
    ASSERT_EQ(status[0], 1u);
  }
  ASSERT_FALSE(ctx->CastToIConfig()->SetParam(VX_CTXPARAM_TS_FX, 100)) << err_LastInfo().text;

  HearThroughTheWordPairPass(a, ctx, silK, free[0], free[1], [](const NBestHypothesis& best) {
    std::vector<std::string> said;
    for (uint32_t w = 0; w < best.nbrWords; ++w)
      if (best.words[w].state == 0) said.push_back(best.words[w].orthography ? best.words[w].orthography : "?");
    EXPECT_EQ(said, std::vector<std::string>{"w0"});
  });
  ctx->DecRefCount();
}

}  // namespace

}  // namespace orvex
