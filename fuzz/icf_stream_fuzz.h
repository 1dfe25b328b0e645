// The body of the fuzz targets that feed ICF streams through one of the
// vx_Create*CtxFromIcf functions. An input is a u32 model size, the model
// stream, then the ICF stream (the seeds, written by the ICF tests, hold the
// tiny test model and an ICF written for it). A context stream that comes
// out is loaded with vx_CreateCtx on the same model and walked.
#ifndef ORVEX_FUZZ_ICF_STREAM_FUZZ_H
#define ORVEX_FUZZ_ICF_STREAM_FUZZ_H

#include "context_stream_fuzz.h"

namespace orvex {

// compile(hAsr, in funcs, in instance, hAcMod, out funcs, out instance).
template <class Compile>
int RunIcfStream(const uint8_t* data, size_t size, Compile&& compile) {
  if (size < 4) return 0;
  const uint32_t modelSize = vx_GetU32LE(data);
  if (modelSize > size - 4) return 0;
  const uint8_t* model = data + 4;
  const uint8_t* icf = model + modelSize;
  const size_t icfSize = size - 4 - modelSize;
  const VX_HEAP_INTERFACE* heap = kContextFuzzHeap;
  VX_HCOMPONENT hBase{}, hAsr{};
  if (vx_CreateBaseComponent(heap, nullptr, nullptr, &hBase) != VX_OK) return 0;
  VX_HOBJ hAcMod{}, hCtx{};
  VX_STREAM_IN in{};
  VX_STREAM_OUT out{};
  if (vx_InitAsr(hBase, heap, nullptr, &hAsr) == VX_OK &&
      vx_StreamInOpenMemory(model, modelSize, heap, nullptr, &in) == VX_OK) {
    const VX_ERROR e = vx_CreateAcMod(hAsr, in.pFuncs, in.pInst, nullptr, 0, &hAcMod);
    (void)vx_StreamInClose(&in);
    if (e == VX_OK && vx_StreamInOpenMemory(icf, icfSize, heap, nullptr, &in) == VX_OK) {
      if (vx_StreamOutOpenMemory(heap, nullptr, &out) == VX_OK) {
        if (compile(hAsr, in.pFuncs, in.pInst, hAcMod, out.pFuncs, out.pInst) == VX_OK) {
          const void* bytes = nullptr;
          size_t n = 0;
          VX_STREAM_IN back{};
          if (vx_StreamOutBorrowMemory(out, &bytes, &n) == VX_OK &&
              vx_StreamInOpenMemory(bytes, n, heap, nullptr, &back) == VX_OK) {
            if (vx_CreateCtx(hAsr, back.pFuncs, back.pInst, nullptr, 0, hAcMod, &hCtx) == VX_OK &&
                hCtx.pObj != nullptr) {
              WalkContext(hCtx);
              (void)vx_ObjClose(&hCtx);
            }
            (void)vx_StreamInClose(&back);
          }
        }
        (void)vx_StreamOutClose(&out);
      }
      (void)vx_StreamInClose(&in);
    }
  }
  (void)vx_ComponentTerminate(&hBase);
  return 0;
}

}  // namespace orvex

#endif
