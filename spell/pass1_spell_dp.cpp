/*
 * Wraps one LexTreeDp and forwards each decoder operation to it. Create accepts a context only by
 * its decoder id and interface, and Init then borrows the lexical-tree context from it and builds
 * the inner decoder, which must exist before an operation is called.
 */
#include "spell/pass1_spell_dp.h"

#include "decoder/tree/lextree_dp.h"
#include "interfaces/icontext.h"
#include "spell/pass1_spell_context.h"

namespace orvex {

Error Pass1SpellDp::Create(OOCAllocator& mem, OOCAllocator& own, fastallo* smallBlocks, IAudioType* audioType,
                           IContext* context, const DistCalcFunc* dcf, ElementArray* frames, Pass1SpellDp** out) {
  *out = nullptr;
  // The id check is what makes Init's cast of the untyped interface pointer valid.
  if (context == nullptr || context->GetDpId() != VX_DPID_PASS1SPELL || context->GetDpInterface() == nullptr)
    return err_GenerateErrorArg("context");
  return OOC_CreateObject(
      mem, out, [&](Pass1SpellDp* d) { return d->Init(own, smallBlocks, audioType, context, dcf, frames); }, &own);
}

Error Pass1SpellDp::Init(OOCAllocator& mem, fastallo* smallBlocks, IAudioType* audioType, IContext* context,
                         const DistCalcFunc* dcf, ElementArray* frames) {
  ICtxPass1Spell* spell = static_cast<ICtxPass1Spell*>(context->GetDpInterface());
  IContext* lex = spell->BorrowLexTreeContext();
  // A context made for archiving only has nothing to search.
  if (lex == nullptr) return err_GenerateErrorArg("context");
  // The inner decoder takes its own reference on the lexical-tree context.
  VX_TRY(LexTreeDp::Create(mem, mem, smallBlocks, audioType, lex, dcf, frames, &m_inner));
  // Stored without a reference, so the context must outlive this decoder.
  m_pContext = context;
  return kOk;
}

Pass1SpellDp::~Pass1SpellDp() {
  // Null when Init failed before the inner decoder was made.
  if (m_inner != nullptr) (void)OOC_PlacementDeleteObject(*m_pAlloc, m_inner);
}

// Dereferences without a check, which holds once Init has succeeded.
IDynProg& Pass1SpellDp::Inner() { return *m_inner; }

Error Pass1SpellDp::Process() { return Inner().Process(); }
Error Pass1SpellDp::InitNewUtterance(uint32_t startFrame) { return Inner().InitNewUtterance(startFrame); }
bool Pass1SpellDp::IsInTrailingSilence() { return Inner().IsInTrailingSilence(); }
Error Pass1SpellDp::EndUtterance() { return Inner().EndUtterance(); }
Error Pass1SpellDp::CleanUp() { return Inner().CleanUp(); }

}  // namespace orvex
