/*
 * Drives an AudioSink through a mock producer and checks what each call reports. Events queued
 * with SyncEvent or SetIndexFirstFrame come out one per producer call, ahead of a frame that
 * arrived after them, and a call without data fetches what is still pending. The sink goes from
 * constructed to connected to ready to started, and falls back to ready once it has reported an
 * end. The final test repeats the set-up steps under AllocFailureSweep.
 */
#include <gtest/gtest.h>

#include <vector>

#include "audio/audio_sink.h"
#include "support/mock_chain.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

class AudioSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(AudioSink::Create(heap.Allocator(), heap.Allocator(), &sink));
    ASSERT_FALSE(type.SetTypeSamples(16000, 12));
    producer.Attach(sink);
  }
  // A sink can be deleted in the constructed state but not in the ready state, so a started one is
  // broken off first and a connected one disconnected. This lets a test stop in any state.
  void TearDown() override {
    if (sink->GetState() == kAudioSinkStarted) {
      ASSERT_FALSE(sink->Break());
    }
    if (sink->GetState() != kAudioSinkConstructed) {
      ASSERT_FALSE(sink->NotifyDisconnect());
    }
    EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), sink));
  }
  // Connects on first use only. A sink that has finished is back in the ready state and can be
  // started again directly.
  void Started() {
    if (sink->GetState() == kAudioSinkConstructed) {
      ASSERT_FALSE(producer.Connect(&type));
    }
    ASSERT_FALSE(sink->Start());
  }
  AudioSinkEvent Event() {
    // The preset bytes keep a call that writes nothing from passing as code 0 with value 0.
    AudioSinkEvent ev{0xFF, 0xFF};
    EXPECT_FALSE(sink->GetInternalEvent(&ev));
    return ev;
  }

  // Declared first because type takes its allocator from it, and so that it is destroyed after
  // type.
  TestHeap heap;
  AudioSink* sink = nullptr;
  MockProducer producer;
  AudioType type{&heap.Allocator()};
};

TEST_F(AudioSinkTest, EventBeforeAFrameIsReportedFirst) {
  Started();
  ASSERT_FALSE(sink->SyncEvent(kSyncSpeechStart));
  std::vector<uint8_t> f = RampFrame(192, 5);
  ChainStep s;
  // The sink takes the frame in this call but reports the event, leaving one item pending. The
  // next call, without data, brings the frame.
  ASSERT_FALSE(producer.Call(f.data(), 384, &s));
  EXPECT_EQ(s.ev.kind, kEvInternalEvent);
  EXPECT_EQ(s.ev.reporter, sink);
  EXPECT_EQ(s.pending, 1u);
  EXPECT_EQ(s.finished, 0u);
  AudioSinkEvent ev = Event();
  EXPECT_EQ(ev.code, 0u);
  EXPECT_EQ(ev.value, 0u);
  EXPECT_EQ(Event().code, kSyncNone) << "read once";
  ASSERT_FALSE(producer.Call(nullptr, 0, &s));
  EXPECT_EQ(s.ev.kind, kEvFrameHeld);
  EXPECT_EQ(s.pending, 0u);
  const void* buf = nullptr;
  uint32_t size = 0;
  ASSERT_FALSE(sink->BorrowData(&buf, &size));
  ASSERT_EQ(size, 384u);
  EXPECT_EQ(std::vector<uint8_t>(static_cast<const uint8_t*>(buf), static_cast<const uint8_t*>(buf) + 384), f);
  // Held data can be borrowed once. Both variables still carry the first result, so the sink
  // itself must clear them.
  ASSERT_FALSE(sink->BorrowData(&buf, &size));
  EXPECT_EQ(buf, nullptr);
  EXPECT_EQ(size, 0u);
}

TEST_F(AudioSinkTest, RestartCancelsAWaitingIndex) {
  Started();
  ASSERT_FALSE(sink->SetIndexFirstFrame(40));
  ASSERT_FALSE(sink->SyncEvent(kSyncRestart));
  ChainStep s;
  ASSERT_FALSE(producer.Call(nullptr, 0, &s));
  // The restart removed the waiting index and was used up by doing so; neither of them is
  // reported.
  EXPECT_EQ(s.ev.kind, 0u);
  EXPECT_EQ(Event().code, kSyncNone);
  // Without an index waiting, the restart is queued.
  ASSERT_FALSE(sink->SyncEvent(kSyncRestart));
  ASSERT_FALSE(producer.Call(nullptr, 0, &s));
  EXPECT_EQ(s.ev.kind, kEvInternalEvent);
  EXPECT_EQ(Event().code, kSyncRestart);
}

TEST_F(AudioSinkTest, IndexThenFrameCarriesTheFrameTime) {
  Started();
  ASSERT_FALSE(sink->SetIndexFirstFrame(40));
  std::vector<uint8_t> f = RampFrame(192, 0);
  std::vector<ChainStep> steps;
  ASSERT_FALSE(producer.Deliver(f.data(), 384, &steps));
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].ev.kind, kEvInternalEvent);
  AudioSinkEvent ev = Event();
  EXPECT_EQ(ev.code, kSyncIndexFirstFrame);
  EXPECT_EQ(ev.value, 40u);
  EXPECT_EQ(steps[1].ev.kind, kEvFrameHeld);
  // The index 40 times the 12 ms frame shift gives 480.
  EXPECT_EQ(steps[1].ev.value, 480u);
}

TEST_F(AudioSinkTest, EndReasonsComeAfterEverythingWasReported) {
  struct Case {
    uint32_t code, reason;
  } cases[] = {{kSyncStop, kFinishStop}, {kSyncEndOfData, kFinishEndOfData}, {kSyncTimeOut, kFinishTimeOut}};
  for (const Case& c : cases) {
    Started();
    std::vector<uint8_t> f = RampFrame(192, 0);
    ChainStep s;
    ASSERT_FALSE(sink->SyncEvent(kSyncDetectionOn));
    // This call reports the detection event and keeps the frame pending, so the end queued next
    // has to wait for it. The following call then returns the frame and the finish reason
    // together.
    ASSERT_FALSE(producer.Call(f.data(), 384, &s));
    ASSERT_FALSE(sink->SyncEvent(c.code));
    ASSERT_FALSE(producer.Call(nullptr, 0, &s));
    EXPECT_EQ(s.ev.kind, kEvFrameHeld);
    EXPECT_EQ(s.finished, c.reason) << "the frame was the last thing to report";
    EXPECT_EQ(sink->GetState(), kAudioSinkReady);
  }
  Started();
  ASSERT_FALSE(sink->SyncEvent(kSyncEndOfData));
  ChainStep s;
  std::vector<uint8_t> f = RampFrame(192, 0);
  // The refused frame does not disturb the end already queued, which the next call still reports.
  EXPECT_EQ(Error(producer.Call(f.data(), 384, &s)).Kind(), VX_ERRKIND_INTERNAL) << "data after the end";
  ASSERT_FALSE(producer.Call(nullptr, 0, &s));
  EXPECT_EQ(s.finished, kFinishEndOfData);
}

TEST_F(AudioSinkTest, ContractViolationsAreInternalErrors) {
  Started();
  // Nothing is fetched in between, so the ring is full after this loop and one more event must be
  // refused.
  for (uint32_t i = 0; i < kAudioSinkRingSize; ++i) ASSERT_FALSE(sink->SyncEvent(kSyncDetectionOn));
  EXPECT_EQ(Error(sink->SyncEvent(kSyncDetectionOn)).Kind(), VX_ERRKIND_INTERNAL) << "the eleventh event";
  for (uint32_t code : {6u, 7u, 17u}) EXPECT_EQ(Error(sink->SyncEvent(code)).Kind(), VX_ERRKIND_INTERNAL) << code;
  ChainStep s;
  std::vector<uint8_t> f = RampFrame(192, 0);
  EXPECT_EQ(Error(producer.Call(f.data(), 382, &s)).Kind(), VX_ERRKIND_INTERNAL);
  // The queued events go first, so this frame stays pending and blocks the next one.
  ASSERT_FALSE(producer.Call(f.data(), 384, &s));
  EXPECT_EQ(Error(producer.Call(f.data(), 384, &s)).Kind(), VX_ERRKIND_INTERNAL) << "a frame is still pending";
}

TEST_F(AudioSinkTest, StatesAndOutputType) {
  EXPECT_EQ(Error(sink->Start()).Kind(), VX_ERRKIND_STATE);
  EXPECT_EQ(err_LastInfo().stateId, kAudioSinkConstructed);
  // Connecting without a type leaves the sink connected but not ready; the type is what makes it
  // ready.
  ASSERT_FALSE(producer.Connect());
  EXPECT_EQ(sink->GetState(), kAudioSinkConnected);
  IAudioType* out = nullptr;
  EXPECT_EQ(Error(sink->CreateOutputAudioType(&out)).Kind(), VX_ERRKIND_STATE);
  ASSERT_FALSE(sink->SetAudioType(&type));
  EXPECT_EQ(sink->GetState(), kAudioSinkReady);
  // The refused deletion leaves the sink intact, and the test goes on using it.
  EXPECT_EQ(Error(OOC_PlacementDeleteObject(heap.Allocator(), sink)).Kind(), VX_ERRKIND_STATE);
  ASSERT_FALSE(sink->CreateOutputAudioType(&out));
  EXPECT_EQ(out->GetFrameSizeBytes(), 384);
  EXPECT_EQ(out->GetExactSampleFreq(), 16000u);
  out->DecRefCount();
  AudioType unset(&heap.Allocator());
  // An audio type that was never set takes the readiness back without disconnecting the sink.
  ASSERT_FALSE(sink->SetAudioType(&unset));
  EXPECT_EQ(sink->GetState(), kAudioSinkConnected);
}

}  // namespace

}  // namespace orvex

namespace orvex {

namespace {

TEST(AudioSinkSweep, CreateTypeAndOutputType) {
  AllocFailureSweep([](OOCAllocator& a) -> Error {
    AudioSink* s = nullptr;
    // If creation fails there is nothing to clean up. From here on no step returns early: a
    // failure is kept in e, the later steps are skipped and the clean-up below still runs.
    VX_TRY(AudioSink::Create(a, a, &s));
    AudioType t(&a);
    Error e = t.SetTypeSamples(16000, 12);
    if (!e) e = s->NotifyConnect();
    if (!e) e = s->SetAudioType(&t);
    IAudioType* out = nullptr;
    if (!e) e = s->CreateOutputAudioType(&out);
    if (out != nullptr) out->DecRefCount();
    // Deletion needs the constructed state, so the disconnect comes first. An error from the
    // clean-up does not replace an earlier one.
    if (s->GetState() != kAudioSinkConstructed) err_KeepFirst(e, s->NotifyDisconnect());
    err_KeepFirst(e, OOC_PlacementDeleteObject(a, s));
    return e;
  });
}

}  // namespace

}  // namespace orvex
