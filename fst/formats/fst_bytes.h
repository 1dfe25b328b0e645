// Byte-level helpers shared by the stored FST formats: big-endian fields of
// 1 to 4 bytes (the record fields of the compact, packed and packed2 formats)
// and the messages and limits that their readers and writers share.
#ifndef ORVEX_FST_FORMATS_FST_BYTES_H
#define ORVEX_FST_FORMATS_FST_BYTES_H

#include <cstdint>

#include "platform/stream/byte_order.h"

namespace orvex {

// Messages of the stored formats (readers, the factory and the writers). A buffer that does not hold what its
// header says is a data error "Wrong FST Buffer".
constexpr const char* kFSTWrongBuffer = "Wrong FST Buffer";
constexpr const char* kFSTStateOutOfRange = "stateId out of range";
constexpr const char* kFSTClassNotSupported = "Wrong FST buffer - FST class not supported";
constexpr const char* kFSTClassNotSupportedOnDemand = "Wrong FST buffer - FST class not supported for on-demand loading";
// Limits of the writers.
constexpr const char* kFSTFlatOffsetTooLarge = "Cannot create FSTFlat buffer: state offset too large";
constexpr const char* kFSTCompactOffsetTooLarge = "Cannot create FSTCompact buffer: state offset too large";
constexpr const char* kFSTPackedRunTooLong = "Internal limitation of fst compiler : transcription too long";
constexpr const char* kFSTPackedIdTooLarge = "Cannot create FSTPacked buffer: state ID too large";
constexpr const char* kFSTPackedLabelOutOfRange = "Cannot create FSTPacked buffer: chain label out of range";
constexpr const char* kFSTPacked2TooManyArcs =
    "Can't construct compressed FST. Compression doesn't support more than 1024 arcs at a state.";
constexpr const char* kFSTPacked2LabelOutOfRange = "Can't construct compressed FST. Label out of range.";
constexpr const char* kFSTPacked2TooLarge = "Can't construct compressed FST. Buffer too large.";
// Stream errors of the streaming writers.
constexpr const char* kFSTFileTooBig = "pfwrite: file too big";

// Unsigned big-endian value of `width` bytes (1 to 4).
inline uint32_t vx_GetUBE(const uint8_t* p, uint32_t width) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < width; ++i) v = (v << 8) | p[i];
  return v;
}

// Writes the low `width` bytes of v, big-endian.
inline void vx_PutUBE(uint8_t* p, uint32_t v, uint32_t width) {
  for (uint32_t i = width; i-- > 0;) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

// Signed big-endian value of `width` bytes (1 to 4), sign-extended.
inline int32_t vx_GetSBE(const uint8_t* p, uint32_t width) {
  uint32_t v = vx_GetUBE(p, width);
  uint32_t shift = 32 - 8 * width;
  if (shift == 0) return static_cast<int32_t>(v);
  uint32_t sign = 1u << (8 * width - 1);
  return static_cast<int32_t>((v ^ sign) - sign);
}

// Writes the words every stored FST header starts with: magic, version,
// class, type, properties, initial state, two zero words and, at 32, the
// number of states (or 0 where a format does not record it).
inline void vx_PutStoredHeader(uint8_t* p, uint32_t version, uint32_t classId, uint32_t type, uint32_t properties,
                               uint32_t initial, uint32_t states) {
  const uint32_t words[9] = {0x54534651u, version, classId, type, properties, initial, 0, 0, states};
  for (uint32_t i = 0; i < 9; ++i) vx_PutU32LE(p + 4 * i, words[i]);
}

// Rounds up to a multiple of `unit` in 64 bits, so no stored count wraps.
inline uint64_t vx_RoundUp(uint64_t v, uint64_t unit) { return (v + unit - 1) / unit * unit; }

}  // namespace orvex

#endif
