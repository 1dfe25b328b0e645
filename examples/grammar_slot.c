/* A grammar with a slot filled at run time, and rules switched on and off.
 *
 * The application writes the grammar itself as an intermediate compiled
 * grammar (ICF, docs/icf-format.md) in memory:
 *
 *   <move>   = go <direction>        <direction>: a slot, empty in the ICF
 *   <answer> = yes | no
 *
 * with the words' pronunciations in the model's speech units, their
 * orthographies in the ICF's string sections and the rules and the slot in
 * its BNF+ section. vx_CreateFstCtxFromIcf compiles it into a context
 * stream for the model, which vx_CreateCtx loads. A word list ("left",
 * "right", "up", "down") fills the slot; then the file is recognised twice:
 * with both rules on, and with <move> switched off.
 *
 * Usage: grammar_slot MODEL WORDS AUDIO.wav
 * WORDS as for word_list (tools/default-model/speech/command.words).
 * The context names its rules and slots "grammar#name" (the name without
 * its brackets). Prints "rules: ..." and "slots: ..." (those names),
 * "fields: none", then for the first recognition "best: WORDS", "rule:
 * RULE", "slot commands#direction: WORDS" and "hypothesis I: WORDS" per
 * hypothesis, for the second "answer only: RULE" (the best hypothesis'
 * rule, "none" without one); exits 0 on success. */
#include <stdio.h>
#include <stdlib.h>

#include "example_common.h"
#include "icf_writer.h"
#include "orvex/vx_context.h"
#include "orvex/vx_result.h"

/* ---- the grammar ------------------------------------------------------------------ */

/* Word ids of the word network. */
enum { W_START, W_STOP, W_MOVE, W_GO, W_OPEN, W_CLOSE, W_ANSWER, W_YES, W_NO, NBR_WORDS };

static const uint32_t startNext[] = {W_MOVE, W_ANSWER}, moveNext[] = {W_GO}, goNext[] = {W_OPEN},
                      stopNext[] = {W_STOP}, answerNext[] = {W_YES, W_NO};

/* The slot's opening word has no successor and nothing leads to its
 * closing word: the slot's content goes in between at run time. */
static const IcfWord words[NBR_WORDS] = {
    {NULL, startNext, 2},  /* start */
    {NULL, NULL, 0},       /* stop */
    {NULL, moveNext, 1},   /* <move> */
    {"go", goNext, 1},
    {NULL, NULL, 0},       /* <direction> opens */
    {NULL, stopNext, 1},   /* <direction> closes */
    {NULL, answerNext, 2}, /* <answer> */
    {"yes", stopNext, 1},
    {"no", stopNext, 1},
};
static const IcfSlot slots[] = {{"<direction>", W_OPEN, W_CLOSE}};
static const IcfRule rules[] = {{"<move>", W_MOVE}, {"<answer>", W_ANSWER}};
static const IcfGrammar grammar = {"commands", words, NBR_WORDS, slots, 1, rules, 2, 0};

/* ---- what the grammar offers ---------------------------------------------------------- */

static VX_ERROR print_rules_and_slots(VX_HOBJ hGrammar) {
  const char** names = NULL;
  uint32_t n = 0, i;
  VX_ERROR err;
  /* Kind 2: the activatable rules. */
  err = vx_ActivatableFetchRules(hGrammar, 2, &names, &n);
  if (err) return ex_fail("vx_ActivatableFetchRules", err);
  printf("rules:");
  for (i = 0; i < n; ++i) printf(" %s", names[i]);
  printf("\n");
  err = vx_ActivatableReturnRules(hGrammar, names);
  if (err) return ex_fail("vx_ActivatableReturnRules", err);
  err = vx_HostCtxFetchSlots(hGrammar, &names, &n);
  if (err) return ex_fail("vx_HostCtxFetchSlots", err);
  printf("slots:");
  for (i = 0; i < n; ++i) printf(" %s", names[i]);
  printf("\n");
  err = vx_HostCtxReturnSlots(hGrammar, names);
  if (err) return ex_fail("vx_HostCtxReturnSlots", err);
  /* An ICF declares no fields: its grammar is not a field grammar, which
   * the field functions refuse as an argument error naming "hFieldCtx". */
  err = vx_FieldCtxFetchFields(hGrammar, 7, &names, &n);
  if (err == (VX_ERR_BASE | VX_ERRKIND_ARG)) {
    printf("fields: none\n");
    return VX_OK;
  }
  if (err) return ex_fail("vx_FieldCtxFetchFields", err);
  printf("fields: %u\n", (unsigned)n);
  err = vx_FieldCtxReturnFields(hGrammar, names);
  return err ? ex_fail("vx_FieldCtxReturnFields", err) : VX_OK;
}

/* The context names a rule or slot "grammar#name", the name without its
 * brackets. */
#define SLOT "commands#direction"

/* ---- results -------------------------------------------------------------------------- */

typedef struct Outcome {
  int full; /* 1: print everything; 0: the best hypothesis' rule alone */
} Outcome;

static VX_ERROR print_result(void* user, VX_HOBJ hRec, VX_HOBJ* phResult) {
  const Outcome* o = (const Outcome*)user;
  VX_HOBJ hResult = *phResult;
  const char* rule = NULL;
  char* words = NULL;
  uint32_t nbr = 0, once = 0, first = 0, last = 0, i;
  VX_ERROR err;
  (void)hRec;
  err = vx_NBestResultGetNbrHypotheses(hResult, &nbr);
  if (err) return ex_fail("vx_NBestResultGetNbrHypotheses", err);
  if (nbr > 0 && (err = vx_NBestResultBorrowStartRule(hResult, 0, &rule)) != VX_OK)
    return ex_fail("vx_NBestResultBorrowStartRule", err);
  if (!o->full) {
    printf("answer only: %s\n", rule != NULL ? rule : "none");
    return VX_OK;
  }
  if (nbr == 0) {
    printf("best: none\n");
    return VX_OK;
  }
  err = vx_NBestResultFetchWords(hResult, 0, &words);
  if (err) return ex_fail("vx_NBestResultFetchWords", err);
  printf("best: %s\n", words != NULL ? words : "");
  vx_NBestResultReturnWords(hResult, words);
  printf("rule: %s\n", rule != NULL ? rule : "none");
  /* The slot's words: a tag named after the slot around them. */
  err = vx_NBestResultGetWordSequenceOfSlot(hResult, 0, SLOT, &once, &first, &last);
  if (err) return ex_fail("vx_NBestResultGetWordSequenceOfSlot", err);
  if (once && last >= first) {
    err = vx_NBestResultFetchOrthographyOfWordSequence(hResult, 0, first, last, &words);
    if (err) return ex_fail("vx_NBestResultFetchOrthographyOfWordSequence", err);
    printf("slot %s: %s\n", SLOT, words != NULL ? words : "");
    vx_NBestResultReturnOrthographyOfWordSequence(hResult, words);
  } else {
    printf("slot %s: none\n", SLOT);
  }
  for (i = 0; i < nbr; ++i) {
    err = vx_NBestResultFetchWords(hResult, i, &words);
    if (err) return ex_fail("vx_NBestResultFetchWords", err);
    printf("hypothesis %u: %s\n", (unsigned)i, words != NULL ? words : "");
    vx_NBestResultReturnWords(hResult, words);
  }
  return VX_OK;
}

int main(int argc, char** argv) {
  static const char* const directions[] = {"left", "right", "up", "down"};
  ExSession s;
  ExLexicon lex;
  unsigned char* icf = NULL;
  size_t icfSize = 0;
  Outcome outcome;
  VX_HOBJ hAcMod = vx_GetNullObj(), hGrammar = vx_GetNullObj(), hList = vx_GetNullObj();
  int16_t* samples = NULL;
  size_t count = 0;
  uint32_t rate = 0, can = 0, i;
  VX_ERROR err;
  int ok;
  if (argc != 4) {
    fprintf(stderr, "usage: grammar_slot MODEL WORDS AUDIO.wav\n");
    return 2;
  }
  if (!ex_read_lexicon(argv[2], &lex) || !ex_read_wav(argv[3], &samples, &count, &rate)) return 3;
  err = ex_start(&s);
  if (!err) err = ex_load_acmod(&s, argv[1], &hAcMod);
  if (!err) err = ex_write_icf(hAcMod, &lex, &grammar, &icf, &icfSize);
  if (!err) err = ex_load_icf(&s, hAcMod, icf, icfSize, &hGrammar);
  if (!err) err = print_rules_and_slots(hGrammar);

  /* The slot's content: a committed word list with strings and user ids. */
  if (!err && (err = vx_CreateEmptyListCtx(s.hAsr, hAcMod, VX_LISTCTX_STRINGS_KEEP_IDS, VX_USERID_RANGE_32,
                                           &hList)) != VX_OK)
    ex_fail("vx_CreateEmptyListCtx", err);
  for (i = 0; !err && i < sizeof(directions) / sizeof(directions[0]); ++i)
    err = ex_list_add_phrase(hList, &lex, directions[i], i + 1);
  if (!err && (err = vx_ListCtxCommit(hList)) != VX_OK) ex_fail("vx_ListCtxCommit", err);
  if (!err && (err = vx_HostCtxCanSetCtx(hGrammar, hList, &can)) != VX_OK) ex_fail("vx_HostCtxCanSetCtx", err);
  if (!err && !can) {
    fprintf(stderr, "the list cannot fill the slot\n");
    err = VX_ERR_BASE | VX_ERRKIND_ARG;
  }
  if (!err && (err = vx_HostCtxSetCtx(hGrammar, SLOT, hList)) != VX_OK) ex_fail("vx_HostCtxSetCtx", err);

  /* Both rules on. */
  if (!err && (err = vx_ActivatableActivateAllRules(hGrammar)) != VX_OK) ex_fail("vx_ActivatableActivateAllRules", err);
  if (!err && (err = vx_ConfigSetParam(hGrammar, VX_PARAM_CTX_MAX_NBEST, 3)) != VX_OK) ex_fail("vx_ConfigSetParam", err);
  outcome.full = 1;
  if (!err) err = ex_recognize(&s, hAcMod, &hGrammar, 1, samples, count, rate, NULL, 0, print_result, &outcome);

  /* <move> off: only <answer> can match now. */
  if (!err && (err = vx_ActivatableDeactivateRule(hGrammar, "commands#move")) != VX_OK)
    ex_fail("vx_ActivatableDeactivateRule", err);
  outcome.full = 0;
  if (!err) err = ex_recognize(&s, hAcMod, &hGrammar, 1, samples, count, rate, NULL, 0, print_result, &outcome);

  /* The slot lets go of the list before either is closed. */
  if (!vx_ObjIsNull(hGrammar)) {
    VX_ERROR cleared = vx_HostCtxClearCtx(hGrammar, SLOT);
    if (cleared && !err) err = ex_fail("vx_HostCtxClearCtx", cleared);
  }
  vx_ObjClose(&hGrammar);
  vx_ObjClose(&hList);
  vx_ObjClose(&hAcMod);
  free(icf);
  free(samples);
  ok = ex_stop(&s);
  return err || !ok ? 4 : 0;
}
