// The tree decoder and its result builder against the exhaustive Viterbi
// over every root-to-leaf path of a hand-built tree; the beam, histogram
// pruning, the silence limit, trailing silence and the tree's restoration.
#include <gtest/gtest.h>

#include <random>

#include "decoder/tree/tree_dp_result_builder.h"
#include "decoder_tree/tree_fixture.h"
#include "result/nbest_result.h"

namespace orvex {

namespace {

// HMM 0 silence (states 1-3), HMMs 1-3 of three states each.
const std::vector<std::vector<uint16_t>> kHmms = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};

// Five term sequences sharing prefixes; one of three words kept as a chain.
const std::vector<TreePath> kPaths = {
    {{1}, {5}},
    {{1, 2}, {6}},
    {{2, 3}, {7}},
    {{2}, {8}},
    {{3, 1, 2}, {20, 21, 22}},
};

struct Got {
  std::vector<uint32_t> words;
  int64_t cost;
  bool operator<(const Got& o) const { return cost != o.cost ? cost < o.cost : words < o.words; }
};

class TreeDpTest : public TreeDecodingTest {
 protected:
  std::vector<Got> BuildResult(uint32_t n) {
    TreeDpResultBuilder* b = nullptr;
    EXPECT_FALSE(TreeDpResultBuilder::Create(A(), A(), &b));
    EXPECT_FALSE(b->Build(dp, n)) << err_LastInfo().text;
    std::vector<Got> out;
    NBestResult* r = b->BorrowNBestResult();
    EXPECT_NE(r, nullptr);
    uint32_t count = 0;
    if (r != nullptr) {
      EXPECT_FALSE(r->GetNbrHypotheses(&count));
    }
    for (uint32_t i = 0; i < count; ++i) {
      NBestHypothesis* h = nullptr;
      EXPECT_FALSE(r->FetchHypothesis(i, &h));
      Got g;
      g.cost = h->score;
      for (uint32_t w = 0; w < h->nbrWords; ++w) g.words.push_back(h->words[w].id);
      EXPECT_EQ(h->endFrame, dp->FramesProcessed());
      EXPECT_FALSE(r->ReturnHypothesis(h));
      out.push_back(g);
    }
    for (size_t i = 1; i < out.size(); ++i) EXPECT_LE(out[i - 1].cost, out[i].cost);
    EXPECT_FALSE(OOC_PlacementDeleteObject(A(), b));
    return out;
  }
  void ExpectOracle(uint32_t T, const std::string& what) {
    std::vector<uint8_t> before;
    Snapshot(*ctx.tree->Root(), &before);
    costs.calls.clear();
    ASSERT_FALSE(Decode(T)) << err_LastInfo().text;
    EXPECT_LE(costs.MaxCallsPerFrameAndState(), 1u) << what;
    std::vector<Got> got = BuildResult(10);
    std::sort(got.begin(), got.end());
    const std::vector<Hyp> want = Oracle(T);
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].words, want[i].words) << what << " " << i;
      EXPECT_EQ(got[i].cost, want[i].cost) << what << " " << i;
    }
    ASSERT_FALSE(dp->CleanUp());
    std::vector<uint8_t> after;
    Snapshot(*ctx.tree->Root(), &after);
    EXPECT_EQ(before, after) << what;
  }
};

TEST_F(TreeDpTest, TermSequencesEqualTheExhaustiveViterbi) {
  Build(kHmms, kPaths);
  // The chain 20 21 22 (HMMs 3 1 2) is spoken in frames 4-13.
  costs.cost = [](uint32_t t, uint32_t id) -> int16_t {
    const bool speech = t >= 4 && t <= 13;
    if (id <= 3) return static_cast<int16_t>(speech ? 60 : 4 + (t + id) % 3);
    const uint32_t hmm = (id - 1) / 3;
    const uint32_t wanted = t < 7 ? 3 : (t < 10 ? 1 : 2);
    return static_cast<int16_t>(speech && hmm == wanted ? 6 + (t * 5 + id) % 4 : 40 + (t + id) % 9);
  };
  ExpectOracle(20, "chain");
  std::vector<Got> got = BuildResult(10);  // the tree is restored: nothing active
  EXPECT_TRUE(got.empty());
  ExpectOracle(20, "again");
  ASSERT_FALSE(Decode(20));
  got = BuildResult(10);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].words, (std::vector<uint32_t>{20, 21, 22}));
}

TEST_F(TreeDpTest, SeededRandomCostsEqualTheExhaustiveViterbi) {
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    Build(kHmms, kPaths);
    std::mt19937 rng(seed);
    std::vector<int16_t> table(20 * 13);
    for (int16_t& c : table) c = static_cast<int16_t>(rng() % 60);
    costs.cost = [table](uint32_t t, uint32_t id) { return table[(t % 20) * 13 + id % 13]; };
    ExpectOracle(10 + seed % 6, "seed " + std::to_string(seed));
    Drop();
  }
}

// A tree wide enough that the wheel grows past its first 256 slots in the
// middle of frames: the N best still equal the oracle's.
TEST_F(TreeDpTest, WheelGrowthKeepsTheSearchExact) {
  std::vector<std::vector<uint16_t>> hmms = {{1, 2, 3}};
  for (uint16_t k = 1; k <= 30; ++k)
    hmms.push_back({static_cast<uint16_t>(3 * k + 1), static_cast<uint16_t>(3 * k + 2), static_cast<uint16_t>(3 * k + 3)});
  std::vector<TreePath> paths;
  for (uint16_t k = 1; k <= 30; ++k)
    for (uint16_t j = 1; j <= 12; ++j) paths.push_back({{k, static_cast<uint16_t>(1 + (k + j) % 30)}, {100u * k + j}});
  Build(hmms, paths);
  costs.cost = [](uint32_t t, uint32_t id) { return static_cast<int16_t>((id * 131 + t * 29) % 53); };
  std::vector<uint8_t> before;
  Snapshot(*ctx.tree->Root(), &before);
  ASSERT_FALSE(dp->InitNewUtterance(0));
  uint32_t most = 0;
  for (uint32_t t = 0; t < 16; ++t) {
    ASSERT_FALSE(Frames(t + 1, t));
    most = std::max(most, ActiveNodes());
  }
  EXPECT_GT(wheelex_Size(&dp->Wheel()), 256u);
  EXPECT_GT(most, 256u);
  ASSERT_FALSE(dp->EndUtterance());
  std::vector<Got> got = BuildResult(10);
  const std::vector<Hyp> want = Oracle(16);
  ASSERT_EQ(got.size(), 10u);
  ASSERT_GE(want.size(), 10u);
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].cost, want[i].cost) << i;
  EXPECT_EQ(got[0].words, want[0].words);
  ASSERT_FALSE(dp->CleanUp());
  std::vector<uint8_t> after;
  Snapshot(*ctx.tree->Root(), &after);
  EXPECT_EQ(before, after);
}

// N best of more qualifying leaves; N = 0; a path too long for the frames.
TEST_F(TreeDpTest, BuilderKeepsTheNBestQualifyingLeaves) {
  Build(kHmms, kPaths);
  costs.cost = [](uint32_t t, uint32_t id) { return static_cast<int16_t>((t * 7 + id * 3) % 11); };
  ASSERT_FALSE(Decode(12));
  const std::vector<Hyp> want = Oracle(12);
  ASSERT_EQ(want.size(), 4u);  // the chain needs 15 states: not in 12 frames
  std::vector<Got> two = BuildResult(2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].cost, want[0].cost);
  EXPECT_EQ(two[1].cost, want[1].cost);
  EXPECT_TRUE(BuildResult(0).empty());
  EXPECT_EQ(BuildResult(10).size(), 4u);
  ASSERT_FALSE(dp->CleanUp());
}

// A leaf whose value names no entry of the tree's backtrace table is a data
// error of the builder, not a read past the table.
TEST_F(TreeDpTest, BuilderRefusesALeafOutsideTheBacktraceTable) {
  Build(kHmms, {{{1}, {5}}});
  ctx.tree->Root()->children[0].children[0].value = ~int32_t{999};
  ASSERT_FALSE(Decode(12));
  TreeDpResultBuilder* b = nullptr;
  ASSERT_FALSE(TreeDpResultBuilder::Create(A(), A(), &b));
  EXPECT_EQ(b->Build(dp, 3).Kind(), static_cast<uint32_t>(VX_ERRKIND_DATA));
  EXPECT_FALSE(OOC_PlacementDeleteObject(A(), b));
  ASSERT_FALSE(dp->CleanUp());
}

TEST_F(TreeDpTest, BeamRangeFollowsTheWidth) {
  struct Case {
    uint32_t width;
    int16_t range;
  };
  for (const Case c : {Case{0, 543}, Case{2500, 3039}, Case{31, 543}, Case{32, 575}}) {
    Build(kHmms, kPaths);
    EXPECT_EQ(dp->BeamRange(), 3039);  // the width before the first read
    ctx.config.params[kTreeParamBeamWidth] = c.width;
    ASSERT_FALSE(dp->InitNewUtterance(0));
    EXPECT_EQ(dp->BeamRange(), c.range) << c.width;
    EXPECT_EQ(dp->Threshold(), c.range);
    ASSERT_FALSE(dp->CleanUp());
    Drop();
  }
}

TEST_F(TreeDpTest, RootWithoutChildrenStaysAloneAndCountsTrailingSilence) {
  Build(kHmms, {});
  ASSERT_FALSE(dp->InitNewUtterance(0));
  for (uint32_t t = 0; t < 5; ++t) {
    ASSERT_FALSE(Frames(t + 1, t));
    EXPECT_EQ(ActiveNodes(), 1u);
    EXPECT_EQ(dp->BestNode(), ctx.tree->Root());
    EXPECT_EQ(dp->TrailingSilenceFrames(), t + 1);
  }
  ASSERT_FALSE(dp->EndUtterance());
  EXPECT_TRUE(BuildResult(5).empty());  // the root is no hypothesis
  ASSERT_FALSE(dp->CleanUp());
}

TEST_F(TreeDpTest, TrailingSilenceCountsFramesWhoseBestIsALeaf) {
  Build(kHmms, {{{1}, {5}}});
  ctx.config.params[kDpParamTrailingSilenceMs] = 30;
  // Word HMM 1 cheap in frames 3-5, silence cheap elsewhere.
  costs.cost = [](uint32_t t, uint32_t id) -> int16_t {
    const bool speech = t >= 3 && t <= 5;
    return static_cast<int16_t>(id <= 3 ? (speech ? 50 : 1) : (speech ? 1 : 50));
  };
  ASSERT_FALSE(dp->InitNewUtterance(0));
  std::vector<uint32_t> ts;
  std::vector<bool> in;
  for (uint32_t t = 0; t < 12; ++t) {
    ASSERT_FALSE(Frames(t + 1, t));
    ts.push_back(dp->TrailingSilenceFrames());
    in.push_back(dp->IsInTrailingSilence());
  }
  // Root silence, then the word (frames 3-5), then the leaf's silence.
  EXPECT_EQ(ts[5], 0u);
  EXPECT_EQ(ts[11], 6u);
  EXPECT_EQ(dp->TrailingSilenceThreshold(), 3u);  // 30 ms of 10 ms frames
  EXPECT_FALSE(in[7]);
  EXPECT_TRUE(in[8]);
  ASSERT_FALSE(dp->CleanUp());
}

// A wide tree with a small maximum: histogram pruning keeps the active
// nodes near the maximum and never loses the best path.
TEST_F(TreeDpTest, HistogramPruningBoundsTheActiveNodes) {
  std::vector<std::vector<uint16_t>> hmms = {{1, 2, 3}};
  std::vector<TreePath> paths;
  for (uint16_t k = 1; k <= 40; ++k) {
    hmms.push_back({static_cast<uint16_t>(3 * k + 1), static_cast<uint16_t>(3 * k + 2), static_cast<uint16_t>(3 * k + 3)});
    for (uint16_t j = 1; j <= 10; ++j) paths.push_back({{k, j}, {100u * k + j}});
  }
  Build(hmms, paths);
  costs.cost = [](uint32_t t, uint32_t id) { return static_cast<int16_t>(id <= 3 ? 5 : (id * 37 + t * 11) % 97); };
  // The same with no limit: the best hypothesis does not change.
  ctx.config.params[kTreeParamAccuracy] = 1000000;
  ASSERT_FALSE(dp->InitNewUtterance(0));
  uint32_t unlimited = 0;
  for (uint32_t t = 0; t < 25; ++t) {
    ASSERT_FALSE(Frames(t + 1, t));
    unlimited = std::max(unlimited, ActiveNodes());
  }
  ASSERT_FALSE(dp->EndUtterance());
  EXPECT_EQ(dp->Prunings(), 0u);
  EXPECT_GT(unlimited, 200u) << "without the limit far more nodes stay active";
  std::vector<Got> full = BuildResult(1);
  ASSERT_FALSE(dp->CleanUp());
  ASSERT_EQ(full.size(), 1u);
  // 350 prunes a frame's output of more nodes than the score array first
  // holds, so the array grows.
  for (uint32_t accuracy : {120u, 350u}) {
    SCOPED_TRACE(accuracy);
    ctx.config.params[kTreeParamAccuracy] = accuracy;
    const uint32_t prunings = dp->Prunings();
    ASSERT_FALSE(dp->InitNewUtterance(0));
    uint32_t most = 0;
    for (uint32_t t = 0; t < 25; ++t) {
      ASSERT_FALSE(Frames(t + 1, t));
      most = std::max(most, ActiveNodes());
    }
    EXPECT_GT(dp->Prunings(), prunings);
    EXPECT_LE(most, accuracy);
    ASSERT_FALSE(dp->EndUtterance());
    std::vector<Got> limited = BuildResult(1);
    ASSERT_EQ(limited.size(), 1u);
    EXPECT_EQ(limited[0].words, full[0].words);
    EXPECT_EQ(limited[0].cost, full[0].cost);
    ASSERT_FALSE(dp->CleanUp());
  }
}

// Frames flagged 0 while the best lies in the root limit the active nodes
// to min(accuracy, node budget); the next speech frame lifts it.
TEST_F(TreeDpTest, SilenceFramesInTheRootLimitTheMaximum) {
  ctx.config.params[kTreeParamAccuracy] = 5000;
  Build(kHmms, kPaths);
  costs.cost = [](uint32_t, uint32_t id) { return static_cast<int16_t>(id <= 3 ? 1 : 30); };
  ASSERT_FALSE(dp->InitNewUtterance(0));
  EXPECT_EQ(dp->NodeBudget(), 100);
  ASSERT_FALSE(Frames(3, 0, {0, 0, 0}));
  EXPECT_EQ(dp->CurrentMaximum(), 100);
  ASSERT_FALSE(Frames(4, 3, {0, 0, 0, 0x80}));
  EXPECT_EQ(dp->CurrentMaximum(), 5000);
  EXPECT_EQ(dp->Threshold(), dp->BeamRange());
  ASSERT_FALSE(dp->CleanUp());
}

TEST_F(TreeDpTest, NodesWhoseStatesAreAllPrunedAreRestored) {
  ctx.config.params[kTreeParamBeamWidth] = 0;  // range 543
  Build(kHmms, kPaths);
  std::vector<uint8_t> before;
  Snapshot(*ctx.tree->Root(), &before);
  // HMM 2 becomes hopeless after frame 4.
  costs.cost = [](uint32_t t, uint32_t id) -> int16_t {
    if (id >= 7 && id <= 9 && t >= 4) return 2000;
    return static_cast<int16_t>(id % 5);
  };
  ASSERT_FALSE(dp->InitNewUtterance(0));
  ASSERT_FALSE(Frames(8));
  const tdnode& second = ctx.tree->Root()->children[1];  // HMM 2
  EXPECT_EQ(TreeDp::RecordOf(&second), nullptr);
  ASSERT_FALSE(dp->CleanUp());
  std::vector<uint8_t> after;
  Snapshot(*ctx.tree->Root(), &after);
  EXPECT_EQ(before, after);
}

TEST(TreeDpConstruction, FailedAllocationsLeakNothing) {
  EXPECT_GT(AllocFailureSweep([](OOCAllocator& alloc) -> Error {
              // The tree and dictionary live on the test's own heap.
              static TestHeap fixtureHeap;
              FakeTreeContext ctx;
              Error e = hmmdict::Create(fixtureHeap.Allocator(), &ctx.model, 0, 4, 16, &ctx.dict);
              const uint16_t sil[] = {1, 2, 3};
              uint16_t id = 0;
              if (e == kOk) e = ctx.dict->InsertStateSequence(sil, 3, &id);
              if (e == kOk) e = tdtree::Create(fixtureHeap.Allocator(), 0, &ctx.tree);
              EXPECT_EQ(e, kOk);
              ScriptedCosts costs;
              DistCalcFunc dcf = costs.Funcs();
              fastallo blocks{};
              fastallo_Init(&blocks, &alloc, kTdTreeChunkBytes);
              ElementArray* frames = nullptr;
              TreeDp* dp = nullptr;
              e = ElementArray::Create(alloc, alloc, 4, 8, &frames);
              if (e == kOk) e = TreeDp::Create(alloc, alloc, &blocks, nullptr, &ctx, &dcf, frames, &dp);
              if (e == kOk) e = dp->InitNewUtterance(0);
              for (uint32_t t = 0; e == kOk && t < 3; ++t) {
                const uint8_t item[8] = {0x80};
                e = frames->AppendCopy(item);
                costs.StartFrame(t);
                if (e == kOk) e = dp->Process();
              }
              TreeDpResultBuilder* b = nullptr;
              if (e == kOk) e = TreeDpResultBuilder::Create(alloc, alloc, &b);
              if (e == kOk) e = b->Build(dp, 3);
              if (b != nullptr) {
                EXPECT_FALSE(OOC_PlacementDeleteObject(alloc, b));
              }
              if (dp != nullptr) {
                EXPECT_FALSE(OOC_PlacementDeleteObject(alloc, dp));
              }
              ElementArray::Delete(frames);
              fastallo_Terminate(&blocks);
              tdtree::Free(ctx.tree);
              hmmdict::Free(ctx.dict);
              EXPECT_EQ(ctx.refs, 0);
              return e;
            }),
            0u);
}

// After the first frames, a steady decode allocates nothing per frame.
TEST_F(TreeDpTest, SteadyFramesAllocateNothing) {
  Build(kHmms, kPaths);
  costs.cost = [](uint32_t t, uint32_t id) { return static_cast<int16_t>((t + id) % 7); };
  ASSERT_FALSE(dp->InitNewUtterance(0));
  ASSERT_FALSE(Frames(20));
  ASSERT_FALSE(frames->ReallocArray(200));
  const uint64_t before = heap.TotalAllocations();
  ASSERT_FALSE(Frames(60, 20));
  EXPECT_EQ(heap.TotalAllocations(), before);
  ASSERT_FALSE(dp->CleanUp());
}

// The histogram threshold on hand-counted cases, and the wide target.
TEST(TreeHistogram, ThresholdAndTarget) {
  uint32_t buckets[100];
  struct Case {
    std::vector<int16_t> scores;
    uint32_t target;
    int16_t want;
  };
  const std::vector<Case> cases = {
      // Bucket 0 holds 10, bucket 1 two (40, 50): target 11 ends in bucket
      // 1 (C 12, c 2, E 1280, W 640): 1280 - 640 x 1 / 2 = 960 -> 48.
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 50}, 11, 48},
      // Target 3 ends in bucket 1, which holds more than a fifth of it and
      // is split: 40 falls in sub-bucket 25 (C 3, c 1, E 640 + 156): 39.
      {{0, 10, 40, 50}, 3, 39},
      // Target 2 ends in bucket 0 and splits it (5 x 2 > 2): sub-buckets 0
      // and 31; C 2 at sub 31 (E 192, W 6, c 1): 192 / 20 = 9.
      {{0, 10, 40, 50}, 2, 9},
      // An empty final bucket gives the best score.
      {{50}, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HistogramThreshold(c.scores.data(), static_cast<uint32_t>(c.scores.size()), 0, 3000, c.target, buckets,
                                 100),
              c.want);
  bool halving = false;
  // 5000 x 50000 x 19 leaves 32 bits: the target is 4750, not a wrapped value.
  EXPECT_EQ(HistogramTarget(5000, 50000, 50000, &halving), 4750u);
  EXPECT_FALSE(halving);
  EXPECT_EQ(HistogramTarget(1000, 100, 1000, &halving), 500u);  // 95 < 500: halving
  EXPECT_TRUE(halving);
  EXPECT_EQ(HistogramTarget(1, 1, 100, &halving), 0u);
  EXPECT_FALSE(halving);
  EXPECT_EQ(HistogramTarget(3, 1, 100, &halving), 1u);  // 3 / 2 > 0: at least 1
  EXPECT_TRUE(halving);
}

}  // namespace

}  // namespace orvex
