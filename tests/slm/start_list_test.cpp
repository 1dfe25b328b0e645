// The start list between the SLM decoder's passes: the ring's growth with
// the ready boundary, candidate merging and ordering, ready frames, the
// silence filter, record reuse, and the limit on frames held.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "acmod/acmod_test_util.h"
#include "slm/decoder/start_list.h"
#include "slm/slm_context.h"
#include "support/slm_context_stream.h"

namespace orvex {
namespace {

// A context whose parameters size the list: candidates, filter, distance.
struct ListFixture {
  explicit ListFixture(uint32_t candidates, uint32_t filter = 0, uint32_t distance = 0) {
    SlmCtxPlan p = SmallSlmPlan();
    p.params[VX_SLMPARAM_MAX_CANDIDATES] = candidates;
    p.params[VX_SLMPARAM_SILENCE_FILTER] = filter;
    p.params[VX_SLMPARAM_FILTER_DISTANCE] = distance;
    const std::vector<uint8_t> bytes = SlmContextStreamBytes(m.model, p);
    BinBlockStreamReader* r = nullptr;
    OOCAllocator& a = m.heap.Allocator();
    EXPECT_FALSE(BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), uint32_t(bytes.size()), 0, &r));
    EXPECT_FALSE(SlmContext::Create(a, a, m.model, *r, nullptr, nullptr, &ctx)) << LastText();
    r->DecRefCount();
    list.ConstructInit(&a);
    EXPECT_FALSE(list.InitContext(&a, 3, 2, ctx));
    list.InitNewUtterance();
  }
  ~ListFixture() {
    list.Free();
    ctx->DecRefCount();
  }
  void Add(uint32_t n, uint8_t flag = 0) {
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t f[3] = {uint8_t(added), uint8_t(added >> 8), 7};
      ASSERT_FALSE(list.AddFrameWithFeatures(f, flag));
      ++added;
    }
  }
  std::vector<std::pair<uint32_t, int16_t>> Cands(int32_t frame) {
    std::vector<std::pair<uint32_t, int16_t>> r;
    const StartListFrame* f = list.GetFrame(frame);
    for (uint32_t i = 0; f != nullptr && i < f->count; ++i) r.push_back({f->keys[i], f->scores[i]});
    return r;
  }
  LoadedAcMod m;
  SlmContext* ctx = nullptr;
  StartList list;
  uint32_t added = 0;
};

using C = std::vector<std::pair<uint32_t, int16_t>>;
uint32_t K(uint32_t w) { return StartListFrame::Key(w, 0); }

TEST(StartList, TheRingGrowsInOrderKeepingTheReadyBoundary) {
  ListFixture fx(4);
  EXPECT_EQ(fx.list.RecordBytes(), sizeof(StartListFrame) + 6 * 4 + 2 * 2 + 3 + 1);
  fx.Add(1);
  EXPECT_EQ(fx.list.Capacity(), 55u);
  // Consume a few so that the ring wraps before it grows.
  fx.Add(29);
  fx.list.SetFirstFrameNotReady(10);
  for (int i = 0; i < 10; ++i) {
    ASSERT_NE(fx.list.GetNextFrame(1), nullptr);
    fx.list.AdvanceFrame();
  }
  fx.list.SetFirstFrameNotReady(20);
  fx.Add(34);  // 54 held, wrapped round the 55 slots
  EXPECT_EQ(fx.list.FramesHeld(), 54u);
  EXPECT_EQ(fx.list.Capacity(), 55u);
  fx.Add(1);
  EXPECT_EQ(fx.list.Capacity(), 75u);
  EXPECT_EQ(fx.list.FramesHeld(), 55u);
  EXPECT_EQ(fx.list.ReadyFrames(), 10u);  // frames 10..19, still
  for (int32_t f = 10; f < 65; ++f) {
    const StartListFrame* r = fx.list.GetFrame(f);
    ASSERT_NE(r, nullptr) << f;
    EXPECT_EQ(r->features[0] | (r->features[1] << 8), f) << f;
    EXPECT_EQ(r->features[3], 0);  // the flag byte after the features
  }
  EXPECT_EQ(fx.list.GetFrame(65), nullptr);  // after the newest, though its slot may hold a record
  EXPECT_EQ(fx.list.GetFrame(9), nullptr);
}

TEST(StartList, CandidatesMergeAndStaySorted) {
  ListFixture fx(3);
  fx.Add(3);
  // Scores that are multiples of 4 have a zero flag part.
  struct Step {
    uint16_t word;
    int16_t score;
    C want;
  } steps[] = {
      {1, 80, {{K(1), 80}}},
      {2, 40, {{K(2), 40}, {K(1), 80}}},
      {3, 120, {{K(2), 40}, {K(1), 80}, {K(3), 120}}},
      {4, 120, {{K(2), 40}, {K(1), 80}, {K(3), 120}}},   // equal to the worst, no room
      {4, 60, {{K(2), 40}, {K(4), 60}, {K(1), 80}}},     // a new key overwrites the worst
      {2, 48, {{K(2), 40}, {K(4), 60}, {K(1), 80}}},     // present with a better clean score
      {1, 36, {{K(1), 36}, {K(2), 40}, {K(4), 60}}},     // better: moves to the front
      {4, 51, {{K(1), 36}, {K(2), 40}, {K(4), 48}}},     // flagged, better than a clean entry: cleared
      {5, 68, {{K(1), 36}, {K(2), 40}, {K(4), 48}}},     // worse than the worst, full
  };
  for (const Step& s : steps) {
    fx.list.AddWordToFrame(1, s.word, 0, s.score);
    EXPECT_EQ(fx.Cands(1), s.want) << s.word << " " << s.score;
  }
  // Frame 0: a better flagged score over a flagged entry stays flagged; a
  // worse clean score clears a better flagged entry; a worse score over a
  // clean entry changes nothing.
  for (auto [w, v] : {std::pair<uint16_t, int16_t>{7, 83}, {7, 81}, {8, 100}, {7, 84}, {9, 120}, {8, 104}})
    fx.list.AddWordToFrame(0, w, 0, v);
  EXPECT_EQ(fx.Cands(0), (C{{K(7), 80}, {K(8), 100}, {K(9), 120}}));
  // Flagged over a clean entry: cleared, and placed after the equal score.
  fx.list.AddWordToFrame(0, 9, 0, 81);
  EXPECT_EQ(fx.Cands(0), (C{{K(7), 80}, {K(9), 80}, {K(8), 100}}));
  // A new candidate equal to the worst is appended while there is room.
  fx.list.AddWordToFrame(2, 1, 0, 8);
  fx.list.AddWordToFrame(2, 2, 0, 8);
  EXPECT_EQ(fx.Cands(2), (C{{K(1), 8}, {K(2), 8}}));
  // A frame before the first frame not ready is left alone.
  fx.list.SetFirstFrameNotReady(1);
  fx.list.AddWordToFrame(0, 1, 0, 1);
  EXPECT_EQ(fx.Cands(0), (C{{K(7), 80}, {K(9), 80}, {K(8), 100}}));
}

TEST(StartList, ReadyFramesRecordReuseAndNoCandidatesWithZeroMaximum) {
  ListFixture fx(0);
  fx.Add(3);
  EXPECT_EQ(fx.list.GetNextFrame(1), nullptr);  // held, none ready
  fx.list.AddWordToFrame(1, 1, 0, 5);
  EXPECT_TRUE(fx.Cands(1).empty());
  fx.list.SetFirstFrameNotReady(2);
  StartListFrame* head = fx.list.GetNextFrame(2);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(fx.list.GetNextFrame(3), nullptr);
  EXPECT_TRUE(head->fetched);
  fx.list.AdvanceFrame();
  EXPECT_EQ(fx.list.FirstFrame(), 1);
  // The consumed record serves the next frame, reset.
  fx.Add(1, 1);
  const StartListFrame* reused = fx.list.GetFrame(3);
  EXPECT_EQ(reused, head);
  EXPECT_FALSE(reused->fetched);
  EXPECT_EQ(reused->categories[0], kStartListUnfilled);
  EXPECT_EQ(reused->clearRun, 0u);
  EXPECT_EQ(reused->setRun, 1u);
  EXPECT_EQ(fx.list.GetFrame(2)->clearRun, 3u);
}

TEST(StartList, SilenceFilterDropsStartsInsideALongSilence) {
  for (uint32_t laterRun : {5u, 4u}) {
    ListFixture fx(4, 1, 3);
    fx.Add(8);
    fx.list.AddWordToFrame(0, 1, 0, 10);
    fx.list.GetFrame(0)->silenceBest = 2;
    fx.list.GetFrame(3)->silenceBest = laterRun;
    fx.list.SetFirstFrameNotReady(4);  // frame 3 is ready
    StartListFrame* f = fx.list.GetNextFrame(1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->count, laterRun == 5 ? 0u : 1u) << laterRun;
  }
  // The later frame must be ready: with the boundary at 3 the candidates stay.
  ListFixture fx(4, 1, 3);
  fx.Add(8);
  fx.list.AddWordToFrame(0, 1, 0, 10);
  fx.list.GetFrame(0)->silenceBest = 2;
  fx.list.GetFrame(3)->silenceBest = 5;
  fx.list.SetFirstFrameNotReady(3);
  EXPECT_EQ(fx.list.GetNextFrame(1)->count, 1u);
}

TEST(StartList, FramesHeldAreLimitedBeforeCountsCouldWrap) {
  ListFixture fx(1);
  fx.Add(kStartListMaxFrames);
  const uint8_t f[3] = {0, 0, 0};
  Error e = fx.list.AddFrameWithFeatures(f, 0);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Kind(), uint32_t(VX_ERRKIND_LIMIT));
  EXPECT_EQ(fx.list.FramesHeld(), kStartListMaxFrames);
  EXPECT_GT(fx.list.Capacity(), 65535u);
  // The newest frame is still found past 16 bits of ring position.
  const StartListFrame* last = fx.list.GetFrame(int32_t(kStartListMaxFrames - 1));
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->features[0] | (last->features[1] << 8), int(kStartListMaxFrames - 1) & 0xFFFF);
  fx.list.AdvanceFrame();
  EXPECT_FALSE(fx.list.AddFrameWithFeatures(f, 0));
}

TEST(StartList, AFailedGrowthChangesNothing) {
  ListFixture fx(2);
  fx.Add(54);
  TestHeap& heap = fx.m.heap;
  heap.FailAt(1);
  const uint8_t f[3] = {1, 2, 3};
  EXPECT_TRUE(fx.list.AddFrameWithFeatures(f, 0));
  heap.FailAt(0);
  EXPECT_EQ(fx.list.Capacity(), 55u);
  EXPECT_EQ(fx.list.FramesHeld(), 54u);
  EXPECT_FALSE(fx.list.AddFrameWithFeatures(f, 0));
  EXPECT_EQ(fx.list.Capacity(), 75u);
}

}  // namespace
}  // namespace orvex
