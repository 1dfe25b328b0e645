// The recognizer's interface for adding contexts and taking results.
#ifndef ORVEX_RECOGNIZER_IRECOGNIZER_H
#define ORVEX_RECOGNIZER_IRECOGNIZER_H

#include <cstdint>

#include "platform/error.h"

namespace orvex {

class FxConfig;
class IContext;
class INBestResult;
class IResult;

constexpr uint32_t VX_IID_IRECOGNIZER = 0x1358E1C9u;

class IRecognizer {
 public:
  virtual Error AddContext(IContext* context) = 0;
  // Whether the context may be added; a refusal is an answer (0), logged
  // with its reason, not an error.
  virtual Error CanAddContext(IContext* context, uint32_t* canAdd) = 0;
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
