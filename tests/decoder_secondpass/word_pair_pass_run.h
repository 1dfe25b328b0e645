// A tree-kind context heard through the engine's own recognizer with the
// real decoder factory: "sil w sil" frames of the tiny model go in, the
// result must be the word-pair pass's composite (the only result that
// answers the tag-result interface), and its best hypothesis goes to the caller's check. The adaptation
// pass then runs to its end and everything is taken down again.
#ifndef ORVEX_TESTS_DECODER_SECONDPASS_WORD_PAIR_PASS_RUN_H
#define ORVEX_TESTS_DECODER_SECONDPASS_WORD_PAIR_PASS_RUN_H

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "component/audio_type.h"
#include "decoder/time_double_recognizer.h"
#include "decoder_tree/tiny_tree_speech.h"
#include "interfaces/iresult.h"
#include "recognizer/dynprog_factory.h"
#include "recognizer/recognizer.h"
#include "support/recognizer_doubles.h"

namespace orvex {

inline void HearThroughTheWordPairPass(OOCAllocator& a, IContext* ctx, const std::vector<uint32_t>& silK,
                                       uint32_t k0, uint32_t k1,
                                       const std::function<void(const NBestHypothesis&)>& check) {
  constexpr uint32_t kDims = 24;
  RealFactoryRecognizer real;
  ASSERT_NO_FATAL_FAILURE(ConnectRealFactoryRecognizer(a, ctx, kDims, &real));
  DynProgFactory* factory = real.factory;
  TimeDoubleRecognizer* rec = real.rec;
  AudioType* featureType = real.featureType;
  ASSERT_FALSE(rec->Start()) << err_LastInfo().text;
  SpeakSilWordSil(rec, silK, k0, k1);
  ASSERT_EQ(rec->GetState(), VX_RECSTATE_RESULTS_QUEUED);
  IResult* r = nullptr;
  ASSERT_FALSE(rec->CreateResult(&r)) << err_LastInfo().text;
  ASSERT_NE(r, nullptr);
  void* itf = nullptr;
  // Only the word-pair pass's composite answers the tag-result interface.
  EXPECT_FALSE(r->CastToIOrvexObject()->QueryInterface(VX_IID_ITAGRESULT, &itf));
  ASSERT_FALSE(r->CastToIOrvexObject()->QueryInterface(VX_IID_INBESTRESULT, &itf));
  INBestResult* nb = static_cast<INBestResult*>(itf);
  NBestHypothesis* best = nullptr;
  ASSERT_FALSE(nb->FetchHypothesis(0, &best));
  check(*best);
  EXPECT_FALSE(nb->ReturnHypothesis(best));
  r->DecRefCount();
  uint32_t finish = 0, pending = 0;
  ChainEventRecord ev{};
  // The results taken, the adaptation pass over the chosen hypothesis runs
  // on the stored frames, a slice per call, and the recognizer goes idle.
  for (int i = 0; i < 400 && rec->GetState() != VX_RECSTATE_IDLE; ++i)
    ASSERT_FALSE(rec->Acquisit(nullptr, 0, &finish, &ev, &pending)) << err_LastInfo().text;
  EXPECT_EQ(rec->GetState(), VX_RECSTATE_IDLE);
  EXPECT_FALSE(rec->RemoveContext(ctx));
  EXPECT_FALSE(rec->NotifyDisconnect());
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, rec));
  featureType->DecRefCount();
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, factory));
}

}  // namespace orvex

#endif
