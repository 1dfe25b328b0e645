// The FST N-best transform of an FST-kind context: the context's decoder-side
// interface (its grammar information and the result of a previous pass)
// answers the transform's source and name-information interfaces.
#ifndef ORVEX_CONTEXT_FST_FST_CTX_TRANSFORM_H
#define ORVEX_CONTEXT_FST_FST_CTX_TRANSFORM_H

#include "context/fst/ictx_fst.h"
#include "result/nbest_transforms.h"

namespace orvex {

// The source and name information of the FST transform over an ICtxFst.
class FstCtxTransformSource : public IFstTransformSource, public ITransformNameInfo {
 public:
  explicit FstCtxTransformSource(ICtxFst* ctx) : m_pCtx(ctx) {}

  // ---- IFstTransformSource
  ITransformNameInfo* BorrowEINameInfo() override;
  INBestResult* BorrowNBestResult() override { return m_pCtx->BorrowNBestResult(); }

  // ---- ITransformNameInfo
  Error FindActivatableRule(uint32_t id, const char** grammar, const char** rule) override;
  Error FindSlotName(const char* grammar, uint32_t id, const char** name, IdPair* userId, uint32_t* found) override;
  Error FindStartRuleName(uint32_t index, const char** name) override;

 private:
  ICtxFst* m_pCtx;
};

// The FST transform carrying its source; the context outlives it.
class FstCtxTransform : public NBestResultFstTransform {
 public:
  FstCtxTransform(IContext* context, ICtxFst* ctx) : NBestResultFstTransform(context, &m_source), m_source(ctx) {}
  // The transform of an FST-kind context (kind VX_DPID_FST or
  // VX_DPID_CBMATCHER); an internal error when the context lends no
  // FST-context interface.
  static Error Create(OOCAllocator& mem, IContext* context, FstCtxTransform** out);

 private:
  FstCtxTransformSource m_source;
};

}  // namespace orvex

#endif
