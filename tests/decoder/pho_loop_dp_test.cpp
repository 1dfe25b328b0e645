/*
 * Runs the phone-loop decoder, and the matcher decoder that pairs it with an FST search, over
 * scripted acoustic costs, so that the expected best path can be worked out by hand. A test fills
 * a fixture's context, has Make create the decoder and its inputs, and then feeds frames: each is
 * appended, the cost script is moved to it, and Process consumes it. Result or context builders
 * then read the decoder, and are deleted before it. The fixtures end by checking context
 * references and live heap blocks. The last test uses real distance calculation instead of the
 * script.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "component/audio_type.h"
#include "context/ictx_cb_matcher.h"
#include "acmod/acmod_test_util.h"
#include "acmod/dist_calc.h"
#include "context/fst/ictx_fst.h"
#include "decoder/fst/fst_dp.h"
#include "decoder/fst_decoding_fixture.h"
#include "decoder/matcher_dp.h"
#include "decoder/pho_loop_dp.h"
#include "decoder/pho_loop_dp_result_builder.h"
#include "decoder/scripted_costs.h"
#include "decoder_secondpass/output_language.h"
#include "platform/containers/element_array.h"
#include "result/nbest_result.h"
#include "result/spelled_letters_result.h"
#include "context/fst/fst_context.h"
#include "secondpass/matcher_dp_fst_dp_ctx_builder.h"
#include "support/fst_grammar_context.h"
#include "support/recognizer_doubles.h"
#include "support/stub_acmod.h"
#include "support/test_heap.h"

namespace orvex {
namespace {

// Speech unit u has states 10u + 1 .. 10u + k(u), symbol "u<u>" (unit 0 "sil").
class LoopAcMod : public StubAcMod {
 public:
  explicit LoopAcMod(std::vector<uint16_t> counts) : counts(std::move(counts)) {
    // Names sit in fixed slots of four bytes, so unit 3 starts at byte 12; "u7" with its
    // terminator still fits, and 8 units fill the 32 bytes.
    std::memset(symbols, 0, sizeof symbols);
    std::strcpy(symbols, "sil");
    for (int u = 1; u < 8; ++u) std::snprintf(symbols + 4 * u, 4, "u%d", u);
    sus.unitCount = 8;
    sus.symbolWidth = 4;
    sus.symbols = symbols;
  }
  // Works in two modes: with a null out it reports just the number of states, otherwise it also
  // writes them. Unit 4 with three states gives 41, 42, 43. The neighbouring units are ignored, so
  // a unit has the same states in every context.
  Error FillOutStateTransContext(const uint16_t* b, const uint16_t*, uint16_t, uint16_t, uint8_t flags, uint16_t cap,
                                 uint16_t* out, uint16_t* count, uint16_t*) override {
    EXPECT_EQ(flags, 3);
    *count = counts[*b];
    if (out != nullptr) {
      // The count is already set at this point, so a caller with too small a buffer still learns
      // the size.
      if (cap < *count) return err_GenerateErrorInternal();
      for (uint16_t j = 0; j < *count; ++j) out[j] = static_cast<uint16_t>(10 * *b + j + 1);
    }
    return kOk;
  }
  std::vector<uint16_t> counts;  // states per speech unit
  char symbols[32];
};

// A matcher whose loop units and FST are set directly by the test, and which records the calls
// made to it. The same object answers the interface query and holds the data.
class MatcherObject : public OrvexObject, public ICtxCbMatcher {
 public:
  explicit MatcherObject(OOCAllocator* a) : OrvexObject(a) {}
  std::vector<uint16_t> units;
  Error QueryInterface(uint32_t iid, void** out) override {
    if (iid == VX_IID_ICTXCBMATCHER) {
      *out = static_cast<ICtxCbMatcher*>(this);
      return kOk;
    }
    return OrvexObject::QueryInterface(iid, out);
  }
  uint32_t GetNbrPhenPhoLoop() override { return static_cast<uint32_t>(units.size()); }
  // Points into the vector, so units must not be changed while a decoder may still read through
  // this pointer.
  const uint16_t* BorrowpPhenPhoLoop() override { return units.data(); }
  // BuildMatcherFst hands out matcherFst (one more reference) and records
  // what it was given.
  Error InitBuildMatcherFst() override {
    ++inits;
    return kOk;
  }
  Error BuildMatcherFst(IResult* loopResult, const FSTNBestResult* sequence, IContext*, hmmdict*,
                        const FSTLabelMap* labels, FST** out) override {
    calls.push_back({loopResult, sequence, labels});
    *out = matcherFst;
    // The caller receives a reference of its own and the test keeps the one it had. With no FST
    // set, the call still succeeds and hands out null.
    if (matcherFst != nullptr) matcherFst->IncRefCount();
    return kOk;
  }
  // Bare pointers that keep nothing alive: they serve for counting calls and for null checks, not
  // for reading the objects later.
  struct Call {
    IResult* loopResult;
    const FSTNBestResult* sequence;
    const FSTLabelMap* labels;
  };
  FST* matcherFst = nullptr;
  uint32_t inits = 0;
  std::vector<Call> calls;
};

class MatcherContext final : public FakeContext {
 public:
  explicit MatcherContext(OOCAllocator* a) : FakeContext(VX_DPID_CBMATCHER, "matcher"), object(a) {
    // The N-best type is preset, so a test that says nothing about the result type gets an N-best
    // result.
    config.params[kPlParamResultType] = VX_IID_INBESTRESULT;
  }
  MatcherObject object;
  OrvexObject* CastToIOrvexObject() override { return &object; }
};

// Owns the objects around one phone-loop decoder. Make fills the members, Step and Run feed
// frames, BuildResult reads the outcome, and TearDown releases whatever is still set.
class PhoLoopDpTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (builder != nullptr) {
      EXPECT_FALSE(OOC_PlacementDeleteObject(A(), builder));
    }
    if (dp != nullptr) {
      EXPECT_FALSE(OOC_PlacementDeleteObject(A(), dp));
    }
    ElementArray::Delete(frames);
    if (type != nullptr) type->DecRefCount();
    // Checked after the decoder is gone, because a reference it had failed to give back would show
    // up here as a count above zero.
    EXPECT_EQ(ctx.refs, 0);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  OOCAllocator& A() { return heap.Allocator(); }
  // On failure, frames and type may already be set and stay with the fixture. A test that calls
  // Make again must first release them and clear the pointers, or the earlier objects are lost.
  Error Make(std::vector<uint16_t> loopUnits) {
    ctx.acmod = &model;
    ctx.object.units = std::move(loopUnits);
    VX_TRY(ElementArray::Create(A(), A(), 8, 1, &frames));
    VX_TRY(AudioType::Create(A(), A(), &type));
    VX_TRY(type->SetTypeSamples(16000, 10));
    dcf = costs.Funcs();
    return PhoLoopDp::Create(A(), A(), nullptr, type, &ctx, &dcf, frames, &dp);
  }
  Error Step() {
    // The frame's content does not matter, since the costs come from the script and not from
    // features.
    VX_TRY(frames->AppendCopy(nullptr));
    // Reads the frame count before Process advances it, so the script is set to the index of the
    // frame about to be decoded.
    costs.StartFrame(dp->FramesProcessed());
    return dp->Process();
  }
  Error Run(uint32_t n) {
    // Emptying the array first lets the same fixture decode several utterances, with array
    // positions and frame numbers both starting at 0.
    frames->Empty();
    VX_TRY(dp->InitNewUtterance(0));
    for (uint32_t f = 0; f < n; ++f) VX_TRY(Step());
    return kOk;
  }
  Error BuildResult() {
    // The builder is made on the first call and reused afterwards, so a second result replaces the
    // first within the same builder.
    if (builder == nullptr) VX_TRY(PhoLoopDpResultBuilder::Create(A(), A(), &builder));
    return builder->Build(dp, 1);
  }

  TestHeap heap;
  // Units 0 to 3 have three states and units 4 to 7 have one, state 10u + 1. Tests choose their
  // units by this: one-state units make segment scores simple sums.
  LoopAcMod model{{3, 3, 3, 3, 1, 1, 1, 1}};
  MatcherContext ctx{&heap.Allocator()};
  ScriptedCosts costs;
  DistCalcFunc dcf{};
  ElementArray* frames = nullptr;
  AudioType* type = nullptr;
  PhoLoopDp* dp = nullptr;
  PhoLoopDpResultBuilder* builder = nullptr;
};

TEST_F(PhoLoopDpTest, LoopOfUnitZeroAndTheContextsUnits) {
  ASSERT_FALSE(Make({1, 2, 3})) << err_LastInfo().text;
  // Unit 0 is added in front of the three units of the context, which makes four units and, at
  // three states each, the 12 states checked below.
  ASSERT_EQ(dp->UnitCount(), 4u);
  EXPECT_STREQ(dp->UnitName(0), "sil");
  EXPECT_STREQ(dp->UnitName(3), "u3");
  EXPECT_EQ(dp->StateCount(), 12u);
  // States lie unit after unit: 1, 2, 3 belong to unit 0, and 11 is the first state of unit 1. A
  // loop index is a position in this list and equals the unit number just because the units here
  // are 1, 2, 3.
  EXPECT_EQ(std::vector<uint16_t>(dp->LoopStates(), dp->LoopStates() + 4), (std::vector<uint16_t>{1, 2, 3, 11}));
  EXPECT_EQ(dp->Penalty(), kPlDefaultPenalty);
  EXPECT_EQ(dp->ResultKind(), 0u);
}

TEST_F(PhoLoopDpTest, ResultTypeAndPenaltyFromTheContext) {
  ctx.config.params[kPlParamResultType] = 0x12345678u;
  EXPECT_EQ(Make({1}).Kind(), static_cast<uint32_t>(VX_ERRKIND_NOT_SUPPORTED));
  EXPECT_STREQ(err_LastInfo().text, "result type not valid");
  EXPECT_EQ(dp, nullptr);
  // The failed Make had already created the frame array and the audio type, so both are released
  // before the second call overwrites the pointers.
  ElementArray::Delete(frames);
  frames = nullptr;
  type->DecRefCount();
  type = nullptr;
  ctx.config.params[kPlParamResultType] = VX_IID_ISPELLEDLETTERSRESULT;
  ctx.config.params[kPlParamPenalty] = 10;
  ASSERT_FALSE(Make({1}));
  // Kind 1 stands for spelled letters; the N-best type gives 0.
  EXPECT_EQ(dp->ResultKind(), 1u);
  EXPECT_EQ(dp->Penalty(), 10);
}

TEST_F(PhoLoopDpTest, UnitEndsAndTrailingSilence) {
  ASSERT_FALSE(Make({1, 2}));
  // Every state costs 10: a three-state unit first ends in frame 2, and
  // unit 0 wins equal scores.
  costs.cost = [](uint32_t, uint32_t) { return int16_t{10}; };
  ASSERT_FALSE(dp->InitNewUtterance(0));
  ASSERT_FALSE(Step());
  EXPECT_EQ(dp->StateScore(0), 10);
  EXPECT_EQ(dp->StateScore(1), kPlNoScore) << "only first states are occupied at frame 0";
  ASSERT_FALSE(Step());
  // Three states passed one per frame need three frames, so no unit can end in frame 0 or 1, and
  // these frames have neither a best unit nor a start frame.
  EXPECT_EQ(dp->BestUnit(0), kPlNoUnit);
  EXPECT_EQ(dp->BestUnit(1), kPlNoUnit);
  EXPECT_EQ(dp->StartFrame(1), kPlNoFrame);
  EXPECT_EQ(dp->TrailingSilenceCount(), 0u);
  ASSERT_FALSE(Step());
  EXPECT_EQ(dp->BestUnit(2), 0u);
  EXPECT_EQ(dp->StartFrame(2), 0u);
  // The count starts with the first frame in which unit 0 is the best ending unit, frame 2, and
  // goes up by one in frame 3.
  EXPECT_EQ(dp->TrailingSilenceCount(), 1u);
  ASSERT_FALSE(Step());
  EXPECT_EQ(dp->TrailingSilenceCount(), 2u);
}

TEST_F(PhoLoopDpTest, ViterbiScoreOfASegment) {
  ASSERT_FALSE(Make({1}));
  // Unit 1 (states 11-13) costs f + 2j for state j in frame f.
  costs.cost = [](uint32_t f, uint32_t id) {
    // State 12 in frame 3 costs 3 + 2 = 5. The states of unit 0 cost a flat 50.
    return static_cast<int16_t>(id > 10 ? f + 2 * (id - 11) : 50);
  };
  ASSERT_FALSE(Run(8));
  // The unit's first state is given as a position in the loop: 3, right after the three states of
  // unit 0.
  const uint32_t o = dp->FirstStateOf(1);
  EXPECT_EQ(o, 3u);
  // The end frame is exclusive, so 1 to 3 covers frames 1 and 2.
  EXPECT_EQ(dp->GetViterbiScore(1, 3, o, 1), kPlNoScore) << "two frames for three states";
  // Brute force over the alignments of frames 2..6 (states never go back).
  int best = 1 << 20;
  // Here a is the first frame in the second state and b the first in the third, so every state
  // gets at least one frame.
  for (uint32_t a = 3; a <= 5; ++a)
    for (uint32_t b = a + 1; b <= 6; ++b) {
      int sum = 0;
      // The frame part adds up to 2 + 3 + 4 + 5 + 6 = 20 for every alignment. The cheapest one
      // stays in the first state until frame 4 (a = 5, b = 6) and adds 2 + 4, so best is 26.
      for (uint32_t f = 2; f < 7; ++f) sum += static_cast<int>(f) + 2 * (f < a ? 0 : (f < b ? 1 : 2));
      best = std::min(best, sum);
    }
  EXPECT_EQ(dp->GetViterbiScore(2, 7, o, 1), best);
}

TEST_F(PhoLoopDpTest, PerFrameArraysGrowBy128AndStopAt65535Frames) {
  ASSERT_FALSE(Make({4}));
  EXPECT_EQ(dp->Capacity(), 128u);
  ASSERT_FALSE(Run(128));
  EXPECT_EQ(dp->Capacity(), 128u);
  ASSERT_FALSE(Step());
  EXPECT_EQ(dp->Capacity(), 256u) << "the 129th frame";
  // The next utterance reuses the cost store: no allocation per frame.
  frames->Empty();
  // The frame array is enlarged ahead of the count, so that its own growth cannot be mistaken for
  // an allocation by the decoder.
  ASSERT_FALSE(frames->ReallocArray(0x10000));
  ASSERT_FALSE(dp->InitNewUtterance(0));
  const uint64_t before = heap.TotalAllocations();
  // 256 frames just fill the capacity reached by the first utterance; one more would make the
  // arrays grow.
  for (int f = 0; f < 256; ++f) ASSERT_FALSE(Step());
  EXPECT_EQ(heap.TotalAllocations(), before);
  // Frame indices are 16 bits: frame 65535 is refused.
  while (dp->FramesProcessed() < 0xFFFF) ASSERT_FALSE(Step());
  Error e = Step();
  EXPECT_EQ(e.Kind(), static_cast<uint32_t>(VX_ERRKIND_LIMIT));
  // The refused frame is not counted, so the decoder still stands at 65535 processed frames, with
  // indices 0 to 65534.
  EXPECT_EQ(dp->FramesProcessed(), 0xFFFFu);
}

// Units of one state: a span's re-scored score is the sum of its costs.
TEST_F(PhoLoopDpTest, ResultsOfTheBestSequence) {
  // Both result types are built from the same costs, once as the single best sequence and once as
  // scored alternatives for the segment.
  for (uint32_t kind : {0u, 1u}) {
    SCOPED_TRACE(kind);
    ctx.config.params[kPlParamResultType] = kind == 0 ? VX_IID_INBESTRESULT : VX_IID_ISPELLEDLETTERSRESULT;
    ASSERT_FALSE(Make({4, 5, 6}));
    // Frames 0-4 and 10-14 silence; in 5-9 the units 4, 5 and 6 cost 20, 22
    // and 60 per frame: segment scores 100, 110 and 300.
    costs.cost = [](uint32_t f, uint32_t id) -> int16_t {
      const bool speech = f >= 5 && f < 10;
      // Ids below 10 are the states of unit 0; 41, 51 and 61 are the single states of units 4, 5
      // and 6.
      if (id < 10) return speech ? 100 : 0;
      if (!speech) return 100;
      return id == 41 ? 20 : (id == 51 ? 22 : 60);
    };
    ASSERT_FALSE(Run(15));
    ASSERT_FALSE(BuildResult()) << err_LastInfo().text;
    if (kind == 0) {
      NBestResult* r = builder->BorrowNBestResult();
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(builder->BorrowResult(), static_cast<IResult*>(r));
      NBestHypothesis* h = nullptr;
      ASSERT_FALSE(r->FetchHypothesis(0, &h));
      // Silence takes up the other ten frames but does not appear as a word.
      ASSERT_EQ(h->nbrWords, 1u);
      EXPECT_STREQ(h->words[0].orthography, "u4");
      EXPECT_EQ(h->words[0].beginFrame, 5u);
      // End frames are exclusive: the word covers frames 5 to 9, and the hypothesis, with its
      // silence, ends at 15.
      EXPECT_EQ(h->words[0].endFrame, 10u);
      EXPECT_EQ(h->words[0].id, 0xFFFFFFFFu);
      EXPECT_EQ(h->endFrame, 15u);
      EXPECT_EQ(h->score, dp->BestEndScore());
      // A fetched hypothesis goes back to the result before the builder that owns the result is
      // deleted.
      ASSERT_FALSE(r->ReturnHypothesis(h));
    } else {
      SpelledLettersResult* r = builder->BorrowLettersResult();
      ASSERT_NE(r, nullptr);
      SpelledLettersSegment* seg = nullptr;
      uint32_t n = 0;
      ASSERT_FALSE(r->FetchSegments(&seg, &n));
      ASSERT_EQ(n, 1u);
      std::vector<std::pair<std::string, uint32_t>> got;
      for (uint32_t i = 0; i < seg[0].nbrLetters; ++i) got.emplace_back(seg[0].letters[i].letter, seg[0].letters[i].score);
      std::sort(got.begin(), got.end());  // the result keeps its own letter order
      // The numbers are shares of 10000, weighted by exp(-0.015 * score). Scores 100, 110 and 300
      // weigh 0.2231, 0.1920 and 0.0111, together 0.4263, and the shares rounded down are 5234,
      // 4505 and 260. Rounding down makes them add up to 9999.
      EXPECT_EQ(got, (std::vector<std::pair<std::string, uint32_t>>{{"u4", 5234}, {"u5", 4505}, {"u6", 260}}));
      ASSERT_FALSE(r->ReturnSegments(seg));
    }
    // Everything is released within the pass, since the next Make overwrites these pointers
    // without looking at them.
    EXPECT_FALSE(OOC_PlacementDeleteObject(A(), builder));
    builder = nullptr;
    EXPECT_FALSE(OOC_PlacementDeleteObject(A(), dp));
    dp = nullptr;
    ElementArray::Delete(frames);
    frames = nullptr;
    type->DecRefCount();
    type = nullptr;
  }
}

TEST_F(PhoLoopDpTest, OnlyPausesGiveEmptyResults) {
  ASSERT_FALSE(Make({4}));
  // Silence is free and unit 4 costs 100 per frame, so the best sequence holds nothing but unit 0.
  costs.cost = [](uint32_t, uint32_t id) { return static_cast<int16_t>(id < 10 ? 0 : 100); };
  ASSERT_FALSE(Run(10));
  ASSERT_FALSE(BuildResult());
  ASSERT_NE(builder->BorrowNBestResult(), nullptr);
  // An utterance without speech gives a result object with no hypotheses rather than a null
  // pointer, and the build itself succeeds.
  EXPECT_EQ(builder->BorrowNBestResult()->Capacity(), 0u);
}

TEST(U16Exp, MatchesTheExponentialInLongDouble) {
  for (uint32_t d = 0; d < kU16ExpSize; ++d) {
    // Long double keeps rounding of the product from moving a value across an integer before
    // floor. Entry 0 is 65535, and entry 100 is 65535 * 0.22313 = 14622.8, cut to 14622.
    const long double v = std::floor(65535.0L * std::exp(-0.015L * static_cast<long double>(d)));
    EXPECT_EQ(u16Exp[d], static_cast<uint16_t>(v)) << d;
  }
}

// Repeats a whole utterance, from creation to result, with allocations failing at different
// points. The context belongs to the fixture, so TearDown also shows whether the failed runs gave
// back their references to it.
TEST_F(PhoLoopDpTest, AllocationFailures) {
  ctx.acmod = &model;
  ctx.object.units = {1, 4};
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    ScriptedCosts sc;
    DistCalcFunc f = sc.Funcs();
    ElementArray* fr = nullptr;
    // An early return is fine here because nothing else exists yet. From here on, errors are
    // carried in e so that the clean-up at the end is reached.
    VX_TRY(ElementArray::Create(a, a, 200, 1, &fr));
    PhoLoopDp* d = nullptr;
    PhoLoopDpResultBuilder* b = nullptr;
    Error e = PhoLoopDp::Create(a, a, nullptr, nullptr, &ctx, &f, fr, &d);
    if (!e) e = d->InitNewUtterance(0);
    // 140 frames go past the first 128, so the growth of the per-frame arrays is among the
    // allocations that can fail.
    for (uint32_t t = 0; !e && t < 140; ++t) {
      e = fr->AppendCopy(nullptr);
      sc.StartFrame(t);
      if (!e) e = d->Process();
    }
    if (!e) e = PhoLoopDpResultBuilder::Create(a, a, &b);
    if (!e) e = b->Build(d, 1);
    // A null pointer means that step was not reached. The builder goes before the decoder it was
    // built from.
    if (b != nullptr) (void)OOC_PlacementDeleteObject(a, b);
    if (d != nullptr) (void)OOC_PlacementDeleteObject(a, d);
    ElementArray::Delete(fr);
    return e;
  });
}

// A guest of a host grammar: only its context is read.
class Guest : public IGuestCtx {
 public:
  explicit Guest(IContext* c) : ctx(c) {}
  IContext* ctx;
  Error NotifyConnected() override { return kOk; }
  Error NotifyDisconnected() override { return kOk; }
  IContext* CastToIContext() override { return ctx; }
  ICtxFst* CastToICtxFst() override { return nullptr; }
  uint32_t GetNbrIDs() override { return 0; }
  uint32_t GetNbrStringsOfGuest() override { return 0; }
  uint32_t GetMaxRuleID() override { return 0; }
  FST* BorrowAndResetEmbeddableFst(Error* e) override {
    *e = kOk;
    return nullptr;
  }
  uint32_t GetCacheSize() override { return 0; }
};

// A grammar context of the matcher kind: itself a matcher (units 4 and 5),
// or, with guests, a host whose guests are looked through.
class MatcherGrammar final : public GrammarContext {
 public:
  // Changes its answers with the guests vector: empty, it is a matcher and no host; filled, it is
  // a host and no matcher. The tests choose the role by filling guests before a decoder is made.
  class Obj : public MatcherObject, public IHostCtx {
   public:
    explicit Obj(OOCAllocator* a) : MatcherObject(a) { units = {4, 5}; }
    std::vector<IGuestCtx*> guests;
    std::map<uint32_t, HostSlotInfo> slots;  // by tag label
    Error QueryInterface(uint32_t iid, void** out) override {
      // Without guests the query succeeds but yields null, so a caller has to test the pointer as
      // well as the error.
      if (iid == VX_IID_IHOSTCTX) {
        *out = guests.empty() ? nullptr : static_cast<IHostCtx*>(this);
        return kOk;
      }
      // Goes past MatcherObject to the base class, so a host denies being a matcher and the search
      // has to continue among its guests.
      if (iid == VX_IID_ICTXCBMATCHER && !guests.empty()) return OrvexObject::QueryInterface(iid, out);
      return MatcherObject::QueryInterface(iid, out);
    }
    // Tests write guests and slots directly, so the calls that edit or list slots report an error
    // if anything uses them.
    Error SetCtx(const char*, IGuestCtx*) override { return err_GenerateErrorInternal(); }
    Error CanSetCtx(IGuestCtx*, uint32_t*) override { return err_GenerateErrorInternal(); }
    Error ClearCtx(const char*) override { return err_GenerateErrorInternal(); }
    Error FetchSlots(const char***, uint32_t*) override { return err_GenerateErrorInternal(); }
    Error ReturnSlots(const char**) override { return err_GenerateErrorInternal(); }
    Error FillSlotInfo(uint32_t label, HostSlotInfo* info) override {
      // A label without a slot is no error: it yields an empty slot description.
      auto it = slots.find(label);
      *info = it == slots.end() ? HostSlotInfo{} : it->second;
      return kOk;
    }
    uint32_t GetNbrGuestCtxs() override { return static_cast<uint32_t>(guests.size()); }
    uint32_t GetNbrSlots() override { return static_cast<uint32_t>(guests.size()); }
    IGuestCtx* BorrowGuestCtx(uint32_t i) override { return guests[i]; }
  };
  explicit MatcherGrammar(OOCAllocator* a) : object(a) {
    dpId = VX_DPID_CBMATCHER;
    // With 0 the matcher decoder's result comes from the FST half, with 1 from the phone loop.
    config.params[kMatcherParamPhoneLoopResult] = 0;
    config.params[kPlParamResultType] = VX_IID_INBESTRESULT;
  }
  Obj object;
  OrvexObject* CastToIOrvexObject() override { return &object; }
};

// Owns the decoder under test together with its dictionary, FST, frames and audio type. Make
// builds them for one grammar and Reset takes them down again, so one test can go through several
// configurations.
class MatcherDpTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Reset();
    EXPECT_EQ(host.refs, 0);
    EXPECT_EQ(guest.refs, 0);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  // Releases the builder first, then the decoder, then what the decoder worked on. Each pointer is
  // cleared, so TearDown may call this again after a test has done so. Afterwards host.fst must be
  // set again before another decoder is made.
  void Reset() {
    if (builder != nullptr) {
      EXPECT_FALSE(OOC_PlacementDeleteObject(A(), builder));
    }
    builder = nullptr;
    if (dp != nullptr) {
      EXPECT_FALSE(OOC_PlacementDeleteObject(A(), dp));
    }
    dp = nullptr;
    ElementArray::Delete(frames);
    frames = nullptr;
    fst.Reset();
    if (host.dict != nullptr) hmmdict::Free(host.dict);
    host.dict = nullptr;
    if (type != nullptr) type->DecRefCount();
    type = nullptr;
  }
  OOCAllocator& A() { return heap.Allocator(); }
  // sil (w1 | w2) sil over the FST half; the loop's units 4 (states 41-43)
  // and 5 (51-53) after unit 0 (1-3).
  void Make(const Grammar& g = SilWordSil()) {
    host.acmod = &model;
    ASSERT_FALSE(hmmdict::Create(A(), &host.model, 0, 4, 16, &host.dict));
    // The order matters, because the arcs refer to these sequences by position: in Slots below,
    // input label 1 means states 4, 5, 6.
    for (const auto& h : g.hmms) {
      uint16_t id = 0;
      ASSERT_FALSE(host.dict->InsertStateSequence(h.data(), static_cast<uint32_t>(h.size()), &id));
    }
    fst = BuildFst(A(), g.desc);
    // The host borrows the FST while the fst member keeps it alive, so that member must not be
    // reset while a decoder uses the host.
    host.fst = fst.Get();
    ASSERT_FALSE(ElementArray::Create(A(), A(), 32, 1, &frames));
    ASSERT_FALSE(AudioType::Create(A(), A(), &type));
    ASSERT_FALSE(type->SetTypeSamples(16000, 10));
    dcf = costs.Funcs();
    ASSERT_FALSE(MatcherDp::Create(A(), A(), nullptr, type, &host, &dcf, frames, &dp)) << err_LastInfo().text;
  }
  // Does not empty the frame array. A test that decodes again with the same decoder has to empty
  // it first, or the new frames land behind the old ones.
  Error Decode(uint32_t n) {
    VX_TRY(dp->InitNewUtterance(0));
    for (uint32_t f = 0; f < n; ++f) {
      VX_TRY(frames->AppendCopy(nullptr));
      costs.StartFrame(f);
      VX_TRY(dp->Process());
    }
    return dp->EndUtterance();
  }

  TestHeap heap;
  // Units 4 and 5 have three states here, so a loop unit can follow the same three-step cost
  // pattern as a word of the FST.
  LoopAcMod model{{3, 3, 3, 3, 3, 3, 1, 1}};
  MatcherGrammar host{&heap.Allocator()};
  MatcherContext guest{&heap.Allocator()};
  Ref<FSTBuild> fst;
  ScriptedCosts costs;
  DistCalcFunc dcf{};
  ElementArray* frames = nullptr;
  AudioType* type = nullptr;
  MatcherDp* dp = nullptr;
  MatcherDpResultBuilder* builder = nullptr;
};

TEST_F(MatcherDpTest, BothHalvesSeeEveryFrameAndOneResultIsLent) {
  for (uint32_t phoneLoop : {0u, 1u}) {
    SCOPED_TRACE(phoneLoop);
    host.config.params[kMatcherParamPhoneLoopResult] = phoneLoop;
    Make();
    EXPECT_EQ(dp->BorrowPhoneLoopHalf()->BorrowContext(), &host) << "the context is its own matcher";
    EXPECT_EQ(dp->BorrowFstHalf()->BorrowContext(), &host);
    // Silence frames 0-5 and 12-17, w1 (states 4-6) and the loop's unit 4
    // (41-43) in 6-11.
    costs.cost = [](uint32_t f, uint32_t id) -> int16_t {
      const bool speech = f >= 6 && f < 12;
      // Each state is cheap for two frames. In frame 8, pos is (8 - 6) / 2 = 1, so states 5 and 42
      // cost 0 and all others 100; in frame 15, pos is again 1 and the free state is 2.
      const uint32_t pos = speech ? (f - 6) / 2 : (f < 6 ? f / 2 : (f - 12) / 2);
      if (id >= 1 && id <= 3) return static_cast<int16_t>(!speech && id - 1 == pos ? 0 : 100);
      if ((id >= 4 && id <= 6) || (id >= 41 && id <= 43)) {
        const uint32_t s = id <= 6 ? id - 4 : id - 41;
        return static_cast<int16_t>(speech && s == pos ? 0 : 100);
      }
      return 100;
    };
    ASSERT_FALSE(Decode(18)) << err_LastInfo().text;
    EXPECT_EQ(dp->BorrowFstHalf()->FramesProcessed(), 18u);
    EXPECT_EQ(dp->BorrowPhoneLoopHalf()->FramesProcessed(), 18u);
    EXPECT_EQ(dp->PhoneLoopResult(), phoneLoop);
    ASSERT_FALSE(MatcherDpResultBuilder::Create(A(), A(), &builder));
    ASSERT_FALSE(builder->Build(dp, 3)) << err_LastInfo().text;
    IResult* r = builder->BorrowResult();
    ASSERT_NE(r, nullptr);
    void* nb = nullptr;
    ASSERT_FALSE(r->CastToIOrvexObject()->QueryInterface(VX_IID_INBESTRESULT, &nb));
    INBestResult* n = static_cast<INBestResult*>(nb);
    NBestHypothesis* h = nullptr;
    ASSERT_FALSE(n->FetchHypothesis(0, &h));
    std::vector<std::string> words;
    // Entries whose state is not 0 are left out of the comparison, and a word without orthography
    // is represented by its id.
    for (uint32_t i = 0; i < h->nbrWords; ++i)
      if (h->words[i].state == 0)
        words.push_back(h->words[i].orthography != nullptr ? h->words[i].orthography
                                                           : std::to_string(h->words[i].id));
    // The FST result names its word by label; the phone loop by unit name.
    EXPECT_EQ(words, phoneLoop ? std::vector<std::string>{"u4"} : std::vector<std::string>{"1"});
    // The hypothesis is returned while the builder that lends the result still exists; Reset
    // deletes that builder.
    ASSERT_FALSE(n->ReturnHypothesis(h));
    EXPECT_FALSE(dp->IsInTrailingSilence()) << "only the FST half reports trailing silence";
    Reset();
  }
}

// The decoder over halves made by the caller, which it takes over.
TEST_F(MatcherDpTest, HalvesMadeByTheCaller) {
  // Called for the dictionary, FST, frames and audio type. Its decoder is deleted at once, since
  // the halves are made by hand below.
  Make();
  ASSERT_FALSE(OOC_PlacementDeleteObject(A(), dp));
  dp = nullptr;
  for (bool withContext : {true, false}) {
    SCOPED_TRACE(withContext);
    FstDp* f = nullptr;
    PhoLoopDp* p = nullptr;
    ASSERT_FALSE(FstDp::Create(A(), A(), nullptr, type, &host, &dcf, frames, &f));
    ASSERT_FALSE(PhoLoopDp::Create(A(), A(), nullptr, type, &host, &dcf, frames, &p));
    // Takes over both halves whether or not it succeeds, so the test must not delete f or p
    // afterwards. The null context of the second pass forces the failure.
    Error e = MatcherDp::Create2(A(), A(), nullptr, type, withContext ? &host : nullptr, &dcf, frames, f, p, &dp);
    if (!withContext) {
      EXPECT_EQ(e.Kind(), static_cast<uint32_t>(VX_ERRKIND_ARG));
      EXPECT_EQ(dp, nullptr);
      EXPECT_EQ(host.refs, 0) << "both halves went with the failed decoder";
      continue;
    }
    ASSERT_FALSE(e) << err_LastInfo().text;
    EXPECT_EQ(dp->BorrowFstHalf(), f);
    EXPECT_EQ(dp->BorrowPhoneLoopHalf(), p);
    costs.cost = [](uint32_t, uint32_t) { return int16_t{10}; };
    ASSERT_FALSE(Decode(4));
    EXPECT_EQ(p->FramesProcessed(), 4u);
    // Deleting the decoder deletes its halves as well; the heap check at the end would show one
    // left over.
    ASSERT_FALSE(OOC_PlacementDeleteObject(A(), dp));
    dp = nullptr;
  }
}

// A host grammar whose second guest is a callback matcher: the phone loop
// runs on that guest, the FST search on the host.
TEST_F(MatcherDpTest, HostGrammarLendsItsMatcherGuest) {
  FakeContext plainGuest(VX_DPID_FST, "plain guest");
  Guest g0(&plainGuest), g1(&guest);
  // The plain FST guest comes first on purpose: the lookup has to pass over it and go on to the
  // matcher.
  host.object.guests = {&g0, &g1};
  guest.acmod = &model;
  guest.object.units = {4};
  Make();
  EXPECT_EQ(dp->BorrowPhoneLoopHalf()->BorrowContext(), &guest);
  // Two units: unit 0, which the loop adds itself, and the guest's unit 4. The host's own units 4
  // and 5 would have given three.
  EXPECT_EQ(dp->BorrowPhoneLoopHalf()->UnitCount(), 2u);
  EXPECT_EQ(dp->BorrowFstHalf()->BorrowContext(), &host);
  costs.cost = [](uint32_t, uint32_t) { return int16_t{10}; };
  ASSERT_FALSE(Decode(6));
  Reset();
  // A host without a matcher guest has no context for the phone loop.
  host.object.guests = {&g0};
  // The inputs are set up by hand because Make asserts that the decoder can be created, and here
  // creation has to fail.
  Grammar gr = SilWordSil();
  ASSERT_FALSE(hmmdict::Create(A(), &host.model, 0, 4, 16, &host.dict));
  fst = BuildFst(A(), gr.desc);
  host.fst = fst.Get();
  dcf = costs.Funcs();
  EXPECT_EQ(MatcherDp::Create(A(), A(), nullptr, nullptr, &host, &dcf, nullptr, &dp).Kind(),
            static_cast<uint32_t>(VX_ERRKIND_ARG));
  EXPECT_EQ(dp, nullptr);
}

// ---- the matcher's second-pass context builder

// A chain of output labels, the acceptor the built grammars are compared to.
FstDesc Chain(const std::vector<int32_t>& outputs) {
  FstDesc d;
  d.initial = 0;
  // One state more than there are labels: {40, 77} gives states 0, 1, 2 with arcs 0 to 1 for 40
  // and 1 to 2 for 77. An empty list leaves a single state that is both initial and final.
  for (uint32_t i = 0; i <= outputs.size(); ++i) d.states[i].flags = FSTFlagStateIsTagged;
  d.states[static_cast<uint32_t>(outputs.size())].flags |= FSTFlagStateIsFinal;
  // The input label is 1 and the weight 0 throughout, because the tests compare output labels.
  for (uint32_t i = 0; i < outputs.size(); ++i) d.arcs.push_back({i, i + 1, 1, outputs[i], 0});
  return d;
}

// sil <open> w1 <close> [<open2> w2 <close2>] sil, tags on epsilon arcs from
// start-null-word states.
Grammar Slots(int32_t open, int32_t close, int32_t open2 = 0) {
  Grammar g;
  g.hmms = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  g.Arc(0, 1, 0, 0, 0);
  g.Arc(1, 2, FSTEpsilonId, open, 0);
  g.Arc(2, 3, 1, 1, 5);
  g.Arc(3, 4, FSTEpsilonId, close, 0);
  uint32_t last = 4;
  if (open2 != 0) {
    g.Arc(4, 5, FSTEpsilonId, open2, 0);
    g.Arc(5, 6, 2, 2, 5);
    // The second slot is closed by the tag that opened it; open and close can differ for the first
    // slot alone.
    g.Arc(6, 7, FSTEpsilonId, open2, 0);
    last = 7;
  }
  g.Arc(last, last + 1, 0, 0, 0);
  g.Final(last + 1);
  // Covers states 1 to last and leaves out the initial and the final state. It also marks states
  // that are left by a word arc, not just those with a tag.
  for (uint32_t s = 1; s < last + 1; ++s) g.desc.states[s].flags |= FSTFlagStateIsStartNullWord;
  return g;
}

// Adds the second-pass context builder to the matcher fixture, with two small FSTs whose labels
// show where a part of the built grammar came from: 77 from the matcher, 88 from the FST guest.
class MatcherCtxBuilderTest : public MatcherDpTest {
 protected:
  void SetUp() override {
    matcherFst = BuildFst(A(), Chain({77}));
    guestFst = BuildFst(A(), Chain({88}));
    guest.acmod = &model;
    guest.object.units = {4};
    fstGuest.fst = guestFst.Get();
  }
  void TearDown() override {
    // The context builder goes first, while the FSTs, the decoder and the dictionary it shares
    // with the host are still there.
    Drop();
    matcherFst.Reset();
    guestFst.Reset();
    MatcherDpTest::TearDown();
  }
  void Drop() {
    if (ctxBuilder != nullptr) {
      EXPECT_FALSE(OOC_PlacementDeleteObject(A(), ctxBuilder));
    }
    ctxBuilder = nullptr;
  }
  // A host whose slot 40 holds the matcher guest (and slot 50 the FST
  // guest, slot 60 the FST guest alone).
  void Host() {
    host.object.guests = {&matcherGuest, &plainGuest};
    host.object.slots[40] = HostSlotInfo{&guest, &matcherGuest, nullptr, 0, 0, nullptr};
    host.object.slots[50] = HostSlotInfo{&fstGuest, &plainGuest, nullptr, 0, 0, nullptr};
    // The matcher gets a plain pointer and adds a reference per call, so the fixture's matcherFst
    // must outlive the test's builds.
    guest.object.matcherFst = matcherFst.Get();
  }
  // Decodes w1 (and w2) between silences and builds; the built grammar's
  // description (none without a context).
  FstDesc BuildOver(const Grammar& g, bool* built) {
    // The decoder is left standing after this function, because the context it builds shares the
    // host's dictionary. Callers compare first, then call Drop and then Reset.
    Make(g);
    costs.cost = [](uint32_t f, uint32_t id) -> int16_t {
      const bool speech = f >= 6 && f < 18;
      const bool second = f >= 12;
      // Position within the current six-frame stretch, two frames per state: silence in 0 to 5 and
      // 18 to 23, w1 in 6 to 11, w2 in 12 to 17. Frame 14 gives (14 - 6 - 6) / 2 = 1.
      const uint32_t pos = ((f < 6 ? f : (f < 18 ? f - 6 - (second ? 6 : 0) : f - 18))) / 2;
      if (id >= 1 && id <= 3) return static_cast<int16_t>(!speech && id - 1 == pos ? 0 : 100);
      if (id >= 4 && id <= 9) {
        const uint32_t hmm = id <= 6 ? 1 : 2;
        // For state 8, hmm is 2 and (8 - 1) % 3 is 1, so it costs 0 in frames 14 and 15. A grammar
        // without w2 pays 100 in each frame from 12 to 17, but its one path remains the best.
        return static_cast<int16_t>(speech && (hmm == 2) == second && (id - 1) % 3 == pos ? 0 : 100);
      }
      return 100;
    };
    EXPECT_FALSE(Decode(24)) << err_LastInfo().text;
    EXPECT_FALSE(MatcherDpFstDpCtxBuilder::Create(A(), A(), &ctxBuilder));
    EXPECT_FALSE(ctxBuilder->Build(dp, 3)) << err_LastInfo().text;
    BuilderContext* c = ctxBuilder->BorrowBuilderContext();
    *built = c != nullptr;
    if (c == nullptr) return {};
    EXPECT_EQ(c->BorrowSourceIContext(), static_cast<IContext*>(&host));
    EXPECT_EQ(c->BorrowHmmDict(), host.dict) << "the first pass's dictionary, shared";
    // Just the part that can be reached is compared, so leftover states in the built FST do not
    // matter.
    return ReachableFst(c->BorrowSearchFst());
  }

  Ref<FSTBuild> matcherFst, guestFst;
  GrammarContext fstGuest;
  Guest matcherGuest{&guest}, plainGuest{&fstGuest};
  MatcherDpFstDpCtxBuilder* ctxBuilder = nullptr;
};

// A matcher context without a host: one group over the whole utterance,
// filled by its own matcher FST for the best path, with the phone-loop
// result.
TEST_F(MatcherCtxBuilderTest, WithoutHostOneGroupSpansTheUtterance) {
  host.object.matcherFst = matcherFst.Get();
  bool built = false;
  const FstDesc g = BuildOver(SilWordSil(), &built);
  ASSERT_TRUE(built);
  // The whole utterance, silences included, is replaced by the matcher's single label 77.
  EXPECT_EQ(CompareOutputLanguages(g, Chain({77})), "same");
  EXPECT_EQ(host.object.inits, 1u);
  ASSERT_EQ(host.object.calls.size(), 1u);
  EXPECT_NE(host.object.calls[0].loopResult, nullptr);
  EXPECT_NE(host.object.calls[0].sequence, nullptr);
}

// A matcher that builds nothing gives the fall-back grammar, one arc of
// label -1 from state 0 to state 1; the phone-loop result builder made for
// it is gone (the fixture's heap holds nothing at the end).
TEST_F(MatcherCtxBuilderTest, AMatcherWithoutFstGivesTheFallBackGrammar) {
  bool built = false;
  const FstDesc g = BuildOver(SilWordSil(), &built);
  ASSERT_TRUE(built);
  EXPECT_EQ(g.initial, 0u);
  bool fallBack = false;
  // The arc is searched for directly, since its input label, weight and end states matter here and
  // not just its output.
  for (const FstArcDesc& a : g.arcs) fallBack = fallBack || (a == FstArcDesc{0, 1, -1, -1, 0});
  EXPECT_TRUE(fallBack);
  // The matcher was asked once; it is its null answer that leads to the fall-back.
  EXPECT_EQ(host.object.calls.size(), 1u);
}

// Slots with a matcher guest are cut out and injected; a slot never closed
// ends its group at the final state; an FST guest on a matcher path lends
// its own FST; a path whose slots hold FST guests only is added whole.
TEST_F(MatcherCtxBuilderTest, GuestsAreInjectedAtTheirSlots) {
  struct Case {
    const char* name;
    Grammar grammar;
    // Expected output labels. In the first case 77 takes the place of w1 between the tags. In the
    // second, tag 41 does not close slot 40, so the group swallows it along with the rest. In the
    // third, slot 50 contributes 88 instead of w2. In the fourth there is no matcher, so the
    // decoded word 1 stays.
    std::vector<int32_t> language;
    uint32_t matcherCalls;
  } cases[] = {
      {"matcher slot", Slots(40, 40), {40, 77, 40}, 1},
      {"unclosed slot", Slots(40, 41), {40, 77}, 1},
      {"matcher and FST slots", Slots(40, 40, 50), {40, 77, 40, 50, 88, 50}, 1},
      {"FST slot only", Slots(50, 50), {50, 1, 50}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host();
    bool built = false;
    const FstDesc g = BuildOver(c.grammar, &built);
    ASSERT_TRUE(built);
    EXPECT_EQ(CompareOutputLanguages(g, Chain(c.language)), "same") << openfst::ToText(g);
    EXPECT_EQ(guest.object.calls.size(), c.matcherCalls);
    // The guest belongs to the fixture and outlives the pass, so its calls are cleared to keep the
    // next count separate.
    guest.object.calls.clear();
    // Drop has to come before Reset, which frees the dictionary that the built context shares.
    Drop();
    Reset();
  }
}

// A matcher guest is expanded only on paths whose index (among all paths,
// and among the paths with a matcher guest) is below its two limits.
TEST_F(MatcherCtxBuilderTest, TheGuestsLimitsBoundTheExpandedPaths) {
  struct Case {
    // The one path has index 0 in both counts. Limits 1 and 1 admit it, since 0 < 1; a limit of 0
    // in either place excludes it, since 0 < 0 is false.
    uint32_t maxPaths, maxMatcherPaths, calls;
  } cases[] = {{1, 1, 1}, {0, 1, 0}, {1, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.maxPaths) + " " + std::to_string(c.maxMatcherPaths));
    Host();
    // The limits are set on the guest's configuration, not on the host's, so they belong to the
    // matcher in the slot.
    guest.config.params[kMatcherParamMaxPaths] = c.maxPaths;
    guest.config.params[kMatcherParamMaxMatcherPaths] = c.maxMatcherPaths;
    bool built = false;
    BuildOver(Slots(40, 40), &built);
    // Reaching a limit is no error: a context is built even when the matcher is not called.
    EXPECT_TRUE(built);
    EXPECT_EQ(guest.object.calls.size(), c.calls);
    guest.object.calls.clear();
    Drop();
    Reset();
  }
}

TEST_F(MatcherCtxBuilderTest, FailedAllocationsLeakNothing) {
  Host();
  bool built = false;
  // A first build without failures sets up the decoder and shows that this grammar gives a context
  // at all.
  BuildOver(Slots(40, 40, 50), &built);
  ASSERT_TRUE(built);
  Drop();
  // Building empties the first pass's lattice: every run decodes again.
  EXPECT_GT(AllocFailureSweep([&](OOCAllocator& alloc) -> Error {
              frames->Empty();
              // Decoding takes its memory from the fixture's heap and not from alloc, so it is
              // expected to succeed in every run while the builder's allocations fail.
              EXPECT_FALSE(Decode(24));
              MatcherDpFstDpCtxBuilder* b = nullptr;
              VX_TRY(MatcherDpFstDpCtxBuilder::Create(alloc, alloc, &b));
              Error e = b->Build(dp, 3);
              // A build that reports success but has no context is turned into an error, so a
              // swallowed allocation failure does not count as a good run.
              if (!e && b->BorrowContext() == nullptr) e = err_GenerateErrorInternal();
              // Runs after failed builds too: a half-built builder must still be deletable without
              // error.
              EXPECT_FALSE(OOC_PlacementDeleteObject(alloc, b));
              return e;
            }),
            10u);
}

// The phone loop over the tiny model's phone-loop units ("a" and "b") with
// the real distance calculator, on frames made from the model's means along
// "# a b #": the best sequence is a then b.
TEST(PhoLoopRealScoringTest, TheModelsPhoneLoopUnits) {
  TinyAcModBuilder builder;
  builder.writePhoneLoop = true;
  builder.phoneLoopUnits = {1, 2};
  LoadedAcMod m(builder);
  ASSERT_NE(m.model, nullptr);
  OOCAllocator& a = m.heap.Allocator();
  const PhoneLoopInfo* loop = m.model->BorrowPhoneLoopInfo();
  ASSERT_NE(loop, nullptr);
  ASSERT_EQ(loop->count, 2u);
  {
    // The context and all that uses it stay in an inner scope, because they depend on the model
    // and its heap, which m holds.
    MatcherContext ctx(&a);
    ctx.acmod = m.model;
    ctx.object.units.assign(loop->units, loop->units + loop->count);
    // Tied states: "#" 2, "a" 4 and 5, "b" 6 and 7 (state k of the model
    // is id 2 + k).
    struct Seg {
      uint32_t k, frames;
    };
    // 28 frames in all: silence in 0 to 5, "a" in 6 to 13, "b" in 14 to 21, silence in 22 to 27.
    // Each speech state gets four frames.
    const std::vector<Seg> spoken = {{0, 6}, {2, 4}, {3, 4}, {4, 4}, {5, 4}, {0, 6}};
    std::vector<std::vector<uint8_t>> features;
    for (const Seg& s : spoken)
      for (uint32_t f = 0; f < s.frames; ++f) {
        std::vector<uint8_t> frame(25, 0x80);
        // Features equal to a state's mean should score best for that state. The first 24 values
        // are set and the last keeps 0x80.
        for (uint32_t d = 0; d < 24; ++d) frame[d] = TinyAcModBuilder::Mean(s.k, 0, d);
        features.push_back(frame);
      }
    DistCalc* calc = nullptr;
    ASSERT_FALSE(DistCalc::Create(a, a, 0, &calc));
    ASSERT_FALSE(calc->SetAcMod(m.model));
    DistCalcFunc dcf{};
    ASSERT_FALSE(calc->FillInDistCalcFunc(&dcf, nullptr));
    ElementArray* frames = nullptr;
    ASSERT_FALSE(ElementArray::Create(a, a, 8, 25, &frames));
    PhoLoopDp* dp = nullptr;
    ASSERT_FALSE(PhoLoopDp::Create(a, a, nullptr, nullptr, &ctx, &dcf, frames, &dp)) << err_LastInfo().text;
    // Loop index 0 is the model's silence unit, which the loop adds although phoneLoopUnits lists
    // 1 and 2 alone.
    EXPECT_STREQ(dp->UnitName(0), "#");
    EXPECT_STREQ(dp->UnitName(1), "a");
    EXPECT_STREQ(dp->UnitName(2), "b");
    ASSERT_FALSE(dp->InitNewUtterance(0));
    int16_t* cache = dcf.GetpCachedDistances(dcf.distObject);
    for (uint32_t t = 0; t < features.size(); ++t) {
      ASSERT_FALSE(frames->AppendCopy(features[t].data()));
      // Distances for a frame have to be set up before Process asks for them, and are released
      // after it. The time index t counts along with the decoder's own frames.
      ASSERT_FALSE(dcf.InitCalculateDistances(dcf.distObject, cache, features[t].data(), 1, 0, t, 0, nullptr));
      ASSERT_FALSE(dp->Process());
      ASSERT_FALSE(dcf.UnInitCalculateDistances(dcf.distObject));
    }
    PhoLoopDpResultBuilder* b = nullptr;
    ASSERT_FALSE(PhoLoopDpResultBuilder::Create(a, a, &b));
    ASSERT_FALSE(b->Build(dp, 1));
    NBestResult* r = b->BorrowNBestResult();
    ASSERT_NE(r, nullptr);
    NBestHypothesis* h = nullptr;
    ASSERT_FALSE(r->FetchHypothesis(0, &h));
    std::vector<std::string> words;
    for (uint32_t i = 0; i < h->nbrWords; ++i) words.push_back(h->words[i].orthography);
    EXPECT_EQ(words, (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(h->nbrWords, 2u);
    // By construction "a" begins at 6 and "b" ends, exclusively, at 22. One frame of tolerance is
    // left because real scores decide the boundaries.
    EXPECT_NEAR(static_cast<int>(h->words[0].beginFrame), 6, 1);
    EXPECT_NEAR(static_cast<int>(h->words[1].endFrame), 22, 1);
    ASSERT_FALSE(r->ReturnHypothesis(h));
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, b));
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, dp));
    // The calculator goes after the decoder, whose distance functions refer to it through
    // distObject.
    EXPECT_FALSE(OOC_PlacementDeleteObject(a, calc));
    ElementArray::Delete(frames);
  }
}

}  // namespace
}  // namespace orvex
