// Output of the whole front end for fixed inputs, as a hash of every feature
// frame and event in order. The hashes change only when the front end's
// output changes on purpose; they are the same in every build configuration
// and on 32-bit ARM.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frontend/fx_reblock.h"
#include "fx_test_util.h"

namespace orvex {
namespace {

uint64_t Fnv1a(uint64_t h, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

class FxRegression : public FxFixtureT<FeatureExtractor> {
 protected:
  Error Create(const FxBlockConstructFn* table) override {
    return FeatureExtractor::Create(heap.Allocator(), heap.Allocator(), &fx, table);
  }
  // Runs one utterance over the signal in 12 ms frames, then stops; the hash
  // covers the frames the consumer got and every event and finish reported.
  // With `warpClasses` the streams of all four warp classes and the warp
  // byte are asked for, so that every warp chain runs.
  uint64_t Run(uint32_t rate, const std::vector<int16_t>& signal, bool detection, bool tone = false,
               bool warpClasses = false) {
    MakeFx(kFxBlockConstructors);
    consumer.frames.clear();
    config->BorrowFxInfo()->extraStreamFlags = tone ? 1 : 0;
    constexpr uint32_t kAllWarpClasses = 0x1000 | 0x800 | 0x780 | 0x2000;
    if (warpClasses) {
      EXPECT_FALSE(fx->SetParam(fxparam::kSelectOutputFeatures, kAllWarpClasses | (tone ? 0x1 : 0)));
    }
    EXPECT_FALSE(fx->SetParam(fxparam::kSpeechDetection, detection ? 1 : 0));
    EXPECT_FALSE(fx->SetParam(fxparam::kTSilence, detection ? 500 : 0));
    EXPECT_FALSE(Setup(rate));
    EXPECT_FALSE(fx->Start()) << err_LastInfo().text;
    // As a sink does: the end of speech or a stop finishes the utterance.
    if (detection)
      consumer.FinishOnSync(kSyncStop, kFinishStop);
    else
      consumer.FinishOnSync(kSyncEndOfData, kFinishEndOfData);
    std::vector<ChainStep> steps;
    FeedUtterance(rate, signal, &steps);
    EXPECT_EQ(fx->GetState(), kFxStateReady);
    lastSteps = steps;
    uint64_t h = 0xCBF29CE484222325ull;
    for (const auto& f : consumer.frames) h = Fnv1a(h, f.data(), f.size());
    for (const ChainStep& s : steps) {
      const uint32_t rec[3] = {s.finished, s.ev.kind, s.ev.value};
      h = Fnv1a(h, rec, sizeof rec);
    }
    frames = static_cast<uint32_t>(consumer.frames.size());
    return h;
  }
  uint32_t frames = 0;
  std::vector<ChainStep> lastSteps;
};

std::vector<int16_t> PaddedSpeech(uint32_t rate) {
  std::vector<int16_t> signal =
      ReadRaw(rate == 16000 ? "espeak_seven_three_one_16k.raw" : "espeak_seven_three_one_8k.raw");
  // Low noise around the speech: 0.5 s before, 1 s after.
  std::vector<int16_t> before = ToneAndNoise(rate, rate / 2, 300.0, 0.0, 7u);
  std::vector<int16_t> after = ToneAndNoise(rate, rate, 300.0, 0.0, 9u);
  signal.insert(signal.begin(), before.begin(), before.end());
  signal.insert(signal.end(), after.begin(), after.end());
  return signal;
}

// With speech detection, the consumer hears where speech starts and then
// gets the frames from there on only; the end of speech ends the utterance.
TEST_F(FxRegression, SpeechDetectionDeliversFramesFromTheSpeechStart) {
  consumer.TakeLog();
  Run(16000, PaddedSpeech(16000), true);
  uint32_t possible = 0, trailing = 0;
  for (const ChainStep& s : lastSteps) {
    if (s.ev.kind == kEvPossibleSpeech) possible = s.ev.value;
    if (s.ev.kind == kFxEvTrailingSilence) trailing = s.ev.value;
  }
  ASSERT_GT(possible, 300u);  // after the leading noise
  EXPECT_GT(trailing, possible);
  const auto log = consumer.TakeLog();
  auto firstFrame = std::find_if(log.begin(), log.end(), [](const std::string& e) { return e.rfind("Frame", 0) == 0; });
  ASSERT_NE(firstFrame, log.end());
  auto index = std::find(log.begin(), firstFrame, "Index " + std::to_string(possible / 12));
  EXPECT_NE(index, firstFrame);
  EXPECT_EQ(lastSteps.back().finished, kFinishStop);
}

TEST_F(FxRegression, OutputForFixedInputsIsStable) {
  struct Case {
    const char* name;
    uint32_t rate;
    bool speech;  // the espeak-ng fixture, else tone and noise
    bool detection;
    uint64_t hash;
    bool tone;  // the tone stream too
    bool warpClasses;  // every warp chain runs
  };
  const Case cases[] = {
      {"tone 16000", 16000, false, false, 0x29283aa46b5b6a30ull},
      {"tone 11000", 11000, false, false, 0x0827f38471967613ull},
      {"tone 8000", 8000, false, false, 0x3016e21e83ae5631ull},
      {"speech 16000", 16000, true, false, 0xc926107fa3960f65ull},
      {"speech 8000", 8000, true, false, 0x2f22e97047e06cccull},
      {"speech 16000 with detection", 16000, true, true, 0xa9910a10eb76c21eull},
      {"speech 16000 with tone", 16000, true, false, 0xfeaac7b174d58cf7ull, true},
      {"speech 8000 with tone", 8000, true, false, 0xa6fcb56a01ee7439ull, true},
      {"tone 11000 with the tone stream", 11000, false, false, 0xff812b95264c41cfull, true},
      {"speech 16000, all warp classes", 16000, true, false, 0x19afcbda974b0906ull, false, true},
      {"speech 16000, all warp classes, tone, detection", 16000, true, true, 0x41fbe8bae4220eb2ull, true, true},
      {"speech 8000, all warp classes", 8000, true, false, 0x5f3c17e458197b11ull, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int16_t> signal;
    if (c.speech) {
      signal = PaddedSpeech(c.rate);
      ASSERT_GT(signal.size(), 2 * c.rate) << "fixture missing";
    } else {
      signal = ToneAndNoise(c.rate, c.rate * 2, 300.0, 4000.0);
    }
    const uint64_t h = Run(c.rate, signal, c.detection, c.tone, c.warpClasses);
    EXPECT_GT(frames, 0u);
    EXPECT_EQ(h, c.hash) << c.name << ": 0x" << std::hex << h << " (" << std::dec << frames << " frames)";
  }
}

}  // namespace
}  // namespace orvex
