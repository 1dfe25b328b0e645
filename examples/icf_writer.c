/* Writing an ICF in memory and compiling it: see icf_writer.h. */
#include "icf_writer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "orvex/vx_acmod.h"
#include "orvex/vx_context.h"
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

/* ---- the ICF (docs/icf-format.md) ------------------------------------------------- */

/* Units of the longest pronunciation. */
#define MAX_UNITS 32

/* The speech units of each spoken word's pronunciation (none: a null word). */
typedef struct Pronunciations {
  uint16_t units[EX_MAX_WORDS][MAX_UNITS];
  uint32_t nbrUnits[EX_MAX_WORDS];
} Pronunciations;

/* The model's units of the word file's transcription of each spoken word,
 * and the model's silence for a start word spoken as silence. */
static VX_ERROR find_pronunciations(VX_HOBJ hAcMod, const ExLexicon* lex, const IcfGrammar* g,
                                    Pronunciations* pron) {
  uint32_t w;
  for (w = 0; w < g->nbrWords; ++w) {
    const IcfWord* word = &g->words[w];
    VX_TRANSCRIPTION phonetic, *units = NULL;
    uint32_t nbr = 0, size;
    int i;
    VX_ERROR err;
    pron->nbrUnits[w] = 0;
    if (w == 0 && g->silenceStart) {
      err = vx_AcModGetSilenceSpeechUnit(hAcMod, &pron->units[0][0]);
      if (err) return ex_fail("vx_AcModGetSilenceSpeechUnit", err);
      pron->nbrUnits[0] = 1;
      continue;
    }
    if (word->orthography == NULL) continue;
    i = ex_find_word(lex, word->orthography);
    if (i < 0) return VX_ERR_BASE | VX_ERRKIND_ARG;
    phonetic.type = VX_TRANSTYPE_PHONETIC;
    phonetic.pData = lex->transcription[i];
    phonetic.Size = (uint32_t)strlen(lex->transcription[i]) + 1;
    err = vx_AcModFetchSpeechUnits(hAcMod, &phonetic, &units, &nbr);
    if (err) return ex_fail("vx_AcModFetchSpeechUnits", err);
    /* A word gives one transcription of 16-bit unit ids (Size in bytes);
     * none when a symbol is not in the model's alphabet. */
    size = nbr > 0 ? (units[0].Size & 0x1FFFFu) / 2u : 0u;
    if (size == 0 || size > MAX_UNITS) {
      fprintf(stderr, "'%s': no usable speech units\n", word->orthography);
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
static void put_record(Buf* r, const IcfGrammar* g, const Pronunciations* pron) {
  const uint32_t W = g->nbrWords;
  uint32_t w, units = 0, prons = 0, links = 0, at;
  size_t i;
  for (w = 0; w < W; ++w) {
    units += pron->nbrUnits[w];
    prons += pron->nbrUnits[w] > 0 ? 1u : 0u;
    links += g->words[w].nbrNext;
  }
  put_u32(r, 6); /* record version */
  put_u32(r, 0); /* total size, set below */
  for (i = 8; i < 152; i += 4) put_u32(r, 0);
  put_u32(r, units);
  put_u32(r, W);
  put_u32(r, prons);
  put_u32(r, links);
  put_u32(r, 0); /* the start word */
  put_u32(r, 1); /* the stop word */
  put_u32(r, 0);
  put_u32(r, 0); /* type bits: a word network */
  /* Lexicon: per pronunciation its kind (1: speech units), then its units. */
  for (w = 0; w < W; ++w) {
    if (pron->nbrUnits[w] == 0) continue;
    put_u16(r, 1);
    for (at = 0; at < pron->nbrUnits[w]; ++at) put_u16(r, pron->units[w][at]);
  }
  if ((units + prons) % 2) put_u16(r, 0);
  /* Begin of words: W + 1 + the index of each word's first pronunciation. */
  for (w = 0, at = 0; w <= W; ++w) {
    put_u32(r, W + 1 + at);
    if (w < W && pron->nbrUnits[w] > 0) at++;
  }
  /* Pronunciation offsets in lexicon entries, then the lexicon's end. */
  for (w = 0, at = 0; w < W; ++w) {
    if (pron->nbrUnits[w] == 0) continue;
    put_u32(r, at);
    at += 1 + pron->nbrUnits[w];
  }
  put_u32(r, units + prons);
  /* Word properties: 0x20 marks a null word (for the tree builders). */
  for (w = 0; w < W; ++w) put_u16(r, pron->nbrUnits[w] == 0 ? 0x20u : 0u);
  if (W % 2) put_u16(r, 0);
  /* Syntax: W + 1 + the index of each word's first successor, then the
   * successors. */
  for (w = 0, at = 0; w <= W; ++w) {
    put_u32(r, W + 1 + at);
    if (w < W) at += g->words[w].nbrNext;
  }
  for (w = 0; w < W; ++w)
    for (at = 0; at < g->words[w].nbrNext; ++at) put_u32(r, g->words[w].next[at]);
  set_u32(r, 4, (uint32_t)r->n);
}

/* A text of the BNF+ section: NUL-terminated, padded with 0xAA. */
static void put_text(Buf* b, const char* text) {
  put_bytes(b, text, strlen(text) + 1);
  pad4(b, 0xAA);
}

/* BNF+ in its short form: one grammar, its slots (opening and closing
 * word) and its activatable rules (entry word). */
static void put_bnf(Buf* b, const IcfGrammar* g) {
  uint32_t i;
  put_u32(b, 0x20000);
  put_u32(b, 1);
  put_text(b, g->name);
  put_u32(b, g->nbrSlots);
  for (i = 0; i < g->nbrSlots; ++i) {
    put_text(b, g->slots[i].name);
    put_u32(b, 1);
    put_u32(b, g->slots[i].openWord);
    put_u32(b, g->slots[i].closeWord);
  }
  put_u32(b, g->nbrRules);
  for (i = 0; i < g->nbrRules; ++i) {
    put_text(b, g->rules[i].name);
    put_u32(b, 1);
    put_u32(b, g->rules[i].entryWord);
  }
}

/* The strings: a string-pool stream (string 0 the empty one that null
 * words take; no string twice) and the key of each word's string. */
static void put_strings(Buf* pool, Buf* keys, const IcfGrammar* g) {
  Buf archive = {NULL, 0, 0, 0};
  Section s;
  uint32_t w, nbr = 1, key[EX_MAX_WORDS];
  for (w = 0; w < g->nbrWords; ++w) key[w] = g->words[w].orthography != NULL ? nbr++ : 0u;
  put_u32(&archive, nbr);
  put_u32(&archive, 0);
  for (w = 0; w < g->nbrWords; ++w) {
    const char* text = g->words[w].orthography;
    if (text == NULL) continue;
    put_u32(&archive, (uint32_t)strlen(text));
    put_bytes(&archive, text, strlen(text));
  }
  s.id = 0x5350A001u;
  s.version = 0x10000u;
  s.payload = &archive;
  put_block(pool, 0x260A66BAu, 0x10000u, 0, NULL, &s, 1);
  pool->failed |= archive.failed;
  free(archive.p);
  for (w = 0; w < g->nbrWords; ++w) put_u32(keys, key[w]);
}

VX_ERROR ex_write_icf(VX_HOBJ hAcMod, const ExLexicon* lex, const IcfGrammar* grammar, unsigned char** pIcf,
                      size_t* pSize) {
  Pronunciations pron;
  Buf icf = {NULL, 0, 0, 0}, record = {NULL, 0, 0, 0}, bnf = {NULL, 0, 0, 0}, pool = {NULL, 0, 0, 0},
      keys = {NULL, 0, 0, 0};
  Section s[4];
  uint32_t depType = 0;
  const char* depText = NULL;
  VX_ERROR err = VX_OK;
  *pIcf = NULL;
  *pSize = 0;
  if (grammar->nbrWords < 2 || grammar->nbrWords > EX_MAX_WORDS) {
    fprintf(stderr, "a grammar of %u words\n", (unsigned)grammar->nbrWords);
    return VX_ERR_BASE | VX_ERRKIND_ARG;
  }
  err = find_pronunciations(hAcMod, lex, grammar, &pron);
  /* The ICF is made for this model: it carries the model's dependency. */
  if (!err && (err = vx_AcModGetDependencyInfo(hAcMod, &depType, &depText)) != VX_OK)
    ex_fail("vx_AcModGetDependencyInfo", err);
  if (!err) {
    put_record(&record, grammar, &pron);
    put_bnf(&bnf, grammar);
    put_strings(&pool, &keys, grammar);
    s[0].id = 0x155B027Fu; /* the record */
    s[0].payload = &record;
    s[1].id = 0x173E3D82u; /* BNF+ */
    s[1].payload = &bnf;
    s[2].id = 0x260A66BAu; /* the string pool, a nested stream */
    s[2].payload = &pool;
    s[3].id = 0x26A7262Bu; /* the words' string keys */
    s[3].payload = &keys;
    s[0].version = s[1].version = s[2].version = s[3].version = 0x10000u;
    put_block(&icf, 0x155AFD70u, 0x20000u, depType, depText, s, 4);
    if (record.failed || bnf.failed || pool.failed || keys.failed || icf.failed) {
      fprintf(stderr, "out of memory for the ICF\n");
      err = VX_ERR_BASE | VX_ERRKIND_RESOURCE;
    }
  }
  free(record.p);
  free(bnf.p);
  free(pool.p);
  free(keys.p);
  if (err) {
    free(icf.p);
    return err;
  }
  *pIcf = icf.p;
  *pSize = icf.n;
  return VX_OK;
}

/* Compiles the ICF into a context stream in memory, the lexical-tree
 * compiler when lexTree, else the FST compiler, and loads that stream. */
static VX_ERROR compile_and_load(const ExSession* s, VX_HOBJ hAcMod, const unsigned char* icf, size_t size,
                                 int lexTree, VX_HOBJ* phCtx) {
  VX_STREAM_IN in;
  VX_STREAM_OUT out;
  const void* bytes = NULL;
  size_t written = 0;
  VX_ERROR err = vx_StreamInOpenMemory(icf, size, &ex_heap, NULL, &in);
  if (err) return ex_fail("vx_StreamInOpenMemory", err);
  err = vx_StreamOutOpenMemory(&ex_heap, NULL, &out);
  if (err) {
    vx_StreamInClose(&in);
    return ex_fail("vx_StreamOutOpenMemory", err);
  }
  /* ICF in, context stream out. */
  if (lexTree) {
    /* Kind 0: the default lexical tree. */
    err = vx_CreateLexTreeCtxFromIcf(s->hAsr, in.pFuncs, in.pInst, NULL, 0, 0, hAcMod, out.pFuncs, out.pInst, NULL,
                                     0);
    if (err) ex_fail("vx_CreateLexTreeCtxFromIcf", err);
  } else {
    err = vx_CreateFstCtxFromIcf(s->hAsr, in.pFuncs, in.pInst, NULL, 0, hAcMod, out.pFuncs, out.pInst, NULL, 0);
    if (err) ex_fail("vx_CreateFstCtxFromIcf", err);
  }
  vx_StreamInClose(&in);
  if (!err && (err = vx_StreamOutBorrowMemory(out, &bytes, &written)) != VX_OK)
    ex_fail("vx_StreamOutBorrowMemory", err);
  if (!err && (err = vx_StreamInOpenMemory(bytes, written, &ex_heap, NULL, &in)) != VX_OK)
    ex_fail("vx_StreamInOpenMemory", err);
  if (!err) {
    err = vx_CreateCtx(s->hAsr, in.pFuncs, in.pInst, NULL, 0, hAcMod, phCtx);
    if (err) ex_fail("vx_CreateCtx", err);
    vx_StreamInClose(&in);
  }
  vx_StreamOutClose(&out);
  return err;
}

VX_ERROR ex_load_icf(const ExSession* s, VX_HOBJ hAcMod, const unsigned char* icf, size_t size, VX_HOBJ* phCtx) {
  return compile_and_load(s, hAcMod, icf, size, 0, phCtx);
}

VX_ERROR ex_load_lextree_icf(const ExSession* s, VX_HOBJ hAcMod, const unsigned char* icf, size_t size,
                             VX_HOBJ* phCtx) {
  return compile_and_load(s, hAcMod, icf, size, 1, phCtx);
}
