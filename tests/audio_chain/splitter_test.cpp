/*
 * Drives a Splitter from a mock producer into several mock consumers and checks two things: the
 * ChainStep handed back to the producer and the log of calls each consumer saw. Replies queued on
 * a mock before a call script what it answers, so a test queues replies, calls, then compares
 * logs. TakeLog also empties the log, so each check covers only what happened since the one
 * before. The last two tests leave the fixture aside, one working through the public vx_ functions
 * and one under an allocation failure sweep.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "audio/splitter.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_audio_chain.h"
#include "support/mock_chain.h"
#include "support/test_component.h"

namespace orvex {

namespace {

using ::testing::ElementsAre;

class SplitterTest : public ::testing::Test {
 protected:
  // Brings the splitter to the started state: consumers are added first, then the type arrives
  // through the producer, then Start. The logs are drained at the end so that setup entries such
  // as "Connect" and "Type 384" stay out of the tests' expectations. The capacity is 8, so n must
  // not exceed it.
  void Make(uint32_t mode, uint32_t n = 2) {
    ASSERT_FALSE(Splitter::Create(heap.Allocator(), heap.Allocator(), 8, mode, &sp));
    for (uint32_t i = 0; i < n; ++i) {
      mocks.emplace_back(new MockConsumer(&heap.Allocator()));
      ASSERT_FALSE(sp->AddConsumer(mocks.back().get()));
    }
    producer.Attach(sp);
    ASSERT_FALSE(type.SetTypeSamples(16000, 12));
    ASSERT_FALSE(producer.Connect(&type));
    ASSERT_FALSE(sp->Start());
    for (auto& m : mocks) m->TakeLog();
  }
  // Unwinds from whatever state the test left, one stage at a time: Break, Disconnect, removal of
  // the consumers, deletion. The order matters because deletion is refused with a state error
  // while consumers are attached. A pass that finished has already put the splitter back to ready,
  // so Break is skipped then.
  void TearDown() override {
    if (sp == nullptr) return;
    if (sp->GetState() == kSplitterStarted) {
      ASSERT_FALSE(sp->Break());
    }
    if (sp->GetState() == kSplitterReady || sp->GetState() == kSplitterProducer) {
      ASSERT_FALSE(producer.Disconnect());
    }
    ASSERT_FALSE(sp->RemoveAllConsumers());
    EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), sp));
  }
  // A null f makes a call without a frame, which lets the splitter carry on with pending work. The
  // size 384 is one frame of the type set in Make: 16000 Hz for 12 ms is 192 samples of 2 bytes.
  ChainStep Call(const std::vector<uint8_t>* f) {
    ChainStep s;
    EXPECT_FALSE(producer.Call(f ? f->data() : nullptr, f ? 384 : 0, &s));
    return s;
  }

  // Declared first so that it is destroyed last: the mocks and the type below are built on its
  // allocator.
  TestHeap heap;
  Splitter* sp = nullptr;
  // Held by pointer so that a mock keeps its address when the vector grows, since the splitter is
  // given raw pointers.
  std::vector<std::unique_ptr<MockConsumer>> mocks;
  MockProducer producer;
  AudioType type{&heap.Allocator()};
  std::vector<uint8_t> f0 = RampFrame(192, 0), f1 = RampFrame(192, 1000);
};

TEST_F(SplitterTest, ModeZeroEndsWithTheFirstFinisher) {
  Make(kSplitterFirstFinishes);
  mocks[0]->replies.push_back({kFinishEndOfData});
  ChainStep s = Call(&f0);
  EXPECT_EQ(s.finished, kFinishEndOfData);
  EXPECT_EQ(sp->GetState(), kSplitterReady);
  EXPECT_THAT(mocks[0]->TakeLog(), ElementsAre("Frame 0"));
  // The first consumer finished on this frame, so the second is broken off without ever receiving
  // it.
  EXPECT_THAT(mocks[1]->TakeLog(), ElementsAre("Break"));
}

TEST_F(SplitterTest, ModeOneTellsTheOthersTheEndAndWaitsForAll) {
  Make(kSplitterEndToOthers);
  mocks[0]->replies.push_back({kFinishEndOfData});
  ChainStep s = Call(&f0);
  EXPECT_EQ(s.finished, 0u);
  // Pending stays at 1 while a consumer is unfinished, which tells the producer to keep calling
  // even without a new frame.
  EXPECT_EQ(s.pending, 1u);
  EXPECT_THAT(mocks[1]->TakeLog(), ElementsAre("Frame 0", "Sync 4"));
  s = Call(nullptr);
  EXPECT_EQ(s.pending, 1u);
  EXPECT_THAT(mocks[1]->TakeLog(), ElementsAre("Null")) << "sync 4 is sent once";
  mocks[1]->replies.push_back({kFinishTimeOut});
  s = Call(nullptr);
  EXPECT_EQ(s.finished, kFinishTimeOut) << "the last finisher's reason";
  EXPECT_EQ(sp->GetState(), kSplitterReady);
  EXPECT_THAT(mocks[0]->TakeLog(), ElementsAre("Frame 0")) << "a finished consumer is skipped";
}

TEST_F(SplitterTest, ModeTwoPassesTheEndOnlyWhenAllReportedIt) {
  Make(kSplitterAllFinish);
  mocks[0]->replies.push_back({0, kEvEndOfAcquisition});
  ChainStep s = Call(&f0);
  EXPECT_EQ(s.ev.kind, 0u) << "removed";
  EXPECT_EQ(s.ev.reporter, nullptr);
  EXPECT_THAT(mocks[1]->TakeLog(), ElementsAre("Frame 0")) << "a removed bit lets the pass go on";
  // The first consumer's report from f0 still counts during f1, so this second report completes
  // the set and the event goes out under the last reporter.
  mocks[1]->replies.push_back({0, kEvEndOfAcquisition});
  s = Call(&f1);
  EXPECT_EQ(s.ev.kind, kEvEndOfAcquisition);
  EXPECT_EQ(s.ev.reporter, mocks[1].get());
}

TEST_F(SplitterTest, AnEventPausesAtItsConsumerAndTheFrameGoesOnNext) {
  Make(kSplitterAllFinish, 3);
  mocks[0]->replies.push_back({0, kEvSpeechStart});
  ChainStep s = Call(&f0);
  EXPECT_EQ(s.ev.kind, kEvSpeechStart);
  EXPECT_EQ(s.pending, 1u);
  EXPECT_EQ(Error([&] {
              ChainStep x;
              return producer.Call(f1.data(), 384, &x);
            }())
                .Kind(),
            VX_ERRKIND_INTERNAL)
      << "a frame while output is pending";
  // The third reply field is the pending count. It stops the pass at the second consumer, which
  // therefore gets a null call before the pass can complete; the first consumer is not called
  // again.
  mocks[1]->replies.push_back({0, 0, 1});
  s = Call(nullptr);
  EXPECT_EQ(s.pending, 1u) << "the second consumer has output pending";
  s = Call(nullptr);
  EXPECT_EQ(s.pending, 0u);
  EXPECT_THAT(mocks[0]->TakeLog(), ElementsAre("Frame 0"));
  EXPECT_THAT(mocks[1]->TakeLog(), ElementsAre("Frame 0", "Null"));
  EXPECT_THAT(mocks[2]->TakeLog(), ElementsAre("Frame 0"));
}

TEST_F(SplitterTest, SynchronousResultReachesTheOtherBranches) {
  Make(kSplitterAllFinish, 3);
  mocks[1]->replies.push_back({0, kEvResult | kEvSyncResult});
  ChainStep s = Call(&f0);
  EXPECT_EQ(s.ev.kind, kEvResult | kEvSyncResult);
  // The event paused the pass at the second consumer. This call gives the frame to the third and
  // then sends "Sync 2", which also goes back to the first.
  s = Call(nullptr);
  EXPECT_EQ(s.pending, 0u);
  EXPECT_THAT(mocks[0]->TakeLog(), ElementsAre("Frame 0", "Sync 2"));
  EXPECT_THAT(mocks[1]->TakeLog(), ElementsAre("Frame 0"));
  EXPECT_THAT(mocks[2]->TakeLog(), ElementsAre("Frame 0", "Sync 2"));
}

// At the end of a pass with a synchronous result, "result elsewhere" goes
// to the consumers that neither reported a synchronous result nor finished;
// one consumer per combination of the two.
TEST_F(SplitterTest, ResultElsewhereSkipsReportersAndFinishedConsumers) {
  struct Row {
    const char* what;
    uint32_t finished;
    uint32_t kind;
    bool hearsElsewhere;
  };
  const Row rows[] = {
      {"neither", 0, 0, true},
      {"synchronous result", 0, kEvResult | kEvSyncResult, false},
      {"finished", kFinishEndOfData, 0, false},
      {"finished with a synchronous result", kFinishEndOfData, kEvResult | kEvSyncResult, false},
      {"neither, after the others", 0, 0, true},
  };
  const uint32_t n = sizeof rows / sizeof rows[0];
  // This mode is needed because the rows mix finished and unfinished consumers, and a single
  // finisher must not end the pass.
  Make(kSplitterAllFinish, n);
  for (uint32_t i = 0; i < n; ++i) mocks[i]->replies.push_back({rows[i].finished, rows[i].kind});
  ChainStep s = Call(&f0);
  // Each reported event pauses the pass, so several null calls are needed; the guard turns a
  // splitter that never drains into a failure instead of a hang.
  for (int guard = 0; s.pending != 0 && guard < 10; ++guard) s = Call(nullptr);
  EXPECT_EQ(s.pending, 0u);
  for (uint32_t i = 0; i < n; ++i) {
    std::vector<std::string> log = mocks[i]->TakeLog();
    const bool heard = std::find(log.begin(), log.end(), "Sync 2") != log.end();
    EXPECT_EQ(heard, rows[i].hearsElsewhere) << rows[i].what;
    EXPECT_EQ(log.front(), "Frame 0") << rows[i].what;
  }
}

TEST_F(SplitterTest, ConsumerLimitsAndRemoval) {
  ASSERT_FALSE(Splitter::Create(heap.Allocator(), heap.Allocator(), 8, 0, &sp));
  for (int i = 0; i < 9; ++i) mocks.emplace_back(new MockConsumer(&heap.Allocator()));
  for (int i = 0; i < 8; ++i) ASSERT_FALSE(sp->AddConsumer(mocks[i].get()));
  EXPECT_EQ(Error(sp->AddConsumer(mocks[8].get())).Kind(), VX_ERRKIND_LIMIT);
  EXPECT_STREQ(err_LastInfo().text, "Too many consumers");
  uint32_t n = 0;
  ASSERT_FALSE(sp->GetFreeNrConsumers(&n));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(Error(sp->RemoveThisConsumer(mocks[8].get())).Kind(), VX_ERRKIND_ARG);
  EXPECT_STREQ(err_LastInfo().text, "pConsumerItf");
  ASSERT_FALSE(sp->RemoveThisConsumer(mocks[3].get()));
  EXPECT_THAT(mocks[3]->TakeLog(), ElementsAre("Connect", "Disconnect"));
  EXPECT_EQ(sp->GetState(), kSplitterConsumers);
  // Seven consumers are still attached, so deletion fails and sp stays valid for TearDown.
  EXPECT_EQ(Error(OOC_PlacementDeleteObject(heap.Allocator(), sp)).Kind(), VX_ERRKIND_STATE);
  Splitter* none = nullptr;
  EXPECT_EQ(Error(Splitter::Create(heap.Allocator(), heap.Allocator(), 0, 0, &none)).Kind(), VX_ERRKIND_ARG);
  EXPECT_STREQ(err_LastInfo().text, "maxNrConsumers");
}

TEST_F(SplitterTest, TypeReachesConsumersAddedLaterAndUnsetFlowsOnDisconnect) {
  Make(kSplitterAllFinish, 1);
  // Back to ready, where the type is still set, so a consumer added now receives it at once.
  ASSERT_FALSE(sp->Break());
  auto* late = new MockConsumer(&heap.Allocator());
  mocks.emplace_back(late);
  ASSERT_FALSE(sp->AddConsumer(late));
  EXPECT_THAT(late->TakeLog(), ElementsAre("Connect", "Type 384"));
  ASSERT_FALSE(producer.Disconnect());
  EXPECT_THAT(late->TakeLog(), ElementsAre("Type 0"));
  EXPECT_EQ(sp->GetState(), kSplitterConsumers);
}

TEST(SplitterApi, CountsThroughThePublicFunctions) {
  BaseComponentFixture fx;
  VX_OBJ hAsr{}, hSp{}, hSink{};
  ASSERT_EQ(vx_InitAsr(fx.hBase, TestHeap::Interface(), fx.heap.Instance(), &hAsr), VX_OK);
  ASSERT_EQ(vx_CreateSplitter(hAsr, 4, 2, &hSp), VX_OK);
  ASSERT_EQ(vx_CreateAudioSink(hAsr, &hSink), VX_OK);
  ASSERT_EQ(vx_MultiProducerAddConsumer(hSp, hSink), VX_OK);
  // Starts at a value neither query should return, so a call that leaves it unwritten is noticed.
  uint32_t n = 9;
  ASSERT_EQ(vx_MultiProducerGetFreeNrConsumers(hSp, &n), VX_OK);
  EXPECT_EQ(n, 3u);
  ASSERT_EQ(vx_MultiProducerGetMaxNrConsumers(hSp, &n), VX_OK);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(vx_ErrorGetKind(vx_MultiProducerGetMaxNrConsumers(hSp, nullptr)), VX_ERRKIND_ARG);
  EXPECT_STREQ(err_LastInfo().text, "pMaxNrConsumers");
  ASSERT_EQ(vx_MultiProducerRemoveThisConsumer(hSp, hSink), VX_OK);
  ASSERT_EQ(vx_MultiProducerAddConsumer(hSp, hSink), VX_OK);
  ASSERT_EQ(vx_MultiProducerRemoveAllConsumers(hSp), VX_OK);
  EXPECT_EQ(vx_ErrorGetKind(vx_CreateSplitter(hAsr, 0, 0, &hSp)), VX_ERRKIND_ARG);
  EXPECT_EQ(vx_ObjClose(&hSp), VX_OK);
  EXPECT_EQ(vx_ObjClose(&hSink), VX_OK);
  EXPECT_EQ(vx_ComponentTerminate(&hAsr), VX_OK);
}

TEST(SplitterSweep, Create) {
  AllocFailureSweep([](OOCAllocator& a) -> Error {
    Splitter* s = nullptr;
    VX_TRY(Splitter::Create(a, a, 8, 1, &s));
    AudioType t(&a);
    VX_TRY(t.SetTypeSamples(16000, 12));
    // The error is kept rather than returned at once, so the splitter is deleted even when setting
    // the type fails.
    Error e = s->SetAudioType(&t);
    err_KeepFirst(e, OOC_PlacementDeleteObject(a, s));
    return e;
  });
}

}  // namespace

}  // namespace orvex
