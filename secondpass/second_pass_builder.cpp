/*
 * Manages the lifetime of a builder's finished context and checks that a decoder is an FST one
 * before lending its parts.
 */
#include "secondpass/second_pass_builder.h"

#include "context/context.h"
#include "decoder/fst/fst_dp.h"

namespace orvex {

SecondPassCtxBuilder::~SecondPassCtxBuilder() { ReleaseContext(); }

IContext* SecondPassCtxBuilder::BorrowContext() { return m_pBuilt; }

void SecondPassCtxBuilder::ReleaseContext() {
  m_pNBest = nullptr;
  if (m_pBuilt == nullptr) return;
  Context* c = m_pBuilt;
  // Cleared before the release, so a repeated call does nothing.
  m_pBuilt = nullptr;
  c->DecRefCount();
}

Error BorrowFstFirstPass(IDynProg* decoder, IContext** ctx, FSTSearch** search, IAcMod** acmod) {
  if (decoder == nullptr) return err_GenerateErrorArg("decoder");
  *ctx = decoder->BorrowContext();
  if (*ctx == nullptr || (*ctx)->GetDpId() != VX_DPID_FST) return err_GenerateErrorInternal();
  // These casts check nothing themselves; the decoder id test above must come first.
  FstDp* dp = static_cast<FstDp*>(static_cast<DpBase*>(decoder));
  *search = dp->BorrowSearch();
  *acmod = (*ctx)->BorrowIAcMod();
  if (*search == nullptr || *acmod == nullptr) return err_GenerateErrorInternal();
  return kOk;
}

}  // namespace orvex
