// Feeds ICF streams through vx_CreateTreeCtxFromIcf (icf_stream_fuzz.h),
// tree mode 1 and sequences of up to 4 words.
#include "icf_stream_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return orvex::RunIcfStream(data, size, [](VX_HCOMPONENT hAsr, const VX_STREAM_IN_FUNCS* in, void* inInst,
                                            VX_HOBJ hAcMod, const VX_STREAM_OUT_FUNCS* out, void* outInst) {
    return vx_CreateTreeCtxFromIcf(hAsr, in, inInst, nullptr, 0, 1, 4, hAcMod, out, outInst, nullptr, 0);
  });
}
