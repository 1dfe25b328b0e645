// Once the front end has seen its input, feeding more of the same kind of
// input must not allocate: every queue, buffer and pool has grown to what
// the input needs. The case that matters is speech detection at 8000 Hz,
// where the feature frames are large enough to be kept outside the
// runtime's small-element pools and the trigger's rewinds let the output
// queue shrink and grow again.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "frontend/fx_reblock.h"
#include "fx_test_util.h"

namespace orvex {
namespace {

class FxSteadyAlloc : public FxFixtureT<FeatureExtractor> {
 protected:
  Error Create(const FxBlockConstructFn* table) override {
    return FeatureExtractor::Create(heap.Allocator(), heap.Allocator(), &fx, table);
  }
};

// A gliding tone under a slow envelope that falls to silence and rises
// again every four seconds, over faint noise: bursts that the trigger takes
// for a possible start and then rejects, between stretches of silence.
std::vector<int16_t> SpeechAndSilence(uint32_t rate, uint32_t seconds) {
  std::vector<int16_t> out(static_cast<size_t>(rate) * seconds);
  uint32_t s = 1;
  double phase = 0;
  for (size_t k = 0; k < out.size(); ++k) {
    s = s * 1664525u + 1013904223u;
    const double t = static_cast<double>(k) / rate;
    const double hz = 150.0 + 100.0 * std::sin(2.0 * M_PI * 0.3 * t);
    phase += 2.0 * M_PI * hz / rate;
    const double env = 0.5 + 0.5 * std::sin(2.0 * M_PI * 0.25 * t);
    const double v = 6000.0 * env * std::sin(phase) + (static_cast<double>(s >> 16) / 65536.0 - 0.5) * 300.0;
    out[k] = static_cast<int16_t>(std::lround(v));
  }
  return out;
}

TEST_F(FxSteadyAlloc, SpeechDetectionAt8000HzAllocatesNothingAfterWarmUp) {
  constexpr uint32_t kRate = 8000;
  ASSERT_FALSE(Setup(kRate));
  ASSERT_FALSE(fx->SetParam(fxparam::kSpeechDetection, 1));
  ASSERT_FALSE(fx->Start());
  const uint32_t frame = kRate * 12 / 1000;
  // 10 s of warm-up (833 frames), then 20 s (1666 frames) measured.
  const std::vector<int16_t> signal = SpeechAndSilence(kRate, 30);
  const auto warmEnd = signal.begin() + 10 * kRate;
  std::vector<ChainStep> steps;
  ASSERT_FALSE(Feed(std::vector<int16_t>(signal.begin(), warmEnd), frame, &steps));
  const uint32_t framesBefore = CountFrames();
  const uint64_t allocationsBefore = heap.TotalAllocations();

  ASSERT_FALSE(Feed(std::vector<int16_t>(warmEnd, signal.end()), frame, &steps));
  for (const ChainStep& s : steps) ASSERT_EQ(s.finished, 0u) << "the utterance ended";
  EXPECT_EQ(heap.TotalAllocations() - allocationsBefore, 0u);
  // The measured part saw the trigger let frames through, so the output
  // queue was rewound and drained while it was measured.
  EXPECT_GT(CountFrames(), framesBefore);
}

}  // namespace
}  // namespace orvex
