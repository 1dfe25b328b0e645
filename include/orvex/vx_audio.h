/* Public C interface of audio types and front-end configurations. */
#ifndef ORVEX_VX_AUDIO_H
#define ORVEX_VX_AUDIO_H

#include <stdint.h>

#include "orvex/vx_platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* An audio type of 16-bit samples at sampleFreq Hz with a 12 ms frame shift.
 * A rate that gives no sample per frame (0, or below 42 Hz) is an argument
 * error naming "sampleFreq". When the type cannot be defined after its
 * handle was set, the error is returned with the handle set: close it. */
VX_ERROR vx_CreateAudioTypeSamples(VX_HCOMPONENT hCAsr, uint32_t sampleFreq, VX_HOBJ* phAudioType);
/* The same for nbrChannels (1 to 16) channels; pChannelType holds one value
 * (0 or 1) per channel, at least one of them 0. */
VX_ERROR vx_CreateAudioTypeMultiChannel(VX_HCOMPONENT hCAsr, uint32_t sampleFreq, uint32_t nbrChannels,
                                        const uint32_t* pChannelType, VX_HOBJ* phAudioType);
/* From the audio-type block of the Pelar signal-enhancement module. */
VX_ERROR vx_CreateAudioTypeFromPelar(VX_HCOMPONENT hCAsr, const void* pPelarAudioTypeData, uint32_t dataSize,
                                     VX_HOBJ* phAudioType);
/* From an audio-type archive read from the application's input stream. */
VX_ERROR vx_CreateAudioTypeFromArchive(VX_HCOMPONENT hCAsr, const VX_STREAM_IN_FUNCS* pIStream, void* pIStreamInst,
                                       const void* pIStreamParams, VX_HOBJ* phAudioType);
/* Bytes of one frame of the type. */
VX_ERROR vx_AudioTypeGetFrameSize(VX_HOBJ hAudioType, uint16_t* pFrameSizeBytes);

/* A front-end configuration read from a configuration or acoustic-model
 * stream (finished on every path); a stream without one is a data error.
 * Hand it to vx_FxConfigure; vx_AcModCreateFxConfig gives a loaded model's. */
VX_ERROR vx_CreateFxConfig(VX_HCOMPONENT hCAsr, const VX_STREAM_IN_FUNCS* pIStream, void* pIStreamInst,
                           const void* pIStreamParams, VX_HOBJ* phFxConfig);
/* Sample rate in Hz of the audio the configuration takes (*pSampleFrequency
 * required, preset to 0). */
VX_ERROR vx_FxConfigGetSampleFreq(VX_HOBJ hFxConfig, uint32_t* pSampleFrequency);
/* Frame shift in milliseconds. */
VX_ERROR vx_FxConfigGetFrameShift(VX_HOBJ hFxConfig, uint32_t* pFrameShift);
/* Merges hFxConfig into hFxConfigCompiler; *pIsCompatible tells whether it
 * could (0: the two need different front ends, nothing changed). */
VX_ERROR vx_FxConfigCompilerInclude(VX_HOBJ hFxConfigCompiler, VX_HOBJ hFxConfig, uint32_t* pIsCompatible);

#ifdef __cplusplus
}
#endif

#endif
