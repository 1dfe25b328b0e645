// A single-thread recognizer kept for several utterances, through the public
// C API on the build's keypad model and grammar (16 and 48 kHz) and on the
// committed command model: the first utterance grows the decoders' pools,
// queues and arrays while its frames are decoded; a later utterance of the
// same audio on the same recognizer makes no heap request while its frames
// are decoded, hears the same words, and closing everything leaves nothing
// on the heap. Frames are counted from the first audio block to the end of
// the audio; like live audio, the next block is never waiting when the
// recognizer asks, so the chain decodes what it has before each fetch.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "modelkit/keypad.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_audio.h"
#include "orvex/vx_context.h"
#include "orvex/vx_fx.h"
#include "orvex/vx_result.h"
#include "orvex/vx_stream.h"
#include "platform/error.h"
#include "support/strec_pcm_feed.h"
#include "support/test_heap.h"
#include "support/wav_samples.h"

namespace orvex {

namespace {

// The application's side of one utterance: the best words of the result,
// and the heap's request count at the first block and at the end of the
// audio.
struct Utterance : PcmFeed {
  const TestHeap* heap = nullptr;
  uint64_t atFirstBlock = 0, atEnd = 0;
  bool ended = false;
  std::string words;

 protected:
  VX_ERROR OnResult(VX_HOBJ h) override {
    char* w = nullptr;
    VX_ERROR e = vx_NBestResultFetchWords(h, 0, &w);
    if (e == VX_OK && w != nullptr) {
      words = w;
      e = vx_NBestResultReturnWords(h, w);
    }
    return e;
  }
  void OnFetch(size_t n) override {
    if (next == 0 && n != 0) atFirstBlock = heap->TotalAllocations();
    if (n == 0 && !ended) {
      atEnd = heap->TotalAllocations();
      ended = true;
    }
  }
};

struct Case {
  const char* name;
  std::string model, context;
  uint32_t rate;
  bool keys;  // keypad tones "4711", else the command model's sample
  const char* words;
};

class KeptRecognizerTest : public ::testing::TestWithParam<Case> {};

TEST_P(KeptRecognizerTest, DecodingTheSameAudioAgainTakesNoMemoryPerFrame) {
  const Case& c = GetParam();
  const std::vector<uint8_t> model = ReadFileBytes(c.model), context = ReadFileBytes(c.context);
  uint32_t seed = 7;
  const std::vector<int16_t> pcm =
      c.keys ? KeypadSignal(KeypadSequence("4711", 300, 150, 120, 5000), c.rate, 20.0, &seed)
             : WavSamples(VX_TEST_SOURCE_DIR "/tools/default-model/speech/6188-espeak.wav");
  ASSERT_FALSE(model.empty() || context.empty() || pcm.empty());
  // No log output: the log's lines are not what is measured.
  TestHeap heap;
  VX_HCOMPONENT hBase{}, hAsr{};
  ASSERT_EQ(vx_CreateBaseComponent(TestHeap::Interface(), heap.Instance(), nullptr, &hBase), VX_OK);
  VX_HOBJ hAcMod{}, hCtx{}, hCfg{}, hType{};
  ASSERT_EQ(vx_InitAsr(hBase, TestHeap::Interface(), heap.Instance(), &hAsr), VX_OK);
  VX_STREAM_IN in{};
  ASSERT_EQ(vx_StreamInOpenMemory(model.data(), model.size(), TestHeap::Interface(), heap.Instance(), &in), VX_OK);
  EXPECT_EQ(vx_CreateAcMod(hAsr, in.pFuncs, in.pInst, nullptr, 0, &hAcMod), VX_OK) << err_LastInfo().text;
  (void)vx_StreamInClose(&in);
  ASSERT_EQ(vx_StreamInOpenMemory(context.data(), context.size(), TestHeap::Interface(), heap.Instance(), &in),
            VX_OK);
  EXPECT_EQ(vx_CreateCtx(hAsr, in.pFuncs, in.pInst, nullptr, 0, hAcMod, &hCtx), VX_OK) << err_LastInfo().text;
  (void)vx_StreamInClose(&in);
  EXPECT_EQ(vx_AcModCreateFxConfig(hAcMod, &hCfg), VX_OK);
  EXPECT_EQ(vx_CreateAudioTypeSamples(hAsr, c.rate, &hType), VX_OK);
  Utterance u;
  u.heap = &heap;
  VX_HOBJ hStrec{};
  ASSERT_EQ(vx_CreateSingleThreadRec(hAsr, &PcmFeed::kEvents, &u, 500, hType, &hStrec), VX_OK) << err_LastInfo().text;
  u.hStrec = hStrec;
  EXPECT_EQ(vx_FxConfigure(hStrec, hCfg), VX_OK);

  // The requests while the frames of each of three utterances are decoded.
  std::vector<uint64_t> inFrames;
  for (int k = 0; k < 3; ++k) {
    u.Start(pcm);
    u.ended = false;
    u.words.clear();
    const VX_ERROR e = k == 0 ? vx_SingleThreadRecProcessPollCtx(hStrec, &PcmFeed::kAudio, &u, &PcmFeed::kPoll, &hCtx)
                              : vx_SingleThreadRecProcess(hStrec, &PcmFeed::kAudio, &u);
    ASSERT_EQ(e, VX_OK) << "utterance " << k << ": " << err_LastInfo().text;
    EXPECT_TRUE(u.ended);
    EXPECT_EQ(u.words, c.words) << "utterance " << k;
    inFrames.push_back(u.atEnd - u.atFirstBlock);
  }
  EXPECT_GT(inFrames[0], 0u) << "the first utterance grows what the frames need";
  EXPECT_EQ(inFrames[1], 0u);
  EXPECT_EQ(inFrames[2], 0u);

  EXPECT_EQ(vx_RecRemoveCtx(hStrec, hCtx), VX_OK);
  for (VX_HOBJ* h : {&hStrec, &hType, &hCfg, &hCtx, &hAcMod}) EXPECT_EQ(vx_ObjClose(h), VX_OK);
  EXPECT_EQ(vx_ComponentTerminate(&hAsr), VX_OK);
  EXPECT_EQ(vx_ComponentTerminate(&hBase), VX_OK);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Models, KeptRecognizerTest,
    ::testing::Values(
        Case{"Keypad16k", VX_TEST_BINARY_DIR "/tools/default-model/keypad.acmod",
             VX_TEST_BINARY_DIR "/tools/default-model/keypad.ctx", 16000, true, "4 7 1 1"},
        Case{"Keypad48k", VX_TEST_BINARY_DIR "/tools/default-model/keypad.acmod",
             VX_TEST_BINARY_DIR "/tools/default-model/keypad.ctx", 48000, true, "4 7 1 1"},
        Case{"Command16k", VX_TEST_SOURCE_DIR "/tools/default-model/speech/command.acmod",
             VX_TEST_SOURCE_DIR "/tools/default-model/speech/command.ctx", 16000, false, "six one eight eight"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace orvex
