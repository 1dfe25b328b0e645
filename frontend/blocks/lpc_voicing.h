// Voicing estimator of the speech trigger: keeps the last 220 samples of the
// signal at 8000 Hz (16000 Hz input is first halved by a half-band
// decimator; 11000 Hz input is taken as it is, with that rate's own lag
// range), removes the vocal-tract envelope by linear prediction, and
// measures how strongly the residual repeats at one pitch lag against its
// correlation at the other lags. The purity (0..250) is median-filtered over
// three frames.
#ifndef ORVEX_FRONTEND_BLOCKS_LPC_VOICING_H
#define ORVEX_FRONTEND_BLOCKS_LPC_VOICING_H

#include <cstdint>

#include "platform/allocator.h"

namespace orvex {

constexpr uint32_t kLpcWindow = 220;
constexpr uint32_t kLpcOrder = 13;
constexpr uint32_t kSubsamplerMaxCoeffs = 16;

// Half-band decimator by two: 4n - 1 taps, 0.5 at the centre, c_k at the
// odd distances 2n - 1 - 2k, zeros at the other even distances.
struct Subsampler {
  uint32_t n = 0;
  const int16_t* coeff = nullptr;
  uint32_t shift = 0;
  int16_t history[4 * kSubsamplerMaxCoeffs];  // the last 4n - 2 inputs
};

struct LPCVoicingSettings {
  uint32_t sampleRate;
  uint16_t minLag, maxLag;
  int32_t peakFloor;  // Q15
  uint32_t subsampCoeffCount;
  const int16_t* subsampCoeff;
  uint32_t subsampShift;
};

struct LPCVoicing {
  LPCVoicingSettings settings;
  OOCAllocator* alloc;
  uint8_t decimate;
  uint32_t frameShift;
  uint32_t samplesPerFrame;
  int16_t* buffer;  // kLpcWindow samples
  uint32_t writePos;
  int32_t peaks[3], purities[3];
  uint32_t ringIndex;
  Subsampler sub;
};

// 0 on success, 1 for an unsupported rate or bad lag range, decimator or
// frame shift.
int Subsampler_Init(Subsampler* s, uint32_t n, const int16_t* coeff, uint32_t shift);
void Subsampler_Reset(Subsampler* s);
// Halves `count` (rounded down to even) samples of x into y.
int Subsampler_Process(Subsampler* s, const int16_t* x, uint32_t count, int16_t* y);

int LPCVoicing_Init(LPCVoicing* v, const LPCVoicingSettings& settings, OOCAllocator* alloc);
// 0, or 1 when the buffer cannot be allocated or the shift does not fit it.
int LPCVoicing_SetNewFrameShift(LPCVoicing* v, uint32_t shift);
void LPCVoicing_Reset(LPCVoicing* v);
void LPCVoicing_ResetMedianBuffer(LPCVoicing* v);
int LPCVoicing_AddSignal(LPCVoicing* v, const int16_t* frame);
int32_t LPCVoicing_GetPurity(LPCVoicing* v);
void LPCVoicing_Free(LPCVoicing* v);

// Linear prediction of order 13 in Q15 from R[0..13] (Levinson-Durbin);
// a[0] = -32768, a[1..13] the predictor: y[n] ~ sum a_j y[n - j] / 32768.
void LPCVoicing_Levinson(const int16_t* R, int32_t* a);

// The rising half of a 64-point Hamming window, 65536 x (0.54 - 0.46 cos(2 pi i / 63)).
extern const uint16_t U16LPCVoicingHamming64[32];
// The decimator's coefficients c_0..c_5 (shift 12).
extern const int16_t pSubsamFilterCoeff[6];

}  // namespace orvex

#endif
