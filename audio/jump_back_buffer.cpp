/*
 * Holds audio back until speech starts, so that the consumer also receives the frames from shortly
 * before. While buffering, Acquisit stores frames in a ring; it then replays them oldest first,
 * one per call, and afterwards passes new frames straight through. SyncEvent records speech start,
 * end of data and time-out in flags, which Acquisit acts on when its phase allows. Start needs
 * both neighbours connected and a type set; Break, or a finish reported by the consumer, leads
 * back to the ready state.
 */
#include "audio/jump_back_buffer.h"

#include <cstring>

namespace orvex {

bool ParameterCheck_BufferSize(uint32_t value) { return value <= kJumpBackMaxLengthMs; }

Error JumpBackBuffer::Create(OOCAllocator& mem, OOCAllocator& own, JumpBackBuffer** out) {
  return OOC_CreateObject(mem, out, [](JumpBackBuffer* j) { return j->Init(); }, &mem, &own);
}

Error JumpBackBuffer::Init() {
  // Both parameters are bound to members by reference, so the code reads m_autoReplay and
  // m_lengthMs directly. By default a full ring replays by itself and the length is 150 ms.
  VX_TRY(BorrowParamDB().AddPublicParamRef(kParamJumpBackAutoReplay, 1, ParameterCheck_Boolean, &m_autoReplay));
  return BorrowParamDB().AddPublicParamRef(kParamJumpBackLength, 150, ParameterCheck_BufferSize, &m_lengthMs);
}

JumpBackBuffer::~JumpBackBuffer() { m_pAlloc->Free(m_pRing); }

Error JumpBackBuffer::QueryInterface(uint32_t iid, void** out) {
  switch (iid) {
    case VX_IID_IPRODUCER: *out = static_cast<IProducer*>(this); return kOk;
    case VX_IID_ICONSUMER: *out = static_cast<IConsumer*>(this); return kOk;
    case VX_IID_IJUMPBACKBUFFER: *out = this; return kOk;
    case VX_IID_ISTATE: *out = static_cast<IState*>(this); return kOk;
    default: return ConfigOrvexObject::QueryInterface(iid, out);
  }
}

Error JumpBackBuffer::CanDestroy() {
  // Both links must be released before the object may go.
  return m_state == kJumpBackConstructed ? kOk : err_GenerateErrorState(m_state);
}

Error JumpBackBuffer::_CanModifyParams() {
  return m_state == kJumpBackStarted ? err_GenerateErrorState(m_state) : kOk;
}

Error JumpBackBuffer::SetParam(uint32_t id, uint32_t value) {
  // The new length has to be in m_lengthMs before ReallocBuffer computes the slots from it.
  VX_TRY(ConfigOrvexObject::SetParam(id, value));
  return id == kParamJumpBackLength ? ReallocBuffer() : kOk;
}

Error JumpBackBuffer::ReallocBuffer() {
  // Without a sample rate no slot count can be computed. A length set before the type takes effect
  // when SetAudioType calls this again.
  if (m_type.GetExactSampleFreq() == 0) return kOk;
  // If the length maps to frame index 15, the ring gets 16 slots; with 320-byte frames that is
  // 5120 bytes.
  const uint32_t slots = m_type.FromMsToFrameIndx(m_lengthMs) + 1;
  const uint32_t size = m_frameSize * slots;
  if (size != m_ringSize || m_pRing == nullptr) {
    // The fields are cleared first, so after a failed allocation m_pRing is null and Start refuses
    // to run.
    m_pAlloc->Free(m_pRing);
    m_pRing = nullptr;
    m_ringSize = 0;
    m_slots = 0;
    VX_TRY(m_pAlloc->MallocArray(size, &m_pRing));
    m_ringSize = size;
  }
  m_slots = slots;
  return kOk;
}

Error JumpBackBuffer::SetAudioType(IAudioType* type) {
  if (m_state == kJumpBackStarted) return err_GenerateErrorState(m_state);
  VX_TRY(AudioType_CopyFrom(m_type, type));
  m_frameSize = m_type.GetFrameSizeBytes();
  VX_TRY(ReallocBuffer());
  if (m_pConsumer != nullptr) return m_pConsumer->SetAudioType(&m_type);
  return kOk;
}

// The two links may be made in either order: the state tells whether the producer, the consumer,
// both or neither is connected.
Error JumpBackBuffer::NotifyConnect() {
  if (m_state == kJumpBackConstructed) {
    m_state = kJumpBackProducer;
  } else if (m_state == kJumpBackConsumer) {
    m_state = kJumpBackReady;
  } else {
    return err_GenerateErrorState(m_state);
  }
  return kOk;
}

Error JumpBackBuffer::NotifyDisconnect() {
  if (m_state != kJumpBackProducer && m_state != kJumpBackReady) return err_GenerateErrorState(m_state);
  // Done while m_pConsumer is still linked, so the unset type travels on down the chain.
  VX_TRY(Chain_SetUnsetType(*this, m_pAlloc));
  m_state = m_state == kJumpBackReady ? kJumpBackConsumer : kJumpBackConstructed;
  return kOk;
}

Error JumpBackBuffer::SetConsumer(IConsumer* consumer) {
  if (m_state != kJumpBackConstructed && m_state != kJumpBackProducer) return err_GenerateErrorState(m_state);
  // The consumer is asked first; if it refuses, this object stays unconnected.
  VX_TRY(consumer->NotifyConnect());
  m_pConsumer = consumer;
  m_state = m_state == kJumpBackConstructed ? kJumpBackConsumer : kJumpBackReady;
  if (m_frameSize != 0) return consumer->SetAudioType(&m_type);
  return kOk;
}

Error JumpBackBuffer::ReleaseConsumer() {
  if (m_state != kJumpBackConsumer && m_state != kJumpBackReady) return err_GenerateErrorState(m_state);
  VX_TRY(m_pConsumer->NotifyDisconnect());
  m_pConsumer = nullptr;
  m_state = m_state == kJumpBackReady ? kJumpBackProducer : kJumpBackConstructed;
  return kOk;
}

void JumpBackBuffer::Empty() { m_held = m_read = m_write = 0; }

// Offsets count bytes and wrap at the end of the ring: with 16 slots of 320 bytes, 4800 is
// followed by 0.
uint32_t JumpBackBuffer::Advanced(uint32_t offset) const {
  offset += m_frameSize;
  return offset >= m_slots * m_frameSize ? 0 : offset;
}

Error JumpBackBuffer::Start() {
  if (m_state != kJumpBackReady) return err_GenerateErrorState(m_state);
  if (m_frameSize == 0 || m_pRing == nullptr) return err_GenerateErrorInternal();
  // If the consumer fails to start, the state stays ready and nothing here has been reset.
  VX_TRY(m_pConsumer->Start());
  Empty();
  m_phase = kBuffering;
  m_received = m_oldest = m_consumerPending = 0;
  m_trigger = m_end = m_timeOut = false;
  m_state = kJumpBackStarted;
  return kOk;
}

Error JumpBackBuffer::Break() {
  if (m_state != kJumpBackStarted) return err_GenerateErrorState(m_state);
  VX_TRY(m_pConsumer->Break());
  m_phase = kIdle;
  m_state = kJumpBackReady;
  return kOk;
}

Error JumpBackBuffer::SetIndexFirstFrame(uint32_t index) {
  if (m_state != kJumpBackStarted) return err_GenerateErrorState(m_state);
  // m_oldest is the index of the frame at m_read, so it can be set only while no frame is held.
  if ((m_phase != kBuffering && m_phase != kLive) || m_held != 0) return err_GenerateErrorInternal();
  // Not passed on: the consumer hears the index when a replay starts.
  m_oldest = index;
  return kOk;
}

Error JumpBackBuffer::SendHeldEnd() {
  if (m_end) VX_TRY(m_pConsumer->SyncEvent(kSyncEndOfData));
  if (m_timeOut) VX_TRY(m_pConsumer->SyncEvent(kSyncTimeOut));
  return kOk;
}

Error JumpBackBuffer::SyncEvent(uint32_t code) {
  if (m_state != kJumpBackStarted) return err_GenerateErrorState(m_state);
  switch (code) {
    case kSyncSpeechStart:
      m_trigger = true;
      // With nothing held there is nothing to replay, so frames go straight through from here on.
      if (m_phase == kBuffering && m_held == 0) {
        m_phase = kLive;
        return m_pConsumer->SyncEvent(kSyncSpeechStart);
      }
      return m_phase == kLive ? m_pConsumer->SyncEvent(code) : kOk;
    case kSyncResultElsewhere:
      return err_GenerateErrorInconsistent("The jumpback buffer cannot handle synchronous results.");
    case kSyncRestart:
      // While buffering, the consumer has received none of the held frames, so emptying the ring
      // is enough.
      if (m_phase == kReplaying || m_phase == kLive) {
        m_phase = kBuffering;
        VX_TRY(m_pConsumer->SyncEvent(kSyncRestart));
      }
      Empty();
      return kOk;
    case kSyncEndOfData:
      m_end = true;
      return m_phase == kLive ? m_pConsumer->SyncEvent(code) : kOk;
    case kSyncTimeOut:
      m_timeOut = true;
      return m_phase == kLive ? m_pConsumer->SyncEvent(code) : kOk;
    case kSyncIndexFirstFrame:
    case kSyncNone: return kOk;
    // These codes go down at once in every phase, ahead of frames still held in the ring.
    default: return code > kSyncMaxCode ? kOk : m_pConsumer->SyncEvent(code);
  }
}

Error JumpBackBuffer::Acquisit(const void* data, uint32_t byteCount, uint32_t* pFinished, ChainEventRecord* pEvent,
                               uint32_t* pDataPending) {
  if (m_state != kJumpBackStarted) return err_GenerateErrorState(m_state);
  if (data != nullptr) {
    ++m_received;
    if (byteCount != m_frameSize) return err_GenerateErrorInternal();
  }
  // The consumer still has work from an earlier frame and is called without data. A frame passed
  // in now would not be stored, so the caller brings none while *pDataPending is set.
  if (m_consumerPending) {
    VX_TRY(m_pConsumer->Acquisit(nullptr, 0, pFinished, pEvent, &m_consumerPending));
  } else if (m_phase == kBuffering) {
    *pFinished = 0;
    ChainEvent_Clear(pEvent);
    *pDataPending = 0;
    if (data != nullptr) {
      std::memcpy(m_pRing + m_write, data, m_frameSize);
      m_write = Advanced(m_write);
      // When the ring is full, the write lands on the slot m_read points to. With 3 slots, the
      // fourth frame sets m_held back to 3, moves m_read to the second slot and raises m_oldest
      // from 0 to 1.
      if (++m_held > m_slots) {
        // The oldest frame was overwritten.
        m_held = m_slots;
        m_read = Advanced(m_read);
        ++m_oldest;
      }
      if (m_held == m_slots && m_autoReplay) {
        m_phase = kReplaying;
        VX_TRY(m_pConsumer->SetIndexFirstFrame(m_oldest));
      }
    }
    // Tested after the store, so this call's frame belongs to the replay. The replay itself begins
    // with the next call.
    if (m_phase == kBuffering && m_trigger) {
      m_phase = kReplaying;
      VX_TRY(m_pConsumer->SetIndexFirstFrame(m_oldest));
    }
    // Reached only without a speech start: the held frames are dropped and just the end or
    // time-out goes down.
    if (m_phase == kBuffering && (m_end || m_timeOut)) {
      Empty();
      m_phase = kLive;
      VX_TRY(SendHeldEnd());
    }
  } else if (m_phase == kReplaying) {
    // Speech start is sent just ahead of the last held frame, after the earlier ones have been
    // replayed.
    if (m_held == 1 && m_trigger) VX_TRY(m_pConsumer->SyncEvent(kSyncSpeechStart));
    VX_TRY(m_pConsumer->Acquisit(m_pRing + m_read, m_frameSize, pFinished, pEvent, &m_consumerPending));
    m_read = Advanced(m_read);
    if (--m_held == 0) {
      m_phase = kLive;
      // An end or time-out that arrived earlier was held back so that it follows the replayed
      // frames.
      VX_TRY(SendHeldEnd());
    }
  } else {
    VX_TRY(m_pConsumer->Acquisit(data, byteCount, pFinished, pEvent, &m_consumerPending));
  }
  *pDataPending = m_consumerPending;
  // Keeps the caller coming back without new data until the ring is empty, even if the consumer
  // itself has nothing pending.
  if (m_phase == kReplaying) *pDataPending = 1;
  if (*pFinished != 0) {
    m_phase = kIdle;
    m_state = kJumpBackReady;
  }
  return kOk;
}

}  // namespace orvex
