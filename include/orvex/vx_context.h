/* Public C interface of recognition contexts: loading a context from a
 * stream (its strings kept by the context or in the application's string
 * pool), the user-word context, and the questions any context answers. */
#ifndef ORVEX_VX_CONTEXT_H
#define ORVEX_VX_CONTEXT_H

#include <stdint.h>

#include "orvex/vx_platform.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_stream.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Parameters every context has (vx_ConfigSetParam on the context, before
 * it is added to a recognizer), with their ranges and defaults. */
/* Hypotheses a result keeps: 1 to 1000, default 3. */
#define VX_PARAM_CTX_MAX_NBEST 0x154D53EEu
/* Hypotheses the first pass hands to the second: 1 to 1000, default 5. */
#define VX_PARAM_CTX_MAX_NBEST_SECOND_PASS 0x154D5443u
/* Trailing silence in ms after which the context's pass ends, so that the
 * next utterance can begin (see VX_PARAM_REC_AUTO_RESTART): 0 (never, the
 * default) or 100 to 5000. */
#define VX_PARAM_CTX_TRAILING_SILENCE 0x214C4D1Au
/* Trailing silence in ms that ends a backward pass: 0 (default) or 100 to
 * 10000. */
#define VX_PARAM_CTX_BACKWARD_TRAILING_SILENCE 0x16EF5416u
/* First beam width: 0 to 10000, default 2500 (a statistical-LM context: 0). */
#define VX_PARAM_CTX_INIT_BEAM_WIDTH 0x17DF0963u
/* Confidence below which a result is out of grammar, and below which it is
 * of low confidence (vx_NBestResultIsInGrammar): 0 to 10000, default 5000. */
#define VX_PARAM_CTX_IG_CONF 0x5237A0A4u
#define VX_PARAM_CTX_LOW_CONF 0x5237A110u
/* Second pass of FST contexts: 2 (default) rescores the first pass's
 * lattice, another non-zero value its N best; 0 a word-pair pass. */
#define VX_PARAM_CTX_SECOND_PASS_FST 0x3C563203u
/* The context's accuracy, the most hypotheses its decoder keeps in a frame
 * (histogram pruning): 100 to 50000, default 10000. */
#define VX_PARAM_CTX_ACCURACY 0x154D5340u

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
 * input stream: a context stream of asr-compile-words, of the
 * vx_Create*CtxFromIcf functions or archived by the engine, made for that
 * model (another model's stream is a data error naming the dependency). A
 * stream that is not a context is a data error, one of another version a
 * version error. The stream is finished on every path; an interrupted
 * stream gives success and leaves *phCtx empty. Set its parameters
 * (VX_PARAM_CTX_*) before adding it to a recognizer. */
VX_ERROR vx_CreateCtx(VX_HCOMPONENT hCAsr, const VX_STREAM_IN_FUNCS* pIStream, void* pIStreamInst,
                      const void* pIStreamParams, uint32_t options, VX_HOBJ hAcMod, VX_HOBJ* phCtx);
/* The same, the context's strings living in the application's pool. */
VX_ERROR vx_CreateCtxWithStringPool(VX_HCOMPONENT hCAsr, const VX_STREAM_IN_FUNCS* pIStream, void* pIStreamInst,
                                    const void* pIStreamParams, uint32_t options,
                                    const VX_STRINGPOOL_INTERFACE* pStringPoolInterface, void* pStringPoolInst,
                                    VX_HOBJ hAcMod, VX_HOBJ* phCtx);
/* A user-word (enrolment) context for the acoustic model hAcMod: a
 * recognizer holding it gives a user-word result per utterance (the spoken
 * word as the model's units, its audio); one per recognizer. */
VX_ERROR vx_CreateUswCtx(VX_HCOMPONENT hCAsr, VX_HOBJ hAcMod, VX_HOBJ* phUswCtx);

/* Questions any context answers, each a 0 or 1: searched backwards; has
 * user ids; keeps a table of them; keeps orthographies. */
VX_ERROR vx_CtxGetDecodingStrategy(VX_HOBJ hCtx, uint32_t* pDecodingStrategy);
VX_ERROR vx_CtxHasUserIDs(VX_HOBJ hCtx, uint32_t* pHasUserIDs);
VX_ERROR vx_CtxHasUserIDTable(VX_HOBJ hCtx, uint32_t* pHasUserIDTable);
VX_ERROR vx_CtxHasStrings(VX_HOBJ hCtx, uint32_t* pHasStrings);

/* Adds a term sequence (VX_TERMINAL of vx_asr.h) to a tree context
 * (vx_CreateTreeCtxFromIcf) that no recognizer holds (else a state error);
 * another kind of context is an argument error naming "hTreeCtx". pStatus
 * (required, cleared first) receives three words: {1, -1, -1} when every
 * terminal was usable and the sequence was added, else {0, index of the
 * first unusable terminal, index of its unusable transcription or -1}, in
 * which case nothing changed and the call still succeeds. */
struct VX_TERMINAL;
VX_ERROR vx_TreeCtxAddTermSeq(VX_HOBJ hTreeCtx, const struct VX_TERMINAL* pTerminals, uint32_t nbrTerminals,
                              uint32_t* pStatus);

/* A slot or activatable rule of a BNF grammar in a lexical-tree context:
 * the grammar's name and the rule's (or slot's) name as the ICF's BNF+
 * section gives it (brackets kept, such as "<city>"), both UTF-8. */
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
/* Switches an activatable rule on or off for the next recognitions. Both
 * names of ruleDef must be given and valid UTF-8 (argument errors
 * "ruleDef.szGrammarName", "ruleDef.szRuleName"); a rule the grammar lacks
 * is an argument error "ruleDef". */
VX_ERROR vx_BnfCtxRuleActivate(VX_HOBJ hBnfCtx, VX_RULEDEF ruleDef);
VX_ERROR vx_BnfCtxRuleDeactivate(VX_HOBJ hBnfCtx, VX_RULEDEF ruleDef);
/* Lists rules by type bits (4 every slot, 2 every activatable rule, 1 the
 * rules that start the grammar), 1 to 7; give the list back with
 * vx_BnfCtxReturnRules. */
VX_ERROR vx_BnfCtxFetchRules(VX_HOBJ hBnfCtx, uint32_t ruleType, VX_RULEDEF** ppRuleDef, uint32_t* pNbrOfRules);
/* Frees a list of vx_BnfCtxFetchRules (null: nothing). */
VX_ERROR vx_BnfCtxReturnRules(VX_HOBJ hBnfCtx, VX_RULEDEF* pRuleDef);
/* Switch every activatable rule of every grammar of the context on, or
 * off. */
VX_ERROR vx_BnfCtxRuleActivateAll(VX_HOBJ hBnfCtx);
VX_ERROR vx_BnfCtxRuleDeactivateAll(VX_HOBJ hBnfCtx);

/* ---- Word lists ---- */

struct VX_TRANSCRIPTION;

/* A terminal of a word list: orthography (UTF-8, may be null in a list
 * without strings), user id (high word, then low word) and the terminal's
 * transcriptions (VX_TRANSCRIPTION of vx_acmod.h; type 1 phonetic text,
 * 2 HMM state ids, 4 UTF-8 text, 8 speech units; for ids and units the low
 * 17 bits of Size are the size in bytes). */
typedef struct VX_GRM_TERMINAL {
  const char* szOrthography;
  uint32_t userIdHigh;
  uint32_t userIdLow;
  const struct VX_TRANSCRIPTION* pTranscriptions;
  uint32_t nbrTranscriptions;
} VX_GRM_TERMINAL;

/* What an addition reports: valid is 1 when the terminals were usable;
 * else terminal names the first unusable one and transcription its
 * unusable transcription (0xFFFFFFFF when the terminal as a whole is). */
typedef struct VX_GRM_ADD_STATUS {
  uint32_t valid;
  uint32_t terminal;
  uint32_t transcription;
} VX_GRM_ADD_STATUS;

/* A user id or tag id: high word, then low word; both 0xFFFFFFFF: no id. */
#ifndef VX_USERID_DEFINED
#define VX_USERID_DEFINED
typedef struct VX_USERID {
  uint32_t high;
  uint32_t low;
} VX_USERID;
#endif

/* Kinds of an empty list (flags of vx_CreateEmptyListCtx): bit 0 keeps the
 * orthographies, bit 1 keeps a user-id table. Without either, a word's user
 * id is its label. */
#define VX_LISTCTX_NO_STRINGS_NO_IDS 0u
#define VX_LISTCTX_STRINGS_NO_IDS 1u
#define VX_LISTCTX_NO_STRINGS_KEEP_IDS 2u
#define VX_LISTCTX_STRINGS_KEEP_IDS 3u
/* User-id ranges in bits: above 32 the user ids take both words. */
#define VX_USERID_RANGE_0 0u
#define VX_USERID_RANGE_32 32u
#define VX_USERID_RANGE_64 64u

/* Parameters of a list: the optimisation level of the next commit (0
 * stays editable and expands lazily; 1 to 3 end editing: field syntax,
 * packed2, packed3) and the user-id range (read-only). */
#define VX_LISTCTXPARAM_OPTIMIZE 0x355FFB25u
#define VX_LISTCTXPARAM_USERID_RANGE 0x46BB7AD1u

/* States of a list. */
#define VX_LISTCTX_STATE_UNCOMMITTED 0x350747E5u
#define VX_LISTCTX_STATE_COMMITTED0 0x3513B79Cu
#define VX_LISTCTX_STATE_COMPILED 0x35F2129Bu
#define VX_LISTCTX_STATE_LOADED 0x3513E3D8u
#define VX_LISTCTX_STATE_CONNECTED 0x3513CBA9u

/* An empty word list for the acoustic model hAcMod; flags one of
 * VX_LISTCTX_* (4 or more is an argument error naming "flags"), range the
 * user-id bits, VX_USERID_RANGE_32 or _64 (0 is an argument error: a list
 * without ids is one of the NO_IDS kinds). */
VX_ERROR vx_CreateEmptyListCtx(VX_HCOMPONENT hCAsr, VX_HOBJ hAcMod, uint32_t flags, uint32_t range,
                               VX_HOBJ* phListCtx);
/* The same with strings (and a user-id table when withUserIDTable is
 * non-zero); the pool interface is checked but the list keeps its own
 * strings. */
VX_ERROR vx_CreateEmptyListCtxWithStringPool(VX_HCOMPONENT hCAsr, VX_HOBJ hAcMod, uint32_t withUserIDTable,
                                             uint32_t range, const VX_STRINGPOOL_INTERFACE* pStringPoolInterface,
                                             void* pStringPoolInst, VX_HOBJ* phListCtx);
/* Adds one alternative, the sequence of nbrTerminals terminals; unusable
 * terminals (a transcription outside the model's alphabet) come back in
 * *pStatus and the call succeeds without change. Refused while a
 * recognizer holds the list or after a commit at level 1 to 3 (state
 * errors). Commit (vx_ListCtxCommit) before recognising. */
VX_ERROR vx_ListCtxAddTermSeq(VX_HOBJ hListCtx, const VX_GRM_TERMINAL* pTerminals, uint32_t nbrTerminals,
                              VX_GRM_ADD_STATUS* pStatus);
/* Makes the changes searchable at the level of VX_LISTCTXPARAM_OPTIMIZE;
 * a list must be committed before a recognizer takes it or it fills a
 * slot, and again after each change. Refused while a recognizer holds it. */
VX_ERROR vx_ListCtxCommit(VX_HOBJ hListCtx);
/* Removes the alternatives whose i-th word matches terminal i (terminals
 * without transcriptions; a terminal without orthography matches by user
 * id); mode 0 matches whole alternatives, any other mode infixes. */
VX_ERROR vx_ListCtxRemoveAlternative(VX_HOBJ hListCtx, const VX_GRM_TERMINAL* pTerminals, uint32_t nbrTerminals,
                                     uint32_t mode, uint32_t* pNbrMatched);
/* *pHasUserID (required, preset to 0) is 1 when a word of the list carries
 * the user id (userIdHigh, userIdLow). */
VX_ERROR vx_ListCtxHasUserID(VX_HOBJ hListCtx, uint32_t userIdHigh, uint32_t userIdLow, uint32_t* pHasUserID);
/* The user ids of the list's words (null and 0 when none); given back
 * with vx_ListCtxReturnUserIDs. */
VX_ERROR vx_ListCtxFetchUserIDs(VX_HOBJ hListCtx, VX_USERID** ppUserIDs, uint32_t* pNbrUserIDs);
VX_ERROR vx_ListCtxReturnUserIDs(VX_HOBJ hListCtx, VX_USERID* pUserIDs);

/* Checks of terminals (no handle, no log): the array and orthographies
 * (argument errors), then for adding the transcriptions (named in
 * *pStatus, no error); for removing, terminals must carry no
 * transcriptions. */
VX_ERROR vx_CheckGrmTerminalsForAdding(const VX_GRM_TERMINAL* pTerminals, uint32_t nbrTerminals,
                                       uint32_t orthographyOptional, VX_GRM_ADD_STATUS* pStatus);
VX_ERROR vx_CheckGrmTerminalsForRemoving(const VX_GRM_TERMINAL* pTerminals, uint32_t nbrTerminals);

/* ---- Slots, rules and fields of grammar contexts ---- */

/* The names of a grammar's slots (a grammar compiled from an ICF with BNF+
 * slots), each "grammar#slot" (the BNF+ name without its brackets, as the
 * other slot and rule functions of grammar contexts take it); given back
 * with vx_HostCtxReturnSlots. A context without slots gives none. */
VX_ERROR vx_HostCtxFetchSlots(VX_HOBJ hHostCtx, const char*** ppszSlotNames, uint32_t* pNbrSlotNames);
/* Frees a list of vx_HostCtxFetchSlots; hHostCtx must be a host context,
 * as for the fetch (else an argument error naming it). */
VX_ERROR vx_HostCtxReturnSlots(VX_HOBJ hHostCtx, const char** pszSlotNames);
/* *pCanSet is 1 when the guest (a word list or another grammar) may fill
 * a slot of the host. */
VX_ERROR vx_HostCtxCanSetCtx(VX_HOBJ hHostCtx, VX_HOBJ hGuestCtx, uint32_t* pCanSet);
/* Fills (or refills) the named slot with the guest (a committed word list,
 * vx_ListCtxCommit, or another grammar), which stays in use (and alive)
 * while it fills the slot; refused while the host is in use (state error);
 * a slot the grammar lacks, or a guest it cannot take (vx_HostCtxCanSetCtx
 * answers 0), is refused. */
VX_ERROR vx_HostCtxSetCtx(VX_HOBJ hHostCtx, const char* szSlotName, VX_HOBJ hGuestCtx);
/* Empties the named slot (szSlotName given, valid UTF-8) and releases the
 * guest that filled it; an empty slot is left alone. Refused while the
 * host is in use (state error); a grammar without slots is an argument
 * error "szSlotName, no slots defined", and a slot the grammar lacks is
 * refused only while some slot is filled. */
VX_ERROR vx_HostCtxClearCtx(VX_HOBJ hHostCtx, const char* szSlotName);
/* Merges a guest beside the grammar as an alternative to it (kept in use
 * and alive until the merges are cleared); refused while the context is in
 * use. While anything is merged the grammar's rules and fields are hidden. */
VX_ERROR vx_MergeCtxMergeCtx(VX_HOBJ hMergeCtx, VX_HOBJ hGuestCtx);
/* *pCanMerge (required) is 1 when the guest could be merged now. hGuestCtx
 * must be a valid context that can be a guest (else an argument error
 * naming it), checked before pCanMerge. */
VX_ERROR vx_MergeCtxCanMergeCtx(VX_HOBJ hMergeCtx, VX_HOBJ hGuestCtx, uint32_t* pCanMerge);
/* Removes every merged guest and releases them; refused while the context
 * is in use (state error). */
VX_ERROR vx_MergeCtxClearMerges(VX_HOBJ hMergeCtx);

/* Switch a rule of the grammar off and on, or all of them; refused while the
 * context is loaded on a recognizer (state error); a null rule name is an
 * argument error naming "szRule", a rule the grammar lacks is refused. The
 * grammar comes from an ICF with BNF+
 * information (vx_CreateFstCtxFromIcf). */
VX_ERROR vx_ActivatableActivateRule(VX_HOBJ hActivatable, const char* szRule);
VX_ERROR vx_ActivatableDeactivateRule(VX_HOBJ hActivatable, const char* szRule);
VX_ERROR vx_ActivatableActivateAllRules(VX_HOBJ hActivatable);
VX_ERROR vx_ActivatableDeactivateAllRules(VX_HOBJ hActivatable);
/* The names of the rules of the kinds in ruleType (1 to 15; 8 alone: the
 * active activatable rules); given back with vx_ActivatableReturnRules. */
VX_ERROR vx_ActivatableFetchRules(VX_HOBJ hActivatable, uint32_t ruleType, const char*** ppszRules,
                                  uint32_t* pNbrOfRules);
/* Frees a list of vx_ActivatableFetchRules. */
VX_ERROR vx_ActivatableReturnRules(VX_HOBJ hActivatable, const char** pszRules);

/* Recognition restricted to the fields from szStartField to szStopField
 * (to the end when null); activationFlag 1 starts at once, 2 waits for an
 * activation. Set once (vx_FieldCtxReset clears it), then starts are added
 * and boundaries activated for user ids. */
VX_ERROR vx_FieldCtxSetStartStop(VX_HOBJ hFieldCtx, const char* szStartField, const char* szStopField,
                                 uint32_t activationFlag);
/* One more start field, after vx_FieldCtxSetStartStop (else a state
 * error); szStartField given and valid UTF-8, activationFlag 1 or 2 (else
 * an argument error naming it). */
VX_ERROR vx_FieldCtxAddStart(VX_HOBJ hFieldCtx, const char* szStartField, uint32_t activationFlag);
/* Activates szStartField from szActivateFromField for the nbrUserIds user
 * ids (32-bit ids here, pairs in the UserId form), after
 * vx_FieldCtxSetStartStop (else a state error). Argument errors in order:
 * "szActivateFromField", "szStartField", "pUserIds", "nbrUserIds" (0). */
VX_ERROR vx_FieldCtxActivate(VX_HOBJ hFieldCtx, const char* szStartField, const char* szActivateFromField,
                             const uint32_t* pUserIds, uint32_t nbrUserIds);
VX_ERROR vx_FieldCtxActivateUserId(VX_HOBJ hFieldCtx, const char* szStartField, const char* szActivateFromField,
                                   const VX_USERID* pUserIds, uint32_t nbrUserIds);
/* Clears the start, stop and activations, so that vx_FieldCtxSetStartStop
 * may come again; before it was set a state error. */
VX_ERROR vx_FieldCtxReset(VX_HOBJ hFieldCtx);
/* *pIsValid is 1 when szStartField .. szStopField (null: to the end) is a
 * range vx_FieldCtxSetStartStop takes. Only while no start and stop are
 * set and no recognizer holds the context (else a state error). */
VX_ERROR vx_FieldCtxIsValidStartStop(VX_HOBJ hFieldCtx, const char* szStartField, const char* szStopField,
                                     uint32_t* pIsValid);
/* *pCanActivateFrom is 1 when szActivateFromField can activate the range
 * szStartField .. szStopField (null: to the end). The texts are checked in
 * argument order, then pCanActivateFrom. */
VX_ERROR vx_FieldCtxCanActivateFrom(VX_HOBJ hFieldCtx, const char* szActivateFromField, const char* szStartField,
                                    const char* szStopField, uint32_t* pCanActivateFrom);
/* The names of the fields of the kinds in type (1 to 7); given back with
 * vx_FieldCtxReturnFields, which frees the list. */
VX_ERROR vx_FieldCtxFetchFields(VX_HOBJ hFieldCtx, uint32_t type, const char*** ppszFields, uint32_t* pNbrFields);
VX_ERROR vx_FieldCtxReturnFields(VX_HOBJ hFieldCtx, const char** pszFields);

/* Statistical-LM contexts. A category: the category word's string (null
 * when the context keeps no strings) and its id, (index << 24) | word id. */
typedef struct VX_SLMCATEGORY {
  const char* name;
  uint32_t categoryId;
} VX_SLMCATEGORY;
/* Lends the context's category table (null and 0 without categories);
 * refused while a recognizer holds the context. */
VX_ERROR vx_SlmCtxBorrowCategories(VX_HOBJ hSlmCtx, const VX_SLMCATEGORY** ppCategories, uint32_t* pNbrCategories);
/* Adds one terminal to the category categoryId. pStatus as for
 * vx_TreeCtxAddTermSeq; refused while a recognizer holds the context. */
VX_ERROR vx_SlmCtxAddTerminal(VX_HOBJ hSlmCtx, uint32_t categoryId, const struct VX_TERMINAL* pTerminal,
                              uint32_t* pStatus);

/* Compile an intermediate compiled grammar (ICF, docs/icf-format.md: the
 * application writes it, no shipped tool does) read from the input stream
 * into a context stream for the acoustic model hAcMod, written to the
 * output stream, which vx_CreateCtx then loads on that model. A record that
 * does not fit its size or names words it lacks is a data error naming
 * what is wrong, another record version a version error. readerOptions
 * and writerOptions go to the block-stream reader and writer. Both streams
 * are finished on every path that got past the check of hCAsr. */
VX_ERROR vx_CreateFstCtxFromIcf(VX_HCOMPONENT hCAsr, const VX_STREAM_IN_FUNCS* pIStream, void* pIStreamInst,
                                const void* pIStreamParams, uint32_t readerOptions, VX_HOBJ hAcMod,
                                const VX_STREAM_OUT_FUNCS* pOStream, void* pOStreamInst, const void* pOStreamParams,
                                uint32_t writerOptions);
/* The same into a lexical-tree context; lexTreeKind 0 to 4. */
VX_ERROR vx_CreateLexTreeCtxFromIcf(VX_HCOMPONENT hCAsr, const VX_STREAM_IN_FUNCS* pIStream, void* pIStreamInst,
                                    const void* pIStreamParams, uint32_t readerOptions, uint32_t lexTreeKind,
                                    VX_HOBJ hAcMod, const VX_STREAM_OUT_FUNCS* pOStream, void* pOStreamInst,
                                    const void* pOStreamParams, uint32_t writerOptions);
/* The same into a tree context; treeMode 0 to 2, maxDepth the longest word
 * sequence the tree holds. */
VX_ERROR vx_CreateTreeCtxFromIcf(VX_HCOMPONENT hCAsr, const VX_STREAM_IN_FUNCS* pIStream, void* pIStreamInst,
                                 const void* pIStreamParams, uint32_t readerOptions, uint32_t treeMode,
                                 uint32_t maxDepth, VX_HOBJ hAcMod, const VX_STREAM_OUT_FUNCS* pOStream,
                                 void* pOStreamInst, const void* pOStreamParams, uint32_t writerOptions);
/* The same into a first-pass spelling context. */
VX_ERROR vx_CreateSpellCtxFromIcf(VX_HCOMPONENT hCAsr, const VX_STREAM_IN_FUNCS* pIStream, void* pIStreamInst,
                                  const void* pIStreamParams, uint32_t readerOptions, VX_HOBJ hAcMod,
                                  const VX_STREAM_OUT_FUNCS* pOStream, void* pOStreamInst,
                                  const void* pOStreamParams, uint32_t writerOptions);

/* Callback matcher. After a first pass, the matcher context hands the
 * application the first pass's outcome (pfgiveresults: a spelled-letters
 * result and an N-best result of the first pass's word sequence, with
 * times in frames; both handles are the application's, which closes them
 * with vx_ObjClose when it is done, for example in pffinished; the
 * component closes those left open when it terminates). The
 * application then advances (pfadvance sets
 * *pAdvance to 0 to give up, hasNext is the current has-next flag), says
 * whether one more matcher result follows (pfhasnextresult), steps to it
 * (pfnextresult) and lends its items (pfborrowmatcherresult, valid until the
 * next call); pffinished ends the matching. A non-zero return of any
 * callback is a callback error named after it. Items: kind 0 a terminal;
 * kinds 1 and 3 tag boundaries (the terminal gives the tag's name and id);
 * kind 2 a tag whose content is the kind-0 items that follow; kind 4 a
 * reference to an exported rule of the context's grammar, by the
 * terminal's orthography. */
typedef struct VX_CBMATCHER_ITEM {
  uint32_t kind;
  VX_TERMINAL terminal;
} VX_CBMATCHER_ITEM;

typedef struct VX_CBMATCHERCTX_INTERFACE {
  int (*pfgiveresults)(void* pInst, VX_HOBJ hSpelledLettersResult, VX_HOBJ hNBestResult);
  int (*pfborrowmatcherresult)(void* pInst, const VX_CBMATCHER_ITEM** ppItems, uint32_t* pNbrItems);
  int (*pfadvance)(void* pInst, uint32_t* pAdvance, uint32_t hasNext);
  int (*pffinished)(void* pInst);
  int (*pfhasnextresult)(void* pInst, uint32_t* pHasNext);
  int (*pfnextresult)(void* pInst);
} VX_CBMATCHERCTX_INTERFACE;

/* Installs the application's matcher callbacks (all six required) and its
 * instance on a callback-matcher context, replacing earlier ones. */
VX_ERROR vx_CbMatcherCtxSetCallbacks(VX_HOBJ hCbMatcherCtx, const VX_CBMATCHERCTX_INTERFACE* pCbMatcherCtxInterface,
                                     void* pInst);

#ifdef __cplusplus
}
#endif

#endif
