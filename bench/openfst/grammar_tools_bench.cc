/*
 * Runs a whole grammar build in one call: lexicon and word list are composed, and the result is
 * determinised and minimised as an acceptor over label pairs. All machines are locals, so nothing
 * outlives the call but the state count.
 */
#include "grammar_tools_bench.h"

#include <fst/arcsort.h>
#include <fst/compose.h>
#include <fst/determinize.h>
#include <fst/encode.h>
#include <fst/minimize.h>
#include <fst/vector-fst.h>

namespace openfst_grammar_tools_bench {

uint32_t ComposeDeterminizeMinimize(uint32_t words, const uint16_t* labels, const uint32_t* offsets, float penalty) {
  fst::StdVectorFst lexicon;
  lexicon.AddState();
  lexicon.SetStart(0);
  lexicon.SetFinal(0, 0);
  for (uint32_t w = 0; w < words; ++w) {
    int from = 0;
    for (uint32_t k = offsets[w]; k < offsets[w + 1]; ++k) {
      const bool first = k == offsets[w], last = k + 1 == offsets[w + 1];
      const int to = last ? 0 : lexicon.AddState();
      lexicon.AddArc(from, fst::StdArc(labels[k] + 1, first ? static_cast<int>(w) + 1 : 0, first ? penalty : 0, to));
      from = to;
    }
  }
  fst::ArcSort(&lexicon, fst::StdOLabelCompare());
  fst::StdVectorFst grammar;
  grammar.AddState();
  grammar.AddState();
  grammar.SetStart(0);
  grammar.SetFinal(1, 0);
  // The grammar has no arc out of state 1, so exactly one word is accepted. This keeps the
  // composition free of cycles although the lexicon loops through state 0, and determinisation
  // ends.
  for (uint32_t w = 0; w < words; ++w) grammar.AddArc(0, fst::StdArc(w + 1, w + 1, 0, 1));
  fst::ArcSort(&grammar, fst::StdILabelCompare());
  fst::StdVectorFst composed;
  fst::Compose(lexicon, grammar, &composed);
  // Each input and output pair becomes one label, while weights stay on the arcs. Decoding needs
  // this same codex, as it holds the table of pairs.
  fst::EncodeMapper<fst::StdArc> codex(fst::kEncodeLabels, fst::ENCODE);
  fst::Encode(&composed, &codex);
  fst::StdVectorFst det;
  fst::Determinize(composed, &det);
  fst::Minimize(&det);
  fst::Decode(&det, codex);
  return static_cast<uint32_t>(det.NumStates());
}

}  // namespace openfst_grammar_tools_bench
