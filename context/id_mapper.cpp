/*
 * Finds the user id and the text of an output word id in one or both of two stored maps, and
 * writes the CTXIDMAP form. ContextIdMapper opens the sections its stream has and passes each
 * question on: texts go to the string map when there is one, user ids to the id map. Each reader
 * checks its header when it is made and then finds an entry by offset arithmetic. Lookups can move
 * a reader's position and change its caches, so they are not read-only calls. WriteIdMap produces
 * the layout that InitHeader and Record parse, so these must change together.
 */
#include "context/id_mapper.h"

#include <cstring>

#include "platform/stream/byte_order.h"
#include "platform/text/utf.h"

namespace orvex {

namespace {

Error Corrupt(const char* what) { return err_GenerateErrorDataF("Corrupted %s", what); }

// Makes a terminated copy of a stored string that has a length but no terminator. No bytes give an
// empty text, not null; *out is null only on failure.
Error CopyBytes(OOCAllocator& alloc, const uint8_t* data, uint32_t n, char** out) {
  *out = nullptr;
  // A zero byte ends the text early: the 4 bytes 'a', 'b', 0, 'c' give n = 2 and the text "ab".
  // The test on n keeps memchr and memcpy off a pointer that may be null for an empty record.
  const void* zero = n != 0 ? std::memchr(data, 0, n) : nullptr;
  if (zero != nullptr) n = static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - data);
  char* s = nullptr;
  VX_TRY(alloc.MallocArray(static_cast<size_t>(n) + 1, &s));
  if (n != 0) std::memcpy(s, data, n);
  s[n] = '\0';
  *out = s;
  return kOk;
}

// All ones in both words means "no user id" throughout; a stored 32-bit 0xFFFFFFFF is widened to
// the same pair.
void NoUserId(uint32_t* high, uint32_t* low) {
  *high = 0xFFFFFFFFu;
  *low = 0xFFFFFFFFu;
}

}  // namespace

// ---------------------------------------------------------------- CTXIDMAP

ContextId2StringAndUserId::~ContextId2StringAndUserId() {
  // m_bytes belongs to the in-memory form, m_cache and m_reader to the on-demand form; the members
  // of the form not in use stay null.
  m_alloc->Free(m_bytes);
  m_alloc->Free(m_cache);
  if (m_reader != nullptr) m_reader->Release();
}

Error ContextId2StringAndUserId::Create(OOCAllocator& alloc, const uint8_t* data, uint32_t size,
                                        ContextId2StringAndUserId** out) {
  *out = nullptr;
  if (size < kCtxIdMapHeaderSize) return err_GenerateErrorData("size of initial buffer too small");
  return OOC_CreateObject(
      alloc, out,
      [&](ContextId2StringAndUserId* m) -> Error {
        VX_TRY(alloc.MallocArray(size, &m->m_bytes));
        // The bytes must be in place before InitHeader, because ReadAt chooses memory or reader by
        // whether m_bytes is set.
        std::memcpy(m->m_bytes, data, size);
        VX_TRY(m->InitHeader(size));
        // In memory every record is checked once, here.
        if (m->m_m != 0) {
          // Only the offset table needs this walk. Fixed records all have the length InitHeader
          // derives from the header flags, and it has already checked their total against the
          // section.
          for (uint32_t i = 0; i < m->m_n; ++i) {
            uint8_t flags = 0;
            const uint8_t* rec = nullptr;
            uint32_t len = 0;
            VX_TRY(m->Record(i, &flags, &rec, &len));
          }
        }
        return kOk;
      },
      &alloc);
}

Error ContextId2StringAndUserId::CreateStreamed(OOCAllocator& alloc, RandomReader* reader,
                                                ContextId2StringAndUserId** out) {
  *out = nullptr;
  if (reader->GetSize() < kCtxIdMapHeaderSize) return err_GenerateErrorData("size of initial buffer too small");
  return OOC_CreateObject(
      alloc, out,
      [&](ContextId2StringAndUserId* m) -> Error {
        // The hold is taken together with setting m_reader, so the destructor's Release is matched
        // also when InitHeader fails.
        reader->AddHold();
        m->m_reader = reader;
        return m->InitHeader(reader->GetSize());
      },
      &alloc);
}

// The gate for section reads in both forms except Archive's copy, which walks the section by its
// size.
Error ContextId2StringAndUserId::ReadAt(uint32_t offset, void* dst, uint32_t n) {
  // Comparing n with what is left after offset avoids the sum offset + n, which could wrap in 32
  // bits.
  if (offset > m_size || n > m_size - offset) return Corrupt("CTXIDMAP record");
  if (m_bytes != nullptr) {
    std::memcpy(dst, m_bytes + offset, n);
    return kOk;
  }
  ++m_reads;
  // Each read seeks first, as Archive or an earlier lookup may have left the reader anywhere.
  VX_TRY(m_reader->Seek(offset));
  return m_reader->Read(dst, n);
}

// Needs size to be at least the header size, which both creators test first; otherwise the
// subtraction for area would wrap.
Error ContextId2StringAndUserId::InitHeader(uint32_t size) {
  // Set before the first ReadAt, which checks its range against m_size.
  m_size = size;
  uint8_t h[9];
  VX_TRY(ReadAt(0, h, 9));
  m_n = vx_GetU32LE(h);
  m_m = vx_GetU32LE(h + 4);
  m_flags = h[8];
  const uint64_t area = size - kCtxIdMapHeaderSize;
  if (m_m == 0) {
    // The record size follows from the flags: 4 for a 32-bit id, 8 for a 64-bit id, 12 with both,
    // 0 with neither.
    m_recordSize = ((m_flags & kCtxIdMapFlag32) ? 4u : 0u) + ((m_flags & kCtxIdMapFlag64) ? 8u : 0u);
    if (static_cast<uint64_t>(m_recordSize) * m_n > area) return Corrupt("CTXIDMAP (records beyond the section)");
  } else {
    // Record i reads offsets i and i + 1, so n ids need at least n + 1 offsets: n = 5 with m = 5
    // is refused, m = 6 passes. As m is not 0 here, m - 1 cannot wrap, while n + 1 could.
    if (m_m - 1 < m_n || static_cast<uint64_t>(m_m) * 4 > area)
      return Corrupt("CTXIDMAP (offset table does not fit)");
  }
  return kOk;
}

// Callers must pass an id below m_n. In memory *data points into m_bytes; on demand it points into
// the one-record cache and holds only until a record with another id is asked for.
Error ContextId2StringAndUserId::Record(uint32_t id, uint8_t* flags, const uint8_t** data, uint32_t* length) {
  const uint8_t* rec = nullptr;
  uint32_t len = 0;
  // The initial m_cacheId of 0xFFFFFFFF cannot match a real id, since an id below a 32-bit count
  // is at most 0xFFFFFFFE.
  if (m_bytes == nullptr && m_cacheId == id) {
    // The record asked last: no read.
    rec = m_cache;
    len = m_cacheLength;
  } else {
    uint32_t begin = 0;
    if (m_m == 0) {
      begin = kCtxIdMapHeaderSize + m_recordSize * id;
      len = m_recordSize;
    } else {
      uint8_t pair[8];
      // One read of 8 bytes fetches both the start of this record and the start of the next, which
      // is its end.
      VX_TRY(ReadAt(kCtxIdMapHeaderSize + 4 * id, pair, 8));
      const uint32_t from = vx_GetU32LE(pair), to = vx_GetU32LE(pair + 4);
      const uint64_t base = kCtxIdMapHeaderSize + 4ull * m_m;
      // Equal offsets are refused too, because even a record without id or text has its flag byte;
      // rec[0] below relies on that. The sum with base is made in 64 bits so that a huge offset
      // cannot wrap past the test.
      if (from >= to || base + to > m_size) return Corrupt("CTXIDMAP record offsets");
      begin = static_cast<uint32_t>(base + from);
      len = to - from;
    }
    if (m_bytes != nullptr) {
      rec = m_bytes + begin;
    } else {
      if (len > m_cacheCapacity) {
        uint8_t* c = m_cache;
        VX_TRY(m_alloc->ReallocArray(&c, len));
        m_cache = c;
        m_cacheCapacity = len;
      }
      // The cache is marked empty before its bytes are overwritten, so a failed read cannot leave
      // the old id standing over partly new bytes.
      m_cacheId = 0xFFFFFFFFu;
      if (len != 0) VX_TRY(ReadAt(begin, m_cache, len));
      m_cacheId = id;
      m_cacheLength = len;
      rec = m_cache;
    }
  }
  *flags = m_flags;
  // In the variable layout the record's own flag byte replaces the header flags, so neighbouring
  // records may differ in having a user id.
  if (m_m != 0) {
    *flags = rec[0];
    ++rec;
    --len;
  }
  // Once this holds, GetUserID and FetchString can step over the user id without testing the
  // length again.
  const uint32_t idBytes = ((*flags & kCtxIdMapFlag32) ? 4u : 0u) + ((*flags & kCtxIdMapFlag64) ? 8u : 0u);
  if (len < idBytes) return Corrupt("CTXIDMAP record (shorter than its user id)");
  *data = rec;
  *length = len;
  return kOk;
}

Error ContextId2StringAndUserId::GetUserID(uint32_t id, uint32_t* high, uint32_t* low) {
  NoUserId(high, low);
  // An id beyond the count is no error: the answer stays "no user id" with kOk.
  if (id >= m_n) return kOk;
  uint8_t flags = 0;
  const uint8_t* rec = nullptr;
  uint32_t len = 0;
  VX_TRY(Record(id, &flags, &rec, &len));
  if (flags & kCtxIdMapFlag32) {
    const uint32_t v = vx_GetU32LE(rec);
    *low = v;
    *high = v == 0xFFFFFFFFu ? 0xFFFFFFFFu : 0;
    rec += 4;
  }
  // When a record names both kinds, the 64-bit id is read after the 32-bit one and replaces it in
  // the answer.
  if (flags & kCtxIdMapFlag64) {
    *low = vx_GetU32LE(rec);
    *high = vx_GetU32LE(rec + 4);
  }
  return kOk;
}

// An id beyond the count gives null with kOk, while a known id without string bytes gives an empty
// text.
Error ContextId2StringAndUserId::FetchString(uint32_t id, char** text) {
  *text = nullptr;
  if (id >= m_n) return kOk;
  uint8_t flags = 0;
  const uint8_t* rec = nullptr;
  uint32_t len = 0;
  VX_TRY(Record(id, &flags, &rec, &len));
  // The string bit is not consulted: whatever follows the user ids is the text.
  const uint32_t skip = ((flags & kCtxIdMapFlag32) ? 4u : 0u) + ((flags & kCtxIdMapFlag64) ? 8u : 0u);
  return CopyBytes(*m_alloc, rec + skip, len - skip, text);
}

Error ContextId2StringAndUserId::Archive(BinBlockStreamWriter& writer) {
  // On demand the section is copied through a stack buffer instead of being loaded whole: 10000
  // bytes go out as 4096, 4096 and 1808.
  if (m_bytes != nullptr) return writer.WriteSection(m_bytes, m_size);
  uint8_t piece[4096];
  VX_TRY(m_reader->Seek(0));
  for (uint32_t at = 0; at < m_size;) {
    const uint32_t n = m_size - at < sizeof piece ? m_size - at : static_cast<uint32_t>(sizeof piece);
    VX_TRY(m_reader->Read(piece, n));
    VX_TRY(writer.WriteSection(piece, n));
    at += n;
  }
  return kOk;
}

namespace {

// Writes the header and the records of a CTXIDMAP; userId(i, &high, &low)
// says whether id i has a user id.
template <class UserId>
Error WriteIdMap(OOCAllocator& alloc, uint32_t u, bool wide, UserId&& userId, const ModifiableID2StringMap* strings,
                 bool haveUserIds, BinBlockStreamWriter& writer) {
  const uint32_t s = strings != nullptr ? strings->GetNbrIDs() : 0;
  // The longer source sets the count; ids beyond the shorter one lack a text or a user id.
  const uint32_t n = s > u ? s : u;
  // Fixed-size records are written only when a string map is given and has no ids; a null string
  // map leads to the variable layout.
  const bool variable = s > 0 || strings == nullptr;
  uint8_t flags = 0;
  if (s > 0) flags |= kCtxIdMapFlagStrings;
  if (u > 0 && haveUserIds) flags |= wide ? kCtxIdMapFlag64 : kCtxIdMapFlag32;
  // With n at its maximum, n + 1 would wrap to 0, which a reader takes as the mark of the fixed
  // layout.
  if (variable && n == UINT32_MAX) return err_GenerateErrorLimit("ids");
  uint8_t head[kCtxIdMapHeaderSize] = {};
  vx_PutU32LE(head, n);
  vx_PutU32LE(head + 4, variable ? n + 1 : 0);
  head[8] = flags;
  VX_TRY(writer.WriteSection(head, sizeof head));
  if (!variable) {
    uint8_t rec[8];
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t hi = 0, lo = 0;
      userId(i, &hi, &lo);
      // The low word comes first, so the 32-bit form is simply the first 4 bytes of rec.
      vx_PutU32LE(rec, lo);
      vx_PutU32LE(rec + 4, hi);
      VX_TRY(writer.WriteSection(rec, wide ? 8 : 4));
    }
    return kOk;
  }
  // Offsets first, then the records they point into.
  uint32_t* offsets = nullptr;
  VX_TRY(alloc.MallocArray(static_cast<size_t>(n) + 1, &offsets));
  uint8_t* records = nullptr;
  uint32_t used = 0, capacity = 0;
  // From here on errors are collected in e instead of returned, so that both buffers are freed at
  // the end on every path.
  Error e;
  for (uint32_t i = 0; i < n && !e; ++i) {
    offsets[i] = used;
    uint32_t hi = 0xFFFFFFFFu, lo = 0xFFFFFFFFu;
    // Ids at or above u have only a text and keep the all-ones value, so no id bytes are written
    // for them.
    if (i < u) userId(i, &hi, &lo);
    const bool hasId = wide ? !(hi == 0xFFFFFFFFu && lo == 0xFFFFFFFFu) : lo != 0xFFFFFFFFu;
    const char* text = i < s ? strings->MapID(i) : nullptr;
    const uint32_t textLen = text != nullptr ? static_cast<uint32_t>(std::strlen(text)) : 0;
    // One flag byte, the id if there is one, and the text without terminator. With 32-bit ids, id
    // 7 with "ab" takes 1 + 4 + 2 = 7 bytes and no id with "c" takes 2, so the offsets become 0,
    // 7, 9.
    const uint64_t need = static_cast<uint64_t>(used) + 1 + (hasId ? (wide ? 8 : 4) : 0) + textLen;
    // The sum is made in 64 bits and capped at half the 32-bit range, which keeps used and the
    // stored offsets from wrapping.
    if (need > UINT32_MAX / 2) {
      e = err_GenerateErrorLimit("records");
      break;
    }
    if (need > capacity) {
      const uint32_t grown = vx_GrowCapacity(capacity, static_cast<uint32_t>(need));
      e = alloc.ReallocArray(&records, grown);
      if (e) break;
      capacity = grown;
    }
    uint8_t f = 0;
    // The string bit is set per record only in the 64-bit form. Reading does not depend on it, as
    // HasStrings looks at the header flags and FetchString takes the rest of the record.
    if (wide) {
      if (hasId) f |= kCtxIdMapFlag64;
      if (text != nullptr) f |= kCtxIdMapFlagStrings;
    } else if (hasId) {
      f = kCtxIdMapFlag32;
    }
    records[used++] = f;
    if (hasId) {
      vx_PutU32LE(records + used, lo);
      used += 4;
      if (wide) {
        vx_PutU32LE(records + used, hi);
        used += 4;
      }
    }
    if (textLen != 0) std::memcpy(records + used, text, textLen);
    used += textLen;
  }
  if (!e) {
    // The extra offset closes the last record, so that its length too is a difference of two
    // neighbours.
    offsets[n] = used;
    for (uint32_t i = 0; i <= n && !e; ++i) {
      uint8_t w[4];
      vx_PutU32LE(w, offsets[i]);
      e = writer.WriteSection(w, 4);
    }
    if (!e && used != 0) e = writer.WriteSection(records, used);
  }
  alloc.Free(records);
  alloc.Free(offsets);
  return e;
}

}  // namespace

Error ContextId2StringAndUserId::CreateAndArchive(OOCAllocator& alloc, const ModifiableID2IDMap* userIds,
                                                  const ModifiableID2StringMap* strings,
                                                  BinBlockStreamWriter& writer) {
  // With a null id map u is 0, and the callback, which is called only for ids below u, never
  // touches the null pointer.
  const uint32_t u = userIds != nullptr ? userIds->GetNbrIDs() : 0;
  return WriteIdMap(
      alloc, u, false,
      [&](uint32_t i, uint32_t* hi, uint32_t* lo) {
        *lo = userIds->MapID(i);
        *hi = *lo == 0xFFFFFFFFu ? 0xFFFFFFFFu : 0;
      },
      strings, userIds != nullptr, writer);
}

Error ContextId2StringAndUserId::CreateAndArchive64BitUserIds(OOCAllocator& alloc, const uint32_t* userIds,
                                                              uint32_t count, const ModifiableID2StringMap* strings,
                                                              BinBlockStreamWriter& writer) {
  if (userIds == nullptr) count = 0;
  return WriteIdMap(
      alloc, count, true,
      [&](uint32_t i, uint32_t* hi, uint32_t* lo) {
        *hi = userIds[2 * i];
        *lo = userIds[2 * i + 1];
      },
      strings, userIds != nullptr, writer);
}

// ---------------------------------------------------------------- CTXSTRINGMAP

ContextId2String::~ContextId2String() {
  // The cache owns one reference on each decoded hash and drops it here or when the block is
  // pushed out.
  for (uint32_t i = 0; i < m_cached; ++i) m_cache[i].hash->DecRefCount();
  m_alloc->Free(m_cache);
  m_alloc->Free(m_table);
  m_alloc->Free(m_work);
  if (m_reader != nullptr) m_reader->Release();
}

Error ContextId2String::Create(OOCAllocator& alloc, RandomReader* reader, ContextId2String** out) {
  return OOC_CreateObject(alloc, out, [&](ContextId2String* m) { return m->Init(reader); }, &alloc);
}

Error ContextId2String::Init(RandomReader* reader) {
  reader->AddHold();
  m_reader = reader;
  const uint32_t size = reader->GetSize();
  if (size < kCtxStringMapHeaderSize) return err_GenerateErrorData("size of initial buffer too small");
  uint8_t h[kCtxStringMapHeaderSize];
  VX_TRY(reader->Seek(0));
  VX_TRY(reader->Read(h, sizeof h));
  const uint32_t s = vx_GetU32LE(h);
  m_p = vx_GetU32LE(h + 4);
  m_q = vx_GetU32LE(h + 8);
  m_k = vx_GetU32LE(h + 12);
  m_w = vx_GetU32LE(h + 16);
  if (m_k == 0) return err_GenerateErrorData("Data section must at least contain one string.");
  // An entry of at most 24 bits that starts up to 7 bits into a byte ends within 31 bits, so
  // FetchString can always take it from one 4-byte word.
  if (m_k > kCtxStringMapMaxIds || m_w > kCtxStringMapMaxBits)
    return err_GenerateErrorData("Number of indices must not exceed 2^24.");
  if (m_p == 0) return err_GenerateErrorData("Corrupted CTXSTRINGMAP (no strings per block)");
  if (m_q == 0) m_q = 1;  // the block being read is kept while it is used
  // Rounds the packed bits up to whole bytes: K = 10 entries of W = 5 bits are 50 bits, so 7
  // bytes, and the offset table starts at 20 + 7 = 27.
  const uint64_t packed = (static_cast<uint64_t>(m_k) * m_w + 7) / 8;
  m_packedEnd = static_cast<uint32_t>(kCtxStringMapHeaderSize + packed);
  const uint64_t t = s == 0 ? 1 : (m_p >= 2 ? static_cast<uint64_t>(s) + 2 : static_cast<uint64_t>(s) + 1);
  // The first test must come first, as size - m_packedEnd would otherwise wrap.
  if (m_packedEnd > size || t * 4 > size - m_packedEnd)
    return err_GenerateErrorData("Corrupted CTXSTRINGMAP (tables beyond the section)");
  m_t = static_cast<uint32_t>(t);
  VX_TRY(m_alloc->MallocArray(m_t, &m_table));
  VX_TRY(reader->Seek(m_packedEnd));
  for (uint32_t i = 0; i < m_t; ++i) {
    uint8_t w[4];
    VX_TRY(reader->Read(w, 4));
    m_table[i] = vx_GetU32LE(w);
    // Offsets that never decrease or pass the section's end guarantee that end - begin in Block
    // cannot go below zero.
    if (m_table[i] > size || (i > 0 && m_table[i] < m_table[i - 1]))
      return err_GenerateErrorData("Corrupted CTXSTRINGMAP (block offsets)");
  }
  return m_alloc->CallocArray(m_q, &m_cache);
}

Error ContextId2String::GetUserID(uint32_t, uint32_t* high, uint32_t* low) {
  NoUserId(high, low);
  return err_GenerateErrorNotSupported("ContextID2String does not support user IDs.");
}

// Hands out a borrowed hash: the cache keeps the reference, and a later call that loads another
// block may release it. Use it before asking for the next block.
Error ContextId2String::Block(uint32_t b, CDSHash** out) {
  for (uint32_t i = 0; i < m_cached; ++i)
    if (m_cache[i].block == b) {
      *out = m_cache[i].hash;
      return kOk;
    }
  if (b >= m_t) return err_GenerateErrorData("Corrupted CTXSTRINGMAP (block index)");
  const uint32_t begin = m_table[b];
  const uint32_t end = b + 1 < m_t ? m_table[b + 1] : m_reader->GetSize();
  uint8_t* bytes = nullptr;
  // An empty block still asks for one byte, so that no zero-length allocation is made.
  VX_TRY(m_alloc->MallocArray(end - begin != 0 ? end - begin : 1, &bytes));
  Error e = m_reader->Seek(begin);
  if (!e) e = m_reader->Read(bytes, end - begin);
  BinBlockStreamReader* r = nullptr;
  if (!e) e = BinBlockStreamReader::CreateFromBuffer(*m_alloc, *m_alloc, bytes, end - begin, 0, &r);
  CDSHash* hash = nullptr;
  if (!e) e = CDSHash::Create(*m_alloc, *m_alloc, r, &hash);
  if (r != nullptr) r->DecRefCount();
  m_alloc->Free(bytes);
  // The cache is changed only after this point, so a block that fails to decode pushes nothing
  // out.
  VX_TRY(e);
  ++m_decoded;
  // The block loaded first goes out, as a hit does not move its entry: with Q = 2, blocks 4 and 7
  // held and 9 asked, the cache becomes 7, 9. Q is at least 1 by Init, so slot 0 exists.
  if (m_cached == m_q) {
    m_cache[0].hash->DecRefCount();
    std::memmove(m_cache, m_cache + 1, sizeof(CachedBlock) * (m_q - 1));
    --m_cached;
  }
  m_cache[m_cached++] = CachedBlock{b, hash};
  *out = hash;
  return kOk;
}

Error ContextId2String::FetchString(uint32_t id, char** text) {
  *text = nullptr;
  // Unlike the id map, this reader treats an unknown id as an error.
  if (id >= m_k) return err_GenerateErrorLimit("Key value does not exist.");
  // The entry's bytes, as far as the packed area has them.
  const uint64_t bit = static_cast<uint64_t>(m_w) * id;
  // For W = 5 and id 3 the entry starts at bit 15: byte 1 of the area, offset 21, with a shift of
  // 7.
  const uint32_t at = kCtxStringMapHeaderSize + static_cast<uint32_t>(bit / 8);
  uint8_t w[4] = {};
  // Near the end of the area fewer than 4 bytes remain; the rest of w stays zero, so offset table
  // bytes never get into the entry.
  const uint32_t n = m_packedEnd - at < 4 ? m_packedEnd - at : 4;
  if (n != 0) {
    VX_TRY(m_reader->Seek(at));
    VX_TRY(m_reader->Read(w, n));
  }
  const uint32_t mask = m_w == 0 ? 0 : (m_w == 32 ? 0xFFFFFFFFu : (1u << m_w) - 1);
  const uint32_t h = (vx_GetU32LE(w) >> (bit % 8)) & mask;
  CDSHash* hash = nullptr;
  // The entry splits into block and position: h = 13 with P = 4 is position 1 of block 3.
  VX_TRY(Block(h / m_p, &hash));
  uint32_t length = 0;
  // The first call has no buffer and only asks for the length; the work buffer is then grown if
  // needed and kept for later lookups.
  VX_TRY(hash->UnhashKey(h % m_p, nullptr, 0, &length));
  if (length + 1 > m_workCapacity) {
    uint16_t* work = m_work;
    VX_TRY(m_alloc->ReallocArray(&work, length + 1));
    m_work = work;
    m_workCapacity = length + 1;
  }
  VX_TRY(hash->UnhashKey(h % m_p, m_work, m_workCapacity, &length));
  VX_TRY(hash->DecodeKey(m_work, length, m_workCapacity));
  char* s = nullptr;
  VX_TRY(ucs2_str_to_utf8(*m_alloc, m_work, &s));
  // The map stores an empty orthography under a reserved word, which must not reach callers as
  // text.
  if (std::strcmp(s, kReservedEmptyString) == 0) s[0] = '\0';
  *text = s;
  return kOk;
}

// ---------------------------------------------------------------- mapper

ContextIdMapper::~ContextIdMapper() {
  if (m_idMap != nullptr) ContextId2StringAndUserId::Delete(*m_alloc, m_idMap);
  if (m_stringMap != nullptr) ContextId2String::Delete(*m_alloc, m_stringMap);
}

Error ContextIdMapper::Create(OOCAllocator& alloc, const uint8_t* data, uint32_t size, ContextIdMapper** out) {
  return OOC_CreateObject(
      alloc, out,
      [&](ContextIdMapper* m) { return ContextId2StringAndUserId::Create(alloc, data, size, &m->m_idMap); }, &alloc);
}

Error ContextIdMapper::CreateFromStreamInterruptible(OOCAllocator& alloc, uint32_t onDemand,
                                                     BinBlockStreamReader& reader, uint32_t* interrupted,
                                                     ContextIdMapper** out) {
  *out = nullptr;
  // *interrupted is written only in this case, so a caller that tests it must clear it beforehand.
  if (reader.WasInterrupted()) {
    *interrupted = 1;
    return kOk;
  }
  return OOC_CreateObject(alloc, out, [&](ContextIdMapper* m) { return m->Init(onDemand, reader); }, &alloc);
}

Error ContextIdMapper::Init(uint32_t onDemand, BinBlockStreamReader& reader) {
  OOCAllocator& a = *m_alloc;
  if (reader.HasSection(kCtxStringMapSection)) {
    RandomReader* rr = nullptr;
    uint32_t version = 0;
    if (onDemand) {
      VX_TRY(reader.OpenRandomReader(kCtxStringMapSection, 0, &rr, &version));
    } else {
      BinBlockSection s;
      // Any version is let through here because the shared test below judges the version for both
      // ways of opening.
      VX_TRY(reader.OpenSection(kCtxStringMapSection, 0, kBinBlockAnyVersion, &s));
      version = s.version;
      DataSectionRandomReader* mr = nullptr;
      // The string map reads only through a RandomReader, so the in-memory form wraps the
      // section's bytes in one.
      VX_TRY(DataSectionRandomReader::CreateOverMemory(a, s.data, s.size, &reader, &mr));
      rr = mr;
    }
    Error e = BinBlockStreamReader_IsVersionAccepted(version, kCtxIdMapVersion)
                  ? kOk
                  : err_GenerateErrorVersion(kCtxIdMapVersion, version);
    if (!e) e = ContextId2String::Create(a, rr, &m_stringMap);
    // Drops the opener's hold whether or not creation worked; the string map has taken its own.
    // The error is therefore passed on only afterwards.
    rr->Release();
    VX_TRY(e);
  }
  if (reader.HasSection(kCtxIdMapSection)) {
    if (onDemand) {
      RandomReader* rr = nullptr;
      uint32_t version = 0;
      VX_TRY(reader.OpenRandomReader(kCtxIdMapSection, 0, &rr, &version));
      Error e = BinBlockStreamReader_IsVersionAccepted(version, kCtxIdMapVersion)
                    ? kOk
                    : err_GenerateErrorVersion(kCtxIdMapVersion, version);
      if (!e) e = ContextId2StringAndUserId::CreateStreamed(a, rr, &m_idMap);
      rr->Release();
      VX_TRY(e);
    } else {
      BinBlockSection s;
      // Here OpenSection is given the expected version, so no separate test follows.
      VX_TRY(reader.OpenSection(kCtxIdMapSection, 0, kCtxIdMapVersion, &s));
      VX_TRY(ContextId2StringAndUserId::Create(a, s.data, s.size, &m_idMap));
    }
  }
  // Both sections may exist together as long as only one has texts: the id map then gives the user
  // ids and the string map the strings.
  if (m_idMap != nullptr && m_idMap->HasStrings() && m_stringMap != nullptr)
    return err_GenerateErrorData("When section CTXIDMAP has strings, section CTXSTRINGMAP must not exist.");
  return kOk;
}

uint32_t ContextIdMapper::GetNbrIds() const {
  // With both maps present the string map's count is the answer, even if the id map's count
  // differs.
  if (m_stringMap != nullptr) return m_stringMap->GetNbrIds();
  return m_idMap != nullptr ? m_idMap->GetNbrIds() : 0;
}

bool ContextIdMapper::HasStrings() const {
  if (m_stringMap != nullptr && m_stringMap->HasStrings()) return true;
  return m_idMap != nullptr && m_idMap->HasStrings();
}

Error ContextIdMapper::GetUserID(uint32_t id, uint32_t* high, uint32_t* low) {
  // Without an id map the answer is "no user id" with kOk; the string map is not asked, since it
  // would refuse the question with an error.
  if (m_idMap == nullptr) {
    NoUserId(high, low);
    return kOk;
  }
  return m_idMap->GetUserID(id, high, low);
}

Error ContextIdMapper::FetchString(uint32_t id, char** text) {
  *text = nullptr;
  // The string map goes first, and its error for an unknown id is passed on, so an id beyond the
  // count fails here but gives null with kOk when only an id map exists.
  if (m_stringMap != nullptr) return m_stringMap->FetchString(id, text);
  if (m_idMap != nullptr) return m_idMap->FetchString(id, text);
  return kOk;
}

Error ContextIdMapper::Archive(BinBlockStreamWriter& writer) {
  return m_idMap != nullptr ? m_idMap->Archive(writer) : kOk;
}

}  // namespace orvex
