// vx_CbMatcherCtxSetCallbacks: installs the application's matcher callbacks
// on a callback-matcher context through adapters that call them with the
// application's instance.
#include "component/asr_component.h"
#include "result/nbest_result.h"
#include "orvex/vx_context.h"
#include "platform/handle.h"
#include "secondpass/matcher/cb_matcher_context.h"
#include "secondpass/matcher/cb_matcher_results.h"

namespace orvex {

namespace {

// The adapter record: what the adapters need to call the application.
struct CbMatcherAdapter {
  VX_OBJ component;  // where the results' handles are opened
  VX_CBMATCHERCTX_INTERFACE app;
  void* inst;
};

CbMatcherAdapter* Of(void* p) { return static_cast<CbMatcherAdapter*>(p); }

// Opens a handle on a result made with one reference, which the handle
// takes over (the result goes when the handle cannot be opened).
Error OpenResultHandle(VX_OBJ component, IResult* result, const char* loggerName, VX_OBJ* out) {
  Error e = vxi_ObjAttachLoggerAndGetHandle(component, result->CastToIOrvexObject(), loggerName, out);
  if (e) result->DecRefCount();
  return e;
}

// The first pass's outcome as a spelled-letters and an N-best result under
// handles of the application's (it closes them); a non-zero return of the
// application's callback is the callback error "pfgiveresults". Failures of
// making the results are returned as they are.
Error GiveResults(void* p, IResult* firstPass, const FSTNBestResult* sequence, IContext* transformArg) {
  CbMatcherAdapter* a = Of(p);
  Component* component = vxi_HandleComponent(a->component);
  if (component == nullptr) return err_GenerateErrorInternal();
  OOCAllocator& mem = component->BorrowAllocator();
  IResult* letters = nullptr;
  VX_TRY(MakeMatcherLettersResult(mem, firstPass, &letters));
  VX_OBJ hLetters{}, hNBest{};
  VX_TRY(OpenResultHandle(a->component, letters, "SpelledLettersResult", &hLetters));
  NBestResult* nbest = nullptr;
  Error e = MakeMatcherNBestResult(mem, sequence, transformArg, &nbest);
  if (!e) e = OpenResultHandle(a->component, nbest, "NBestResult", &hNBest);
  if (e) {
    (void)vx_ObjClose(&hLetters);
    return e;
  }
  return a->app.pfgiveresults(a->inst, hLetters, hNBest) != 0 ? err_GenerateErrorCallback("pfgiveresults")
                                                              : Error(kOk);
}
int BorrowMatcherResult(void* p, const VX_CBMATCHER_ITEM** items, uint32_t* count) {
  return Of(p)->app.pfborrowmatcherresult(Of(p)->inst, items, count);
}
int Advance(void* p, uint32_t* advance, uint32_t hasNext) {
  return Of(p)->app.pfadvance(Of(p)->inst, advance, hasNext);
}
int Finished(void* p) { return Of(p)->app.pffinished(Of(p)->inst); }
int HasNextResult(void* p, uint32_t* hasNext) { return Of(p)->app.pfhasnextresult(Of(p)->inst, hasNext); }
int NextResult(void* p) { return Of(p)->app.pfnextresult(Of(p)->inst); }

bool IsComplete(const VX_CBMATCHERCTX_INTERFACE* t) {
  return t != nullptr && t->pfgiveresults != nullptr && t->pfborrowmatcherresult != nullptr &&
         t->pfadvance != nullptr && t->pffinished != nullptr && t->pfhasnextresult != nullptr &&
         t->pfnextresult != nullptr;
}

}  // namespace

extern "C" {

VX_ERROR vx_CbMatcherCtxSetCallbacks(VX_HOBJ hCbMatcherCtx, const VX_CBMATCHERCTX_INTERFACE* pCbMatcherCtxInterface,
                                     void* pInst) {
  return vxi_ObjFrame(
      VX_ASR_COMPONENT_TYPE, hCbMatcherCtx, "hCbMatcherCtx", "vx_CbMatcherCtxSetCallbacks", kVxFrameDefault,
      [&]() -> Error {
        if (!IsComplete(pCbMatcherCtxInterface)) return err_GenerateErrorArg("pCbMatcherCtxInterface");
        if (pInst == nullptr) return err_GenerateErrorArg("pInst");
        void* itf = nullptr;
        VX_TRY(vxi_ObjQueryInterface(hCbMatcherCtx, VX_IID_ICBMATCHERCTX, "hCbMatcherCtx", "VX_IID_ICBMATCHERCTX",
                                     &itf));
        VX_OBJ hComponent{};
        VX_TRY(vxi_ObjGetComponent(hCbMatcherCtx, &hComponent));
        OOCAllocator& mem = vxi_HandleComponent(hComponent)->BorrowAllocator();
        CbMatcherAdapter* adapter = nullptr;
        VX_TRY(mem.MallocArray(1, &adapter));
        adapter->component = hComponent;
        adapter->app = *pCbMatcherCtxInterface;
        adapter->inst = pInst;
        static const CbMatcherCallbacks kAdapters{GiveResults, BorrowMatcherResult, Advance,
                                                  Finished,    HasNextResult,       NextResult};
        Error e = static_cast<ICbMatcherCtx*>(itf)->SetCallbacks(kAdapters, adapter, &mem);
        if (e) mem.Free(adapter);
        return e;
      });
}

}  // extern "C"

}  // namespace orvex
