// The whole path of asr-recognize through the public C API: the default
// keypad-tone model and grammar, a single-thread recognizer fed in blocks of
// 1024 samples, the result's JSON text taken in the event callback. Each
// run recognises one key string (keys with noise at 20 dB) at 16 and at
// 48 kHz (the subsampler's path) side by side. Counters: the real-time
// factor (CPU time of the run over the audio's length, one thread), heap
// requests per utterance, and per frame in steady state: the difference in
// requests between the same four keys with tones, gaps and edges three
// times as long (the same words, three times the frames), over the
// difference in their 12 ms frames.
#include <benchmark/benchmark.h>

#include <ctime>
#include <string>
#include <vector>

#include "counting_heap.h"
#include "default_model_data.h"
#include "modelkit/keypad.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_audio.h"
#include "orvex/vx_context.h"
#include "orvex/vx_fx.h"
#include "orvex/vx_result.h"
#include "orvex/vx_stream.h"

using namespace orvex;

namespace {

double CpuSeconds() {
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

VX_ERROR OnEvent(void* u, uint32_t kind, uint32_t) {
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
VX_ERROR OnAdvance(void*, uint32_t* goOn) {
  *goOn = 1;
  return VX_OK;
}
const VX_STREC_EVENT_INTERFACE kEvents = {OnEvent, OnAdvance};
VX_ERROR Ok(void*) { return VX_OK; }
VX_ERROR HasData(void*, uint32_t* has) {
  *has = 1;
  return VX_OK;
}
VX_ERROR Fetch(void* u, const void** frame, uint32_t* size) {
  Feed* f = static_cast<Feed*>(u);
  const size_t n = std::min<size_t>(1024, f->pcm->size() - f->next);
  *frame = n != 0 ? f->pcm->data() + f->next : nullptr;
  *size = static_cast<uint32_t>(n * 2);
  f->next += n;
  return VX_OK;
}
VX_ERROR Return(void*, const void*) { return VX_OK; }
const VX_STREC_AUDIO_IN_INTERFACE kAudio = {Ok, Ok, HasData, Fetch, Return};
struct Poll {
  VX_HOBJ ctx;
};
VX_ERROR OnPoll(void* u, uint32_t, const VX_HOBJ** ctx, uint32_t* n) {
  *ctx = &static_cast<Poll*>(u)->ctx;
  *n = 1;
  return VX_OK;
}
const VX_STREC_POLLCTX_INTERFACE kPoll = {OnPoll};

// The engine with the default model and grammar loaded.
struct Engine {
  CountingHeap heap;
  VX_HCOMPONENT hBase{}, hAsr{};
  VX_HOBJ hAcMod{}, hCtx{}, hCfg{};
  bool ok = false;
  Engine() {
    VX_STREAM_IN in{};
    ok = vx_CreateBaseComponent(CountingHeap::Interface(), &heap, nullptr, &hBase) == VX_OK &&
         vx_InitAsr(hBase, CountingHeap::Interface(), &heap, &hAsr) == VX_OK &&
         vx_StreamInOpenMemory(vx_default_acmod, vx_default_acmod_size, CountingHeap::Interface(), &heap, &in) ==
             VX_OK &&
         vx_CreateAcMod(hAsr, in.pFuncs, in.pInst, nullptr, 0, &hAcMod) == VX_OK;
    (void)vx_StreamInClose(&in);
    ok = ok &&
         vx_StreamInOpenMemory(vx_default_context, vx_default_context_size, CountingHeap::Interface(), &heap, &in) ==
             VX_OK &&
         vx_CreateCtx(hAsr, in.pFuncs, in.pInst, nullptr, 0, hAcMod, &hCtx) == VX_OK;
    (void)vx_StreamInClose(&in);
    ok = ok && vx_AcModCreateFxConfig(hAcMod, &hCfg) == VX_OK;
  }
  ~Engine() {
    (void)vx_ObjClose(&hCfg);
    (void)vx_ObjClose(&hCtx);
    (void)vx_ObjClose(&hAcMod);
    (void)vx_ComponentTerminate(&hAsr);
    (void)vx_ComponentTerminate(&hBase);
  }
  // One file: a recognizer made for its rate, the audio, the result.
  bool Recognize(const std::vector<int16_t>& pcm, uint32_t rate, size_t* results) {
    VX_HOBJ hType{}, hStrec{};
    Feed feed;
    feed.pcm = &pcm;
    Poll poll{hCtx};
    bool good = vx_CreateAudioTypeSamples(hAsr, rate, &hType) == VX_OK &&
                vx_CreateSingleThreadRec(hAsr, &kEvents, &feed, 500, hType, &hStrec) == VX_OK;
    feed.hStrec = hStrec;
    good = good && vx_FxConfigure(hStrec, hCfg) == VX_OK &&
           vx_SingleThreadRecProcessPollCtx(hStrec, &kAudio, &feed, &kPoll, &poll) == VX_OK;
    (void)vx_RecRemoveCtx(hStrec, hCtx);
    good = vx_ObjClose(&hStrec) == VX_OK && good;
    (void)vx_ObjClose(&hType);
    *results = feed.results;
    return good;
  }
};

std::vector<int16_t> Keys(const std::string& keys, uint32_t rate, uint32_t stretch) {
  uint32_t seed = 7;
  return KeypadSignal(KeypadSequence(keys, 300 * stretch, 150 * stretch, 120 * stretch, 5000), rate, 20.0, &seed);
}

void BM_RecognizeKeyString(benchmark::State& state) {
  const uint32_t rate = static_cast<uint32_t>(state.range(0));
  Engine e;
  if (!e.ok) {
    state.SkipWithError("the default model does not load");
    return;
  }
  const std::vector<int16_t> shortPcm = Keys("4711", rate, 1), longPcm = Keys("4711", rate, 3);
  size_t results = 0;
  // Steady state: the second utterance of each length, after one warm-up.
  uint64_t requests[2] = {0, 0};
  const std::vector<int16_t>* pcms[2] = {&shortPcm, &longPcm};
  for (int k = 0; k < 2; ++k) {
    if (!e.Recognize(*pcms[k], rate, &results)) {
      state.SkipWithError("recognition failed");
      return;
    }
    const uint64_t before = e.heap.allocations;
    (void)e.Recognize(*pcms[k], rate, &results);
    requests[k] = e.heap.allocations - before;
  }
  const double frames[2] = {shortPcm.size() * 1000.0 / rate / 12.0, longPcm.size() * 1000.0 / rate / 12.0};
  double cpu = 0, audio = 0;
  for (auto _ : state) {
    const double t0 = CpuSeconds();
    if (!e.Recognize(longPcm, rate, &results)) {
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
  state.counters["peak_bytes"] = static_cast<double>(e.heap.peak);
}
BENCHMARK(BM_RecognizeKeyString)->Arg(16000)->Arg(48000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
