// Public functions of user-word results: thin frames over IUswResult.
#include "interfaces/icontext.h"
#include "result/api/result_api_frame.h"

namespace orvex {

namespace {

constexpr const char* kHandle = "hUswResult";

// Contexts the confusion cannot run against: first-pass spelling and
// user-word contexts.
constexpr uint32_t kNoConfusionIds[] = {VX_DPID_PASS1SPELL, VX_DPID_USERWORD};

Error QueryUsw(VX_HOBJ h, IUswResult** out) {
  return vxi_ResultQuery(h, VX_IID_IUSWRESULT, kHandle, "VX_IID_IUSWRESULT", out);
}

// The frame of a function that answers one value, preset to preset.
template <class Op>
VX_ERROR GetValue(VX_HOBJ h, const char* logName, uint32_t* out, const char* outName, uint32_t preset, Op&& op) {
  return vxi_ResultFrame(h, kHandle, logName, [&]() -> Error {
    VX_TRY(vxi_CheckNonNull(out, outName));
    *out = preset;
    IUswResult* r = nullptr;
    VX_TRY(QueryUsw(h, &r));
    return op(r);
  });
}

}  // namespace

extern "C" {

VX_ERROR vx_UswResultGetAcceptanceStatus(VX_HOBJ hUswResult, uint32_t* pStatus) {
  return GetValue(hUswResult, "vx_UswResultGetAcceptanceStatus", pStatus, "pStatus", 2,
                  [&](IUswResult* r) { return r->GetAcceptanceStatus(pStatus); });
}

VX_ERROR vx_UswResultFetchTranscription(VX_HOBJ hUswResult, ::VX_TRANSCRIPTION** ppTranscription) {
  return vxi_ResultFrame(hUswResult, kHandle, "vx_UswResultFetchTranscription", [&]() -> Error {
    VX_TRY(vxi_CheckNonNull(ppTranscription, "ppTranscription"));
    *ppTranscription = nullptr;
    IUswResult* r = nullptr;
    VX_TRY(QueryUsw(hUswResult, &r));
    orvex::VX_TRANSCRIPTION* t = nullptr;
    VX_TRY(r->FetchTranscription(&t));
    *ppTranscription = reinterpret_cast<::VX_TRANSCRIPTION*>(t);
    return kOk;
  });
}

VX_ERROR vx_UswResultReturnTranscription(VX_HOBJ hUswResult, ::VX_TRANSCRIPTION* pTranscription) {
  return vxi_ResultFrame(hUswResult, kHandle, "vx_UswResultReturnTranscription", [&]() -> Error {
    IUswResult* r = nullptr;
    VX_TRY(QueryUsw(hUswResult, &r));
    return r->ReturnTranscription(reinterpret_cast<orvex::VX_TRANSCRIPTION*>(pTranscription));
  });
}

VX_ERROR vx_UswResultHasAudioBuffer(VX_HOBJ hUswResult, uint32_t* pHasAudioBuffer) {
  return GetValue(hUswResult, "vx_UswResultHasAudioBuffer", pHasAudioBuffer, "pHasAudioBuffer", 0,
                  [&](IUswResult* r) { return r->HasAudioBuffer(pHasAudioBuffer); });
}

VX_ERROR vx_UswResultFetchAudioBuffer(VX_HOBJ hUswResult, uint32_t* pFrequency, const uint8_t** ppBuffer,
                                      uint32_t* pSize) {
  return vxi_ResultFrame(hUswResult, kHandle, "vx_UswResultFetchAudioBuffer", [&]() -> Error {
    VX_TRY(vxi_CheckNonNull(pFrequency, "pFrequency"));
    VX_TRY(vxi_CheckNonNull(ppBuffer, "ppBuffer"));
    VX_TRY(vxi_CheckNonNull(pSize, "pSize"));
    IUswResult* r = nullptr;
    VX_TRY(QueryUsw(hUswResult, &r));
    return r->FetchAudioBuffer(pFrequency, ppBuffer, pSize);
  });
}

VX_ERROR vx_UswResultReturnAudioBuffer(VX_HOBJ hUswResult, const uint8_t* pBuffer) {
  return vxi_ResultFrame(hUswResult, kHandle, "vx_UswResultReturnAudioBuffer", [&]() -> Error {
    IUswResult* r = nullptr;
    VX_TRY(QueryUsw(hUswResult, &r));
    return r->ReturnAudioBuffer(pBuffer);
  });
}

VX_ERROR vx_UswResultCreateNBestResultFromConfusion(VX_HOBJ hUswResult, VX_HOBJ hCtx, VX_HOBJ* phNBestResult) {
  return vxi_ResultFrame(hUswResult, kHandle, "vx_UswResultCreateNBestResultFromConfusion", [&]() -> Error {
    IUswResult* r = nullptr;
    VX_TRY(QueryUsw(hUswResult, &r));
    VX_TRY(vxi_CheckOutHandle(phNBestResult, "phNBestResult"));
    IContext* ctx = nullptr;
    VX_TRY(vxi_ResultQuery(hCtx, VX_IID_ICONTEXT, "hCtx", "VX_IID_ICONTEXT", &ctx));
    for (uint32_t id : kNoConfusionIds) {
      void* itf = nullptr;
      if (!vxi_HandleObject(hCtx)->QueryInterface(id, &itf) && itf != nullptr) return err_GenerateErrorArg("hCtx");
    }
    INBestResult* made = nullptr;
    VX_TRY(r->CreateNBestResultFromConfusion(ctx, &made));
    OrvexObject* obj = made->CastToIResult()->CastToIOrvexObject();
    VX_OBJ hComponent{};
    Error e = vxi_ObjGetComponent(hUswResult, &hComponent);
    if (!e) e = vxi_ObjAttachLoggerAndGetHandle(hComponent, obj, "NBestResult", phNBestResult);
    if (e) obj->DecRefCount();
    return e;
  });
}

}  // extern "C"

}  // namespace orvex
