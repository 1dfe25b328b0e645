// Helpers shared by the public context functions: the checks of a string
// pool and a model handle, the decoder factory of a component, and handing
// a made context out under a new handle.
#ifndef ORVEX_CONTEXT_API_CTX_API_COMMON_H
#define ORVEX_CONTEXT_API_CTX_API_COMMON_H

#include "component/asr_component.h"
#include "interfaces/iacmod.h"
#include "interfaces/icontext.h"
#include "interfaces/idynprog_factory.h"
#include "orvex/vx_context.h"
#include "platform/handle.h"

namespace orvex {

inline bool IsCompletePool(const VX_STRINGPOOL_INTERFACE* p) {
  return p != nullptr && p->pfVerifySignature != nullptr && p->pfAddListener != nullptr &&
         p->pfRemoveListener != nullptr && p->pfAddString != nullptr && p->pfFetchString != nullptr &&
         p->pfReturnString != nullptr && p->pfGetKey != nullptr;
}

inline Error QueryAcMod(VX_HOBJ hAcMod, IAcMod** out) {
  void* itf = nullptr;
  VX_TRY(vxi_ObjCheckAndQueryInterface(hAcMod, VX_IID_IACMOD, "hAcMod", "VX_IID_IACMOD", &itf));
  *out = static_cast<IAcMod*>(itf);
  return kOk;
}

inline Error BorrowFactory(VX_HCOMPONENT hCAsr, IDynProgFactory** out) {
  void* itf = nullptr;
  VX_TRY(vxi_HandleComponent(hCAsr)->QueryInterface(VX_IID_IDYNPROGFACTORY, &itf));
  *out = static_cast<IDynProgFactoryLender*>(itf)->BorrowIDynProgFactory();
  return *out != nullptr ? kOk : err_GenerateErrorInternal();
}

// Hands a made context out under a new handle; on failure the context is
// released.
inline Error HandOut(VX_HCOMPONENT hCAsr, IContext* ctx, const char* name, VX_HOBJ* phOut) {
  Error e = vxi_ObjAttachLoggerAndGetHandle(hCAsr, ctx->CastToIOrvexObject(), name, phOut);
  if (e) ctx->DecRef();
  return e;
}

}  // namespace orvex

#endif
