// The tree context's accuracy estimate against small trees counted by hand.
#include <gtest/gtest.h>

#include <vector>

#include "context/tree/tree_accuracy.h"
#include "support/test_heap.h"

using namespace orvex;

namespace {

struct Tree {
  explicit Tree(uint32_t type) {
    EXPECT_FALSE(hmmdict::Create(heap.Allocator(), nullptr, 0, 4, 4, &d));
    EXPECT_FALSE(tdtree::Create(heap.Allocator(), type, &t));
    t->dict = d;
  }
  ~Tree() {
    tdtree::Free(t);
    hmmdict::Free(d);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  void Add(std::vector<uint16_t> states) {
    tdnode* n = t->Root();
    ASSERT_FALSE(t->InsertTrans_(2, states.data(), states.data() + states.size(), &n));
  }
  TestHeap heap;
  hmmdict* d = nullptr;
  tdtree* t = nullptr;
};

TEST(TreeAccuracy, HandCountedChain) {
  // Root (HMM 0, two states) -> HMM 0 -> HMM 1. From the root with 12
  // frames: 65536 + (65536 [10 left] + 43959 [8 left]) = 175031.
  for (uint32_t type : {0u, 1u, 2u, 3u}) {
    Tree t(type);
    t.Add({1, 2, 3, 4});
    EXPECT_EQ(TreeContext_CalcNrNodesFix(*t.t->Root(), *t.d, 12), 175031u);
    const uint32_t a = (175031u >> 16) + 135;
    EXPECT_EQ(TreeContext_CalcAccuracy(*t.t, *t.d), type == 1 || type == 2 ? a + (a >> 1) : a) << type;
  }
}

TEST(TreeAccuracy, FramesRunOutAndWidestBranchCounts) {
  // Root with three two-state children, the middle one with a chain of six
  // more: 12 frames reach depth 5 below the root only.
  Tree t(0);
  t.Add({1, 2});
  t.Add({3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  t.Add({17, 18});
  // The middle child and its chain: 10, 8, 6, 4 and 2 frames left; the node
  // after those has none left and is not counted.
  const uint32_t chain = 65536 + 43959 + 29486 + 19778 + 13266;
  const uint32_t root = 65536 + 65536 + chain + 65536;
  EXPECT_EQ(TreeContext_CalcNrNodesFix(*t.t->Root(), *t.d, 12), root);
  EXPECT_EQ(TreeContext_CalcAccuracy(*t.t, *t.d), (root >> 16) + 135);
  // One frame left is not enough for a two-state HMM: only its own weight.
  EXPECT_EQ(TreeContext_CalcNrNodesFix(t.t->Root()->children[1], *t.d, 2), 13266u);
}

TEST(TreeAccuracy, LexicalTreeHandCountedChain) {
  // Root (HMM 0, one state) -> [1 2] -> [3 4], the last a word end without
  // children. From the root with 12 frames: 65536 + (65536 [11 left] +
  // 53674 [9 left]) = 184746.
  for (uint8_t type : {uint8_t(0), uint8_t(1)}) {
    TestHeap heap;
    hmmdict* d = nullptr;
    ASSERT_FALSE(hmmdict::Create(heap.Allocator(), nullptr, 0, 4, 4, &d));
    const uint16_t rootState = 0;
    uint16_t rootId = 0;
    ASSERT_FALSE(d->InsertStateSequence(&rootState, 1, &rootId));
    const uint8_t empty[16] = {type, 0, 2, 0, 1, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
    lextree* t = nullptr;
    ASSERT_FALSE(lextree::CreateFromBuffer(heap.Allocator(), empty, sizeof empty, d, &t));
    const uint16_t states[] = {1, 2, 3, 4};
    lextreenode* end = nullptr;
    ASSERT_FALSE(t->AddPronounciation(states, 4, kLexTreeModeStates, &end));
    const uint32_t a = (184746u >> 16) + 135;
    EXPECT_EQ(LexTreeContext_CalcAccuracy(*t, *d), type == 1 ? a + (a >> 1) : a) << int(type);
    lextree::Free(t);
    hmmdict::Free(d);
  }
}

}  // namespace
