// Public functions of recognizer objects: thin frames over IRecognizer.
// Whether a handle names the recognizer object or another recognizer makes
// no difference to them: they only ask it for IRecognizer.
#include "component/asr_component.h"
#include "interfaces/icontext.h"
#include "interfaces/iresult.h"
#include "recognizer/rec_plus_bfx.h"
#include "frontend/fx_config.h"
#include "orvex/vx_asr.h"
#include "platform/handle.h"

namespace orvex {

namespace {

// T must be the type that iid stands for, because the cast from void* checks nothing. The output
// is cleared before the query, so a caller that sees an error finds null there and not an old
// pointer. The callers in this file do not release the interface they get.
template <class T>
Error Query(VX_HOBJ h, uint32_t iid, const char* name, const char* iidName, T** out) {
  void* itf = nullptr;
  *out = nullptr;
  VX_TRY(vxi_ObjCheckAndQueryInterface(h, iid, name, iidName, &itf));
  *out = static_cast<T*>(itf);
  return kOk;
}

Error QueryRecognizer(VX_HOBJ hRec, IRecognizer** out) {
  return Query(hRec, VX_IID_IRECOGNIZER, "hRec", "VX_IID_IRECOGNIZER", out);
}

Error QueryContext(VX_HOBJ hCtx, IContext** out) {
  return Query(hCtx, VX_IID_ICONTEXT, "hCtx", "VX_IID_ICONTEXT", out);
}

// Runs body inside the public-function frame of the recognizer handle.
template <class Body>
VX_ERROR RecFrame(VX_HOBJ hRec, const char* logName, Body&& body) {
  return vxi_ObjFrame(VX_ASR_COMPONENT_TYPE, hRec, "hRec", logName, kVxFrameDefault, std::forward<Body>(body));
}

// Hands out a handle to an object made by the recognizer, on the component
// of hRec; without a handle the object's reference goes again.
Error HandOut(VX_HOBJ hRec, OrvexObject* obj, const char* loggerName, VX_HOBJ* out) {
  VX_OBJ hComponent{};
  Error e = vxi_ObjGetComponent(hRec, &hComponent);
  // The attach runs only if the component was found, and a failure of either step reaches the one
  // release below. On success that reference is left to the handle, so a caller passes the object
  // in and must not touch its count afterwards.
  if (!e) e = vxi_ObjAttachLoggerAndGetHandle(hComponent, obj, loggerName, out);
  if (e) obj->DecRefCount();
  return e;
}

}  // namespace

extern "C" {

VX_ERROR vx_CreateRec(VX_HCOMPONENT hCAsr, VX_HOBJ* phRec) {
  return vxi_ComponentFrame(VX_ASR_COMPONENT_TYPE, hCAsr, "hCAsr", "vx_CreateRec", kVxFrameDefault,
                            [&]() -> Error {
                              // The output handle is checked before anything is built, so a bad
                              // one is reported with nothing to undo.
                              VX_TRY(vxi_CheckOutHandle(phRec, "phRec"));
                              AsrComponent* component = static_cast<AsrComponent*>(vxi_HandleComponent(hCAsr));
                              OOCAllocator& mem = component->BorrowAllocator();
                              RecPlusBackendFX* rec = nullptr;
                              VX_TRY(RecPlusBackendFX::Create(mem, mem, component->BorrowIDynProgFactory(), &rec));
                              // The logger has to be attached first, since SetRecLogger further
                              // down is given what GetLogger reads back from the object. If no
                              // handle comes out of this call, the application has no means to
                              // release the recognizer, so it is released here.
                              Error e = vxi_ObjAttachLoggerAndGetHandle(hCAsr, rec, "Rec", phRec);
                              if (e) {
                                rec->DecRefCount();
                                return e;
                              }
                              // The members log under the object's logger too.
                              rec->SetRecLogger(rec->GetLogger());
                              return kOk;
                            });
}

// A refusal is a successful call with 0 in the output, while a bad handle is an error. The output
// is preset to 1 before the handles are resolved, so its value counts only when the call returned
// no error.
VX_ERROR vx_RecCanAddCtx(VX_HOBJ hRec, VX_HOBJ hCtx, uint32_t* pCanAddCtx) {
  return RecFrame(hRec, "vx_RecCanAddCtx", [&]() -> Error {
    VX_TRY(vxi_CheckNonNull(pCanAddCtx, "pCanAddCtx"));
    *pCanAddCtx = 1;
    IRecognizer* rec = nullptr;
    VX_TRY(QueryRecognizer(hRec, &rec));
    IContext* ctx = nullptr;
    VX_TRY(QueryContext(hCtx, &ctx));
    return rec->CanAddContext(ctx, pCanAddCtx);
  });
}

VX_ERROR vx_RecAddCtx(VX_HOBJ hRec, VX_HOBJ hCtx) {
  return RecFrame(hRec, "vx_RecAddCtx", [&]() -> Error {
    IRecognizer* rec = nullptr;
    VX_TRY(QueryRecognizer(hRec, &rec));
    IContext* ctx = nullptr;
    VX_TRY(QueryContext(hCtx, &ctx));
    uint32_t canAdd = 0;
    // The public function is called from within this frame, so the frame for hRec is entered a
    // second time. Its plain VX_ERROR is wrapped in an Error for VX_TRY, which passes a failed
    // check on; a check that worked but left canAdd at 0 goes on to the refusal below.
    VX_TRY(Error(vx_RecCanAddCtx(hRec, hCtx, &canAdd)));
    // The reason of a refusal is in the recognizer's log and in the error.
    if (canAdd == 0) return rec_GenerateContextRefused(rec->AddRefusal(ctx));
    return rec->AddContext(ctx);
  });
}

VX_ERROR vx_RecRemoveCtx(VX_HOBJ hRec, VX_HOBJ hCtx) {
  return RecFrame(hRec, "vx_RecRemoveCtx", [&]() -> Error {
    IRecognizer* rec = nullptr;
    VX_TRY(QueryRecognizer(hRec, &rec));
    IContext* ctx = nullptr;
    VX_TRY(QueryContext(hCtx, &ctx));
    return rec->RemoveContext(ctx);
  });
}

VX_ERROR vx_RecCreateResult(VX_HOBJ hRec, VX_HOBJ* phResult) {
  return RecFrame(hRec, "vx_RecCreateResult", [&]() -> Error {
    IRecognizer* rec = nullptr;
    VX_TRY(QueryRecognizer(hRec, &rec));
    // The check comes before CreateResult, so a bad output handle costs no result object.
    VX_TRY(vxi_CheckOutHandle(phResult, "phResult"));
    IResult* result = nullptr;
    VX_TRY(rec->CreateResult(&result));
    return HandOut(hRec, result->CastToIOrvexObject(), "RecResult", phResult);
  });
}

VX_ERROR vx_RecSetAdaptationResult(VX_HOBJ hRec, VX_HOBJ hNBestResult, uint32_t index) {
  return RecFrame(hRec, "vx_RecSetAdaptationResult", [&]() -> Error {
    IRecognizer* rec = nullptr;
    VX_TRY(QueryRecognizer(hRec, &rec));
    INBestResult* result = nullptr;
    // A null result handle is allowed and passes a null result on, but only with index 0: null
    // with index 2 is an argument error. With a real handle the index is not checked here and goes
    // to the recognizer as it is.
    if (vx_ObjIsNull(hNBestResult)) {
      if (index != 0) return err_GenerateErrorArg("index");
    } else {
      VX_TRY(Query(hNBestResult, VX_IID_INBESTRESULT, "hNBestResult", "VX_IID_INBESTRESULT", &result));
    }
    return rec->SetAdaptationResult(result, index);
  });
}

VX_ERROR vx_RecNoMoreResults(VX_HOBJ hRec) {
  return RecFrame(hRec, "vx_RecNoMoreResults", [&]() -> Error {
    IRecognizer* rec = nullptr;
    VX_TRY(QueryRecognizer(hRec, &rec));
    return rec->NoMoreResults();
  });
}

VX_ERROR vx_RecCreateFxConfig(VX_HOBJ hRec, VX_HOBJ* phFxConfig) {
  return RecFrame(hRec, "vx_RecCreateFxConfig", [&]() -> Error {
    VX_TRY(vxi_CheckOutHandle(phFxConfig, "phFxConfig"));
    IRecognizer* rec = nullptr;
    VX_TRY(QueryRecognizer(hRec, &rec));
    FxConfig* config = nullptr;
    VX_TRY(rec->CreateFxConfig(&config));
    return HandOut(hRec, config, "FxConfig", phFxConfig);
  });
}

}  // extern "C"

}  // namespace orvex
