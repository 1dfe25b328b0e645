// Spectral subtraction block: unity gains on the first frame, the noise
// learnt from stationary input and suppressed towards the gain floor, speech
// bursts kept and marked probable, the pass-through setting, the master's
// queries and events, and the session record.
#include <algorithm>

#include "frontend/fx_session.h"
#include "fx_block_test_util.h"

using namespace orvex;
using namespace orvex::fxspecsub;

namespace {

constexpr uint8_t kSpecSubNumber = 9;
constexpr uint32_t kM = 24;  // channels at 8000 Hz
constexpr double kQ25 = 33554432.0;

struct Frame {
  std::vector<int16_t> enhanced;  // output 4, Q9
  int32_t energy;
  uint8_t prob;
  uint32_t mark;
  int16_t snr;
};

std::unique_ptr<FxBench> SpecSubBench(TestHeap& heap) {
  auto b = MakeFxBench(heap.Allocator(), 8000, ConstructSpecSubFix, kSpecSubNumber, {kMsgEvent}, 6);
  EXPECT_EQ(b->InitResult(), 0);
  EXPECT_EQ(b->Send(kMsgFrameShift, 0, 96), 1);
  EXPECT_EQ(b->Send(kMsgConstruct), 1);
  EXPECT_EQ(b->Send(kMsgNewUtterance), 1);
  return b;
}

std::vector<Frame> Feed(BlockBench& b, const std::vector<std::vector<int32_t>>& frames) {
  for (const auto& x : frames) {
    EXPECT_TRUE(b.Write(0, x.data(), 4 * x.size()));
    b.Run();
  }
  auto energy = b.ReadAs<int32_t>(kOutEnergy);
  auto prob = b.ReadAs<uint8_t>(kOutSpeechProb);
  auto mark = b.ReadAs<uint32_t>(kOutNoiseReset);
  auto snr = b.ReadAs<int16_t>(kOutSnr);
  auto enhanced = b.Read(kOutEnhanced);
  auto copy = b.Read(kOutEnhancedCopy);
  EXPECT_EQ(enhanced, copy);
  std::vector<Frame> out;
  for (size_t i = 0; i < enhanced.size(); ++i) {
    Frame f;
    f.enhanced.resize(kM);
    std::memcpy(f.enhanced.data(), enhanced[i].data(), 2 * kM);
    f.energy = energy.at(i);
    f.prob = prob.at(i);
    f.mark = mark.at(i);
    f.snr = snr.at(i);
    out.push_back(f);
  }
  return out;
}

// Log energies around `level` nepers with a little frame-to-frame jitter.
std::vector<std::vector<int32_t>> Noise(size_t count, double level, uint32_t seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> d(0, 0.15);
  std::vector<std::vector<int32_t>> frames(count, std::vector<int32_t>(kM));
  for (auto& f : frames)
    for (size_t j = 0; j < kM; ++j) f[j] = static_cast<int32_t>((level + 0.05 * double(j) + d(gen)) * kQ25);
  return frames;
}

int16_t Q9(int32_t v) { return static_cast<int16_t>((int64_t{v} + 32768) >> 16); }

TEST(SpectralSubtraction, FirstFrameHasUnityGainsAndInitialisationFramesNoSpeech) {
  TestHeap heap;
  auto b = SpecSubBench(heap);
  auto x = Noise(5, 12.0, 1);
  auto out = Feed(*b, x);
  ASSERT_EQ(out.size(), 5u);
  for (size_t j = 0; j < kM; ++j) EXPECT_EQ(out[0].enhanced[j], Q9(x[0][j])) << j;
  for (const Frame& f : out) EXPECT_EQ(f.prob, 0);  // I = 5 initialisation frames at 12 ms
}

TEST(SpectralSubtraction, StationaryNoiseIsSuppressedAndABurstIsKept) {
  TestHeap heap;
  auto b = SpecSubBench(heap);
  auto noise = Noise(80, 12.0, 2);
  auto out = Feed(*b, noise);
  // After the noise is learnt, channels sit near the gain floor (ln 0.05,
  // -3.0 nepers, -1534 in Q9) below their input.
  double mean = 0;
  for (size_t i = 60; i < 80; ++i)
    for (size_t j = 0; j < kM; ++j) mean += (Q9(noise[i][j]) - out[i].enhanced[j]) / (20.0 * kM);
  EXPECT_GT(mean, 1000);
  EXPECT_LT(mean, 1600);
  const uint8_t noiseProb = out.back().prob;

  // A burst 4 nepers (17 dB) above the noise is speech: kept and probable.
  auto burst = Noise(6, 16.0, 3);
  auto loud = Feed(*b, burst);
  const Frame& f = loud.back();
  EXPECT_GT(f.prob, 200);
  EXPECT_GT(f.prob, noiseProb + 80);
  for (size_t j = 0; j < kM; ++j) EXPECT_NEAR(f.enhanced[j], Q9(burst.back()[j]), 80) << j;
  EXPECT_GT(f.snr, 0);
}

TEST(SpectralSubtraction, ALastingStationaryLevelReseedsTheNoiseFromTheMedians) {
  TestHeap heap;
  auto b = SpecSubBench(heap);
  // The level steps up after the noise was learnt and stays: speech-like
  // for the ratio, but as stationary as noise in the medians.
  auto x = Noise(10, 12.0, 12);
  auto high = Noise(120, 16.0, 13);
  x.insert(x.end(), high.begin(), high.end());
  auto out = Feed(*b, x);
  size_t marked = 0, first = 0;
  for (size_t i = 0; i < out.size(); ++i)
    if (out[i].mark == kNoiseResetMark && marked++ == 0) first = i;
  ASSERT_GE(marked, 1u);
  EXPECT_EQ(first % 7, 6u);  // on a frame that completes a median
  EXPECT_GT(first, 10u + 56u);
  // From then on the new level counts as noise and is suppressed.
  double drop = 0;
  for (size_t j = 0; j < kM; ++j) drop += (Q9(x.back()[j]) - out.back().enhanced[j]) / double(kM);
  EXPECT_GT(drop, 1000);
}

TEST(SpectralSubtraction, WithoutSuppressionTheInputPassesButTheEstimatesRun) {
  TestHeap heap;
  auto b = SpecSubBench(heap);
  const uint32_t params[3] = {0, 0, 0};
  ASSERT_EQ(b->Send(kMsgSetParams, reinterpret_cast<TosArg>(params)), 1);
  auto x = Noise(40, 12.0, 4);
  auto burst = Noise(6, 16.0, 5);
  x.insert(x.end(), burst.begin(), burst.end());
  auto out = Feed(*b, x);
  for (size_t i = 0; i < x.size(); ++i)
    for (size_t j = 0; j < kM; ++j) ASSERT_EQ(out[i].enhanced[j], Q9(x[i][j]));
  EXPECT_GT(out.back().prob, 200);
  uint32_t read[3] = {9, 9, 9};
  ASSERT_EQ(b->Send(kMsgGetParams, reinterpret_cast<TosArg>(read)), 1);
  EXPECT_EQ(read[2], 0u);
}

TEST(SpectralSubtraction, EarlySpeechIsReportedOnceAndOnlyByTheMaster) {
  for (bool master : {true, false}) {
    TestHeap heap;
    auto b = SpecSubBench(heap);
    if (!master) {
      ASSERT_EQ(b->Send(kMsgSetMaster, 10), 1);
    }
    // Speech from the very start, then a much lower background.
    auto x = Noise(7, 18.0, 6);
    auto quiet = Noise(30, 10.0, 7);
    x.insert(x.end(), quiet.begin(), quiet.end());
    for (const auto& f : x) {
      ASSERT_TRUE(b->Write(0, f.data(), 4 * f.size()));
      b->Run();
    }
    if (master) {
      ASSERT_EQ(b->Events().size(), 1u);
      EXPECT_EQ(b->Events()[0].arg1, kEventEarlySpeech);
      EXPECT_EQ(b->Events()[0].arg2, 13u);  // at the second median
    } else {
      EXPECT_TRUE(b->Events().empty());
      EXPECT_TRUE(b->Read(kOutEnergy).empty());  // only the master publishes
      EXPECT_EQ(b->Read(kOutEnhanced).size(), x.size());
      int16_t snr = 1234;
      ASSERT_EQ(b->Send(kMsgGetSnr, reinterpret_cast<TosArg>(&snr)), 1);
      EXPECT_EQ(snr, 1234);
    }
  }
}

TEST(SpectralSubtraction, AQuietUtteranceIsReportedAtItsEnd) {
  TestHeap heap;
  auto b = SpecSubBench(heap);
  auto x = Noise(30, 5.0, 8);
  auto burst = Noise(10, 9.0, 9);  // speech, but far below the minimum loudest energy
  x.insert(x.end(), burst.begin(), burst.end());
  Feed(*b, x);
  EXPECT_TRUE(b->Events().empty());
  ASSERT_EQ(b->Send(kMsgEndCheck), 1);
  ASSERT_EQ(b->Events().size(), 1u);
  EXPECT_EQ(b->Events()[0].arg1, kEventTooQuiet);
  ASSERT_EQ(b->Send(kMsgEndCheck), 1);  // raised once
  EXPECT_EQ(b->Events().size(), 1u);
}

TEST(SpectralSubtraction, SessionRecordKeepsTheSpeechLevel) {
  TestHeap heap;
  auto b = SpecSubBench(heap);
  auto x = Noise(40, 12.0, 10);
  auto burst = Noise(10, 16.0, 11);
  x.insert(x.end(), burst.begin(), burst.end());
  Feed(*b, x);
  std::vector<uint8_t> rec(20);
  FxSessionCursor w{rec.data(), 20, 0};
  ASSERT_EQ(b->Send(kMsgArchive, reinterpret_cast<TosArg>(&w)), 1);
  EXPECT_EQ(w.size, 20u);
  int32_t level;
  std::memcpy(&level, rec.data() + 12, 4);
  EXPECT_GT(level / kQ25, 16.0);  // speech level near the burst's energy
  EXPECT_EQ(rec[16], 1);

  auto other = MakeFxBench(heap.Allocator(), 8000, ConstructSpecSubFix, kSpecSubNumber, {kMsgEvent}, 6);
  FxSessionCursor r{rec.data(), 20, 0};
  ASSERT_EQ(other->Send(kMsgRestore, reinterpret_cast<TosArg>(&r)), 1);
  std::vector<uint8_t> again(20);
  FxSessionCursor w2{again.data(), 20, 0};
  ASSERT_EQ(other->Send(kMsgArchive, reinterpret_cast<TosArg>(&w2)), 1);
  EXPECT_EQ(again, rec);

  std::vector<uint8_t> bad = rec;
  bad[8] = 2;  // another version
  FxSessionCursor rb{bad.data(), 20, 0};
  EXPECT_EQ(other->Send(kMsgRestore, reinterpret_cast<TosArg>(&rb)), 0);
  EXPECT_EQ(rb.size, 20u);
}

TEST(SpectralSubtraction, ConstructLeaksNothingWhenAnAllocationFails) {
  AllocFailureSweepLeaksOnly([](OOCAllocator& alloc) -> Error {
    auto b = MakeFxBench(alloc, 16000, ConstructSpecSubFix, kSpecSubNumber, {kMsgEvent}, 6);
    if (b->InitResult() != 0) return err_GenerateErrorResource();
    return b->Send(kMsgConstruct) == 1 ? kOk : err_GenerateErrorResource();
  });
}

}  // namespace

namespace {

// The gain's exponential-integral table is interpolated in 32-bit
// arithmetic, which holds only while the table falls step by step and no
// step is steeper than the first (the direct-interpolation limit is taken
// from the first step).
TEST(SpectralSubtraction, GainTableFallsAndNoStepIsSteeperThanTheFirst) {
  const int64_t first = int64_t{SpecSubExpIntTable[0]} - SpecSubExpIntTable[1];
  EXPECT_GT(first, 0);
  for (uint32_t i = 0; i + 1 < 108; ++i) {
    const int64_t step = int64_t{SpecSubExpIntTable[i]} - SpecSubExpIntTable[i + 1];
    EXPECT_GE(step, 0) << i;
    EXPECT_LE(step, first) << i;
  }
}

// The saturating sum and difference in 32 bits equal clamping the 64-bit
// result, at both ends of the range and on either side of each.
TEST(SpectralSubtraction, SaturatingSumAndDifferenceEqualTheClampedWideResult) {
  const int32_t values[] = {INT32_MIN, INT32_MIN + 1, -987654321, -2, -1, 0, 1, 2, 123456789, INT32_MAX - 1, INT32_MAX};
  for (int32_t a : values) {
    for (int32_t b : values) {
      EXPECT_EQ(SatAdd32(a, b), Clamp32(int64_t{a} + b)) << a << " + " << b;
      EXPECT_EQ(SatSub32(a, b), Clamp32(int64_t{a} - b)) << a << " - " << b;
    }
  }
}

}  // namespace
