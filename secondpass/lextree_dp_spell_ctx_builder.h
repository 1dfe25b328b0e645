// The second-pass context builder of spelled letters. After the first
// spelling pass (a lexical-tree search over a letter loop) it takes the N
// best letter sequences, collects the time segments in which the leading
// hypotheses placed real letters, prunes near duplicates, groups what is
// left into letter positions and makes a second-pass spelling context that
// carries them, the confidence and score of the best hypothesis and the
// first-pass context's lexical-tree and word-pair contexts.
#ifndef ORVEX_SECONDPASS_LEXTREE_DP_SPELL_CTX_BUILDER_H
#define ORVEX_SECONDPASS_LEXTREE_DP_SPELL_CTX_BUILDER_H

#include <cstdint>

#include "secondpass/lextree_dp_base_ctx_builder.h"

namespace orvex {

class Pass2SpellContext;

class LexTreeDpSpellCtxBuilder : public LexTreeDpBaseCtxBuilder {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& own, LexTreeDpSpellCtxBuilder** out);
  explicit LexTreeDpSpellCtxBuilder(OOCAllocator* own) : LexTreeDpBaseCtxBuilder(own) {}

  // decoder must be a first-pass spelling decoder after EndUtterance; N is
  // how many letter sequences are extracted (at most 65535 are). A pass
  // without result builds no context, with success.
  Error Build(IDynProg* decoder, uint32_t nbest) override;

  Pass2SpellContext* BorrowSpellContext() const;
};

}  // namespace orvex

#endif
