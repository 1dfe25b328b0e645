/* Writing an intermediate compiled grammar (ICF, docs/icf-format.md) in
 * memory from a table of words, and compiling it into a context: what an
 * application does when it needs a grammar with slots and rules, which none
 * of the shipped tools writes. Only the public
 * headers and the documented stream layout are used. */
#ifndef EXAMPLE_ICF_WRITER_H
#define EXAMPLE_ICF_WRITER_H

#include <stddef.h>
#include <stdint.h>

#include "example_common.h"

/* A word of the word network. Word 0 starts every path, word 1 ends it;
 * both are null words (but see silenceStart below). A null word (no orthography) is spoken as nothing:
 * it only joins other words, as a rule's entry or a slot's opening or
 * closing word. A spoken word takes the word file's transcription of its
 * orthography; no two words have the same orthography. */
typedef struct IcfWord {
  const char* orthography;
  const uint32_t* next; /* the words that may follow */
  uint32_t nbrNext;
} IcfWord;

/* A slot: the place between its opening word (without successors) and its
 * closing word (which nothing leads to) that a guest context fills at run
 * time. A rule: its entry word, a null word that the start word leads to.
 * Names are written with their brackets ("<city>"); the context then names
 * them "grammar#city". */
typedef struct IcfSlot {
  const char* name;
  uint32_t openWord, closeWord;
} IcfSlot;
typedef struct IcfRule {
  const char* name;
  uint32_t entryWord;
} IcfRule;

/* silenceStart: the start word is spoken as the model's silence
 * (vx_AcModGetSilenceSpeechUnit) instead of being a null word. The lexical
 * tree and spelling compilers need this, since every utterance they decode
 * begins in the start word's silence. */
typedef struct IcfGrammar {
  const char* name;
  const IcfWord* words;
  uint32_t nbrWords; /* at most EX_MAX_WORDS */
  const IcfSlot* slots;
  uint32_t nbrSlots;
  const IcfRule* rules;
  uint32_t nbrRules;
  int silenceStart;
} IcfGrammar;

/* The ICF stream of the grammar for the acoustic model: the record, BNF+,
 * and the orthographies as string pool and keys. *pIcf is malloc()ed
 * (free() it). */
VX_ERROR ex_write_icf(VX_HOBJ hAcMod, const ExLexicon* lex, const IcfGrammar* grammar, unsigned char** pIcf,
                      size_t* pSize);

/* Compiles the ICF into an FST context stream in memory
 * (vx_CreateFstCtxFromIcf) and loads it (vx_CreateCtx). */
VX_ERROR ex_load_icf(const ExSession* s, VX_HOBJ hAcMod, const unsigned char* icf, size_t size, VX_HOBJ* phCtx);
/* The same through vx_CreateLexTreeCtxFromIcf: a lexical-tree context
 * (the grammar written with silenceStart). */
VX_ERROR ex_load_lextree_icf(const ExSession* s, VX_HOBJ hAcMod, const unsigned char* icf, size_t size,
                             VX_HOBJ* phCtx);

#endif
