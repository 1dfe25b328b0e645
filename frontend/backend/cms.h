// Cepstral mean and variance normalisation: turns the combiner's 42 values
// per frame into 39 normalised bytes with a fixed-point running estimate of
// each dimension's mean and inverse standard deviation. The estimate adapts
// during speech (frames collected into two pending sets until speech is
// confirmed), tracks the level range of the scaled c0 when the loaded
// features ask for it, and is kept between utterances as the "CMS " session
// record. The same block serves the front end and the back end.
#ifndef ORVEX_FRONTEND_BACKEND_CMS_H
#define ORVEX_FRONTEND_BACKEND_CMS_H

#include <cstdint>

#include "frontend/blocks/tinyos.h"

namespace orvex {

namespace cmsmsg {
enum : uint8_t {
  kPutSession = 1,
  kGetSession = 2,
  kNewUtterance = 3,
  kLoad = 4,
  kUnload = 5,
  kNoSpeech = 6,
  kSpeechBegun = 7,
  kSpeechConfirmed = 8,
  kTriggerMode = 9,
  kResetAdaptationSpeed = 10,
  kSetParam = 11,
  kGetParam = 12,
  kStartSpeechProb = 13,
  kDisableSpeechProb = 14,
  kStartSecondPass = 15,
  kEndSecondPass = 16,
  kRequestSecondPass = 17,
  kWarpChanged = 18,
  kAllocatePending = 19,
  kFreePending = 20,
};
}  // namespace cmsmsg

// Profile keys (U32 table unless noted).
namespace cmskey {
enum : uint16_t {
  kDim = 1,
  kResetWeight = 2,
  kResetSpeedWeight = 3,
  kWeightSlow = 4,
  kWeightFast = 5,
  kUpdatePeriod = 6,
  kSpeechThreshold = 7,
  kPendingMs = 8,
  // pointer table
  kInitMeans = 9,
  kInitMoments = 10,
  kStaticIdx = 11,
  kDeltaIdx = 12,
  kDeltaDeltaIdx = 13,
};
}  // namespace cmskey

constexpr uint32_t kCmsDefaultDim = 39;

// Initial means and mean squares at 8000, 11000 and 16000 Hz, and the
// positions of the static, delta and delta-delta features (profile keys 9
// to 13 of a CMS block).
extern const int16_t kCmsInitMeans8[39];
extern const int16_t kCmsInitMeans11[39];
extern const int16_t kCmsInitMeans16[39];
extern const uint32_t kCmsInitMoments8[39];
extern const uint32_t kCmsInitMoments11[39];
extern const uint32_t kCmsInitMoments16[39];
extern const uint16_t kCmsStaticIdx[13];
extern const uint16_t kCmsDeltaIdx[13];
extern const uint16_t kCmsDeltaDeltaIdx[13];
constexpr uint32_t kCmsDefaultPendingMs = 100;
constexpr uint32_t kCmsSessionVersion = 4;
constexpr uint16_t kCmsLevelRingSize = 94;
// Level tracking reads the scaled c0 at 36 and its three following frames
// at 39 to 41, and replaces output bytes 36 to 38.
constexpr uint32_t kCmsLevelDims = 39;

// Bytes of the session record, header included.
constexpr uint32_t CmsSessionRecordBytes(uint32_t dim) { return 18 * dim + 24; }

struct CmsRecord {
  TosBlock base;
  uint32_t frameShiftMs;
  uint16_t dim;
  uint16_t frameCount;
  uint16_t pendingCounts[2];
  uint16_t pendingLen;
  uint16_t weight;
  uint16_t adaptWeight;
  uint16_t weightSlow;
  uint16_t weightFast;
  uint16_t resetWeight;
  uint16_t resetSpeedWeight;
  uint16_t matureCount;
  uint16_t matureThreshold;
  uint16_t speechFrames;
  uint16_t minSpeechFrames;
  uint16_t updatePeriod;
  uint16_t pendingSet;
  uint8_t speechThreshold;
  uint16_t* isdMant;
  int16_t* isdExp;
  int16_t* mean;
  int32_t* sum;
  uint32_t* sumSqHigh;
  uint32_t* sumSqLow;
  uint32_t* pending;  // two sets of sum, sumSqHigh, sumSqLow (dim each)
  const int16_t* initMeans;
  const uint32_t* initMoments;
  const uint16_t* staticIdx;
  const uint16_t* deltaIdx;
  const uint16_t* deltaDeltaIdx;
  int16_t peakLevel;
  int16_t upperLevel;
  int16_t upperLevel2;
  int16_t noiseFloor;
  int16_t* ring;
  uint16_t ringFill;
  uint16_t ringPos;
  uint16_t ringSize;
  uint32_t skipFrames;
  uint32_t staticsOnly;
  uint32_t levelTracking;
  uint32_t sessionVariant;
  uint32_t featureVariant;
  uint32_t pendingAllocated;
  uint32_t speechState;
  uint32_t triggerMode;
  uint32_t cmsParam;
  uint32_t speechRun;
  uint32_t secondPassMode;
  uint32_t matureAtStart;
  uint32_t warpChanged;
  uint32_t utteranceFrames;
};

TosBlock* ConstructCMSFix(TosArchitecture* arch, uint32_t number);
int CMSInit(TosBlock* block);
int CMSControl(TosBlock* block, uint32_t message, TosArg arg1, TosArg arg2);
int CMSProcess(TosBlock* block, void** inputs, uint32_t count);

// The estimate's steps, for the block and its tests.
void ResetCMS(CmsRecord* cms);
void UpdateAccu(int32_t* sums, uint32_t* squaresLow, uint32_t* squaresHigh, uint16_t* count, const int16_t* x,
                const uint16_t* staticIdx, uint32_t dim, uint32_t staticsOnly);
void UpdateIsdAndMean(CmsRecord* cms);
void RescaleAccus(CmsRecord* cms, uint16_t target);
void CMSUpdateFrameShiftDependentParams(CmsRecord* cms);

}  // namespace orvex

#endif
