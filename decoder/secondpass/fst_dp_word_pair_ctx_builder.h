// The word-pair second-pass context builder of FST contexts: after a first
// FST pass its N best word sequences become a word graph (each sequence a
// chain of its own between two pause brackets, optional pauses between
// words), which is expanded so that every word copy has one neighbour on
// each side and then turned into a word-pair context whose pronunciations
// carry the neighbours' units as cross-word contexts. The first pass's
// N-best result, with the speech units of every word, goes back to its
// context.
#ifndef ORVEX_DECODER_SECONDPASS_FST_DP_WORD_PAIR_CTX_BUILDER_H
#define ORVEX_DECODER_SECONDPASS_FST_DP_WORD_PAIR_CTX_BUILDER_H

#include <cstdint>

#include "decoder/idynprog.h"
#include "platform/object.h"

namespace orvex {

class FSTNBest;
class IAcMod;
class SpTree2;
class WordPairContext;
class hmmdict;
struct FSTNBestWord;

// Word properties of the built contexts: a word the root leads to, a word
// that may end the utterance, an output word.
constexpr uint16_t kWpPropAfterRoot = 0x0001;
constexpr uint16_t kWpPropFinal = 0x0002;
constexpr uint16_t kWpPropOutput = 0x0080;

class FstDpWordPairCtxBuilder : public Object, public IDynProgBuilder {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& own, FstDpWordPairCtxBuilder** out);
  explicit FstDpWordPairCtxBuilder(OOCAllocator* own) : m_pAlloc(own) {}
  ~FstDpWordPairCtxBuilder() override;

  // decoder must be a finished FST decoder; N is how many first-pass
  // sequences the graph takes.
  Error Build(IDynProg* decoder, uint32_t nbest) override;
  IResult* BorrowResult() override { return nullptr; }
  IContext* BorrowContext() override;
  Object* CastToObject() override { return this; }

  WordPairContext* BorrowWordPairContext() const { return m_pContext; }

 private:
  Error ReleaseContext();
  // Writes the sequences into a word graph and expands it.
  Error MakeGraph(const FSTNBestWord** table, SpTree2** out);
  Error MakeContext(IContext* ctx, IAcMod* acmod, const hmmdict* dict, const FSTNBestWord* const* table,
                    SpTree2* graph, uint32_t nbest, int32_t penalty);

  OOCAllocator* m_pAlloc;
  WordPairContext* m_pContext = nullptr;
  FSTNBest* m_pNBest = nullptr;  // borrowed from the search
};

}  // namespace orvex

#endif
