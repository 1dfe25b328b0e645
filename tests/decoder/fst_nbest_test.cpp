// N-best extraction: the min-max heap and the prefix tree against standard
// containers, small lattices for the edge cases, and random lattices whose
// N best distinct word sequences OpenFst's shortest-path tool also finds.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

#include "decoder/fst/fst_nbest.h"
#include "support/fst_openfst.h"
#include "support/fst_testkit.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

constexpr uint32_t kEps = 0xFFFFFFFEu;

TEST(FSTNBestQueueTest, BothEndsMatchAMultiset) {
  TestHeap heap;
  std::vector<int> values;
  auto cmp = [](uint32_t a, uint32_t b, void* c) {
    const auto& v = *static_cast<std::vector<int>*>(c);
    return v[a] < v[b] ? -1 : 1;
  };
  FSTNBestQueue* q = nullptr;
  ASSERT_FALSE(FSTNBestQueue::Create(heap.Allocator(), heap.Allocator(), cmp, 2, 1, &q));
  std::mt19937 rng(5);
  std::multiset<int> oracle;
  for (int step = 0; step < 5000; ++step) {
    const uint32_t r = rng() % 10;
    if (r < 6 || oracle.empty()) {
      values.push_back(static_cast<int>(rng() % 300));
      ASSERT_FALSE(q->Push(static_cast<uint32_t>(values.size() - 1), &values));
      oracle.insert(values.back());
    } else if (r < 8) {
      ASSERT_EQ(values[q->Pop(&values)], *oracle.begin()) << step;
      oracle.erase(oracle.begin());
    } else {
      ASSERT_EQ(values[q->PopBack(&values)], *oracle.rbegin()) << step;
      oracle.erase(std::prev(oracle.end()));
    }
    ASSERT_EQ(q->Size(), oracle.size());
    if (q->Size() >= 2) {
      ASSERT_TRUE(q->LargestPosition() == 1 || q->LargestPosition() == 2);
    }
  }
  // A bounded queue drops its largest item to take a better one.
  EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), q));
  FSTNBestQueue* b = nullptr;
  ASSERT_FALSE(FSTNBestQueue::Create(heap.Allocator(), heap.Allocator(), cmp, 2, 0, &b));
  b->SetMaxItems(3);
  values = {50, 10, 40, 30, 90};
  for (uint32_t i = 0; i < 4; ++i) {
    uint32_t dropped = 0;
    ASSERT_FALSE(b->Push(i, &values, &dropped));
    if (i == 3) {
      EXPECT_EQ(dropped, 0u) << "50 leaves for 30";
    }
  }
  EXPECT_TRUE(b->IsFull());
  EXPECT_FALSE(b->ItemInRange(4, &values));
  EXPECT_TRUE(b->ItemInRange(1, &values));
  EXPECT_EQ(values[b->Pop(&values)], 10);
  EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), b));
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// Reset halves the item array when less than half of it was used since
// the last reset (the most items held, not the items left), else keeps it;
// a reset after no push at all keeps it too.
TEST(FSTNBestQueueTest, ResetHalvesALessThanHalfUsedArray) {
  TestHeap heap;
  auto cmp = [](uint32_t a, uint32_t b, void*) { return a < b ? -1 : 1; };
  FSTNBestQueue* q = nullptr;
  ASSERT_FALSE(FSTNBestQueue::Create(heap.Allocator(), heap.Allocator(), cmp, 16, 1, &q));
  ASSERT_EQ(q->Capacity(), 16u);
  struct Case {
    uint32_t held;
    uint32_t capacity;
  };
  // In order: 8 of 16 is half (kept), 7 of 16 is less (halved), none
  // pushed (kept), 3 of 8 (halved), 1 of 4 (halved), 1 of 2 is half (kept).
  for (const Case& c : {Case{8, 16}, Case{7, 8}, Case{0, 8}, Case{3, 4}, Case{1, 2}, Case{1, 2}}) {
    SCOPED_TRACE(c.held);
    for (uint32_t i = 0; i < c.held; ++i) ASSERT_FALSE(q->Push(i, nullptr));
    while (!q->IsEmpty()) q->Pop(nullptr);
    ASSERT_FALSE(q->Reset());
    EXPECT_EQ(q->Capacity(), c.capacity);
  }
  EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), q));
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(FSTNBestPrefixTreeTest, FollowersAreInternedUpToTheIdLimit) {
  TestHeap heap;
  FSTNBestPrefixTree* t = nullptr;
  ASSERT_FALSE(FSTNBestPrefixTree::Create(heap.Allocator(), heap.Allocator(), &t));
  std::map<std::vector<uint32_t>, uint16_t> oracle;
  std::mt19937 rng(3);
  for (int i = 0; i < 2000; ++i) {
    std::vector<uint32_t> seq;
    uint16_t id = t->GetRootId();
    for (uint32_t k = rng() % 5; k > 0; --k) {
      seq.push_back(rng() % 4);
      ASSERT_FALSE(t->GetFollowerId(id, seq.back(), &id));
    }
    auto it = oracle.emplace(seq, id).first;
    ASSERT_EQ(it->second, id);
    ASSERT_EQ(t->At(id).depth, seq.size());
    if (!seq.empty()) {
      ASSERT_EQ(t->At(id).label, seq.back());
    }
  }
  // 65534 nodes fit beside the root (a chain, one follower each); the next
  // one does not.
  ASSERT_FALSE(t->Reset());
  uint16_t id = t->GetRootId();
  for (uint32_t label = 0; label < kPrefixMaxId; ++label) ASSERT_FALSE(t->GetFollowerId(id, label, &id));
  EXPECT_EQ(id, kPrefixMaxId);
  EXPECT_EQ(t->At(id).depth, kPrefixMaxId);
  EXPECT_EQ(t->GetFollowerId(id, 7, &id).Kind(), static_cast<uint32_t>(VX_ERRKIND_LIMIT));
  EXPECT_EQ(err_LastInfo().text, std::string("FSTNBestPrefixTree: prefix ID limit exceeded"));
  EXPECT_FALSE(t->GetFollowerId(t->GetRootId(), 0, &id)) << "an existing follower is still found";
  EXPECT_EQ(id, 1u);
  EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), t));
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

struct Word {
  uint32_t label, begin, end;
  int32_t cost;
  std::vector<int16_t> hmms;
};

class FSTNBestTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(FSTLattice::Create(A(), A(), 5, 2500, 0, &lat)); }
  void TearDown() override {
    if (nb != nullptr) {
      EXPECT_FALSE(OOC_PlacementDeleteObject(A(), nb));
    }
    lat->DecRefCount();
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  OOCAllocator& A() { return heap.Allocator(); }
  // Every state is a word boundary.
  uint32_t State(uint16_t stamp, uint32_t flags = 0, uint32_t score = kLatticeInfinite, int16_t finalWeight = 0) {
    uint32_t id = 0;
    EXPECT_FALSE(lat->InitializeState(flags | FSTFlagStateIsTagged, score, finalWeight, stamp, &id));
    return id;
  }
  void Arc(uint32_t to, int16_t in, uint32_t out, uint32_t from, uint32_t weight) {
    ASSERT_FALSE(lat->AddArc(to, in, out, from, lat->St(from).score + weight, static_cast<int16_t>(weight / 2)));
  }
  std::vector<std::vector<Word>> Extract(uint32_t n) {
    bool found = false;
    EXPECT_FALSE(lat->Finalize(&found));
    EXPECT_FALSE(FSTNBest::Create(A(), A(), lat, nullptr, &nb));
    EXPECT_FALSE(nb->Build(n));
    std::vector<std::vector<Word>> out;
    for (uint32_t r = 0; r < nb->ResultCount(); ++r) {
      const FSTNBestResult* res = nb->BorrowResult(r);
      std::vector<Word> ws;
      int32_t sum = 0;
      for (uint32_t w = 0; w < res->nbrWords; ++w) {
        const FSTNBestWord& x = res->words[w];
        ws.push_back({x.label, x.begin, x.end, x.wordCost, std::vector<int16_t>(x.hmms, x.hmms + x.nbrHmms)});
        EXPECT_EQ(x.wordCost, x.startCost - x.endCost);
        EXPECT_EQ(x.kind, kNBestWordKind);
        sum += x.wordCost;
      }
      EXPECT_LE(sum, static_cast<int32_t>(res->totalCost));
      totals.push_back(res->totalCost);
      out.push_back(ws);
    }
    return out;
  }

  TestHeap heap;
  FSTLattice* lat = nullptr;
  FSTNBest* nb = nullptr;
  std::vector<uint32_t> totals;
};

TEST_F(FSTNBestTest, DuplicateWordSequencesGiveTheCheaperOnce) {
  // start -w1(h1)-> a -sil(h2)-> end   and   start -w1(h3)-> b -w2-> ... ;
  // two paths carry "w1" alone, one "w1 w2".
  const uint32_t s = State(0, 0, 0);
  const uint32_t a = State(2), b = State(3);
  Arc(a, 1, 11, s, 20);
  Arc(b, 3, 11, s, 30);
  const uint32_t e1 = State(5, FSTFlagStateIsFinal), e2 = State(5, FSTFlagStateIsFinal);
  Arc(e1, 2, 0, a, 10);   // w1 then silence: 30
  Arc(e2, 4, 12, b, 5);   // w1 w2: 35
  const uint32_t e3 = State(5, FSTFlagStateIsFinal);
  Arc(e3, 2, 0, b, 9);    // w1 (the other pronunciation) then silence: 39
  auto got = Extract(5);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(totals, (std::vector<uint32_t>{30, 35}));
  ASSERT_EQ(got[0].size(), 1u);
  EXPECT_EQ(got[0][0].label, 11u);
  EXPECT_EQ(got[0][0].begin, 1u);
  EXPECT_EQ(got[0][0].end, 2u);
  EXPECT_EQ(got[0][0].cost, 20);
  EXPECT_EQ(got[0][0].hmms, (std::vector<int16_t>{1}));
  ASSERT_EQ(got[1].size(), 2u);
  EXPECT_EQ(got[1][1].label, 12u);
  EXPECT_EQ(got[1][1].begin, 4u);
  EXPECT_EQ(got[1][1].end, 5u);
  // N = 1 stops after the first (a new extraction starts from a reset).
  ASSERT_FALSE(nb->Reset());
  ASSERT_FALSE(nb->Build(1));
  EXPECT_EQ(nb->ResultCount(), 1u);
  EXPECT_EQ(nb->BorrowResult(1), nullptr);
}

TEST_F(FSTNBestTest, APathWithoutWordsGivesNoResult) {
  const uint32_t s = State(0, 0, 0);
  const uint32_t e = State(3, FSTFlagStateIsFinal);
  Arc(e, 1, 0, s, 10);
  EXPECT_TRUE(Extract(3).empty());
}

// Paths "w1" (cost 20), "w2" (25) and silence alone (19 or 21): silence as
// the cheapest complete path leaves the list empty, since every word
// sequence explains the utterance worse; behind "w1" it is skipped and the
// list goes on with "w2".
TEST_F(FSTNBestTest, TheCheapestPathWithoutWordsLeavesTheListEmpty) {
  struct Case {
    uint32_t silence;
    std::vector<uint32_t> totals;
  };
  for (const Case& c : {Case{19, {}}, Case{21, {20, 25}}}) {
    SCOPED_TRACE(c.silence);
    if (nb != nullptr) {
      ASSERT_FALSE(OOC_PlacementDeleteObject(A(), nb));
      nb = nullptr;
    }
    lat->DecRefCount();
    ASSERT_FALSE(FSTLattice::Create(A(), A(), 5, 2500, 0, &lat));
    totals.clear();
    const uint32_t s = State(0, 0, 0);
    Arc(State(5, FSTFlagStateIsFinal), 1, 0, s, c.silence);
    Arc(State(5, FSTFlagStateIsFinal), 2, 11, s, 20);
    Arc(State(5, FSTFlagStateIsFinal), 3, 12, s, 25);
    auto got = Extract(3);
    EXPECT_EQ(totals, c.totals);
    if (got.size() == 2) {
      EXPECT_EQ(got[0][0].label, 11u);
      EXPECT_EQ(got[1][0].label, 12u);
    }
  }
}

TEST_F(FSTNBestTest, AnEmptyWordIsKeptWithBeginAfterEnd) {
  // A tag label on an epsilon arc between two states of the same frame.
  const uint32_t s = State(0, 0, 0);
  const uint32_t a = State(2);
  Arc(a, 1, 11, s, 20);
  const uint32_t b = State(2, FSTFlagStateIsFinal);
  Arc(b, FSTEpsilonId, 40, a, 0);
  auto got = Extract(3);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].size(), 2u);
  EXPECT_EQ(got[0][1].label, 40u);
  EXPECT_EQ(got[0][1].begin, 3u);
  EXPECT_EQ(got[0][1].end, 2u);
  EXPECT_TRUE(got[0][1].hmms.empty());
}

// w1, w2 and a tag marker on an epsilon arc from a start-null-word state:
// forward order, a backward context with a source (the trailing marker
// moves to the front as a zero-length word) and without (everything
// reversed, times taken the other way round).
TEST_F(FSTNBestTest, DirectionModesRearrangeTheWords) {
  const uint32_t s = State(0, 0, 0);
  const uint32_t a = State(3), b = State(6, FSTFlagStateIsStartNullWord);
  Arc(a, 1, 11, s, 20);
  Arc(b, 2, 12, a, 30);
  const uint32_t c = State(6, FSTFlagStateIsFinal);
  Arc(c, FSTEpsilonId, 50, b, 0);
  bool found = false;
  ASSERT_FALSE(lat->Finalize(&found));
  ASSERT_FALSE(FSTNBest::Create(A(), A(), lat, nullptr, &nb));
  struct Case {
    uint8_t mode;
    std::vector<uint32_t> labels, kinds, begins, ends;
  } cases[] = {
      {0, {11, 12, 50}, {0, 0, 1}, {1, 4, 7}, {3, 6, 6}},
      {2, {50, 11, 12}, {1, 0, 0}, {1, 1, 4}, {0, 3, 6}},
      {1, {50, 12, 11}, {1, 0, 0}, {7, 7, 4}, {6, 3, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.mode));
    nb->SetDirection(k.mode, true);
    ASSERT_FALSE(nb->Reset());
    ASSERT_FALSE(nb->Build(1));
    ASSERT_EQ(nb->ResultCount(), 1u);
    const FSTNBestResult* r = nb->BorrowResult(0);
    std::vector<uint32_t> labels, kinds, begins, ends;
    for (uint32_t w = 0; w < r->nbrWords; ++w) {
      labels.push_back(r->words[w].label);
      kinds.push_back(r->words[w].kind);
      begins.push_back(r->words[w].begin);
      ends.push_back(r->words[w].end);
    }
    EXPECT_EQ(labels, k.labels);
    EXPECT_EQ(kinds, k.kinds);
    EXPECT_EQ(begins, k.begins);
    EXPECT_EQ(ends, k.ends);
  }
}

TEST_F(FSTNBestTest, NoInitialStateIsAnInternalError) {
  ASSERT_FALSE(FSTNBest::Create(A(), A(), lat, nullptr, &nb));
  EXPECT_EQ(nb->Build(2).Kind(), static_cast<uint32_t>(VX_ERRKIND_INTERNAL));
}

// Walks every path of a small acyclic FST from its initial state to a final
// state and keeps, per output string (epsilons skipped), the cheapest cost.
void Paths(const FstDesc& d, uint32_t s, std::vector<int32_t>& labels, int64_t cost,
           std::map<std::vector<int32_t>, int64_t>& out) {
  auto st = d.states.find(s);
  if (st != d.states.end() && (st->second.flags & FSTFlagStateIsFinal) != 0) {
    auto it = out.find(labels);
    const int64_t c = cost + st->second.finalWeight;
    if (it == out.end() || c < it->second) out[labels] = c;
  }
  for (const FstArcDesc& a : d.arcs) {
    if (a.from != s) continue;
    const bool word = a.output != FSTEpsilonId;
    if (word) labels.push_back(a.output);
    Paths(d, a.to, labels, cost + a.weight, out);
    if (word) labels.pop_back();
  }
}

TEST_F(FSTNBestTest, RandomLatticesGiveTheBestDistinctSequencesOpenFstFinds) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    if (nb != nullptr) {
      ASSERT_FALSE(OOC_PlacementDeleteObject(A(), nb));
      nb = nullptr;
    }
    ASSERT_FALSE(lat->Reset());
    totals.clear();
    std::mt19937 rng(seed);
    const uint16_t frames = static_cast<uint16_t>(4 + rng() % 3);
    std::vector<std::vector<uint32_t>> at(frames + 1);
    at[0].push_back(State(0, 0, 0));
    for (uint16_t t = 1; t <= frames; ++t) {
      const uint32_t k = 1 + rng() % 3;
      for (uint32_t i = 0; i < k; ++i) {
        const bool final = t == frames && (i == 0 || rng() % 2 == 0);
        const uint32_t s = State(t, final ? FSTFlagStateIsFinal : 0, kLatticeInfinite,
                                 static_cast<int16_t>(final ? rng() % 7 : 0));
        for (uint32_t j = 1 + rng() % 3; j > 0; --j) {
          const uint32_t from = t >= 2 && rng() % 4 == 0 ? at[t - 2][rng() % at[t - 2].size()]
                                                          : at[t - 1][rng() % at[t - 1].size()];
          const uint32_t out = rng() % 3 == 0 ? 0 : 1 + rng() % 3;
          Arc(s, static_cast<int16_t>(1 + rng() % 5), out, from, 1 + rng() % 40);
        }
        at[t].push_back(s);
      }
    }
    auto got = Extract(4);
    // The oracle reads the closed lattice through its transducer view; its
    // output labels 0 are silence (no word).
    FstDesc d = ReadFst(lat);
    for (FstArcDesc& a : d.arcs) {
      if (a.output == 0) a.output = FSTEpsilonId;
    }
    std::map<std::vector<int32_t>, int64_t> all;
    std::vector<int32_t> labels;
    Paths(d, d.initial, labels, 0, all);
    const std::string text = openfst::Run(
        "fstcompile $IN | fstproject --project_type=output | fstrmepsilon | "
        "fstshortestpath --nshortest=8 --unique | fstprint",
        openfst::ToText(d));
    FstDesc best = openfst::FromText(text);
    std::map<std::vector<int32_t>, int64_t> top;
    Paths(best, best.initial, labels, 0, top);
    std::vector<int64_t> topCosts;
    for (const auto& p : top) topCosts.push_back(p.second);
    std::sort(topCosts.begin(), topCosts.end());
    ASSERT_EQ(got.size(), std::min<size_t>(4, all.size()));
    for (size_t r = 0; r < got.size(); ++r) {
      // Words come in time order; the lattice's paths run backwards.
      std::vector<int32_t> seq;
      for (auto it = got[r].rbegin(); it != got[r].rend(); ++it) seq.push_back(static_cast<int32_t>(it->label));
      ASSERT_EQ(all.count(seq), 1u) << r;
      EXPECT_EQ(all[seq], totals[r]) << "the cheapest path of the sequence";
      EXPECT_EQ(static_cast<int64_t>(totals[r]), topCosts[r]) << r;
      if (r > 0) {
        EXPECT_LE(totals[r - 1], totals[r]);
      }
    }
  }
}

TEST(FSTNBestSweepTest, ExtractionSurvivesAllocationFailures) {
  AllocFailureSweep([](OOCAllocator& a) -> Error {
    FSTLattice* lat = nullptr;
    VX_TRY(FSTLattice::Create(a, a, 2, 2500, 0, &lat));
    uint32_t prev = 0;
    Error e = lat->InitializeState(FSTFlagStateIsTagged, 0, 0, 0, &prev);
    for (uint16_t t = 1; !e && t < 20; ++t) {
      uint32_t s = 0, alt = 0;
      e = lat->InitializeState(FSTFlagStateIsTagged | (t == 19 ? FSTFlagStateIsFinal : 0), kLatticeInfinite, 0, t,
                               &s);
      if (!e) e = lat->InitializeState(FSTFlagStateIsTagged, kLatticeInfinite, 0, t, &alt);
      if (!e) e = lat->AddArc(s, 1, t, prev, t * 3, 0);
      if (!e) e = lat->AddArc(alt, 2, t + 100, prev, t * 3 + 1, 0);
      if (!e) e = lat->AddArc(s, 2, 0, alt, t * 3 + 2, 0);
      prev = s;
    }
    bool found = false;
    if (!e) e = lat->Finalize(&found);
    FSTNBest* nb = nullptr;
    if (!e) e = FSTNBest::Create(a, a, lat, nullptr, &nb);
    if (!e) e = nb->Build(3);
    if (nb != nullptr) (void)OOC_PlacementDeleteObject(a, nb);
    lat->DecRefCount();
    return e;
  });
}

}  // namespace

}  // namespace orvex
