// The extra-event decoder inside the engine's own recognizer: with the real
// distance calculator and the tiny model, adding the first context makes the
// extra-event task, the decoder follows every acquired frame, and the score
// it reports is what the N-best result receives. The first-pass decoder and
// its result are doubles.
#include <gtest/gtest.h>

#include "acmod/acmod_test_util.h"
#include "component/audio_type.h"
#include "decoder/extra_event_dp.h"
#include "decoder/time_double_recognizer.h"
#include "recognizer/recognizer.h"
#include "support/recognizer_doubles.h"

namespace orvex {

namespace {

class ExtraEventRecognizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(model.model, nullptr);
    ctx.acmod = model.model;
    ctx.config.params[VX_CTXPARAM_TS_FX] = 100;
    ASSERT_FALSE(OOC_CreateObject(
        A(), &rec, [](TimeDoubleRecognizer* r) { return r->Init(); }, &A(), &A(), &factory));
    ASSERT_FALSE(CreateTinyFeatureType(A(), kDims, &featureType));
  }
  void TearDown() override {
    if (ctx.loadedOn != nullptr) {
      EXPECT_FALSE(rec->RemoveContext(&ctx));
    }
    if (rec->GetState() == VX_RECSTATE_CONNECTED_NOCTX) {
      EXPECT_FALSE(rec->NotifyDisconnect());
    }
    EXPECT_FALSE(OOC_PlacementDeleteObject(A(), rec));
    featureType->DecRefCount();
    EXPECT_EQ(ctx.refs, 0);
  }
  OOCAllocator& A() { return heap.Allocator(); }
  uint32_t Acquire(uint8_t value, uint8_t closing) {
    uint8_t frame[kDims + 1];
    for (uint32_t d = 0; d < kDims; ++d) frame[d] = static_cast<uint8_t>(value + d);
    frame[kDims] = closing;
    uint32_t finish = 0, pending = 0;
    ChainEventRecord ev{};
    EXPECT_FALSE(rec->Acquisit(frame, kDims + 1, &finish, &ev, &pending)) << err_LastInfo().text;
    return ev.kind;
  }
  ExtraEventDp* ExtraDecoder() {
    ITask* task = rec->Passes().extraEventTask;
    if (task == nullptr) return nullptr;
    void* found = nullptr;
    IDynProg* d = static_cast<IDynProg*>(task->BorrowRunningInterface());
    if (d == nullptr || d->CastToObject()->QueryInterface(VX_IID_IEXTRAEVENTDP, &found)) return nullptr;
    return static_cast<ExtraEventDp*>(found);
  }

  static constexpr uint32_t kDims = 24;
  TestHeap heap;
  CallTrace trace;
  FakeDynProgFactory factory{&heap.Allocator(), &trace};
  LoadedAcMod model{TinyAcModBuilder()};  // its default event section is valid
  FakeContext ctx{VX_DPID_FST, "a"};
  TimeDoubleRecognizer* rec = nullptr;
  AudioType* featureType = nullptr;
};

TEST_F(ExtraEventRecognizerTest, TheFirstContextGetsTheExtraEventPassAndTheResultItsScore) {
  ASSERT_FALSE(rec->NotifyConnect());
  ASSERT_FALSE(rec->AddContext(&ctx)) << err_LastInfo().text;
  ExtraEventDp* extra = ExtraDecoder();
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(extra->StateCount(), 5u);
  ASSERT_FALSE(rec->SetAudioType(featureType)) << err_LastInfo().text;
  ASSERT_FALSE(rec->Start()) << err_LastInfo().text;
  // Speech, then 100 ms of trailing silence (two 50 ms units) ends the pass.
  for (uint32_t f = 0; f < 12; ++f) Acquire(static_cast<uint8_t>(40 + 13 * f), 0x80);
  uint32_t kinds = 0;
  for (uint32_t f = 0; f < 4 && rec->GetState() != VX_RECSTATE_RESULTS_QUEUED; ++f) kinds |= Acquire(60, 2);
  ASSERT_EQ(rec->GetState(), VX_RECSTATE_RESULTS_QUEUED);
  EXPECT_NE(kinds & kCtlEvResult, 0u);
  EXPECT_GE(extra->FramesProcessed(), 12u) << "the extra-event pass followed the frames";
  uint32_t score = 0;
  ASSERT_FALSE(extra->GetScore(&score));
  EXPECT_NE(score, 0u);
  trace.clear();
  IResult* r = nullptr;
  ASSERT_FALSE(rec->CreateResult(&r)) << err_LastInfo().text;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(trace, (CallTrace{"result(dp(a)):extra " + std::to_string(static_cast<int32_t>(score))}));
  r->DecRefCount();
  uint32_t finish = 0, pending = 0;
  ChainEventRecord ev{};
  EXPECT_FALSE(rec->Acquisit(nullptr, 0, &finish, &ev, &pending));
  EXPECT_EQ(rec->GetState(), VX_RECSTATE_IDLE);
}

TEST_F(ExtraEventRecognizerTest, AModelWithBadEventDataRefusesTheFirstContext) {
  TinyAcModBuilder bad;  // event index 111 over five offsets
  bad.placeholderEvent = true;
  LoadedAcMod plain(bad);
  FakeContext other(VX_DPID_FST, "b");
  other.acmod = plain.model;
  ASSERT_FALSE(rec->NotifyConnect());
  EXPECT_EQ(rec->AddContext(&other).Kind(), static_cast<uint32_t>(VX_ERRKIND_DATA));
  EXPECT_EQ(other.refs, 0);
  EXPECT_EQ(rec->GetState(), VX_RECSTATE_CONNECTED_NOCTX);
  EXPECT_EQ(rec->Passes().extraEventTask, nullptr);
  // The recognizer takes a good model afterwards.
  ASSERT_FALSE(rec->AddContext(&ctx)) << err_LastInfo().text;
  EXPECT_NE(ExtraDecoder(), nullptr);
}

}  // namespace

}  // namespace orvex
