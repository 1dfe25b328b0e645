// A single-thread recognizer fed from memory, for the benchmarks of the
// recognition path: a model and a grammar loaded over a counting heap, the
// audio in blocks of 1024 samples, each result's JSON text taken inside the
// event callback that reports it, and the process CPU clock.
#ifndef ORVEX_BENCH_STREC_FEED_H
#define ORVEX_BENCH_STREC_FEED_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "counting_heap.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_audio.h"
#include "orvex/vx_context.h"
#include "orvex/vx_fx.h"
#include "orvex/vx_result.h"
#include "orvex/vx_stream.h"

namespace orvex {
namespace bench {

// A whole file's bytes (empty when it cannot be read).
inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// The application's side of one utterance. Like live audio, the next block
// is never waiting when the recognizer asks (pfhasdata answers 0), so the
// chain decodes what it has before it fetches again: the heap requests from
// the first block to the end of the audio are those made while the frames
// are decoded (all but the last block's few frames), the rest is the
// utterance's end.
struct Feed {
  const std::vector<int16_t>* pcm = nullptr;
  const CountingHeap* heap = nullptr;
  size_t next = 0;
  size_t results = 0;
  uint64_t atFirstBlock = 0, atEnd = 0;
  bool ended = false;
  VX_HOBJ hStrec{};
  void Start(const std::vector<int16_t>& audio, const CountingHeap& h) {
    pcm = &audio;
    heap = &h;
    next = results = 0;
    atFirstBlock = atEnd = 0;
    ended = false;
  }
  uint64_t FrameRequests() const { return atEnd - atFirstBlock; }
};

inline VX_ERROR OnEvent(void* u, uint32_t kind, uint32_t) {
  Feed* f = static_cast<Feed*>(u);
  if ((kind & 0x8u) == 0) return VX_OK;
  VX_HOBJ h = vx_GetNullObj();
  VX_ERROR e = vx_RecCreateResult(f->hStrec, &h);
  const char* text = nullptr;
  if (e == VX_OK) e = vx_ResultFetchJSONText(h, &text);
  if (e == VX_OK) e = vx_ResultReturnJSONText(h, text);
  if (e == VX_OK) ++f->results;
  (void)vx_ObjClose(&h);
  return e;
}
inline VX_ERROR OnAdvance(void*, uint32_t* goOn) {
  *goOn = 1;
  return VX_OK;
}
inline const VX_STREC_EVENT_INTERFACE kEvents = {OnEvent, OnAdvance};
inline VX_ERROR Ok(void*) { return VX_OK; }
inline VX_ERROR HasData(void*, uint32_t* has) {
  *has = 0;
  return VX_OK;
}
inline VX_ERROR Fetch(void* u, const void** frame, uint32_t* size) {
  Feed* f = static_cast<Feed*>(u);
  const size_t n = std::min<size_t>(1024, f->pcm->size() - f->next);
  if (f->next == 0 && n != 0) f->atFirstBlock = f->heap->allocations;
  if (n == 0 && !f->ended) {
    f->atEnd = f->heap->allocations;
    f->ended = true;
  }
  *frame = n != 0 ? f->pcm->data() + f->next : nullptr;
  *size = static_cast<uint32_t>(n * 2);
  f->next += n;
  return VX_OK;
}
inline VX_ERROR Return(void*, const void*) { return VX_OK; }
inline const VX_STREC_AUDIO_IN_INTERFACE kAudio = {Ok, Ok, HasData, Fetch, Return};
inline VX_ERROR OnPoll(void* u, uint32_t, const VX_HOBJ** ctx, uint32_t* n) {
  *ctx = static_cast<const VX_HOBJ*>(u);
  *n = 1;
  return VX_OK;
}
inline const VX_STREC_POLLCTX_INTERFACE kPoll = {OnPoll};

// The engine with a model and a context stream loaded (ok tells).
struct RecognitionEngine {
  CountingHeap heap;
  VX_HCOMPONENT hBase{}, hAsr{};
  VX_HOBJ hAcMod{}, hCtx{}, hCfg{};
  bool ok = false;
  RecognitionEngine(const unsigned char* model, size_t modelSize, const unsigned char* context, size_t contextSize) {
    VX_STREAM_IN in{};
    ok = modelSize != 0 && contextSize != 0 &&
         vx_CreateBaseComponent(CountingHeap::Interface(), &heap, nullptr, &hBase) == VX_OK &&
         vx_InitAsr(hBase, CountingHeap::Interface(), &heap, &hAsr) == VX_OK &&
         vx_StreamInOpenMemory(model, modelSize, CountingHeap::Interface(), &heap, &in) == VX_OK &&
         vx_CreateAcMod(hAsr, in.pFuncs, in.pInst, nullptr, 0, &hAcMod) == VX_OK;
    (void)vx_StreamInClose(&in);
    ok = ok && vx_StreamInOpenMemory(context, contextSize, CountingHeap::Interface(), &heap, &in) == VX_OK &&
         vx_CreateCtx(hAsr, in.pFuncs, in.pInst, nullptr, 0, hAcMod, &hCtx) == VX_OK;
    (void)vx_StreamInClose(&in);
    ok = ok && vx_AcModCreateFxConfig(hAcMod, &hCfg) == VX_OK;
  }
  ~RecognitionEngine() {
    (void)vx_ObjClose(&hCfg);
    (void)vx_ObjClose(&hCtx);
    (void)vx_ObjClose(&hAcMod);
    (void)vx_ComponentTerminate(&hAsr);
    (void)vx_ComponentTerminate(&hBase);
  }
  // One file: a recognizer made for its rate, the audio, the result (from
  // the model's stored environment when resetEnvironment is set, as
  // asr-recognize takes every file).
  bool Recognize(const std::vector<int16_t>& pcm, uint32_t rate, size_t* results, bool resetEnvironment = false) {
    VX_HOBJ hType{}, hStrec{};
    Feed feed;
    feed.Start(pcm, heap);
    bool good = (!resetEnvironment || vx_EnvAdaptReset(hAcMod, nullptr, nullptr, nullptr, 0) == VX_OK) &&
                vx_CreateAudioTypeSamples(hAsr, rate, &hType) == VX_OK &&
                vx_CreateSingleThreadRec(hAsr, &kEvents, &feed, 500, hType, &hStrec) == VX_OK;
    feed.hStrec = hStrec;
    good = good && vx_FxConfigure(hStrec, hCfg) == VX_OK &&
           vx_SingleThreadRecProcessPollCtx(hStrec, &kAudio, &feed, &kPoll, &hCtx) == VX_OK;
    (void)vx_RecRemoveCtx(hStrec, hCtx);
    good = vx_ObjClose(&hStrec) == VX_OK && good;
    (void)vx_ObjClose(&hType);
    *results = feed.results;
    frameRequests = feed.FrameRequests();
    return good;
  }
  uint64_t frameRequests = 0;  // of the last utterance, see Feed
};

// One recognizer kept for many utterances at one rate, as an application
// that listens again and again keeps it: the first utterance adds the
// context (by polling), every later one runs on the same recognizer and its
// decoder. Requests counts the heap requests of the last utterance.
struct KeptRecognizer {
  RecognitionEngine& e;
  VX_HOBJ hType{}, hStrec{};
  Feed feed;
  bool ok = false, loaded = false;
  uint64_t requests = 0, frameRequests = 0;
  KeptRecognizer(RecognitionEngine& engine, uint32_t rate) : e(engine) {
    ok = e.ok && vx_CreateAudioTypeSamples(e.hAsr, rate, &hType) == VX_OK &&
         vx_CreateSingleThreadRec(e.hAsr, &kEvents, &feed, 500, hType, &hStrec) == VX_OK &&
         vx_FxConfigure(hStrec, e.hCfg) == VX_OK;
    feed.hStrec = hStrec;
  }
  ~KeptRecognizer() {
    if (loaded) (void)vx_RecRemoveCtx(hStrec, e.hCtx);
    (void)vx_ObjClose(&hStrec);
    (void)vx_ObjClose(&hType);
  }
  bool Recognize(const std::vector<int16_t>& pcm, size_t* results, bool resetEnvironment = false) {
    const uint64_t before = e.heap.allocations;
    feed.Start(pcm, e.heap);
    bool good = ok && (!resetEnvironment || vx_EnvAdaptReset(e.hAcMod, nullptr, nullptr, nullptr, 0) == VX_OK);
    if (good && !loaded) {
      good = vx_SingleThreadRecProcessPollCtx(hStrec, &kAudio, &feed, &kPoll, &e.hCtx) == VX_OK;
      loaded = good;
    } else if (good) {
      good = vx_SingleThreadRecProcess(hStrec, &kAudio, &feed) == VX_OK;
    }
    requests = e.heap.allocations - before;
    frameRequests = feed.FrameRequests();
    *results = feed.results;
    return good;
  }
};

// The figures of one path. Heap requests: each of two utterances of the
// same words (the second with more frames) runs three times and its third
// run counts, so that on a kept recognizer it follows two runs of the same
// audio (the recognizer's adapted state, and with it the lattice's size,
// differs a little after the first); per frame is their difference over
// the difference in 12 ms frames. Also the requests made while the frames
// of the longer one are decoded (see Feed), per frame. Then the real-time
// factor (CPU time over the audio's length, one thread) over repeated runs
// of the longer one, and the heap's peak. recognize(pcm, &requests,
// &frameRequests) runs one utterance.
template <class Recognize>
void MeasurePath(benchmark::State& state, const CountingHeap& heap, Recognize recognize,
                 const std::vector<int16_t>& shortPcm, const std::vector<int16_t>& longPcm, uint32_t rate) {
  uint64_t requests[2] = {0, 0}, inFrames = 0;
  const std::vector<int16_t>* pcms[2] = {&shortPcm, &longPcm};
  for (int k = 0; k < 2; ++k) {
    for (int run = 0; run < 3; ++run) {
      if (!recognize(*pcms[k], &requests[k], &inFrames)) {
        state.SkipWithError("recognition failed");
        return;
      }
    }
  }
  const double frames[2] = {shortPcm.size() * 1000.0 / rate / 12.0, longPcm.size() * 1000.0 / rate / 12.0};
  double cpu = 0, audio = 0;
  for (auto _ : state) {
    uint64_t ignored = 0;
    const double t0 = CpuSeconds();
    if (!recognize(longPcm, &ignored, &ignored)) {
      state.SkipWithError("recognition failed");
      return;
    }
    cpu += CpuSeconds() - t0;
    audio += static_cast<double>(longPcm.size()) / rate;
  }
  state.counters["real_time_factor"] = cpu / audio;
  state.counters["requests_per_utterance"] = static_cast<double>(requests[1]);
  state.counters["requests_per_frame_steady"] =
      (static_cast<double>(requests[1]) - static_cast<double>(requests[0])) / (frames[1] - frames[0]);
  state.counters["requests_per_frame_decoding"] = static_cast<double>(inFrames) / frames[1];
  state.counters["peak_bytes"] = static_cast<double>(heap.peak);
}

// Runs a path either way: kept = 0 makes a recognizer for every utterance
// (as asr-recognize takes each file), kept = 1 keeps one recognizer for all.
inline void MeasureEitherWay(benchmark::State& state, RecognitionEngine& e, bool kept,
                             const std::vector<int16_t>& shortPcm, const std::vector<int16_t>& longPcm, uint32_t rate,
                             bool resetEnvironment, const std::string& label) {
  if (!e.ok) {
    state.SkipWithError("the model or grammar does not load");
    return;
  }
  size_t results = 0;
  if (!kept) {
    state.SetLabel(label + ", a new recognizer for each utterance");
    MeasurePath(
        state, e.heap,
        [&](const std::vector<int16_t>& pcm, uint64_t* requests, uint64_t* frameRequests) {
          const uint64_t before = e.heap.allocations;
          const bool good = e.Recognize(pcm, rate, &results, resetEnvironment) && results != 0;
          *requests = e.heap.allocations - before;
          *frameRequests = e.frameRequests;
          return good;
        },
        shortPcm, longPcm, rate);
    return;
  }
  state.SetLabel(label + ", one recognizer kept, counted after two runs of the same audio");
  KeptRecognizer r(e, rate);
  MeasurePath(
      state, e.heap,
      [&](const std::vector<int16_t>& pcm, uint64_t* requests, uint64_t* frameRequests) {
        const bool good = r.Recognize(pcm, &results, resetEnvironment) && results != 0;
        *requests = r.requests;
        *frameRequests = r.frameRequests;
        return good;
      },
      shortPcm, longPcm, rate);
}

}  // namespace bench
}  // namespace orvex

#endif
