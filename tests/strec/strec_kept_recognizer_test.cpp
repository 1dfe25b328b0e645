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
#include <cstring>
#include <fstream>
#include <iterator>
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
#include "support/test_heap.h"

namespace orvex {

namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The samples of a canonical 16-bit PCM WAV file (44-byte header).
std::vector<int16_t> WavSamples(const std::string& path) {
  const std::vector<uint8_t> b = ReadFile(path);
  std::vector<int16_t> pcm;
  if (b.size() < 44 || std::memcmp(&b[36], "data", 4) != 0) return pcm;
  pcm.resize((b.size() - 44) / 2);
  std::memcpy(pcm.data(), &b[44], pcm.size() * 2);
  return pcm;
}

// The application's side of one utterance: blocks of 1024 samples, the best
// words of the result taken in the event that reports it, and the heap's
// request count at the first block and at the end of the audio.
struct Utterance {
  const std::vector<int16_t>* pcm = nullptr;
  const TestHeap* heap = nullptr;
  size_t next = 0;
  uint64_t atFirstBlock = 0, atEnd = 0;
  bool ended = false;
  std::string words;
  VX_HOBJ hStrec{};

  static VX_ERROR OnEvent(void* u, uint32_t kind, uint32_t) {
    auto* t = static_cast<Utterance*>(u);
    if ((kind & 0x8u) == 0) return VX_OK;
    VX_HOBJ h = vx_GetNullObj();
    VX_ERROR e = vx_RecCreateResult(t->hStrec, &h);
    char* words = nullptr;
    if (e == VX_OK) e = vx_NBestResultFetchWords(h, 0, &words);
    if (e == VX_OK && words != nullptr) {
      t->words = words;
      e = vx_NBestResultReturnWords(h, words);
    }
    (void)vx_ObjClose(&h);
    return e;
  }
  static VX_ERROR OnAdvance(void*, uint32_t* goOn) {
    *goOn = 1;
    return VX_OK;
  }
  static VX_ERROR Ok(void*) { return VX_OK; }
  static VX_ERROR NothingWaiting(void*, uint32_t* has) {
    *has = 0;
    return VX_OK;
  }
  static VX_ERROR Fetch(void* u, const void** frame, uint32_t* size) {
    auto* t = static_cast<Utterance*>(u);
    const size_t n = std::min<size_t>(1024, t->pcm->size() - t->next);
    if (t->next == 0 && n != 0) t->atFirstBlock = t->heap->TotalAllocations();
    if (n == 0 && !t->ended) {
      t->atEnd = t->heap->TotalAllocations();
      t->ended = true;
    }
    *frame = n != 0 ? t->pcm->data() + t->next : nullptr;
    *size = static_cast<uint32_t>(n * 2);
    t->next += n;
    return VX_OK;
  }
  static VX_ERROR Return(void*, const void*) { return VX_OK; }
  static VX_ERROR Poll(void* u, uint32_t, const VX_HOBJ** ctx, uint32_t* n) {
    *ctx = static_cast<const VX_HOBJ*>(u);
    *n = 1;
    return VX_OK;
  }
};

const VX_STREC_EVENT_INTERFACE kEvents = {Utterance::OnEvent, Utterance::OnAdvance};
const VX_STREC_AUDIO_IN_INTERFACE kAudio = {Utterance::Ok, Utterance::Ok, Utterance::NothingWaiting,
                                            Utterance::Fetch, Utterance::Return};
const VX_STREC_POLLCTX_INTERFACE kPoll = {Utterance::Poll};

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
  const std::vector<uint8_t> model = ReadFile(c.model), context = ReadFile(c.context);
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
  ASSERT_EQ(vx_CreateSingleThreadRec(hAsr, &kEvents, &u, 500, hType, &hStrec), VX_OK) << err_LastInfo().text;
  u.hStrec = hStrec;
  EXPECT_EQ(vx_FxConfigure(hStrec, hCfg), VX_OK);

  // The requests while the frames of each of three utterances are decoded.
  std::vector<uint64_t> inFrames;
  for (int k = 0; k < 3; ++k) {
    u.pcm = &pcm;
    u.next = 0;
    u.ended = false;
    u.words.clear();
    const VX_ERROR e = k == 0 ? vx_SingleThreadRecProcessPollCtx(hStrec, &kAudio, &u, &kPoll, &hCtx)
                              : vx_SingleThreadRecProcess(hStrec, &kAudio, &u);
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
