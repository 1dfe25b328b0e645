// The audio chain's contract: the consumer, producer and multi-producer
// interfaces through which frames travel from a source down to the
// recognizer, the event record that every Acquisit answers, the sync-event
// codes and finish reasons that pass along the chain, and the small helpers
// every stage shares.
#ifndef ORVEX_AUDIO_CHAIN_H
#define ORVEX_AUDIO_CHAIN_H

#include <cstdint>

#include "component/audio_type.h"
#include "platform/error.h"
#include "platform/object.h"

namespace orvex {

constexpr uint32_t VX_IID_ICONSUMER = 0x0F92700Du;
constexpr uint32_t VX_IID_IPRODUCER = 0x0FA28E66u;
constexpr uint32_t VX_IID_IMULTIPRODUCER = 0x16E85068u;
constexpr uint32_t VX_IID_ISTATE = 0x336B1375u;

// What happened during one Acquisit (or one step of a source). A record with
// kind 0 has value 0 and no reporter.
struct ChainEventRecord {
  uint32_t kind;
  uint32_t value;          // milliseconds, from the reporter's own frame count
  OrvexObject* reporter;   // base-object interface of the stage that set a bit
};

// Event kind bits.
enum ChainEventKind : uint32_t {
  kEvSpeechStart = 0x1u,
  kEvPassEndSilence = 0x2u,
  kEvPassEndSilence2 = 0x4u,
  kEvResult = 0x8u,
  kEvGainRequest = 0x10u,
  kEvAbnormal = 0x20u,
  kEvFrameHeld = 0x40u,
  kEvInternalEvent = 0x80u,
  kEvFrameStored = 0x100u,
  kEvReaderWaited = 0x200u,
  kEvBufferFull = 0x400u,
  kEvPossibleSpeech = 0x800u,
  kEvNoSpeech = 0x1000u,
  kEvTimeMark = 0x2000u,
  kEvPassEnded = 0x4000u,
  kEvEndOfAcquisition = 0x8000u,
  kEvTimeOut = 0x10000u,
  kEvSyncMissing = 0x20000u,
  kEvSideInfoSpeech = 0x40000u,
  kEvSideInfoSilence = 0x80000u,
  kEvAutoRestart = 0x40000000u,
  kEvSyncResult = 0x80000000u,
};

// Sync-event codes.
enum AudioSyncEvent : uint32_t {
  kSyncSpeechStart = 0,
  kSyncStop = 1,
  kSyncResultElsewhere = 2,
  kSyncRestart = 3,
  kSyncEndOfData = 4,
  kSyncTimeOut = 5,
  kSyncIndexFirstFrame = 6,  // not a sync code: an index in a queue
  kSyncNone = 7,             // not a sync code: no event
  kSyncDetectionOn = 8,
  kSyncDetectionOff = 9,
  kSyncNewSpeaker = 10,
  kSyncCmsOn = 11,
  kSyncNoAdaptation = 12,
  kSyncTimeOutMode0 = 13,
  kSyncTimeOutMode1 = 14,
  kSyncTimeOutMode2 = 15,
  kSyncTimeOutRestart = 16,
  kSyncMaxCode = 16,
};

// Finish reasons written through pFinished.
enum FinishReason : uint32_t {
  kFinishNone = 0,
  kFinishStop = 1,
  kFinishEndOfData = 2,
  kFinishTimeOut = 3,
  kFinishWriterBroken = 4,
};

// Time-out modes of a source; 3 is the command that restarts the count.
enum TimeOutMode : uint32_t {
  kTimeOutEveryFrame = 0,
  kTimeOutNone = 1,
  kTimeOutSpeechInfo = 2,
  kTimeOutRestart = 3,
};

class IConsumer {
 public:
  // The consumer copies the type; it keeps no pointer to it.
  virtual Error SetAudioType(IAudioType* type) = 0;
  virtual Error Start() = 0;
  // One frame (data non-null, byteCount the frame size) or none (null, 0).
  virtual Error Acquisit(const void* data, uint32_t byteCount, uint32_t* pFinished, ChainEventRecord* pEvent,
                         uint32_t* pDataPending) = 0;
  virtual Error Break() = 0;
  virtual Error SetIndexFirstFrame(uint32_t index) = 0;
  virtual Error NotifyConnect() = 0;
  virtual Error NotifyDisconnect() = 0;
  virtual Error SyncEvent(uint32_t code) = 0;

 protected:
  ~IConsumer() = default;
};

class IProducer {
 public:
  virtual Error SetConsumer(IConsumer* consumer) = 0;
  virtual Error ReleaseConsumer() = 0;

 protected:
  ~IProducer() = default;
};

class IMultiProducer {
 public:
  virtual Error AddConsumer(IConsumer* consumer) = 0;
  virtual Error RemoveThisConsumer(IConsumer* consumer) = 0;
  virtual Error RemoveAllConsumers() = 0;
  virtual Error GetMaxNrConsumers(uint32_t* out) = 0;
  virtual Error GetFreeNrConsumers(uint32_t* out) = 0;

 protected:
  ~IMultiProducer() = default;
};

class IState {
 public:
  virtual uint32_t GetState() = 0;

 protected:
  ~IState() = default;
};

inline void ChainEvent_Clear(ChainEventRecord* ev) { *ev = ChainEventRecord{0, 0, nullptr}; }

// Adds bits that the stage sets itself; the value and reporter are filled
// only when the record does not carry a reporter yet.
inline void ChainEvent_Add(ChainEventRecord* ev, uint32_t bits, uint32_t valueMs, OrvexObject* reporter) {
  ev->kind |= bits;
  if (ev->reporter == nullptr) {
    ev->value = valueMs;
    ev->reporter = reporter;
  }
}

// Removes bits; a record left without any keeps no value or reporter.
inline void ChainEvent_Remove(ChainEventRecord* ev, uint32_t bits) {
  ev->kind &= ~bits;
  if (ev->kind == 0) ChainEvent_Clear(ev);
}

// Breaks a consumer that was started by a step that then failed, so that
// the chain below is ready again; the step's error stays the one reported.
void Chain_BreakAfterFailure(IConsumer& consumer);

// Replaces dst by a copy of src (dst may be set).
inline Error AudioType_CopyFrom(AudioType& dst, IAudioType* src) {
  VX_TRY(dst.Reset());
  return dst.Copy(*src->CastToAudioTypeObject());
}

// What a consumer does when its producer leaves: it sets a fresh unset type
// on itself, so that the unset type also reaches the stages below it.
inline Error Chain_SetUnsetType(IConsumer& self, OOCAllocator* own) {
  AudioType unset(own);
  return self.SetAudioType(&unset);
}

}  // namespace orvex

#endif
