/*
 * Collects a block in memory and sends it out in one pass at the end. Dependency records and
 * section records grow in two memory streams and user data sits in a copied buffer, because the
 * header in front of them holds sizes and counts known only once all is written. Assemble then
 * emits header, dependencies, user data, sections and a closing CRC, to the application's stream
 * from Finish or into the parent's open section from CloseNestedBlock. One section is open at a
 * time, and an open nested writer blocks its parent's section until it is closed. The first error
 * that is not a state refusal is kept and ends the block.
 */
#include <cstring>

#include "platform/stream/binblock.h"
#include "platform/stream/byte_order.h"

namespace orvex {

namespace {

// State ids of the writer's refusals.
constexpr uint32_t kWriterStateTypeAlreadySet = 0x42420001u;
constexpr uint32_t kWriterStateSectionOpen = 0x42420002u;
constexpr uint32_t kWriterStateNoSectionOpen = 0x42420003u;
constexpr uint32_t kWriterStateNestedOpen = 0x42420004u;
constexpr uint32_t kWriterStateFinished = 0x42420005u;

// Source of all padding bytes, so one padding write may take at most four.
const uint8_t kZeros[4] = {0, 0, 0, 0};

// Writes into one of the writer's own memory streams: failing means no memory.
Error Put(MemOutStream* m, const void* data, uint32_t n) {
  if (n != 0 && m->Write(data, n) != n) return err_GenerateErrorResource();
  return kOk;
}

Error PutU32(MemOutStream* m, uint32_t v) {
  uint8_t b[4];
  vx_PutU32LE(b, v);
  return Put(m, b, 4);
}

// Writes bytes and carries the CRC along, to the application's stream or to
// the parent's memory.
struct Sink {
  const StreamOut* out;
  MemOutStream* mem;
  uint32_t crc;
  Error Emit(const void* data, uint32_t n, bool addToCrc = true) {
    // An empty memory stream lends a null buffer; returning here keeps that null away from the
    // output.
    if (n == 0) return kOk;
    VX_TRY(mem != nullptr ? Put(mem, data, n) : stm_Write(*out, data, n));
    if (addToCrc) crc = vx_Crc32(crc, static_cast<const uint8_t*>(data), n);
    return kOk;
  }
};

}  // namespace

// Finishes a top-level block that the caller left complete but unfinished; the result is lost, so
// callers who need it must call Finish. Init creates m_body last, so a non-null m_body means that
// m_deps exists too and Assemble can run.
BinBlockStreamWriter::~BinBlockStreamWriter() {
  if (!m_finished && !m_error && !m_toParent && m_body != nullptr && !m_sectionOpen) {
    Error ignored = Finish();
    (void)ignored;
  }
  if (m_nested != nullptr) m_nested->DecRefCount();
  OOCAllocator& mem = *RefAllocator();
  if (m_deps != nullptr) (void)OOC_PlacementDeleteObject(mem, m_deps);
  if (m_body != nullptr) (void)OOC_PlacementDeleteObject(mem, m_body);
  m_own->Free(m_user);
}

// Remembers the first lasting error together with its details, for Sync and Finish to report
// again. State errors are passed through unkept: such a call was refused before it changed
// anything, so the caller can correct the order of calls and go on.
Error BinBlockStreamWriter::Keep(Error e) {
  if (e && !m_error && e.Kind() != VX_ERRKIND_STATE) {
    m_error = e;
    m_errorInfo = err_LastInfo();
  }
  return e;
}

Error BinBlockStreamWriter::Init(const StreamOut* stream) {
  if (stream != nullptr) {
    if (stream->funcs == nullptr || stream->funcs->pfwrite == nullptr) return err_GenerateErrorArg("stream");
    m_stream = *stream;
  } else {
    // Without a stream of its own the writer is a nested one: Finish refuses it, and its bytes
    // leave only through the parent's CloseNestedBlock.
    m_toParent = true;
  }
  OOCAllocator& mem = *RefAllocator();
  VX_TRY(MemOutStream::Create(mem, *m_own, &m_deps));
  VX_TRY(MemOutStream::Create(mem, *m_own, &m_body));
  return kOk;
}

Error BinBlockStreamWriter::Create(OOCAllocator& mem, OOCAllocator& own, const StreamOut& stream,
                                   uint32_t blockType, uint32_t version, uint32_t nSections, uint32_t,
                                   BinBlockStreamWriter** out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  return OOC_CreateObject(
      mem, out,
      [&](BinBlockStreamWriter* w) -> Error {
        VX_TRY(w->Init(&stream));
        return w->SetBlockType(blockType, version, nSections);
      },
      &mem, &own);
}

// Leaves the type unset. SetBlockType can supply it until the block is finished; otherwise
// Assemble writes zeros for flag, type, version and declared section count.
Error BinBlockStreamWriter::CreateTypeLess(OOCAllocator& mem, OOCAllocator& own, const StreamOut& stream,
                                           uint32_t, BinBlockStreamWriter** out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  return OOC_CreateObject(
      mem, out, [&](BinBlockStreamWriter* w) { return w->Init(&stream); }, &mem, &own);
}

Error BinBlockStreamWriter::SetBlockType(uint32_t blockType, uint32_t version, uint32_t nSections) {
  if (m_hasType) return err_GenerateErrorState(kWriterStateTypeAlreadySet);
  if (m_finished) return err_GenerateErrorState(kWriterStateFinished);
  m_hasType = true;
  m_blockType = blockType;
  m_version = version;
  // Goes into the header as given, next to m_nSections, which counts the sections really closed.
  m_declaredSections = nSections;
  return kOk;
}

// Replaces the whole dependency list instead of adding to it, so a count of 0 empties it. Each
// record is the type, the text length without padding, the text without its terminator, then zero
// padding.
Error BinBlockStreamWriter::AddDependencies(const uint32_t* types, const char* const* texts, uint32_t count) {
  if (count != 0 && types == nullptr) return Keep(err_GenerateErrorArg("types"));
  if (count != 0 && texts == nullptr) return Keep(err_GenerateErrorArg("texts"));
  if (m_finished) return err_GenerateErrorState(kWriterStateFinished);
  // All texts are checked before anything is built, so the loop below can call strlen on each and
  // narrow the result.
  for (uint32_t i = 0; i < count; ++i) {
    if (texts[i] == nullptr) return Keep(err_GenerateErrorArg("texts"));
    if (std::strlen(texts[i]) > kBinBlockMaxSize / 2) return Keep(err_GenerateErrorLimit("Dependency text too long"));
  }
  // Build the new records aside, so a failure keeps the earlier ones.
  MemOutStream* fresh = nullptr;
  OOCAllocator& mem = *RefAllocator();
  VX_TRY(Keep(MemOutStream::Create(mem, *m_own, &fresh)));
  Error e;
  for (uint32_t i = 0; i < count && !e; ++i) {
    uint32_t len = static_cast<uint32_t>(std::strlen(texts[i]));
    err_KeepFirst(e, PutU32(fresh, types[i]));
    err_KeepFirst(e, PutU32(fresh, len));
    if (!e) e = Put(fresh, texts[i], len);
    if (!e) e = Put(fresh, kZeros, BinBlock_Padded(len) - len);
  }
  if (e) {
    (void)OOC_PlacementDeleteObject(mem, fresh);
    return Keep(e);
  }
  (void)OOC_PlacementDeleteObject(mem, m_deps);
  m_deps = fresh;
  m_nDeps = count;
  return kOk;
}

// Takes a copy, so the caller's buffer is free after the call. The new copy is made before the old
// one is released, which keeps the earlier data when memory runs out; size 0 removes it.
Error BinBlockStreamWriter::SetUserData(const void* data, uint32_t size) {
  if (size != 0 && data == nullptr) return Keep(err_GenerateErrorArg("data"));
  if (m_finished) return err_GenerateErrorState(kWriterStateFinished);
  if (size > kBinBlockMaxSize / 2) return Keep(err_GenerateErrorLimit("User data too large"));
  uint8_t* p = nullptr;
  if (size != 0) {
    VX_TRY(Keep(m_own->MallocArray(size, &p)));
    std::memcpy(p, data, size);
  }
  m_own->Free(m_user);
  m_user = p;
  m_userSize = size;
  return kOk;
}

Error BinBlockStreamWriter::OpenSection(uint32_t id, uint32_t version) {
  if (m_finished) return err_GenerateErrorState(kWriterStateFinished);
  if (m_sectionOpen) return err_GenerateErrorState(kWriterStateSectionOpen);
  uint32_t start = m_body->GetSize();
  uint8_t rec[12];
  vx_PutU32LE(rec, id);
  vx_PutU32LE(rec + 4, version);
  // Placeholder for the content size, which CloseSection fills in.
  vx_PutU32LE(rec + 8, 0);
  VX_TRY(Keep(Put(m_body, rec, 12)));  // a failed write adds nothing
  m_sectionOpen = true;
  // Offset of the 12-byte record, not of the content: CloseSection finds the size field from it
  // and DropSection cuts back to it.
  m_sectionStart = start;
  return kOk;
}

Error BinBlockStreamWriter::WriteSection(const void* data, uint32_t size) {
  if (!m_sectionOpen) return err_GenerateErrorState(kWriterStateNoSectionOpen);
  if (m_nested != nullptr) return err_GenerateErrorState(kWriterStateNestedOpen);
  if (size != 0 && data == nullptr) return Keep(err_GenerateErrorArg("data"));
  return Keep(Put(m_body, data, size));
}

Error BinBlockStreamWriter::CloseSection() {
  if (!m_sectionOpen) return err_GenerateErrorState(kWriterStateNoSectionOpen);
  if (m_nested != nullptr) return err_GenerateErrorState(kWriterStateNestedOpen);
  uint32_t end = m_body->GetSize();
  // The stored size leaves out both record and padding. With the record at 100 and 10 bytes of
  // content, end is 122, size is 122 - 100 - 12 = 10, and it is stored at offset 108.
  uint32_t size = end - m_sectionStart - 12;
  uint32_t pad = BinBlock_Padded(size) - size;
  VX_TRY(Keep(Put(m_body, kZeros, pad)));
  uint8_t b[4];
  vx_PutU32LE(b, size);
  m_body->Seek(static_cast<long>(m_sectionStart + 8), 0);
  (void)m_body->Write(b, 4);  // overwrites in place: cannot fail
  // Back to the end, or the next section would overwrite this one's content.
  m_body->Seek(0, 2);
  m_sectionOpen = false;
  ++m_nSections;
  return kOk;
}

Error BinBlockStreamWriter::WriteWholeSection(uint32_t id, uint32_t version, const void* data, uint32_t size) {
  VX_TRY(OpenSection(id, version));
  Error e = WriteSection(data, size);
  if (!e) e = CloseSection();
  if (e) DropSection();  // take the half-written section back out
  return e;
}

// Removes the open section, record included, and does nothing if none is open or a nested writer
// still owns it. A kept error stays kept, so the block still cannot be finished after a lasting
// failure.
void BinBlockStreamWriter::DropSection() {
  if (!m_sectionOpen || m_nested != nullptr) return;
  m_sectionOpen = false;
  m_body->Truncate(m_sectionStart);
}

// Opens a section whose content will be a complete block of its own. The section stays open until
// CloseNestedBlock, and id and version serve both the section and the nested block's type.
Error BinBlockStreamWriter::OpenNestedBlock(uint32_t id, uint32_t version, uint32_t nSections,
                                            BinBlockStreamWriter** nested) {
  if (nested == nullptr) return err_GenerateErrorArg("nested");
  *nested = nullptr;
  VX_TRY(OpenSection(id, version));
  BinBlockStreamWriter* w = nullptr;
  OOCAllocator& mem = *RefAllocator();
  Error e = OOC_CreateObject(
      mem, &w,
      [&](BinBlockStreamWriter* n) -> Error {
        VX_TRY(n->Init(nullptr));
        return n->SetBlockType(id, version, nSections);  // typed by its section
      },
      &mem, m_own);
  if (e) {
    DropSection();
    return Keep(e);
  }
  m_nested = w;
  // The parent and the caller each hold a reference; CloseNestedBlock gives up both.
  w->IncRefCount();
  *nested = w;
  return kOk;
}

Error BinBlockStreamWriter::OpenSection(uint32_t id, uint32_t version, uint32_t kind,
                                        BinBlockStreamWriter** nested) {
  if (nested == nullptr) return err_GenerateErrorArg("nested");
  *nested = nullptr;
  if (kind == kBinBlockSectionData) return OpenSection(id, version);
  if (kind == kBinBlockSectionNestedStream) return OpenNestedBlock(id, version, 1, nested);
  return err_GenerateErrorArg("kind");
}

// Writes nothing out: it tells whether the block is free of kept errors and open parts. The nested
// check comes first because an open nested block also means an open section.
Error BinBlockStreamWriter::Sync() {
  if (m_error) {
    err_RestoreLastInfo(m_errorInfo);
    return m_error;
  }
  if (m_nested != nullptr) return err_GenerateErrorState(kWriterStateNestedOpen);
  if (m_sectionOpen) return err_GenerateErrorState(kWriterStateSectionOpen);
  return kOk;
}

Error BinBlockStreamWriter::CloseNestedBlock(BinBlockStreamWriter* nested) {
  if (nested == nullptr || nested != m_nested) return Keep(err_GenerateErrorArg("nested"));
  // Refused before anything is consumed, so the caller can close the inner section and call again.
  if (nested->m_sectionOpen) return err_GenerateErrorState(kWriterStateSectionOpen);
  // A nested block that lost part of its content is not written either.
  Error e = nested->m_error;
  if (e) {
    err_RestoreLastInfo(nested->m_errorInfo);
  } else {
    e = nested->Assemble(m_body);
  }
  // Must be cleared before CloseSection and DropSection, which both refuse to act while a nested
  // writer is set.
  m_nested = nullptr;
  // Set before the references go, since the writer may not exist after them; any other holder
  // finds it finished.
  nested->m_finished = true;
  nested->DecRefCount();  // our hold
  nested->DecRefCount();  // the caller's: consumed either way
  if (!e) e = CloseSection();
  if (e) DropSection();
  return Keep(e);
}

// Emits the block to target, or to m_stream when target is null. A failure can leave part of it
// written: CloseNestedBlock then drops the section, while Finish allows no second attempt.
Error BinBlockStreamWriter::Assemble(MemOutStream* target) {
  Sink out{&m_stream, target, 0};
  const uint8_t* deps = nullptr;
  const uint8_t* body = nullptr;
  VX_TRY(m_deps->BorrowBuffer(&deps));
  VX_TRY(m_body->BorrowBuffer(&body));
  uint32_t depSize = m_deps->GetSize(), bodySize = m_body->GetSize();
  // Summed in 64 bits so that large parts cannot wrap around and slip under the limit, which
  // leaves room for the header and the 4-byte CRC.
  uint64_t content = static_cast<uint64_t>(depSize) + BinBlock_Padded(m_userSize) + bodySize;
  if (content > kBinBlockMaxSize - kBinBlockHeaderSize - 4) return err_GenerateErrorLimit("Block stream too large");
  uint8_t h[kBinBlockHeaderSize];
  vx_PutU32LE(h, kBinBlockMagic);
  vx_PutU32LE(h + 4, m_hasType ? kBinBlockFlagHasType : 0);
  vx_PutU32LE(h + 8, m_hasType ? m_blockType : 0);
  vx_PutU32LE(h + 12, m_hasType ? m_version : 0);
  vx_PutU32LE(h + 16, m_hasType ? m_declaredSections : 0);
  vx_PutU32LE(h + 20, m_nDeps);
  vx_PutU32LE(h + 24, m_userSize);
  vx_PutU32LE(h + 28, m_nSections);
  vx_PutU32LE(h + 32, static_cast<uint32_t>(content));
  VX_TRY(out.Emit(h, kBinBlockHeaderSize));
  VX_TRY(out.Emit(deps, depSize));
  VX_TRY(out.Emit(m_user, m_userSize));
  VX_TRY(out.Emit(kZeros, BinBlock_Padded(m_userSize) - m_userSize));
  VX_TRY(out.Emit(body, bodySize));
  uint8_t t[4];
  vx_PutU32LE(t, out.crc);
  // The CRC covers all bytes before it but not itself.
  return out.Emit(t, 4, false);
}

Error BinBlockStreamWriter::Finish() {
  if (m_error) {
    err_RestoreLastInfo(m_errorInfo);
    return m_error;
  }
  // A second call after success does nothing; after a failure the kept error above has already
  // answered.
  if (m_finished) return kOk;
  if (m_toParent) return err_GenerateErrorState(kWriterStateNestedOpen);
  if (m_sectionOpen) return err_GenerateErrorState(kWriterStateSectionOpen);
  // Part of the stream may have reached the output already: no second try.
  Error e = Keep(Assemble(nullptr));
  m_finished = true;
  return e;
}

}  // namespace orvex
