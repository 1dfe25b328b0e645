// The id map of a compiled FST-kind context: for each output word id its
// user id (32 or 64 bits) and its orthography. Two stored forms exist, and
// each is read whole into memory or on demand through random access:
//
// CTXIDMAP (section 0x487A9106, version 0x10000), little-endian:
//   u32 n ids; u32 m offsets (0: fixed-size records); u8 flags (bit 0 32-bit
//   user ids, bit 1 64-bit user ids, bit 2 strings); 3 zero bytes; then
//   fixed layout: n records of R = 4·bit0 + 8·bit1 bytes, with the header's
//     flags (a 64-bit user id is its low word, then its high word);
//   variable layout: m = n + 1 u32 offsets into the record area that
//     follows them; record i spans offsets[i] to offsets[i + 1] and is one
//     flag byte, the user id(s) it names, then the string's bytes.
//
// CTXSTRINGMAP (section 0x50EEB9BB, version 0x10000), little-endian:
//   u32 S, P (strings per block), Q (decoded blocks kept), K (ids, 1..2^24),
//   W (bits per packed entry, at most 24); then the K packed W-bit entries
//   (entry i at bits W·i.. of the area, bit k in byte k / 8 at bit k mod 8);
//   then T u32 block offsets (T = S + 2 when S != 0 and P >= 2, S + 1 when
//   S != 0 and P = 1, 1 when S = 0); block b spans table[b] to table[b + 1]
//   (the last block, when its end has no entry, runs to the section's end)
//   and is a block stream holding one CDSHash of up to P UCS-2 strings. The
//   entry h of an id names position h mod P of block h / P. An empty
//   orthography is stored as "__RESERVE_EMPTY_STRING_ID__".
//
// Every count, offset and index read from a section is checked against the
// section; a bad one is a data error. An id at or above the count has no
// user id and no string.
#ifndef ORVEX_CONTEXT_ID_MAPPER_H
#define ORVEX_CONTEXT_ID_MAPPER_H

#include <cstdint>

#include "context/id_maps.h"
#include "platform/containers/cds_hash.h"
#include "platform/object.h"
#include "platform/stream/binblock.h"
#include "platform/stream/random_reader.h"

namespace orvex {

constexpr uint32_t kCtxIdMapSection = 0x487A9106u;
constexpr uint32_t kCtxStringMapSection = 0x50EEB9BBu;
constexpr uint32_t kCtxIdMapVersion = 0x10000u;
constexpr uint32_t kCtxIdMapHeaderSize = 12;
constexpr uint32_t kCtxStringMapHeaderSize = 20;
constexpr uint8_t kCtxIdMapFlag32 = 1, kCtxIdMapFlag64 = 2, kCtxIdMapFlagStrings = 4;
constexpr const char* kReservedEmptyString = "__RESERVE_EMPTY_STRING_ID__";
constexpr uint32_t kCtxStringMapMaxIds = 1u << 24;
constexpr uint32_t kCtxStringMapMaxBits = 24;

// What the mapper and its two readers answer. Strings are handed out as
// new texts from the reader's allocator, given back with ReturnString.
class IIdMap {
 public:
  virtual uint32_t GetNbrIds() const = 0;
  virtual bool HasUserIDs() const = 0;
  virtual bool HasStrings() const = 0;
  virtual Error GetUserID(uint32_t id, uint32_t* high, uint32_t* low) = 0;
  virtual Error FetchString(uint32_t id, char** text) = 0;
  virtual void ReturnString(char* text) = 0;

 protected:
  ~IIdMap() = default;
};

// Reader of CTXIDMAP, over the section's bytes or a random reader.
class ContextId2StringAndUserId : public Object, public IIdMap {
 public:
  explicit ContextId2StringAndUserId(OOCAllocator* alloc) : m_alloc(alloc) {}
  ~ContextId2StringAndUserId() override;
  // Over a copy of the section's bytes.
  static Error Create(OOCAllocator& alloc, const uint8_t* data, uint32_t size, ContextId2StringAndUserId** out);
  // On demand; takes a hold on the reader.
  static Error CreateStreamed(OOCAllocator& alloc, RandomReader* reader, ContextId2StringAndUserId** out);
  static void Delete(OOCAllocator& alloc, ContextId2StringAndUserId* map) { OOC_DeleteRaw(alloc, map); }

  uint32_t GetNbrIds() const override { return m_n; }
  bool HasUserIDs() const override { return (m_flags & (kCtxIdMapFlag32 | kCtxIdMapFlag64)) != 0; }
  bool HasStrings() const override { return (m_flags & kCtxIdMapFlagStrings) != 0; }
  Error GetUserID(uint32_t id, uint32_t* high, uint32_t* low) override;
  Error FetchString(uint32_t id, char** text) override;
  void ReturnString(char* text) override { m_alloc->Free(text); }
  // Writes the stored section content into the open section of a writer.
  Error Archive(BinBlockStreamWriter& writer);
  // Reads of the section so far (on demand), to show the record cache.
  uint32_t ReadsMade() const { return m_reads; }

  // Writers of CTXIDMAP content into the open section of a writer: 32-bit
  // user ids from an id map, or count 64-bit ones given as (high, low)
  // pairs; strings from a string map. Either source may be null.
  static Error CreateAndArchive(OOCAllocator& alloc, const ModifiableID2IDMap* userIds,
                                const ModifiableID2StringMap* strings, BinBlockStreamWriter& writer);
  static Error CreateAndArchive64BitUserIds(OOCAllocator& alloc, const uint32_t* userIds, uint32_t count,
                                            const ModifiableID2StringMap* strings, BinBlockStreamWriter& writer);

 private:
  Error InitHeader(uint32_t size);
  Error ReadAt(uint32_t offset, void* dst, uint32_t n);
  // The record of an id: its flags, and its bytes after the flag byte.
  Error Record(uint32_t id, uint8_t* flags, const uint8_t** data, uint32_t* length);

  OOCAllocator* m_alloc;
  uint8_t* m_bytes = nullptr;      // in memory
  RandomReader* m_reader = nullptr;  // on demand
  uint32_t m_size = 0;
  uint32_t m_n = 0, m_m = 0, m_recordSize = 0;
  uint8_t m_flags = 0;
  uint8_t* m_cache = nullptr;      // on demand: the last record read
  uint32_t m_cacheCapacity = 0, m_cacheLength = 0;
  uint32_t m_cacheId = 0xFFFFFFFFu;
  uint32_t m_reads = 0;
};

// Reader of CTXSTRINGMAP over a random reader, decoding blocks as asked
// and keeping the last Q of them.
class ContextId2String : public Object, public IIdMap {
 public:
  explicit ContextId2String(OOCAllocator* alloc) : m_alloc(alloc) {}
  ~ContextId2String() override;
  // Takes a hold on the reader.
  static Error Create(OOCAllocator& alloc, RandomReader* reader, ContextId2String** out);
  static void Delete(OOCAllocator& alloc, ContextId2String* map) { OOC_DeleteRaw(alloc, map); }

  uint32_t GetNbrIds() const override { return m_k; }
  bool HasUserIDs() const override { return false; }
  bool HasStrings() const override { return true; }
  // Not supported: "ContextID2String does not support user IDs."
  Error GetUserID(uint32_t id, uint32_t* high, uint32_t* low) override;
  // An id not below the count is the limit error "Key value does not exist.".
  Error FetchString(uint32_t id, char** text) override;
  void ReturnString(char* text) override { m_alloc->Free(text); }
  uint32_t BlocksDecoded() const { return m_decoded; }

 private:
  struct CachedBlock {
    uint32_t block;
    CDSHash* hash;
  };
  Error Init(RandomReader* reader);
  Error Block(uint32_t b, CDSHash** out);

  OOCAllocator* m_alloc;
  RandomReader* m_reader = nullptr;
  uint32_t m_p = 0, m_q = 0, m_k = 0, m_w = 0;
  uint32_t m_packedEnd = 0;
  uint32_t* m_table = nullptr;
  uint32_t m_t = 0;
  CachedBlock* m_cache = nullptr;  // oldest first
  uint32_t m_cached = 0;
  uint16_t* m_work = nullptr;
  uint32_t m_workCapacity = 0;
  uint32_t m_decoded = 0;
};

// The mapper a context keeps: whichever of the two sections its stream has.
class ContextIdMapper : public Object, public IIdMap {
 public:
  explicit ContextIdMapper(OOCAllocator* alloc) : m_alloc(alloc) {}
  ~ContextIdMapper() override;
  // Reads the sections of a context stream, in memory or on demand. When
  // the reader was interrupted nothing is made: *out null, *interrupted set.
  static Error CreateFromStreamInterruptible(OOCAllocator& alloc, uint32_t onDemand, BinBlockStreamReader& reader,
                                             uint32_t* interrupted, ContextIdMapper** out);
  // A mapper over a CTXIDMAP section's bytes.
  static Error Create(OOCAllocator& alloc, const uint8_t* data, uint32_t size, ContextIdMapper** out);
  static void Delete(OOCAllocator& alloc, ContextIdMapper* m) { OOC_DeleteRaw(alloc, m); }

  uint32_t GetNbrIds() const override;
  bool HasUserIDs() const override { return m_idMap != nullptr && m_idMap->HasUserIDs(); }
  bool HasStrings() const override;
  Error GetUserID(uint32_t id, uint32_t* high, uint32_t* low) override;
  Error FetchString(uint32_t id, char** text) override;
  void ReturnString(char* text) override { m_alloc->Free(text); }
  // Writes the CTXIDMAP content into the open section of a writer (nothing
  // without an id map; the string map is never written).
  Error Archive(BinBlockStreamWriter& writer);
  ContextId2StringAndUserId* BorrowIdMap() const { return m_idMap; }
  ContextId2String* BorrowStringMap() const { return m_stringMap; }

 private:
  Error Init(uint32_t onDemand, BinBlockStreamReader& reader);

  OOCAllocator* m_alloc;
  ContextId2StringAndUserId* m_idMap = nullptr;
  ContextId2String* m_stringMap = nullptr;
};

}  // namespace orvex

#endif
