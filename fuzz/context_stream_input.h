// The input of the context-stream fuzz targets: a u32 model size, the
// model stream, then the context stream. Loads the model and the context
// through the public functions on a fresh component and hands a context
// that loads to the target's visit(handle, context bytes, size).
#ifndef ORVEX_FUZZ_CONTEXT_STREAM_INPUT_H
#define ORVEX_FUZZ_CONTEXT_STREAM_INPUT_H

#include <cstddef>
#include <cstdint>

#include "orvex/vx_acmod.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_context.h"
#include "orvex/vx_platform.h"
#include "orvex/vx_stream.h"
#include "platform/stream/byte_order.h"

namespace orvex {

template <class Visit>
int FeedContextInput(const uint8_t* data, size_t size, const VX_HEAP_INTERFACE* heap, Visit&& visit) {
  if (size < 4) return 0;
  const uint32_t modelSize = vx_GetU32LE(data);
  if (modelSize > size - 4) return 0;
  const uint8_t* model = data + 4;
  const uint8_t* ctx = model + modelSize;
  const size_t ctxSize = size - 4 - modelSize;
  VX_HCOMPONENT hBase{}, hAsr{};
  if (vx_CreateBaseComponent(heap, nullptr, nullptr, &hBase) != VX_OK) return 0;
  VX_HOBJ hAcMod{}, hCtx{};
  VX_STREAM_IN in{};
  if (vx_InitAsr(hBase, heap, nullptr, &hAsr) == VX_OK &&
      vx_StreamInOpenMemory(model, modelSize, heap, nullptr, &in) == VX_OK) {
    const VX_ERROR e = vx_CreateAcMod(hAsr, in.pFuncs, in.pInst, nullptr, 0, &hAcMod);
    (void)vx_StreamInClose(&in);
    if (e == VX_OK && vx_StreamInOpenMemory(ctx, ctxSize, heap, nullptr, &in) == VX_OK) {
      if (vx_CreateCtx(hAsr, in.pFuncs, in.pInst, nullptr, 0, hAcMod, &hCtx) == VX_OK && hCtx.pObj != nullptr) {
        visit(hCtx, ctx, ctxSize);
        (void)vx_ObjClose(&hCtx);
      }
      (void)vx_StreamInClose(&in);
    }
  }
  // Terminating the base closes whatever is still open.
  (void)vx_ComponentTerminate(&hBase);
  return 0;
}

}  // namespace orvex

#endif
