/*
 * Checks that the time transform derives milliseconds from frame indexes, shifted by the leading
 * silence, for a hypothesis and its words. One transform and one hypothesis serve the cases in
 * turn, which works because the frame fields stay as they are and each run computes the times from
 * them afresh.
 */
#include <gtest/gtest.h>

#include "component/audio_type.h"
#include "result/nbest_time_transform.h"
#include "support/test_heap.h"

namespace orvex {
namespace {

// 10 ms frames at 16000 Hz: a frame index i is i * 10 ms.
TEST(NBestTimeTransformTest, FramesBecomeMillisecondsFromTheFirstFrame) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  AudioType type{&a};
  ASSERT_FALSE(type.SetTypeSamples(16000, 10));
  NBestResultTimeTransform* t = nullptr;
  ASSERT_FALSE(NBestResultTimeTransform::Create(a, &type, &t));

  NBestWord words[2] = {};
  words[0].beginFrame = 0;
  words[0].endFrame = 12;
  words[1].beginFrame = 12;
  words[1].endFrame = 30;
  NBestHypothesis hyp{};
  hyp.beginFrame = 0;
  hyp.endFrame = 30;
  hyp.nbrWords = 2;
  hyp.words = words;

  struct Case {
    uint32_t setTo, increment;
    uint32_t hypBegin, hypEnd, w1Begin, w1End;
  };
  const Case cases[] = {
      {0, 0, 0, 300, 120, 300},
      {100, 0, 1000, 1300, 1120, 1300},  // 100 frames of leading silence: every time + 1000 ms
      {100, 25, 1250, 1550, 1370, 1550},
  };
  for (const Case& c : cases) {
    // Setting replaces the old silence and incrementing adds to it. In the last case 100 + 25 =
    // 125 frames, so frame 30 ends at 155 * 10 = 1550 ms.
    t->SetLeadingSilence(c.setTo);
    t->IncrementLeadingSilence(c.increment);
    NBestHypothesis* out = nullptr;
    INBestTransform* asTransform = t;
    ASSERT_FALSE(asTransform->Apply(a, &hyp, &out));
    EXPECT_EQ(out, &hyp);
    EXPECT_EQ(hyp.beginMs, c.hypBegin);
    EXPECT_EQ(hyp.endMs, c.hypEnd);
    EXPECT_EQ(words[0].beginMs, c.hypBegin);
    EXPECT_EQ(words[1].beginMs, c.w1Begin);
    EXPECT_EQ(words[1].endMs, c.w1End);
    EXPECT_EQ(words[1].beginFrame, 12u);  // frame times are kept
  }
  ASSERT_FALSE(OOC_PlacementDeleteObject(a, t));
  NBestResultTimeTransform* none = nullptr;
  // An audio type is required: without it creation fails and hands out no object.
  EXPECT_TRUE(NBestResultTimeTransform::Create(a, nullptr, &none));
  EXPECT_EQ(none, nullptr);
}

}  // namespace
}  // namespace orvex
