// The word-pair second-pass context builder of FST contexts: after a first
// FST pass its N best word sequences become a word graph (each sequence a
// chain of its own between two pause brackets, optional pauses between
// words), which is expanded so that every word copy has one neighbour on
// each side and then turned into a word-pair context whose pronunciations
// carry the neighbours' units as cross-word contexts. The first pass's
// N-best result, with the speech units of every word, goes back to its
// context.
#ifndef ORVEX_SECONDPASS_FST_DP_WORD_PAIR_CTX_BUILDER_H
#define ORVEX_SECONDPASS_FST_DP_WORD_PAIR_CTX_BUILDER_H

#include <cstdint>

#include "secondpass/second_pass_builder.h"
#include "secondpass/word_pair_graph.h"

namespace orvex {

class FSTNBest;
class IAcMod;
class SpTree2;
class WordPairContext;
class hmmdict;
struct FSTNBestWord;

class FstDpWordPairCtxBuilder : public SecondPassCtxBuilder {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& own, FstDpWordPairCtxBuilder** out);
  explicit FstDpWordPairCtxBuilder(OOCAllocator* own) : SecondPassCtxBuilder(own) {}

  // decoder must be a finished FST decoder; N is how many first-pass
  // sequences the graph takes.
  Error Build(IDynProg* decoder, uint32_t nbest) override;

  WordPairContext* BorrowWordPairContext() const;

 private:
  // Writes the sequences into a word graph and expands it.
  Error MakeGraph(const FSTNBestWord** table, SpTree2** out);
  // Destroys the graph.
  Error MakeContext(IContext* ctx, IAcMod* acmod, const hmmdict* dict, const FSTNBestWord* const* table,
                    SpTree2* graph, uint32_t nbest, int32_t penalty);
};

}  // namespace orvex

#endif
