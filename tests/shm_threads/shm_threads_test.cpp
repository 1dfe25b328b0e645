// The shared-memory buffer between a writer and a reader that really run
// apart: on two threads, and in two processes over a MAP_SHARED mapping
// after fork. Each frame carries its number and a pattern derived from it,
// so that a frame lost, duplicated, reordered or torn is seen.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "audio/mthread_buf.h"
#include "support/shm_pair.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

constexpr uint32_t kFrames = 100000;
constexpr uint32_t kSamples = 16;      // 1 ms at 16 kHz
constexpr uint32_t kSyncEvery = 1000;  // a sync event 8 before every 1000th frame
constexpr uint32_t kBufferMs = 20;

uint16_t Sample(uint32_t frame, uint32_t k) {
  if (k == 0) return static_cast<uint16_t>(frame);
  if (k == 1) return static_cast<uint16_t>(frame >> 16);
  return static_cast<uint16_t>(frame * 7u + k);
}

// Checks every frame and event against the numbering; finishes with the end
// of the data after sync event 4.
class CheckingConsumer : public OrvexObject, public IConsumer {
 public:
  explicit CheckingConsumer(OOCAllocator* a) : OrvexObject(a) {}
  Error SetAudioType(IAudioType*) override { return kOk; }
  Error Start() override { return kOk; }
  Error Acquisit(const void* data, uint32_t byteCount, uint32_t* pFinished, ChainEventRecord* pEvent,
                 uint32_t* pDataPending) override {
    *pFinished = 0;
    ChainEvent_Clear(pEvent);
    *pDataPending = 0;
    if (data != nullptr) {
      uint16_t s[kSamples];
      if (byteCount != sizeof s) return Fault("frame size");
      std::memcpy(s, data, sizeof s);
      for (uint32_t k = 0; k < kSamples; ++k) {
        if (s[k] != Sample(frames, k)) return Fault("frame " + std::to_string(frames) + " sample " + std::to_string(k));
      }
      ++frames;
    } else if (ended) {
      *pFinished = kFinishEndOfData;
    }
    return kOk;
  }
  Error Break() override { return Fault("Break"); }
  Error SetIndexFirstFrame(uint32_t) override { return kOk; }
  Error NotifyConnect() override { return kOk; }
  Error NotifyDisconnect() override { return kOk; }
  Error SyncEvent(uint32_t code) override {
    if (code == kSyncEndOfData) {
      if (frames != kFrames) return Fault("end after " + std::to_string(frames) + " frames");
      ended = true;
      return kOk;
    }
    if (code != kSyncDetectionOn || frames == 0 || frames % kSyncEvery != 0 || frames / kSyncEvery != syncs + 1) {
      return Fault("sync " + std::to_string(code) + " at frame " + std::to_string(frames));
    }
    ++syncs;
    return kOk;
  }
  Error Fault(const std::string& what) {
    if (fault.empty()) fault = what;
    return err_GenerateErrorInternal();
  }

  uint32_t frames = 0;
  uint32_t syncs = 0;
  bool ended = false;
  std::string fault;
};

// The writer's side: every frame, the sync events, the end; it waits while
// the writer reports its ring or event queue full. Gives "" or what failed.
std::string WriteStream(MThreadBufWriter* w) {
  uint16_t frame[kSamples];
  ChainEventRecord ev;
  uint32_t finished = 0, pending = 0;
  for (uint32_t f = 0; f < kFrames; ++f) {
    if (f != 0 && f % kSyncEvery == 0 && w->SyncEvent(kSyncDetectionOn)) return "SyncEvent at " + std::to_string(f);
    for (uint32_t k = 0; k < kSamples; ++k) frame[k] = Sample(f, k);
    if (w->Acquisit(frame, sizeof frame, &finished, &ev, &pending)) return "frame " + std::to_string(f);
    while (pending) {
      std::this_thread::yield();
      if (w->Acquisit(nullptr, 0, &finished, &ev, &pending)) return "wait at " + std::to_string(f);
    }
    if (finished) return "finished early";
  }
  if (w->SyncEvent(kSyncEndOfData) || w->Acquisit(nullptr, 0, &finished, &ev, &pending)) return "end";
  return finished == kFinishEndOfData ? "" : "finish reason " + std::to_string(finished);
}

// The reader's side: steps until it finishes. Gives "" or what failed.
std::string ReadStream(MThreadBufReader* r, CheckingConsumer* c) {
  ChainEventRecord ev;
  uint32_t finished = 0, supply = 0;
  while (finished == 0) {
    if (r->Advance(&ev, &finished, &supply)) return "Advance: " + c->fault;
    if (supply && finished == 0) std::this_thread::yield();
  }
  if (finished != kFinishEndOfData) return "finish reason " + std::to_string(finished);
  return c->frames == kFrames && c->syncs == kFrames / kSyncEvery - 1 ? "" : "incomplete";
}

class ShmThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(type.SetTypeSamples(16000, 1));
    ASSERT_EQ(type.GetFrameSizeBytes(), 2 * kSamples);
  }
  static uint32_t BlockSize() { return kShmHeaderSize + (2 * kSamples + 2) * (kBufferMs + 1); }

  TestHeap heap;
  AudioType type{&heap.Allocator()};
  CheckingConsumer consumer{&heap.Allocator()};
};

TEST_F(ShmThreadsTest, TwoThreadsStreamEveryFrameOnceInOrder) {
  ShmPair pair(heap.Allocator(), &type, &consumer, BlockSize());
  ASSERT_TRUE(pair.ok());
  ASSERT_FALSE(pair.StartBoth());
  std::string writerFault, readerFault;
  std::thread writer([&] { writerFault = WriteStream(pair.writer); });
  std::thread reader([&] { readerFault = ReadStream(pair.reader, &consumer); });
  writer.join();
  reader.join();
  EXPECT_EQ(writerFault, "");
  EXPECT_EQ(readerFault, "");
  EXPECT_EQ(consumer.frames, kFrames);
}

TEST_F(ShmThreadsTest, TwoProcessesOverASharedMapping) {
  const uint32_t size = BlockSize();
  void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(block, MAP_FAILED);
  {
    ShmPair pair(heap.Allocator(), &type, &consumer, size, block);
    ASSERT_TRUE(pair.ok());
    ASSERT_FALSE(pair.writer->Start());
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The reader's process: its own copy of the objects, the same block.
      const bool ok = !pair.reader->Start() && ReadStream(pair.reader, &consumer).empty();
      _exit(ok ? 0 : 1);
    }
    EXPECT_EQ(WriteStream(pair.writer), "");
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader's process failed";
    EXPECT_EQ(Shm_Load16(static_cast<uint8_t*>(block) + kShmReaderState), kShmIdle);
  }
  munmap(block, size);
}

}  // namespace

}  // namespace orvex
