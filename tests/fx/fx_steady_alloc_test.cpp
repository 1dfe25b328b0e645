// Once the front end has seen its input, feeding more of the same kind of
// input must not allocate: every queue, buffer and pool has grown to what
// the input needs. The case that matters is speech detection at 8000 Hz,
// where the feature frames are large enough to be kept outside the
// runtime's small-element pools and the trigger's rewinds let the output
// queue shrink and grow again.
#include <gtest/gtest.h>

#include <vector>

#include "frontend/fx_reblock.h"
#include "fx_test_signal.h"
#include "fx_test_util.h"

namespace orvex {
namespace {

class FxSteadyAlloc : public FxFixtureT<FeatureExtractor> {
 protected:
  Error Create(const FxBlockConstructFn* table) override {
    return FeatureExtractor::Create(heap.Allocator(), heap.Allocator(), &fx, table);
  }
};

TEST_F(FxSteadyAlloc, SpeechDetectionAt8000HzAllocatesNothingAfterWarmUp) {
  constexpr uint32_t kRate = 8000;
  ASSERT_FALSE(Setup(kRate));
  ASSERT_FALSE(fx->SetParam(fxparam::kSpeechDetection, 1));
  ASSERT_FALSE(fx->Start());
  const uint32_t frame = kRate * 12 / 1000;
  // Tone bursts between stretches of silence, which the trigger takes for
  // possible starts and then rejects: 10 s of warm-up (833 frames), then
  // 20 s (1666 frames) measured.
  const std::vector<int16_t> signal = GlidingToneBursts(kRate, 30);
  const auto warmEnd = signal.begin() + 10 * kRate;
  std::vector<ChainStep> steps;
  const uint64_t allocationsAtStart = heap.TotalAllocations();
  ASSERT_FALSE(Feed(std::vector<int16_t>(signal.begin(), warmEnd), frame, &steps));
  const uint32_t framesBefore = CountFrames();
  const uint64_t allocationsBefore = heap.TotalAllocations();
  // The warm-up grew the front end's queues on the counted heap, so a
  // measured stretch that allocated would show.
  EXPECT_GT(allocationsBefore, allocationsAtStart);
  const size_t stepsBefore = steps.size();

  ASSERT_FALSE(Feed(std::vector<int16_t>(warmEnd, signal.end()), frame, &steps));
  for (const ChainStep& s : steps) ASSERT_EQ(s.finished, 0u) << "the utterance ended";
  EXPECT_EQ(heap.TotalAllocations() - allocationsBefore, 0u);
  // The measured stretch saw the trigger let frames through, so the output
  // queue was rewound and drained while it was measured.
  EXPECT_GT(CountFrames(), framesBefore);
  // It also saw a possible start (the rewind) and its rejection.
  uint32_t possibleStarts = 0, rejections = 0;
  for (size_t i = stepsBefore; i < steps.size(); ++i) {
    possibleStarts += steps[i].ev.kind == kEvPossibleSpeech ? 1 : 0;
    rejections += steps[i].ev.kind == kEvNoSpeech ? 1 : 0;
  }
  EXPECT_GT(possibleStarts, 0u);
  EXPECT_GT(rejections, 0u);
}

}  // namespace
}  // namespace orvex
