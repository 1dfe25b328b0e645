// Input filter block: the high-pass sections against an integer model and
// scipy's lfilter, the clipping and dead-input watch, the session record and
// the frame-shift message.
#include <algorithm>

#include "frontend/fx_session.h"
#include "fx_block_test_util.h"
#include "support/py_oracle.h"

using namespace orvex;

namespace {

constexpr uint8_t kFilterNumber = 1;

std::unique_ptr<FxBench> FilterBench(TestHeap& heap, uint32_t rate) {
  auto b = MakeFxBench(heap.Allocator(), rate, ConstructFilterFix, kFilterNumber, {fxfilter::kMsgEvent});
  EXPECT_EQ(b->InitResult(), 0);
  return b;
}

// Feeds whole frames of `signal` and returns everything the filter wrote.
std::vector<int16_t> Feed(BlockBench& b, const std::vector<int16_t>& signal, uint32_t shift) {
  for (size_t at = 0; at + shift <= signal.size(); at += shift) {
    EXPECT_TRUE(b.Write(0, signal.data() + at, 2 * shift));
    b.Run();
  }
  return Concat<int16_t>(b.Read(0));
}

const FxFilterSection& SectionOf(uint32_t rate) {
  return rate == 8000 ? pFilterSections_fs_8[0] : rate == 11000 ? pFilterSections_fs_11[0] : pFilterSections_fs_16[0];
}

// The section's recursion, exact in Python integers (>> is a floor shift
// there too), and scipy's lfilter on the same coefficients in floating point.
const char* kFilterOracle = R"(
from scipy.signal import lfilter
b0, b1, b2, a1, a2, sh, r = [int(v) for v in X[0]]
x = [int(v) for v in X[1]]
x1 = x2 = y1 = y2 = 0
out = []
for v in x:
    y = (r + b0 * v + b1 * x1 + b2 * x2 + a1 * y1 + a2 * y2) >> sh
    y = max(-32768, min(32767, y))
    x2, x1, y2, y1 = x1, v, y1, y
    out.append(y)
f = lfilter(np.array([b0, b1, b2]) / 2.0 ** sh, [1.0, -a1 / 2.0 ** sh, -a2 / 2.0 ** sh], X[1])
print(' '.join(str(v) for v in out))
print(' '.join(repr(v) for v in f))
)";

// The oracle's integer model, then lfilter, on `x` with the rate's section.
std::vector<double> Model(uint32_t rate, const std::vector<int16_t>& x) {
  const FxFilterSection& s = SectionOf(rate);
  std::vector<double> coeffs = {double(s.b0), double(s.b1), double(s.b2), double(s.a1),
                                double(s.a2), double(s.shift), double(s.round)};
  return PyOracle(kFilterOracle, {coeffs, ToDouble(x)});
}

TEST(InputFilter, MatchesTheIntegerModelExactlyAndLfilterClosely) {
  for (const RateCase& rc : kRates) {
    SCOPED_TRACE(rc.rate);
    TestHeap heap;
    auto b = FilterBench(heap, rc.rate);
    // Moderate noise plus a DC offset, which the high-pass must remove.
    std::vector<int16_t> x = Noise16(rc.shift * 40, 8000, rc.rate);
    for (auto& v : x) v = static_cast<int16_t>(v + 3000);
    std::vector<int16_t> y = Feed(*b, x, rc.shift);
    ASSERT_EQ(y.size(), x.size());
    std::vector<double> ref = Model(rc.rate, x);
    ASSERT_EQ(ref.size(), 2 * x.size());
    double worst = 0, mean = 0;
    for (size_t i = 0; i < x.size(); ++i) {
      ASSERT_EQ(y[i], ref[i]) << "sample " << i;
      worst = std::max(worst, std::fabs(y[i] - ref[x.size() + i]));
      mean += y[i];
    }
    // Rounding in the recursion keeps the integer filter within a few units
    // of the exact one; the DC offset is gone.
    EXPECT_LT(worst, 8.0);
    EXPECT_LT(std::fabs(mean / double(x.size())), 50.0);
  }
}

// Frames built from a base level at positions 0, 4, 8, ... and one loud
// sample elsewhere, per the order in which the watch looks at positions.
// Full-scale input whose high-passed output saturates at both ends (a
// square wave flipping every sample, then every few samples), and a frame
// length that is not a multiple of the filter's internal runs: still the
// integer model exactly, sample by sample.
TEST(InputFilter, SaturatingOutputMatchesTheIntegerModelExactly) {
  for (const RateCase& rc : kRates) {
    SCOPED_TRACE(rc.rate);
    TestHeap heap;
    auto b = FilterBench(heap, rc.rate);
    std::vector<int16_t> x(rc.shift * 12);
    for (size_t i = 0; i < x.size(); ++i) {
      const size_t period = i < x.size() / 2 ? 1 : 3;
      x[i] = (i / period) % 2 == 0 ? 32767 : -32768;
    }
    std::vector<int16_t> y = Feed(*b, x, rc.shift);
    ASSERT_EQ(y.size(), x.size());
    std::vector<double> ref = Model(rc.rate, x);
    ASSERT_EQ(ref.size(), 2 * x.size());
    size_t saturated = 0;
    for (size_t i = 0; i < x.size(); ++i) {
      ASSERT_EQ(y[i], ref[i]) << "sample " << i;
      if (y[i] == 32767 || y[i] == -32768) ++saturated;
    }
    EXPECT_GT(saturated, x.size() / 4);
  }
}

struct ClipCase {
  const char* what;
  int16_t everyFourth;  // at positions 0, 4, 8, ...
  int16_t everySecond;  // at positions 2, 6, 10, ...
  int16_t odd;          // at positions 1, 3, 5, ...
  bool clipped;
};

TEST(InputFilter, ClippingNeedsTwoClippedFramesAndLooksOnlyAsFarAsTheLevelsRequire) {
  const ClipCase cases[] = {
      {"quiet quarter hides a loud odd sample", 13999, 0, 31000, false},
      {"quarter reaches the clip level", 30000, 0, 0, true},
      {"negative quarter reaches the clip level", -30000, 0, 0, true},
      {"loud quarter, halves reach the clip level", 15000, -30000, 0, true},
      {"halves below 18000 hide the odd samples", 17999, 17000, 31000, false},
      {"halves at 18000, odd sample clips", 18000, 0, 30000, true},
      {"everything below the clip level", 29999, 29999, 29999, false},
  };
  for (const ClipCase& c : cases) {
    SCOPED_TRACE(c.what);
    TestHeap heap;
    auto b = FilterBench(heap, 8000);
    std::vector<int16_t> frame(96);
    for (size_t i = 0; i < frame.size(); ++i)
      frame[i] = i % 4 == 0 ? c.everyFourth : i % 2 == 0 ? c.everySecond : c.odd;
    std::vector<int16_t> three;
    for (int k = 0; k < 3; ++k) three.insert(three.end(), frame.begin(), frame.end());
    Feed(*b, three, 96);
    if (c.clipped) {
      ASSERT_EQ(b->Events().size(), 1u);  // once, at the second frame
      EXPECT_EQ(b->Events()[0].message, fxfilter::kMsgEvent);
      EXPECT_EQ(b->Events()[0].arg1, fxfilter::kEventClipping);
      EXPECT_EQ(b->Events()[0].arg2, 2u);
    } else {
      EXPECT_TRUE(b->Events().empty());
    }
  }
}

TEST(InputFilter, ANewUtteranceRearmsTheClipWatch) {
  TestHeap heap;
  auto b = FilterBench(heap, 8000);
  std::vector<int16_t> loud(96 * 2, 32000);
  Feed(*b, loud, 96);
  ASSERT_EQ(b->Send(fxfilter::kMsgNewUtterance), 1);
  Feed(*b, loud, 96);
  ASSERT_EQ(b->Events().size(), 2u);
  EXPECT_EQ(b->Events()[1].arg2, 2u);  // the frame counter restarted
}

TEST(InputFilter, DeadInputIsReportedOnceAtTheLimitUnlessASignalWasSeen) {
  const struct {
    uint32_t rate, shift, limitFrame;
  } cases[] = {{8000, 96, 416}, {11000, 110, 500}, {16000, 192, 416}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    for (bool signal : {false, true}) {
      TestHeap heap;
      auto b = FilterBench(heap, c.rate);
      std::vector<int16_t> silence(c.shift * (c.limitFrame + 5), 7);
      if (signal) silence[c.shift * 100 + 4] = 40;  // one frame with a range above 32
      Feed(*b, silence, c.shift);
      if (signal) {
        EXPECT_TRUE(b->Events().empty());
      } else {
        ASSERT_EQ(b->Events().size(), 1u);
        EXPECT_EQ(b->Events()[0].arg1, fxfilter::kEventDeadInput);
        EXPECT_EQ(b->Events()[0].arg2, c.limitFrame);
      }
    }
  }
}

TEST(InputFilter, ARefusedEventStillLeavesAFilteredFrame) {
  TestHeap heap;
  auto refused = FilterBench(heap, 8000);
  auto plain = MakeFxBench(heap.Allocator(), 8000, ConstructFilterFix, kFilterNumber, {fxfilter::kMsgEvent});
  refused->SetEventAnswer(1);
  std::vector<int16_t> x = Noise16(96 * 3, 31000, 5);
  for (size_t i = 0; i < x.size(); i += 4) x[i] = 31000;  // every frame clipped
  std::vector<int16_t> a = Feed(*refused, x, 96);
  std::vector<int16_t> c = Feed(*plain, x, 96);
  ASSERT_EQ(refused->Events().size(), 1u);
  EXPECT_EQ(a, c);
  EXPECT_NE(a, std::vector<int16_t>(x.begin(), x.end()));
}

TEST(InputFilter, SessionRecordCarriesTheSectionStates) {
  TestHeap heap;
  auto b = FilterBench(heap, 16000);
  std::vector<int16_t> x = Noise16(192 * 6, 5000, 9);
  std::vector<int16_t> head(x.begin(), x.begin() + 192 * 3), tail(x.begin() + 192 * 3, x.end());
  Feed(*b, head, 192);

  FxSessionCursor count{nullptr, 0, 0};
  ASSERT_EQ(b->Send(fxfilter::kMsgArchive, reinterpret_cast<TosArg>(&count)), 1);
  EXPECT_EQ(count.size, 20u);  // header and one section's four words
  std::vector<uint8_t> buf(count.size);
  FxSessionCursor w{buf.data(), uint32_t(buf.size()), 0};
  ASSERT_EQ(b->Send(fxfilter::kMsgArchive, reinterpret_cast<TosArg>(&w)), 1);
  EXPECT_EQ(w.size, 20u);
  std::vector<int16_t> expected = Feed(*b, tail, 192);

  // Restoring the record brings the filter back to where it was archived.
  FxSessionCursor r{buf.data(), uint32_t(buf.size()), 0};
  ASSERT_EQ(b->Send(fxfilter::kMsgRestore, reinterpret_cast<TosArg>(&r)), 1);
  EXPECT_EQ(r.size, 20u);
  EXPECT_EQ(Feed(*b, tail, 192), expected);

  // A record of another tag leaves the states alone and still advances.
  std::vector<uint8_t> other = buf;
  other[0] ^= 1;
  r = FxSessionCursor{buf.data(), uint32_t(buf.size()), 0};
  ASSERT_EQ(b->Send(fxfilter::kMsgRestore, reinterpret_cast<TosArg>(&r)), 1);
  FxSessionCursor bad{other.data(), uint32_t(other.size()), 0};
  EXPECT_EQ(b->Send(fxfilter::kMsgRestore, reinterpret_cast<TosArg>(&bad)), 0);
  EXPECT_EQ(bad.size, 20u);
  EXPECT_EQ(Feed(*b, tail, 192), expected);

  // Without a buffer the states are zeroed: the filter starts afresh.
  auto fresh = FilterBench(heap, 16000);
  std::vector<int16_t> fromZero = Feed(*fresh, tail, 192);
  FxSessionCursor none{nullptr, 0, 0};
  ASSERT_EQ(b->Send(fxfilter::kMsgRestore, reinterpret_cast<TosArg>(&none)), 1);
  EXPECT_EQ(none.size, 20u);
  EXPECT_EQ(Feed(*b, tail, 192), fromZero);
}

TEST(InputFilter, FrameShiftMessageResizesFramesAndRefusesAnEmptyFrame) {
  TestHeap heap;
  auto b = FilterBench(heap, 8000);
  EXPECT_EQ(b->Send(fxfilter::kMsgFrameShift, 0, 0), 0);
  ASSERT_EQ(b->Send(fxfilter::kMsgFrameShift, 0, 0x10000 | 80), 1);  // only the low 16 bits count
  EXPECT_EQ(b->OutputQueue(0)->elementSize, 160u);
  EXPECT_EQ(b->Block()->inputs[0].elementSize, 160u);
}

TEST(InputFilter, InitLeaksNothingWhenAnAllocationFails) {
  AllocFailureSweepLeaksOnly([](OOCAllocator& alloc) -> Error {
    auto b = MakeFxBench(alloc, 8000, ConstructFilterFix, kFilterNumber);
    return b->InitResult() == 0 ? kOk : err_GenerateErrorResource();
  });
}

}  // namespace
