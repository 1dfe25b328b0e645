// Letter segments of the second spelling pass: which hypotheses and words
// give segments, the segment order and duplicate removal, the widening
// tolerance of near-duplicate pruning and the grouping into positions,
// each boundary tested on both sides.
#include <gtest/gtest.h>

#include <vector>

#include "decoder/tree/tree_nbest.h"
#include "spell/spell_segments.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

using Segs = std::vector<SpellTimeSegment>;

// The count is compared before any element, so a wrong count fails without reading b, and an empty
// list may come with a null pointer.
bool SameSegs(const Segs& a, const SpellTimeSegment* b, uint32_t n) {
  if (a.size() != n) return false;
  for (uint32_t i = 0; i < n; ++i)
    if (CompareTimeSegments(&a[i], &b[i]) != 0) return false;
  return true;
}

// Prints segments as {begin,end,hypothesis}, so a failed expectation shows the whole list and not
// just a false.
std::string Show(const SpellTimeSegment* s, uint32_t n) {
  std::string r;
  for (uint32_t i = 0; i < n; ++i)
    r += "{" + std::to_string(s[i].beginFrame) + "," + std::to_string(s[i].endFrame) + "," +
         std::to_string(s[i].hypIndex) + "}";
  return r;
}

// Grammar nodes at or above this id are null nodes in these tests.
constexpr uint32_t kNullFrom = 1000;
// Has the shape of the callback the spelling functions take; the unnamed pointer is the caller's
// context, which these tests pass as nullptr.
bool IsNull(uint32_t node, void*) { return node >= kNullFrom; }

struct Word {
  uint32_t node, begin, end;
};

// Builds a list with one record per inner vector, in order, so the position in hyps is the
// hypothesis index the segments later carry. The caller frees the list. Checks here are EXPECT
// because ASSERT cannot be used in a function that returns a value.
btnbestresultlist* MakeList(TestHeap& heap, const std::vector<std::vector<Word>>& hyps) {
  btnbestresultlist* list = nullptr;
  EXPECT_FALSE(btnbestresultlist_Create(&heap.Allocator(), static_cast<uint16_t>(hyps.size()), &list));
  for (const auto& h : hyps) {
    BtNBestRecord* r = nullptr;
    // The word count is given up front and the record's words are then filled in place through r.
    EXPECT_FALSE(btnbestresultlist_AddResult(list, static_cast<uint16_t>(h.size()), &r));
    for (size_t j = 0; j < h.size(); ++j) {
      r->words[j].unit = h[j].node;
      r->words[j].startFrame = h[j].begin;
      r->words[j].endFrame = h[j].end;
    }
  }
  return list;
}

}  // namespace

TEST(SpellSegments, OrderIsBeginThenEndThenHypothesis) {
  struct Case {
    SpellTimeSegment a, b;
    int sign;
  } cases[] = {
      {{10, 50, 3}, {11, 20, 0}, -1},           // begin decides first
      {{10, 50, 3}, {10, 51, 0}, -1},           // then the end
      {{10, 50, 1}, {10, 50, 2}, -1},           // then the hypothesis
      {{10, 50, 2}, {10, 50, 2}, 0},            // equal records
      {{0x80000000u, 5, 0}, {1, 5, 0}, 1},      // frames compare unsigned
  };
  for (const Case& c : cases) {
    int r = CompareTimeSegments(&c.a, &c.b);
    // Only the sign of the comparison is part of the contract, so it is reduced to -1, 0 or 1. The
    // swapped call below must give the opposite sign, as sorting needs.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << Show(&c.a, 1) << Show(&c.b, 1);
    r = CompareTimeSegments(&c.b, &c.a);
    EXPECT_EQ((r > 0) - (r < 0), -c.sign);
  }
}

TEST(SpellSegments, MinimumLengthTargetAndTakenHypotheses) {
  EXPECT_EQ(SpellMinSegmentFrames(16000, 160), 12u);
  EXPECT_EQ(SpellMinSegmentFrames(8000, 80), 12u);
  EXPECT_EQ(SpellMinSegmentFrames(16000, 256), 7u);  // 750 / 100, truncated
  // A frame shift of zero gives 0 and must not divide.
  EXPECT_EQ(SpellMinSegmentFrames(16000, 0), 0u);

  // Pairs of letter count and target. The surplus over the letters is 3 for the counts up to 7, 5
  // at 11, and 6 at both 12 and 20, so it grows with the word but not without end.
  const uint32_t targets[][2] = {{0, 3}, {4, 7}, {5, 8}, {6, 9}, {7, 10}, {11, 16}, {12, 18}, {20, 26}};
  for (const auto& t : targets) EXPECT_EQ(SpellTargetSegments(t[0]), t[1]) << t[0];

  // best 10000: threshold 10000 + 10250 / 500 = 10020.
  struct Case {
    // The first score is the best and is taken without a comparison: -1000 is not below its own
    // threshold of -1001, yet it counts. A later score must be strictly below the threshold, and
    // the first that is not ends the list, even if a lower one follows.
    std::vector<int32_t> scores;
    uint32_t taken;
  } cases[] = {
      {{}, 0},
      {{10000}, 1},
      {{10000, 10019, 10001}, 3},
      {{10000, 10019, 10020, 10001}, 2},  // a score equal to the threshold ends the list
      {{10000, 10020}, 1},
      {{-1000, -1000}, 1},  // -1000 + (-750) / 500 = -1001, division toward zero
      {{-1000, -1002}, 2},
      {std::vector<int32_t>(15, 10000), 10},  // never more than ten
  };
  for (const Case& c : cases)
    EXPECT_EQ(SpellTakenHypotheses(c.scores.data(), static_cast<uint32_t>(c.scores.size())), c.taken);
}

TEST(SpellSegments, CollectsRealLettersLongerThanTheMinimum) {
  TestHeap heap;
  btnbestresultlist* list = MakeList(heap, {
      // word 0 is never a letter, even when long and on a real node
      {{1, 0, 40}, {2, 40, 52}, {3, 52, 65}, {kNullFrom, 65, 90}, {4, 90, 120}},
      {{1, 0, 40}, {5, 40, 53}},
      {{1, 0, 40}, {6, 40, 80}},  // not taken
  });
  // Null nodes are left out but word 0 is counted, so the five words of hypothesis 0 give 4.
  EXPECT_EQ(SpellRealWords(list, 0, IsNull, nullptr), 4u);
  EXPECT_EQ(SpellRealWords(list, 1, IsNull, nullptr), 2u);
  SpellTimeSegment* segs = nullptr;
  uint32_t n = 0;
  // Two hypotheses are taken, the minimum is 12 frames, and 6 equals the 4 and 2 real words
  // counted above.
  ASSERT_FALSE(SpellCollectSegments(heap.Allocator(), list, 2, IsNull, nullptr, 12, 6, &segs, &n));
  // 40..52 is exactly the minimum (not collected), 40..53 one frame more.
  Segs want = {{52, 65, 0}, {90, 120, 0}, {40, 53, 1}};
  EXPECT_TRUE(SameSegs(want, segs, n)) << Show(segs, n);
  heap.Allocator().Free(segs);
  // The list holds three hypotheses, so asking for four must fail. Nothing is freed after this
  // call, so the live block count below also shows that the failure left no memory behind.
  EXPECT_TRUE(SpellCollectSegments(heap.Allocator(), list, 4, IsNull, nullptr, 12, 6, &segs, &n));
  btnbestresultlist_Free(list);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(SpellSegments, SortKeepsTheFirstOfEqualFrames) {
  Segs s = {{50, 70, 2}, {10, 30, 4}, {10, 30, 1}, {10, 31, 0}, {50, 70, 3}, {10, 30, 2}};
  // Works in place and returns the new count; entries from n on are no longer meaningful. Sorting
  // puts the lowest hypothesis first among equal frames, so {10,30} survives from hypothesis 1,
  // not 4 or 2.
  uint32_t n = SpellSortAndDedup(s.data(), static_cast<uint32_t>(s.size()));
  Segs want = {{10, 30, 1}, {10, 31, 0}, {50, 70, 2}};
  EXPECT_TRUE(SameSegs(want, s.data(), n)) << Show(s.data(), n);
  EXPECT_EQ(SpellSortAndDedup(s.data(), 0), 0u);
}

TEST(SpellSegments, PruningKeepsTheEarlierHypothesisAndWidensTheTolerance) {
  // Tolerance 2 is applied even when the count is already at or below the target; only wider
  // tolerances depend on being above it.
  struct Case {
    const char* what;
    Segs in;  // sorted
    uint32_t target;
    Segs out;
  } cases[] = {
      {"merged at tolerance 2, hypothesis 0 stays", {{100, 130, 0}, {101, 131, 3}}, 8, {{100, 130, 0}}},
      {"the earlier of one hypothesis stays", {{100, 130, 1}, {102, 132, 1}}, 8, {{100, 130, 1}}},
      {"the later segment of an earlier hypothesis stays", {{100, 130, 3}, {102, 129, 1}}, 8, {{102, 129, 1}}},
      {"3 frames apart is beyond tolerance 2", {{100, 130, 0}, {103, 130, 1}}, 2, {{100, 130, 0}, {103, 130, 1}}},
      {"the tolerance widens while above the target", {{100, 130, 0}, {103, 130, 1}}, 1, {{100, 130, 0}}},
      {"both differences must be within", {{100, 130, 0}, {101, 140, 1}}, 3, {{100, 130, 0}, {101, 140, 1}}},
      {"a removed first segment lets the next one compare",
       {{100, 130, 2}, {101, 131, 1}, {102, 132, 0}},
       8,
       {{102, 132, 0}}},
  };
  // The cases are not const because pruning overwrites its input.
  for (Case& c : cases) {
    uint32_t n = SpellPruneSegments(c.in.data(), static_cast<uint32_t>(c.in.size()), c.target);
    EXPECT_TRUE(SameSegs(c.out, c.in.data(), n)) << c.what << ": " << Show(c.in.data(), n);
  }

  // Four letters in the best hypothesis: target 7. Pairs whose members lie
  // 3, 3, 4, 5 and 6 frames apart: tolerance 3 leaves 8, tolerance 4 leaves
  // 7 and pruning stops there.
  const uint32_t gaps[] = {3, 3, 4, 5, 6};
  // Pairs start 100 frames apart, so only the two members of a pair can ever merge. Tolerance 2
  // removes none of the ten segments, 3 removes two and 4 one more, so the pairs 5 and 6 frames
  // apart stay whole.
  Segs s;
  for (uint32_t k = 0; k < 5; ++k) {
    s.push_back({100 * k, 100 * k + 40, 0});
    s.push_back({100 * k + gaps[k], 100 * k + 40 + gaps[k], 1});
  }
  uint32_t n = SpellPruneSegments(s.data(), static_cast<uint32_t>(s.size()), SpellTargetSegments(4));
  Segs want = {{0, 40, 0}, {100, 140, 0}, {200, 240, 0}, {300, 340, 0}, {305, 345, 1}, {400, 440, 0}, {406, 446, 1}};
  EXPECT_TRUE(SameSegs(want, s.data(), n)) << Show(s.data(), n);
}

TEST(SpellSegments, GroupsOverlappingSegmentsIntoPositions) {
  // A segment joins the open position while it begins before earliestEnd, the smallest end in it.
  // In the first case 20 is before 30 and joins, lowering the end to 26, so the segment beginning
  // at 26 opens the next position.
  struct Pos {
    Segs segs;
    uint32_t earliestEnd;
  };
  // In the moving case the ends 50 and 52 are 2 frames apart and the middle of 28 to 50 is 39,
  // past the new begin 31. The moved segment is placed after the one that opened the position, and
  // earliestEnd drops to 50.
  struct Case {
    const char* what;
    Segs in;
    std::vector<Pos> out;
  } cases[] = {
      {"an overlap joins, a begin at the earliest end opens",
       {{10, 30, 0}, {20, 26, 1}, {26, 50, 0}},
       {{{{10, 30, 0}, {20, 26, 1}}, 26}, {{{26, 50, 0}}, 50}}},
      {"a segment ending with the new one and lying mostly after its begin moves",
       {{10, 30, 0}, {28, 50, 1}, {31, 52, 2}},
       {{{{10, 30, 0}}, 30}, {{{31, 52, 2}, {28, 50, 1}}, 50}}},
      {"ends 4 frames apart: no move",
       {{10, 30, 0}, {28, 48, 1}, {31, 52, 2}},
       {{{{10, 30, 0}, {28, 48, 1}}, 30}, {{{31, 52, 2}}, 52}}},
      {"middle exactly at the new begin: no move",
       {{10, 30, 0}, {12, 50, 1}, {31, 52, 2}},
       {{{{10, 30, 0}, {12, 50, 1}}, 30}, {{{31, 52, 2}}, 52}}},
  };
  for (const Case& c : cases) {
    TestHeap heap;
    SpellLetterPosition* pos = nullptr;
    uint32_t n = 0;
    ASSERT_FALSE(SpellGroupPositions(heap.Allocator(), c.in.data(), static_cast<uint32_t>(c.in.size()), &pos, &n));
    ASSERT_EQ(n, c.out.size()) << c.what;
    for (uint32_t i = 0; i < n; ++i) {
      EXPECT_TRUE(SameSegs(c.out[i].segs, pos[i].segments, static_cast<uint32_t>(pos[i].count)))
          << c.what << " position " << i << ": " << Show(pos[i].segments, static_cast<uint32_t>(pos[i].count));
      EXPECT_EQ(pos[i].earliestEnd, c.out[i].earliestEnd) << c.what << " position " << i;
    }
    // Must release the segments of each position as well as the array, or the live block count
    // below is not zero.
    SpellFreePositions(heap.Allocator(), pos, n);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  TestHeap heap;
  SpellLetterPosition* pos = nullptr;
  // Starts at a nonzero value to prove that empty input writes the count.
  uint32_t n = 7;
  EXPECT_FALSE(SpellGroupPositions(heap.Allocator(), nullptr, 0, &pos, &n));
  EXPECT_EQ(pos, nullptr);
  EXPECT_EQ(n, 0u);
}

TEST(SpellSegments, GroupingLeavesNothingOnAFailedAllocation) {
  // Grouping gives three positions: 28 to 50 first joins 10 to 30, then moves to the position
  // opened by 31 to 52, and 60 to 80 stands alone.
  Segs in = {{10, 30, 0}, {28, 50, 1}, {31, 52, 2}, {60, 80, 0}};
  uint64_t points = AllocFailureSweep([&](OOCAllocator& a) -> Error {
    SpellLetterPosition* pos = nullptr;
    uint32_t n = 0;
    // A failed call returns here before the positions are freed, so the grouping itself has to
    // release whatever it had already allocated.
    VX_TRY(SpellGroupPositions(a, in.data(), static_cast<uint32_t>(in.size()), &pos, &n));
    SpellFreePositions(a, pos, n);
    return kOk;
  });
  // The input includes a move between positions, so a count of four also shows that moving a
  // segment takes no allocation of its own.
  EXPECT_EQ(points, 4u);  // the position array and three positions
}

}  // namespace orvex
