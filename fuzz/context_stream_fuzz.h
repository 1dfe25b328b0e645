// The body of the fuzz targets that feed context streams through
// vx_CreateCtx. An input is a u32 model size, the model stream, then the
// context stream, so that mutations of the context reach its section
// readers on a model whose dependency the stream names. A context that
// loads is handed to walk before it is closed.
#ifndef ORVEX_FUZZ_CONTEXT_STREAM_FUZZ_H
#define ORVEX_FUZZ_CONTEXT_STREAM_FUZZ_H

#include <cstddef>
#include <cstdint>

#include "context/fst/ictx_fst.h"
#include "fst/fst.h"
#include "fst/fst_state.h"
#include "fuzz_heap.h"
#include "orvex/vx_acmod.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_context.h"
#include "orvex/vx_platform.h"
#include "orvex/vx_stream.h"
#include "platform/handle.h"
#include "platform/stream/byte_order.h"

namespace orvex {

constexpr const VX_HEAP_INTERFACE* kContextFuzzHeap = &CappedFuzzHeap<size_t{64} << 20>::kInterface;

// A bounded breadth-first walk of the search FST, and the strings question.
inline void WalkContext(VX_HOBJ hCtx) {
  void* itf = nullptr;
  if (vxi_HandleObject(hCtx)->QueryInterface(VX_IID_ICTXFST, &itf)) return;
  Error e;
  FST* fst = static_cast<ICtxFst*>(itf)->BorrowAndResetFst(&e);
  if (fst == nullptr) return;
  uint32_t initial = FSTNoStateId;
  if (fst->GetInitialStateId(&initial) || initial == FSTNoStateId) return;
  uint32_t queue[256];
  uint32_t n = 0, head = 0;
  queue[n++] = initial;
  while (head < n) {
    FSTState* s = nullptr;
    if (fst->FetchState(queue[head++], FSTQueryAny, &s) || s == nullptr) continue;
    for (uint32_t i = 0; i < s->nbrArcs && n < 256; ++i) queue[n++] = s->arcs[i].target;
    (void)FST::ReturnStateFn(s);
  }
  uint32_t has = 0;
  (void)vx_CtxHasStrings(hCtx, &has);
}

template <class Walk>
int RunContextStream(const uint8_t* data, size_t size, Walk&& walk) {
  if (size < 4) return 0;
  const uint32_t modelSize = vx_GetU32LE(data);
  if (modelSize > size - 4) return 0;
  const uint8_t* model = data + 4;
  const uint8_t* ctx = model + modelSize;
  const size_t ctxSize = size - 4 - modelSize;
  const VX_HEAP_INTERFACE* heap = kContextFuzzHeap;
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
        walk(hCtx);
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
