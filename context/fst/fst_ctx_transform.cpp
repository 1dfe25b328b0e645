/*
 * Answers the transform's questions about rule, slot and start-rule names by passing them to the
 * context's grammar information, which is borrowed anew on each call. A context without such
 * information gives null names and kOk, not an error.
 */
#include "context/fst/fst_ctx_transform.h"

#include "grammar/info/ei_interfaces.h"
#include "interfaces/icontext.h"

namespace orvex {

ITransformNameInfo* FstCtxTransformSource::BorrowEINameInfo() {
  // Lends this object only while the context has name information, so a null result tells the
  // transform there is none.
  return m_pCtx->BorrowEINameInfo() != nullptr ? this : nullptr;
}

Error FstCtxTransformSource::FindActivatableRule(uint32_t id, const char** grammar, const char** rule) {
  *grammar = nullptr;
  *rule = nullptr;
  IEINameInfo* info = m_pCtx->BorrowEINameInfo();
  return info == nullptr ? kOk : info->FindActivatableRule(id, grammar, rule);
}

Error FstCtxTransformSource::FindSlotName(const char* grammar, uint32_t id, const char** name, IdPair* userId,
                                          uint32_t* found) {
  *name = nullptr;
  *found = 0;
  // Set before the first exit, so the id pair is defined without name information and when the
  // lookup fails.
  userId->high = kNoIdWord;
  userId->low = kNoIdWord;
  IEINameInfo* info = m_pCtx->BorrowEINameInfo();
  if (info == nullptr) return kOk;
  uint32_t words[2] = {kNoIdWord, kNoIdWord};  // high word first
  VX_TRY(info->FindSlotName(grammar, id, name, words, found));
  userId->high = words[0];
  userId->low = words[1];
  return kOk;
}

Error FstCtxTransformSource::FindStartRuleName(uint32_t index, const char** name) {
  *name = nullptr;
  IEINameInfo* info = m_pCtx->BorrowEINameInfo();
  return info == nullptr ? kOk : info->FindStartRuleName(index, name);
}

Error FstCtxTransform::Create(OOCAllocator& mem, IContext* context, FstCtxTransform** out) {
  *out = nullptr;
  if (context == nullptr) return err_GenerateErrorArg("context");
  // Callback-matcher contexts, and hosts holding one, are FST-kind too.
  const uint32_t kind = context->GetDpId();
  // The kind is tested first because the cast is valid only if the interface returned is an
  // ICtxFst.
  ICtxFst* ctx = kind == VX_DPID_FST || kind == VX_DPID_CBMATCHER ? static_cast<ICtxFst*>(context->GetDpInterface())
                                                                  : nullptr;
  if (ctx == nullptr) return err_GenerateErrorInternal();
  return OOC_NewObject(mem, out, context, ctx);
}

}  // namespace orvex
