// The signal-processing blocks of the front end, built on the block runtime
// (tinyos.h) and the fixed-point helpers (fixed_point.h): the input filter,
// the analysis window and the FFT module. Each block reads its settings from
// the per-rate profile through its own block number and is constructed by
// the architecture's construct function.
#ifndef ORVEX_FRONTEND_BLOCKS_FX_BLOCKS_H
#define ORVEX_FRONTEND_BLOCKS_FX_BLOCKS_H

#include <cstdint>

#include "frontend/blocks/tinyos.h"
#include "interfaces/fx_info.h"

namespace orvex {

// ---- Helpers shared by the blocks ----

inline int16_t Saturate16(int64_t v) {
  return static_cast<int16_t>(v > INT16_MAX ? INT16_MAX : v < INT16_MIN ? INT16_MIN : v);
}
inline int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v);
}
// Clamp32(int64_t{a} + b) and Clamp32(int64_t{a} - b) in 32 bits: the sum
// wraps only when it leaves the range, on the side of a's sign (for the
// difference, of a's sign too).
inline int32_t SatAdd32(int32_t a, int32_t b) {
  int32_t r;
  if (__builtin_add_overflow(a, b, &r)) r = a < 0 ? INT32_MIN : INT32_MAX;
  return r;
}
inline int32_t SatSub32(int32_t a, int32_t b) {
  int32_t r;
  if (__builtin_sub_overflow(a, b, &r)) r = a < 0 ? INT32_MIN : INT32_MAX;
  return r;
}
// A block's memory ran out: error 2 logged for it and the runtime's fatal
// flag set.
inline void FxBlockOutOfMemory(const TosBlock* b) {
  _tosErrorLog(&b->sender, kTosErrMemory);
  b->sender.arch->fatal = 1;
}

// ---- Input filter ----

// One second-order section of the input filter:
// y[n] = sat16((round + b0 x[n] + b1 x[n-1] + b2 x[n-2] + a1 y[n-1] + a2 y[n-2]) >> shift).
struct FxFilterSection {
  int16_t b0, b1, b2, a1, a2;
  uint16_t shift;
  int32_t round;
};
static_assert(sizeof(FxFilterSection) == 16, "a filter section is 16 bytes in the profile");

namespace fxfilter {
constexpr uint32_t kMsgZeroStates = 1;
constexpr uint32_t kMsgArchive = 2;
constexpr uint32_t kMsgRestore = 3;
constexpr uint32_t kMsgFrameShift = 4;
constexpr uint32_t kMsgNewUtterance = 5;
// Event raised to the host: argument 1 the kind, argument 2 the frame counter.
constexpr uint32_t kMsgEvent = 11;
constexpr uint32_t kEventClipping = 0;
constexpr uint32_t kEventDeadInput = 1;
}  // namespace fxfilter

TosBlock* ConstructFilterFix(TosArchitecture* arch, uint32_t number);

// ---- Analysis window ----

namespace fxwindow {
constexpr uint32_t kMsgRestart = 1;
constexpr uint32_t kMsgFlush = 2;
constexpr uint32_t kMsgFrameShift = 3;
}  // namespace fxwindow

TosBlock* ConstructWindowFix(TosArchitecture* arch, uint32_t number);

// ---- FFT module ----

// 256-point real FFT in 16-bit fixed point. data: 256 block-scaled samples
// of magnitude at most 16383, destroyed (used as work space); out: bins
// X[0..127] as (real, imaginary) pairs, X[0] imaginary 0; *exponent grows by
// 7, so that X[k] x 2^exponent is the DFT sum of x[n] e^(-2 pi i k n / 256).
void FixedFFT(int16_t* data, int16_t* out, int16_t* exponent);
// The transform's twiddles laid out by stage, so that each stage reads one
// contiguous row: a block that transforms every frame fills them once and
// passes them to the second form of FixedFFT, which gives the same bins.
struct FixedFFTTwiddleRows {
  int16_t cos[127];
  int16_t sin[127];
};
void FixedFFTTwiddles(FixedFFTTwiddleRows* rows);
void FixedFFT(int16_t* data, int16_t* out, int16_t* exponent, const FixedFFTTwiddleRows* rows);

namespace fxfft {
constexpr uint32_t kFftLength = 256;
constexpr uint32_t kMsgGetLevel = 1;
constexpr uint32_t kMsgNewUtterance = 2;
constexpr uint32_t kMsgFlush = 3;
constexpr uint32_t kMsgRestore = 4;
constexpr uint32_t kMsgArchive = 5;
constexpr uint32_t kMsgConfigure = 6;
// Noise modes of the configuration.
constexpr uint32_t kNoiseNone = 1;
constexpr uint32_t kNoiseUniform = 2;
constexpr uint32_t kNoiseFourSum = 3;
// Reported level, hundredths of a decibel.
constexpr int16_t kLevelFloor = -7200;
constexpr int16_t kLevelCeiling = 1800;
}  // namespace fxfft

TosBlock* ConstructFFTModFix(TosArchitecture* arch, uint32_t number);

// ---- Mel filterbank and DCT ----

namespace fxmel {
constexpr uint32_t kMsgSelectWarp = 101;
constexpr uint32_t kWarps = 4;  // neutral, male, female, child
}  // namespace fxmel

TosBlock* ConstructMelFix(TosArchitecture* arch, uint32_t number);
TosBlock* ConstructDCTLiftFix(TosArchitecture* arch, uint32_t number);

// ---- Spectral subtraction ----

namespace fxspecsub {
constexpr uint32_t kMsgArchive = 1;
constexpr uint32_t kMsgRestore = 2;
constexpr uint32_t kMsgNewUtterance = 3;
constexpr uint32_t kMsgEndCheck = 4;
constexpr uint32_t kMsgGetSnr = 5;
constexpr uint32_t kMsgFrameShift = 6;
constexpr uint32_t kMsgSetParams = 7;
constexpr uint32_t kMsgGetParams = 8;
constexpr uint32_t kMsgSetMaster = 9;
constexpr uint32_t kMsgConstruct = 10;
constexpr uint32_t kMsgRelease = 11;
// Event raised to the host: argument 1 the event, argument 2 the frame counter.
constexpr uint32_t kMsgEvent = 10;
constexpr uint32_t kEventTooQuiet = 0;
constexpr uint32_t kEventTooNoisy = 1;
constexpr uint32_t kEventEarlySpeech = 2;
// Outputs.
constexpr uint32_t kOutEnergy = 0;
constexpr uint32_t kOutSpeechProb = 1;
constexpr uint32_t kOutNoiseReset = 2;
constexpr uint32_t kOutSnr = 3;
constexpr uint32_t kOutEnhanced = 4;
constexpr uint32_t kOutEnhancedCopy = 5;
constexpr uint32_t kNoiseResetMark = 40;
}  // namespace fxspecsub

TosBlock* ConstructSpecSubFix(TosArchitecture* arch, uint32_t number);

// ---- VAD, median, LR2Sil ----

namespace fxvad {
constexpr uint32_t kMsgMikeSet = 1;
constexpr uint32_t kMsgSetParam = 2;
constexpr uint32_t kMsgGetParam = 3;
constexpr uint32_t kMsgRestore = 4;
constexpr uint32_t kMsgArchive = 5;
constexpr uint32_t kMsgNewUtterance = 6;
constexpr uint32_t kSessionBytes = 502;  // after the 12-byte header
}  // namespace fxvad

namespace fxlr2sil {
constexpr uint32_t kMsgSilence = 3;
}  // namespace fxlr2sil

TosBlock* ConstructVadFix(TosArchitecture* arch, uint32_t number);
TosBlock* ConstructMedianFix(TosArchitecture* arch, uint32_t number);
// With the trigger's silence length as a second input, and without it.
TosBlock* ConstructLR2SilFix(TosArchitecture* arch, uint32_t number);
TosBlock* ConstructLR2SilNoTSCount(TosArchitecture* arch, uint32_t number);

// ---- Tone path ----

namespace fxtone {
constexpr uint32_t kMsgDecimateFrameShift = 1;
constexpr uint32_t kMsgDecimateNewUtterance = 2;
constexpr uint32_t kMsgNccfNewUtterance = 3;
constexpr uint32_t kMsgNccfFrameShift = 2;
constexpr uint32_t kMsgDpReset = 2;
constexpr uint32_t kMsgDpFlush = 3;
// Speech probabilities at or below this give unvoiced frames only.
constexpr uint8_t kProbabilityThreshold = 138;
constexpr uint8_t kFlatSlope = 128;
constexpr uint32_t kTransCostEntries = 159;
}  // namespace fxtone

// 16000 Hz PCM to 8000 Hz (1/4, 1/2, 1/4 and every other sample); a copy at
// the other rates.
TosBlock* ConstructFastDecimateBy2(TosArchitecture* arch, uint32_t number);
// Pitch-lag candidates per frame by normalised cross-correlation. Inputs:
// the frame, the speech probability byte, the SNR (hundredths of a dB);
// output: h, h lags (0 = unvoiced first), h costs, as 16-bit words.
TosBlock* ConstructToneNCCF(TosArchitecture* arch, uint32_t number);
// One lag per frame by dynamic programming with a fixed decision delay;
// output: the pitch byte (units of 2 Hz, 0 unvoiced) and the slope byte.
TosBlock* ConstructToneDP(TosArchitecture* arch, uint32_t number);
// Voicing bias of the unvoiced cost per 5 dB of SNR (Q15), and the lag
// costs 32768 ln k of the dynamic programming.
extern const uint16_t pToneNCCF_VoicingBiasCosts[7];
extern const int32_t pToneDP_TransCosts[159];

// ---- Speech trigger ----

namespace fxtrigger {
constexpr uint32_t kMsgNewUtterance = 100;
constexpr uint32_t kMsgGetParams = 101;
constexpr uint32_t kMsgSetParams = 102;
constexpr uint32_t kMsgFrameShift = 103;
constexpr uint32_t kMsgSkipSession = 104;
// Events to the host: argument 1 as listed, argument 2 the frame counter.
constexpr uint32_t kEventEnabled = 200;
constexpr uint32_t kEventMaybeSpeech = 201;
constexpr uint32_t kEventNoSpeech = 202;
constexpr uint32_t kEventStart = 204;
constexpr uint32_t kEventEndToIdle = 205;
constexpr uint32_t kEventStartOfTrailingSilence = 207;
constexpr uint32_t kEventSpeechAgain = 208;
// Inputs.
constexpr uint32_t kInPcm = 0, kInVadThreshold = 1, kInProbability = 2, kInEnergy = 3, kInMedian = 4, kInSnr = 5,
                   kInNoiseReset = 6, kInSpectrum = 7, kInSpeechProb = 8, kInFrameInfo = 9;
constexpr uint32_t kInputs = 10;
}  // namespace fxtrigger

TosBlock* ConstructTriggerLRFix(TosArchitecture* arch, uint32_t number);

// ---- Profile tables ----

extern const FxFilterSection pFilterSections_fs_8[1];
extern const FxFilterSection pFilterSections_fs_11[1];
extern const FxFilterSection pFilterSections_fs_16[1];
// Symmetric Hamming windows in Q15 of 200, 256 and 400 samples.
extern const int16_t pWindowCoeff_fs_8[200];
extern const int16_t pWindowCoeff_fs_11[256];
extern const int16_t pWindowCoeff_fs_16[400];
// 32768 sin(2 pi k / 256) for k = 0..191; entry 64 + k is the cosine.
extern const int16_t C_S16FFT_Table[192];
// Comfort-noise gains of the 128 bins below the Nyquist bin.
extern const uint16_t pNoiseWindow[128];
// Spectral subtraction: ln(lambda) and ln(1 - lambda) per noise
// initialisation frame, and the LR bands per rate (end channels, ln width).
extern const int32_t pSpecSubLnLambda[4];
extern const int32_t pSpecSubLn1mLambda[4];
extern const uint16_t pSpecSubBandEnd_fs_8[2];
extern const uint16_t pSpecSubBandEnd_fs_11[3];
extern const uint16_t pSpecSubBandEnd_fs_16[3];
extern const int32_t pSpecSubBandLnWidth_fs_8[2];
extern const int32_t pSpecSubBandLnWidth_fs_11[3];
extern const int32_t pSpecSubBandLnWidth_fs_16[3];
// ln(1 - beta_k), ln(beta_k) for k = 0..49, and 0.5 E1(e^v) at 108 points.
extern const int32_t SpecSubBetaLn[100];
extern const int32_t SpecSubExpIntTable[108];
// Cosine tables of the DCT: K + 1 values for K = 24, 29, 34 channels.
extern const int16_t pDCTCoeff_fs_8[25];
extern const int16_t pDCTCoeff_fs_11[30];
extern const int16_t pDCTCoeff_fs_16[35];
// Mel filterbanks, one per rate and warp: the coefficients of all filters
// one after another, and per filter its right shift, start bin and length.
#define FX_DECLARE_MEL_BANK(w, r)                      \
  extern const uint16_t p##w##MelCoeff_fs_##r[];         \
  extern const uint16_t pScaleOf##w##MelCoeff_fs_##r[];  \
  extern const uint16_t pStartIndxOf##w##MelCoeff_fs_##r[]; \
  extern const uint16_t pLengthOf##w##MelCoeff_fs_##r[];
#define FX_DECLARE_MEL_BANKS(r)                                                      \
  FX_DECLARE_MEL_BANK(Neutral, r) FX_DECLARE_MEL_BANK(Male, r) FX_DECLARE_MEL_BANK(Female, r) \
  FX_DECLARE_MEL_BANK(Child, r)
FX_DECLARE_MEL_BANKS(8)
FX_DECLARE_MEL_BANKS(11)
FX_DECLARE_MEL_BANKS(16)
#undef FX_DECLARE_MEL_BANKS
#undef FX_DECLARE_MEL_BANK
// The warp selector's own classifier tables at 8000 and 16000 Hz (used
// when the configuration brings no VTLN data; 11000 Hz has none).
extern const VtlnInfo VTLNInfo_fs_8;
extern const VtlnInfo VTLNInfo_fs_16;

}  // namespace orvex

#endif
