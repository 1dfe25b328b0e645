// What decoders read of callback-matcher contexts: the speech units of the
// matcher's phone loop. The context answers it on QueryInterface of its
// object interface and as its decoder-facing interface.
#ifndef ORVEX_CONTEXT_ICTX_MATCHER_H
#define ORVEX_CONTEXT_ICTX_MATCHER_H

#include <cstdint>

#include "context/icontext.h"

namespace orvex {

constexpr uint32_t VX_IID_ICTXCBMATCHER = VX_DPID_CBMATCHER;

class ICtxCbMatcher {
 public:
  virtual uint32_t GetNbrPhenPhoLoop() = 0;
  // The speech-unit ids of the phone loop, owned by the context.
  virtual const uint16_t* BorrowpPhenPhoLoop() = 0;

 protected:
  ~ICtxCbMatcher() = default;
};

}  // namespace orvex

#endif
