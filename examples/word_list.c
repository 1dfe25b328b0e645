/* Word lists: an empty list context, alternatives added as sequences of
 * terminals (orthography, user id, phonetic transcriptions in the model's
 * alphabet), committed and recognised; then one alternative removed, another
 * added, committed again and recognised again: the list is edited between
 * recognitions, never while a recognizer holds it.
 *
 * Usage: word_list MODEL WORDS AUDIO.wav
 * WORDS holds lines "orthography TAB transcription" ('#' starts a comment),
 * such as tools/default-model/speech/command.words. The list is first
 * "six one eight eight", "one two three" and "yes", then "six one eight
 * eight" gives way to "six one eight". Prints "before: WORDS" and
 * "after: WORDS"; exits 0 on success. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "example_common.h"
#include "orvex/vx_context.h"
#include "orvex/vx_result.h"

/* Removes the alternative equal to the text: terminals name words by
 * orthography and user id and carry no transcriptions. */
static VX_ERROR remove_phrase(VX_HOBJ hList, const char* text, uint32_t userId, uint32_t* pRemoved) {
  VX_GRM_TERMINAL terms[8];
  char copy[128];
  char* word;
  uint32_t n = 0;
  VX_ERROR err;
  strcpy(copy, text);
  memset(terms, 0, sizeof(terms));
  for (word = strtok(copy, " "); word != NULL && n < 8; word = strtok(NULL, " ")) terms[n++].szOrthography = word;
  terms[n - 1].userIdLow = userId;
  err = vx_ListCtxRemoveAlternative(hList, terms, n, 0, pRemoved);
  return err ? ex_fail("vx_ListCtxRemoveAlternative", err) : VX_OK;
}

static VX_ERROR keep_words(void* user, VX_HOBJ hRec, VX_HOBJ* phResult) {
  VX_HOBJ hResult = *phResult;
  (void)hRec;
  return ex_best_words(hResult, (char*)user, 256);
}

int main(int argc, char** argv) {
  ExSession s;
  ExLexicon lex;
  VX_HOBJ hAcMod = vx_GetNullObj(), hList = vx_GetNullObj();
  int16_t* samples = NULL;
  size_t count = 0;
  uint32_t rate = 0, removed = 0, has = 0;
  char words[256] = "";
  VX_ERROR err;
  int ok;
  if (argc != 4) {
    fprintf(stderr, "usage: word_list MODEL WORDS AUDIO.wav\n");
    return 2;
  }
  if (!ex_read_lexicon(argv[2], &lex)) {
    fprintf(stderr, "%s: no words\n", argv[2]);
    return 3;
  }
  if (!ex_read_wav(argv[3], &samples, &count, &rate)) return 3;
  err = ex_start(&s);
  if (!err) err = ex_load_acmod(&s, argv[1], &hAcMod);
  /* A list that keeps orthographies and a table of user ids. */
  if (!err) err = vx_CreateEmptyListCtx(s.hAsr, hAcMod, VX_LISTCTX_STRINGS_KEEP_IDS, VX_USERID_RANGE_32, &hList);
  if (err && !vx_ObjIsNull(hAcMod)) ex_fail("vx_CreateEmptyListCtx", err);
  if (!err) err = ex_list_add_phrase(hList, &lex, "six one eight eight", 6188);
  if (!err) err = ex_list_add_phrase(hList, &lex, "one two three", 123);
  if (!err) err = ex_list_add_phrase(hList, &lex, "yes", 1);
  if (!err && (err = vx_ListCtxCommit(hList)) != VX_OK) ex_fail("vx_ListCtxCommit", err);
  if (!err) err = ex_recognize(&s, hAcMod, &hList, 1, samples, count, rate, NULL, 0, keep_words, words);
  if (!err) printf("before: %s\n", words);

  /* Edit: out with one alternative, in with another, and commit again. */
  if (!err) err = remove_phrase(hList, "six one eight eight", 6188, &removed);
  if (!err) printf("removed: %u\n", (unsigned)removed);
  if (!err) err = ex_list_add_phrase(hList, &lex, "six one eight", 618);
  if (!err && (err = vx_ListCtxCommit(hList)) != VX_OK) ex_fail("vx_ListCtxCommit", err);
  if (!err && (err = vx_ListCtxHasUserID(hList, 0, 618, &has)) != VX_OK) ex_fail("vx_ListCtxHasUserID", err);
  if (!err) printf("has 618: %u\n", (unsigned)has);
  if (!err) err = ex_recognize(&s, hAcMod, &hList, 1, samples, count, rate, NULL, 0, keep_words, words);
  if (!err) printf("after: %s\n", words);

  vx_ObjClose(&hList);
  vx_ObjClose(&hAcMod);
  free(samples);
  ok = ex_stop(&s);
  return err || !ok ? 4 : 0;
}
