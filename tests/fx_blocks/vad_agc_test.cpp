// Automatic gain control of the VAD block: a gain that stays put for more
// than ten level updates is locked, and a locked gain at its limit while the
// speech is still far too quiet is reported to the host; a request the host
// never answers is dropped after its time-out.
#include "fx_block_test_util.h"

using namespace orvex;

namespace {

constexpr uint8_t kVadNumber = 14;
constexpr uint32_t kChangeMike = 11, kGainLimit = 12;
constexpr double kQ25 = 33554432.0;

int32_t Nepers(double v) { return static_cast<int32_t>(v * kQ25); }

// Background at 12 nepers with bursts of speech at `speech` nepers.
std::vector<int32_t> Bursts(double speech, int runs, int background = 40) {
  std::vector<int32_t> e;
  for (int run = 0; run < runs; ++run) {
    for (int i = 0; i < background; ++i) e.push_back(Nepers(12.0 + 0.01 * (i % 5)));
    for (int i = 0; i < 30; ++i) e.push_back(Nepers(speech + 0.01 * (i % 3)));
  }
  return e;
}

std::unique_ptr<FxBench> AgcBench(OOCAllocator& alloc, uint32_t gain) {
  auto b = MakeFxBench(alloc, 8000, ConstructVadFix, kVadNumber, {11, 12});
  EXPECT_EQ(b->InitResult(), 0);
  uint16_t params[2] = {1, 1};  // AGC, VadOption
  EXPECT_EQ(b->Send(fxvad::kMsgSetParam, reinterpret_cast<TosArg>(params)), 1);
  EXPECT_EQ(b->Send(fxvad::kMsgMikeSet, gain), 1);
  return b;
}

// Runs the frames one by one; returns the index of the frame after which
// each event was first seen.
std::vector<size_t> Feed(BlockBench& b, const std::vector<int32_t>& e) {
  std::vector<size_t> at;
  for (size_t i = 0; i < e.size(); ++i) {
    EXPECT_TRUE(b.WriteElement(0, e[i]));
    b.Run();
    while (at.size() < b.Events().size()) at.push_back(i);
  }
  (void)b.ReadAs<int32_t>(0);
  return at;
}

size_t Count(const BlockBench& b, uint32_t message) {
  size_t n = 0;
  for (const auto& ev : b.Events()) n += ev.message == message;
  return n;
}

TEST(VadAgc, AGainAtItsTopIsLockedAndReportedOnlyWhenTheSpeechIsFarTooQuiet) {
  // At the largest gain every update asks for more and gets the same, so the
  // gain is stable; the target is about 24.3 nepers.
  struct Case {
    double speech;
    size_t limitEvents;
  };
  for (const Case& c : {Case{15.0, 1}, Case{23.0, 0}}) {
    SCOPED_TRACE(c.speech);
    TestHeap heap;
    auto b = AgcBench(heap.Allocator(), 0xFFFF);
    Feed(*b, Bursts(c.speech, 30));
    EXPECT_EQ(Count(*b, kChangeMike), 0u);
    EXPECT_EQ(Count(*b, kGainLimit), c.limitEvents);
    for (const auto& ev : b->Events()) {
      if (ev.message == kGainLimit) {
        EXPECT_EQ(ev.arg1, 0xFFFFu);
      }
    }
  }
}

TEST(VadAgc, TheLockWaitsForMoreThanTenStableUpdates) {
  // The same quiet speech, fed in two halves: the first few bursts give
  // fewer than eleven updates and no report; the report comes later, once.
  TestHeap heap;
  auto b = AgcBench(heap.Allocator(), 0xFFFF);
  const auto at = Feed(*b, Bursts(15.0, 30));
  ASSERT_EQ(at.size(), 1u);
  EXPECT_GE(at[0], 70u * 4);  // several bursts of at most a few updates each
  EXPECT_EQ(b->Events()[0].message, kGainLimit);
}

TEST(VadAgc, AnUnansweredRequestIsDroppedAfterFiftyFramesAndTheOldGainHolds) {
  // The host never answers; short pauses keep the speech nearly
  // continuous. While a request waits no other is sent; after
  // 50 frames it is dropped, the gain the host kept is in force again and the
  // control asks anew from it once fresh level updates come in.
  TestHeap heap;
  auto b = AgcBench(heap.Allocator(), 32768);
  const auto at = Feed(*b, Bursts(15.0, 30, 5));
  ASSERT_GE(at.size(), 2u);
  for (size_t k = 0; k < at.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(b->Events()[k].message, kChangeMike);
    // Asked from the gain the host kept: a forgotten gain would ask nothing.
    EXPECT_GT(b->Events()[k].arg1, 32768u);
    if (k > 0) {
      // Dropped after 50 frames, asked again at the next level update
      // (speech updates its level every 50 frames).
      EXPECT_GT(at[k] - at[k - 1], 50u);
      EXPECT_LE(at[k] - at[k - 1], 100u);
    }
  }

  // Answered in time, the next request builds on the answered gain.
  auto answered = AgcBench(heap.Allocator(), 32768);
  const auto e = Bursts(15.0, 30);
  size_t seen = 0;
  for (int32_t x : e) {
    ASSERT_TRUE(answered->WriteElement(0, x));
    answered->Run();
    if (answered->Events().size() > seen) {
      seen = answered->Events().size();
      ASSERT_EQ(answered->Send(fxvad::kMsgMikeSet, answered->Events().back().arg1), 1);
    }
  }
  (void)answered->ReadAs<int32_t>(0);
  ASSERT_GE(seen, 2u);
  EXPECT_GT(answered->Events()[1].arg1, answered->Events()[0].arg1);
}

}  // namespace
