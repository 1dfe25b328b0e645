// OpenFst side of the grammar tools benchmark, compiled apart from the
// project's headers (OpenFst's <fst/...> headers share names with fst/).
#ifndef ORVEX_BENCH_OPENFST_GRAMMAR_TOOLS_BENCH_H
#define ORVEX_BENCH_OPENFST_GRAMMAR_TOOLS_BENCH_H

#include <cstdint>

namespace openfst_grammar_tools_bench {

// The same grammar as the context compiler's run: a lexicon transducer
// (word w spelled by labels[offsets[w] .. offsets[w+1]), the word and the
// penalty on its first arc) composed with a word-list grammar (one arc per
// word from the start to one final state), then label-encoded,
// determinised, minimised and decoded. Labels and words are shifted by one
// since OpenFst's 0 is epsilon. Returns the number of states of the result.
uint32_t ComposeDeterminizeMinimize(uint32_t words, const uint16_t* labels, const uint32_t* offsets, float penalty);

}  // namespace openfst_grammar_tools_bench

#endif
