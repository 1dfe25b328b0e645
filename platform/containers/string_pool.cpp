/*
 * Interns byte strings in an append-only entry array, with an open-addressed hash table that leads
 * from a string to its index, which is its key. Creation from a list and from an archive both end
 * in AddBytes, which looks the string up first and appends it if absent. The table holds indexes
 * rather than pointers, so the entry array may move when it grows. Archives and signatures are
 * computed from the entries in key order, so both depend on the order in which strings were first
 * added.
 */
#include "platform/containers/string_pool.h"

#include <cstdio>
#include <cstring>

#include "platform/containers/growth.h"
#include "platform/object.h"
#include "platform/stream/byte_order.h"

namespace orvex {

namespace {

// The cast to an unsigned byte keeps bytes from 0x80 up from being sign-extended where char is
// signed. The hash serves the table alone and is not archived.
uint32_t HashBytes(const char* s, uint32_t length) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (uint32_t i = 0; i < length; ++i) h = (h ^ static_cast<uint8_t>(s[i])) * 16777619u;
  return h;
}

}  // namespace

StringPool::~StringPool() {
  // Runs to m_count, not m_capacity: slots past the count hold no text. The texts go before the
  // array that points to them.
  for (uint32_t i = 0; i < m_count; ++i) m_own->Free(m_entries[i].text);
  m_own->Free(m_entries);
  m_own->Free(m_table);
  m_own->Free(m_listeners);
}

Error StringPool::CreateFromStrings(OOCAllocator& mem, OOCAllocator& own, const char* const* strings,
                                    uint32_t count, StringPool** out) {
  *out = nullptr;
  // A null list is fine for a count of 0. A null element inside the list fails later, in
  // AddString.
  if (count != 0 && strings == nullptr) return err_GenerateErrorArg("strings");
  auto init = [&](StringPool* pool) -> Error {
    for (uint32_t i = 0; i < count; ++i) {
      // The key is dropped: "a", "b", "a" get 0, 1, 0, and the pool ends up with two strings.
      uint32_t key = 0;
      VX_TRY(pool->AddString(strings[i], &key));
    }
    return kOk;
  };
  return OOC_CreateObject(mem, out, init, &mem, &own);
}

Error StringPool::CreateFromBuffer(OOCAllocator& mem, OOCAllocator& own, const uint8_t* bytes, size_t size,
                                   StringPool** out) {
  *out = nullptr;
  if (bytes == nullptr && size != 0) return err_GenerateErrorArg("bytes");
  // Also stops a null buffer of size 0 before the count is read from it.
  if (size < 4) return err_GenerateErrorData("String pool archive too short");
  // The count is bounded before any string is read: a 12-byte archive can hold at most (12 - 4) /
  // 4 = 2.
  uint32_t count = vx_GetU32LE(bytes);
  // Every string takes at least its 4-byte length.
  if (count > (size - 4) / 4) return err_GenerateErrorData("String pool archive: string count too large");
  auto init = [&](StringPool* pool) -> Error {
    size_t pos = 4;
    for (uint32_t i = 0; i < count; ++i) {
      // pos never passes size, so the subtraction cannot wrap; adding an archived length to pos
      // before comparing could.
      if (size - pos < 4) return err_GenerateErrorDataF("String pool archive: string %u truncated", i);
      uint32_t length = vx_GetU32LE(bytes + pos);
      pos += 4;
      if (length > size - pos)
        return err_GenerateErrorDataF("String pool archive: string %u longer than the archive", i);
      const char* text = reinterpret_cast<const char*>(bytes + pos);
      // Lookups by text measure with strlen, so a string with an inner 0 could never be found
      // again.
      if (std::memchr(text, 0, length) != nullptr)
        return err_GenerateErrorDataF("String pool archive: string %u holds a 0 byte", i);
      uint32_t key = 0;
      VX_TRY(pool->AddBytes(text, length, &key));
      // AddBytes answers a repeat with its earlier key: a second "a" at position 2 gets 0.
      // Refusing it keeps archive position and key equal.
      if (key != i) return err_GenerateErrorDataF("String pool archive: string %u repeats an earlier one", i);
      pos += length;
    }
    if (pos != size) return err_GenerateErrorData("String pool archive: bytes after the last string");
    return kOk;
  };
  return OOC_CreateObject(mem, out, init, &mem, &own);
}

void StringPool::Delete(StringPool* pool) {
  if (pool != nullptr) OOC_DeleteRaw(*pool->m_mem, pool);
}

// Linear probing from the hash's home slot. Strings are never removed, so the first empty slot
// proves absence; *key is written only on a match. The size test comes first because a pool
// without a table has no slot to read.
bool StringPool::Lookup(const char* s, uint32_t length, uint32_t hash, uint32_t* key) const {
  if (m_tableSize == 0) return false;
  uint32_t mask = m_tableSize - 1;
  for (uint32_t slot = hash & mask;; slot = (slot + 1) & mask) {
    uint32_t idx = m_table[slot];
    if (idx == kEmptySlot) return false;
    const Entry& en = m_entries[idx];
    // Hash and length are cheap filters, the bytes decide. Different strings with equal hashes
    // just send the probe onward.
    if (en.hash == hash && en.length == length && std::memcmp(en.text, s, length) == 0) {
      *key = idx;
      return true;
    }
  }
}

Error StringPool::GrowTable(uint32_t needed) {
  // At most half full, so probing always ends at an empty slot.
  if (static_cast<uint64_t>(needed) * 2 <= m_tableSize) return kOk;
  // Sizes double from 16: 8 strings fit in 16 slots, while a ninth needs 18 and moves to 32. The
  // 64-bit size cannot wrap while doubling.
  uint64_t size = m_tableSize != 0 ? m_tableSize : 16;
  while (size < static_cast<uint64_t>(needed) * 2) size *= 2;
  if (size > 0x80000000u) return err_GenerateErrorLimit("String pool full");
  uint32_t* table = nullptr;
  VX_TRY(m_own->MallocArray(static_cast<size_t>(size), &table));
  // Bytes of 0xFF make every slot equal kEmptySlot.
  std::memset(table, 0xFF, static_cast<size_t>(size) * sizeof(uint32_t));
  uint32_t mask = static_cast<uint32_t>(size) - 1;
  // A slot depends on the mask, so every entry is placed anew from its stored hash. The old table
  // stays in use until the new one is filled.
  for (uint32_t i = 0; i < m_count; ++i) {
    uint32_t slot = m_entries[i].hash & mask;
    while (table[slot] != kEmptySlot) slot = (slot + 1) & mask;
    table[slot] = i;
  }
  m_own->Free(m_table);
  m_table = table;
  m_tableSize = static_cast<uint32_t>(size);
  return kOk;
}

Error StringPool::AddBytes(const char* s, uint32_t length, uint32_t* key) {
  uint32_t hash = HashBytes(s, length);
  if (Lookup(s, length, hash, key)) return kOk;
  // kEmptySlot marks a free slot and so can never be a key.
  if (m_count == kEmptySlot - 1) return err_GenerateErrorLimit("String pool full");
  // Room first (a larger table or array is harmless if a later step fails),
  // then the copy, then the entry: a failure leaves the strings as they were.
  VX_TRY(GrowTable(m_count + 1));
  void* entries = m_entries;
  VX_TRY(vx_EnsureCapacity(*m_own, &entries, &m_capacity, m_count + 1, 0, sizeof(Entry)));
  m_entries = static_cast<Entry*>(entries);
  char* copy = nullptr;
  VX_TRY(m_own->MallocArray(static_cast<size_t>(length) + 1, &copy));
  std::memcpy(copy, s, length);
  // The terminator lies outside length, so neither the hash nor the archive includes it.
  copy[length] = '\0';
  m_entries[m_count] = Entry{copy, length, hash};
  uint32_t mask = m_tableSize - 1;
  // Probed again because GrowTable may have replaced the table since the lookup. The string is
  // known to be absent, so any free slot on its path will do.
  uint32_t slot = hash & mask;
  while (m_table[slot] != kEmptySlot) slot = (slot + 1) & mask;
  m_table[slot] = m_count;
  *key = m_count++;
  return kOk;
}

Error StringPool::AddString(const char* s, uint32_t* key) {
  if (s == nullptr) return err_GenerateErrorArg("string");
  size_t length = std::strlen(s);
  if (length > UINT32_MAX - 1) return err_GenerateErrorLimit("String too long");
  return AddBytes(s, static_cast<uint32_t>(length), key);
}

Error StringPool::GetKey(const char* s, uint32_t* key, uint32_t* found) const {
  if (s == nullptr) return err_GenerateErrorArg("string");
  size_t length = std::strlen(s);
  uint32_t k = 0;
  *found = 0;
  // A text too long for a 32-bit length cannot be in the pool. It counts as absent, and the test
  // keeps a truncated length from reaching Lookup.
  if (length <= UINT32_MAX - 1 &&
      Lookup(s, static_cast<uint32_t>(length), HashBytes(s, static_cast<uint32_t>(length)), &k)) {
    *key = k;
    *found = 1;
  }
  return kOk;
}

// Each text has its own allocation, so the lent pointer survives later additions and lasts as long
// as the pool.
Error StringPool::FetchString(uint32_t key, const char** s) const {
  *s = nullptr;
  if (key >= m_count) return err_GenerateErrorArg("key");
  *s = m_entries[key].text;
  return kOk;
}

Error StringPool::ReturnString(const char*) const { return kOk; }

// Hashing the length before the bytes tells "ab", "c" from "a", "bc". n must not exceed m_count.
uint64_t StringPool::PrefixHash(uint32_t n) const {
  uint64_t h = 1469598103934665603ull;  // FNV-1a 64 over (length, bytes) of each string
  for (uint32_t i = 0; i < n; ++i) {
    const Entry& en = m_entries[i];
    uint8_t len[4];
    vx_PutU32LE(len, en.length);
    for (uint8_t b : len) h = (h ^ b) * 1099511628211ull;
    for (uint32_t k = 0; k < en.length; ++k) h = (h ^ static_cast<uint8_t>(en.text[k])) * 1099511628211ull;
  }
  return h;
}

// The text is 4 + 8 + 1 + 16 = 29 characters, which VerifySignature relies on. Three strings give
// "SP1-00000003-" and 16 hex digits.
void StringPool::MakeSignature(uint32_t count, uint64_t hash, char (&out)[32]) {
  std::snprintf(out, sizeof out, "SP1-%08X-%08X%08X", static_cast<unsigned>(count),
                static_cast<unsigned>(hash >> 32), static_cast<unsigned>(hash & 0xFFFFFFFFu));
}

Error StringPool::FetchSignature(OOCAllocator& alloc, char** out) const {
  *out = nullptr;
  char sig[32];
  MakeSignature(m_count, PrefixHash(m_count), sig);
  char* text = nullptr;
  VX_TRY(alloc.MallocArray(std::strlen(sig) + 1, &text));
  std::memcpy(text, sig, std::strlen(sig) + 1);
  *out = text;
  return kOk;
}

Error StringPool::VerifySignature(const char* signature, uint32_t* valid) const {
  *valid = 0;
  if (signature == nullptr) return err_GenerateErrorArg("signature");
  // The count is read from the fixed-width field; the rest must then match exactly.
  if (std::strlen(signature) != 29 || std::strncmp(signature, "SP1-", 4) != 0) return kOk;
  uint32_t count = 0;
  for (int i = 4; i < 12; ++i) {
    char c = signature[i];
    uint32_t d = c >= '0' && c <= '9' ? static_cast<uint32_t>(c - '0')
                 : c >= 'A' && c <= 'F' ? static_cast<uint32_t>(c - 'A' + 10)
                                        : 16;
    // Lowercase digits are refused too, since MakeSignature writes uppercase.
    if (d == 16) return kOk;
    count = (count << 4) | d;
  }
  // Must come before PrefixHash, which would read past the entries. For a smaller count only that
  // many first strings are hashed, so later additions do not invalidate a signature.
  if (count > m_count) return kOk;
  char mine[32];
  MakeSignature(count, PrefixHash(count), mine);
  *valid = std::strcmp(mine, signature) == 0 ? 1 : 0;
  return kOk;
}

Error StringPool::AddListener(const StringPoolListener* listener, void* listenerData) {
  if (listener == nullptr || listener->pfArchiveNotification == nullptr) return err_GenerateErrorArg("listener");
  void* p = m_listeners;
  VX_TRY(vx_EnsureCapacity(*m_own, &p, &m_listenerCapacity, m_listenerCount + 1, 0, sizeof(Listener)));
  m_listeners = static_cast<Listener*>(p);
  m_listeners[m_listenerCount++] = Listener{*listener, listenerData};
  return kOk;
}

Error StringPool::RemoveListener(void* listenerData) {
  for (uint32_t i = 0; i < m_listenerCount; ++i) {
    if (m_listeners[i].data == listenerData) {
      // Closes the gap and keeps registration order. One call removes the first match only.
      std::memmove(m_listeners + i, m_listeners + i + 1, (m_listenerCount - i - 1) * sizeof(Listener));
      --m_listenerCount;
      return kOk;
    }
  }
  return err_GenerateErrorArg("listenerData");
}

Error StringPool::Archive(OOCAllocator& alloc, uint8_t** bytes, size_t* size) {
  *bytes = nullptr;
  *size = 0;
  // "ab" and "c" take 4 + (4 + 2) + (4 + 1) = 15 bytes. The 64-bit sum lets the SIZE_MAX test work
  // where size_t is narrower.
  uint64_t total = 4;
  for (uint32_t i = 0; i < m_count; ++i) total += 4 + static_cast<uint64_t>(m_entries[i].length);
  if (total > SIZE_MAX) return err_GenerateErrorLimit("String pool archive too large");
  uint8_t* buf = nullptr;
  VX_TRY(alloc.MallocArray(static_cast<size_t>(total), &buf));
  vx_PutU32LE(buf, m_count);
  size_t pos = 4;
  for (uint32_t i = 0; i < m_count; ++i) {
    vx_PutU32LE(buf + pos, m_entries[i].length);
    std::memcpy(buf + pos + 4, m_entries[i].text, m_entries[i].length);
    pos += 4 + m_entries[i].length;
  }
  char sig[32];
  MakeSignature(m_count, PrefixHash(m_count), sig);
  // Listeners run before the outputs are set, so a refusal frees the buffer and leaves the caller
  // with null and 0.
  for (uint32_t i = 0; i < m_listenerCount; ++i) {
    uint32_t rc = m_listeners[i].record.pfArchiveNotification(m_listeners[i].data, sig);
    if (rc != 0) {
      alloc.Free(buf);
      return Error(rc);
    }
  }
  *bytes = buf;
  *size = static_cast<size_t>(total);
  return kOk;
}

}  // namespace orvex
