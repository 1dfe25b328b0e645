// Adapter to OpenFst's command-line tools, run as subprocesses, used as an
// independent oracle. OpenFst's epsilon is label 0 and it refuses negative
// labels, so our labels L >= 0 are written as L + 1 and -2 as 0; weights are
// floats, so fixtures keep weights and path sums within +-2^24. A state is
// final in the text form exactly when it has the final flag. A missing tool
// throws (the test fails), it is never skipped.
#ifndef ORVEX_TESTS_SUPPORT_FST_OPENFST_H
#define ORVEX_TESTS_SUPPORT_FST_OPENFST_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/fst_testkit.h"

namespace orvex {

namespace openfst {

// OpenFst text form: the first line belongs to the initial state. An FST
// whose initial state is missing, or has no arcs and is not final, is empty.
std::string ToText(const FstDesc& desc);
// Parses fstprint output (numeric labels) back into a description.
FstDesc FromText(const std::string& text);

// Runs a shell pipeline of OpenFst tools; `input` is written to a file that
// the pipeline reads as $IN. Returns stdout; throws when a tool is missing
// or the pipeline fails.
std::string Run(const std::string& pipeline, const std::string& input);

// fstinfo's "name  value" lines as a map.
std::map<std::string, std::string> Info(const FstDesc& desc, const std::string& filters = "");

// fstcompile | fstconnect | fstprint: the trim part of an FST.
FstDesc Connect(const FstDesc& desc);

// True when fsttopsort reports the FST as cyclic.
bool TopSortSaysCyclic(const FstDesc& desc);

// A lexicon as a transducer from HMM labels to word ids: one path per word
// w (words[w], not empty) from state 0 back to it (0 is final), the word
// and the penalty wtp on its first arc.
FstDesc LexiconTransducer(const std::vector<std::vector<uint16_t>>& words, FSTWeight wtp);

// fstcompose of a (output-sorted) with b (input-sorted), printed back.
FstDesc Compose(const FstDesc& a, const FstDesc& b);

// fstreplace of the arcs of root whose output is `nonterminal` (one of our
// labels, used nowhere else) by guest; call and return arcs are epsilon on
// both sides. Printed back.
FstDesc Replace(const FstDesc& root, int32_t nonterminal, const FstDesc& guest);

// fstunion of a and b, printed back.
FstDesc Union(const FstDesc& a, const FstDesc& b);

// True when a and b hold the same set of (input, output) strings: both
// are label-encoded with one codex, epsilon-removed, determinised and given
// to fstequivalent.
bool SameLanguage(const FstDesc& a, const FstDesc& b);

// True when a and b hold the same weighted relation of (input, output)
// strings however their arcs align the two sides: both are synchronized
// (fstsynchronize, which needs bounded delay) and compared as SameLanguage
// does.
bool SameRelation(const FstDesc& a, const FstDesc& b);

}  // namespace openfst

}  // namespace orvex

#endif
