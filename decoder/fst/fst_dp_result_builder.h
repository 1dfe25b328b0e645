// The result builder of the FST decoder. After the utterance it closes the
// search lattice, extracts the N best word sequences and turns them into an
// N-best result: words, frame times, acoustic and grammar scores, speech
// units and, on the first hypothesis of a second-pass context, HMM state
// ids; hypothesis, word and tag-slot confidences come from the decoder's
// garbage-score arrays (slots need the context's grammar name information).
// Millisecond times, orthographies and user ids are left to the N-best
// transforms that run over the result afterwards.
#ifndef ORVEX_DECODER_FST_FST_DP_RESULT_BUILDER_H
#define ORVEX_DECODER_FST_FST_DP_RESULT_BUILDER_H

#include <cstdint>

#include "decoder/idynprog.h"
#include "platform/object.h"

namespace orvex {

class FstDp;
class NBestResult;
struct FSTNBestResult;
struct NBestHypothesis;
class hmmdict;
class FSTNBest;
class IEINameInfo;

class FstDpResultBuilder : public Object, public IDynProgBuilder {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& own, FstDpResultBuilder** out);
  explicit FstDpResultBuilder(OOCAllocator* own) : m_pAlloc(own) {}
  ~FstDpResultBuilder() override;

  // decoder must be an FST decoder; N 0 or no decoder builds nothing.
  Error Build(IDynProg* decoder, uint32_t nbest) override;
  IResult* BorrowResult() override;
  IContext* BorrowContext() override { return nullptr; }
  Object* CastToObject() override { return this; }

  // The result of Build, or null.
  NBestResult* BorrowNBestResult() const { return m_pResult; }

 private:
  void ReleaseResult();
  Error BuildResult(FstDp* dp, hmmdict* dict, uint32_t nbest, bool secondPass, IContext* root, NBestResult** out);
  Error FillHypothesis(NBestResult* result, hmmdict* dict, const FSTNBestResult& r, bool withStates,
                       uint32_t maxTime);
  Error SetConfidences(NBestResult* result, FstDp* dp, FSTNBest* extractor, uint32_t maxTime, IContext* root);
  // Tag markers that open or close a slot get the slot's confidence and
  // the frame where the slot begins or ends.
  Error SetSlotConfidences(NBestHypothesis* h, const FSTNBestResult& r, IEINameInfo* info, uint32_t scale,
                           const int32_t* A, const int32_t* B, uint32_t E, bool backward);

  OOCAllocator* m_pAlloc;
  NBestResult* m_pResult = nullptr;
};

}  // namespace orvex

#endif
