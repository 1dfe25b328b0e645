// Tone path: the fast decimator copies at 8000 and 11000 Hz and low-passes
// and halves at 16000 Hz, its state carried across frames.
#include <array>

#include "fx_block_test_util.h"

using namespace orvex;

namespace {

constexpr uint8_t kDecimateNumber = 28;

// Feeds whole frames only: a tail shorter than `shift` is never written, so an input must be a
// multiple of `shift` long for the output to cover all of it. The sizes passed to Write are bytes,
// hence 2 * shift. Output is collected once, after the last frame, and joined into one signal.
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
    // Three frames give two frame borders, so state lost between frames would show up in the
    // comparison below.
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
      // Rounding each term separately matters to the last bit: for x[0..2] = 2, 1, 2 the terms are
      // 1 + 1 + 1 = 3, while rounding the sum once would give (2 + 2 + 2 + 2) >> 2 = 2.
      int32_t a = i > 0 ? (x[2 * i - 2] + 2) >> 2 : 0, bb = i > 0 ? (x[2 * i - 1] + 1) >> 1 : 0;
      ASSERT_EQ(y[i], a + bb + ((x[2 * i] + 2) >> 2)) << i;
    }
    // A new utterance starts from zeros again.
    ASSERT_EQ(b->Send(fxtone::kMsgDecimateNewUtterance), 1);
    // The input is the same, so y[0] matches only if the last two samples of the first pass have
    // been forgotten.
    std::vector<int16_t> again = Decimate(*b, x, r.shift);
    EXPECT_EQ(again, y);
  }
}

TEST(ToneDecimator, AFrameShiftMessageResizesAndRefusesZero) {
  TestHeap heap;
  auto b = MakeFxBench(heap.Allocator(), 16000, ConstructFastDecimateBy2, kDecimateNumber);
  EXPECT_EQ(b->Send(fxtone::kMsgDecimateFrameShift, 0, 0), 0);
  ASSERT_EQ(b->Send(fxtone::kMsgDecimateFrameShift, 0, 160), 1);
  // Element sizes are in bytes: a shift of 160 samples needs 320 bytes in, and the halved output
  // of 80 samples takes 160.
  EXPECT_EQ(b->OutputQueue(0)->elementSize, 160u);
  EXPECT_EQ(b->Block()->inputs[0].elementSize, 320u);
}

}  // namespace

namespace {

constexpr uint8_t kNccfNumber = 29, kDpNumber = 30;

// A 125 Hz voice at 8000 Hz: harmonics of 125 Hz with falling amplitudes.
std::vector<int16_t> Voice125(size_t n) {
  std::vector<int16_t> x(n);
  for (size_t i = 0; i < n; ++i) {
    double v = 0;
    // The amplitudes sum to about 12400 at most, so the rounded value fits an int16_t without
    // clipping.
    for (int h = 1; h <= 12; ++h) v += 4000.0 / h * std::cos(2 * M_PI * 125.0 * h * double(i) / 8000.0 + 0.3 * h);
    x[i] = static_cast<int16_t>(std::lround(v));
  }
  return x;
}

struct NccfElement {
  std::vector<int16_t> lags;
  std::vector<uint16_t> costs;
};

std::vector<NccfElement> RunNccf(BlockBench& b, const std::vector<int16_t>& x, uint8_t prob) {
  const int16_t snr = 3000;
  for (size_t at = 0; at + 96 <= x.size(); at += 96) {
    EXPECT_TRUE(b.Write(0, x.data() + at, 192));
    // Writing them for the first frame too would leave them queued and pair each later frame with
    // the values of the one before.
    if (at > 0) {  // the first frame of an utterance reads no side inputs
      EXPECT_TRUE(b.WriteElement(1, prob));
      EXPECT_TRUE(b.WriteElement(2, snr));
    }
    b.Run();
  }
  std::vector<NccfElement> out;
  for (const auto& e : b.Read(0)) {
    std::vector<int16_t> w(e.size() / 2);
    std::memcpy(w.data(), e.data(), e.size());
    NccfElement el;
    // An element is a count h, then h lags, then h costs packed right behind them. With h = 2 the
    // lags are words 1 and 2 and the costs words 3 and 4, so the costs' place moves with h.
    const int h = w[0];
    el.lags.assign(w.begin() + 1, w.begin() + 1 + h);
    for (int i = 0; i < h; ++i) el.costs.push_back(static_cast<uint16_t>(w[1 + h + i]));
    out.push_back(el);
  }
  return out;
}

// The setup holds raw pointers into `profile`, so callers declare the profile before the bench and
// it is destroyed after it.
std::unique_ptr<BlockBench> NccfBench(TestHeap& heap, FxProfileCopy& profile) {
  BlockBench::Setup s;
  s.construct = ConstructToneNCCF;
  s.number = kNccfNumber;
  s.inputs = 3;
  s.u32Profile = profile.u32.data();
  s.ptrProfile = profile.ptr.data();
  auto b = std::make_unique<BlockBench>(heap.Allocator(), s);
  EXPECT_EQ(b->InitResult(), 0);
  return b;
}

TEST(ToneNCCF, A125HzVoiceHasItsCheapestCandidateAtLag64) {
  TestHeap heap;
  FxProfileCopy profile(heap.Allocator(), 8000, kNccfNumber);
  auto b = NccfBench(heap, profile);
  auto out = RunNccf(*b, Voice125(96 * 12), 255);
  ASSERT_EQ(out.size(), 12u);
  EXPECT_EQ(out[0].lags, (std::vector<int16_t>{0}));  // the buffer is still filling
  const NccfElement& last = out.back();
  ASSERT_GT(last.lags.size(), 1u);
  // Entry 0 is the unvoiced hypothesis with lag 0, so the search for the best voiced lag starts at
  // 1. One period of 125 Hz at 8000 Hz is 64 samples.
  size_t cheapest = 1;
  for (size_t i = 2; i < last.lags.size(); ++i) cheapest = last.costs[i] < last.costs[cheapest] ? i : cheapest;
  EXPECT_NEAR(last.lags[cheapest], 64, 1);
  EXPECT_LT(last.costs[cheapest], last.costs[0]);  // voiced is cheaper than unvoiced
}

TEST(ToneNCCF, ALowSpeechProbabilityGivesUnvoicedOnly) {
  TestHeap heap;
  FxProfileCopy profile(heap.Allocator(), 8000, kNccfNumber);
  auto b = NccfBench(heap, profile);
  // The signal is the same voice as above; only the speech probability differs, 138 instead of
  // 255.
  for (const NccfElement& e : RunNccf(*b, Voice125(96 * 10), 138)) {
    EXPECT_EQ(e.lags, (std::vector<int16_t>{0}));
    EXPECT_EQ(e.costs, (std::vector<uint16_t>{0}));
  }
}

// NCCF elements of 10 hypotheses (42 bytes) for the DP block.
std::vector<int16_t> DpElement(std::vector<int16_t> lags, std::vector<uint16_t> costs) {
  // 21 words are the count plus ten lags and ten costs, so at most ten hypotheses fit, and `costs`
  // must be as long as `lags`. Four hypotheses fill words 0 to 8 and the rest stay zero.
  std::vector<int16_t> e(21, 0);
  e[0] = static_cast<int16_t>(lags.size());
  for (size_t i = 0; i < lags.size(); ++i) {
    e[1 + i] = lags[i];
    e[1 + lags.size() + i] = static_cast<int16_t>(costs[i]);
  }
  return e;
}

TEST(ToneDP, ASteady125HzVoiceGivesPitch63AfterTheDelayAndTheFlushEmptiesTheBuffer) {
  TestHeap heap;
  auto b = MakeFxBench(heap.Allocator(), 8000, ConstructToneDP, kDpNumber);
  ASSERT_EQ(b->InitResult(), 0);
  std::vector<std::array<uint8_t, 2>> out;
  // Each call appends only what the block has put out since the last one, so out.size() is the
  // running total.
  auto take = [&] {
    for (const auto& e : b->Read(0)) out.push_back({e[0], e[1]});
  };
  // Costs above 32767 are stored as negative int16_t values with the same bits: 60000 becomes
  // -5536.
  const auto voiced = DpElement({0, 32, 64, 96}, {60000, 30000, 2000, 25000});
  for (int f = 1; f <= 20; ++f) {
    ASSERT_TRUE(b->Write(0, voiced.data(), 42));
    b->Run();
    take();
    EXPECT_EQ(out.size(), f <= 7 ? 0u : size_t(f - 7)) << f;  // the first output with frame 8
  }
  for (const auto& o : out) EXPECT_EQ(o[0], 63);
  EXPECT_NEAR(out.back()[1], fxtone::kFlatSlope, 1);
  ASSERT_EQ(b->Send(fxtone::kMsgDpFlush), 1);
  // No frame is written before this run: after 20 frames 13 results are out, and the flush has to
  // deliver the 7 still held back.
  b->Run();
  take();
  EXPECT_EQ(out.size(), 20u);
}

TEST(ToneDP, UnvoicedFramesGivePitchZeroAndAFlatSlope) {
  TestHeap heap;
  auto b = MakeFxBench(heap.Allocator(), 8000, ConstructToneDP, kDpNumber);
  const auto unvoiced = DpElement({0}, {0});
  for (int f = 0; f < 12; ++f) {
    ASSERT_TRUE(b->Write(0, unvoiced.data(), 42));
    b->Run();
  }
  auto out = b->Read(0);
  // Unvoiced frames wait just as long as voiced ones: 12 frames less the delay of 7 leave 5.
  ASSERT_EQ(out.size(), 5u);
  for (const auto& e : out) {
    EXPECT_EQ(e[0], 0);
    EXPECT_EQ(e[1], fxtone::kFlatSlope);
  }
}

}  // namespace
