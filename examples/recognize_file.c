/* Recognise a file: the acoustic model and a compiled context from files,
 * a 16-bit mono WAV file recognised through a single-thread recognizer, and
 * each result read inside the event callback: the hypotheses' words,
 * confidences and times, then the result's JSON document.
 *
 * Usage: recognize_file MODEL CONTEXT AUDIO.wav [NBEST]
 * Prints "best: WORDS" first; exits 0 on success. */
#include <stdio.h>
#include <stdlib.h>

#include "example_common.h"
#include "orvex/vx_context.h"
#include "orvex/vx_result.h"

static VX_ERROR print_result(void* user, VX_HOBJ hRec, VX_HOBJ* phResult) {
  VX_HOBJ hResult = *phResult;
  uint32_t nbr = 0, i, w;
  char best[256];
  const char* json = NULL;
  VX_ERROR err = ex_best_words(hResult, best, sizeof(best));
  (void)user;
  (void)hRec;
  if (err) return err;
  printf("best: %s\n", best);
  err = vx_NBestResultGetNbrHypotheses(hResult, &nbr);
  if (err) return ex_fail("vx_NBestResultGetNbrHypotheses", err);
  for (i = 0; i < nbr; ++i) {
    VX_NBESTHYPOTHESIS* h = NULL;
    err = vx_NBestResultFetchHypothesis(hResult, i, &h);
    if (err) return ex_fail("vx_NBestResultFetchHypothesis", err);
    printf("hypothesis %u: confidence %u, %u-%u ms:", (unsigned)i, (unsigned)h->conf, (unsigned)h->beginTimeMs,
           (unsigned)h->endTimeMs);
    for (w = 0; w < h->nbrWords; ++w) {
      const VX_NBESTWORD* word = &h->pWords[w];
      if (word->kind == VX_NBESTWORD_TERMINAL && word->szOrthography != NULL)
        printf(" %s(%u)", word->szOrthography, (unsigned)word->conf);
    }
    printf("\n");
    err = vx_NBestResultReturnHypothesis(hResult, h);
    if (err) return ex_fail("vx_NBestResultReturnHypothesis", err);
  }
  err = vx_ResultFetchJSONText(hResult, &json);
  if (err) return ex_fail("vx_ResultFetchJSONText", err);
  printf("json: %s\n", json != NULL ? json : "null");
  err = vx_ResultReturnJSONText(hResult, json);
  return err ? ex_fail("vx_ResultReturnJSONText", err) : VX_OK;
}

int main(int argc, char** argv) {
  ExSession s;
  VX_HOBJ hAcMod = vx_GetNullObj(), hCtx = vx_GetNullObj();
  int16_t* samples = NULL;
  size_t count = 0;
  uint32_t rate = 0;
  VX_ERROR err;
  int ok;
  if (argc < 4 || argc > 5) {
    fprintf(stderr, "usage: recognize_file MODEL CONTEXT AUDIO.wav [NBEST]\n");
    return 2;
  }
  if (!ex_read_wav(argv[3], &samples, &count, &rate)) return 3;
  err = ex_start(&s);
  if (!err) err = ex_load_acmod(&s, argv[1], &hAcMod);
  if (!err) err = ex_load_ctx(&s, argv[2], hAcMod, &hCtx);
  if (!err && argc == 5) {
    err = vx_ConfigSetParam(hCtx, VX_PARAM_CTX_MAX_NBEST, (uint32_t)atoi(argv[4]));
    if (err) ex_fail("vx_ConfigSetParam", err);
  }
  if (!err) err = ex_recognize(&s, hAcMod, &hCtx, 1, samples, count, rate, NULL, 0, print_result, NULL);
  /* Close what was made, newest first (terminating would close it too). */
  vx_ObjClose(&hCtx);
  vx_ObjClose(&hAcMod);
  free(samples);
  ok = ex_stop(&s);
  return err || !ok ? 4 : 0;
}
