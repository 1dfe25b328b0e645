/*
 * Tests a recorder that sits between a producer and a consumer: without a tape it passes frames
 * through, with an empty one it records them for later playback. The tape stores the audio in
 * chunks of a fixed size, together with its type and the index of its first frame, and a time is a
 * frame index times 12 ms. Break ends a recording; StartPlayBack and repeated Advance calls then
 * send the selected part between Sync 0 and Sync 4. The tape is reference counted, and the
 * recorder releases it before the test drops its own reference.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "audio/recorder.h"
#include "support/mock_chain.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

using ::testing::ElementsAre;

class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Recorder::Create(heap.Allocator(), heap.Allocator(), &rec));
    ASSERT_FALSE(AudioTape::Create(heap.Allocator(), heap.Allocator(), 1024, &tape));
    ASSERT_FALSE(type.SetTypeSamples(16000, 12));
    producer.Attach(rec);
    ASSERT_FALSE(producer.Connect(&type));
    ASSERT_FALSE(rec->SetConsumer(&mock));
    ASSERT_EQ(rec->GetState(), kRecorderReady);
  }
  // Tests must leave the recorder stopped, because just the two idle tape states are handled here.
  // The recorder is deleted last, with producer and consumer still attached.
  void TearDown() override {
    if (rec->GetState() == kRecorderTapeEmpty || rec->GetState() == kRecorderTapeHolds) {
      ASSERT_FALSE(rec->ReleaseAudioTape());
    }
    tape->DecRefCount();
    EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), rec));
  }
  // Records frames first .. first + n - 1 (frame f starts at sample f * 1000).
  void Record(uint32_t n, uint32_t first = 0) {
    // Expects a recorder that has been started, and leaves it running so that a test can add more
    // frames or call Break.
    for (uint32_t f = first; f < first + n; ++f) {
      std::vector<uint8_t> fr = RampFrame(192, static_cast<int16_t>(f * 1000));
      ChainStep s;
      ASSERT_FALSE(producer.Call(fr.data(), 384, &s));
    }
  }
  // Plays back until the consumer finishes (at the end of the data).
  void Play() {
    mock.FinishOnSync(kSyncEndOfData, kFinishEndOfData);
    ASSERT_FALSE(rec->StartPlayBack());
    // The bound keeps a consumer that never finishes from hanging the test; the state check after
    // the loop then fails instead.
    for (int i = 0; i < 100 && rec->GetState() == kRecorderPlaying; ++i) {
      ChainEventRecord ev;
      uint32_t fin = 0;
      ASSERT_FALSE(rec->Advance(&ev, &fin));
    }
    ASSERT_EQ(rec->GetState(), kRecorderTapeHolds);
  }

  TestHeap heap;
  Recorder* rec = nullptr;
  AudioTape* tape = nullptr;
  MockConsumer mock{&heap.Allocator()};
  MockProducer producer;
  AudioType type{&heap.Allocator()};
};

TEST_F(RecorderTest, PassesFramesThroughWithoutATape) {
  ASSERT_FALSE(rec->Start());
  EXPECT_EQ(rec->GetState(), kRecorderPassThrough);
  Record(2);
  // This reply answers the next frame. Frame 2 still reaches the consumer, whose stop then takes
  // the recorder back to Ready without a call to Break.
  mock.replies.push_back({kFinishStop});
  Record(1, 2);
  EXPECT_EQ(rec->GetState(), kRecorderReady);
  EXPECT_THAT(mock.TakeLog(), ElementsAre("Connect", "Type 384", "Start", "Frame 0", "Frame 1000", "Frame 2000"));
}

TEST_F(RecorderTest, RecordsAcrossChunksAndPlaysBackWhole) {
  ASSERT_FALSE(rec->SetAudioTape(tape));
  EXPECT_EQ(rec->GetState(), kRecorderTapeEmpty);
  EXPECT_EQ(tape->GetState(), kTapeEmptyLoaded);
  ASSERT_FALSE(rec->Start());
  EXPECT_EQ(rec->GetState(), kRecorderRecording);
  ASSERT_FALSE(rec->SetIndexFirstFrame(7));
  Record(5);
  ASSERT_FALSE(rec->Break());
  EXPECT_EQ(rec->GetState(), kRecorderTapeHolds);
  // 5 * 384 = 1920 bytes: 1024 in the first chunk and 896 in the second.
  EXPECT_EQ(tape->ChunkCount(), 2u) << "five frames of 384 bytes in chunks of 1024";
  uint32_t b = 0, e = 0;
  ASSERT_FALSE(rec->GetBeginEndTime(&b, &e));
  // The first frame has index 7, so the recording begins at 7 * 12 = 84 ms and ends after five
  // frames at 12 * 12 = 144 ms.
  EXPECT_EQ(b, 84u);
  EXPECT_EQ(e, 144u);
  mock.TakeLog();
  // Emptied so that positions in `frames` count from the start of the playback.
  mock.frames.clear();
  Play();
  EXPECT_THAT(mock.TakeLog(), ElementsAre("Start", "Index 7", "Sync 0", "Frame 0", "Frame 1000", "Frame 2000",
                                          "Frame 3000", "Frame 4000", "Sync 4", "Null"));
  ASSERT_EQ(mock.frames.size(), 5u);
  EXPECT_EQ(mock.frames[2], RampFrame(192, 2000)) << "bytes 768 to 1151 span the first two chunks";
  EXPECT_EQ(mock.frames[4], RampFrame(192, 4000));
}

TEST_F(RecorderTest, SelectionOfThePartToPlay) {
  ASSERT_FALSE(rec->SetAudioTape(tape));
  ASSERT_FALSE(rec->Start());
  Record(6);
  ASSERT_FALSE(rec->Break());
  // Six frames cover 0 to 72 ms. The third row has both times inside the recording but in the
  // wrong order, and the last one ends at 84 ms, one frame too late.
  struct Case {
    uint32_t beginMs, endMs;
    uint32_t kind;
    const char* text;
  } cases[] = {
      {kAudioTapeWholeRecording, kAudioTapeWholeRecording, 0, ""},
      {24, 60, 0, ""},
      {60, 24, VX_ERRKIND_INCONSISTENT, "'beginTimeMs' must not be later than 'endTimeMs'"},
      {0, 84, VX_ERRKIND_ARG, "trying to set 'endTimeMs' behind the last recorded frame"},
  };
  for (const Case& c : cases) {
    Error err = rec->SetBeginEndTime(c.beginMs, c.endMs);
    EXPECT_EQ(err.Kind(), c.kind) << c.beginMs << " " << c.endMs;
    if (err) {
      EXPECT_STREQ(err_LastInfo().text, c.text);
    }
  }
  // Moves the recording to indices 2 to 7, or 24 to 96 ms. A begin of 12 ms now lies before the
  // first frame.
  tape->SetIndexFirstFrame(2);
  EXPECT_EQ(Error(rec->SetBeginEndTime(12, kAudioTapeWholeRecording)).Kind(), VX_ERRKIND_ARG);
  EXPECT_STREQ(err_LastInfo().text, "trying to set 'beginTimeMs' before the first recorded frame");
  // Frames 3 and 4 of the recording: indices 5 and 6.
  ASSERT_FALSE(rec->SetBeginEndTime(60, 84));
  mock.TakeLog();
  Play();
  EXPECT_THAT(mock.TakeLog(), ElementsAre("Start", "Index 5", "Sync 0", "Frame 3000", "Frame 4000", "Sync 4", "Null"));
  // An empty selection: the start and the end at once.
  ASSERT_FALSE(rec->SetBeginEndTime(60, 60));
  mock.TakeLog();
  Play();
  EXPECT_THAT(mock.TakeLog(), ElementsAre("Start", "Index 5", "Sync 0", "Sync 4", "Null"));
}

TEST_F(RecorderTest, RestartClearsTheRecording) {
  ASSERT_FALSE(rec->SetAudioTape(tape));
  ASSERT_FALSE(rec->Start());
  // 4 * 384 = 1536 bytes take up two chunks, so the count of one after the restart shows that a
  // chunk was given up.
  Record(4);
  ASSERT_FALSE(rec->SyncEvent(kSyncRestart));
  EXPECT_EQ(tape->ChunkCount(), 1u) << "clearing keeps exactly one chunk";
  Record(2, 10);
  ASSERT_FALSE(rec->Break());
  mock.TakeLog();
  Play();
  // Numbering begins again at 0 after the restart, although four frames had been recorded before
  // it.
  EXPECT_THAT(mock.TakeLog(), ElementsAre("Start", "Index 0", "Sync 0", "Frame 10000", "Frame 11000", "Sync 4", "Null"));
}

TEST_F(RecorderTest, TapeTypeAndClearing) {
  ASSERT_FALSE(rec->SetAudioTape(tape));
  ASSERT_FALSE(rec->Start());
  Record(1);
  ASSERT_FALSE(rec->Break());
  ASSERT_FALSE(rec->ReleaseAudioTape());
  EXPECT_EQ(tape->GetState(), kTapeHoldsAudio);
  AudioType other(&heap.Allocator());
  // At 8000 Hz a 12 ms frame has 96 samples or 192 bytes, so "Type 384" in the log can only stand
  // for the tape's type.
  ASSERT_FALSE(other.SetTypeSamples(8000, 12));
  ASSERT_FALSE(rec->SetAudioType(&other));
  mock.TakeLog();
  // A loaded recording brings its own type to the consumer.
  ASSERT_FALSE(rec->SetAudioTape(tape));
  EXPECT_THAT(mock.TakeLog(), ElementsAre("Type 384"));
  EXPECT_EQ(mock.type.GetExactSampleFreq(), 16000u);
  // Clear is called on the tape, yet the recorder changes its state and passes the producer's type
  // on again. A loaded tape is thus tied to its recorder, and clearing it affects the consumer.
  ASSERT_FALSE(tape->Clear());
  EXPECT_EQ(rec->GetState(), kRecorderTapeEmpty);
  EXPECT_EQ(mock.type.GetExactSampleFreq(), 8000u) << "the producer's type again";
  uint32_t b = 1, e = 1;
  tape->GetBeginEndTime(&b, &e);
  EXPECT_EQ(b, 0u);
  AudioType unset(&heap.Allocator());
  EXPECT_EQ(Error(tape->StartRecording(&unset)).Kind(), VX_ERRKIND_ARG);
  EXPECT_STREQ(err_LastInfo().text, "pIAudioType");
}

TEST_F(RecorderTest, FailedChunkKeepsTheRecordedPart) {
  ASSERT_FALSE(rec->SetAudioTape(tape));
  ASSERT_FALSE(rec->Start());
  Record(2);
  // Two frames fill 768 of the 1024 bytes. The third reaches byte 1152 and needs a second chunk,
  // whose allocation is made to fail; the frame vector below does not come from this heap.
  heap.FailAt(1, true);
  std::vector<uint8_t> fr = RampFrame(192, 2000);
  ChainStep s;
  EXPECT_EQ(Error(producer.Call(fr.data(), 384, &s)).Kind(), VX_ERRKIND_RESOURCE);
  // Allocation has to work again before the recording is closed and played.
  heap.FailAt(0);
  ASSERT_FALSE(rec->Break());
  mock.TakeLog();
  Play();
  // The first 256 bytes of the third frame would still have fitted into the chunk, but none of it
  // is played: the recording ends with the last whole frame.
  EXPECT_THAT(mock.TakeLog(), ElementsAre("Start", "Index 0", "Sync 0", "Frame 0", "Frame 1000", "Sync 4", "Null"));
}

TEST(RecorderSweep, RecordAndPlay) {
  AllocFailureSweep([](OOCAllocator& a) -> Error {
    AudioTape* t = nullptr;
    // A chunk of 256 bytes is smaller than one 384-byte frame, so a single frame already makes the
    // tape add a second chunk.
    VX_TRY(AudioTape::Create(a, a, 256, &t));
    Recorder* r = nullptr;
    Error e = Recorder::Create(a, a, &r);
    // The tape exists from here on, so leaving early has to drop its reference.
    if (e) {
      t->DecRefCount();
      return e;
    }
    MockConsumer c(&a);
    AudioType at(&a);
    e = at.SetTypeSamples(16000, 12);
    // There is no MockProducer here; the lambda takes that part itself by calling NotifyConnect,
    // SetAudioType and later Acquisit.
    if (!e) e = r->NotifyConnect();
    if (!e) e = r->SetAudioType(&at);
    if (!e) e = r->SetConsumer(&c);
    if (!e) e = r->SetAudioTape(t);
    if (!e) e = r->Start();
    std::vector<uint8_t> fr = RampFrame(192, 0);
    uint32_t fin = 0, pend = 0;
    ChainEventRecord ev;
    if (!e) e = r->Acquisit(fr.data(), 384, &fin, &ev, &pend);
    // What has to be undone depends on the state reached. Break ends a recording and BreakPlayBack
    // a playback; both lead to a state in which the tape can be released, and that must happen
    // before the test gives up its own reference.
    if (r->GetState() == kRecorderRecording) err_KeepFirst(e, r->Break());
    if (!e) e = r->StartPlayBack();
    if (r->GetState() == kRecorderPlaying) err_KeepFirst(e, r->BreakPlayBack());
    if (r->GetState() == kRecorderTapeHolds || r->GetState() == kRecorderTapeEmpty) err_KeepFirst(e, r->ReleaseAudioTape());
    t->DecRefCount();
    OOC_DeleteRaw(a, r);
    return e;
  });
}

}  // namespace

}  // namespace orvex
