// The feature dump of the training tools against the engine: the frames
// FeatureDump gives for PCM are, byte for byte, the frames a
// single-thread recognizer over the same model receives for it (at the
// model's rate and through the subsampler, for files one after another on
// one model, as asr-recognize takes them); and the 39 normalised bytes of
// the identity model, put through an LDA section by ApplyLda, are the
// frames of a model with that section.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frontend/fx_config.h"
#include "interfaces/iacmod.h"
#include "modelkit/features.h"
#include "modelkit/keypad.h"
#include "modelkit/tiny_acmod.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_audio.h"
#include "orvex/vx_fx.h"
#include "orvex/vx_stream.h"
#include "platform/handle.h"
#include "recognizer/rec_plus_bfx.h"
#include "recognizer/recognizer.h"
#include "recognizer/single_thread_rec.h"
#include "support/fake_backend.h"
#include "support/strec_fakes.h"
#include "support/test_component.h"

namespace orvex {

namespace {

using Frames = std::vector<std::vector<uint8_t>>;

std::string ErrorText() { return err_LastInfo().text; }

TinyAcModBuilder LdaModel() {
  TinyAcModBuilder b;
  b.frameShift = 192;
  b.replace[kFxLdaSectionId] = TinyLdaSection();
  return b;
}

// Two different recordings: key strings with noise, the second louder.
std::vector<int16_t> Recording(int n, uint32_t rate) {
  uint32_t seed = 17u + static_cast<uint32_t>(n);
  return KeypadSignal(KeypadSequence(n == 0 ? "4711" : "90*#", 250, 150 + 40 * n, 90, 2500u + 3000u * n), rate,
                      n == 0 ? 25.0 : 12.0, &seed);
}

// A single-thread recognizer over the real stages and back end, whose
// decoders are doubles: the frames it received are read from its recognizer.
class RecognizerFrames {
 public:
  explicit RecognizerFrames(const std::vector<uint8_t>& model) {
    EXPECT_EQ(vx_InitAsr(fx.hBase, TestHeap::Interface(), fx.heap.Instance(), &hAsr), VX_OK);
    doubles.realBackend = true;
    doubles.factory = &factory;
    VX_STREAM_IN in{};
    EXPECT_EQ(vx_StreamInOpenMemory(model.data(), model.size(), TestHeap::Interface(), fx.heap.Instance(), &in),
              VX_OK);
    EXPECT_EQ(vx_CreateAcMod(hAsr, in.pFuncs, in.pInst, nullptr, 0, &hAcMod), VX_OK) << ErrorText();
    EXPECT_EQ(vx_StreamInClose(&in), VX_OK);
    void* itf = nullptr;
    EXPECT_FALSE(vxi_ObjQueryInterface(hAcMod, VX_IID_IACMOD, "h", "iid", &itf));
    ctx.acmod = static_cast<IAcMod*>(itf);
  }
  ~RecognizerFrames() {
    (void)vx_ObjClose(&hAcMod);
    EXPECT_EQ(vx_ComponentTerminate(&hAsr), VX_OK);
  }

  // One file as asr-recognize takes it: a recognizer configured from the
  // model, speech detection off (the file is one utterance).
  Frames Run(const std::vector<int16_t>& pcm, uint32_t rate) {
    Frames out;
    VX_HOBJ hType{}, hRec{}, hCfg{};
    EXPECT_EQ(vx_CreateAudioTypeSamples(hAsr, rate, &hType), VX_OK) << ErrorText();
    EXPECT_EQ(vx_CreateSingleThreadRec(hAsr, &FakeApp::kEvents, &app, 1000, hType, &hRec), VX_OK) << ErrorText();
    EXPECT_EQ(vx_AcModCreateFxConfig(hAcMod, &hCfg), VX_OK) << ErrorText();
    EXPECT_EQ(vx_FxConfigure(hRec, hCfg), VX_OK) << ErrorText();
    SingleThreadRec* strec = static_cast<SingleThreadRec*>(static_cast<OrvexObject*>(hRec.pObj));
    EXPECT_FALSE(strec->AddContext(&ctx)) << ErrorText();
    app = FakeApp();
    app.advanceLimit = 200000;
    const uint32_t block = rate / 50;
    for (size_t at = 0; at < pcm.size(); at += block) {
      const size_t n = std::min<size_t>(block, pcm.size() - at);
      app.blocks.push_back({pcm.data() + at, static_cast<uint32_t>(n * sizeof(int16_t))});
    }
    EXPECT_EQ(vx_SingleThreadRecProcess(hRec, &FakeApp::kAudioIn, &app), VX_OK) << ErrorText();
    const Recognizer* rec = static_cast<RecPlusBackendFX*>(strec->RecognizerAt(0)->obj)->BorrowRecognizer();
    const ElementArray* frames = rec->BorrowUtteranceFrames();
    const uint32_t dims = rec->DecoderAudioType().GetFrameSizeBytes() - 1;
    for (uint32_t i = 0; frames != nullptr && i < frames->ItemCount(); ++i) {
      const uint8_t* f = static_cast<const uint8_t*>(frames->ItemN(i));
      out.emplace_back(f, f + dims);
    }
    EXPECT_FALSE(strec->RemoveContext(&ctx)) << ErrorText();
    for (VX_HOBJ* h : {&hRec, &hType, &hCfg}) EXPECT_EQ(vx_ObjClose(h), VX_OK) << ErrorText();
    return out;
  }

  BaseComponentFixture fx;
  VX_OBJ hAsr{}, hAcMod{};
  FakeApp app;
  CallTrace trace;
  FakeDynProgFactory factory{&fx.heap.Allocator(), &trace};
  FakeDistCalc dist{&trace};
  RecBfxDoubles doubles{&trace, nullptr, &dist};
  FakeContext ctx{VX_DPID_FST, "ctx"};
};

class FeatureDumpTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(FeatureDumpTest, FramesAreTheOnesTheRecognizerReceives) {
  const uint32_t rate = GetParam();
  const TinyAcModBuilder builder = LdaModel();
  RecognizerFrames recognizer(builder.Build());
  FeatureDump dump;
  std::string error;
  ASSERT_TRUE(dump.Load(builder.Build(), &error)) << error;
  EXPECT_EQ(dump.FeatureBytes(), builder.dims);
  // Two files in turn: the second starts from the cepstral-mean state the
  // first left in each model.
  for (int n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    const std::vector<int16_t> pcm = Recording(n, rate);
    Frames dumped;
    ASSERT_TRUE(dump.Frames(pcm, rate, &dumped, &error)) << error;
    const Frames received = recognizer.Run(pcm, rate);
    ASSERT_GT(received.size(), 100u);
    ASSERT_EQ(dumped.size(), received.size());
    for (size_t i = 0; i < dumped.size(); ++i) ASSERT_EQ(dumped[i], received[i]) << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, FeatureDumpTest, ::testing::Values(16000u, 48000u));

TEST(FeatureDumpFiles, ContinuedStateDiffersFromAFreshModel) {
  // The second file on one model is not what it is on a freshly loaded one:
  // the state carried over is real, so --fresh and the default differ.
  const std::vector<uint8_t> bytes = LdaModel().Build();
  FeatureDump carried, fresh;
  std::string error;
  ASSERT_TRUE(carried.Load(bytes, &error)) << error;
  ASSERT_TRUE(fresh.Load(bytes, &error)) << error;
  Frames a, b;
  ASSERT_TRUE(carried.Frames(Recording(0, 16000), 16000, &a, &error)) << error;
  ASSERT_TRUE(carried.Frames(Recording(1, 16000), 16000, &a, &error)) << error;
  ASSERT_TRUE(fresh.Frames(Recording(1, 16000), 16000, &b, &error)) << error;
  ASSERT_EQ(a.size(), b.size());
  EXPECT_NE(a, b);
}

TEST(FeatureDumpFiles, NormalisedBytesThroughTheLdaAreTheModelFrames) {
  FeatureDump normalised, lda;
  std::string error;
  ASSERT_TRUE(normalised.Load(NormalisedFeatureModel(), &error)) << error;
  ASSERT_TRUE(lda.Load(LdaModel().Build(), &error)) << error;
  EXPECT_EQ(normalised.FeatureBytes(), kNormalisedBytes);
  for (uint32_t rate : {16000u, 48000u}) {
    SCOPED_TRACE(rate);
    const std::vector<int16_t> pcm = Recording(1, rate);
    Frames x, y;
    ASSERT_TRUE(normalised.Frames(pcm, rate, &x, &error)) << error;
    ASSERT_TRUE(lda.Frames(pcm, rate, &y, &error)) << error;
    ASSERT_EQ(x.size(), y.size());
    ASSERT_GT(x.size(), 100u);
    uint32_t varied = 0;
    for (size_t i = 0; i < x.size(); ++i) {
      ASSERT_EQ(ApplyLda(TinyLdaSection(), x[i].data()), y[i]) << "frame " << i;
      varied += i != 0 && x[i] != x[i - 1];
    }
    EXPECT_GT(varied, x.size() / 2);  // the bytes follow the signal
  }
}

TEST(FeatureDumpFiles, RefusalsComeBackWithTheEngineText) {
  FeatureDump dump;
  std::string error;
  Frames frames;
  EXPECT_FALSE(dump.Frames({0, 0}, 16000, &frames, &error));
  EXPECT_EQ(error, "no model loaded");
  std::vector<uint8_t> broken = NormalisedFeatureModel();
  broken.resize(broken.size() / 2);
  EXPECT_FALSE(dump.Load(broken, &error));
  EXPECT_NE(error.find("vx_CreateAcMod"), std::string::npos) << error;
  ASSERT_TRUE(dump.Load(NormalisedFeatureModel(), &error)) << error;
  // 8 kHz is neither the model's rate nor one the subsampler takes.
  error.clear();
  EXPECT_FALSE(dump.Frames(std::vector<int16_t>(8000, 0), 8000, &frames, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(frames.empty());
}

}  // namespace

}  // namespace orvex
