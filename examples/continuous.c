/* Continuous listening: one result per utterance of a long recording. The
 * single-thread recognizer restarts itself after each utterance (its
 * auto-restart parameter), and every context ends its pass after a stretch
 * of trailing silence (its trailing-silence limit), so that one Process call
 * over the whole stream delivers each utterance's result as it ends.
 *
 * Usage: continuous MODEL CONTEXT AUDIO.wav [SILENCE-MS]
 * SILENCE-MS (100 to 5000, default 500) is the trailing-silence limit.
 * Prints "utterance N: WORDS" per result with words, then "utterances: N";
 * exits 0 on success. */
#include <stdio.h>
#include <stdlib.h>

#include "example_common.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_context.h"
#include "orvex/vx_result.h"

static VX_ERROR print_utterance(void* user, VX_HOBJ hRec, VX_HOBJ* phResult) {
  VX_HOBJ hResult = *phResult;
  unsigned* n = (unsigned*)user;
  char words[256];
  uint32_t begin = 0, end = 0;
  VX_ERROR err = ex_best_words(hResult, words, sizeof(words));
  (void)hRec;
  if (err) return err;
  /* A stretch of silence alone gives a result without hypotheses. */
  if (words[0] == 0) return VX_OK;
  err = vx_ResultGetUtteranceBeginEndTime(hResult, &begin, &end);
  if (err) return ex_fail("vx_ResultGetUtteranceBeginEndTime", err);
  printf("utterance %u: %s\n", ++*n, words);
  fprintf(stderr, "utterance %u: %u-%u ms\n", *n, (unsigned)begin, (unsigned)end);
  return VX_OK;
}

int main(int argc, char** argv) {
  static const uint32_t params[] = {VX_PARAM_REC_AUTO_RESTART, 1};
  ExSession s;
  VX_HOBJ hAcMod = vx_GetNullObj(), hCtx = vx_GetNullObj();
  int16_t* samples = NULL;
  size_t count = 0;
  uint32_t rate = 0, silenceMs = argc == 5 ? (uint32_t)atoi(argv[4]) : 500u;
  unsigned utterances = 0;
  VX_ERROR err;
  int ok;
  if (argc < 4 || argc > 5) {
    fprintf(stderr, "usage: continuous MODEL CONTEXT AUDIO.wav [SILENCE-MS]\n");
    return 2;
  }
  if (!ex_read_wav(argv[3], &samples, &count, &rate)) return 3;
  err = ex_start(&s);
  if (!err) err = ex_load_acmod(&s, argv[1], &hAcMod);
  if (!err) err = ex_load_ctx(&s, argv[2], hAcMod, &hCtx);
  if (!err && (err = vx_ConfigSetParam(hCtx, VX_PARAM_CTX_TRAILING_SILENCE, silenceMs)) != VX_OK)
    ex_fail("vx_ConfigSetParam", err);
  if (!err) err = ex_recognize(&s, hAcMod, &hCtx, 1, samples, count, rate, params, 1, print_utterance, &utterances);
  if (!err) printf("utterances: %u\n", utterances);
  vx_ObjClose(&hCtx);
  vx_ObjClose(&hAcMod);
  free(samples);
  ok = ex_stop(&s);
  return err || !ok ? 4 : 0;
}
