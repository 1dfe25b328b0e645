// The second-pass context builder of FST contexts: after a first FST pass it
// turns what the search found into a small search grammar for a second FST
// pass, an in-memory builder context over the same acoustic model and a
// copy of the first pass's HMM dictionary. In N-best mode the N best word
// sequences become one path each (shared prefixes, optional silence at both
// ends) and the first pass's N-best result goes back to its context; in
// lattice mode the search lattice, closed into its word-level rescoring
// form, becomes the grammar. Both expand their units across words.
#ifndef ORVEX_SECONDPASS_FST_DP_FST_CTX_BUILDER_H
#define ORVEX_SECONDPASS_FST_DP_FST_CTX_BUILDER_H

#include <cstdint>

#include "secondpass/second_pass_builder.h"

namespace orvex {

class BuilderContext;
class FST;
class FSTBuild;
class FSTNBest;
class FSTSearch;
class FSTStatePool;
class IAcMod;
class hmmdict;
struct FSTNBestWord;

// Context parameter that picks the mode: 2 lattice, any other value N-best.
constexpr uint32_t kSecondPassLatticeMode = 2;
// Modes of AddWordSequence: tag markers as epsilon-input arcs that output
// their label, or left out.
constexpr uint32_t kWordSequenceWithTags = 0;
constexpr uint32_t kWordSequenceWordsOnly = 1;
// The grammar's initial and final states.
constexpr uint32_t kGrammarStart = 0;
constexpr uint32_t kGrammarEnd = 1;

// Adds one word sequence as a path of HMM arcs from start to *end (none:
// the state where the path ends is handed out there), reusing the arcs of
// shared prefixes; new states are numbered from *nextFree on. The first and
// last HMMs of the sequence become triphones with the given outer units.
Error FstDpFstCtxBuilder_AddWordSequence(FSTBuild* build, hmmdict* dict, uint16_t leftUnit, uint16_t rightUnit,
                                         uint16_t boundaryUnit, const FSTNBestWord* words, uint32_t nbrWords,
                                         uint32_t start, uint32_t* end, uint32_t* nextFree, int32_t wordWeight,
                                         uint32_t mode);

// A new second-pass grammar: initial state 0 and final state 1, both
// tagged, each with a label-0 self-loop; new states are numbered from 2.
Error FstDpFstCtxBuilder_NewGrammar(OOCAllocator& alloc, FSTStatePool* pool, FSTBuild** out);

// Hands the first pass's N best sequences back to its FST context as an
// N-best result; with unitsFrom, every word also gets the speech units of
// its HMMs in that dictionary.
Error FstDpFstCtxBuilder_HandBackNBest(OOCAllocator& alloc, FSTNBest* nbest, IContext* ctx, const hmmdict* unitsFrom);

class FstDpFstCtxBuilder : public SecondPassCtxBuilder {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& own, FstDpFstCtxBuilder** out);
  explicit FstDpFstCtxBuilder(OOCAllocator* own) : SecondPassCtxBuilder(own) {}

  // decoder must be a finished FST decoder; N is the number of first-pass
  // sequences the N-best mode keeps.
  Error Build(IDynProg* decoder, uint32_t nbest) override;

  BuilderContext* BorrowBuilderContext() const;

 private:
  Error BuildNBest(FSTSearch* search, IContext* ctx, IAcMod* acmod, uint32_t nbest, hmmdict** dict, FST** fst);
  Error BuildLattice(FSTSearch* search, IAcMod* acmod, hmmdict** dict, FST** fst);
  // The expansion across words of source (released), normalised.
  Error Expand(FST* source, hmmdict* dict, IAcMod* acmod, FST** out);
};

}  // namespace orvex

#endif
