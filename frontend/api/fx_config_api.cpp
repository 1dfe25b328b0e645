// Public functions of front-end configurations.
#include "component/asr_component.h"
#include "frontend/fx_config.h"
#include "orvex/vx_audio.h"
#include "platform/handle.h"

namespace orvex {

namespace {

// Serves the getters, where the configuration is the frame's own handle, and
// vx_FxConfigCompilerInclude, where it is the second handle next to the compiler.
Error QueryFxConfig(VX_HOBJ h, const char* name, IFxConfig** out) {
  void* itf = nullptr;
  VX_TRY(vxi_ObjQueryInterface(h, VX_IID_IFXCONFIG, name, "VX_IID_IFXCONFIG", &itf));
  *out = static_cast<IFxConfig*>(itf);
  return kOk;
}

// Runs get on the configuration behind hFxConfig; *pOut is 0 until then.
template <class Get>
VX_ERROR FxConfigGet(VX_HOBJ hFxConfig, const char* logName, uint32_t* pOut, const char* outName, Get&& get) {
  return vxi_ObjFrame(VX_ASR_COMPONENT_TYPE, hFxConfig, "hFxConfig", logName, kVxFrameDefault, [&]() -> Error {
    // A null pOut is refused under the name in outName before the zero is stored. The get
    // functions return plain values, so the interface query is the last step that can fail.
    VX_TRY(vxi_CheckNonNull(pOut, outName));
    *pOut = 0;
    IFxConfig* cfg = nullptr;
    VX_TRY(QueryFxConfig(hFxConfig, "hFxConfig", &cfg));
    *pOut = get(*cfg);
    return kOk;
  });
}

}  // namespace

extern "C" {

VX_ERROR vx_CreateFxConfig(VX_HCOMPONENT hCAsr, const VX_STREAM_IN_FUNCS* pIStream, void* pIStreamInst,
                           const void* pIStreamParams, VX_HOBJ* phFxConfig) {
  StreamIn stream;
  // Registration comes before the frame, and its error is only kept here. The frame's body returns
  // it, so it takes the same way out as the other errors of the call.
  Error registered = stm_StreamInRegister(pIStream, pIStreamInst, pIStreamParams, &stream);
  VX_ERROR err = vxi_ComponentFrame(VX_ASR_COMPONENT_TYPE, hCAsr, "hCAsr", "vx_CreateFxConfig", kVxFrameDefault,
                            [&]() -> Error {
                              VX_TRY(registered);
                              VX_TRY(vxi_CheckOutHandle(phFxConfig, "phFxConfig"));
                              OOCAllocator& mem = vxi_HandleComponent(hCAsr)->BorrowAllocator();
                              FxConfig* cfg = nullptr;
                              VX_TRY(FxConfig::CreateFromStream(mem, mem, stream, &cfg));
                              Error e = vxi_ObjAttachLoggerAndGetHandle(hCAsr, cfg, "FxConfig", phFxConfig);
                              // No handle was made through which the caller could release the
                              // configuration, so its creation reference is dropped here.
                              if (e) cfg->DecRefCount();
                              return e;
                            });
  // The returns above leave just the lambda, so this call is reached after success and failure
  // alike. It is given the result so far and supplies the code the caller sees.
  return vxi_FinishStreamIn(hCAsr, pIStream, pIStreamInst, err);
}

VX_ERROR vx_FxConfigGetSampleFreq(VX_HOBJ hFxConfig, uint32_t* pSampleFrequency) {
  return FxConfigGet(hFxConfig, "vx_FxConfigGetSampleFreq", pSampleFrequency, "pSampleFrequency",
                     [](IFxConfig& c) { return c.GetSampleFreq(); });
}

VX_ERROR vx_FxConfigGetFrameShift(VX_HOBJ hFxConfig, uint32_t* pFrameShift) {
  return FxConfigGet(hFxConfig, "vx_FxConfigGetFrameShift", pFrameShift, "pFrameShift",
                     [](IFxConfig& c) { return c.GetFrameShiftMs(); });
}

VX_ERROR vx_FxConfigCompilerInclude(VX_HOBJ hFxConfigCompiler, VX_HOBJ hFxConfig, uint32_t* pIsCompatible) {
  return vxi_ObjFrame(VX_ASR_COMPONENT_TYPE, hFxConfigCompiler, "hFxConfigCompiler", "vx_FxConfigCompilerInclude",
                      kVxFrameDefault, [&]() -> Error {
                        VX_TRY(vxi_CheckNonNull(pIsCompatible, "pIsCompatible"));
                        *pIsCompatible = 0;
                        void* itf = nullptr;
                        VX_TRY(vxi_ObjQueryInterface(hFxConfigCompiler, VX_IID_IFXCONFIGCOMPILER, "hFxConfigCompiler",
                                                     "VX_IID_IFXCONFIGCOMPILER", &itf));
                        IFxConfig* other = nullptr;
                        // The compiler is resolved before the configuration. If neither object has
                        // its interface, the compiler's error is returned and *pIsCompatible is 0.
                        VX_TRY(QueryFxConfig(hFxConfig, "hFxConfig", &other));
                        // Include writes through the caller's pointer; the 0 stored above stands
                        // if it returns without writing.
                        return static_cast<IFxConfigCompiler*>(itf)->Include(other, pIsCompatible);
                      });
}

}  // extern "C"

}  // namespace orvex
