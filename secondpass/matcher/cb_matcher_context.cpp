/*
 * Lets an application's matcher, reached through callbacks, turn a first-pass result into an FST.
 * Load fills the context from a stream; SetCallbacks installs the matcher. BuildMatcherFst then
 * hands over the results, RunMatcher fetches one match after another, AddResult writes each as a
 * path from start to final state, and Finish puts the plain tag ids back and injects exported
 * rules. GetTerminalId numbers the terminals along the way. Those numbers last across calls until
 * InitBuildMatcherFst empties the table, and GetUserID answers from the same table.
 */
#include "secondpass/matcher/cb_matcher_context.h"

#include <cstring>

#include "acmod/engine_trans.h"
#include "acmod/hmmdict.h"
#include "component/time_logger.h"
#include "context/builders/cb_matcher_create.h"
#include "context/context_params.h"
#include "decoder/fst/fst_nbest.h"
#include "fst/formats/fst_factory.h"
#include "fst/fst_build.h"
#include "fst/views/fst_inject.h"
#include "grammar/info/ext_info.h"
#include "interfaces/iacmod.h"
#include "interfaces/iresult.h"
#include "platform/allocator.h"
#include "platform/param/param_db.h"
#include "platform/stream/binblock.h"
#include "platform/stream/byte_order.h"

namespace orvex {

CbMatcherContext::CbMatcherContext(OOCAllocator* mem, OOCAllocator* own, IAcMod* acmod)
    : BaseFstContext(mem, own, acmod, kCbMatcherStateIdle) {}

CbMatcherContext::~CbMatcherContext() { (void)InternalCleanup(); }

Error CbMatcherContext::InternalCleanup() {
  DropCallbacks();
  (void)InitBuildMatcherFst();
  // InitBuildMatcherFst has just freed the orthographies through m_entries, so the array can go
  // only now. Pointers and counts are reset along the way because the destructor runs this method
  // too, perhaps after an earlier call.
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
                               CbMatcherContext** out, const VX_STRINGPOOL_INTERFACE* pool, void* poolInstance) {
  *out = nullptr;
  if (acmod == nullptr) return err_GenerateErrorArg("hAcMod");
  CbMatcherContext* ctx = nullptr;
  VX_TRY(OOC_NewObject(mem, &ctx, &mem, &own, acmod));
  uint32_t cut = 0;
  Error e = ctx->InitFromStream(reader, pool, poolInstance, 0, &cut);
  // Loading cannot be resumed here, so an interrupted read is reported as an error.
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
                             BaseFstContext** out, const VX_STRINGPOOL_INTERFACE* pool, void* poolInstance) {
  CbMatcherContext* ctx = nullptr;
  VX_TRY(CbMatcherContext::Create(mem, own, acmod, reader, &ctx, pool, poolInstance));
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

// The loop units come from the first source that has them: the stream's own section, the acoustic
// model's phone loop, or the model's user-word units. Having none of these is no error and leaves
// the loop empty.
Error CbMatcherContext::LoadPhoneLoop(const BinBlockStreamReader& reader) {
  if (reader.HasSection(BINBLOCKCBMATCHERCONTEXT_SECTIONID_PHONELOOP)) {
    uint8_t* buffer = nullptr;
    uint32_t size = 0;
    VX_TRY(reader.FetchSection(Own(), BINBLOCKCBMATCHERCONTEXT_SECTIONID_PHONELOOP, 0, kFstContextSectionVersion,
                               &buffer, &size));
    // The count, then that many units: a section too short for its count
    // is refused before anything is read past it.
    const uint32_t n = buffer != nullptr && size >= 2 ? vx_GetU16LE(buffer) : 0;
    // The size must match exactly: three units need 2 * (3 + 1) = 8 bytes, and 7 or 10 are
    // refused.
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
    // A phone loop with a count of 0 also ends the search here; the user-word units are not tried.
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
    // Symbols lie in one fixed-width table: with a width of 4, the symbol of unit 5 starts at byte
    // 20. A unit without a symbol counts as unquoted and is kept.
    const bool quoted = sus != nullptr && sus->symbols != nullptr && unit < sus->unitCount &&
                        sus->symbols[size_t(unit) * sus->symbolWidth] == '\'';
    if (!quoted) m_loopUnits[n++] = unit;
  }
  m_nbrLoopUnits = n;
  return kOk;
}

// Each interface is a separate base of this class, so the cast to the exact interface must happen
// before the pointer becomes void; the caller casts back to that same type. No reference is added
// for the three interfaces answered here.
Error CbMatcherContext::QueryInterface(uint32_t iid, void** out) {
  switch (iid) {
    case VX_IID_ICTXCBMATCHER:
      *out = static_cast<ICtxCbMatcher*>(this);
      return kOk;
    case VX_IID_ICBMATCHERCTX:
      *out = static_cast<ICbMatcherCtx*>(this);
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
  // Connections outlive loading, so the state falls back to connected while some remain.
  if (--m_loadedCount == 0) SetContextState(m_connected != 0 ? kCbMatcherStateConnected : kCbMatcherStateIdle);
  return kOk;
}

// Connections nest: two calls need two NotifyDisconnected calls before the state is idle again.
// Neither is accepted while the context is loaded.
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

// Success with both halves at 0xFFFFFFFF means there is no user id. With a first matcher id of 100
// and three entries, ids 100 to 102 are looked up; 99 and 103 get the empty answer. Testing the
// lower bound first keeps the unsigned subtraction from wrapping.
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

void CbMatcherContext::Timing(uint32_t event) {
  EventLogger* logger = GetLogger();
  if (logger == nullptr) return;
  const uint32_t* args[1] = {&event};
  // Timing is advisory: a logger that fails changes nothing here.
  (void)logger->LogTextVarArgs("CbMatcherContext", VX_EVENT_TIMING, "%d", args);
}

// ------------------------------------------------------------ terminal ids

namespace {

constexpr uint32_t kTerminalBuckets = 13;
constexpr uint32_t kTerminalHashFactor = 2309;
constexpr uint32_t kTerminalMinCapacity = 8;
constexpr uint32_t kTerminalGrowthCap = 1000000;

// Null equals only null, so a missing orthography and an empty one are different terminals.
bool SameOrthography(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

}  // namespace

// The content hash takes no part here: entries that differ just in content share a chain and are
// told apart by the comparison in GetTerminalId.
uint32_t CbMatcherContext::KeyHash(const char* orthography, uint32_t userId) {
  return strhash(orthography) + kTerminalHashFactor * userId;
}

// Frees the copied orthographies but keeps both arrays for the next utterance; -1 marks an empty
// chain. Ids given out earlier lose their meaning.
Error CbMatcherContext::InitBuildMatcherFst() {
  for (uint32_t i = 0; i < m_entryCount; ++i) Own().Free(m_entries[i].orthography);
  m_entryCount = 0;
  for (uint32_t b = 0; b < m_bucketCount; ++b) m_buckets[b] = -1;
  return kOk;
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

// Returns the id of an equal terminal or appends a new one. An id is the first matcher id plus the
// entry's index, so entries must keep their place once added.
Error CbMatcherContext::GetTerminalId(const char* orthography, uint32_t userId, uint32_t contentHash, uint32_t* id) {
  // Parts this context does not carry are levelled first; otherwise terminals that differ just
  // there would get separate ids.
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
  // Grows at more than two entries per bucket on average: with 13 buckets, adding the 28th entry
  // makes 27 buckets. It must come before the bucket is worked out below, because the bucket count
  // changes.
  if (m_entryCount > 2 * m_bucketCount) VX_TRY(RehashTerminals(2 * m_bucketCount + 1));
  if (m_entryCount == m_entryCapacity) {
    // Capacity goes 8, 16, 32 and so on, and from kTerminalGrowthCap upwards by that fixed step.
    uint32_t cap = m_entryCapacity + (m_entryCapacity < kTerminalGrowthCap ? m_entryCapacity : kTerminalGrowthCap);
    if (cap < m_entryCount + 1) cap = m_entryCount + 1;
    if (cap < kTerminalMinCapacity) cap = kTerminalMinCapacity;
    VX_TRY(Own().ReallocArray(&m_entries, cap));
    m_entryCapacity = cap;
  }
  // The table keeps its own copy, which InitBuildMatcherFst frees; the caller's string need not
  // last.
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
  // Counted last, after every step that can fail, so a failed call adds no entry.
  ++m_entryCount;
  return kOk;
}

// ------------------------------------------------------------ callbacks

void CbMatcherContext::DropCallbacks() {
  if (m_cbInstanceOwner != nullptr) m_cbInstanceOwner->Free(m_cbInstance);
  m_cbInstance = nullptr;
  m_cbInstanceOwner = nullptr;
  m_hasCallbacks = false;
}

// The previous instance is released first; the table is copied, so the caller's may go away
// afterwards.
Error CbMatcherContext::SetCallbacks(const CbMatcherCallbacks& table, void* instance, OOCAllocator* instanceOwner) {
  DropCallbacks();
  m_callbacks = table;
  m_cbInstance = instance;
  m_cbInstanceOwner = instanceOwner;
  m_hasCallbacks = true;
  return kOk;
}

// ------------------------------------------------------------ utterance FST

namespace {

constexpr uint32_t kNoTarget = 0xFFFFFFFFu;
// These must be the first two states, since NewState numbers new ones by the table size.
constexpr uint32_t kStart = 0;
constexpr uint32_t kFinal = 1;
// Where an item stands.
constexpr uint32_t kModeTop = 0;
// Inside a tag with content, where terminals are alternatives of each other, not a sequence.
constexpr uint32_t kModeContent = 1;
constexpr uint32_t kModeAfterClose = 2;
// Modes of AddTag beyond the item modes: an export's tag arc.
constexpr uint32_t kTagModeExport = 3;
constexpr uint32_t kItemTerminal = 0;
constexpr uint32_t kItemTagOpen = 1;
constexpr uint32_t kItemTagContent = 2;
constexpr uint32_t kItemTagClose = 3;
constexpr uint32_t kItemExport = 4;
// Input label of the arcs that enter an injected export.
constexpr int32_t kExportInput = -1;
constexpr uint32_t kTagFlags = FSTFlagStateIsTagged | FSTFlagStateHasEpsilon;
constexpr uint32_t kChangeGrowth = 50;
constexpr uint32_t kPointGrowth = 200;
// Positions of a unit in its word.
constexpr uint16_t kPosInner = 0, kPosFirst = 1, kPosLast = 2, kPosWhole = 3;
constexpr uint32_t kTransStateIds = 2;
constexpr uint32_t kTransUnits = 8;
// The low 17 bits of a transcription's size are its length in bytes.
constexpr uint32_t kTransByteCountMask = 0x1FFFFu;

struct Tag {
  int32_t input;
  int32_t output;
  uint32_t flags;
  // Mode 3: the arc that must follow the shared one.
  int32_t nextInput;
  int32_t nextOutput;
  // FSTFlagStateIsFinal when that following arc must end in a final state, otherwise 0.
  uint32_t finalBit;
};

template <class T>
Error GrowList(OOCAllocator& a, T** list, uint32_t count, uint32_t* capacity, uint32_t growth) {
  if (count < *capacity) return kOk;
  VX_TRY(a.ReallocArray(list, *capacity + growth));
  *capacity += growth;
  return kOk;
}

Error CallbackResult(int r, const char* name) { return r != 0 ? err_GenerateErrorCallback(name) : Error(kOk); }

bool IsFinalState(FSTBuild* fst, uint32_t id) {
  const FSTState* s = fst->BorrowStateFn(id);
  return s != nullptr && (s->Flags() & FSTFlagStateIsFinal) != 0;
}

Error NewState(FSTBuild* fst, uint32_t* id) {
  *id = fst->TableSize();
  return fst->InitializeState(*id, 0, 0, 0);
}

Error SelfLoop(FSTBuild* fst, uint32_t id) { return fst->AddArc(id, 0, 0, 0, id); }

// A tag arc has an epsilon input too, but its output is a tag id and does not count here.
bool HasEpsilonArc(FSTBuild* fst, uint32_t id) {
  const FSTState* s = fst->BorrowStateFn(id);
  if (s == nullptr) return false;
  for (uint32_t k = 0; k < s->nbrEpsilonArcs; ++k)
    if (s->epsilonArcs[k].input == FSTEpsilonId && s->epsilonArcs[k].output == FSTEpsilonId) return true;
  return false;
}

Error EpsilonArc(FSTBuild* fst, uint32_t from, uint32_t to) {
  VX_TRY(fst->AddArc(from, FSTEpsilonId, FSTEpsilonId, 0, to));
  return fst->SetStateFlags(from, FSTFlagStateHasEpsilon);
}

// One tag arc from *cur, shared with an existing arc where that fits.
Error AddTag(FSTBuild* fst, uint32_t* cur, uint32_t* target, const Tag& tag, uint32_t mode, bool* share) {
  // On entry share allows reuse of an arc; on return it tells whether one was reused. In top mode
  // a target already fixed, as for the last item, rules reuse out.
  const bool tryShare = *share && (mode != kModeTop || *target == kNoTarget);
  *share = false;
  if (tryShare && tag.input != FSTEpsilonId) {
    const FSTState* s = fst->BorrowStateFn(*cur);
    const FSTArc* marker = nullptr;
    for (uint32_t k = 0; s != nullptr && k < s->nbrArcs && marker == nullptr; ++k)
      if (s->arcs[k].input == kExportInput) marker = &s->arcs[k];
    if (marker != nullptr && marker->output == tag.output) {
      *target = marker->target;
      *share = true;
    } else if (marker != nullptr) {
      // The marker found belongs to another rule. The new marker goes on a fresh state reached by
      // an epsilon arc, and *cur moves there so the caller knows where the marker starts.
      uint32_t fresh = 0;
      VX_TRY(NewState(fst, &fresh));
      VX_TRY(EpsilonArc(fst, *cur, fresh));
      *cur = fresh;
    }
  } else if (tryShare) {
    const FSTState* s = fst->BorrowStateFn(*cur);
    for (uint32_t k = 0; s != nullptr && k < s->nbrEpsilonArcs && !*share; ++k) {
      const FSTArc& a = s->epsilonArcs[k];
      if (a.output != tag.output) continue;
      bool fits = a.target == *target;
      // A state that is not final can be continued from, so its arc may serve another path with
      // the same tag.
      if (!fits && (mode == kModeTop || mode == kModeContent)) fits = !IsFinalState(fst, a.target);
      // An export's middle state fits if its single arc is the marker of the same rule with the
      // same kind of end; AddResult's second AddTag call can then reuse that marker as well.
      if (!fits && mode == kTagModeExport) {
        const FSTState* t = fst->BorrowStateFn(a.target);
        fits = t != nullptr && t->nbrArcs == 1 && t->arcs[0].input == tag.nextInput &&
               t->arcs[0].output == tag.nextOutput &&
               (IsFinalState(fst, t->arcs[0].target) ? FSTFlagStateIsFinal : 0u) == tag.finalBit;
      }
      if (fits) {
        *target = a.target;
        *share = true;
      }
    }
  }
  if (*share) return kOk;
  if (*target == kNoTarget) VX_TRY(NewState(fst, target));
  VX_TRY(fst->SetStateFlags(*cur, tag.flags));
  return fst->AddArc(*cur, tag.input, tag.output, 0, *target);
}

bool TerminalLess(const VX_CBMATCHER_ITEM& a, const VX_CBMATCHER_ITEM& b) {
  const uint32_t ua = uint32_t(a.terminal.userId), ub = uint32_t(b.terminal.userId);
  if (ua != ub) return ua < ub;
  const char* oa = a.terminal.szOrthography != nullptr ? a.terminal.szOrthography : "";
  const char* ob = b.terminal.szOrthography != nullptr ? b.terminal.szOrthography : "";
  return std::strcmp(oa, ob) < 0;
}

// Asks for an N-best result first and then for spelled letters, whose segment count stands in.
// Every failure yields 0, which makes BuildMatcherFst succeed without an FST.
uint32_t NbrHypotheses(IResult* firstPass) {
  if (firstPass == nullptr) return 0;
  OrvexObject* obj = firstPass->CastToIOrvexObject();
  void* p = nullptr;
  uint32_t n = 0;
  if (obj == nullptr) return 0;
  if (!obj->QueryInterface(VX_IID_INBESTRESULT, &p) && p != nullptr) {
    if (static_cast<INBestResult*>(p)->GetNbrHypotheses(&n)) return 0;
    return n;
  }
  p = nullptr;
  if (obj->QueryInterface(VX_IID_ISPELLEDLETTERSRESULT, &p) || p == nullptr) return 0;
  auto* spelled = static_cast<ISpelledLettersResult*>(p);
  SpelledLettersSegment* segments = nullptr;
  if (spelled->FetchSegments(&segments, &n)) return 0;
  (void)spelled->ReturnSegments(segments);
  return n;
}

}  // namespace

static_assert(sizeof(::VX_TERMINAL) == sizeof(VX_TERMINAL), "the public terminal is the library's");

struct CbMatcherContext::Build {
  // A tag arc that carries a content-specific id while matches are added, and the plain id that
  // Finish gives it.
  struct Change {
    uint32_t state;
    int32_t from;
    int32_t to;
    uint32_t end;  // where the tag's content ends
  };
  // The two ends of a marker arc and the exported rule that Finish injects between them.
  struct Point {
    uint32_t exportState;
    uint32_t entry;
    uint32_t target;
    uint32_t rule;
  };
  FSTBuild* fst = nullptr;
  hmmdict* dict = nullptr;
  uint16_t unknown = 0;
  uint16_t silence = 0;
  int32_t penalty = 0;
  Change* changes = nullptr;
  uint32_t nbrChanges = 0, changeCapacity = 0;
  Point* points = nullptr;
  uint32_t nbrPoints = 0, pointCapacity = 0;
  FSTArc* arcs = nullptr;
  uint32_t arcCapacity = 0;
  const FSTLabelMap* labels = nullptr;
};

// Sorting makes the hash independent of order: contents A, B and B, A get the same value. A tag
// with no content hashes to 0, the value that plain terminals and tags use.
Error CbMatcherContext::ContentHash(const VX_CBMATCHER_ITEM* items, uint32_t end, uint32_t* hash) {
  // items[0] is the tag; its content runs up to end.
  *hash = 0;
  const uint32_t n = end - 1;
  if (n == 0) return kOk;
  VX_CBMATCHER_ITEM* copy = nullptr;
  VX_TRY(Own().MallocArray(n, &copy));
  for (uint32_t i = 0; i < n; ++i) {
    // Insertion sort: contents are a handful of terminals.
    VX_CBMATCHER_ITEM t = items[1 + i];
    uint32_t j = i;
    for (; j > 0 && TerminalLess(t, copy[j - 1]); --j) copy[j] = copy[j - 1];
    copy[j] = t;
  }
  uint32_t h = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t user = HasUserIDs() ? uint32_t(copy[i].terminal.userId) : 0xFFFFFFFFu;
    h = kTerminalHashFactor * (h + user) + strhash(HasStrings() ? copy[i].terminal.szOrthography : nullptr);
  }
  Own().Free(copy);
  *hash = h;
  return kOk;
}

// Adds one arc chain per transcription, all running from *cur to *target; the first chain makes
// the target when there is none yet. When nothing is added the target stays as it was, and callers
// test it for kNoTarget. left and right are the units assumed outside the word for its first and
// last triphone.
Error CbMatcherContext::AddTerminal(Build& b, const VX_CBMATCHER_ITEM& item, uint32_t* cur, uint32_t* target,
                                    uint16_t left, uint16_t right) {
  if (item.terminal.nbrTranscriptions == 0) return kOk;  // adds nothing
  EngineTransStatus status;
  EngineTransLookUp* lookup = nullptr;
  VX_TRY(EngineTransLookUp::Create(Own(), Own(), reinterpret_cast<const VX_TERMINAL*>(&item.terminal), 1, &status,
                                   BorrowIAcMod(), &lookup));
  if (!status.ok) {
    // A transcription the model refuses is the application's fault.
    OOC_DeleteRaw(Own(), lookup);
    return err_GenerateErrorCallback("pfborrowmatcherresult");
  }
  const VX_TRANSCRIPTION* const* trans = lookup->BorrowEngineTrans();
  Error e = kOk;
  uint32_t id = 0;
  const bool any = trans != nullptr && lookup->EngineTransCount() != 0 && trans[0] != nullptr;
  // The id is fetched once for all transcriptions, with content hash 0. An empty lookup uses up no
  // id.
  if (any) e = GetTerminalId(item.terminal.szOrthography, uint32_t(item.terminal.userId), 0, &id);
  for (uint32_t k = 0; any && !e && trans[k] != nullptr; ++k) {
    const VX_TRANSCRIPTION& t = *trans[k];
    const uint16_t* data = static_cast<const uint16_t*>(t.data);
    const uint32_t count = (t.size & kTransByteCountMask) / 2;
    // State ids go two to an arc: five ids make three arcs, the last with one id. Units go one to
    // an arc.
    const uint32_t n = t.type == kTransStateIds ? (count + 1) / 2 : count;
    if ((t.type != kTransStateIds && t.type != kTransUnits) || n == 0 || data == nullptr) continue;
    if (n > b.arcCapacity) {
      Own().Free(b.arcs);
      b.arcs = nullptr;
      b.arcCapacity = 0;
      e = Own().MallocArray(n, &b.arcs);
      if (e) break;
      b.arcCapacity = n;
    }
    for (uint32_t i = 0; i < n && !e; ++i) {
      uint16_t label = 0;
      if (t.type == kTransStateIds) {
        e = b.dict->InsertStateSequence(data + 2 * i, 2 * i + 1 < count ? 2 : 1, &label);
      } else {
        const uint16_t pos = n == 1 ? kPosWhole : i == 0 ? kPosFirst : i + 1 == n ? kPosLast : kPosInner;
        // For units A, B, C this gives left-A-B, A-B-C and B-C-right; a single unit gets left and
        // right both.
        const Triphone tri{i == 0 ? left : data[i - 1], data[i], i + 1 == n ? right : data[i + 1], pos};
        e = b.dict->InsertTriphone(tri, &label);
      }
      // The penalty sits on the first arc and the word id on the last, so each counts once per
      // word; a one-arc word carries both on the same arc.
      b.arcs[i] = FSTArc{0, int32_t(label), i + 1 == n ? int32_t(id) : FSTEpsilonId, i == 0 ? b.penalty : 0};
    }
    if (!e && *target == kNoTarget) e = NewState(b.fst, target);
    if (!e) e = b.fst->SetStateFlags(*cur, FSTFlagStateIsTagged);
    if (!e) e = b.fst->AddArcSequence(*cur, *target, n, b.arcs);
  }
  OOC_DeleteRaw(Own(), lookup);
  return e;
}

// Writes one match as a path from kStart, moving cur along item by item; the last item is aimed at
// kFinal. Earlier matches' arcs are shared where AddTag finds them to fit, and mode tells how the
// next item attaches.
Error CbMatcherContext::AddResult(Build& b, const VX_CBMATCHER_ITEM* items, uint32_t count) {
  uint32_t cur = kStart;
  uint32_t mode = kModeTop;
  bool firstTerminal = true;
  // The end state shared by the alternatives of a tag's content, and the
  // change record of that tag.
  uint32_t contentEnd = kNoTarget;
  uint32_t change = kNoTarget;
  for (uint32_t i = 0; i < count; ++i) {
    const VX_CBMATCHER_ITEM& item = items[i];
    const bool last = i + 1 == count;
    uint32_t target = last ? kFinal : kNoTarget;
    const char* orth = item.terminal.szOrthography;
    const uint32_t user = uint32_t(item.terminal.userId);
    bool share = true;
    uint32_t kind = item.kind;
    // Nothing follows it, so it is handled as an opening tag without content.
    if (kind == kItemTagContent && last) kind = kItemTagOpen;
    switch (kind) {
      case kItemTerminal: {
        if (mode == kModeContent) {
          // cur stays put while the alternatives are added, so that each starts at the same state
          // and ends at contentEnd. It moves on once the next item is no terminal.
          uint32_t end = contentEnd;
          VX_TRY(AddTerminal(b, item, &cur, &end, b.unknown, b.unknown));
          contentEnd = end;
          // Recorded for a later match with the same tag and content, which skips straight to this
          // state.
          if (end != kNoTarget && change != kNoTarget) b.changes[change].end = end;
          if (end != kNoTarget && last) VX_TRY(EpsilonArc(b.fst, end, kFinal));
          if (end != kNoTarget && !last && items[i + 1].kind != kItemTerminal) {
            cur = end;
            contentEnd = kNoTarget;
          }
          break;
        }
        const bool top = mode == kModeTop;
        // Silence is the neighbour at the outer edges of a top-level match; elsewhere the unknown
        // unit stands for the neighbour.
        const uint16_t left = top && firstTerminal ? b.silence : b.unknown;
        const uint16_t right = top && last ? b.silence : b.unknown;
        const uint32_t before = b.fst->TableSize();
        const uint32_t asked = target;
        VX_TRY(AddTerminal(b, item, &cur, &target, left, right));
        if (target == kNoTarget) break;  // no transcriptions: nothing added
        firstTerminal = false;
        // Just a state made by this call gets the loop; kStart and kFinal have theirs from
        // BuildMatcherFst.
        if (asked == kNoTarget && target >= before) VX_TRY(SelfLoop(b.fst, target));
        // Lets a path pass over the terminal behind a closing tag; the test avoids a second
        // epsilon arc from the same state.
        if (mode == kModeAfterClose && !HasEpsilonArc(b.fst, cur)) VX_TRY(EpsilonArc(b.fst, cur, target));
        cur = target;
        break;
      }
      case kItemTagOpen:
      case kItemTagClose: {
        uint32_t id = 0;
        VX_TRY(GetTerminalId(orth, user, 0, &id));
        VX_TRY(AddTag(b.fst, &cur, &target, Tag{FSTEpsilonId, int32_t(id), kTagFlags, 0, 0, 0}, mode, &share));
        cur = target;
        mode = kind == kItemTagOpen ? kModeTop : kModeAfterClose;
        break;
      }
      case kItemTagContent: {
        uint32_t end = i + 1;
        while (end < count && items[end].kind == kItemTerminal) ++end;
        uint32_t hash = 0, id = 0;
        VX_TRY(ContentHash(items + i, end - i, &hash));
        // The content goes into the id because AddTag compares ids: equal tags with different
        // contents must not share an arc. The plain id comes back in Finish.
        VX_TRY(GetTerminalId(orth, user, hash, &id));
        VX_TRY(AddTag(b.fst, &cur, &target, Tag{FSTEpsilonId, int32_t(id), FSTFlagStateIsTagged, 0, 0, 0}, mode,
                      &share));
        if (share) {
          // The content is there already: go on from where it ends.
          const uint32_t from = cur;
          cur = target;
          for (uint32_t c = 0; c < b.nbrChanges; ++c)
            if (b.changes[c].state == from && b.changes[c].from == int32_t(id) && b.changes[c].end != kNoTarget)
              cur = b.changes[c].end;
          // The loop's increment then lands on the first item behind the content.
          i = end - 1;
          break;
        }
        uint32_t plain = 0;
        VX_TRY(GetTerminalId(orth, user, 0, &plain));
        VX_TRY(GrowList(Own(), &b.changes, b.nbrChanges, &b.changeCapacity, kChangeGrowth));
        change = b.nbrChanges;
        b.changes[b.nbrChanges++] = Build::Change{cur, int32_t(id), int32_t(plain), kNoTarget};
        VX_TRY(b.fst->SetStateFlags(target, kTagFlags));
        VX_TRY(SelfLoop(b.fst, target));
        cur = target;
        contentEnd = kNoTarget;
        mode = kModeContent;
        break;
      }
      case kItemExport: {
        const EIRuleRecord* rule = nullptr;
        // The orthography is the name of the export; an unknown one is blamed on the callback.
        if (m_extInfo == nullptr || orth == nullptr || m_extInfo->BorrowExport(orth, &rule) || rule == nullptr)
          return err_GenerateErrorCallback("pfborrowmatcherresult");
        const Tag epsilon{FSTEpsilonId, FSTEpsilonId, FSTFlagStateHasEpsilon, kExportInput, int32_t(rule->id),
                          last ? FSTFlagStateIsFinal : 0u};
        const Build::Point* known = nullptr;
        // Looked for when the export is the last item: a rule already placed before kFinal is
        // entered again, with no second point.
        for (uint32_t p = 0; target == kFinal && p < b.nbrPoints && known == nullptr; ++p)
          if (b.points[p].exportState == rule->state && b.points[p].target == kFinal && b.points[p].rule == rule->id)
            known = &b.points[p];
        if (known != nullptr) {
          target = known->entry;
          VX_TRY(AddTag(b.fst, &cur, &target, epsilon, kModeAfterClose, &share));
        } else {
          uint32_t middle = kNoTarget;
          VX_TRY(AddTag(b.fst, &cur, &middle, epsilon, mode == kModeContent ? kModeAfterClose : kTagModeExport,
                        &share));
          cur = middle;
          // share comes in from the call above, so the marker is looked for only behind a reused
          // middle state. A new marker, not a reused one, needs a point.
          VX_TRY(AddTag(b.fst, &cur, &target, Tag{kExportInput, int32_t(rule->id), 0, 0, 0, 0}, kModeContent,
                        &share));
          if (!share) {
            VX_TRY(GrowList(Own(), &b.points, b.nbrPoints, &b.pointCapacity, kPointGrowth));
            b.points[b.nbrPoints++] = Build::Point{rule->state, cur, target, rule->id};
          }
        }
        cur = target;
        mode = kModeTop;
        break;
      }
      default:
        return err_GenerateErrorCallback("pfborrowmatcherresult");
    }
  }
  return kOk;
}

// Each round asks advance, hasNextResult, nextResult and borrowMatcherResult in that order, and
// uses the items before the next callback. A zero from hasNextResult means the matches are
// complete; a zero from advance means the matcher gave up, and BuildMatcherFst then drops what was
// built.
Error CbMatcherContext::RunMatcher(Build& b, bool* gaveUp) {
  void* inst = m_cbInstance;
  uint32_t advance = 1, hasNext = 1;
  while (advance != 0 && hasNext != 0) {
    VX_TRY(CallbackResult(m_callbacks.advance(inst, &advance, hasNext), "pfadvance"));
    if (advance == 0) break;
    VX_TRY(CallbackResult(m_callbacks.hasNextResult(inst, &hasNext), "pfhasnextresult"));
    if (hasNext == 0) break;
    VX_TRY(CallbackResult(m_callbacks.nextResult(inst), "pfnextresult"));
    const VX_CBMATCHER_ITEM* items = nullptr;
    uint32_t count = 0;
    VX_TRY(CallbackResult(m_callbacks.borrowMatcherResult(inst, &items, &count), "pfborrowmatcherresult"));
    if (count == 0) continue;
    if (items == nullptr) return err_GenerateErrorCallback("pfborrowmatcherresult");
    bool wanted = false;
    for (uint32_t i = 0; i < count && !wanted; ++i)
      wanted = items[i].kind == kItemTerminal || items[i].kind == kItemExport;
    if (wanted) VX_TRY(AddResult(b, items, count));
  }
  Timing(kTagMatcherBuildEnd);
  // Called after either regular end of the loop; an error above returns before it.
  VX_TRY(CallbackResult(m_callbacks.finished(inst), "pffinished"));
  *gaveUp = advance == 0;
  return kOk;
}

Error CbMatcherContext::Finish(Build& b, FST** out) {
  // Tags with content get their plain id back.
  for (uint32_t c = 0; c < b.nbrChanges; ++c) {
    // Say a tag got id 100 with one content and 102 with another, its plain id being 101: both
    // arcs leave here with 101.
    FSTState* s = b.fst->BorrowStateFn(b.changes[c].state);
    if (s == nullptr) return err_GenerateErrorInternal();
    for (uint32_t k = 0; k < s->nbrEpsilonArcs; ++k)
      if (s->epsilonArcs[k].output == b.changes[c].from) s->epsilonArcs[k].output = b.changes[c].to;
    for (uint32_t k = 0; k < s->nbrArcs; ++k)
      if (s->arcs[k].output == b.changes[c].from) s->arcs[k].output = b.changes[c].to;
  }
  if (b.nbrPoints == 0) {
    *out = b.fst;
    // Nulled so that BuildMatcherFst does not release the FST it returns.
    b.fst = nullptr;
    return kOk;
  }
  FST* search = BorrowSearchFst();
  if (search == nullptr) return err_GenerateErrorInternal();
  FSTInject* view = nullptr;
  Error e = FSTInject::CreateAllInstancesActive(Own(), Own(), b.fst, b.nbrPoints, b.silence, &view);
  // Given up before e is tested, whether or not a view was made; null keeps BuildMatcherFst from
  // dropping it again.
  b.fst->DecRefCount();
  b.fst = nullptr;
  VX_TRY(e);
  for (uint32_t i = 0; !e && i < b.nbrPoints; ++i) {
    const Build::Point& p = b.points[i];
    e = view->InitializeGroup(i, FSTEpsilonId, int32_t(p.rule), 1);
    // One group per point with a single instance, spanning the marker's two ends; SetGroupFst then
    // names the exported state to enter in the search FST.
    if (!e) e = view->InitializeGroupInstance(i, 0, p.entry, p.target, 0);
    if (!e) e = view->SetGroupFst(i, search, p.exportState, b.labels, 0, 0);
  }
  if (!e) e = view->Reset();
  if (e) {
    view->DecRefCount();
    return e;
  }
  *out = view;
  return kOk;
}

Error CbMatcherContext::BuildMatcherFst(IResult* firstPass, const FSTNBestResult* sequence, IContext* transformArg,
                                        hmmdict* dict, const FSTLabelMap* labels, FST** out) {
  *out = nullptr;
  if (!m_hasCallbacks || sequence == nullptr || sequence->nbrWords == 0 || NbrHypotheses(firstPass) == 0)
    return kOk;
  if (dict == nullptr) return err_GenerateErrorArg("dict");
  IAcMod* acmod = BorrowIAcMod();
  Build b;
  b.dict = dict;
  b.labels = labels;
  b.unknown = acmod->BorrowPhoneticTreeInfo()->unknownUnit;
  b.silence = acmod->BorrowPhoneticTreeInfo()->silenceUnit;
  b.penalty = acmod->BorrowLangInfo()->wordTransitionPenalty;
  VX_TRY(FSTBuild::Create(Own(), Own(), nullptr, &b.fst));
  Error e = b.fst->InitializeState(kStart, FSTFlagStateIsTagged, 0, 1);
  if (!e) e = b.fst->InitializeState(kFinal, FSTFlagStateIsFinal | FSTFlagStateIsTagged, 0, 0);
  if (!e) e = SelfLoop(b.fst, kStart);
  if (!e) e = SelfLoop(b.fst, kFinal);
  if (!e) {
    Timing(kTagMatcherMatchBegin);
    e = m_callbacks.giveResults(m_cbInstance, firstPass, sequence, transformArg);
  }
  if (!e) {
    Timing(kTagMatcherMatchEnd);
    Timing(kTagMatcherBuildBegin);
  }
  bool gaveUp = false;
  if (!e) e = RunMatcher(b, &gaveUp);
  if (!e && !gaveUp) {
    Timing(kTagMatcherBuildBegin);
    e = Finish(b, out);
    Timing(kTagMatcherBuildEnd);
  }
  // Reached by every outcome after the FST was created; b.fst is null here once Finish has taken
  // it over.
  if (b.fst != nullptr) b.fst->DecRefCount();
  Own().Free(b.changes);
  Own().Free(b.points);
  Own().Free(b.arcs);
  return e;
}

Error CbMatcherContext::Archive(BinBlockStreamWriter& writer) {
  if (!writer.HasBlockType())
    VX_TRY(writer.SetBlockType(kCbMatcherContextStream, kCbMatcherContextVersion, kCbMatcherContextSections));
  if (m_loopUnits != nullptr) {
    uint8_t* bytes = nullptr;
    // The layout LoadPhoneLoop reads back: a count and then the units, so three units take 8
    // bytes.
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
