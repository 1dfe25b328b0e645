// The front end that applications and the single-thread recognizer create:
// the front-end object with re-blocking in front of it. When the producer's
// frames are not one configured frame shift long, it collects their PCM and
// cuts it into frames of the configured shift, reducing the per-frame Pelar
// side information (speech probability, its signed variant, frame-info
// bits) to one value per cut frame. Equal shifts pass frames unchanged.
#ifndef ORVEX_FRONTEND_FX_REBLOCK_H
#define ORVEX_FRONTEND_FX_REBLOCK_H

#include <cstdint>

#include "frontend/fx.h"

namespace orvex {

// One value per cut frame of n samples, from one value per sample.
// Speech probability: the rounded mean, at most 65535.
uint16_t ReduceSpeechProb(const uint16_t* values, uint32_t n);
// Signed speech probability: the rounded mean of the values biased by 128.
int8_t ReduceSpeechProbV2(const int8_t* values, uint32_t n);
// Frame info: bit b is set when more than half of the bytes have it set.
uint8_t ReduceFrameInfo(const uint8_t* values, uint32_t n);

class FeatureExtractor : public FeatureExtractorCore {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& own, FeatureExtractor** out,
                      const FxBlockConstructFn* constructors = kFxBlockConstructors);
  FeatureExtractor(OOCAllocator* mem, OOCAllocator* own, const FxBlockConstructFn* constructors);
  ~FeatureExtractor() override;

  Error Configure(IFxConfig* config) override;
  Error Unconfigure() override;
  Error SetAudioType(IAudioType* type) override;
  Error Start() override;
  Error Acquisit(const void* data, uint32_t byteCount, uint32_t* pFinished, ChainEventRecord* pEvent,
                 uint32_t* pDataPending) override;
  Error SetIndexFirstFrame(uint32_t index) override;
  Error NotifyDisconnect() override;
  Error SyncEvent(uint32_t code) override;

  bool Reblocking() const { return m_cfgBytes != 0 && m_cfgBytes != m_outerLayout.pcmBytes; }
  // PCM bytes collected and not yet cut; the stop held back (7: none).
  uint32_t BufferedBytes() const { return m_fill; }
  uint32_t HeldSync() const { return m_held; }

 private:
  Error Prepare();
  template <class T>
  Error Grow(T** buffer, uint32_t* capacity, uint32_t count);
  Error Collect(const uint8_t* frame);
  void Cut();
  bool WholeFrameBuffered() const { return m_cfgBytes != 0 && m_fill >= m_cfgBytes; }

  OOCAllocator* m_own;
  uint8_t* m_buffer = nullptr;
  uint32_t m_bufferCapacity = 0, m_fill = 0;
  // One value per collected sample.
  uint16_t* m_prob = nullptr;
  uint32_t m_probCapacity = 0;
  int8_t* m_probV2 = nullptr;
  uint32_t m_probV2Capacity = 0;
  uint8_t* m_info = nullptr;
  uint32_t m_infoCapacity = 0;
  uint32_t m_probCount = 0, m_infoCount = 0;
  AudioType m_outer;
  uint32_t m_outerBytes = 0;
  FxFrameLayout m_outerLayout;
  AudioType m_coreIn;
  uint8_t* m_frame = nullptr;
  uint32_t m_frameCapacity = 0, m_coreBytes = 0;
  uint32_t m_cfgBytes = 0;
  FxFrameLayout m_coreLayout;
  uint32_t m_held = kSyncNone;
  uint32_t m_corePending = 0;
};

}  // namespace orvex

#endif
