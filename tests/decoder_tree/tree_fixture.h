// Fixtures of the tree-decoder tests: a tree context over a hand-built
// pronunciation tree and HMM dictionary, scripted costs, frames with a flag
// byte, and the exhaustive Viterbi over every root-to-leaf path.
#ifndef ORVEX_TESTS_DECODER_TREE_TREE_FIXTURE_H
#define ORVEX_TESTS_DECODER_TREE_TREE_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "acmod/hmmdict.h"
#include "acmod/tdtree.h"
#include "component/audio_type.h"
#include "context/tree/ictx_tree.h"
#include "decoder/scripted_costs.h"
#include "decoder/tree/tree_dp.h"
#include "decoder/tree/tree_histogram.h"
#include "decoder/viterbi_oracle.h"
#include "platform/containers/element_array.h"
#include "support/recognizer_doubles.h"
#include "support/stub_acmod.h"
#include "support/test_heap.h"

namespace orvex {

class FakeTreeContext : public FakeContext, public ICtxTree {
 public:
  FakeTreeContext() : FakeContext(VX_DPID_TREE, "tree") {
    acmod = &model;
    config.params[kTreeParamAccuracy] = 1000000;
    config.params[kTreeParamBeamWidth] = 10000;
    config.params[kDpParamTrailingSilenceMs] = 0;
    config.params[0x154D53EEu] = 10;
  }
  void* GetDpInterface() override { return static_cast<ICtxTree*>(this); }
  hmmdict* BorrowHmmDict() override { return dict; }
  tdtree* BorrowTdTree() override { return tree; }
  const uint32_t* BorrowBeginOfWords() override { return bow; }
  const TreeCtxInfo* BorrowInfo() override { return info; }
  const void* BorrowLex() override { return lex; }
  uint32_t CalcAccuracy() override { return 0; }

  StubAcMod model;
  hmmdict* dict = nullptr;
  tdtree* tree = nullptr;
  // The lexicon, for the tests that read it (none by default).
  const uint32_t* bow = nullptr;
  const TreeCtxInfo* info = nullptr;
  const void* lex = nullptr;
};

// A term sequence of the tree: its HMMs below the root, then a leaf (with
// the silence HMM 0) holding value; words in spoken order.
struct TreePath {
  std::vector<uint16_t> hmms;
  std::vector<uint32_t> words;
};

// One node of a tree as plain bytes, children in order: what a decode must
// leave as it found it.
inline void Snapshot(const tdnode& n, std::vector<uint8_t>* out) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&n);
  out->insert(out->end(), b, b + sizeof n);
  if ((n.count & 0x7FFF) == 0) return;
  for (uint32_t i = 0; i < n.ChildCount(); ++i) Snapshot(n.children[i], out);
}

class TreeDecodingTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Drop();
    EXPECT_EQ(ctx.refs, 0);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  OOCAllocator& A() { return heap.Allocator(); }
  void Drop() {
    if (dp != nullptr) {
      EXPECT_FALSE(OOC_PlacementDeleteObject(A(), dp));
    }
    dp = nullptr;
    tdtree::Free(ctx.tree);
    ctx.tree = nullptr;
    if (ctx.dict != nullptr) hmmdict::Free(ctx.dict);
    ctx.dict = nullptr;
    ElementArray::Delete(frames);
    frames = nullptr;
    if (type != nullptr) type->DecRefCount();
    type = nullptr;
    fastallo_Terminate(&blocks);
  }
  // HMM i of hmms gets id i (0 the silence of root and leaves).
  void Build(const std::vector<std::vector<uint16_t>>& hmmStates, const std::vector<TreePath>& paths) {
    hmms = hmmStates;
    ASSERT_FALSE(hmmdict::Create(A(), &ctx.model, 0, 4, 16, &ctx.dict));
    for (const auto& h : hmms) {
      uint16_t id = 0;
      ASSERT_FALSE(ctx.dict->InsertStateSequence(h.data(), static_cast<uint32_t>(h.size()), &id));
    }
    ASSERT_FALSE(tdtree::Create(A(), 0, &ctx.tree));
    ctx.tree->dict = ctx.dict;
    ctx.tree->Root()->hmmId = 0;
    this->paths = paths;
    for (const TreePath& p : paths) {
      tdnode* n = ctx.tree->Root();
      for (uint16_t h : p.hmms) n = Child(n, h);
      int32_t value = 0;
      if (p.words.size() == 1) {
        value = static_cast<int32_t>(p.words[0]);
      } else {
        uint32_t prev = kTdTreeNoPredecessor;
        for (uint32_t w : p.words) ASSERT_FALSE(ctx.tree->AddWordToBacktrace_(w, prev, &prev));
        value = ~static_cast<int32_t>(prev);
      }
      tdnode* a = nullptr;
      const uint32_t k = n->ChildCount();
      ASSERT_FALSE(ctx.tree->AllocateNodeAndFreePrevious_(k, n, &a));
      a[k].value = value;
      a[k].hmmId = 0;
      ++n->count;
    }
    ASSERT_FALSE(ElementArray::Create(A(), A(), 8, 8, &frames));
    ASSERT_FALSE(AudioType::Create(A(), A(), &type));
    ASSERT_FALSE(type->SetTypeSamples(16000, 10));
    fastallo_Init(&blocks, &A(), kTdTreeChunkBytes);
    dcf = costs.Funcs();
    ASSERT_FALSE(TreeDp::Create(A(), A(), &blocks, type, &ctx, &dcf, frames, &dp)) << err_LastInfo().text;
  }
  tdnode* Child(tdnode* n, uint16_t hmm) {
    for (uint32_t i = 0; i < n->ChildCount(); ++i)
      if (n->children[i].hmmId == hmm && (n->children[i].ChildCount() > 0 || n->children[i].IsOpenHmmNode()))
        return &n->children[i];
    tdnode* a = nullptr;
    const uint32_t k = n->ChildCount();
    EXPECT_FALSE(ctx.tree->AllocateNodeAndFreePrevious_(k, n, &a));
    a[k].value = kTdTreeNoChildren;
    a[k].hmmId = hmm;
    ++n->count;
    return &a[k];
  }
  // Frames from `from` on; a flag byte per frame (default speech).
  Error Frames(uint32_t T, uint32_t from = 0, const std::vector<uint8_t>& flags = {}) {
    for (uint32_t t = from; t < T; ++t) {
      uint8_t item[8] = {};
      item[0] = t < flags.size() ? flags[t] : 0x80;
      VX_TRY(frames->AppendCopy(item));
      costs.StartFrame(t);
      VX_TRY(dp->Process());
    }
    return kOk;
  }
  Error Decode(uint32_t T, const std::vector<uint8_t>& flags = {}) {
    VX_TRY(dp->InitNewUtterance(0));
    VX_TRY(Frames(T, 0, flags));
    return dp->EndUtterance();
  }
  // Per path that T frames can hold, the oracle's best over the root, the
  // path's HMMs and the leaf's silence. The search starts with the root's
  // first state scored 0 before the first frame, so that frame may already
  // advance into the second state: the oracle runs T + 1 frames, the first
  // at no cost.
  std::vector<Hyp> Oracle(uint32_t T) {
    const CostFn cost = [this](uint32_t t, uint32_t id) { return t == 0 ? int16_t{0} : costs.cost(t - 1, id); };
    Grammar g;
    g.hmms = hmms;
    std::vector<Hyp> out;
    for (const TreePath& p : paths) {
      std::vector<FstArcDesc> arcs;
      arcs.push_back({0, 0, 0, 0, 0});
      for (uint16_t h : p.hmms) arcs.push_back({0, 0, h, 0, 0});
      arcs.push_back({0, 0, 0, 1, 0});
      Hyp h;
      if (!AlignPath(g, arcs, T + 1, cost, &h)) continue;
      h.words = p.words;
      out.push_back(h);
    }
    std::sort(out.begin(), out.end(),
              [](const Hyp& a, const Hyp& b) { return a.cost != b.cost ? a.cost < b.cost : a.words < b.words; });
    return out;
  }
  uint32_t ActiveNodes() const { return wheelex_NumberOfItems(&dp->Wheel()); }

  TestHeap heap;
  FakeTreeContext ctx;
  std::vector<std::vector<uint16_t>> hmms;
  std::vector<TreePath> paths;
  ElementArray* frames = nullptr;
  ScriptedCosts costs;
  DistCalcFunc dcf{};
  fastallo blocks{};
  AudioType* type = nullptr;
  TreeDp* dp = nullptr;
};

}  // namespace orvex

#endif
