// The features dispatcher, the back end's first block: it splits each
// incoming front-end frame into its streams, puts each stream on the queue
// of the block that continues from that processing level, derives missing
// one-byte streams (speech/silence, trigger, speech probability), and tells
// the other blocks which of them must run.
#ifndef ORVEX_FRONTEND_BACKEND_DISPATCHER_H
#define ORVEX_FRONTEND_BACKEND_DISPATCHER_H

#include <cstdint>

#include "frontend/blocks/tinyos.h"

namespace orvex {

namespace dispmsg {
enum : uint8_t { kSetInputFeatures = 1 };
}  // namespace dispmsg

constexpr uint16_t kDispatcherKeyDim = 1;
constexpr uint32_t kDispatcherOutputs = 14;

struct DispatcherRoute {
  uint32_t offset;
  uint32_t size;
  uint32_t output;
};

struct DispatcherRecord {
  TosBlock base;
  uint32_t deriveSpeechSil;      // from the likelihood-ratio byte
  uint32_t deriveTrigger;        // from the likelihood-ratio byte
  uint32_t deriveProbFromLR;     // speech probability from the likelihood-ratio byte
  uint32_t deriveProbFromSpSil;  // speech probability from the speech/silence byte
  uint32_t routeCount;
  DispatcherRoute* routes;
  uint32_t lrOffset;
  uint32_t speechSilOffset;
};

TosBlock* ConstructFeatureDispatcher(TosArchitecture* arch, uint32_t number);
int InitFeatureDisp(TosBlock* block);
int ControlFeatureDisp(TosBlock* block, uint32_t message, TosArg arg1, TosArg arg2);
int ProcessFeatureDisp(TosBlock* block, void** inputs, uint32_t count);

}  // namespace orvex

#endif
