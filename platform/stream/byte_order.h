// Little-endian reading and writing of stored integers, byte by byte, so
// stored data is the same on every host and needs no alignment.
#ifndef ORVEX_PLATFORM_STREAM_BYTE_ORDER_H
#define ORVEX_PLATFORM_STREAM_BYTE_ORDER_H

#include <cstdint>

namespace orvex {

inline uint16_t vx_GetU16LE(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (static_cast<uint16_t>(p[1]) << 8));
}
inline uint32_t vx_GetU32LE(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void vx_PutU16LE(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void vx_PutU32LE(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// CRC-32 (IEEE 802.3, reflected polynomial 0xEDB88320) continued from `crc`;
// start with 0.
uint32_t vx_Crc32(uint32_t crc, const uint8_t* data, uint32_t size);

}  // namespace orvex

#endif
