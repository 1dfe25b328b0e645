// The engine's own recognizer over real components for the FST-kind second-pass
// tests: the engine's decoder factory and distance calculator, the tiny
// model loaded from its stream, the grammar "sil (w1 | w2) sil" over the
// model's states, and frames made from the model's means along the
// alignment of "sil w1 sil" (w1 in frames 9 to 20), then closing frames of
// trailing silence until the results are queued.
#ifndef ORVEX_TESTS_DECODER_SECONDPASS_SIL_W1_SIL_RECOGNIZER_H
#define ORVEX_TESTS_DECODER_SECONDPASS_SIL_W1_SIL_RECOGNIZER_H

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "acmod/acmod_test_util.h"
#include "component/audio_type.h"
#include "interfaces/iresult.h"
#include "recognizer/dynprog_factory.h"
#include "recognizer/recognizer.h"
#include "support/fst_grammar_stream.h"

namespace orvex {

class SilW1SilRecognizerTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kDims = 24;

  // Words "" (silence), "w1", "w2", each one HMM of three of the model's
  // states; sil, then w1 or w2 (grammar cost 10), then sil.
  GrammarPlan SilW1SilPlan() const {
    const uint16_t base = Base();
    GrammarPlan plan;
    for (uint16_t w = 0; w < 3; ++w)
      plan.hmms.push_back({static_cast<uint16_t>(base + 3 * w), static_cast<uint16_t>(base + 3 * w + 1),
                           static_cast<uint16_t>(base + 3 * w + 2)});
    plan.fst.initial = 0;
    for (uint32_t s = 0; s < 4; ++s) plan.fst.states[s].flags = FSTFlagStateIsTagged;
    plan.fst.states[3].flags |= FSTFlagStateIsFinal;
    plan.fst.arcs = {{0, 1, 0, 0, 0}, {1, 2, 1, 1, 10}, {1, 2, 2, 2, 10}, {2, 3, 0, 0, 0}};
    plan.words = {"", "w1", "w2"};
    return plan;
  }
  // The HMM state id of the model's tied state k.
  static uint16_t Base() { return static_cast<uint16_t>(TinyAcModBuilder().phonemes); }

  void SetUp() override {
    ASSERT_NE(m.model, nullptr);
    ASSERT_FALSE(DynProgFactory::Create(A(), A(), &factory));
    ASSERT_FALSE(Recognizer::Create(A(), A(), factory, &rec)) << LastText();
    // No adaptation pass after the utterance.
    ASSERT_FALSE(rec->SetParam(kRecParamSpeakerAdaptation, 1)) << LastText();
    ASSERT_FALSE(CreateTinyFeatureType(A(), kDims, &featureType));
  }
  void TearDown() override {
    if (rec != nullptr) {
      if (added != nullptr) {
        EXPECT_FALSE(rec->RemoveContext(added)) << LastText();
      }
      if (rec->GetState() == VX_RECSTATE_CONNECTED_NOCTX) {
        EXPECT_FALSE(rec->NotifyDisconnect());
      }
      EXPECT_FALSE(OOC_PlacementDeleteObject(A(), rec));
      rec = nullptr;
    }
    if (factory != nullptr) {
      EXPECT_FALSE(OOC_PlacementDeleteObject(A(), factory));
      factory = nullptr;
    }
    if (featureType != nullptr) featureType->DecRefCount();
    featureType = nullptr;
  }
  OOCAllocator& A() { return m.heap.Allocator(); }
  void Acquire(const std::vector<uint8_t>& frame) {
    uint32_t finish = 0, pending = 0;
    ChainEventRecord ev{};
    EXPECT_FALSE(rec->Acquisit(frame.data(), kDims + 1, &finish, &ev, &pending)) << LastText();
  }
  // Adds ctx (100 ms of trailing silence end its utterance), speaks, and
  // hands the result and its best hypothesis to check; the recognizer is
  // idle afterwards.
  void Recognise(IContext* ctx, const std::function<void(IResult&, const NBestHypothesis&)>& check) {
    ASSERT_FALSE(ctx->CastToIConfig()->SetParam(VX_CTXPARAM_TS_FX, 100)) << LastText();
    ASSERT_FALSE(rec->NotifyConnect());
    ASSERT_FALSE(rec->AddContext(ctx)) << LastText();
    added = ctx;
    ASSERT_FALSE(rec->SetAudioType(featureType)) << LastText();
    ASSERT_FALSE(rec->Start()) << LastText();
    const uint32_t spoken[][2] = {{0, 3}, {1, 3}, {2, 3}, {3, 4}, {4, 4}, {5, 4}, {0, 3}, {1, 3}, {2, 3}};
    std::mt19937 rng(11);
    std::vector<uint8_t> frame(kDims + 1);
    for (const auto& s : spoken) {
      for (uint32_t f = 0; f < s[1]; ++f) {
        for (uint32_t d = 0; d < kDims; ++d)
          frame[d] = static_cast<uint8_t>(TinyAcModBuilder::Mean(s[0], 0, d) + static_cast<int>(rng() % 7) - 3);
        frame[kDims] = 0x80;
        Acquire(frame);
      }
    }
    // Silence frames that say two 50 ms units of trailing silence.
    for (uint32_t d = 0; d < kDims; ++d) frame[d] = TinyAcModBuilder::Mean(2, 0, d);
    frame[kDims] = 0x80 | 2;
    for (uint32_t f = 0; f < 200 && rec->GetState() == VX_RECSTATE_RECOGNIZING; ++f) Acquire(frame);
    ASSERT_EQ(rec->GetState(), VX_RECSTATE_RESULTS_QUEUED) << LastText();
    IResult* r = nullptr;
    ASSERT_FALSE(rec->CreateResult(&r)) << LastText();
    ASSERT_NE(r, nullptr);
    void* itf = nullptr;
    EXPECT_FALSE(r->CastToIOrvexObject()->QueryInterface(VX_IID_INBESTRESULT, &itf));
    INBestResult* nb = static_cast<INBestResult*>(itf);
    NBestHypothesis* best = nullptr;
    if (nb != nullptr && !nb->FetchHypothesis(0, &best) && best != nullptr) {
      check(*r, *best);
      EXPECT_FALSE(nb->ReturnHypothesis(best));
    } else {
      ADD_FAILURE() << "no N-best hypothesis: " << LastText();
    }
    r->DecRefCount();
    // The result taken, the recognizer goes idle.
    uint32_t finish = 0, pending = 0;
    ChainEventRecord ev{};
    EXPECT_FALSE(rec->Acquisit(nullptr, 0, &finish, &ev, &pending)) << LastText();
    EXPECT_EQ(rec->GetState(), VX_RECSTATE_IDLE);
  }

  LoadedAcMod m{TinyAcModBuilder()};
  DynProgFactory* factory = nullptr;
  Recognizer* rec = nullptr;
  AudioType* featureType = nullptr;
  IContext* added = nullptr;
};

}  // namespace orvex

#endif
