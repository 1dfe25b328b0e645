// Interned UTF-8 strings addressed by 32-bit keys. Adding a string the pool
// already holds gives its existing key; keys are handed out in the order the
// strings were first added (0, 1, 2, ...) and never change, so a pool that
// only grew still answers every key handed out before.
//
// The pool archives itself into a byte buffer (little-endian: u32 number of
// strings, then per string a u32 byte length and its bytes) and publishes the
// archive's signature to its listeners. A signature names the number of
// strings archived and a hash of them; it verifies against any pool whose
// first strings are those.
//
// In block streams the pool is a string-pool stream: a block stream whose
// section kStringPoolArchiveSectionId holds the archive. Contexts keep that
// stream nested in a section of their own stream (string_pool_stream.cpp).
#ifndef ORVEX_PLATFORM_CONTAINERS_STRING_POOL_H
#define ORVEX_PLATFORM_CONTAINERS_STRING_POOL_H

#include <cstddef>
#include <cstdint>

#include "platform/allocator.h"
#include "platform/error.h"

namespace orvex {

class BinBlockStreamReader;
class BinBlockStreamWriter;

constexpr uint32_t kStringPoolArchiveSectionId = 0x5350A001u;
constexpr uint32_t kStringPoolArchiveVersion = 0x10000u;

// Called with the listener's data and the signature text when the pool has
// archived itself; a non-zero result fails the archive with that code.
typedef uint32_t (*StringPoolArchiveNotify)(void* listenerData, const char* signature);

// What a listener registers; the pool copies it.
struct StringPoolListener {
  StringPoolArchiveNotify pfArchiveNotification;
};

class StringPool {
 public:
  StringPool(OOCAllocator* mem, OOCAllocator* own) : m_mem(mem), m_own(own) {}
  ~StringPool();
  StringPool(const StringPool&) = delete;
  StringPool& operator=(const StringPool&) = delete;

  // An empty pool, or one holding count strings (keys 0.. in order; repeats
  // get the key of their first occurrence).
  static Error CreateFromStrings(OOCAllocator& mem, OOCAllocator& own, const char* const* strings,
                                 uint32_t count, StringPool** out);
  // A pool from an archive made by Archive. A malformed archive is a data error.
  static Error CreateFromBuffer(OOCAllocator& mem, OOCAllocator& own, const uint8_t* bytes, size_t size,
                                StringPool** out);
  // A pool from a string-pool stream (its archive section at index 0, whose
  // version must be accepted for kStringPoolArchiveVersion). A missing
  // section or a malformed archive is a data error.
  static Error Create(OOCAllocator& mem, OOCAllocator& own, const BinBlockStreamReader& reader, StringPool** out);
  // A pool from the string-pool stream nested in section (sectionId, index
  // 0) of `reader`. An interrupted reader is reported as the reader's own
  // fetches report it: *interrupted becomes 1 (when given), *out stays null
  // and the result is success.
  static Error CreateFromStreamInterruptible(OOCAllocator& mem, OOCAllocator& own, const BinBlockStreamReader& reader,
                                             uint32_t sectionId, uint32_t* interrupted, StringPool** out);
  // Destroys the pool and frees it on the allocator it was made from; null is allowed.
  static void Delete(StringPool* pool);

  Error AddString(const char* s, uint32_t* key);
  // The key of a string the pool holds; *found is 0 (and *key unchanged) when absent.
  Error GetKey(const char* s, uint32_t* key, uint32_t* found) const;
  // Lends the string of a key until ReturnString; an unknown key is an
  // argument error "key".
  Error FetchString(uint32_t key, const char** s) const;
  Error ReturnString(const char* s) const;
  uint32_t Count() const { return m_count; }

  // The signature of the pool as it is now; *out is a new text from the
  // allocator, freed there by the caller.
  Error FetchSignature(OOCAllocator& alloc, char** out) const;
  // *valid becomes 1 when the signature is one of this pool (or of an
  // earlier state of it), else 0. A malformed signature is simply not valid.
  Error VerifySignature(const char* signature, uint32_t* valid) const;

  Error AddListener(const StringPoolListener* listener, void* listenerData);
  // Forgets the listener registered with that data; unknown data is an
  // argument error "listenerData".
  Error RemoveListener(void* listenerData);

  // Writes the archive into a new buffer from alloc (freed there by the
  // caller), then tells every listener the signature.
  Error Archive(OOCAllocator& alloc, uint8_t** bytes, size_t* size);
  // Writes the archive as the archive section into a writer whose block is
  // open (such as the nested block of a context's string-pool section); the
  // listeners are told as by Archive. The buffer comes from the pool's allocator.
  Error ArchiveToStream(BinBlockStreamWriter& writer);

 private:
  struct Entry {
    char* text;
    uint32_t length;
    uint32_t hash;
  };
  struct Listener {
    StringPoolListener record;
    void* data;
  };
  static const uint32_t kEmptySlot = 0xFFFFFFFFu;

  Error AddBytes(const char* s, uint32_t length, uint32_t* key);
  bool Lookup(const char* s, uint32_t length, uint32_t hash, uint32_t* key) const;
  Error GrowTable(uint32_t needed);
  uint64_t PrefixHash(uint32_t n) const;
  static void MakeSignature(uint32_t count, uint64_t hash, char (&out)[32]);

  OOCAllocator* m_mem;
  OOCAllocator* m_own;
  Entry* m_entries = nullptr;
  uint32_t m_count = 0;
  uint32_t m_capacity = 0;
  uint32_t* m_table = nullptr;  // open addressing: entry index or kEmptySlot
  uint32_t m_tableSize = 0;     // a power of two, at most half full
  Listener* m_listeners = nullptr;
  uint32_t m_listenerCount = 0;
  uint32_t m_listenerCapacity = 0;
};

}  // namespace orvex

#endif
