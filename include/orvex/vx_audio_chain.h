/* Public C interface of the audio chain: producers and multi-producers, the
 * audio source, the audio sink, the splitter, the subsampler, the jump-back
 * buffer and the shared-memory buffer writer and reader. */
#ifndef ORVEX_VX_AUDIO_CHAIN_H
#define ORVEX_VX_AUDIO_CHAIN_H

#include <stdint.h>

#include "orvex/vx_platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What one step of a source reported: kind bits, the time in milliseconds
 * and the handle of the reporting stage (the null handle when kind is 0). */
typedef struct ChainEvent {
  uint32_t kind;
  uint32_t value;
  VX_OBJ reporter;
} ChainEvent;

/* Event kind bits, of a chain step (ChainEvent.kind) and of the
 * single-thread recognizer's event callback (its kind argument); several
 * may be set at once. */
#define VX_EVENT_SPEECH_START 0x1u        /* the front end detected speech */
#define VX_EVENT_PASS_END_SILENCE 0x2u    /* a pass ended on measured trailing silence */
#define VX_EVENT_PASS_END_SILENCE2 0x4u   /* a pass ended on the decoder's trailing silence */
#define VX_EVENT_RESULT 0x8u              /* a result is queued: take it now (vx_RecCreateResult) */
#define VX_EVENT_GAIN_REQUEST 0x10u       /* the front end asks for another gain (vx_FxGetRequestedGain) */
#define VX_EVENT_ABNORMAL 0x20u           /* an abnormal condition (vx_FxGetAbnormCondition) */
#define VX_EVENT_FRAME_HELD 0x40u         /* a stage holds the frame back */
#define VX_EVENT_INTERNAL 0x80u           /* an internal event reached the sink */
#define VX_EVENT_FRAME_STORED 0x100u      /* the shared-memory writer stored a frame */
#define VX_EVENT_READER_WAITED 0x200u     /* first frame after the reader found none */
#define VX_EVENT_BUFFER_FULL 0x400u       /* a buffer is full */
#define VX_EVENT_POSSIBLE_SPEECH 0x800u   /* speech may have started */
#define VX_EVENT_NO_SPEECH 0x1000u        /* what seemed speech was none */
#define VX_EVENT_TIME_MARK 0x2000u        /* a time mark (VX_FX_PARAM_TIMEMARKINTERVAL) */
#define VX_EVENT_PASS_ENDED 0x4000u       /* a recognition pass ended */
#define VX_EVENT_END_OF_ACQUISITION 0x8000u /* the utterance's audio ended */
#define VX_EVENT_TIME_OUT 0x10000u        /* the source's time-out ran out */
#define VX_EVENT_SYNC_MISSING 0x20000u    /* an expected sync event did not come */
#define VX_EVENT_SIDE_INFO_SPEECH 0x40000u  /* the side information turned to speech */
#define VX_EVENT_SIDE_INFO_SILENCE 0x80000u /* the side information turned to silence */
#define VX_EVENT_AUTO_RESTART 0x40000000u /* the recognizer restarted for the next utterance */
#define VX_EVENT_SYNC_RESULT 0x80000000u  /* a result queued while auto-restart runs */

/* An internal event: an AudioSyncEvent code and its value (the first-frame
 * index for code 6; code 7 with value 0 is no event). */
typedef struct AudioInternalEvent {
  uint32_t code;
  uint32_t value;
} AudioInternalEvent;

/* Joining the stages of a chain: a producer (source, front end,
 * subsampler, jump-back buffer, shared-memory reader, recorder) hands its
 * frames to one consumer, a multi-producer (the splitter) to several. Join
 * before the source starts and release (vx_ProducerReleaseConsumer,
 * vx_MultiProducerRemove*) after it ended, before the stages are closed: a
 * stage still joined refuses to be closed (state error). */
VX_ERROR vx_ProducerSetConsumer(VX_HOBJ hProducer, VX_HOBJ hConsumer);
VX_ERROR vx_ProducerReleaseConsumer(VX_HOBJ hProducer);
VX_ERROR vx_MultiProducerAddConsumer(VX_HOBJ hMultiProducer, VX_HOBJ hConsumer);
VX_ERROR vx_MultiProducerRemoveThisConsumer(VX_HOBJ hMultiProducer, VX_HOBJ hConsumer);
VX_ERROR vx_MultiProducerRemoveAllConsumers(VX_HOBJ hMultiProducer);
VX_ERROR vx_MultiProducerGetMaxNrConsumers(VX_HOBJ hMultiProducer, uint32_t* pMaxNrConsumers);
VX_ERROR vx_MultiProducerGetFreeNrConsumers(VX_HOBJ hMultiProducer, uint32_t* pFreeNrConsumers);

/* The audio source cuts frames from buffers the application supplies; a
 * supplied buffer must stay valid until an Advance asks for more data.
 *
 * After a failure (a refused allocation, a stage's error) the chain can
 * always be taken apart: a Start that fails leaves the source and every
 * stage below it as they were before (nothing to break); after an Advance
 * that fails, vx_AudioSourceBreak ends the utterance of the source and of
 * every stage (the source is ready again even when a stage reports an error
 * from its break). Then the connections are released, the stages closed and
 * the component terminated as usual. */
VX_ERROR vx_CreateAudioSource(VX_HCOMPONENT hCAsr, VX_HOBJ* phAudioSource);
VX_ERROR vx_AudioSourceSetAudioType(VX_HOBJ hAudioSource, VX_HOBJ hAudioType);
VX_ERROR vx_AudioSourceStart(VX_HOBJ hAudioSource);
VX_ERROR vx_AudioSourceBreak(VX_HOBJ hAudioSource);
VX_ERROR vx_AudioSourceSupplyData(VX_HOBJ hAudioSource, const void* pBuffer, uint32_t size);
VX_ERROR vx_AudioSourceNoMoreData(VX_HOBJ hAudioSource);
VX_ERROR vx_AudioSourceAdvance(VX_HOBJ hAudioSource, ChainEvent* pEvent, uint32_t* pFinished,
                               uint32_t* pSupplyData);
VX_ERROR vx_AudioSourceSetInternalEvent(VX_HOBJ hAudioSource, const AudioInternalEvent* pInternalEvent);
/* TimeOutMode: 0 every frame counts, 1 no time-out, 2 only frames without
 * the side information's bit 0 count, 3 restart the count. */
VX_ERROR vx_AudioSourceControlTimeOut(VX_HOBJ hAudioSource, uint32_t TimeOutMode);

/* The audio sink keeps the last frame and queues events for the application. */
VX_ERROR vx_CreateAudioSink(VX_HCOMPONENT hCAsr, VX_HOBJ* phAudioSink);
VX_ERROR vx_AudioSinkBorrowData(VX_HOBJ hAudioSink, const void** ppBuffer, uint32_t* pSize);
VX_ERROR vx_AudioSinkGetInternalEvent(VX_HOBJ hAudioSink, AudioInternalEvent* pInternalEvent);
VX_ERROR vx_AudioSinkCreateOutputAudioType(VX_HOBJ hAudioSink, VX_HOBJ* phOutputAudioType);

/* The splitter hands every frame to up to maxNrConsumers consumers (1 to
 * 65535), reached through the vx_MultiProducer functions. mode 0: the split
 * chain ends when one consumer ends; 1: when all have ended, the others
 * being told the end of the data when the first ends; 2: when all have
 * ended, the end of the acquisition being reported once every consumer
 * reported it. Any other mode is an argument error naming "mode". */
VX_ERROR vx_CreateSplitter(VX_HCOMPONENT hCAsr, uint32_t maxNrConsumers, uint32_t mode, VX_HOBJ* phSplitter);

/* A resampling filter: upsample by up, low-pass with length signed 16-bit
 * coefficients (whose sum is about up x 2^shift), downsample by down. */
typedef struct SubSamplerFilter {
  uint32_t inputRate;
  uint32_t outputRate;
  uint32_t up;
  uint32_t down;
  uint32_t length;
  uint32_t shift;
  const int16_t* pCoeffs;
} SubSamplerFilter;

/* The subsampler converts 16-bit audio down to outputRate (8000, 11000 or
 * 16000 Hz with the built-in filters); pFilter, when given, is used instead
 * for every input and must stay valid while the subsampler lives. */
VX_ERROR vx_CreateSubSampler(VX_HCOMPONENT hCAsr, uint32_t outputRate, const SubSamplerFilter* pFilter,
                             VX_HOBJ* phSubSampler);

/* The jump-back buffer holds back the last frames of an utterance until
 * sync event 0 (or, by its parameter 0x2B8BB21C, until it is full) and then
 * replays them; parameter 0x2B8BBEC2 is its length in milliseconds (at most
 * 1000). Its parameters are set through the configuration functions. */
VX_ERROR vx_CreateJumpBackBuffer(VX_HCOMPONENT hCAsr, VX_HOBJ* phJumpBackBuf);

/* The shared-memory buffer carries frames, events and the audio type from a
 * writer (a consumer at the end of one chain) to a reader (a source at the
 * head of another), possibly on another thread or, over shared memory, in
 * another process. Both get the same block, aligned to 4 bytes, through
 * vx_SharedMemUserSetSharedMem; it must outlive their use of it and is
 * taken back with vx_SharedMemUserRemoveSharedMem before either is closed.
 * vx_MThreadBufWriterCalcSharedMemSize gives the size of a block that holds
 * lengthMs of frames of the writer's type (0 while it has none). */
VX_ERROR vx_CreateMThreadBufWriter(VX_HCOMPONENT hCAsr, VX_HOBJ* phBufWriter);
VX_ERROR vx_MThreadBufWriterCalcSharedMemSize(VX_HOBJ hBufWriter, uint32_t lengthMs, uint32_t* pSharedMemSizeBytes);
VX_ERROR vx_SharedMemUserSetSharedMem(VX_HOBJ hSharedMemUser, void* pSharedMemory, uint32_t memSize);
VX_ERROR vx_SharedMemUserRemoveSharedMem(VX_HOBJ hSharedMemUser);

/* Each Advance of the reader passes the due events and at most one frame to
 * its consumer; *pSupplyData 1 means nothing can be done until the writer
 * stores more (the writer reports kind 0x200 with the first frame after the
 * reader found none). */
VX_ERROR vx_CreateMThreadBufReader(VX_HCOMPONENT hCAsr, VX_HOBJ* phBufReader);
VX_ERROR vx_MThreadBufReaderStart(VX_HOBJ hBufReader);
VX_ERROR vx_MThreadBufReaderAdvance(VX_HOBJ hBufReader, ChainEvent* pEvent, uint32_t* pFinished,
                                    uint32_t* pSupplyData);
VX_ERROR vx_MThreadBufReaderBreak(VX_HOBJ hBufReader);
VX_ERROR vx_MThreadBufReaderPushAudioType(VX_HOBJ hBufReader);

#ifdef __cplusplus
}
#endif

#endif
