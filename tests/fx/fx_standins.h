// Stand-ins for the front-end blocks that have no implementation yet: they
// take the slots the wiring lists give their block number, accept every
// control message and produce nothing. Every other block is the real one.
#ifndef ORVEX_TESTS_FX_FX_STANDINS_H
#define ORVEX_TESTS_FX_FX_STANDINS_H

#include "frontend/fx.h"

namespace orvex {

// The real block table with a stand-in wherever it has no entry.
const FxBlockConstructFn* FxConstructorsWithStandIns();

}  // namespace orvex

#endif
