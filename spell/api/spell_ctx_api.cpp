// Public functions of spelling contexts.
#include "component/asr_component.h"
#include "context/api/ctx_api_common.h"
#include "orvex/vx_spell.h"
#include "platform/handle.h"
#include "spell/pass1_spell_context.h"

namespace orvex {

extern "C" {

VX_ERROR vx_CreateSpellCtxFromLetters(VX_HCOMPONENT hCAsr, VX_HOBJ hAcMod, const ::VX_TERMINAL* aLetters,
                                      uint32_t nbrLetters, uint32_t* pStatus, VX_HOBJ* phSpellCtx) {
  return vxi_ComponentFrame(
      VX_ASR_COMPONENT_TYPE, hCAsr, "hCAsr", "vx_CreateSpellCtxFromLetters", kVxFrameDefault, [&]() -> Error {
        VX_TRY(vxi_CheckOutHandle(phSpellCtx, "phSpellCtx"));
        VX_TRY(vxi_CheckNonNull(pStatus, "pStatus"));
        // pStatus must have room for three values. They are cleared before the remaining checks,
        // so a later argument error leaves zeros, not old contents.
        pStatus[0] = pStatus[1] = pStatus[2] = 0;
        VX_TRY(vxi_CheckNonNull(aLetters, "aLetters"));
        if (nbrLetters == 0) return err_GenerateErrorArg("nbrLetters");
        OOCAllocator& mem = vxi_HandleComponent(hCAsr)->BorrowAllocator();
        IAcMod* acmod = nullptr;
        VX_TRY(QueryAcMod(hAcMod, &acmod));
        Pass1SpellContext* ctx = nullptr;
        // The public terminal record and ours have one layout.
        const auto* letters = reinterpret_cast<const VX_TERMINAL*>(aLetters);
        VX_TRY(Pass1SpellContext::CreateFromLetters(mem, mem, acmod, letters, nbrLetters, pStatus, &ctx));
        // Only 1 in the first status word means that the letters were accepted. Any other value
        // still returns kOk, so callers must look at the status as well as the return code before
        // using the handle.
        if (pStatus[0] != 1) {
          // A rejected letter: no context, the status tells which.
          ctx->DecRefCount();
          return kOk;
        }
        Error e = vxi_ObjAttachLoggerAndGetHandle(hCAsr, ctx, "SpellCtx", phSpellCtx);
        // Without a handle nobody else would release the context, so the creation reference is
        // dropped here. On success it is left in place.
        if (e) ctx->DecRefCount();
        return e;
      });
}

}  // extern "C"

}  // namespace orvex
