// The result builder of the tree decoder: after the utterance, every active
// leaf of the tree whose last state is reached is a complete term sequence.
// The builder keeps the N best of them by score, sorts them and writes one
// hypothesis per leaf with the word ids of its term sequence in spoken
// order. Orthographies, times in milliseconds and user ids are left to the
// N-best transforms that run over the result afterwards.
#ifndef ORVEX_DECODER_TREE_TREE_DP_RESULT_BUILDER_H
#define ORVEX_DECODER_TREE_TREE_DP_RESULT_BUILDER_H

#include <cstdint>

#include "decoder/idynprog.h"
#include "platform/object.h"

namespace orvex {

class NBestResult;

class TreeDpResultBuilder : public Object, public IDynProgBuilder {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& own, TreeDpResultBuilder** out);
  explicit TreeDpResultBuilder(OOCAllocator* own) : m_pAlloc(own) {}
  ~TreeDpResultBuilder() override;

  // decoder must be a tree decoder after its last frame.
  Error Build(IDynProg* decoder, uint32_t nbest) override;
  IResult* BorrowResult() override;
  IContext* BorrowContext() override { return nullptr; }
  Object* CastToObject() override { return this; }

  NBestResult* BorrowNBestResult() const { return m_pResult; }

  struct Candidate {
    uint32_t score;
    int32_t value;
  };

 private:
  void ReleaseResult();

  OOCAllocator* m_pAlloc;
  NBestResult* m_pResult = nullptr;
};

}  // namespace orvex

#endif
