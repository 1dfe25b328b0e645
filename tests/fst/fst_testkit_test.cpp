// Checks of the FST test kit itself: the OpenFst adapter's text round trip
// and the path enumerator.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <tuple>

#include "support/fst_openfst.h"
#include "support/fst_testkit.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

TEST(FstTestKit, OpenFstTextRoundTripKeepsLabelsWeightsAndFinals) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    RandomFstOptions o;
    // Even seeds are acyclic; seed 3 alone is an acceptor.
    o.acyclic = seed % 2 == 0;
    o.epsilons = true;
    o.weights = true;
    o.acceptor = seed == 3;
    FstDesc desc = RandomFstDesc(seed, o);
    FstDesc back = openfst::FromText(
        openfst::Run("fstcompile --keep_state_numbering $IN | fstprint", openfst::ToText(desc)));
    // Set by hand so that the type plays no part in the comparison.
    back.type = desc.type;
    // fstprint lists arcs state by state; compare as sets per state.
    auto key = [](FstDesc s) {
      // Compares all five fields, so parallel arcs get one order on both sides.
      std::sort(s.arcs.begin(), s.arcs.end(), [](const FstArcDesc& a, const FstArcDesc& b) {
        return std::tie(a.from, a.to, a.input, a.output, a.weight) <
               std::tie(b.from, b.to, b.input, b.output, b.weight);
      });
      return DescribeFst(s);
    };
    EXPECT_EQ(key(back), key(desc)) << seed;
  }
  EXPECT_EQ(openfst::ToText(FstDesc{}), "");
  FstDesc negative;
  negative.initial = 0;
  negative.states[0] = {};
  // A label of -1 has no text form here and is refused by an exception.
  negative.arcs.push_back({0, 0, -1, 1, 0});
  EXPECT_THROW(openfst::ToText(negative), std::invalid_argument);
}

// Epsilons drop out of the strings, so three paths share the pair ({1}, {2}), with the weights 2,
// 9 and 7; the minimum 2 is kept. A path's weight is the sum over its arcs plus the weight of the
// final state it ends in: the direct arc gives 0 + 5 = 5.
TEST(FstTestKit, PathEnumeratorTakesMinimumPerStringPair) {
  TestHeap heap;
  FstDesc desc;
  desc.initial = 0;
  for (uint32_t s = 0; s < 4; ++s) desc.states[s] = {};
  desc.states[3] = {FSTFlagStateIsFinal, 5};
  desc.states[1] = {FSTFlagStateIsFinal, -1};
  desc.arcs = {{0, 1, 1, 2, 3}, {1, 3, FSTEpsilonId, FSTEpsilonId, 1}, {0, 2, 1, FSTEpsilonId, 0},
               {2, 3, FSTEpsilonId, 2, 2}, {0, 3, 4, 4, 0}};
  Ref<FSTBuild> fst = BuildFst(heap.Allocator(), desc);
  PathMap paths = EnumeratePaths(fst.Get());
  PathMap expected = {
      {{{1}, {2}}, 2},   // 0-1 final: 3 - 1; via 1-3: 3 + 1 + 5; via 2: 0 + 2 + 5
      {{{4}, {4}}, 5},
  };
  EXPECT_EQ(paths, expected);
}

}  // namespace

}  // namespace orvex
