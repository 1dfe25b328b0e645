/*
 * Checks the FST minimiser against hand-made cases with known merges, against OpenFst's command
 * line tools on random inputs, and under failing allocations. The fixture turns each result into a
 * counted reference and counts states by traversal, so the tests judge what is reached from the
 * initial state. The random comparison first drops repeated triples and trims, then encodes input
 * and result with one shared code table so that the tools can compare them as plain acceptors.
 */
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "fst/minimize/fst_minimize_batch.h"
#include "fst/fst_traverse.h"
#include "views_support.h"

namespace orvex {

namespace {

constexpr uint32_t F = FSTFlagStateIsFinal;

struct MinimizeTest : ViewsTest {
  // Adopt gets the address of m, not its value, so the pointer is read only after FSTMinimize has
  // filled it, whichever argument is evaluated first.
  Ref<FSTMapStates> Minimize(FST* fst) {
    FSTMapStates* m = nullptr;
    return Adopt(FSTMinimize(A(), fst, &m), &m);
  }
  uint32_t Reachable(FST* fst) {
    uint32_t counters[FSTCounterCount];
    EXPECT_EQ(FSTCount(A(), fst, counters).code, 0u);
    return counters[FSTCountStates];
  }
};

TEST_F(MinimizeTest, EdgeCases) {
  // States read {id, {flags, final weight}} and arcs {from, to, input, output, weight}.
  struct Case {
    const char* name;
    FstDesc fst;
    uint32_t reachable;  // after minimisation
    std::vector<std::pair<uint32_t, uint32_t>> merged;  // states sharing one representative
  } cases[] = {
      {"unique signatures keep the identity",
       DescOf({{0, {}}, {1, {}}, {2, {F, 0}}}, {{0, 1, 1, 1, 0}, {1, 2, 2, 2, 0}}), 3, {}},
      {"final states without arcs merge, final weights aside",
       DescOf({{0, {}}, {1, {F, 4}}, {2, {F, 9}}}, {{0, 1, 1, 1, 0}, {0, 2, 2, 2, 0}}), 2, {{2, 1}}},
      {"final and non-final do not merge",
       DescOf({{0, {}}, {1, {F, 0}}, {2, {}}}, {{0, 1, 1, 1, 0}, {0, 2, 2, 2, 0}}), 3, {}},
      {"weights and outputs tell states apart",
       DescOf({{0, {}}, {1, {}}, {2, {}}, {3, {F, 0}}},
            {{0, 1, 1, 1, 0}, {0, 2, 2, 2, 0}, {1, 3, 5, 5, 1}, {2, 3, 5, 5, 2}}),
       4, {}},
      {"equal self-loops merge",
       DescOf({{0, {}}, {1, {}}, {2, {}}, {3, {F, 0}}},
            {{0, 1, 1, 1, 0}, {0, 2, 2, 2, 0}, {1, 1, 7, 7, 0}, {2, 2, 7, 7, 0}, {1, 3, 5, 5, 0}, {2, 3, 5, 5, 0}}),
       3, {{2, 1}}},
      {"two equal cycles merge",
       DescOf({{0, {}}, {1, {}}, {2, {F, 0}}, {3, {}}, {4, {F, 0}}},
            {{0, 1, 1, 1, 0}, {0, 3, 2, 2, 0}, {1, 2, 5, 5, 0}, {2, 1, 6, 6, 0}, {3, 4, 5, 5, 0}, {4, 3, 6, 6, 0}}),
       3, {}},
  };
  for (const Case& c : cases) {
    Ref<FSTBuild> build = BuildFst(A(), c.fst);
    Ref<FSTMapStates> m = Minimize(build.Get());
    EXPECT_EQ(Reachable(m.Get()), c.reachable) << c.name;
    for (auto [x, y] : c.merged) EXPECT_EQ(m->GetMappedStateId(x), m->GetMappedStateId(y)) << c.name;
    // An empty merged list alone does not mean identity: the two equal cycles list no pairs but
    // shrink from 5 states to 3 ({0}, {1, 3}, {2, 4}). Only an unchanged count calls for each
    // state to map to itself.
    if (c.merged.empty() && c.reachable == c.fst.states.size()) {
      for (const auto& st : c.fst.states) EXPECT_EQ(m->GetMappedStateId(st.first), st.first) << c.name;
    }
    // Both arcs of the initial state now reach one representative.
    if (!c.merged.empty()) {
      StateView s0 = Fetch(m.Get(), 0);
      ASSERT_EQ(s0.arcs.size(), 2u);
      EXPECT_EQ(s0.arcs[0].target, s0.arcs[1].target) << c.name;
    }
  }
}

TEST_F(MinimizeTest, CyclicFlag) {
  // A self-loop does not count as a cycle: 1 -> 1 leaves the flag false, while 1 -> 0, which
  // closes a loop over two states, sets it.
  struct Case {
    FstDesc fst;
    bool cyclic;
  } cases[] = {
      {DescOf({{0, {}}, {1, {F, 0}}}, {{0, 1, 1, 1, 0}, {1, 1, 2, 2, 0}}), false},
      {DescOf({{0, {}}, {1, {F, 0}}}, {{0, 1, 1, 1, 0}, {1, 0, 2, 2, 0}}), true},
  };
  for (const Case& c : cases) {
    Ref<FSTBuild> build = BuildFst(A(), c.fst);
    FSTMinimizeDfsContext* ctx = nullptr;
    ASSERT_EQ(FSTMinimizeDfsContext::Create(A(), A(), build.Get(), 0, &ctx).code, 0u);
    ASSERT_EQ(ctx->Dfs().code, 0u);
    EXPECT_EQ(ctx->IsCyclic(), c.cyclic);
    // The context is a raw pointer, not a counted reference, so it is freed by hand with the
    // allocator that made it.
    OOC_DeleteRaw(A(), ctx);
  }
}

// Deterministic on (input, output, weight) triples: repeated triples of a
// state are dropped.
FstDesc Deterministic(FstDesc d, bool zeroFinals) {
  // The target is not part of the key, so of two arcs 0 -> 1 and 0 -> 2 with the same labels and
  // weight only the first stays.
  std::set<std::tuple<uint32_t, int32_t, int32_t, int32_t>> seen;
  std::vector<FstArcDesc> kept;
  for (const FstArcDesc& a : d.arcs)
    if (seen.insert({a.from, a.input, a.output, a.weight}).second) kept.push_back(a);
  d.arcs = kept;
  // The minimiser merges arcless final states even when their weights differ, as 4 and 9 do in
  // EdgeCases; fstminimize would keep them apart and the counts would not match.
  if (zeroFinals)
    for (auto& [id, st] : d.states) st.finalWeight = 0;
  return d;
}

// Each triple becomes one acceptor label, the same code for the same triple.
FstDesc Encode(const FstDesc& d, std::map<std::tuple<int32_t, int32_t, int32_t>, int32_t>& codes) {
  FstDesc e = d;
  e.type = FSTTypeAcceptor;
  for (FstArcDesc& a : e.arcs) {
    auto key = std::make_tuple(a.input, a.output, a.weight);
    // emplace keeps the code of a known triple and gives a new one the current table size: (1, 1,
    // 0) gets 0, (2, 2, 0) gets 1, and (1, 1, 0) again gets 0.
    auto it = codes.emplace(key, static_cast<int32_t>(codes.size())).first;
    a.input = a.output = it->second;
    // The weight now lives in the label, which leaves fstminimize no arc weights to push along the
    // paths.
    a.weight = 0;
  }
  return e;
}

uint32_t StatesOf(const std::string& info) {
  size_t at = info.find("# of states");
  if (at == std::string::npos) throw std::runtime_error("fstinfo: " + info);
  return static_cast<uint32_t>(std::stoul(info.substr(info.find_first_of("0123456789", at))));
}

// Loop-free trim inputs: the same state count as fstminimize. Cyclic ones:
// the same language as the input, never more states than the input and
// never fewer than fstminimize.
TEST_F(MinimizeTest, AgreesWithFstminimize) {
  RandomFstOptions o;
  o.states = 9;
  o.alphabet = 2;
  o.maxArcsPerState = 3;
  o.weights = true;
  o.maxWeight = 1;
  o.finalRatio = 0.4;
  std::vector<FstDesc> acyclic, cyclic;
  // Both flags are set anew for each half because the two halves share one options object.
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    o.acyclic = true;
    o.selfLoops = false;
    acyclic.push_back(Deterministic(RandomFstDesc(seed, o), true));
    o.acyclic = false;
    o.selfLoops = true;
    cyclic.push_back(Deterministic(RandomFstDesc(seed + 10000, o), true));
  }
  // Trimming comes after the arc removal, which can itself cut states off. fstminimize drops
  // useless states, so an untrimmed input would spoil the comparison of counts.
  acyclic = ConnectEach(acyclic);
  cyclic = ConnectEach(cyclic);
  std::vector<std::string> texts, ours, theirs;
  std::vector<FstDesc> all;
  // The acyclic inputs go first; the final loop tells the two kinds apart by index alone.
  for (const auto* list : {&acyclic, &cyclic})
    for (const FstDesc& d : *list) all.push_back(d);
  std::vector<uint32_t> counts, inputs;
  for (const FstDesc& d : all) {
    // Placeholders keep all the lists aligned, so that index i means the same FST in each.
    if (d.states.empty()) {
      counts.push_back(0);
      inputs.push_back(0);
      ours.push_back("");
      texts.push_back("");
      continue;
    }
    // One table per FST serves both the input and its minimised result; with separate tables equal
    // triples could get different labels and fstequivalent would compare unrelated alphabets.
    std::map<std::tuple<int32_t, int32_t, int32_t>, int32_t> codes;
    FstDesc encoded = Encode(d, codes);
    Ref<FSTBuild> build = BuildFst(A(), d);
    Ref<FSTMapStates> m = Minimize(build.Get());
    counts.push_back(Reachable(m.Get()));
    inputs.push_back(Reachable(build.Get()));
    FstDesc result = ReadFst(m.Get());
    result.initial = encoded.initial;
    texts.push_back(openfst::ToText(encoded));
    ours.push_back(openfst::ToText(Encode(result, codes)));
  }
  std::vector<std::string> outs = RunEach(
      "fstcompile $IN > $IN.a; fstcompile $IN.side > $IN.b; fstminimize $IN.a | fstinfo; "
      "fstequivalent $IN.a $IN.b && echo SAME; rm -f $IN.a $IN.b",
      texts, ours);
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].states.empty()) continue;
    const uint32_t reference = StatesOf(outs[i]);
    EXPECT_NE(outs[i].find("SAME"), std::string::npos) << "fst " << i << "\n" << DescribeFst(all[i]);
    EXPECT_LE(counts[i], inputs[i]) << "fst " << i;
    if (i < acyclic.size()) {
      EXPECT_EQ(counts[i], reference) << "fst " << i << "\n" << DescribeFst(all[i]);
    } else {
      EXPECT_GE(counts[i], reference) << "fst " << i;
    }
  }
}

TEST_F(MinimizeTest, AllocationFailures) {
  RandomFstOptions o;
  o.states = 12;
  o.alphabet = 2;
  std::vector<FstDesc> fixtures = {RandomFstDesc(5, o)};
  o.acyclic = false;
  o.selfLoops = true;
  fixtures.push_back(RandomFstDesc(6, o));
  for (const FstDesc& d : fixtures) {
    // The input is built on the sweep's heap too, so failures while building are covered as well
    // as those while minimising.
    AllocFailureSweep([&](OOCAllocator& heap) -> Error {
      Ref<FSTBuild> build;
      // BuildFst reports failure by throwing, but the sweep expects an Error, so the exception is
      // turned into a resource error here.
      try {
        build = BuildFst(heap, d);
      } catch (...) {
        return err_GenerateErrorResource();
      }
      FSTMapStates* m = nullptr;
      Error err = FSTMinimize(heap, build.Get(), &m);
      // Starting from null, m is released only if the call handed something out, whether or not it
      // also returned an error.
      if (m != nullptr) m->DecRefCount();
      return err;
    });
  }
}

}  // namespace

}  // namespace orvex
