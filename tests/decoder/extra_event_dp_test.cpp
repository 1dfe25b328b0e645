// The extra-event decoder over the tiny model, whose extra-event section
// the test writes: the network read from the model (segments, their states
// through the model's decision tree, the background state), traces of the
// first frames, a reference of the transitions on random costs, the score
// with offsets and scale, and models whose event data is out of range.
#include <gtest/gtest.h>

#include <random>

#include "acmod/acmod_test_util.h"
#include "decoder/extra_event_dp.h"
#include "decoder/scripted_costs.h"
#include "platform/containers/element_array.h"

namespace orvex {

namespace {

constexpr uint32_t kPenalty = 7, kInitial = 3, kBackground = 10;

// Twelve header words, the units (padded to an even count) and the
// offset table (count - 5 in word 8).
std::vector<uint8_t> EventSection(uint32_t index, const std::vector<uint16_t>& units,
                                  const std::vector<uint32_t>& offsets) {
  std::vector<uint8_t> b;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  for (uint32_t i = 0; i < 12; ++i) {
    uint32_t v = 0;
    if (i == 4) v = kPenalty;
    if (i == 5) v = kInitial;
    if (i == 6) v = 0xABCD0000u | kBackground;  // only the low half is the state
    if (i == 7) v = static_cast<uint32_t>(units.size());
    if (i == 8) v = static_cast<uint32_t>(offsets.size()) - 5;
    if (i == 11) v = index;
    u32(v);
  }
  for (uint16_t u : units) b.push_back(static_cast<uint8_t>(u)), b.push_back(static_cast<uint8_t>(u >> 8));
  if (units.size() & 1) b.push_back(0), b.push_back(0);
  for (uint32_t o : offsets) u32(o);
  return b;
}

// Units "," "a" | "#": segment 0 spans units 0-1 (states 9, then "a" after
// "," gives 4 and 5), segment 1 unit 2 (state 2). Event 3 has both segments
// (offsets 3 and 4 hold 0 and 2); event 5 only the first (offsets 5, 6).
const std::vector<uint16_t> kUnits = {3, 1, 0};
const std::vector<uint32_t> kOffsets = {0, 2, 3, 0, 2, 0, 1};

TinyAcModBuilder EventModel(uint32_t index, std::vector<uint32_t> offsets = kOffsets,
                            std::vector<uint16_t> units = kUnits) {
  TinyAcModBuilder b;
  b.replace[0x10180a00] = EventSection(index, units, offsets);
  return b;
}

class ExtraEventDpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(ElementArray::Create(A(), A(), 8, 25, &frames));
    dcf = costs.Funcs();
  }
  void TearDown() override {
    if (dp != nullptr) {
      EXPECT_FALSE(OOC_PlacementDeleteObject(A(), dp));
    }
    ElementArray::Delete(frames);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  OOCAllocator& A() { return heap.Allocator(); }
  Error Make(IAcMod* model) { return ExtraEventDp::Create(A(), A(), nullptr, model, &dcf, frames, &dp); }
  void AddFrames(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) ASSERT_FALSE(frames->AppendCopy(nullptr));
  }
  Error Step() {
    costs.StartFrame(dp->StartFrame() + dp->FramesProcessed());
    return dp->Process();
  }

  TestHeap heap;
  ElementArray* frames = nullptr;
  ScriptedCosts costs;
  DistCalcFunc dcf{};
  ExtraEventDp* dp = nullptr;
};

TEST_F(ExtraEventDpTest, TheNetworkComesFromTheModelsEventData) {
  struct Case {
    uint32_t index;
    std::vector<uint16_t> ids, starts;
  } cases[] = {{3, {kBackground, 9, 4, 5, 2, kBackground}, {0, 1, 4, 5}},
               {5, {kBackground, 9, 4, 5, kBackground}, {0, 1, 4}}};
  for (const Case& c : cases) {
    LoadedAcMod m(EventModel(c.index));
    ASSERT_FALSE(Make(m.model)) << err_LastInfo().text;
    EXPECT_EQ(std::vector<uint16_t>(dp->StateIds(), dp->StateIds() + dp->StateCount()), c.ids) << c.index;
    EXPECT_EQ(std::vector<uint16_t>(dp->SegmentStarts(), dp->SegmentStarts() + dp->SegmentCount() + 2), c.starts);
    EXPECT_EQ(dp->BorrowContext(), nullptr);
    EXPECT_FALSE(dp->IsInTrailingSilence());
    void* itf = nullptr;
    EXPECT_FALSE(dp->QueryInterface(VX_IID_IEXTRAEVENTDP, &itf));
    EXPECT_EQ(itf, dp);
    ASSERT_FALSE(OOC_PlacementDeleteObject(A(), dp));
    dp = nullptr;
  }
  // An event without segments: the two background states alone.
  LoadedAcMod none(EventModel(2, {0, 2, 3, 3, 3}));
  ASSERT_FALSE(Make(none.model)) << err_LastInfo().text;
  EXPECT_EQ(dp->StateCount(), 2u);
  EXPECT_EQ(dp->SegmentCount(), 0u);
}

TEST_F(ExtraEventDpTest, BadEventDataIsADataError) {
  struct Case {
    const char* name;
    uint32_t index;
    std::vector<uint32_t> offsets;
  } cases[] = {
      {"index past the table", 6, kOffsets},
      {"index far past the table", 111, kOffsets},
      {"segments run backwards", 1, {0, 3, 2, 0, 2}},
      {"last segment's end outside the table", 3, {0, 2, 3, 0, 4}},
      {"units past the unit array", 3, {0, 2, 4, 0, 2}},
      {"a segment without units", 3, {0, 2, 2, 0, 2}},
  };
  const size_t before = heap.LiveBlocks();
  for (const Case& c : cases) {
    LoadedAcMod m(EventModel(c.index, c.offsets));
    ASSERT_NE(m.model, nullptr);
    Error e = Make(m.model);
    EXPECT_EQ(e.Kind(), VX_ERRKIND_DATA) << c.name;
    EXPECT_EQ(dp, nullptr);
    EXPECT_EQ(heap.LiveBlocks(), before) << c.name;
  }
  // The placeholder section (event index 111 over five entries).
  TinyAcModBuilder placeholder;
  placeholder.placeholderEvent = true;
  LoadedAcMod plain(placeholder);
  EXPECT_EQ(Make(plain.model).Kind(), VX_ERRKIND_DATA);
  EXPECT_EQ(Make(nullptr).Kind(), VX_ERRKIND_ARG);
}

TEST_F(ExtraEventDpTest, ChainStatesAreReachedOneFrameApart) {
  // One segment of three states: first reached in frames 0, 1 and 2, the
  // final state in frame 3 (a frame's transitions come before its costs).
  LoadedAcMod m(EventModel(5));
  ASSERT_FALSE(Make(m.model));
  uint32_t score = 1;
  EXPECT_FALSE(dp->GetScore(&score));
  EXPECT_EQ(score, 0u) << "before the first frame";
  ASSERT_FALSE(dp->InitNewUtterance(0));
  AddFrames(5);
  std::vector<int> reached(dp->StateCount(), -1);
  for (int f = 0; f < 5; ++f) {
    ASSERT_FALSE(Step());
    for (uint32_t i = 0; i < dp->StateCount(); ++i) {
      if (reached[i] < 0 && dp->StateScore(i) < kExtraEventUnreachable) reached[i] = f;
    }
  }
  EXPECT_EQ(reached, (std::vector<int>{0, 0, 1, 2, 3}));
  // With zero costs the event costs its entry penalty on top of the
  // background's initial score.
  EXPECT_EQ(dp->StateScore(4), static_cast<int32_t>(kInitial + kPenalty));
  EXPECT_EQ(dp->BestScore(), static_cast<int32_t>(kInitial));
  // No frame left: nothing changes.
  EXPECT_EQ(dp->FramesProcessed(), 5u);
  ASSERT_FALSE(Step());
  EXPECT_EQ(dp->FramesProcessed(), 5u);
}

// The transitions as the network's rules say them, on copies of the
// previous frame's scores.
std::vector<int64_t> ReferenceFrame(const std::vector<int64_t>& prev, const std::vector<uint16_t>& starts,
                                    const std::vector<int64_t>& cost, int64_t penalty) {
  const int64_t cap = kExtraEventUnreachable;
  const size_t n = prev.size(), last = n - 1;
  std::vector<int64_t> next = prev;
  const int64_t E = std::min(prev[0] + penalty, cap), F = prev[last];
  int64_t fin = F;
  for (size_t g = 1; g + 1 < starts.size(); ++g) {
    const size_t b = starts[g], e = starts[g + 1] - 1;
    for (size_t i = b; i <= e; ++i) next[i] = std::min(prev[i], i == b ? E : prev[i - 1]);
    fin = std::min(fin, prev[e]);
  }
  next[last] = fin;
  if (F < prev[0]) next[0] = fin;
  for (size_t i = 0; i < n; ++i) next[i] = std::min(next[i] + cost[i], cap);
  return next;
}

TEST_F(ExtraEventDpTest, FramesFollowTheReferenceOnRandomCosts) {
  LoadedAcMod m(EventModel(3));
  ASSERT_FALSE(Make(m.model));
  std::mt19937 rng(17);
  const uint32_t n = dp->StateCount();
  const std::vector<uint16_t> starts(dp->SegmentStarts(), dp->SegmentStarts() + dp->SegmentCount() + 2);
  for (int utterance = 0; utterance < 2; ++utterance) {
    std::map<std::pair<uint32_t, uint32_t>, int16_t> table;
    costs.cost = [&](uint32_t f, uint32_t id) {
      auto it = table.find({f, id});
      if (it == table.end()) it = table.emplace(std::make_pair(f, id), static_cast<int16_t>(rng() % 200)).first;
      return it->second;
    };
    costs.calls.clear();
    ASSERT_FALSE(dp->InitNewUtterance(0));
    if (frames->ItemCount() == 0) AddFrames(40);
    std::vector<int64_t> ref(n, kExtraEventUnreachable);
    ref[0] = kInitial;
    for (uint32_t f = 0; f < 40; ++f) {
      ASSERT_FALSE(Step());
      std::vector<int64_t> cost(n);
      for (uint32_t i = 0; i < n; ++i) cost[i] = costs.cache[dp->StateIds()[i]];
      ref = ReferenceFrame(ref, starts, cost, kPenalty);
      for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(dp->StateScore(i), ref[i]) << "frame " << f << " state " << i;
      ASSERT_EQ(dp->BestScore(), std::min(ref[0], ref[n - 1]));
    }
    // The background id stands twice in the network, yet each cost is
    // computed once per frame.
    EXPECT_EQ(costs.MaxCallsPerFrameAndState(), 1u);
    EXPECT_EQ(costs.calls.count({39, kBackground}), 1u);
  }
}

TEST_F(ExtraEventDpTest, TheScoreAddsTheOffsetsAndIsScaled) {
  LoadedAcMod m(EventModel(3));
  ASSERT_FALSE(Make(m.model));
  ASSERT_FALSE(dp->InitNewUtterance(0));
  AddFrames(3);
  costs.offset = 100;
  costs.cost = [](uint32_t, uint32_t) { return int16_t{1}; };
  for (int f = 0; f < 3; ++f) ASSERT_FALSE(Step());
  // Background: 3 + 1 per frame; offsets 3 x 100.
  const uint32_t expected = 300 + kInitial + 3;
  struct Case {
    uint32_t scale, score;
  } cases[] = {{0, expected}, {2, expected << 2}, {31, expected << 31}, {32, 0}, {40, 0}};
  for (const Case& c : cases) {
    costs.scale = c.scale;
    uint32_t score = 1;
    EXPECT_FALSE(dp->GetScore(&score));
    EXPECT_EQ(score, c.score) << c.scale;
  }
  // A new utterance starts the score again.
  costs.scale = 0;
  ASSERT_FALSE(dp->InitNewUtterance(0));
  uint32_t score = 1;
  EXPECT_FALSE(dp->GetScore(&score));
  EXPECT_EQ(score, 0u);
}

TEST(ExtraEventDpSweepTest, ConstructionFailuresLeaveNothingBehind) {
  LoadedAcMod m(EventModel(3));
  ScriptedCosts costs;
  DistCalcFunc dcf = costs.Funcs();
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    ExtraEventDp* dp = nullptr;
    VX_TRY(ExtraEventDp::Create(a, a, nullptr, m.model, &dcf, nullptr, &dp));
    return OOC_PlacementDeleteObject(a, dp);
  });
}

}  // namespace

}  // namespace orvex
