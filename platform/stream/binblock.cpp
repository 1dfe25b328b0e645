/*
 * Turns the bytes of a block stream into a checked section table and serves lookups from it. Bytes
 * come either from an input stream, read into memory the reader owns, or from a caller's buffer
 * that is only pointed at; both routes end in Parse, which checks the layout once so that later
 * methods can use stored offsets without bounds checks. Sections and dependencies are addressed as
 * offsets from m_bytes, and opened sections point straight into that memory. Nested readers share
 * the parent's bytes and so hold a reference on it. An interrupted reader skips Parse and stays
 * empty.
 */
#include "platform/stream/binblock.h"

#include <cstring>

#include "platform/stream/byte_order.h"
#include "platform/stream/random_reader.h"

namespace orvex {

namespace {

// Reads u32 fields in order from a bounded range; running out returns false.
struct Cursor {
  const uint8_t* base;
  uint32_t pos;
  // pos never passes end, so end - pos cannot wrap. Lengths are compared with that difference
  // because pos + n could overflow for a length taken from the stream.
  uint32_t end;
  // Hands back the offset from base where the n bytes start and steps over them. On failure
  // neither pos nor *at changes.
  bool Take(uint32_t n, uint32_t* at) {
    if (n > end - pos) return false;
    *at = pos;
    pos += n;
    return true;
  }
  bool U32(uint32_t* v) {
    uint32_t at;
    if (!Take(4, &at)) return false;
    *v = vx_GetU32LE(base + at);
    return true;
  }
  // n bytes followed by padding to 4.
  bool Padded(uint32_t n, uint32_t* at) {
    // The unpadded length is tested first; the second test then covers both the rounding wrap and
    // padding that runs past the end. For n = 5, 8 bytes must remain; for n = 0xFFFFFFFD rounding
    // gives 0, which is below n and refused.
    if (n > end - pos) return false;
    uint32_t padded = BinBlock_Padded(n);
    if (padded < n || padded > end - pos) return false;
    *at = pos;
    pos += padded;
    return true;
  }
};

constexpr uint32_t kReadChunk = 64u * 1024u;

}  // namespace

// Example: found 0x00010203 (1.2.3) is accepted for expected 0x00010300 (1.3.0), since 1 == 1 and
// 2 <= 3, but found 1.4.0 is not. A found version with a non-zero top byte is refused outright,
// while the top byte of expected is ignored.
bool BinBlockStreamReader_IsVersionAccepted(uint32_t found, uint32_t expected) {
  uint32_t fMajor = (found >> 16) & 0xFFu, eMajor = (expected >> 16) & 0xFFu;
  uint32_t fMinor = (found >> 8) & 0xFFu, eMinor = (expected >> 8) & 0xFFu;
  if ((found & 0xFF000000u) != 0) return false;
  return fMajor == eMajor && fMinor <= eMinor;
}

// ---- reader

BinBlockStreamReader::~BinBlockStreamReader() {
  // m_bytes is not freed here: it may alias m_owned, a caller's buffer or the parent's memory.
  m_own->Free(m_sections);
  m_own->Free(m_owned);
  // A nested reader's m_bytes lies in the parent's memory, so this reference is what kept those
  // bytes valid until now.
  if (m_parent != nullptr) m_parent->DecRefCount();
}

// Checks the whole layout before the section table is published. The bytes are not copied, so they
// must stay in place for the reader's lifetime. Bytes beyond the CRC are tolerated and left out of
// m_size.
Error BinBlockStreamReader::Parse(const uint8_t* bytes, uint32_t size) {
  // At least 40 bytes, header plus CRC, are needed; this also keeps the subtraction in the content
  // check from wrapping.
  if (size < kBinBlockHeaderSize + 4) return err_GenerateErrorData("Truncated block stream");
  if (vx_GetU32LE(bytes) != kBinBlockMagic) return err_GenerateErrorData("Not a block stream");
  uint32_t content = vx_GetU32LE(bytes + 32);
  if (content > size - kBinBlockHeaderSize - 4)
    return err_GenerateErrorData("Block stream content longer than the stream");
  // Cannot overflow, because content was just bounded by size - 40.
  uint32_t total = kBinBlockHeaderSize + content + 4;
  if (vx_Crc32(0, bytes, total - 4) != vx_GetU32LE(bytes + total - 4))
    return err_GenerateErrorData("Block stream checksum mismatch");
  m_flags = vx_GetU32LE(bytes + 4);
  if ((m_flags & ~kBinBlockFlagHasType) != 0) return err_GenerateErrorData("Unknown block stream flags");
  m_blockType = vx_GetU32LE(bytes + 8);
  m_version = vx_GetU32LE(bytes + 12);
  m_declaredSections = vx_GetU32LE(bytes + 16);
  // A type-less stream is rewritten with these words 0: accepting others
  // would let a rewrite change the stream.
  if ((m_flags & kBinBlockFlagHasType) == 0 && (m_blockType != 0 || m_version != 0 || m_declaredSections != 0))
    return err_GenerateErrorData("Type-less block stream with a block type, version or section count");
  uint32_t nDeps = vx_GetU32LE(bytes + 20);
  uint32_t userSize = vx_GetU32LE(bytes + 24);
  uint32_t nSections = vx_GetU32LE(bytes + 28);

  // The cursor ends where the CRC begins, so no item can reach into the trailer. Its offsets count
  // from the start of the stream, header included.
  Cursor c{bytes, kBinBlockHeaderSize, kBinBlockHeaderSize + content};
  // Each dependency takes at least 8 bytes and each section 12.
  if (nDeps > content / 8) return err_GenerateErrorData("Dependency count does not fit the stream");
  // Only the start is kept; FindDependency and CopyDependenciesTo walk the records again from
  // here.
  m_depsOffset = c.pos;
  for (uint32_t i = 0; i < nDeps; ++i) {
    uint32_t type, len, at;
    if (!c.U32(&type) || !c.U32(&len) || !c.Padded(len, &at))
      return err_GenerateErrorData("Dependency longer than the stream");
    // Texts are handed out and rewritten NUL-terminated.
    if (len != 0 && std::memchr(bytes + at, 0, len) != nullptr)
      return err_GenerateErrorData("Dependency text holds a NUL");
  }
  if (!c.Padded(userSize, &m_userOffset)) return err_GenerateErrorData("User data longer than the stream");
  // Bounds the table allocation by the data present: with 120 bytes left, at most 10 sections can
  // be claimed.
  if (nSections > (c.end - c.pos) / 12) return err_GenerateErrorData("Section count does not fit the stream");
  SectionEntry* entries = nullptr;
  VX_TRY(m_own->MallocArray(nSections, &entries));
  for (uint32_t i = 0; i < nSections; ++i) {
    SectionEntry& e = entries[i];
    if (!c.U32(&e.id) || !c.U32(&e.version) || !c.U32(&e.size) || !c.Padded(e.size, &e.offset)) {
      // The table is still a local here, so each error path must free it; the destructor only
      // knows m_sections.
      m_own->Free(entries);
      return err_GenerateErrorData("Section longer than the stream");
    }
  }
  // Content must be used up exactly, so every content byte belongs to a dependency, the user data
  // or a section.
  if (c.pos != c.end) {
    m_own->Free(entries);
    return err_GenerateErrorData("Unexpected bytes after the last section");
  }
  m_bytes = bytes;
  m_size = total;
  m_nDeps = nDeps;
  m_userSize = userSize;
  m_sections = entries;
  m_nSections = nSections;
  return kOk;
}

// m_owned stays null on this route, which leaves the buffer in the caller's hands. The options
// argument is ignored.
Error BinBlockStreamReader::CreateFromBuffer(OOCAllocator& mem, OOCAllocator& own, const uint8_t* buffer,
                                             uint32_t size, uint32_t, BinBlockStreamReader** out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  *out = nullptr;
  if (buffer == nullptr) return err_GenerateErrorArg("buffer");
  return OOC_CreateObject(
      mem, out, [&](BinBlockStreamReader* r) { return r->Parse(buffer, size); }, &mem, &own);
}

Error BinBlockStreamReader::Create(OOCAllocator& mem, OOCAllocator& own, const StreamIn& stream, uint32_t,
                                   uint32_t* interrupted, BinBlockStreamReader** out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  *out = nullptr;
  if (stream.funcs == nullptr || stream.funcs->pfread == nullptr) return err_GenerateErrorArg("stream");
  return OOC_CreateObject(
      mem, out,
      [&](BinBlockStreamReader* r) -> Error {
        uint8_t header[kBinBlockHeaderSize];
        uint32_t got = 0;
        bool intr = false;
        // The header is read alone first, since its content size tells how many more bytes belong
        // to this stream.
        VX_TRY(stm_Read(stream, header, kBinBlockHeaderSize, &got, &intr));
        if (!intr && got == kBinBlockHeaderSize) {
          if (vx_GetU32LE(header) != kBinBlockMagic) return err_GenerateErrorData("Not a block stream");
          uint32_t content = vx_GetU32LE(header + 32);
          // Keeps the sum below from overflowing and the total within kBinBlockMaxSize.
          if (content > kBinBlockMaxSize - kBinBlockHeaderSize - 4)
            return err_GenerateErrorData("Block stream content too large");
          uint32_t total = kBinBlockHeaderSize + content + 4;
          // Grow with the data that really arrives, so a lying size cannot
          // make us allocate far more than the stream holds.
          uint32_t have = kBinBlockHeaderSize;
          // total is at least 40, so even the smallest buffer has room for the 36 header bytes
          // copied into it.
          uint32_t cap = total < kReadChunk ? total : kReadChunk;
          // The buffer belongs to the reader from the start, so the early error returns below need
          // not free it.
          VX_TRY(own.MallocArray(cap, &r->m_owned));
          std::memcpy(r->m_owned, header, kBinBlockHeaderSize);
          while (have < total && !intr) {
            if (have == cap) {
              // Doubles until the rest fits. For a total of 200000 the capacity goes 65536,
              // 131072, 200000. It never exceeds total, so no bytes after this stream are
              // requested.
              uint32_t next = total - cap < cap ? total : cap * 2;
              VX_TRY(own.ReallocArray(&r->m_owned, next));
              cap = next;
            }
            VX_TRY(stm_Read(stream, r->m_owned + have, cap - have, &got, &intr));
            have += got;
            // A read of zero bytes means no more data is coming; without this exit a short stream
            // would loop forever.
            if (got == 0) break;
          }
          if (!intr && have < total) return err_GenerateErrorData("Truncated block stream");
          if (!intr) return r->Parse(r->m_owned, total);
        }
        // Reached with a short header, or with an interruption in the header or the body; only the
        // short header is an error.
        if (!intr) return err_GenerateErrorData("Truncated block stream");
        // Interrupted: keep nothing, report it.
        own.Free(r->m_owned);
        r->m_owned = nullptr;
        r->m_interrupted = true;
        if (interrupted != nullptr) *interrupted = 1;
        return kOk;
      },
      &mem, &own);
}

// Uses one allocator for both the reader object and its buffers.
Error stm_CreateBinBlockStreamReader(OOCAllocator& mem, const StreamIn& stream, uint32_t options,
                                     uint32_t* interrupted, BinBlockStreamReader** out) {
  return BinBlockStreamReader::Create(mem, mem, stream, options, interrupted, out);
}

// Counts index down over the matches only. With ids 7, 9, 7, Find(7, 1) passes the first 7, skips
// 9 and returns the third entry; Find(7, 2) returns null.
const BinBlockStreamReader::SectionEntry* BinBlockStreamReader::Find(uint32_t id, uint32_t index) const {
  for (uint32_t i = 0; i < m_nSections; ++i) {
    if (m_sections[i].id != id) continue;
    if (index == 0) return &m_sections[i];
    --index;
  }
  return nullptr;
}

uint32_t BinBlockStreamReader::CountSection(uint32_t id) const {
  uint32_t n = 0;
  for (uint32_t i = 0; i < m_nSections; ++i) n += m_sections[i].id == id ? 1 : 0;
  return n;
}

bool BinBlockStreamReader::HasSection(uint32_t id, uint32_t index) const { return Find(id, index) != nullptr; }

Error BinBlockStreamReader::GetSectionAt(uint32_t i, uint32_t* id, uint32_t* version, uint32_t* size) const {
  if (i >= m_nSections) return err_GenerateErrorArg("index");
  if (id != nullptr) *id = m_sections[i].id;
  if (version != nullptr) *version = m_sections[i].version;
  if (size != nullptr) *size = m_sections[i].size;
  return kOk;
}

Error BinBlockStreamReader::FetchSection(OOCAllocator& alloc, uint32_t id, uint32_t index,
                                         uint32_t expectedVersion, uint8_t** buffer, uint32_t* size,
                                         uint32_t* interrupted) const {
  if (buffer == nullptr) return err_GenerateErrorArg("buffer");
  if (size == nullptr) return err_GenerateErrorArg("size");
  *buffer = nullptr;
  *size = 0;
  // Interruption counts as success here, unlike in OpenSection, so callers must look at
  // *interrupted or the null buffer.
  if (m_interrupted) {
    if (interrupted != nullptr) *interrupted = 1;
    return kOk;
  }
  // A whole-section copy stands for the one section of its id.
  if (CountSection(id) > 1) return kOk;
  // At most one section has this id by now, so any index other than 0 finds nothing and ends as an
  // absent section.
  const SectionEntry* e = Find(id, index);
  if (e == nullptr) return kOk;
  if (expectedVersion != kBinBlockAnyVersion && !BinBlockStreamReader_IsVersionAccepted(e->version, expectedVersion))
    return err_GenerateErrorVersion(expectedVersion, e->version);
  uint8_t* p = nullptr;
  // The outputs are set only after the copy, so a failed allocation leaves them null and 0. The
  // copy does not depend on the reader's lifetime.
  VX_TRY(alloc.MallocArray(e->size, &p));
  if (e->size != 0) std::memcpy(p, m_bytes + e->offset, e->size);
  *buffer = p;
  *size = e->size;
  return kOk;
}

// Repeated ids are fine here, as index picks the occurrence. On any error after the reset, *out is
// an empty section.
Error BinBlockStreamReader::OpenSection(uint32_t id, uint32_t index, uint32_t expectedVersion,
                                        BinBlockSection* out, uint32_t* interrupted) const {
  if (out == nullptr) return err_GenerateErrorArg("out");
  *out = BinBlockSection();
  if (m_interrupted) {
    if (interrupted != nullptr) *interrupted = 1;
    return err_GenerateErrorData("Block stream was interrupted");
  }
  const SectionEntry* e = Find(id, index);
  if (e == nullptr) return err_GenerateErrorDataF("Missing section 0x%08X", static_cast<unsigned>(id));
  if (expectedVersion != kBinBlockAnyVersion && !BinBlockStreamReader_IsVersionAccepted(e->version, expectedVersion))
    return err_GenerateErrorVersion(expectedVersion, e->version);
  out->id = id;
  out->version = e->version;
  // Points into the reader's memory without taking a reference, so the section must not be used
  // once those bytes are gone.
  out->data = m_bytes + e->offset;
  out->size = e->size;
  out->pos = 0;
  return kOk;
}

// Relies on pos <= size, which it preserves. With size 10 and pos 8, asking for 4 copies 2 and
// sets *got to 2; the next call gives 0.
void BinBlockStreamReader::ReadSection(BinBlockSection& s, void* dst, uint32_t n, uint32_t* got) {
  uint32_t left = s.size - s.pos;
  uint32_t k = n < left ? n : left;
  if (k != 0) std::memcpy(dst, s.data + s.pos, k);
  s.pos += k;
  *got = k;
}

Error BinBlockStreamReader::ReadSectionExact(BinBlockSection& s, void* dst, uint32_t n) {
  // Tested before copying, so a failure leaves both dst and the read position untouched.
  if (n > s.size - s.pos) return err_GenerateErrorData("Section too short");
  uint32_t got;
  ReadSection(s, dst, n, &got);
  return kOk;
}

Error BinBlockStreamReader::CloseSection(const BinBlockSection& s) {
  // Up to 3 unread bytes pass as possible padding; 4 or more are an error.
  if (s.size - s.pos >= kBinBlockPaddingUnit) return err_GenerateErrorData("Section has unread data");
  return kOk;
}

Error BinBlockStreamReader::OpenNestedReader(uint32_t id, uint32_t index, BinBlockStreamReader** out,
                                             uint32_t* version) const {
  if (out == nullptr) return err_GenerateErrorArg("out");
  *out = nullptr;
  BinBlockSection s;
  VX_TRY(OpenSection(id, index, kBinBlockAnyVersion, &s));
  // A reader at depth 63 may still open a child at depth 64, but that child can open none.
  if (m_depth >= kBinBlockMaxNestingDepth) return err_GenerateErrorData("Block streams nested too deeply");
  OOCAllocator& mem = *RefAllocator();
  // Runs the full Parse on the section's bytes, with its own CRC check, and does not copy them.
  VX_TRY(CreateFromBuffer(mem, *m_own, s.data, s.size, 0, out));
  auto* self = const_cast<BinBlockStreamReader*>(this);
  // Taken only after the child was made, so a failed open leaves the count unchanged. The child's
  // destructor gives it back.
  self->IncRefCount();
  (*out)->m_parent = self;
  (*out)->m_depth = m_depth + 1;
  if (version != nullptr) *version = s.version;
  return kOk;
}

Error BinBlockStreamReader::OpenRandomReader(uint32_t id, uint32_t index, RandomReader** out,
                                             uint32_t* version) const {
  if (out == nullptr) return err_GenerateErrorArg("out");
  *out = nullptr;
  BinBlockSection s;
  VX_TRY(OpenSection(id, index, kBinBlockAnyVersion, &s));
  DataSectionRandomReader* r = nullptr;
  // Passes this reader along as the keeper of the memory, because the section bytes are not copied
  // here.
  VX_TRY(DataSectionRandomReader::CreateOverMemory(*RefAllocator(), s.data, s.size,
                                                   const_cast<BinBlockStreamReader*>(this), &r));
  *out = r;
  if (version != nullptr) *version = s.version;
  return kOk;
}

// The first record of a type wins if the type occurs twice. The text returned is in place and not
// NUL-terminated, so callers must use *len.
bool BinBlockStreamReader::FindDependency(uint32_t streamType, const uint8_t** text, uint32_t* len) const {
  uint32_t pos = m_depsOffset;
  for (uint32_t i = 0; i < m_nDeps; ++i) {  // the layout was checked by Parse
    uint32_t type = vx_GetU32LE(m_bytes + pos);
    uint32_t n = vx_GetU32LE(m_bytes + pos + 4);
    if (type == streamType) {
      *text = m_bytes + pos + 8;
      *len = n;
      return true;
    }
    // Steps over type, length and padded text: a 5-byte text takes 8 + 8 = 16 bytes.
    pos += 8 + BinBlock_Padded(n);
  }
  return false;
}

Error BinBlockStreamReader::CheckDependency(uint32_t streamType, const char* text) const {
  if (text == nullptr) return err_GenerateErrorArg("text");
  const uint8_t* stored;
  uint32_t len;
  if (!FindDependency(streamType, &stored, &len))
    return err_GenerateErrorDataF("Stream has no dependency on type 0x%08X", static_cast<unsigned>(streamType));
  size_t n = std::strlen(text);
  // Lengths are compared first, so memcmp stays inside both texts and a mere prefix does not
  // match.
  if (n != len || std::memcmp(stored, text, n) != 0)
    return err_GenerateErrorDataF("Stream dependency on type 0x%08X does not match",
                                  static_cast<unsigned>(streamType));
  return kOk;
}

Error BinBlockStreamReader::FetchDependency(OOCAllocator& alloc, uint32_t streamType, char** text) const {
  if (text == nullptr) return err_GenerateErrorArg("text");
  *text = nullptr;
  const uint8_t* stored;
  uint32_t len;
  if (!FindDependency(streamType, &stored, &len)) return kOk;
  char* p = nullptr;
  // Widened before adding 1, so the room for the NUL is not computed in 32 bits.
  VX_TRY(alloc.MallocArray(static_cast<size_t>(len) + 1, &p));
  std::memcpy(p, stored, len);
  p[len] = '\0';
  *text = p;
  return kOk;
}

void BinBlockStreamReader::BorrowUserData(const uint8_t** data, uint32_t* size) const {
  *data = m_userSize != 0 ? m_bytes + m_userOffset : nullptr;
  *size = m_userSize;
}

void BinBlockStreamReader::BorrowStreamBytes(const uint8_t** data, uint32_t* size) const {
  *data = m_bytes;
  *size = m_size;
}

Error BinBlockStreamReader::BorrowSectionAt(uint32_t i, BinBlockSection* out) const {
  if (out == nullptr) return err_GenerateErrorArg("out");
  // Also covers an interrupted reader, whose section count is 0. No version is checked here; the
  // caller gets the stored one.
  if (i >= m_nSections) return err_GenerateErrorArg("index");
  const SectionEntry& e = m_sections[i];
  *out = BinBlockSection();
  out->id = e.id;
  out->version = e.version;
  out->data = m_bytes + e.offset;
  out->size = e.size;
  return kOk;
}

Error BinBlockStreamReader::CopyDependenciesTo(BinBlockStreamWriter& writer) const {
  // Returns before touching the writer, so dependencies already recorded there stay when this
  // stream has none.
  if (m_nDeps == 0) return kOk;
  uint32_t* types = nullptr;
  char** texts = nullptr;
  Error e = m_own->CallocArray(m_nDeps, &types);
  // Zeroed so that, if a text allocation fails midway, the slots not reached hold null instead of
  // stray pointers when the cleanup loop runs.
  if (!e) e = m_own->CallocArray(m_nDeps, &texts);
  uint32_t pos = m_depsOffset;
  for (uint32_t i = 0; i < m_nDeps && !e; ++i) {
    types[i] = vx_GetU32LE(m_bytes + pos);
    uint32_t n = vx_GetU32LE(m_bytes + pos + 4);
    e = m_own->MallocArray(static_cast<size_t>(n) + 1, &texts[i]);
    if (e) break;
    std::memcpy(texts[i], m_bytes + pos + 8, n);
    texts[i][n] = '\0';
    pos += 8 + BinBlock_Padded(n);
  }
  if (!e) e = writer.AddDependencies(types, texts, m_nDeps);
  // Runs on success and failure alike; texts itself is null when either array allocation failed.
  for (uint32_t i = 0; texts != nullptr && i < m_nDeps; ++i) m_own->Free(texts[i]);
  m_own->Free(texts);
  m_own->Free(types);
  return e;
}

}  // namespace orvex
