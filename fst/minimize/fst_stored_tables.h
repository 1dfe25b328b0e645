// Reading helpers shared by the stored forms of the editable automata that
// keep their hash tables (incremental minimisation, grammar syntax): a word
// cursor checked against the buffer's end, the bucket-count check and the
// filling of an empty element pool.
#ifndef ORVEX_FST_MINIMIZE_FST_STORED_TABLES_H
#define ORVEX_FST_MINIMIZE_FST_STORED_TABLES_H

#include <cstdint>

#include "component/pools/dpmemblock.h"
#include "platform/error.h"
#include "platform/stream/byte_order.h"

namespace orvex {

// Reads words from a stored buffer; every read is checked against its end.
class FSTStoredCursor {
 public:
  FSTStoredCursor(const uint8_t* buffer, uint32_t size, uint32_t pos) : m_p(buffer), m_size(size), m_pos(pos) {}
  bool Word(uint32_t* v) {
    if (m_size - m_pos < 4) return false;
    *v = vx_GetU32LE(m_p + m_pos);
    m_pos += 4;
    return true;
  }
  // True when count records of the given size are left; then *at points at them.
  bool Records(uint32_t count, uint32_t bytes, const uint8_t** at) {
    if (static_cast<uint64_t>(count) * bytes > m_size - m_pos) return false;
    *at = m_p + m_pos;
    m_pos += count * bytes;
    return true;
  }

 private:
  const uint8_t* m_p;
  uint32_t m_size;
  uint32_t m_pos;
};

// Bucket tables start at 13 buckets and only grow to 2 x count + 1, so a
// stored count is 14 x 2^k - 1 (never 0; computed in 64 bits, since
// count + 1 must not wrap). The cap (about 14.7 million buckets, which only a
// table of twice as many entries ever reaches) keeps a stored count from
// making the reader allocate gigabytes.
constexpr uint32_t kFSTStoredMaxBucketDoublings = 20;
inline bool FSTStoredBucketCountValid(uint32_t count) {
  const uint64_t next = uint64_t{count} + 1;
  if (next % 14 != 0) return false;
  const uint64_t power = next / 14;
  return power != 0 && (power & (power - 1)) == 0 && power <= (uint64_t{1} << kFSTStoredMaxBucketDoublings);
}

// Appends count elements to an empty pool.
inline Error FSTStoredFillPool(dpmemblock* pool, uint32_t count) {
  void* p = nullptr;
  for (uint32_t i = 0; i < count; ++i) VX_TRY(dpmemblock_GetNewElement(pool, &p, nullptr));
  return kOk;
}

}  // namespace orvex

#endif
