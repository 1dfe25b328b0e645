// The front end's interface as its users drive it: configuration from a
// front-end configuration, the speaker hint, and the levels, conditions,
// gain and buffered PCM it reports.
#ifndef ORVEX_COMPONENT_IFEATURE_EXTRACTOR_H
#define ORVEX_COMPONENT_IFEATURE_EXTRACTOR_H

#include <cstdint>

#include "platform/error.h"

namespace orvex {

class IFxConfig;

constexpr uint32_t VX_IID_IFEATUREEXTRACTOR = 0x1076A2E5u;

class IFeatureExtractor {
 public:
  virtual Error PossiblyNewSpeaker() = 0;
  virtual Error Configure(IFxConfig* config) = 0;
  virtual Error Unconfigure() = 0;
  // Level and SNR (hundredths of a dB, sign-extended) and the time in ms of
  // the frames received so far.
  virtual Error GetSignalLevels(uint32_t levels[3]) = 0;
  virtual Error GetAbnormCondition(uint32_t* condition) = 0;
  virtual Error GetRequestedGain(uint16_t* gain) = 0;
  virtual Error SetGain(uint32_t gain) = 0;
  virtual Error BorrowBufferedPCM(const int16_t** samples, uint32_t* count, uint32_t* startMs,
                                  uint32_t* forgetPrevious) = 0;

 protected:
  ~IFeatureExtractor() = default;
};

}  // namespace orvex

#endif
