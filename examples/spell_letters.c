/* Spelling: letters recognised by a first-pass spelling context, then
 * matched against a list of names by the spell engine.
 *
 * The bundled command model has no letters of the alphabet, but it knows
 * the digits: here each digit word stands for a letter, its text the figure
 * ("six" is the letter "6") and its transcription the word file's. Steps:
 *
 *   1. vx_CreateSpellCtxFromLetters: a spelling context from those letters;
 *   2. the file recognised with it: a spelled-letters result, its segments
 *      (one per spoken letter, best alternative first);
 *   3. a spell tree of names made of figures, a spell engine with the tree
 *      active, the recognised letters added, the best names fetched.
 *
 * Then the same digits through an ICF the program writes
 * (docs/icf-format.md): start (spoken as the model's silence) -> the null
 * entry word of rule <digits> -> every digit; each digit -> every digit and
 * the stop word. vx_CreateLexTreeCtxFromIcf compiles it into a lexical-tree
 * context, which recognises the file once more.
 *
 * Usage: spell_letters MODEL WORDS AUDIO.wav
 * WORDS: the model's word file (tools/default-model/speech/command.words).
 * Prints "segment I: LETTER" per segment ("-" for one without letters),
 * "letters: LETTERS", "name I: NAME (id ID)" per ranked name, "best name:
 * NAME" ("none" without one) and "lexical tree: WORDS"; exits 0 on
 * success. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "example_common.h"
#include "icf_writer.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_context.h"
#include "orvex/vx_result.h"
#include "orvex/vx_spell.h"

#define NBR_DIGITS 10
static const char* const digitWords[NBR_DIGITS] = {"zero", "one",   "two",   "three", "four",
                                                   "five", "six", "seven", "eight", "nine"};
static const char* const figures[NBR_DIGITS] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};

/* The names the spelling is matched against: the spoken one, some that
 * differ from it by a letter or by their order, and others, together
 * using every figure. */
#define NBR_NAMES 7
static const char* const names[NBR_NAMES] = {"6188", "6183", "6181", "1688", "4711", "2093", "5970"};

/* ---- step 1: the spelling context ------------------------------------------------- */

static VX_ERROR spell_ctx_from_letters(const ExSession* s, VX_HOBJ hAcMod, const ExLexicon* lex, VX_HOBJ* phCtx) {
  VX_TERMINAL letters[NBR_DIGITS];
  VX_TRANSCRIPTION trans[NBR_DIGITS];
  uint32_t status[3] = {0, 0, 0}, d;
  VX_ERROR err;
  for (d = 0; d < NBR_DIGITS; ++d) {
    int i = ex_find_word(lex, digitWords[d]);
    if (i < 0) return VX_ERR_BASE | VX_ERRKIND_ARG;
    /* The model maps the phonetic text to its speech units; the size
     * counts the terminating NUL. */
    trans[d].type = VX_TRANSTYPE_PHONETIC;
    trans[d].pData = lex->transcription[i];
    trans[d].Size = (uint32_t)strlen(lex->transcription[i]) + 1;
    letters[d].szOrthography = figures[d];
    letters[d].userId = d;
    letters[d].pTranscriptions = &trans[d];
    letters[d].nbrTranscriptions = 1;
  }
  err = vx_CreateSpellCtxFromLetters(s->hAsr, hAcMod, letters, NBR_DIGITS, status, phCtx);
  if (err) return ex_fail("vx_CreateSpellCtxFromLetters", err);
  /* A letter whose transcription the model cannot take is reported in
   * the status, and no context is made. */
  if (status[0] != 1) {
    fprintf(stderr, "letter %u: transcription %u cannot be used\n", (unsigned)status[1], (unsigned)status[2]);
    return VX_ERR_BASE | VX_ERRKIND_ARG;
  }
  return VX_OK;
}

/* ---- step 2: the spelled letters ---------------------------------------------------- */

/* Keeps the spelled-letters result past the event for the spell engine. */
static VX_ERROR keep_result(void* user, VX_HOBJ hRec, VX_HOBJ* phResult) {
  VX_HOBJ* kept = (VX_HOBJ*)user;
  (void)hRec;
  if (!vx_ObjIsNull(*kept)) vx_ObjClose(kept);
  *kept = *phResult;
  *phResult = vx_GetNullObj();
  return VX_OK;
}

static VX_ERROR print_segments(VX_HOBJ hResult) {
  VX_SPELLEDLETTERS_SEGMENT* segments = NULL;
  uint32_t n = 0, i;
  char letters[64];
  size_t used = 0;
  VX_ERROR err = vx_SpelledLettersResultFetchSegments(hResult, &segments, &n);
  if (err) return ex_fail("vx_SpelledLettersResultFetchSegments", err);
  letters[0] = 0;
  for (i = 0; i < n; ++i) {
    /* A segment's letters are its alternatives, the best first. */
    const char* best = segments[i].nbrLetters > 0 ? segments[i].pLetters[0].szLetter : "-";
    printf("segment %u: %s\n", (unsigned)i, best);
    if (segments[i].nbrLetters > 0 && used + strlen(best) < sizeof(letters)) {
      strcpy(letters + used, best);
      used += strlen(best);
    }
  }
  printf("letters: %s\n", letters);
  err = vx_SpelledLettersResultReturnSegments(hResult, segments);
  return err ? ex_fail("vx_SpelledLettersResultReturnSegments", err) : VX_OK;
}

/* ---- step 3: names -------------------------------------------------------------------- */

static VX_ERROR match_names(const ExSession* s, VX_HOBJ hResult) {
  VX_HOBJ hTree = vx_GetNullObj(), hEng = vx_GetNullObj();
  uint32_t ids[2 * NBR_NAMES], i, nbr = 3;
  VX_SPELL_RESULT* results = NULL;
  int active = 0;
  VX_ERROR err;
  /* Ids as (high, low) pairs: the name's number from 1. */
  for (i = 0; i < NBR_NAMES; ++i) {
    ids[2 * i] = 0;
    ids[2 * i + 1] = i + 1;
  }
  err = vx_CreateEmptySpellTree(s->hAsr, NBR_NAMES, 32, &hTree);
  if (err) ex_fail("vx_CreateEmptySpellTree", err);
  if (!err && (err = vx_SpellTreeAddNames(hTree, ids, names, NBR_NAMES)) != VX_OK) ex_fail("vx_SpellTreeAddNames", err);
  if (!err && (err = vx_CreateSpellEngine(s->hAsr, &hEng)) != VX_OK) ex_fail("vx_CreateSpellEngine", err);
  if (!err && (err = vx_SpellEngineActivateTree(hEng, hTree)) != VX_OK) ex_fail("vx_SpellEngineActivateTree", err);
  active = !err;
  if (!err && (err = vx_SpellEngineAddRecogResult(hEng, hResult)) != VX_OK)
    ex_fail("vx_SpellEngineAddRecogResult", err);
  /* Whole names (not partial), with their texts, the best three at most. */
  if (!err && (err = vx_SpellEngineFetchResult(hEng, 0, 1, &results, &nbr)) != VX_OK)
    ex_fail("vx_SpellEngineFetchResult", err);
  if (!err) {
    for (i = 0; i < nbr; ++i)
      printf("name %u: %s (id %u)\n", (unsigned)i, results[i].szName, (unsigned)results[i].idLow);
    printf("best name: %s\n", nbr > 0 ? results[0].szName : "none");
    err = vx_SpellEngineReturnResult(hEng, results);
    if (err) ex_fail("vx_SpellEngineReturnResult", err);
  }
  /* The tree can change, and be closed, once the engine lets go of it. */
  if (active) {
    VX_ERROR undo = vx_SpellEngineDeactivateTree(hEng, hTree);
    if (undo && !err) err = ex_fail("vx_SpellEngineDeactivateTree", undo);
  }
  vx_ObjClose(&hEng);
  vx_ObjClose(&hTree);
  return err;
}

/* ---- the same digits through a lexical tree from an ICF ------------------------------- */

/* Word ids: start, stop, the rule's null entry word, the ten digits. */
enum { W_START, W_STOP, W_ENTRY, W_DIGIT0, NBR_WORDS = W_DIGIT0 + NBR_DIGITS };

/* Every digit leads to every digit and to the stop word. */
static const uint32_t startNext[] = {W_ENTRY},
                      digitNext[] = {W_DIGIT0,     W_DIGIT0 + 1, W_DIGIT0 + 2, W_DIGIT0 + 3,
                                     W_DIGIT0 + 4, W_DIGIT0 + 5, W_DIGIT0 + 6, W_DIGIT0 + 7,
                                     W_DIGIT0 + 8, W_DIGIT0 + 9, W_STOP};

static VX_ERROR recognize_lextree(const ExSession* s, VX_HOBJ hAcMod, const ExLexicon* lex, const int16_t* samples,
                                  size_t count, uint32_t rate) {
  static const IcfRule rules[] = {{"<digits>", W_ENTRY}};
  IcfWord words[NBR_WORDS];
  IcfGrammar grammar;
  unsigned char* icf = NULL;
  size_t icfSize = 0;
  VX_HOBJ hCtx = vx_GetNullObj(), hResult = vx_GetNullObj();
  char best[256];
  uint32_t d;
  VX_ERROR err;
  /* The start word is spoken as silence: every utterance of a lexical tree
   * begins there. The entry word is a null word; the stop word takes no
   * pronunciation. */
  words[W_START].orthography = NULL;
  words[W_START].next = startNext;
  words[W_START].nbrNext = 1;
  words[W_STOP].orthography = NULL;
  words[W_STOP].next = NULL;
  words[W_STOP].nbrNext = 0;
  words[W_ENTRY].orthography = NULL;
  words[W_ENTRY].next = digitNext;
  words[W_ENTRY].nbrNext = NBR_DIGITS;
  for (d = 0; d < NBR_DIGITS; ++d) {
    words[W_DIGIT0 + d].orthography = digitWords[d];
    words[W_DIGIT0 + d].next = digitNext;
    words[W_DIGIT0 + d].nbrNext = NBR_DIGITS + 1;
  }
  grammar.name = "digits";
  grammar.words = words;
  grammar.nbrWords = NBR_WORDS;
  grammar.slots = NULL;
  grammar.nbrSlots = 0;
  grammar.rules = rules;
  grammar.nbrRules = 1;
  grammar.silenceStart = 1;
  err = ex_write_icf(hAcMod, lex, &grammar, &icf, &icfSize);
  if (!err) err = ex_load_lextree_icf(s, hAcMod, icf, icfSize, &hCtx);
  free(icf);
  if (!err) err = ex_recognize(s, hAcMod, &hCtx, 1, samples, count, rate, NULL, 0, keep_result, &hResult);
  if (!err && vx_ObjIsNull(hResult)) {
    fprintf(stderr, "the lexical tree gave no result\n");
    err = VX_ERR_BASE | VX_ERRKIND_DATA;
  }
  if (!err) err = ex_best_words(hResult, best, sizeof(best));
  if (!err) printf("lexical tree: %s\n", best);
  vx_ObjClose(&hResult);
  vx_ObjClose(&hCtx);
  return err;
}

int main(int argc, char** argv) {
  ExSession s;
  ExLexicon lex;
  VX_HOBJ hAcMod = vx_GetNullObj(), hSpell = vx_GetNullObj(), hResult = vx_GetNullObj();
  int16_t* samples = NULL;
  size_t count = 0;
  uint32_t rate = 0;
  VX_ERROR err;
  int ok;
  if (argc != 4) {
    fprintf(stderr, "usage: spell_letters MODEL WORDS AUDIO.wav\n");
    return 2;
  }
  if (!ex_read_lexicon(argv[2], &lex) || !ex_read_wav(argv[3], &samples, &count, &rate)) return 3;
  err = ex_start(&s);
  if (!err) err = ex_load_acmod(&s, argv[1], &hAcMod);
  if (!err) err = spell_ctx_from_letters(&s, hAcMod, &lex, &hSpell);
  if (!err) err = ex_recognize(&s, hAcMod, &hSpell, 1, samples, count, rate, NULL, 0, keep_result, &hResult);
  if (!err && vx_ObjIsNull(hResult)) {
    fprintf(stderr, "the spelling context gave no result\n");
    err = VX_ERR_BASE | VX_ERRKIND_DATA;
  }
  if (!err) err = print_segments(hResult);
  if (!err) err = match_names(&s, hResult);
  /* The result goes before the context that made it. */
  vx_ObjClose(&hResult);
  vx_ObjClose(&hSpell);
  if (!err) err = recognize_lextree(&s, hAcMod, &lex, samples, count, rate);
  vx_ObjClose(&hAcMod);
  free(samples);
  ok = ex_stop(&s);
  return err || !ok ? 4 : 0;
}
