// Public functions of statistical-LM contexts.
#include <cstddef>

#include "component/asr_component.h"
#include "context/context.h"
#include "context/terminal_check.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_context.h"
#include "platform/handle.h"
#include "slm/slm_context.h"

namespace orvex {

namespace {

// vx_SlmCtxBorrowCategories passes the internal table out through a cast, so a differing record
// size or id offset has to stop the build. Other fields are not compared here and must be kept in
// step by hand.
static_assert(sizeof(SlmCategory) == sizeof(VX_SLMCATEGORY) && offsetof(SlmCategory, id) == offsetof(VX_SLMCATEGORY, categoryId),
              "the category table is lent as it is");

// Inside the namespace the unqualified name is the internal type and the :: form the public one.
// Only the pointer is cast, nothing is converted, so both must keep the same layout.
const VX_TERMINAL* Internal(const ::VX_TERMINAL* t) { return reinterpret_cast<const VX_TERMINAL*>(t); }

// The context behind the handle, refused while a recognizer holds it.
Error UnloadedContext(VX_HOBJ h, IContext** out) {
  void* itf = nullptr;
  VX_TRY(vxi_ObjQueryInterface(h, VX_IID_ICONTEXT, "hSlmCtx", "VX_IID_ICONTEXT", &itf));
  *out = static_cast<IContext*>(itf);
  if ((*out)->IsLoaded()) return err_GenerateErrorStateInUse();
  return kOk;
}

}  // namespace

extern "C" {

VX_ERROR vx_SlmCtxBorrowCategories(VX_HOBJ hSlmCtx, const VX_SLMCATEGORY** ppCategories, uint32_t* pNbrCategories) {
  return vxi_ObjFrame(VX_ASR_COMPONENT_TYPE, hSlmCtx, "hSlmCtx", "vx_SlmCtxBorrowCategories", kVxFrameDefault,
                      [&]() -> Error {
                        // Each output is checked and then cleared before the context is looked at,
                        // so a caller that gets an error from a later step finds null and 0. The
                        // table stays the context's own and is not the caller's to free.
                        VX_TRY(vxi_CheckNonNull(ppCategories, "ppCategories"));
                        *ppCategories = nullptr;
                        VX_TRY(vxi_CheckNonNull(pNbrCategories, "pNbrCategories"));
                        *pNbrCategories = 0;
                        IContext* ctx = nullptr;
                        VX_TRY(UnloadedContext(hSlmCtx, &ctx));
                        void* itf = nullptr;
                        VX_TRY(vxi_ObjQueryInterface(hSlmCtx, VX_IID_ISLMCONTEXT, "hSlmCtx", "VX_IID_ISLMCONTEXT",
                                                     &itf));
                        const SlmCategory* table = nullptr;
                        static_cast<ISlmContext*>(itf)->BorrowCategories(&table, pNbrCategories);
                        *ppCategories = reinterpret_cast<const VX_SLMCATEGORY*>(table);
                        return kOk;
                      });
}

VX_ERROR vx_SlmCtxAddTerminal(VX_HOBJ hSlmCtx, uint32_t categoryId, const ::VX_TERMINAL* pTerminal,
                              uint32_t* pStatus) {
  return vxi_ObjFrame(VX_ASR_COMPONENT_TYPE, hSlmCtx, "hSlmCtx", "vx_SlmCtxAddTerminal", kVxFrameDefault,
                      [&]() -> Error {
                        // pStatus must have room for three elements. It is checked and zeroed
                        // first, so even a null pTerminal leaves defined values in it.
                        VX_TRY(vxi_CheckNonNull(pStatus, "pStatus"));
                        pStatus[0] = pStatus[1] = pStatus[2] = 0;
                        VX_TRY(vxi_CheckNonNull(pTerminal, "pTerminal"));
                        IContext* ctx = nullptr;
                        VX_TRY(UnloadedContext(hSlmCtx, &ctx));
                        TerminalStatus status;
                        VX_TRY(vxi_CheckBnfTerminalsForAdding(Internal(pTerminal), 1, !ctx->HasStrings(),
                                                              &status));
                        // A refused terminal is not an API error: the call returns kOk with
                        // pStatus[0] still 0 and the place of the refusal in the other two
                        // elements. Callers have to look at the status as well as at the return
                        // value.
                        if (status.accepted == 0) {
                          pStatus[1] = status.terminal;
                          pStatus[2] = status.transcription;
                          return kOk;
                        }
                        void* itf = nullptr;
                        // The context is asked for its SLM interface only once the terminal has
                        // been accepted, so a refused one never reaches AddTerminal.
                        VX_TRY(vxi_ObjQueryInterface(hSlmCtx, VX_IID_ISLMCONTEXT, "hSlmCtx", "VX_IID_ISLMCONTEXT",
                                                     &itf));
                        return static_cast<ISlmContext*>(itf)->AddTerminal(Internal(pTerminal), categoryId,
                                                                           pStatus);
                      });
}

}  // extern "C"

}  // namespace orvex
