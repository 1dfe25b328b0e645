// Tree N-best extraction: start points and the interval heap against sorted
// oracles on seeded random inputs, and the extractor on a hand-made
// backtrace store of two competing groups.
#include "decoder/tree/tree_nbest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "support/test_heap.h"

using namespace orvex;

namespace {

TEST(StartPoints, CasesOfTheList) {
  TestHeap heap;
  nbeststartpointlist l;
  ASSERT_FALSE(nbeststartpointlist_Init(&l, &heap.Allocator(), 1, 5, 3));
  EXPECT_EQ(nbeststartpointlist_Add(&l, 1, 10, 1, 0), 1u);
  EXPECT_EQ(nbeststartpointlist_Add(&l, 2, 30, 2, 0), 1u);
  EXPECT_EQ(nbeststartpointlist_Add(&l, 3, 20, 3, 0), 1u);
  EXPECT_EQ(nbeststartpointlist_Add(&l, 4, 40, 4, 0), 0u);  // full and worse than all
  // With the dedupe flag: a lower score of a known key replaces it in place,
  // an equal or higher one is refused.
  EXPECT_EQ(nbeststartpointlist_Add(&l, 5, 20, 2, 1), 1u);
  EXPECT_EQ(nbeststartpointlist_Add(&l, 6, 20, 2, 1), 0u);
  EXPECT_EQ(nbeststartpointlist_Add(&l, 7, 25, 2, 1), 0u);
  EXPECT_EQ(nbeststartpointlist_Add(&l, 8, 30, 2, 1), 0u);
  l.entries[0].score = 30;  // back to 10, 30, 20 for the sort case
  nbeststartpointlist_Sort(&l);
  std::vector<uint16_t> sorted;
  for (uint32_t i = 0; i < l.count; ++i) sorted.push_back(l.entries[i].score);
  EXPECT_EQ(sorted, (std::vector<uint16_t>{35, 25, 10}));
  NBestStartPoint best;
  nbeststartpointlist_GetBest(&best, &l);
  EXPECT_EQ(best.unit, 1u);
  nbeststartpointlist_RemoveBest(&l);
  EXPECT_EQ(l.count, 2u);
  nbeststartpointlist_Terminate(&l, &heap.Allocator());
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(StartPoints, KeepTheLowestScoresOfSeededInputs) {
  TestHeap heap;
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    std::mt19937 rng(seed);
    const uint16_t capacity = static_cast<uint16_t>(1 + rng() % 12);
    nbeststartpointlist l;
    ASSERT_FALSE(nbeststartpointlist_Init(&l, &heap.Allocator(), 0, 0, capacity));
    std::vector<uint16_t> all;
    for (uint32_t i = 0; i < 60; ++i) {
      const uint16_t s = static_cast<uint16_t>(rng() % 500);
      all.push_back(s);
      (void)nbeststartpointlist_Add(&l, i, s, static_cast<uint16_t>(i), 0);
    }
    std::sort(all.begin(), all.end());
    all.resize(capacity);
    nbeststartpointlist_Sort(&l);
    std::vector<uint16_t> got;
    while (l.count != 0) {
      NBestStartPoint b;
      nbeststartpointlist_GetBest(&b, &l);
      got.push_back(b.score);
      nbeststartpointlist_RemoveBest(&l);
    }
    EXPECT_EQ(got, all) << seed;
    nbeststartpointlist_Terminate(&l, &heap.Allocator());
  }
}

// Seeded inserts and removals at both ends equal a sorted multiset; a full
// heap drops its maximum for a new entry.
TEST(DeltaHeap, EqualsASortedOracle) {
  TestHeap heap;
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    std::mt19937 rng(seed);
    const uint16_t capacity = static_cast<uint16_t>(1 + rng() % 9);
    deltalist h;
    ASSERT_FALSE(deltalist_Init(&h, &heap.Allocator(), capacity));
    std::multiset<uint16_t> oracle;
    for (uint32_t step = 0; step < 300; ++step) {
      const uint32_t op = rng() % 4;
      if (op <= 1) {
        const uint16_t k = static_cast<uint16_t>(rng() % 50);
        if ((oracle.size() + 1) / 2 >= capacity && !oracle.empty()) oracle.erase(std::prev(oracle.end()));
        oracle.insert(k);
        deltalist_Insert(&h, DeltaEntry{k, 0, step});
      } else {
        DeltaEntry e;
        const bool got = op == 2 ? deltalist_RemoveMin(&h, &e) : deltalist_RemoveMax(&h, &e);
        ASSERT_EQ(got, !oracle.empty()) << seed << " " << step;
        if (!got) continue;
        auto it = op == 2 ? oracle.begin() : std::prev(oracle.end());
        ASSERT_EQ(e.key, *it) << seed << " " << step;
        oracle.erase(it);
      }
      ASSERT_EQ(h.count, oracle.size());
      ASSERT_EQ(h.nodes, (oracle.size() + 1) / 2);
      ASSERT_EQ(h.half, oracle.size() % 2);
      if (!oracle.empty()) {
        ASSERT_EQ(deltalist_Min(&h)->key, *oracle.begin());
      }
    }
    deltalist_Free(&h, &heap.Allocator());
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

class Extractor : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(backtracemanager_Create(&heap.Allocator(), &store, 6, 4)); }
  void TearDown() override {
    backtracemanager_Free(store);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  uint32_t Unit(uint32_t node, int16_t score, uint32_t predecessor) {
    uint8_t p[6];
    std::memcpy(p, &node, 4);
    std::memcpy(p + 4, &score, 2);
    uint32_t id = 0;
    EXPECT_FALSE(backtracemanager_AddBacktrace(store, p, predecessor, &id));
    return id;
  }
  // Two frames of two competing word ends each:
  //   frame 0: a1 (10) and a2 (14) after the start;
  //   frame 1: b1 (20) after a1 and b2 (23) after a2.
  void TwoGroups() {
    Unit(0xFFFFFF, 0, kBtNoPredecessor);
    ASSERT_FALSE(backtracemanager_IncrementFrame(store));
    backtracemanager_StartGroup(store);
    a1 = Unit(1, 10, 0);
    a2 = Unit(2, 14, 0);
    ASSERT_FALSE(backtracemanager_IncrementFrame(store));
    backtracemanager_StartGroup(store);
    b1 = Unit(3, 20, a1);
    b2 = Unit(4, 23, a2);
    ASSERT_FALSE(backtracemanager_IncrementFrame(store));
  }
  struct Hyp {
    uint32_t score;
    std::vector<uint32_t> units;
    std::vector<uint32_t> ends;
    bool operator==(const Hyp& o) const { return score == o.score && units == o.units && ends == o.ends; }
  };
  std::vector<Hyp> Extract(uint16_t n, const std::vector<NBestStartPoint>& starts) {
    nbestextr* x = nullptr;
    EXPECT_FALSE(nbestextr_Create(&heap.Allocator(), 0, n, store, 4, 0, 0, &x));
    for (const NBestStartPoint& s : starts)
      (void)nbeststartpointlist_Add(nbestextr_GetStartPointList(x), s.unit, s.score, s.key, 1);
    btnbestresultlist* list = nullptr;
    EXPECT_FALSE(btnbestresultlist_Create(&heap.Allocator(), n, &list));
    nbestextr_SetResultList(x, list);
    EXPECT_FALSE(nbestextr_Process(x)) << err_LastInfo().text;
    std::vector<Hyp> out;
    for (uint32_t r = 0; r < list->count; ++r) {
      Hyp h;
      h.score = list->records[r]->score;
      uint32_t previous = 0;
      for (uint32_t w = 0; w < list->records[r]->nbrWords; ++w) {
        h.units.push_back(list->records[r]->words[w].unit);
        h.ends.push_back(list->records[r]->words[w].endFrame);
        EXPECT_EQ(list->records[r]->words[w].startFrame, previous);
        previous = list->records[r]->words[w].endFrame;
      }
      out.push_back(h);
    }
    btnbestresultlist_Free(list);
    nbestextr_Free(x);
    return out;
  }
  TestHeap heap;
  backtracemanager* store = nullptr;
  uint32_t a1 = 0, a2 = 0, b1 = 0, b2 = 0;
};

// The four combinations in the order of their totals: 20, 23 (b2 for b1),
// 24 (a2 for a1), 27 (both swapped).
TEST_F(Extractor, CompetitorsInOrderOfTheirTotals) {
  TwoGroups();
  const std::vector<Hyp> got = Extract(5, {{b1, 20, 1}});
  const std::vector<Hyp> want = {
      {20, {a1, b1}, {0, 1}}, {23, {a1, b2}, {0, 1}}, {24, {a2, b1}, {0, 1}}, {27, {a2, b2}, {0, 1}}};
  EXPECT_EQ(got.size(), 4u) << "the heap runs dry before N";
  for (size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
    EXPECT_EQ(got[i].score, want[i].score) << i;
    EXPECT_EQ(got[i].units, want[i].units) << i;
    EXPECT_EQ(got[i].ends, want[i].ends) << i;
  }
  EXPECT_EQ(Extract(2, {{b1, 20, 1}}).size(), 2u);
}

// Competitors that tie with the path's units: every combination once. The
// entry a hypothesis derives from leaves the heap before the entries
// derived from it, so an equal key among them cannot be removed in its place.
TEST_F(Extractor, TiedCompetitorsGiveEveryCombinationOnce) {
  Unit(0xFFFFFF, 0, kBtNoPredecessor);
  ASSERT_FALSE(backtracemanager_IncrementFrame(store));
  backtracemanager_StartGroup(store);
  a1 = Unit(1, 10, 0);
  a2 = Unit(2, 10, 0);
  ASSERT_FALSE(backtracemanager_IncrementFrame(store));
  backtracemanager_StartGroup(store);
  b1 = Unit(3, 20, a1);
  b2 = Unit(4, 23, a2);
  const std::vector<Hyp> got = Extract(6, {{b1, 20, 1}});
  std::set<std::vector<uint32_t>> seen;
  for (const Hyp& h : got) EXPECT_TRUE(seen.insert(h.units).second) << "a combination came twice";
  EXPECT_EQ(seen, (std::set<std::vector<uint32_t>>{{a1, b1}, {a2, b1}, {a1, b2}, {a2, b2}}));
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[3].score, 23u);
}

TEST_F(Extractor, EdgeCases) {
  TwoGroups();
  EXPECT_TRUE(Extract(3, {}).empty());  // no start point: no record
  // A start point whose group holds only itself: one hypothesis.
  backtracemanager_StartGroup(store);
  const uint32_t alone = Unit(5, 30, b1);
  backtracemanager_StartGroup(store);
  ASSERT_FALSE(backtracemanager_IncrementFrame(store));
  const std::vector<Hyp> got = Extract(1, {{alone, 30, 1}});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].units, (std::vector<uint32_t>{a1, b1, alone}));
  EXPECT_EQ(got[0].ends, (std::vector<uint32_t>{0, 1, 2}));
  // A start point ties with a heap entry: the start point comes first.
  const std::vector<Hyp> tie = Extract(2, {{b1, 20, 1}, {alone, 23, 2}});
  ASSERT_EQ(tie.size(), 2u);
  EXPECT_EQ(tie[1].units.back(), alone);
}

}  // namespace
