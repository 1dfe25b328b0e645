// The shared-memory buffer: frames per second through a writer and a reader
// on one block, both on one thread (store, then step), and on two threads,
// where each frame carries the time it was stored and the reader's consumer
// reports the mean and 99th-percentile latency from store to delivery.
// Frames are 12 ms at 16 kHz (384 bytes) in a block of 1000 ms; each run
// also reports the allocation calls made while frames flow (there should be
// none) and the peak bytes of both sides.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "audio/mthread_buf.h"
#include "counting_heap.h"

using namespace orvex;

namespace {

constexpr uint32_t kSamples = 192;
constexpr uint32_t kFrameBytes = 2 * kSamples;

using Clock = std::chrono::steady_clock;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Takes every frame; with timing on, records the latency from the store
// time the frame carries in its first eight bytes.
class TimingConsumer : public IConsumer {
 public:
  Error SetAudioType(IAudioType*) override { return kOk; }
  Error Start() override { return kOk; }
  Error Acquisit(const void* data, uint32_t, uint32_t* pFinished, ChainEventRecord* pEvent,
                 uint32_t* pDataPending) override {
    *pFinished = 0;
    ChainEvent_Clear(pEvent);
    *pDataPending = 0;
    if (data != nullptr) {
      if (timing) {
        int64_t stored;
        std::memcpy(&stored, data, sizeof stored);
        latencies.push_back(NowNs() - stored);
      }
      frames.fetch_add(1, std::memory_order_release);
    }
    return kOk;
  }
  Error Break() override { return kOk; }
  Error SetIndexFirstFrame(uint32_t) override { return kOk; }
  Error NotifyConnect() override { return kOk; }
  Error NotifyDisconnect() override { return kOk; }
  Error SyncEvent(uint32_t) override { return kOk; }

  bool timing = false;
  std::atomic<uint64_t> frames{0};
  std::vector<int64_t> latencies;
};

// A writer and a reader started on one block of 1000 ms.
struct Pair {
  explicit Pair(CountingHeap& heap, TimingConsumer* consumer) : type(&heap.alloc) {
    OOCAllocator& a = heap.alloc;
    ok = !type.SetTypeSamples(16000, 12) && !MThreadBufWriter::Create(a, a, &writer) &&
         !MThreadBufReader::Create(a, a, &reader) && !writer->NotifyConnect() && !writer->SetAudioType(&type) &&
         !writer->CalcSharedMemSize(1000, &size);
    block.assign(size / 4 + 1, 0);
    ok = ok && !reader->SetConsumer(consumer) && !reader->SetSharedMem(block.data(), size) &&
         !writer->SetSharedMem(block.data(), size) && !writer->Start() && !reader->Start();
  }
  ~Pair() {
    (void)writer->Break();
    (void)reader->Break();
    (void)writer->RemoveSharedMem();
    (void)reader->RemoveSharedMem();
    (void)writer->NotifyDisconnect();
    (void)reader->ReleaseConsumer();
    (void)OOC_PlacementDeleteObject(*type.Allocator(), writer);
    (void)OOC_PlacementDeleteObject(*type.Allocator(), reader);
  }
  AudioType type;
  MThreadBufWriter* writer = nullptr;
  MThreadBufReader* reader = nullptr;
  uint32_t size = 0;
  std::vector<uint32_t> block;
  bool ok = false;
};

void BM_OneThread(benchmark::State& state) {
  CountingHeap heap;
  TimingConsumer consumer;
  Pair pair(heap, &consumer);
  if (!pair.ok) {
    state.SkipWithError("set-up failed");
    return;
  }
  std::vector<uint8_t> frame(kFrameBytes, 0x11);
  ChainEventRecord ev;
  uint32_t finished = 0, pending = 0, supply = 0;
  const uint64_t allocations = heap.allocations;
  for (auto _ : state) {
    (void)pair.writer->Acquisit(frame.data(), kFrameBytes, &finished, &ev, &pending);
    (void)pair.reader->Advance(&ev, &finished, &supply);
  }
  const uint64_t delivered = consumer.frames.load();
  state.SetItemsProcessed(static_cast<int64_t>(delivered));
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
  state.counters["allocs_per_frame"] =
      static_cast<double>(heap.allocations - allocations) / static_cast<double>(std::max<uint64_t>(delivered, 1));
  state.counters["peak_bytes"] = static_cast<double>(heap.peak);
}
BENCHMARK(BM_OneThread);

// One iteration streams state.range(0) frames from a writer thread to the
// reader on this thread; both spin (yielding) while they wait. With
// state.range(1) 0 the writer stores as fast as the ring takes frames (the
// latency then includes the time a frame waits in a full ring); with 1 it
// stores a frame only once the previous one was delivered, so the latency is
// that of one hand-over between the threads.
void BM_TwoThreads(benchmark::State& state) {
  const uint32_t frames = static_cast<uint32_t>(state.range(0));
  const bool paced = state.range(1) != 0;
  CountingHeap heap;
  std::vector<int64_t> all;
  uint64_t total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TimingConsumer consumer;
    consumer.timing = true;
    consumer.latencies.reserve(frames);
    Pair pair(heap, &consumer);
    if (!pair.ok) {
      state.SkipWithError("set-up failed");
      return;
    }
    state.ResumeTiming();
    std::thread writer([&] {
      std::vector<uint8_t> frame(kFrameBytes, 0x22);
      ChainEventRecord ev;
      uint32_t finished = 0, pending = 0;
      for (uint32_t f = 0; f < frames; ++f) {
        while (paced && consumer.frames.load(std::memory_order_acquire) < f) std::this_thread::yield();
        const int64_t t = NowNs();
        std::memcpy(frame.data(), &t, sizeof t);
        (void)pair.writer->Acquisit(frame.data(), kFrameBytes, &finished, &ev, &pending);
        while (pending) {
          std::this_thread::yield();
          (void)pair.writer->Acquisit(nullptr, 0, &finished, &ev, &pending);
        }
      }
    });
    ChainEventRecord ev;
    uint32_t finished = 0, supply = 0;
    while (consumer.frames < frames) {
      if (pair.reader->Advance(&ev, &finished, &supply)) break;
      if (supply) std::this_thread::yield();
    }
    writer.join();
    total += consumer.frames;
    all.insert(all.end(), consumer.latencies.begin(), consumer.latencies.end());
  }
  state.SetItemsProcessed(static_cast<int64_t>(total));
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
  if (!all.empty()) {
    std::sort(all.begin(), all.end());
    double sum = 0;
    for (int64_t v : all) sum += static_cast<double>(v);
    state.counters["latency_mean_ns"] = sum / static_cast<double>(all.size());
    state.counters["latency_p99_ns"] = static_cast<double>(all[all.size() * 99 / 100]);
  }
  state.counters["peak_bytes"] = static_cast<double>(heap.peak);
}
BENCHMARK(BM_TwoThreads)->Args({100000, 0})->Args({100000, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
