/*
 * Answers each request for a decoder context, builder or transform with a not-supported error, so
 * callers get a defined failure instead of an object. The Create methods for these parts pass
 * their output pointer and a message to one shared helper; only the factory itself is really
 * allocated.
 */
#include "component/dynprog_factory.h"

namespace orvex {

namespace {

// Clears the output first, so a caller that cleans up after the error finds null and not a stale
// pointer. The output pointer itself must be valid, as it is written unchecked.
template <class T>
Error Refuse(T** out, const char* what) {
  *out = nullptr;
  return err_GenerateErrorNotSupported(what);
}

}  // namespace

Error DynProgFactory::Create(OOCAllocator& mem, OOCAllocator& own, DynProgFactory** out) {
  return OOC_NewObject(mem, out, &own);
}

// Inputs are ignored, so null or bad arguments give this same error.
Error DynProgFactory::CreateDynProg(fastallo*, IContext*, IAudioType*, const DistCalcFunc*, ElementArray*,
                                    IDynProg** out) {
  return Refuse(out, "no decoder kinds are available");
}

Error DynProgFactory::CreateSecondPassContextBuilder(uint32_t, IConfig*, IDynProgBuilder** out) {
  return Refuse(out, "no second-pass context builders are available");
}

Error DynProgFactory::CreateResultBuilder(uint32_t, uint32_t, IDynProgBuilder** out) {
  return Refuse(out, "no result builders are available");
}

Error DynProgFactory::CreateEmptyResultBuilder(uint32_t, IDynProgBuilder** out) {
  return Refuse(out, "no result builders are available");
}

Error DynProgFactory::CreateNBestResultExtraTransform(IContext*, INBestTransform** out) {
  return Refuse(out, "no N-best transforms are available");
}

Error DynProgFactory::CreateAdaptationContextBuilder(IAdaptationContextBuilder** out) {
  return Refuse(out, "no adaptation context builder is available");
}

// The bool output is left unwritten; callers must not read it after the error.
Error DynProgFactory::CreateFirstPassContext(IAcMod*, BinBlockStreamReader*, IContext** out, bool*) {
  return Refuse(out, "no context kinds are available");
}

Error DynProgFactory::CreateFirstPassContextWithStringPool(IAcMod*, BinBlockStreamReader*,
                                                           const VX_STRINGPOOL_INTERFACE*, void*, IContext** out,
                                                           bool*) {
  return Refuse(out, "no context kinds are available");
}

Error DynProgFactory::CreateUswContext(IAcMod*, IContext** out) {
  return Refuse(out, "no user-word context is available");
}

Error DynProgFactory::CreateEmptyListContext(IAcMod*, uint32_t, const uint32_t*, IContext** out) {
  return Refuse(out, "no word-list context is available");
}

}  // namespace orvex
