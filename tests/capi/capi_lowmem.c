/* A C application of the engine under low memory and misuse, built against
 * an installed tree (public headers and the shared library only) as C99:
 *
 *  - parameters on handles: read, set, reset, list and check the
 *    parameters of a front end, a recognizer and a single-thread
 *    recognizer, their errors, and speech detection switched on through
 *    the single-thread recognizer reaching its front end (possible-speech
 *    events);
 *  - a sweep: one run of the acoustic model, front end, audio chain
 *    (source at 48 kHz, subsampler, front end, sink) and single-thread
 *    recognizer calls on a heap that refuses its k-th allocation, for every
 *    k the run reaches. A call that fails returns a resource error whose
 *    details match the code; after it the application takes everything
 *    apart (break, release, close, terminate), every step succeeds and
 *    every block comes back.
 *
 * Usage: capi_lowmem [SCRATCH_FILE]   (the file is not used)
 * Exits 0 when every check passed. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "orvex/vx_acmod.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_audio.h"
#include "orvex/vx_audio_chain.h"
#include "orvex/vx_fx.h"
#include "orvex/vx_platform.h"
#include "orvex/vx_stream.h"

#include "capi_tiny_acmod.h"

static unsigned g_passed = 0;
static unsigned g_failed = 0;
/* Stays 0 through parameters(), so a failure printed with allocation 0 belongs to a run in which
   the heap refused nothing. */
static unsigned long g_k = 0; /* the refused allocation of the current run */

static void check(int ok, const char* what) {
  if (ok) {
    g_passed++;
  } else {
    g_failed++;
    fprintf(stderr, "FAILED (allocation %lu refused): %s\n", g_k, what);
  }
}

/* ---- a heap that counts blocks and refuses its k-th allocation ---------- */

typedef struct Heap {
  /* Counts refused requests as well as granted ones; refuse() compares it with failAt, so it must
     start at 0 in each run. */
  unsigned long calls;   /* allocations asked for */
  unsigned long failAt;  /* 0: none refused */
  unsigned long refused;
  /* Signed, so a block freed twice would take it below zero and still fail the "every block
     returned" check in engine_end. */
  long live;
} Heap;

/* Runs first in each allocating function. With failAt = 3, requests 1 and 2 pass, the third is
   refused and the fourth passes again: one failure per run, so the engine's own error handling can
   still allocate. */
static int refuse(Heap* h) {
  h->calls++;
  if (h->failAt != 0 && h->calls == h->failAt) {
    h->refused++;
    return 1;
  }
  return 0;
}
static void* heap_malloc(void* inst, size_t size) {
  Heap* h = (Heap*)inst;
  void* p;
  if (refuse(h)) return NULL;
  /* A request for zero bytes still asks for one, since malloc(0) may return NULL and would then
     look like a refusal. */
  p = malloc(size == 0 ? 1 : size);
  if (p != NULL) h->live++;
  return p;
}
static void* heap_calloc(void* inst, size_t count, size_t size) {
  Heap* h = (Heap*)inst;
  void* p;
  if (refuse(h)) return NULL;
  /* The two factors stay separate, which leaves the check for an overflowing product to calloc. */
  p = calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
  if (p != NULL) h->live++;
  return p;
}
static void* heap_realloc(void* inst, void* p, size_t size) {
  Heap* h = (Heap*)inst;
  void* q;
  /* Resizing counts as an allocation too. A refusal returns before realloc is reached, so the old
     block stays valid and stays counted. */
  if (refuse(h)) return NULL;
  q = realloc(p, size == 0 ? 1 : size);
  /* Only a null p makes a new block here; resizing or moving an existing one leaves the number of
     live blocks as it was. */
  if (q != NULL && p == NULL) h->live++;
  return q;
}
static void heap_free(void* inst, void* p) {
  /* Freeing is never refused and never counted as a call. The null test keeps live from dropping
     for a block that was never handed out. */
  if (p == NULL) return;
  ((Heap*)inst)->live--;
  free(p);
}
static const VX_HEAP_INTERFACE g_heap_funcs = {heap_malloc, heap_calloc, heap_realloc, heap_free};

/* ---- signals and the application's callbacks ---------------------------- */

/* quietMs of low noise, toneMs of a 1 kHz triangle wave with noise,
 * silenceMs of silence at rate; the caller frees the samples. */
static int16_t* make_signal(uint32_t rate, uint32_t quietMs, uint32_t toneMs, uint32_t silenceMs, uint32_t* pCount) {
  /* The division comes first, so rate should be a multiple of 1000: 16000 / 1000 * 500 gives 8000
     samples. */
  const uint32_t quiet = rate / 1000 * quietMs, tone = rate / 1000 * toneMs;
  const uint32_t n = quiet + tone + rate / 1000 * silenceMs;
  /* Zeroed memory already is the silent tail; the loop below writes only the quiet and tone parts. */
  int16_t* pcm = (int16_t*)calloc(n, sizeof(int16_t));
  uint32_t s = 7, i;
  for (i = 0; pcm != NULL && i < quiet + tone; ++i) {
    int noise;
    /* A generator with a fixed seed that wraps modulo 2^32: the same arguments give the same
       samples, so runs can be compared. */
    s = s * 1664525u + 1013904223u;
    /* The top ten bits give 0 to 1023, so the noise lies between -512 and 511; a tenth of it, at
       most 51 either way, fills the quiet part. */
    noise = (int)(s >> 22) - 512;
    if (i < quiet) {
      pcm[i] = (int16_t)(noise / 10);
    } else {
      /* phase in [0, 4) quarter periods */
      const uint32_t phase = (uint32_t)(((uint64_t)(i - quiet) * 4000u / rate) % 4u);
      /* Position within the quarter period, 0 to 7999. At 16 kHz it moves 2000 per sample, so a
         quarter lasts 4 samples and a period 16, which is 1 ms. The products need 64 bits: sample
         14400 times 32000000 is far beyond 32. */
      const uint32_t frac = (uint32_t)(((uint64_t)(i - quiet) * 4000u * 8000u / rate) % 8000u);
      /* The four quarters join up: 0 rising to 8000, back to 0, down to -8000, back to 0. */
      int32_t v = phase == 0 ? (int32_t)frac : phase == 1 ? 8000 - (int32_t)frac
                : phase == 2 ? -(int32_t)frac : (int32_t)frac - 8000;
      /* The extremes are 8000 + 511 and -8000 - 512, so the sum fits 16 bits. */
      pcm[i] = (int16_t)(v + noise);
    }
  }
  *pCount = n;
  /* NULL when calloc failed, with *pCount set all the same; the caller has to look at the pointer. */
  return pcm;
}

/* One App serves as user pointer for both the event and the audio callbacks. It must be zeroed
   first, and pcm, count and block filled in before processing starts. */
typedef struct App {
  const int16_t* pcm;
  uint32_t count;   /* samples */
  uint32_t next;    /* next sample to hand out */
  uint32_t block;   /* samples per block */
  uint32_t events;  /* kinds seen, or-ed */
  uint32_t starts, stops, fetched, returned;
} App;

static VX_ERROR app_event(void* u, uint32_t kind, uint32_t valueMs) {
  (void)valueMs;
  ((App*)u)->events |= kind;
  return VX_OK;
}
/* Lets processing go on every time, so the run ends through the audio or an error and never at the
   application's wish. */
static VX_ERROR app_advance(void* u, uint32_t* pGoOn) {
  (void)u;
  *pGoOn = 1;
  return VX_OK;
}
static const VX_STREC_EVENT_INTERFACE g_events = {app_event, app_advance};

static VX_ERROR app_start(void* u) {
  ((App*)u)->starts++;
  return VX_OK;
}
static VX_ERROR app_stop(void* u) {
  ((App*)u)->stops++;
  return VX_OK;
}
/* Claims data even when the samples are used up; the end shows only in app_fetch, as a null frame
   of size 0. */
static VX_ERROR app_hasdata(void* u, uint32_t* pHasData) {
  (void)u;
  *pHasData = 1;
  return VX_OK;
}
/* Lends a pointer into pcm without copying, so the samples must outlive the processing. With 48000
   samples and blocks of 320 it hands out 150 frames of 640 bytes, then NULL and 0. */
static VX_ERROR app_fetch(void* u, const void** ppFrame, uint32_t* pSize) {
  App* a = (App*)u;
  /* next never passes count, so the unsigned subtraction cannot wrap; the last block may be
     shorter than the others. */
  uint32_t n = a->count - a->next < a->block ? a->count - a->next : a->block;
  *ppFrame = n != 0 ? (const void*)(a->pcm + a->next) : NULL;
  *pSize = n * 2u;
  a->next += n;
  /* The empty frame at the end is not counted, so fetched equals returned only if each real frame,
     and nothing more, was given back. */
  if (n != 0) a->fetched++;
  return VX_OK;
}
/* Nothing is freed here, because the frame is part of the caller's sample array. */
static VX_ERROR app_return(void* u, const void* p) {
  (void)p;
  ((App*)u)->returned++;
  return VX_OK;
}
static const VX_STREC_AUDIO_IN_INTERFACE g_audio = {app_start, app_stop, app_hasdata, app_fetch, app_return};

/* ---- error checks --------------------------------------------------------- */

/* The details of the last error describe err. */
static int details_match(VX_ERROR err) {
  /* Cleared first, so a failed query cannot leave chance values in the comparison. Call this
     before another engine call can replace the details. */
  VX_ERROR_INFO info;
  memset(&info, 0, sizeof(info));
  return vx_ErrorGetLastInfo(&info) == VX_OK && info.code == err && info.kind == vx_ErrorGetKind(err);
}

/* The failing call is usually written as the first argument, so it has run before the details are
   read here. A null text means that only kind and code are compared. */
static void expect_error(VX_ERROR err, uint32_t kind, const char* text, const char* what) {
  VX_ERROR_INFO info;
  char line[512];
  memset(&info, 0, sizeof(info));
  (void)vx_ErrorGetLastInfo(&info);
  snprintf(line, sizeof(line), "%s: kind %u text \"%s\" (got kind %u text \"%s\")", what, (unsigned)kind,
           text != NULL ? text : "", (unsigned)vx_ErrorGetKind(err), info.text);
  check(err != VX_OK && vx_ErrorGetKind(err) == kind && info.code == err &&
            (text == NULL || strcmp(info.text, text) == 0),
        line);
}

/* ---- components and the model ------------------------------------------- */

typedef struct Engine {
  /* Its address goes to the engine as the heap instance, so an Engine must stay in place from
     engine_start until engine_end has finished. */
  Heap heap;
  VX_HCOMPONENT hBase, hAsr;
  VX_HOBJ hAcMod, hCfg;
} Engine;

/* On an error it returns with whatever it has made so far, and the caller must still run
   engine_end. It leaves the heap's fields alone, because the sweep sets failAt beforehand. */
static VX_ERROR engine_start(Engine* e) {
  VX_STREAM_IN in;
  VX_ERROR err;
  /* All handles are empty before the first call that can fail, so engine_end can tell which
     components exist. */
  e->hBase = e->hAsr = e->hAcMod = e->hCfg = vx_GetNullObj();
  err = vx_CreateBaseComponent(&g_heap_funcs, &e->heap, NULL, &e->hBase);
  if (!err) err = vx_InitAsr(e->hBase, &g_heap_funcs, &e->heap, &e->hAsr);
  if (err) return err;
  err = vx_StreamInOpenMemory(g_tiny_acmod, sizeof(g_tiny_acmod), &g_heap_funcs, &e->heap, &in);
  if (err) return err;
  /* The stream is closed whether or not the model was made, or its blocks would show up as not
     returned. The sweep reads the details of a failure here only after that close, so they have to
     survive it. */
  err = vx_CreateAcMod(e->hAsr, in.pFuncs, in.pInst, NULL, 0, &e->hAcMod);
  (void)vx_StreamInClose(&in);
  if (!err) err = vx_AcModCreateFxConfig(e->hAcMod, &e->hCfg);
  return err;
}

/* Closes the handles and terminates; every step must succeed. */
static void engine_end(Engine* e, const char* what) {
  char line[256];
  VX_ERROR err;
  snprintf(line, sizeof(line), "%s: the model and configuration close", what);
  /* Runs even when startup failed early, so it also expects closing an empty handle to succeed.
     The objects go before the component they were made with. */
  check(vx_ObjClose(&e->hCfg) == VX_OK && vx_ObjClose(&e->hAcMod) == VX_OK, line);
  if (!vx_ComponentIsNull(e->hAsr)) {
    err = vx_ComponentTerminate(&e->hAsr);
    snprintf(line, sizeof(line), "%s: the speech-recognition component terminates (0x%08X)", what, (unsigned)err);
    check(err == VX_OK, line);
  }
  /* The base component goes last, since the speech-recognition component was created on top of it. */
  if (!vx_ComponentIsNull(e->hBase)) {
    err = vx_ComponentTerminate(&e->hBase);
    snprintf(line, sizeof(line), "%s: the base component terminates (0x%08X)", what, (unsigned)err);
    check(err == VX_OK, line);
  }
  snprintf(line, sizeof(line), "%s: every block returned (%ld left)", what, e->heap.live);
  /* Meaningful only at this point, after both components have had their chance to give back what
     they hold. */
  check(e->heap.live == 0, line);
}

/* ---- parameters on handles ------------------------------------------------ */

static void params_of(VX_HOBJ h, uint32_t id, uint32_t value, const char* what) {
  /* value must be one the parameter accepts and should differ from the factory setting, or the
     resets prove nothing. On return all parameters of h are back at the factory setting, so
     settings that must last are made afterwards. */
  uint32_t v = 0, factory = 0, *ids = NULL, n = 0, i, listed = 0;
  /* Starts as neither 0 nor 1, so the first check passes only if the call really wrote an answer. */
  int valid = -1;
  char line[256];
  snprintf(line, sizeof(line), "%s: read, set, read back", what);
  check(vx_ConfigGetParam(h, id, &factory) == VX_OK && vx_ConfigSetParam(h, id, value) == VX_OK &&
            vx_ConfigGetParam(h, id, &v) == VX_OK && v == value,
        line);
  snprintf(line, sizeof(line), "%s: reset to the factory setting", what);
  check(vx_ConfigResetParam(h, id) == VX_OK && vx_ConfigGetParam(h, id, &v) == VX_OK && v == factory, line);
  (void)vx_ConfigSetParam(h, id, value);
  /* The value was set once more just above, so that resetting everything has a change to undo. */
  snprintf(line, sizeof(line), "%s: reset all", what);
  check(vx_ConfigResetAllParams(h) == VX_OK && vx_ConfigGetParam(h, id, &v) == VX_OK && v == factory, line);
  snprintf(line, sizeof(line), "%s: listed", what);
  check(vx_ConfigFetchSupportedParams(h, &ids, &n) == VX_OK && n > 0 && ids != NULL, line);
  for (i = 0; i < n; ++i) listed |= ids[i] == id;
  check(listed, line);
  check(vx_ConfigReturnSupportedParams(h, ids) == VX_OK, "list given back");
  snprintf(line, sizeof(line), "%s: value checked", what);
  check(vx_ConfigIsParamValueValid(h, id, value, &valid) == VX_OK && valid == 1, line);
  /* Here an unknown id is an answer, not an error: the call succeeds and overwrites the 1 left by
     the check before. Reading the same id, further down, fails as not supported. */
  check(vx_ConfigIsParamValueValid(h, 0x12345678u, 0, &valid) == VX_OK && valid == 0, "an unknown id is not valid");
  expect_error(vx_ConfigGetParam(h, id, NULL), VX_ERRKIND_ARG, "pValue", "no output for the value");
  expect_error(vx_ConfigIsParamValueValid(h, id, 0, NULL), VX_ERRKIND_ARG, "pIsValid", "no output for the check");
  expect_error(vx_ConfigFetchSupportedParams(h, NULL, &n), VX_ERRKIND_ARG, "ppIds", "no output for the list");
  expect_error(vx_ConfigGetParam(h, 0x12345678u, &v), VX_ERRKIND_NOT_SUPPORTED, NULL, "an unknown id");
}

static void parameters(void) {
  Engine e;
  VX_HOBJ hFx = vx_GetNullObj(), hRec = vx_GetNullObj(), hSt = vx_GetNullObj(), hType = vx_GetNullObj();
  VX_HOBJ hUtt = vx_GetNullObj(), closed;
  App app;
  uint32_t v = 0, samples = 0;
  int16_t* pcm;
  /* Also leaves failAt at 0, so the heap refuses nothing during these checks. */
  memset(&e, 0, sizeof(e));
  memset(&app, 0, sizeof(app));
  check(engine_start(&e) == VX_OK, "engine starts");
  check(vx_CreateFx(e.hAsr, &hFx) == VX_OK && vx_CreateRec(e.hAsr, &hRec) == VX_OK, "front end and recognizer");
  check(vx_CreateAudioTypeSamples(e.hAsr, 16000, &hType) == VX_OK, "audio type");

  params_of(hFx, VX_FX_PARAM_SPEECHDETECTION, 1, "front end");
  params_of(hFx, VX_FX_PARAM_TSILENCE, 700, "front end's trailing silence");
  expect_error(vx_ConfigSetParam(hFx, VX_FX_PARAM_SPEECHDETECTION, 7), VX_ERRKIND_ARG, "value", "a refused value");
  expect_error(vx_ConfigGetParam(hType, VX_FX_PARAM_SPEECHDETECTION, &v), VX_ERRKIND_NOT_SUPPORTED,
               "The object has no parameters.", "an audio type has no parameters");
  /* Closing goes through a copy: hFx keeps the old handle value, which the next check needs to
     show that a closed handle is refused. It is therefore not closed again at the end. */
  closed = hFx;
  check(vx_ObjClose(&closed) == VX_OK, "front end closed");
  expect_error(vx_ConfigGetParam(hFx, VX_FX_PARAM_SPEECHDETECTION, &v), VX_ERRKIND_ARG, "hObj", "a closed handle");
  expect_error(vx_ConfigSetParam(vx_GetNullObj(), 1, 1), VX_ERRKIND_ARG, "hObj", "a null handle");
  {
    uint32_t* ids = NULL;
    uint32_t n = 0;
    check(vx_ConfigFetchSupportedParams(hRec, &ids, &n) == VX_OK && n > 0, "the recognizer lists parameters");
    if (n > 0) {
      /* Writes back the value just read, so the check needs no knowledge of the parameter or its
         range. */
      check(vx_ConfigGetParam(hRec, ids[0], &v) == VX_OK && vx_ConfigSetParam(hRec, ids[0], v) == VX_OK,
            "the recognizer's first parameter read and set");
      check(vx_ConfigResetAllParams(hRec) == VX_OK, "the recognizer's parameters reset");
    }
    check(vx_ConfigReturnSupportedParams(hRec, ids) == VX_OK, "the recognizer's list given back");
  }

  /* The single-thread recognizer passes speech detection on to its front
   * end, which then reports possible speech in the tone. */
  check(vx_CreateSingleThreadRec(e.hAsr, &g_events, &app, 500, hType, &hSt) == VX_OK, "single-thread recognizer");
  params_of(hSt, VX_FX_PARAM_TSILENCE, 600, "single-thread recognizer");
  /* Must follow params_of, whose reset of all parameters would undo both settings. */
  check(vx_ConfigSetParam(hSt, VX_FX_PARAM_SPEECHDETECTION, 1) == VX_OK &&
            vx_ConfigSetParam(hSt, VX_FX_PARAM_TSILENCE, 500) == VX_OK,
        "speech detection on through the single-thread recognizer");
  check(vx_ConfigGetParam(hSt, VX_FX_PARAM_SPEECHDETECTION, &v) == VX_OK && v == 1, "and read back");
  check(vx_FxConfigure(hSt, e.hCfg) == VX_OK, "the single-thread recognizer's front end configured");
  /* 8000 quiet, 16000 tone and 24000 silent samples, 48000 in all. */
  pcm = make_signal(16000, 500, 1000, 1500, &samples);
  app.pcm = pcm;
  app.count = samples;
  app.block = 320;
  check(vx_SingleThreadRecProcessFrontEnd(hSt, &g_audio, &app, &hUtt) == VX_OK, "front-end processing");
  check((app.events & 0x800u) != 0, "possible speech reported");
  check(app.starts == 1 && app.stops == 1 && app.fetched == app.returned, "the audio callbacks balance");
  /* app.pcm still points at this memory, so no audio callback may run with this App from here on. */
  free(pcm);

  check(vx_ObjClose(&hUtt) == VX_OK && vx_ObjClose(&hSt) == VX_OK && vx_ObjClose(&hRec) == VX_OK &&
            vx_ObjClose(&hType) == VX_OK,
        "handles closed");
  engine_end(&e, "parameters");
}

/* ---- the sweep ------------------------------------------------------------- */

/* One run of the public calls; returns the first error (0: all passed). */
typedef struct Run {
  Engine e;
  VX_HOBJ hSource, hSub, hFx, hSink, hType48, hType16, hSt, hUtt, hOutType;
  /* Each flag is set only after its call succeeded and tells take_apart what there is to undo. */
  int sourceToSub, subToFx, fxToSink, running;
  App app;
} Run;

/* Leaves run_calls at the first error without cleaning up; the state kept in Run lets take_apart
   do that. Needs a local err. */
#define STEP(call)            \
  do {                        \
    err = (call);             \
    if (err != VX_OK) return err; \
  } while (0)

static VX_ERROR write_to_memory(VX_HOBJ h, int profile, Heap* heap) {
  VX_STREAM_OUT out;
  VX_ERROR err = vx_StreamOutOpenMemory(&g_heap_funcs, heap, &out);
  if (err) return err;
  err = profile ? vx_AcModArchiveSpeakerProfile(h, out.pFuncs, out.pInst, NULL, 0)
                : vx_EnvAdaptArchive(h, out.pFuncs, out.pInst, NULL, 0);
  /* An archive error wins over a failed close; a failed close alone is returned as a plain 1. */
  if (vx_StreamOutClose(&out) != VX_OK && err == VX_OK) err = 1;
  return err;
}

/* The order of calls must be the same in every run, because k stands for a place in the sequence
   of allocations. All results that need closing go into r, not into locals. */
static VX_ERROR run_calls(Run* r, const int16_t* pcm48, uint32_t n48, const int16_t* pcm16, uint32_t n16) {
  VX_ERROR err;
  uint16_t units = 0, frameBytes = 0;
  const VX_ACMOD_INFO* info = NULL;
  uint32_t i, finished = 0, supply = 0, levels[3], abnorm, b = 0, en = 0;
  ChainEvent ev;
  const void* buf = NULL;
  uint32_t size = 0;
  AudioInternalEvent ie;

  STEP(engine_start(&r->e));
  STEP(vx_AcModGetNbrSpeechUnits(r->e.hAcMod, &units));
  STEP(vx_AcModBorrowInfo(r->e.hAcMod, &info));
  STEP(write_to_memory(r->e.hAcMod, 1, &r->e.heap));

  /* The audio chain: 48 kHz source -> subsampler -> front end -> sink. */
  STEP(vx_CreateAudioTypeSamples(r->e.hAsr, 48000, &r->hType48));
  STEP(vx_CreateAudioTypeSamples(r->e.hAsr, 16000, &r->hType16));
  STEP(vx_AudioTypeGetFrameSize(r->hType48, &frameBytes));
  STEP(vx_CreateAudioSource(r->e.hAsr, &r->hSource));
  STEP(vx_CreateSubSampler(r->e.hAsr, 16000, NULL, &r->hSub));
  STEP(vx_CreateFx(r->e.hAsr, &r->hFx));
  STEP(vx_CreateAudioSink(r->e.hAsr, &r->hSink));
  STEP(vx_ConfigSetParam(r->hFx, VX_FX_PARAM_SPEECHDETECTION, 1));
  STEP(vx_FxConfigure(r->hFx, r->e.hCfg));
  STEP(vx_ProducerSetConsumer(r->hSource, r->hSub));
  r->sourceToSub = 1;
  STEP(vx_ProducerSetConsumer(r->hSub, r->hFx));
  r->subToFx = 1;
  STEP(vx_ProducerSetConsumer(r->hFx, r->hSink));
  r->fxToSink = 1;
  STEP(vx_AudioSourceSetAudioType(r->hSource, r->hType48));
  STEP(vx_AudioSourceStart(r->hSource));
  r->running = 1;
  /* The size is in bytes: 28800 samples of 48 kHz audio make 57600. All of it is supplied at once,
     before the source is advanced. */
  STEP(vx_AudioSourceSupplyData(r->hSource, pcm48, n48 * 2u));
  STEP(vx_AudioSourceNoMoreData(r->hSource));
  /* The bound keeps a source that never reports its end from hanging the test; the break after the
     loop then stops it. */
  for (i = 0; i < 400 && r->running; ++i) {
    STEP(vx_AudioSourceAdvance(r->hSource, &ev, &finished, &supply));
    /* Cleared as soon as the source has finished, so that neither the code below nor take_apart
       breaks a source that is no longer running. */
    if (finished != 0) r->running = 0;
    if (vx_AudioSinkBorrowData(r->hSink, &buf, &size) != VX_OK) return 1;
    (void)vx_AudioSinkGetInternalEvent(r->hSink, &ie);
  }
  if (r->running) {
    STEP(vx_AudioSourceBreak(r->hSource));
    r->running = 0;
  }
  STEP(vx_FxGetSignalLevels(r->hFx, levels));
  STEP(vx_FxGetAbnormCondition(r->hFx, &abnorm));
  STEP(write_to_memory(r->hFx, 0, &r->e.heap));
  STEP(vx_AudioSinkCreateOutputAudioType(r->hSink, &r->hOutType));

  /* The single-thread recognizer on the front end alone. */
  STEP(vx_CreateSingleThreadRec(r->e.hAsr, &g_events, &r->app, 500, r->hType16, &r->hSt));
  STEP(vx_ConfigSetParam(r->hSt, VX_FX_PARAM_SPEECHDETECTION, 1));
  STEP(vx_FxConfigure(r->hSt, r->e.hCfg));
  /* The samples must be in place before processing, which is what calls app_fetch. The counters
     are still zero from the sweep's memset. */
  r->app.pcm = pcm16;
  r->app.count = n16;
  r->app.block = 320;
  STEP(vx_SingleThreadRecProcessFrontEnd(r->hSt, &g_audio, &r->app, &r->hUtt));
  STEP(vx_UtteranceGetBeginEndTime(r->hUtt, &b, &en));
  STEP(write_to_memory(r->hSt, 0, &r->e.heap));
  return VX_OK;
}

/* Takes the run apart whatever it reached; every step must succeed. */
static void take_apart(Run* r) {
  VX_HOBJ* handles[9];
  size_t i;
  VX_ERROR err;
  char line[256];
  /* Closing order: the utterance and the recognizer first, the audio types they may depend on
     last. Objects never made are empty handles, and closing those must succeed as well. */
  handles[0] = &r->hUtt;
  handles[1] = &r->hSt;
  handles[2] = &r->hOutType;
  handles[3] = &r->hSource;
  handles[4] = &r->hSub;
  handles[5] = &r->hFx;
  handles[6] = &r->hSink;
  handles[7] = &r->hType48;
  handles[8] = &r->hType16;
  /* A failure in the middle of the audio leaves the source running, so it is stopped before its
     links are released and the objects closed. */
  if (r->running) {
    err = vx_AudioSourceBreak(r->hSource);
    snprintf(line, sizeof(line), "break after the failure (0x%08X)", (unsigned)err);
    check(err == VX_OK, line);
  }
  /* Links are undone from the source towards the sink, and only those that were made. */
  if (r->sourceToSub) check(vx_ProducerReleaseConsumer(r->hSource) == VX_OK, "source released");
  if (r->subToFx) check(vx_ProducerReleaseConsumer(r->hSub) == VX_OK, "subsampler released");
  if (r->fxToSink) check(vx_ProducerReleaseConsumer(r->hFx) == VX_OK, "front end released");
  for (i = 0; i < sizeof(handles) / sizeof(handles[0]); ++i) {
    err = vx_ObjClose(handles[i]);
    snprintf(line, sizeof(line), "handle %u closes (0x%08X)", (unsigned)i, (unsigned)err);
    check(err == VX_OK && vx_ObjIsNull(*handles[i]), line);
  }
  engine_end(&r->e, "sweep");
}

static void sweep(void) {
  uint32_t n48 = 0, n16 = 0;
  int16_t* pcm48 = make_signal(48000, 100, 300, 200, &n48);
  int16_t* pcm16 = make_signal(16000, 300, 600, 900, &n16);
  unsigned long k, points = 0;
  /* Run 0 refuses nothing and shows that the sequence works; run k refuses the k-th allocation. If
     a full run makes 250 allocations, k = 251 refuses none and ends the loop with 250 points. */
  for (k = 0;; ++k) {
    Run r;
    VX_ERROR err;
    memset(&r, 0, sizeof(r));
    /* The handles are set explicitly, so the test does not assume that an empty handle is all zero
       bits. */
    r.hSource = r.hSub = r.hFx = r.hSink = r.hType48 = r.hType16 = r.hSt = r.hUtt = r.hOutType = vx_GetNullObj();
    r.e.heap.failAt = k;
    g_k = k;
    err = run_calls(&r, pcm48, n48, pcm16, n16);
    if (err != VX_OK) {
      char line[128];
      snprintf(line, sizeof(line), "a refusal is a resource error with matching details (0x%08X)", (unsigned)err);
      /* An error must come from a refusal. The reverse is not demanded: a run may return VX_OK
         although an allocation was refused. */
      check(r.e.heap.refused != 0 && vx_ErrorGetKind(err) == VX_ERRKIND_RESOURCE && details_match(err), line);
    }
    /* Taking apart must not meet a refusal of its own. Only failAt is cleared; refused keeps its
       count for the loop's end test below. */
    r.e.heap.failAt = 0;
    if (k == 0) {
      check(err == VX_OK, "the run without refusals passes");
      check((r.app.events & 0x800u) != 0, "the run without refusals reports possible speech");
    }
    take_apart(&r);
    /* Tested after take_apart, so the last run is cleaned up and checked like the others. */
    if (k != 0 && r.e.heap.refused == 0) break;
    if (k != 0) points++;
    if (g_failed > 40) break; /* enough to see what went wrong */
  }
  printf("capi_lowmem: %lu allocation points swept\n", points);
  /* Guards against a sweep that stops early and would otherwise pass with little tested. */
  check(points > 100, "the sweep reached the allocations of every part");
  free(pcm48);
  free(pcm16);
}

int main(void) {
  parameters();
  sweep();
  printf("%u passed, %u failed\n", g_passed, g_failed);
  return g_failed == 0 ? 0 : 1;
}
