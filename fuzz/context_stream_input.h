// The input of the context-stream fuzz targets that also look at the
// context stream's bytes: the same input as RunContextStream (a u32 model
// size, the model stream, then the context stream); a context that loads is
// handed to exercise with the context stream's bytes before it is closed.
#ifndef ORVEX_FUZZ_CONTEXT_STREAM_INPUT_H
#define ORVEX_FUZZ_CONTEXT_STREAM_INPUT_H

#include <cstddef>
#include <cstdint>

#include "context_stream_fuzz.h"
#include "orvex/vx_platform.h"
#include "platform/stream/byte_order.h"

namespace orvex {

inline int RunContextStreamInput(const uint8_t* data, size_t size,
                                 void (*exercise)(VX_HOBJ hCtx, const uint8_t* stream, size_t size)) {
  if (size < 4) return 0;
  const uint32_t modelSize = vx_GetU32LE(data);
  if (modelSize > size - 4) return 0;
  const uint8_t* ctx = data + 4 + modelSize;
  const size_t ctxSize = size - 4 - modelSize;
  return RunContextStream(data, size, [&](VX_HOBJ hCtx) { exercise(hCtx, ctx, ctxSize); });
}

}  // namespace orvex

#endif
