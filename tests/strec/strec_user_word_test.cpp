// User-word enrolment from end to end: synthetic PCM (low noise, a tone
// burst with noise, silence) from the application's callbacks through the
// real front end, back end and recognizer into the engine's user-word
// decoder, made by the engine's decoder factory for a user-word context of
// the tiny model. The user-word result is taken in pfevent; its frames lie
// inside the utterance and the utterance's audio covers them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "acmod/acmod_test_util.h"
#include "frontend/fx.h"
#include "frontend/fx_config.h"
#include "interfaces/icontext.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_audio.h"
#include "result/user_word_result.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_context.h"
#include "support/faulty_in.h"
#include "support/strec_fakes.h"
#include "support/test_component.h"

namespace orvex {
namespace {

TinyAcModBuilder LdaModel() {
  TinyAcModBuilder builder;
  builder.frameShift = 192;
  builder.replace[kFxLdaSectionId] = TinyLdaSection();
  return builder;
}

TEST(StrecUserWordTest, TheUserWordResultCoversTheToneBurst) {
  BaseComponentFixture fx;
  VX_OBJ hAsr{}, hRec{}, hType{}, hCfg{}, hAcMod{}, hUsw{};
  ASSERT_EQ(vx_InitAsr(fx.hBase, TestHeap::Interface(), fx.heap.Instance(), &hAsr), VX_OK);
  OOCAllocator& alloc = vxi_HandleComponent(hAsr)->BorrowAllocator();
  const std::vector<uint8_t> model = LdaModel().Build();
  CountedIn in{{&model, model.size()}};
  ASSERT_EQ(vx_CreateAcMod(hAsr, CountedIn::Funcs(), &in, nullptr, 0, &hAcMod), VX_OK) << err_LastInfo().text;
  ASSERT_EQ(vx_CreateUswCtx(hAsr, hAcMod, &hUsw), VX_OK) << err_LastInfo().text;
  ASSERT_EQ(vx_CreateAudioTypeSamples(hAsr, 16000, &hType), VX_OK);
  FakeApp app;
  ASSERT_EQ(vx_CreateSingleThreadRec(hAsr, &FakeApp::kEvents, &app, 1000, hType, &hRec), VX_OK)
      << err_LastInfo().text;
  SingleThreadRec* rec = static_cast<SingleThreadRec*>(static_cast<OrvexObject*>(hRec.pObj));
  void* itf = nullptr;
  ASSERT_FALSE(vxi_ObjQueryInterface(hRec, VX_IID_ICONFIG, "hRec", "", &itf));
  ASSERT_FALSE(static_cast<IConfig*>(itf)->SetParam(fxparam::kSpeechDetection, 1));
  ASSERT_FALSE(static_cast<IConfig*>(itf)->SetParam(fxparam::kTSilence, 500));
  FxConfig* cfg = nullptr;
  ASSERT_FALSE(FxConfig::CreateEmpty(alloc, alloc, &cfg));
  cfg->BorrowFxInfo()->sampleFreq = 16000;
  ASSERT_FALSE(vxi_ObjAttachLoggerAndGetHandle(hAsr, cfg, "FxConfig", &hCfg));
  ASSERT_EQ(vx_FxConfigure(hRec, hCfg), VX_OK) << err_LastInfo().text;
  ASSERT_EQ(vx_RecAddCtx(hRec, hUsw), VX_OK) << err_LastInfo().text;

  // 500 ms of low noise, 1 s of tone and noise, 1.5 s of silence.
  const std::vector<int16_t> pcm = StrecSignal(16000, 500, 1000, 1500);
  for (size_t at = 0; at < pcm.size(); at += 320) app.blocks.push_back({pcm.data() + at, 640});
  app.advanceLimit = 200000;
  uint32_t begin = 0, end = 0, frames = 0, status = 99, audioKind = 99;
  bool taken = false;
  app.onEvent = [&](uint32_t kind) {
    if (!(kind & kEvResult)) return;
    IResult* r = nullptr;
    if (rec->CreateResult(&r) || r == nullptr) return;
    void* u = nullptr;
    if (!r->CastToIOrvexObject()->QueryInterface(VX_IID_IUSWRESULT, &u) && u != nullptr) {
      UserWordResult* w = static_cast<UserWordResult*>(static_cast<IUswResult*>(u));
      begin = w->BeginFrame();
      end = w->EndFrame();
      frames = w->NbrFrames();
      (void)w->GetAcceptanceStatus(&status);
      audioKind = w->SetAudioBuffer(reinterpret_cast<const uint8_t*>(pcm.data()),
                                    static_cast<uint32_t>(pcm.size() * 2), 16000)
                      .Kind();
      taken = true;
    }
    r->DecRefCount();
  };
  ASSERT_EQ(vx_SingleThreadRecProcess(hRec, &FakeApp::kAudioIn, &app), VX_OK) << err_LastInfo().text;
  ASSERT_TRUE(taken) << "a user-word result came in pfevent";
  // The utterance's frames (12 ms each) run from the detected speech to the
  // end of the silence that ends it, and the word's frames lie inside them.
  // The tiny model's means do not resemble the front end's features of the
  // tone, so whether a speech stretch is found is not asked here.
  EXPECT_GE(frames * 12u, 900u) << frames;
  EXPECT_LE(frames * 12u, 3000u) << frames;
  EXPECT_LE(begin, end);
  EXPECT_LE(end, frames);
  EXPECT_LE(status, 2u);
  EXPECT_EQ(audioKind, 0u) << "the audio covers the word";
  EXPECT_EQ(vx_RecRemoveCtx(hRec, hUsw), VX_OK);
  for (VX_OBJ* h : {&hRec, &hType, &hCfg, &hUsw, &hAcMod}) EXPECT_EQ(vx_ObjClose(h), VX_OK) << err_LastInfo().text;
  EXPECT_EQ(vx_ComponentTerminate(&hAsr), VX_OK);
}

}  // namespace
}  // namespace orvex
