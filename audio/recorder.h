// The recorder and the audio tape. The recorder is a chain stage that passes
// frames through while recording them onto a tape, and that plays a tape
// back into its consumer as if the audio arrived again. The tape keeps the
// frames of one utterance in fixed-size chunks, with their type, the index of
// the first recorded frame and a begin and end frame that select the part to
// play or to report.
#ifndef ORVEX_AUDIO_RECORDER_H
#define ORVEX_AUDIO_RECORDER_H

#include <cstdint>

#include "audio/chain.h"
#include "component/audio_type.h"
#include "platform/containers/ptr_containers.h"

namespace orvex {

constexpr uint32_t VX_IID_IAUDIOTAPE = 0x32DC54A5u;
constexpr uint32_t kAudioTapeDefaultChunk = 1024;
// A begin or end time that selects the first or the last recorded frame.
constexpr uint32_t kAudioTapeWholeRecording = 0xFFFFFFFFu;

// Tape states.
enum AudioTapeState : uint32_t {
  kTapeEmpty = 0,
  kTapeHoldsAudio = 1,
  kTapeEmptyLoaded = 2,
  kTapeLoaded = 3,  // holds audio and is loaded (also while recording)
};

// Recorder states.
enum RecorderState : uint32_t {
  kRecorderConstructed = 0,
  kRecorderProducer = 1,
  kRecorderConsumer = 2,
  kRecorderReady = 3,
  kRecorderPassThrough = 4,
  kRecorderTapeEmpty = 5,
  kRecorderTapeHolds = 6,
  kRecorderRecording = 7,
  kRecorderPlaying = 8,
};

class IRecorderPlayback;

class IAudioTape {
 public:
  virtual Error StartRecording(IAudioType* type) = 0;
  virtual Error AddAcquisition(const void* data, uint32_t byteCount) = 0;
  virtual void ClearAudio() = 0;
  virtual Error Clear() = 0;
  virtual void SetIndexFirstFrame(uint32_t index) = 0;
  virtual void GetBeginEndTime(uint32_t* beginMs, uint32_t* endMs) = 0;
  virtual Error SetBeginEndTime(uint32_t beginMs, uint32_t endMs) = 0;
  // The caller owns the new type.
  virtual Error CreateOutputAudioType(IAudioType** out) = 0;
  virtual Error StartPlayBack() = 0;
  virtual uint32_t NextFrame() = 0;
  virtual const void* BorrowFrame(uint32_t* size) = 0;
  virtual uint32_t GetState() = 0;
  virtual uint32_t GetBeginFrameIx() = 0;
  virtual void NotifyLoad(IRecorderPlayback* loader) = 0;
  virtual void NotifyUnload() = 0;
  virtual OrvexObject* CastToIOrvexObject() = 0;
  virtual uint32_t DecRefCount() = 0;
  virtual uint32_t IncRefCount() = 0;

 protected:
  ~IAudioTape() = default;
};

class IRecorderPlayback {
 public:
  virtual Error StartPlayBack() = 0;
  virtual Error BreakPlayBack() = 0;
  virtual Error Advance(ChainEventRecord* pEvent, uint32_t* pFinished) = 0;
  virtual uint32_t GetState() = 0;
  virtual Error SetBeginEndTime(uint32_t beginMs, uint32_t endMs) = 0;
  virtual Error GetBeginEndTime(uint32_t* beginMs, uint32_t* endMs) = 0;
  virtual Error SetAudioTape(IAudioTape* tape) = 0;
  virtual Error ReleaseAudioTape() = 0;
  virtual Error NotifyAudioTapeCleared() = 0;

 protected:
  ~IRecorderPlayback() = default;
};

class AudioTape : public OrvexObject, public IAudioTape {
 public:
  // chunkSize 0 means 1024 bytes.
  static Error Create(OOCAllocator& mem, OOCAllocator& own, uint32_t chunkSize, AudioTape** out);
  AudioTape(OOCAllocator* mem, OOCAllocator* own, uint32_t chunkSize);
  ~AudioTape() override;

  Error QueryInterface(uint32_t iid, void** out) override;

  Error StartRecording(IAudioType* type) override;
  Error AddAcquisition(const void* data, uint32_t byteCount) override;
  void ClearAudio() override;
  Error Clear() override;
  void SetIndexFirstFrame(uint32_t index) override;
  void GetBeginEndTime(uint32_t* beginMs, uint32_t* endMs) override;
  Error SetBeginEndTime(uint32_t beginMs, uint32_t endMs) override;
  Error CreateOutputAudioType(IAudioType** out) override;
  Error StartPlayBack() override;
  uint32_t NextFrame() override;
  const void* BorrowFrame(uint32_t* size) override;
  uint32_t GetState() override { return m_state; }
  uint32_t GetBeginFrameIx() override { return m_begin; }
  void NotifyLoad(IRecorderPlayback* loader) override;
  void NotifyUnload() override;
  OrvexObject* CastToIOrvexObject() override { return this; }
  uint32_t DecRefCount() override { return RefCounted::DecRefCount(); }
  uint32_t IncRefCount() override { return RefCounted::IncRefCount(); }

  uint32_t ChunkCount() const { return m_chunks.Length(); }

 private:
  Error Init();
  // Frames recorded so far.
  uint32_t RecordedFrames() const { return m_frameSize == 0 ? 0 : m_recorded / m_frameSize; }
  void CopyOut(uint32_t pos, uint8_t* dst, uint32_t n) const;

  OOCAllocator* m_pAlloc;
  uint32_t m_state = kTapeEmpty;
  uint32_t m_chunkSize;
  uint32_t m_recorded = 0;
  uint32_t m_capacity = 0;
  uint32_t m_playPos = 0;
  PtrList m_chunks;
  AudioType* m_pType = nullptr;
  uint8_t* m_pPlay = nullptr;
  uint32_t m_playCap = 0;
  uint32_t m_first = 0;
  uint32_t m_begin = 0;
  uint32_t m_end = 0;
  bool m_frameAvailable = false;
  IRecorderPlayback* m_pLoader = nullptr;
  uint32_t m_frameSize = 0;
};

class Recorder : public OrvexObject, public IConsumer, public IProducer, public IRecorderPlayback {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& own, Recorder** out);
  Recorder(OOCAllocator* mem, OOCAllocator* own) : OrvexObject(mem), m_pAlloc(own), m_type(own) {}

  Error SetAudioType(IAudioType* type) override;
  Error Start() override;
  Error Acquisit(const void* data, uint32_t byteCount, uint32_t* pFinished, ChainEventRecord* pEvent,
                 uint32_t* pDataPending) override;
  Error Break() override;
  Error SetIndexFirstFrame(uint32_t index) override;
  Error NotifyConnect() override;
  Error NotifyDisconnect() override;
  Error SyncEvent(uint32_t code) override;

  Error SetConsumer(IConsumer* consumer) override;
  Error ReleaseConsumer() override;

  Error StartPlayBack() override;
  Error BreakPlayBack() override;
  Error Advance(ChainEventRecord* pEvent, uint32_t* pFinished) override;
  uint32_t GetState() override { return m_state; }
  Error SetBeginEndTime(uint32_t beginMs, uint32_t endMs) override;
  Error GetBeginEndTime(uint32_t* beginMs, uint32_t* endMs) override;
  Error SetAudioTape(IAudioTape* tape) override;
  Error ReleaseAudioTape() override;
  Error NotifyAudioTapeCleared() override;

 private:
  // The consumer gets the producer's type again instead of the tape's.
  Error GiveOwnType();
  Error GiveTapeType();

  OOCAllocator* m_pAlloc;
  uint32_t m_state = kRecorderConstructed;
  IConsumer* m_pConsumer = nullptr;
  uint32_t m_playPending = 0;
  AudioType m_type;
  IAudioTape* m_pTape = nullptr;
  bool m_tapeTypeInUse = false;
};

}  // namespace orvex

#endif
