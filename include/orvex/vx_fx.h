/* Public C interface of front ends: an application's own feature extractor,
 * connected into its audio chain with the producer and consumer functions
 * (orvex/vx_audio_chain.h) and set up through its parameters
 * (VX_FX_PARAM_*, read and set with the configuration functions). */
#ifndef ORVEX_VX_FX_H
#define ORVEX_VX_FX_H

#include <stdint.h>

#include "orvex/vx_platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Parameters of a front end (vx_ConfigSetParam on the front end, or on a
 * single-thread recognizer, which passes them on), with their ranges and
 * defaults; a front end in an utterance refuses changes (its state error). */
#define VX_FX_PARAM_SPEECHDETECTION 0x2B7CEBF1u   /* 1: speech detection on; 0 or 1, default 0 */
#define VX_FX_PARAM_TSILENCE 0x2B7D5131u          /* trailing silence ending speech, ms: 0 or 100..10000, default 0 */
#define VX_FX_PARAM_SENSITIVITY 0x2B7CF34Au       /* speech detection's sensitivity: 0..100, default 50 */
#define VX_FX_PARAM_ABSOLUTETHRESOLD 0x2B7CFBB1u  /* signed, hundredths of a dB: -7200..1800, default -6000 */
#define VX_FX_PARAM_MINSPEECH 0x2B7CFD00u         /* shortest speech, ms: 10..400, default 60 */
#define VX_FX_PARAM_VADOPTION 0x2B7CFFC2u         /* 0 or 1, default 1 */
#define VX_FX_PARAM_AGC 0x2B7D045Fu               /* automatic gain control: 0 (off, default)..65535 */
#define VX_FX_PARAM_LSILENCE_TIMEOUT 0x2B7D4F1Au  /* leading-silence time-out, ms: 0 (none, default) or 100..10000 */
#define VX_FX_PARAM_SPEECH_TIMEOUT 0x2B7D5004u    /* longest speech, ms: 0 (none, default) or 100..30000 */
#define VX_FX_PARAM_WARPFACTOR 0x2B7D51F4u        /* frequency warp: 0 (chosen, default), 1, 2, 4 or 8 */
#define VX_FX_PARAM_TIMEMARKINTERVAL 0x2B7D531Fu  /* ms between VX_EVENT_TIME_MARK events: 0 (none, default) or more */
#define VX_FX_PARAM_CMSOPTION 0x2B7D5638u         /* cepstral mean subtraction: 0 or 1, default 1 */
#define VX_FX_PARAM_ADAPTATION 0x33ACF7F6u        /* environment adaptation: 0 or 1, default 1 */
/* Keeps recent PCM for vx_FxBorrowBufferedPCM. */
#define VX_FX_PRIVPARAM_BUFFERPCM 0x4D965FF2u

/* Abnormal conditions reported by vx_FxGetAbnormCondition. */
#define VX_FX_ABNORM_NONE 0u
#define VX_FX_ABNORM_TOO_NOISY 1u
#define VX_FX_ABNORM_CLIPPING 2u
#define VX_FX_ABNORM_TOO_QUIET 3u
#define VX_FX_ABNORM_DEAD_INPUT 4u
#define VX_FX_ABNORM_GAIN_LIMIT 5u
#define VX_FX_ABNORM_SPEECH_AT_START 6u

/* Creates a front end; *phFx must hold a null handle. */
VX_ERROR vx_CreateFx(VX_HCOMPONENT hCAsr, VX_HOBJ* phFx);
/* Configures it for the sample rate and frame shift of a front-end
 * configuration (8000, 11000 or 16000 Hz; from vx_AcModCreateFxConfig,
 * vx_RecCreateFxConfig or vx_CreateFxConfig). hFx may also be a
 * single-thread recognizer, whose own front end is then configured: that
 * comes before its first Process call. A started front end refuses it
 * (state error); a configuration of another rate than the input's audio
 * type is an inconsistency error when the front end starts. */
VX_ERROR vx_FxConfigure(VX_HOBJ hFx, VX_HOBJ hFxConfig);
/* Back to the unconfigured state (a started front end refuses it: a state
 * error). */
VX_ERROR vx_FxUnconfigure(VX_HOBJ hFx);
/* Level and SNR in hundredths of a dB (signed) and the ms of audio received
 * in this utterance. */
VX_ERROR vx_FxGetSignalLevels(VX_HOBJ hFx, uint32_t pSignalLevels[3]);
/* The latest abnormal condition (VX_FX_ABNORM_*), reported with
 * VX_EVENT_ABNORMAL. */
VX_ERROR vx_FxGetAbnormCondition(VX_HOBJ hFx, uint32_t* pAbnormCondition);
/* The gain the front end asks for (32768 is unity). */
VX_ERROR vx_FxGetRequestedGain(VX_HOBJ hFx, uint16_t* pRequestedGain);
/* Sets the gain: only on a configured or started front end whose
 * VX_FX_PARAM_AGC is non-zero (else a state error with the front end's
 * state); a gain of 0 is an argument error naming "Gain". Typically called
 * on VX_EVENT_GAIN_REQUEST with vx_FxGetRequestedGain's value. */
VX_ERROR vx_FxSetGain(VX_HOBJ hFx, uint32_t gain);
/* Lends the buffered PCM of the current speech (VX_FX_PRIVPARAM_BUFFERPCM
 * on); the samples stay valid until the next frame is acquired. */
VX_ERROR vx_FxBorrowBufferedPCM(VX_HOBJ hFx, const int16_t** ppAudioPCM, uint32_t* pNbrSamples,
                                uint32_t* pBufferStartTimeMs, uint32_t* pForgetPreviousPCM);
/* A new speaker may follow: adaptation speeds up from the next utterance. */
VX_ERROR vx_FxPossiblyNewSpeaker(VX_HOBJ hFx);

#ifdef __cplusplus
}
#endif

#endif
