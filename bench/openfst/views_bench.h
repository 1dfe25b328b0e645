// OpenFst side of the view benchmark, compiled apart from the project's
// headers (OpenFst's <fst/...> headers share names with the fst/ directory).
#ifndef ORVEX_BENCH_OPENFST_VIEWS_BENCH_H
#define ORVEX_BENCH_OPENFST_VIEWS_BENCH_H

#include <cstdint>

namespace openfst_views_bench {

// One arc of the shared test graph: input -2 is an epsilon.
struct ArcSpec {
  uint32_t target;
  int32_t input;
  int32_t output;
  int32_t weight;
};
using ArcFn = ArcSpec (*)(uint32_t state, uint32_t arc);

// A StdVectorFst with the given shape; state s is final when s % 10 == 0.
void* Build(uint32_t states, uint32_t arcsPerState, ArcFn arc);
// Removes the epsilons of a copy and walks the result; returns a checksum.
uint64_t RmEpsilonAndWalk(const void* fst);
// Sorts the arcs of a copy by input label and walks the result.
uint64_t ArcSortAndWalk(const void* fst);
void Destroy(void* fst);

}  // namespace openfst_views_bench

#endif
