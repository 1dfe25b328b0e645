// The FST decoder's result builder over scripted decodes: the N-best result
// mirrors the extractor's paths (scores, grammar scores, frames, units),
// confidences come from the decoder's garbage arrays and never rise down the
// list, state ids appear only on the first hypothesis of a second-pass
// context, and the edge cases: N 0, no decoder, no complete path, a word
// that spans no frame. Then tag markers that open and close a slot, which
// get the slot's confidence and frames when the context names the slot, and
// the empty-result builder.
#include <gtest/gtest.h>

#include "acmod/confidence.h"
#include "decoder/empty_result_builder.h"
#include "decoder/fst/fst_dp_result_builder.h"
#include "decoder/fst_decoding_fixture.h"
#include "grammar/info/ei_interfaces.h"
#include "platform/stream/byte_order.h"
#include "result/nbest_result.h"
#include "result/spelled_letters_result.h"

namespace orvex {

namespace {

// Garbage-model state ids of the stub model: byte 40 (word reference),
// byte 44 (hypothesis reference) and byte 32 (edges).
constexpr uint32_t kW = 20, kB = 21, kA = 22;

class FstDpResultBuilderTest : public FstDecodingTest {
 protected:
  void SetUp() override {
    vx_PutU32LE(ctx.model.lang.raw + kLangInfoGarbage1, kW);
    vx_PutU32LE(ctx.model.lang.raw + kLangInfoGarbage2, kB);
    vx_PutU32LE(ctx.model.lang.raw + kLangInfoGarbage3, kA);
    ctx.model.lang.raw[6] = 2;  // confidence scale
    // Word 1 is spoken in frames 6-12; garbage models cost a fixed amount.
    costs.cost = [this](uint32_t t, uint32_t id) -> int16_t {
      const bool speech = t >= 6 && t <= 12;
      if (id == kW) return garbageW;
      if (id == kB) return garbageB;
      if (id == kA) return garbageA;
      if (id <= 3) return static_cast<int16_t>(speech ? 60 : 5 + (t * 7 + id) % 4);
      if (id <= 6) return static_cast<int16_t>(speech ? 8 + (t + id) % 5 : 50);
      return static_cast<int16_t>(speech ? 20 + (t * 3 + id) % 7 : 55);
    };
  }
  void TearDown() override {
    DropBuilder();
    FstDecodingTest::TearDown();
  }
  void DropBuilder() {
    if (builder != nullptr) {
      EXPECT_FALSE(OOC_PlacementDeleteObject(A(), builder));
    }
    builder = nullptr;
  }
  NBestResult* BuildResult(uint32_t n) {
    DropBuilder();
    EXPECT_FALSE(FstDpResultBuilder::Create(A(), A(), &builder));
    Error e = builder->Build(dp, n);
    EXPECT_FALSE(e) << err_LastInfo().text;
    return builder->BorrowNBestResult();
  }
  // Builds over 20 decoded frames with each allocation failing in turn;
  // finalising twice is not possible, so each attempt decodes again.
  void SweepBuild(uint32_t n) {
    AllocFailureSweep([&](OOCAllocator& a) -> Error {
      VX_TRY(Decode(20));
      FstDpResultBuilder* b = nullptr;
      VX_TRY(FstDpResultBuilder::Create(a, a, &b));
      Error e = b->Build(dp, n);
      if (!e && b->BorrowResult() == nullptr) e = err_GenerateErrorInternal();
      err_KeepFirst(e, OOC_PlacementDeleteObject(a, b));
      return e;
    });
  }
  int16_t garbageW = 30, garbageB = 40, garbageA = 50;
  FstDpResultBuilder* builder = nullptr;
};

TEST_F(FstDpResultBuilderTest, HypothesesMirrorTheExtractedPaths) {
  const Grammar g = SilWordSil();
  Load(g);
  ASSERT_FALSE(Decode(20));
  NBestResult* r = BuildResult(10);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->BorrowSource(), &ctx);
  EXPECT_EQ(builder->BorrowResult(), static_cast<IResult*>(r));
  EXPECT_EQ(builder->BorrowContext(), nullptr);
  FSTNBest* nb = dp->BorrowSearch()->BorrowNBest();
  uint32_t n = 0;
  ASSERT_FALSE(r->GetNbrHypotheses(&n));
  ASSERT_EQ(n, 2u);
  ASSERT_EQ(nb->ResultCount(), 2u);
  for (uint32_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    NBestHypothesis* h = nullptr;
    ASSERT_FALSE(r->FetchHypothesis(i, &h));
    const FSTNBestResult& p = *nb->BorrowResult(i);
    EXPECT_EQ(h->score, static_cast<int32_t>(p.totalCost) - p.grammarCost);
    EXPECT_EQ(h->lmScore, p.grammarCost);
    EXPECT_EQ(h->endFrame, 20u);
    ASSERT_EQ(h->nbrWords, p.nbrWords);
    EXPECT_EQ(h->beginFrame, p.words[0].begin);
    for (uint32_t j = 0; j < h->nbrWords; ++j) {
      const NBestWord& w = h->words[j];
      EXPECT_EQ(w.id, p.words[j].label);
      EXPECT_EQ(w.score, p.words[j].wordCost - p.words[j].grammarCost);
      EXPECT_EQ(w.lmScore, p.words[j].grammarCost);
      EXPECT_EQ(w.beginFrame, p.words[j].begin);
      EXPECT_EQ(w.endFrame, p.words[j].end);
      EXPECT_EQ(w.state, 0u);
      EXPECT_EQ(w.orthography, nullptr);
      EXPECT_EQ(w.stateIds, nullptr) << "a first-pass context gives no state ids";
      ASSERT_EQ(w.nbrUnits, 1u);
      EXPECT_EQ(w.speechUnitIds[0], ctx.dict->Entry(static_cast<uint16_t>(p.words[j].hmms[0]))->unit);
      EXPECT_EQ(w.userIdHigh, kNoIdWord);
    }
    ASSERT_FALSE(r->ReturnHypothesis(h));
  }
}

// The hypothesis confidence reads the edge array A and the reference B, the
// word confidence W; garbage far worse than the words gives high confidence,
// garbage better than them low, and the second hypothesis never rises above
// the first.
TEST_F(FstDpResultBuilderTest, ConfidencesComeFromTheGarbageArrays) {
  struct Case {
    int16_t w, b, a;
    bool high;
  } cases[] = {
      {200, 200, 200, true},
      {0, 0, 0, false},
      {0, 200, 0, true},
      {0, 60, 200, true},
      // A cheap reference, but the edge model's cost over the leading
      // frames is taken off the hypothesis.
      {200, 0, 90, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "/" + std::to_string(c.b) + "/" + std::to_string(c.a));
    garbageW = c.w;
    garbageB = c.b;
    garbageA = c.a;
    Load(SilWordSil());
    ASSERT_FALSE(Decode(20));
    NBestResult* r = BuildResult(10);
    ASSERT_NE(r, nullptr);
    NBestHypothesis* h0 = nullptr;
    NBestHypothesis* h1 = nullptr;
    ASSERT_FALSE(r->FetchHypothesis(0, &h0));
    ASSERT_FALSE(r->FetchHypothesis(1, &h1));
    // What the arrays give for the best hypothesis, computed here.
    const int32_t* A = dp->GarbageArray(2);
    const int32_t* B = dp->GarbageArray(1);
    const NBestWord& w = h0->words[0];
    HypScoreRecord rec{h0->score, 20, B[20], w.beginFrame - 1, 20 - w.endFrame,
                       A[w.beginFrame - 1] + (A[20] - A[w.endFrame])};
    EXPECT_EQ(h0->confidence, CalculateConfidence(rec, 2, A, B, 20));
    EXPECT_EQ(h0->confidence > 5000, c.high) << h0->confidence;
    EXPECT_EQ(w.confidence > 5000, c.w > 0) << w.confidence;
    EXPECT_EQ(w.confidence, CalcWordConfidence(2, dp->GarbageArray(0), w.score, w.beginFrame, w.endFrame));
    EXPECT_LE(h1->confidence, h0->confidence);
    ASSERT_FALSE(r->ReturnHypothesis(h0));
    ASSERT_FALSE(r->ReturnHypothesis(h1));
    DropBuilder();
  }
}

// A word on an epsilon arc spans no frame (begin = end + 1): confidence 0.
TEST_F(FstDpResultBuilderTest, AWordThatSpansNoFrameHasConfidenceZero) {
  Grammar g;
  g.hmms = {{1, 2, 3}, {4, 5, 6}};
  g.Arc(0, 1, 0, 0, 0);
  g.Arc(1, 2, 1, 1, 5);
  g.Arc(2, 3, FSTEpsilonId, 7, 0);
  g.Arc(3, 4, 0, 0, 0);
  g.Final(4);
  garbageW = garbageB = garbageA = 200;
  Load(g);
  ASSERT_FALSE(Decode(20));
  NBestResult* r = BuildResult(3);
  ASSERT_NE(r, nullptr);
  NBestHypothesis* h = nullptr;
  ASSERT_FALSE(r->FetchHypothesis(0, &h));
  ASSERT_EQ(h->nbrWords, 2u);
  EXPECT_EQ(h->words[1].id, 7u);
  EXPECT_EQ(h->words[1].beginFrame, h->words[1].endFrame + 1);
  EXPECT_EQ(h->words[1].confidence, 0u);
  EXPECT_EQ(h->words[1].nbrUnits, 0u);
  EXPECT_GT(h->words[0].confidence, 0u);
  ASSERT_FALSE(r->ReturnHypothesis(h));
}

// A hypothesis of a tag marker alone has no word to score: confidence 0;
// the marker, without name information, keeps 10000 and its own frames.
TEST_F(FstDpResultBuilderTest, AHypothesisOfOnlyATagMarker) {
  Grammar g;
  g.hmms = {{1, 2, 3}};
  g.Arc(0, 1, 0, 0, 0);
  g.Arc(1, 2, FSTEpsilonId, 0x40000005, 0);
  g.Arc(2, 3, 0, 0, 0);
  g.Final(3);
  g.desc.states[1].flags |= FSTFlagStateIsStartNullWord;
  garbageW = garbageB = garbageA = 200;
  Load(g);
  ASSERT_FALSE(Decode(12));
  NBestResult* r = BuildResult(3);
  ASSERT_NE(r, nullptr);
  NBestHypothesis* h = nullptr;
  ASSERT_FALSE(r->FetchHypothesis(0, &h));
  ASSERT_EQ(h->nbrWords, 1u);
  EXPECT_NE(h->words[0].state, 0u) << "a tag marker";
  EXPECT_EQ(h->confidence, 0u);
  EXPECT_EQ(h->words[0].confidence, 10000u);
  EXPECT_EQ(h->words[0].beginFrame, h->words[0].endFrame + 1);
  ASSERT_FALSE(r->ReturnHypothesis(h));
}

// A second-pass context without a dictionary of its own decodes with its
// source's; the builder takes the same dictionary, and only the first
// hypothesis carries HMM state ids, with silence states around the word.
TEST_F(FstDpResultBuilderTest, SecondPassStateIdsOnTheFirstHypothesisFromTheSearchDictionary) {
  GrammarContext first;
  ctx.source = &first;
  Load(SilWordSil());
  ASSERT_FALSE(OOC_PlacementDeleteObject(A(), dp));
  first.dict = ctx.dict;
  ctx.dict = nullptr;
  dp = nullptr;
  Error e = FstDp::Create(A(), A(), nullptr, type, &ctx, &dcf, frames, &dp);
  if (!e) e = Decode(20);
  NBestResult* r = e ? nullptr : BuildResult(10);
  ctx.dict = first.dict;  // for the fixture to free
  ASSERT_FALSE(e) << err_LastInfo().text;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->BorrowSource(), &first);
  NBestHypothesis* h0 = nullptr;
  NBestHypothesis* h1 = nullptr;
  ASSERT_FALSE(r->FetchHypothesis(0, &h0));
  ASSERT_FALSE(r->FetchHypothesis(1, &h1));
  const NBestWord& w = h0->words[0];
  ASSERT_EQ(w.id, 1u);
  // The word begins after frame 1 and ends before the last frame.
  ASSERT_GT(w.beginFrame, 1u);
  ASSERT_LT(w.endFrame, 20u);
  ASSERT_EQ(w.nbrStates, 5u);
  const std::vector<uint16_t> want = {1, 4, 5, 6, 1};
  EXPECT_EQ(std::vector<uint16_t>(w.stateIds, w.stateIds + w.nbrStates), want);
  EXPECT_EQ(h1->words[0].stateIds, nullptr);
  EXPECT_EQ(h1->words[0].nbrStates, 0u);
  ASSERT_FALSE(r->ReturnHypothesis(h0));
  ASSERT_FALSE(r->ReturnHypothesis(h1));
  DropBuilder();
  ctx.source = nullptr;
}

TEST_F(FstDpResultBuilderTest, NothingToBuildOrNothingFound) {
  Load(SilWordSil());
  ASSERT_FALSE(FstDpResultBuilder::Create(A(), A(), &builder));
  // No decoder: nothing is read, nothing built.
  EXPECT_FALSE(builder->Build(nullptr, 5));
  EXPECT_EQ(builder->BorrowResult(), nullptr);
  ASSERT_FALSE(Decode(20));
  EXPECT_FALSE(builder->Build(dp, 0));
  EXPECT_EQ(builder->BorrowResult(), nullptr) << "N-best count 0";
  DropBuilder();
  // Four frames cannot pass the nine HMM states of sil w sil.
  Load(SilWordSil());
  ASSERT_FALSE(Decode(4));
  NBestResult* r = BuildResult(10);
  ASSERT_NE(r, nullptr);
  uint32_t n = 1;
  ASSERT_FALSE(r->GetNbrHypotheses(&n));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(r->BorrowSource(), &ctx);
}

TEST_F(FstDpResultBuilderTest, BuildSurvivesAllocationFailures) {
  Load(SilWordSil());
  ASSERT_FALSE(Decode(20));
  SweepBuild(10);
}

TEST(EmptyResultBuilderTest, TheEmptyResultOfTheDecoderKind) {
  TestHeap heap;
  OOCAllocator& a = heap.Allocator();
  FakeContext ctx(VX_DPID_FST);
  struct FakeDecoder : public DpBase {
    FakeDecoder(OOCAllocator* m, IContext* c) : DpBase(m, nullptr, nullptr) { m_pContext = c; }
    ~FakeDecoder() override { m_pContext = nullptr; }
  } decoder(&a, &ctx);
  struct Case {
    uint32_t dpId;
    uint32_t type;
  } cases[] = {{VX_DPID_PASS1SPELL, VX_IID_ISPELLEDLETTERSRESULT},
               {VX_DPID_FST, VX_IID_INBESTRESULT},
               {VX_DPID_TREE, VX_IID_INBESTRESULT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpId);
    EmptyResultBuilder* b = nullptr;
    ASSERT_FALSE(EmptyResultBuilder::Create(a, a, c.dpId, &b));
    EXPECT_EQ(b->BorrowResult(), nullptr);
    for (int round = 0; round < 2; ++round) {  // a second Build replaces the first result
      ASSERT_FALSE(b->Build(&decoder, 7));
      IResult* r = b->BorrowResult();
      ASSERT_NE(r, nullptr);
      void* itf = nullptr;
      EXPECT_FALSE(r->CastToIOrvexObject()->QueryInterface(c.type, &itf));
      EXPECT_NE(itf, nullptr);
      if (c.type == VX_IID_INBESTRESULT) {
        uint32_t n = 1;
        EXPECT_FALSE(static_cast<INBestResult*>(itf)->GetNbrHypotheses(&n));
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(static_cast<NBestResult*>(static_cast<INBestResult*>(itf))->BorrowSource(), &ctx);
      }
    }
    EXPECT_EQ(b->BorrowContext(), nullptr);
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, b));
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
  AllocFailureSweep([&](OOCAllocator& m) -> Error {
    EmptyResultBuilder* b = nullptr;
    VX_TRY(EmptyResultBuilder::Create(m, m, VX_DPID_FST, &b));
    Error e = b->Build(nullptr, 0);
    err_KeepFirst(e, OOC_PlacementDeleteObject(m, b));
    return e;
  });
}

}  // namespace

}  // namespace orvex

namespace orvex {

namespace {

// Slot and tag names of ids: 40 and 41 open and close slot "city", 42 is
// a tag of another name.
class SlotNames : public IEINameInfo {
 public:
  Error FindActivatableRule(uint32_t, const char** grammarName, const char** ruleName) override {
    *grammarName = *ruleName = nullptr;
    return kOk;
  }
  Error FindSlotName(const char*, uint32_t id, const char** slotName, uint32_t* userId, uint32_t* found) override {
    userId[0] = userId[1] = 0xFFFFFFFFu;
    *slotName = id == 40 || id == 41 ? "city" : id == 42 ? "street" : nullptr;
    *found = *slotName != nullptr ? 1 : 0;
    return kOk;
  }
  Error FindStartRuleName(uint32_t, const char** name) override {
    *name = nullptr;
    return kOk;
  }
};

class SlotConfidenceTest : public FstDpResultBuilderTest {};

// sil <tag open> (w1 | w2) <tag close> sil, the tags on epsilon arcs from
// start-null-word states.
Grammar TaggedSlot(int32_t closeTag) {
  Grammar g;
  g.hmms = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  g.Arc(0, 1, 0, 0, 0);
  g.Arc(1, 2, FSTEpsilonId, 40, 0);
  g.Arc(2, 3, 1, 1, 5);
  g.Arc(2, 3, 2, 2, 9);
  g.Arc(3, 4, FSTEpsilonId, closeTag, 0);
  g.Arc(4, 5, 0, 0, 0);
  g.Final(5);
  for (uint32_t s = 1; s <= 4; ++s) g.desc.states[s].flags |= FSTFlagStateIsStartNullWord;
  return g;
}

TEST_F(SlotConfidenceTest, TagMarkersOfASlotGetItsConfidenceAndFrames) {
  SlotNames names;
  // A second pass (a context with a source) takes the names of the root
  // context, not its own.
  struct Case {
    const char* name;
    int32_t closeTag;
    bool lend;
    bool secondPass;
    bool scored;
  } cases[] = {
      {"a slot opened and closed", 41, true, false, true},
      {"the closing tag names another slot", 42, true, false, false},
      {"no name information", 41, false, false, false},
      {"a second pass whose root lends the names", 41, false, true, true},
      {"a second pass that lends names of its own", 41, true, true, false},
  };
  GrammarContext first;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ctx.source = c.secondPass ? &first : nullptr;
    first.nameInfo = c.lend ? nullptr : &names;
    Load(TaggedSlot(c.closeTag));
    ctx.nameInfo = c.lend ? &names : nullptr;
    ASSERT_FALSE(Decode(20));
    NBestResult* r = BuildResult(3);
    ASSERT_NE(r, nullptr);
    NBestHypothesis* h = nullptr;
    ASSERT_FALSE(r->FetchHypothesis(0, &h));
    ASSERT_EQ(h->nbrWords, 3u);
    EXPECT_EQ(h->words[0].id, 40u);
    EXPECT_NE(h->words[0].state, 0u) << "a tag marker";
    EXPECT_EQ(h->words[1].id, 1u);
    const FSTNBestResult* p = dp->BorrowSearch()->BorrowNBest()->BorrowResult(0);
    const FSTNBestWord& w = p->words[1];
    if (c.scored) {
      // The slot is the word between the markers.
      const uint32_t E = dp->BorrowSearch()->BorrowLattice()->GetMaxTime();
      const int32_t* A = dp->GarbageArray(2);
      const int32_t* B = dp->GarbageArray(1);
      SlotScoreRecord rec{};
      rec.score = w.startCost - w.endCost - ((w.startGrammar - w.endGrammar) & 0xFFFF);
      rec.beginFrame = w.begin;
      rec.endFrame = w.end;
      rec.frames = w.end - w.begin;
      rec.before = w.begin;
      rec.after = E - w.end;
      rec.reference = B[w.end] - B[w.begin];
      const ConfLevel want = CalcSlotConfidence(rec, 2, A, B);
      EXPECT_LT(want, 10000u) << "a confidence the builder did not leave as it was";
      for (uint32_t j : {0u, 2u}) EXPECT_EQ(h->words[j].confidence, want) << "marker " << j;
      EXPECT_EQ(h->words[0].beginFrame, w.begin);
      EXPECT_EQ(h->words[0].endFrame, w.begin);
      EXPECT_EQ(h->words[2].beginFrame, w.end);
      EXPECT_EQ(h->words[2].endFrame, w.end);
    } else {
      EXPECT_EQ(h->words[0].confidence, 10000u) << "left as the builder filled it";
      EXPECT_EQ(h->words[2].confidence, 10000u);
    }
    EXPECT_FALSE(r->ReturnHypothesis(h));
    ctx.nameInfo = nullptr;
    ctx.source = nullptr;
  }
}

TEST_F(SlotConfidenceTest, SlotsSurviveAllocationFailures) {
  SlotNames names;
  Load(TaggedSlot(41));
  ctx.nameInfo = &names;
  SweepBuild(3);
  ctx.nameInfo = nullptr;
}

}  // namespace

}  // namespace orvex
