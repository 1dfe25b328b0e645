// Two small objects on the edge of the single-thread recognizer. An
// Utterance is what the application keeps of one processed utterance: the
// audio tape the recorder filled, with the begin and end time it had when the
// utterance was made. AudioChainEvent turns the chain's event reports and
// go-on questions into calls of the application's event interface.
#ifndef ORVEX_RECOGNIZER_UTTERANCE_H
#define ORVEX_RECOGNIZER_UTTERANCE_H

#include <cstdint>

#include "audio/chain.h"
#include "audio/recorder.h"
#include "orvex/vx_asr.h"
#include "platform/object.h"

namespace orvex {

constexpr uint32_t VX_IID_IUTTERANCE = 0x34C0C276u;

class IUtterance {
 public:
  virtual uint32_t GetBeginTime() = 0;
  virtual uint32_t GetEndTime() = 0;
  // The tape, lent.
  virtual IAudioTape* BorrowIAudioTape() = 0;

 protected:
  ~IUtterance() = default;
};

class Utterance : public OrvexObject, public IUtterance {
 public:
  // Holds a reference on the tape; the times are read from it once, here.
  static Error Create(OOCAllocator& mem, IAudioTape* tape, Utterance** out);
  Utterance(OOCAllocator* mem, IAudioTape* tape);
  ~Utterance() override;

  Error QueryInterface(uint32_t iid, void** out) override;

  uint32_t GetBeginTime() override { return m_beginMs; }
  uint32_t GetEndTime() override { return m_endMs; }
  IAudioTape* BorrowIAudioTape() override { return m_pTape; }

 private:
  IAudioTape* m_pTape;
  uint32_t m_beginMs = 0;
  uint32_t m_endMs = 0;
};

// What the processing loop reports to and asks of the application.
class IAudioChainEvent {
 public:
  // goOn 0 stops the utterance.
  virtual Error Advance(uint32_t* goOn) = 0;
  virtual Error Event(const ChainEventRecord& record) = 0;
  virtual uint32_t DecRefCount() = 0;
  virtual uint32_t IncRefCount() = 0;

 protected:
  ~IAudioChainEvent() = default;
};

// Shared by reference between its creator and the recognizer object; made
// with one reference.
class AudioChainEvent : public RefCounted, public IAudioChainEvent {
 public:
  static Error Create(OOCAllocator& mem, const VX_STREC_EVENT_INTERFACE* events, void* userData,
                      AudioChainEvent** out);
  AudioChainEvent(OOCAllocator* mem, const VX_STREC_EVENT_INTERFACE* events, void* userData)
      : RefCounted(mem), m_pfevent(events->pfevent), m_pfadvance(events->pfadvance), m_pUserData(userData) {}

  Error Advance(uint32_t* goOn) override;
  Error Event(const ChainEventRecord& record) override;
  uint32_t DecRefCount() override { return RefCounted::DecRefCount(); }
  uint32_t IncRefCount() override { return RefCounted::IncRefCount(); }

 private:
  VX_STREC_PFEVENT m_pfevent;
  VX_STREC_PFADVANCE m_pfadvance;
  void* m_pUserData;
};

}  // namespace orvex

#endif
