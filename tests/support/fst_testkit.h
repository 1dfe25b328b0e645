// Test kit for FST code: a plain description of an FST (FstDesc), a seeded
// random generator, building an FSTBuild from a description and reading any
// FST back into one, and a path enumerator for small acyclic FSTs.
#ifndef ORVEX_TESTS_SUPPORT_FST_TESTKIT_H
#define ORVEX_TESTS_SUPPORT_FST_TESTKIT_H

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fst/fst.h"
#include "fst/fst_build.h"
#include "platform/allocator.h"
#include "platform/object.h"

namespace orvex {

struct FstArcDesc {
  uint32_t from;
  uint32_t to;
  int32_t input;
  int32_t output;
  FSTWeight weight;
  bool operator==(const FstArcDesc& o) const {
    return from == o.from && to == o.to && input == o.input && output == o.output &&
           weight == o.weight;
  }
};

struct FstStateDesc {
  uint32_t flags = 0;  // state-flag bits only
  FSTWeight finalWeight = 0;
};

// States are listed by id; an id absent from `states` has no state.
struct FstDesc {
  uint32_t initial = FSTNoStateId;
  uint32_t type = FSTTypeTransducer;
  std::map<uint32_t, FstStateDesc> states;
  std::vector<FstArcDesc> arcs;  // in the order they are added
};

struct RandomFstOptions {
  uint32_t states = 8;
  uint32_t maxArcsPerState = 3;
  uint32_t alphabet = 3;        // labels 0 .. alphabet - 1
  bool acyclic = true;          // arcs only go to higher ids
  bool selfLoops = false;       // cyclic FSTs may get self-loops
  bool epsilons = false;        // input and output -2 may occur
  bool weights = false;         // arc and final weights in [-maxWeight, maxWeight]
  int32_t maxWeight = 100;
  bool acceptor = false;        // output equals input
  double finalRatio = 0.3;
};

// A seeded random FST; state 0 is initial, the last state is final.
FstDesc RandomFstDesc(uint32_t seed, const RandomFstOptions& options);

// Builds an FSTBuild from a description (states first, then arcs in order).
Ref<FSTBuild> BuildFst(OOCAllocator& heap, const FstDesc& desc);

// Reads any FST into a description through the FST interface (FetchState of
// every id up to GetMaxStateId; arcs in the order of each state, epsilons first).
FstDesc ReadFst(FST* fst);

// The part of an FST reachable from its initial state, renumbered densely
// in breadth-first order, as a decoder walks it; with dropSelfLoops the
// self-loops are left out.
FstDesc ReachableFst(FST* fst, bool dropSelfLoops = false);

using LabelString = std::vector<int32_t>;
using PathMap = std::map<std::pair<LabelString, LabelString>, int64_t>;
// For a small acyclic FST: every (input string, output string) of a path
// from the initial state to a final state, epsilons skipped, with the
// smallest sum of arc weights and final weight.
PathMap EnumeratePaths(FST* fst);

std::string DescribeFst(const FstDesc& desc);

}  // namespace orvex

#endif
