/*
 * Tests a buffer that holds frames back until speech starts or its ring is full, then replays them
 * to the consumer and continues live. A MockProducer delivers the frames and drains pending
 * output, while a MockConsumer logs what comes out. A speech start or an end that arrives while
 * frames are held is held as well and goes out on a later call. The consumer and the type are set
 * before Start, and a running buffer is stopped before the producer disconnects and the consumer
 * is released.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "audio/jump_back_buffer.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_audio_chain.h"
#include "support/mock_chain.h"
#include "support/test_component.h"

namespace orvex {

namespace {

using ::testing::ElementsAre;

// Uses the same cast as Frame(), since the log identifies a frame by its first 16-bit sample.
std::string FrameEntry(uint32_t f) { return "Frame " + std::to_string(static_cast<int16_t>(f * 100)); }

class JumpBackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(JumpBackBuffer::Create(heap.Allocator(), heap.Allocator(), &jb));
    ASSERT_FALSE(type.SetTypeSamples(16000, 12));
    producer.Attach(jb);
    ASSERT_FALSE(jb->SetConsumer(&mock));
    ASSERT_FALSE(producer.Connect(&type));
  }
  void TearDown() override {
    if (jb->GetState() == kJumpBackStarted) {
      ASSERT_FALSE(jb->Break());
    }
    ASSERT_FALSE(producer.Disconnect());
    ASSERT_FALSE(jb->ReleaseConsumer());
    EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), jb));
  }
  void Started() {
    ASSERT_FALSE(jb->Start());
    mock.TakeLog();
  }
  // Delivers frame f (first sample f * 100) and drains pending output;
  // gives the number of calls made.
  size_t Frame(uint32_t f) {
    std::vector<uint8_t> fr = RampFrame(192, static_cast<int16_t>(f * 100));
    std::vector<ChainStep> steps;
    EXPECT_FALSE(producer.Deliver(fr.data(), 384, &steps));
    return steps.size();
  }

  TestHeap heap;
  JumpBackBuffer* jb = nullptr;
  MockConsumer mock{&heap.Allocator()};
  MockProducer producer;
  AudioType type{&heap.Allocator()};
};

TEST_F(JumpBackTest, RingHoldsLengthPlusOneFrame) {
  EXPECT_EQ(jb->Slots(), 14u) << "150 ms at 12 ms frames is 12.5, rounded up to 13, plus one";
  ASSERT_FALSE(jb->SetParam(kParamJumpBackLength, 1000));
  // 1000 ms are 83.3 frames, which gives 83 plus one: the length is rounded to the nearest frame,
  // not always up.
  EXPECT_EQ(jb->Slots(), 84u);
  EXPECT_NE(Error(jb->SetParam(kParamJumpBackLength, 1001)).Kind(), 0u) << "refused by the parameter check";
  EXPECT_EQ(jb->Slots(), 84u);
}

TEST_F(JumpBackTest, SlidingWindowReplaysFromBeforeTheTrigger) {
  // Automatic replay is on unless switched off and would begin at the 14th frame, before the ring
  // could wrap.
  ASSERT_FALSE(jb->SetParam(kParamJumpBackAutoReplay, 0));
  Started();
  // One call per frame means that no output is pending. Once the 14 slots are full, a new frame
  // replaces the oldest.
  for (uint32_t f = 0; f < 30; ++f) ASSERT_EQ(Frame(f), 1u) << f;
  EXPECT_TRUE(mock.TakeLog().empty()) << "nothing passes while buffering";
  ASSERT_FALSE(jb->SyncEvent(kSyncSpeechStart));
  EXPECT_EQ(Frame(30), 15u) << "the frame, then 14 calls of replay";
  // Frame 30 is stored before the replay begins and pushes out frame 16, which leaves frames 17 to
  // 30, one for each of the 14 calls. The index tells the consumer where the numbering resumes,
  // and Sync 0 stands before frame 30 because the trigger came after frame 29.
  std::vector<std::string> want = {"Index 17"};
  for (uint32_t f = 17; f < 30; ++f) want.push_back(FrameEntry(f));
  want.push_back("Sync 0");
  want.push_back(FrameEntry(30));
  EXPECT_EQ(mock.TakeLog(), want);
  EXPECT_EQ(Frame(31), 1u);
  EXPECT_THAT(mock.TakeLog(), ElementsAre(FrameEntry(31))) << "live";
}

TEST_F(JumpBackTest, AutomaticReplayWhenTheRingIsFull) {
  Started();
  for (uint32_t f = 0; f < 13; ++f) ASSERT_EQ(Frame(f), 1u);
  // One call stores the 14th frame and 14 more replay the ring. No trigger has come, so the replay
  // contains no Sync 0.
  EXPECT_EQ(Frame(13), 15u);
  std::vector<std::string> want = {"Index 0"};
  for (uint32_t f = 0; f < 14; ++f) want.push_back(FrameEntry(f));
  EXPECT_EQ(mock.TakeLog(), want);
  ASSERT_FALSE(jb->SyncEvent(kSyncSpeechStart));
  EXPECT_THAT(mock.TakeLog(), ElementsAre("Sync 0")) << "passed on once live";
}

TEST_F(JumpBackTest, TriggerBeforeAnyFramePassesEverythingLive) {
  Started();
  // With no frame held there is nothing to replay, so the trigger goes straight through and no
  // index is sent.
  ASSERT_FALSE(jb->SyncEvent(kSyncSpeechStart));
  Frame(0);
  Frame(1);
  EXPECT_THAT(mock.TakeLog(), ElementsAre("Sync 0", FrameEntry(0), FrameEntry(1)));
}

TEST_F(JumpBackTest, EndWhileBufferingDropsTheHeldFrames) {
  Started();
  Frame(0);
  Frame(1);
  // Both events wait for the producer's next call and then go out in the order given. Frames 0 and
  // 1 never follow, since no speech start came for them.
  ASSERT_FALSE(jb->SyncEvent(kSyncEndOfData));
  ASSERT_FALSE(jb->SyncEvent(kSyncTimeOut));
  EXPECT_TRUE(mock.TakeLog().empty());
  ChainStep s;
  ASSERT_FALSE(producer.Call(nullptr, 0, &s));
  EXPECT_THAT(mock.TakeLog(), ElementsAre("Sync 4", "Sync 5"));
  // The finish value comes from the consumer. The buffer hands it back to the producer and returns
  // to Ready.
  mock.replies.push_back({kFinishEndOfData});
  ASSERT_FALSE(producer.Call(nullptr, 0, &s));
  EXPECT_EQ(s.finished, kFinishEndOfData);
  EXPECT_EQ(jb->GetState(), kJumpBackReady);
}

TEST_F(JumpBackTest, RestartGoesBackToBuffering) {
  Started();
  ASSERT_FALSE(jb->SyncEvent(kSyncSpeechStart));
  Frame(0);
  ASSERT_FALSE(jb->SyncEvent(kSyncRestart));
  // The trigger stays received: the frame after the restart is held and
  // replayed at once, the trigger just before it.
  EXPECT_EQ(Frame(1), 2u);
  EXPECT_THAT(mock.TakeLog(), ElementsAre("Sync 0", FrameEntry(0), "Sync 3", "Index 0", "Sync 0", FrameEntry(1)));
  EXPECT_EQ(Frame(2), 1u);
  EXPECT_THAT(mock.TakeLog(), ElementsAre(FrameEntry(2)));
}

TEST_F(JumpBackTest, RefusalsAndContractViolations) {
  Started();
  EXPECT_EQ(Error(jb->SyncEvent(kSyncResultElsewhere)).Kind(), VX_ERRKIND_INCONSISTENT);
  EXPECT_STREQ(err_LastInfo().text, "The jumpback buffer cannot handle synchronous results.");
  EXPECT_EQ(Error(jb->SetParam(kParamJumpBackLength, 200)).Kind(), VX_ERRKIND_STATE);
  EXPECT_EQ(err_LastInfo().stateId, kJumpBackStarted);
  // The first index may still be set after Start as long as the ring is empty; later it would
  // renumber frames already held.
  ASSERT_FALSE(jb->SetIndexFirstFrame(40));
  Frame(40);
  EXPECT_EQ(Error(jb->SetIndexFirstFrame(41)).Kind(), VX_ERRKIND_INTERNAL) << "frames are held";
  std::vector<uint8_t> half(192);
  ChainStep s;
  // 192 bytes are half a frame of the current type, and a frame has to be delivered whole.
  EXPECT_EQ(Error(producer.Call(half.data(), 192, &s)).Kind(), VX_ERRKIND_INTERNAL);
  EXPECT_EQ(Error(OOC_PlacementDeleteObject(heap.Allocator(), jb)).Kind(), VX_ERRKIND_STATE);
  EXPECT_EQ(Error(jb->SetAudioType(&type)).Kind(), VX_ERRKIND_STATE);
}

TEST(JumpBackApi, CreateAndSweep) {
  BaseComponentFixture fx;
  VX_OBJ hAsr{}, hJb{};
  ASSERT_EQ(vx_InitAsr(fx.hBase, TestHeap::Interface(), fx.heap.Instance(), &hAsr), VX_OK);
  EXPECT_EQ(vx_ErrorGetKind(vx_CreateJumpBackBuffer(hAsr, nullptr)), VX_ERRKIND_ARG);
  ASSERT_EQ(vx_CreateJumpBackBuffer(hAsr, &hJb), VX_OK);
  EXPECT_NE(vx_ObjHasInterface(hJb, 0x14C795A7u), 0);
  EXPECT_NE(vx_ObjHasInterface(hJb, 0x2AACF6BCu), 0);
  EXPECT_EQ(vx_ObjClose(&hJb), VX_OK);
  EXPECT_EQ(vx_ComponentTerminate(&hAsr), VX_OK);
  AllocFailureSweep([](OOCAllocator& a) -> Error {
    JumpBackBuffer* j = nullptr;
    VX_TRY(JumpBackBuffer::Create(a, a, &j));
    AudioType t(&a);
    Error e = t.SetTypeSamples(16000, 12);
    if (!e) e = j->SetAudioType(&t);
    if (!e) e = j->SetParam(kParamJumpBackLength, 500);
    // No consumer was set and Start was not called, so the buffer can be deleted directly,
    // whichever step failed.
    err_KeepFirst(e, OOC_PlacementDeleteObject(a, j));
    return e;
  });
}

}  // namespace

}  // namespace orvex
