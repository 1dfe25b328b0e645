// Public functions of tree contexts.
#include "component/asr_component.h"
#include "context/context.h"
#include "context/terminal_check.h"
#include "context/tree/ictx_tree.h"
#include "orvex/vx_asr.h"
#include "orvex/vx_context.h"
#include "platform/handle.h"

namespace orvex {

namespace {

const VX_TERMINAL* Internal(const ::VX_TERMINAL* t) { return reinterpret_cast<const VX_TERMINAL*>(t); }

}  // namespace

extern "C" {

VX_ERROR vx_TreeCtxAddTermSeq(VX_HOBJ hTreeCtx, const ::VX_TERMINAL* pTerminals, uint32_t nbrTerminals,
                              uint32_t* pStatus) {
  return vxi_ObjFrame(
      VX_ASR_COMPONENT_TYPE, hTreeCtx, "hTreeCtx", "vx_TreeCtxAddTermSeq", kVxFrameDefault, [&]() -> Error {
        VX_TRY(vxi_CheckNonNull(pStatus, "pStatus"));
        pStatus[0] = pStatus[1] = pStatus[2] = 0;
        void* itf = nullptr;
        VX_TRY(vxi_ObjQueryInterface(hTreeCtx, VX_IID_ICONTEXT, "hTreeCtx", "VX_IID_ICONTEXT", &itf));
        IContext* ctx = static_cast<IContext*>(itf);
        if (ctx->IsLoaded()) return err_GenerateErrorStateInUse();
        TerminalStatus status;
        VX_TRY(vxi_CheckBnfTerminalsForAdding(Internal(pTerminals), nbrTerminals, !ctx->HasStrings(), &status));
        if (status.accepted == 0) {
          pStatus[1] = status.terminal;
          pStatus[2] = status.transcription;
          return kOk;
        }
        VX_TRY(vxi_ObjQueryInterface(hTreeCtx, VX_IID_ITREECONTEXT, "hTreeCtx", "VX_IID_ITREECONTEXT", &itf));
        return static_cast<ITreeContext*>(itf)->AddTermSeq(Internal(pTerminals), nbrTerminals, pStatus);
      });
}

}  // extern "C"

}  // namespace orvex
