// The subsampler: a chain stage that converts 16-bit audio from a higher
// rate down to a front-end rate by rational polyphase FIR resampling
// (upsample by U, low-pass, downsample by D) in fixed point. It keeps whole
// output frames, averages per-frame side information over each output frame
// and flushes its filter delay with zeros at the end of the data. It never
// upsamples.
#ifndef ORVEX_AUDIO_SUBSAMPLER_H
#define ORVEX_AUDIO_SUBSAMPLER_H

#include <cstdint>

#include "audio/chain.h"
#include "audio/subsampler_tables.h"
#include "component/audio_type.h"

namespace orvex {

constexpr uint32_t VX_IID_ISUBSAMPLER = 0x8745AD01u;

constexpr uint32_t kSubSamplerConstructed = 0x33942750u;
constexpr uint32_t kSubSamplerProducer = 0x3394276Eu;
constexpr uint32_t kSubSamplerConsumer = 0x33942781u;
constexpr uint32_t kSubSamplerReady = 0x339427A3u;
constexpr uint32_t kSubSamplerStarted = 0x339427F3u;

// Two rates are equal within 0.5 % of the first.
bool SubSampler_IsEqualSampleFreq(uint32_t a, uint32_t b);

class ISubSampler {
 public:
  virtual bool IsInputFreqSupported(uint32_t rate) = 0;

 protected:
  ~ISubSampler() = default;
};

class SubSampler : public OrvexObject, public ISubSampler, public IConsumer, public IProducer, public IState {
 public:
  // pFilter, when given, serves every input and must outlive the object.
  static Error Create(OOCAllocator& mem, OOCAllocator& own, uint32_t outputRate, const SubSamplerFilter* pFilter,
                      SubSampler** out);
  SubSampler(OOCAllocator* mem, OOCAllocator* own, uint32_t outputRate, const SubSamplerFilter* pFilter);
  ~SubSampler() override;

  Error QueryInterface(uint32_t iid, void** out) override;
  Error CanDestroy() override;

  bool IsInputFreqSupported(uint32_t rate) override;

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
  uint32_t GetState() override { return m_state; }

  const SubSamplerFilter* FilterInUse() const { return m_pFilter; }

 private:
  enum DeferredError : uint32_t { kNoDeferred = 0, kDeferredNotSupported = 8, kDeferredInconsistent = 10 };
  struct Half {
    uint32_t n;
    int32_t sum;
    uint32_t bits[8];
  };
  Error Check() const;
  Error SetTypes(IAudioType* type);
  bool FlushMustContinue() const;
  // Feeds one input frame (or zeros) through the filter.
  void Filter(const uint8_t* frame);
  // Sends the next waiting output frame to the consumer.
  Error EmitFrame(uint32_t* pFinished, ChainEventRecord* pEvent, uint32_t* pDataPending);

  OOCAllocator* m_pAlloc;
  IConsumer* m_pConsumer = nullptr;
  uint32_t m_state = kSubSamplerConstructed;
  const SubSamplerFilter* m_pCallerFilter;
  const SubSamplerFilter* m_pFilter = nullptr;
  bool m_identity = false;
  uint32_t m_inRate = 0;
  uint32_t m_outRate;
  uint32_t m_inShift = 0;
  uint32_t m_outShift = 0;
  int16_t* m_pHistory = nullptr;
  uint32_t m_historySize = 0;  // samples
  int16_t* m_pOut = nullptr;
  uint32_t m_outSize = 0;      // samples: two output frames
  uint32_t m_writePos = 0;     // upsampled axis
  uint32_t m_nextOut = 0;      // upsampled axis
  uint32_t m_phase = 0;
  uint32_t m_waiting = 0;
  uint32_t m_outWrite = 0;
  uint32_t m_inFrames = 0;
  uint32_t m_outFrames = 0;
  uint8_t* m_pFrame = nullptr;
  uint32_t m_frameCap = 0;
  uint32_t m_outFrameSize = 0;
  bool m_flushing = false;
  uint32_t m_deferredSync = 0;
  bool m_consumerPending = false;
  bool m_frameReady = false;
  AudioType m_inType;
  AudioType m_outType;
  bool m_typesSet = false;
  uint32_t m_probFound = 0, m_probIsV2 = 0, m_probInOff = 0, m_probOutOff = 0;
  uint32_t m_infoFound = 0, m_infoInOff = 0, m_infoOutOff = 0;
  uint32_t m_samplesInOff = 0, m_samplesOutOff = 0;
  char m_message[256] = {0};
  uint32_t m_deferred = kNoDeferred;
  Half m_half[2] = {};
  // Side values of the input frame being filtered.
  int32_t m_curProb = 0;
  uint8_t m_curInfo = 0;
};

}  // namespace orvex

#endif
