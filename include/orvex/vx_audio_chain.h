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
/* Joins hConsumer (a stage that takes frames: front end, splitter,
 * subsampler, sink, writer...; else an argument error naming "hConsumer")
 * to the producer, which hands it its audio type when it has one. A
 * producer that already has a consumer or runs, and a consumer that
 * already has a producer, refuse with their state error. When the
 * consumer refuses the type, the audio source is left unjoined, while the
 * other producers stay joined and return the error (release them). */
VX_ERROR vx_ProducerSetConsumer(VX_HOBJ hProducer, VX_HOBJ hConsumer);
/* Separates the producer from its consumer, after the source ended; a
 * producer without a consumer, or one that runs, is a state error. */
VX_ERROR vx_ProducerReleaseConsumer(VX_HOBJ hProducer);
/* Joins one more consumer ("hConsumer" as above), which gets the
 * splitter's audio type when it has one. While the split chain runs it is
 * a state error; with every place taken a limit error. */
VX_ERROR vx_MultiProducerAddConsumer(VX_HOBJ hMultiProducer, VX_HOBJ hConsumer);
/* Separates one joined consumer; one that is not joined is an argument
 * error "pConsumerItf". Without consumers, or while running, a state
 * error. */
VX_ERROR vx_MultiProducerRemoveThisConsumer(VX_HOBJ hMultiProducer, VX_HOBJ hConsumer);
/* Separates every consumer (none is no error); while running a state
 * error. */
VX_ERROR vx_MultiProducerRemoveAllConsumers(VX_HOBJ hMultiProducer);
/* The number of consumers the splitter was made for, and the number of
 * places still free (both preset to 0). */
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
/* A new source, without audio type and consumer. */
VX_ERROR vx_CreateAudioSource(VX_HCOMPONENT hCAsr, VX_HOBJ* phAudioSource);
/* Sets the type of the supplied audio (hAudioType an audio type, else an
 * argument error naming it; one with frame size 0 is an argument error
 * "AudioType") and passes it on to the consumer. Between utterances only:
 * during one a state error. */
VX_ERROR vx_AudioSourceSetAudioType(VX_HOBJ hAudioSource, VX_HOBJ hAudioType);
/* Starts an utterance down the whole chain; it needs the audio type and
 * the consumer set, and no utterance running (else a state error). The
 * source then waits for vx_AudioSourceSupplyData. */
VX_ERROR vx_AudioSourceStart(VX_HOBJ hAudioSource);
/* Ends the running utterance of the source and of every stage below it;
 * outside an utterance a state error. */
VX_ERROR vx_AudioSourceBreak(VX_HOBJ hAudioSource);
/* Supplies size bytes of audio (pBuffer not null, size not 0, else an
 * argument error naming them), only when the source waits for data: after
 * Start, or after an Advance answered *pSupplyData 1; else a state error. */
VX_ERROR vx_AudioSourceSupplyData(VX_HOBJ hAudioSource, const void* pBuffer, uint32_t size);
/* Tells the source that no more data comes: the following Advance calls
 * finish the utterance. Outside an utterance a state error. */
VX_ERROR vx_AudioSourceNoMoreData(VX_HOBJ hAudioSource);
/* One step: cuts the next frame and passes it down the chain. *pEvent
 * gets what a stage reported, *pFinished 1 when the utterance ended (the
 * source is ready for the next Start), *pSupplyData 1 when the source needs
 * vx_AudioSourceSupplyData first; all three are required and preset.
 * Outside an utterance a state error; a stage's error is passed on. */
VX_ERROR vx_AudioSourceAdvance(VX_HOBJ hAudioSource, ChainEvent* pEvent, uint32_t* pFinished,
                               uint32_t* pSupplyData);
/* Passes an internal event down the chain during an utterance (else a
 * state error); the stop, end-of-data and time-out codes end the data as
 * vx_AudioSourceNoMoreData does, code 7 and unknown codes do nothing.
 * pInternalEvent is required. */
VX_ERROR vx_AudioSourceSetInternalEvent(VX_HOBJ hAudioSource, const AudioInternalEvent* pInternalEvent);
/* TimeOutMode: 0 every frame counts, 1 no time-out, 2 only frames without
 * the side information's bit 0 count, 3 restart the count; above 3 an
 * argument error naming "TimeOutMode". Taken at any time; during an
 * utterance the chain is told at once. */
VX_ERROR vx_AudioSourceControlTimeOut(VX_HOBJ hAudioSource, uint32_t TimeOutMode);

/* The audio sink keeps the last frame and queues events for the application. */
VX_ERROR vx_CreateAudioSink(VX_HCOMPONENT hCAsr, VX_HOBJ* phAudioSink);
/* The frame the sink holds, lent until the next Advance of the source, and
 * taken: a second call before the next frame answers null and 0 (both
 * outputs required, preset). A sink without a producer is a state error. */
VX_ERROR vx_AudioSinkBorrowData(VX_HOBJ hAudioSink, const void** ppBuffer, uint32_t* pSize);
/* The internal event the sink holds, taken; with none code 7, value 0.
 * pInternalEvent is required; a sink without a producer is a state error. */
VX_ERROR vx_AudioSinkGetInternalEvent(VX_HOBJ hAudioSink, AudioInternalEvent* pInternalEvent);
/* A new audio type, a copy of the one the sink receives, closed with
 * vx_ObjClose. An invalid handle or one that is no sink is an argument
 * error "hAudioSink"; a sink that has no type yet is a state error. */
VX_ERROR vx_AudioSinkCreateOutputAudioType(VX_HOBJ hAudioSink, VX_HOBJ* phOutputAudioType);

/* The splitter hands every frame to up to maxNrConsumers consumers (1 to
 * 65535), reached through the vx_MultiProducer functions. mode 0: the split
 * chain ends when one consumer ends; 1: when all have ended, the others
 * being told the end of the data when the first ends; 2: when all have
 * ended, the end of the acquisition being reported once every consumer
 * reported it. Any other mode is an argument error naming "mode" (checked
 * after phSplitter), a count out of range one naming "maxNrConsumers". */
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
 * for every input and must stay valid while the subsampler lives. Without
 * pFilter another rate is a not-supported error; a filter with a factor
 * or length of 0 is an argument error "pFilter". An input type the filters
 * do not serve is refused at Start (an inconsistency or not-supported
 * error). */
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
/* pSharedMemSizeBytes is required; a size beyond 32 bits is a limit error
 * "lengthMs". */
VX_ERROR vx_MThreadBufWriterCalcSharedMemSize(VX_HOBJ hBufWriter, uint32_t lengthMs, uint32_t* pSharedMemSizeBytes);
/* Gives the writer or the reader (hSharedMemUser) its block: memSize 0 is
 * an argument error "memSize", a null or misaligned pSharedMemory one
 * naming "pSharedMemory", a block smaller than the header a limit error.
 * A block another writer already holds is a data error "pSharedMemory",
 * one another reader holds an argument error "pSharedMemory". Once per
 * side, before its Start and only while it has not got one (else a state
 * error). */
VX_ERROR vx_SharedMemUserSetSharedMem(VX_HOBJ hSharedMemUser, void* pSharedMemory, uint32_t memSize);
/* Takes the block back from that side (without one, nothing happens);
 * while the side runs a state error. */
VX_ERROR vx_SharedMemUserRemoveSharedMem(VX_HOBJ hSharedMemUser);

/* Each Advance of the reader passes the due events and at most one frame to
 * its consumer; *pSupplyData 1 means nothing can be done until the writer
 * stores more (the writer reports kind 0x200 with the first frame after the
 * reader found none). */
VX_ERROR vx_CreateMThreadBufReader(VX_HCOMPONENT hCAsr, VX_HOBJ* phBufReader);
/* Starts the reader's chain; it needs its consumer and block (else a state
 * error) and a writer started on the same block (else an inconsistency
 * error); a block whose slots do not fit its size is a data error. */
VX_ERROR vx_MThreadBufReaderStart(VX_HOBJ hBufReader);
/* One step, with the outputs of vx_AudioSourceAdvance (all three required
 * and preset); before Start a state error. */
VX_ERROR vx_MThreadBufReaderAdvance(VX_HOBJ hBufReader, ChainEvent* pEvent, uint32_t* pFinished,
                                    uint32_t* pSupplyData);
/* Ends the reader's utterance and tells the writer; the reader is stopped
 * even when its consumer reports an error from its break. With consumer
 * and block but not started it only tells the writer; without them a
 * state error. */
VX_ERROR vx_MThreadBufReaderBreak(VX_HOBJ hBufReader);
/* Takes the audio type the writer published and hands it to the consumer,
 * before Start (the reader needs its consumer and block, else a state
 * error; without a writer on the block an inconsistency error). */
VX_ERROR vx_MThreadBufReaderPushAudioType(VX_HOBJ hBufReader);

#ifdef __cplusplus
}
#endif

#endif
