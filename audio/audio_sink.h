// The audio sink: the consumer that ends a chain at the application. It
// keeps the last frame it received for the application to borrow and queues
// the sync events and first-frame indices that reach it, reporting one of
// them (or the new frame) per Acquisit.
#ifndef ORVEX_AUDIO_AUDIO_SINK_H
#define ORVEX_AUDIO_AUDIO_SINK_H

#include <cstdint>

#include "audio/chain.h"
#include "component/audio_type.h"

namespace orvex {

constexpr uint32_t VX_IID_IAUDIOSINK = 0x0FA25B8Eu;

constexpr uint32_t kAudioSinkConstructed = 0x33BA46E6u;
constexpr uint32_t kAudioSinkConnected = 0x33BA4710u;
constexpr uint32_t kAudioSinkReady = 0x3E1613D0u;
constexpr uint32_t kAudioSinkStarted = 0x33BA472Cu;

constexpr uint32_t kAudioSinkRingSize = 10;

// An event as the application reads it: a sync code and a value (the index
// for code 6); code 7 with value 0 means none.
struct AudioSinkEvent {
  uint32_t code;
  uint32_t value;
};

class IAudioSink {
 public:
  virtual Error BorrowData(const void** buffer, uint32_t* size) = 0;
  // The caller owns the new type.
  virtual Error CreateOutputAudioType(IAudioType** out) = 0;
  virtual Error GetInternalEvent(AudioSinkEvent* out) = 0;

 protected:
  ~IAudioSink() = default;
};

class AudioSink : public OrvexObject, public IAudioSink, public IConsumer, public IState {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& own, AudioSink** out);
  AudioSink(OOCAllocator* mem, OOCAllocator* own) : OrvexObject(mem), m_pAlloc(own), m_type(own) {}
  ~AudioSink() override;

  Error QueryInterface(uint32_t iid, void** out) override;
  Error CanDestroy() override;

  Error BorrowData(const void** buffer, uint32_t* size) override;
  Error CreateOutputAudioType(IAudioType** out) override;
  Error GetInternalEvent(AudioSinkEvent* out) override;

  Error SetAudioType(IAudioType* type) override;
  Error Start() override;
  Error Acquisit(const void* data, uint32_t byteCount, uint32_t* pFinished, ChainEventRecord* pEvent,
                 uint32_t* pDataPending) override;
  Error Break() override;
  Error SetIndexFirstFrame(uint32_t index) override;
  Error NotifyConnect() override;
  Error NotifyDisconnect() override;
  Error SyncEvent(uint32_t code) override;
  uint32_t GetState() override { return m_state; }

 private:
  Error Queue(uint32_t code, uint32_t value);

  uint32_t m_state = kAudioSinkConstructed;
  OOCAllocator* m_pAlloc;
  AudioType m_type;
  uint32_t m_frameIndex = 0;
  uint8_t* m_pFrame = nullptr;
  uint32_t m_frameCap = 0;
  uint32_t m_frameSize = 0;
  uint32_t m_endReason = 0;
  bool m_frameHeld = false;
  bool m_framePending = false;
  bool m_eventPending = false;
  AudioSinkEvent m_event{kSyncNone, 0};
  AudioSinkEvent m_ring[kAudioSinkRingSize] = {};
  uint32_t m_read = 0;
  uint32_t m_write = 0;
  uint32_t m_count = 0;
};

}  // namespace orvex

#endif
