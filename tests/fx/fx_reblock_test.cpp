#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frontend/fx_reblock.h"
#include "fx_test_util.h"

namespace orvex {
namespace {

TEST(FxReduce, SideInformationReducesToOneValuePerCutFrame) {
  std::vector<uint16_t> prob(192);
  for (size_t i = 0; i < prob.size(); ++i) prob[i] = i % 2 ? 101 : 100;
  EXPECT_EQ(ReduceSpeechProb(prob.data(), 192), 101);  // (19296 + 96) / 192
  std::fill(prob.begin(), prob.end(), 65535);
  EXPECT_EQ(ReduceSpeechProb(prob.data(), 192), 65535);

  struct V2Case {
    int8_t a, b;
    int8_t want;
  };
  for (const V2Case c : {V2Case{-1, -1, -1}, V2Case{-128, 127, 0}, V2Case{127, 127, 127}, V2Case{-128, -128, -128},
                         V2Case{10, 11, 11}}) {
    std::vector<int8_t> v(192);
    for (size_t i = 0; i < v.size(); ++i) v[i] = i % 2 ? c.b : c.a;
    EXPECT_EQ(ReduceSpeechProbV2(v.data(), 192), c.want) << int(c.a) << "/" << int(c.b);
  }

  // A bit set in exactly half of the samples is not set; one more sets it.
  std::vector<uint8_t> info(192, 0);
  for (size_t i = 0; i < 96; ++i) info[i] = 0x81;
  EXPECT_EQ(ReduceFrameInfo(info.data(), 192), 0);
  info[100] = 0x01;
  EXPECT_EQ(ReduceFrameInfo(info.data(), 192), 0x01);
}

class FxReblock : public FxFixtureT<FeatureExtractor> {
 protected:
  Error Create(const FxBlockConstructFn* table) override {
    return FeatureExtractor::Create(heap.Allocator(), heap.Allocator(), &fx, table);
  }
  uint32_t ReceivedMs() {
    uint32_t levels[3] = {};
    EXPECT_FALSE(fx->GetSignalLevels(levels));
    return levels[2];
  }
  Error Call(const std::vector<int16_t>& signal, size_t at, uint32_t n, ChainStep* step) {
    MockProducer producer(fx);
    if (n == 0) return producer.Call(nullptr, 0, step);
    std::vector<uint8_t> b = Bytes(signal.data() + at, n);
    return producer.Call(b.data(), static_cast<uint32_t>(b.size()), step);
  }
};

TEST_F(FxReblock, EqualShiftsPassFramesThroughAndHoldNothing) {
  ASSERT_FALSE(Setup(16000, 12));
  EXPECT_FALSE(fx->Reblocking());
  ASSERT_FALSE(fx->Start());
  std::vector<ChainStep> steps;
  ASSERT_FALSE(Feed(ToneAndNoise(16000, 192 * 20), 192, &steps));
  EXPECT_EQ(ReceivedMs(), 240u);
  consumer.FinishOnSync(kSyncEndOfData, kFinishEndOfData);
  ASSERT_FALSE(fx->SyncEvent(kSyncEndOfData));
  EXPECT_EQ(fx->HeldSync(), kSyncNone);
  ASSERT_FALSE(Drain(&steps));
  EXPECT_EQ(steps.back().finished, kFinishEndOfData);
}

// 20 ms frames at 16000 Hz into a 12 ms configuration: 320 samples give one
// frame of 192 and leave 128; the next 320 give two.
TEST_F(FxReblock, CutsLongerInputFramesIntoConfiguredFrames) {
  ASSERT_FALSE(Setup(16000, 20));
  ASSERT_TRUE(fx->Reblocking());
  ASSERT_TRUE(fx->OutputTypeValid()) << err_LastInfo().text;
  ASSERT_FALSE(fx->Start()) << err_LastInfo().text;
  // A first-frame index in 20 ms frames reaches the consumer in 12 ms ones:
  // frame 10 starts at sample 3200, in frame 16.
  consumer.TakeLog();
  ASSERT_FALSE(fx->SetIndexFirstFrame(10));
  EXPECT_EQ(consumer.TakeLog(), (std::vector<std::string>{"Index 16"}));
  const std::vector<int16_t> signal = ToneAndNoise(16000, 320 * 30);
  ChainStep s;
  ASSERT_FALSE(Call(signal, 0, 320, &s));
  EXPECT_EQ(fx->BufferedBytes(), 256u);
  EXPECT_EQ(ReceivedMs(), 12u);
  ASSERT_FALSE(Call(signal, 320, 320, &s));
  EXPECT_EQ(s.pending, 1u);  // a second whole frame waits
  EXPECT_EQ(fx->BufferedBytes(), 512u);
  ASSERT_FALSE(Call(signal, 0, 0, &s));
  EXPECT_EQ(fx->BufferedBytes(), 128u);
  EXPECT_EQ(ReceivedMs(), 36u);
  // The rest of the signal: every sample reaches the core once.
  std::vector<ChainStep> steps;
  const std::vector<int16_t> rest(signal.begin() + 640, signal.end());
  ASSERT_FALSE(Feed(rest, 320, &steps));
  EXPECT_EQ(ReceivedMs(), (320u * 30 / 192) * 12);
  EXPECT_GT(CountFrames(), 30u);
}

// A stop that arrives while a whole configured frame is still collected
// waits for it, and is then passed on so that the utterance ends.
TEST_F(FxReblock, HeldStopIsReleasedAfterTheLastWholeFrame) {
  struct Case {
    uint32_t frames;     // 20 ms frames delivered before the stop
    uint32_t buffered;   // bytes collected when it arrives
    bool held;
  };
  for (const Case c : {Case{1, 256, false}, Case{2, 512, true}}) {
    SCOPED_TRACE(c.frames);
    MakeFx(kFxBlockConstructors);
    consumer.TakeLog();
    ASSERT_FALSE(Setup(16000, 20));
    ASSERT_FALSE(fx->Start());
    consumer.FinishOnSync(kSyncEndOfData, kFinishEndOfData);
    const std::vector<int16_t> signal = ToneAndNoise(16000, 320 * c.frames);
    ChainStep s;
    for (uint32_t i = 0; i < c.frames; ++i) ASSERT_FALSE(Call(signal, 320 * i, 320, &s));
    ASSERT_EQ(fx->BufferedBytes(), c.buffered);
    ASSERT_FALSE(fx->SyncEvent(kSyncEndOfData));
    EXPECT_EQ(fx->HeldSync(), c.held ? kSyncEndOfData : kSyncNone);
    std::vector<ChainStep> steps;
    ASSERT_FALSE(Drain(&steps));
    EXPECT_EQ(fx->HeldSync(), kSyncNone);
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back().finished, kFinishEndOfData);
    EXPECT_EQ(fx->GetState(), kFxStateReady);
    // Every whole frame went in before the stop.
    EXPECT_EQ(ReceivedMs(), (320u * c.frames / 192) * 12);
    const auto log = consumer.TakeLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), "Sync 4"), 1);
  }
}

// Side information rides along: the cut frames carry it in the core's
// layout, and the front end runs on it.
TEST_F(FxReblock, CarriesSpeechProbabilityThroughTheCut) {
  config->BorrowFxInfo()->sampleFreq = 16000;
  config->BorrowFxInfo()->frameShift = 192;
  ASSERT_FALSE(fx->NotifyConnect());
  ASSERT_FALSE(fx->SetConsumer(&consumer));
  ASSERT_FALSE(fx->Configure(config));
  AudioTypeState st{};
  st.sampleFreq = 16000;
  st.frameShift = 320;
  st.signature = kSigNative;
  st.nbrChannels = 1;
  st.components[0] = AudioFrameComponent{kKindSamples, 2, 320, 0};
  st.components[1] = AudioFrameComponent{kKindSpeechProb, 2, 1, 0};
  AudioType in(&heap.Allocator());
  ASSERT_FALSE(in.SetTypeFromState(&st)) << err_LastInfo().text;
  ASSERT_FALSE(fx->SetAudioType(&in)) << err_LastInfo().text;
  ASSERT_TRUE(fx->Reblocking());
  ASSERT_TRUE(fx->OutputTypeValid()) << err_LastInfo().text;
  ASSERT_FALSE(fx->Start()) << err_LastInfo().text;
  const std::vector<int16_t> signal = ToneAndNoise(16000, 320 * 20);
  MockProducer producer(fx);
  std::vector<ChainStep> steps;
  for (uint32_t f = 0; f < 20; ++f) {
    std::vector<uint8_t> b = Bytes(signal.data() + 320 * f, 320);
    const uint16_t prob = static_cast<uint16_t>(1000 * f);
    b.resize(b.size() + 2);
    std::memcpy(&b[640], &prob, 2);
    ASSERT_FALSE(producer.Deliver(b.data(), static_cast<uint32_t>(b.size()), &steps)) << err_LastInfo().text;
  }
  EXPECT_EQ(ReceivedMs(), (320u * 20 / 192) * 12);
  EXPECT_EQ(fx->Reset(nullptr, 0).Kind(), VX_ERRKIND_STATE);  // refused while started
}

}  // namespace
}  // namespace orvex

namespace orvex {
namespace {

// A failed allocation anywhere from creation to the first frames leaves
// nothing allocated behind, and the front end stays usable to tear down.
TEST(FxAllocation, EveryFailedAllocationIsCleanedUp) {
  const std::vector<int16_t> signal = ToneAndNoise(16000, 320 * 6);
  const uint64_t points = AllocFailureSweep(
      [&](OOCAllocator& a) -> Error {
        FxConfig* config = nullptr;
        VX_TRY(FxConfig::CreateEmpty(a, a, &config));
        config->BorrowFxInfo()->sampleFreq = 16000;
        FeatureExtractor* fx = nullptr;
        Error e = FeatureExtractor::Create(a, a, &fx);
        if (e) {
          config->DecRefCount();
          return e;
        }
        MockConsumer consumer(&a);
        AudioType in(&a);
        MockProducer producer(fx);
        e = fx->SetParam(fxparam::kBufferPCM, 1);
        if (!e) e = fx->NotifyConnect();
        if (!e) e = fx->SetConsumer(&consumer);
        if (!e) e = fx->Configure(config);
        if (!e) e = in.SetTypeSamples(16000, 20);
        if (!e) e = fx->SetAudioType(&in);
        if (!e) e = fx->Start();
        std::vector<ChainStep> steps;
        for (uint32_t f = 0; f < 6 && !e; ++f) {
          std::vector<uint8_t> b = Bytes(signal.data() + 320 * f, 320);
          e = producer.Deliver(b.data(), static_cast<uint32_t>(b.size()), &steps);
        }
        if (fx->GetState() == kFxStateStarted) (void)fx->Break();
        if (fx->GetState() != kFxStateProducer && fx->GetState() != kFxStateConstructed) (void)fx->ReleaseConsumer();
        if (fx->GetState() == kFxStateProducer) (void)fx->NotifyDisconnect();
        err_KeepFirst(e, OOC_PlacementDeleteObject(a, fx));
        err_KeepFirst(e, consumer.type.Reset());
        err_KeepFirst(e, in.Reset());
        config->DecRefCount();
        return e;
      },
      true);
  EXPECT_GT(points, 10u);
}

}  // namespace
}  // namespace orvex
