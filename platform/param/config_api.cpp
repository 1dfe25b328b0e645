// Public functions over the parameters of any object that has them (its
// IConfig): read, set, reset one or all to their factory settings, list the
// ids and check a value. Each is the common public-function frame on the
// component that owns the handle.
#include "orvex/vx_platform.h"
#include "platform/component.h"
#include "platform/handle.h"
#include "platform/param/config.h"

namespace orvex {

namespace {

// The frame on hObj's own component, the handle's IConfig handed to body;
// an object without parameters is a not-supported error.
template <class Body>
VX_ERROR ConfigFrame(VX_HOBJ hObj, const char* logName, Body&& body) {
  Component* c = hObj.pObj != nullptr ? Component::Lookup(hObj.compId) : nullptr;
  if (c == nullptr) return err_GenerateErrorArg("hObj").code;
  return vxi_ObjFrame(c->GetType(), hObj, "hObj", logName, kVxFrameDefault, [&]() -> Error {
    void* itf = nullptr;
    if (vxi_HandleObject(hObj)->QueryInterface(VX_IID_ICONFIG, &itf) || itf == nullptr)
      return err_GenerateErrorNotSupported("The object has no parameters.");
    IConfig& config = *static_cast<IConfig*>(itf);
    return body(config);
  });
}

}  // namespace

extern "C" {

VX_ERROR vx_ConfigGetParam(VX_HOBJ hObj, uint32_t id, uint32_t* pValue) {
  return ConfigFrame(hObj, "vx_ConfigGetParam", [&](IConfig& config) -> Error {
    VX_TRY(vxi_CheckNonNull(pValue, "pValue"));
    *pValue = 0;
    return config.GetParam(id, pValue);
  });
}

VX_ERROR vx_ConfigSetParam(VX_HOBJ hObj, uint32_t id, uint32_t value) {
  return ConfigFrame(hObj, "vx_ConfigSetParam", [&](IConfig& config) { return config.SetParam(id, value); });
}

VX_ERROR vx_ConfigResetParam(VX_HOBJ hObj, uint32_t id) {
  return ConfigFrame(hObj, "vx_ConfigResetParam",
                     [&](IConfig& config) { return config.ResetParamToFactorySetting(id); });
}

VX_ERROR vx_ConfigResetAllParams(VX_HOBJ hObj) {
  return ConfigFrame(hObj, "vx_ConfigResetAllParams",
                     [&](IConfig& config) { return config.ResetAllParamsToFactorySetting(); });
}

VX_ERROR vx_ConfigFetchSupportedParams(VX_HOBJ hObj, uint32_t** ppIds, uint32_t* pNbrIds) {
  return ConfigFrame(hObj, "vx_ConfigFetchSupportedParams", [&](IConfig& config) -> Error {
    VX_TRY(vxi_CheckNonNull(ppIds, "ppIds"));
    VX_TRY(vxi_CheckNonNull(pNbrIds, "pNbrIds"));
    *ppIds = nullptr;
    *pNbrIds = 0;
    return config.FetchSupportedParams(ppIds, pNbrIds);
  });
}

VX_ERROR vx_ConfigReturnSupportedParams(VX_HOBJ hObj, uint32_t* pIds) {
  return ConfigFrame(hObj, "vx_ConfigReturnSupportedParams",
                     [&](IConfig& config) { return pIds == nullptr ? kOk : config.ReturnSupportedParams(pIds); });
}

VX_ERROR vx_ConfigIsParamValueValid(VX_HOBJ hObj, uint32_t id, uint32_t value, int* pIsValid) {
  return ConfigFrame(hObj, "vx_ConfigIsParamValueValid", [&](IConfig& config) -> Error {
    VX_TRY(vxi_CheckNonNull(pIsValid, "pIsValid"));
    *pIsValid = config.HasParam(id) && config.IsParamValueValid(id, value) ? 1 : 0;
    return kOk;
  });
}

}  // extern "C"

}  // namespace orvex
