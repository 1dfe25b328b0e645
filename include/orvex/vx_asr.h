/* Public C interface of the speech-recognition component. */
#ifndef ORVEX_VX_ASR_H
#define ORVEX_VX_ASR_H

#include "orvex/vx_audio_chain.h"
#include "orvex/vx_platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Type id of the speech-recognition component. */
#define VX_ASR_COMPONENT_TYPE_ID 0x10410F68u

/* Starts the speech-recognition component on the base component hCBase with
 * the application's heap; *phCAsr must be an empty handle (else an argument
 * error naming it). Every object is made on this component; terminate it
 * (vx_ComponentTerminate) before the base component. */
VX_ERROR vx_InitAsr(VX_HCOMPONENT hCBase, const VX_HEAP_INTERFACE* pHeapInterface, void* pHeapInst,
                    VX_HCOMPONENT* phCAsr);

/* Parameters of a recognizer (vx_ConfigSetParam on a recognizer, or on a
 * single-thread recognizer, which passes them on to its recognizers), with
 * their ranges and defaults; set them between utterances. */
/* 1: the recognizer starts the next utterance itself after each one, so
 * that one Process call over a long stream gives one result per utterance
 * (with VX_PARAM_CTX_TRAILING_SILENCE on the contexts); 0 or 1, default 0. */
#define VX_PARAM_REC_AUTO_RESTART 0x2705BF4Du
/* Speaker adaptation: 0 the profile is used in scoring and an adaptation
 * pass adapts it after each utterance (default); 1 used only; 2 adaptation
 * pass only; 3 neither. 0 to 3. */
#define VX_PARAM_REC_SPEAKER_ADAPTATION 0x32D9B8FBu
/* 1: the extra-event model scores beside the contexts; 0 or 1, default 1. */
#define VX_PARAM_REC_EXTRA_EVENT 0x1944ED08u
/* When results are delivered among the passes: 0 to 2, default 0. */
#define VX_PARAM_REC_RESULT_STRATEGY 0x23D0316Du
/* Penalty of the any-speech (garbage) model: 0 to 100, default 50. */
#define VX_PARAM_REC_GARBAGE 0x195AAF04u
/* Threshold of the first pass's approximate scoring: 0 to 15000, default
 * 7000. */
#define VX_PARAM_REC_FIRST_PASS_DIST_APPROX 0x195D6D2Au

/* Recognizer objects. A recognizer takes the contexts to decode with (all on
 * one acoustic model) and the features of an audio chain as its last
 * consumer, and queues its results. */
/* A recognizer without contexts, not connected: add contexts
 * (vx_RecAddCtx) and connect it as the last consumer of a chain
 * (vx_ProducerSetConsumer) before its producer starts. */
VX_ERROR vx_CreateRec(VX_HCOMPONENT hCAsr, VX_HOBJ* phRec);
/* Adds a context; a context the recognizer refuses (see vx_RecCanAddCtx) is
 * an argument error whose text names "hCtx" and gives the reason ("hCtx: "
 * followed by the reason), which also goes to the recognizer's log. */
VX_ERROR vx_RecAddCtx(VX_HOBJ hRec, VX_HOBJ hCtx);
/* *pCanAddCtx is 1 when the context may be added, else 0: it is 0 for a
 * context already added, a context other than a grammar already on another
 * recognizer, a second user-word context, a context of another acoustic
 * model than the added ones, and a word list that is not committed or was
 * changed since its commit (vx_ListCtxCommit first). vx_RecAddCtx refuses
 * exactly these. */
VX_ERROR vx_RecCanAddCtx(VX_HOBJ hRec, VX_HOBJ hCtx, uint32_t* pCanAddCtx);
/* Removes a context. A recognizer that holds contexts cannot be closed
 * (vx_ObjClose gives a state error naming the first context held): remove
 * them first. The context's own handle may be closed while it is added; the
 * recognizer keeps it until it is removed or the component terminates,
 * which removes every context still added. */
VX_ERROR vx_RecRemoveCtx(VX_HOBJ hRec, VX_HOBJ hCtx);
/* The result at the head of the queue; *phResult must be an empty handle.
 * hRec is a recognizer or a single-thread recognizer (its recognizer's
 * results). Call it while the event that carries VX_EVENT_RESULT is being
 * handled (in the single-thread recognizer's pfevent, or after the chain
 * step that reported it): the recognizer drops a result that was not taken
 * when the next step runs. Without a queued result: a state error. The
 * result answers the functions of vx_result.h for its kind: an N-best
 * result for grammar, word-list, tree and statistical-LM contexts, a
 * user-word result for a user-word context (vx_CreateUswCtx), a
 * spelled-letters result for a first-pass spelling context (the spell
 * engine takes it); tag results come only inside composite results of
 * contexts whose result type is "tag", which no public context has. Close
 * results before the contexts that made them. */
VX_ERROR vx_RecCreateResult(VX_HOBJ hRec, VX_HOBJ* phResult);
/* Chooses hypothesis index of an N-best result for speaker adaptation; an
 * empty result handle (with index 0, else an argument error "index")
 * chooses none for this utterance. Call it while the utterance's results
 * are delivered; without it the recognizer adapts on the first result's
 * best hypothesis of the highest confidence (VX_PARAM_REC_SPEAKER_ADAPTATION
 * decides whether it adapts at all). An index at or beyond the result's
 * hypotheses is an argument error "index". */
VX_ERROR vx_RecSetAdaptationResult(VX_HOBJ hRec, VX_HOBJ hNBestResult, uint32_t index);
/* The application takes no further results of this utterance: the
 * queued ones are dropped and the passes still running are ended. */
VX_ERROR vx_RecNoMoreResults(VX_HOBJ hRec);
/* The front-end configuration the recognizer's contexts need (after
 * vx_RecAddCtx; without contexts a state error); close it after
 * vx_FxConfigure. */
VX_ERROR vx_RecCreateFxConfig(VX_HOBJ hRec, VX_HOBJ* phFxConfig);

/* Terminals: an orthography in UTF-8, the application's id, and the
 * terminal's transcriptions (VX_TRANSCRIPTION of vx_acmod.h). */
#ifndef VX_TERMINAL_DEFINED
#define VX_TERMINAL_DEFINED
typedef struct VX_TERMINAL {
  const char* szOrthography;
  uintptr_t userId;
  const struct VX_TRANSCRIPTION* pTranscriptions;
  uint32_t nbrTranscriptions;
} VX_TERMINAL;
#endif

/* Word markers of a phonetic transcription (VX_TRANSTYPE_PHONETIC): "_"
 * (or "__") separates the words of a phrase, "#" marks a word boundary
 * ("##" a boundary kept inside a word); vx_AcModFetchSpeechUnits turns a
 * phrase into its units with and without cross-word boundaries. */

/* Decides about a word whose phonetic share is empty or only a word
 * boundary: non-zero keeps the share, 0 drops it. */
typedef int (*VX_SPLIT_CALLBACK)(const char* szWord, void* pUserData);

/* Splits terminals into word terminals: the orthography at the characters of
 * szWordSplitChars (blanks when null), each phonetic transcription at its
 * word markers: "__" or "##" between the words of a phonetic text (and
 * a single "_" when those give a different number of words than the
 * orthography). Every word terminal of a split terminal but the last
 * carries the user id (uintptr_t)-1; the last one keeps the terminal's
 * user id. Terminals that cannot be used (no transcription, an empty
 * one) make the whole list come back as an unsplit copy. The list is given
 * back with vx_ReturnSplitTermSeq. flags: 1 drops duplicate words, 2 drops
 * word terminals left without transcriptions. These functions never put the
 * component into its error state. */
VX_ERROR vx_FetchSplitTermSeq2(VX_HCOMPONENT hCAsr, const VX_TERMINAL* pTerminals, uint32_t nbrTerminals,
                               const char* szWordSplitChars, uint32_t flags, VX_SPLIT_CALLBACK splitCallbackFn,
                               void* userData, VX_TERMINAL** ppSplittedTerminals, uint32_t* pNbrSplittedTerminals);
/* The same with the built-in decision: dropUnsure non-zero drops such
 * shares (and duplicates), 0 keeps them. */
VX_ERROR vx_FetchSplitTermSeqEx(VX_HCOMPONENT hCAsr, const VX_TERMINAL* pTerminals, uint32_t nbrTerminals,
                                const char* szWordSplitChars, int dropUnsure, VX_TERMINAL** ppSplittedTerminals,
                                uint32_t* pNbrSplittedTerminals);
/* vx_FetchSplitTermSeqEx with blanks as split characters and dropUnsure 0. */
VX_ERROR vx_FetchSplitTermSeq(VX_HCOMPONENT hCAsr, const VX_TERMINAL* pTerminals, uint32_t nbrTerminals,
                              VX_TERMINAL** ppSplittedTerminals, uint32_t* pNbrSplittedTerminals);
/* Gives back a list from a vx_FetchSplitTermSeq function (null: nothing). */
VX_ERROR vx_ReturnSplitTermSeq(VX_HCOMPONENT hCAsr, VX_TERMINAL* pSplittedTerminals);

/* Outcome of vx_CalcPhoneticConfusability: computed is 1 when the
 * confusability was computed; firstNonPhoneticA (B) is the index of the
 * first transcription of list A (B) that is not phonetic, or 0xFFFFFFFF. */
typedef struct VX_CONFUSABILITY_STATUS {
  uint32_t computed;
  uint32_t firstNonPhoneticA;
  uint32_t firstNonPhoneticB;
} VX_CONFUSABILITY_STATUS;

/* How easily two words could be confused, from their phonetic
 * transcriptions (VX_TRANSTYPE_PHONETIC) alone: *pConfusionIndex from 0 (no
 * similarity) to 100 (identical), the highest over every pronunciation of A
 * against every one of B. A list holding a transcription of another type
 * is not compared: the function succeeds and the status names it. Never
 * puts the component into its error state. */
VX_ERROR vx_CalcPhoneticConfusability(VX_HCOMPONENT hCAsr, const struct VX_TRANSCRIPTION* pATranscriptions,
                                      uint32_t nbrATranscriptions, const struct VX_TRANSCRIPTION* pBTranscriptions,
                                      uint32_t nbrBTranscriptions, uint32_t* pConfusionIndex,
                                      VX_CONFUSABILITY_STATUS* pStatus);

/* ---- Single-thread recognizer and utterances ---- */

/* Type id of a further component whose handle vx_CreateSingleThreadRec also
 * accepts. */
#define VX_STREC_ALT_COMPONENT_TYPE_ID 0x5B636C96u

/* The application's event interface: pfevent receives the kind bits
 * (VX_EVENT_* of vx_audio_chain.h) and the value (ms) of every chain event:
 * on VX_EVENT_RESULT it takes the result with vx_RecCreateResult on the
 * single-thread recognizer's handle, there and then; pfadvance is asked
 * after each step and writes 0 to *pGoOn to stop the utterance. Both
 * return 0 for success; any other value ends the Process call with the
 * callback error naming "pfevent" or "pfadvance". */
typedef VX_ERROR (*VX_STREC_PFEVENT)(void* pUserData, uint32_t kind, uint32_t valueMs);
typedef VX_ERROR (*VX_STREC_PFADVANCE)(void* pUserData, uint32_t* pGoOn);
typedef struct VX_STREC_EVENT_INTERFACE {
  VX_STREC_PFEVENT pfevent;
  VX_STREC_PFADVANCE pfadvance;
} VX_STREC_EVENT_INTERFACE;

/* The application's audio: pfstart before the first block and pfstop exactly
 * once after a successful pfstart; pfhasdata tells whether a block is ready;
 * pffetchdata hands out one block (no block and size 0: end of audio);
 * pfreturndata gives a fetched block back. */
typedef struct VX_STREC_AUDIO_IN_INTERFACE {
  VX_ERROR (*pfstart)(void* pUserData);
  VX_ERROR (*pfstop)(void* pUserData);
  VX_ERROR (*pfhasdata)(void* pUserData, uint32_t* pHasData);
  VX_ERROR (*pffetchdata)(void* pUserData, const void** ppAudioFrame, uint32_t* pSizeBytes);
  VX_ERROR (*pfreturndata)(void* pUserData, const void* pAudioFrame);
} VX_STREC_AUDIO_IN_INTERFACE;

/* Asked for contexts while polling; bufferRunning is 1 once the buffer half
 * of the chain runs. *phCtx points to *pNbrCtx context handles. */
typedef struct VX_STREC_POLLCTX_INTERFACE {
  VX_ERROR (*pfpollctx)(void* pUserData, uint32_t bufferRunning, const VX_HOBJ** phCtx, uint32_t* pNbrCtx);
} VX_STREC_POLLCTX_INTERFACE;

/* Time-out modes of vx_SingleThreadRecControlTimeOut. */
#define VX_STREC_TIMEOUT_EVERY_FRAME 0u
#define VX_STREC_TIMEOUT_NONE 1u
#define VX_STREC_TIMEOUT_SPEECH_INFO 2u
#define VX_STREC_TIMEOUT_RESTART 3u

/* A single-thread recognizer for audio of the type hAudioType (its rate
 * may be above the model's: a subsampler is put in), with bufferSizeMs of
 * buffer between the front end and the recognizers. Then, before the first
 * Process call: vx_FxConfigure(hSingleThreadRec, configuration of the
 * model), vx_RecAddCtx for each context (or polled contexts), parameters
 * (VX_PARAM_REC_*, VX_FX_PARAM_*) with vx_ConfigSetParam. Remove the added
 * contexts (vx_RecRemoveCtx) before closing it. hCAsr may also be a
 * component of type VX_STREC_ALT_COMPONENT_TYPE_ID. */
VX_ERROR vx_CreateSingleThreadRec(VX_HCOMPONENT hCAsr, const VX_STREC_EVENT_INTERFACE* pEventInterface,
                                  void* pEventUserData, uint32_t bufferSizeMs, VX_HOBJ hAudioType,
                                  VX_HOBJ* phSingleThreadRec);
/* Another audio type for the next Process call (not during one: a state
 * error). */
VX_ERROR vx_SingleThreadRecSetAudioType(VX_HOBJ hSingleThreadRec, VX_HOBJ hAudioType);
/* The source's time-out mode, VX_STREC_TIMEOUT_* (any other value is
 * refused). */
VX_ERROR vx_SingleThreadRecControlTimeOut(VX_HOBJ hSingleThreadRec, uint32_t TimeOutMode);
/* Recognises on the caller's thread, from the audio-in callbacks, until the
 * audio ends (a block of size 0), pfadvance stops it, or the utterance
 * ends: with speech detection (VX_FX_PARAM_SPEECHDETECTION) at the end of
 * speech or a time-out; with VX_PARAM_REC_AUTO_RESTART and the contexts'
 * VX_PARAM_CTX_TRAILING_SILENCE it goes on over the next utterances of the
 * stream, one result each. Results come through pfevent. Needs
 * vx_FxConfigure and at least one context first (else a state error); a
 * failing audio callback is the callback error naming it, and pfstop is
 * called once after a successful pfstart whatever the outcome. */
VX_ERROR vx_SingleThreadRecProcess(VX_HOBJ hSingleThreadRec, const VX_STREC_AUDIO_IN_INTERFACE* pAudioInInterface,
                                   void* pAudioUserData);
/* The same, and *phUtterance (an empty handle on entry) receives the
 * recorded utterance, for vx_SingleThreadRecReProcess and
 * vx_UtteranceGetBeginEndTime. */
VX_ERROR vx_SingleThreadRecProcessEx(VX_HOBJ hSingleThreadRec,
                                     const VX_STREC_AUDIO_IN_INTERFACE* pAudioInInterface, void* pAudioUserData,
                                     VX_HOBJ* phUtterance);
/* vx_SingleThreadRecProcess with contexts asked for during the call
 * (pfpollctx); the contexts it names are added and stay on the recognizer
 * after the call: remove them (vx_RecRemoveCtx) before closing it. */
VX_ERROR vx_SingleThreadRecProcessPollCtx(VX_HOBJ hSingleThreadRec,
                                          const VX_STREC_AUDIO_IN_INTERFACE* pAudioInInterface,
                                          void* pAudioUserData, const VX_STREC_POLLCTX_INTERFACE* pPollCtxInterface,
                                          void* pPollUserData);
/* The same, with the recorded utterance in *phUtterance as for
 * vx_SingleThreadRecProcessEx. */
VX_ERROR vx_SingleThreadRecProcessPollCtxEx(VX_HOBJ hSingleThreadRec,
                                            const VX_STREC_AUDIO_IN_INTERFACE* pAudioInInterface,
                                            void* pAudioUserData,
                                            const VX_STREC_POLLCTX_INTERFACE* pPollCtxInterface,
                                            void* pPollUserData, VX_HOBJ* phUtterance);
/* Runs the front end alone over the audio and records the utterance for a
 * later vx_SingleThreadRecReProcess (needs vx_FxConfigure first). */
VX_ERROR vx_SingleThreadRecProcessFrontEnd(VX_HOBJ hSingleThreadRec,
                                           const VX_STREC_AUDIO_IN_INTERFACE* pAudioInInterface,
                                           void* pAudioUserData, VX_HOBJ* phUtterance);
/* Plays a recorded utterance (from vx_SingleThreadRecProcessEx or
 * ProcessFrontEnd) back to the recognizers between the two times in ms
 * (a begin before the first recorded frame is an argument error), results
 * through pfevent as in Process; refused (state error) during a Process
 * call or before the recognizer is configured with contexts. */
VX_ERROR vx_SingleThreadRecReProcess(VX_HOBJ hSingleThreadRec, VX_HOBJ hUtterance, uint32_t beginTimeMs,
                                     uint32_t endTimeMs);
/* The recorded utterance's begin and end in ms. */
VX_ERROR vx_UtteranceGetBeginEndTime(VX_HOBJ hUtt, uint32_t* pBeginTimeMs, uint32_t* pEndTimeMs);

/* ---- end of single-thread recognizer and utterances ---- */

#ifdef __cplusplus
}
#endif

#endif
