// STAND-IN for the cepstral mean normalisation block (block 24) of the front
// end, until the real block is wired into the block table. It takes the
// slots the wiring lists give block 24, agrees on their element sizes,
// accepts every control message and produces nothing: a selection that
// needs normalised features (stream 0x4, and 0x2 or 0x8000 through it)
// yields no frames while it is in place.
#ifndef ORVEX_FRONTEND_FX_CMS_STANDIN_H
#define ORVEX_FRONTEND_FX_CMS_STANDIN_H

#include "frontend/blocks/tinyos.h"

namespace orvex {

TosBlock* ConstructCmsStandIn(TosArchitecture* arch, uint32_t number);

}  // namespace orvex

#endif
