// A tree context for tree-decoder benchmarks: the pronunciation tree
// "sil w sil" of a word list, every word its own three-state HMM (states
// 4 + 3w to 6 + 3w) below the silence root (states 1-3), and a lexicon of
// the words' HMM-state pronunciations with a pause word after them, the
// start and end word of the tree's term sequences.
#ifndef ORVEX_BENCH_TREE_LIST_CONTEXT_H
#define ORVEX_BENCH_TREE_LIST_CONTEXT_H

#include <vector>

#include "acmod/hmmdict.h"
#include "acmod/tdtree.h"
#include "bench/bench_context.h"
#include "context/tree/ictx_tree.h"
#include "decoder/tree/tree_dp.h"
#include "platform/containers/element_array.h"

namespace orvex {

class TreeListContext : public BenchContext, public ICtxTree {
 public:
  TreeListContext() : BenchContext(VX_DPID_TREE) {}
  ~TreeListContext() {
    tdtree::Free(tree);
    if (dict != nullptr) hmmdict::Free(dict);
  }
  void* GetDpInterface() override { return static_cast<ICtxTree*>(this); }
  hmmdict* BorrowHmmDict() override { return dict; }
  tdtree* BorrowTdTree() override { return tree; }
  const uint32_t* BorrowBeginOfWords() override { return bow.data(); }
  const TreeCtxInfo* BorrowInfo() override { return &info; }
  const void* BorrowLex() override { return lex.data(); }
  uint32_t CalcAccuracy() override { return 0; }

  Error Build(OOCAllocator& a, uint32_t words) {
    VX_TRY(hmmdict::Create(a, &model, 0, 4, 1024, &dict));
    VX_TRY(tdtree::Create(a, 0, &tree));
    tree->dict = dict;
    const uint16_t sil[3] = {1, 2, 3};
    uint16_t id = 0;
    VX_TRY(dict->InsertStateSequence(sil, 3, &id));
    tdnode* root = tree->Root();
    for (uint32_t w = 0; w < words; ++w) {
      const uint16_t st[3] = {static_cast<uint16_t>(4 + 3 * w), static_cast<uint16_t>(5 + 3 * w),
                              static_cast<uint16_t>(6 + 3 * w)};
      VX_TRY(dict->InsertStateSequence(st, 3, &id));
      tdnode* children = nullptr;
      VX_TRY(tree->AllocateNodeAndFreePrevious_(w, root, &children));
      children[w] = tdnode{};
      children[w].value = kTdTreeNoChildren;
      children[w].hmmId = id;
      root->count = static_cast<uint16_t>(w + 1);
    }
    for (uint32_t w = 0; w < words; ++w) {
      tdnode* node = &root->children[w];
      tdnode* leaf = nullptr;
      VX_TRY(tree->AllocateNodeAndFreePrevious_(0, node, &leaf));
      leaf[0].value = static_cast<int32_t>(w);
      leaf[0].hmmId = 0;
      node->count = 1;
    }
    // The lexicon in its 16-bit form: per word one pronunciation of kind 2
    // (HMM states), the pause last.
    const uint32_t W = words + 1;
    for (uint32_t w = 0; w <= W; ++w) bow.push_back(W + 1 + w);
    for (uint32_t w = 0; w < W; ++w) {
      bow.push_back(static_cast<uint32_t>(lex.size()));
      lex.push_back(2);
      for (uint16_t s = 0; s < 3; ++s) lex.push_back(static_cast<uint16_t>(w < words ? 4 + 3 * w + s : 1 + s));
    }
    bow.push_back(static_cast<uint32_t>(lex.size()));
    info = TreeCtxInfo{3 * W, W, W, words, words, 0};
    return kOk;
  }

  hmmdict* dict = nullptr;
  tdtree* tree = nullptr;
  std::vector<uint32_t> bow;
  std::vector<uint16_t> lex;
  TreeCtxInfo info{};
};

// The tree decoder over such a context, frames that are all speech and
// the costs of ListCosts (the caller sets costs.frame and clears the cache
// before each frame).
struct TreeListDecoder {
  ~TreeListDecoder() {
    if (dp != nullptr) (void)OOC_PlacementDeleteObject(*alloc, dp);
    fastallo_Terminate(&blocks);
    ElementArray::Delete(frames);
  }
  Error Init(OOCAllocator& a, uint32_t words, uint32_t frameCount, uint32_t accuracy, uint32_t beam) {
    alloc = &a;
    ctx.config.params[0x154D5340u] = accuracy;
    ctx.config.params[0x17DF0963u] = beam;
    ctx.config.params[0x16EF5416u] = 0;
    VX_TRY(ctx.Build(a, words));
    dcf = costs.Funcs();
    VX_TRY(ElementArray::Create(a, a, frameCount, 1, &frames));
    for (uint32_t t = 0; t < frameCount; ++t) {
      const uint8_t speech = 0x80;
      VX_TRY(frames->AppendCopy(&speech));
    }
    fastallo_Init(&blocks, &a, kTdTreeChunkBytes);
    return TreeDp::Create(a, a, &blocks, nullptr, &ctx, &dcf, frames, &dp);
  }

  OOCAllocator* alloc = nullptr;
  TreeListContext ctx;
  ListCosts costs;
  DistCalcFunc dcf{};
  ElementArray* frames = nullptr;
  fastallo blocks{};
  TreeDp* dp = nullptr;
};

}  // namespace orvex

#endif
