/* A C99 application over the public headers only, with its own counting
 * heap, using the API the way a careless one would: copies of closed
 * handles and streams, a component terminated with an object still open,
 * garbage and interrupted streams, a foreign error code, a sample rate of 0.
 * Every misuse must be a clean error and nothing may stay on the heap.
 * Run by c99_misuse_test.cpp. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "orvex/vx_asr.h"
#include "orvex/vx_audio.h"
#include "orvex/vx_platform.h"
#include "orvex/vx_stream.h"

int vx_c99_misuse_run(char* failure, size_t size);

typedef struct CountingHeap {
  long live;
} CountingHeap;

static void* HeapMalloc(void* inst, size_t n) {
  void* p = malloc(n == 0 ? 1 : n);
  if (p != NULL) ((CountingHeap*)inst)->live++;
  return p;
}
static void* HeapCalloc(void* inst, size_t count, size_t n) {
  void* p = calloc(count == 0 ? 1 : count, n == 0 ? 1 : n);
  if (p != NULL) ((CountingHeap*)inst)->live++;
  return p;
}
static void* HeapRealloc(void* inst, void* old, size_t n) {
  void* p = realloc(old, n == 0 ? 1 : n);
  if (p != NULL && old == NULL) ((CountingHeap*)inst)->live++;
  return p;
}
static void HeapFree(void* inst, void* p) {
  if (p != NULL) ((CountingHeap*)inst)->live--;
  free(p);
}
static const VX_HEAP_INTERFACE kHeap = {HeapMalloc, HeapCalloc, HeapRealloc, HeapFree};

/* A stream that only ever reports an interruption, counting its finishes. */
static int g_finished;
static size_t IntrRead(void* p, size_t s, size_t c, void* inst) {
  (void)p, (void)s, (void)c, (void)inst;
  return 0;
}
static int IntrSeek(void* inst, long o, int w) {
  (void)inst, (void)o, (void)w;
  return 0;
}
static int IntrError(void* inst) {
  (void)inst;
  return VX_STREAM_INTERRUPTED;
}
static int IntrFinished(void* inst, uint32_t status, uint32_t detail) {
  (void)inst, (void)status, (void)detail;
  ++g_finished;
  return 0;
}
static const VX_STREAM_IN_FUNCS kInterrupted = {IntrRead, IntrSeek, IntrError, IntrFinished};

#define EXPECT(cond)                                                   \
  do {                                                                 \
    if (!(cond)) {                                                     \
      snprintf(failure, size, "line %d: %s", __LINE__, #cond);         \
      return 1;                                                        \
    }                                                                  \
  } while (0)

static int IsArgError(VX_ERROR e, const char* name) {
  VX_ERROR_INFO info;
  if (vx_ErrorGetKind(e) != VX_ERRKIND_ARG || vx_ErrorGetLastInfo(&info) != VX_OK) return 0;
  return strcmp(info.text, name) == 0;
}

int vx_c99_misuse_run(char* failure, size_t size) {
  CountingHeap heap = {0};
  VX_HCOMPONENT hBase = vx_GetNullObj();
  VX_HCOMPONENT hAsr = vx_GetNullObj();
  VX_HOBJ hType = vx_GetNullObj();
  VX_HOBJ copy;
  VX_STREAM_IN in = {NULL, NULL};
  VX_STREAM_IN inCopy;
  static const unsigned char garbage[48] = {0x5A, 0x5A, 0x5A, 0x5A};
  uint16_t frame = 0;

  failure[0] = '\0';
  EXPECT(vx_ErrorGetKind(0x8A5E00C8u) == VX_ERRKIND_NONE);
  EXPECT(vx_CreateBaseComponent(&kHeap, &heap, NULL, &hBase) == VX_OK);
  EXPECT(vx_InitAsr(hBase, &kHeap, &heap, &hAsr) == VX_OK);

  /* A copy of a closed handle. */
  EXPECT(vx_CreateAudioTypeSamples(hAsr, 16000, &hType) == VX_OK);
  copy = hType;
  EXPECT(vx_ObjClose(&hType) == VX_OK);
  EXPECT(IsArgError(vx_AudioTypeGetFrameSize(copy, &frame), "hAudioType"));
  EXPECT(IsArgError(vx_ObjClose(&copy), "phObj"));

  /* A rate of 0: refused; the handle handed out before must be closed. */
  EXPECT(IsArgError(vx_CreateAudioTypeSamples(hAsr, 0, &hType), "sampleFreq"));
  EXPECT(vx_ObjClose(&hType) == VX_OK);

  /* Garbage and an interruption, each stream finished once. */
  EXPECT(vx_StreamInOpenMemory(garbage, sizeof garbage, &kHeap, &heap, &in) == VX_OK);
  EXPECT(vx_ErrorGetKind(vx_CreateFxConfig(hAsr, in.pFuncs, in.pInst, NULL, &hType)) == VX_ERRKIND_DATA);
  EXPECT(vx_ObjIsNull(hType));
  inCopy = in;
  EXPECT(vx_StreamInClose(&in) == VX_OK);
  EXPECT(IsArgError(vx_StreamInClose(&inCopy), "pStream"));
  g_finished = 0;
  EXPECT(vx_ErrorGetKind(vx_CreateFxConfig(hAsr, &kInterrupted, NULL, NULL, &hType)) == VX_ERRKIND_DATA);
  EXPECT(g_finished == 1);
  EXPECT(vx_ErrorGetKind(vx_CreateFxConfig(hAsr, &kInterrupted, NULL, NULL, NULL)) == VX_ERRKIND_ARG);
  EXPECT(g_finished == 2);

  /* Terminating with an object still open frees it; its close is refused. */
  EXPECT(vx_CreateAudioTypeSamples(hAsr, 8000, &hType) == VX_OK);
  EXPECT(vx_ComponentTerminate(&hAsr) == VX_OK);
  EXPECT(vx_ComponentIsNull(hAsr));
  EXPECT(IsArgError(vx_ObjClose(&hType), "phObj"));
  EXPECT(vx_ComponentTerminate(&hBase) == VX_OK);
  EXPECT(heap.live == 0);
  return 0;
}
