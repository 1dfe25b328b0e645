// PCM in, words out, through the single-thread recognizer exactly as
// vx_CreateSingleThreadRec makes it: source, front end with speech
// detection, shared memory, recorder, the engine's back end, recognizer,
// distance calculator, decoder factory and FST decoder, with a grammar
// context "sil (w1 | w2) sil" on the tiny model and default parameters (an
// FST second pass follows the first). The model first has to know the
// sounds: a first run records the features our front end and back end make
// of the same audio, whose averages over the tone and over the quiet around
// it set the means of the w1 and silence states; the second run, with no double
// anywhere, hears w1 at the tone's time, and the result taken inside
// pfevent gives the words, millisecond times and JSON that python3 reads.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "acmod/acmod_test_util.h"
#include "context/fst/fst_context.h"
#include "frontend/backend/backend_fx.h"
#include "frontend/fx.h"
#include "frontend/fx_config.h"
#include "interfaces/icontext.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_audio.h"
#include "recognizer/rec_plus_bfx.h"
#include "recognizer/recognizer.h"
#include "result/nbest_result.h"
#include "platform/stream/byte_order.h"
#include "support/fst_grammar_stream.h"
#include "support/json_oracle.h"
#include "support/strec_fakes.h"
#include "support/test_component.h"

namespace orvex {

namespace {

constexpr uint32_t kDims = 24;
using Frame = std::array<uint8_t, kDims>;

std::string ErrorText() { return err_LastInfo().text; }

// An LDA section of 24 rows over the back end's 39 inputs (and a bias
// column) that keeps the first 24 inputs, four times as far from 128 as
// they are: feature k = 128 + 4 (x_k - 128), clamped to a byte.
std::vector<uint8_t> SpreadingLdaSection() {
  constexpr uint32_t kRows = 24, kCols = 40;
  std::vector<uint8_t> lda(8 + 2 * kRows * kCols, 0);
  vx_PutU16LE(&lda[0], kRows);
  vx_PutU16LE(&lda[2], kCols);
  vx_PutU16LE(&lda[4], 8);  // product shift: weights in 1/256
  vx_PutU16LE(&lda[6], 0);  // output shift
  for (uint32_t r = 0; r < kRows; ++r) {
    vx_PutU16LE(&lda[8 + 2 * (r * kCols + r)], 1024);
    vx_PutU16LE(&lda[8 + 2 * (r * kCols + kCols - 1)], static_cast<uint16_t>(-384));
  }
  return lda;
}

// The tiny model with that LDA section at the front end's 12 ms frames: the
// back end computes 24 features per frame.
TinyAcModBuilder LdaModel() {
  TinyAcModBuilder builder;
  builder.frameShift = 192;
  builder.replace[kFxLdaSectionId] = SpreadingLdaSection();
  return builder;
}

// The engine's recognizer, which also keeps the features of every frame
// it is given.
class RecordingRecognizer : public Recognizer {
 public:
  using Recognizer::Recognizer;
  Error Acquisit(const void* frame, uint32_t byteCount, uint32_t* finishReason, ChainEventRecord* event,
                 uint32_t* pending) override {
    if (frame != nullptr && byteCount >= kDims && frames != nullptr) {
      Frame f;
      for (uint32_t d = 0; d < kDims; ++d) f[d] = static_cast<const uint8_t*>(frame)[d];
      frames->push_back(f);
    }
    return Recognizer::Acquisit(frame, byteCount, finishReason, event, pending);
  }
  std::vector<Frame>* frames = nullptr;
};

// Makers of the engine's back end and of a recording recognizer.
struct Recording {
  static Error Backend(void*, OOCAllocator& mem, OOCAllocator&, OrvexObject** out) {
    BackendFeatureExtractor* b = nullptr;
    *out = nullptr;
    VX_TRY(BackendFeatureExtractor::Create(mem, mem, &b));
    *out = b;
    return kOk;
  }
  static Error Rec(void* user, OOCAllocator& mem, OOCAllocator& own, IDynProgFactory* factory, Recognizer** out) {
    RecordingRecognizer* r = nullptr;
    *out = nullptr;
    VX_TRY(OOC_CreateObject(
        mem, &r, [](RecordingRecognizer* x) { return x->Init(); }, &mem, &own, factory));
    r->frames = static_cast<std::vector<Frame>*>(user);
    *out = r;
    return kOk;
  }
};

// The average of the frames [begin, end) and [begin2, end2).
Frame Average(const std::vector<Frame>& frames, size_t begin, size_t end, size_t begin2 = 0, size_t end2 = 0) {
  std::array<uint32_t, kDims> sum{};
  uint32_t count = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (!((i >= begin && i < end) || (i >= begin2 && i < end2))) continue;
    ++count;
    for (uint32_t d = 0; d < kDims; ++d) sum[d] += frames[i][d];
  }
  Frame f{};
  for (uint32_t d = 0; d < kDims; ++d) f[d] = static_cast<uint8_t>((sum[d] + count / 2) / count);
  return f;
}

// What pfevent took from the result.
struct Heard {
  std::vector<std::string> words;
  std::vector<uint32_t> beginMs, endMs;
  uint32_t hypotheses = 0;
  uint32_t confidence = 0;
  std::string json;
  uint32_t results = 0;
  uint32_t speech = 9;
  bool secondPass = false;  // the words carry HMM state ids
};

class StrecPcmToWordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vx_InitAsr(fx.hBase, TestHeap::Interface(), fx.heap.Instance(), &hAsr), VX_OK);
  }
  void TearDown() override { EXPECT_EQ(vx_ComponentTerminate(&hAsr), VX_OK); }
  OOCAllocator& Alloc() { return vxi_HandleComponent(hAsr)->BorrowAllocator(); }

  // One run of the PCM through a single-thread recognizer over the grammar
  // context on the model; what the result events gave.
  Heard Run(IAcMod* acmod, const std::vector<int16_t>& pcm) {
    Heard heard;
    const uint16_t base = static_cast<uint16_t>(TinyAcModBuilder().phonemes);
    // sil over tied states 0-2, w1 over 6-8, w2 over 3-5: the tone's means
    // go to states the model's extra event (states 9, 4, 5) does not use.
    GrammarPlan plan;
    for (uint16_t first : {0, 6, 3})
      plan.hmms.push_back({static_cast<uint16_t>(base + first), static_cast<uint16_t>(base + first + 1),
                           static_cast<uint16_t>(base + first + 2)});
    plan.fst.initial = 0;
    for (uint32_t s = 0; s < 4; ++s) plan.fst.states[s].flags = FSTFlagStateIsTagged;
    plan.fst.states[3].flags |= FSTFlagStateIsFinal;
    plan.fst.arcs = {{0, 1, 0, 0, 0}, {1, 2, 1, 1, 10}, {1, 2, 2, 2, 10}, {2, 3, 0, 0, 0}};
    plan.words = {"", "w1", "w2"};
    plan.userIds = {0, 1001, 1002};
    BuilderContext* ctx = nullptr;
    EXPECT_FALSE(BuildGrammarContext(Alloc(), acmod, plan, &ctx)) << ErrorText();
    if (ctx == nullptr) return heard;
    // 100 ms of trailing silence end the utterance.
    EXPECT_FALSE(ctx->SetParam(VX_CTXPARAM_TS_FX, 100)) << ErrorText();

    VX_OBJ hType{}, hRec{}, hCfg{};
    EXPECT_EQ(vx_CreateAudioTypeSamples(hAsr, 16000, &hType), VX_OK);
    FakeApp app;
    app.advanceLimit = 200000;
    EXPECT_EQ(vx_CreateSingleThreadRec(hAsr, &FakeApp::kEvents, &app, 1000, hType, &hRec), VX_OK) << ErrorText();
    SingleThreadRec* strec = static_cast<SingleThreadRec*>(static_cast<OrvexObject*>(hRec.pObj));
    void* itf = nullptr;
    EXPECT_FALSE(vxi_ObjQueryInterface(hRec, VX_IID_ICONFIG, "hRec", "", &itf));
    IConfig* config = static_cast<IConfig*>(itf);
    EXPECT_FALSE(config->SetParam(fxparam::kSpeechDetection, 1)) << ErrorText();
    EXPECT_FALSE(config->SetParam(fxparam::kTSilence, 500)) << ErrorText();
    FxConfig* cfg = nullptr;
    EXPECT_FALSE(FxConfig::CreateEmpty(Alloc(), Alloc(), &cfg));
    cfg->BorrowFxInfo()->sampleFreq = 16000;
    EXPECT_FALSE(vxi_ObjAttachLoggerAndGetHandle(hAsr, cfg, "FxConfig", &hCfg));
    EXPECT_EQ(vx_FxConfigure(hRec, hCfg), VX_OK) << ErrorText();
    EXPECT_FALSE(strec->AddContext(ctx)) << ErrorText();
    // No adaptation pass after the utterance (its context builder lives
    // elsewhere); everything else keeps its default.
    EXPECT_FALSE(config->SetParam(kRecParamSpeakerAdaptation, 1)) << ErrorText();
    EXPECT_EQ(strec->GetState(), kStrecReady);

    for (size_t at = 0; at + 320 <= pcm.size(); at += 320) app.blocks.push_back({pcm.data() + at, 640});
    app.onEvent = [&](uint32_t kind) {
      if (!(kind & kEvResult)) return;
      ++heard.results;
      IResult* r = nullptr;
      EXPECT_FALSE(strec->CreateResult(&r)) << ErrorText();
      if (r == nullptr) return;
      void* found = nullptr;
      EXPECT_FALSE(r->CastToIOrvexObject()->QueryInterface(VX_IID_INBESTRESULT, &found));
      INBestResult* nbest = static_cast<INBestResult*>(found);
      NBestHypothesis* best = nullptr;
      if (nbest != nullptr && !nbest->GetNbrHypotheses(&heard.hypotheses) && heard.hypotheses != 0 &&
          !nbest->FetchHypothesis(0, &best)) {
        heard.confidence = best->confidence;
        EXPECT_FALSE(nbest->IsSpeech(&heard.speech));
        for (uint32_t w = 0; w < best->nbrWords; ++w) {
          heard.words.push_back(best->words[w].orthography != nullptr ? best->words[w].orthography : "?");
          heard.beginMs.push_back(best->words[w].beginMs);
          heard.endMs.push_back(best->words[w].endMs);
        }
        heard.secondPass = best->nbrWords != 0 && best->words[0].stateIds != nullptr;
        EXPECT_FALSE(nbest->ReturnHypothesis(best));
        NBestResult* concrete = static_cast<NBestResult*>(nbest);
        const char* text = nullptr;
        EXPECT_FALSE(concrete->FetchString(&text)) << ErrorText();
        if (text != nullptr) {
          heard.json = text;
          EXPECT_FALSE(concrete->ReturnString(text));
        }
      }
      r->DecRefCount();
    };
    EXPECT_EQ(vx_SingleThreadRecProcess(hRec, &FakeApp::kAudioIn, &app), VX_OK) << ErrorText();
    EXPECT_EQ(app.stops, 1u);
    EXPECT_EQ(strec->GetState(), kStrecReady);
    EXPECT_FALSE(strec->RemoveContext(ctx)) << ErrorText();
    for (VX_OBJ* h : {&hRec, &hType, &hCfg}) {
      if (h->pObj != nullptr) {
        EXPECT_EQ(vx_ObjClose(h), VX_OK) << ErrorText();
      }
    }
    ctx->DecRefCount();
    return heard;
  }

  BaseComponentFixture fx;
  VX_OBJ hAsr{};
};

TEST_F(StrecPcmToWordsTest, ToneBetweenQuietIsHeardAsW1WithItsTimes) {
  // 500 ms of low noise, 1 s of tone and noise, 1.5 s of silence.
  const std::vector<int16_t> pcm = StrecSignal(16000, 500, 1000, 1500);

  // The features the engine makes of this audio, on the default model.
  std::vector<Frame> frames;
  {
    LoadedAcMod untrained{LdaModel()};
    ASSERT_NE(untrained.model, nullptr);
    const RecPlusBackendFXMakers makers{&frames, Recording::Backend, Recording::Rec};
    const RecPlusBackendFXMakers* previous = RecPlusBackendFX::SetMakers(&makers);
    Run(untrained.model, pcm);
    RecPlusBackendFX::SetMakers(previous);
  }
  // The recognizer heard the utterance twice: once in the first pass, once
  // more when the back end replays it for the second. The first pass's
  // frames: the tone, about one 12 ms frame for each of its 1000 ms, framed
  // by a few frames of the quiet around it.
  ASSERT_EQ(frames.size() % 2, 0u);
  frames.resize(frames.size() / 2);
  ASSERT_GE(frames.size(), 1000u / 12);
  ASSERT_LE(frames.size(), 1200u / 12);
  const std::array<Frame, 2> classes = {Average(frames, frames.size() / 4, frames.size() * 3 / 4),
                                        Average(frames, 0, 2, frames.size() - 2, frames.size())};
  TinyAcModBuilder trained = LdaModel();
  for (uint32_t k : {0u, 1u, 2u}) trained.means[k].assign(classes[1].begin(), classes[1].end());
  for (uint32_t k : {6u, 7u, 8u}) trained.means[k].assign(classes[0].begin(), classes[0].end());
  LoadedAcMod model{trained};
  ASSERT_NE(model.model, nullptr);
  const size_t live = fx.heap.LiveBlocks();
  const Heard heard = Run(model.model, pcm);
  EXPECT_EQ(fx.heap.LiveBlocks(), live) << "the run leaves nothing behind";

  EXPECT_EQ(heard.results, 1u);
  ASSERT_GE(heard.hypotheses, 1u);
  ASSERT_EQ(heard.words, std::vector<std::string>{"w1"});
  EXPECT_TRUE(heard.secondPass) << "the result comes from the FST second pass";
  // The tone lies at 500-1500 ms of the audio; the silence that closes the
  // grammar takes at least its three states' frames before the utterance
  // ends, a few frames after the tone.
  EXPECT_NEAR(static_cast<int>(heard.beginMs[0]), 500, 60) << heard.endMs[0];
  EXPECT_NEAR(static_cast<int>(heard.endMs[0]), 1450, 70) << heard.beginMs[0];
  EXPECT_EQ(heard.speech, 1u);
  EXPECT_GT(heard.confidence, 5000u);
  const std::string json = JsonCanonical(heard.json);
  EXPECT_NE(json.find("{\"_type\":\"terminal\",\"_orthography\":\"w1\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"_userID.lo32\":1001}"), std::string::npos) << json;
}

}  // namespace

}  // namespace orvex
