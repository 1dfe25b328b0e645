// Statistical-LM context streams from an ARPA back-off model and a
// pronunciation list over an acoustic model: the dictionary, the lexical
// tree of every pronunciation with the words ending at each node, the
// language-model buffer, flat prefilter rows, the orthographies and the
// decoder's parameters, as one stream that asr-recognize --context loads.
//
// Word ids: 0 is the silence word (the model's silence unit), 1 the
// sentence end </s> (the search never starts word 1, so it is scored after
// the last word but never spoken), then the pronounced words in the ARPA
// file's unigram order, then <s> and <unk>, which the context keeps as
// category words at the tail of its dictionary. <s> stands for a missing
// history.
#ifndef ORVEX_TOOLS_SLM_SLM_CONTEXT_WRITER_H
#define ORVEX_TOOLS_SLM_SLM_CONTEXT_WRITER_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "interfaces/iacmod.h"
#include "slm_writer.h"

namespace orvex {

struct SlmLexiconWord {
  std::string orthography;
  std::vector<std::string> transcriptions;  // phonetic text in the model's alphabet
};

// The decoder parameters the tool writes unless the caller overrides them.
std::map<uint32_t, uint32_t> SlmDefaultDecoderParams();

// The stream's bytes; throws std::runtime_error naming what is wrong (a word
// of the list outside the model, an ARPA word without a pronunciation other
// than <s>, </s> and <unk>, a transcription outside the model's alphabet, a
// refusal of the engine).
std::vector<uint8_t> WriteSlmContextStream(IAcMod* acmod, const ArpaModel& arpa,
                                           const std::vector<SlmLexiconWord>& lexicon,
                                           const std::map<uint32_t, uint32_t>& params);

}  // namespace orvex

#endif
