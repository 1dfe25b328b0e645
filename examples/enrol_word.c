/* User-word enrolment: a user-word context recognises a spoken word as a
 * free sequence of the model's units; the user-word result gives the
 * word's acceptance status, its transcription (speech units) and its audio,
 * and a confusion check re-recognises it against another context, so that
 * a word too close to one the application already knows can be refused.
 *
 * Usage: enrol_word MODEL CONTEXT AUDIO.wav
 * Prints "status: N", "units: N", "audio: yes|no" and "closest: WORDS
 * (confusion C)" for the context's closest hypothesis; exits 0 on success. */
#include <stdio.h>
#include <stdlib.h>

#include "example_common.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_context.h"
#include "orvex/vx_result.h"

typedef struct Enrolment {
  VX_HOBJ hUswResult;  /* kept from the event callback */
} Enrolment;

static VX_ERROR take_word(void* user, VX_HOBJ hRec, VX_HOBJ* phUswResult) {
  Enrolment* e = (Enrolment*)user;
  VX_HOBJ hUswResult = *phUswResult;
  VX_TRANSCRIPTION* trans = NULL;
  uint32_t status = 0, hasAudio = 0;
  VX_ERROR err;
  (void)hRec;
  err = vx_UswResultGetAcceptanceStatus(hUswResult, &status);
  if (err) return ex_fail("vx_UswResultGetAcceptanceStatus", err);
  printf("status: %u\n", (unsigned)status);
  err = vx_UswResultFetchTranscription(hUswResult, &trans);
  if (err) return ex_fail("vx_UswResultFetchTranscription", err);
  /* Speech units: 16-bit ids, Size in bytes. */
  printf("units: %u\n", trans != NULL ? (unsigned)(trans->Size / 2u) : 0u);
  err = vx_UswResultReturnTranscription(hUswResult, trans);
  if (err) return ex_fail("vx_UswResultReturnTranscription", err);
  err = vx_UswResultHasAudioBuffer(hUswResult, &hasAudio);
  if (err) return ex_fail("vx_UswResultHasAudioBuffer", err);
  printf("audio: %s\n", hasAudio ? "yes" : "no");
  /* The confusion check runs a recognition of its own: after Process. */
  e->hUswResult = hUswResult;
  *phUswResult = vx_GetNullObj();
  return VX_OK;
}

/* The confusion check: an N-best result of the other context whose scores
 * are confusion values, 100 for as good as the word itself. */
static VX_ERROR check_confusion(VX_HOBJ hUswResult, VX_HOBJ hOtherCtx) {
  VX_HOBJ hConfusion = vx_GetNullObj();
  const uint32_t* scores = NULL;
  uint32_t nbr = 0;
  char words[256];
  VX_ERROR err = vx_UswResultCreateNBestResultFromConfusion(hUswResult, hOtherCtx, &hConfusion);
  if (err) return ex_fail("vx_UswResultCreateNBestResultFromConfusion", err);
  err = ex_best_words(hConfusion, words, sizeof(words));
  if (!err && (err = vx_NBestResultBorrowScores(hConfusion, &scores, &nbr)) != VX_OK)
    ex_fail("vx_NBestResultBorrowScores", err);
  if (!err) printf("closest: %s (confusion %u)\n", words, nbr ? (unsigned)scores[0] : 0u);
  vx_ObjClose(&hConfusion);
  return err;
}

int main(int argc, char** argv) {
  ExSession s;
  Enrolment e;
  VX_HOBJ hAcMod = vx_GetNullObj(), hUswCtx = vx_GetNullObj(), hOtherCtx = vx_GetNullObj();
  int16_t* samples = NULL;
  size_t count = 0;
  uint32_t rate = 0;
  VX_ERROR err;
  int ok;
  e.hUswResult = vx_GetNullObj();
  if (argc != 4) {
    fprintf(stderr, "usage: enrol_word MODEL CONTEXT AUDIO.wav\n");
    return 2;
  }
  if (!ex_read_wav(argv[3], &samples, &count, &rate)) return 3;
  err = ex_start(&s);
  if (!err) err = ex_load_acmod(&s, argv[1], &hAcMod);
  if (!err) err = ex_load_ctx(&s, argv[2], hAcMod, &hOtherCtx);
  if (!err && (err = vx_CreateUswCtx(s.hAsr, hAcMod, &hUswCtx)) != VX_OK) ex_fail("vx_CreateUswCtx", err);
  if (!err) err = ex_recognize(&s, hAcMod, &hUswCtx, 1, samples, count, rate, NULL, 0, take_word, &e);
  if (!err && vx_ObjIsNull(e.hUswResult)) {
    fprintf(stderr, "no user-word result\n");
    err = VX_ERR_BASE | VX_ERRKIND_STATE;
  }
  if (!err) err = check_confusion(e.hUswResult, hOtherCtx);
  /* Results go before their contexts. */
  vx_ObjClose(&e.hUswResult);
  vx_ObjClose(&hUswCtx);
  vx_ObjClose(&hOtherCtx);
  vx_ObjClose(&hAcMod);
  free(samples);
  ok = ex_stop(&s);
  return err || !ok ? 4 : 0;
}
