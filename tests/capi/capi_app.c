/* A C application of the engine, built against an installed tree (public
 * headers and the shared library only) and compiled as C99: its own counting
 * heap, the base and speech-recognition components, audio types, file and
 * memory streams, a bad archive refused with a clear error, and everything
 * closed and returned at the end.
 *
 * Usage: capi_app SCRATCH_FILE   (a path it may create and remove)
 * Exits 0 when every check passed. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "orvex/vx_asr.h"
#include "orvex/vx_audio.h"
#include "orvex/vx_platform.h"
#include "orvex/vx_stream.h"

static unsigned g_passed = 0;
static unsigned g_failed = 0;

static void check(int ok, const char* what) {
  if (ok) {
    g_passed++;
  } else {
    g_failed++;
    fprintf(stderr, "FAILED: %s\n", what);
  }
}

/* ---- the application's heap: counts blocks and bytes ------------------- */

typedef struct CountingHeap {
  size_t live;     /* blocks handed out and not yet returned */
  size_t total;    /* blocks handed out in all */
  size_t bytes;    /* bytes currently handed out */
} CountingHeap;

/* Each block carries its size in front, so that freeing can count bytes. */
typedef union BlockHeader {
  size_t size;
  long double align1;
  void* align2;
} BlockHeader;

static void* heap_malloc(void* inst, size_t size) {
  CountingHeap* h = (CountingHeap*)inst;
  BlockHeader* b = (BlockHeader*)malloc(sizeof(BlockHeader) + size);
  if (b == NULL) return NULL;
  b->size = size;
  h->live++;
  h->total++;
  h->bytes += size;
  return b + 1;
}

static void* heap_calloc(void* inst, size_t count, size_t size) {
  void* p;
  if (size != 0 && count > ((size_t)-1 - sizeof(BlockHeader)) / size) return NULL;
  p = heap_malloc(inst, count * size);
  if (p != NULL) memset(p, 0, count * size);
  return p;
}

static void heap_free(void* inst, void* p) {
  CountingHeap* h = (CountingHeap*)inst;
  BlockHeader* b;
  if (p == NULL) return;
  b = (BlockHeader*)p - 1;
  h->live--;
  h->bytes -= b->size;
  free(b);
}

static void* heap_realloc(void* inst, void* p, size_t size) {
  CountingHeap* h = (CountingHeap*)inst;
  BlockHeader* b;
  if (p == NULL) return heap_malloc(inst, size);
  b = (BlockHeader*)p - 1;
  h->bytes -= b->size;
  b = (BlockHeader*)realloc(b, sizeof(BlockHeader) + size);
  if (b == NULL) {
    h->bytes += ((BlockHeader*)p - 1)->size;
    return NULL;
  }
  b->size = size;
  h->bytes += size;
  return b + 1;
}

static const VX_HEAP_INTERFACE g_heap_funcs = {heap_malloc, heap_calloc, heap_realloc, heap_free};

/* ---- log output: counts what the engine writes -------------------------- */

static size_t log_write(const void* p, size_t size, size_t count, void* stream) {
  (void)p;
  *(size_t*)stream += size * count;
  return count;
}

/* ---- the checks ---------------------------------------------------------- */

/* Expects err to be an error of the given kind whose details carry text. */
static void check_error(VX_ERROR err, uint32_t kind, const char* text, const char* what) {
  VX_ERROR_INFO info;
  char line[512];
  memset(&info, 0, sizeof(info));
  snprintf(line, sizeof(line), "%s: error kind %u", what, (unsigned)kind);
  check(err != VX_OK && vx_ErrorGetKind(err) == kind, line);
  check(vx_ErrorGetLastInfo(&info) == VX_OK, "vx_ErrorGetLastInfo");
  snprintf(line, sizeof(line), "%s: error text \"%s\" (got \"%s\")", what, text, info.text);
  check(info.code == err && info.kind == kind && strcmp(info.text, text) == 0, line);
}

static void audio_types(VX_HCOMPONENT hAsr) {
  static const uint32_t channel_types[2] = {0, 1};
  VX_HOBJ hMono = vx_GetNullObj();
  VX_HOBJ hStereo = vx_GetNullObj();
  VX_HOBJ hAgain;
  uint16_t frame_bytes = 0;

  check(vx_CreateAudioTypeSamples(hAsr, 16000, &hMono) == VX_OK, "mono audio type");
  check(vx_ObjIsValidNonNull(hMono), "mono handle is valid");
  /* 12 ms of 16-bit samples at 16 kHz. */
  check(vx_AudioTypeGetFrameSize(hMono, &frame_bytes) == VX_OK && frame_bytes == 384, "mono frame size");
  check(vx_CreateAudioTypeMultiChannel(hAsr, 16000, 2, channel_types, &hStereo) == VX_OK, "two-channel type");
  check(vx_AudioTypeGetFrameSize(hStereo, &frame_bytes) == VX_OK && frame_bytes == 768, "two-channel frame size");

  /* An output handle that is not empty is refused and named. */
  hAgain = hMono;
  check_error(vx_CreateAudioTypeSamples(hAsr, 16000, &hAgain), VX_ERRKIND_ARG, "phAudioType", "full output handle");
  check(hAgain.pObj == hMono.pObj, "the full handle is left as it was");

  check(vx_ObjClose(&hMono) == VX_OK && vx_ObjIsNull(hMono), "mono closed");
  check(vx_ObjClose(&hStereo) == VX_OK && vx_ObjIsNull(hStereo), "two-channel closed");
}

/* Bytes that no reader takes for an archive: a block-stream magic with a
 * header cut short, and bytes of no block stream at all. */
static const unsigned char g_truncated[] = {'V', 'X', 'B', 'S', 1, 0, 0, 0, 0x68, 0x0F};
static const char g_not_a_stream[] = "this is not an audio-type archive, whatever its name says";

/* Writes bytes through an application stream's function table. */
static int write_all(VX_STREAM_OUT out, const void* p, size_t size) {
  return out.pFuncs->pfwrite(p, 1, size, out.pInst) == size && out.pFuncs->pferror(out.pInst) == 0;
}

static void read_archive(VX_HCOMPONENT hAsr, VX_STREAM_IN in, const char* text, const char* what) {
  VX_HOBJ hType = vx_GetNullObj();
  check_error(vx_CreateAudioTypeFromArchive(hAsr, in.pFuncs, in.pInst, NULL, &hType), VX_ERRKIND_DATA, text, what);
  /* A creator that fails after handing out its handle leaves it set (and its
   * component in the error state); the application closes it. */
  if (!vx_ObjIsNull(hType)) check(vx_ObjClose(&hType) == VX_OK, "the half-made audio type closes");
}

static void streams(VX_HCOMPONENT hAsr, CountingHeap* heap, const char* path) {
  VX_STREAM_OUT out;
  VX_STREAM_IN in;
  const void* data = NULL;
  size_t size = 0;

  /* A memory stream: written, borrowed, read back as an archive. */
  check(vx_StreamOutOpenMemory(&g_heap_funcs, heap, &out) == VX_OK, "memory output stream");
  check(write_all(out, g_truncated, sizeof(g_truncated)), "write to memory");
  check(vx_StreamOutBorrowMemory(out, &data, &size) == VX_OK && size == sizeof(g_truncated) &&
            memcmp(data, g_truncated, size) == 0,
        "memory stream holds what was written");
  check(vx_StreamInOpenMemory(data, size, &g_heap_funcs, heap, &in) == VX_OK, "memory input stream");
  read_archive(hAsr, in, "Truncated block stream", "truncated archive from memory");
  check(vx_StreamInClose(&in) == VX_OK && in.pInst == NULL, "memory input closed");
  check(vx_StreamOutClose(&out) == VX_OK && out.pInst == NULL, "memory output closed");

  /* A file stream: written, closed, opened again and read. */
  check(vx_StreamOutOpenFile(path, &g_heap_funcs, heap, &out) == VX_OK, "file output stream");
  check(write_all(out, g_not_a_stream, sizeof(g_not_a_stream)), "write to file");
  check(vx_StreamOutClose(&out) == VX_OK, "file output closed");
  check(vx_StreamInOpenFile(path, &g_heap_funcs, heap, &in) == VX_OK, "file input stream");
  read_archive(hAsr, in, "Not a block stream", "foreign bytes from a file");
  check(vx_StreamInClose(&in) == VX_OK, "file input closed");
  remove(path);

  /* A file that is not there is an argument error naming the path. */
  check_error(vx_StreamInOpenFile(path, &g_heap_funcs, heap, &in), VX_ERRKIND_ARG, "pszPath", "missing file");
}

int main(int argc, char** argv) {
  CountingHeap heap = {0, 0, 0};
  size_t log_bytes = 0;
  VX_LOG_OUTPUT log = {log_write, NULL};
  VX_HCOMPONENT hBase = vx_GetNullObj();
  VX_HCOMPONENT hAsr = vx_GetNullObj();
  VX_HCOMPONENT hAsr2 = vx_GetNullObj();
  VX_HEAP_INTERFACE no_free = g_heap_funcs;

  if (argc != 2) {
    fprintf(stderr, "usage: %s SCRATCH_FILE\n", argv[0]);
    return 2;
  }
  log.pStream = &log_bytes;
  no_free.pffree = NULL;

  check(vx_CreateBaseComponent(&g_heap_funcs, &heap, &log, &hBase) == VX_OK, "base component");
  check_error(vx_InitAsr(hBase, &no_free, &heap, &hAsr2), VX_ERRKIND_ARG, "pHeapInterface", "heap without free");
  check(vx_InitAsr(hBase, &g_heap_funcs, &heap, &hAsr) == VX_OK, "speech-recognition component");
  check(!vx_ComponentIsNull(hAsr) && !vx_ComponentIsInErrorState(hAsr), "component is running");
  check(heap.total > 0, "the engine allocates from the application's heap");

  check(vx_ComponentEnableLogging(hAsr, 1) == VX_OK, "logging on");
  audio_types(hAsr);
  check(log_bytes > 0, "the engine logs to the application's output");
  check(vx_ComponentEnableLogging(hAsr, 0) == VX_OK, "logging off");
  streams(hAsr, &heap, argv[1]);

  check(vx_ComponentTerminate(&hAsr) == VX_OK && vx_ComponentIsNull(hAsr), "speech-recognition component ended");
  check(vx_ComponentTerminate(&hBase) == VX_OK && vx_ComponentIsNull(hBase), "base component ended");
  check(heap.live == 0 && heap.bytes == 0, "every heap block returned");

  printf("capi_app: %u blocks allocated, %lu log bytes\n", (unsigned)heap.total, (unsigned long)log_bytes);
  printf("%u passed, %u failed\n", g_passed, g_failed);
  return g_failed == 0 ? 0 : 1;
}
