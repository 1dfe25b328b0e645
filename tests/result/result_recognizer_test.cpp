// A real N-best result made by a result builder inside a recognizer created
// through the public functions: what the recognizer does to it on the way
// to the application shows through the result functions.
#include <gtest/gtest.h>

#include <deque>

#include "orvex/vx_asr.h"
#include "recognizer/rec_plus_bfx.h"
#include "result_fixture.h"
#include "support/fake_backend.h"

namespace orvex {

namespace {

// Size of the feature part of a frame; the silence byte follows it, so a whole frame has 383 + 1 =
// 384 bytes.
constexpr uint32_t kFeatureBytes = 383;

// Connects a recognizer to fake decoding parts and one context, then drives it frame by frame.
// When a result is due, the factory's hook builds a hand-made N-best result, the recognizer passes
// it on, and TakeResult fetches it behind a public handle that TearDown closes.
class RecResultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    doubles.factory = &factory;
    dist.realTimeTransform = true;
    // The builder's result: one hypothesis of two words over frames 2..9.
    factory.resultHook = [this](IDynProg* decoder, IResult** out) -> Error {
      NBestResult* r = nullptr;
      // The decoder's context becomes the result's source; the test gets back to it through
      // vx_ResultBorrowSource.
      VX_TRY(NBestResult::Create(Mem(), Mem(), 3, decoder->BorrowContext(), &r));
      NBestHypothesis* h = nullptr;
      Error e = AddHandHypothesis(r, {T("hello"), T("world")}, 6000, 700, &h);
      if (e) {
        // On failure the result has not been passed to out, so its reference must be dropped here.
        r->DecRefCount();
        return e;
      }
      // Only frame numbers are set; beginMs and endMs stay 0 from HandWord. Times in milliseconds
      // read later must therefore come from the recognizer. The two words meet at frame 5.
      h->beginFrame = 2;
      h->endFrame = 9;
      h->words[0].beginFrame = 2;
      h->words[0].endFrame = 5;
      h->words[1].beginFrame = 5;
      h->words[1].endFrame = 9;
      *out = r;
      return kOk;
    };
    ASSERT_EQ(vx_InitAsr(fx.hBase, TestHeap::Interface(), fx.heap.Instance(), &hAsr), VX_OK);
    ASSERT_EQ(vx_CreateRec(hAsr, &hRec), VX_OK);
    obj = static_cast<RecPlusBackendFX*>(vxi_HandleObject(hRec));
    AudioTypeState st{};
    st.sampleFreq = 16000;
    st.frameShift = 192;
    st.components[0] = AudioFrameComponent{kKindLdaFeaturesV2, 1, kFeatureBytes, 0};
    st.components[1] = AudioFrameComponent{kKindClosingTrailSil, 1, 1, 0};
    st.signature = kSigNative;
    st.nbrChannels = 1;
    ASSERT_FALSE(AudioType::Create(Mem(), Mem(), &featureType));
    ASSERT_FALSE(featureType->SetTypeFromState(&st));
    HandleContext* c = nullptr;
    ASSERT_FALSE(OOC_NewObject(Mem(), &c, &Mem()));
    c->ctx.acmod = &acmod;
    // Frame(10) reports 10 * 50 = 500 ms of silence, which just reaches this value.
    c->ctx.config.params[VX_CTXPARAM_TS_FX] = 500;
    ASSERT_FALSE(vxi_ObjAttachLoggerAndGetHandle(hAsr, c, "Ctx", &hCtx));
    // CastToIOrvexObject returns this pointer, which is null until set; the result's source is
    // traced back to the context's handle through it.
    c->ctx.object = c;
    ASSERT_FALSE(obj->NotifyConnect());
    ASSERT_EQ(vx_RecAddCtx(hRec, hCtx), VX_OK);
    ASSERT_FALSE(obj->SetAudioType(featureType));
  }
  void TearDown() override {
    for (VX_OBJ& h : results) EXPECT_EQ(vx_ObjClose(&h), VX_OK);
    // Break is called only in these three states, which a test can be left in when it stops early
    // or does not finish its last utterance.
    const uint32_t s = obj->GetState();
    if (s == VX_RECSTATE_RECOGNIZING || s == VX_RECSTATE_RESULTS_QUEUED || s == VX_RECSTATE_ALL_DELIVERED) {
      EXPECT_FALSE(obj->Break());
    }
    // From here SetUp is undone roughly backwards: the context leaves before the disconnect, and
    // the component goes last, after the handles created on it.
    EXPECT_EQ(vx_RecRemoveCtx(hRec, hCtx), VX_OK);
    EXPECT_FALSE(obj->NotifyDisconnect());
    EXPECT_EQ(vx_ObjClose(&hRec), VX_OK);
    EXPECT_EQ(vx_ObjClose(&hCtx), VX_OK);
    featureType->DecRefCount();
    EXPECT_EQ(vx_ComponentTerminate(&hAsr), VX_OK);
  }
  OOCAllocator& Mem() { return fx.heap.Allocator(); }
  // A feature frame whose closing byte carries the trailing silence in 50 ms units.
  uint32_t Frame(uint32_t silenceUnits) {
    std::vector<uint8_t> frame(kFeatureBytes + 1u, 0);
    frame.back() = static_cast<uint8_t>(silenceUnits);
    return Acquire(frame.data(), static_cast<uint32_t>(frame.size()));
  }
  uint32_t Acquire(const uint8_t* frame, uint32_t bytes) {
    uint32_t finish = 0, pending = 0;
    ChainEventRecord ev{};
    EXPECT_FALSE(obj->Acquisit(frame, bytes, &finish, &ev, &pending));
    return obj->GetState();
  }
  VX_OBJ TakeResult() {
    VX_OBJ h{};
    EXPECT_EQ(vx_RecCreateResult(hRec, &h), VX_OK);
    results.push_back(h);
    return h;
  }

  // Declared first, so it is built before and destroyed after the fakes that use its allocator.
  BaseComponentFixture fx;
  CallTrace trace;
  FakeDynProgFactory factory{&fx.heap.Allocator(), &trace};
  FakeDistCalc dist{&trace};
  FakeAcMod acmod{fx.heap.Allocator()};
  RecBfxDoubles doubles{&trace, nullptr, &dist};
  VX_OBJ hAsr{}, hRec{}, hCtx{};
  RecPlusBackendFX* obj = nullptr;
  AudioType* featureType = nullptr;
  std::vector<VX_OBJ> results;
};

TEST_F(RecResultTest, TheRecognizersTimesAndTimeOutShowInTheResult) {
  ASSERT_FALSE(obj->Start());
  Frame(0);
  ASSERT_EQ(Frame(10), VX_RECSTATE_RESULTS_QUEUED);
  VX_OBJ h = TakeResult();
  uint32_t b = 0, e = 0;
  ASSERT_EQ(vx_ResultGetUtteranceBeginEndTime(h, &b, &e), VX_OK);
  EXPECT_EQ(b, featureType->FromFrameIndxToMs(2)) << "the first word's begin, in milliseconds";
  EXPECT_EQ(e, featureType->FromFrameIndxToMs(9));
  EXPECT_NE(e, 9u) << "frames became milliseconds";
  uint32_t code = 0;
  ASSERT_EQ(vx_NBestResultIsInGrammar(h, &code), VX_OK);
  EXPECT_EQ(code, VX_INGRAMMAR_YES);
  char* words = nullptr;
  ASSERT_EQ(vx_NBestResultFetchWords(h, 0, &words), VX_OK);
  EXPECT_STREQ(words, "hello world");
  EXPECT_EQ(vx_NBestResultReturnWords(h, words), VX_OK);
  VX_OBJ src{};
  ASSERT_EQ(vx_ResultBorrowSource(h, &src), VX_OK);
  EXPECT_EQ(src.pObj, hCtx.pObj) << "the lent handle is the context's";
  EXPECT_EQ(src.compId, hCtx.compId);

  // The next utterance ends in a time-out.
  Acquire(nullptr, 0);
  ASSERT_EQ(obj->GetState(), VX_RECSTATE_IDLE);
  ASSERT_FALSE(obj->Start());
  Frame(0);
  ASSERT_FALSE(obj->SyncEvent(5));
  // At most four empty calls, ending as soon as results are queued; the bound keeps a time-out
  // that never comes from looping for ever.
  for (int i = 0; i < 4 && obj->GetState() != VX_RECSTATE_RESULTS_QUEUED; ++i) Acquire(nullptr, 0);
  ASSERT_EQ(obj->GetState(), VX_RECSTATE_RESULTS_QUEUED);
  VX_OBJ timedOut = TakeResult();
  // code still holds VX_INGRAMMAR_YES from the first utterance, and the hook sets no time-out, so
  // the new value must come from the recognizer's handling.
  ASSERT_EQ(vx_NBestResultIsInGrammar(timedOut, &code), VX_OK);
  EXPECT_EQ(code, VX_INGRAMMAR_TIMEOUT);
  ASSERT_EQ(vx_NBestResultIsSpeech(timedOut, &code), VX_OK);
  EXPECT_EQ(code, VX_ISSPEECH_TIMEOUT);
}

}  // namespace

}  // namespace orvex
