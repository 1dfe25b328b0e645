// The audio source: the pump at the head of a chain. Each Advance cuts one
// frame from the data the application supplied, brings it into the
// machine's byte order, strips side information from the sample low bits and
// hands it to the consumer with one Acquisit. It also turns the end of the
// data, a time-out and the application's own events into sync events.
// BufAsObject is the source that cuts frames from application buffers.
#ifndef ORVEX_AUDIO_AUDIO_SOURCE_H
#define ORVEX_AUDIO_AUDIO_SOURCE_H

#include <cstdint>

#include "audio/chain.h"
#include "audio/extract_lsb_info.h"
#include "component/audio_type.h"
#include "platform/param/config_object.h"

namespace orvex {

constexpr uint32_t VX_IID_IAUDIOSOURCE = 0x0FA28DE7u;

// State ids.
constexpr uint32_t kAudioSourceConstructed = 0x336B5902u;
constexpr uint32_t kAudioSourceTypeSet = 0x3E204050u;
constexpr uint32_t kAudioSourceConsumerSet = 0x336B592Fu;
constexpr uint32_t kAudioSourceReady = 0x3D6A5766u;
constexpr uint32_t kAudioSourceWaiting = 0x336B5943u;
constexpr uint32_t kAudioSourceRunning = 0x336B596Du;

// Time-out limit in milliseconds; 0 is none.
constexpr uint32_t kParamAudioSourceTimeOut = 0x2AB8D7DEu;

// Log event and tags of the source's diagnostics.
constexpr uint32_t kAudioSourceLogEvent = 0x3E30BF92u;
constexpr uint32_t kAudioSourceLogStart = 0x41BDC8C9u;
constexpr uint32_t kAudioSourceLogSupply = 0x46028514u;
constexpr uint32_t kAudioSourceLogEnd = 0x3E633934u;
constexpr uint32_t kAudioSourceLogPassEnd2 = 0x4267386Bu;
constexpr uint32_t kAudioSourceLogPassEnd4 = 0x4267389Du;

class IAudioSource {
 public:
  virtual Error SetAudioType(IAudioType* type) = 0;
  virtual Error Start() = 0;
  virtual Error Break() = 0;
  virtual Error SupplyData(const void* pBuffer, uint32_t size) = 0;
  virtual Error NoMoreData() = 0;
  virtual Error Advance(ChainEventRecord* pEvent, uint32_t* pFinished, uint32_t* pSupplyData) = 0;
  // pInternalEvent: code and value.
  virtual Error SetInternalEvent(const uint32_t* pInternalEvent) = 0;
  virtual Error ControlTimeOut(uint32_t mode) = 0;

 protected:
  ~IAudioSource() = default;
};

class AudioSource : public ConfigOrvexObject, public IAudioSource, public IProducer, public IState {
 public:
  ~AudioSource() override;

  Error QueryInterface(uint32_t iid, void** out) override;
  Error CanDestroy() override;
  Error SetParam(uint32_t id, uint32_t value) override;

  Error SetAudioType(IAudioType* type) override;
  Error Start() override;
  Error Break() override;
  Error SupplyData(const void* pBuffer, uint32_t size) override;
  Error NoMoreData() override;
  Error Advance(ChainEventRecord* pEvent, uint32_t* pFinished, uint32_t* pSupplyData) override;
  Error SetInternalEvent(const uint32_t* pInternalEvent) override;
  Error ControlTimeOut(uint32_t mode) override;

  Error SetConsumer(IConsumer* consumer) override;
  Error ReleaseConsumer() override;
  uint32_t GetState() override { return m_state; }

 protected:
  AudioSource(OOCAllocator* mem, OOCAllocator* own);
  Error Init();

  // Supplied by the derived class: the next whole frame (or the flushed
  // partial one), whether more data is wanted, and buffer management.
  virtual const uint8_t* GetNextFrame(uint32_t* needData, uint32_t* byteCount) = 0;
  virtual bool HasPartialFrame() = 0;
  virtual void ClearAudioBuffer() = 0;

  Error _CanModifyParams() override;

  bool FlushPartialFrame() const { return m_flushPartial; }
  uint32_t InputFrameSize() const { return m_inFrameSize; }
  OOCAllocator* Allocator() const { return m_pAlloc; }

 private:
  enum Flags : uint32_t {
    kIdle = 1,
    kStarted = 2,
    kSupplied = 4,
    kPending = 8,
    kNoMoreData = 16,
  };
  uint32_t TimeOutLimitFrames() const;
  void Log(uint32_t tag, uint32_t value);

  OOCAllocator* m_pAlloc;
  ExtractLSbInfo m_extractor;
  bool m_leadingWithheld = false;
  bool m_firstIndexSent = false;
  bool m_flushPartial = false;
  uint32_t m_frameInfoPresent = 0;
  uint32_t m_frameInfoOffset = 0;
  uint32_t m_timeOutMode = kTimeOutEveryFrame;
  bool m_inSilence = false;
  IConsumer* m_pConsumer = nullptr;
  uint32_t m_inFrameSize = 0;
  uint32_t m_outFrameSize = 0;
  uint32_t m_frameIndex = 0;
  uint32_t m_timeOutCount = 0;
  uint32_t m_timeOutLimit = 0xFFFFFFFFu;
  uint32_t m_timeOutParam = 0;
  AudioType m_inType;
  AudioType m_outType;
  uint8_t* m_pFrame = nullptr;
  uint32_t m_frameCap = 0;
  bool m_endSent = false;
  bool m_endReported = false;
  uint32_t m_flags = kIdle;
  uint32_t m_state = kAudioSourceConstructed;
};

class BufAsObject : public AudioSource {
 public:
  // Allocates on mem; the object's own memory comes from own.
  static Error Create(OOCAllocator& mem, OOCAllocator& own, BufAsObject** out);
  BufAsObject(OOCAllocator* mem, OOCAllocator* own) : AudioSource(mem, own) {}
  ~BufAsObject() override;

  Error SetAudioType(IAudioType* type) override;
  Error Start() override;
  // The buffer is not copied: it must stay valid until the source asks for more.
  Error SupplyData(const void* pBuffer, uint32_t size) override;

 protected:
  const uint8_t* GetNextFrame(uint32_t* needData, uint32_t* byteCount) override;
  bool HasPartialFrame() override;
  void ClearAudioBuffer() override;

 private:
  uint32_t m_remaining = 0;
  uint32_t m_held = 0;
  uint32_t m_partialCap = 0;
  const uint8_t* m_pRead = nullptr;
  uint8_t* m_pPartial = nullptr;
  const uint8_t* m_pStart = nullptr;
};

}  // namespace orvex

#endif
