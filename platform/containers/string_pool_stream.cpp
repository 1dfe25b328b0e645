// String pools in block streams: reading a pool from a string-pool stream,
// directly or nested in a section, and writing one.
#include "platform/containers/string_pool.h"
#include "platform/stream/binblock.h"

namespace orvex {

// The strings are copied out of the section's data, so the pool does not need the reader
// afterwards.
Error StringPool::Create(OOCAllocator& mem, OOCAllocator& own, const BinBlockStreamReader& reader,
                         StringPool** out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  *out = nullptr;
  BinBlockSection s;
  VX_TRY(reader.OpenSection(kStringPoolArchiveSectionId, 0, kStringPoolArchiveVersion, &s));
  return CreateFromBuffer(mem, own, s.data, s.size, out);
}

Error StringPool::CreateFromStreamInterruptible(OOCAllocator& mem, OOCAllocator& own,
                                                const BinBlockStreamReader& reader, uint32_t sectionId,
                                                uint32_t* interrupted, StringPool** out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  *out = nullptr;
  // Tested before the section lookup, so an interrupted reader is not reported as a missing
  // section. *interrupted is never set to 0 here; the caller must do that beforehand.
  if (reader.WasInterrupted()) {
    if (interrupted != nullptr) *interrupted = 1;
    return kOk;
  }
  if (!reader.HasSection(sectionId))
    return err_GenerateErrorDataF("Missing string pool section 0x%08X", static_cast<unsigned>(sectionId));
  BinBlockStreamReader* nested = nullptr;
  uint32_t version = 0;
  VX_TRY(reader.OpenNestedReader(sectionId, 0, &nested, &version));
  Error e = Create(mem, own, *nested, out);
  // Released whether Create succeeded or not, which is why its error is kept in e instead of using
  // VX_TRY.
  nested->DecRefCount();
  return e;
}

Error StringPool::ArchiveToStream(BinBlockStreamWriter& writer) {
  uint8_t* bytes = nullptr;
  size_t size = 0;
  VX_TRY(Archive(*m_own, &bytes, &size));
  // The section writer takes a 32-bit size, so the limit is tested before the cast. By now the
  // listeners have already been told the signature.
  Error e = size > kBinBlockMaxSize
                ? err_GenerateErrorLimit("String pool archive too large")
                : writer.WriteWholeSection(kStringPoolArchiveSectionId, kStringPoolArchiveVersion, bytes,
                                           static_cast<uint32_t>(size));
  // Archive allocated the buffer from m_own, so it is freed there on both outcomes.
  m_own->Free(bytes);
  return e;
}

}  // namespace orvex
