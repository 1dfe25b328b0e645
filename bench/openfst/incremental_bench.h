// OpenFst side of the incremental-minimisation benchmark, compiled apart
// from the project's headers.
#ifndef ORVEX_BENCH_OPENFST_INCREMENTAL_BENCH_H
#define ORVEX_BENCH_OPENFST_INCREMENTAL_BENCH_H

#include <cstdint>

namespace openfst_incremental_bench {

// Builds the trie of n words (word k is labels[starts[k]] .. labels[starts[k
// + 1] - 1], labels from 1) as a StdVectorFst, minimises it once and returns
// the number of states of the result.
uint32_t BuildAndMinimize(const int32_t* labels, const uint32_t* starts, uint32_t n);

}  // namespace openfst_incremental_bench

#endif
