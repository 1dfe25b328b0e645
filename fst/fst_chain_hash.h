// Chained hash tables over arrays of entries: bucket heads hold entry
// indexes (none: empty) and each entry its successor in the chain. Tables
// grow to 2n + 1 buckets when an entry is added while the entries
// outnumber twice the buckets, and every entry is threaded in again.
#ifndef ORVEX_FST_FST_CHAIN_HASH_H
#define ORVEX_FST_FST_CHAIN_HASH_H

#include <cstdint>

#include "fst/fst.h"
#include "platform/containers/growth.h"

namespace orvex {

// n empty bucket heads (the array holds at least 8).
inline Error FSTChainHeads(OOCAllocator& heap, uint32_t n, uint32_t** heads, uint32_t* capacity) {
  VX_TRY(vx_EnsureCapacityOf(heap, heads, capacity, n < 8 ? 8 : n));
  for (uint32_t b = 0; b < n; ++b) (*heads)[b] = FSTNoStateId;
  return kOk;
}

// Grows the table when it is due before an entry is added; key(entry)
// gives an entry's key (its bucket is key modulo the bucket count).
template <class Entry, class Key>
Error FSTChainGrow(OOCAllocator& heap, Entry* entries, uint32_t count, uint32_t** heads, uint32_t* headCapacity,
                   uint32_t* buckets, Key key) {
  if (count <= 2 * *buckets) return kOk;
  const uint32_t n = 2 * count + 1;
  VX_TRY(FSTChainHeads(heap, n, heads, headCapacity));
  *buckets = n;
  for (uint32_t e = 0; e < count; ++e) {
    uint32_t b = key(entries[e]) % n;
    entries[e].next = (*heads)[b];
    (*heads)[b] = e;
  }
  return kOk;
}

}  // namespace orvex

#endif
