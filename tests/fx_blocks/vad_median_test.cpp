// VAD, median and LR2Sil blocks: the VAD's start frames, its convergence on
// a constant energy with the spread at its minimum, the gain request of the
// automatic gain control and the session record; the running median against
// numpy; the LR2Sil hysteresis and its feature byte.
#include "frontend/fx_session.h"
#include "fx_block_test_util.h"
#include "support/py_oracle.h"

using namespace orvex;

namespace {

constexpr uint8_t kVadNumber = 14, kMedianNumber = 15, kLR2SilNumber = 27;
constexpr int32_t kMinSpread = 0x1D70A3D7;
constexpr double kQ25 = 33554432.0;

int32_t Nepers(double v) { return static_cast<int32_t>(v * kQ25); }

std::vector<int32_t> RunValues(BlockBench& b, const std::vector<int32_t>& values) {
  for (int32_t v : values) {
    EXPECT_TRUE(b.WriteElement(0, v));
    b.Run();
  }
  return b.ReadAs<int32_t>(0);
}

std::vector<uint8_t> VadRecord(BlockBench& b) {
  std::vector<uint8_t> rec(514);
  FxSessionCursor c{rec.data(), 514, 0};
  EXPECT_EQ(b.Send(fxvad::kMsgArchive, reinterpret_cast<TosArg>(&c)), 1);
  EXPECT_EQ(c.size, 514u);
  return rec;
}

int32_t RecordWord(const std::vector<uint8_t>& rec, size_t index) {
  int32_t v;
  std::memcpy(&v, rec.data() + 12 + 4 * index, 4);
  return v;
}

TEST(Vad, StartFramesOutputTheirOwnEnergyPlusAnOffset) {
  TestHeap heap;
  auto b = MakeFxBench(heap.Allocator(), 8000, ConstructVadFix, kVadNumber);
  ASSERT_EQ(b->InitResult(), 0);
  const std::vector<int32_t> e = {Nepers(14.0), Nepers(17.5), Nepers(15.0)};
  auto out = RunValues(*b, e);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], e[0] + 0x3000000);
  EXPECT_EQ(out[1], e[1] + 0x3000000);
  EXPECT_NE(out[2], e[2] + 0x3000000);
}

TEST(Vad, AConstantEnergyConvergesWithTheSpreadAtItsMinimum) {
  for (double level : {12.0, 18.0, 25.0}) {
    SCOPED_TRACE(level);
    TestHeap heap;
    auto b = MakeFxBench(heap.Allocator(), 16000, ConstructVadFix, kVadNumber);
    const int32_t e = Nepers(level);
    auto out = RunValues(*b, std::vector<int32_t>(600, e));
    // The noise level sits on the energy's bin centre, within half a bin.
    EXPECT_NEAR(out.back() - 0x1614000, e, 0x240000);
    auto rec = VadRecord(*b);
    EXPECT_EQ(RecordWord(rec, 3), kMinSpread);  // S32
    EXPECT_EQ(RecordWord(rec, 2), out.back());  // TH
  }
}

// The parameters come as a record of AGC and VadOption; with AGC off the
// same quiet speech asks for nothing.
TEST(Vad, GainControlAsksForMoreGainWhenSpeechIsQuiet) {
  for (uint16_t agc : {1, 0}) {
    SCOPED_TRACE(agc);
    TestHeap heap;
    auto b = MakeFxBench(heap.Allocator(), 8000, ConstructVadFix, kVadNumber, {11, 12});
    uint16_t set[2] = {agc, 0};  // AGC, VadOption
    ASSERT_EQ(b->Send(fxvad::kMsgSetParam, reinterpret_cast<TosArg>(set)), 1);
    ASSERT_EQ(b->Send(fxvad::kMsgMikeSet, 32768), 1);
    uint16_t params[2] = {7, 7};
    ASSERT_EQ(b->Send(fxvad::kMsgGetParam, reinterpret_cast<TosArg>(params)), 1);
    EXPECT_EQ(params[0], agc);
    EXPECT_EQ(params[1], 0);
    EXPECT_EQ(b->Send(fxvad::kMsgSetParam, 0), 0);  // no record
    // Background at 12 nepers with runs of quiet speech at 15 nepers, far
    // below the target of 23.9 nepers.
    std::vector<int32_t> e;
    for (int run = 0; run < 8; ++run) {
      for (int i = 0; i < 40; ++i) e.push_back(Nepers(12.0 + 0.01 * (i % 5)));
      for (int i = 0; i < 30; ++i) e.push_back(Nepers(15.0 + 0.01 * (i % 3)));
    }
    RunValues(*b, e);
    if (agc == 0) {
      EXPECT_TRUE(b->Events().empty());
      continue;
    }
    ASSERT_FALSE(b->Events().empty());
    EXPECT_EQ(b->Events()[0].message, 11u);
    EXPECT_GT(b->Events()[0].arg1, 32768u);
    EXPECT_LE(b->Events()[0].arg1, 0xFFFFu);
  }
}

TEST(Vad, SessionRecordRoundTripsAndABadRingPositionIsRefused) {
  TestHeap heap;
  auto b = MakeFxBench(heap.Allocator(), 8000, ConstructVadFix, kVadNumber);
  std::vector<int32_t> e;
  for (int i = 0; i < 100; ++i) e.push_back(Nepers(12.0 + (i % 17 == 0 ? 4 : 0)));
  RunValues(*b, e);
  auto rec = VadRecord(*b);
  auto other = MakeFxBench(heap.Allocator(), 8000, ConstructVadFix, kVadNumber);
  FxSessionCursor r{rec.data(), 514, 0};
  ASSERT_EQ(other->Send(fxvad::kMsgRestore, reinterpret_cast<TosArg>(&r)), 1);
  EXPECT_EQ(VadRecord(*other), rec);
  // Both continue alike.
  std::vector<int32_t> more(30, Nepers(13.0));
  EXPECT_EQ(RunValues(*other, more), RunValues(*b, more));

  const auto before = VadRecord(*other);
  for (size_t at : {12u + 104u, 12u + 432u + 40u}) {  // the energy-ring position, a bin of the ring
    auto bad = before;
    bad[at] = 0xFF;
    bad[at + 1] = 0x7F;
    FxSessionCursor c{bad.data(), 514, 0};
    EXPECT_EQ(other->Send(fxvad::kMsgRestore, reinterpret_cast<TosArg>(&c)), 0);
    EXPECT_EQ(c.size, 514u);
    EXPECT_EQ(VadRecord(*other), before);
  }
}

TEST(Median, RunningMedianOfNineMatchesNumpy) {
  TestHeap heap;
  auto b = MakeFxBench(heap.Allocator(), 8000, ConstructMedianFix, kMedianNumber);
  ASSERT_EQ(b->InitResult(), 0);
  EXPECT_EQ(RunValues(*b, {1, 2, 3}), (std::vector<int32_t>{1, 1, 2}));

  auto fresh = MakeFxBench(heap.Allocator(), 8000, ConstructMedianFix, kMedianNumber);
  std::vector<int16_t> noise = Noise16(60, 30000, 3);
  std::vector<int32_t> x;
  for (int16_t v : noise) x.push_back(int32_t{v} * 4096 + 7);
  auto out = RunValues(*fresh, x);
  auto ref = PyOracle("x = X[0]\nprint(' '.join(repr(np.median(x[max(0, i - 8):i + 1])) for i in range(len(x))))",
                      {ToDouble(x)});
  ASSERT_EQ(ref.size(), out.size());
  for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], ref[i], 1.0) << i;
}

TEST(LR2Sil, HysteresisAndTheSilenceLength) {
  TestHeap heap;
  FxProfileCopy profile(heap.Allocator(), 8000, kLR2SilNumber);
  BlockBench::Setup s;
  s.construct = ConstructLR2SilFix;
  s.number = kLR2SilNumber;
  s.inputs = 2;
  s.u32Profile = profile.u32.data();
  s.ptrProfile = profile.ptr.data();
  BlockBench b(heap.Allocator(), s);
  ASSERT_EQ(b.InitResult(), 0);
  const uint8_t probs[] = {200, 150, 90, 150, 193};
  const uint8_t silences[] = {0, 3, 200, 127, 5};
  for (size_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(b.WriteElement(0, probs[i]));
    ASSERT_TRUE(b.WriteElement(1, silences[i]));
    b.Run();
  }
  EXPECT_EQ(b.ReadAs<uint8_t>(0), (std::vector<uint8_t>{0x80, 0x83, 127, 127, 0x85}));
  ASSERT_EQ(b.Send(fxlr2sil::kMsgSilence), 1);
  ASSERT_TRUE(b.WriteElement(0, uint8_t{150}));
  ASSERT_TRUE(b.WriteElement(1, uint8_t{1}));
  b.Run();
  EXPECT_EQ(b.ReadAs<uint8_t>(0), (std::vector<uint8_t>{1}));

  // Without the second input the silence length cannot be appended.
  BlockBench::Setup one = s;
  one.construct = ConstructLR2SilNoTSCount;
  one.inputs = 1;
  BlockBench single(heap.Allocator(), one);
  EXPECT_NE(single.InitResult(), 0);
}

}  // namespace
