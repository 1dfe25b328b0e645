// A read-only table of UCS-2 keys addressed by their position, loaded from
// a block stream. Large string tables are cut into many such tables, each
// its own small block stream, and decoded one at a time when a key of it is
// asked for.
//
// Stored form: one section kCDSHashSectionId (version kCDSHashVersion) of a
// block stream (typed kCDSHashBlockType, or type-less), little-endian:
//   u32 n: number of keys;
//   n + 1 u32 offsets in UCS-2 units into the key data: key i spans units
//     offsets[i] to offsets[i + 1]; offsets[0] is 0 and they never decrease;
//   the key data: offsets[n] UCS-2 units, two bytes each, low byte first.
// Keys hold no 0 unit; the section ends right after the key data.
#ifndef ORVEX_PLATFORM_CONTAINERS_CDS_HASH_H
#define ORVEX_PLATFORM_CONTAINERS_CDS_HASH_H

#include <cstdint>

#include "platform/allocator.h"
#include "platform/error.h"
#include "platform/object.h"

namespace orvex {

class BinBlockStreamReader;
class BinBlockStreamWriter;

constexpr uint32_t kCDSHashBlockType = 0x4344A5E1u;
constexpr uint32_t kCDSHashSectionId = 0x4344A5E2u;
constexpr uint32_t kCDSHashVersion = 0x10000u;

class CDSHash : public RefCounted {
 public:
  CDSHash(OOCAllocator* mem, OOCAllocator* own) : RefCounted(mem), m_own(own) {}
  ~CDSHash() override;

  // Reads the table from the reader's key section (index 0) into memory from
  // `own`; the reader may be released afterwards. A malformed section is a
  // data error, a refused version a version error, an interrupted reader a
  // data error.
  static Error Create(OOCAllocator& mem, OOCAllocator& own, const BinBlockStreamReader* reader, CDSHash** out);

  uint32_t GetNbrKeys() const { return m_count; }

  // Sets *length to the number of UCS-2 units of the key at `position`;
  // with a buffer (capacity units) also copies the key there in its stored
  // form, to be turned into a text by DecodeKey. A position not below
  // GetNbrKeys() or a buffer shorter than the key is a limit error.
  Error UnhashKey(uint32_t position, uint16_t* key, uint32_t capacity, uint32_t* length) const;
  // Turns a key copied by UnhashKey (length units) into a zero-terminated
  // UCS-2 text in the host's byte order, in place; the buffer must hold
  // length + 1 units (else a limit error).
  Error DecodeKey(uint16_t* key, uint32_t length, uint32_t capacity) const;

  // Writes the key section of `count` keys (keys[i] of lengths[i] units) into
  // a writer whose block is open. A key holding a 0 unit is an argument
  // error "keys"; a table too large for a section a limit error.
  static Error Archive(BinBlockStreamWriter& writer, const uint16_t* const* keys, const uint32_t* lengths,
                       uint32_t count);

 private:
  Error Init(const BinBlockStreamReader* reader);
  uint32_t Offset(uint32_t i) const;

  OOCAllocator* m_own;
  uint8_t* m_bytes = nullptr;  // the section as stored, checked once
  uint32_t m_count = 0;
};

}  // namespace orvex

#endif
