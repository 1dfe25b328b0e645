// Interface of an acoustic model as the rest of the engine sees it.
#ifndef ORVEX_ACMOD_IACMOD_H
#define ORVEX_ACMOD_IACMOD_H

#include <cstdint>

#include "frontend/fx_info.h"

namespace orvex {

constexpr uint32_t VX_IID_IACMOD = 0x11707300u;

class IAcMod {
 public:
  // The model's front-end configuration, lent by the model.
  virtual IFxConfig* BorrowIFxConfig() = 0;

 protected:
  ~IAcMod() = default;
};

}  // namespace orvex

#endif
