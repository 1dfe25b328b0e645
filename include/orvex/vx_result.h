/* Public C interface of recognition results: N-best results (also the N-best
 * side of a composite result), tag results, user-word results,
 * spelled-letters results, and the functions every result answers.
 *
 * A result owns every record, text and array it hands out. Borrow functions
 * lend data until the result changes or is closed; Fetch functions of
 * hypotheses and segments hand out the result's own records, given back
 * with the matching Return; Fetch functions of texts allocate a text that
 * the matching Return frees. Every function clears or presets its outputs
 * after the argument checks, so a failing call leaves defined outputs.
 * A result keeps the context that produced it without a reference: close
 * results before their context. */
#ifndef ORVEX_VX_RESULT_H
#define ORVEX_VX_RESULT_H

#include "orvex/vx_platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Transcriptions are those of vx_acmod.h. */
struct VX_TRANSCRIPTION;

/* A user id or tag id: high word, then low word; both 0xFFFFFFFF: no id. */
#ifndef VX_USERID_DEFINED
#define VX_USERID_DEFINED
typedef struct VX_USERID {
  uint32_t high;
  uint32_t low;
} VX_USERID;
#endif

/* Word kinds. A tag is a pair of markers with the same name and id around
 * its words. */
#define VX_NBESTWORD_TERMINAL 0u
#define VX_NBESTWORD_TAG 1u

typedef struct VX_NBESTWORD {
  uint32_t id;                  /* terminal id of the context */
  const char* szOrthography;    /* terminal's orthography or tag name; may be null */
  uint32_t conf;                /* 0..10000 */
  uint32_t score;               /* lower is better */
  uint32_t beginTimeMs;
  uint32_t endTimeMs;
  uint32_t beginTimeFrames;
  uint32_t endTimeFrames;
  uint32_t kind;                /* VX_NBESTWORD_TERMINAL or _TAG */
  const uint16_t* pStates;      /* HMM state ids; may be null */
  uint32_t nbrStates;
  const uint16_t* pUnits;       /* speech-unit ids; may be null */
  uint32_t nbrUnits;
  uint32_t lmScore;
  uint32_t userIdHi;            /* user id of a terminal, tag id of a marker */
  uint32_t userIdLo;
} VX_NBESTWORD;

typedef struct VX_NBESTHYPOTHESIS {
  uint32_t conf;
  uint32_t score;
  uint32_t beginTimeMs;
  uint32_t endTimeMs;
  uint32_t beginTimeFrames;
  uint32_t endTimeFrames;
  uint32_t nbrWords;
  VX_NBESTWORD* pWords;
  const char* szGrammarName;    /* may be null */
  const char* szStartRule;      /* may be null */
  uint32_t lmScore;
} VX_NBESTHYPOTHESIS;

/* vx_NBestResultIsInGrammar */
#define VX_INGRAMMAR_YES 1u
#define VX_INGRAMMAR_LOWCONF 2u
#define VX_INGRAMMAR_NO 3u
#define VX_INGRAMMAR_TIMEOUT 4u
/* vx_NBestResultIsSpeech */
#define VX_ISSPEECH_YES 1u
#define VX_ISSPEECH_NO 2u
#define VX_ISSPEECH_TIMEOUT 3u

/* ---- N-best results (handle name "hNBestResult") ---- */

/* The number of hypotheses, best first; 0 for an utterance without speech
 * or without a match (a stretch of silence). hNBestResult is a result of
 * vx_RecCreateResult that answers the N-best functions (else an argument
 * error naming "hNBestResult"). */
VX_ERROR vx_NBestResultGetNbrHypotheses(VX_HOBJ hNBestResult, uint32_t* pNbrHypotheses);
/* The result's own record; an index at or beyond the count is an argument
 * error "n". */
VX_ERROR vx_NBestResultFetchHypothesis(VX_HOBJ hNBestResult, uint32_t idxHypothesis,
                                       VX_NBESTHYPOTHESIS** ppHypotheses);
/* Gives back a record of vx_NBestResultFetchHypothesis, before the result
 * is closed; a null pHypothesis is an argument error. */
VX_ERROR vx_NBestResultReturnHypothesis(VX_HOBJ hNBestResult, VX_NBESTHYPOTHESIS* pHypothesis);
/* The terminals' orthographies joined by blanks; null when there is none.
 * An index at or beyond the count is an argument error "n". The text is
 * allocated on the result's heap and freed by vx_NBestResultReturnWords. */
VX_ERROR vx_NBestResultFetchWords(VX_HOBJ hNBestResult, uint32_t idxHypothesis, char** pszWords);
/* Frees a text of vx_NBestResultFetchWords (null is left alone); it must be
 * that call's pointer, which is not checked. */
VX_ERROR vx_NBestResultReturnWords(VX_HOBJ hNBestResult, char* szWords);
/* The same over the words idxFirstWord..idxLastWord (inclusive). An index
 * at or beyond the count is an argument error "idxHypothesis"; a last word
 * beyond the hypothesis or below the first is one naming "idxLastWord". */
VX_ERROR vx_NBestResultFetchOrthographyOfWordSequence(VX_HOBJ hNBestResult, uint32_t idxHypothesis,
                                                      uint32_t idxFirstWord, uint32_t idxLastWord,
                                                      char** pszOrthography);
/* Frees a text of vx_NBestResultFetchOrthographyOfWordSequence, as
 * vx_NBestResultReturnWords does. */
VX_ERROR vx_NBestResultReturnOrthographyOfWordSequence(VX_HOBJ hNBestResult, char* szOrthography);
/* 1 when the extra-event model scored better than the best hypothesis,
 * else 0 (*pResultType is preset to 0). */
VX_ERROR vx_NBestResultGetType(VX_HOBJ hNBestResult, uint32_t* pResultType);
/* VX_ISSPEECH_*: whether the utterance held speech (preset to YES); a
 * recognition that timed out answers TIMEOUT, one without hypotheses NO. */
VX_ERROR vx_NBestResultIsSpeech(VX_HOBJ hNBestResult, uint32_t* pIsSpeech);
/* VX_INGRAMMAR_* (preset to YES): whether the best hypothesis is in the
 * grammar, of low confidence or out of it (the context's
 * VX_PARAM_CTX_IG_CONF and VX_PARAM_CTX_LOW_CONF); TIMEOUT for a timed-out
 * recognition, NO without hypotheses. A result with hypotheses but without
 * a source context is a not-supported error. */
VX_ERROR vx_NBestResultIsInGrammar(VX_HOBJ hNBestResult, uint32_t* pIsInGrammar);
/* One value per hypothesis, best first: confidences, scores and language-
 * model scores. The array is made on the first call (a resource error if
 * the heap refuses it) and lent; a result without hypotheses answers null
 * and 0. Both outputs are required. */
VX_ERROR vx_NBestResultBorrowConfLevels(VX_HOBJ hNBestResult, const uint32_t** ppConfLevels,
                                        uint32_t* pNbrConfLevels);
VX_ERROR vx_NBestResultBorrowScores(VX_HOBJ hNBestResult, const uint32_t** ppScores, uint32_t* pNbrScores);
VX_ERROR vx_NBestResultBorrowLmScores(VX_HOBJ hNBestResult, const uint32_t** ppLmScores, uint32_t* pNbrLmScores);
/* The number of words of hypothesis hypoIdx that are not tag markers; an
 * index at or beyond the count is an argument error "hypoIdx" (as in every
 * function below that takes hypoIdx). */
VX_ERROR vx_NBestResultGetNbrTerminals(VX_HOBJ hNBestResult, uint32_t hypoIdx, uint32_t* pNbrTerminals);
/* The grammar rule the hypothesis started in, lent; null when it has none. */
VX_ERROR vx_NBestResultBorrowStartRule(VX_HOBJ hNBestResult, uint32_t hypoIdx, const char** pszStartRule);
/* Terminals with a non-empty orthography, and terminals with a user id, in
 * word order. Each array is made on the first call for that hypothesis (a
 * resource error if the heap refuses it) and lent; none such answers null
 * and 0. */
VX_ERROR vx_NBestResultBorrowTerminalOrthographies(VX_HOBJ hNBestResult, uint32_t hypoIdx,
                                                   const char* const** paszTerminalOrthographies,
                                                   uint32_t* pNbrTerminalOrthographies);
VX_ERROR vx_NBestResultBorrowTerminalUserIDs(VX_HOBJ hNBestResult, uint32_t hypoIdx, const VX_USERID** ppUserIDs,
                                             uint32_t* pNbrUserIDs);
/* The tags in the order they open; a tag without a name has a null name,
 * one without an id the id {0xFFFFFFFF, 0xFFFFFFFF}. Either array is null
 * when no tag has a name (an id). Both arrays are lent; all three
 * outputs are required. */
VX_ERROR vx_NBestResultBorrowTags(VX_HOBJ hNBestResult, uint32_t hypoIdx, const char* const** paszTagNames,
                                  const VX_USERID** ppTagIDs, uint32_t* pNbrTags);
/* The terminals inside the first tag of that name and id (a null pTagID
 * selects tags without an id; szTag and pTagID both null is an argument
 * error, checked before hypoIdx). A slice of the arrays of
 * vx_NBestResultBorrowTerminalOrthographies and ..UserIDs, lent as those
 * are; no such tag, or none such terminal in it, answers null and 0. */
VX_ERROR vx_NBestResultBorrowTerminalOrthographiesInTag(VX_HOBJ hNBestResult, uint32_t hypoIdx, const char* szTag,
                                                        const VX_USERID* pTagID,
                                                        const char* const** paszTerminalOrthographies,
                                                        uint32_t* pNbrTerminalOrthographies);
VX_ERROR vx_NBestResultBorrowTerminalUserIDsInTag(VX_HOBJ hNBestResult, uint32_t hypoIdx, const char* szTag,
                                                  const VX_USERID* pTagID, const VX_USERID** ppUserIDs,
                                                  uint32_t* pNbrUserIDs);
/* The words a slot (a tag named szSlotName) covers. *pIsSlotFoundOnce is 1
 * when the slot occurs exactly once; *pIdxFirstWord is written only when it
 * is found; a slot left open runs to the last word. An empty slot answers a
 * last index below the first. szSlotName and the three outputs are
 * required; an index at or beyond the count is an argument error
 * "idxHypothesis". */
VX_ERROR vx_NBestResultGetWordSequenceOfSlot(VX_HOBJ hNBestResult, uint32_t idxHypothesis, const char* szSlotName,
                                             uint32_t* pIsSlotFoundOnce, uint32_t* pIdxFirstWord,
                                             uint32_t* pIdxLastWord);

/* ---- Tag results (handle name "hTagResult"), reached through composites ----
 * A tag result holds, per hypothesis, the word and HMM-state entries of an
 * alignment; it comes only inside a composite result of a context whose
 * result type is "tag", which none of the public contexts has. */

typedef struct VX_TAGENTRY {
  uint32_t kind;  /* 1 a word, 3 an HMM state */
  uint32_t lastFrame;
  uint32_t accumulatedScore;
  uint32_t tiedStateId;
} VX_TAGENTRY;

/* The number of hypotheses (preset to 0). */
VX_ERROR vx_TagResultGetNbrHypotheses(VX_HOBJ hTagResult, uint32_t* pNbrHypotheses);
/* The hypothesis's entries, the result's own array; both outputs are
 * required and an index at or beyond the count is an argument error "n".
 * Given back with vx_TagResultReturnHypothesis (a null pTagArray is an
 * argument error). A tag result has no utterance times:
 * vx_ResultGetUtteranceBeginEndTime is a not-supported error on it. */
VX_ERROR vx_TagResultFetchHypothesis(VX_HOBJ hTagResult, uint32_t idxHypothesis, const VX_TAGENTRY** ppTagArray,
                                     uint32_t* pNbrTags);
VX_ERROR vx_TagResultReturnHypothesis(VX_HOBJ hTagResult, const VX_TAGENTRY* pTagArray);

/* ---- User-word results (handle name "hUswResult") ---- */

/* A user-word result (of a recognizer holding a user-word context,
 * vx_CreateUswCtx) holds the spoken word: whether it is accepted
 * (*pStatus, preset to 2), its transcription in the
 * model's speech units, its audio, and the confusion check against
 * another context. */
VX_ERROR vx_UswResultGetAcceptanceStatus(VX_HOBJ hUswResult, uint32_t* pStatus);
/* A copy of the word's transcription (null when there is none), allocated
 * on the result's heap (a resource error if refused) and freed by
 * vx_UswResultReturnTranscription, which leaves null alone and must get
 * that call's pointer (not checked). */
VX_ERROR vx_UswResultFetchTranscription(VX_HOBJ hUswResult, struct VX_TRANSCRIPTION** ppTranscription);
VX_ERROR vx_UswResultReturnTranscription(VX_HOBJ hUswResult, struct VX_TRANSCRIPTION* pTranscription);
/* 1 when the result holds the word's audio, else 0 (preset to 0). */
VX_ERROR vx_UswResultHasAudioBuffer(VX_HOBJ hUswResult, uint32_t* pHasAudioBuffer);
/* The word's PCM audio, lent, with its sample rate in Hz; the three
 * outputs are required and are not cleared. Without audio
 * (vx_UswResultHasAudioBuffer answers 0) a not-supported error, with
 * *pFrequency still written. vx_UswResultReturnAudioBuffer takes the buffer
 * back; it checks nothing but the handle. */
VX_ERROR vx_UswResultFetchAudioBuffer(VX_HOBJ hUswResult, uint32_t* pFrequency, const uint8_t** ppBuffer,
                                      uint32_t* pSize);
VX_ERROR vx_UswResultReturnAudioBuffer(VX_HOBJ hUswResult, const uint8_t* pBuffer);
/* Re-recognises the word against another context (not a spelling or
 * user-word context, else an argument error naming "hCtx") and hands out an
 * N-best result whose scores are confusion values, 100 for as good as the
 * word itself down to 0. It runs a recognition of its own: call it after
 * the Process call that delivered the result (inside the event callback it
 * is a state error). A context of another acoustic model is an argument
 * error "iCtx"; a word without a transcription is an inconsistency error,
 * a result that cannot re-recognise a not-supported error. The new result
 * is closed with vx_ObjClose. */
VX_ERROR vx_UswResultCreateNBestResultFromConfusion(VX_HOBJ hUswResult, VX_HOBJ hCtx, VX_HOBJ* phNBestResult);

/* ---- Spelled-letters results (handle name "hSpelledLettersResult") ---- */

typedef struct VX_SPELLEDLETTERS_LETTER {
  int32_t userId;          /* -1: none */
  const char* szLetter;
  uint32_t normalizedScore;
  uint32_t score;
} VX_SPELLEDLETTERS_LETTER;

typedef struct VX_SPELLEDLETTERS_SEGMENT {
  uint32_t beginTime;
  uint32_t endTime;
  VX_SPELLEDLETTERS_LETTER* pLetters;
  uint32_t nbrLetters;
} VX_SPELLEDLETTERS_SEGMENT;

/* A spelled-letters result (of a first-pass spelling context) holds the
 * spoken letters as time segments, each with its alternatives and their
 * normalised scores; vx_SpellEngineAddRecogResult takes it whole. */
VX_ERROR vx_SpelledLettersResultFetchSegments(VX_HOBJ hSpelledLettersResult,
                                              VX_SPELLEDLETTERS_SEGMENT** ppSpelledLettersResultSegments,
                                              uint32_t* pNbrSegments);
/* vx_SpelledLettersResultFetchSegments hands out the result's own segment
 * array (both outputs required); ReturnSegments must get that same pointer
 * back, else an argument error "pSpelledLettersResultSegments". */
VX_ERROR vx_SpelledLettersResultReturnSegments(VX_HOBJ hSpelledLettersResult,
                                               VX_SPELLEDLETTERS_SEGMENT* pSpelledLettersResultSegments);
/* The whole spelling's confidence and score. The handle's interface is
 * checked before the output, and the output is not preset. */
VX_ERROR vx_SpelledLettersResultGetConfidence(VX_HOBJ hSpelledLettersResult, uint32_t* pConf);
VX_ERROR vx_SpelledLettersResultGetScore(VX_HOBJ hSpelledLettersResult, uint32_t* pScore);

/* ---- Every result (handle name "hResult") ---- */

/* The utterance's times in milliseconds; 0 and 0 for a result without
 * hypotheses. A spelled-letters result answers its first segment's times;
 * a tag result is a not-supported error. */
VX_ERROR vx_ResultGetUtteranceBeginEndTime(VX_HOBJ hResult, uint32_t* pBeginTimeMs, uint32_t* pEndTimeMs);
/* The context that produced the result, lent: no reference is taken and the
 * handle must not be closed. *phCtx must be an empty handle; a result
 * without a source writes the empty handle. */
VX_ERROR vx_ResultBorrowSource(VX_HOBJ hResult, VX_HOBJ* phCtx);
/* The same as vx_ResultBorrowSource. */
VX_ERROR vx_ResultBorrowSourceCtx(VX_HOBJ hResult, VX_HOBJ* phCtx);
/* The result's JSON document (N-best or spelled letters) as UTF-8 text,
 * lent until vx_ResultReturnJSONText; one text at a time per result (a
 * second fetch while one is out is a state error). */
VX_ERROR vx_ResultFetchJSONText(VX_HOBJ hResult, const char** pszText);
/* Ends the lending of vx_ResultFetchJSONText's text (szText is not looked
 * at); with no text out it is a state error. A result without a JSON
 * document is an argument error naming "hResult" in both calls. */
VX_ERROR vx_ResultReturnJSONText(VX_HOBJ hResult, const char* szText);

/* ---- Phonetic alternatives ----
 * Among candidate phonetic transcriptions, the one whose speech units (as
 * the result's acoustic model converts them) are closest to the units
 * recognised for a word, a word range or the terminals of a tag. Ties keep
 * the first candidate; *pConfidence is 5000. */

/* A segment of a JSON qualified name: a member name, or (szName null) an
 * array index. */
typedef struct VX_JSONQNAME_SEGMENT {
  const char* szName;
  uint32_t index;
} VX_JSONQNAME_SEGMENT;

/* The terminal named by its qualified name in the result's JSON document
 * (at least 4 segments, ending in "_items" [i]); a name that leads to no
 * terminal succeeds with *pTerminalQNameFound 0. Argument errors, in this
 * order: the three outputs, "pTerminalQName", "nbrTerminalQNameSegs" (below
 * 4), "pTranscriptions", "nbrTranscriptions" (0), then "pTerminalQName"
 * for a name whose last two segments are not "_items" and an index. */
VX_ERROR vx_NBestResultFindPhoneticAlternative(VX_HOBJ hNBestResult, const VX_JSONQNAME_SEGMENT* pTerminalQName,
                                               uint32_t nbrTerminalQNameSegs,
                                               const struct VX_TRANSCRIPTION* pTranscriptions,
                                               uint32_t nbrTranscriptions, uint32_t* pTerminalQNameFound,
                                               uint32_t* pIdxTranscription, uint32_t* pConfidence);
/* The word idxWord of a hypothesis. pTranscriptions must not be null nor
 * nbrTranscriptions 0; both outputs are required; an index at or beyond
 * the count is an argument error "idxHypothesis", a word beyond the
 * hypothesis one naming "idxWord". */
VX_ERROR vx_NBestResultFindPhoneticAlternativeOfWord(VX_HOBJ hNBestResult, uint32_t idxHypothesis, uint32_t idxWord,
                                                     const struct VX_TRANSCRIPTION* pTranscriptions,
                                                     uint32_t nbrTranscriptions, uint32_t* pIdxTranscription,
                                                     uint32_t* pConfidence);
/* The words idxFirstWord..idxLastWord (inclusive), checked as above; a last
 * word beyond the hypothesis or below the first is an argument error
 * "idxLastWord". */
VX_ERROR vx_NBestResultFindPhoneticAlternativeOfWordSequence(VX_HOBJ hNBestResult, uint32_t idxHypothesis,
                                                             uint32_t idxFirstWord, uint32_t idxLastWord,
                                                             const struct VX_TRANSCRIPTION* pTranscriptions,
                                                             uint32_t nbrTranscriptions,
                                                             uint32_t* pIdxTranscription, uint32_t* pConfidence);
/* The words of the first tag of that name and id, selected as in
 * vx_NBestResultBorrowTerminalOrthographiesInTag (szTag and pTagID both
 * null is an argument error); an index at or beyond the count names
 * "hypoIdx", a tag the hypothesis lacks is an argument error
 * "szTag,pTagID". */
VX_ERROR vx_NBestResultFindPhoneticAlternativeOfTerminalsInTag(VX_HOBJ hNBestResult, uint32_t hypoIdx,
                                                               const char* szTag, const VX_USERID* pTagID,
                                                               const struct VX_TRANSCRIPTION* pTranscriptions,
                                                               uint32_t nbrTranscriptions,
                                                               uint32_t* pIdxTranscription, uint32_t* pConfidence);

#ifdef __cplusplus
}
#endif

#endif
