// vx_CbMatcherCtxSetCallbacks: installs the application's matcher callbacks
// on a callback-matcher context through adapters that call them with the
// application's instance.
#include "component/asr_component.h"
#include "context/builders/cb_matcher_context.h"
#include "orvex/vx_context.h"
#include "platform/handle.h"

namespace orvex {

namespace {

// The adapter record: what the adapters need to call the application.
struct CbMatcherAdapter {
  VX_CBMATCHERCTX_INTERFACE app;
  void* inst;
};

// Every adapter gets the record as its first argument, the same pointer that was given to
// SetCallbacks.
CbMatcherAdapter* Of(void* p) { return static_cast<CbMatcherAdapter*>(p); }

// Handing the first pass's results to the application needs their public
// handles, which this adapter does not make yet.
Error GiveResults(void*, IResult*, const FSTNBestResult*, IContext*) {
  return err_GenerateErrorNotSupported("handing the first pass's results to the matcher callbacks is not available");
}
// This and the following adapters swap the record for the application's instance and return the
// application's code unchanged.
int BorrowMatcherResult(void* p, const VX_CBMATCHER_ITEM** items, uint32_t* count) {
  return Of(p)->app.pfborrowmatcherresult(Of(p)->inst, items, count);
}
int Advance(void* p, uint32_t* advance, uint32_t hasNext) {
  return Of(p)->app.pfadvance(Of(p)->inst, advance, hasNext);
}
int Finished(void* p) { return Of(p)->app.pffinished(Of(p)->inst); }
int HasNextResult(void* p, uint32_t* hasNext) { return Of(p)->app.pfhasnextresult(Of(p)->inst, hasNext); }
int NextResult(void* p) { return Of(p)->app.pfnextresult(Of(p)->inst); }

// The adapters call through the copied table without testing its pointers, so a table with a gap
// has to be refused before it is installed.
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
        // Both arguments are checked before anything is allocated, so a refusal leaves nothing to
        // undo.
        if (!IsComplete(pCbMatcherCtxInterface)) return err_GenerateErrorArg("pCbMatcherCtxInterface");
        if (pInst == nullptr) return err_GenerateErrorArg("pInst");
        void* itf = nullptr;
        VX_TRY(vxi_ObjQueryInterface(hCbMatcherCtx, VX_IID_ICBMATCHERCTX, "hCbMatcherCtx", "VX_IID_ICBMATCHERCTX",
                                     &itf));
        VX_OBJ hComponent{};
        VX_TRY(vxi_ObjGetComponent(hCbMatcherCtx, &hComponent));
        // The record comes from the allocator of the context's own component, and SetCallbacks
        // receives that allocator along with it, so the record can be freed where it was made.
        OOCAllocator& mem = vxi_HandleComponent(hComponent)->BorrowAllocator();
        CbMatcherAdapter* adapter = nullptr;
        VX_TRY(mem.MallocArray(1, &adapter));
        // The table is copied, so the caller's may go away after the call. The instance is kept
        // only as a pointer and must stay valid as long as the callbacks can run.
        adapter->app = *pCbMatcherCtxInterface;
        adapter->inst = pInst;
        // The initializers are positional and must keep the member order of CbMatcherCallbacks.
        // One constant table serves all contexts, because what differs between them is in the
        // record.
        static const CbMatcherCallbacks kAdapters{GiveResults, BorrowMatcherResult, Advance,
                                                  Finished,    HasNextResult,       NextResult};
        Error e = static_cast<ICbMatcherCtx*>(itf)->SetCallbacks(kAdapters, adapter, &mem);
        // The record passes to the context only on success. On failure it is freed here, so
        // SetCallbacks must not have freed or kept it.
        if (e) mem.Free(adapter);
        return e;
      });
}

}  // extern "C"

}  // namespace orvex
