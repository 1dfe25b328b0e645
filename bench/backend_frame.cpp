// Per-frame cost of the back end. The trained transforms alone: one frame
// of 39 normalised bytes through LDA (24 rows), and through LDA and FMMI
// (24 dimensions, 128 Gaussians, inner dimension 4, spread over 6 frames),
// from the host's write to its read. The whole back-end object: a frame of
// 13 cepstra and a likelihood-ratio byte from Acquisit through dispatcher,
// combiner, CMS, LDA (and FMMI) and stacker to the consumer. Each run also
// reports allocations per frame and the peak bytes of the heap.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "counting_heap.h"
#include "frontend/backend/backend_fx.h"
#include "frontend/backend/lda_fmmi.h"
#include "platform/stream/byte_order.h"
#include "support/backend_acmod.h"

using namespace orvex;

namespace {

// Drives the transforms at two levels and reports time, allocations and peak heap for each.
// RunFrames sets up the stream architecture itself: the callbacks in kHost build the blocks and
// record the host's queues in Host, then each iteration writes one frame, runs the architecture
// and drains the output. RunBackend goes through the public calls of the whole object instead,
// with SinkConsumer counting what arrives. Both take their allocation snapshot after setup, so
// only the timed loop counts towards allocations per frame. They share the generator state gSeed,
// so the input bytes depend on which benchmarks ran earlier in the process.
struct Host {
  TosQueue* out = nullptr;
  // Filled in registration order, which RunFrames relies on: it takes in[0] as LDA's output and
  // in[1] as FMMI's.
  TosQueue* in[2] = {nullptr, nullptr};
  uint32_t reader[2] = {0, 0};
  int inputs = 0;
};

// The numbers are the ones RunFrames addresses in TosForward: 1 reaches LDA, 2 reaches FMMI. Other
// numbers yield null.
TosBlock* Construct(TosArchitecture* arch, uint32_t number) {
  return number == 1 ? ConstructLDAFix(arch, number) : number == 2 ? ConstructFMMIFix(arch, number) : nullptr;
}
uint32_t InitQueues(TosArchitecture*, uint32_t, uint32_t) { return 0; }
uint32_t RegisterIn(TosArchitecture* a, TosQueue* q, uint32_t r) {
  Host* h = static_cast<Host*>(a->hostObject);
  // A third registration is refused with 1 before anything is stored, which keeps both arrays
  // within their two entries.
  if (h->inputs >= 2) return 1;
  h->in[h->inputs] = q;
  // The increment belongs to this last store, so that a queue and its reader id share one index.
  h->reader[h->inputs++] = r;
  return 0;
}
uint32_t RegisterOut(TosArchitecture* a, TosQueue* q) {
  static_cast<Host*>(a->hostObject)->out = q;
  return 0;
}
const TosControlTable* NoTable(OOCAllocator*) { return nullptr; }
void NoDestroy(OOCAllocator*, const TosControlTable*) {}
const TosHostFunctions kHost = {Construct, nullptr, InitQueues, RegisterIn, RegisterOut, nullptr, nullptr};

uint32_t gSeed = 12345;
uint8_t Byte() {
  // Unsigned arithmetic wraps modulo 2^32. From the seed 12345 the first new state is 87628868,
  // whose top byte is 5; the top byte is used because the low bits of such a generator repeat
  // after short periods.
  gSeed = gSeed * 1664525u + 1013904223u;
  return static_cast<uint8_t>(gSeed >> 24);
}

// Host -> 3 -> LDA -> 4 -> FMMI -> 5 -> host; the host reads 4 or 5.
void RunFrames(benchmark::State& state, bool withFmmi) {
  static const uint8_t kBlocks[] = {0, 0, 1, 1, 2, 1, 255, 0};
  static const uint8_t kWriters[] = {3, 1, 0, 4, 1, 1, 5, 1, 2, 255, 0, 0};
  static const uint8_t kReaders[] = {3, 1, 4, 2, 4, 0, 5, 0, 255, 0};
  CountingHeap heap;
  Host host;
  TosArchitecture arch{};
  // RegisterIn and RegisterOut dereference hostObject without a check, so it has to be set before
  // they can be called.
  arch.hostObject = &host;
  if (tosInit(&arch, &heap.alloc, &kHost, nullptr, nullptr, kBlocks, kWriters, kReaders, NoTable, NoDestroy,
              nullptr, 0, 0) != 0) {
    state.SkipWithError("init");
    return;
  }
  BackendModelData model(16000, 160, withFmmi);
  // Both variants load both blocks; withFmmi changes the model data and the queue the host drains.
  // Here 1 means success, unlike tosInit's 0, and the first failure skips the remaining messages.
  const bool loaded = tosCallControlFunc(&arch, TosForward{1, ldamsg::kLoad}, reinterpret_cast<TosArg>(&model.info), 0) == 1 &&
                      tosCallControlFunc(&arch, TosForward{2, fmmimsg::kLoad}, reinterpret_cast<TosArg>(&model.info), 0) == 1 &&
                      tosCallControlFunc(&arch, TosForward{2, fmmimsg::kNewUtterance}, 0, 0) == 1;
  // The host reads what the last transform writes.
  TosQueue* read = withFmmi ? host.in[1] : host.in[0];
  uint32_t reader = withFmmi ? host.reader[1] : host.reader[0];
  // The host is registered as a reader on both queues but drains only one, so its other
  // registration is switched off before frames flow.
  TosQueue* unused = withFmmi ? host.in[0] : host.in[1];
  uint32_t unusedReader = withFmmi ? host.reader[0] : host.reader[1];
  if (!loaded || qQueueControl(unused, kQMsgDisableReader, unusedReader, 0) != 1) {
    state.SkipWithError("load");
    (void)tosDestruct(&arch);
    return;
  }
  std::vector<uint8_t> frame(39);
  // Values run from 100 to 149: a random byte of 237 gives 100 + 37 = 137. The same frame is
  // written in each iteration.
  for (auto& b : frame) b = static_cast<uint8_t>(100 + Byte() % 50);
  uint64_t before = heap.allocations;
  for (auto _ : state) {
    void* p = qEnQueueOne(host.out);
    // The queue's slot is filled in place, so the copy has to come before tosRun.
    std::memcpy(p, frame.data(), frame.size());
    tosRun(&arch, nullptr);
    while (const void* out = qDeQueueOne(read, reader)) benchmark::DoNotOptimize(out);
    // Comes after the drain has returned null, when no dequeued pointer is used any more.
    qFreeUnusedElemements(read);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs_per_frame"] =
      benchmark::Counter(static_cast<double>(heap.allocations - before) / static_cast<double>(state.iterations()));
  // The peak is not reset after setup, so it includes what tosInit and loading took from this
  // heap.
  state.counters["peak_bytes"] = static_cast<double>(heap.peak);
  (void)tosDestruct(&arch);
}

void BM_BackendFrameLdaOnly(benchmark::State& state) { RunFrames(state, false); }
void BM_BackendFrameLdaFmmi(benchmark::State& state) { RunFrames(state, true); }
BENCHMARK(BM_BackendFrameLdaOnly);
BENCHMARK(BM_BackendFrameLdaFmmi);

// A recognizer that takes every frame.
class SinkConsumer : public OrvexObject, public IConsumer {
 public:
  explicit SinkConsumer(OOCAllocator* a) : OrvexObject(a) {}
  Error SetAudioType(IAudioType*) override { return kOk; }
  Error Start() override { return kOk; }
  Error Acquisit(const void* data, uint32_t, uint32_t* finished, ChainEventRecord* ev, uint32_t* pending) override {
    *finished = 0;
    ChainEvent_Clear(ev);
    *pending = 0;
    // Calls without data get the same answer but are not counted, so a zero count means that no
    // frame arrived.
    if (data != nullptr) ++frames;
    return kOk;
  }
  Error Break() override { return kOk; }
  Error SetIndexFirstFrame(uint32_t) override { return kOk; }
  Error NotifyConnect() override { return kOk; }
  Error NotifyDisconnect() override { return kOk; }
  Error SyncEvent(uint32_t) override { return kOk; }
  uint64_t frames = 0;
};

void RunBackend(benchmark::State& state, bool withFmmi) {
  // Declared first and so destroyed last, after the sink and the audio type that were given its
  // allocator.
  CountingHeap heap;
  BackendAcMod model(16000, 160, withFmmi);
  SinkConsumer sink(&heap.alloc);
  AudioType input(&heap.alloc);
  AudioTypeState st{};
  st.sampleFreq = 16000;
  st.frameShift = 160;
  st.signature = kSigNative;
  st.nbrChannels = 1;
  // The two components fix the frame layout: 13 values of 2 bytes, then 1 byte, 27 bytes in all.
  // The frames built below must match it.
  st.components[0] = AudioFrameComponent{bfxkind::kCepstra, 2, 13, 0};
  st.components[1] = AudioFrameComponent{bfxkind::kLR2Sil, 1, 1, 0};
  BackendFeatureExtractor* bfx = nullptr;
  if (input.SetTypeFromState(&st) || BackendFeatureExtractor::Create(heap.alloc, heap.alloc, &bfx)) {
    state.SkipWithError("create");
    return;
  }
  if (bfx->SetConsumer(&sink) || bfx->NotifyConnect() || bfx->SetAudioType(&input) || bfx->LoadAcMod(&model) ||
      bfx->Start()) {
    // Does not return: control goes on to the teardown at the end, so a partly started object is
    // still deleted.
    state.SkipWithError("start");
  } else {
    // A few different frames, speech throughout, so that the CMS adapts.
    std::vector<std::vector<uint8_t>> frames(16, std::vector<uint8_t>(27));
    for (auto& f : frames) {
      // Coefficient 0 lies between 2500 and 3010, the others between 0 and 510: a byte of 200
      // gives 2900 or 400. The last value fills bytes 24 and 25, leaving byte 26 for the ratio.
      for (int k = 0; k < 13; ++k) vx_PutU16LE(&f[2 * k], static_cast<uint16_t>((k == 0 ? 2500 : 0) + Byte() * 2));
      f[26] = 0x80;
    }
    uint32_t finished = 0, pending = 0;
    ChainEventRecord ev;
    size_t i = 0;
    // Four passes over the 16 frames let first-use allocations happen before the snapshot below.
    // The index carries on at 64, so the timed loop starts at frame 0 again.
    for (int warm = 0; warm < 64; ++warm) (void)bfx->Acquisit(frames[i++ % 16].data(), 27, &finished, &ev, &pending);
    const uint64_t before = heap.allocations;
    for (auto _ : state) {
      if (bfx->Acquisit(frames[i++ % 16].data(), 27, &finished, &ev, &pending)) {
        state.SkipWithError("acquisit");
        // SkipWithError does not leave the loop by itself.
        break;
      }
    }
    // A run in which no frame came out measured nothing of the back end.
    if (sink.frames == 0) state.SkipWithError("no frames reached the consumer");
    state.SetItemsProcessed(state.iterations());
    state.counters["allocs_per_frame"] =
        benchmark::Counter(static_cast<double>(heap.allocations - before) / static_cast<double>(state.iterations()));
    state.counters["peak_bytes"] = static_cast<double>(heap.peak);
    benchmark::DoNotOptimize(sink.frames);
    (void)bfx->Break();
  }
  (void)bfx->UnloadAcMod();
  (void)bfx->ReleaseConsumer();
  (void)bfx->NotifyDisconnect();
  (void)OOC_PlacementDeleteObject(heap.alloc, bfx);
}

void BM_BackendObjectFrame(benchmark::State& state) { RunBackend(state, false); }
void BM_BackendObjectFrameFmmi(benchmark::State& state) { RunBackend(state, true); }
BENCHMARK(BM_BackendObjectFrame);
BENCHMARK(BM_BackendObjectFrameFmmi);

}  // namespace

BENCHMARK_MAIN();
