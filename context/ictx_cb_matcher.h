// What the phone-loop and matcher decoders read of callback-matcher
// contexts and of the host grammars they sit in as guests: the speech units
// of a matcher's phone loop, and a host's guests. The contexts answer these
// interfaces on QueryInterface of their object interface; a context that is
// no host answers the host interface with null.
#ifndef ORVEX_CONTEXT_ICTX_CB_MATCHER_H
#define ORVEX_CONTEXT_ICTX_CB_MATCHER_H

#include <cstdint>

#include "context/icontext.h"
#include "context/ictx_matcher.h"

namespace orvex {

class IGuestCtx;

constexpr uint32_t VX_IID_IHOSTCTX = 0x35983BAAu;

class IHostCtx {
 public:
  virtual uint32_t GetNbrSlots() = 0;
  // The guest of a slot, or null.
  virtual IGuestCtx* BorrowGuestCtx(uint32_t index) = 0;

 protected:
  ~IHostCtx() = default;
};

}  // namespace orvex

#endif
