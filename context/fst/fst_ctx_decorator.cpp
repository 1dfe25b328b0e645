/*
 * Links each chain member to its inner neighbour and compiles the syntax FST into the search FST
 * that outer members see. Creation compiles at once; later an update does so again before it
 * travels outwards.
 */
#include "context/fst/fst_ctx_decorator.h"

#include "context/fst/base_fst_context.h"
#include "fst/fst.h"

namespace orvex {

FstCtxNullDecorator::FstCtxNullDecorator(IFstCtxDecorator* inner) : m_inner(inner) {
  // Links the inner member back to this one, so that its NotifyUpdate reaches here.
  if (m_inner != nullptr) m_inner->SetNext(this);
}

FstCtxSyntax2SearchDecorator::FstCtxSyntax2SearchDecorator(IFstCtxDecorator* inner, BaseFstContext* context)
    : FstCtxNullDecorator(inner), m_context(context) {}

FstCtxSyntax2SearchDecorator::~FstCtxSyntax2SearchDecorator() {
  if (m_search != nullptr) m_search->DecRefCount();
}

Error FstCtxSyntax2SearchDecorator::Create(OOCAllocator& mem, IFstCtxDecorator* inner, BaseFstContext* context,
                                           FstCtxSyntax2SearchDecorator** out) {
  return OOC_CreateObject(mem, out, [](FstCtxSyntax2SearchDecorator* d) { return d->Update(kFstCtxUpdateAll); },
                          inner, context);
}

Error FstCtxSyntax2SearchDecorator::Update(uint32_t flags) {
  // Changes other than the FST keep the compiled search FST.
  if ((flags & kFstCtxUpdateFst) == 0) return kOk;
  return m_context->CompileSyntax(BorrowInner()->BorrowFst(), BorrowInner()->BorrowFstTranscriptions(), &m_search);
}

Error FstCtxSyntax2SearchDecorator::NotifyUpdate(uint32_t flags) {
  VX_TRY(Update(flags));
  return FstCtxNullDecorator::NotifyUpdate(flags);
}

}  // namespace orvex
