// Speech trigger block on scripted front-end inputs at 8000 Hz: the begin
// and end of a voiced, probable, loud stretch between silences; a loud
// unvoiced stretch that never starts; idling without detection; the
// silence-length output.
#include "frontend/fx_session.h"
#include "fx_block_test_util.h"
#include "platform/stream/byte_order.h"

using namespace orvex;
using namespace orvex::fxtrigger;

namespace {

constexpr uint8_t kTriggerNumber = 16;
constexpr uint32_t kShift = 96, kChannels = 24;
constexpr double kQ25 = 33554432.0;

struct TriggerBench {
  FxProfileCopy profile;
  std::unique_ptr<BlockBench> bench;
  explicit TriggerBench(TestHeap& heap) : profile(heap.Allocator(), 8000, kTriggerNumber) {
    BlockBench::Setup s;
    s.construct = ConstructTriggerLRFix;
    s.number = kTriggerNumber;
    s.inputs = kInputs;
    s.u32Profile = profile.u32.data();
    s.ptrProfile = profile.ptr.data();
    s.events = {kEventEnabled, kEventMaybeSpeech, kEventNoSpeech, kEventStart, kEventEndToIdle,
                kEventStartOfTrailingSilence, kEventSpeechAgain};
    bench = std::make_unique<BlockBench>(heap.Allocator(), s);
    EXPECT_EQ(bench->InitResult(), 0);
    // No side information in the audio: the host disables those readers.
    for (uint32_t i : {kInSpeechProb, kInFrameInfo}) {
      const TosInputSlot& slot = bench->Block()->inputs[i];
      EXPECT_EQ(qQueueControl(slot.queue, kQMsgDisableReader, slot.reader, 0), 1);
    }
  }
  void Configure(uint32_t detection, uint32_t tSilence) {
    const uint32_t p[6] = {detection, tSilence, 50, 60, static_cast<uint32_t>(-6000), 0};
    ASSERT_EQ(bench->Send(kMsgSetParams, reinterpret_cast<TosArg>(p)), 1);
    ASSERT_EQ(bench->Send(kMsgFrameShift, 0, kShift), 1);
    ASSERT_EQ(bench->Send(kMsgNewUtterance), 1);
  }
  // One frame of inputs; returns the silence output.
  uint8_t Frame(const std::vector<int16_t>& pcm, uint8_t prob, double energy, double median) {
    BlockBench& b = *bench;
    EXPECT_TRUE(b.Write(kInPcm, pcm.data(), 2 * kShift));
    EXPECT_TRUE(b.WriteElement(kInVadThreshold, static_cast<int32_t>(13.0 * kQ25)));
    EXPECT_TRUE(b.WriteElement(kInProbability, prob));
    EXPECT_TRUE(b.WriteElement(kInEnergy, static_cast<int32_t>(energy * kQ25)));
    EXPECT_TRUE(b.WriteElement(kInMedian, static_cast<int32_t>(median * kQ25)));
    EXPECT_TRUE(b.WriteElement(kInSnr, int16_t{2000}));
    EXPECT_TRUE(b.WriteElement(kInNoiseReset, uint32_t{0}));
    std::vector<int16_t> spectrum(kChannels, static_cast<int16_t>(energy * 512 - 1600));
    EXPECT_TRUE(b.Write(kInSpectrum, spectrum.data(), 2 * kChannels));
    b.Run();
    auto out = b.ReadAs<uint8_t>(0);
    EXPECT_EQ(out.size(), 1u);
    return out.empty() ? 0 : out[0];
  }
  std::vector<uint32_t> EventIds() const {
    std::vector<uint32_t> ids;
    for (const auto& e : bench->Events()) ids.push_back(e.message);
    return ids;
  }
};

std::vector<int16_t> Pulses(uint32_t frame) {
  std::vector<int16_t> x(kShift, 0);
  for (uint32_t i = 0; i < kShift; ++i)
    if ((frame * kShift + i) % 40 == 0) x[i] = 12000, x[i + 1 < kShift ? i + 1 : i] = 6000;
  return x;
}

TEST(SpeechTrigger, FindsTheStartAndTheEndOfVoicedSpeech) {
  TestHeap heap;
  TriggerBench t(heap);
  t.Configure(1, 700);  // 700 ms of trailing silence: 58 frames
  const auto quiet = Noise16(kShift, 30, 1);
  uint32_t frame = 0;
  for (; frame < 30; ++frame) EXPECT_EQ(t.Frame(quiet, 0, 12.0, 12.0), 0);
  uint32_t speechStart = frame;
  for (; frame < 90; ++frame) EXPECT_EQ(t.Frame(Pulses(frame), 255, 20.0, 20.0), 0);
  std::vector<uint8_t> silence;
  for (; frame < 170; ++frame) silence.push_back(t.Frame(quiet, 0, 12.0, 12.0));
  EXPECT_EQ(t.EventIds(), (std::vector<uint32_t>{kEventEnabled, kEventMaybeSpeech, kEventStart,
                                                  kEventStartOfTrailingSilence, kEventEndToIdle}));
  const auto& ev = t.bench->Events();
  EXPECT_EQ(ev[0].arg1, 1u);
  EXPECT_EQ(ev[1].arg2, speechStart + 1);        // maybe speech on the first speech frame
  EXPECT_LE(ev[2].arg2, speechStart + 6);        // the start within 72 ms (MinSpeech 60 ms)
  EXPECT_EQ(ev[4].arg2, 90u + 59u);              // the end once 58 silent frames are exceeded
  // The silence output grows by 12 ms a frame in units of 50 ms and stays
  // at its last value once the trigger idles.
  EXPECT_EQ(silence[9], 12u * 10u / 50u);
  EXPECT_EQ(silence.back(), 12u * 59u / 50u);
}

TEST(SpeechTrigger, ALoudUnvoicedSoundNeverStarts) {
  TestHeap heap;
  TriggerBench t(heap);
  t.Configure(1, 700);
  const auto quiet = Noise16(kShift, 30, 2);
  for (int f = 0; f < 20; ++f) t.Frame(quiet, 0, 12.0, 12.0);
  for (int f = 0; f < 60; ++f) t.Frame(Noise16(kShift, 12000, 100 + f), 255, 20.0, 20.0);
  for (uint32_t id : t.EventIds()) EXPECT_NE(id, kEventStart);
}

TEST(SpeechTrigger, IdlesWithoutDetectionAndASkippedSessionRecordAdvances) {
  TestHeap heap;
  TriggerBench t(heap);
  t.Configure(0, 0);
  for (uint32_t f = 0; f < 40; ++f) t.Frame(Pulses(f), 255, 20.0, 20.0);
  EXPECT_EQ(t.EventIds(), (std::vector<uint32_t>{kEventEnabled}));
  EXPECT_EQ(t.bench->Events()[0].arg1, 0u);
  uint32_t p[6] = {};
  ASSERT_EQ(t.bench->Send(kMsgGetParams, reinterpret_cast<TosArg>(p)), 1);
  EXPECT_EQ(p[2], 50u);
  EXPECT_EQ(static_cast<int32_t>(p[4]), -6000);

  // A "TRIG" record of 100 bytes is skipped; another tag is refused in place.
  std::vector<uint8_t> rec(100, 0);
  vx_PutU32LE(rec.data(), kFxSessionTagTrigger);
  vx_PutU32LE(rec.data() + 4, kTriggerNumber);
  vx_PutU32LE(rec.data() + 8, kFxSessionVersionTrigger);
  FxSessionCursor c{rec.data(), 100, 0};
  ASSERT_EQ(t.bench->Send(kMsgSkipSession, reinterpret_cast<TosArg>(&c)), 1);
  EXPECT_EQ(c.size, 100u);
  rec[0] ^= 1;
  FxSessionCursor bad{rec.data(), 100, 0};
  EXPECT_EQ(t.bench->Send(kMsgSkipSession, reinterpret_cast<TosArg>(&bad)), 0);
  EXPECT_EQ(bad.size, 0u);
}

}  // namespace
