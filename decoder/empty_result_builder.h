// The builder of an empty result of the kind a context's decoder would
// produce: an empty spelled-letters result for first-pass spelling contexts,
// an empty N-best result for every other kind. A second pass that could build
// no context delivers it as the pass's result.
#ifndef ORVEX_DECODER_EMPTY_RESULT_BUILDER_H
#define ORVEX_DECODER_EMPTY_RESULT_BUILDER_H

#include <cstdint>

#include "decoder/idynprog.h"
#include "platform/object.h"

namespace orvex {

class EmptyResultBuilder : public Object, public IDynProgBuilder {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& own, uint32_t dpId, EmptyResultBuilder** out);
  EmptyResultBuilder(OOCAllocator* own, uint32_t dpId) : m_pAlloc(own), m_dpId(dpId) {}
  ~EmptyResultBuilder() override;

  // Releases a result built earlier and makes the empty result, with the
  // decoder's context (none without a decoder) as its source; the count is
  // not used.
  Error Build(IDynProg* decoder, uint32_t count) override;
  IResult* BorrowResult() override { return m_pResult; }
  IContext* BorrowContext() override { return nullptr; }
  Object* CastToObject() override { return this; }

 private:
  OOCAllocator* m_pAlloc;
  uint32_t m_dpId;
  IResult* m_pResult = nullptr;
};

}  // namespace orvex

#endif
