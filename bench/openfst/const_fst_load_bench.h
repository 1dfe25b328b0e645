// OpenFst side of the FST context benchmark, compiled apart from the
// project's headers (OpenFst's <fst/...> headers share names with fst/).
#ifndef ORVEX_BENCH_OPENFST_CONST_FST_LOAD_BENCH_H
#define ORVEX_BENCH_OPENFST_CONST_FST_LOAD_BENCH_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace openfst_bench {

// One arc in OpenFst's numbering: labels from 1, 0 is epsilon.
struct PlainArc {
  int from, to, ilabel, olabel;
};

// The stored bytes of a ConstFst over the tropical semiring holding the
// arcs (weight One), with states 0 .. states - 1, the start and one final
// state (weight One).
std::string ConstFstBytes(const std::vector<PlainArc>& arcs, int states, int start, int final);

// Reads a stored ConstFst from bytes in memory and fetches the arcs of its
// start state; *heldBytes gets the heap bytes the read FST holds. Returns
// the number of arcs of the start state, or -1 when the bytes do not read.
int64_t ReadToFirstState(const std::string& bytes, size_t* heldBytes);

}  // namespace openfst_bench

#endif
