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
// compares them after every frame. Frames are dense (arcs between the
// frame's own states at every turn, so that the word histories of
// predecessors change all the time) or sparse (arcs into the two hubs of
// the frame from the previous frame's states, with now and then a history
// change, a reorder or a purge in between), or, with `quiet`, only arcs
// into the hubs. Returns the largest arc count one state reached.
uint32_t RecordTwins(FSTLattice& fast, FSTLattice& ref, uint32_t seed, uint32_t frames, bool quiet = false) {
  std::mt19937 rng(seed);
  auto pick = [&rng](const std::vector<uint32_t>& v) { return v[rng() % v.size()]; };
  FSTLattice* both[2] = {&fast, &ref};
  uint32_t widest = 0;
  std::vector<uint32_t> prev, cur, others;
  auto newState = [&](uint32_t flags, uint32_t score, uint16_t stamp) {
    uint32_t id[2] = {0, 0};
    for (int k = 0; k < 2; ++k) EXPECT_FALSE(both[k]->InitializeState(flags, score, 0, stamp, &id[k]));
    EXPECT_EQ(id[0], id[1]);
    return id[1];
  };
  // Word labels from a small set, so that histories meet often, and label 0
  // and epsilon outputs that carry the predecessor's history.
  uint32_t words = 0;
  auto addArc = [&](uint32_t target, uint32_t pred) {
    const uint32_t o = rng() % 8;
    const uint32_t output = o == 0 ? 0 : o == 1 ? kEps : 1 + rng() % words;
    const int16_t input = rng() % 4 == 0 ? FSTEpsilonId : static_cast<int16_t>(1 + rng() % 5);
    const uint32_t base = ref.ScoreOf(pred) == kLatticeInfinite ? 50000 : ref.ScoreOf(pred);
    const uint32_t cost = base + rng() % 6;
    const int16_t g = static_cast<int16_t>(rng() % 7);
    const Error e = fast.AddArc(target, input, output, pred, cost, g);
    EXPECT_EQ(e.code, ref.AddArc(target, input, output, pred, cost, g).code);
    if (ref.St(target).nbrArcs > widest) widest = ref.St(target).nbrArcs;
  };
  auto checkAndUpdate = [&]() {
    const uint32_t x = pick(others), q = pick(cur);
    const bool changed = fast.CheckAndUpdate(x, q, fast.ScoreOf(q));
    EXPECT_EQ(changed, ref.CheckAndUpdate(x, q, ref.ScoreOf(q)));
  };
  auto reorder = [&]() {
    const uint32_t x = pick(cur);
    fast.TopoSortState(x);
    ref.TopoSortState(x);
  };
  // Every state of this frame and the last stays live; what none of them
  // reaches goes, and its ids come back in later frames.
  auto purge = [&]() {
    for (FSTLattice* l : both) {
      l->PurgeStart();
      for (uint32_t s : cur) l->Mark(s);
      for (uint32_t s : prev) l->Mark(s);
      l->PurgeStop();
    }
  };
  prev.push_back(newState(0, 0, 0));
  for (uint32_t t = 1; t <= frames; ++t) {
    cur.clear();
    others.clear();
    const uint32_t hubs = 2;
    const bool dense = !quiet && rng() % 2 == 0;
    const uint32_t nbrOthers = dense ? 24 : 8;
    for (uint32_t i = 0; i < hubs + nbrOthers; ++i) {
      // The first frame shares the start state's time stamp, so that its
      // hubs are indexed in the lattice's first generation.
      cur.push_back(newState(rng() % 3 == 0 ? FSTFlagStateIsFinal : 0, kLatticeInfinite, static_cast<uint16_t>(t - 1)));
      if (i >= hubs) others.push_back(cur.back());
    }
    words = 4 + rng() % 12;
    // Half the frame's other states get their histories before arcs leave
    // them; the rest share the empty history until they get arcs.
    for (size_t i = 0; i < others.size(); i += 2)
      for (uint32_t k = 0; k < 3; ++k) addArc(others[i], pick(prev));
    for (uint32_t op = 0; op < 700; ++op) {
      const uint32_t r = rng() % 1000;
      if (quiet) {
        addArc(cur[rng() % hubs], pick(prev));
      } else if (dense) {
        if (r < 40) checkAndUpdate();
        else if (r < 60) reorder();
        else addArc(r < 700 ? cur[rng() % hubs] : pick(cur), rng() % 4 == 0 ? pick(cur) : pick(prev));
      } else {
        if (r < 4) checkAndUpdate();
        else if (r < 8) addArc(pick(others), pick(prev));
        else if (r < 10) reorder();
        else if (r < 12) purge();
        else addArc(cur[rng() % hubs], rng() % 8 == 0 ? pick(others) : pick(prev));
      }
    }
    if (t % 4 == 0) purge();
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
    EXPECT_FALSE(FSTLattice::Create(fastHeap.Allocator(), fastHeap.Allocator(), 3, 4, 0, &fast));
    EXPECT_FALSE(FSTLattice::Create(refHeap.Allocator(), refHeap.Allocator(), 3, 4, 0, &ref));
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
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    Twins tw;
    const uint32_t widest = RecordTwins(*tw.fast, *tw.ref, seed, 14, seed % 4 == 0);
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
      RecordTwins(*tw.fast, *tw.ref, 7, 8, true);
      ASSERT_FALSE(tw.fast->Reset());
      ASSERT_FALSE(tw.ref->Reset());
      tw.fast->SetLinearLookup(false);
      tw.fastHeap.FailAt(k, sticky);
      RecordTwins(*tw.fast, *tw.ref, 7, 8, true);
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
