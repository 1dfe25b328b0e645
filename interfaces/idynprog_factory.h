// The decoder factory's interface: decoders, builders, transforms and
// first-pass contexts, each chosen by the context's decoder-kind id.
#ifndef ORVEX_INTERFACES_IDYNPROG_FACTORY_H
#define ORVEX_INTERFACES_IDYNPROG_FACTORY_H

#include <cstdint>

#include "interfaces/iadaptation_context_builder.h"
#include "orvex/vx_context.h"
#include "orvex/vx_platform.h"
#include "platform/error.h"

namespace orvex {

// Forward declarations suffice because the interface uses these types only through pointers; code
// that calls into one must include its header.
class BinBlockStreamReader;
class ElementArray;
class IAcMod;
class IAudioType;
class IConfig;
class IContext;
class IDynProg;
class IDynProgBuilder;
class INBestTransform;
class OOCAllocator;
struct DistCalcFunc;
struct fastallo;

// Every method but BorrowAllocator reports failure through its returned Error and delivers through
// out, so test the Error before using what out points to.
class IDynProgFactory {
 public:
  virtual Error CreateDynProg(fastallo* smallBlocks, IContext* context, IAudioType* audioType,
                              const DistCalcFunc* distCalc, ElementArray* frames, IDynProg** out) = 0;
  // Takes the kind id and a configuration, not a context as CreateDynProg does.
  virtual Error CreateSecondPassContextBuilder(uint32_t dpId, IConfig* contextConfig, IDynProgBuilder** out) = 0;
  virtual Error CreateResultBuilder(uint32_t dpId, uint32_t resultType, IDynProgBuilder** out) = 0;
  // A builder whose Build(decoder, 0) makes an empty result of the kind
  // that dpId delivers.
  virtual Error CreateEmptyResultBuilder(uint32_t dpId, IDynProgBuilder** out) = 0;
  // INBestTransform has a protected destructor, so the caller cannot delete the result through
  // that pointer; CastToObject gives the object to delete.
  virtual Error CreateNBestResultExtraTransform(IContext* context, INBestTransform** out) = 0;
  virtual Error CreateAdaptationContextBuilder(IAdaptationContextBuilder** out) = 0;
  // An interruption is reported apart from the Error, so callers have both to check before they
  // use the context.
  virtual Error CreateFirstPassContext(IAcMod* acmod, BinBlockStreamReader* reader, IContext** out,
                                       bool* interrupted) = 0;
  virtual Error CreateFirstPassContextWithStringPool(IAcMod* acmod, BinBlockStreamReader* reader,
                                                     const VX_STRINGPOOL_INTERFACE* stringPool, void* userData,
                                                     IContext** out, bool* interrupted) = 0;
  virtual Error CreateUswContext(IAcMod* acmod, IContext** out) = 0;
  virtual OOCAllocator* BorrowAllocator() = 0;
  virtual Error CreateEmptyListContext(IAcMod* acmod, uint32_t flags, const uint32_t* userIdRange,
                                       IContext** out) = 0;

 protected:
  // Protected and non-virtual: deleting through an IDynProgFactory pointer does not compile, so
  // the concrete type must end the object.
  ~IDynProgFactory() = default;
};

}  // namespace orvex

#endif
