// The combiner block: from one vector of static cepstra per frame (c0 first)
// it makes statics, deltas and delta-deltas of c1..c(dim-1), the scaled c0
// with its delta and delta-delta, and the scaled c0 of the three following
// frames. Its output lags its input by three frames; a flush at the end of
// the input emits the frames still held.
#ifndef ORVEX_FRONTEND_BACKEND_COMBINER_H
#define ORVEX_FRONTEND_BACKEND_COMBINER_H

#include <cstdint>

#include "frontend/blocks/tinyos.h"

namespace orvex {

namespace combmsg {
enum : uint8_t {
  kNewUtterance = 1,
  kFlush = 2,
  kAllocate = 3,
  kFree = 4,
};
}  // namespace combmsg

constexpr uint16_t kCombinerKeyDim = 1;
constexpr uint16_t kCombinerDefaultDim = 13;
constexpr uint32_t kCombinerStatics = 4;  // ring of static vectors
constexpr uint32_t kCombinerDeltas = 3;   // ring of delta vectors

struct CombinerRecord {
  TosBlock base;
  uint32_t frameCount;
  uint16_t dim;
  int16_t* buffer;  // statics ring, deltas ring, delta-delta vector
  uint16_t staticPos;
  uint16_t deltaPos;
  uint32_t flushing;
  uint32_t endOfInput;
};

TosBlock* ConstructCombinerFix(TosArchitecture* arch, uint32_t number);
int CombinerInit(TosBlock* block);
int CombinerControl(TosBlock* block, uint32_t message, TosArg arg1, TosArg arg2);
int CombinerProcess(TosBlock* block, void** inputs, uint32_t count);

}  // namespace orvex

#endif
