// The jump-back buffer: a chain stage that holds the most recent frames of
// an utterance in a ring until a trigger (sync event 0) arrives or,
// optionally, until the ring is full, then replays the held frames to its
// consumer, telling it the index of the first, and passes frames live from
// then on. A consumer behind it thus sees audio from a fixed time before the
// trigger.
#ifndef ORVEX_AUDIO_JUMP_BACK_BUFFER_H
#define ORVEX_AUDIO_JUMP_BACK_BUFFER_H

#include <cstdint>

#include "audio/chain.h"
#include "component/audio_type.h"
#include "platform/param/config_object.h"

namespace orvex {

constexpr uint32_t VX_IID_IJUMPBACKBUFFER = 0x14C795A7u;

constexpr uint32_t kJumpBackConstructed = 0x336DE77Eu;
constexpr uint32_t kJumpBackProducer = 0x336DE7BAu;
constexpr uint32_t kJumpBackConsumer = 0x336DE7A3u;
constexpr uint32_t kJumpBackReady = 0x336DE7CDu;
constexpr uint32_t kJumpBackStarted = 0x336DE7EFu;

// Replay as soon as the ring is full (boolean, default 1).
constexpr uint32_t kParamJumpBackAutoReplay = 0x2B8BB21Cu;
// Length of the ring in milliseconds (at most 1000, default 150).
constexpr uint32_t kParamJumpBackLength = 0x2B8BBEC2u;
constexpr uint32_t kJumpBackMaxLengthMs = 1000;

bool ParameterCheck_BufferSize(uint32_t value);

class JumpBackBuffer : public ConfigOrvexObject, public IProducer, public IConsumer, public IState {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& own, JumpBackBuffer** out);
  JumpBackBuffer(OOCAllocator* mem, OOCAllocator* own) : ConfigOrvexObject(mem, own), m_pAlloc(own), m_type(own) {}
  ~JumpBackBuffer() override;

  Error QueryInterface(uint32_t iid, void** out) override;
  Error CanDestroy() override;
  Error SetParam(uint32_t id, uint32_t value) override;

  Error SetConsumer(IConsumer* consumer) override;
  Error ReleaseConsumer() override;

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

  // Frames the ring holds at most.
  uint32_t Slots() const { return m_slots; }

 protected:
  Error _CanModifyParams() override;

 private:
  enum Phase : uint32_t { kIdle = 0, kBuffering = 1, kReplaying = 2, kLive = 3 };
  Error Init();
  Error ReallocBuffer();
  void Empty();
  uint32_t Advanced(uint32_t offset) const;
  // Sync events 4 and 5 for an end or time-out received while holding back.
  Error SendHeldEnd();

  OOCAllocator* m_pAlloc;
  uint32_t m_autoReplay = 1;
  uint32_t m_lengthMs = 150;
  uint32_t m_state = kJumpBackConstructed;
  uint32_t m_phase = kIdle;
  IConsumer* m_pConsumer = nullptr;
  uint8_t* m_pRing = nullptr;
  uint32_t m_ringSize = 0;
  uint32_t m_slots = 0;
  uint32_t m_held = 0;
  uint32_t m_read = 0;
  uint32_t m_write = 0;
  uint32_t m_frameSize = 0;
  uint32_t m_received = 0;
  uint32_t m_oldest = 0;
  uint32_t m_consumerPending = 0;
  bool m_trigger = false;
  bool m_end = false;
  bool m_timeOut = false;
  AudioType m_type;
};

}  // namespace orvex

#endif
