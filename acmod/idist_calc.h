// The distance calculator as the recognition side sees it: the interface of
// the object a recognizer owns and the record of scoring entry points that
// decoding tasks and decoders copy from it and call for every frame.
#ifndef ORVEX_ACMOD_IDIST_CALC_H
#define ORVEX_ACMOD_IDIST_CALC_H

#include <cstdint>

#include "platform/error.h"

namespace orvex {

class IAcMod;

constexpr uint32_t VX_IID_IDISTCALC = 0x5091CACFu;

// Costs of a frame not yet computed read as this value in the cost cache.
constexpr int16_t kDistNotComputed = 0x7F7F;

// Entry points of the scoring algorithm; every entry takes distObject first.
struct DistCalcFunc {
  void* distObject;
  int16_t (*CalculateDistance)(void* obj, uint32_t stateId);
  // Prepares a frame of a first pass; *ready tells whether it can be decoded.
  Error (*InitCalculateDistances)(void* obj, int16_t* cache, const uint8_t* features, uint32_t frameFlag,
                                  int32_t costOffset, uint32_t frameIndex, uint32_t oneFrameLag, uint32_t* ready);
  // The same for a frame of a later pass.
  Error (*InitCalculateDistancesSecondPass)(void* obj, int16_t* cache, const uint8_t* features, uint32_t frameFlag,
                                            int32_t costOffset, uint32_t frameIndex, uint32_t oneFrameLag,
                                            uint32_t* ready);
  Error (*UnInitCalculateDistances)(void* obj);
  int16_t* (*GetpCachedDistances)(void* obj);
  uint32_t (*GetCacheSize)(void* obj);
  int32_t (*GetDistanceOffset)(void* obj);
  uint32_t (*GetCurrentFrameID)(void* obj);
  uint32_t (*GetDistanceScale)(void* obj);
  uint32_t (*IsDistanceInitialized)(void* obj);
  uint16_t optimisationLevel;
  const uint32_t* (*BorrowSpaScalingFactors)(void* obj, uint32_t* count);
  void (*SetSpaScalingFactors)(void* obj, const uint16_t* factors, uint32_t count);
};

class IDistCalc {
 public:
  // Fills the record from the scoring algorithm; the distance object also
  // goes to *object when object is given.
  virtual Error FillInDistCalcFunc(DistCalcFunc* record, void** object) = 0;
  virtual Error Stop() = 0;
  virtual Error Start() = 0;
  virtual Error UseScoreCacheSecondPass(uint32_t on) = 0;
  virtual Error SetAcMod(IAcMod* acmod) = 0;
  virtual Error SetParam(uint32_t id, uint32_t value) = 0;
  virtual Error GetParam(uint32_t id, uint32_t* value) = 0;
  virtual Error EnableSpeakerAdaptation(uint32_t on) = 0;
  virtual Error EnableSilenceAdaptation(uint32_t on) = 0;
  virtual Error GetStateMementoSize(uint32_t* size) = 0;
  virtual Error RemoveAcMod() = 0;
  virtual Error FillInStateMemento(void* buffer) = 0;
  virtual Error SetStateMemento(const void* buffer) = 0;

 protected:
  ~IDistCalc() = default;
};

}  // namespace orvex

#endif
