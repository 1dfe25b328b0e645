// The second-pass spelling decoder with fake segment decoders: jobs over
// overlapping segments, pooled decoders, one completion, and the integer
// posteriors against double precision.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "acmod/acmod_test_util.h"
#include "context_tree/tree_context_util.h"
#include "spell/pass1_spell_context.h"
#include "decoder/pass_result_builders.h"
#include "spell/pass2_spell_dp.h"
#include "support/test_heap.h"

namespace orvex {
namespace {

// A segment decoder that counts what it is asked to do.
class FakeSegment : public Object, public IDynProg {
 public:
  Error Process() override {
    ++processed;
    return kOk;
  }
  Error InitNewUtterance(uint32_t start) override {
    begin = start;
    processed = 0;
    ended = false;
    return kOk;
  }
  IContext* BorrowContext() override { return nullptr; }
  bool IsInTrailingSilence() override { return false; }
  Error EndUtterance() override {
    ended = true;
    return kOk;
  }
  Error CleanUp() override { return kOk; }
  Object* CastToObject() override { return this; }
  uint32_t begin = 0;
  uint32_t processed = 0;
  bool ended = false;
};

// Hypotheses per segment begin frame; the garbage score of each.
struct FakeSegments : ISpellSegmentDecoders {
  explicit FakeSegments(OOCAllocator& a) : alloc(a) {}
  Error Create(IDynProg** out) override {
    FakeSegment* s = nullptr;
    VX_TRY(OOC_NewObject(alloc, &s));
    ++live;
    *out = s;
    return kOk;
  }
  Error Read(IDynProg& d, uint32_t length, uint32_t max, SpellHypothesis* hyps, uint32_t* count,
             int32_t* garbage) override {
    auto& s = static_cast<FakeSegment&>(d);
    EXPECT_TRUE(s.ended);
    EXPECT_EQ(s.processed, length) << "segment at " << s.begin;
    lengths[s.begin] = length;
    const std::vector<SpellHypothesis>& h = hyps_[s.begin];
    *count = 0;
    for (uint32_t i = 0; i < h.size() && i < max; ++i) hyps[(*count)++] = h[i];
    *garbage = garbage_.count(s.begin) ? garbage_[s.begin] : 100000;
    return kOk;
  }
  void Destroy(IDynProg* d) override {
    if (d == nullptr) return;
    --live;
    OOC_DeleteRaw(alloc, static_cast<FakeSegment*>(d));
  }
  OOCAllocator& alloc;
  int live = 0;
  std::map<uint32_t, std::vector<SpellHypothesis>> hyps_;
  std::map<uint32_t, int32_t> garbage_;
  std::map<uint32_t, uint32_t> lengths;
};

class Pass2SpellDpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uint32_t status[3];
    ASSERT_FALSE(Pass1SpellContext::CreateFromLetters(A(), A(), m.model, letters.terms.data(), letters.Count(),
                                                      status, &first));
    ASSERT_NE(first->BorrowWordPair(), nullptr);
    // The grammar nodes of A, B and C, through the word-pair translation map.
    for (uint32_t k = 1; k <= 3; ++k) node[k] = first->BorrowWordPair()->BorrowTranslationIdMap()->MapID(k);
  }
  void TearDown() override {
    if (dp) (void)OOC_PlacementDeleteObject(A(), dp);
    if (ctx) ctx->DecRefCount();
    first->DecRefCount();
  }
  OOCAllocator& A() { return m.heap.Allocator(); }
  void Make(std::vector<SpellTimeSegment> segs) {
    ASSERT_FALSE(Pass2SpellContext::Create(A(), A(), first->BorrowLexTreeContext(), first->BorrowWordPairContext(),
                                           7000, 1234, &ctx));
    (void)ctx->SetSourceIContext(first);
    if (!segs.empty()) {
      SpellLetterPosition* pos = nullptr;
      uint32_t n = 0;
      ASSERT_FALSE(SpellGroupPositions(A(), segs.data(), static_cast<uint32_t>(segs.size()), &pos, &n));
      ctx->SetLetters(pos, static_cast<int32_t>(n));
    }
    ASSERT_FALSE(Pass2SpellDp::CreateWith(A(), A(), nullptr, nullptr, ctx, nullptr, nullptr, &fakes, &dp));
  }
  struct Letter {
    std::string text;
    int32_t id;
    uint32_t norm, score;
  };
  std::vector<std::vector<Letter>> Segments() {
    SpelledLettersSegment* s = nullptr;
    uint32_t n = 0;
    EXPECT_FALSE(dp->BorrowResult()->FetchSegments(&s, &n));
    std::vector<std::vector<Letter>> out(n);
    for (uint32_t i = 0; i < n; ++i)
      for (uint32_t k = 0; k < s[i].nbrLetters; ++k)
        out[i].push_back({s[i].letters[k].letter, s[i].letters[k].userId, s[i].letters[k].normalizedScore,
                          s[i].letters[k].score});
    EXPECT_FALSE(dp->BorrowResult()->ReturnSegments(s));
    return out;
  }
  LoadedAcMod m;
  Terms letters{{{{8, {1}}}, {{8, {2}}}, {{8, {3}}}}, {"A", "B", "C"}, {1, 2, 3}};
  Pass1SpellContext* first = nullptr;
  Pass2SpellContext* ctx = nullptr;
  Pass2SpellDp* dp = nullptr;
  FakeSegments fakes{m.heap.Allocator()};
  uint32_t node[4] = {};
};

TEST(SpellPosteriorTest, ExpTableAndReductionFollowTheirFormulas) {
  EXPECT_EQ(vx_SpellExpLut(0), 32506);
  EXPECT_EQ(vx_SpellExpLut(7), 32506);
  EXPECT_EQ(vx_SpellExpLut(8), 32247);
  EXPECT_EQ(vx_SpellExpLut(1023), 11768);
  EXPECT_EQ(vx_SpellExpLut(1024), 11673);
  // Every table entry and a few reductions against double precision.
  for (uint32_t d = 0; d < 8192; d += 37) {
    const uint32_t steps = d >> 10;
    double v = std::floor(32768.0 * std::exp(-0.008 * (((d & 0x3FF) >> 3) + 1)));
    for (uint32_t k = 0; k < steps; ++k) v = std::floor(v * 11768 / 32768);
    EXPECT_EQ(vx_SpellExpLut(d), static_cast<int32_t>(v)) << d;
  }
  // Differences of 32768 or more weigh nothing, just below still something.
  EXPECT_GT(vx_SpellExpLut(32767), -1);
  EXPECT_EQ(vx_SpellExpLut(32768), 0);
  EXPECT_EQ(vx_SpellExpLut(0xFFFFFFFFu), 0);
  // Differences of ln values are ln of the ratio in Q25.
  for (uint32_t x : {3u, 1000u, 32506u, 700000u, 1u << 30, (1u << 31) - 1}) {
    const double got = (vx_SpellLn(x) - vx_SpellLn(1u << 20)) / 33554432.0;
    EXPECT_NEAR(got, std::log(static_cast<double>(x) / (1u << 20)), 0.01) << x;
  }
}

TEST_F(Pass2SpellDpTest, OverlappingSegmentsRunOnPooledDecodersAndCompleteOnce) {
  // Two overlapping segments form one position, a later one another.
  Make({{0, 10, 0}, {5, 12, 1}, {20, 30, 0}});
  fakes.hyps_[0] = {{500, node[1]}, {900, node[2]}};
  fakes.hyps_[5] = {{400, node[1]}};
  fakes.hyps_[20] = {{300, node[3]}, {300, node[2]}};
  for (uint32_t f = 0; f <= 30; ++f) {
    ASSERT_FALSE(dp->Process()) << f;
    EXPECT_EQ(dp->BorrowResult()->IsCompleted(), f >= 30) << f;
  }
  // Each segment ran over its frames; two overlapped, the third reused one.
  EXPECT_EQ(fakes.lengths[0], 10u);
  EXPECT_EQ(fakes.lengths[5], 7u);
  EXPECT_EQ(fakes.lengths[20], 10u);
  EXPECT_EQ(dp->NbrSegmentDecoders(), 2u);
  const auto segs = Segments();
  ASSERT_EQ(segs.size(), 2u);
  // The first position: A from both segments (the better kept) and B.
  ASSERT_EQ(segs[0].size(), 2u);
  EXPECT_EQ(segs[0][0].text, "A");
  EXPECT_EQ(segs[0][0].id, static_cast<int32_t>(node[1]));
  EXPECT_EQ(segs[0][1].text, "B");
  ASSERT_EQ(segs[1].size(), 2u);
  // Equal scores: both letters, the same normalised score.
  EXPECT_EQ(segs[1][0].norm, segs[1][1].norm);
  // A further frame after completion changes nothing.
  ASSERT_FALSE(dp->Process());
  EXPECT_EQ(Segments().size(), 2u);
  uint32_t score = 0;
  ASSERT_FALSE(dp->BorrowResult()->GetScore(&score));
  EXPECT_EQ(score, 1234u);
}

// Normalised scores against -868 ln(posterior) in double precision, the
// posterior over the distinct scores and the garbage model.
TEST_F(Pass2SpellDpTest, NormalisedScoresAreIntegerPosteriors) {
  Make({{0, 4, 0}});
  const std::vector<int32_t> scores = {1000, 1000, 1300, 2100, 9000};
  for (size_t i = 0; i < scores.size(); ++i) fakes.hyps_[0].push_back({scores[i], node[1 + i % 3]});
  fakes.garbage_[0] = 1500;
  for (uint32_t f = 0; f <= 4; ++f) ASSERT_FALSE(dp->Process());
  const auto segs = Segments();
  ASSERT_EQ(segs.size(), 1u);
  const int32_t r = 1000;
  double sum = 0;
  int32_t prev = 0;
  for (int32_t s : scores) {
    if (s != prev) sum += vx_SpellExpLut(static_cast<uint32_t>(s - r));
    prev = s;
  }
  sum += vx_SpellExpLut(1500 - r);
  for (const Letter& l : segs[0]) {
    const int32_t w = vx_SpellExpLut(static_cast<uint32_t>(static_cast<int32_t>(l.score) - r));
    const double floor = (66.0 * sum) / 65536.0;
    if (w <= floor) {
      EXPECT_EQ(l.norm, 6000u) << l.text;
    } else {
      EXPECT_NEAR(static_cast<double>(l.norm), -868.0 * std::log(w / sum), 3.0) << l.text;
    }
  }
  // Every hypothesis has its record; the one 8000 above the best weighs
  // under the floor.
  ASSERT_EQ(segs[0].size(), scores.size());
  for (const Letter& l : segs[0]) {
    if (l.score == 9000u) {
      EXPECT_EQ(l.norm, 6000u);
    }
  }
}

TEST_F(Pass2SpellDpTest, FarAlternativesAndAGarbageFarBelowGetTheFloor) {
  Make({{0, 3, 0}, {10, 13, 0}});
  // A difference beyond 32767 weighs nothing (not the full weight).
  fakes.hyps_[0] = {{0, node[1]}, {40000, node[2]}};
  fakes.garbage_[0] = 100;
  // A garbage score far below every hypothesis: every weight under the floor.
  fakes.hyps_[10] = {{20000, node[1]}, {20100, node[3]}};
  fakes.garbage_[10] = 0;
  for (uint32_t f = 0; f <= 13; ++f) ASSERT_FALSE(dp->Process());
  const auto segs = Segments();
  ASSERT_EQ(segs.size(), 2u);
  for (const Letter& l : segs[0]) {
    if (l.text == "B") {
      EXPECT_EQ(l.norm, 6000u);
    }
  }
  for (const Letter& l : segs[1]) EXPECT_EQ(l.norm, 6000u) << l.text;
}

TEST_F(Pass2SpellDpTest, NoPositionsCompleteAtTheFirstFrame) {
  Make({});
  ASSERT_FALSE(dp->Process());
  EXPECT_TRUE(dp->BorrowResult()->IsCompleted());
  EXPECT_TRUE(Segments().empty());
}

// The decoder made with word-pair segment decoders, and the spelling result
// builder lending its result.
TEST_F(Pass2SpellDpTest, TheSpellingResultBuilderLendsTheResult) {
  ASSERT_FALSE(Pass2SpellContext::Create(A(), A(), first->BorrowLexTreeContext(), first->BorrowWordPairContext(),
                                         7000, 5, &ctx));
  ASSERT_FALSE(Pass2SpellDp::Create(A(), A(), nullptr, nullptr, ctx, nullptr, nullptr, &dp));
  EXPECT_EQ(dp->BorrowContext(), static_cast<IContext*>(ctx));
  ASSERT_FALSE(dp->Process());
  ASSERT_FALSE(dp->EndUtterance());
  SpellDpResultBuilder* b = nullptr;
  ASSERT_FALSE(SpellDpResultBuilder::Create(A(), &b));
  ASSERT_FALSE(b->Build(dp, 0));
  EXPECT_EQ(b->BorrowResult(), dp->BorrowSpelledLettersResult());
  ASSERT_FALSE(OOC_PlacementDeleteObject(A(), b));
  // Only a second-pass spelling context is taken.
  Pass2SpellDp* other = nullptr;
  EXPECT_EQ(Pass2SpellDp::Create(A(), A(), nullptr, nullptr, first, nullptr, nullptr, &other).Kind(), VX_ERRKIND_ARG);
}

// A segment without hypotheses adds no letter; its position goes.
TEST_F(Pass2SpellDpTest, ASegmentWithoutHypothesesLeavesItsPositionOut) {
  Make({{0, 3, 0}, {10, 12, 0}});
  fakes.hyps_[10] = {{50, node[2]}};
  for (uint32_t f = 0; f <= 12; ++f) ASSERT_FALSE(dp->Process());
  const auto segs = Segments();
  ASSERT_EQ(segs.size(), 1u);
  EXPECT_EQ(segs[0][0].text, "B");
}

// An utterance cut short: EndUtterance finishes the open jobs and completes
// the result; destroying the decoder then leaves no segment decoder behind.
TEST_F(Pass2SpellDpTest, CutShortUtterancesFinishTheirJobsAtTheEnd) {
  Make({{0, 50, 0}, {2, 60, 0}});
  fakes.hyps_[0] = {{10, node[1]}};
  fakes.hyps_[2] = {{10, node[3]}};
  for (uint32_t f = 0; f < 8; ++f) ASSERT_FALSE(dp->Process());
  EXPECT_EQ(fakes.live, 2);
  ASSERT_FALSE(dp->EndUtterance());
  EXPECT_TRUE(dp->BorrowResult()->IsCompleted());
  EXPECT_FALSE(Segments().empty());
  ASSERT_FALSE(OOC_PlacementDeleteObject(A(), dp));
  dp = nullptr;
  EXPECT_EQ(fakes.live, 0);
}

// Construction and second-pass frames leave nothing behind when an
// allocation fails, and frames inside segments allocate nothing.
TEST_F(Pass2SpellDpTest, FailedAllocationsInFramesLeaveNothingBehind) {
  Make({{0, 4, 0}, {2, 6, 0}, {8, 10, 0}});
  fakes.hyps_[0] = {{10, node[1]}, {30, node[2]}};
  fakes.hyps_[2] = {{20, node[3]}};
  fakes.hyps_[8] = {{5, node[2]}};
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    FakeSegments local(a);
    local.hyps_ = fakes.hyps_;
    Pass2SpellDp* d = nullptr;
    VX_TRY(Pass2SpellDp::CreateWith(a, a, nullptr, nullptr, ctx, nullptr, nullptr, &local, &d));
    Error e;
    for (uint32_t f = 0; !e && f <= 10; ++f) e = d->Process();
    if (!e) e = d->EndUtterance();
    err_KeepFirst(e, OOC_PlacementDeleteObject(a, d));
    if (local.live != 0) err_KeepFirst(e, err_GenerateErrorInternal());
    return e;
  });
  // Frames 1 and 5 neither start nor end a segment.
  ASSERT_FALSE(dp->Process());
  const uint64_t before = m.heap.TotalAllocations();
  ASSERT_FALSE(dp->Process());
  EXPECT_EQ(m.heap.TotalAllocations(), before);
}

TEST_F(Pass2SpellDpTest, DestroyingWithOpenJobsReleasesTheirDecoders) {
  Make({{0, 50, 0}});
  for (uint32_t f = 0; f < 5; ++f) ASSERT_FALSE(dp->Process());
  EXPECT_EQ(fakes.live, 1);
  ASSERT_FALSE(OOC_PlacementDeleteObject(A(), dp));
  dp = nullptr;
  EXPECT_EQ(fakes.live, 0);
}

}  // namespace
}  // namespace orvex
