// The warp selector: it scores, frame by frame during speech, how well each
// of the four warp classes (factors 1, 2, 4, 8) explains the speaker with the
// model's VTLN tables, accumulates the scores across utterances, switches
// the class that feeds the main cepstra when one is clearly better, and
// reports its choice in a one-byte stream (best class + 16 x class in use).
#ifndef ORVEX_FRONTEND_BACKEND_WARP_SELECTOR_H
#define ORVEX_FRONTEND_BACKEND_WARP_SELECTOR_H

#include <cstdint>

#include "frontend/blocks/tinyos.h"
#include "interfaces/fx_info.h"

namespace orvex {

namespace warpmsg {
enum : uint8_t {
  kGetParam = 101,
  kSetParam = 102,
  kSetAvailableDct = 103,
  kPutSession = 104,
  kGetSession = 105,
  kResetAdaptationSpeed = 106,
  kNewUtterance = 107,
  kLoadLanguage = 108,
  kUnloadLanguage = 109,
  kEnableSpeechProb = 110,
  kDisableSpeechProb = 111,
  kActivate = 112,
  kDeactivate = 113,
  kSelectWarpFactor = 201,  // sent to the front end
};
}  // namespace warpmsg

constexpr uint16_t kWarpKeyDim = 1;
constexpr uint16_t kWarpDefaultDim = 34;
constexpr uint16_t kWarpKeyVtlnInfo = 2;  // pointer profile: fallback VTLN data
constexpr uint32_t kWarpSessionContentBytes = 28;
constexpr uint8_t kWarpSpeechThreshold = 208;

// The parameter record of messages 101 and 102.
struct WarpSelectorParam {
  uint32_t cmsOption;
  uint8_t fixedWarp;
};

struct WarpSelectorRecord {
  TosBlock base;
  uint32_t framesSeen;
  uint16_t dim;
  uint32_t modelChanged;
  uint32_t needInitialWarp;
  uint32_t restored;
  uint32_t active;
  uint8_t fixedWarp;
  uint32_t cmsOption;
  uint8_t defaultWarp;
  uint8_t selectableMask;
  uint8_t availableMask;
  uint8_t currentWarp;
  uint8_t currentIndex;
  uint8_t bestWarp;
  uint8_t targetWarp;
  uint16_t requestedStreams;
  uint8_t vtlnLoaded;
  uint32_t rowsA, rowsB, cols;
  const uint8_t* matrixA;
  const uint8_t* matrixB;
  const uint8_t* runLengths;
  const uint8_t* const* runs;
  uint8_t entryMask;
  uint8_t restoredEntryMask;
  const uint8_t* tables[4][4];  // [candidate factor index][observed class index]
  uint32_t scores[4];
  uint32_t minScore;
  uint32_t scoredFrames;
  uint32_t capMargin;
  uint32_t loadedVtlnId;
};

TosBlock* ConstructWarpSelector(TosArchitecture* arch, uint32_t number);
int WarpSelectorInit(TosBlock* block);
int WarpSelectorControl(TosBlock* block, uint32_t message, TosArg arg1, TosArg arg2);
int WarpSelectorProcess(TosBlock* block, void** inputs, uint32_t count);
int WarpSelectorEnableQueues(TosBlock* block);
int WarpSelectorSetWarpFactor(TosBlock* block, uint8_t warp, TosArg argument);
int WarpSelectorUpdateSelectableWF(TosBlock* block);
void WarpSelectorComputeOptimalWF(TosBlock* block);
void WarpSelectorSetOptimalWF_EndOfUtter(TosBlock* block);
// Whether the tables of a VTLN record fit its matrices: every run value
// names a row of matrix A and every score table holds a byte per code.
bool VtlnFits(const VtlnInfo& v);

}  // namespace orvex

#endif
