// A phrase grammar over a word list, compiled by the engine's own context
// compiler into an FST context stream that vx_CreateCtx loads: any one word
// of the list, or, for each sequence rule, min..max words of the rule's set
// (a digit string of three to seven digits, say), or no word at all (silence
// alone is a complete path, so that an utterance without speech gets no
// hypothesis). Words are given as orthographies with phonetic transcriptions
// in the model's alphabet; every word boundary is a tagged state, so that
// silence may come between words and around the phrase.
#ifndef ORVEX_TOOLS_MODELKIT_WORD_GRAMMAR_H
#define ORVEX_TOOLS_MODELKIT_WORD_GRAMMAR_H

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "interfaces/iacmod.h"

namespace orvex {

struct GrammarWord {
  std::string orthography;
  std::vector<std::string> transcriptions;  // phonetic text, one per pronunciation
};

// min..max words (1 <= min <= max <= kGrammarMaxSequence), each one of the
// listed words (indices into the word list).
struct GrammarSequence {
  uint32_t min = 1, max = 1;
  std::vector<uint32_t> words;
};

constexpr uint32_t kGrammarMaxSequence = 64;
// The word penalty that stands for the model's own word transition penalty.
constexpr int32_t kGrammarModelPenalty = INT32_MIN;

// Compiles the grammar over the loaded model into the bytes of a context
// stream. A word or rule that cannot be used is a data error whose
// text names it (a transcription outside the model's alphabet, an index
// past the list, an empty set, a bad length range). Every word costs
// wordPenalty (in the decoder's cost units) on entry: a positive one keeps
// short words from filling pauses.
Error CompileWordGrammar(OOCAllocator& a, IAcMod* acmod, const std::vector<GrammarWord>& words,
                         const std::vector<GrammarSequence>& sequences, int32_t wordPenalty,
                         std::vector<uint8_t>* context);

}  // namespace orvex

#endif
