// An application's string pool for tests: the seven callbacks of
// VX_STRINGPOOL_INTERFACE over a vector of strings (the key is the index),
// a signature it verifies, the listeners it keeps, a trace of the callbacks
// called, and a failure at any call.
#ifndef ORVEX_TESTS_SUPPORT_FAKE_STRING_POOL_H
#define ORVEX_TESTS_SUPPORT_FAKE_STRING_POOL_H

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "orvex/vx_context.h"

namespace orvex {

struct FakeStringPool {
  struct Listener {
    VX_STRINGPOOL_LISTENER record;
    void* data;
  };

  std::vector<std::string> strings;
  // Signatures pfVerifySignature answers valid for.
  std::set<std::string> valid = {"pool-A"};
  // What Publish tells the listeners.
  std::string signature = "pool-A";
  std::vector<Listener> listeners;
  std::vector<std::string> calls;  // callback names, in call order
  uint64_t failAt = 0;             // fail the n-th callback call (1-based); 0: never
  std::string failOn;              // fail every call of the callback of that name
  int loans = 0;                   // strings fetched and not returned

  static const VX_STRINGPOOL_INTERFACE& Interface();
  // The interface with one member left out (0..6), for argument checks.
  static VX_STRINGPOOL_INTERFACE InterfaceWithout(int member);
  void* Instance() { return this; }
  // Tells every listener the signature, as a pool that archived itself.
  VX_ERROR Publish();
  uint32_t Count(const std::string& name) const;
  // Records a call and says whether it must fail.
  bool Fails(const char* name);
};

}  // namespace orvex

#endif
