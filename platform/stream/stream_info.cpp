/*
 * Answers questions about a stored block stream and can write it out again, all through one reader
 * it holds a reference on. The queries and checks pass on or compare what that reader reports.
 * Write drives a new writer through header, dependencies, user data and sections in that order,
 * asking the virtual hooks for each section whether to copy it or fetch other bytes. The base
 * hooks report no change, so a plain rewrite copies the sections as stored.
 */
#include "platform/stream/stream_info.h"

#include <cstring>

#include "platform/stream/byte_order.h"

namespace orvex {

StreamInfo::StreamInfo(OOCAllocator* mem, OOCAllocator* own, BinBlockStreamReader* reader)
    : OrvexObject(mem), m_own(own), m_reader(reader) {
  m_reader->IncRefCount();
}

StreamInfo::~StreamInfo() { m_reader->DecRefCount(); }

Error StreamInfo::Create(OOCAllocator& mem, OOCAllocator& own, BinBlockStreamReader* reader, StreamInfo** out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  *out = nullptr;
  // Checked here because the constructor uses the reader at once to take its reference.
  if (reader == nullptr) return err_GenerateErrorArg("reader");
  return OOC_NewObject(mem, out, &mem, &own, reader);
}

Error StreamInfo::GetType(uint32_t* type) {
  if (type == nullptr) return err_GenerateErrorArg("type");
  *type = m_reader->GetBlockType();
  return kOk;
}

Error StreamInfo::GetVersion(uint32_t* version, uint32_t* incompatible) {
  if (version == nullptr) return err_GenerateErrorArg("version");
  if (incompatible == nullptr) return err_GenerateErrorArg("incompatible");
  *version = m_reader->GetVersion();
  *incompatible = 0;
  return kOk;
}

Error StreamInfo::_GetNbrSections(uint16_t* count) {
  if (count == nullptr) return err_GenerateErrorArg("count");
  uint32_t n = m_reader->GetNbrSections();
  // Without this limit the cast would turn 65536 sections into 0.
  if (n > 0xFFFFu) return err_GenerateErrorLimit("More than 65535 sections");
  *count = static_cast<uint16_t>(n);
  return kOk;
}

bool StreamInfo::IsDataSectionChanged(uint32_t) { return false; }

Error StreamInfo::FetchDataSectionBuffer(uint32_t, const uint8_t** buffer, uint32_t* size) {
  if (buffer != nullptr) *buffer = nullptr;
  if (size != nullptr) *size = 0;
  return kOk;
}

void StreamInfo::ReturnDataSectionBuffer(uint32_t, const uint8_t*) {}

Error StreamInfo::CheckCRC() const {
  const uint8_t* bytes;
  uint32_t size;
  m_reader->BorrowStreamBytes(&bytes, &size);
  // The last four bytes hold the CRC of everything before them, in little-endian order. The size
  // test must come first, as size - 4 would wrap for a shorter stream.
  if (bytes == nullptr || size < 4 || vx_Crc32(0, bytes, size - 4) != vx_GetU32LE(bytes + size - 4))
    return err_GenerateErrorData("Block stream checksum mismatch");
  return kOk;
}

Error StreamInfo::CheckDependency(uint32_t streamType, const char* text) const {
  return m_reader->CheckDependency(streamType, text);
}

Error StreamInfo::CheckUserData(const void* data, uint32_t size) const {
  if (size != 0 && data == nullptr) return err_GenerateErrorArg("data");
  const uint8_t* stored;
  uint32_t n;
  m_reader->BorrowUserData(&stored, &n);
  // Sizes are compared first, so memcmp stays within both buffers. Size 0 matches only a stream
  // without user data, and memcmp is then skipped, as data may be null.
  if (n != size || (size != 0 && std::memcmp(stored, data, size) != 0))
    return err_GenerateErrorData("User data of the stream does not match");
  return kOk;
}

Error StreamInfo::Write(const StreamOut& out) {
  BinBlockStreamReader& r = *m_reader;
  OOCAllocator& mem = *RefAllocator();
  BinBlockStreamWriter* w = nullptr;
  if (r.HasBlockType()) {
    VX_TRY(BinBlockStreamWriter::Create(mem, *m_own, out, r.GetBlockType(), r.GetVersion(),
                                        r.GetDeclaredSectionCount(), 0, &w));
  } else {
    VX_TRY(BinBlockStreamWriter::CreateTypeLess(mem, *m_own, out, 0, &w));
  }
  // From here on errors are collected in e instead of returned, because the writer must still be
  // finished or abandoned and then released.
  Error e = r.CopyDependenciesTo(*w);
  const uint8_t* user;
  uint32_t userSize;
  r.BorrowUserData(&user, &userSize);
  if (!e) e = w->SetUserData(user, userSize);
  for (uint32_t i = 0; i < r.GetNbrSections() && !e; ++i) {
    BinBlockSection s;
    e = r.BorrowSectionAt(i, &s);
    if (e) break;
    if (IsDataSectionChanged(s.id)) {
      const uint8_t* buf = nullptr;
      uint32_t size = 0;
      e = FetchDataSectionBuffer(s.id, &buf, &size);
      if (!e) e = w->WriteWholeSection(s.id, s.version, buf, size);
      // Runs even when the fetch or the write failed, so a buffer that was handed out goes back
      // exactly once.
      if (buf != nullptr) ReturnDataSectionBuffer(s.id, buf);
    } else {
      e = w->WriteWholeSection(s.id, s.version, s.data, s.size);
    }
  }
  // The first error skips the remaining steps and ends here in Abandon; Finish is reached only
  // when every section was written.
  if (!e) e = w->Finish();
  else w->Abandon();
  w->DecRefCount();
  return e;
}

}  // namespace orvex
