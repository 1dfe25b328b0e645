// Front-end configurations read from and written to block streams.
#include "frontend/fx_config.h"

namespace orvex {

namespace {

Error FetchHeader(OOCAllocator& own, const BinBlockStreamReader& reader, FxConfigSections* s) {
  // The stream is data: a header section that is absent or stored more than
  // once is a fault of the stream, not of the engine.
  uint32_t count = reader.CountSection(kFxHeaderSectionId);
  if (count != 1) {
    return err_GenerateErrorDataF("Front-end configuration: header section 0x%08X stored %u times, not once",
                                  static_cast<unsigned>(kFxHeaderSectionId), static_cast<unsigned>(count));
  }
  BinBlockSection section;
  // Opened first to learn the version: an unsupported one is refused before its bytes are fetched,
  // and an accepted one travels in headerVersion to the header parser.
  VX_TRY(reader.OpenSection(kFxHeaderSectionId, 0, kBinBlockAnyVersion, &section));
  s->headerVersion = section.version;
  if (section.version != kFxHeaderVersion && section.version != kFxHeaderVersionOld) {
    return err_GenerateErrorVersion(kFxHeaderVersion, section.version);
  }
  return reader.FetchSection(own, kFxHeaderSectionId, 0, kBinBlockAnyVersion, &s->header, &s->headerSize);
}

Error FetchSections(OOCAllocator& own, const BinBlockStreamReader& reader, FxConfigSections* s) {
  VX_TRY(FetchHeader(own, reader, s));
  // Only the header is required. An absent part leaves its pointer null, which ReadSections takes
  // as no such data.
  VX_TRY(reader.FetchSection(own, kFxLdaSectionId, 0, kFxPartSectionVersion, &s->lda, &s->ldaSize));
  VX_TRY(reader.FetchSection(own, kFxVtlnSectionId, 0, kFxPartSectionVersion, &s->vtln, &s->vtlnSize));
  return reader.FetchSection(own, kFxFmmiSectionId, 0, kFxPartSectionVersion, &s->fmmi, &s->fmmiSize);
}

Error WriteBuilt(OOCAllocator& alloc, BinBlockStreamWriter& writer, uint32_t id, uint32_t version, uint8_t* buf,
                 uint32_t size) {
  // The buffer is freed whether or not the write succeeds, so the caller must not free what it
  // passed.
  Error e = writer.WriteWholeSection(id, version, buf, size);
  alloc.Free(buf);
  return e;
}

}  // namespace

Error FxConfig::CreateFromStreamReader(OOCAllocator& mem, OOCAllocator& own, BinBlockStreamReader* reader,
                                       FxConfig** out) {
  *out = nullptr;
  FxConfigSections s;
  Error e = FetchSections(own, *reader, &s);
  // A failure may come after some sections were fetched. CreateFromSections, which otherwise frees
  // them, is not reached, so they are freed here.
  if (e) {
    own.Free(s.header);
    own.Free(s.lda);
    own.Free(s.vtln);
    own.Free(s.fmmi);
    return e;
  }
  return CreateFromSections(mem, own, &s, out);
}

Error FxConfig::CreateFromStream(OOCAllocator& mem, OOCAllocator& own, const StreamIn& stream, FxConfig** out) {
  *out = nullptr;
  BinBlockStreamReader* reader = nullptr;
  uint32_t interrupted = 0;
  VX_TRY(BinBlockStreamReader::Create(own, own, stream, 0, &interrupted, &reader));
  Error e;
  uint32_t type = reader->GetBlockType();
  // Any type other than a configuration gets the model version here. The type test below runs
  // before the version test, so a foreign type is reported as such.
  uint32_t expected = type == kFxConfigBlockType ? kFxConfigBlockVersion : kAcModBlockVersion;
  if (interrupted != 0) {
    e = stm_ErrorNotInterruptible();
  } else if (type != kFxConfigBlockType && type != kAcModBlockType) {
    e = err_GenerateErrorData("Wrong Buffer Type");
  } else if (!BinBlockStreamReader_IsVersionAccepted(reader->GetVersion(), expected)) {
    e = err_GenerateErrorVersion(expected, reader->GetVersion());
  } else {
    e = CreateFromStreamReader(mem, own, reader, out);
  }
  // Each branch above comes here, so the reader is released after errors too.
  reader->DecRefCount();
  return e;
}

Error FxConfig::Archive(BinBlockStreamWriter& writer) {
  const FxInfo& info = *m_current;
  // A writer that already has a block type keeps it, and the sections join that block. Otherwise
  // the declared count must match the writes below: with LDA and FMMI but no VTLN it is 1 + 1 + 0
  // + 1 = 3.
  if (!writer.HasBlockType()) {
    uint32_t sections = 1 + (info.ldaMatrix != nullptr) + (info.vtln != nullptr) + (info.fmmi != nullptr);
    VX_TRY(writer.SetBlockType(kFxConfigBlockType, kFxConfigBlockVersion, sections));
  }
  uint8_t* buf = nullptr;
  uint32_t size = 0;
  VX_TRY(FxConfig_BuildHeader(*m_pAlloc, info, &buf, &size));
  // The current version is written even for a record read from an old header, whose variant 1 is
  // then stored explicitly.
  VX_TRY(WriteBuilt(*m_pAlloc, writer, kFxHeaderSectionId, kFxHeaderVersion, buf, size));
  if (info.ldaMatrix != nullptr) {
    // buf and size can be reused for each section because WriteBuilt has already freed the
    // previous buffer.
    VX_TRY(FxConfig_BuildLda(*m_pAlloc, info, &buf, &size));
    VX_TRY(WriteBuilt(*m_pAlloc, writer, kFxLdaSectionId, kFxPartSectionVersion, buf, size));
  }
  if (info.vtln != nullptr) {
    VX_TRY(FxConfig_BuildVtln(*m_pAlloc, *info.vtln, &buf, &size));
    VX_TRY(WriteBuilt(*m_pAlloc, writer, kFxVtlnSectionId, kFxPartSectionVersion, buf, size));
  }
  if (info.fmmi != nullptr) {
    VX_TRY(FxConfig_BuildFmmi(*m_pAlloc, *info.fmmi, &buf, &size));
    VX_TRY(WriteBuilt(*m_pAlloc, writer, kFxFmmiSectionId, kFxPartSectionVersion, buf, size));
  }
  return kOk;
}

Error FxConfigStreamInfo::_GetNbrSections(uint16_t* count) {
  const BinBlockStreamReader* r = _BorrowBinBlockStreamReader();
  *count = static_cast<uint16_t>(1 + r->HasSection(kFxLdaSectionId) + r->HasSection(kFxVtlnSectionId));
  return kOk;
}

}  // namespace orvex
