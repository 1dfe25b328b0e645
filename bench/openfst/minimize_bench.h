// OpenFst side of the minimisation benchmark, compiled apart from the
// project's headers (OpenFst's <fst/...> headers share names with fst/).
#ifndef ORVEX_BENCH_OPENFST_MINIMIZE_BENCH_H
#define ORVEX_BENCH_OPENFST_MINIMIZE_BENCH_H

#include <cstdint>

namespace openfst_minimize_bench {

// The target of arc k of state s, or -1 when the state has no such arc.
using TargetFn = int64_t (*)(uint32_t state, uint32_t arc, void* data);

// A StdVectorFst acceptor: arc k of state s has label k + 1 and weight 0;
// state s is final when final(s) holds.
void* Build(uint32_t states, uint32_t arcsPerState, TargetFn target, bool (*final)(uint32_t), void* data);
// Minimises a copy; returns its number of states.
uint32_t MinimizeCopy(const void* fst);
void Destroy(void* fst);

}  // namespace openfst_minimize_bench

#endif
