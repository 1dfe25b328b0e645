// The base of the second-pass context builders of the lexical-tree decoder
// (word-pair and spelling): the N-best extraction over the decoder's
// backtrace store. The level-2 exits of the dummy nodes that may end the
// utterance become one backtrace group each (the best exit a start point),
// the extractor derives the N best word-end sequences from them, and every
// word of a result is given its grammar node.
#ifndef ORVEX_SECONDPASS_LEXTREE_DP_BASE_CTX_BUILDER_H
#define ORVEX_SECONDPASS_LEXTREE_DP_BASE_CTX_BUILDER_H

#include <cstdint>

#include "decoder/tree/tree_nbest.h"
#include "secondpass/second_pass_builder.h"

namespace orvex {

class LexTreeDp;

class LexTreeDpBaseCtxBuilder : public SecondPassCtxBuilder {
 public:
  explicit LexTreeDpBaseCtxBuilder(OOCAllocator* own) : SecondPassCtxBuilder(own) {}

  // The N best results of a finished decoder, from the builder's
  // allocator (the caller frees them): each result's score is absolute and
  // corrected by the word penalties of the best result's real words; its
  // words name their grammar nodes (the first word field), and a word on a
  // null node ends where it begins, with the next word beginning there.
  Error BuildNBest(LexTreeDp* dp, uint16_t nbest, btnbestresultlist** out);
  // The same for a requested count (at most 65535 are extracted), with
  // null in *out when the pass has no result.
  Error BuildNBestOrNone(LexTreeDp* dp, uint32_t nbest, btnbestresultlist** out);
};

// The lexical-tree decoder of a finished first pass; an internal error
// when decoder is not one.
Error BorrowLexTreeFirstPass(IDynProg* decoder, IContext** ctx, LexTreeDp** dp);

}  // namespace orvex

#endif
