// The N-best word graph: pauses between words, degrees, and the expansion
// into one copy per pair of neighbours.
#include "decoder/tree/sp_tree.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "support/test_heap.h"

using namespace orvex;

namespace {

constexpr uint32_t kPause = 99;

// A graph from an edge list; node 1 is the pause word (data 7).
SpTree1* Graph(TestHeap& heap, uint32_t n, const std::vector<std::pair<uint32_t, uint32_t>>& edges,
               uint32_t spare = 8) {
  OOCAllocator& a = heap.Allocator();
  SpTree1* t = nullptr;
  EXPECT_FALSE(SpTree1::Create(a, a, &t));
  t->nodeCapacity = n + spare;
  t->linkCapacity = static_cast<uint32_t>(edges.size()) + 4 * spare;
  EXPECT_FALSE(a.CallocArray(t->nodeCapacity, &t->nodes));
  EXPECT_FALSE(a.CallocArray(t->linkCapacity, &t->links));
  t->nbrNodes = n;
  for (uint32_t i = 0; i < n; ++i) t->nodes[i] = SpTree1Node{i == 1 ? kPause : 10 + i, i == 1 ? 7 : i, kSpNoLink};
  // Links chained in the order given.
  std::vector<uint32_t> tail(n, kSpNoLink);
  for (const auto& e : edges) {
    t->links[t->nbrLinks] = SpLink{e.second, kSpNoLink};
    if (tail[e.first] == kSpNoLink) {
      t->nodes[e.first].firstLink = t->nbrLinks;
    } else {
      t->links[tail[e.first]].next = t->nbrLinks;
    }
    tail[e.first] = t->nbrLinks++;
  }
  return t;
}

std::vector<uint32_t> Followers(const SpTree1* t, uint32_t i) {
  std::vector<uint32_t> out;
  for (uint32_t l = t->nodes[i].firstLink; l != kSpNoLink; l = t->links[l].next) out.push_back(t->links[l].target);
  return out;
}

std::vector<uint32_t> Followers(const SpTree2* t, uint32_t c) {
  std::vector<uint32_t> out;
  for (uint32_t l = t->nodes[c].firstLink; l != kSpNoLink; l = t->links[l].next) out.push_back(t->links[l].target);
  return out;
}

TEST(SpTree1Test, PausesGoBetweenWordsAndTheirNonFinalFollowers) {
  TestHeap heap;
  // 0 -> 2, 3; 2 -> 4, 5 (5 final); 3 -> 5 only (final); 4 -> 6 (final).
  SpTree1* t = Graph(heap, 7, {{0, 2}, {0, 3}, {2, 4}, {2, 5}, {3, 5}, {4, 6}});
  ASSERT_FALSE(t->AddSilenceNodes());
  ASSERT_EQ(t->nbrNodes, 8u);  // one pause, behind node 2
  EXPECT_EQ(t->nodes[7].wordId, kPause);
  EXPECT_EQ(t->nodes[7].wordData, 7u);
  EXPECT_EQ(Followers(t, 2), (std::vector<uint32_t>{7, 4, 5}));  // the pause first
  EXPECT_EQ(Followers(t, 7), (std::vector<uint32_t>{4}));         // no final follower
  EXPECT_EQ(Followers(t, 3), (std::vector<uint32_t>{5}));         // only final followers: no pause
  EXPECT_EQ(Followers(t, 4), (std::vector<uint32_t>{6}));
  t->ComputeInOut();
  EXPECT_EQ(t->nodes[4].inDegree, 2u);
  EXPECT_EQ(t->nodes[2].outDegree, 3u);
  // Without room the graph stays as it was.
  SpTree1* full = Graph(heap, 7, {{0, 2}, {2, 4}, {4, 6}}, 0);
  EXPECT_TRUE(full->AddSilenceNodes());
  EXPECT_EQ(full->nbrNodes, 7u);
  EXPECT_EQ(Followers(full, 2), (std::vector<uint32_t>{4}));
  EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), full));
  EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), t));
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// Node 4 has two predecessors (2, 3) and three followers (5, 6, 7): six
// copies; the final word 8 has two predecessors: two copies without links.
TEST(SpTree2Test, OneCopyPerPairOfNeighbours) {
  TestHeap heap;
  SpTree1* t = Graph(heap, 9, {{0, 2}, {0, 3}, {2, 4}, {2, 8}, {3, 4}, {3, 8}, {4, 5}, {4, 6}, {4, 7}});
  t->ComputeInOut();
  SpTree2* x = nullptr;
  ASSERT_FALSE(SpTree2::Create(heap.Allocator(), heap.Allocator(), t, &x)) << err_LastInfo().text;
  auto copiesOf = [&](uint32_t i) {
    std::vector<uint32_t> c;
    for (uint32_t k = 0; k < x->nbrNodes; ++k)
      if (x->nodes[k].source == i && k != 0) c.push_back(k);
    return c;
  };
  const std::vector<uint32_t> c4 = copiesOf(4), c8 = copiesOf(8), c2 = copiesOf(2), c5 = copiesOf(5);
  EXPECT_EQ(c4.size(), 6u);
  EXPECT_EQ(c8.size(), 2u);
  for (uint32_t c : c8) EXPECT_TRUE(Followers(x, c).empty());
  EXPECT_EQ(c2.size(), 2u);  // one predecessor, two followers
  // Copy q + a x 3 + k of node 4 (a-th predecessor, k-th follower) links
  // to the copy of follower k reserved for node 4.
  for (uint32_t a = 0; a < 2; ++a)
    for (uint32_t k = 0; k < 3; ++k) {
      const std::vector<uint32_t> f = Followers(x, c4[0] + a * 3 + k);
      ASSERT_EQ(f.size(), 1u);
      EXPECT_EQ(x->nodes[f[0]].source, 5 + k);
    }
  // The start links to the copies of 2 and 3 reserved for it.
  const std::vector<uint32_t> start = Followers(x, 0);
  std::set<uint32_t> sources;
  for (uint32_t s : start) sources.insert(x->nodes[s].source);
  EXPECT_EQ(sources, (std::set<uint32_t>{2, 3}));
  EXPECT_EQ(start.size(), 4u);  // every copy of 2 and 3 (two followers each)
  // Node 2's copy before follower 4 reaches 4's copies of predecessor 2.
  const std::vector<uint32_t> f2 = Followers(x, c2[0]);
  ASSERT_EQ(f2.size(), 3u);
  for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(f2[k], c4[0] + k);
  EXPECT_EQ(c5.size(), 1u);
  EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), x));
  EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), t));
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(SpTree2Test, FailedAllocationsLeakNothing) {
  TestHeap fixture;
  SpTree1* t = Graph(fixture, 9, {{0, 2}, {0, 3}, {2, 4}, {2, 8}, {3, 4}, {3, 8}, {4, 5}, {4, 6}, {4, 7}});
  ASSERT_FALSE(t->AddSilenceNodes());
  t->ComputeInOut();
  EXPECT_GT(AllocFailureSweep([&](OOCAllocator& alloc) -> Error {
              SpTree2* x = nullptr;
              VX_TRY(SpTree2::Create(alloc, alloc, t, &x));
              return OOC_PlacementDeleteObject(alloc, x);
            }),
            0u);
  EXPECT_FALSE(OOC_PlacementDeleteObject(fixture.Allocator(), t));
}

}  // namespace
