// OpenFst side of the FST core benchmark, compiled apart from the project's
// headers (OpenFst's <fst/...> headers share names with the fst/ directory).
#ifndef ORVEX_BENCH_OPENFST_VECTOR_FST_BENCH_H
#define ORVEX_BENCH_OPENFST_VECTOR_FST_BENCH_H

#include <cstdint>

namespace openfst_bench {

using TargetFn = uint32_t (*)(uint32_t state, uint32_t arc);
using LabelFn = int32_t (*)(uint32_t state, uint32_t arc);

// A StdVectorFst with the given shape; state s is final when s % 10 == 0.
void* Build(uint32_t states, uint32_t arcsPerState, TargetFn target, LabelFn label);
// Visits every state (final weight and arcs); returns the sum of targets.
uint64_t Walk(void* fst);
using OrderFn = uint32_t (*)(uint32_t step);
// Walk, visiting state order(i) at step i of `steps`.
uint64_t WalkInOrder(void* fst, uint32_t steps, OrderFn order);
void Destroy(void* fst);

}  // namespace openfst_bench

#endif
