/*
 * Answers for a stored context from its block stream alone: which version it has and whether that
 * is accepted, how many sections its type has, and which parameters it holds. InitParams declares
 * the parameters with defaults and then reads the parameter section over them, so a new
 * declaration belongs before the load. Where one class serves several stream types, version and
 * section count are chosen by type, and a type outside its set gives an internal error. For the
 * FST kinds the parameter database also supplies the parameter section when the stream is written
 * back.
 */
#include "context/context_stream_info.h"

#include "context/context.h"
#include "context/context_params.h"

namespace orvex {

namespace {

template <class T>
Error Make(OOCAllocator& mem, OOCAllocator& own, BinBlockStreamReader* reader, StreamInfo** out) {
  *out = nullptr;
  // A T** does not convert to StreamInfo**, so the object is made through a typed local; on
  // failure *out stays null.
  T* info = nullptr;
  VX_TRY(ConfigStreamInfo::CreateAs<T>(mem, own, reader, &info));
  *out = info;
  return kOk;
}

// A version that is not accepted is an answer, not an error: the call still returns kOk, with the
// stream's version filled in and *incompatible set to 1.
Error Answer(const BinBlockStreamReader& reader, uint32_t expected, uint32_t* version, uint32_t* incompatible) {
  *version = reader.GetVersion();
  *incompatible = BinBlockStreamReader_IsVersionAccepted(*version, expected) ? 0 : 1;
  return kOk;
}

}  // namespace

// ---------------------------------------------------------------- common

Error ContextStreamInfo::Create(OOCAllocator& mem, OOCAllocator& own, BinBlockStreamReader* reader,
                                StreamInfo** out) {
  return Make<ContextStreamInfo>(mem, own, reader, out);
}

Error ContextStreamInfo::DeclareCommonParams() {
  for (const CommonContextParam& p : kCommonContextParams)
    VX_TRY(BorrowUserParamDB()->AddPublicReadOnlyParam(p.id, p.defaultValue, p.check));
  return kOk;
}

// FindAndLoadParamDBSection is virtual, so a subclass that only keeps its parameters elsewhere
// inherits this order unchanged.
Error ContextStreamInfo::InitParams() {
  VX_TRY(DeclareCommonParams());
  return FindAndLoadParamDBSection();
}

Error ContextStreamInfo::FindAndLoadParamDBSection() {
  const BinBlockStreamReader& r = *_BorrowBinBlockStreamReader();
  // A stream without the section is valid and keeps the declared defaults.
  if (!r.HasSection(BINBLOCKCONTEXT_SECTIONID_PARAMS)) return kOk;
  return _LoadParams(r, BINBLOCKCONTEXT_SECTIONID_PARAMS, 0, kContextSectionVersion);
}

Error ContextStreamInfo::FreezeWordPenalty() {
  ParamDB* db = BorrowUserParamDB();
  if (!db->HasParam(VX_CTXPARAM_WORD_PENALTY)) return kOk;
  uint32_t value = 0;
  VX_TRY(db->GetParam(VX_CTXPARAM_WORD_PENALTY, &value));
  // The value has to be read before this, since removal drops it. If adding it again fails, the
  // parameter is gone from the database.
  VX_TRY(db->RemoveParam(VX_CTXPARAM_WORD_PENALTY));
  return db->AddPublicReadOnlyParam(VX_CTXPARAM_WORD_PENALTY, value, ParameterCheck_WordPenalty);
}

// ---------------------------------------------------------------- FST kinds

Error FstContextStreamInfo::Create(OOCAllocator& mem, OOCAllocator& own, BinBlockStreamReader* reader,
                                   StreamInfo** out) {
  return Make<FstContextStreamInfo>(mem, own, reader, out);
}

Error FstContextStreamInfo::GetVersion(uint32_t* version, uint32_t* incompatible) {
  uint32_t type = 0;
  VX_TRY(GetType(&type));
  uint32_t expected = 0;
  switch (type) {
    case kCtxStreamFst20: expected = kCtxVersionFst20; break;
    case kCtxStreamFst21: expected = kCtxVersionFst21; break;
    case kCtxStreamList: expected = kCtxVersionList; break;
    case kCtxStreamCbMatcher: expected = kCtxVersionCbMatcher; break;
    default: return err_GenerateErrorInternal();
  }
  return Answer(*_BorrowBinBlockStreamReader(), expected, version, incompatible);
}

Error FstContextStreamInfo::_GetNbrSections(uint16_t* count) {
  uint32_t type = 0;
  VX_TRY(GetType(&type));
  switch (type) {
    case kCtxStreamList: *count = 10; return kOk;
    case kCtxStreamFst20:
    case kCtxStreamCbMatcher: *count = 9; return kOk;
    // FST 2.1 has no fixed count here; the base class works it out.
    case kCtxStreamFst21: return StreamInfo::_GetNbrSections(count);
    default: return err_GenerateErrorInternal();
  }
}

// True as soon as a database exists, even if no parameter was set, so the stored section is then
// always replaced by the current values.
bool FstContextStreamInfo::IsDataSectionChanged(uint32_t sectionId) {
  return sectionId == BINBLOCKCONTEXT_SECTIONID_PARAMS && BorrowUserParamDB() != nullptr;
}

Error FstContextStreamInfo::FetchDataSectionBuffer(uint32_t sectionId, const uint8_t** buffer, uint32_t* size) {
  // For other sections buffer and size stay untouched although the result is kOk, so ask
  // IsDataSectionChanged first. A fetched buffer goes back through ReturnDataSectionBuffer.
  if (sectionId != BINBLOCKCONTEXT_SECTIONID_PARAMS) return kOk;
  uint8_t* b = nullptr;
  VX_TRY(BorrowUserParamDB()->FetchBinaryBuffer(&b, size));
  *buffer = b;
  return kOk;
}

void FstContextStreamInfo::ReturnDataSectionBuffer(uint32_t sectionId, const uint8_t* buffer) {
  if (sectionId == BINBLOCKCONTEXT_SECTIONID_PARAMS) BorrowUserParamDB()->ReturnBinaryBuffer(buffer);
}

Error FstContextStreamInfo::SetParam(uint32_t id, uint32_t value) {
  // The base call comes first, so a value it rejects never becomes a factory value.
  VX_TRY(ContextStreamInfo::SetParam(id, value));
  if (id == VX_CTXPARAM_FST_ON_DEMAND || id == VX_CTXPARAM_IDMAP_ON_DEMAND)
    return BorrowUserParamDB()->SetFactoryParam(id, value);
  return kOk;
}

Error FstContextStreamInfo::InitParams() {
  ParamDB* db = BorrowUserParamDB();
  // These three are declared public and so stay changeable, unlike the read-only common parameters
  // that follow.
  VX_TRY(db->AddPublicParam(VX_CTXPARAM_FST_MIN_CACHE, 2000, ParameterCheck_NonNegative));
  VX_TRY(db->AddPublicParam(VX_CTXPARAM_FST_ON_DEMAND, 0, ParameterCheck_Boolean));
  VX_TRY(db->AddPublicParam(VX_CTXPARAM_IDMAP_ON_DEMAND, 0, ParameterCheck_Boolean));
  VX_TRY(DeclareCommonParams());
  return FindAndLoadParamDBSection();
}

Error FstContextStreamInfo::FindAndLoadParamDBSection() {
  // The section is requested without the HasSection test that the base class makes.
  VX_TRY(_LoadParams(*_BorrowBinBlockStreamReader(), BINBLOCKCONTEXT_SECTIONID_PARAMS, 0, kContextSectionVersion));
  return FreezeWordPenalty();
}

// ---------------------------------------------------------------- lexical tree

Error LexTreeContextStreamInfo::Create(OOCAllocator& mem, OOCAllocator& own, BinBlockStreamReader* reader,
                                       StreamInfo** out) {
  return Make<LexTreeContextStreamInfo>(mem, own, reader, out);
}

Error LexTreeContextStreamInfo::GetVersion(uint32_t* version, uint32_t* incompatible) {
  uint32_t type = 0;
  VX_TRY(GetType(&type));
  // A foreign type is refused before any version is compared, so it shows up as an error and not
  // as an incompatible version.
  if (type != kCtxStreamLexTree && type != kCtxStreamPass1Spell) return err_GenerateErrorInternal();
  return Answer(*_BorrowBinBlockStreamReader(), kCtxVersionLexTree, version, incompatible);
}

Error LexTreeContextStreamInfo::_GetNbrSections(uint16_t* count) {
  uint32_t type = 0;
  VX_TRY(GetType(&type));
  if (type == kCtxStreamLexTree) *count = 12;
  else if (type == kCtxStreamPass1Spell) *count = 2;
  else return err_GenerateErrorInternal();
  return kOk;
}

// The stream's own section wins; the nested lexical tree is opened only when that is absent. With
// neither, the declared defaults stay and the word penalty is still made read-only.
Error LexTreeContextStreamInfo::FindAndLoadParamDBSection() {
  const BinBlockStreamReader& r = *_BorrowBinBlockStreamReader();
  if (r.HasSection(BINBLOCKCONTEXT_SECTIONID_PARAMS)) {
    VX_TRY(_LoadParams(r, BINBLOCKCONTEXT_SECTIONID_PARAMS, 0, kContextSectionVersion));
  } else if (r.HasSection(kCtxStreamLexTree)) {
    BinBlockStreamReader* nested = nullptr;
    uint32_t version = 0;
    VX_TRY(r.OpenNestedReader(kCtxStreamLexTree, 0, &nested, &version));
    // The result is kept until the nested reader has been released, so a failed load does not leak
    // it.
    Error e = _LoadParams(*nested, BINBLOCKCONTEXT_SECTIONID_PARAMS, 0, kContextSectionVersion);
    nested->DecRefCount();
    VX_TRY(e);
  }
  return FreezeWordPenalty();
}

// ---------------------------------------------------------------- tree and spelling tree

Error TreeContextStreamInfo::Create(OOCAllocator& mem, OOCAllocator& own, BinBlockStreamReader* reader,
                                    StreamInfo** out) {
  return Make<TreeContextStreamInfo>(mem, own, reader, out);
}

Error TreeContextStreamInfo::GetVersion(uint32_t* version, uint32_t* incompatible) {
  return Answer(*_BorrowBinBlockStreamReader(), kCtxVersionTree, version, incompatible);
}

Error TreeContextStreamInfo::_GetNbrSections(uint16_t* count) {
  *count = 9;
  return kOk;
}

Error SlmContextStreamInfo::Create(OOCAllocator& mem, OOCAllocator& own, BinBlockStreamReader* reader,
                                   StreamInfo** out) {
  return Make<SlmContextStreamInfo>(mem, own, reader, out);
}

Error SlmContextStreamInfo::GetVersion(uint32_t* version, uint32_t* incompatible) {
  return Answer(*_BorrowBinBlockStreamReader(), kCtxVersionSlm, version, incompatible);
}

// Its eight own sections and the strings, string-pool and string-key ones.
Error SlmContextStreamInfo::_GetNbrSections(uint16_t* count) {
  *count = 11;
  return kOk;
}

Error SpellTreeStreamInfo::Create(OOCAllocator& mem, OOCAllocator& own, BinBlockStreamReader* reader,
                                  StreamInfo** out) {
  return Make<SpellTreeStreamInfo>(mem, own, reader, out);
}

Error SpellTreeStreamInfo::GetVersion(uint32_t* version, uint32_t* incompatible) {
  return Answer(*_BorrowBinBlockStreamReader(), kCtxVersionSpellTree, version, incompatible);
}

Error SpellTreeStreamInfo::_GetNbrSections(uint16_t* count) {
  *count = 3;
  return kOk;
}

// This class does not derive from ContextStreamInfo, so no common parameters are declared. Without
// the section there is nothing to load and the call succeeds.
Error SpellTreeStreamInfo::InitParams() {
  const BinBlockStreamReader& r = *_BorrowBinBlockStreamReader();
  if (!r.HasSection(kSpellTreeParamsSection)) return kOk;
  return _LoadParams(r, kSpellTreeParamsSection, 0, 0x10000);
}

}  // namespace orvex
