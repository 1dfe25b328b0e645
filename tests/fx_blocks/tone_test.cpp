// Tone path: the fast decimator copies at 8000 and 11000 Hz and low-passes
// and halves at 16000 Hz, its state carried across frames.
#include "fx_block_test_util.h"

using namespace orvex;

namespace {

constexpr uint8_t kDecimateNumber = 28;

std::vector<int16_t> Decimate(BlockBench& b, const std::vector<int16_t>& x, uint32_t shift) {
  for (size_t at = 0; at + shift <= x.size(); at += shift) {
    EXPECT_TRUE(b.Write(0, x.data() + at, 2 * shift));
    b.Run();
  }
  return Concat<int16_t>(b.Read(0));
}

TEST(ToneDecimator, CopiesBelow16000HzAndHalvesAt16000Hz) {
  for (const RateCase& r : kRates) {
    SCOPED_TRACE(r.rate);
    TestHeap heap;
    auto b = MakeFxBench(heap.Allocator(), r.rate, ConstructFastDecimateBy2, kDecimateNumber);
    ASSERT_EQ(b->InitResult(), 0);
    std::vector<int16_t> x = Noise16(r.shift * 3, 20000, r.rate);
    std::vector<int16_t> y = Decimate(*b, x, r.shift);
    if (r.rate != 16000) {
      EXPECT_EQ(y, x);
      continue;
    }
    ASSERT_EQ(y.size(), x.size() / 2);
    // y[i] = x[2i-2]/4 + x[2i-1]/2 + x[2i]/4 with each term rounded, the
    // first pair starting from zeros; frames join without a seam.
    for (size_t i = 0; i < y.size(); ++i) {
      int32_t a = i > 0 ? (x[2 * i - 2] + 2) >> 2 : 0, bb = i > 0 ? (x[2 * i - 1] + 1) >> 1 : 0;
      ASSERT_EQ(y[i], a + bb + ((x[2 * i] + 2) >> 2)) << i;
    }
    // A new utterance starts from zeros again.
    ASSERT_EQ(b->Send(fxtone::kMsgDecimateNewUtterance), 1);
    std::vector<int16_t> again = Decimate(*b, x, r.shift);
    EXPECT_EQ(again, y);
  }
}

TEST(ToneDecimator, AFrameShiftMessageResizesAndRefusesZero) {
  TestHeap heap;
  auto b = MakeFxBench(heap.Allocator(), 16000, ConstructFastDecimateBy2, kDecimateNumber);
  EXPECT_EQ(b->Send(fxtone::kMsgDecimateFrameShift, 0, 0), 0);
  ASSERT_EQ(b->Send(fxtone::kMsgDecimateFrameShift, 0, 160), 1);
  EXPECT_EQ(b->OutputQueue(0)->elementSize, 160u);
  EXPECT_EQ(b->Block()->inputs[0].elementSize, 320u);
}

}  // namespace
