// What the second-pass context builders share: the context they built and
// lend until the next Build or their end, no result of their own, and the
// pieces of a finished first FST pass that the FST builders read.
#ifndef ORVEX_SECONDPASS_SECOND_PASS_BUILDER_H
#define ORVEX_SECONDPASS_SECOND_PASS_BUILDER_H

#include "decoder/idynprog.h"
#include "platform/object.h"

namespace orvex {

class Context;
class FSTNBest;
class FSTSearch;
class FstDp;
class IAcMod;

class SecondPassCtxBuilder : public Object, public IDynProgBuilder {
 public:
  explicit SecondPassCtxBuilder(OOCAllocator* own) : m_pAlloc(own) {}
  ~SecondPassCtxBuilder() override;

  IResult* BorrowResult() override { return nullptr; }
  IContext* BorrowContext() override;
  Object* CastToObject() override { return this; }

 protected:
  // Lets go of the built context and of the borrowed N-best extractor.
  void ReleaseContext();

  OOCAllocator* m_pAlloc;
  Context* m_pBuilt = nullptr;
  FSTNBest* m_pNBest = nullptr;  // borrowed from the first pass's search
};

// The context, search and acoustic model of a finished first FST pass; an
// internal error when decoder is not one.
Error BorrowFstFirstPass(IDynProg* decoder, IContext** ctx, FSTSearch** search, IAcMod** acmod);

}  // namespace orvex

#endif
