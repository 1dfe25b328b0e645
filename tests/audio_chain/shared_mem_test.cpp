/*
 * Drives a frame writer and a frame reader that share one block of memory, and checks what the
 * reader's consumer receives and what both sides leave in the block. The fixture runs the pair in
 * a single thread: Store puts frames into the ring, Step or Drain takes them out, and a mock
 * consumer logs what arrives. Fields of the block are also read and overwritten by offset, to
 * bring about torn, foreign and byte-swapped layouts. Both sides need the block before either
 * starts, and the reader starts only after the writer. The closing tests take the same path
 * through the handle functions and under failing allocations.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio/mthread_buf.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_audio.h"
#include "orvex/vx_audio_chain.h"
#include "support/fuzz_seed.h"
#include "support/mock_chain.h"
#include "support/shm_pair.h"
#include "support/test_component.h"

namespace orvex {

namespace {

using ::testing::ElementsAre;

// 16 kHz frames of 12 ms: 192 samples, 384 bytes.
constexpr uint32_t kSamples = 192;
constexpr uint32_t kFrame = 384;
// 1000 ms hold 83 whole frames of 12 ms. With one slot more, that makes 84 slots of 2 + 384 bytes
// behind an 808-byte header: 808 + 84 x 386 = 33232.
constexpr uint32_t kBlock1000ms = 33232;

// Gives the log entry expected for frame f, so frame 7 is "Frame 700". The cast to 16 bits matches
// the one in Store, so a large f wraps alike in both.
std::string FrameEntry(uint32_t f) { return "Frame " + std::to_string(static_cast<int16_t>(f * 100)); }

// Reads through memcpy in the host's byte order, so no alignment is needed and a field stored in
// the other order shows up reversed.
uint16_t U16(const uint8_t* block, uint32_t off) {
  uint16_t v;
  std::memcpy(&v, block + off, 2);
  return v;
}
uint32_t U32(const uint8_t* block, uint32_t off) {
  uint32_t v;
  std::memcpy(&v, block + off, 4);
  return v;
}
void PutU32(uint8_t* block, uint32_t off, uint32_t v) { std::memcpy(block + off, &v, 4); }

// Fixture for one writer and reader pair on one block. A test picks Make to set the sides up by
// hand, or Started to begin with both running and an empty log.
class SharedMemTest : public ::testing::Test {
 protected:
  // 16000 Hz x 12 ms gives the 192 samples that RampFrame and the frame sizes below rely on.
  void SetUp() override { ASSERT_FALSE(type.SetTypeSamples(16000, 12)); }
  // The pair on a block of `size` bytes.
  void Make(uint32_t size = kBlock1000ms) {
    // The new pair is built before reset destroys the old one. Tests that call Make in a loop
    // therefore empty the pointer first, so that two pairs never share the mock at once.
    pair.reset(new ShmPair(heap.Allocator(), &type, &mock, size));
    ASSERT_TRUE(pair->ok());
  }
  void Started(uint32_t size = kBlock1000ms) {
    Make(size);
    ASSERT_FALSE(pair->StartBoth());
    // Drops the entries of connecting and starting, so a test's first TakeLog shows only what the
    // test itself caused.
    mock.TakeLog();
  }
  // Stores frame f (first sample f * 100); gives the writer's kind.
  uint32_t Store(uint32_t f, uint32_t* pending = nullptr) {
    std::vector<uint8_t> fr = RampFrame(kSamples, static_cast<int16_t>(f * 100));
    uint32_t kind = 0;
    // EXPECT rather than ASSERT, because a fatal gtest assertion can only stand in a function that
    // returns void.
    EXPECT_FALSE(pair->Store(fr.data(), kFrame, &kind, pending));
    return kind;
  }
  // Reader steps until it asks for data or finishes; gives the finish reason.
  uint32_t Drain(uint32_t limit = 1000) {
    // A result of 0 means that the reader asked for data, but also that the step limit ran out.
    // The limit keeps a reader that never settles from hanging the test, so callers check the log
    // as well.
    ChainEventRecord ev;
    uint32_t finished = 0, supply = 0;
    while (limit-- > 0) {
      EXPECT_FALSE(pair->Step(&ev, &finished, &supply));
      if (supply || finished) break;
    }
    return finished;
  }
  uint8_t* Block() { return pair->Block(); }

  // The members are destroyed in reverse order: the pair goes first, while the type, the mock and
  // the heap it was built on still exist.
  TestHeap heap;
  MockConsumer mock{&heap.Allocator()};
  AudioType type{&heap.Allocator()};
  std::unique_ptr<ShmPair> pair;
};

TEST_F(SharedMemTest, BlockForOneSecondHoldsEightyFourSlots) {
  Make();
  uint32_t size = 0;
  ASSERT_FALSE(pair->writer->CalcSharedMemSize(1000, &size));
  EXPECT_EQ(size, kBlock1000ms) << "808 + 386 x (83 + 1)";
  ASSERT_FALSE(pair->StartBoth());
  EXPECT_EQ(U32(Block(), kShmSlotCount), 84u);
  // Read in the host's order, the marker is 0x04030201. A block of the other order reads
  // 0x01020304, as the big-endian test below checks.
  EXPECT_EQ(U32(Block(), kShmByteOrder), 0x04030201u);
  EXPECT_EQ(U16(Block(), kShmReaderState), kShmFlowing);
  EXPECT_EQ(U16(Block(), kShmWriterState), kShmStarted);

  MThreadBufWriter* bare = nullptr;
  ASSERT_FALSE(MThreadBufWriter::Create(heap.Allocator(), heap.Allocator(), &bare));
  // Any value but 0 will do here: it shows that the call wrote the 0 and did not just leave the
  // variable alone.
  size = 7;
  ASSERT_FALSE(bare->CalcSharedMemSize(1000, &size));
  EXPECT_EQ(size, 0u) << "no type yet";
  EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), bare));
}

TEST_F(SharedMemTest, BlockTooSmallAndSetupProblems) {
  MThreadBufWriter* w = nullptr;
  MThreadBufReader* r = nullptr;
  ASSERT_FALSE(MThreadBufWriter::Create(heap.Allocator(), heap.Allocator(), &w));
  ASSERT_FALSE(MThreadBufReader::Create(heap.Allocator(), heap.Allocator(), &r));
  // A vector of 32-bit words gives the block 4-byte alignment and starts it at zero, so no side
  // appears to be attached yet.
  std::vector<uint32_t> mem(kBlock1000ms / 4);
  uint8_t* b = reinterpret_cast<uint8_t*>(mem.data());
  for (ISharedMemUser* u : {static_cast<ISharedMemUser*>(w), static_cast<ISharedMemUser*>(r)}) {
    // 807 is one byte short of the header. The next call offers 900 bytes, enough in size, so only
    // the offset of 2 can be the reason for its refusal.
    Error e = u->SetSharedMem(b, 807);
    EXPECT_EQ(e.Kind(), VX_ERRKIND_LIMIT);
    EXPECT_STREQ(err_LastInfo().text, "Shared memory too small");
    EXPECT_EQ(Error(u->SetSharedMem(b + 2, 900)).Kind(), VX_ERRKIND_ARG) << "misaligned";
  }
  // 808 bytes pass SetSharedMem; no slot fits at Start.
  ASSERT_FALSE(w->NotifyConnect());
  ASSERT_FALSE(w->SetAudioType(&type));
  // The header fits exactly and leaves 808 - 808 = 0 bytes for slots. SetSharedMem cannot judge
  // that, as the slot size depends on the type; Start can.
  ASSERT_FALSE(w->SetSharedMem(b, 808));
  Error e = w->Start();
  // The missing reader is reported before the missing room. Only when the reader has the block too
  // does the same Start fail for its size.
  EXPECT_EQ(e.Kind(), VX_ERRKIND_INCONSISTENT) << "no reader yet";
  EXPECT_STREQ(err_LastInfo().text, "Shared memory setup problem: is the shared memory already set on the reader?");
  ASSERT_FALSE(r->SetSharedMem(b, 808));
  e = w->Start();
  EXPECT_EQ(e.Kind(), VX_ERRKIND_LIMIT);
  EXPECT_STREQ(err_LastInfo().text, "Shared memory too small");
  // Each side already holds a block, so a second one is a state error, even though it is the same
  // address.
  EXPECT_EQ(Error(w->SetSharedMem(b, 808)).Kind(), VX_ERRKIND_STATE);
  EXPECT_EQ(Error(r->SetSharedMem(b, 808)).Kind(), VX_ERRKIND_STATE);

  // A second writer or reader on a block that has one.
  MThreadBufWriter* w2 = nullptr;
  MThreadBufReader* r2 = nullptr;
  ASSERT_FALSE(MThreadBufWriter::Create(heap.Allocator(), heap.Allocator(), &w2));
  ASSERT_FALSE(MThreadBufReader::Create(heap.Allocator(), heap.Allocator(), &r2));
  // Here the block is what is occupied, not the object. The writer reports a data error and the
  // reader an argument error, so the two expectations are not interchangeable.
  EXPECT_EQ(Error(w2->SetSharedMem(b, 808)).Kind(), VX_ERRKIND_DATA);
  EXPECT_STREQ(err_LastInfo().text, "pSharedMemory");
  EXPECT_EQ(Error(r2->SetSharedMem(b, 808)).Kind(), VX_ERRKIND_ARG);
  EXPECT_STREQ(err_LastInfo().text, "pSharedMemory");

  // The reader without a started writer.
  MockConsumer c(&heap.Allocator());
  // The reader gets a consumer first, so that the failure of Start below comes from the shared
  // memory and not from a missing consumer.
  ASSERT_FALSE(r->SetConsumer(&c));
  e = r->Start();
  EXPECT_EQ(e.Kind(), VX_ERRKIND_INCONSISTENT);
  EXPECT_STREQ(err_LastInfo().text, "Shared memory setup problem: is the writer already started?");
  // Removing the block clears the writer's magic, which is checked below. From then on the reader
  // can tell "no writer attached" from "writer not started" and gives a different text.
  ASSERT_FALSE(w->RemoveSharedMem());
  e = r->Start();
  EXPECT_STREQ(err_LastInfo().text,
               "Shared memory setup problem: is the shared memory already set on the MThreadBufWriter object?");
  e = r->PushAudioType();
  EXPECT_STREQ(err_LastInfo().text, "The shared memory must also be set on a MThreadBufWriter object.");
  EXPECT_EQ(U32(b, kShmWriterMagic), 0u);

  // Destroying a reader that holds a block is refused and leaves it usable. Hence the order below:
  // block off, consumer released, writer disconnected, and only then the deletes.
  EXPECT_EQ(Error(OOC_PlacementDeleteObject(heap.Allocator(), r)).Kind(), VX_ERRKIND_STATE) << "still holds a block";
  ASSERT_FALSE(r->RemoveSharedMem());
  ASSERT_FALSE(r->ReleaseConsumer());
  ASSERT_FALSE(w->NotifyDisconnect());
  for (Object* o : {static_cast<Object*>(w), static_cast<Object*>(r), static_cast<Object*>(w2),
                    static_cast<Object*>(r2)}) {
    EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), o));
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST_F(SharedMemTest, FramesAndEventsArriveInOrder) {
  Started();
  EXPECT_THAT(mock.TakeLog(), ElementsAre()) << "type and Start were taken before";
  // The index must come before the first stored frame; a later call is refused, as the next test
  // shows. The reader delivers it ahead of frame 0.
  ASSERT_FALSE(pair->writer->SetIndexFirstFrame(40));
  // The waiting flag is masked out, since this test is about the order of frames and events and
  // not about whether the reader was waiting.
  for (uint32_t f = 0; f < 5; ++f) EXPECT_EQ(Store(f) & ~kEvReaderWaited, kEvFrameStored);
  ASSERT_FALSE(pair->writer->SyncEvent(kSyncSpeechStart));  // belongs before frame 5
  for (uint32_t f = 5; f < 8; ++f) Store(f);
  WriteFuzzSeed("shared_mem_reader", "frames_and_events", std::vector<uint8_t>(Block(), Block() + kBlock1000ms));
  EXPECT_EQ(Drain(), 0u);
  std::vector<std::string> want = {"Index 40"};
  for (uint32_t f = 0; f < 5; ++f) want.push_back(FrameEntry(f));
  want.push_back("Sync 0");
  for (uint32_t f = 5; f < 8; ++f) want.push_back(FrameEntry(f));
  EXPECT_EQ(mock.TakeLog(), want);
  // The log holds only the first sample of a frame. This compares all 192 samples of frame 7,
  // whose ramp begins at 7 x 100 = 700.
  EXPECT_EQ(mock.frames.back(), RampFrame(kSamples, 700)) << "the whole frame";

  // The end: the writer finishes at once with its reason, the reader when
  // its consumer does.
  mock.FinishOnSync(kSyncEndOfData, kFinishEndOfData);
  ASSERT_FALSE(pair->writer->SyncEvent(kSyncEndOfData));
  EXPECT_EQ(Error(pair->writer->SyncEvent(kSyncSpeechStart)).Kind(), VX_ERRKIND_INTERNAL) << "after the end";
  uint32_t kind = 0, pending = 0, finished = 0;
  // A Store with no data only asks for the state. The writer is finished here although the reader
  // has not yet taken a single step towards the end event.
  ASSERT_FALSE(pair->Store(nullptr, 0, &kind, &pending, &finished));
  EXPECT_EQ(finished, kFinishEndOfData);
  EXPECT_EQ(pair->writer->GetState(), kBufWriterReady);
  EXPECT_EQ(Drain(), kFinishEndOfData);
  // After the end event the consumer gets one call without data, logged as "Null", which lets it
  // flush what it holds.
  EXPECT_THAT(mock.TakeLog(), ElementsAre("Sync 4", "Null"));
  EXPECT_EQ(pair->reader->GetState(), kBufReaderReady);
  EXPECT_EQ(U16(Block(), kShmReaderState), kShmIdle);
  EXPECT_EQ(U16(Block(), kShmReaderFinish), kFinishEndOfData);
}

TEST_F(SharedMemTest, WriterRefusesWhatItCannotCarry) {
  Started();
  // Sync codes that must not pass through SyncEvent: a result that needs a synchronous answer, the
  // index code, which has a method of its own, and the values at both ends of the valid range.
  struct Case {
    uint32_t code;
    uint32_t kind;
    const char* text;
  };
  const Case cases[] = {
      {kSyncResultElsewhere, VX_ERRKIND_INCONSISTENT, "The mthreadbufwriter object cannot handle synchronous results."},
      {kSyncIndexFirstFrame, VX_ERRKIND_INTERNAL, nullptr},
      {kSyncNone, VX_ERRKIND_INTERNAL, nullptr},
      {kSyncMaxCode + 1, VX_ERRKIND_INTERNAL, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Error(pair->writer->SyncEvent(c.code)).Kind(), c.kind) << c.code;
    if (c.text != nullptr) {
      EXPECT_STREQ(err_LastInfo().text, c.text);
    }
  }
  Store(0);
  EXPECT_EQ(Error(pair->writer->SetIndexFirstFrame(5)).Kind(), VX_ERRKIND_INTERNAL) << "after the first frame";
  std::vector<uint8_t> half(kFrame / 2);
  uint32_t kind = 0;
  EXPECT_EQ(Error(pair->Store(half.data(), kFrame / 2, &kind)).Kind(), VX_ERRKIND_INTERNAL) << "not a whole frame";
  // The reader's block taken away during the run.
  std::memset(Block() + kShmReaderMagic, 0, 4);
  // Even a call without data checks the reader's magic, so a writer that is merely polling notices
  // that its partner is gone.
  EXPECT_EQ(Error(pair->Store(nullptr, 0, &kind)).Kind(), VX_ERRKIND_INCONSISTENT);
  EXPECT_STREQ(err_LastInfo().text,
               "The shared memory has been removed from the MThreadBufReader object or has been modified somehow.");
  EXPECT_EQ(Error(pair->writer->SyncEvent(kSyncSpeechStart)).Kind(), VX_ERRKIND_INCONSISTENT);
  EXPECT_STREQ(err_LastInfo().text, "The shared memory has been removed from the MThreadBufReader object.");
  // The reader still delivers frame 0. Nothing else in the log proves that neither the half frame
  // nor a refused event took a place in the queue.
  EXPECT_EQ(Drain(), 0u);
  EXPECT_THAT(mock.TakeLog(), ElementsAre(FrameEntry(0))) << "no refused event was queued";
}

TEST_F(SharedMemTest, WaitingReaderIsReportedWithTheNextFrame) {
  Started();
  ChainEventRecord ev;
  // Both outputs start at 9, so the expected 1 and 0 must have been written by Step.
  uint32_t finished = 9, supply = 9;
  ASSERT_FALSE(pair->Step(&ev, &finished, &supply));
  EXPECT_EQ(supply, 1u);
  EXPECT_EQ(finished, 0u);
  // The empty ring made the reader set its waiting mark. The next Store reports the mark once and
  // clears it, so the Store after that returns the plain kind.
  EXPECT_EQ(U16(Block(), kShmReaderWaiting), 0xFFFFu);
  EXPECT_EQ(Store(0), kEvFrameStored | kEvReaderWaited);
  EXPECT_EQ(U16(Block(), kShmReaderWaiting), 0u);
  EXPECT_EQ(Store(1), kEvFrameStored);
  ASSERT_FALSE(pair->Step(&ev, &finished, &supply));
  EXPECT_EQ(supply, 0u) << "a second frame is there";
}

TEST_F(SharedMemTest, FullRingIsReportedThenOverrun) {
  Started();
  uint32_t pending = 9;
  // Stores frames 0 to 82, which is 83 of the 84 slots. None of them may report a full ring.
  for (uint32_t f = 0; f + 1 < 84; ++f) {
    ASSERT_EQ(Store(f, &pending) & kEvBufferFull, 0u) << f;
    ASSERT_EQ(pending, 0u);
  }
  EXPECT_EQ(Store(83, &pending), kEvFrameStored | kEvBufferFull) << "the 84th frame fills the ring";
  EXPECT_EQ(pending, 1u);
  std::vector<uint8_t> fr = RampFrame(kSamples, 0);
  uint32_t kind = 0;
  // The frame that fills the ring is still accepted and only carries the warning. It is the next
  // one that fails.
  Error e = pair->Store(fr.data(), kFrame, &kind);
  EXPECT_EQ(e.Kind(), VX_ERRKIND_LIMIT);
  EXPECT_STREQ(err_LastInfo().text, "Buffer overrun");
  // One step of the reader frees a slot.
  ChainEventRecord ev;
  uint32_t finished = 0, supply = 0;
  ASSERT_FALSE(pair->Step(&ev, &finished, &supply));
  // The poll shows that pending follows the ring and does not stick: one freed slot brings it back
  // to 0, and the next frame sets the full flag again.
  ASSERT_FALSE(pair->Store(nullptr, 0, &kind, &pending));
  EXPECT_EQ(pending, 0u);
  EXPECT_EQ(Store(84) & kEvBufferFull, kEvBufferFull);
}

TEST_F(SharedMemTest, WriterBreakFinishesTheReaderWithFourAndFreesTheSlots) {
  Started();
  for (uint32_t f = 0; f < 3; ++f) Store(f);
  ASSERT_FALSE(pair->writer->Break());
  EXPECT_EQ(pair->writer->GetState(), kBufWriterReady);
  // The three stored frames are thrown away: the consumer sees only "Break". Their 2-byte slot
  // words must be back to 0, or a restarted writer would find those slots taken.
  EXPECT_EQ(Drain(), kFinishWriterBroken);
  EXPECT_THAT(mock.TakeLog(), ElementsAre("Break"));
  for (uint32_t s = 0; s < 3; ++s) EXPECT_EQ(U16(Block(), kShmHeaderSize + 2 * s), 0u) << s;
  // Both restart on the same block.
  ASSERT_FALSE(pair->StartBoth());
  // A frame number not used before, so that the log would show any frame left over from the broken
  // run.
  Store(7);
  EXPECT_EQ(Drain(), 0u);
  EXPECT_THAT(mock.TakeLog(), ElementsAre("Start", FrameEntry(7)));
}

// A reader's break stops the reader even when its consumer's break fails
// (the error is still returned): the shared memory can come off and the
// reader be destroyed afterwards.
TEST_F(SharedMemTest, ReaderBreakStopsTheReaderWhenTheConsumerFails) {
  Started();
  Store(0);
  EXPECT_EQ(Drain(), 0u);
  mock.TakeLog();
  // Makes the mock's next Break return a resource error. The reader has to pass it on and still
  // reach the ready state, since the block is taken off right after.
  mock.FailNext("Break", err_GenerateErrorResource());
  EXPECT_EQ(pair->reader->Break().Kind(), VX_ERRKIND_RESOURCE);
  EXPECT_EQ(pair->reader->GetState(), kBufReaderReady);
  EXPECT_FALSE(pair->reader->RemoveSharedMem());
}

TEST_F(SharedMemTest, RestartDropsTheFramesBeforeIt) {
  Started();
  for (uint32_t f = 0; f < 5; ++f) Store(f);
  EXPECT_EQ(Drain(), 0u);
  mock.TakeLog();
  // Frames 5 to 14 are in the ring but not yet read when the restart event is queued. The reader
  // must skip these ten and go on with frame 15.
  for (uint32_t f = 5; f < 15; ++f) Store(f);
  ASSERT_FALSE(pair->writer->SyncEvent(kSyncRestart));
  for (uint32_t f = 15; f < 17; ++f) Store(f);
  EXPECT_EQ(Drain(), 0u);
  EXPECT_THAT(mock.TakeLog(), ElementsAre("Sync 3", FrameEntry(15), FrameEntry(16)));
}

TEST_F(SharedMemTest, ConsumerEndOfAcquisitionEndsTheWriterWithTheEndOfData) {
  Started();
  Store(0);
  // The consumer's reply to the frame: not finished (0), frame held, and no more data wanted. The
  // reader passes only the held flag on and tells the writer through the block.
  mock.replies.push_back({0, kEvEndOfAcquisition | kEvFrameHeld});
  ChainEventRecord ev;
  uint32_t finished = 0, supply = 0;
  ASSERT_FALSE(pair->Step(&ev, &finished, &supply));
  EXPECT_EQ(ev.kind, kEvFrameHeld) << "0x8000 stays inside";
  EXPECT_EQ(supply, 0u) << "the consumer is flushed next";
  uint32_t kind = 0, pending = 0;
  ASSERT_FALSE(pair->Store(nullptr, 0, &kind, &pending, &finished));
  EXPECT_EQ(finished, kFinishEndOfData);
  // The reply to the flush call that follows. It is the consumer's own finish that ends the
  // reader, not the writer's.
  mock.replies.push_back({kFinishEndOfData});
  EXPECT_EQ(Drain(), kFinishEndOfData);
}

// A reader that leaves without finishing a run leaves a reason the writer
// can report: it ends instead of dropping every later frame.
TEST_F(SharedMemTest, ReaderLeavingEndsTheWriterWithAReason) {
  struct Case {
    const char* name;
    std::function<Error(MThreadBufReader*)> leave;
  };
  const Case cases[] = {
      {"Break while ready", [](MThreadBufReader* r) { return r->Break(); }},
      {"ReleaseConsumer", [](MThreadBufReader* r) { return r->ReleaseConsumer(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make();
    // A stale reason of an earlier run must not be what the writer takes.
    std::memset(Block() + kShmReaderFinish, 0, 2);
    ASSERT_FALSE(pair->writer->Start());
    ASSERT_FALSE(c.leave(pair->reader));
    uint32_t kind = 0, pending = 0, finished = 0;
    std::vector<uint8_t> fr = RampFrame(kSamples, 0);
    // The writer finishes during an ordinary Store and reports no error, so the finish value is
    // the only sign that the reader has left.
    ASSERT_FALSE(pair->Store(fr.data(), kFrame, &kind, &pending, &finished));
    EXPECT_EQ(finished, kFinishWriterBroken);
    EXPECT_EQ(pair->writer->GetState(), kBufWriterReady);
    // Destroys the pair, and with it its hold on the mock, before Make builds the next one.
    pair.reset();
    mock.TakeLog();
  }
}

// Writes the block the way a writer of the other byte order would have:
// every 32-bit field reversed, the type's 16-bit fields and the samples of
// every full slot swapped.
void ToBigEndian(uint8_t* b, uint32_t slots, uint32_t frameSize) {
  // Both helpers work in place and undo themselves when applied twice, which the component loop
  // below makes use of.
  auto rev32 = [&](uint32_t off) { SwapU32n(b + off, 1, kSigReversed); };
  auto rev16 = [&](uint32_t off) { std::swap(b[off], b[off + 1]); };
  rev32(kShmByteOrder);
  rev32(kShmTypeCounter1);
  rev32(kShmTypeCounter2);
  rev32(kShmSlotCount);
  for (uint32_t i = 0; i < 43; ++i) rev32(kShmType + 4 * i);
  // The components are u16 fields: undo the word swap, then swap each.
  for (uint32_t i = 0; i < 20; ++i) {
    // Bytes A B C D became D C B A above. This turns them back to A B C D, and the two 16-bit
    // swaps then give B A D C, which is what two swapped u16 fields look like.
    rev32(kShmType + 16 + 4 * i);
    rev16(kShmType + 16 + 4 * i);
    rev16(kShmType + 18 + 4 * i);
  }
  for (uint32_t e = 0; e < kShmEventCount; ++e) {
    rev32(kShmEvents + kShmEventSize * e + kShmEventValue);
    rev32(kShmEvents + kShmEventSize * e + kShmEventStamp);
  }
  for (uint32_t s = 0; s < slots; ++s) {
    // The frames lie behind the 2-byte slot words, for 84 slots at 808 + 168 = 976. The slot words
    // themselves are left as they are.
    for (uint32_t k = 0; k < frameSize; k += 2) rev16(kShmHeaderSize + 2 * slots + s * frameSize + k);
  }
}

TEST_F(SharedMemTest, BigEndianWriterIsReadCorrectly) {
  Make();
  // Only the writer is started. It has to finish all its work before the block is converted, and
  // the reader must see only the converted block.
  ASSERT_FALSE(pair->writer->Start());
  ASSERT_FALSE(pair->writer->SetIndexFirstFrame(3000));
  for (uint32_t f = 0; f < 4; ++f) Store(f);
  ASSERT_FALSE(pair->writer->SyncEvent(kSyncNewSpeaker));
  ASSERT_FALSE(pair->writer->SyncEvent(kSyncEndOfData));
  ToBigEndian(Block(), 84, kFrame);
  WriteFuzzSeed("shared_mem_reader", "big_endian", std::vector<uint8_t>(Block(), Block() + kBlock1000ms));
  const uint8_t count[4] = {0, 0, 0, 0x54};
  EXPECT_EQ(std::memcmp(Block() + kShmSlotCount, count, 4), 0) << "84 as the bytes 00 00 00 54";
  EXPECT_EQ(U32(Block(), kShmByteOrder), 0x01020304u);

  ASSERT_FALSE(pair->reader->Start());
  EXPECT_EQ(mock.type.GetExactSampleFreq(), 16000u);
  EXPECT_EQ(mock.type.GetFrameSizeBytes(), kFrame);
  EXPECT_FALSE(mock.type.CheckNoSwapping()) << "the consumer gets a type of its own order";
  mock.TakeLog();
  mock.FinishOnSync(kSyncEndOfData, kFinishEndOfData);
  EXPECT_EQ(Drain(), kFinishEndOfData);
  EXPECT_THAT(mock.TakeLog(), ElementsAre("Index 3000", FrameEntry(0), FrameEntry(1), FrameEntry(2),
                                          FrameEntry(3), "Sync 10", "Sync 4", "Null"));
  EXPECT_EQ(mock.frames[2], RampFrame(kSamples, 200));
  // The reader's finish reason goes back in the writer's order.
  const uint8_t two[2] = {0, 2};
  EXPECT_EQ(std::memcmp(Block() + kShmReaderFinish, two, 2), 0);
}

// A block whose slot count or published type does not describe a ring
// inside it (torn, foreign, or of the other byte order unconverted) is a
// data error on both sides, never a read or write past its end.
TEST_F(SharedMemTest, LayoutBeyondTheBlockIsADataError) {
  struct Case {
    const char* name;
    std::function<void(uint8_t*)> damage;
  };
  // The block ends at 33232. 85 slots would need 808 + 85 x 386 = 33618 bytes. 0x80000000 x 386 is
  // a multiple of 2^32, so a size computed in 32 bits would come out as 808 and seem to fit.
  const Case cases[] = {
      {"slot count too large", [](uint8_t* b) { PutU32(b, kShmSlotCount, 85); }},
      {"slot count 0", [](uint8_t* b) { PutU32(b, kShmSlotCount, 0); }},
      {"slot count wrapping 32 bits", [](uint8_t* b) { PutU32(b, kShmSlotCount, 0x80000000u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make();
    ASSERT_FALSE(pair->writer->Start());
    c.damage(Block());
    EXPECT_EQ(Error(pair->reader->Start()).Kind(), VX_ERRKIND_DATA);
    EXPECT_EQ(pair->reader->GetState(), kBufReaderReady);
    std::vector<uint8_t> fr = RampFrame(kSamples, 0);
    uint32_t kind = 0;
    // The writer laid out the slots itself, yet it must check the count again on each Store,
    // because the block can change after Start.
    EXPECT_EQ(Error(pair->Store(fr.data(), kFrame, &kind)).Kind(), VX_ERRKIND_DATA);
    pair.reset();
  }

  // A larger type published after the writer laid out its slots.
  Make();
  ASSERT_FALSE(pair->writer->Start());
  AudioType big(&heap.Allocator());
  // 30 ms are 480 samples or 960 bytes, so 84 slots would need 808 + 84 x 962 = 81616 bytes.
  ASSERT_FALSE(big.SetTypeSamples(16000, 30));
  uint8_t state[kAudioTypeStateSize];
  ASSERT_FALSE(big.SaveState(state, sizeof state));
  // Both type counters stay equal, so the type counts as completely written. The refusal then
  // comes from the layout check and not from the torn-type check tested below.
  std::memcpy(Block() + kShmType, state, sizeof state);
  EXPECT_EQ(Error(pair->reader->Start()).Kind(), VX_ERRKIND_DATA);
  EXPECT_EQ(mock.type.GetFrameSizeBytes(), 960u) << "the consumer saw the new type";
  WriteFuzzSeed("shared_mem_reader", "torn_type", std::vector<uint8_t>(Block(), Block() + 2048));
}

TEST_F(SharedMemTest, TornTypeIsAnInternalError) {
  Make();
  ASSERT_FALSE(pair->writer->Start());
  // Unequal counters mark a type that is caught halfway through an update, so the reader must not
  // use it.
  PutU32(Block(), kShmTypeCounter1, U32(Block(), kShmTypeCounter2) + 1);
  EXPECT_EQ(Error(pair->reader->Start()).Kind(), VX_ERRKIND_INTERNAL);
}

TEST_F(SharedMemTest, WriterTypeChangeReachesTheReaderBeforeStart) {
  Make();
  EXPECT_THAT(mock.TakeLog(), ElementsAre("Connect")) << "the writer came after the reader";
  AudioType other(&heap.Allocator());
  // 10 ms at 16 kHz are 160 samples, hence the 320 bytes in the log entry.
  ASSERT_FALSE(other.SetTypeSamples(16000, 10));
  ASSERT_FALSE(pair->writer->SetAudioType(&other));
  ASSERT_FALSE(pair->reader->PushAudioType());
  ASSERT_FALSE(pair->reader->PushAudioType());
  EXPECT_THAT(mock.TakeLog(), ElementsAre("Type 320")) << "an unchanged type is not passed again";
  EXPECT_EQ(U32(Block(), kShmTypeCounter1), U32(Block(), kShmTypeCounter2));
}

// The same objects behind handles, all created from one component and sharing its heap.
class SharedMemApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vx_InitAsr(fx.hBase, TestHeap::Interface(), fx.heap.Instance(), &hAsr), VX_OK);
    ASSERT_EQ(vx_CreateMThreadBufWriter(hAsr, &hWriter), VX_OK);
    ASSERT_EQ(vx_CreateMThreadBufReader(hAsr, &hReader), VX_OK);
    ASSERT_EQ(vx_CreateAudioSource(hAsr, &hSource), VX_OK);
    ASSERT_EQ(vx_CreateAudioSink(hAsr, &hSink), VX_OK);
    ASSERT_EQ(vx_CreateAudioTypeSamples(hAsr, 16000, &hType), VX_OK);
  }
  void TearDown() override {
    // Every handle must be closed before the component that owns them is terminated. This also
    // fails if a test leaves an object in a state that cannot be destroyed.
    for (VX_OBJ* h : {&hSource, &hSink, &hWriter, &hReader, &hType}) EXPECT_EQ(vx_ObjClose(h), VX_OK);
    EXPECT_EQ(vx_ComponentTerminate(&hAsr), VX_OK);
  }

  BaseComponentFixture fx;
  VX_OBJ hAsr{}, hWriter{}, hReader{}, hSource{}, hSink{}, hType{};
};

TEST_F(SharedMemApiTest, SourceToSinkThroughTheBuffer) {
  uint32_t size = 9;
  // Both arguments are wrong: the handle is a reader and the pointer is null. The text shows which
  // of them is tested first.
  EXPECT_EQ(vx_ErrorGetKind(vx_MThreadBufWriterCalcSharedMemSize(hReader, 1000, nullptr)), VX_ERRKIND_ARG);
  EXPECT_STREQ(err_LastInfo().text, "pSharedMemSizeBytes") << "tested before the interface";
  EXPECT_EQ(vx_ErrorGetKind(vx_MThreadBufWriterCalcSharedMemSize(hReader, 1000, &size)), VX_ERRKIND_ARG);
  EXPECT_EQ(size, 0u);
  ASSERT_EQ(vx_ProducerSetConsumer(hSource, hWriter), VX_OK);
  // The source passes its type on to the writer connected above. Without a type the size would
  // come back as 0.
  ASSERT_EQ(vx_AudioSourceSetAudioType(hSource, hType), VX_OK);
  ASSERT_EQ(vx_MThreadBufWriterCalcSharedMemSize(hWriter, 1000, &size), VX_OK);
  ASSERT_GT(size, 808u);
  // One word more than size / 4, so the block is large enough when the size is not a multiple of
  // 4.
  std::vector<uint32_t> block(size / 4 + 1);
  EXPECT_EQ(vx_ErrorGetKind(vx_SharedMemUserSetSharedMem(hWriter, block.data(), 0)), VX_ERRKIND_ARG);
  EXPECT_STREQ(err_LastInfo().text, "memSize");
  EXPECT_EQ(vx_ErrorGetKind(vx_SharedMemUserSetSharedMem(hWriter, nullptr, size)), VX_ERRKIND_ARG);
  EXPECT_STREQ(err_LastInfo().text, "pSharedMemory");
  EXPECT_EQ(vx_ErrorGetKind(vx_SharedMemUserSetSharedMem(hSource, block.data(), size)), VX_ERRKIND_ARG);
  EXPECT_STREQ(err_LastInfo().text, "hSharedMemUser");
  EXPECT_EQ(vx_ErrorGetKind(vx_MThreadBufReaderStart(hWriter)), VX_ERRKIND_ARG);
  EXPECT_STREQ(err_LastInfo().text, "hBufReader");

  ASSERT_EQ(vx_SharedMemUserSetSharedMem(hReader, block.data(), size), VX_OK);
  ASSERT_EQ(vx_SharedMemUserSetSharedMem(hWriter, block.data(), size), VX_OK);
  ASSERT_EQ(vx_ProducerSetConsumer(hReader, hSink), VX_OK);
  // Starting the source also starts the writer, which has to happen before the reader can start.
  ASSERT_EQ(vx_AudioSourceStart(hSource), VX_OK);
  ASSERT_EQ(vx_MThreadBufReaderStart(hReader), VX_OK);
  std::vector<uint8_t> pcm = RampFrame(192, 100);
  ASSERT_EQ(vx_AudioSourceSupplyData(hSource, pcm.data(), 384), VX_OK);
  ChainEvent ev;
  uint32_t finished = 0, supply = 0;
  // The supplied data moves on only as the source is advanced. Three calls are enough to bring the
  // frame into the ring.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(vx_AudioSourceAdvance(hSource, &ev, &finished, &supply), VX_OK);
  EXPECT_EQ(vx_ErrorGetKind(vx_MThreadBufReaderAdvance(hReader, &ev, nullptr, &supply)), VX_ERRKIND_ARG);
  EXPECT_STREQ(err_LastInfo().text, "pFinished");
  bool sawFrame = false;
  // Other events may come before the frame, so the loop advances until it shows up, ten times at
  // most.
  for (int i = 0; i < 10 && !sawFrame; ++i) {
    ASSERT_EQ(vx_MThreadBufReaderAdvance(hReader, &ev, &finished, &supply), VX_OK);
    if (ev.kind & 0x40u) {
      sawFrame = true;
      EXPECT_EQ(ev.reporter.pObj, hSink.pObj);
      EXPECT_EQ(ev.reporter.compId, hReader.compId);
    }
  }
  ASSERT_TRUE(sawFrame);
  const void* buf = nullptr;
  ASSERT_EQ(vx_AudioSinkBorrowData(hSink, &buf, &size), VX_OK);
  ASSERT_EQ(size, 384u);
  EXPECT_EQ(FirstSample(buf), 100);

  // Both ends are stopped before the block and the consumers are taken away, so that TearDown can
  // close every handle.
  ASSERT_EQ(vx_AudioSourceBreak(hSource), VX_OK);
  ASSERT_EQ(vx_MThreadBufReaderBreak(hReader), VX_OK);
  EXPECT_EQ(vx_MThreadBufReaderPushAudioType(hReader), VX_OK);
  EXPECT_EQ(vx_SharedMemUserRemoveSharedMem(hWriter), VX_OK);
  EXPECT_EQ(vx_SharedMemUserRemoveSharedMem(hReader), VX_OK);
  EXPECT_EQ(vx_ProducerReleaseConsumer(hReader), VX_OK);
  EXPECT_EQ(vx_ProducerReleaseConsumer(hSource), VX_OK);
}

TEST(SharedMemAllocTest, ReaderStartAllocationFailures) {
  (void)AllocFailureSweep([](OOCAllocator& a) -> Error {
    // Everything is built from the allocator passed in, so each allocation on the way to a started
    // pair can be made to fail in turn.
    AudioType type(&a);
    VX_TRY(type.SetTypeSamples(16000, 12));
    MockConsumer mock(&a);
    Error e;
    {
      // The inner scope destroys the pair before the function returns, while the mock and the type
      // still exist. The error is kept outside so that it outlives the pair.
      ShmPair pair(a, &type, &mock, kBlock1000ms);
      e = pair.ok() ? pair.StartBoth() : pair.status();
    }
    return e;
  });
}

}  // namespace

}  // namespace orvex
