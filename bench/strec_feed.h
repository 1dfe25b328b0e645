// A single-thread recognizer fed from memory, for the benchmarks of the
// recognition path: a model and a grammar loaded over a counting heap, the
// audio in blocks of 1024 samples, each result's JSON text taken inside the
// event callback that reports it, and the process CPU clock.
#ifndef ORVEX_BENCH_STREC_FEED_H
#define ORVEX_BENCH_STREC_FEED_H

#include <algorithm>
#include <cstdint>
#include <ctime>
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

inline double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

struct Feed {
  const std::vector<int16_t>* pcm = nullptr;
  size_t next = 0;
  size_t results = 0;
  VX_HOBJ hStrec{};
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
  *has = 1;
  return VX_OK;
}
inline VX_ERROR Fetch(void* u, const void** frame, uint32_t* size) {
  Feed* f = static_cast<Feed*>(u);
  const size_t n = std::min<size_t>(1024, f->pcm->size() - f->next);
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
    feed.pcm = &pcm;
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
    return good;
  }
};

}  // namespace bench
}  // namespace orvex

#endif
