// The single-thread recognizer as vx_CreateSingleThreadRec makes it: the
// real chain with the real front end and the engine's own recognizer objects
// and back ends. Creation checks, and synthetic PCM (low noise, tone and
// noise, then silence) at 16 kHz and at 48 kHz through the front end with
// speech detection, from the application's callbacks to pfevent; and at
// 16 kHz on through shared memory and the recorder into a recognizer behind
// a back-end double whose decoder is a double (no decoder is built yet),
// with the result taken inside pfevent.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "frontend/fx.h"
#include "frontend/fx_config.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_audio.h"
#include "orvex/vx_fx.h"
#include "context/icontext.h"
#include "support/fake_backend.h"
#include "support/strec_fakes.h"
#include "support/test_component.h"

namespace orvex {

namespace {

std::string LastErrorText() { return err_LastInfo().text; }

class StrecProductionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vx_InitAsr(fx.hBase, TestHeap::Interface(), fx.heap.Instance(), &hAsr), VX_OK);
    app.advanceLimit = 200000;
  }
  void TearDown() override {
    for (VX_OBJ* h : {&hUtt, &hRec, &hType, &hCfg}) {
      if (h->pObj != nullptr) {
        EXPECT_EQ(vx_ObjClose(h), VX_OK) << LastErrorText();
      }
    }
    EXPECT_EQ(vx_ComponentTerminate(&hAsr), VX_OK);
  }
  OOCAllocator& Alloc() { return vxi_HandleComponent(hAsr)->BorrowAllocator(); }
  VX_ERROR Create(uint32_t rate, uint32_t bufferMs = 1000) {
    EXPECT_EQ(vx_CreateAudioTypeSamples(hAsr, rate, &hType), VX_OK);
    return vx_CreateSingleThreadRec(hAsr, &FakeApp::kEvents, &app, bufferMs, hType, &hRec);
  }
  SingleThreadRec* Object() { return static_cast<SingleThreadRec*>(static_cast<OrvexObject*>(hRec.pObj)); }
  // The application's configuration of the front end at 16 kHz.
  void Configure() {
    FxConfig* cfg = nullptr;
    ASSERT_FALSE(FxConfig::CreateEmpty(Alloc(), Alloc(), &cfg));
    cfg->BorrowFxInfo()->sampleFreq = 16000;
    ASSERT_FALSE(vxi_ObjAttachLoggerAndGetHandle(hAsr, cfg, "FxConfig", &hCfg));
    ASSERT_EQ(vx_FxConfigure(hRec, hCfg), VX_OK) << LastErrorText();
  }

  BaseComponentFixture fx;
  VX_OBJ hAsr{}, hRec{}, hType{}, hCfg{}, hUtt{};
  FakeApp app;
  // Installed only by the test that decodes, whose decoder and back end
  // are doubles.
  CallTrace trace;
  FakeDistCalc dist{&trace};
  std::optional<RecBfxDoubles> doubles;
};

TEST_F(StrecProductionTest, CreationMakesTheChainAndRefusesFeatureTypes) {
  // A zero buffer length is refused before anything is made.
  const size_t before = fx.heap.LiveBlocks();
  VX_OBJ none{};
  EXPECT_EQ(vx_ErrorGetKind(vx_CreateSingleThreadRec(hAsr, &FakeApp::kEvents, &app, 0, none, &hRec)),
            VX_ERRKIND_ARG);
  EXPECT_EQ(LastErrorText(), "bufferSizeMs");
  EXPECT_EQ(fx.heap.LiveBlocks(), before);

  // A features type: the object made is destroyed again and no handle goes out.
  AudioType* features = nullptr;
  ASSERT_FALSE(AudioType::Create(Alloc(), Alloc(), &features));
  AudioTypeState st{};
  st.sampleFreq = 16000;
  st.frameShift = 160;
  st.signature = kSigNative;
  st.nbrChannels = 1;
  st.components[0] = AudioFrameComponent{25, 2, 13, 0};
  ASSERT_FALSE(features->SetTypeFromState(&st));
  VX_OBJ hFeatures{};
  ASSERT_FALSE(vxi_ObjAttachLoggerAndGetHandle(hAsr, features, "AudioType", &hFeatures));
  EXPECT_EQ(vx_ErrorGetKind(vx_CreateSingleThreadRec(hAsr, &FakeApp::kEvents, &app, 500, hFeatures, &hRec)),
            VX_ERRKIND_ARG);
  EXPECT_EQ(LastErrorText(), "hAudioType needs to be of type 'Samples'!");
  EXPECT_EQ(hRec.pObj, nullptr);
  EXPECT_EQ(vx_ObjClose(&hFeatures), VX_OK);
  EXPECT_EQ(fx.heap.LiveBlocks(), before);

  // Without a type the object starts in its created state; with one it has the type.
  ASSERT_EQ(vx_CreateSingleThreadRec(hAsr, &FakeApp::kEvents, &app, 500, none, &hRec), VX_OK) << LastErrorText();
  EXPECT_EQ(Object()->GetState(), kStrecCreated);
  ASSERT_EQ(vx_CreateAudioTypeSamples(hAsr, 16000, &hType), VX_OK);
  ASSERT_EQ(vx_SingleThreadRecSetAudioType(hRec, hType), VX_OK) << LastErrorText();
  EXPECT_EQ(Object()->GetState(), kStrecTyped);
  // Processing needs contexts.
  EXPECT_EQ(vx_ErrorGetKind(vx_SingleThreadRecProcess(hRec, &FakeApp::kAudioIn, &app)), VX_ERRKIND_STATE);
  EXPECT_EQ(err_LastInfo().stateId, kStrecTyped);
  EXPECT_EQ(app.starts, 0u);
}

TEST_F(StrecProductionTest, FrontEndOnlyReportsSpeechEventsAtBothRates) {
  for (uint32_t rate : {16000u, 48000u}) {
    SCOPED_TRACE(rate);
    ASSERT_EQ(Create(rate), VX_OK) << LastErrorText();
    EXPECT_EQ(Object()->GetState(), kStrecTyped);
    void* itf = nullptr;
    ASSERT_FALSE(vxi_ObjQueryInterface(hRec, VX_IID_ICONFIG, "hRec", "", &itf));
    IConfig* config = static_cast<IConfig*>(itf);
    ASSERT_FALSE(config->SetParam(fxparam::kSpeechDetection, 1)) << LastErrorText();
    ASSERT_FALSE(config->SetParam(fxparam::kTSilence, 500)) << LastErrorText();
    Configure();
    EXPECT_EQ(Object()->GetState(), kStrecTypedConfigured);
    EXPECT_EQ(Object()->BorrowSubSampler() != nullptr, rate != 16000);

    std::vector<int16_t> pcm = StrecSignal(rate, 500, 1000, 1500);
    const uint32_t block = rate / 50;  // 20 ms
    app = FakeApp();
    app.advanceLimit = 200000;
    for (size_t at = 0; at < pcm.size(); at += block)
      app.blocks.push_back({pcm.data() + at, static_cast<uint32_t>(block * sizeof(int16_t))});
    const size_t blocks = app.blocks.size();
    ASSERT_EQ(vx_SingleThreadRecProcessFrontEnd(hRec, &FakeApp::kAudioIn, &app, &hUtt), VX_OK) << LastErrorText();
    EXPECT_LT(app.advances, app.advanceLimit - 1);
    EXPECT_EQ(app.starts, 1u);
    EXPECT_EQ(app.stops, 1u);
    // Every block fetched came back (the end of speech may leave some unfetched).
    EXPECT_EQ(app.returned.size(), blocks - app.blocks.size());
    EXPECT_GT(app.returned.size(), 0u);
    // The front end heard the tone as possible speech, after the leading noise.
    auto speech = std::find_if(app.events.begin(), app.events.end(),
                               [](const std::pair<uint32_t, uint32_t>& e) { return (e.first & kEvPossibleSpeech) != 0; });
    ASSERT_NE(speech, app.events.end());
    EXPECT_GE(speech->second, 300u);
    EXPECT_LE(speech->second, 1600u);
    // The end of the acquisition is reported once: here by the front end at the
    // end of speech, after which the buffer half drains.
    EXPECT_EQ(std::count_if(app.events.begin(), app.events.end(),
                            [](const std::pair<uint32_t, uint32_t>& e) { return (e.first & kEvEndOfAcquisition) != 0; }),
              1);
    EXPECT_EQ(Object()->GetState(), kStrecTypedConfigured);
    uint32_t b = 1, e = 0;
    ASSERT_EQ(vx_UtteranceGetBeginEndTime(hUtt, &b, &e), VX_OK);
    EXPECT_LE(b, e);
    for (VX_OBJ* h : {&hUtt, &hRec, &hType, &hCfg}) ASSERT_EQ(vx_ObjClose(h), VX_OK) << LastErrorText();
  }
}


TEST_F(StrecProductionTest, ProcessRunsFramesIntoTheRecognizerAndResultsAreTakenInsidePfevent) {
  // The back-end double turns every frame into a frame of the model's features.
  AudioTypeState st{};
  st.sampleFreq = 16000;
  st.frameShift = 192;
  st.components[0] = AudioFrameComponent{kKindLdaFeaturesV2, 1, 383, 0};
  st.components[1] = AudioFrameComponent{kKindClosingTrailSil, 1, 1, 0};
  st.signature = kSigNative;
  st.nbrChannels = 1;
  AudioType features(&fx.heap.Allocator());
  ASSERT_FALSE(features.SetTypeFromState(&st));
  FakeDynProgFactory factory{&fx.heap.Allocator(), &trace};
  doubles.emplace(&trace, &features, &dist);
  doubles->factory = &factory;
  FakeAcMod acmod{fx.heap.Allocator()};
  FakeContext ctx(VX_DPID_FST, "ctx");
  ctx.acmod = &acmod;
  ctx.config.params[VX_CTXPARAM_TS_FX] = 0;

  ASSERT_EQ(Create(16000), VX_OK) << LastErrorText();
  void* itf = nullptr;
  ASSERT_FALSE(vxi_ObjQueryInterface(hRec, VX_IID_ICONFIG, "hRec", "", &itf));
  ASSERT_FALSE(static_cast<IConfig*>(itf)->SetParam(fxparam::kSpeechDetection, 1));
  ASSERT_FALSE(static_cast<IConfig*>(itf)->SetParam(fxparam::kTSilence, 500));
  Configure();
  ASSERT_FALSE(Object()->AddContext(&ctx)) << LastErrorText();
  ASSERT_EQ(Object()->GetState(), kStrecReady);

  std::vector<int16_t> pcm = StrecSignal(16000, 500, 1000, 1500);
  for (size_t at = 0; at < pcm.size(); at += 320) app.blocks.push_back({pcm.data() + at, 640});
  std::vector<uint32_t> statesInResultEvents;
  std::vector<std::string> taken;
  app.onEvent = [&](uint32_t kind) {
    if (!(kind & kEvResult)) return;
    statesInResultEvents.push_back(Object()->GetState());
    IResult* r = nullptr;
    if (!Object()->CreateResult(&r) && r != nullptr) {
      taken.push_back(static_cast<FakeResult*>(r)->name);
      r->DecRefCount();
    }
  };
  ASSERT_EQ(vx_SingleThreadRecProcess(hRec, &FakeApp::kAudioIn, &app), VX_OK) << LastErrorText();
  EXPECT_EQ(app.stops, 1u);
  // The front end's possible speech, then one result at the end of the pass.
  ASSERT_FALSE(app.events.empty());
  EXPECT_EQ(app.events.front().first, static_cast<uint32_t>(kEvPossibleSpeech));
  EXPECT_EQ(taken, (std::vector<std::string>{"result(dp(ctx))"}));
  EXPECT_EQ(statesInResultEvents, (std::vector<uint32_t>{kStrecInResultEvent}));
  auto result = std::find_if(app.events.begin(), app.events.end(),
                             [](const std::pair<uint32_t, uint32_t>& e) { return (e.first & kEvResult) != 0; });
  ASSERT_NE(result, app.events.end());
  EXPECT_GT(result->second, app.events.front().second);
  EXPECT_EQ(app.returned.size(), pcm.size() / 320 - app.blocks.size());
  // Outside pfevent results are refused.
  IResult* r = nullptr;
  EXPECT_EQ(Object()->CreateResult(&r).Kind(), VX_ERRKIND_STATE);
  EXPECT_EQ(Object()->GetState(), kStrecReady);
  ASSERT_FALSE(Object()->RemoveContext(&ctx));
}

}  // namespace

}  // namespace orvex
