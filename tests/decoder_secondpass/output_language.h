// OpenFst oracle of the second-pass tests: whether two FSTs accept the same
// output strings (output projections, epsilon-removed and determinised,
// compared by fstequivalent). Output label 0 is no word here: it is made an
// epsilon before the comparison.
#ifndef ORVEX_TESTS_DECODER_SECONDPASS_OUTPUT_LANGUAGE_H
#define ORVEX_TESTS_DECODER_SECONDPASS_OUTPUT_LANGUAGE_H

#include <unistd.h>

#include <fstream>
#include <string>

#include "support/fst_openfst.h"
#include "support/fst_testkit.h"

namespace orvex {

inline FstDesc WordsOnly(FstDesc d) {
  for (FstArcDesc& arc : d.arcs) {
    if (arc.output == 0) arc.output = FSTEpsilonId;
    arc.weight = 0;
  }
  for (auto& s : d.states) s.second.finalWeight = 0;
  return d;
}

// "same" or "differ", from OpenFst.
inline std::string CompareOutputLanguages(const FstDesc& x, const FstDesc& y) {
  const std::string side = "/tmp/vx_outlang_" + std::to_string(getpid()) + ".txt";
  {
    std::ofstream f(side);
    f << openfst::ToText(WordsOnly(y));
  }
  const std::string project = " | fstproject --project_type=output | fstrmepsilon | fstdeterminize ";
  const std::string out = openfst::Run("fstcompile $IN" + project + "> $IN.a && fstcompile " + side + project +
                                           "> $IN.b && if fstequivalent $IN.a $IN.b; then echo same; else echo "
                                           "differ; fi; rm -f $IN.a $IN.b " + side,
                                       openfst::ToText(WordsOnly(x)));
  return out.substr(0, out.find('\n'));
}

}  // namespace orvex

#endif
