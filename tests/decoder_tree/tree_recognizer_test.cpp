// The tree decoder inside the engine's own recognizer: a tree context made
// over the tiny model with two words of HMM-state transcriptions, the real
// decoder factory and distance calculator, and frames from the model's
// means plus seeded noise along "sil w0 sil". With the single-pass switch
// the result is the tree builder's N-best result, the spoken word first.
#include <gtest/gtest.h>


#include "acmod/acmod_test_util.h"
#include "acmod/hmmdict.h"
#include "component/audio_type.h"
#include "context/tree/tree_context.h"
#include "context_tree/tree_context_util.h"
#include "decoder/time_double_recognizer.h"
#include "decoder_tree/tiny_tree_speech.h"
#include "decoder_tree/tree_fixture.h"
#include "interfaces/iresult.h"
#include "recognizer/dynprog_factory.h"
#include "recognizer/recognizer.h"
#include "support/recognizer_doubles.h"

namespace orvex {

namespace {

constexpr uint32_t kDims = 24;

TEST(TreeRecognizerTest, TheSpokenWordComesFirstAsAnNBestResult) {
  TinyAcModBuilder builder;
  LoadedAcMod m(builder);
  ASSERT_NE(m.model, nullptr);
  OOCAllocator& a = m.heap.Allocator();
  TreeContext* ctx = nullptr;
  ASSERT_FALSE(TreeContext::CreateForBuilder(a, a, m.model, 0, true, &ctx)) << err_LastInfo().text;
  ASSERT_FALSE(ctx->CreateStringPool(kContextFlatStrings));
  const uint16_t base = static_cast<uint16_t>(builder.phonemes);
  // The pause at root and leaves is the silence triphone's HMM.
  const HmmEntry* sil = ctx->BorrowHmmDict()->Entry(ctx->BorrowTdTree()->wordEndHmmId);
  ASSERT_NE(sil, nullptr);
  ASSERT_EQ(ctx->BorrowTdTree()->Root()->hmmId, ctx->BorrowTdTree()->wordEndHmmId);
  std::vector<uint32_t> silK, free;
  for (uint32_t i = 0; i < sil->stateCount; ++i) silK.push_back(sil->states[i] - base);
  for (uint32_t k = 0; k < 10; ++k)
    if (std::find(silK.begin(), silK.end(), k) == silK.end()) free.push_back(k);
  ASSERT_GE(free.size(), 4u);
  const std::vector<uint16_t> w0 = {uint16_t(base + free[0]), uint16_t(base + free[1])};
  const std::vector<uint16_t> w1 = {uint16_t(base + free[2]), uint16_t(base + free[3])};
  AddAll(*ctx, {{{{2, w0}}}, {{{2, w1}}}}, {{"w0"}, {"w1"}}, {{5}, {6}});
  ASSERT_FALSE(ctx->CastToIConfig()->SetParam(VX_CTXPARAM_NO_SECOND_PASS, 1)) << err_LastInfo().text;
  ASSERT_FALSE(ctx->CastToIConfig()->SetParam(VX_CTXPARAM_TS_FX, 100)) << err_LastInfo().text;

  RealFactoryRecognizer real;
  ASSERT_NO_FATAL_FAILURE(ConnectRealFactoryRecognizer(a, ctx, kDims, &real));
  DynProgFactory* factory = real.factory;
  TimeDoubleRecognizer* rec = real.rec;
  AudioType* featureType = real.featureType;
  std::vector<uint8_t> before;
  Snapshot(*ctx->BorrowTdTree()->Root(), &before);
  ASSERT_FALSE(rec->Start()) << err_LastInfo().text;
  SpeakSilWordSil(rec, silK, free[0], free[1]);
  ASSERT_EQ(rec->GetState(), VX_RECSTATE_RESULTS_QUEUED);
  IResult* r = nullptr;
  ASSERT_FALSE(rec->CreateResult(&r)) << err_LastInfo().text;
  ASSERT_NE(r, nullptr);
  void* itf = nullptr;
  ASSERT_FALSE(r->CastToIOrvexObject()->QueryInterface(VX_IID_INBESTRESULT, &itf));
  INBestResult* nb = static_cast<INBestResult*>(itf);
  uint32_t n = 0;
  ASSERT_FALSE(nb->GetNbrHypotheses(&n));
  ASSERT_EQ(n, 2u);
  NBestHypothesis* best = nullptr;
  NBestHypothesis* second = nullptr;
  ASSERT_FALSE(nb->FetchHypothesis(0, &best));
  ASSERT_FALSE(nb->FetchHypothesis(1, &second));
  ASSERT_EQ(best->nbrWords, 1u);
  ASSERT_EQ(second->nbrWords, 1u);
  // Named by the factory's map transform for tree contexts.
  ASSERT_NE(best->words[0].orthography, nullptr);
  ASSERT_NE(second->words[0].orthography, nullptr);
  EXPECT_STREQ(best->words[0].orthography, "w0");
  EXPECT_STREQ(second->words[0].orthography, "w1");
  EXPECT_EQ(best->words[0].userIdLow, 5u);
  EXPECT_EQ(second->words[0].userIdLow, 6u);
  EXPECT_LT(best->score, second->score);
  EXPECT_FALSE(nb->ReturnHypothesis(best));
  EXPECT_FALSE(nb->ReturnHypothesis(second));
  r->DecRefCount();
  // The decoder's clean-up gave the context its tree back as it was.
  std::vector<uint8_t> after;
  Snapshot(*ctx->BorrowTdTree()->Root(), &after);
  EXPECT_EQ(before, after);
  uint32_t finish = 0, pending = 0;
  ChainEventRecord ev{};
  EXPECT_FALSE(rec->Acquisit(nullptr, 0, &finish, &ev, &pending));
  EXPECT_FALSE(rec->RemoveContext(ctx));
  EXPECT_FALSE(rec->NotifyDisconnect());
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, rec));
  featureType->DecRefCount();
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, factory));
  ctx->DecRefCount();
}

}  // namespace

}  // namespace orvex
