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
#include <string.h>

#include "example_common.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_context.h"
#include "orvex/vx_result.h"
#include "orvex/vx_stream.h"

/* ---- bytes ---------------------------------------------------------------------- */

/* A growing little-endian byte buffer; a failed allocation is remembered
 * and the buffer then refuses everything. */
typedef struct Buf {
  unsigned char* p;
  size_t n, cap;
  int failed;
} Buf;

static void put_bytes(Buf* b, const void* data, size_t size) {
  if (b->failed) return;
  if (b->n + size > b->cap) {
    size_t cap = b->cap ? b->cap : 256;
    unsigned char* p;
    while (cap < b->n + size) cap *= 2;
    p = (unsigned char*)realloc(b->p, cap);
    if (p == NULL) {
      b->failed = 1;
      return;
    }
    b->p = p;
    b->cap = cap;
  }
  memcpy(b->p + b->n, data, size);
  b->n += size;
}
static void put_u16(Buf* b, uint32_t v) {
  unsigned char x[2];
  x[0] = (unsigned char)v;
  x[1] = (unsigned char)(v >> 8);
  put_bytes(b, x, 2);
}
static void put_u32(Buf* b, uint32_t v) {
  put_u16(b, v & 0xFFFFu);
  put_u16(b, v >> 16);
}
/* Pads with the byte to a multiple of 4. */
static void pad4(Buf* b, unsigned char with) {
  while (!b->failed && b->n % 4 != 0) put_bytes(b, &with, 1);
}
static void set_u32(Buf* b, size_t at, uint32_t v) {
  if (b->failed) return;
  b->p[at] = (unsigned char)v;
  b->p[at + 1] = (unsigned char)(v >> 8);
  b->p[at + 2] = (unsigned char)(v >> 16);
  b->p[at + 3] = (unsigned char)(v >> 24);
}

/* CRC-32 as in zlib (reflected polynomial 0xEDB88320). */
static uint32_t crc32(const unsigned char* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  size_t i;
  int k;
  for (i = 0; i < n; ++i) {
    c ^= p[i];
    for (k = 0; k < 8; ++k) c = c & 1u ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

/* ---- block streams (docs/stream-format.md) ------------------------------------------ */

typedef struct Section {
  uint32_t id, version;
  const Buf* payload;
} Section;

/* A typed block stream: header, the dependency (none when depText is
 * null), the sections, and the CRC of all that. */
static void put_block(Buf* out, uint32_t type, uint32_t version, uint32_t depType, const char* depText,
                      const Section* sections, uint32_t nbrSections) {
  const size_t start = out->n;
  uint32_t i;
  put_u32(out, 0x53425856u); /* "VXBS" */
  put_u32(out, 1);           /* the stream carries a block type */
  put_u32(out, type);
  put_u32(out, version);
  put_u32(out, nbrSections); /* declared section count */
  put_u32(out, depText != NULL ? 1u : 0u);
  put_u32(out, 0); /* no user data */
  put_u32(out, nbrSections);
  put_u32(out, 0); /* content size, set below */
  if (depText != NULL) {
    put_u32(out, depType);
    put_u32(out, (uint32_t)strlen(depText));
    put_bytes(out, depText, strlen(depText));
    pad4(out, 0);
  }
  for (i = 0; i < nbrSections; ++i) {
    put_u32(out, sections[i].id);
    put_u32(out, sections[i].version);
    put_u32(out, (uint32_t)sections[i].payload->n);
    put_bytes(out, sections[i].payload->p, sections[i].payload->n);
    pad4(out, 0);
  }
  set_u32(out, start + 32, (uint32_t)(out->n - start - 36));
  if (!out->failed) put_u32(out, crc32(out->p + start, out->n - start));
}

/* ---- the grammar ------------------------------------------------------------------ */

/* Word ids of the word network. Words without orthography are null words:
 * the start and stop words, the rules' entry words, the slot's opening and
 * closing words. */
enum { W_START, W_STOP, W_MOVE, W_GO, W_OPEN, W_CLOSE, W_ANSWER, W_YES, W_NO, NBR_WORDS };

typedef struct GrammarWord {
  const char* orthography; /* null: a null word */
  uint32_t next[2];        /* successors */
  uint32_t nbrNext;
} GrammarWord;

/* The slot's opening word has no successor and nothing leads to its closing
 * word: the slot's content goes in between at run time. */
static const GrammarWord grammar[NBR_WORDS] = {
    {NULL, {W_MOVE, W_ANSWER}, 2}, /* start */
    {NULL, {0, 0}, 0},             /* stop */
    {NULL, {W_GO, 0}, 1},          /* <move> */
    {"go", {W_OPEN, 0}, 1},
    {NULL, {0, 0}, 0},             /* <direction> opens */
    {NULL, {W_STOP, 0}, 1},        /* <direction> closes */
    {NULL, {W_YES, W_NO}, 2},      /* <answer> */
    {"yes", {W_STOP, 0}, 1},
    {"no", {W_STOP, 0}, 1},
};

/* The speech units of each spoken word's pronunciation. */
typedef struct Pronunciations {
  uint16_t units[NBR_WORDS][32];
  uint32_t nbrUnits[NBR_WORDS];
} Pronunciations;

/* The model's units of the word file's transcription of each spoken word. */
static VX_ERROR find_pronunciations(VX_HOBJ hAcMod, const ExLexicon* lex, Pronunciations* pron) {
  uint32_t w;
  for (w = 0; w < NBR_WORDS; ++w) {
    VX_TRANSCRIPTION phonetic, *units = NULL;
    uint32_t nbr = 0, size;
    int i;
    VX_ERROR err;
    pron->nbrUnits[w] = 0;
    if (grammar[w].orthography == NULL) continue;
    if ((i = ex_find_word(lex, grammar[w].orthography)) < 0) return VX_ERR_BASE | VX_ERRKIND_ARG;
    phonetic.type = VX_TRANSTYPE_PHONETIC;
    phonetic.pData = lex->transcription[i];
    phonetic.Size = (uint32_t)strlen(lex->transcription[i]) + 1;
    err = vx_AcModFetchSpeechUnits(hAcMod, &phonetic, &units, &nbr);
    if (err) return ex_fail("vx_AcModFetchSpeechUnits", err);
    /* A word gives one transcription; none when a symbol is not the model's. */
    size = nbr > 0 ? (units[0].Size & 0x1FFFFu) / 2u : 0u;
    if (size == 0 || size > 32) {
      fprintf(stderr, "'%s': no usable speech units\n", grammar[w].orthography);
      vx_AcModReturnSpeechUnits(hAcMod, units);
      return VX_ERR_BASE | VX_ERRKIND_ARG;
    }
    memcpy(pron->units[w], units[0].pData, size * sizeof(uint16_t));
    pron->nbrUnits[w] = size;
    err = vx_AcModReturnSpeechUnits(hAcMod, units);
    if (err) return ex_fail("vx_AcModReturnSpeechUnits", err);
  }
  return VX_OK;
}

/* The word network's record: one pronunciation per spoken word, none per
 * null word, the successors as the syntax. */
static void put_record(Buf* r, const Pronunciations* pron) {
  uint32_t w, units = 0, prons = 0, links = 0, at;
  size_t i;
  for (w = 0; w < NBR_WORDS; ++w) {
    units += pron->nbrUnits[w];
    prons += pron->nbrUnits[w] > 0 ? 1u : 0u;
    links += grammar[w].nbrNext;
  }
  put_u32(r, 6); /* record version */
  put_u32(r, 0); /* total size, set below */
  for (i = 8; i < 152; i += 4) put_u32(r, 0);
  put_u32(r, units);
  put_u32(r, NBR_WORDS);
  put_u32(r, prons);
  put_u32(r, links);
  put_u32(r, W_START);
  put_u32(r, W_STOP);
  put_u32(r, 0);
  put_u32(r, 0); /* type bits: a word network */
  /* Lexicon: per pronunciation its kind (1: speech units), then its units. */
  for (w = 0; w < NBR_WORDS; ++w) {
    if (pron->nbrUnits[w] == 0) continue;
    put_u16(r, 1);
    for (at = 0; at < pron->nbrUnits[w]; ++at) put_u16(r, pron->units[w][at]);
  }
  if ((units + prons) % 2) put_u16(r, 0);
  /* Begin of words: W + 1 + the index of each word's first pronunciation. */
  for (w = 0, at = 0; w <= NBR_WORDS; ++w) {
    put_u32(r, NBR_WORDS + 1 + at);
    if (w < NBR_WORDS && pron->nbrUnits[w] > 0) at++;
  }
  /* Pronunciation offsets in lexicon entries, then the lexicon's end. */
  for (w = 0, at = 0; w < NBR_WORDS; ++w) {
    if (pron->nbrUnits[w] == 0) continue;
    put_u32(r, at);
    at += 1 + pron->nbrUnits[w];
  }
  put_u32(r, units + prons);
  /* Word properties: none. */
  for (w = 0; w < NBR_WORDS + (NBR_WORDS % 2); ++w) put_u16(r, 0);
  /* Syntax: W + 1 + the index of each word's first successor, then the
   * successors. */
  for (w = 0, at = 0; w <= NBR_WORDS; ++w) {
    put_u32(r, NBR_WORDS + 1 + at);
    if (w < NBR_WORDS) at += grammar[w].nbrNext;
  }
  for (w = 0; w < NBR_WORDS; ++w)
    for (at = 0; at < grammar[w].nbrNext; ++at) put_u32(r, grammar[w].next[at]);
  set_u32(r, 4, (uint32_t)r->n);
}

/* A text of the BNF+ section: NUL-terminated, padded with 0xAA. */
static void put_text(Buf* b, const char* text) {
  put_bytes(b, text, strlen(text) + 1);
  pad4(b, 0xAA);
}

/* BNF+ in its short form: one grammar, its slot (opening and closing word)
 * and its two activatable rules (entry words). */
static void put_bnf(Buf* b) {
  put_u32(b, 0x20000);
  put_u32(b, 1);
  put_text(b, "commands");
  put_u32(b, 1);
  put_text(b, "<direction>");
  put_u32(b, 1);
  put_u32(b, W_OPEN);
  put_u32(b, W_CLOSE);
  put_u32(b, 2);
  put_text(b, "<move>");
  put_u32(b, 1);
  put_u32(b, W_MOVE);
  put_text(b, "<answer>");
  put_u32(b, 1);
  put_u32(b, W_ANSWER);
}

/* The strings: a string-pool stream (string 0 the empty one that null
 * words take) and the key of each word's string. */
static void put_strings(Buf* pool, Buf* keys) {
  Buf archive = {NULL, 0, 0, 0};
  Section s;
  uint32_t w, nbr = 1, key[NBR_WORDS];
  for (w = 0; w < NBR_WORDS; ++w) key[w] = grammar[w].orthography != NULL ? nbr++ : 0u;
  put_u32(&archive, nbr);
  put_u32(&archive, 0);
  for (w = 0; w < NBR_WORDS; ++w) {
    if (grammar[w].orthography == NULL) continue;
    put_u32(&archive, (uint32_t)strlen(grammar[w].orthography));
    put_bytes(&archive, grammar[w].orthography, strlen(grammar[w].orthography));
  }
  s.id = 0x5350A001u;
  s.version = 0x10000u;
  s.payload = &archive;
  put_block(pool, 0x260A66BAu, 0x10000u, 0, NULL, &s, 1);
  pool->failed |= archive.failed;
  free(archive.p);
  for (w = 0; w < NBR_WORDS; ++w) put_u32(keys, key[w]);
}

/* The whole ICF stream for the model. */
static VX_ERROR write_icf(VX_HOBJ hAcMod, const ExLexicon* lex, Buf* icf) {
  Pronunciations pron;
  Buf record = {NULL, 0, 0, 0}, bnf = {NULL, 0, 0, 0}, pool = {NULL, 0, 0, 0}, keys = {NULL, 0, 0, 0};
  Section s[4];
  uint32_t depType = 0;
  const char* depText = NULL;
  VX_ERROR err = find_pronunciations(hAcMod, lex, &pron);
  if (!err && (err = vx_AcModGetDependencyInfo(hAcMod, &depType, &depText)) != VX_OK)
    ex_fail("vx_AcModGetDependencyInfo", err);
  if (!err) {
    put_record(&record, &pron);
    put_bnf(&bnf);
    put_strings(&pool, &keys);
    s[0].id = 0x155B027Fu; /* the record */
    s[0].payload = &record;
    s[1].id = 0x173E3D82u; /* BNF+ */
    s[1].payload = &bnf;
    s[2].id = 0x260A66BAu; /* the string pool, a nested stream */
    s[2].payload = &pool;
    s[3].id = 0x26A7262Bu; /* the words' string keys */
    s[3].payload = &keys;
    s[0].version = s[1].version = s[2].version = s[3].version = 0x10000u;
    put_block(icf, 0x155AFD70u, 0x20000u, depType, depText, s, 4);
    if (record.failed || bnf.failed || pool.failed || keys.failed || icf->failed) err = VX_ERR_BASE | VX_ERRKIND_RESOURCE;
  }
  free(record.p);
  free(bnf.p);
  free(pool.p);
  free(keys.p);
  return err;
}

/* ICF in, context out: the compiled stream in memory, loaded at once. */
static VX_ERROR load_grammar(const ExSession* s, VX_HOBJ hAcMod, const Buf* icf, VX_HOBJ* phCtx) {
  VX_STREAM_IN in;
  VX_STREAM_OUT out;
  const void* bytes = NULL;
  size_t size = 0;
  VX_ERROR err = vx_StreamInOpenMemory(icf->p, icf->n, &ex_heap, NULL, &in);
  if (err) return ex_fail("vx_StreamInOpenMemory", err);
  err = vx_StreamOutOpenMemory(&ex_heap, NULL, &out);
  if (err) ex_fail("vx_StreamOutOpenMemory", err);
  if (!err && (err = vx_CreateFstCtxFromIcf(s->hAsr, in.pFuncs, in.pInst, NULL, 0, hAcMod, out.pFuncs, out.pInst,
                                            NULL, 0)) != VX_OK)
    ex_fail("vx_CreateFstCtxFromIcf", err);
  vx_StreamInClose(&in);
  if (!err && (err = vx_StreamOutBorrowMemory(out, &bytes, &size)) != VX_OK) ex_fail("vx_StreamOutBorrowMemory", err);
  if (!err && (err = vx_StreamInOpenMemory(bytes, size, &ex_heap, NULL, &in)) != VX_OK)
    ex_fail("vx_StreamInOpenMemory", err);
  if (!err) {
    err = vx_CreateCtx(s->hAsr, in.pFuncs, in.pInst, NULL, 0, hAcMod, phCtx);
    if (err) ex_fail("vx_CreateCtx", err);
    vx_StreamInClose(&in);
  }
  vx_StreamOutClose(&out);
  return err;
}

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
  Buf icf = {NULL, 0, 0, 0};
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
  if (!err) err = write_icf(hAcMod, &lex, &icf);
  if (!err) err = load_grammar(&s, hAcMod, &icf, &hGrammar);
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
  free(icf.p);
  free(samples);
  ok = ex_stop(&s);
  return err || !ok ? 4 : 0;
}
