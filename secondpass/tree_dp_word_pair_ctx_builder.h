// The word-pair second-pass context builder of tree contexts: after a
// first tree pass the best complete leaves of the tree give the N best term
// sequences; each, bracketed by the tree context's start and end words,
// becomes a chain of the word graph with one node per pronunciation of
// every word, and the expanded graph a word-pair context whose word ids
// translate back to the tree context's.
#ifndef ORVEX_SECONDPASS_TREE_DP_WORD_PAIR_CTX_BUILDER_H
#define ORVEX_SECONDPASS_TREE_DP_WORD_PAIR_CTX_BUILDER_H

#include <cstdint>

#include "secondpass/second_pass_builder.h"

namespace orvex {

class WordPairContext;

class TreeDpWordPairCtxBuilder : public SecondPassCtxBuilder {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& own, TreeDpWordPairCtxBuilder** out);
  explicit TreeDpWordPairCtxBuilder(OOCAllocator* own) : SecondPassCtxBuilder(own) {}

  // decoder must be a tree decoder after its last frame (before its
  // clean-up); N is how many leaves the graph takes. No qualifying leaf:
  // success without a context.
  Error Build(IDynProg* decoder, uint32_t nbest) override;

  WordPairContext* BorrowWordPairContext() const;
};

}  // namespace orvex

#endif
