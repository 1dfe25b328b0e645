/* The examples' shared part: see example_common.h. */
#include "example_common.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "orvex/vx_acmod.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_audio.h"
#include "orvex/vx_context.h"
#include "orvex/vx_fx.h"
#include "orvex/vx_result.h"
#include "orvex/vx_stream.h"

/* ---- heap ----------------------------------------------------------------- */

long ex_heap_live = 0;

/* Counts blocks, not bytes, and only those really handed out: a failed allocation leaves
   ex_heap_live unchanged, so the balance ex_stop tests stays exact. */
static void* heap_malloc(void* inst, size_t size) {
  void* p = malloc(size);
  (void)inst;
  if (p != NULL) ex_heap_live++;
  return p;
}
static void* heap_calloc(void* inst, size_t count, size_t size) {
  void* p = calloc(count, size);
  (void)inst;
  if (p != NULL) ex_heap_live++;
  return p;
}
static void* heap_realloc(void* inst, void* old, size_t size) {
  void* p = realloc(old, size);
  (void)inst;
  /* Only a call with a null old pointer makes a new block. Resizing or moving an existing one
     keeps the count, and a failed resize leaves the old block live and still counted. */
  if (p != NULL && old == NULL) ex_heap_live++;
  return p;
}
static void heap_free(void* inst, void* p) {
  (void)inst;
  if (p != NULL) ex_heap_live--;
  free(p);
}
const VX_HEAP_INTERFACE ex_heap = {heap_malloc, heap_calloc, heap_realloc, heap_free};

/* ---- errors and components ------------------------------------------------ */

VX_ERROR ex_fail(const char* fn, VX_ERROR err) {
  VX_ERROR_INFO info;
  /* Cleared first, so that when no details are filled in, code stays 0, does not match a failing
     err, and the plain hexadecimal form is printed instead of details belonging to another error. */
  memset(&info, 0, sizeof(info));
  vx_ErrorGetLastInfo(&info);
  if (info.code == err) {
    fprintf(stderr, "%s failed: error kind %u: %s\n", fn, (unsigned)info.kind, info.text);
  } else {
    fprintf(stderr, "%s failed: error 0x%08lX\n", fn, (unsigned long)err);
  }
  return err;
}

VX_ERROR ex_start(ExSession* s) {
  VX_ERROR err;
  /* Both handles become null before anything can fail, so ex_stop may be called after ex_start
     fails at either step and terminates only what was created. */
  s->hBase = vx_GetNullObj();
  s->hAsr = vx_GetNullObj();
  err = vx_CreateBaseComponent(&ex_heap, NULL, NULL, &s->hBase);
  if (err) return ex_fail("vx_CreateBaseComponent", err);
  err = vx_InitAsr(s->hBase, &ex_heap, NULL, &s->hAsr);
  if (err) return ex_fail("vx_InitAsr", err);
  return VX_OK;
}

int ex_stop(ExSession* s) {
  VX_ERROR err = VX_OK;
  /* Reverse order of ex_start: the speech component was created on the base component and must go
     first. */
  if (!vx_ComponentIsNull(s->hAsr)) err = vx_ComponentTerminate(&s->hAsr);
  if (err) ex_fail("vx_ComponentTerminate", err);
  if (!vx_ComponentIsNull(s->hBase)) err = vx_ComponentTerminate(&s->hBase);
  if (err) ex_fail("vx_ComponentTerminate", err);
  /* The count is meaningful only here, after both terminations. It covers blocks taken through
     ex_heap alone; the samples from ex_read_wav come from plain malloc and do not show up in it. */
  if (ex_heap_live != 0) fprintf(stderr, "the engine kept %ld blocks\n", ex_heap_live);
  return err == VX_OK && ex_heap_live == 0;
}

/* ---- models and contexts from files ----------------------------------------- */

VX_ERROR ex_load_acmod(const ExSession* s, const char* path, VX_HOBJ* phAcMod) {
  VX_STREAM_IN in;
  VX_ERROR err = vx_StreamInOpenFile(path, &ex_heap, NULL, &in);
  if (err) return ex_fail("vx_StreamInOpenFile", err);
  err = vx_CreateAcMod(s->hAsr, in.pFuncs, in.pInst, NULL, 0, phAcMod);
  /* Closed before err is examined, so a failed creation leaves no open file or stream block
     behind. */
  vx_StreamInClose(&in);
  return err ? ex_fail("vx_CreateAcMod", err) : VX_OK;
}

VX_ERROR ex_load_ctx(const ExSession* s, const char* path, VX_HOBJ hAcMod, VX_HOBJ* phCtx) {
  VX_STREAM_IN in;
  VX_ERROR err = vx_StreamInOpenFile(path, &ex_heap, NULL, &in);
  if (err) return ex_fail("vx_StreamInOpenFile", err);
  err = vx_CreateCtx(s->hAsr, in.pFuncs, in.pInst, NULL, 0, hAcMod, phCtx);
  vx_StreamInClose(&in);
  if (err) return ex_fail("vx_CreateCtx", err);
  /* An interrupted stream succeeds without a context. */
  if (vx_ObjIsNull(*phCtx)) {
    fprintf(stderr, "%s: no context in the stream\n", path);
    return VX_ERR_BASE | VX_ERRKIND_DATA;
  }
  return VX_OK;
}

/* ---- word files and word lists ------------------------------------------------ */

int ex_read_lexicon(const char* path, ExLexicon* lex) {
  char line[256];
  FILE* f = fopen(path, "r");
  lex->n = 0;
  if (f == NULL) {
    fprintf(stderr, "%s: cannot be opened\n", path);
    return 0;
  }
  while (lex->n < EX_MAX_WORDS && fgets(line, sizeof(line), f) != NULL) {
    char* tab = strchr(line, '\t');
    char* end;
    /* Comments, lines without a tab and orthographies of 64 characters or more are passed over
       without a message; the limit leaves room for the terminating NUL in the lexicon's array. */
    if (line[0] == '#' || tab == NULL || tab - line >= EX_MAX_TEXT) continue;
    *tab++ = 0;
    /* Cuts at the next tab or line end, which drops further transcriptions: "go TAB a b TAB c"
       keeps "a b". */
    end = tab + strcspn(tab, "\t\r\n");
    *end = 0;
    if (strlen(tab) >= EX_MAX_TEXT) continue;
    strcpy(lex->orthography[lex->n], line);
    strcpy(lex->transcription[lex->n], tab);
    lex->n++;
  }
  fclose(f);
  if (lex->n == 0) fprintf(stderr, "%s: no words\n", path);
  return lex->n > 0;
}

int ex_find_word(const ExLexicon* lex, const char* word) {
  int i;
  /* An exact, case-sensitive match in file order, so of duplicate orthographies the earliest entry
     is used. */
  for (i = 0; i < lex->n; ++i)
    if (strcmp(lex->orthography[i], word) == 0) return i;
  fprintf(stderr, "'%s' is not in the word file\n", word);
  return -1;
}

VX_ERROR ex_list_add_phrase(VX_HOBJ hList, const ExLexicon* lex, const char* text, uint32_t userId) {
  VX_GRM_TERMINAL terms[8];
  VX_TRANSCRIPTION trans[8];
  VX_GRM_ADD_STATUS status;
  char copy[128];
  char* word;
  uint32_t n = 0;
  VX_ERROR err;
  /* strtok writes NULs into the text it splits, so it works on a local copy, which holds at most
     127 characters plus the NUL. */
  if (strlen(text) >= sizeof(copy)) return VX_ERR_BASE | VX_ERRKIND_ARG;
  strcpy(copy, text);
  for (word = strtok(copy, " "); word != NULL && n < 8; word = strtok(NULL, " ")) {
    int i = ex_find_word(lex, word);
    if (i < 0) return VX_ERR_BASE | VX_ERRKIND_ARG;
    /* A phonetic text's size counts its terminating NUL. */
    trans[n].type = VX_TRANSTYPE_PHONETIC;
    /* Nothing is copied here: the terminals point into the lexicon and into the local trans array,
       so both must stay in place until vx_ListCtxAddTermSeq returns. */
    trans[n].pData = lex->transcription[i];
    trans[n].Size = (uint32_t)strlen(lex->transcription[i]) + 1;
    terms[n].szOrthography = lex->orthography[i];
    terms[n].userIdHigh = 0;
    terms[n].userIdLow = 0;
    terms[n].pTranscriptions = &trans[n];
    terms[n].nbrTranscriptions = 1;
    n++;
  }
  /* An empty or all-blank text yields no word; stopping here also keeps terms[n - 1] inside the
     array. */
  if (n == 0) return VX_ERR_BASE | VX_ERRKIND_ARG;
  terms[n - 1].userIdLow = userId;
  err = vx_ListCtxAddTermSeq(hList, terms, n, &status);
  if (err) return ex_fail("vx_ListCtxAddTermSeq", err);
  /* A transcription outside the model's alphabet is reported, not an error. */
  if (!status.valid) {
    fprintf(stderr, "'%s': terminal %u cannot be used\n", text, (unsigned)status.terminal);
    return VX_ERR_BASE | VX_ERRKIND_ARG;
  }
  return VX_OK;
}

/* ---- WAV files ---------------------------------------------------------------- */

static uint32_t le16(const unsigned char* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8; }
/* Assembled from single bytes, so neither the host's byte order nor the alignment of p matters:
   bytes 80 3E 00 00 give 0x3E80, that is 16000. */
static uint32_t le32(const unsigned char* p) { return le16(p) | le16(p + 2) << 16; }

int ex_read_wav(const char* path, int16_t** pSamples, size_t* pCount, uint32_t* pRate) {
  FILE* f = fopen(path, "rb");
  unsigned char* bytes = NULL;
  long size = 0;
  /* The first chunk starts after the 12-byte header: "RIFF", a 4-byte length and "WAVE". */
  size_t at = 12, n, i;
  uint32_t rate = 0;
  int ok = 0, pcm16mono = 0;
  *pSamples = NULL;
  *pCount = 0;
  if (f == NULL) {
    fprintf(stderr, "%s: cannot be opened\n", path);
    return 0;
  }
  /* Each step runs only if the one before it succeeded. A failed ftell gives -1 and is refused by
     the size test, which also guarantees the 12 bytes that the two memcmp calls read. */
  if (fseek(f, 0, SEEK_END) == 0 && (size = ftell(f)) > 12 && fseek(f, 0, SEEK_SET) == 0 &&
      (bytes = (unsigned char*)malloc((size_t)size)) != NULL && fread(bytes, 1, (size_t)size, f) == (size_t)size &&
      memcmp(bytes, "RIFF", 4) == 0 && memcmp(bytes + 8, "WAVE", 4) == 0) {
    /* Chunks: id, length, body (padded to an even length). */
    while (at + 8 <= (size_t)size) {
      uint32_t len = le32(bytes + at + 4);
      const unsigned char* body = bytes + at + 8;
      /* The loop condition keeps at + 8 within size, so the subtraction cannot wrap. A chunk
         claiming more bytes than remain ends the scan with ok still 0. */
      if (len > (size_t)size - at - 8) break;
      if (memcmp(bytes + at, "fmt ", 4) == 0 && len >= 16) {
        /* Format tag 1 (PCM), one channel, 16 bits per sample. The data chunk is taken only once
           this has held, so "fmt " must come before "data". */
        pcm16mono = le16(body) == 1 && le16(body + 2) == 1 && le16(body + 14) == 16;
        rate = le32(body + 4);
      } else if (memcmp(bytes + at, "data", 4) == 0 && pcm16mono) {
        /* An odd last byte is dropped: a length of 5 gives 2 samples. An empty chunk still gets a
           1-byte allocation, so a null pointer below means that memory ran out. */
        n = len / 2;
        *pSamples = (int16_t*)malloc(n ? n * sizeof(int16_t) : 1);
        if (*pSamples == NULL) break;
        for (i = 0; i < n; ++i) (*pSamples)[i] = (int16_t)le16(body + 2 * i);
        *pCount = n;
        *pRate = rate;
        ok = 1;
        break;
      }
      /* Moves past the header, the body and the pad byte of an odd length: len 5 advances by 8 + 5
         + 1 = 14. Chunks of other kinds are skipped this way. */
      at += 8 + (size_t)len + (len & 1u);
    }
  }
  if (!ok) fprintf(stderr, "%s: not a 16-bit PCM mono WAV file\n", path);
  free(bytes);
  fclose(f);
  return ok;
}

/* ---- one recognition ---------------------------------------------------------- */

/* The audio the recognizer reads, block by block, and the results' sink. */
typedef struct Recognition {
  const int16_t* samples;
  /* next is the index of the first sample not yet handed out; it never exceeds count. */
  size_t count, next;
  VX_HOBJ hStrec;
  ExResultFn onResult;
  void* user;
} Recognition;

/* Samples per block handed to the recognizer. */
#define EX_BLOCK_SAMPLES 1024u

static VX_ERROR on_event(void* user, uint32_t kind, uint32_t valueMs) {
  Recognition* r = (Recognition*)user;
  VX_HOBJ hResult = vx_GetNullObj();
  VX_ERROR err, closed;
  (void)valueMs;
  /* A result is queued: take it now, inside this call. */
  if ((kind & VX_EVENT_RESULT) == 0) return VX_OK;
  err = vx_RecCreateResult(r->hStrec, &hResult);
  if (err) return ex_fail("vx_RecCreateResult", err);
  /* The callback gets the handle's address so that it can keep the result by storing the null
     handle there, as an enrolment does. Otherwise the result is closed below, even when the
     callback failed; the callback's error takes precedence over the one from closing. */
  err = r->onResult(r->user, r->hStrec, &hResult);
  closed = vx_ObjClose(&hResult);
  return err ? err : closed;
}
static VX_ERROR on_advance(void* user, uint32_t* pGoOn) {
  (void)user;
  *pGoOn = 1;
  return VX_OK;
}
static VX_ERROR on_start(void* user) {
  (void)user;
  return VX_OK;
}
/* Data is always reported as ready because the samples are all in memory; the end is signalled by
   on_fetch. */
static VX_ERROR on_has_data(void* user, uint32_t* pHasData) {
  (void)user;
  *pHasData = 1;
  return VX_OK;
}
static VX_ERROR on_fetch(void* user, const void** ppFrame, uint32_t* pSize) {
  Recognition* r = (Recognition*)user;
  /* With 2500 samples the calls deliver 1024, 1024 and 452, then a null block of size 0. The
     blocks point straight into the caller's array, so it must stay valid during Process and
     on_return has nothing to free. */
  size_t n = r->count - r->next;
  if (n > EX_BLOCK_SAMPLES) n = EX_BLOCK_SAMPLES;
  /* No block and size 0 is the end of the audio. */
  *ppFrame = n ? (const void*)(r->samples + r->next) : NULL;
  *pSize = (uint32_t)(n * sizeof(int16_t));
  r->next += n;
  return VX_OK;
}
static VX_ERROR on_return(void* user, const void* pFrame) {
  (void)user;
  (void)pFrame;
  return VX_OK;
}

VX_ERROR ex_recognize(const ExSession* s, VX_HOBJ hAcMod, const VX_HOBJ* ctxs, uint32_t nbrCtxs,
                      const int16_t* samples, size_t count, uint32_t rate, const uint32_t* params,
                      uint32_t nbrParams, ExResultFn onResult, void* user) {
  static const VX_STREC_EVENT_INTERFACE events = {on_event, on_advance};
  /* The first two slots share on_start, since neither needs any work here. */
  static const VX_STREC_AUDIO_IN_INTERFACE audio = {on_start, on_start, on_has_data, on_fetch, on_return};
  /* Lives on this stack frame and is the user pointer of both interfaces; the recognizer is closed
     before the function returns, so it does not outlast r. */
  Recognition r;
  VX_HOBJ hType = vx_GetNullObj(), hFxConfig = vx_GetNullObj();
  VX_ERROR err, undo;
  uint32_t i, added = 0;
  /* fn names the call being attempted. The first failure makes the later steps skip, so the single
     ex_fail after Process reports the right name. */
  const char* fn = "vx_CreateAudioTypeSamples";
  r.samples = samples;
  r.count = count;
  r.next = 0;
  r.hStrec = vx_GetNullObj();
  r.onResult = onResult;
  r.user = user;
  err = vx_CreateAudioTypeSamples(s->hAsr, rate, &hType);
  if (!err) {
    fn = "vx_CreateSingleThreadRec";
    err = vx_CreateSingleThreadRec(s->hAsr, &events, &r, 500, hType, &r.hStrec);
  }
  for (i = 0; !err && i < nbrParams; ++i) {
    fn = "vx_ConfigSetParam";
    /* Pair i sits at 2i and 2i + 1, so params holds twice nbrParams values. */
    err = vx_ConfigSetParam(r.hStrec, params[2 * i], params[2 * i + 1]);
  }
  if (!err) {
    fn = "vx_AcModCreateFxConfig";
    err = vx_AcModCreateFxConfig(hAcMod, &hFxConfig);
  }
  if (!err) {
    fn = "vx_FxConfigure";
    err = vx_FxConfigure(r.hStrec, hFxConfig);
  }
  for (; !err && added < nbrCtxs; ++added) {
    fn = "vx_RecAddCtx";
    err = vx_RecAddCtx(r.hStrec, ctxs[added]);
  }
  if (!err) {
    fn = "vx_SingleThreadRecProcess";
    err = vx_SingleThreadRecProcess(r.hStrec, &audio, &r);
  }
  if (err) ex_fail(fn, err);
  /* The contexts come off before the recognizer closes, so that they can
   * serve the next recognizer. */
  for (i = 0; i < added; ++i) {
    undo = vx_RecRemoveCtx(r.hStrec, ctxs[i]);
    /* A clean-up error is reported only if nothing failed earlier, so the caller sees the first
       cause. */
    if (undo && !err) err = ex_fail("vx_RecRemoveCtx", undo);
  }
  undo = vx_ObjClose(&r.hStrec);
  if (undo && !err) err = ex_fail("vx_ObjClose", undo);
  vx_ObjClose(&hFxConfig);
  vx_ObjClose(&hType);
  return err;
}

VX_ERROR ex_best_words(VX_HOBJ hNBestResult, char* buf, size_t size) {
  uint32_t nbr = 0;
  char* words = NULL;
  VX_ERROR err = vx_NBestResultGetNbrHypotheses(hNBestResult, &nbr);
  if (err) return ex_fail("vx_NBestResultGetNbrHypotheses", err);
  /* Set before the early return, so a result without hypotheses leaves an empty string, which
     callers test as words[0] == 0. size must be at least 1. */
  buf[0] = 0;
  if (nbr == 0) return VX_OK;
  err = vx_NBestResultFetchWords(hNBestResult, 0, &words);
  if (err) return ex_fail("vx_NBestResultFetchWords", err);
  if (words != NULL) {
    strncpy(buf, words, size - 1);
    /* strncpy adds no NUL when the words fill the space; longer text is cut to size - 1 bytes. */
    buf[size - 1] = 0;
  }
  /* The fetched string belongs to the result and is handed back to it rather than freed, once buf
     has its own copy. */
  err = vx_NBestResultReturnWords(hNBestResult, words);
  return err ? ex_fail("vx_NBestResultReturnWords", err) : VX_OK;
}
