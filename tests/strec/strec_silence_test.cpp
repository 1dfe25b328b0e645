// Audio that ends in silence, through the public C API on the committed
// command model: silence alone and the committed sample followed by
// silence, with speech detection, auto-restart and the context's
// trailing-silence limit each on and off. Every processing call returns
// (a watchdog ends the test run when one does not), silence gives results
// without hypotheses that say they hold no speech, and the sample's words
// are heard.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

constexpr uint32_t kRecParamAutoRestart = 0x2705BF4Du;
constexpr uint32_t kCtxParamTrailingSilenceMs = 0x214C4D1Au;
constexpr uint32_t kRate = 16000;
const std::string kSpeech = VX_TEST_SOURCE_DIR "/tools/default-model/speech";

// Ends the whole test run when a processing call has not returned in time:
// a call that never returns cannot be failed from its own thread.
class Watchdog {
 public:
  Watchdog(std::string what, std::chrono::seconds limit)
      : what_(std::move(what)), thread_([this, limit] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "the processing call did not return: %s\n", what_.c_str());
            std::fflush(stderr);
            std::_Exit(1);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_one();
    thread_.join();
  }

 private:
  std::string what_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};

// Each result's best words ("" without a hypothesis) and speech flag.
struct Feed : PcmFeed {
  std::vector<std::string> words;
  std::vector<uint32_t> speech;

 protected:
  VX_ERROR OnResult(VX_HOBJ h) override {
    uint32_t hyps = 0, isSpeech = 0;
    VX_ERROR e = vx_NBestResultGetNbrHypotheses(h, &hyps);
    if (e == VX_OK) e = vx_NBestResultIsSpeech(h, &isSpeech);
    char* w = nullptr;
    if (e == VX_OK && hyps != 0) e = vx_NBestResultFetchWords(h, 0, &w);
    if (e == VX_OK) {
      words.emplace_back(w != nullptr ? w : "");
      speech.push_back(isSpeech);
      if (w != nullptr) e = vx_NBestResultReturnWords(h, w);
    }
    return e;
  }
};

class StrecSilenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model = ReadFileBytes(kSpeech + "/command.acmod");
    context = ReadFileBytes(kSpeech + "/command.ctx");
    ASSERT_FALSE(model.empty() || context.empty());
    ASSERT_EQ(vx_CreateBaseComponent(TestHeap::Interface(), heap.Instance(), nullptr, &hBase), VX_OK);
    ASSERT_EQ(vx_InitAsr(hBase, TestHeap::Interface(), heap.Instance(), &hAsr), VX_OK);
    VX_STREAM_IN in{};
    ASSERT_EQ(vx_StreamInOpenMemory(model.data(), model.size(), TestHeap::Interface(), heap.Instance(), &in), VX_OK);
    EXPECT_EQ(vx_CreateAcMod(hAsr, in.pFuncs, in.pInst, nullptr, 0, &hAcMod), VX_OK) << err_LastInfo().text;
    (void)vx_StreamInClose(&in);
    ASSERT_EQ(vx_StreamInOpenMemory(context.data(), context.size(), TestHeap::Interface(), heap.Instance(), &in),
              VX_OK);
    EXPECT_EQ(vx_CreateCtx(hAsr, in.pFuncs, in.pInst, nullptr, 0, hAcMod, &hCtx), VX_OK) << err_LastInfo().text;
    (void)vx_StreamInClose(&in);
    ASSERT_EQ(vx_AcModCreateFxConfig(hAcMod, &hCfg), VX_OK);
    ASSERT_EQ(vx_CreateAudioTypeSamples(hAsr, kRate, &hType), VX_OK);
  }
  void TearDown() override {
    for (VX_HOBJ* h : {&hType, &hCfg, &hCtx, &hAcMod}) EXPECT_EQ(vx_ObjClose(h), VX_OK);
    EXPECT_EQ(vx_ComponentTerminate(&hAsr), VX_OK);
    EXPECT_EQ(vx_ComponentTerminate(&hBase), VX_OK);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }

  // One processing call over pcm on a new recognizer with the settings.
  void Run(const std::vector<int16_t>& pcm, bool detect, bool restart, bool limit, const std::string& what,
           Feed* feed) {
    ASSERT_EQ(vx_ConfigSetParam(hCtx, kCtxParamTrailingSilenceMs, limit ? 500u : 0u), VX_OK) << err_LastInfo().text;
    VX_HOBJ hStrec{};
    ASSERT_EQ(vx_CreateSingleThreadRec(hAsr, &PcmFeed::kEvents, feed, 500, hType, &hStrec), VX_OK)
        << err_LastInfo().text;
    feed->hStrec = hStrec;
    // Audio read from a file: the next block is always there.
    feed->Start(pcm);
    feed->hasData = 1;
    EXPECT_EQ(vx_ConfigSetParam(hStrec, VX_FX_PARAM_SPEECHDETECTION, detect ? 1u : 0u), VX_OK);
    EXPECT_EQ(vx_ConfigSetParam(hStrec, kRecParamAutoRestart, restart ? 1u : 0u), VX_OK);
    EXPECT_EQ(vx_FxConfigure(hStrec, hCfg), VX_OK);
    VX_ERROR e = VX_OK;
    {
      // Far above the few seconds a call takes, also under the sanitizers.
      Watchdog watchdog(what, std::chrono::seconds(300));
      e = vx_SingleThreadRecProcessPollCtx(hStrec, &PcmFeed::kAudio, feed, &PcmFeed::kPoll, &hCtx);
    }
    EXPECT_EQ(e, VX_OK) << err_LastInfo().text;
    // The limit ends the call after the words unless the recognizer starts
    // over; otherwise all the audio is taken.
    if (!limit || restart) {
      EXPECT_EQ(feed->next, pcm.size()) << "all the audio is taken";
    }
    EXPECT_EQ(vx_RecRemoveCtx(hStrec, hCtx), VX_OK);
    EXPECT_EQ(vx_ObjClose(&hStrec), VX_OK);
  }

  TestHeap heap;
  std::vector<uint8_t> model, context;
  VX_HCOMPONENT hBase{}, hAsr{};
  VX_HOBJ hAcMod{}, hCtx{}, hCfg{}, hType{};
};

TEST_F(StrecSilenceTest, EveryCallEndingInSilenceReturns) {
  const std::vector<int16_t> silence(4 * kRate, 0);
  std::vector<int16_t> spoken = WavSamples(kSpeech + "/6188-espeak.wav");
  ASSERT_FALSE(spoken.empty());
  spoken.insert(spoken.end(), silence.begin(), silence.end());
  for (const bool speechFirst : {false, true}) {
    for (const bool detect : {false, true}) {
      for (const bool restart : {false, true}) {
        for (const bool limit : {false, true}) {
          const std::string what = std::string(speechFirst ? "sample then 4 s of silence" : "4 s of silence") +
                                   ", speech detection " + (detect ? "on" : "off") + ", auto-restart " +
                                   (restart ? "on" : "off") + ", trailing-silence limit " + (limit ? "500 ms" : "none");
          SCOPED_TRACE(what);
          Feed feed;
          Run(speechFirst ? spoken : silence, detect, restart, limit, what, &feed);
          ASSERT_EQ(feed.words.size(), feed.speech.size());
          if (!speechFirst) {
            // Silence may make a result, but never a word or a flag of speech.
            for (size_t i = 0; i < feed.words.size(); ++i) {
              EXPECT_EQ(feed.words[i], "") << "result " << i;
              EXPECT_EQ(feed.speech[i], uint32_t{VX_ISSPEECH_NO}) << "result " << i;
            }
            continue;
          }
          EXPECT_NE(std::find(feed.words.begin(), feed.words.end(), "six one eight eight"), feed.words.end())
              << ::testing::PrintToString(feed.words);
        }
      }
    }
  }
}

}  // namespace

}  // namespace orvex
