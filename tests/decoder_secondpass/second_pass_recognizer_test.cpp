// The FST second pass inside the engine's own recognizer, over real pieces:
// the engine's decoder factory and distance calculator, the tiny model
// loaded from its stream, a builder context over "sil (w1 | w2) sil" with
// its default parameters (an FST second pass over the rescoring lattice)
// and with the N-best mode, and frames made from the model's means along
// the alignment of "sil w1 sil". The result is the second pass's (its first
// hypothesis carries HMM state ids) and names w1 first, at its frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context/fst/fst_context.h"
#include "decoder_secondpass/sil_w1_sil_recognizer.h"
#include "result/nbest_result.h"

namespace orvex {

namespace {

class SecondPassRecognizerTest : public SilW1SilRecognizerTest {
 protected:
  void SetUp() override {
    SilW1SilRecognizerTest::SetUp();
    ASSERT_FALSE(BuildGrammarContext(A(), m.model, SilW1SilPlan(), &ctx)) << LastText();
  }
  void TearDown() override {
    SilW1SilRecognizerTest::TearDown();
    if (ctx != nullptr) ctx->DecRefCount();
  }
  // The words of the first hypothesis.
  std::vector<std::string> Recognise(bool* secondPass) {
    std::vector<std::string> words;
    SilW1SilRecognizerTest::Recognise(ctx, [&](IResult& r, const NBestHypothesis& best) {
      void* tags = nullptr;
      // Only the composite result of the word-pair pass answers the tag-result interface.
      tagged = !r.CastToIOrvexObject()->QueryInterface(VX_IID_ITAGRESULT, &tags);
      for (uint32_t w = 0; w < best.nbrWords; ++w)
        words.push_back(best.words[w].orthography != nullptr ? best.words[w].orthography : "?");
      // Frame times count from 1: w1 was spoken in frames 9 to 20.
      if (best.nbrWords == 1) {
        EXPECT_NEAR(static_cast<int>(best.words[0].beginFrame) - 1, 9, 1);
        EXPECT_NEAR(static_cast<int>(best.words[0].endFrame) - 1, 20, 1);
      }
      *secondPass = best.nbrWords != 0 && best.words[0].stateIds != nullptr;
    });
    return words;
  }

  BuilderContext* ctx = nullptr;
  bool tagged = false;  // the result is the word-pair pass's composite
};

TEST_F(SecondPassRecognizerTest, DefaultParametersTakeTheFstSecondPassAndHearW1) {
  uint32_t mode = 0;
  ASSERT_FALSE(ctx->GetParam(VX_CTXPARAM_SECOND_PASS_FST, &mode));
  EXPECT_EQ(mode, 2u) << "the default is the lattice mode";
  bool second = false;
  EXPECT_EQ(Recognise(&second), std::vector<std::string>{"w1"});
  EXPECT_TRUE(second) << "the result comes from the second pass";
  EXPECT_FALSE(tagged) << "an FST pass gives a plain N-best result";
}

TEST_F(SecondPassRecognizerTest, TheNBestModeHearsW1Too) {
  ASSERT_FALSE(ctx->SetParam(VX_CTXPARAM_SECOND_PASS_FST, 1)) << LastText();
  bool second = false;
  EXPECT_EQ(Recognise(&second), std::vector<std::string>{"w1"});
  EXPECT_TRUE(second);
}

TEST_F(SecondPassRecognizerTest, TheWordPairSecondPassHearsW1Too) {
  ASSERT_FALSE(ctx->SetParam(VX_CTXPARAM_SECOND_PASS_FST, 0)) << LastText();
  bool second = false;
  EXPECT_EQ(Recognise(&second), std::vector<std::string>{"w1"});
  EXPECT_TRUE(tagged) << "the result comes from the word-pair pass";
}

}  // namespace

}  // namespace orvex
