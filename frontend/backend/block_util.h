// Small helpers shared by the back end's blocks.
#ifndef ORVEX_FRONTEND_BACKEND_BLOCK_UTIL_H
#define ORVEX_FRONTEND_BACKEND_BLOCK_UTIL_H

#include <cstdint>

#include "frontend/blocks/tinyos.h"

namespace orvex {

// Logs the memory error as the block's and stops the architecture.
inline void BlockOutOfMemory(TosBlock* b) {
  _tosErrorLog(&b->sender, kTosErrMemory);
  b->sender.arch->fatal = 1;
}

// A new element of output j, or null when the enqueue is refused or the
// architecture has stopped.
inline void* BlockNewOutput(TosBlock* b, uint32_t j) {
  void* out = qEnQueueOne(b->outputs[j].queue);
  return out != nullptr && !b->sender.arch->fatal ? out : nullptr;
}

inline int16_t SaturateI16(int32_t v) {
  return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

}  // namespace orvex

#endif
