// Recombination through the lattice's index against the arc-by-arc walk:
// the same random recording (many arcs into a few states, predecessors of
// this frame whose word histories change after arcs leave them, epsilon
// updates, reorders, purges that free ids for reuse, closing) on two
// lattices, one held to the linear walk, must leave every state and arc
// the same, also when the index cannot get memory.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "decoder/fst/fst_lattice.h"
#include "fst/fst_state.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

constexpr uint32_t kEps = 0xFFFFFFFEu;

void ExpectSameLattice(FSTLattice& a, FSTLattice& b, const char* where) {
  SCOPED_TRACE(where);
  ASSERT_EQ(a.NewestState(), b.NewestState());
  EXPECT_EQ(a.InitialState(), b.InitialState());
  EXPECT_EQ(a.StartState(), b.StartState());
  EXPECT_EQ(a.BestFinalCost(), b.BestFinalCost());
  EXPECT_EQ(a.GetMaxTime(), b.GetMaxTime());
  for (uint32_t s = a.NewestState(); s != kLatticeNone; s = a.St(s).older) {
    const LatticeState& x = a.St(s);
    const LatticeState& y = b.St(s);
    ASSERT_EQ(x.older, y.older) << "state " << s;
    EXPECT_EQ(x.score, y.score) << "state " << s;
    EXPECT_EQ(x.flags, y.flags) << "state " << s;
    EXPECT_EQ(x.order, y.order) << "state " << s;
    EXPECT_EQ(x.signature, y.signature) << "state " << s;
    EXPECT_EQ(x.nbrArcs, y.nbrArcs) << "state " << s;
    EXPECT_EQ(x.bestTotal, y.bestTotal) << "state " << s;
    EXPECT_EQ(x.bestToEnd, y.bestToEnd) << "state " << s;
    EXPECT_EQ(x.outDegree, y.outDegree) << "state " << s;
    uint32_t u = a.FirstArc(s), v = b.FirstArc(s);
    for (; u != kLatticeNoArc && v != kLatticeNoArc; u = a.Arc(u).next, v = b.Arc(v).next) {
      ASSERT_EQ(u, v) << "state " << s;
      const LatticeArc& p = a.Arc(u);
      const LatticeArc& q = b.Arc(v);
      EXPECT_EQ(p.pred, q.pred) << "arc " << u;
      EXPECT_EQ(p.output, q.output) << "arc " << u;
      EXPECT_EQ(p.cost, q.cost) << "arc " << u;
      EXPECT_EQ(p.input, q.input) << "arc " << u;
      EXPECT_EQ(p.gweight, q.gweight) << "arc " << u;
    }
    ASSERT_EQ(u, v) << "arc lists of state " << s << " differ in length";
  }
}

// Drives both lattices with the same operations, drawn from `seed`, and
// compares them after every frame. Returns the largest arc count one state
// reached (the index must have had something to do).
uint32_t RecordTwins(FSTLattice& fast, FSTLattice& ref, uint32_t seed, uint32_t frames) {
  std::mt19937 rng(seed);
  auto pick = [&rng](const std::vector<uint32_t>& v) { return v[rng() % v.size()]; };
  FSTLattice* both[2] = {&fast, &ref};
  uint32_t widest = 0;
  std::vector<uint32_t> prev, cur;
  auto newState = [&](uint32_t flags, uint32_t score, uint16_t stamp) {
    uint32_t id[2] = {0, 0};
    for (int k = 0; k < 2; ++k) EXPECT_FALSE(both[k]->InitializeState(flags, score, 0, stamp, &id[k]));
    EXPECT_EQ(id[0], id[1]);
    return id[1];
  };
  prev.push_back(newState(0, 0, 0));
  for (uint32_t t = 1; t <= frames; ++t) {
    cur.clear();
    const uint32_t hubs = 2, others = 24;
    for (uint32_t i = 0; i < hubs + others; ++i)
      cur.push_back(newState(rng() % 3 == 0 ? FSTFlagStateIsFinal : 0, kLatticeInfinite, static_cast<uint16_t>(t)));
    // Word labels from a small set, so that histories meet often, and
    // label 0 and epsilon outputs that carry the predecessor's history.
    const uint32_t words = 4 + rng() % 12;
    for (uint32_t op = 0; op < 700; ++op) {
      const uint32_t r = rng() % 100;
      if (r < 4) {
        const uint32_t x = pick(cur), q = pick(cur);
        const bool changed = fast.CheckAndUpdate(x, q, fast.ScoreOf(q));
        EXPECT_EQ(changed, ref.CheckAndUpdate(x, q, ref.ScoreOf(q)));
        continue;
      }
      if (r < 6) {
        const uint32_t x = pick(cur);
        fast.TopoSortState(x);
        ref.TopoSortState(x);
        continue;
      }
      const uint32_t target = r < 70 ? cur[rng() % hubs] : pick(cur);
      const uint32_t pred = rng() % 4 == 0 ? pick(cur) : pick(prev);
      const uint32_t o = rng() % 8;
      const uint32_t output = o == 0 ? 0 : o == 1 ? kEps : 1 + rng() % words;
      const int16_t input = rng() % 4 == 0 ? FSTEpsilonId : static_cast<int16_t>(1 + rng() % 5);
      const uint32_t base = ref.ScoreOf(pred) == kLatticeInfinite ? 50000 : ref.ScoreOf(pred);
      const uint32_t cost = base + rng() % 6;
      const int16_t g = static_cast<int16_t>(rng() % 7);
      const Error e = fast.AddArc(target, input, output, pred, cost, g);
      EXPECT_EQ(e.code, ref.AddArc(target, input, output, pred, cost, g).code);
      if (ref.St(target).nbrArcs > widest) widest = ref.St(target).nbrArcs;
    }
    if (t % 4 == 0) {
      // Every state of this frame stays live; what none of them reaches
      // goes, and its ids come back for the next frames.
      for (FSTLattice* l : both) {
        l->PurgeStart();
        for (uint32_t s : cur) l->Mark(s);
        l->PurgeStop();
      }
    }
    ExpectSameLattice(fast, ref, "after a frame");
    prev = cur;
  }
  bool found[2] = {false, false};
  for (int k = 0; k < 2; ++k) EXPECT_FALSE(both[k]->Finalize(&found[k]));
  EXPECT_EQ(found[0], found[1]);
  ExpectSameLattice(fast, ref, "closed");
  return widest;
}

struct Twins {
  Twins() {
    EXPECT_FALSE(FSTLattice::Create(fastHeap.Allocator(), fastHeap.Allocator(), 3, 100000, 0, &fast));
    EXPECT_FALSE(FSTLattice::Create(refHeap.Allocator(), refHeap.Allocator(), 3, 100000, 0, &ref));
    ref->SetLinearLookup(true);
  }
  ~Twins() {
    fast->DecRefCount();
    ref->DecRefCount();
    EXPECT_EQ(fastHeap.LiveBlocks(), 0u);
  }
  TestHeap fastHeap, refHeap;
  FSTLattice* fast = nullptr;
  FSTLattice* ref = nullptr;
};

TEST(FSTLatticeIndexTest, RecombinesLikeTheArcByArcWalk) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    Twins tw;
    const uint32_t widest = RecordTwins(*tw.fast, *tw.ref, seed, 14);
    EXPECT_GT(widest, 4 * kLatticeIndexMinArcs);
    // Only the indexed lattice holds index memory: the index did serve.
    EXPECT_GT(tw.fast->GetMemoryInfo().memory, tw.ref->GetMemoryInfo().memory);
    // A second utterance on the kept blocks and index.
    ASSERT_FALSE(tw.fast->Reset());
    ASSERT_FALSE(tw.ref->Reset());
    RecordTwins(*tw.fast, *tw.ref, seed + 100, 6);
  }
}

TEST(FSTLatticeIndexTest, IndexWithoutMemoryFallsBackToTheWalk) {
  // A first utterance on the walk warms the pools, so that in the second
  // the index's arrays are the only allocations; each one fails in turn
  // (once, or for good) and the lattice must still come out the same.
  uint64_t points = 0;
  for (bool sticky : {false, true}) {
    for (uint64_t k = 1;; ++k) {
      SCOPED_TRACE(k);
      Twins tw;
      tw.fast->SetLinearLookup(true);
      RecordTwins(*tw.fast, *tw.ref, 7, 8);
      ASSERT_FALSE(tw.fast->Reset());
      ASSERT_FALSE(tw.ref->Reset());
      tw.fast->SetLinearLookup(false);
      tw.fastHeap.FailAt(k, sticky);
      RecordTwins(*tw.fast, *tw.ref, 7, 8);
      tw.fastHeap.FailAt(0);
      if (tw.fastHeap.FailuresInjected() == 0) break;
      if (!sticky) ++points;
      if (k > 64) ADD_FAILURE() << "the index keeps allocating";
      if (k > 64) break;
    }
  }
  EXPECT_GT(points, 0u);
}

}  // namespace

}  // namespace orvex
