// The single-thread recognizer's path from the application's callbacks
// through source, subsampler (48 kHz input), shared-memory writer and
// reader, recorder and splitter to two recognizers' consumers, on one
// thread. The front end passes frames through and the recognizers only
// count them, so this is the cost the object and its audio chain add around
// the front end and the decoders. A second benchmark runs the object as the
// engine makes it, with its real front end, front end only. A third runs the
// whole path: the real front end, shared memory, recorder and back end into
// a recognizer over a tiny loaded model whose decoders are doubles. All
// report the real-time factor (processing seconds per second of audio), the
// allocation calls per frame (10 ms input frames for the first two, the
// recognizer's feature frames for the third) and the peak bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "acmod/acmod.h"
#include "counting_heap.h"
#include "frontend/fx.h"
#include "frontend/fx_config.h"
#include "support/fake_backend.h"
#include "support/strec_fakes.h"
#include "support/tiny_acmod.h"

using namespace orvex;

namespace {

// Counts frames; answers the end of the data with its finish, as a
// recognizer does.
class FrameCounter : public IConsumer {
 public:
  uint64_t frames = 0;
  bool ending = false;
  Error SetAudioType(IAudioType*) override { return kOk; }
  Error Start() override {
    ending = false;
    return kOk;
  }
  Error Acquisit(const void* data, uint32_t, uint32_t* pFinished, ChainEventRecord* pEvent,
                 uint32_t* pDataPending) override {
    ChainEvent_Clear(pEvent);
    *pDataPending = 0;
    *pFinished = ending ? uint32_t{kFinishEndOfData} : 0u;
    if (data != nullptr) ++frames;
    return kOk;
  }
  Error Break() override { return kOk; }
  Error SetIndexFirstFrame(uint32_t) override { return kOk; }
  Error NotifyConnect() override { return kOk; }
  Error NotifyDisconnect() override { return kOk; }
  Error SyncEvent(uint32_t code) override {
    if (code == kSyncEndOfData) ending = true;
    return kOk;
  }
};

void BM_StrecPath(benchmark::State& state) {
  const uint32_t rate = static_cast<uint32_t>(state.range(0));
  const uint32_t seconds = 10;
  CountingHeap heap;
  FakeApp app;
  AudioChainEvent* events = nullptr;
  if (MakeAppEvents(heap.alloc, &app, &events)) {
    state.SkipWithError("events");
    return;
  }
  FrameCounter c1, c2;
  {
    RealStrecChain chain(heap.alloc, events, {&c1, &c2});
    if (chain.status || chain.SetRate(rate) || chain.AddContextOfModel(0) || chain.AddContextOfModel(1)) {
      state.SkipWithError("setup");
      events->DecRefCount();
      return;
    }
    // A tone with noise for 60 % of the time, then silence.
    const std::vector<int16_t> pcm = StrecSignal(rate, 0, seconds * 600, seconds * 400);
    const uint32_t block = rate / 20;
    uint64_t allocations = 0, frames = 0;
    for (auto _ : state) {
      app.blocks.clear();
      app.returned.clear();
      for (size_t at = 0; at < pcm.size(); at += block)
        app.blocks.push_back({pcm.data() + at, static_cast<uint32_t>(block * sizeof(int16_t))});
      const uint64_t before = heap.allocations, framesBefore = c1.frames;
      if (chain.obj->Process(&FakeApp::kAudioIn, &app, nullptr)) {
        state.SkipWithError("process");
        break;
      }
      allocations += heap.allocations - before;
      frames += c1.frames - framesBefore;
    }
    state.counters["rtf"] =
        benchmark::Counter(static_cast<double>(seconds) * state.iterations(), benchmark::Counter::kIsRate |
                                                                                   benchmark::Counter::kInvert);
    state.counters["allocs_per_frame"] = frames != 0 ? static_cast<double>(allocations) / frames : 0.0;
    state.counters["frames"] = static_cast<double>(frames) / std::max<int64_t>(1, state.iterations());
    state.counters["peak_bytes"] = static_cast<double>(heap.peak);
  }
  events->DecRefCount();
}

BENCHMARK(BM_StrecPath)->Arg(16000)->Arg(48000)->Unit(benchmark::kMillisecond);

// The object as the engine makes it, with its real front end, run front end
// only (the recognizers behind the back-end front end are doubles and get no
// frames): source, subsampler, front end, shared memory, recorder and sink.
void BM_StrecFrontEndPath(benchmark::State& state) {
  const uint32_t rate = static_cast<uint32_t>(state.range(0));
  const uint32_t seconds = 10;
  CountingHeap heap;
  CallTrace trace;
  FakeDistCalc dist{&trace};
  RecBfxDoubles doubles{&trace, nullptr, &dist};
  FakeApp app;
  AudioChainEvent* events = nullptr;
  SingleThreadRec* obj = nullptr;
  FxConfig* cfg = nullptr;
  AudioType type(&heap.alloc);
  if (MakeAppEvents(heap.alloc, &app, &events) ||
      SingleThreadRec::Create(heap.alloc, heap.alloc, events, nullptr, 1000, nullptr, &obj) ||
      type.SetTypeSamples(rate, 10) || obj->SetAudioType(&type) ||
      FxConfig::CreateEmpty(heap.alloc, heap.alloc, &cfg) || cfg->SetSampleFreq(16000) || obj->Configure(cfg)) {
    state.SkipWithError("setup");
  } else {
    const std::vector<int16_t> pcm = StrecSignal(rate, 1000, seconds * 500, seconds * 400);
    const uint32_t block = rate / 50;
    uint64_t allocations = 0, frames = 0, samples = 0;
    for (auto _ : state) {
      app.blocks.clear();
      app.returned.clear();
      for (size_t at = 0; at < pcm.size(); at += block)
        app.blocks.push_back({pcm.data() + at, static_cast<uint32_t>(block * sizeof(int16_t))});
      const size_t offered = app.blocks.size();
      const uint64_t before = heap.allocations;
      if (obj->ProcessFx(&FakeApp::kAudioIn, &app, nullptr)) {
        state.SkipWithError("process");
        break;
      }
      allocations += heap.allocations - before;
      // The audio the call took: an end of speech may leave blocks unfetched.
      const uint64_t taken = static_cast<uint64_t>(offered - app.blocks.size()) * block;
      samples += taken;
      frames += taken / (rate / 100);
    }
    state.counters["rtf"] = benchmark::Counter(static_cast<double>(samples) / rate,
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["audio_s"] = static_cast<double>(samples) / rate / std::max<int64_t>(1, state.iterations());
    state.counters["allocs_per_frame"] = frames != 0 ? static_cast<double>(allocations) / frames : 0.0;
    state.counters["peak_bytes"] = static_cast<double>(heap.peak);
  }
  if (cfg != nullptr) cfg->DecRefCount();
  if (obj != nullptr) (void)OOC_PlacementDeleteObject(heap.alloc, obj);
  if (events != nullptr) events->DecRefCount();
}

BENCHMARK(BM_StrecFrontEndPath)->Arg(16000)->Arg(48000)->Unit(benchmark::kMillisecond);

// The whole path of a recognition: source, subsampler (48 kHz input), the
// real front end with speech detection, shared memory, recorder, the real
// back end and the recognizer over a tiny model with an LDA section loaded
// from its stream. The decoders and their scorer are doubles that only
// count, so this is the cost of everything up to the decoders.
void BM_StrecWholePath(benchmark::State& state) {
  const uint32_t rate = static_cast<uint32_t>(state.range(0));
  const uint32_t utterances = 10;
  CountingHeap heap;
  CallTrace trace;
  FakeDistCalc dist{&trace};
  FakeDynProgFactory factory{&heap.alloc, &trace};
  RecBfxDoubles doubles{&trace, nullptr, &dist};
  doubles.realBackend = true;
  doubles.factory = &factory;
  TinyAcModBuilder builder;
  builder.frameShift = 192;
  builder.replace[kFxLdaSectionId] = TinyLdaSection();
  const std::vector<uint8_t> bytes = builder.Build();
  FakeContext ctx(VX_DPID_FST, "ctx");
  FakeApp app;
  AudioChainEvent* events = nullptr;
  SingleThreadRec* obj = nullptr;
  BinBlockStreamReader* reader = nullptr;
  AcMod* model = nullptr;
  FxConfig* cfg = nullptr;
  AudioType type(&heap.alloc);
  bool added = false;
  if (BinBlockStreamReader::CreateFromBuffer(heap.alloc, heap.alloc, bytes.data(),
                                             static_cast<uint32_t>(bytes.size()), 0, &reader) ||
      AcMod::CreateFromReader(heap.alloc, heap.alloc, reader, &model) ||
      MakeAppEvents(heap.alloc, &app, &events) ||
      SingleThreadRec::Create(heap.alloc, heap.alloc, events, nullptr, 1000, nullptr, &obj) ||
      type.SetTypeSamples(rate, 12) || obj->SetAudioType(&type) ||
      obj->SetParam(fxparam::kSpeechDetection, 1) || obj->SetParam(fxparam::kTSilence, 500) ||
      FxConfig::CreateEmpty(heap.alloc, heap.alloc, &cfg) || cfg->SetSampleFreq(16000) || obj->Configure(cfg) ||
      (ctx.acmod = model, obj->AddContext(&ctx))) {
    state.SkipWithError("setup");
  } else {
    added = true;
    // Every utterance: 100 ms of low noise, 500 ms of tone and noise, then
    // 700 ms of silence, whose first 500 ms end it.
    const std::vector<int16_t> utterance = StrecSignal(rate, 100, 500, 700);
    const uint32_t block = rate / 50;
    uint64_t allocations = 0, frames = 0, samples = 0;
    for (auto _ : state) {
      for (uint32_t u = 0; u < utterances; ++u) {
        app.blocks.clear();
        app.returned.clear();
        for (size_t at = 0; at < utterance.size(); at += block)
          app.blocks.push_back({utterance.data() + at, static_cast<uint32_t>(block * sizeof(int16_t))});
        const size_t offered = app.blocks.size();
        trace.clear();
        const uint64_t before = heap.allocations;
        if (obj->Process(&FakeApp::kAudioIn, &app, nullptr)) {
          state.SkipWithError("process");
          break;
        }
        allocations += heap.allocations - before;
        samples += static_cast<uint64_t>(offered - app.blocks.size()) * block;
        frames += static_cast<uint64_t>(std::count(trace.begin(), trace.end(), "dp(ctx):process"));
      }
    }
    state.counters["rtf"] = benchmark::Counter(static_cast<double>(samples) / rate,
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["audio_s"] = static_cast<double>(samples) / rate / std::max<int64_t>(1, state.iterations());
    state.counters["feature_frames"] = static_cast<double>(frames) / std::max<int64_t>(1, state.iterations());
    state.counters["allocs_per_frame"] = frames != 0 ? static_cast<double>(allocations) / frames : 0.0;
    state.counters["peak_bytes"] = static_cast<double>(heap.peak);
  }
  if (added && obj->RemoveContext(&ctx)) state.SkipWithError("remove context");
  if (cfg != nullptr) cfg->DecRefCount();
  if (obj != nullptr) (void)OOC_PlacementDeleteObject(heap.alloc, obj);
  if (events != nullptr) events->DecRefCount();
  if (model != nullptr) model->DecRefCount();
  if (reader != nullptr) reader->DecRefCount();
}

BENCHMARK(BM_StrecWholePath)->Arg(16000)->Arg(48000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
