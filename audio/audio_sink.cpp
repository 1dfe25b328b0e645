/*
 * Ends a chain by holding what arrives until the application fetches it. Acquisit copies a frame
 * into one buffer, while SyncEvent and SetIndexFirstFrame put events into a ring through Queue. A
 * step of Acquisit reports at most one of them, events before the frame, and BorrowData or
 * GetInternalEvent then picks it up. Stop, end of data and timeout bypass the ring: they set
 * m_endReason, which is reported once ring and frame are drained and returns the sink to ready.
 */
#include "audio/audio_sink.h"

#include <cstring>

namespace orvex {

Error AudioSink::Create(OOCAllocator& mem, OOCAllocator& own, AudioSink** out) {
  return OOC_NewObject(mem, out, &mem, &own);
}

AudioSink::~AudioSink() { m_pAlloc->Free(m_pFrame); }

Error AudioSink::QueryInterface(uint32_t iid, void** out) {
  switch (iid) {
    // The caller casts the void pointer straight back to the interface, so it must hold the
    // address of exactly that base; with several bases a plain this could point elsewhere.
    case VX_IID_IAUDIOSINK: *out = static_cast<IAudioSink*>(this); return kOk;
    case VX_IID_ICONSUMER: *out = static_cast<IConsumer*>(this); return kOk;
    case VX_IID_ISTATE: *out = static_cast<IState*>(this); return kOk;
    default: return OrvexObject::QueryInterface(iid, out);
  }
}

Error AudioSink::CanDestroy() {
  return m_state == kAudioSinkConstructed ? kOk : err_GenerateErrorState(m_state);
}

Error AudioSink::NotifyConnect() {
  if (m_state != kAudioSinkConstructed) return err_GenerateErrorState(m_state);
  m_state = kAudioSinkConnected;
  return kOk;
}

// Refused while started, so an utterance has to finish or be broken first. The frame buffer and
// its capacity stay for the next connection.
Error AudioSink::NotifyDisconnect() {
  if (m_state != kAudioSinkConnected && m_state != kAudioSinkReady) return err_GenerateErrorState(m_state);
  VX_TRY(m_type.Reset());
  m_frameSize = 0;
  m_state = kAudioSinkConstructed;
  return kOk;
}

Error AudioSink::SetAudioType(IAudioType* type) {
  if (m_state != kAudioSinkConnected && m_state != kAudioSinkReady) return err_GenerateErrorState(m_state);
  uint32_t size = type->GetFrameSizeBytes();
  // The buffer just grows: after 640 bytes, a type with 320 keeps the capacity of 640. Growing
  // comes before the type is copied, so a failed allocation leaves the old type and size in force.
  if (m_frameCap < size) {
    // On failure the old buffer is kept and still owned here.
    VX_TRY(m_pAlloc->ReallocArray(&m_pFrame, size));
    m_frameCap = size;
  }
  VX_TRY(AudioType_CopyFrom(m_type, type));
  m_frameSize = size;
  // A type with frame size 0 takes the sink back to connected, from which Start is refused.
  m_state = size == 0 ? kAudioSinkConnected : kAudioSinkReady;
  return kOk;
}

Error AudioSink::Start() {
  if (m_state != kAudioSinkReady) return err_GenerateErrorState(m_state);
  if (m_frameSize == 0) return err_GenerateErrorInternal();
  m_frameIndex = 0;
  m_endReason = 0;
  // A frame or event may be left unread from the last utterance, because a finished sink can still
  // be read; it must not show up in the new one.
  m_frameHeld = m_framePending = m_eventPending = false;
  m_read = m_write = m_count = 0;
  m_state = kAudioSinkStarted;
  return kOk;
}

Error AudioSink::Break() {
  if (m_state != kAudioSinkStarted) return err_GenerateErrorState(m_state);
  m_frameHeld = m_framePending = m_eventPending = false;
  m_state = kAudioSinkReady;
  return kOk;
}

Error AudioSink::Queue(uint32_t code, uint32_t value) {
  if (code == kSyncRestart && m_count != 0) {
    // The newest entry lies just before the write position, with wrap-around: for m_write 0 it is
    // slot 9 of the 10. If the restart cancels an index there, the restart itself is not queued
    // either.
    uint32_t newest = m_write == 0 ? kAudioSinkRingSize - 1 : m_write - 1;
    if (m_ring[newest].code == kSyncIndexFirstFrame) {
      // A restart cancels a first-frame index that is still waiting.
      m_write = newest;
      --m_count;
      return kOk;
    }
  }
  if (m_count == kAudioSinkRingSize) return err_GenerateErrorInternal();
  m_ring[m_write] = AudioSinkEvent{code, value};
  m_write = (m_write + 1) % kAudioSinkRingSize;
  ++m_count;
  return kOk;
}

Error AudioSink::SetIndexFirstFrame(uint32_t index) {
  if (m_state != kAudioSinkStarted) return err_GenerateErrorState(m_state);
  // Queued first, so that a full ring leaves the frame index unchanged.
  VX_TRY(Queue(kSyncIndexFirstFrame, index));
  m_frameIndex = index;
  return kOk;
}

Error AudioSink::SyncEvent(uint32_t code) {
  if (m_state != kAudioSinkStarted) return err_GenerateErrorState(m_state);
  switch (code) {
    case kSyncStop: m_endReason = kFinishStop; return kOk;
    case kSyncEndOfData: m_endReason = kFinishEndOfData; return kOk;
    case kSyncTimeOut: m_endReason = kFinishTimeOut; return kOk;
    // The index code carries a value that this call has no room for, so it has to come through
    // SetIndexFirstFrame.
    case kSyncIndexFirstFrame:
    case kSyncNone: return err_GenerateErrorInternal();
    default: return code > kSyncMaxCode ? err_GenerateErrorInternal() : Queue(code, 0);
  }
}

Error AudioSink::Acquisit(const void* data, uint32_t byteCount, uint32_t* pFinished, ChainEventRecord* pEvent,
                          uint32_t* pDataPending) {
  if (m_state != kAudioSinkStarted) return err_GenerateErrorState(m_state);
  *pFinished = 0;
  ChainEvent_Clear(pEvent);
  *pDataPending = 0;
  if (m_endReason == 0) {
    if (data != nullptr && byteCount != 0) {
      // There is room for one frame. While *pDataPending is 1 the producer has to call again
      // without data, or the next frame is refused.
      if (byteCount != m_frameSize || m_frameCap < byteCount || m_framePending) return err_GenerateErrorInternal();
      std::memcpy(m_pFrame, data, byteCount);
      m_framePending = true;
    }
  } else if (data != nullptr || byteCount != 0) {
    return err_GenerateErrorInternal();
  }
  // Events go first so that an index reaches the application before its frame. With index 5 queued
  // and a frame arriving, this call reports the event and sets *pDataPending to 1; the next, empty
  // call reports the frame, and m_frameIndex becomes 6.
  if (m_count != 0) {
    m_event = m_ring[m_read];
    m_read = (m_read + 1) % kAudioSinkRingSize;
    --m_count;
    m_eventPending = true;
    ChainEvent_Add(pEvent, kEvInternalEvent, m_type.FromFrameIndxToMs(m_frameIndex), this);
    *pDataPending = m_framePending ? 1 : 0;
  } else if (m_framePending) {
    ChainEvent_Add(pEvent, kEvFrameHeld, m_type.FromFrameIndxToMs(m_frameIndex), this);
    m_frameHeld = true;
    m_framePending = false;
    ++m_frameIndex;
  }
  if (m_count == 0 && !m_framePending) {
    *pFinished = m_endReason;
    if (m_endReason != 0) m_state = kAudioSinkReady;
  }
  return kOk;
}

Error AudioSink::BorrowData(const void** buffer, uint32_t* size) {
  if (m_state != kAudioSinkConnected && m_state != kAudioSinkReady && m_state != kAudioSinkStarted)
    return err_GenerateErrorState(m_state);
  if (m_frameHeld) {
    *buffer = m_pFrame;
    *size = m_frameSize;
    // A second borrow gives null and 0 until another frame is reported.
    m_frameHeld = false;
  } else {
    *buffer = nullptr;
    *size = 0;
  }
  return kOk;
}

Error AudioSink::CreateOutputAudioType(IAudioType** out) {
  *out = nullptr;
  if (m_state != kAudioSinkReady && m_state != kAudioSinkStarted) return err_GenerateErrorState(m_state);
  AudioType* at = nullptr;
  VX_TRY(AudioType::Create(*m_pAlloc, *m_pAlloc, &at));
  Error e = at->Copy(m_type);
  if (e) {
    // The copy failed, so the half-made type is released here and *out stays null.
    at->DecRefCount();
    return e;
  }
  *out = at;
  return kOk;
}

Error AudioSink::GetInternalEvent(AudioSinkEvent* out) {
  if (m_state != kAudioSinkReady && m_state != kAudioSinkStarted && m_state != kAudioSinkConnected)
    return err_GenerateErrorState(m_state);
  if (m_eventPending) {
    *out = m_event;
    m_eventPending = false;
  } else {
    *out = AudioSinkEvent{kSyncNone, 0};
  }
  return kOk;
}

}  // namespace orvex
