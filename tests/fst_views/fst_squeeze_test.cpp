/*
 * Runs the in-place squeeze on small transducers and checks that it merges parallel arcs without
 * changing what the transducer maps or costs. Each path test records the path map first, squeezes
 * the same build, then enumerates again, so the order matters. Hand-made cases pin arc counts and
 * new state ids, random ones check the result as a whole, and a last test makes allocations fail.
 */
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "fst/fst_squeeze.h"
#include "views_support.h"

namespace orvex {

namespace {

constexpr uint32_t F = FSTFlagStateIsFinal;
constexpr int32_t Eps = FSTEpsilonId;

struct SqueezeTest : ViewsTest {
  void Squeeze(FSTBuild* b) {
    FSTSqueezeBfsContext* c = nullptr;
    ASSERT_EQ(FSTSqueezeBfsContext::Create(A(), A(), b, &c).code, 0u);
    // A failed Run is reported without leaving the helper, so the context is still deleted.
    EXPECT_EQ(c->Run().code, 0u);
    OOC_DeleteRaw(A(), c);
  }
};

TEST_F(SqueezeTest, ParallelArcs) {
  // Arcs read {from, to, input, output, weight}. In the first case 0 reaches 5 and 6 by equal
  // 1:9/0 arcs, so one arc is left and the new state carries both 2:2 and 3:3.
  struct Case {
    const char* name;
    FstDesc fst;
    size_t arcsLeft;      // arcs of state 0 (epsilon arcs included) after the squeeze
    size_t mergedArcs;    // arcs of the new state, when one is made
  } cases[] = {
      {"two non-final targets merge",
       DescOfArcs({{0, 5, 1, 9, 0}, {0, 6, 1, 9, 0}, {5, 7, 2, 2, 0}, {6, 7, 3, 3, 0}},
           {{0, {}}, {5, {}}, {6, {}}, {7, {F, 0}}}),
       1, 2},
      {"targets of different final weights stay apart",
       DescOfArcs({{0, 5, 1, 9, 0}, {0, 6, 1, 9, 0}}, {{0, {}}, {5, {F, 1}}, {6, {F, 2}}}), 2, 0},
      {"three parallel arcs make one state",
       DescOfArcs({{0, 1, 1, 1, 0}, {0, 2, 1, 1, 0}, {0, 3, 1, 1, 0}, {1, 4, 2, 2, 0}, {2, 4, 3, 3, 0}, {3, 4, 4, 4, 0}},
           {{0, {}}, {1, {}}, {2, {}}, {3, {}}, {4, {F, 0}}}),
       1, 3},
      {"parallel epsilon arcs merge",
       DescOfArcs({{0, 1, Eps, Eps, 2}, {0, 2, Eps, Eps, 2}, {1, 3, 2, 2, 0}, {2, 3, 3, 3, 0}},
           {{0, {}}, {1, {}}, {2, {}}, {3, {F, 0}}}),
       1, 2},
      {"no parallel arcs: unchanged",
       DescOfArcs({{0, 1, 1, 1, 0}, {0, 2, 1, 1, 1}, {0, 3, 2, 1, 0}}, {{0, {}}, {1, {F, 0}}, {2, {F, 0}}, {3, {F, 0}}}),
       3, 0},
  };
  for (const Case& c : cases) {
    Ref<FSTBuild> b = BuildFst(A(), c.fst);
    PathMap before = EnumeratePaths(b.Get());
    uint32_t maxBefore = 0, maxAfter = 0;
    ASSERT_EQ(b->GetMaxStateId(&maxBefore).code, 0u);
    Squeeze(b.Get());
    ASSERT_EQ(b->GetMaxStateId(&maxAfter).code, 0u);
    StateView s0 = Fetch(b.Get(), 0);
    EXPECT_EQ(s0.epsilonArcs.size() + s0.arcs.size(), c.arcsLeft) << c.name;
    // A new state takes the next free id: 7 becomes 8 in the first case. With three parallel arcs
    // 4 becomes 5, so one state replaces all three targets, not one per pair.
    EXPECT_EQ(maxAfter, c.mergedArcs != 0 ? maxBefore + 1 : maxBefore) << c.name;
    if (c.mergedArcs != 0) {
      StateView m = Fetch(b.Get(), maxAfter);
      EXPECT_EQ(m.epsilonArcs.size() + m.arcs.size(), c.mergedArcs) << c.name;
    }
    EXPECT_EQ(EnumeratePaths(b.Get()), before) << c.name;
  }
}

// Random loop-free transducers with many parallel arcs keep their paths,
// and no reachable state keeps two parallel arcs.
TEST_F(SqueezeTest, KeepsPathsOfRandomFsts) {
  RandomFstOptions o;
  o.states = 8;
  o.alphabet = 2;
  o.maxArcsPerState = 4;
  o.epsilons = true;
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    FstDesc d = RandomFstDesc(seed, o);
    Ref<FSTBuild> b = BuildFst(A(), d);
    PathMap before = EnumeratePaths(b.Get());
    Squeeze(b.Get());
    ASSERT_EQ(EnumeratePaths(b.Get()), before) << "seed " << seed;
    FstDesc after = ReadFst(b.Get());
    std::set<uint32_t> reachable = {0};
    // Passes repeat until none adds a state, since an arc may be listed before the one that makes
    // its source reachable.
    for (bool grew = true; grew;) {
      grew = false;
      for (const FstArcDesc& arc : after.arcs)
        if (reachable.count(arc.from) != 0 && reachable.insert(arc.to).second) grew = true;
    }
    // The target id is left out of the key: arcs count as parallel when labels, weight and the
    // target's flags and final weight agree, even if they lead to different states.
    std::set<std::tuple<uint32_t, int32_t, int32_t, int32_t, uint32_t, FSTWeight>> seen;
    for (const FstArcDesc& arc : after.arcs) {
      if (reachable.count(arc.from) == 0) continue;
      uint32_t flags = 0;
      FSTWeight fw = 0;
      ASSERT_EQ(b->GetStateFlags(arc.to, &flags).code, 0u);
      ASSERT_EQ(b->GetFinalStateWeight(arc.to, &fw).code, 0u);
      ASSERT_TRUE(seen.insert({arc.from, arc.input, arc.output, arc.weight, flags, fw}).second)
          << "seed " << seed << "\n" << DescribeFst(after);
    }
  }
}

TEST_F(SqueezeTest, AllocationFailures) {
  FstDesc d = DescOfArcs({{0, 1, 1, 1, 0}, {0, 2, 1, 1, 0}, {0, 3, 1, 1, 0}, {1, 4, 2, 2, 0}, {2, 4, 3, 3, 0}, {3, 4, 4, 4, 0}},
                  {{0, {}}, {1, {}}, {2, {}}, {3, {}}, {4, {F, 0}}});
  AllocFailureSweepLeaksOnly([&](OOCAllocator& heap) -> Error {
    // Declared before the try block so that the build outlives the context, which is deleted
    // before the return releases it.
    Ref<FSTBuild> b;
    try {
      b = BuildFst(heap, d);
    } catch (...) {
      return err_GenerateErrorResource();
    }
    FSTSqueezeBfsContext* c = nullptr;
    Error err = FSTSqueezeBfsContext::Create(heap, heap, b.Get(), &c);
    if (!err) err = c->Run();
    OOC_DeleteRaw(heap, c);
    return err;
  });
}

}  // namespace

}  // namespace orvex
