#include "platform/containers/cds_hash.h"

#include <cstring>

#include "platform/stream/binblock.h"
#include "platform/stream/byte_order.h"

namespace orvex {

namespace {

// Bytes before the key data: the count and n + 1 offsets.
uint32_t HeaderBytes(uint32_t count) { return 8 + 4 * count; }

}  // namespace

CDSHash::~CDSHash() { m_own->Free(m_bytes); }

Error CDSHash::Create(OOCAllocator& mem, OOCAllocator& own, const BinBlockStreamReader* reader, CDSHash** out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  *out = nullptr;
  if (reader == nullptr) return err_GenerateErrorArg("reader");
  return OOC_CreateObject(mem, out, [&](CDSHash* h) { return h->Init(reader); }, &mem, &own);
}

Error CDSHash::Init(const BinBlockStreamReader* reader) {
  if (reader->HasBlockType() && reader->GetBlockType() != kCDSHashBlockType)
    return err_GenerateErrorDataF("Key table stream has block type 0x%08X", static_cast<unsigned>(reader->GetBlockType()));
  BinBlockSection s;
  VX_TRY(reader->OpenSection(kCDSHashSectionId, 0, kCDSHashVersion, &s));
  const uint8_t* p = s.data;
  const uint32_t size = s.size;
  if (size < 8) return err_GenerateErrorData("Key table too short");
  const uint32_t count = vx_GetU32LE(p);
  if (count > (size - 8) / 4) return err_GenerateErrorData("Key table: key count larger than the section");
  const uint32_t header = HeaderBytes(count);
  if (vx_GetU32LE(p + 4) != 0) return err_GenerateErrorData("Key table: first offset is not 0");
  uint32_t prev = 0;
  for (uint32_t i = 1; i <= count; ++i) {
    uint32_t o = vx_GetU32LE(p + 4 + 4 * i);
    if (o < prev) return err_GenerateErrorDataF("Key table: offset %u decreases", static_cast<unsigned>(i));
    prev = o;
  }
  // prev is the number of key units; they must fill the rest exactly.
  if (static_cast<uint64_t>(prev) * 2 != size - header)
    return err_GenerateErrorData("Key table: key data does not match the section size");
  for (uint32_t u = 0; u < prev; ++u) {
    if (vx_GetU16LE(p + header + 2 * u) == 0)
      return err_GenerateErrorDataF("Key table: key unit %u is 0", static_cast<unsigned>(u));
  }
  VX_TRY(m_own->MallocArray(size, &m_bytes));
  std::memcpy(m_bytes, p, size);
  m_count = count;
  return kOk;
}

uint32_t CDSHash::Offset(uint32_t i) const { return vx_GetU32LE(m_bytes + 4 + 4 * i); }

Error CDSHash::UnhashKey(uint32_t position, uint16_t* key, uint32_t capacity, uint32_t* length) const {
  if (length == nullptr) return err_GenerateErrorArg("length");
  *length = 0;
  if (position >= m_count) return err_GenerateErrorLimit("Key position out of range");
  const uint32_t begin = Offset(position);
  const uint32_t n = Offset(position + 1) - begin;
  *length = n;
  if (key == nullptr) return kOk;
  if (capacity < n) return err_GenerateErrorLimit("Key buffer too small");
  if (n != 0) std::memcpy(key, m_bytes + HeaderBytes(m_count) + 2 * begin, 2 * static_cast<size_t>(n));
  return kOk;
}

Error CDSHash::DecodeKey(uint16_t* key, uint32_t length, uint32_t capacity) const {
  if (key == nullptr) return err_GenerateErrorArg("key");
  if (capacity <= length) return err_GenerateErrorLimit("Key buffer too small");
  for (uint32_t i = 0; i < length; ++i) {
    uint8_t b[2];
    std::memcpy(b, &key[i], 2);
    key[i] = vx_GetU16LE(b);
  }
  key[length] = 0;
  return kOk;
}

Error CDSHash::Archive(BinBlockStreamWriter& writer, const uint16_t* const* keys, const uint32_t* lengths,
                       uint32_t count) {
  if (count != 0 && (keys == nullptr || lengths == nullptr)) return err_GenerateErrorArg("keys");
  uint64_t units = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (lengths[i] != 0 && keys[i] == nullptr) return err_GenerateErrorArg("keys");
    for (uint32_t u = 0; u < lengths[i]; ++u) {
      if (keys[i][u] == 0) return err_GenerateErrorArg("keys");
    }
    units += lengths[i];
  }
  if (8 + 4 * static_cast<uint64_t>(count) + 2 * units > kBinBlockMaxSize)
    return err_GenerateErrorLimit("Key table too large");
  VX_TRY(writer.OpenSection(kCDSHashSectionId, kCDSHashVersion));
  uint8_t word[4];
  vx_PutU32LE(word, count);
  Error e = writer.WriteSection(word, 4);
  uint32_t offset = 0;
  for (uint32_t i = 0; i <= count && !e; ++i) {
    vx_PutU32LE(word, offset);
    e = writer.WriteSection(word, 4);
    if (i < count) offset += lengths[i];
  }
  // Key data in chunks through a small buffer.
  uint8_t chunk[256];
  uint32_t filled = 0;
  for (uint32_t i = 0; i < count && !e; ++i) {
    for (uint32_t u = 0; u < lengths[i] && !e; ++u) {
      vx_PutU16LE(chunk + filled, keys[i][u]);
      filled += 2;
      if (filled == sizeof chunk) {
        e = writer.WriteSection(chunk, filled);
        filled = 0;
      }
    }
  }
  if (!e && filled != 0) e = writer.WriteSection(chunk, filled);
  if (!e) e = writer.CloseSection();
  if (e) writer.DropSection();  // no half-written key table is left open
  return e;
}

}  // namespace orvex
