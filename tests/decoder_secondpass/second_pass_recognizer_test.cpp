// The FST second pass inside the engine's own recognizer, over real pieces:
// the engine's decoder factory and distance calculator, the tiny model
// loaded from its stream, a builder context over "sil (w1 | w2) sil" with
// its default parameters (an FST second pass over the rescoring lattice)
// and with the N-best mode, and frames made from the model's means along
// the alignment of "sil w1 sil". The result is the second pass's (its first
// hypothesis carries HMM state ids) and names w1 first, at its frames.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "acmod/acmod_test_util.h"
#include "component/audio_type.h"
#include "context/fst/fst_context.h"
#include "recognizer/dynprog_factory.h"
#include "recognizer/recognizer.h"
#include "result/nbest_result.h"
#include "support/fst_grammar_stream.h"

namespace orvex {

namespace {

constexpr uint32_t kDims = 24;

// For helpers that return a value: a failure is reported and nothing returned.
#define REQUIRE_OK(expr)            \
  do {                              \
    const Error e_ = (expr);        \
    EXPECT_FALSE(e_) << LastText(); \
    if (e_) return {};              \
  } while (0)

struct Segment {
  uint32_t k;       // tied-state index in the model
  uint32_t frames;  // frames spent on it
};

class SecondPassRecognizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(m.model, nullptr);
    const uint16_t base = static_cast<uint16_t>(TinyAcModBuilder().phonemes);
    GrammarPlan plan;
    for (uint16_t w = 0; w < 3; ++w)
      plan.hmms.push_back({static_cast<uint16_t>(base + 3 * w), static_cast<uint16_t>(base + 3 * w + 1),
                           static_cast<uint16_t>(base + 3 * w + 2)});
    plan.fst.initial = 0;
    for (uint32_t s = 0; s < 4; ++s) plan.fst.states[s].flags = FSTFlagStateIsTagged;
    plan.fst.states[3].flags |= FSTFlagStateIsFinal;
    plan.fst.arcs = {{0, 1, 0, 0, 0}, {1, 2, 1, 1, 10}, {1, 2, 2, 2, 10}, {2, 3, 0, 0, 0}};
    plan.words = {"", "w1", "w2"};
    ASSERT_FALSE(BuildGrammarContext(A(), m.model, plan, &ctx)) << LastText();
    // 100 ms of trailing silence end the utterance.
    ASSERT_FALSE(ctx->SetParam(VX_CTXPARAM_TS_FX, 100)) << LastText();
    ASSERT_FALSE(DynProgFactory::Create(A(), A(), &factory));
    ASSERT_FALSE(Recognizer::Create(A(), A(), factory, &rec)) << LastText();
    // No adaptation pass after the utterance (its context builder lives elsewhere).
    ASSERT_FALSE(rec->SetParam(kRecParamSpeakerAdaptation, 1)) << LastText();
    ASSERT_FALSE(CreateTinyFeatureType(A(), kDims, &featureType));
  }
  void TearDown() override {
    if (rec != nullptr) {
      if (added) {
        EXPECT_FALSE(rec->RemoveContext(ctx)) << LastText();
      }
      if (rec->GetState() == VX_RECSTATE_CONNECTED_NOCTX) {
        EXPECT_FALSE(rec->NotifyDisconnect());
      }
      EXPECT_FALSE(OOC_PlacementDeleteObject(A(), rec));
    }
    if (factory != nullptr) {
      EXPECT_FALSE(OOC_PlacementDeleteObject(A(), factory));
    }
    if (featureType != nullptr) featureType->DecRefCount();
    if (ctx != nullptr) ctx->DecRefCount();
  }
  OOCAllocator& A() { return m.heap.Allocator(); }
  void Acquire(const std::vector<uint8_t>& frame) {
    uint32_t finish = 0, pending = 0;
    ChainEventRecord ev{};
    EXPECT_FALSE(rec->Acquisit(frame.data(), kDims + 1, &finish, &ev, &pending)) << LastText();
  }
  // Frames along sil w1 sil, then closing frames of trailing silence until
  // the results are queued; the words of the first hypothesis.
  std::vector<std::string> Recognise(bool* secondPass) {
    REQUIRE_OK(rec->NotifyConnect());
    REQUIRE_OK(rec->AddContext(ctx));
    added = true;
    REQUIRE_OK(rec->SetAudioType(featureType));
    REQUIRE_OK(rec->Start());
    const std::vector<Segment> spoken = {{0, 3}, {1, 3}, {2, 3}, {3, 4}, {4, 4}, {5, 4}, {0, 3}, {1, 3}, {2, 3}};
    std::mt19937 rng(11);
    std::vector<uint8_t> frame(kDims + 1);
    for (const Segment& s : spoken) {
      for (uint32_t f = 0; f < s.frames; ++f) {
        for (uint32_t d = 0; d < kDims; ++d)
          frame[d] = static_cast<uint8_t>(TinyAcModBuilder::Mean(s.k, 0, d) + static_cast<int>(rng() % 7) - 3);
        frame[kDims] = 0x80;
        Acquire(frame);
      }
    }
    // Silence frames that say two 50 ms units of trailing silence.
    for (uint32_t d = 0; d < kDims; ++d) frame[d] = TinyAcModBuilder::Mean(2, 0, d);
    frame[kDims] = 0x80 | 2;
    for (uint32_t f = 0; f < 200 && rec->GetState() == VX_RECSTATE_RECOGNIZING; ++f) Acquire(frame);
    EXPECT_EQ(rec->GetState(), VX_RECSTATE_RESULTS_QUEUED);
    std::vector<std::string> words;
    IResult* r = nullptr;
    EXPECT_FALSE(rec->CreateResult(&r)) << LastText();
    if (r == nullptr) return words;
    void* itf = nullptr;
    EXPECT_FALSE(r->CastToIOrvexObject()->QueryInterface(VX_IID_INBESTRESULT, &itf));
    INBestResult* nb = static_cast<INBestResult*>(itf);
    void* tags = nullptr;
    // Only the composite result of the word-pair pass answers for a tag part.
    tagged = !r->CastToIOrvexObject()->QueryInterface(VX_IID_ITAGRESULT, &tags);
    NBestHypothesis* best = nullptr;
    if (nb != nullptr && !nb->FetchHypothesis(0, &best) && best != nullptr) {
      for (uint32_t w = 0; w < best->nbrWords; ++w)
        words.push_back(best->words[w].orthography != nullptr ? best->words[w].orthography : "?");
      // Frame times count from 1: w1 was spoken in frames 9 to 20.
      if (best->nbrWords == 1) {
        EXPECT_NEAR(static_cast<int>(best->words[0].beginFrame) - 1, 9, 1);
        EXPECT_NEAR(static_cast<int>(best->words[0].endFrame) - 1, 20, 1);
      }
      *secondPass = best->nbrWords != 0 && best->words[0].stateIds != nullptr;
      EXPECT_FALSE(nb->ReturnHypothesis(best));
    }
    r->DecRefCount();
    // The result taken, the recognizer goes idle.
    uint32_t finish = 0, pending = 0;
    ChainEventRecord ev{};
    EXPECT_FALSE(rec->Acquisit(nullptr, 0, &finish, &ev, &pending)) << LastText();
    EXPECT_EQ(rec->GetState(), VX_RECSTATE_IDLE);
    return words;
  }

  LoadedAcMod m{TinyAcModBuilder()};
  BuilderContext* ctx = nullptr;
  DynProgFactory* factory = nullptr;
  Recognizer* rec = nullptr;
  AudioType* featureType = nullptr;
  bool added = false;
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
