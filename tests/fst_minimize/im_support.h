// Shared helpers of the incremental-minimisation tests: sequences as plain
// triples, the accepted set read off the tables, and the table invariants.
#ifndef ORVEX_TESTS_FST_MINIMIZE_IM_SUPPORT_H
#define ORVEX_TESTS_FST_MINIMIZE_IM_SUPPORT_H

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "fst/minimize/fst_incremental_minimization.h"
#include "platform/object.h"

namespace orvex {

using Triple = std::array<int32_t, 3>;  // input, output, weight
using Seq = std::vector<Triple>;
using SeqSet = std::set<Seq>;

// A sequence of acceptor elements (output = input, weight 0) from labels.
Seq Labels(std::initializer_list<int32_t> labels);
std::vector<FSTSequenceElement> Elements(const Seq& seq);

Ref<FSTIncrementalMinimization> MakeIm(OOCAllocator& heap);
Ref<FSTIncrementalMinimization> LoadIm(OOCAllocator& heap, const std::vector<uint8_t>& bytes);

void Add(FSTIncrementalMinimization* im, const Seq& seq);
// Removes by a pattern of alternatives per position; returns the count.
uint32_t Remove(FSTIncrementalMinimization* im, const std::vector<std::vector<Triple>>& pattern,
                bool exact, std::vector<int32_t>* labels = nullptr);
bool Accepts(FSTIncrementalMinimization* im, const Seq& seq);

// Every sequence from state 0 to the final sink or a final state.
SeqSet Accepted(const FSTIncrementalMinimization* im);

// The table invariants. Always: every listed arc has exactly one live prefix
// entry and every live entry names a listed arc; every live entry sits in the
// bucket of its key, buckets hold live entries only; reachable registered
// states are chain states; no in-degree is below the listed arcs entering
// its state. With strict (adds and exact removals only): reachable in-degrees
// are exact and a state of in-degree above 1 has exactly one arc.
void ExpectInvariants(const FSTIncrementalMinimization* im, bool strict);

std::vector<uint8_t> Store(FSTIncrementalMinimization* im);
// The stored form with the scratch arc (arc 0) zeroed: every lookup writes
// the element it looks for into that arc.
std::vector<uint8_t> StoreWithoutScratch(FSTIncrementalMinimization* im);

}  // namespace orvex

#endif
