/*
 * Computes CRC-32 one byte at a time from a 256-entry table built at compile time.
 */
#include "platform/stream/byte_order.h"

namespace orvex {

namespace {

struct CrcTable {
  uint32_t v[256];
  constexpr CrcTable() : v() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
      v[i] = c;
    }
  }
};

constexpr CrcTable kCrcTable;

}  // namespace

uint32_t vx_Crc32(uint32_t crc, const uint8_t* data, uint32_t size) {
  crc = ~crc;
  for (uint32_t i = 0; i < size; ++i) crc = kCrcTable.v[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
  // The next call's first inversion undoes this one, so data split over calls gives the same CRC.
  return ~crc;
}

}  // namespace orvex
