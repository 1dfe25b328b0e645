// The recognizer's interface for adding contexts and taking results.
#ifndef ORVEX_INTERFACES_IRECOGNIZER_H
#define ORVEX_INTERFACES_IRECOGNIZER_H

#include <cstdint>

#include "platform/error.h"

namespace orvex {

class EventLogger;
class FxConfig;
class IContext;
class INBestResult;
class IResult;

constexpr uint32_t VX_IID_IRECOGNIZER = 0x1358E1C9u;

// The argument error of a context that cannot be added: it names "hCtx"
// and says why.
Error rec_GenerateContextRefused(const char* reason);
// The answer of a test for adding: 1 without a refusal, else 0 with the
// refusal written to the logger (when there is one), whose failure is the
// result.
Error rec_AnswerAddTest(const char* refusal, EventLogger* logger, uint32_t* canAdd);
// The state error of a recognizer (kind: "Rec", "SingleThreadRec") that
// cannot go while it holds count contexts: it names the first one (the
// object its handle names) and the call to make first.
Error rec_GenerateStillHoldsContexts(uint32_t stateId, const char* kind, uint32_t count, IContext* first);

class IRecognizer {
 public:
  virtual Error AddContext(IContext* context) = 0;
  // Whether the context may be added; a refusal is an answer (0), logged
  // with its reason, not an error.
  virtual Error CanAddContext(IContext* context, uint32_t* canAdd) = 0;
  // Why CanAddContext refuses the context, or null when it accepts it; the
  // text is constant and nothing is logged.
  virtual const char* AddRefusal(IContext* context) = 0;
  // The index-th added context, in the order of adding; null past the end.
  virtual IContext* BorrowContext(uint32_t index) = 0;
  virtual Error RemoveContext(IContext* context) = 0;
  // The result at the head of the queue, with a new reference for the caller.
  virtual Error CreateResult(IResult** out) = 0;
  virtual Error SetAdaptationResult(INBestResult* result, uint32_t index) = 0;
  virtual Error NoMoreResults() = 0;
  virtual Error CreateFxConfig(FxConfig** out) = 0;
  virtual uint32_t GetNbrCtx() = 0;

 protected:
  ~IRecognizer() = default;
};

}  // namespace orvex

#endif
