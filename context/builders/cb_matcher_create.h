// Making a callback-matcher context from its stream, for the loader of
// FST-kind contexts (which does not see the matcher's decoder interfaces);
// with pool, over the application's string pool.
#ifndef ORVEX_CONTEXT_BUILDERS_CB_MATCHER_CREATE_H
#define ORVEX_CONTEXT_BUILDERS_CB_MATCHER_CREATE_H

#include "orvex/vx_context.h"
#include "platform/error.h"

namespace orvex {

class BaseFstContext;
class BinBlockStreamReader;
class IAcMod;
class OOCAllocator;

Error CreateCbMatcherContext(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod, const BinBlockStreamReader& reader,
                             BaseFstContext** out, const VX_STRINGPOOL_INTERFACE* pool = nullptr,
                             void* poolInstance = nullptr);

}  // namespace orvex

#endif
