/* Public C interface of acoustic models and of environment adaptation. */
#ifndef ORVEX_VX_ACMOD_H
#define ORVEX_VX_ACMOD_H

#include <stdint.h>

#include "orvex/vx_platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Transcription types. */
#define VX_TRANSTYPE_PHONETIC 1u
#define VX_TRANSTYPE_SPEECHUNITS 8u

/* A transcription: a phonetic text (Size counts its terminating NUL) or
 * 16-bit speech-unit ids (Size in bytes). */
typedef struct VX_TRANSCRIPTION {
  uint32_t type;
  const void* pData;
  uint32_t Size;
} VX_TRANSCRIPTION;

/* Tied HMM states of a speech-unit transcription, with the number of states
 * of each unit. */
typedef struct VX_STATE_SEQUENCE {
  const uint16_t* pStates;
  uint16_t nbrStates;
  uint16_t nbrUnits;
  const uint16_t* pUnitStateCounts;
} VX_STATE_SEQUENCE;

typedef struct VX_ACMOD_INFO {
  const char* pszNames;   /* phoneme-set names joined by "|" */
  uint32_t sampleFreq;    /* Hz */
  uint32_t frameShiftMs;
} VX_ACMOD_INFO;

typedef struct VX_TRANS_SPEC {
  const char* pszNames;
  const char* pszModelVersion;
  const char* pszEngineVersion;
  const char* pszPhonemeVersion;
} VX_TRANS_SPEC;

/* Loads an acoustic model from the application's input stream (a model
 * stream of asr-pack-model or the bundled command.acmod), which is
 * finished before the call returns. A stream that is not a model, or
 * whose counts do not fit, is a data error naming what is wrong; another
 * version a version error. Contexts, recognizers and front-end
 * configurations are then made for it; close it after them. */
VX_ERROR vx_CreateAcMod(VX_HCOMPONENT hCAsr, const VX_STREAM_IN_FUNCS* pIStream, void* pIStreamInst,
                        const void* pIStreamParams, uint32_t options, VX_HOBJ* phAcMod);
/* The model's facts, lent or copied out: its number of speech units; its
 * information (phoneme sets, rate, frame shift) and the four texts that
 * describe its transcriptions,
 * lent while the model lives; the dependency id and text that context
 * streams made for it carry; its word transition penalty; the silence
 * phoneme, unknown and silence speech units. */
VX_ERROR vx_AcModGetNbrSpeechUnits(VX_HOBJ hAcMod, uint16_t* pNrSpeechUnits);
VX_ERROR vx_AcModBorrowInfo(VX_HOBJ hAcMod, const VX_ACMOD_INFO** ppAcModInfo);
VX_ERROR vx_AcModBorrowTranscriptionSpec(VX_HOBJ hAcMod, const VX_TRANS_SPEC** ppTransSpec);
VX_ERROR vx_AcModGetDependencyInfo(VX_HOBJ hAcMod, uint32_t* pDependencyID, const char** pszDepencencyString);
VX_ERROR vx_AcModGetRecogWTP(VX_HOBJ hAcMod, int32_t* pWTP);
VX_ERROR vx_AcModGetSilencePhenome(VX_HOBJ hAcMod, uint16_t* pSilencePhenome);
VX_ERROR vx_AcModGetUnknownSpeechUnit(VX_HOBJ hAcMod, uint16_t* pUnknownSU);
VX_ERROR vx_AcModGetSilenceSpeechUnit(VX_HOBJ hAcMod, uint16_t* pSilenceSU);
/* Converts a phonetic transcription (VX_TRANSTYPE_PHONETIC, its text
 * ending inside Size, else an argument error naming "pPhonemes"; word
 * markers as in vx_asr.h) into speech-unit transcriptions: one, or for a
 * phrase two (with and without cross-word boundaries); none (null and 0)
 * when a symbol is not in the model's alphabet. The array goes back with
 * vx_AcModReturnSpeechUnits. */
VX_ERROR vx_AcModFetchSpeechUnits(VX_HOBJ hAcMod, const VX_TRANSCRIPTION* pPhonemes, VX_TRANSCRIPTION** ppSpeechUnits,
                                  uint32_t* pNrSpeechUnits);
/* Frees an array of vx_AcModFetchSpeechUnits; null is left alone. */
VX_ERROR vx_AcModReturnSpeechUnits(VX_HOBJ hAcMod, VX_TRANSCRIPTION* pSpeechUnits);
/* The tied HMM states of a speech-unit transcription between the units
 * leftContext and rightContext; given back with vx_AcModReturnStateSequence. */
VX_ERROR vx_AcModFetchStateSequence(VX_HOBJ hAcMod, const VX_TRANSCRIPTION* pSUTranscription, uint16_t leftContext,
                                    uint16_t rightContext, uint8_t wordPositionFlags,
                                    VX_STATE_SEQUENCE** ppStateSequence);
/* Frees a sequence of vx_AcModFetchStateSequence; null is left alone. */
VX_ERROR vx_AcModReturnStateSequence(VX_HOBJ hAcMod, VX_STATE_SEQUENCE* pStateSequence);
/* Milliseconds of speech the speaker profile has adapted on. */
VX_ERROR vx_AcModGetAccumSpeakerProfileAdaptTime(VX_HOBJ hAcMod, uint32_t* pAccumAdaptTime);
/* The front-end configuration the model was trained with, for
 * vx_FxConfigure (a single-thread recognizer's front end included). */
VX_ERROR vx_AcModCreateFxConfig(VX_HOBJ hAcMod, VX_HOBJ* phFxConfig);
/* Writes the speaker profile (the adaptation kept across sessions) to the
 * output stream; a model without a profile is a not-supported error, one
 * running a recognition a state error. Read it back with
 * vx_AcModSetSpeakerProfile on the same model, before recognising. */
VX_ERROR vx_AcModArchiveSpeakerProfile(VX_HOBJ hAcMod, const VX_STREAM_OUT_FUNCS* pOStream, void* pOStreamInst,
                                       const void* pOStreamParams, uint32_t options);
/* Reads a speaker profile that vx_AcModArchiveSpeakerProfile wrote; the
 * stream parameters are required here (a null pIStreamParams is an argument
 * error naming it): pass those the stream was opened with, or any non-null
 * pointer for a stream that takes none. */
VX_ERROR vx_AcModSetSpeakerProfile(VX_HOBJ hAcMod, const VX_STREAM_IN_FUNCS* pIStream, void* pIStreamInst,
                                   const void* pIStreamParams, uint32_t options);

/* Environment adaptation of an acoustic model, a front end or a
 * single-thread recognizer: vx_EnvAdaptReset reads a state that
 * vx_EnvAdaptArchive wrote (a null stream instance resets to the model's
 * stored defaults); call both between utterances, not during one. */
VX_ERROR vx_EnvAdaptReset(VX_HOBJ hObject, const VX_STREAM_IN_FUNCS* pIStream, void* pIStreamInst,
                          const void* pIStreamParams, uint32_t options);
/* Writes the object's adaptation state to the output stream, whose
 * pffinished is called after the write, failed or not; an object without
 * environment adaptation is an argument error naming "hObject". */
VX_ERROR vx_EnvAdaptArchive(VX_HOBJ hObject, const VX_STREAM_OUT_FUNCS* pOStream, void* pOStreamInst,
                            const void* pOStreamParams, uint32_t options);

#ifdef __cplusplus
}
#endif

#endif
