// Cost of the block runtime's queues and passes: one enqueue, dequeue and
// free of consumed elements per operation for small (free-list) and large
// (spare-element) elements and for one to three readers, and one frame of a
// three-block chain (host write, run until no work, host read). Each run
// also reports allocations per operation and the peak bytes of the heap.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "counting_heap.h"
#include "frontend/blocks/tinyos.h"

using namespace orvex;

namespace {

uint16_t gElementSize = 16;

int SizedInit(TosBlock* b) {
  for (uint32_t i = 0; i < b->inputCount; ++i) b->inputs[i].elementSize = gElementSize;
  for (uint32_t i = 0; i < b->outputCount; ++i) b->outputs[i].elementSize = gElementSize;
  return 0;
}

int CopyProcess(TosBlock* b, void** in, uint32_t) {
  if (in[0] == nullptr) return 0;
  if (void* p = qEnQueueOne(b->outputs[0].queue)) std::memcpy(p, in[0], gElementSize);
  return 0;
}

int DestructControl(TosBlock* b, uint32_t message, TosArg, TosArg) {
  if (message != kTosMsgDestruct) return 0;
  tosBaseBlockDestruct(b);
  return 1;
}

// Sinks read a queue without writing anything.
int SinkProcess(TosBlock*, void** in, uint32_t) {
  benchmark::DoNotOptimize(in[0]);
  return 0;
}

TosBlock* Construct(TosArchitecture* arch, uint32_t number) {
  // Blocks 1 and 2 copy; 3 and 4 are sinks.
  bool copies = number <= 2;
  return tosBaseBlockConstruct(arch, number, 1, copies ? 1 : 0, copies ? CopyProcess : SinkProcess,
                               SizedInit, DestructControl, sizeof(TosBlock));
}

struct Host {
  TosQueue* in = nullptr;
  TosQueue* out = nullptr;
};
uint32_t InitQueues(TosArchitecture*, uint32_t, uint32_t) { return 0; }
uint32_t RegisterIn(TosArchitecture* a, TosQueue* q, uint32_t) {
  static_cast<Host*>(a->hostObject)->in = q;
  return 0;
}
uint32_t RegisterOut(TosArchitecture* a, TosQueue* q) {
  static_cast<Host*>(a->hostObject)->out = q;
  return 0;
}
const TosControlTable* NoTable(OOCAllocator*) { return nullptr; }
void NoDestroy(OOCAllocator*, const TosControlTable*) {}
const TosHostFunctions kHost = {Construct, nullptr, InitQueues, RegisterIn, RegisterOut, nullptr, nullptr};

// Host -> 5 -> block 1 -> 6 -> block 2 -> 7 -> host; with `readers` 3 the
// sinks 3 and 4 read queue 5 too.
struct Chain {
  CountingHeap heap;
  Host host;
  TosArchitecture arch{};
  bool ok = false;
  explicit Chain(int readers) {
    static const uint8_t kBlocks[] = {0, 0, 1, 1, 2, 1, 3, 1, 4, 1, 255, 0};
    // With one reader the sinks read host queues 8 and 9 of their own.
    static const uint8_t kWriters1[] = {5, 1, 0, 6, 1, 1, 7, 1, 2, 8, 1, 0, 9, 1, 0, 255, 0, 0};
    static const uint8_t kReaders1[] = {5, 1, 6, 2, 7, 0, 8, 3, 9, 4, 255, 0};
    static const uint8_t kWriters3[] = {5, 1, 0, 6, 1, 1, 7, 1, 2, 255, 0, 0};
    static const uint8_t kReaders3[] = {5, 3, 5, 4, 5, 1, 6, 2, 7, 0, 255, 0};
    arch.hostObject = &host;
    ok = tosInit(&arch, &heap.alloc, &kHost, nullptr, nullptr, kBlocks, readers == 3 ? kWriters3 : kWriters1,
                 readers == 3 ? kReaders3 : kReaders1, NoTable, NoDestroy, nullptr, 0, 0) == 0;
  }
  ~Chain() {
    if (ok) (void)tosDestruct(&arch);
  }
};

void Report(benchmark::State& state, const CountingHeap& heap, uint64_t allocsBefore) {
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs_per_op"] = benchmark::Counter(
      static_cast<double>(heap.allocations - allocsBefore) / static_cast<double>(state.iterations()));
  state.counters["peak_bytes"] = static_cast<double>(heap.peak);
}

// One element through one queue: enqueue, dequeue, free.
void BM_QueueEnqueueDequeue(benchmark::State& state) {
  gElementSize = static_cast<uint16_t>(state.range(0));
  Chain c(1);
  if (!c.ok) state.SkipWithError("init");
  TosQueue* q = tosGetQueuePtr(&c.arch, 6);  // written and read by blocks only
  TosBlock* reader = tosGetBlockPtr(&c.arch, 2);
  uint32_t r = reader->inputs[0].reader;
  uint8_t data[64] = {1};
  uint64_t before = c.heap.allocations;
  for (auto _ : state) {
    void* p = qEnQueueOne(q);
    std::memcpy(p, data, gElementSize);
    benchmark::DoNotOptimize(qDeQueueOne(q, r));
    qFreeUnusedElemements(q);
  }
  Report(state, c.heap, before);
}

// A burst of 8 elements queued before the reader takes them, so that the
// free lists rather than the spare element serve the enqueues.
void BM_QueueBurstOf8(benchmark::State& state) {
  gElementSize = static_cast<uint16_t>(state.range(0));
  Chain c(1);
  if (!c.ok) state.SkipWithError("init");
  TosQueue* q = tosGetQueuePtr(&c.arch, 6);
  uint32_t r = tosGetBlockPtr(&c.arch, 2)->inputs[0].reader;
  uint64_t before = c.heap.allocations;
  for (auto _ : state) {
    for (int i = 0; i < 8; ++i) benchmark::DoNotOptimize(qEnQueueOne(q));
    for (int i = 0; i < 8; ++i) benchmark::DoNotOptimize(qDeQueueOne(q, r));
    qFreeUnusedElemements(q);
  }
  Report(state, c.heap, before);
  state.SetItemsProcessed(state.iterations() * 8);
}

// One frame through the chain: the host writes queue 5, the blocks run until
// no work is left, the host reads queue 7.
void BM_FramePass(benchmark::State& state) {
  gElementSize = static_cast<uint16_t>(state.range(0));
  Chain c(static_cast<int>(state.range(1)));
  if (!c.ok) state.SkipWithError("init");
  TosQueue* in = tosGetQueuePtr(&c.arch, 5);
  uint8_t data[64] = {2};
  uint64_t before = c.heap.allocations;
  for (auto _ : state) {
    std::memcpy(qEnQueueOne(in), data, gElementSize);
    tosRun(&c.arch, nullptr);
    benchmark::DoNotOptimize(qDeQueueOne(c.host.in, 0));
    qFreeUnusedElemements(c.host.in);
  }
  Report(state, c.heap, before);
}

}  // namespace

BENCHMARK(BM_QueueEnqueueDequeue)->Arg(16)->Arg(64);
BENCHMARK(BM_QueueBurstOf8)->Arg(16)->Arg(64);
BENCHMARK(BM_FramePass)->Args({16, 1})->Args({16, 3})->Args({64, 3});

BENCHMARK_MAIN();
