// OpenFst side of the stored-format benchmark, compiled apart from the
// project's headers (OpenFst's <fst/...> headers share names with fst/).
#ifndef ORVEX_BENCH_OPENFST_STORED_FST_BENCH_H
#define ORVEX_BENCH_OPENFST_STORED_FST_BENCH_H

#include <cstdint>
#include <string>

namespace openfst_bench {

// Reads a stored FST of any registered type from bytes in memory, walks
// every state reachable from the start depth-first (final weight and arcs)
// and frees it; returns the sum of the
// arc targets, or UINT64_MAX when the bytes do not read.
uint64_t ReadAndWalk(const std::string& bytes);

}  // namespace openfst_bench

#endif
