/* Public C interface of spelling: spell trees (name lists with user ids,
 * matched by the spell engine) and the spell engine, which finds the names
 * that best explain a sequence of spelled letters.
 *
 * Arrays handed out (completions, spell results) are preceded by one 32-bit
 * word holding their number of records and are given back with the matching
 * Return function. Texts are UTF-8. */
#ifndef ORVEX_VX_SPELL_H
#define ORVEX_VX_SPELL_H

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
VX_ERROR vx_SpellTreeFetchLetters(VX_HOBJ hSpellTree, char** ppLetters, uint32_t* pSize);
VX_ERROR vx_SpellTreeReturnLetters(VX_HOBJ hSpellTree, char* pLetters);
VX_ERROR vx_SpellTreeFetchStringCompletions(VX_HOBJ hSpellTree, const char* szLetterSeq, uint32_t bPartial,
                                            uint32_t bTexts, VX_SPELLTREE_COMPLETION** ppNames,
                                            uint32_t* pNumberOfNames);
VX_ERROR vx_SpellTreeReturnStringCompletions(VX_HOBJ hSpellTree, VX_SPELLTREE_COMPLETION* pNames);
VX_ERROR vx_SpellTreeIsValidName(VX_HOBJ hSpellTree, const char* szLetterSeq, uint32_t* pIsValidName);

#ifdef __cplusplus
}
#endif

#endif
