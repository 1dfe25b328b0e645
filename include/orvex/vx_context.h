/* Public C interface of recognition contexts: loading a context from a
 * stream (its strings kept by the context or in the application's string
 * pool), the user-word context, and the questions any context answers. */
#ifndef ORVEX_VX_CONTEXT_H
#define ORVEX_VX_CONTEXT_H

#include <stdint.h>

#include "orvex/vx_platform.h"
#include "orvex/vx_stream.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What a context registers with a string pool: called with the listener's
 * data and the pool's signature text when the pool archives itself. The
 * record is valid only during pfAddListener; the pool copies it. */
typedef struct VX_STRINGPOOL_LISTENER {
  VX_ERROR (*pfArchiveNotification)(void* pListenerData, const char* szSignature);
} VX_STRINGPOOL_LISTENER;

/* The application's string pool: seven callbacks, all required, each taking
 * the pool instance first and returning 0 on success. Strings are UTF-8 and
 * addressed by 32-bit keys. */
typedef struct VX_STRINGPOOL_INTERFACE {
  /* *pValid becomes non-zero when the pool is the one the signature names. */
  VX_ERROR (*pfVerifySignature)(void* pInst, const char* szSignature, uint32_t* pValid);
  VX_ERROR (*pfAddListener)(void* pInst, const VX_STRINGPOOL_LISTENER* pListener, void* pListenerData);
  /* Forgets the listener registered with that data. */
  VX_ERROR (*pfRemoveListener)(void* pInst, void* pListenerData);
  VX_ERROR (*pfAddString)(void* pInst, const char* szString, uint32_t* pKey);
  /* Lends the string of a key until pfReturnString. */
  VX_ERROR (*pfFetchString)(void* pInst, uint32_t key, const char** pszString);
  VX_ERROR (*pfReturnString)(void* pInst, const char* szString);
  /* *pFound becomes non-zero (and *pKey the key) when the pool holds it. */
  VX_ERROR (*pfGetKey)(void* pInst, const char* szString, uint32_t* pKey, uint32_t* pFound);
} VX_STRINGPOOL_INTERFACE;

/* Loads a context for the acoustic model hAcMod from the application's
 * input stream. The stream is finished on every path; an interrupted stream
 * gives success and leaves *phCtx empty. */
VX_ERROR vx_CreateCtx(VX_HCOMPONENT hCAsr, const VX_STREAM_IN_FUNCS* pIStream, void* pIStreamInst,
                      const void* pIStreamParams, uint32_t options, VX_HOBJ hAcMod, VX_HOBJ* phCtx);
/* The same, the context's strings living in the application's pool. */
VX_ERROR vx_CreateCtxWithStringPool(VX_HCOMPONENT hCAsr, const VX_STREAM_IN_FUNCS* pIStream, void* pIStreamInst,
                                    const void* pIStreamParams, uint32_t options,
                                    const VX_STRINGPOOL_INTERFACE* pStringPoolInterface, void* pStringPoolInst,
                                    VX_HOBJ hAcMod, VX_HOBJ* phCtx);
/* A user-word (enrolment) context for the acoustic model hAcMod. */
VX_ERROR vx_CreateUswCtx(VX_HCOMPONENT hCAsr, VX_HOBJ hAcMod, VX_HOBJ* phUswCtx);

/* 1 for a context searched backwards, else 0. */
VX_ERROR vx_CtxGetDecodingStrategy(VX_HOBJ hCtx, uint32_t* pDecodingStrategy);
VX_ERROR vx_CtxHasUserIDs(VX_HOBJ hCtx, uint32_t* pHasUserIDs);
VX_ERROR vx_CtxHasUserIDTable(VX_HOBJ hCtx, uint32_t* pHasUserIDTable);
VX_ERROR vx_CtxHasStrings(VX_HOBJ hCtx, uint32_t* pHasStrings);

/* Adds a term sequence (VX_TERMINAL of vx_asr.h) to a tree context that no
 * recognizer holds. pStatus receives three words: {1, -1, -1} when every
 * terminal was usable and the sequence was added, else {0, index of the
 * first unusable terminal, index of its unusable transcription or -1}, in
 * which case nothing changed and the call still succeeds. */
struct VX_TERMINAL;
VX_ERROR vx_TreeCtxAddTermSeq(VX_HOBJ hTreeCtx, const struct VX_TERMINAL* pTerminals, uint32_t nbrTerminals,
                              uint32_t* pStatus);

/* A slot or activatable rule of a BNF grammar in a lexical-tree context:
 * the grammar's name and the rule's (or slot's) name, both UTF-8. */
typedef struct VX_RULEDEF {
  const char* szGrammarName;
  const char* szRuleName;
} VX_RULEDEF;

/* Adds a term sequence as one more alternative of a slot; pStatus as for
 * vx_TreeCtxAddTermSeq. Every vx_BnfCtx function is refused while a
 * recognizer holds the context; an unknown slot or rule is "ruleDef". */
VX_ERROR vx_BnfCtxSlotAddTermSeq(VX_HOBJ hBnfCtx, VX_RULEDEF ruleDef, const struct VX_TERMINAL* pTerminals,
                                 uint32_t nbrTerminals, uint32_t* pStatus);
/* Removes the slot's alternatives that the terminals (orthography and user
 * id, no transcriptions) name: mode 0 those equal to the sequence, other
 * modes those holding it; *pNbrMatched counts them. */
VX_ERROR vx_BnfCtxSlotRemoveAlternative(VX_HOBJ hBnfCtx, VX_RULEDEF ruleDef, const struct VX_TERMINAL* pTerminals,
                                        uint32_t nbrTerminals, uint32_t mode, uint32_t* pNbrMatched);
/* Removes every alternative of a slot; the slot is inactive until an
 * alternative is added again. */
VX_ERROR vx_BnfCtxSlotClear(VX_HOBJ hBnfCtx, VX_RULEDEF ruleDef);
VX_ERROR vx_BnfCtxRuleActivate(VX_HOBJ hBnfCtx, VX_RULEDEF ruleDef);
VX_ERROR vx_BnfCtxRuleDeactivate(VX_HOBJ hBnfCtx, VX_RULEDEF ruleDef);
/* Lists rules by type bits (4 every slot, 2 every activatable rule, 1 the
 * rules that start the grammar), 1 to 7; give the list back with
 * vx_BnfCtxReturnRules. */
VX_ERROR vx_BnfCtxFetchRules(VX_HOBJ hBnfCtx, uint32_t ruleType, VX_RULEDEF** ppRuleDef, uint32_t* pNbrOfRules);
VX_ERROR vx_BnfCtxReturnRules(VX_HOBJ hBnfCtx, VX_RULEDEF* pRuleDef);
VX_ERROR vx_BnfCtxRuleActivateAll(VX_HOBJ hBnfCtx);
VX_ERROR vx_BnfCtxRuleDeactivateAll(VX_HOBJ hBnfCtx);

#ifdef __cplusplus
}
#endif

#endif
