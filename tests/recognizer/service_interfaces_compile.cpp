// Compiles the interfaces that the component declares for the subsystems
// that plug into it (contexts, results, decoders and their builders), so
// that each header stays self-contained and valid before anything
// implements it.
#include <type_traits>

#include "acmod/idist_calc.h"
#include "decoder/idynprog.h"
#include "interfaces/iadaptation_context_builder.h"
#include "interfaces/icontext.h"
#include "interfaces/idynprog_factory.h"
#include "interfaces/iresult.h"

namespace orvex {

namespace {

// Every interface is abstract and cannot be deleted through its own
// pointer: objects are released through their owner or allocator.
template <class I>
constexpr bool kIsInterface = std::is_abstract<I>::value && !std::is_destructible<I>::value;

static_assert(kIsInterface<IContext>, "IContext");
static_assert(kIsInterface<IResultSource>, "IResultSource");
static_assert(kIsInterface<IResult>, "IResult");
static_assert(kIsInterface<INBestResult>, "INBestResult");
static_assert(kIsInterface<IUswResult>, "IUswResult");
static_assert(kIsInterface<ITagResult>, "ITagResult");
static_assert(kIsInterface<IDynProg>, "IDynProg");
static_assert(kIsInterface<IDynProgBuilder>, "IDynProgBuilder");
static_assert(kIsInterface<IAdaptationContextBuilder>, "IAdaptationContextBuilder");
static_assert(kIsInterface<IDynProgFactory>, "IDynProgFactory");
static_assert(kIsInterface<IDistCalc>, "IDistCalc");
static_assert(kIsInterface<INBestTransform>, "INBestTransform");

// Terminals and transcriptions are records of pointers and words, sized by
// the compiler on every target.
static_assert(std::is_standard_layout<VX_TERMINAL>::value, "VX_TERMINAL");
static_assert(std::is_standard_layout<VX_TRANSCRIPTION>::value, "VX_TRANSCRIPTION");

}  // namespace

}  // namespace orvex
