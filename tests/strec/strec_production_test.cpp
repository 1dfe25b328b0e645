// The single-thread recognizer as vx_CreateSingleThreadRec makes it: the
// real chain with the real front end and the engine's own recognizer objects
// and back ends. Creation checks, and synthetic PCM (low noise, tone and
// noise, then silence) at 16 kHz and at 48 kHz through the front end with
// speech detection, from the application's callbacks to pfevent; and at
// 16 kHz on through shared memory and the recorder into a recognizer behind
// a back-end double whose decoder is a double (no decoder is built yet),
// with the result taken inside pfevent. Then the engine's recognizer with
// the engine's decoder factory, distance calculator and FST decoder (no
// decoder double) over a grammar context on the tiny model: frames made
// from the model's means give the spoken word, and the result carries the
// extra-event score.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>

#include "frontend/fx.h"
#include "frontend/fx_config.h"
#include "interfaces/icontext.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_audio.h"
#include "orvex/vx_fx.h"
#include "acmod/acmod_test_util.h"
#include "acmod/hmmdict.h"
#include "decoder/extra_event_dp.h"
#include "recognizer/dynprog_factory.h"
#include "recognizer/recognizer.h"
#include "result/nbest_result.h"
#include "support/fst_grammar_context.h"
#include "support/fst_testkit.h"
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

// The engine's decoder factory, less the FST result transform (it turns ids
// into orthographies through the grammar's name information, which a test
// context does not have): the transform is left out.
class FactoryWithoutFstTransform : public DynProgFactory {
 public:
  using DynProgFactory::DynProgFactory;
  Error CreateNBestResultExtraTransform(IContext*, INBestTransform** out) override {
    *out = nullptr;
    return kOk;
  }
};

// The engine's recognizer, decoder factory and distance calculator; the
// context is a test grammar context "sil (w1 | w2) sil" over the tiny model
// whose HMMs are its tied states (silence 0-2, w1 3-5, w2 6-8).
TEST(StrecProductionRecognizerTest, AGrammarContextIsDecodedAndTheResultCarriesTheExtraEventScore) {
  constexpr uint32_t kDims = 24;
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  TinyAcModBuilder builder;  // its default event section is valid
  LoadedAcMod model(builder);
  ASSERT_NE(model.model, nullptr);
  const uint16_t base = static_cast<uint16_t>(builder.phonemes);
  GrammarContext ctx;
  ctx.acmod = model.model;
  ctx.config.params[VX_CTXPARAM_TS_FX] = 100;
  ASSERT_FALSE(hmmdict::Create(a, model.model, 0, 4, 16, &ctx.dict));
  for (uint16_t h = 0; h < 3; ++h) {
    const uint16_t states[] = {static_cast<uint16_t>(base + 3 * h), static_cast<uint16_t>(base + 3 * h + 1),
                               static_cast<uint16_t>(base + 3 * h + 2)};
    uint16_t id = 0;
    ASSERT_FALSE(ctx.dict->InsertStateSequence(states, 3, &id));
  }
  FstDesc desc;
  desc.initial = 0;
  for (uint32_t s = 0; s < 4; ++s) desc.states[s].flags = FSTFlagStateIsTagged;
  desc.states[3].flags |= FSTFlagStateIsFinal;
  desc.arcs = {{0, 1, 0, 0, 0}, {1, 2, 1, 1, 10}, {1, 2, 2, 2, 10}, {2, 3, 0, 0, 0}};
  Ref<FSTBuild> fst = BuildFst(a, desc);
  ctx.fst = fst.Get();

  FactoryWithoutFstTransform factory(&a);
  Recognizer* rec = nullptr;
  ASSERT_FALSE(OOC_CreateObject(
      a, &rec, [](Recognizer* r) { return r->Init(); }, &a, &a, &factory));
  AudioType* type = nullptr;
  ASSERT_FALSE(CreateTinyFeatureType(a, kDims, &type));

  ASSERT_FALSE(rec->NotifyConnect());
  ASSERT_FALSE(rec->AddContext(&ctx)) << err_LastInfo().text;
  ASSERT_NE(rec->Passes().extraEventTask, nullptr);
  ASSERT_FALSE(rec->SetAudioType(type)) << err_LastInfo().text;
  // Two utterances: silence 9 frames, w1 12 (frames 9-20), silence 9; then
  // as many frames of state 9, the first of the extra event (units ","
  // "a"), which the event fits better than the grammar's states. Both end with frames marked as trailing
  // silence until the pass ends.
  std::mt19937 rng(5);
  auto acquire = [&](uint32_t k, uint8_t closing) {
    uint8_t frame[kDims + 1];
    for (uint32_t d = 0; d < kDims; ++d)
      frame[d] = static_cast<uint8_t>(TinyAcModBuilder::Mean(k, 0, d) + static_cast<int>(rng() % 7) - 3);
    frame[kDims] = closing;
    uint32_t finish = 0, pending = 0;
    ChainEventRecord ev{};
    EXPECT_FALSE(rec->Acquisit(frame, kDims + 1, &finish, &ev, &pending)) << err_LastInfo().text;
  };
  for (bool spoken : {true, false}) {
    SCOPED_TRACE(spoken ? "spoken word" : "background");
    ASSERT_FALSE(rec->Start()) << err_LastInfo().text;
    for (uint32_t k : {0u, 1u, 2u, 3u, 4u, 5u, 0u, 1u, 2u})
      for (uint32_t f = 0; f < (k >= 3 && k <= 5 ? 4u : 3u); ++f) acquire(spoken ? k : 9, 0x80);
    for (uint32_t f = 0; f < 20 && rec->GetState() != VX_RECSTATE_RESULTS_QUEUED; ++f) acquire(spoken ? 2 : 9, 2);
    ASSERT_EQ(rec->GetState(), VX_RECSTATE_RESULTS_QUEUED) << err_LastInfo().text;

    // The extra-event score the result received.
    ITask* task = rec->Passes().extraEventTask;
    void* found = nullptr;
    IDynProg* extraDp = static_cast<IDynProg*>(task->BorrowRunningInterface());
    ASSERT_NE(extraDp, nullptr);
    ASSERT_FALSE(extraDp->CastToObject()->QueryInterface(VX_IID_IEXTRAEVENTDP, &found));
    uint32_t extraScore = 0;
    ASSERT_FALSE(static_cast<ExtraEventDp*>(found)->GetScore(&extraScore));

    IResult* r = nullptr;
    ASSERT_FALSE(rec->CreateResult(&r)) << err_LastInfo().text;
    ASSERT_NE(r, nullptr);
    void* itf = nullptr;
    ASSERT_FALSE(r->CastToIOrvexObject()->QueryInterface(VX_IID_INBESTRESULT, &itf));
    INBestResult* nbest = static_cast<INBestResult*>(itf);
    uint32_t n = 0;
    ASSERT_FALSE(nbest->GetNbrHypotheses(&n));
    ASSERT_GE(n, 1u);
    NBestHypothesis* best = nullptr;
    ASSERT_FALSE(nbest->FetchHypothesis(0, &best));
    ASSERT_EQ(best->nbrWords, 1u);
    if (spoken) {
      EXPECT_EQ(best->words[0].id, 1u);
      EXPECT_NEAR(static_cast<int>(best->words[0].beginFrame) - 1, 9, 1);
      EXPECT_NEAR(static_cast<int>(best->words[0].endFrame) - 1, 20, 1);
      // The recognizer's time transform gave milliseconds (10 ms frames).
      EXPECT_NEAR(static_cast<int>(best->words[0].endMs), 210, 20);
    }
    // A best hypothesis beaten by the extra-event score marks the result
    // as not speech: the spoken word beats it, the background does not.
    EXPECT_EQ(static_cast<uint32_t>(best->score) > extraScore, !spoken) << best->score << " against " << extraScore;
    uint32_t resultType = 9, speech = 9;
    ASSERT_FALSE(nbest->GetType(&resultType));
    ASSERT_FALSE(nbest->IsSpeech(&speech));
    EXPECT_EQ(resultType, spoken ? 0u : 1u);
    ASSERT_FALSE(nbest->ReturnHypothesis(best));
    r->DecRefCount();

    uint32_t finish = 0, pending = 0;
    ChainEventRecord ev{};
    EXPECT_FALSE(rec->Acquisit(nullptr, 0, &finish, &ev, &pending));
    EXPECT_EQ(rec->GetState(), VX_RECSTATE_IDLE);
  }
  EXPECT_FALSE(rec->RemoveContext(&ctx));
  EXPECT_FALSE(rec->NotifyDisconnect());
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, rec));
  type->DecRefCount();
  fst.Reset();
  hmmdict::Free(ctx.dict);
  EXPECT_EQ(ctx.refs, 0);
}

}  // namespace

}  // namespace orvex
