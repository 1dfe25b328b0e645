// The recognizer's time transform: turns the frame times of an N-best
// hypothesis and its words into milliseconds through the recognizer's
// feature audio type, counted from the recognizer's first frame (the
// leading silence, in frames, that the recognizer keeps up to date).
#ifndef ORVEX_RESULT_NBEST_TIME_TRANSFORM_H
#define ORVEX_RESULT_NBEST_TIME_TRANSFORM_H

#include <cstdint>

#include "interfaces/iresult.h"
#include "platform/object.h"

namespace orvex {

class IAudioType;

class NBestResultTimeTransform : public Object, public INBestTimeTransform {
 public:
  explicit NBestResultTimeTransform(const IAudioType* type) : m_pType(type) {}

  static Error Create(OOCAllocator& mem, const IAudioType* type, NBestResultTimeTransform** out);

  Object* CastToObject() override { return this; }
  Error Apply(OOCAllocator& alloc, NBestHypothesis* hyp, NBestHypothesis** out) override;
  void SetLeadingSilence(uint32_t frames) override { m_leadingSilence = frames; }
  void IncrementLeadingSilence(uint32_t frames) override { m_leadingSilence += frames; }
  uint32_t LeadingSilence() const { return m_leadingSilence; }

 private:
  const IAudioType* m_pType;
  uint32_t m_leadingSilence = 0;
};

}  // namespace orvex

#endif
