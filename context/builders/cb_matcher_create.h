// Making a callback-matcher context from its stream, for the loader of
// FST-kind contexts (which does not see the matcher's decoder interfaces).
#ifndef ORVEX_CONTEXT_BUILDERS_CB_MATCHER_CREATE_H
#define ORVEX_CONTEXT_BUILDERS_CB_MATCHER_CREATE_H

#include "platform/error.h"

namespace orvex {

class BaseFstContext;
class BinBlockStreamReader;
class IAcMod;
class OOCAllocator;

Error CreateCbMatcherContext(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod, const BinBlockStreamReader& reader,
                             BaseFstContext** out);

}  // namespace orvex

#endif
