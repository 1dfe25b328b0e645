// The result builder of the phone-loop decoder: the best unit sequence as an
// N-best result of one hypothesis (one word per unit), or as a spelled-letters
// result with one segment per unit, each listing every loop unit as a letter
// alternative weighted by its re-scored fit to the segment. The pause unit
// (loop unit 0) is never reported.
#ifndef ORVEX_DECODER_PHO_LOOP_DP_RESULT_BUILDER_H
#define ORVEX_DECODER_PHO_LOOP_DP_RESULT_BUILDER_H

#include <cstdint>

#include "decoder/idynprog.h"
#include "platform/object.h"

namespace orvex {

class NBestResult;
class SpelledLettersResult;

// Letter weights: entry d is floor(65535 x e^(-0.015 d)), the weight of a
// letter scoring d above the best letter.
constexpr uint32_t kU16ExpSize = 740;
extern const uint16_t u16Exp[kU16ExpSize];

class PhoLoopDpResultBuilder : public Object, public IDynProgBuilder {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& own, PhoLoopDpResultBuilder** out);
  explicit PhoLoopDpResultBuilder(OOCAllocator* own) : m_pAlloc(own) {}
  ~PhoLoopDpResultBuilder() override;

  // decoder must be a phone-loop decoder; the count is not used.
  Error Build(IDynProg* decoder, uint32_t count) override;
  IResult* BorrowResult() override;
  IContext* BorrowContext() override { return nullptr; }
  Object* CastToObject() override { return this; }

  NBestResult* BorrowNBestResult() const { return m_pNBest; }
  SpelledLettersResult* BorrowLettersResult() const { return m_pLetters; }

 private:
  void ReleaseResults();

  OOCAllocator* m_pAlloc;
  NBestResult* m_pNBest = nullptr;
  SpelledLettersResult* m_pLetters = nullptr;
};

}  // namespace orvex

#endif
