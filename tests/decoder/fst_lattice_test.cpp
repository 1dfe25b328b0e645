// The search lattice driven directly: recombination by word history (ties
// included), the purge against the lattice beam on both sides of it, states
// that nothing live reaches, closing with and without final states, and the
// closed lattice as a transducer.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "decoder/fst/fst_lattice.h"
#include "fst/fst_state.h"
#include "support/fst_testkit.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

constexpr uint32_t kEps = 0xFFFFFFFEu;

class FSTLatticeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(FSTLattice::Create(A(), A(), 3, 2500, 0, &lat)); }
  void TearDown() override {
    lat->DecRefCount();
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  OOCAllocator& A() { return heap.Allocator(); }
  uint32_t State(uint32_t score, uint16_t stamp, uint32_t flags = 0) {
    uint32_t id = 0;
    EXPECT_FALSE(lat->InitializeState(flags, score, 0, stamp, &id));
    return id;
  }
  std::vector<uint32_t> Preds(uint32_t s) {
    std::vector<uint32_t> out;
    for (uint32_t a = lat->FirstArc(s); a != kLatticeNoArc; a = lat->Arc(a).next) out.push_back(lat->Arc(a).pred);
    return out;
  }

  TestHeap heap;
  FSTLattice* lat = nullptr;
};

TEST_F(FSTLatticeTest, ArcsWithTheSameWordHistoryRecombine) {
  // p0 start; p1 after word 7 (signature 7); p2 fresh (signature 0).
  const uint32_t p0 = State(0, 0);
  const uint32_t p1 = State(kLatticeInfinite, 1);
  ASSERT_FALSE(lat->AddArc(p1, 3, 7, p0, 100, 0));
  EXPECT_EQ(lat->St(p1).signature, 7u);
  const uint32_t p2 = State(100, 1);
  struct Case {
    const char* name;
    uint32_t firstOut, firstPred, secondOut, secondPred;
    uint32_t cost1, cost2;
    uint32_t keptPred;
    uint32_t arcs;
  } cases[] = {
      {"same word, same cost: the first stays", 5, p1, 5, p1, 200, 200, p1, 1},
      {"same word, cheaper: replaced", 5, p1, 5, p1, 200, 150, p1, 1},
      {"silence after word 7 = word 7 after nothing, tie: the word wins", 0, p1, 7, p2, 300, 300, p2, 1},
      {"the same pair the other way round: the word stays", 7, p2, 0, p1, 300, 300, p2, 1},
      {"two silences from equal histories: the first stays", 0, p2, kEps, p2, 300, 300, p2, 1},
      {"different histories: two arcs", 5, p1, 6, p1, 300, 300, p1, 2},
  };
  for (const Case& c : cases) {
    const uint32_t s = State(kLatticeInfinite, 2);
    ASSERT_FALSE(lat->AddArc(s, 1, c.firstOut, c.firstPred, c.cost1, 0));
    ASSERT_FALSE(lat->AddArc(s, 2, c.secondOut, c.secondPred, c.cost2, 0));
    EXPECT_EQ(lat->St(s).nbrArcs, c.arcs) << c.name;
    const LatticeArc& first = lat->Arc(lat->FirstArc(s));
    if (c.arcs == 1) {
      EXPECT_EQ(first.pred, c.keptPred) << c.name;
    }
    EXPECT_EQ(lat->St(s).score, std::min(c.cost1, c.cost2)) << c.name;
    EXPECT_EQ(static_cast<uint32_t>(first.cost + lat->St(first.pred).score),
              c.arcs == 1 ? std::min(c.cost1, c.cost2) : c.cost2)
        << c.name;
  }
  // An epsilon input marks the state.
  const uint32_t e = State(kLatticeInfinite, 2);
  ASSERT_FALSE(lat->AddArc(e, FSTEpsilonId, kEps, p0, 10, 0));
  EXPECT_NE(lat->St(e).flags & FSTFlagStateHasEpsilon, 0u);
}

TEST_F(FSTLatticeTest, PurgeKeepsArcsInsideTheBeamAndDropsWhatNothingLiveReaches) {
  // s has two arcs: from a (best, total 1000) and from b, whose path through
  // s costs 2500 or 2501 more.
  for (uint32_t extra : {2500u, 2501u}) {
    ASSERT_FALSE(lat->Reset());
    const uint32_t a = State(0, 0), b = State(0, 0), dead = State(0, 0);
    const uint32_t s = State(kLatticeInfinite, 1);
    const uint32_t orphan = State(kLatticeInfinite, 1);
    ASSERT_FALSE(lat->AddArc(s, 1, 4, a, 1000, 0));
    ASSERT_FALSE(lat->AddArc(s, 1, 5, b, 1000 + extra, 0));
    ASSERT_FALSE(lat->AddArc(orphan, 1, 6, dead, 50, 0));
    lat->PurgeStart();
    lat->Mark(s);
    lat->PurgeStop();
    EXPECT_EQ(lat->St(s).nbrArcs, extra == 2500 ? 2u : 1u) << extra;
    // The orphan and its predecessor are gone; b survives only with its arc.
    EXPECT_EQ(lat->LiveStateCount(), extra == 2500 ? 3u : 2u) << extra;
    EXPECT_EQ(lat->InitialState(), s);
    EXPECT_EQ(lat->StartState(), a);
  }
}

TEST_F(FSTLatticeTest, ClosingWithoutFinalStatesFindsNothing) {
  const uint32_t a = State(0, 0);
  const uint32_t s = State(kLatticeInfinite, 1);
  ASSERT_FALSE(lat->AddArc(s, 1, 4, a, 10, 0));
  bool found = true;
  ASSERT_FALSE(lat->Finalize(&found));
  EXPECT_FALSE(found);
  EXPECT_EQ(lat->BestFinalCost(), kLatticeInfinite);
  EXPECT_NE(lat->Mode() & kLatticeClosed, 0);
}

TEST_F(FSTLatticeTest, TheClosedLatticeRunsBackwardsFromASyntheticState) {
  // start -(h1:w4, 10)-> x (frame 1) -(h2:0, 5)-> f1 (frame 2, final +3)
  //                                 \-(h3:w6, 8)-> f2 (frame 2, final +0)
  // and an older final state at frame 1, which is not an end.
  const uint32_t start = State(0, 0);
  const uint32_t x = State(kLatticeInfinite, 1, FSTFlagStateIsFinal);
  ASSERT_FALSE(lat->AddArc(x, 1, 4, start, 10, 0));
  const uint32_t f1 = State(kLatticeInfinite, 2, FSTFlagStateIsFinal);
  const uint32_t f2 = State(kLatticeInfinite, 2, FSTFlagStateIsFinal);
  ASSERT_FALSE(lat->AddArc(f1, 2, 0, x, 15, 7));
  ASSERT_FALSE(lat->AddArc(f2, 3, 6, x, 18, 0));
  uint32_t f1Final = 0;
  {
    uint32_t id = 0;
    ASSERT_FALSE(lat->InitializeState(FSTFlagStateIsFinal, kLatticeInfinite, 3, 2, &id));
    ASSERT_FALSE(lat->AddArc(id, 2, 9, x, 40, 0));
    f1Final = id;
  }
  bool found = false;
  ASSERT_FALSE(lat->Finalize(&found));
  ASSERT_TRUE(found);
  EXPECT_EQ(lat->GetMaxTime(), 2);
  const uint32_t end = lat->InitialState();
  EXPECT_EQ(lat->BestFinalCost(), 15u) << "f1 at 15, f2 at 18, the third at 43";
  EXPECT_EQ(Preds(end).size(), 3u);
  EXPECT_EQ(lat->St(x).outDegree, 3u);
  // Transducer view: only the start state is final, arcs point back in time.
  FstDesc d = ReadFst(lat);
  EXPECT_EQ(d.initial, end);
  for (const auto& [id, st] : d.states) {
    EXPECT_EQ((st.flags & FSTFlagStateIsFinal) != 0, id == start) << id;
  }
  bool sawSilence = false;
  for (const FstArcDesc& a : d.arcs) {
    if (a.from == f1 && a.to == x) {
      sawSilence = true;
      EXPECT_EQ(a.input, 2);
      EXPECT_EQ(a.output, 0);
      EXPECT_EQ(a.weight, 5);
    }
    if (a.from == end) {
      EXPECT_EQ(a.input, FSTEpsilonId);
    }
  }
  EXPECT_TRUE(sawSilence);
  (void)f1Final;
}

TEST(FSTLatticeSweepTest, RecordingSurvivesAllocationFailures) {
  AllocFailureSweep([](OOCAllocator& a) -> Error {
    FSTLattice* lat = nullptr;
    VX_TRY(FSTLattice::Create(a, a, 2, 2500, 0, &lat));
    Error e;
    uint32_t prev = 0;
    e = lat->InitializeState(0, 0, 0, 0, &prev);
    for (uint16_t t = 1; !e && t < 1200; ++t) {
      uint32_t s = 0;
      e = lat->InitializeState(0, kLatticeInfinite, 0, t, &s);
      if (!e) e = lat->AddArc(s, 1, t % 3, prev, t, 0);
      prev = s;
    }
    lat->DecRefCount();
    return e;
  });
}

}  // namespace

}  // namespace orvex

namespace orvex {

namespace {

// The rescoring form of a lattice with three final states after one frame:
// word 5 reached twice (costs 10 and 12), word 6 once (cost 20). The worse
// path of word 5 goes; the N-best count decides whether word 6 stays; the
// view then runs forwards from the start, reports grammar weights and has
// label-0 loops at its initial and final states.
TEST(FSTLatticeRescoreTest, RepeatedSequencesGoAndTheNBestStay) {
  struct Case {
    uint32_t nbest;
    std::multiset<int32_t> words;
  } cases[] = {{1, {5}}, {5, {5, 6}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nbest);
    TestHeap heap;
    FSTLattice* lat = nullptr;
    ASSERT_FALSE(FSTLattice::Create(heap.Allocator(), heap.Allocator(), c.nbest, 2500, 0, &lat));
    uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    ASSERT_FALSE(lat->InitializeState(FSTFlagStateIsTagged, 0, 0, 0, &s0));
    const uint32_t final = FSTFlagStateIsTagged | FSTFlagStateIsFinal;
    ASSERT_FALSE(lat->InitializeState(final, kLatticeInfinite, 0, 1, &s1));
    ASSERT_FALSE(lat->AddArc(s1, 1, 5, s0, 10, 3));
    ASSERT_FALSE(lat->InitializeState(final, kLatticeInfinite, 0, 1, &s2));
    ASSERT_FALSE(lat->AddArc(s2, 2, 5, s0, 12, 4));
    ASSERT_FALSE(lat->InitializeState(final, kLatticeInfinite, 0, 1, &s3));
    ASSERT_FALSE(lat->AddArc(s3, 3, 6, s0, 20, 7));
    lat->PurgeStart();
    for (uint32_t s : {s1, s2, s3}) lat->Mark(s);
    lat->PurgeStop();
    bool found = false;
    ASSERT_FALSE(lat->FinalizeForRescore(&found));
    ASSERT_TRUE(found);
    uint32_t initial = 0;
    ASSERT_FALSE(lat->GetInitialStateId(&initial));
    EXPECT_EQ(initial, s0) << "the rescoring form starts at the start";
    // Walk forwards: word arcs, their grammar weights, loops.
    std::multiset<int32_t> words;
    std::map<int32_t, int32_t> weightOf;
    uint32_t loops = 0, finals = 0;
    std::vector<uint32_t> queue{initial};
    std::set<uint32_t> seen{initial};
    for (size_t i = 0; i < queue.size(); ++i) {
      FSTState* st = nullptr;
      ASSERT_FALSE(lat->FetchState(queue[i], FSTQueryAny, &st));
      ASSERT_NE(st, nullptr);
      if ((st->Flags() & FSTFlagStateIsFinal) != 0) ++finals;
      std::vector<FSTArc> arcs(st->epsilonArcs, st->epsilonArcs + st->nbrEpsilonArcs);
      arcs.insert(arcs.end(), st->arcs, st->arcs + st->nbrArcs);
      ASSERT_FALSE(FST::ReturnStateFn(st));
      for (const FSTArc& a : arcs) {
        if (a.target == queue[i]) {
          if (a.input == 0 && a.output == 0 && a.weight == 0) ++loops;
          continue;
        }
        if (a.output > 0 && a.output != 0x7FFFFFFE) {
          words.insert(a.output);
          weightOf[a.output] = a.weight;
        }
        if (seen.insert(a.target).second) queue.push_back(a.target);
      }
    }
    EXPECT_EQ(words, c.words);
    EXPECT_EQ(weightOf[5], 3) << "grammar weights, not costs";
    EXPECT_EQ(finals, 1u);
    EXPECT_EQ(loops, 2u);
    lat->DecRefCount();
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
}

}  // namespace

}  // namespace orvex

namespace orvex {

namespace {

// Word 5, a pause (the silence HMM, label 0) and word 6, one frame each:
// the rescoring form folds the pause into the words before it, and keeps a
// silence loop at the boundary between the two words, so that a second
// pass can place a pause there again (not only at the ends).
TEST(FSTLatticeRescoreTest, PausesBetweenWordsKeepASilenceLoop) {
  TestHeap heap;
  FSTLattice* lat = nullptr;
  ASSERT_FALSE(FSTLattice::Create(heap.Allocator(), heap.Allocator(), 1, 2500, 0, &lat));
  const uint32_t tagged = FSTFlagStateIsTagged;
  uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  ASSERT_FALSE(lat->InitializeState(tagged, 0, 0, 0, &s0));
  ASSERT_FALSE(lat->InitializeState(tagged, kLatticeInfinite, 0, 1, &s1));
  ASSERT_FALSE(lat->AddArc(s1, 1, 5, s0, 10, 3));
  ASSERT_FALSE(lat->InitializeState(tagged, kLatticeInfinite, 0, 2, &s2));
  ASSERT_FALSE(lat->AddArc(s2, 0, static_cast<uint32_t>(FSTEpsilonId), s1, 15, 0));
  ASSERT_FALSE(lat->InitializeState(tagged | FSTFlagStateIsFinal, kLatticeInfinite, 0, 3, &s3));
  ASSERT_FALSE(lat->AddArc(s3, 2, 6, s2, 25, 4));
  lat->PurgeStart();
  lat->Mark(s3);
  lat->PurgeStop();
  bool found = false;
  ASSERT_FALSE(lat->FinalizeForRescore(&found));
  ASSERT_TRUE(found);
  uint32_t at = 0;
  ASSERT_FALSE(lat->GetInitialStateId(&at));
  // Forwards along the words: each state's silence loop and its word.
  std::vector<int32_t> words;
  std::vector<bool> loops;
  for (int step = 0; step < 8; ++step) {
    FSTState* st = nullptr;
    ASSERT_FALSE(lat->FetchState(at, FSTQueryAny, &st));
    ASSERT_NE(st, nullptr);
    std::vector<FSTArc> arcs(st->epsilonArcs, st->epsilonArcs + st->nbrEpsilonArcs);
    arcs.insert(arcs.end(), st->arcs, st->arcs + st->nbrArcs);
    const bool final = (st->Flags() & FSTFlagStateIsFinal) != 0;
    ASSERT_FALSE(FST::ReturnStateFn(st));
    bool loop = false;
    uint32_t next = at;
    for (const FSTArc& a : arcs) {
      if (a.target == at) {
        loop = loop || (a.input == 0 && a.output == 0 && a.weight == 0);
      } else {
        if (a.output > 0 && a.output != FSTEpsilonId) words.push_back(a.output);
        next = a.target;
      }
    }
    loops.push_back(loop);
    if (final || next == at) break;
    at = next;
  }
  EXPECT_EQ(words, (std::vector<int32_t>{5, 6}));
  ASSERT_GE(loops.size(), 3u);
  EXPECT_TRUE(loops.front()) << "initial state";
  EXPECT_TRUE(loops[1]) << "the boundary between the words";
  EXPECT_TRUE(loops.back()) << "final state";
  lat->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

}  // namespace

}  // namespace orvex
