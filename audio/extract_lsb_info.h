// Side information hidden in the least significant bit of 16-bit samples.
// Audio from the Pelar enhancement module may carry, per frame, a speech
// probability and frame flags in the sample low bits: a sync byte 0x7E and a
// 32-bit magic mark the frame start, the values follow with a zero bit
// stuffed after every run of five ones. The extractor finds the frame
// boundaries, reads and clears those bits, and hands on frames of plain
// samples followed by the values as explicit components.
#ifndef ORVEX_AUDIO_EXTRACT_LSB_INFO_H
#define ORVEX_AUDIO_EXTRACT_LSB_INFO_H

#include <cstdint>

#include "component/audio_type.h"
#include "platform/allocator.h"
#include "platform/error.h"

namespace orvex {

constexpr uint8_t kLsbSyncByte = 0x7E;
constexpr uint32_t kLsbMagic = 0x46BCA6E2u;
constexpr uint32_t kLsbHeaderBits = 40;   // sync byte and magic
constexpr uint32_t kLsbStuffRun = 5;      // ones after which a zero is stuffed

class ExtractLSbInfo {
 public:
  explicit ExtractLSbInfo(OOCAllocator* alloc);
  ~ExtractLSbInfo();
  ExtractLSbInfo(const ExtractLSbInfo&) = delete;
  ExtractLSbInfo& operator=(const ExtractLSbInfo&) = delete;

  // The input must be in the machine's byte order. Sets the output type.
  Error SetInputAudioType(IAudioType* input);
  IAudioType* GetOutputAudioType() { return &m_outType; }
  void Start();
  // frame holds byteCount bytes of new samples in a caller buffer of
  // frameCapacity bytes; when *valid is set it holds one whole output frame.
  Error Extract(void* frame, uint32_t byteCount, uint32_t frameCapacity, uint32_t* valid);

  uint32_t NumValues() const { return m_numValues; }

 private:
  Error ExtractFrame();
  void AppendCarry(const uint8_t* bytes, uint32_t samples);
  // Takes the first F carried samples as the frame and moves the rest forward.
  void TakeFrameFromCarry();

  OOCAllocator* m_pAlloc;
  AudioType m_outType;
  uint32_t m_inFrameSize = 0;
  uint32_t m_outFrameSize = 0;
  uint32_t m_numValues = 0;
  uint32_t m_valueSize[2] = {0, 0};
  uint32_t m_valueOffset[2] = {0, 0};
  int16_t* m_pFrame = nullptr;
  uint32_t m_frameCap = 0;   // bytes
  int16_t* m_pCarry = nullptr;
  uint32_t m_carryCap = 0;   // bytes
  uint32_t m_carried = 0;    // samples
  bool m_synchronized = false;
  uint16_t m_pattern[kLsbHeaderBits];
};

}  // namespace orvex

#endif
