/* Speaker and environment adaptation kept across sessions: the model's
 * speaker profile and its environment state are read from files that an
 * earlier run wrote (when they are there), the utterance is recognised with
 * its best hypothesis chosen for adaptation, and both states are written
 * back for the next run.
 *
 * Usage: adaptation MODEL CONTEXT AUDIO.wav STATE-PREFIX
 * Reads and writes STATE-PREFIX.speaker and STATE-PREFIX.env. Prints
 * "loaded: yes|no", "adapted ms before: N", "best: WORDS" and "adapted ms
 * after: N"; exits 0 on success. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "example_common.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_stream.h"

static VX_ERROR adapt_on_best(void* user, VX_HOBJ hRec, VX_HOBJ* phResult) {
  VX_HOBJ hResult = *phResult;
  VX_ERROR err = ex_best_words(hResult, (char*)user, 256);
  if (err) return err;
  /* Adapt on hypothesis 0; an empty result chooses nothing. */
  if (((char*)user)[0] == 0) return VX_OK;
  err = vx_RecSetAdaptationResult(hRec, hResult, 0);
  return err ? ex_fail("vx_RecSetAdaptationResult", err) : VX_OK;
}

static int file_exists(const char* path) {
  FILE* f = fopen(path, "rb");
  if (f != NULL) fclose(f);
  return f != NULL;
}

/* Loads (load non-zero) or saves one state of the model. */
static VX_ERROR move_state(VX_HOBJ hAcMod, const char* path, int speaker, int load) {
  VX_ERROR err, closed;
  if (load) {
    VX_STREAM_IN in;
    err = vx_StreamInOpenFile(path, &ex_heap, NULL, &in);
    if (err) return ex_fail("vx_StreamInOpenFile", err);
    /* The speaker profile's reader takes stream parameters: any non-null
     * pointer for a stream that takes none. */
    err = speaker ? vx_AcModSetSpeakerProfile(hAcMod, in.pFuncs, in.pInst, &in, 0)
                  : vx_EnvAdaptReset(hAcMod, in.pFuncs, in.pInst, NULL, 0);
    vx_StreamInClose(&in);
    return err ? ex_fail(speaker ? "vx_AcModSetSpeakerProfile" : "vx_EnvAdaptReset", err) : VX_OK;
  } else {
    VX_STREAM_OUT out;
    err = vx_StreamOutOpenFile(path, &ex_heap, NULL, &out);
    if (err) return ex_fail("vx_StreamOutOpenFile", err);
    err = speaker ? vx_AcModArchiveSpeakerProfile(hAcMod, out.pFuncs, out.pInst, NULL, 0)
                  : vx_EnvAdaptArchive(hAcMod, out.pFuncs, out.pInst, NULL, 0);
    if (err) ex_fail(speaker ? "vx_AcModArchiveSpeakerProfile" : "vx_EnvAdaptArchive", err);
    /* Closing completes the file. */
    closed = vx_StreamOutClose(&out);
    if (closed && !err) err = ex_fail("vx_StreamOutClose", closed);
    return err;
  }
}

int main(int argc, char** argv) {
  ExSession s;
  VX_HOBJ hAcMod = vx_GetNullObj(), hCtx = vx_GetNullObj();
  int16_t* samples = NULL;
  size_t count = 0;
  uint32_t rate = 0, adapted = 0;
  char speaker[512], env[512], words[256] = "";
  int loaded, ok;
  VX_ERROR err;
  if (argc != 5 || strlen(argv[4]) > 400) {
    fprintf(stderr, "usage: adaptation MODEL CONTEXT AUDIO.wav STATE-PREFIX\n");
    return 2;
  }
  sprintf(speaker, "%s.speaker", argv[4]);
  sprintf(env, "%s.env", argv[4]);
  if (!ex_read_wav(argv[3], &samples, &count, &rate)) return 3;
  err = ex_start(&s);
  if (!err) err = ex_load_acmod(&s, argv[1], &hAcMod);
  if (!err) err = ex_load_ctx(&s, argv[2], hAcMod, &hCtx);
  loaded = file_exists(speaker) && file_exists(env);
  if (!err && loaded) err = move_state(hAcMod, speaker, 1, 1);
  if (!err && loaded) err = move_state(hAcMod, env, 0, 1);
  if (!err) printf("loaded: %s\n", loaded ? "yes" : "no");
  if (!err && (err = vx_AcModGetAccumSpeakerProfileAdaptTime(hAcMod, &adapted)) != VX_OK)
    ex_fail("vx_AcModGetAccumSpeakerProfileAdaptTime", err);
  if (!err) printf("adapted ms before: %u\n", (unsigned)adapted);
  if (!err) err = ex_recognize(&s, hAcMod, &hCtx, 1, samples, count, rate, NULL, 0, adapt_on_best, words);
  if (!err) printf("best: %s\n", words);
  if (!err && (err = vx_AcModGetAccumSpeakerProfileAdaptTime(hAcMod, &adapted)) != VX_OK)
    ex_fail("vx_AcModGetAccumSpeakerProfileAdaptTime", err);
  if (!err) printf("adapted ms after: %u\n", (unsigned)adapted);
  if (!err) err = move_state(hAcMod, speaker, 1, 0);
  if (!err) err = move_state(hAcMod, env, 0, 0);

  vx_ObjClose(&hCtx);
  vx_ObjClose(&hAcMod);
  free(samples);
  ok = ex_stop(&s);
  return err || !ok ? 4 : 0;
}
