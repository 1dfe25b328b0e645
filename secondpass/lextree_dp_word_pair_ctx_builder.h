// The word-pair second-pass context builder of lexical-tree contexts: the
// N best word sequences of a lexical-tree pass (its backtrace N best, null
// nodes left out), each between the grammar's start node and its stop
// node, become chains of the word graph with one node per lexical-tree
// word end of every word's grammar node; the expanded graph becomes a
// word-pair context whose word ids translate back to grammar node ids.
#ifndef ORVEX_SECONDPASS_LEXTREE_DP_WORD_PAIR_CTX_BUILDER_H
#define ORVEX_SECONDPASS_LEXTREE_DP_WORD_PAIR_CTX_BUILDER_H

#include <cstdint>

#include "secondpass/lextree_dp_base_ctx_builder.h"

namespace orvex {

class WordPairContext;

class LexTreeDpWordPairCtxBuilder : public LexTreeDpBaseCtxBuilder {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& own, LexTreeDpWordPairCtxBuilder** out);
  explicit LexTreeDpWordPairCtxBuilder(OOCAllocator* own) : LexTreeDpBaseCtxBuilder(own) {}

  // decoder must be a lexical-tree decoder after EndUtterance; N is how
  // many sequences the graph takes. No result: success without a context.
  Error Build(IDynProg* decoder, uint32_t nbest) override;

  WordPairContext* BorrowWordPairContext() const;
};

}  // namespace orvex

#endif
