// Feeds ICF streams through vx_CreateLexTreeCtxFromIcf (icf_stream_fuzz.h),
// lexical-tree kind 0.
#include "icf_stream_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The lambda only picks the entry point under test: RunIcfStream hands it the component, model
  // and both streams, and receives the call's status as its result.
  return orvex::RunIcfStream(data, size, [](VX_HCOMPONENT hAsr, const VX_STREAM_IN_FUNCS* in, void* inInst,
                                            VX_HOBJ hAcMod, const VX_STREAM_OUT_FUNCS* out, void* outInst) {
    return vx_CreateLexTreeCtxFromIcf(hAsr, in, inInst, nullptr, 0, 0, hAcMod, out, outInst, nullptr, 0);
  });
}
