// AdaptationContextBuilder: makes the context of an adaptation pass, a
// word-pair context whose entries are the HMM state sequences of the chosen
// hypothesis' words, one after the other, with a silence entry where a word
// begins after the previous one ended and a final silence; each entry may
// be followed by the next only.
#ifndef ORVEX_CONTEXT_BUILDERS_ADAPTATION_CONTEXT_BUILDER_H
#define ORVEX_CONTEXT_BUILDERS_ADAPTATION_CONTEXT_BUILDER_H

#include <cstdint>

#include "interfaces/iadaptation_context_builder.h"
#include "platform/object.h"

namespace orvex {

class OOCAllocator;
class WordPairContext;

// Word properties of the entries.
constexpr uint16_t kAdaptPropWord = 0x80;
constexpr uint16_t kAdaptPropLeadingSilence = 1;
constexpr uint16_t kAdaptPropSilence = 0;
constexpr uint16_t kAdaptPropFinalSilence = 2;
// Marks the last state of an entry in the state dictionary.
constexpr uint16_t kAdaptLastStateBit = 0x4000;

class AdaptationContextBuilder : public Object, public IAdaptationContextBuilder {
 public:
  explicit AdaptationContextBuilder(OOCAllocator* alloc) : m_alloc(alloc) {}
  static Error Create(OOCAllocator& mem, OOCAllocator& own, AdaptationContextBuilder** out);

  // The words kept are those with state ids whose state word is 0.
  Error Build(IAcMod* acmod, const NBestHypothesis* hypothesis, IContext** out) override;
  Object* CastToObject() override { return this; }

 private:
  OOCAllocator* m_alloc;
};

}  // namespace orvex

#endif
