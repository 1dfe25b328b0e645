// The DCT switch of the back end: it passes on the cepstra of the warp
// class that the front end's warp-selector byte names (or, without that
// byte, of the one warp-class stream the input carries), tells the CMS when
// the class changes, and keeps the class in use in the session record.
#ifndef ORVEX_FRONTEND_BACKEND_DCT_SWITCH_H
#define ORVEX_FRONTEND_BACKEND_DCT_SWITCH_H

#include <cstdint>

#include "frontend/blocks/tinyos.h"

namespace orvex {

namespace dctmsg {
enum : uint8_t {
  kSetInputFeatures = 101,
  kGetSession = 102,
  kPutSession = 103,
  kNewUtterance = 104,
  kStartSecondPass = 105,
  kRequestSecondPass = 106,
  kWarpFactorChanged = 201,  // sent to the CMS
};
}  // namespace dctmsg

constexpr uint32_t kDctSwitchSessionTag = 0x3E6F8EA2u;
constexpr uint32_t kDctSwitchSessionVersion = 1;
constexpr uint16_t kDctSwitchKeyDim = 1;
constexpr uint16_t kDctSwitchDefaultDim = 13;

// One stream of a feature frame: its bit, element size and count.
struct StreamRecord {
  uint16_t bit;
  uint16_t elementSize;
  uint16_t count;
};

struct DctSwitchRecord {
  TosBlock base;
  int32_t selectedInput;  // -1: none
  uint32_t hasSelection;
  uint32_t elementSize;
  uint32_t framesSeen;
  uint8_t currentWarp;
  uint8_t bestWarp;
  uint32_t warpChangedInUtterance;
  uint32_t frozen;
};

TosBlock* ConstructDCTSwitch(TosArchitecture* arch, uint32_t number);
int InitDCTSwitch(TosBlock* block);
int ControlDCTSwitch(TosBlock* block, uint32_t message, TosArg arg1, TosArg arg2);
int ProcessDCTSwitch(TosBlock* block, void** inputs, uint32_t count);
void SelectInputIndx(TosBlock* block, uint8_t warp);

}  // namespace orvex

#endif
