// Public functions of front ends: thin frames over the front-end object.
#include "component/asr_component.h"
#include "frontend/fx_reblock.h"
#include "orvex/vx_fx.h"
#include "platform/handle.h"

namespace orvex {

namespace {

// *out is written only after the query succeeds, so on an error the caller's pointer keeps the
// null that FxFrame gave it.
Error QueryFx(VX_HOBJ hFx, IFeatureExtractor** out) {
  void* itf = nullptr;
  VX_TRY(vxi_ObjQueryInterface(hFx, VX_IID_IFEATUREEXTRACTOR, "hFx", "VX_IID_IFEATUREEXTRACTOR", &itf));
  *out = static_cast<IFeatureExtractor*>(itf);
  return kOk;
}

// The frame of every function on a front end: `check` runs before the
// interface query (argument errors leave the front end untouched), `op`
// after it.
template <class Check, class Op>
VX_ERROR FxFrame(VX_HOBJ hFx, const char* logName, Check&& check, Op&& op) {
  return vxi_ObjFrame(VX_ASR_COMPONENT_TYPE, hFx, "hFx", logName, kVxFrameDefault, [&]() -> Error {
    // The first error ends the lambda, so op runs only once the check has passed and the interface
    // is resolved. What op returns becomes the result handed to the object frame.
    VX_TRY(check());
    IFeatureExtractor* fx = nullptr;
    VX_TRY(QueryFx(hFx, &fx));
    return op(*fx);
  });
}

// For functions with no output pointer to test: those that take just the handle, vx_FxSetGain,
// which hands its value on untested, and vx_FxConfigure, which tests its second handle in op.
Error NoCheck() { return kOk; }

}  // namespace

extern "C" {

VX_ERROR vx_CreateFx(VX_HCOMPONENT hCAsr, VX_HOBJ* phFx) {
  return vxi_ComponentFrame(VX_ASR_COMPONENT_TYPE, hCAsr, "hCAsr", "vx_CreateFx", kVxFrameDefault, [&]() -> Error {
    // Tested before the object exists, so a bad phFx leaves nothing to release.
    VX_TRY(vxi_CheckOutHandle(phFx, "phFx"));
    OOCAllocator& mem = vxi_HandleComponent(hCAsr)->BorrowAllocator();
    FeatureExtractor* fx = nullptr;
    VX_TRY(FeatureExtractor::Create(mem, mem, &fx));
    Error e = vxi_ObjAttachLoggerAndGetHandle(hCAsr, fx, "Fx", phFx);
    // Without a handle the caller has no way to release the object, so the creation reference is
    // dropped here. On success that reference stays with the object behind the handle.
    if (e) fx->DecRefCount();
    return e;
  });
}

VX_ERROR vx_FxConfigure(VX_HOBJ hFx, VX_HOBJ hFxConfig) {
  return FxFrame(hFx, "vx_FxConfigure", NoCheck, [&](IFeatureExtractor& fx) -> Error {
    void* itf = nullptr;
    // The configuration is looked up inside op, after hFx has been resolved: with both handles
    // bad, the error for hFx is the one returned.
    VX_TRY(vxi_ObjCheckAndQueryInterface(hFxConfig, VX_IID_IFXCONFIG, "hFxConfig", "VX_IID_IFXCONFIG", &itf));
    return fx.Configure(static_cast<IFxConfig*>(itf));
  });
}

VX_ERROR vx_FxUnconfigure(VX_HOBJ hFx) {
  return FxFrame(hFx, "vx_FxUnconfigure", NoCheck, [](IFeatureExtractor& fx) { return fx.Unconfigure(); });
}

VX_ERROR vx_FxGetSignalLevels(VX_HOBJ hFx, uint32_t pSignalLevels[3]) {
  return FxFrame(
      hFx, "vx_FxGetSignalLevels",
      [&]() -> Error {
        VX_TRY(vxi_CheckNonNull(pSignalLevels, "pSignalLevels"));
        // Cleared before the interface query, so a caller whose object lacks the interface reads
        // three zeros and not old levels.
        pSignalLevels[0] = pSignalLevels[1] = pSignalLevels[2] = 0;
        return kOk;
      },
      [&](IFeatureExtractor& fx) { return fx.GetSignalLevels(pSignalLevels); });
}

VX_ERROR vx_FxGetAbnormCondition(VX_HOBJ hFx, uint32_t* pAbnormCondition) {
  return FxFrame(
      hFx, "vx_FxGetAbnormCondition",
      [&]() -> Error {
        VX_TRY(vxi_CheckNonNull(pAbnormCondition, "pAbnormCondition"));
        *pAbnormCondition = 0;
        return kOk;
      },
      [&](IFeatureExtractor& fx) { return fx.GetAbnormCondition(pAbnormCondition); });
}

VX_ERROR vx_FxGetRequestedGain(VX_HOBJ hFx, uint16_t* pRequestedGain) {
  return FxFrame(
      hFx, "vx_FxGetRequestedGain",
      [&]() -> Error {
        VX_TRY(vxi_CheckNonNull(pRequestedGain, "pRequestedGain"));
        *pRequestedGain = 0;
        return kOk;
      },
      [&](IFeatureExtractor& fx) { return fx.GetRequestedGain(pRequestedGain); });
}

VX_ERROR vx_FxSetGain(VX_HOBJ hFx, uint32_t gain) {
  return FxFrame(hFx, "vx_FxSetGain", NoCheck, [&](IFeatureExtractor& fx) { return fx.SetGain(gain); });
}

VX_ERROR vx_FxBorrowBufferedPCM(VX_HOBJ hFx, const int16_t** ppAudioPCM, uint32_t* pNbrSamples,
                                uint32_t* pBufferStartTimeMs, uint32_t* pForgetPreviousPCM) {
  return FxFrame(
      hFx, "vx_FxBorrowBufferedPCM",
      [&]() -> Error {
        // The pointers are tested in parameter order, so the first null one is named. Nothing is
        // cleared here: if the interface query then fails, the four outputs keep the caller's
        // values.
        VX_TRY(vxi_CheckNonNull(ppAudioPCM, "ppAudioPCM"));
        VX_TRY(vxi_CheckNonNull(pNbrSamples, "pNbrSamples"));
        VX_TRY(vxi_CheckNonNull(pBufferStartTimeMs, "pBufferStartTimeMs"));
        return vxi_CheckNonNull(pForgetPreviousPCM, "pForgetPreviousPCM");
      },
      [&](IFeatureExtractor& fx) {
        return fx.BorrowBufferedPCM(ppAudioPCM, pNbrSamples, pBufferStartTimeMs, pForgetPreviousPCM);
      });
}

VX_ERROR vx_FxPossiblyNewSpeaker(VX_HOBJ hFx) {
  return FxFrame(hFx, "vx_FxPossiblyNewSpeaker", NoCheck,
                 [](IFeatureExtractor& fx) { return fx.PossiblyNewSpeaker(); });
}

}  // extern "C"

}  // namespace orvex
