/*
 * Keeps two tables indexed by a dense id, one of 32-bit values and one of strings, and reads and
 * writes their stored forms. Removal takes two steps: InvalidateID marks an entry and leaves the
 * other ids alone, then Compact closes the gaps and moves later ids down, so ids held elsewhere
 * are stale after it. The value map marks removals in a bit array beside its values, the string
 * map with a null slot. Loading pulls bytes through SectionData; the string reader goes chunk by
 * chunk and hands each string to MergeFromBuffer.
 */
#include "context/id_maps.h"

#include <cstring>

#include "platform/stream/byte_order.h"

namespace orvex {

// Chunks are lent slices of the section, not copies, and the last may be short: 10000 bytes read
// from position 0 in chunks of 4096 give 4096, 4096 and 1808, then false.
bool SectionData::NextChunk(const uint8_t** p, uint32_t* len) {
  uint32_t left = section.size - section.pos;
  uint32_t n = left < chunkSize ? left : chunkSize;
  *p = section.data + section.pos;
  *len = n;
  section.pos += n;
  return n != 0;
}

// ---------------------------------------------------------------- id to id

ModifiableID2IDMap::~ModifiableID2IDMap() {
  m_alloc->Free(m_values);
  m_alloc->Free(m_invalid);
}

Error ModifiableID2IDMap::Create(OOCAllocator& mem, OOCAllocator& own, ModifiableID2IDMap** out) {
  return OOC_NewObject(mem, out, &own);
}

Error ModifiableID2IDMap::CreateFromStreamInterruptible(OOCAllocator& alloc, SectionData& section,
                                                        ModifiableID2IDMap** out, uint32_t* interrupted) {
  *out = nullptr;
  // Tested before the size, so an interrupted source that delivered nothing is no data error.
  if (section.interrupted) {
    *interrupted = 1;
    return kOk;
  }
  if (section.Size() < 4) return err_GenerateErrorData("size of initial buffer too small");
  return CreateFromStream(alloc, alloc, section, out);
}

Error ModifiableID2IDMap::CreateFromStream(OOCAllocator& mem, OOCAllocator& own, SectionData& section,
                                           ModifiableID2IDMap** out) {
  ModifiableID2IDMap* map = nullptr;
  VX_TRY(Create(mem, own, &map));
  const uint32_t count = section.Size() / 4;
  if (count != 0) {
    Error e = map->Reserve((count + 7u) & ~7u);
    if (e) {
      Delete(mem, map);
      return e;
    }
    for (uint32_t i = 0; i < count; ++i) map->m_values[i] = vx_GetU32LE(section.Bytes() + 4 * i);
    map->m_count = count;
  }
  *out = map;
  return kOk;
}

bool ModifiableID2IDMap::Lookup(uint32_t id, uint32_t* value) const {
  if (id >= m_count) return false;
  *value = m_values[id];
  return true;
}

// Never shrinks. Each new pointer is stored as soon as its own reallocation succeeds, and
// m_capacity last: if the bit array cannot grow, m_values already names the larger block while the
// old capacity still describes what both arrays can hold.
Error ModifiableID2IDMap::Reserve(uint32_t capacity) {
  if (capacity <= m_capacity) return kOk;
  uint32_t* values = m_values;
  VX_TRY(m_alloc->ReallocArray(&values, capacity));
  m_values = values;
  uint8_t* bits = m_invalid;
  VX_TRY(m_alloc->ReallocArray(&bits, BitBytes(capacity)));
  // BitBytes(0) is 1 although no array exists yet, hence the test for null. Going from 128 to 256
  // slots takes the bits from 17 to 33 bytes and clears the 16 new ones, so fresh ids start out
  // valid.
  const uint32_t oldBytes = m_invalid == nullptr ? 0 : BitBytes(m_capacity);
  std::memset(bits + oldBytes, 0, BitBytes(capacity) - oldBytes);
  m_invalid = bits;
  m_capacity = capacity;
  return kOk;
}

Error ModifiableID2IDMap::Archive(BinBlockStreamWriter& writer) const {
  if (m_count == 0) return kOk;
  uint8_t* buffer = nullptr;
  VX_TRY(m_alloc->MallocArray(static_cast<size_t>(m_count) * 4, &buffer));
  for (uint32_t i = 0; i < m_count; ++i) vx_PutU32LE(buffer + 4 * i, m_values[i]);
  Error e = writer.WriteSection(buffer, m_count * 4);
  m_alloc->Free(buffer);
  return e;
}

Error ModifiableID2IDMap::MergeFromBuffer(const uint8_t* buffer, uint32_t size) {
  const uint32_t m = size / 4;
  if (m == 0) return kOk;
  // The room is added to the capacity, not to the count, so spare slots stay spare: with capacity
  // 128 and 10 ids, merging 5 values makes 136 slots. The sum is taken in 64 bits so that it
  // cannot wrap before the limit is tested.
  const uint64_t wanted = static_cast<uint64_t>(m_capacity) + ((m + 7ull) & ~7ull);
  if (wanted > UINT32_MAX / 4) return err_GenerateErrorResource();
  VX_TRY(Reserve(static_cast<uint32_t>(wanted)));
  for (uint32_t i = 0; i < m; ++i) m_values[m_count + i] = vx_GetU32LE(buffer + 4 * i);
  m_count += m;
  return kOk;
}

Error ModifiableID2IDMap::AddID(uint32_t value) {
  if (m_count == m_capacity) {
    if (m_capacity > UINT32_MAX / 4 - m_growthDelta) return err_GenerateErrorResource();
    VX_TRY(Reserve(m_capacity + m_growthDelta));
  }
  m_values[m_count++] = value;
  return kOk;
}

void ModifiableID2IDMap::SetIndexGrowthDelta(uint32_t delta) {
  delta = (delta + 7u) & ~7u;
  m_growthDelta = delta < kDefaultGrowthDelta ? kDefaultGrowthDelta : delta;
}

void ModifiableID2IDMap::InvalidateID(uint32_t id) {
  // The highest bit of a byte stands for its lowest id: id 10 is bit 0x20 of byte 1. IsInvalid and
  // Compact use the same order. Ignoring ids at or above the count keeps their bits zero, so an id
  // appended later does not start out invalid.
  if (id < m_count) m_invalid[id / 8] |= static_cast<uint8_t>(0x80u >> (id % 8));
}

bool ModifiableID2IDMap::IsInvalid(uint32_t id) const {
  return id < m_count && (m_invalid[id / 8] & (0x80u >> (id % 8))) != 0;
}

// Moves the survivors down in place; write never passes id, so no value is overwritten before it
// is read. With 10 ids of which 1 and 8 are invalid, the values of 0, 2 to 7 and 9 end up at ids 0
// to 7. An error can only come from the later shrinking, when the ids are already compacted.
Error ModifiableID2IDMap::Compact() {
  if (m_count == 0) return kOk;
  const uint32_t lastByte = (m_count - 1) / 8;
  uint32_t first = 0;
  while (first <= lastByte && m_invalid[first] == 0) ++first;
  if (first > lastByte) return kOk;
  uint32_t write = first * 8;
  for (uint32_t b = first; b <= lastByte; ++b) {
    for (uint32_t bit = 0; bit < 8; ++bit) {
      const uint32_t id = b * 8 + bit;
      if (id >= m_count) break;
      if ((m_invalid[b] & (0x80u >> bit)) == 0) m_values[write++] = m_values[id];
    }
    m_invalid[b] = 0;
  }
  m_count = write;
  if (m_count == 0) {
    m_alloc->Free(m_values);
    m_alloc->Free(m_invalid);
    m_values = nullptr;
    m_invalid = nullptr;
    m_capacity = 0;
    return kOk;
  }
  const uint32_t rounded = (m_count + 7u) & ~7u;
  // Shrinks only when more than 256 slots beyond the rounded count are spare, and then leaves 128,
  // so small changes in size do not reallocate each time. With 10 ids in 1000 slots, 144 slots
  // remain.
  if (static_cast<uint64_t>(rounded) + 256 < m_capacity) {
    const uint32_t capacity = rounded + 128;
    uint32_t* values = m_values;
    // A new zeroed array can replace the old bits because all marks are cleared by now. It is
    // allocated first, so if either step fails the map keeps its old arrays and capacity.
    uint8_t* bits = nullptr;
    VX_TRY(m_alloc->CallocArray(BitBytes(capacity), &bits));
    Error e = m_alloc->ReallocArray(&values, capacity);
    if (e) {
      m_alloc->Free(bits);
      return e;
    }
    m_values = values;
    m_alloc->Free(m_invalid);
    m_invalid = bits;
    m_capacity = capacity;
  }
  return kOk;
}

// ------------------------------------------------------------ id to string

ModifiableID2StringMap::ModifiableID2StringMap(OOCAllocator* alloc) : m_alloc(alloc) {
  fastallo_Init(&m_pool, alloc, kPoolChunkBytes);
}

// Only strings too long for the pool are freed one by one; the others go with the pool.
// Terminating it comes last because the loop still reads the pooled strings to learn their length.
ModifiableID2StringMap::~ModifiableID2StringMap() {
  for (uint32_t i = 0; i < m_count; ++i)
    if (m_strings[i] != nullptr && std::strlen(m_strings[i]) + 1 > kPooledStringBytes) m_alloc->Free(m_strings[i]);
  m_alloc->Free(m_strings);
  fastallo_Terminate(&m_pool);
}

Error ModifiableID2StringMap::Create(OOCAllocator& mem, OOCAllocator& own, ModifiableID2StringMap** out) {
  return OOC_NewObject(mem, out, &own);
}

// The length alone decides where a string lives, and no flag records it: later code works it out
// again with strlen. So the text must hold no zero byte before length. AddBytes has already
// refused lengths for which length + 1 would wrap.
Error ModifiableID2StringMap::CopyString(const char* text, uint32_t length, char** out) {
  *out = nullptr;
  char* s = nullptr;
  if (length + 1 <= kPooledStringBytes) {
    const uint32_t words = (length + 4) / 4;
    void*& head = m_pool.freeLists[words];
    if (head != nullptr) {
      s = static_cast<char*>(head);
      std::memcpy(&head, s, sizeof(void*));
    } else {
      Error e;
      s = static_cast<char*>(fastallo_AllocateMemoryFromChunk(&m_pool, words, &e));
      if (s == nullptr) return e ? e : err_GenerateErrorInternal();
    }
  } else {
    VX_TRY(m_alloc->MallocArray(static_cast<size_t>(length) + 1, &s));
  }
  std::memcpy(s, text, length);
  s[length] = '\0';
  *out = s;
  return kOk;
}

void ModifiableID2StringMap::ReleaseString(char* s) {
  const size_t length = std::strlen(s);
  if (length + 1 > kPooledStringBytes) {
    m_alloc->Free(s);
    return;
  }
  void*& head = m_pool.freeLists[(length + 4) / 4];
  std::memcpy(s, &head, sizeof(void*));
  head = s;
}

bool ModifiableID2StringMap::IsPooled(uint32_t id) const {
  const char* s = MapID(id);
  return s != nullptr && std::strlen(s) + 1 <= kPooledStringBytes;
}

Error ModifiableID2StringMap::Grow(uint32_t needed) {
  if (needed <= m_capacity) return kOk;
  uint32_t capacity = m_capacity + m_growthDelta;
  // A request beyond one delta is met exactly: an empty map with delta 100 gets 100 slots for 1 id
  // and 250 for 250. The test also catches a sum that wrapped, since that is below needed.
  if (capacity < needed) capacity = needed;
  char** strings = m_strings;
  VX_TRY(m_alloc->ReallocArray(&strings, capacity));
  m_strings = strings;
  m_capacity = capacity;
  return kOk;
}

Error ModifiableID2StringMap::AddBytes(const char* text, uint32_t length) {
  if (m_count == UINT32_MAX || length >= UINT32_MAX - m_byteTotal) return err_GenerateErrorResource();
  VX_TRY(Grow(m_count + 1));
  char* s = nullptr;
  VX_TRY(CopyString(text, length, &s));
  m_strings[m_count++] = s;
  m_byteTotal += length + 1;
  return kOk;
}

Error ModifiableID2StringMap::AddWord(const char* text) {
  if (text == nullptr) return err_GenerateErrorArg("text");
  const size_t length = std::strlen(text);
  if (length >= UINT32_MAX) return err_GenerateErrorResource();
  return AddBytes(text, static_cast<uint32_t>(length));
}

void ModifiableID2StringMap::InvalidateID(uint32_t id) {
  if (id >= m_count || m_strings[id] == nullptr) return;
  // The total is reduced while the text is still readable, as ReleaseString gives the block away.
  // The slot stays as null and the ids above it do not move until Compact; a second call does
  // nothing.
  m_byteTotal -= static_cast<uint32_t>(std::strlen(m_strings[id])) + 1;
  ReleaseString(m_strings[id]);
  m_strings[id] = nullptr;
}

Error ModifiableID2StringMap::Compact() {
  uint32_t write = 0;
  for (uint32_t i = 0; i < m_count; ++i)
    if (m_strings[i] != nullptr) m_strings[write++] = m_strings[i];
  m_count = write;
  if (m_capacity - m_count > 200) {
    char** strings = m_strings;
    VX_TRY(m_alloc->ReallocArray(&strings, m_count + 100));
    m_strings = strings;
    m_capacity = m_count + 100;
  }
  return kOk;
}

Error ModifiableID2StringMap::Archive(BinBlockStreamWriter& writer) const {
  for (uint32_t i = 0; i < m_count; ++i)
    if (m_strings[i] == nullptr) return err_GenerateErrorInternal();
  uint8_t* buffer = nullptr;
  // The byte total is exactly what the loop copies, plus 4 for the count: strings of 1 and 2
  // letters take 4 + 2 + 3 = 9 bytes. An empty map still writes its count.
  const size_t size = static_cast<size_t>(m_byteTotal) + 4;
  VX_TRY(m_alloc->MallocArray(size, &buffer));
  vx_PutU32LE(buffer, m_count);
  size_t at = 4;
  for (uint32_t i = 0; i < m_count; ++i) {
    const size_t n = std::strlen(m_strings[i]) + 1;
    std::memcpy(buffer + at, m_strings[i], n);
    at += n;
  }
  Error e = writer.WriteSection(buffer, static_cast<uint32_t>(size));
  m_alloc->Free(buffer);
  return e;
}

Error ModifiableID2StringMap::MergeFromBuffer(const uint8_t* buffer, uint32_t size, uint32_t count) {
  // Every string takes at least its terminator.
  if (count > size) return err_GenerateErrorData("String section ends before its count of strings");
  // With the delta at count or more, the first growth makes room for the whole batch.
  SetIndexGrowthDelta(count);
  uint32_t at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const void* zero = at < size ? std::memchr(buffer + at, 0, size - at) : nullptr;
    if (zero == nullptr) return err_GenerateErrorData("String section ends before its count of strings");
    const uint32_t length = static_cast<uint32_t>(static_cast<const uint8_t*>(zero) - (buffer + at));
    VX_TRY(AddBytes(reinterpret_cast<const char*>(buffer + at), length));
    at += length + 1;
  }
  return kOk;
}

namespace {

// Reads the strings of a chunked section into an empty map.
Error ReadStrings(ModifiableID2StringMap& map, SectionData& section, uint32_t* interrupted, OOCAllocator& alloc) {
  const uint8_t* chunk = nullptr;
  uint32_t len = 0;
  section.NextChunk(&chunk, &len);
  if (section.interrupted) {
    *interrupted = 1;
    return kOk;
  }
  if (len < 4) return err_GenerateErrorData("String data cannot be smaller than 4 bytes.");
  const uint32_t n = vx_GetU32LE(chunk);
  if (n == 0) return kOk;
  // Every string takes at least its terminator.
  if (n > section.Size() - 4) return err_GenerateErrorData("String section ends before its count of strings");
  VX_TRY(map.Reserve(n));
  uint32_t pos = 4;
  char* kept = nullptr;  // bytes of a string cut by a chunk boundary
  Error e;
  while (map.GetNbrIDs() < n) {
    if (pos == len) {
      if (!section.NextChunk(&chunk, &len)) break;
      if (section.interrupted) {
        *interrupted = 1;
        return kOk;
      }
      pos = 0;
    }
    const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(chunk + pos, 0, len - pos));
    if (zero != nullptr) {
      VX_TRY(map.MergeFromBuffer(chunk + pos, static_cast<uint32_t>(zero - chunk) - pos + 1, 1));
      pos = static_cast<uint32_t>(zero - chunk) + 1;
      continue;
    }
    // The string goes on in the next chunk, and must end there.
    const uint32_t head = len - pos;
    // NextChunk replaces chunk and len, so the head is set aside first. With chunks of 8 bytes,
    // the count and the first 4 letters of a 5-letter string fill the first chunk: head is 4, tail
    // is 1, whole takes 6 bytes and reading goes on at pos 2.
    VX_TRY(alloc.MallocArray(head, &kept));
    std::memcpy(kept, chunk + pos, head);
    const bool more = section.NextChunk(&chunk, &len);
    if (section.interrupted) {
      alloc.Free(kept);
      *interrupted = 1;
      return kOk;
    }
    zero = more ? static_cast<const uint8_t*>(std::memchr(chunk, 0, len)) : nullptr;
    if (zero == nullptr) {
      alloc.Free(kept);
      return more ? err_GenerateErrorData("String section contains too long word")
                  : err_GenerateErrorData("String section ends before its count of strings");
    }
    const uint32_t tail = static_cast<uint32_t>(zero - chunk);
    char* whole = nullptr;
    e = alloc.MallocArray(static_cast<size_t>(head) + tail + 1, &whole);
    if (!e) {
      std::memcpy(whole, kept, head);
      std::memcpy(whole + head, chunk, tail + 1);
      e = map.MergeFromBuffer(reinterpret_cast<const uint8_t*>(whole), head + tail + 1, 1);
      alloc.Free(whole);
    }
    alloc.Free(kept);
    kept = nullptr;
    VX_TRY(e);
    pos = tail + 1;
  }
  if (map.GetNbrIDs() < n) return err_GenerateErrorData("String section ends before its count of strings");
  return kOk;
}

}  // namespace

Error ModifiableID2StringMap::CreateFromStreamInterruptible(OOCAllocator& alloc, SectionData& section,
                                                            ModifiableID2StringMap** out, uint32_t* interrupted) {
  *out = nullptr;
  ModifiableID2StringMap* map = nullptr;
  VX_TRY(Create(alloc, alloc, &map));
  uint32_t cut = 0;
  Error e = ReadStrings(*map, section, &cut, alloc);
  // An interrupted read returns success, so cut has to be tested beside the error, or a partial
  // map would be handed out.
  if (e || cut) {
    Delete(alloc, map);
    if (cut) *interrupted = 1;
    return e;
  }
  map->SetIndexGrowthDelta(kDefaultGrowthDelta);
  *out = map;
  return kOk;
}

Error ModifiableID2StringMap::CreateFromStream(OOCAllocator& mem, OOCAllocator& own, SectionData& section,
                                               ModifiableID2StringMap** out) {
  *out = nullptr;
  ModifiableID2StringMap* map = nullptr;
  VX_TRY(Create(mem, own, &map));
  uint32_t cut = 0;
  Error e = ReadStrings(*map, section, &cut, own);
  if (!e && cut) e = stm_ErrorNotInterruptible();
  if (e) {
    Delete(mem, map);
    return e;
  }
  map->SetIndexGrowthDelta(kDefaultGrowthDelta);
  *out = map;
  return kOk;
}

}  // namespace orvex
