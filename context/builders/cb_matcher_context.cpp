#include "context/builders/cb_matcher_context.h"

#include <cstring>

#include "acmod/iacmod.h"
#include "context/builders/cb_matcher_create.h"
#include "context/context_params.h"
#include "fst/formats/fst_factory.h"
#include "grammar/info/ext_info.h"
#include "platform/allocator.h"
#include "platform/param/param_db.h"
#include "platform/stream/binblock.h"
#include "platform/stream/byte_order.h"

namespace orvex {

CbMatcherContext::CbMatcherContext(OOCAllocator* mem, OOCAllocator* own, IAcMod* acmod)
    : BaseFstContext(mem, own, acmod, kCbMatcherStateIdle) {}

CbMatcherContext::~CbMatcherContext() { (void)InternalCleanup(); }

Error CbMatcherContext::InternalCleanup() {
  (void)InitBuildMatcherFst();
  Own().Free(m_entries);
  m_entries = nullptr;
  m_entryCapacity = 0;
  Own().Free(m_buckets);
  m_buckets = nullptr;
  m_bucketCount = 0;
  if (m_extInfo != nullptr) {
    VX_TRY(OOC_PlacementDeleteObject(Own(), m_extInfo));
    m_extInfo = nullptr;
  }
  Own().Free(m_loopUnits);
  m_loopUnits = nullptr;
  m_nbrLoopUnits = 0;
  return BaseFstContext::InternalCleanup();
}

Error CbMatcherContext::Create(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod, const BinBlockStreamReader& reader,
                               CbMatcherContext** out) {
  *out = nullptr;
  if (acmod == nullptr) return err_GenerateErrorArg("hAcMod");
  CbMatcherContext* ctx = nullptr;
  VX_TRY(OOC_NewObject(mem, &ctx, &mem, &own, acmod));
  uint32_t cut = 0;
  Error e = ctx->InitFromStream(reader, nullptr, nullptr, 0, &cut);
  if (!e && cut) e = stm_ErrorNotInterruptible();
  if (!e) e = ctx->Load(reader);
  if (e) {
    ctx->DecRefCount();
    return e;
  }
  *out = ctx;
  return kOk;
}

Error CreateCbMatcherContext(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod, const BinBlockStreamReader& reader,
                             BaseFstContext** out) {
  CbMatcherContext* ctx = nullptr;
  VX_TRY(CbMatcherContext::Create(mem, own, acmod, reader, &ctx));
  *out = ctx;
  return kOk;
}

Error CbMatcherContext::Load(const BinBlockStreamReader& reader) {
  if (reader.GetBlockType() != kCbMatcherContextStream) return err_GenerateErrorData("Wrong Buffer Type");
  if (!BinBlockStreamReader_IsVersionAccepted(reader.GetVersion(), kCbMatcherContextVersion))
    return err_GenerateErrorVersion(kCbMatcherContextVersion, reader.GetVersion());
  if (reader.HasSection(BINBLOCKFSTCONTEXT_SECTIONID_EXTINFO)) {
    BinBlockStreamReader* nested = nullptr;
    uint32_t version = 0;
    VX_TRY(reader.OpenNestedReader(BINBLOCKFSTCONTEXT_SECTIONID_EXTINFO, 0, &nested, &version));
    uint32_t cut = 0;
    Error e = ExtInfo::CreateFromStreamInterruptible(Own(), *nested, &m_extInfo, &cut);
    nested->DecRefCount();
    VX_TRY(e);
    if (cut) return stm_ErrorNotInterruptible();
    if (m_extInfo != nullptr && m_extInfo->GetNbrSlots() != 0)
      return err_GenerateErrorData("Context should not contain slots");
  }
  VX_TRY(LoadPhoneLoop(reader));
  // Words below the first matcher id are the stream's own.
  m_firstMatcherId = HasStrings() ? Context::GetNbrStrings() : HasUserIDs() ? BaseFstContext::GetNbrIDs() : 0;
  // Declared unless the stream's parameters (of an archived matcher) did.
  ParamDB* db = BorrowParamDB();
  if (!db->HasParam(kCbMatcherParamA)) VX_TRY(db->AddPublicParam(kCbMatcherParamA, 5, ParameterCheck_NonNegative));
  if (!db->HasParam(kCbMatcherParamB)) VX_TRY(db->AddPublicParam(kCbMatcherParamB, 1, ParameterCheck_NonNegative));
  if (!db->HasParam(kCbMatcherParamPhoneLoopResult))
    VX_TRY(db->AddPrivateParam(kCbMatcherParamPhoneLoopResult, 0, ParameterCheck_NoCheck));
  if (!db->HasParam(kCbMatcherParamC)) VX_TRY(db->AddPrivateParam(kCbMatcherParamC, 10, ParameterCheck_NoCheck));
  return db->SetParam(VX_CTXPARAM_RESULT_TYPE, VX_RESULTTYPE_SPELLED_LETTERS);
}

Error CbMatcherContext::LoadPhoneLoop(const BinBlockStreamReader& reader) {
  if (reader.HasSection(BINBLOCKCBMATCHERCONTEXT_SECTIONID_PHONELOOP)) {
    uint8_t* buffer = nullptr;
    uint32_t size = 0;
    VX_TRY(reader.FetchSection(Own(), BINBLOCKCBMATCHERCONTEXT_SECTIONID_PHONELOOP, 0, kFstContextSectionVersion,
                               &buffer, &size));
    // The count, then that many units: a section too short for its count
    // is refused before anything is read past it.
    const uint32_t n = buffer != nullptr && size >= 2 ? vx_GetU16LE(buffer) : 0;
    Error e = buffer == nullptr || size < 2 || size != 2 * (n + 1) ? err_GenerateErrorData("Invalid context file")
                                                                    : Error(kOk);
    if (!e && n != 0) e = Own().MallocArray(n, &m_loopUnits);
    for (uint32_t i = 0; !e && i < n; ++i) m_loopUnits[i] = vx_GetU16LE(buffer + 2 + 2 * i);
    if (!e) m_nbrLoopUnits = uint16_t(n);
    Own().Free(buffer);
    return e;
  }
  IAcMod* acmod = BorrowIAcMod();
  const PhoneLoopInfo* loop = acmod->BorrowPhoneLoopInfo();
  if (loop != nullptr && loop->units != nullptr) {
    if (loop->count != 0) VX_TRY(Own().MallocArray(loop->count, &m_loopUnits));
    for (uint32_t i = 0; i < loop->count; ++i) m_loopUnits[i] = loop->units[i];
    m_nbrLoopUnits = loop->count;
    return kOk;
  }
  // The user-word units whose symbol does not begin with a quote.
  const UswInfo* usw = acmod->BorrowUswInfo();
  const SusBufferInfo* sus = acmod->BorrowSusBufferInfo();
  if (usw == nullptr || usw->units == nullptr || usw->count == 0) return kOk;
  VX_TRY(Own().MallocArray(usw->count, &m_loopUnits));
  uint16_t n = 0;
  for (uint32_t i = 0; i < usw->count; ++i) {
    const uint16_t unit = uint16_t(usw->units[i] & 0xFFu);
    const bool quoted = sus != nullptr && sus->symbols != nullptr && unit < sus->unitCount &&
                        sus->symbols[size_t(unit) * sus->symbolWidth] == '\'';
    if (!quoted) m_loopUnits[n++] = unit;
  }
  m_nbrLoopUnits = n;
  return kOk;
}

Error CbMatcherContext::QueryInterface(uint32_t iid, void** out) {
  switch (iid) {
    case VX_IID_ICTXCBMATCHER:
      *out = static_cast<ICtxCbMatcher*>(this);
      return kOk;
    case VX_IID_IARCHIVABLE:
      *out = static_cast<IArchivable*>(this);
      return kOk;
    default:
      return BaseFstContext::QueryInterface(iid, out);
  }
}

IEINameInfo* CbMatcherContext::BorrowEINameInfo() { return m_extInfo; }
IExtInfo* CbMatcherContext::BorrowIExtInfo() { return m_extInfo; }

Error CbMatcherContext::NotifyLoaded(IRecognizer*) {
  if (GetState() == kCbMatcherStateLoaded) return err_GenerateErrorState(GetState());
  ++m_loadedCount;
  SetContextState(kCbMatcherStateLoaded);
  return kOk;
}

Error CbMatcherContext::NotifyUnloaded(IRecognizer*) {
  if (GetState() != kCbMatcherStateLoaded) return err_GenerateErrorState(GetState());
  if (--m_loadedCount == 0) SetContextState(m_connected != 0 ? kCbMatcherStateConnected : kCbMatcherStateIdle);
  return kOk;
}

Error CbMatcherContext::NotifyConnected() {
  if (GetState() == kCbMatcherStateLoaded) return err_GenerateErrorState(GetState());
  ++m_connected;
  SetContextState(kCbMatcherStateConnected);
  return kOk;
}

Error CbMatcherContext::NotifyDisconnected() {
  if (GetState() != kCbMatcherStateConnected) return err_GenerateErrorState(GetState());
  if (--m_connected == 0) SetContextState(kCbMatcherStateIdle);
  return kOk;
}

Error CbMatcherContext::GetUserID(uint32_t id, uint32_t* high, uint32_t* low) {
  *high = 0xFFFFFFFFu;
  *low = 0xFFFFFFFFu;
  // An id past the terminals has no user id.
  if (!HasUserIDs() || id < m_firstMatcherId || id - m_firstMatcherId >= m_entryCount) return kOk;
  const uint32_t user = m_entries[id - m_firstMatcherId].userId;
  if (user == 0xFFFFFFFFu) return kOk;
  *high = 0;
  *low = user;
  return kOk;
}

// ------------------------------------------------------------ terminal ids

namespace {

constexpr uint32_t kTerminalBuckets = 13;
constexpr uint32_t kTerminalHashFactor = 2309;
constexpr uint32_t kTerminalMinCapacity = 8;
constexpr uint32_t kTerminalGrowthCap = 1000000;

bool SameOrthography(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

}  // namespace

uint32_t CbMatcherContext::KeyHash(const char* orthography, uint32_t userId) {
  return strhash(orthography) + kTerminalHashFactor * userId;
}

Error CbMatcherContext::InitBuildMatcherFst() {
  for (uint32_t i = 0; i < m_entryCount; ++i) Own().Free(m_entries[i].orthography);
  m_entryCount = 0;
  for (uint32_t b = 0; b < m_bucketCount; ++b) m_buckets[b] = -1;
  return kOk;
}

Error CbMatcherContext::BuildMatcherFst(IResult*, const FSTNBestResult*, IContext*, hmmdict*, const FSTLabelMap*,
                                        FST** out) {
  *out = nullptr;
  return err_GenerateErrorNotSupported("the matcher's utterance FST is not available");
}

Error CbMatcherContext::RehashTerminals(uint32_t buckets) {
  int32_t* fresh = nullptr;
  VX_TRY(Own().MallocArray(buckets < kTerminalMinCapacity ? kTerminalMinCapacity : buckets, &fresh));
  Own().Free(m_buckets);
  m_buckets = fresh;
  m_bucketCount = buckets;
  for (uint32_t b = 0; b < buckets; ++b) m_buckets[b] = -1;
  // Every entry linked again in index order, at the head of its chain.
  for (uint32_t i = 0; i < m_entryCount; ++i) {
    const uint32_t b = KeyHash(m_entries[i].orthography, m_entries[i].userId) % buckets;
    m_entries[i].link = m_buckets[b];
    m_buckets[b] = int32_t(i);
  }
  return kOk;
}

Error CbMatcherContext::GetTerminalId(const char* orthography, uint32_t userId, uint32_t contentHash, uint32_t* id) {
  if (!HasUserIDs()) userId = 0xFFFFFFFFu;
  if (!HasStrings()) orthography = nullptr;
  if (m_buckets == nullptr) VX_TRY(RehashTerminals(kTerminalBuckets));
  const uint32_t key = KeyHash(orthography, userId);
  for (int32_t e = m_buckets[key % m_bucketCount]; e >= 0; e = m_entries[e].link) {
    const TerminalEntry& t = m_entries[e];
    if (t.userId == userId && t.contentHash == contentHash && SameOrthography(t.orthography, orthography)) {
      *id = m_firstMatcherId + uint32_t(e);
      return kOk;
    }
  }
  // Ids at or past the advertised count would overlap a host's next guest.
  if (uint64_t(m_firstMatcherId) + m_entryCount >= kCbMatcherIdCount)
    return err_GenerateErrorLimit("Too many matcher terminals in one utterance");
  if (m_entryCount > 2 * m_bucketCount) VX_TRY(RehashTerminals(2 * m_bucketCount + 1));
  if (m_entryCount == m_entryCapacity) {
    uint32_t cap = m_entryCapacity + (m_entryCapacity < kTerminalGrowthCap ? m_entryCapacity : kTerminalGrowthCap);
    if (cap < m_entryCount + 1) cap = m_entryCount + 1;
    if (cap < kTerminalMinCapacity) cap = kTerminalMinCapacity;
    VX_TRY(Own().ReallocArray(&m_entries, cap));
    m_entryCapacity = cap;
  }
  char* copy = nullptr;
  if (orthography != nullptr) {
    const size_t n = std::strlen(orthography);
    VX_TRY(Own().MallocArray(n + 1, &copy));
    std::memcpy(copy, orthography, n + 1);
  }
  const uint32_t b = key % m_bucketCount;
  m_entries[m_entryCount] = TerminalEntry{m_buckets[b], copy, userId, contentHash};
  m_buckets[b] = int32_t(m_entryCount);
  *id = m_firstMatcherId + m_entryCount;
  ++m_entryCount;
  return kOk;
}

Error CbMatcherContext::Archive(BinBlockStreamWriter& writer) {
  if (!writer.HasBlockType())
    VX_TRY(writer.SetBlockType(kCbMatcherContextStream, kCbMatcherContextVersion, kCbMatcherContextSections));
  if (m_loopUnits != nullptr) {
    uint8_t* bytes = nullptr;
    const uint32_t size = 2u * (uint32_t(m_nbrLoopUnits) + 1u);
    VX_TRY(Own().MallocArray(size, &bytes));
    vx_PutU16LE(bytes, m_nbrLoopUnits);
    for (uint32_t i = 0; i < m_nbrLoopUnits; ++i) vx_PutU16LE(bytes + 2 + 2 * i, m_loopUnits[i]);
    Error e = ArchiveBuffer(writer, BINBLOCKCBMATCHERCONTEXT_SECTIONID_PHONELOOP, kFstContextSectionVersion, bytes, size);
    Own().Free(bytes);
    VX_TRY(e);
  }
  return ArchiveContent(writer, m_extInfo, m_extInfo != nullptr ? m_extInfo->GetNbrSections() : 0);
}

}  // namespace orvex
