// Atomic counters: the only atomic operations of the engine, for counts that
// objects shared between threads change (an acoustic model's running
// recognitions). Each returns the new value.
#ifndef ORVEX_PLATFORM_ATOMIC_H
#define ORVEX_PLATFORM_ATOMIC_H

#include <atomic>
#include <cstdint>

namespace orvex {

inline uint32_t atomic_increment(std::atomic<uint32_t>* counter) {
  return counter->fetch_add(1, std::memory_order_acq_rel) + 1;
}

// A counter at 0 stays there (a decrement without a matching increment).
inline uint32_t atomic_decrement(std::atomic<uint32_t>* counter) {
  uint32_t v = counter->load(std::memory_order_acquire);
  while (v != 0 && !counter->compare_exchange_weak(v, v - 1, std::memory_order_acq_rel)) {
  }
  return v == 0 ? 0 : v - 1;
}

}  // namespace orvex

#endif
