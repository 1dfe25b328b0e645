/* Public C interface of spelling: spell trees (name lists with user ids,
 * matched by the spell engine) and the spell engine, which finds the names
 * that best explain a sequence of spelled letters.
 *
 * Arrays handed out (completions, spell results) are preceded by one 32-bit
 * word holding their number of records and are given back with the matching
 * Return function. Texts are UTF-8. */
#ifndef ORVEX_VX_SPELL_H
#define ORVEX_VX_SPELL_H

#include "orvex/vx_asr.h"
#include "orvex/vx_platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Spell trees (handle name "hSpellTree", logger "SpellTree") ---- */

/* A completion of a prefix: a whole name with its id, or (partial) the
 * common prefix of a group of names with no id. */
typedef struct VX_SPELLTREE_COMPLETION {
  char* szName;       /* null when texts were not asked for */
  uint32_t idHigh;    /* both 0xFFFFFFFF: no id */
  uint32_t idLow;
  uint32_t bPartial;
  uint32_t nbrNames;  /* names the record stands for */
} VX_SPELLTREE_COMPLETION;

/* IsValidName answers. */
#define VX_SPELLTREE_NAME_NONE 0u
#define VX_SPELLTREE_NAME_BEGINNING 1u
#define VX_SPELLTREE_NAME_WHOLE 2u

/* An empty tree; idBits 0: names without ids, 1..32: 32-bit ids, more:
 * 64-bit ids. */
VX_ERROR vx_CreateEmptySpellTree(VX_HCOMPONENT hCAsr, uint32_t estimatedNbrNames, uint32_t idBits,
                                 VX_HOBJ* phSpellTree);
/* A tree read from its stream; estimatedNbrNames 0 leaves no spare room.
 * The stream is finished on every path. */
VX_ERROR vx_CreateSpellTree(VX_HCOMPONENT hCAsr, uint32_t estimatedNbrNames, const VX_STREAM_IN_FUNCS* pIStream,
                            void* pIStreamInst, const void* pIStreamParams, uint32_t options,
                            VX_HOBJ* phSpellTree);
/* pUserIds: (high, low) per name, or null for names without ids. */
VX_ERROR vx_SpellTreeAddNames(VX_HOBJ hSpellTree, const uint32_t* pUserIds, const char* const* pszNames,
                              uint32_t nbrNames);
/* The letters the tree's names use (given back with
 * vx_SpellTreeReturnLetters). */
VX_ERROR vx_SpellTreeFetchLetters(VX_HOBJ hSpellTree, char** ppLetters, uint32_t* pSize);
VX_ERROR vx_SpellTreeReturnLetters(VX_HOBJ hSpellTree, char* pLetters);
/* The names that begin with szLetterSeq (bPartial: grouped into common
 * prefixes; bTexts: with their texts), given back with
 * vx_SpellTreeReturnStringCompletions. */
VX_ERROR vx_SpellTreeFetchStringCompletions(VX_HOBJ hSpellTree, const char* szLetterSeq, uint32_t bPartial,
                                            uint32_t bTexts, VX_SPELLTREE_COMPLETION** ppNames,
                                            uint32_t* pNumberOfNames);
VX_ERROR vx_SpellTreeReturnStringCompletions(VX_HOBJ hSpellTree, VX_SPELLTREE_COMPLETION* pNames);
/* Whether szLetterSeq is a whole name, the beginning of one, or neither
 * (VX_SPELLTREE_NAME_*). */
VX_ERROR vx_SpellTreeIsValidName(VX_HOBJ hSpellTree, const char* szLetterSeq, uint32_t* pIsValidName);

/* ---- Spell engine (handle name "hSpellEng", logger "SpellEng") ---- */

/* Spelled input: letters, each with alternatives (a cost, lower is better,
 * and one UTF-8 letter). */
typedef struct VX_SPELL_ALTERNATIVE {
  uint32_t cost;
  const char* pLetter;
} VX_SPELL_ALTERNATIVE;

typedef struct VX_SPELL_LETTER {
  int32_t nbrAlternatives;
  VX_SPELL_ALTERNATIVE* pAlternatives;
} VX_SPELL_LETTER;

typedef struct VX_SPELL_INPUT {
  int32_t nbrLetters;
  VX_SPELL_LETTER* pLetters;
} VX_SPELL_INPUT;

/* A result: a whole name or (bPartial) a prefix shared by nbrNames names. */
typedef struct VX_SPELL_RESULT {
  char* szName;              /* null when texts were not asked for */
  uint32_t idHigh;           /* both 0xFFFFFFFF: no id (prefixes, names without id) */
  uint32_t idLow;
  uint32_t bPartial;
  uint32_t nbrNames;         /* partial results only; 0 otherwise */
  uint32_t normalizedScore;  /* signed 16-bit in the low half, high half 0 */
  uint32_t score;
  uint32_t depth;            /* letters at which the record's best score was reached */
} VX_SPELL_RESULT;

/* Engine parameters (vx_Config functions; changeable only with no tree
 * active). */
#define VX_SPELLENG_PARAM_SEARCH_SIZE 0x2C1CB136u       /* 5000; 0: exhaustive */
#define VX_SPELLENG_PARAM_INSERTION_PENALTY 0x2C1CB1D1u /* 2750 */
#define VX_SPELLENG_PARAM_DELETION_PENALTY 0x2C1CB1AAu  /* 750 */

/* The spell engine ranks the names of its active trees against spelled
 * letters: activate trees (a tree may not change while active), set
 * penalties and parameters, then per spelling Reset, add letters (typed
 * input, vx_SpellEngineAddLetters) or a recognised spelled-letters result
 * (vx_SpellEngineAddRecogResult, from a first-pass spelling context), and
 * fetch the ranked results. */
VX_ERROR vx_CreateSpellEngine(VX_HCOMPONENT hCAsr, VX_HOBJ* phSpellEng);
VX_ERROR vx_SpellEngineActivateTree(VX_HOBJ hSpellEng, VX_HOBJ hSpellTree);
VX_ERROR vx_SpellEngineDeactivateTree(VX_HOBJ hSpellEng, VX_HOBJ hSpellTree);
VX_ERROR vx_SpellEngineSetInsertionPenalties(VX_HOBJ hSpellEng, const char* pLetters, const uint32_t* pPenalties,
                                             uint32_t nbrOfLetters);
VX_ERROR vx_SpellEngineSetDeletionPenalties(VX_HOBJ hSpellEng, const char* pLetters, const uint32_t* pPenalties,
                                            uint32_t nbrOfLetters);
VX_ERROR vx_SpellEngineReset(VX_HOBJ hSpellEng);
VX_ERROR vx_SpellEngineSetInitialLetterSeq(VX_HOBJ hSpellEng, const char* szLetterSequence,
                                           uint32_t* pbIsValidLetterSequence);
VX_ERROR vx_SpellEngineAddLetters(VX_HOBJ hSpellEng, const VX_SPELL_INPUT* pInput);
VX_ERROR vx_SpellEngineAddRecogResult(VX_HOBJ hSpellEng, VX_HOBJ hSpelledLettersResult);
/* *pNbrOfResults: in, the most results wanted (not 0); out, the number given. */
VX_ERROR vx_SpellEngineFetchResult(VX_HOBJ hSpellEng, uint32_t bPartial, uint32_t bTexts,
                                   VX_SPELL_RESULT** ppSpellResult, uint32_t* pNbrOfResults);
VX_ERROR vx_SpellEngineReturnResult(VX_HOBJ hSpellEng, VX_SPELL_RESULT* pSpellResult);

/* ---- Spelling contexts (logger "SpellCtx") ---- */

/* A first-pass spelling context from letters given as terminals (one word
 * per letter, each with its pronunciations). pStatus receives three words:
 * {1, -1, -1} when every letter was accepted; {0, letter index, failing
 * transcription index} when a letter's transcriptions could not be looked
 * up: the call then succeeds and hands out no handle. */
VX_ERROR vx_CreateSpellCtxFromLetters(VX_HCOMPONENT hCAsr, VX_HOBJ hAcMod, const VX_TERMINAL* aLetters,
                                      uint32_t nbrLetters, uint32_t* pStatus, VX_HOBJ* phSpellCtx);

#ifdef __cplusplus
}
#endif

#endif
