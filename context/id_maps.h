// Growable maps indexed by a dense 32-bit word id: ModifiableID2IDMap keeps a
// 32-bit value per id (string-pool keys, user ids, builder id tables) and
// ModifiableID2StringMap a string per id (the flat string list of a
// context). Ids are positions: appending gives the next id, compacting
// renumbers the survivors.
//
// Stored forms (little-endian, no padding):
//   id-to-id:     count u32 values, entry 0 first; count = size / 4;
//   id-to-string: u32 count, then count zero-terminated strings laid end to
//                 end; size 4 + the sum of (length + 1).
#ifndef ORVEX_CONTEXT_ID_MAPS_H
#define ORVEX_CONTEXT_ID_MAPS_H

#include <cstdint>

#include "component/pools/fastallo.h"
#include "platform/allocator.h"
#include "platform/error.h"
#include "platform/object.h"
#include "platform/stream/binblock.h"

namespace orvex {

// A fetched section handed to the map readers: its size, a whole read, and
// consecutive chunks of at most chunkSize bytes. A source that learns of an
// interruption sets `interrupted`; readers look at it after every take.
struct SectionData {
  static constexpr uint32_t kDefaultChunkSize = 4096;

  explicit SectionData(const BinBlockSection& s, uint32_t chunk = kDefaultChunkSize)
      : section(s), chunkSize(chunk == 0 ? 1 : chunk) {}
  SectionData(const uint8_t* data, uint32_t size, uint32_t chunk = kDefaultChunkSize)
      : chunkSize(chunk == 0 ? 1 : chunk) {
    section.data = data;
    section.size = size;
  }

  uint32_t Size() const { return section.size; }
  const uint8_t* Bytes() const { return section.data; }
  // The next chunk from the read position; false (and *len 0) at the end.
  bool NextChunk(const uint8_t** p, uint32_t* len);

  BinBlockSection section;
  uint32_t chunkSize;
  uint32_t interrupted = 0;
};

class ModifiableID2IDMap : public Object {
 public:
  static constexpr uint32_t kDefaultGrowthDelta = 128;

  explicit ModifiableID2IDMap(OOCAllocator* alloc) : m_alloc(alloc) {}
  ~ModifiableID2IDMap() override;

  static Error Create(OOCAllocator& mem, OOCAllocator& own, ModifiableID2IDMap** out);
  // Reads a map from a section: a section below 4 bytes is the data error
  // "size of initial buffer too small". When the source reports an
  // interruption nothing is made: *out null, *interrupted set, success.
  static Error CreateFromStreamInterruptible(OOCAllocator& alloc, SectionData& section, ModifiableID2IDMap** out,
                                             uint32_t* interrupted);
  // The same without interruption; a section below 4 bytes is an empty map.
  static Error CreateFromStream(OOCAllocator& mem, OOCAllocator& own, SectionData& section,
                                ModifiableID2IDMap** out);
  static void Delete(OOCAllocator& mem, ModifiableID2IDMap* map) { OOC_DeleteRaw(mem, map); }

  // The value of an id below GetNbrIDs().
  uint32_t MapID(uint32_t id) const { return m_values[id]; }
  // The value of any id; false (and *value untouched) at or above the count.
  bool Lookup(uint32_t id, uint32_t* value) const;
  uint32_t GetNbrIDs() const { return m_count; }
  // Writes the stored form (invalidated entries included) into the open
  // section of the writer.
  Error Archive(BinBlockStreamWriter& writer) const;
  // Appends the size / 4 values of a buffer of size bytes.
  Error MergeFromBuffer(const uint8_t* buffer, uint32_t size);
  Error AddID(uint32_t value);
  // Delta rounded up to a multiple of 8, at least 128.
  void SetIndexGrowthDelta(uint32_t delta);
  // Marks an id for removal by Compact (ids at or above the count are ignored).
  void InvalidateID(uint32_t id);
  bool IsInvalid(uint32_t id) const;
  // Removes the invalidated ids, keeping the order of the others.
  Error Compact();
  // Values slots and growth delta, for tests of the growth rules.
  uint32_t Capacity() const { return m_capacity; }
  uint32_t GrowthDelta() const { return m_growthDelta; }
  const uint32_t* Values() const { return m_values; }
  uint32_t* MutableValues() { return m_values; }

 private:
  Error Reserve(uint32_t capacity);
  static uint32_t BitBytes(uint32_t capacity) { return capacity / 8 + 1; }

  OOCAllocator* m_alloc;
  uint32_t* m_values = nullptr;
  uint8_t* m_invalid = nullptr;
  uint32_t m_count = 0;
  uint32_t m_capacity = 0;
  uint32_t m_growthDelta = kDefaultGrowthDelta;
};

class ModifiableID2StringMap : public Object {
 public:
  static constexpr uint32_t kDefaultGrowthDelta = 100;
  static constexpr uint16_t kPoolChunkBytes = 1024;
  // Strings of up to this many bytes with their terminator live in the
  // map's small-block pool.
  static constexpr uint32_t kPooledStringBytes = 256;

  explicit ModifiableID2StringMap(OOCAllocator* alloc);
  ~ModifiableID2StringMap() override;

  static Error Create(OOCAllocator& mem, OOCAllocator& own, ModifiableID2StringMap** out);
  // Reads a map from a section handed out in chunks (see SectionData). A
  // string may cross one chunk boundary, never two ("String section contains
  // too long word"). A section that ends before its count of strings, or
  // whose count cannot fit in it, is a data error. When the source reports
  // an interruption nothing is made: *out null, *interrupted set, success.
  static Error CreateFromStreamInterruptible(OOCAllocator& alloc, SectionData& section,
                                             ModifiableID2StringMap** out, uint32_t* interrupted);
  static Error CreateFromStream(OOCAllocator& mem, OOCAllocator& own, SectionData& section,
                                ModifiableID2StringMap** out);
  static void Delete(OOCAllocator& mem, ModifiableID2StringMap* map) { OOC_DeleteRaw(mem, map); }

  // The string of an id (lent; null when invalidated or at or above the count).
  const char* MapID(uint32_t id) const { return id < m_count ? m_strings[id] : nullptr; }
  uint32_t GetNbrIDs() const { return m_count; }
  // Sum over the live strings of their length plus one.
  uint32_t GetByteTotal() const { return m_byteTotal; }
  // Writes the stored form into the open section of the writer. The map
  // must hold no invalidated entry (compact first): else an internal error.
  Error Archive(BinBlockStreamWriter& writer) const;
  // Appends `count` strings laid end to end in a buffer of `size` bytes; the
  // growth delta becomes count (at least 100). A buffer that ends before
  // its count of strings is a data error; the strings read before stay.
  Error MergeFromBuffer(const uint8_t* buffer, uint32_t size, uint32_t count);
  Error AddWord(const char* text);
  // Room for n ids in all.
  Error Reserve(uint32_t n) { return Grow(n); }
  void SetIndexGrowthDelta(uint32_t delta) { m_growthDelta = delta < kDefaultGrowthDelta ? kDefaultGrowthDelta : delta; }
  void InvalidateID(uint32_t id);
  Error Compact();
  uint32_t Capacity() const { return m_capacity; }
  uint32_t GrowthDelta() const { return m_growthDelta; }
  // Whether the string of an id lives in the small-block pool.
  bool IsPooled(uint32_t id) const;

 private:
  Error AddBytes(const char* text, uint32_t length);
  Error CopyString(const char* text, uint32_t length, char** out);
  void ReleaseString(char* s);
  Error Grow(uint32_t needed);

  OOCAllocator* m_alloc;
  char** m_strings = nullptr;
  uint32_t m_byteTotal = 0;
  uint32_t m_count = 0;
  uint32_t m_capacity = 0;
  uint32_t m_growthDelta = kDefaultGrowthDelta;
  fastallo m_pool;
};

}  // namespace orvex

#endif
