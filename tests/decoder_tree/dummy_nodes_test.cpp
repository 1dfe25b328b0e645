// Dummy-node managers: level-1 insertion, list merges, the silence and
// level-2 steps, grouping, and the maximum number of exits.
#include "decoder/tree/dummy_nodes.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "acmod/tdtree.h"
#include "support/test_heap.h"

using namespace orvex;

namespace {

using Entry = std::pair<uint32_t, int16_t>;  // key, score

std::vector<Entry> List(const dummynodeexit* l, uint16_t n) {
  std::vector<Entry> out;
  for (uint16_t i = 0; i < n; ++i) out.push_back({l[i].key, l[i].score});
  return out;
}

class DummyNodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fastallo_Init(&blocks, &heap.Allocator(), kTdTreeChunkBytes);
    ASSERT_FALSE(FsmDummyNodeManager::Create(heap.Allocator(), heap.Allocator(), &blocks, &m));
    m->SetMaxNrDummyNodeExits(3);
  }
  void TearDown() override {
    EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), m));
    fastallo_Terminate(&blocks);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  DummyNode* Add() {
    DummyNode* d = nullptr;
    EXPECT_FALSE(m->AddDummyNode(&d));
    return d;
  }
  void Fill(DummyNode* d, const std::vector<Entry>& l1) {
    for (const Entry& e : l1) m->AddTheoryToLevel1(d, e.second, e.first, e.first + 100, 0, kDummyNoFirstNull);
  }
  TestHeap heap;
  fastallo blocks{};
  FsmDummyNodeManager* m = nullptr;
};

TEST_F(DummyNodesTest, LevelOneInsertion) {
  struct Case {
    const char* what;
    Entry add;
    std::vector<Entry> want;
  };
  const std::vector<Entry> start = {{1, 10}, {2, 20}, {3, 30}};
  const std::vector<Case> cases = {
      {"new key inside: the worst falls off", {4, 15}, {{1, 10}, {4, 15}, {2, 20}}},
      {"same key as a worse entry replaces it", {3, 25}, {{1, 10}, {2, 20}, {3, 25}}},
      {"same key as a better entry is dropped", {1, 25}, {{1, 10}, {2, 20}, {3, 30}}},
      {"worse than a full list is dropped", {5, 31}, {{1, 10}, {2, 20}, {3, 30}}},
      {"equal to the worst replaces it when full", {5, 30}, {{1, 10}, {2, 20}, {5, 30}}},
      {"same key moved to the front", {2, 5}, {{2, 5}, {1, 10}, {3, 30}}},
  };
  for (const Case& c : cases) {
    DummyNode* d = Add();
    Fill(d, start);
    ASSERT_EQ(d->level1Count, 3u);
    m->AddTheoryToLevel1(d, c.add.second, c.add.first, 7, 0, kDummyNoFirstNull);
    EXPECT_EQ(List(d->level1, d->level1Count), c.want) << c.what;
  }
  // A list not yet full grows; a null-node count marks the node.
  DummyNode* d = Add();
  Fill(d, {{1, 10}});
  EXPECT_EQ(d->nullPassed, 0u);
  m->AddTheoryToLevel1(d, 12, 2, 9, 1, 0);
  EXPECT_EQ(List(d->level1, d->level1Count), (std::vector<Entry>{{1, 10}, {2, 12}}));
  EXPECT_EQ(d->level1[1].payload, 9u);
  EXPECT_EQ(d->level1[1].nullCount, 1u);
  EXPECT_EQ(d->nullPassed, 1u);
}

TEST_F(DummyNodesTest, Merges) {
  struct Case {
    const char* what;
    std::vector<Entry> first, second, want;
  };
  const std::vector<Case> cases = {
      {"equal heads: the second list first", {{1, 10}}, {{2, 10}}, {{2, 10}, {1, 10}}},
      {"a key already written is skipped", {{1, 10}, {2, 20}}, {{1, 15}, {3, 30}}, {{1, 10}, {2, 20}, {3, 30}}},
      {"the target holds the maximum", {{1, 1}, {2, 2}, {3, 3}}, {{4, 4}}, {{1, 1}, {2, 2}, {3, 3}}},
      {"an empty score ends a list", {{1, 10}, {2, kDummyEmptyScore}}, {}, {{1, 10}}},
      {"both empty", {}, {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<dummynodeexit> a, b, t(3);
    for (const Entry& e : c.first) a.push_back({e.first, e.second, 0, 0, 0});
    for (const Entry& e : c.second) b.push_back({e.first, e.second, 0, 0, 0});
    const uint16_t n = m->Merge(a.data(), uint16_t(a.size()), b.data(), uint16_t(b.size()), t.data());
    EXPECT_EQ(List(t.data(), n), c.want) << c.what;
  }
}

TEST_F(DummyNodesTest, SilenceAndLevelTwoSteps) {
  DummyNode* d = Add();
  DummyNode* empty = Add();
  DummyNode* e = Add();
  Fill(d, {{1, 10}, {2, 20}});
  Fill(e, {{5, 4}});
  // The level-1 word ends become silence exits with the pause cost added;
  // entries above the threshold are cut.
  m->ProcessSilence(5, 22);
  EXPECT_EQ(List(d->silence, d->silenceCount), (std::vector<Entry>{{1, 15}}));
  EXPECT_EQ(d->level2Count, 0u);
  EXPECT_EQ(m->SilenceExits(), 2u);
  // An offset of 0 adds nothing and cuts nothing.
  d->level1Count = 0;
  e->level1Count = 0;
  m->ProcessSilence(0, 0);
  EXPECT_EQ(List(d->silence, d->silenceCount), (std::vector<Entry>{{1, 15}}));
  // New word ends and silence merge into level 2; nodes without exits go
  // to the back, the best first score is the manager's.
  Fill(d, {{3, 12}});
  uint32_t withExits = 0;
  m->ProcessLevel2(&withExits);
  EXPECT_EQ(withExits, 2u);
  EXPECT_EQ(m->Node(2), empty);
  EXPECT_EQ(m->BestLevel2(), 9);  // 4 + the pause's 5
  EXPECT_EQ(List(d->level2, d->level2Count), (std::vector<Entry>{{3, 12}, {1, 15}}));
  // Silence pruning cuts behind the last entry within the threshold.
  m->PruneSilence(10);
  EXPECT_EQ(d->silenceCount, 0u);
  EXPECT_EQ(m->SilenceExits(), 1u);
  // A pause that pushes every entry above the threshold empties the list.
  d->level1Count = 0;
  e->level1Count = 0;
  m->ProcessSilence(100, 50);
  EXPECT_EQ(m->SilenceExits(), 0u);
  // Grouping: nodes with followers first, then by first level-2 score.
  d->hasFollowers = 1;
  e->hasFollowers = 1;
  d->level2Count = 1;
  d->level2[0].score = 3;
  e->level2Count = 1;
  e->level2[0].score = 8;
  uint32_t n = 0;
  m->GroupDummyNodesWithFollowers(&n);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(m->Node(0), d);
  EXPECT_EQ(m->Node(1), e);
  EXPECT_EQ(m->Node(2), empty);
  m->Clear(1);
  EXPECT_EQ(m->Count(), 1u);
  m->Clear(0);
  EXPECT_EQ(m->Count(), 0u);
  EXPECT_EQ(m->SilenceExits(), 0u);
}

TEST_F(DummyNodesTest, MaximumExitsAndLookAhead) {
  Add();
  m->SetMaxNrDummyNodeExits(3);  // the same maximum keeps the nodes
  EXPECT_EQ(m->Count(), 1u);
  m->SetMaxNrDummyNodeExits(8);  // another drops them all
  EXPECT_EQ(m->Count(), 0u);
  EXPECT_EQ(m->Capacity(), 0u);
  DummyNode* d = Add();
  for (uint32_t k = 0; k < 10; ++k) m->AddTheoryToLevel1(d, int16_t(100 - k), k, 0, 0, kDummyNoFirstNull);
  EXPECT_EQ(d->level1Count, 8u);
  EXPECT_EQ(d->level1[0].score, 91);
  uint8_t* bits = nullptr;
  ASSERT_FALSE(m->GetLookAhead(d, &bits));
  EXPECT_EQ(bits, nullptr);  // no size: no array
  m->SetLookAheadSizeInByte(5);
  ASSERT_FALSE(m->GetLookAhead(d, &bits));
  ASSERT_NE(bits, nullptr);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(bits[i], 0);
  uint8_t* again = nullptr;
  ASSERT_FALSE(m->GetLookAhead(d, &again));
  EXPECT_EQ(again, bits);
  // The array grows by 50 nodes at a time.
  for (int i = 1; i < 51; ++i) Add();
  EXPECT_EQ(m->Capacity(), 100u);
}

TEST(DummyNodesAlloc, FailedAllocationsLeakNothing) {
  EXPECT_GT(AllocFailureSweep([](OOCAllocator& alloc) -> Error {
              fastallo blocks{};
              fastallo_Init(&blocks, &alloc, kTdTreeChunkBytes);
              FsmDummyNodeManager* m = nullptr;
              Error e = FsmDummyNodeManager::Create(alloc, alloc, &blocks, &m);
              if (e == kOk) {
                m->SetMaxNrDummyNodeExits(20);  // blocks beyond the small lists
                m->SetLookAheadSizeInByte(4);
                DummyNode* d = nullptr;
                for (int i = 0; e == kOk && i < 60; ++i) e = m->AddDummyNode(&d);
                uint8_t* bits = nullptr;
                if (e == kOk) e = m->GetLookAhead(d, &bits);
                EXPECT_FALSE(OOC_PlacementDeleteObject(alloc, m));
              }
              fastallo_Terminate(&blocks);
              return e;
            }),
            0u);
}

}  // namespace
