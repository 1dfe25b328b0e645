// A model double for triphone lookups: the states of a triphone are its own
// four fields {left, centre, right, flags}, so every distinct triphone is a
// distinct state sequence whose entry shows which triphone was asked for,
// and every lookup is counted (a cache in front of the model shows in the
// count).
#ifndef ORVEX_TESTS_SUPPORT_COUNTING_ACMOD_H
#define ORVEX_TESTS_SUPPORT_COUNTING_ACMOD_H

#include "support/stub_acmod.h"

namespace orvex {

class CountingTriphoneAcMod : public StubAcMod {
 public:
  Error FillOutStateTransContext(const uint16_t* begin, const uint16_t*, uint16_t left, uint16_t right, uint8_t flags,
                                 uint16_t capacity, uint16_t* out, uint16_t* count, uint16_t*) override {
    ++lookups;
    if (capacity < 4) return err_GenerateErrorInternal();
    out[0] = left;
    out[1] = *begin;
    out[2] = right;
    out[3] = flags;
    *count = 4;
    return kOk;
  }
  uint32_t lookups = 0;
};

}  // namespace orvex

#endif
