// Analysis window block: the coefficients against numpy's Hamming window,
// the folded windows against a numpy reference, and the one-frame lag with
// its flush.
#include "fx_block_test_util.h"
#include "support/py_oracle.h"

using namespace orvex;

namespace {

constexpr uint8_t kWindowNumber = 2;

struct WindowCase {
  uint32_t rate, shift, length;
  const int16_t* coeff;
};
const WindowCase kWindows[] = {{8000, 96, 200, pWindowCoeff_fs_8},
                               {11000, 110, 256, pWindowCoeff_fs_11},
                               {16000, 192, 400, pWindowCoeff_fs_16}};

std::unique_ptr<FxBench> WindowBench(TestHeap& heap, const WindowCase& c) {
  auto b = MakeFxBench(heap.Allocator(), c.rate, ConstructWindowFix, kWindowNumber);
  EXPECT_EQ(b->InitResult(), 0);
  EXPECT_EQ(b->Send(fxwindow::kMsgFrameShift, 0, c.shift), 1);
  return b;
}

void WriteFrames(BlockBench& b, const std::vector<int16_t>& x, uint32_t shift) {
  for (size_t at = 0; at + shift <= x.size(); at += shift) {
    ASSERT_TRUE(b.Write(0, x.data() + at, 2 * shift));
    b.Run();
  }
}

TEST(AnalysisWindow, CoefficientsAreNumpysHammingWindowInQ15) {
  for (const WindowCase& c : kWindows) {
    SCOPED_TRACE(c.rate);
    std::vector<double> ref = PyOracle("print(' '.join(str(v) for v in np.hamming(int(X[0][0]))))",
                                       {{double(c.length)}});
    ASSERT_EQ(ref.size(), c.length);
    EXPECT_EQ(c.coeff[0], 2621);
    for (uint32_t n = 0; n < c.length; ++n)
      EXPECT_NEAR(c.coeff[n], std::min(32767.0, 32768 * ref[n]), 0.5 + 1e-9) << n;
  }
}

// Frames f0..f(k-1), then a flush: window i is centred on frame i, with
// the first frame's own head as its left context and the last frame's own
// head as its look-ahead; folded modulo 256.
const char* kWindowOracle = R"(
S, W, N = int(X[0][0]), int(X[0][1]), 256
x = X[1]
k = len(x) // S
H = (W - S) // 2
w = np.hamming(W)
out = []
for i in range(k):
    frame = x[i*S:(i+1)*S]
    left = x[i*S-H:i*S] if i > 0 else x[0:H]
    right = x[(i+1)*S:(i+1)*S+H] if i + 1 < k else frame[0:H]
    seg = np.concatenate([left, frame, right])
    prod = seg * w[:len(seg)] * 32768
    fold = np.zeros(N)
    for n in range(len(seg)):
        fold[n % N] += prod[n]
    out.extend(fold)
print(' '.join(repr(v) for v in out))
)";

TEST(AnalysisWindow, FoldedWindowsMatchANumpyReference) {
  for (const WindowCase& c : kWindows) {
    SCOPED_TRACE(c.rate);
    TestHeap heap;
    auto b = WindowBench(heap, c);
    std::vector<int16_t> x = Noise16(c.shift * 6, 16000, c.rate);
    WriteFrames(*b, x, c.shift);
    ASSERT_EQ(b->Send(fxwindow::kMsgFlush), 1);
    b->Run();
    std::vector<int32_t> y = Concat<int32_t>(b->Read(0));
    std::vector<double> ref = PyOracle(kWindowOracle, {{double(c.shift), double(c.length)}, ToDouble(x)});
    ASSERT_EQ(y.size(), ref.size());
    // Each coefficient is within half a unit of 32768 w[n]; at most two
    // samples fold onto one word.
    for (size_t i = 0; i < y.size(); ++i) ASSERT_NEAR(y[i], ref[i], 2 * 16000 * 0.5 + 1) << i;
  }
}

TEST(AnalysisWindow, OutputLagsByOneFrameAndTheFlushGivesTheLast) {
  const WindowCase& c = kWindows[0];
  TestHeap heap;
  auto b = WindowBench(heap, c);
  // A flush before any frame gives nothing.
  ASSERT_EQ(b->Send(fxwindow::kMsgFlush), 1);
  b->Run();
  EXPECT_TRUE(b->Read(0).empty());
  std::vector<int16_t> x = Noise16(c.shift * 3, 1000, 1);
  WriteFrames(*b, std::vector<int16_t>(x.begin(), x.begin() + c.shift), c.shift);
  EXPECT_TRUE(b->Read(0).empty());
  WriteFrames(*b, std::vector<int16_t>(x.begin() + c.shift, x.end()), c.shift);
  EXPECT_EQ(b->Read(0).size(), 2u);
  // Two flushes give one window.
  ASSERT_EQ(b->Send(fxwindow::kMsgFlush), 1);
  ASSERT_EQ(b->Send(fxwindow::kMsgFlush), 1);
  b->Run();
  b->Run();
  EXPECT_EQ(b->Read(0).size(), 1u);
  // A restart begins a new utterance: again no window for its first frame.
  ASSERT_EQ(b->Send(fxwindow::kMsgRestart), 1);
  WriteFrames(*b, std::vector<int16_t>(x.begin(), x.begin() + c.shift), c.shift);
  EXPECT_TRUE(b->Read(0).empty());
}

TEST(AnalysisWindow, SilenceGivesZerosAndTheLongWindowFoldsItsTail) {
  const WindowCase& c = kWindows[2];
  TestHeap heap;
  auto b = WindowBench(heap, c);
  WriteFrames(*b, std::vector<int16_t>(c.shift * 2, 0), c.shift);
  auto zero = Concat<int32_t>(b->Read(0));
  ASSERT_EQ(zero.size(), 256u);
  EXPECT_EQ(zero, std::vector<int32_t>(256, 0));

  // Window samples 0 and 256 both land on word 0. With H = 104, sample 0 is
  // the previous frame's sample 88 and sample 256 the current frame's 152.
  // The third window out of these frames is centred on x's second frame.
  std::vector<int16_t> x(c.shift * 3, 0);
  x[88] = 1000;
  x[c.shift + 152] = 3;
  WriteFrames(*b, x, c.shift);
  auto y = Concat<int32_t>(b->Read(0));
  ASSERT_EQ(y.size(), 3 * 256u);
  const std::vector<int32_t> second(y.begin() + 2 * 256, y.end());
  EXPECT_EQ(second[0], 1000 * c.coeff[0] + 3 * c.coeff[256]);
}

TEST(AnalysisWindow, RefusesAFrameShiftWithoutEnoughContext) {
  TestHeap heap;
  auto b = WindowBench(heap, kWindows[0]);
  EXPECT_EQ(b->Send(fxwindow::kMsgFrameShift, 0, 0), 0);
  EXPECT_EQ(b->Send(fxwindow::kMsgFrameShift, 0, 201), 0);  // longer than the window
  EXPECT_EQ(b->Send(fxwindow::kMsgFrameShift, 0, 50), 0);   // H = 75 reaches past a neighbour
  EXPECT_EQ(b->Send(fxwindow::kMsgFrameShift, 0, 80), 1);
  EXPECT_EQ(b->Block()->inputs[0].elementSize, 160u);
}

}  // namespace
