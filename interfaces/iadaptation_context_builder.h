// The interface of the adaptation context builder: it makes the word-pair
// context of an adaptation pass from the state sequences of a hypothesis.
#ifndef ORVEX_INTERFACES_IADAPTATION_CONTEXT_BUILDER_H
#define ORVEX_INTERFACES_IADAPTATION_CONTEXT_BUILDER_H

#include "platform/error.h"

namespace orvex {

class IAcMod;
class IContext;
class Object;
struct NBestHypothesis;

class IAdaptationContextBuilder {
 public:
  // Builds the context for hypothesis on acmod; the caller gets the
  // context's one reference.
  virtual Error Build(IAcMod* acmod, const NBestHypothesis* hypothesis, IContext** out) = 0;
  // The object behind the interface, deleted by whoever made the builder.
  virtual Object* CastToObject() = 0;

 protected:
  ~IAdaptationContextBuilder() = default;
};

}  // namespace orvex

#endif
