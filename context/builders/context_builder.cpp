/*
 * Fetches the sections of an ICF stream one after another and passes them to virtual operations
 * that fill a reference-counted context. The context, the string keys and the id section are
 * members, so a step that fails can return at once: the next ReleaseContext or the destructor
 * frees what is left. Section buffers are short-lived. The record and the BNF+ data are freed
 * right after their operation returns, and the id section at the latest when BuildContext ends.
 * StartBuild has to run first, because the later steps write into the context it creates.
 */
#include "context/builders/context_builder.h"

#include <cstring>

#include "context/context.h"
#include "context/id_maps.h"
#include "interfaces/iacmod.h"
#include "platform/allocator.h"
#include "platform/containers/string_pool.h"
#include "platform/stream/binblock.h"

namespace orvex {

ContextBuilder::ContextBuilder(OOCAllocator* alloc, IAcMod* acmod) : m_alloc(alloc), m_acmod(acmod) {
  if (m_acmod != nullptr) m_acmod->IncRefCount();
}

ContextBuilder::~ContextBuilder() {
  // The derived part is gone by now: only the base's own reference goes.
  if (m_context != nullptr) m_context->DecRef();
  FreeIdSection();
  m_alloc->Free(m_stringKeys);
  if (m_acmod != nullptr) m_acmod->DecRefCount();
}

IContext* ContextBuilder::GetContext() {
  if (m_context == nullptr) return nullptr;
  m_context->IncRef();
  return m_context;
}

// References handed out by GetContext keep the context alive past this call. The members are reset
// as well as freed, so a second call, or the destructor afterwards, finds nothing to release
// twice.
Error ContextBuilder::ReleaseContext() {
  if (m_context != nullptr) {
    m_context->DecRef();
    m_context = nullptr;
  }
  FreeIdSection();
  m_alloc->Free(m_stringKeys);
  m_stringKeys = nullptr;
  m_stringKeysSize = 0;
  return kOk;
}

void ContextBuilder::FreeIdSection() {
  m_alloc->Free(m_idSection);
  m_idSection = nullptr;
}

bool ContextBuilder::StreamHasStringOrIDs(const BinBlockStreamReader& reader) {
  return reader.HasSection(BINBLOCKCONTEXT_SECTIONID_STRINGPOOL) || reader.HasSection(BINBLOCKCTXICF_SECTIONID_WORDIDS);
}

// On failure the half-filled map is deleted and *out stays untouched; on success the map belongs
// to the caller.
Error ContextBuilder::MakeIdMap(const uint8_t* data, uint32_t size, ModifiableID2IDMap** out) {
  ModifiableID2IDMap* map = nullptr;
  VX_TRY(ModifiableID2IDMap::Create(*m_alloc, *m_alloc, &map));
  Error e = map->MergeFromBuffer(data, size);
  if (e) {
    ModifiableID2IDMap::Delete(*m_alloc, map);
    return e;
  }
  *out = map;
  return kOk;
}

// The map is built from the stored keys at this moment, so BuildStringSection must have run
// before. The stored array stays with the builder.
Error ContextBuilder::SetStringKeysOfContext() {
  if (m_stringKeys == nullptr) return kOk;
  ModifiableID2IDMap* keys = nullptr;
  VX_TRY(MakeIdMap(m_stringKeys, m_stringKeysSize, &keys));
  m_context->AdoptStringKeys(keys);
  return kOk;
}

// Checks run from general to specific: block type, stream version, then the dependency that ties
// the stream to this acoustic model. The model is used without a null check, so a builder made
// without one cannot verify a stream.
Error ContextBuilder::VerifyStream(const BinBlockStreamReader& reader) {
  if (!reader.HasBlockType() || reader.GetBlockType() != kIcfBlockType)
    return err_GenerateErrorData("Context is not in icf format");
  if (!BinBlockStreamReader_IsVersionAccepted(reader.GetVersion(), kIcfStreamVersion))
    return err_GenerateErrorVersion(kIcfStreamVersion, reader.GetVersion());
  uint32_t type = 0;
  const char* dependency = nullptr;
  m_acmod->BorrowDependencyInfo(&type, &dependency);
  return reader.CheckDependency(type, dependency);
}

Error ContextBuilder::StartBuild(const BinBlockStreamReader& reader) {
  // The old context goes before the new stream is verified, so a refused stream leaves the builder
  // with no context. The call is virtual and lets a derived builder drop its own state too.
  VX_TRY(ReleaseContext());
  VX_TRY(VerifyStream(reader));
  Context* ctx = nullptr;
  VX_TRY(MakeEmptyContext(&ctx));
  // Stored at once, so that a failure in a later step does not leak it. After such a failure it is
  // still here, only partly filled, until the next release.
  m_context = ctx;
  return kOk;
}

Error ContextBuilder::Build(const BinBlockStreamReader& reader) {
  VX_TRY(StartBuild(reader));
  VX_TRY(BuildStringSection(reader));
  VX_TRY(BuildIdMapping(reader));
  VX_TRY(BuildContext(reader));
  return BuildBnfInfo(reader);
}

Error ContextBuilder::BuildStringSection(const BinBlockStreamReader& reader) {
  const uint32_t keys = reader.CountSection(BINBLOCKCONTEXT_SECTIONID_STRINGKEYS);
  const uint32_t pools = reader.CountSection(BINBLOCKCONTEXT_SECTIONID_STRINGPOOL);
  if (keys == 0 && pools == 0) return kOk;
  // Keys and pool belong together: a stream has both or neither, and one alone is an error.
  if (keys == 0 || pools == 0) return err_GenerateErrorData("Missing string pool section!");
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  VX_TRY(reader.FetchSection(*m_alloc, BINBLOCKCONTEXT_SECTIONID_STRINGKEYS, 0, kIcfSectionVersion, &buffer, &size));
  // The keys stay in their stored (little-endian) form, whole u32s only.
  m_alloc->Free(m_stringKeys);
  m_stringKeys = buffer;
  // Rounds down to a multiple of four: 10 stored bytes count as 8, which is two keys.
  m_stringKeysSize = size & ~3u;

  BinBlockStreamReader* nested = nullptr;
  uint32_t version = 0;
  VX_TRY(reader.OpenNestedReader(BINBLOCKCONTEXT_SECTIONID_STRINGPOOL, 0, &nested, &version));
  if (!BinBlockStreamReader_IsVersionAccepted(version, kIcfSectionVersion)) {
    nested->DecRefCount();
    return err_GenerateErrorVersion(kIcfSectionVersion, version);
  }
  StringPool* pool = nullptr;
  Error e = StringPool::Create(*m_alloc, *m_alloc, *nested, &pool);
  // Given back before the error is looked at, so success and failure release the nested reader
  // alike.
  nested->DecRefCount();
  VX_TRY(e);
  return m_context->AdoptStringPool(pool);
}

// Fetches straight into m_idSection, which makes the builder the owner even when a later check
// fails. The first four bytes are one little-endian word and the rest is data; a section of 4
// bytes is refused because no data would follow.
Error ContextBuilder::HandIdSection(const BinBlockStreamReader& reader, uint32_t sectionId, uint32_t keepPreset,
                                    uint32_t* kept) {
  FreeIdSection();
  uint32_t size = 0;
  VX_TRY(reader.FetchSection(*m_alloc, sectionId, 0, kIcfSectionVersion, &m_idSection, &size));
  if (m_idSection == nullptr || size <= 4) {
    FreeIdSection();
    return err_GenerateErrorData("the word id section in the icf is invalid");
  }
  uint32_t keep = keepPreset;
  Error e = SetIdData(vx_GetU32LE(m_idSection), m_idSection + 4, size - 4, &keep);
  // A kept buffer lives on until BuildContext has run SetContextData, so pointers into it must not
  // be used after that.
  if (e || keep == 0) FreeIdSection();
  *kept = keep;
  return e;
}

Error ContextBuilder::BuildIdMapping(const BinBlockStreamReader& reader) {
  if (!reader.HasSection(BINBLOCKCTXICF_SECTIONID_WORDIDS)) return kOk;
  uint32_t kept = 0;
  return HandIdSection(reader, BINBLOCKCTXICF_SECTIONID_WORDIDS, 1, &kept);
}

Error ContextBuilder::BuildContext(const BinBlockStreamReader& reader) {
  if (!reader.HasSection(BINBLOCKCTXICF_SECTIONID_CONTEXT))
    return err_GenerateErrorData("the icf context does not contain BINBLOCKCTXICF_SECTIONID_CONTEXT");
  uint8_t* record = nullptr;
  uint32_t size = 0;
  VX_TRY(reader.FetchSection(*m_alloc, BINBLOCKCTXICF_SECTIONID_CONTEXT, 0, kIcfSectionVersion, &record, &size));
  ContextV2Table table;
  Error e = Asr_CheckASRSPIContext(record, size, &table);
  if (!e) e = SetContextData(table);
  // Record and id section are freed whatever SetContextData returned, so the derived builder must
  // copy what it wants to keep from either.
  m_alloc->Free(record);
  FreeIdSection();
  return e;
}

Error ContextBuilder::BuildBnfInfo(const BinBlockStreamReader& reader) {
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  VX_TRY(reader.FetchSection(*m_alloc, BINBLOCKCTXICF_SECTIONID_BNFINFO, 0, kIcfSectionVersion, &buffer, &size));
  Error e = SetBnfInfoData(buffer, size);
  // Freed as soon as the operation returns, so SetBnfInfoData must not hold on to the buffer.
  m_alloc->Free(buffer);
  return e;
}

}  // namespace orvex
