// OpenFst side of the grammar compiler benchmark, compiled apart from the
// project's headers (OpenFst's <fst/...> headers share names with fst/).
#ifndef ORVEX_BENCH_OPENFST_COMPOSE_BENCH_H
#define ORVEX_BENCH_OPENFST_COMPOSE_BENCH_H

#include <cstdint>

namespace openfst_compose_bench {

// The lexicon closure (word w spelled by labels[offsets[w] .. offsets[w+1]),
// its first arc carrying the word) and a one-state word-loop grammar over
// the same words, both StdVectorFst; labels and words are shifted by one
// since OpenFst's 0 is epsilon.
void* Build(uint32_t words, const uint16_t* labels, const uint32_t* offsets);
// Walks the delayed ComposeFst of lexicon and grammar breadth first over
// every reachable state and arc; returns the number of states.
uint64_t WalkCompose(void* pair);
void Destroy(void* pair);

}  // namespace openfst_compose_bench

#endif
