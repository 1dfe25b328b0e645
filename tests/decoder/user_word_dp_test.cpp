/*
 * Plans an utterance as a list of states with lengths, decodes it with a real UserWordDp and
 * checks the transcription, speech range and status built from the path. Plan writes one state per
 * frame into a vector that both the cost function and Run read, so it has to come before Run. Run
 * turns the vector into flagged frames, steps the decoder through them and has the result builder
 * make the result that the helpers then read. The fake model and the scripted calculator supply
 * state numbers and costs, so the frames carry no real features. The decoder and builder survive
 * from one Run to the next within a test, which also exercises their reuse.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "acmod/idist_calc.h"
#include "component/audio_type.h"
#include "decoder/scripted_costs.h"
#include "decoder/user_word_dp.h"
#include "decoder/user_word_dp_result_builder.h"
#include "platform/containers/element_array.h"
#include "platform/stream/byte_order.h"
#include "result/user_word_result.h"
#include "support/recognizer_doubles.h"
#include "support/stub_acmod.h"
#include "support/test_heap.h"

namespace orvex {
namespace {

constexpr uint16_t kSil = 5;  // silence state

// Units 1 and 2, three states each: unit u's states are 10u .. 10u + 2, and
// each has the leave states s + 100 and s + 200.
class UswAcMod : public StubAcMod {
 public:
  // The model's tables point into this object's own arrays, so it must stay where it was
  // constructed; a copy would still point at the first one.
  UswAcMod() {
    vx_PutU32LE(lang.raw + kLangInfoStatesA, 400);
    vx_PutU32LE(lang.raw + kLangInfoStatesB, 100);
    vx_PutU32LE(lang.raw + kLangInfoSilenceState, kSil);
    vx_PutU32LE(lang.raw + kLangInfoPauseUnit, 7);
    vx_PutU32LE(lang.raw + 68, 0);  // the flag byte is byte 0 of a frame
    usw.units = units;
    usw.count = 2;
    tree.stateCounts = counts;
    tree.stateCountsSize = 3;
    tree.unknownUnit = 0;
  }
  Error FillOutStateTrans(const uint16_t* u, uint32_t n, uint32_t, uint16_t* out, uint16_t* count) override {
    *count = 0;
    // The count doubles as the write index, hence the reset above. Units 1 and 2 give 10, 11, 12,
    // 20, 21, 22, the list LoopStatesAndFrameZero expects.
    for (uint32_t i = 0; i < n; ++i)
      for (uint16_t j = 0; j < 3; ++j) out[(*count)++] = static_cast<uint16_t>(10 * u[i] + j);
    return kOk;
  }
  Error GetCIStateIndex(uint16_t unit, uint16_t state, uint16_t* out) override {
    *out = static_cast<uint16_t>(10 * unit + state);
    return kOk;
  }
  Error FillOutLeaveStates(uint16_t unit, uint16_t state, uint16_t* out, uint16_t* count) override {
    *count = 2;
    // A null out asks for the count alone. The dearer s + 200 is listed first, so taking the first
    // leave state without comparing costs would give 210 instead of the expected 110.
    if (out != nullptr) {
      out[0] = static_cast<uint16_t>(10 * unit + state + 200);
      out[1] = static_cast<uint16_t>(10 * unit + state + 100);
    }
    return kOk;
  }
  uint16_t units[2] = {1, 2};
  // Indexed by unit number: unit 0 has no states, units 1 and 2 have three each.
  uint8_t counts[3] = {0, 3, 3};
};

// A distance calculator over scripted costs; a frame starts with every
// cost not computed.
class ScriptedCalc : public IDistCalc {
 public:
  explicit ScriptedCalc(ScriptedCosts* c) : costs(c) {}
  ScriptedCosts* costs;
  int starts = 0, stops = 0;
  Error FillInDistCalcFunc(DistCalcFunc* record, void** object) override {
    *record = costs->Funcs();
    // Starting a frame wipes the cost cache and records the frame number that the scripted cost
    // function will be asked about. Both passes share this function, so a second pass also starts
    // from an empty cache.
    auto init = [](void* o, int16_t*, const uint8_t*, uint32_t, int32_t, uint32_t frame, uint32_t,
                   uint32_t*) -> Error {
      static_cast<ScriptedCosts*>(o)->StartFrame(frame);
      return kOk;
    };
    record->InitCalculateDistances = init;
    record->InitCalculateDistancesSecondPass = init;
    record->UnInitCalculateDistances = [](void*) -> Error { return kOk; };
    if (object != nullptr) *object = costs;
    return kOk;
  }
  Error Stop() override {
    ++stops;
    return kOk;
  }
  Error Start() override {
    ++starts;
    return kOk;
  }
  Error UseScoreCacheSecondPass(uint32_t) override { return kOk; }
  Error SetAcMod(IAcMod*) override { return kOk; }
  Error SetParam(uint32_t, uint32_t) override { return kOk; }
  Error GetParam(uint32_t, uint32_t*) override { return kOk; }
  Error EnableSpeakerAdaptation(uint32_t) override { return kOk; }
  Error EnableSilenceAdaptation(uint32_t) override { return kOk; }
  Error GetStateMementoSize(uint32_t* size) override {
    *size = 0;
    return kOk;
  }
  Error RemoveAcMod() override { return kOk; }
  Error FillInStateMemento(void*) override { return kOk; }
  Error SetStateMemento(const void*) override { return kOk; }
};

// A planned utterance: segments of a state (kSil for silence) and length.
struct Segment {
  uint16_t state;
  uint32_t frames;
};

// The frame array, decoder and builder are created by the first Run and released in TearDown; a
// test that doesn't call Run leaves them null.
class UserWordDpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(AudioType::Create(A(), A(), &type));
    ASSERT_FALSE(type->SetTypeSamples(16000, 10));
    ctx.acmod = &model;
    // At this setting the case table puts the limit at 50 speech frames: 50 give status 0 and 49
    // give status 1.
    ctx.config.params[kUswParamMinSpeechMs] = 500;
  }
  // Releases users before what they use: builder, decoder, frames, then the audio type. The
  // reference and block counts mean something only after that, and EXPECT lets the cleanup go on
  // after a failure.
  void TearDown() override {
    if (builder != nullptr) {
      EXPECT_FALSE(OOC_PlacementDeleteObject(A(), builder));
    }
    if (dp != nullptr) {
      EXPECT_FALSE(OOC_PlacementDeleteObject(A(), dp));
    }
    ElementArray::Delete(frames);
    type->DecRefCount();
    EXPECT_EQ(ctx.refs, 0);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  OOCAllocator& A() { return heap.Allocator(); }
  // The planned state of a frame costs 0, its leave state s + 100 costs 0
  // and s + 200 costs 5, everything else 100; silence frames are flagged 0.
  void Plan(const std::vector<Segment>& plan) {
    states.clear();
    for (const Segment& s : plan)
      for (uint32_t i = 0; i < s.frames; ++i) states.push_back(s.state);
    // The function reads the states when it is called, not when it is planned. For a frame planned
    // as 10, ids 10 and 110 cost 0, 210 costs 5 and 11 costs 100. Silence has no cheap leave
    // states, and frames past the plan count as silence.
    costs.cost = [this](uint32_t f, uint32_t id) -> int16_t {
      // Only the low 16 bits hold the state number that the plan uses.
      id &= 0xFFFF;
      const uint32_t want = f < states.size() ? states[f] : kSil;
      if (id == want || (want != kSil && id == want + 100)) return 0;
      if (want != kSil && id == want + 200) return 5;
      return 100;
    };
  }
  Error Run() {
    if (dp == nullptr) {
      VX_TRY(ElementArray::Create(A(), A(), 8, type->GetFrameSizeBytes(), &frames));
      VX_TRY(UserWordDp::Create(A(), A(), nullptr, type, &ctx, nullptr, frames, &dp, &calc));
    }
    // The decoder was given this array when it was created, so later runs refill the same one
    // instead of making another.
    frames->Empty();
    std::vector<uint8_t> frame(type->GetFrameSizeBytes(), 0);
    for (uint16_t s : states) {
      frame[0] = s == kSil ? 0 : 0x80;
      VX_TRY(frames->AppendCopy(frame.data()));
    }
    VX_TRY(dp->InitNewUtterance(0));
    // One Process call per appended frame; EndUtterance has to follow before the builder reads the
    // decoder.
    for (size_t f = 0; f < states.size(); ++f) VX_TRY(dp->Process());
    VX_TRY(dp->EndUtterance());
    if (builder == nullptr) VX_TRY(UserWordDpResultBuilder::Create(A(), A(), &builder));
    return builder->Build(dp, 1);
  }
  std::vector<uint16_t> Transcription() {
    VX_TRANSCRIPTION* t = nullptr;
    EXPECT_FALSE(builder->BorrowUserWordResult()->FetchTranscription(&t));
    std::vector<uint16_t> out;
    if (t == nullptr) return out;
    EXPECT_EQ(t->type, kUswTranscriptionType);
    const uint16_t* d = static_cast<const uint16_t*>(t->data);
    // The size is in bytes and entries are 16 bits wide, so 10 bytes are 5 entries. They are
    // copied out because the transcription goes back to the result below.
    if (d != nullptr) out.assign(d, d + t->size / 2);
    EXPECT_FALSE(builder->BorrowUserWordResult()->ReturnTranscription(t));
    return out;
  }
  uint32_t Status() {
    // 99 is no status that the tests expect, so a call that leaves it unwritten fails the
    // comparison.
    uint32_t s = 99;
    EXPECT_FALSE(builder->BorrowUserWordResult()->GetAcceptanceStatus(&s));
    return s;
  }

  TestHeap heap;
  UswAcMod model;
  FakeContext ctx{VX_DPID_USERWORD, "user word"};
  ScriptedCosts costs;
  ScriptedCalc calc{&costs};
  AudioType* type = nullptr;
  ElementArray* frames = nullptr;
  UserWordDp* dp = nullptr;
  UserWordDpResultBuilder* builder = nullptr;
  std::vector<uint16_t> states;
};

// Sets the flag bit that transcription entries carry: 120 (0x78) becomes 0x8078.
uint16_t E(uint32_t state) { return static_cast<uint16_t>(state | 0x8000u); }

TEST_F(UserWordDpTest, LoopStatesAndFrameZero) {
  Plan({{kSil, 3}});
  ASSERT_FALSE(Run());
  uint32_t n = 0;
  const uint16_t* s = dp->LoopStates(&n);
  EXPECT_EQ(std::vector<uint16_t>(s, s + n), (std::vector<uint16_t>{10, 11, 12, 20, 21, 22}));
  EXPECT_EQ(calc.starts, 1);
  EXPECT_EQ(calc.stops, 1);
}

// In the first case silence fills frames 0 to 14, the dropped speech 15 to 22 and the pause 23 to
// 37, so speech begins at 38 and ends at 50, exclusive. Its 4-frame states give (4 + 1) / 2 = 2
// entries each, and the last 122 is left out. In the second case the 9 silent frames stay inside
// the speech, 6 + 9 + 6 = 21, and give a single entry 7.
TEST_F(UserWordDpTest, StretchesTranscriptionsAndStatus) {
  struct Case {
    const char* name;
    std::vector<Segment> plan;
    uint32_t speech, begin, end;
    // Without the flag bit; the first and last entries left out. Refined
    // states are s + 100, the pause unit is 7; a state of d frames gives
    // min((d + 1) / 2, 6) entries.
    std::vector<uint16_t> transcription;
    uint32_t status;
  } cases[] = {
      {"8 frames between pauses are dropped, 12 count",
       {{kSil, 15}, {10, 8}, {kSil, 15}, {20, 4}, {21, 4}, {22, 4}, {kSil, 15}},
       12, 38, 50, {120, 120, 121, 121, 122}, 1},  // the second pause is the first entry
      {"a silence of 9 frames is no pause",
       {{kSil, 15}, {10, 6}, {kSil, 9}, {11, 6}, {kSil, 15}},
       21, 15, 36, {110, 110, 110, 7, 111, 111}, 1},
      {"3 frames give 2 entries, 20 give 6",
       {{kSil, 15}, {10, 3}, {11, 20}, {12, 27}, {kSil, 15}},
       50, 15, 65, {110, 110, 111, 111, 111, 111, 111, 111, 112, 112, 112, 112, 112}, 0},
      {"49 speech frames are too short at 500 ms",
       {{kSil, 15}, {10, 20}, {11, 20}, {12, 9}, {kSil, 15}},
       49, 15, 64, {110, 110, 110, 110, 110, 110, 111, 111, 111, 111, 111, 111, 112, 112, 112, 112}, 1},
      {"silence only", {{kSil, 40}}, 0, 0, 0, {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plan(c.plan);
    ASSERT_FALSE(Run()) << err_LastInfo().text;
    UserWordResult* r = builder->BorrowUserWordResult();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(builder->SpeechFrames(), c.speech);
    EXPECT_EQ(Status(), c.status);
    // With silence only there is no range to compare, so just the zero speech count, the status
    // and the empty transcription are checked.
    if (c.status == 2) {
      EXPECT_TRUE(Transcription().empty());
      continue;
    }
    EXPECT_EQ(r->BeginFrame(), c.begin);
    EXPECT_EQ(r->EndFrame(), c.end);
    std::vector<uint16_t> want;
    for (uint16_t s : c.transcription) want.push_back(E(s));
    EXPECT_EQ(Transcription(), want);
  }
}

TEST_F(UserWordDpTest, CellsAreRecycled) {
  Plan({{kSil, 15}, {10, 200}, {kSil, 15}});
  ASSERT_FALSE(Run());
  const uint32_t blocks = dp->CellBlockCount();
  EXPECT_LE(blocks, 2u) << "cells of dead paths go back to the free list";
  // Repeating the utterance on the same decoder must not add blocks, so the cells of the first run
  // have to be available to the second.
  ASSERT_FALSE(Run());
  EXPECT_EQ(dp->CellBlockCount(), blocks);
}

TEST_F(UserWordDpTest, AllocationFailures) {
  Plan({{kSil, 15}, {10, 12}, {kSil, 15}});
  // Builds its own objects instead of calling Run, because everything must come from the allocator
  // passed in.
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    ElementArray* fr = nullptr;
    VX_TRY(ElementArray::Create(a, a, 60, type->GetFrameSizeBytes(), &fr));
    std::vector<uint8_t> frame(type->GetFrameSizeBytes(), 0);
    // From here on the first error is kept in e and later steps are skipped, rather than returning
    // early, so that the cleanup at the end runs whichever step failed.
    Error e = kOk;
    for (uint16_t s : states) {
      frame[0] = s == kSil ? 0 : 0x80;
      if (!e) e = fr->AppendCopy(frame.data());
    }
    UserWordDp* d = nullptr;
    UserWordDpResultBuilder* b = nullptr;
    if (!e) e = UserWordDp::Create(a, a, nullptr, type, &ctx, nullptr, fr, &d, &calc);
    if (!e) e = d->InitNewUtterance(0);
    for (size_t f = 0; !e && f < states.size(); ++f) e = d->Process();
    if (!e) e = d->EndUtterance();
    if (!e) e = UserWordDpResultBuilder::Create(a, a, &b);
    if (!e) e = b->Build(d, 1);
    // Deletion results are discarded so that e still reports the step that failed.
    if (b != nullptr) (void)OOC_PlacementDeleteObject(a, b);
    if (d != nullptr) (void)OOC_PlacementDeleteObject(a, d);
    ElementArray::Delete(fr);
    return e;
  });
}

}  // namespace
}  // namespace orvex
