/* Public C interface of spelling: spell trees (name lists with user ids,
 * matched by the spell engine) and the spell engine, which finds the names
 * that best explain a sequence of spelled letters.
 *
 * Arrays handed out (completions, spell results) are preceded by one 32-bit
 * word holding their number of records and are given back with the matching
 * Return function. Texts are UTF-8: a text argument that is not valid
 * UTF-8 is a character error naming the argument, with the offending
 * character and its position. */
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
 * 64-bit ids. estimatedNbrNames 0 is an argument error naming it. */
VX_ERROR vx_CreateEmptySpellTree(VX_HCOMPONENT hCAsr, uint32_t estimatedNbrNames, uint32_t idBits,
                                 VX_HOBJ* phSpellTree);
/* A tree read from its stream; estimatedNbrNames 0 leaves no spare room.
 * The stream is finished on every path. */
VX_ERROR vx_CreateSpellTree(VX_HCOMPONENT hCAsr, uint32_t estimatedNbrNames, const VX_STREAM_IN_FUNCS* pIStream,
                            void* pIStreamInst, const void* pIStreamParams, uint32_t options,
                            VX_HOBJ* phSpellTree);
/* pUserIds: (high, low) per name, or null for names without ids. pszNames
 * and each name must be given and valid UTF-8 (argument errors "pszNames",
 * "pszNames[i]"), nbrNames not 0. An empty name is a data error; an id the
 * tree's id width cannot hold, a name of more than 254 letters, or a tree
 * outgrowing its limits a limit error. While the tree is active in an
 * engine it cannot change (state error). Names before the failing one stay
 * added. */
VX_ERROR vx_SpellTreeAddNames(VX_HOBJ hSpellTree, const uint32_t* pUserIds, const char* const* pszNames,
                              uint32_t nbrNames);
/* The letters the tree's names use as one UTF-8 text, *pSize its length in
 * bytes; null and 0 for a tree without names. Both outputs are required.
 * The text is allocated; vx_SpellTreeReturnLetters frees it (a null
 * pLetters is an argument error). */
VX_ERROR vx_SpellTreeFetchLetters(VX_HOBJ hSpellTree, char** ppLetters, uint32_t* pSize);
VX_ERROR vx_SpellTreeReturnLetters(VX_HOBJ hSpellTree, char* pLetters);
/* The names that begin with szLetterSeq (bPartial: grouped into common
 * prefixes; bTexts: with their texts), given back with
 * vx_SpellTreeReturnStringCompletions (null: nothing). Both outputs are
 * required and cleared first; szLetterSeq must be given and valid UTF-8. A
 * prefix with letters the tree lacks, or that no name begins with, answers
 * null and 0; bPartial without bTexts is an argument error "partialName". */
VX_ERROR vx_SpellTreeFetchStringCompletions(VX_HOBJ hSpellTree, const char* szLetterSeq, uint32_t bPartial,
                                            uint32_t bTexts, VX_SPELLTREE_COMPLETION** ppNames,
                                            uint32_t* pNumberOfNames);
VX_ERROR vx_SpellTreeReturnStringCompletions(VX_HOBJ hSpellTree, VX_SPELLTREE_COMPLETION* pNames);
/* Whether szLetterSeq is a whole name, the beginning of one, or neither
 * (VX_SPELLTREE_NAME_*); szLetterSeq (given, valid UTF-8) is checked
 * before pIsValidName. Letters the tree lacks answer NONE. */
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
/* Makes the tree the engine's one active tree (the engine holds a
 * reference) and resets the engine. With a tree already active a state
 * error; a tree active in another engine is the tree's state error; a tree
 * without letters is an argument error "hSpellTree". */
VX_ERROR vx_SpellEngineActivateTree(VX_HOBJ hSpellEng, VX_HOBJ hSpellTree);
/* Releases the active tree, which can then change again. hSpellTree must
 * be a valid tree handle, but the engine releases its active tree whichever
 * tree is named; with none active a state error. */
VX_ERROR vx_SpellEngineDeactivateTree(VX_HOBJ hSpellEng, VX_HOBJ hSpellTree);
/* Replace the insertion (deletion) penalties by a map that gives each of
 * the nbrOfLetters letters of pLetters its pPenalties entry; letters
 * outside it get the default (the engine's penalty parameter). pPenalties
 * must be given, nbrOfLetters not 0, pLetters given and valid UTF-8 with
 * exactly nbrOfLetters letters (else an argument error naming it). Only
 * with no tree active (state error). */
VX_ERROR vx_SpellEngineSetInsertionPenalties(VX_HOBJ hSpellEng, const char* pLetters, const uint32_t* pPenalties,
                                             uint32_t nbrOfLetters);
VX_ERROR vx_SpellEngineSetDeletionPenalties(VX_HOBJ hSpellEng, const char* pLetters, const uint32_t* pPenalties,
                                            uint32_t nbrOfLetters);
/* Starts a new spelling: the letters given so far are dropped. With no
 * tree active a state error. */
VX_ERROR vx_SpellEngineReset(VX_HOBJ hSpellEng);
/* Fixes the first letters of the spelling, before any letter is added
 * (right after activation or Reset, else a state error).
 * *pbIsValidLetterSequence (required, preset to 0) is 1 when some name
 * begins with them; else they are ignored. szLetterSequence must be given
 * and valid UTF-8; letters the tree lacks are a data error. */
VX_ERROR vx_SpellEngineSetInitialLetterSeq(VX_HOBJ hSpellEng, const char* szLetterSequence,
                                           uint32_t* pbIsValidLetterSequence);
/* Adds typed letters. pInput is required; with nbrLetters above 0 its
 * letters and each letter's alternatives must be given (argument errors
 * naming "pInput->pLetters", "pInput->pLetters->pAlternatives" and
 * "...->pLetter"), and each pLetter must be one UTF-8 letter (else a
 * character error naming "pInput->pLetters->pAlternatives->pLetter" with
 * the letter's index as position). With no tree active a state error. */
VX_ERROR vx_SpellEngineAddLetters(VX_HOBJ hSpellEng, const VX_SPELL_INPUT* pInput);
/* Adds the letters of a spelled-letters result (hSpelledLettersResult
 * valid and such a result, else an argument error naming it). With no tree
 * active a state error. */
VX_ERROR vx_SpellEngineAddRecogResult(VX_HOBJ hSpellEng, VX_HOBJ hSpelledLettersResult);
/* *pNbrOfResults: in, the most results wanted (not 0); out, the number given.
 * The ranked results, best first, allocated and freed by
 * vx_SpellEngineReturnResult (null: nothing); null and 0 when no name
 * matches. Both outputs are required; bPartial without bTexts is an
 * argument error "bPartial"; with no tree active a state error. When the
 * engine fails, *pNbrOfResults is 0. */
VX_ERROR vx_SpellEngineFetchResult(VX_HOBJ hSpellEng, uint32_t bPartial, uint32_t bTexts,
                                   VX_SPELL_RESULT** ppSpellResult, uint32_t* pNbrOfResults);
VX_ERROR vx_SpellEngineReturnResult(VX_HOBJ hSpellEng, VX_SPELL_RESULT* pSpellResult);

/* ---- Spelling contexts (logger "SpellCtx") ---- */

/* A first-pass spelling context from letters given as terminals (one word
 * per letter, each with its pronunciations). pStatus receives three words:
 * {1, -1, -1} when every letter was accepted; {0, letter index, failing
 * transcription index} when a letter's transcriptions could not be looked
 * up: the call then succeeds and hands out no handle. aLetters must be
 * given and nbrLetters not 0; hAcMod is the acoustic model whose units
 * the letters' transcriptions use (else an argument error naming it). */
VX_ERROR vx_CreateSpellCtxFromLetters(VX_HCOMPONENT hCAsr, VX_HOBJ hAcMod, const VX_TERMINAL* aLetters,
                                      uint32_t nbrLetters, uint32_t* pStatus, VX_HOBJ* phSpellCtx);

#ifdef __cplusplus
}
#endif

#endif
