// The single-thread recognizer from end to end with the engine's own stages:
// synthetic PCM (low noise, tone and noise, then silence) at 16 kHz and at
// 48 kHz (where the subsampler appears) goes from the application's audio
// callbacks through source, front end, shared memory, recorder (and, with two
// acoustic models, the splitter) and the real back end into recognizers
// whose acoustic models are loaded from a tiny model stream with an LDA
// section, for two utterances. Only the decoders and their scorer are
// doubles: the decoders count the feature frames they are given.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>

#include "acmod/acmod_test_util.h"
#include "interfaces/icontext.h"
#include "recognizer/rec_plus_bfx.h"
#include "frontend/fx.h"
#include "frontend/fx_config.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_audio.h"
#include "support/fake_backend.h"
#include "support/strec_fakes.h"
#include "support/test_component.h"

namespace orvex {

namespace {

std::string ErrorText() { return err_LastInfo().text; }

// The tiny model with a 24-row LDA section and the front end's 12 ms frames:
// its front-end record makes the back end compute 24 features per frame.
TinyAcModBuilder LdaModel() {
  TinyAcModBuilder builder;
  builder.frameShift = 192;
  builder.replace[kFxLdaSectionId] = TinyLdaSection();
  return builder;
}

size_t CountEvents(const FakeApp& app, uint32_t bit) {
  return static_cast<size_t>(std::count_if(app.events.begin(), app.events.end(),
                                           [bit](const std::pair<uint32_t, uint32_t>& e) { return (e.first & bit) != 0; }));
}

// The input rate, and the number of acoustic models (two make a splitter
// feed two recognizers, each with its own back end).
class StrecEndToEndTest : public ::testing::TestWithParam<std::tuple<uint32_t, uint32_t>> {
 protected:
  void SetUp() override {
    ASSERT_EQ(vx_InitAsr(fx.hBase, TestHeap::Interface(), fx.heap.Instance(), &hAsr), VX_OK);
    ASSERT_NE(model.model, nullptr);
    doubles.realBackend = true;
    doubles.factory = &factory;
    ASSERT_NE(model2.model, nullptr);
    ctx[0].acmod = model.model;
    ctx[1].acmod = model2.model;
  }
  void TearDown() override {
    for (FakeContext& c : ctx) {
      if (c.refs != 0 && hRec.pObj != nullptr) {
        EXPECT_FALSE(Object()->RemoveContext(&c));
      }
    }
    for (VX_OBJ* h : {&hRec, &hType, &hCfg}) {
      if (h->pObj != nullptr) {
        EXPECT_EQ(vx_ObjClose(h), VX_OK) << ErrorText();
      }
    }
    EXPECT_EQ(vx_ComponentTerminate(&hAsr), VX_OK);
  }
  OOCAllocator& Alloc() { return vxi_HandleComponent(hAsr)->BorrowAllocator(); }
  SingleThreadRec* Object() { return static_cast<SingleThreadRec*>(static_cast<OrvexObject*>(hRec.pObj)); }

  BaseComponentFixture fx;
  LoadedAcMod model{LdaModel()}, model2{LdaModel()};
  VX_OBJ hAsr{}, hRec{}, hType{}, hCfg{};
  FakeApp app;
  CallTrace trace;
  FakeDynProgFactory factory{&fx.heap.Allocator(), &trace};
  // The decoders' side: their factory, scorer and result time transform.
  FakeDistCalc dist{&trace};
  RecBfxDoubles doubles{&trace, nullptr, &dist};
  FakeContext ctx[2] = {FakeContext(VX_DPID_FST, "ctx0"), FakeContext(VX_DPID_FST, "ctx1")};
};

TEST_P(StrecEndToEndTest, PcmRunsThroughTheRealStagesIntoTheRecognizer) {
  const uint32_t rate = std::get<0>(GetParam()), models = std::get<1>(GetParam());
  const size_t heapBefore = fx.heap.LiveBlocks();
  ASSERT_EQ(vx_CreateAudioTypeSamples(hAsr, rate, &hType), VX_OK);
  ASSERT_EQ(vx_CreateSingleThreadRec(hAsr, &FakeApp::kEvents, &app, 1000, hType, &hRec), VX_OK) << ErrorText();
  void* itf = nullptr;
  ASSERT_FALSE(vxi_ObjQueryInterface(hRec, VX_IID_ICONFIG, "hRec", "", &itf));
  ASSERT_FALSE(static_cast<IConfig*>(itf)->SetParam(fxparam::kSpeechDetection, 1)) << ErrorText();
  ASSERT_FALSE(static_cast<IConfig*>(itf)->SetParam(fxparam::kTSilence, 500)) << ErrorText();
  FxConfig* cfg = nullptr;
  ASSERT_FALSE(FxConfig::CreateEmpty(Alloc(), Alloc(), &cfg));
  cfg->BorrowFxInfo()->sampleFreq = 16000;
  ASSERT_FALSE(vxi_ObjAttachLoggerAndGetHandle(hAsr, cfg, "FxConfig", &hCfg));
  ASSERT_EQ(vx_FxConfigure(hRec, hCfg), VX_OK) << ErrorText();
  for (uint32_t m = 0; m < models; ++m) ASSERT_FALSE(Object()->AddContext(&ctx[m])) << ErrorText();
  ASSERT_EQ(Object()->GetState(), kStrecReady);
  EXPECT_EQ(Object()->BorrowSubSampler() != nullptr, rate != 16000);
  EXPECT_EQ(Object()->BorrowSplitter() != nullptr, models > 1);
  ASSERT_EQ(Object()->RecognizerCount(), models);

  // 500 ms of low noise, 1 s of tone and noise, then 1.5 s of silence, in
  // 20 ms blocks. The second utterance starts from the state the first left
  // in the model and in the back end.
  const std::vector<int16_t> pcm = StrecSignal(rate, 500, 1000, 1500);
  const uint32_t block = rate / 50;
  for (int utterance = 0; utterance < 2; ++utterance) {
    SCOPED_TRACE(utterance);
    app = FakeApp();
    app.advanceLimit = 200000;
    trace.clear();
    for (size_t at = 0; at < pcm.size(); at += block)
      app.blocks.push_back({pcm.data() + at, static_cast<uint32_t>(block * sizeof(int16_t))});
    const size_t offered = app.blocks.size();
    ASSERT_EQ(vx_SingleThreadRecProcess(hRec, &FakeApp::kAudioIn, &app), VX_OK) << ErrorText();
    EXPECT_LT(app.advances, app.advanceLimit - 1);

    // Each back end stood between the recorder (or splitter) and its
    // recognizer, and each decoder was given frames of its model's features:
    // about one 12 ms frame for each of the speech's 1000 ms; less than the
    // 500 ms of silence that ends it is added.
    for (uint32_t m = 0; m < models; ++m) {
      SCOPED_TRACE(m);
      RecPlusBackendFX* rec = static_cast<RecPlusBackendFX*>(Object()->RecognizerAt(m)->obj);
      EXPECT_TRUE(rec->IsBackendInUse());
      EXPECT_EQ(rec->BorrowRecognizer()->DecoderAudioType().GetFrameSizeBytes(), LdaModel().dims + 1);
      const std::string process = "dp(" + ctx[m].config.name + "):process";
      const size_t frames = static_cast<size_t>(std::count(trace.begin(), trace.end(), process));
      EXPECT_GE(frames, 1000u / 12);
      EXPECT_LE(frames, 1500u / 12);
    }

    // The front end's speech events reached pfevent, from the tone on.
    ASSERT_FALSE(app.events.empty());
    EXPECT_EQ(app.events.front().first, static_cast<uint32_t>(kEvPossibleSpeech));
    EXPECT_GE(app.events.front().second, 300u);
    EXPECT_LE(app.events.front().second, 1600u);
    EXPECT_EQ(CountEvents(app, kEvEndOfAcquisition), 1u);
    EXPECT_EQ(CountEvents(app, kEvResult), models);
    EXPECT_EQ(app.starts, 1u);
    EXPECT_EQ(app.stops, 1u);
    // Every block fetched came back (the end of speech may leave some unfetched).
    EXPECT_GT(app.returned.size(), 0u);
    EXPECT_EQ(app.returned.size(), offered - app.blocks.size());
    EXPECT_EQ(Object()->GetState(), kStrecReady);
  }

  for (uint32_t m = 0; m < models; ++m) ASSERT_FALSE(Object()->RemoveContext(&ctx[m])) << ErrorText();
  for (VX_OBJ* h : {&hRec, &hType, &hCfg}) ASSERT_EQ(vx_ObjClose(h), VX_OK) << ErrorText();
  for (const FakeContext& c : ctx) EXPECT_EQ(c.refs, 0);
  EXPECT_EQ(fx.heap.LiveBlocks(), heapBefore);
}

INSTANTIATE_TEST_SUITE_P(RatesAndModels, StrecEndToEndTest,
                         ::testing::Combine(::testing::Values(16000u, 48000u), ::testing::Values(1u, 2u)));

}  // namespace

}  // namespace orvex
