#include "audio/recorder.h"

#include <cstring>

namespace orvex {

// --- tape ---------------------------------------------------------------

Error AudioTape::Create(OOCAllocator& mem, OOCAllocator& own, uint32_t chunkSize, AudioTape** out) {
  return OOC_CreateObject(mem, out, [](AudioTape* t) { return t->Init(); }, &mem, &own, chunkSize);
}

AudioTape::AudioTape(OOCAllocator* mem, OOCAllocator* own, uint32_t chunkSize)
    : OrvexObject(mem), m_pAlloc(own), m_chunkSize(chunkSize == 0 ? kAudioTapeDefaultChunk : chunkSize),
      m_chunks(own, own, 10) {}

Error AudioTape::Init() { return AudioType::Create(*m_pAlloc, *m_pAlloc, &m_pType); }

AudioTape::~AudioTape() {
  if (m_pType != nullptr) m_pType->DecRefCount();
  m_pAlloc->Free(m_pPlay);
  for (uint32_t i = 0; i < m_chunks.Length(); ++i) m_pAlloc->Free(m_chunks.Get(i));
}

Error AudioTape::QueryInterface(uint32_t iid, void** out) {
  if (iid == VX_IID_IAUDIOTAPE) {
    *out = static_cast<IAudioTape*>(this);
    return kOk;
  }
  return OrvexObject::QueryInterface(iid, out);
}

Error AudioTape::StartRecording(IAudioType* type) {
  uint32_t size = type->GetFrameSizeBytes();
  if (size == 0) return err_GenerateErrorArg("pIAudioType");
  ClearAudio();
  VX_TRY(AudioType_CopyFrom(*m_pType, type));
  m_frameSize = size;
  m_state = kTapeLoaded;
  m_first = m_begin = m_end = 0;
  return kOk;
}

Error AudioTape::AddAcquisition(const void* data, uint32_t byteCount) {
  if (data == nullptr) return kOk;
  while (m_capacity - m_recorded < byteCount) {
    void* chunk = nullptr;
    VX_TRY(m_pAlloc->Malloc(m_chunkSize, &chunk));
    Error e = m_chunks.Append(chunk);
    if (e) {
      m_pAlloc->Free(chunk);
      return e;
    }
    m_capacity += m_chunkSize;
  }
  // Frames are appended at the recorded position and may span chunks.
  const uint8_t* src = static_cast<const uint8_t*>(data);
  uint32_t pos = m_recorded, left = byteCount;
  while (left != 0) {
    uint32_t off = pos % m_chunkSize;
    uint32_t n = m_chunkSize - off < left ? m_chunkSize - off : left;
    std::memcpy(static_cast<uint8_t*>(m_chunks.Get(pos / m_chunkSize)) + off, src, n);
    src += n;
    pos += n;
    left -= n;
  }
  m_recorded += byteCount;
  m_begin = m_first;
  m_end = m_first + RecordedFrames();
  return kOk;
}

void AudioTape::CopyOut(uint32_t pos, uint8_t* dst, uint32_t n) const {
  while (n != 0) {
    uint32_t off = pos % m_chunkSize;
    uint32_t k = m_chunkSize - off < n ? m_chunkSize - off : n;
    std::memcpy(dst, static_cast<const uint8_t*>(m_chunks.Get(pos / m_chunkSize)) + off, k);
    dst += k;
    pos += k;
    n -= k;
  }
}

void AudioTape::ClearAudio() {
  while (m_chunks.Length() > 1) {
    uint32_t last = m_chunks.Length() - 1;
    m_pAlloc->Free(m_chunks.Get(last));
    (void)m_chunks.Remove(last);
  }
  m_recorded = 0;
  m_capacity = m_chunks.Length() != 0 ? m_chunkSize : 0;
  m_first = m_begin = m_end = 0;
}

Error AudioTape::Clear() {
  if (m_state > kTapeLoaded) return err_GenerateErrorInternal();
  ClearAudio();
  VX_TRY(m_pType->Reset());
  m_frameSize = 0;
  m_state = (m_state == kTapeEmptyLoaded || m_state == kTapeLoaded) ? kTapeEmptyLoaded : kTapeEmpty;
  return m_pLoader != nullptr ? m_pLoader->NotifyAudioTapeCleared() : kOk;
}

void AudioTape::SetIndexFirstFrame(uint32_t index) {
  m_first = m_begin = index;
  m_end = index + RecordedFrames();
}

void AudioTape::GetBeginEndTime(uint32_t* beginMs, uint32_t* endMs) {
  if (m_state == kTapeEmpty) {
    *beginMs = *endMs = 0;
    return;
  }
  *beginMs = m_pType->FromFrameIndxToMs(m_begin);
  *endMs = m_pType->FromFrameIndxToMs(m_end);
}

Error AudioTape::SetBeginEndTime(uint32_t beginMs, uint32_t endMs) {
  const uint32_t last = m_first + RecordedFrames();
  if (beginMs == kAudioTapeWholeRecording) {
    m_begin = m_first;
  } else {
    uint32_t f = m_pType->FromMsToFrameIndx(beginMs);
    if (f < m_first) return err_GenerateErrorArg("trying to set 'beginTimeMs' before the first recorded frame");
    m_begin = f;
  }
  if (endMs == kAudioTapeWholeRecording) {
    m_end = last;
  } else {
    uint32_t f = m_pType->FromMsToFrameIndx(endMs);
    if (f > last) return err_GenerateErrorArg("trying to set 'endTimeMs' behind the last recorded frame");
    m_end = f;
  }
  if (m_end < m_begin) return err_GenerateErrorInconsistent("'beginTimeMs' must not be later than 'endTimeMs'");
  return kOk;
}

Error AudioTape::CreateOutputAudioType(IAudioType** out) {
  *out = nullptr;
  AudioType* at = nullptr;
  VX_TRY(AudioType::Create(*m_pAlloc, *m_pAlloc, &at));
  Error e = at->Copy(*m_pType);
  if (e) {
    at->DecRefCount();
    return e;
  }
  *out = at;
  return kOk;
}

Error AudioTape::StartPlayBack() {
  m_frameAvailable = false;
  m_playPos = m_begin > m_first ? m_frameSize * (m_begin - m_first) : 0;
  if (m_playCap != m_frameSize || (m_pPlay == nullptr && m_frameSize != 0)) {
    m_pAlloc->Free(m_pPlay);
    m_pPlay = nullptr;
    m_playCap = 0;
    VX_TRY(m_pAlloc->MallocArray(m_frameSize, &m_pPlay));
    m_playCap = m_frameSize;
  }
  return kOk;
}

uint32_t AudioTape::NextFrame() {
  m_frameAvailable = false;
  if (m_state != kTapeLoaded || m_end < m_first || m_playPos >= m_frameSize * (m_end - m_first)) return 0;
  // The selection never reaches past what was recorded.
  if (m_playPos + m_frameSize > m_recorded || m_playCap < m_frameSize) return 0;
  CopyOut(m_playPos, m_pPlay, m_frameSize);
  m_frameAvailable = true;
  m_playPos += m_frameSize;
  return 1;
}

const void* AudioTape::BorrowFrame(uint32_t* size) {
  if (!m_frameAvailable) {
    *size = 0;
    return nullptr;
  }
  *size = m_frameSize;
  return m_pPlay;
}

void AudioTape::NotifyLoad(IRecorderPlayback* loader) {
  m_pLoader = loader;
  m_state = m_state == kTapeEmpty ? kTapeEmptyLoaded : kTapeLoaded;
}

void AudioTape::NotifyUnload() {
  m_state = m_state == kTapeEmptyLoaded ? kTapeEmpty : kTapeHoldsAudio;
  m_pLoader = nullptr;
}

// --- recorder -------------------------------------------------------------

Error Recorder::Create(OOCAllocator& mem, OOCAllocator& own, Recorder** out) {
  return OOC_NewObject(mem, out, &mem, &own);
}

Error Recorder::NotifyConnect() {
  m_state = m_state == kRecorderConstructed ? kRecorderProducer : kRecorderReady;
  return kOk;
}

Error Recorder::NotifyDisconnect() {
  VX_TRY(Chain_SetUnsetType(*this, m_pAlloc));
  m_state = m_state == kRecorderProducer ? kRecorderConstructed : kRecorderConsumer;
  return kOk;
}

Error Recorder::GiveTapeType() {
  IAudioType* t = nullptr;
  VX_TRY(m_pTape->CreateOutputAudioType(&t));
  Error e = m_pConsumer->SetAudioType(t);
  t->DecRefCount();
  return e;
}

Error Recorder::GiveOwnType() {
  m_tapeTypeInUse = false;
  if (m_pConsumer != nullptr) return m_pConsumer->SetAudioType(&m_type);
  return kOk;
}

Error Recorder::SetConsumer(IConsumer* consumer) {
  m_pConsumer = consumer;
  VX_TRY(consumer->NotifyConnect());
  m_state = m_state == kRecorderConstructed ? kRecorderConsumer : kRecorderReady;
  if (m_tapeTypeInUse) return GiveTapeType();
  if (m_type.GetFrameSizeBytes() != 0) return consumer->SetAudioType(&m_type);
  return kOk;
}

Error Recorder::ReleaseConsumer() {
  if (m_pConsumer == nullptr) return err_GenerateErrorState(m_state);
  Error e = m_pConsumer->NotifyDisconnect();
  m_pConsumer = nullptr;
  m_state = m_state == kRecorderConsumer ? kRecorderConstructed : kRecorderProducer;
  return e;
}

Error Recorder::SetAudioType(IAudioType* type) {
  VX_TRY(AudioType_CopyFrom(m_type, type));
  if (m_pConsumer != nullptr && !m_tapeTypeInUse) return m_pConsumer->SetAudioType(&m_type);
  return kOk;
}

Error Recorder::Start() {
  if (m_state != kRecorderReady && m_state != kRecorderTapeEmpty && m_state != kRecorderTapeHolds)
    return err_GenerateErrorState(m_state);
  if (m_type.GetFrameSizeBytes() == 0) return err_GenerateErrorInternal();
  // The consumer starts first: when it refuses, the recorder stays where it
  // was and its tape untouched.
  VX_TRY(m_pConsumer->Start());
  if (m_state == kRecorderReady) {
    m_state = kRecorderPassThrough;
  } else {
    Error e = m_pTape->StartRecording(&m_type);
    if (e) {
      Chain_BreakAfterFailure(*m_pConsumer);
      return e;
    }
    m_tapeTypeInUse = true;
    m_state = kRecorderRecording;
  }
  return kOk;
}

Error Recorder::Acquisit(const void* data, uint32_t byteCount, uint32_t* pFinished, ChainEventRecord* pEvent,
                         uint32_t* pDataPending) {
  if (m_state != kRecorderPassThrough && m_state != kRecorderRecording) return err_GenerateErrorState(m_state);
  if (m_state == kRecorderRecording) VX_TRY(m_pTape->AddAcquisition(data, byteCount));
  VX_TRY(m_pConsumer->Acquisit(data, byteCount, pFinished, pEvent, pDataPending));
  if (*pFinished != 0) m_state = m_state == kRecorderRecording ? kRecorderTapeHolds : kRecorderReady;
  return kOk;
}

Error Recorder::Break() {
  if (m_state != kRecorderPassThrough && m_state != kRecorderRecording) return err_GenerateErrorState(m_state);
  VX_TRY(m_pConsumer->Break());
  m_state = m_state == kRecorderRecording ? kRecorderTapeHolds : kRecorderReady;
  return kOk;
}

Error Recorder::SetIndexFirstFrame(uint32_t index) {
  if (m_pTape != nullptr) m_pTape->SetIndexFirstFrame(index);
  return m_pConsumer->SetIndexFirstFrame(index);
}

Error Recorder::SyncEvent(uint32_t code) {
  VX_TRY(m_pConsumer->SyncEvent(code));
  if (code == kSyncRestart && m_pTape != nullptr) m_pTape->ClearAudio();
  return kOk;
}

Error Recorder::SetAudioTape(IAudioTape* tape) {
  if (m_state != kRecorderReady) return err_GenerateErrorState(m_state);
  tape->NotifyLoad(this);
  m_pTape = tape;
  if (tape->GetState() == kTapeLoaded) {
    m_tapeTypeInUse = true;
    m_state = kRecorderTapeHolds;
    if (m_pConsumer != nullptr) return GiveTapeType();
  } else {
    m_state = kRecorderTapeEmpty;
  }
  return kOk;
}

Error Recorder::ReleaseAudioTape() {
  if (m_state != kRecorderTapeEmpty && m_state != kRecorderTapeHolds) return err_GenerateErrorState(m_state);
  m_pTape->NotifyUnload();
  m_pTape = nullptr;
  m_state = kRecorderReady;
  return m_tapeTypeInUse ? GiveOwnType() : kOk;
}

Error Recorder::NotifyAudioTapeCleared() {
  if (m_state == kRecorderTapeHolds) m_state = kRecorderTapeEmpty;
  return m_tapeTypeInUse ? GiveOwnType() : kOk;
}

Error Recorder::SetBeginEndTime(uint32_t beginMs, uint32_t endMs) {
  if (m_pTape == nullptr) return err_GenerateErrorState(m_state);
  return m_pTape->SetBeginEndTime(beginMs, endMs);
}

Error Recorder::GetBeginEndTime(uint32_t* beginMs, uint32_t* endMs) {
  if (m_pTape == nullptr) return err_GenerateErrorState(m_state);
  m_pTape->GetBeginEndTime(beginMs, endMs);
  return kOk;
}

Error Recorder::StartPlayBack() {
  if (m_state != kRecorderTapeEmpty && m_state != kRecorderTapeHolds) return err_GenerateErrorState(m_state);
  VX_TRY(m_pConsumer->Start());
  m_playPending = 0;
  VX_TRY(m_pTape->StartPlayBack());
  VX_TRY(m_pConsumer->SetIndexFirstFrame(m_pTape->GetBeginFrameIx()));
  VX_TRY(m_pConsumer->SyncEvent(kSyncSpeechStart));
  if (m_pTape->NextFrame() == 0) VX_TRY(m_pConsumer->SyncEvent(kSyncEndOfData));
  m_state = kRecorderPlaying;
  return kOk;
}

Error Recorder::BreakPlayBack() {
  if (m_state != kRecorderPlaying) return err_GenerateErrorState(m_state);
  m_state = kRecorderTapeHolds;
  return m_pConsumer->Break();
}

Error Recorder::Advance(ChainEventRecord* pEvent, uint32_t* pFinished) {
  if (m_state != kRecorderPlaying) return err_GenerateErrorState(m_state);
  *pFinished = 0;
  ChainEvent_Clear(pEvent);
  uint32_t size = 0;
  const void* frame = m_pTape->BorrowFrame(&size);
  if (frame == nullptr || m_playPending) {
    VX_TRY(m_pConsumer->Acquisit(nullptr, 0, pFinished, pEvent, &m_playPending));
  } else {
    VX_TRY(m_pConsumer->Acquisit(frame, size, pFinished, pEvent, &m_playPending));
    // A consumer that has finished hears no more.
    if (*pFinished == 0 && m_pTape->NextFrame() == 0) VX_TRY(m_pConsumer->SyncEvent(kSyncEndOfData));
  }
  if (*pFinished != 0) m_state = kRecorderTapeHolds;
  return kOk;
}

}  // namespace orvex
