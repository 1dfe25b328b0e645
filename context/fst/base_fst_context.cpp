/*
 * Holds what the FST-kind contexts share: it picks the context class from the stream's block type,
 * loads the sections in a fixed order, hands out FSTs and writes the sections back. A context
 * keeps either a finished FST in m_fst or a syntax FST with transcriptions, from which m_fst is
 * compiled on request. UpdateCache fits an optional cache over that top-level FST to the current
 * parameters. An interrupted load returns kOk with the flag set, so callers must test both.
 * Strings and counts come from the ID mapper if there is one, else from the user ID table or the
 * base class.
 */
#include "context/fst/base_fst_context.h"

#include "acmod/hmmdict.h"
#include "context/builders/cb_matcher_create.h"
#include "context/context_params.h"
#include "context/fst/fst_context.h"
#include "context/fst/list_context.h"
#include "fst/formats/fst_factory.h"
#include "fst/fst_state.h"
#include "fst/views/fst_cache.h"
#include "grammar/info/ext_info.h"
#include "grammar/info/grammar_info_ids.h"
#include "grammar/compiler/fst_compiler.h"
#include "grammar/compiler/fst_transcriptions.h"
#include "interfaces/iacmod.h"
#include "interfaces/iresult.h"
#include "platform/param/param_db.h"
#include "platform/stream/random_reader.h"

namespace orvex {

namespace {

const char* const kMissingHmmDict =
    "Buffer is missing section BINBLOCKFSTCONTEXT_SECTIONID_HMMDICT or section occurs more than once";
const char* const kMissingFst =
    "Buffer is missing section BINBLOCKFSTCONTEXT_SECTIONID_FST or section occurs more than once";
const char* const kRepeatedSyntax = "More than one section BINBLOCKFSTCONTEXT_SECTIONID_FSTSYNTAX found in buffer";
const char* const kMissingTranscriptions =
    "Buffer is missing section BINBLOCKFSTCONTEXT_SECTIONID_TRANSCRIPTIONS or section occurs more than once";

// Compute answers with this accuracy when there is no m_fst to measure.
constexpr uint32_t kDefaultAccuracy = 5000;
// The floors under the accuracies Compute derives: this one for the context's own FST, the next
// for a second-pass context.
constexpr uint32_t kMinAccuracy = 100;
constexpr uint32_t kMinSecondPassAccuracy = 250;

// One row of the declaration table. InitParams picks the database call from kind, and a kind other
// than Public or Private is declared read-only.
struct ParamDecl {
  uint32_t id;
  ParamKind kind;
  uint32_t value;
  ParameterCheck check;
};

// The FST-kind parameters after the common ones, in declaration order (the
// computed word penalty comes first and takes the model's value).
const ParamDecl kFstParams[] = {
    {VX_FSTCTXPARAM_STORED, ParamKind::Public, 0, ParameterCheck_NoCheck},
    {VX_CTXPARAM_COPIED_TO_SECOND_PASS, ParamKind::Private, 0, ParameterCheck_Boolean},
    {VX_CTXPARAM_RESULT_TYPE, ParamKind::Private, VX_RESULTTYPE_NBEST, ParameterCheck_ResultType},
    {VX_FSTCTXPARAM_OWN_CACHE, ParamKind::Private, 0, ParameterCheck_NoCheck},
    {VX_FSTCTXPARAM_SEARCH_A, ParamKind::Private, 2000, ParameterCheck_NoCheck},
    {VX_FSTCTXPARAM_CACHE_ON_DEMAND, ParamKind::Public, 2000, ParameterCheck_NoCheck},
    {VX_FSTCTXPARAM_ON_DEMAND, ParamKind::ReadOnly, 0, ParameterCheck_Boolean},
    {VX_FSTCTXPARAM_PREFETCH, ParamKind::Public, 0, ParameterCheck_Boolean},
    {VX_CTXPARAM_NO_SECOND_PASS, ParamKind::Private, 0, ParameterCheck_Boolean},
    {VX_FSTCTXPARAM_GRAMMAR_WEIGHT, ParamKind::Private, 100, ParameterCheck_NoCheck},
    {VX_FSTCTXPARAM_SEARCH_B, ParamKind::Private, 2500, ParameterCheck_NoCheck},
    {VX_CTXPARAM_SECOND_PASS_FST, ParamKind::Private, 2, ParameterCheck_NoCheck},
    {VX_CTXPARAM_EARLY_BACKWARD_MS, ParamKind::Private, 300, ParameterCheck_NonNegative},
    {VX_FSTCTXPARAM_WORD_PENALTY_OVERRIDE, ParamKind::Private, kFstWordPenaltyUnset, ParameterCheck_NoCheck},
    {VX_FSTCTXPARAM_IDMAP_ON_DEMAND, ParamKind::ReadOnly, 0, ParameterCheck_Boolean},
};

// Without a model or its language info the penalty is 0. A negative penalty keeps its bit pattern
// in the unsigned result: -1 becomes 0xFFFFFFFF.
uint32_t ModelWordPenalty(IAcMod* acmod) {
  const LangInfo* info = acmod != nullptr ? acmod->BorrowLangInfo() : nullptr;
  return info != nullptr ? static_cast<uint32_t>(static_cast<int32_t>(info->wordTransitionPenalty)) : 0u;
}

// Drops one reference and clears the pointer, so a second call does nothing. It returns an Error
// only so that it fits into VX_TRY chains.
template <class T>
Error Release(T** p) {
  if (*p != nullptr) {
    (*p)->DecRefCount();
    *p = nullptr;
  }
  return kOk;
}

}  // namespace

BaseFstContext::BaseFstContext(OOCAllocator* mem, OOCAllocator* own, IAcMod* acmod, uint32_t state)
    : Context(mem, own, acmod), m_state(state) {}

BaseFstContext::~BaseFstContext() {
  // Releases everything, even past a failing step, so nothing is leaked.
  (void)InternalCleanup();
}

// ------------------------------------------------------------ creation

bool BaseFstContext::IsValidStreamType(const BinBlockStreamReader& reader) {
  // These are the types CreateFromStreamInterruptibleStringPool can build; a new kind has to be
  // added in both places.
  const uint32_t t = reader.GetBlockType();
  return t == kFstContextStream20 || t == kFstContextStream21 || t == kListContextStream ||
         t == kCbMatcherContextStream;
}

// Without an application's string pool: each context keeps its own strings.
Error BaseFstContext::CreateFromStreamInterruptible(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod,
                                                    const BinBlockStreamReader& reader, uint32_t* interrupted,
                                                    BaseFstContext** out) {
  return CreateFromStreamInterruptibleStringPool(mem, own, acmod, reader, nullptr, nullptr, interrupted, out);
}

Error BaseFstContext::CreateFromStreamInterruptibleStringPool(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod,
                                                              const BinBlockStreamReader& reader,
                                                              const VX_STRINGPOOL_INTERFACE* pool, void* instance,
                                                              uint32_t* interrupted, BaseFstContext** out) {
  *out = nullptr;
  const uint32_t t = reader.GetBlockType();
  if (t == kFstContextStream20 || t == kFstContextStream21) {
    // Create wants a pointer to the derived type, so the result passes through a typed local; *out
    // stays null if creation fails.
    FstContext* ctx = nullptr;
    VX_TRY(FstContext::Create(mem, own, acmod, reader, pool, instance, interrupted, &ctx));
    *out = ctx;
    return kOk;
  }
  // A list context keeps its own strings even here.
  if (t == kListContextStream) {
    ListContext* list = nullptr;
    VX_TRY(ListContext::Create(mem, own, acmod, reader, interrupted, &list));
    *out = list;
    return kOk;
  }
  // This kind is created without the interrupt flag, so *interrupted keeps the value the caller
  // gave it.
  if (t == kCbMatcherContextStream) return CreateCbMatcherContext(mem, own, acmod, reader, out, pool, instance);
  return err_GenerateErrorData("Context type not supported");
}

// ------------------------------------------------------------ construction

Error BaseFstContext::InitParams() {
  VX_TRY(InitCommonParams());
  ParamDB* db = BorrowParamDB();
  // Passing this registers the context as the source of the value, which Compute then supplies
  // from the model.
  VX_TRY(db->AddComputedParam(VX_CTXPARAM_WORD_PENALTY, ModelWordPenalty(BorrowIAcMod()),
                              ParameterCheck_WordPenalty, this));
  for (const ParamDecl& p : kFstParams) {
    switch (p.kind) {
      case ParamKind::Public:
        VX_TRY(db->AddPublicParam(p.id, p.value, p.check));
        break;
      case ParamKind::Private:
        VX_TRY(db->AddPrivateParam(p.id, p.value, p.check));
        break;
      default:
        VX_TRY(db->AddPublicReadOnlyParam(p.id, p.value, p.check));
        break;
    }
  }
  return kOk;
}

Error BaseFstContext::InitForBuilder(const VX_STRINGPOOL_INTERFACE* pool, void* instance) {
  if (pool != nullptr) {
    VX_TRY(Context::InitForBuilderWithStringPool(pool, instance));
  } else {
    VX_TRY(Context::InitForBuilder());
  }
  VX_TRY(InitParams());
  // The pool has to exist before the first FST, because FSTs are created with it or have it set
  // afterwards.
  return FSTStatePool::Create(Own(), Own(), kFstStatePoolFree, &m_pool);
}

Error BaseFstContext::InitFromStream(const BinBlockStreamReader& reader, const VX_STRINGPOOL_INTERFACE* pool,
                                     void* instance, uint32_t skip, uint32_t* interrupted) {
  *interrupted = 0;
  if (pool != nullptr) {
    VX_TRY(Context::InitFromStreamInterruptibleWithStringPool(reader, pool, instance, interrupted));
  } else {
    VX_TRY(Context::InitFromStreamInterruptible(reader, interrupted));
  }
  // An interrupt in the base part ends here, before InitParams has run and before there is a state
  // pool, so such a context is not ready for use.
  if (*interrupted) return kOk;
  return LoadBase(reader, skip, interrupted);
}

// Each skip bit leaves one part out of the load. The order matters: parameters are declared before
// they are read, the pool precedes the FSTs, and the ID mapper comes after the parameters because
// one of them tells how to open it.
Error BaseFstContext::LoadBase(const BinBlockStreamReader& reader, uint32_t skip, uint32_t* interrupted) {
  VX_TRY(InitParams());
  VX_TRY(FSTStatePool::Create(Own(), Own(), kFstStatePoolFree, &m_pool));
  VX_TRY(CheckDependenciesInterruptible(reader, 0, interrupted));
  if (*interrupted) return kOk;
  if (!(skip & kFstLoadSkipUserIds)) {
    VX_TRY(LoadUserIds(reader, interrupted));
    if (*interrupted) return kOk;
  }
  if (!(skip & kFstLoadSkipHmmDict)) {
    VX_TRY(LoadHmmDict(reader, interrupted));
    if (*interrupted) return kOk;
  }
  if (!(skip & kFstLoadSkipParams)) {
    VX_TRY(LoadParamDBInterruptible(reader, BINBLOCKCONTEXT_SECTIONID_PARAMS, kContextSectionVersion, interrupted));
    if (*interrupted) return kOk;
    // The parameter was declared public; once the stream has been read it is declared again as
    // read-only. Its value must be fetched before the removal, or the loaded value would be lost.
    ParamDB* db = BorrowParamDB();
    if (db->HasParam(VX_FSTCTXPARAM_STORED)) {
      uint32_t v = 0;
      VX_TRY(db->GetParam(VX_FSTCTXPARAM_STORED, &v));
      VX_TRY(db->RemoveParam(VX_FSTCTXPARAM_STORED));
      VX_TRY(db->AddPublicReadOnlyParam(VX_FSTCTXPARAM_STORED, v, ParameterCheck_NoCheck));
    }
  }
  if (!(skip & kFstLoadSkipFst)) {
    VX_TRY(LoadFstInterruptible(reader, interrupted));
    if (*interrupted) return kOk;
  }
  // The map is optional: a stream without the section loads without a mapper.
  if (!(skip & kFstLoadSkipIdMap) && reader.HasSection(BINBLOCKFSTCONTEXT_SECTIONID_IDMAP))
    VX_TRY(InitContextIdMapper(reader, interrupted));
  return kOk;
}

Error BaseFstContext::LoadUserIds(const BinBlockStreamReader& reader, uint32_t* interrupted) {
  // Streams without user IDs are valid and leave m_userIds as it was.
  if (!reader.HasSection(BINBLOCKFSTCONTEXT_SECTIONID_USERIDS)) return kOk;
  BinBlockSection section;
  VX_TRY(reader.OpenSection(BINBLOCKFSTCONTEXT_SECTIONID_USERIDS, 0, kFstContextSectionVersion, &section,
                            interrupted));
  if (*interrupted) return kOk;
  SectionData data(section);
  ModifiableID2IDMap* map = nullptr;
  VX_TRY(ModifiableID2IDMap::CreateFromStreamInterruptible(Own(), data, &map, interrupted));
  SetUserIdTable(map);
  return kOk;
}

Error BaseFstContext::LoadHmmDict(const BinBlockStreamReader& reader, uint32_t* interrupted) {
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  VX_TRY(reader.FetchSection(Own(), BINBLOCKFSTCONTEXT_SECTIONID_HMMDICT, 0, hmmdict::GetVersion(), &buffer, &size,
                             interrupted));
  // The flag is tested before the buffer, so that an interrupted fetch is not reported as a
  // missing section. The other fetches below keep the same order.
  if (*interrupted) return kOk;
  if (buffer == nullptr) return err_GenerateErrorData(kMissingHmmDict);
  hmmdict* dict = nullptr;
  Error e = hmmdict::CreateFromBuffer(Own(), buffer, size, BorrowIAcMod(), kFstHmmDictGrowth, &dict);
  // The dictionary does not take the buffer over, unlike the FST in FetchFstSection, so it is
  // freed whether or not parsing worked.
  Own().Free(buffer);
  VX_TRY(e);
  SetHmmDict(dict, true);
  return kOk;
}

Error BaseFstContext::FetchFstSection(const BinBlockStreamReader& reader, uint32_t id, FST** out,
                                      uint32_t* interrupted) {
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  VX_TRY(reader.FetchSection(Own(), id, 0, kFstContextSectionVersion, &buffer, &size, interrupted));
  if (*interrupted) return kOk;
  // With no interrupt, a null buffer means that the section could not be had exactly once; the id
  // decides which message fits.
  if (buffer == nullptr) return err_GenerateErrorData(id == BINBLOCKFSTCONTEXT_SECTIONID_FST ? kMissingFst
                                                                                                : kRepeatedSyntax);
  // The FST takes the buffer over on success; else it stays ours.
  Error e = FSTCreateFromBuffer(Own(), m_pool, size, buffer, &Own(), out);
  if (e) Own().Free(buffer);
  return e;
}

Error BaseFstContext::LoadTranscriptions(const BinBlockStreamReader& reader, uint32_t* interrupted) {
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  VX_TRY(reader.FetchSection(Own(), BINBLOCKFSTCONTEXT_SECTIONID_TRANSCRIPTIONS, 0, kFstContextSectionVersion,
                             &buffer, &size, interrupted));
  if (*interrupted) return kOk;
  if (buffer == nullptr) return err_GenerateErrorData(kMissingTranscriptions);
  Error e = FSTTranscriptions::CreateFromBuffer(Own(), Own(), buffer, size, &m_transcriptions);
  // As with the dictionary, the buffer stays ours and is freed on success and failure alike.
  Own().Free(buffer);
  return e;
}

// A single syntax section takes precedence over a plain FST section and requires transcriptions.
// m_fst then stays unset until BorrowToplevelFst compiles it. Two or more syntax sections are an
// error.
Error BaseFstContext::LoadFstInterruptible(const BinBlockStreamReader& reader, uint32_t* interrupted) {
  const uint32_t syntax = reader.CountSection(BINBLOCKFSTCONTEXT_SECTIONID_FSTSYNTAX);
  if (syntax == 0) return FetchFstSection(reader, BINBLOCKFSTCONTEXT_SECTIONID_FST, &m_fst, interrupted);
  if (syntax != 1) return err_GenerateErrorData(kRepeatedSyntax);
  VX_TRY(FetchFstSection(reader, BINBLOCKFSTCONTEXT_SECTIONID_FSTSYNTAX, &m_syntax, interrupted));
  if (*interrupted) return kOk;
  return LoadTranscriptions(reader, interrupted);
}

Error BaseFstContext::OnDemandFstSection(const BinBlockStreamReader& reader, uint32_t id, FST** out) {
  RandomReader* rr = nullptr;
  uint32_t version = 0;
  VX_TRY(reader.OpenRandomReader(id, 0, &rr, &version));
  // Opening the random reader only reports the section's version, so the test is made here before
  // any FST is built on it.
  Error e = BinBlockStreamReader_IsVersionAccepted(version, kFstContextSectionVersion)
                ? FSTCreateFromRandomReader(Own(), m_pool, rr, out)
                : err_GenerateErrorVersion(kFstContextSectionVersion, version);
  // Our reference to the reader is dropped on success as well as on failure.
  rr->Release();
  return e;
}

// Same choice of sections as LoadFstInterruptible, but the FST reads through a random reader
// instead of from a fetched buffer. Missing or repeated sections are therefore found by counting.
// Transcriptions are still loaded whole.
Error BaseFstContext::LoadFstWithOnDemandInterruptible(const BinBlockStreamReader& reader, uint32_t* interrupted) {
  const uint32_t syntax = reader.CountSection(BINBLOCKFSTCONTEXT_SECTIONID_FSTSYNTAX);
  if (syntax == 0) {
    if (reader.CountSection(BINBLOCKFSTCONTEXT_SECTIONID_FST) != 1) return err_GenerateErrorData(kMissingFst);
    return OnDemandFstSection(reader, BINBLOCKFSTCONTEXT_SECTIONID_FST, &m_fst);
  }
  if (syntax != 1) return err_GenerateErrorData(kRepeatedSyntax);
  VX_TRY(OnDemandFstSection(reader, BINBLOCKFSTCONTEXT_SECTIONID_FSTSYNTAX, &m_syntax));
  if (reader.CountSection(BINBLOCKFSTCONTEXT_SECTIONID_TRANSCRIPTIONS) != 1)
    return err_GenerateErrorData(kMissingTranscriptions);
  return LoadTranscriptions(reader, interrupted);
}

Error BaseFstContext::InitContextIdMapper(const BinBlockStreamReader& reader, uint32_t* interrupted) {
  uint32_t onDemand = 0;
  // This reads a parameter, so InitParams must have run, and the stored parameters must be loaded
  // if their value is to count.
  VX_TRY(BorrowParamDB()->GetParam(VX_FSTCTXPARAM_IDMAP_ON_DEMAND, &onDemand));
  ContextIdMapper* mapper = nullptr;
  VX_TRY(ContextIdMapper::CreateFromStreamInterruptible(Own(), onDemand, const_cast<BinBlockStreamReader&>(reader),
                                                        interrupted, &mapper));
  // The old mapper is deleted only after the new one was created without error, so a failure
  // leaves the context with the mapper it had.
  if (m_mapper != nullptr) ContextIdMapper::Delete(Own(), m_mapper);
  m_mapper = mapper;
  return kOk;
}

// ------------------------------------------------------------ interfaces

Error BaseFstContext::QueryInterface(uint32_t iid, void** out) {
  // Each case casts to the interface asked for: with several base classes their addresses can
  // differ, and the void pointer no longer knows its type.
  switch (iid) {
    case VX_IID_ICTXFST:
      *out = static_cast<ICtxFst*>(this);
      return kOk;
    case VX_IID_ISTATE:
      *out = static_cast<IState*>(this);
      return kOk;
    case VX_IID_IGUESTCTX:
      *out = static_cast<IGuestCtx*>(this);
      return kOk;
    default:
      return Context::QueryInterface(iid, out);
  }
}

bool BaseFstContext::HasStrings() { return m_mapper != nullptr ? m_mapper->HasStrings() : Context::HasStrings(); }

uint32_t BaseFstContext::GetNbrStrings() {
  return m_mapper != nullptr ? m_mapper->GetNbrIds() : Context::GetNbrStrings();
}

// The text belongs to the mapper or to the base class and must go back through ReturnString, which
// chooses by m_mapper too. The mapper must not be exchanged while a string is out.
Error BaseFstContext::FetchString(uint32_t id, const char** text) {
  if (m_mapper == nullptr) return Context::FetchString(id, text);
  char* t = nullptr;
  *text = nullptr;
  VX_TRY(m_mapper->FetchString(id, &t));
  *text = t;
  return kOk;
}

Error BaseFstContext::ReturnString(const char* text) {
  if (m_mapper == nullptr) return Context::ReturnString(text);
  if (text != nullptr) m_mapper->ReturnString(const_cast<char*>(text));
  return kOk;
}

uint32_t BaseFstContext::GetNbrIDs() {
  if (m_mapper != nullptr) return m_mapper->GetNbrIds();
  return m_userIds != nullptr ? m_userIds->GetNbrIDs() : 0;
}

bool BaseFstContext::HasUserIDTable() {
  return m_mapper != nullptr ? m_mapper->HasUserIDs() : m_userIds != nullptr;
}

bool BaseFstContext::HasUserIDs() {
  // Without strings GetUserID answers with the ID itself, so every ID counts as having a user ID.
  if (!HasStrings()) return true;
  return HasUserIDTable();
}

// A context without a dictionary counts as forward.
bool BaseFstContext::IsBackwardContext() {
  return m_hmmdict != nullptr && (m_hmmdict->Flags() & kHmmDictFlagReversed) != 0;
}

// The user ID table is asked first, then the mapper. A context with strings but neither of them
// has no user IDs; one without strings uses the ID itself, so 12 gives low 12 and high 0. "No ID"
// is kNoUserId in both halves.
Error BaseFstContext::GetUserID(uint32_t id, uint32_t* high, uint32_t* low) {
  if (m_userIds != nullptr) {
    uint32_t v = kNoUserId;
    // A failed lookup sets the value again, so whatever Lookup may have written is not taken for
    // an ID.
    if (!m_userIds->Lookup(id, &v)) v = kNoUserId;
    *low = v;
    *high = v == kNoUserId ? kNoUserId : 0;
    return kOk;
  }
  if (m_mapper != nullptr) return m_mapper->GetUserID(id, high, low);
  if (HasStrings()) {
    *high = kNoUserId;
    *low = kNoUserId;
    return kOk;
  }
  *low = id;
  *high = id == kNoUserId ? kNoUserId : 0;
  return kOk;
}

// Supplies the word penalty and the accuracy. For other IDs it returns kOk and leaves *value
// untouched. A nonzero m_accuracy overrides the calculations below.
Error BaseFstContext::Compute(uint32_t id, uint32_t* value) {
  if (id == VX_CTXPARAM_WORD_PENALTY) {
    *value = ModelWordPenalty(BorrowIAcMod());
    return kOk;
  }
  if (id != VX_CTXPARAM_ACCURACY) return kOk;
  if (m_accuracy != 0) {
    *value = m_accuracy;
    return kOk;
  }
  if (m_fst == nullptr) {
    *value = kDefaultAccuracy;
    return kOk;
  }
  if (IContext* source = BorrowSourceIContext()) {
    uint32_t n = 0;
    VX_TRY(source->CastToIConfig()->GetParam(VX_CTXPARAM_NBEST_SECOND_PASS, &n));
    // The product is taken in 64 bits so that it cannot wrap, then limited on both sides. n = 4
    // gives 200, raised to 250; n = 20 gives 1000; n = 90000000 gives 4500000000, cut to
    // 0xFFFFFFFF.
    const uint64_t v = uint64_t{n} * 50;
    *value = v < kMinSecondPassAccuracy ? kMinSecondPassAccuracy : static_cast<uint32_t>(v > 0xFFFFFFFFu ? 0xFFFFFFFFu : v);
    return kOk;
  }
  Error e;
  FST* fst = BorrowAndResetFst(&e);
  VX_TRY(e);
  uint32_t branch = 0;
  if (fst != nullptr) VX_TRY(fst->GetMaxBranchFactor(&branch));
  // The sum is signed because a small FST takes it below zero. Branch 30 with 1000 entries gives
  // 300 - 50 + 200 = 450; branch 0 without entries gives -50, raised to 100.
  const int64_t entries = m_hmmdict != nullptr ? m_hmmdict->Count() : 0;
  // 10 x branch - 50 + entries x 0.2, truncated toward zero.
  const int64_t v = int64_t{branch} * 10 - 50 + entries / 5;
  *value = v < kMinAccuracy ? kMinAccuracy : static_cast<uint32_t>(v);
  return kOk;
}

// ------------------------------------------------------------ FSTs

bool BaseFstContext::ParamIsSet(uint32_t id) {
  uint32_t v = 0;
  ParamDB* db = BorrowParamDB();
  return db != nullptr && db->HasParam(id) && !db->GetParam(id, &v) && v != 0;
}

// The on-demand size can only raise the own size. With an own size of 500 and an on-demand size of
// 2000 the result is 2000 while on-demand is set, else 500. Without a database it is 0.
uint32_t BaseFstContext::GetMyCacheSize() {
  ParamDB* db = BorrowParamDB();
  uint32_t own = 0, onDemand = 0;
  if (db == nullptr) return 0;
  if (db->HasParam(VX_FSTCTXPARAM_OWN_CACHE)) (void)db->GetParam(VX_FSTCTXPARAM_OWN_CACHE, &own);
  if (ParamIsSet(VX_FSTCTXPARAM_ON_DEMAND)) {
    (void)db->GetParam(VX_FSTCTXPARAM_CACHE_ON_DEMAND, &onDemand);
    if (onDemand > own) own = onDemand;
  }
  return own;
}

Error BaseFstContext::ConstructFstFromSyntax(FST* syntax, FSTTranscriptions* table, FST** fst) {
  uint32_t option = ModelWordPenalty(BorrowIAcMod());
  ParamDB* db = BorrowParamDB();
  if (db->HasParam(VX_FSTCTXPARAM_WORD_PENALTY_OVERRIDE)) {
    uint32_t v = kFstWordPenaltyUnset;
    VX_TRY(db->GetParam(VX_FSTCTXPARAM_WORD_PENALTY_OVERRIDE, &v));
    // The unset marker keeps the model's penalty; any other value, 0 included, replaces it.
    if (v != kFstWordPenaltyUnset) option = v;
  }
  // The old FST goes before the new one is made, so if creation fails *fst is null and not a stale
  // FST. The compiler created next is itself the FST handed out.
  VX_TRY(Release(fst));
  FSTCompiler* compiler = nullptr;
  VX_TRY(FSTCompiler::Create(Own(), Own(), syntax, table, static_cast<FSTWeight>(option), &compiler));
  VX_TRY(compiler->SetStatePool(m_pool));
  *fst = compiler;
  return kOk;
}

// With a syntax FST each call compiles m_fst anew and drops the context's reference to the
// previous one, so do not keep a borrowed pointer across calls. The result can be null without an
// error when the context has no FST.
FST* BaseFstContext::BorrowToplevelFst(Error* error) {
  *error = kOk;
  if (m_syntax == nullptr) return m_fst;
  *error = ConstructFstFromSyntax(m_syntax, m_transcriptions, &m_fst);
  return *error ? nullptr : m_fst;
}

Error BaseFstContext::UpdateCache(uint32_t prefetch) {
  Error e;
  FST* top = BorrowToplevelFst(&e);
  VX_TRY(e);
  const uint32_t guest = GetCacheSize();
  const uint32_t own = GetMyCacheSize();
  // The larger request wins. GetCacheSize below reports 0 for a prefetching on-demand context that
  // has a cache, yet with an own size of 2000 the capacity stays 2000 and the cache survives.
  const uint32_t capacity = guest > own ? guest : own;
  // A cache is useless once no capacity is wanted or the top-level FST has changed; when only the
  // capacity differs it is kept and resized. prefetch counts only when a cache is created.
  if (m_cache != nullptr && (capacity == 0 || m_cacheSource != top)) VX_TRY(Release(&m_cache));
  if (top != nullptr) {
    if (m_cache == nullptr && capacity != 0) {
      VX_TRY(FSTCache::Create(Own(), Own(), top, capacity, prefetch, &m_cache));
      m_cacheSource = top;
    } else if (m_cache != nullptr && m_cacheCapacity != capacity) {
      VX_TRY(m_cache->Resize(capacity));
    }
  }
  m_cacheCapacity = capacity;
  // The setting is renewed on each update, so a changed prefetch parameter also reaches a cache
  // that already exists.
  if (m_cache != nullptr && ParamIsSet(VX_FSTCTXPARAM_ON_DEMAND))
    m_cache->SetPrefetchAndKeep(ParamIsSet(VX_FSTCTXPARAM_PREFETCH) ? 1 : 0);
  return kOk;
}

void BaseFstContext::DropCache() {
  (void)Release(&m_cache);
  m_cacheSource = nullptr;
  m_cacheCapacity = 0;
}

// Brings the cache up to date, then returns it, or the top-level FST if there is none, after a
// reset. Null with kOk in *error means that the context has no FST, so callers must test both.
FST* BaseFstContext::BorrowAndResetFst(Error* error) {
  *error = UpdateCache(0);
  if (*error) return nullptr;
  FST* fst = m_cache != nullptr ? static_cast<FST*>(m_cache) : BorrowToplevelFst(error);
  if (*error || fst == nullptr) return nullptr;
  *error = fst->Reset();
  return *error ? nullptr : fst;
}

// Hands out the cache only when a cache exists and both on-demand and prefetch are set; otherwise
// the uncached FST.
FST* BaseFstContext::BorrowAndResetEmbeddableFst(Error* error) {
  *error = kOk;
  FST* fst = nullptr;
  if (m_cache != nullptr && ParamIsSet(VX_FSTCTXPARAM_ON_DEMAND) && ParamIsSet(VX_FSTCTXPARAM_PREFETCH)) {
    *error = UpdateCache(0);
    // Read only after the update, which may have replaced or dropped the cache.
    fst = m_cache;
  } else {
    fst = BorrowToplevelFst(error);
  }
  if (*error || fst == nullptr) return nullptr;
  *error = fst->Reset();
  return *error ? nullptr : fst;
}

uint32_t BaseFstContext::GetCacheSize() {
  // This is the condition under which BorrowAndResetEmbeddableFst hands out the cache itself, and
  // no further cache size is reported then. Keep the two tests alike.
  if (m_cache != nullptr && ParamIsSet(VX_FSTCTXPARAM_ON_DEMAND) && ParamIsSet(VX_FSTCTXPARAM_PREFETCH)) return 0;
  return GetMyCacheSize();
}

Error BaseFstContext::SetNBestResult(INBestResult* result) {
  if (m_nbest != nullptr) m_nbest->CastToIResult()->DecRefCount();
  m_nbest = result;
  if (m_nbest != nullptr) m_nbest->CastToIResult()->IncRefCount();
  return kOk;
}

INBestResult* BaseFstContext::BorrowNBestResult() {
  // The caller receives a reference of its own along with the pointer; without a result it gets
  // null.
  if (m_nbest != nullptr) m_nbest->CastToIResult()->IncRefCount();
  return m_nbest;
}

Error BaseFstContext::SetFst(FST* fst) {
  // The new FST is counted before the old one is released, so setting the current FST again does
  // not destroy it.
  if (fst != nullptr) fst->IncRefCount();
  FST* old = m_fst;
  m_fst = fst;
  VX_TRY(Release(&old));
  // Syntax and transcriptions must go as well, or BorrowToplevelFst would compile over the FST
  // just set.
  VX_TRY(Release(&m_syntax));
  return Release(&m_transcriptions);
}

// Takes the dictionary, and with owns also the duty to free it. Passing the one already held frees
// nothing and only changes who owns it.
void BaseFstContext::SetHmmDict(hmmdict* dict, bool owns) {
  if (m_ownsDict && m_hmmdict != nullptr && m_hmmdict != dict) hmmdict::Free(m_hmmdict);
  m_hmmdict = dict;
  m_ownsDict = owns;
}

// Takes ownership of the map and deletes the previous one unless it is the same; null just clears
// the table.
void BaseFstContext::SetUserIdTable(ModifiableID2IDMap* map) {
  if (m_userIds != nullptr && m_userIds != map) ModifiableID2IDMap::Delete(Own(), m_userIds);
  m_userIds = map;
}

// ------------------------------------------------------------ archive

Error BaseFstContext::ArchiveHmmDict(BinBlockStreamWriter& writer) {
  if (m_hmmdict == nullptr) return err_GenerateErrorData(kMissingHmmDict);
  uint32_t size = 0;
  // The first call, without a buffer, only yields the size; the second fills the buffer.
  VX_TRY(m_hmmdict->SaveBinaryBuffer(nullptr, &size));
  uint8_t* buffer = nullptr;
  VX_TRY(Own().MallocArray(size, &buffer));
  Error e = m_hmmdict->SaveBinaryBuffer(buffer, &size);
  if (!e) e = ArchiveBuffer(writer, BINBLOCKFSTCONTEXT_SECTIONID_HMMDICT, kFstContextSectionVersion, buffer, size);
  Own().Free(buffer);
  return e;
}

Error BaseFstContext::ArchiveFst(BinBlockStreamWriter& writer) {
  // The syntax FST is saved in preference to m_fst, which in that case is only compiled from it,
  // and the section ID below follows the same choice.
  FST* fst = m_syntax != nullptr ? m_syntax : m_fst;
  if (fst == nullptr) return err_GenerateErrorData(kMissingFst);
  uint32_t size = 0;
  VX_TRY(fst->FillBuffer(nullptr, &size));
  uint8_t* buffer = nullptr;
  VX_TRY(Own().MallocArray(size, &buffer));
  Error e = fst->FillBuffer(buffer, &size);
  if (!e)
    e = ArchiveBuffer(writer, m_syntax != nullptr ? BINBLOCKFSTCONTEXT_SECTIONID_FSTSYNTAX
                                                  : BINBLOCKFSTCONTEXT_SECTIONID_FST,
                      kFstContextSectionVersion, buffer, size);
  Own().Free(buffer);
  VX_TRY(e);
  if (m_transcriptions == nullptr) return kOk;
  uint8_t* trns = nullptr;
  VX_TRY(m_transcriptions->FetchBuffer(&trns, &size));
  e = ArchiveBuffer(writer, BINBLOCKFSTCONTEXT_SECTIONID_TRANSCRIPTIONS, kFstContextSectionVersion, trns, size);
  // The buffer is freed on the transcriptions' own heap, not on Own().
  m_transcriptions->Heap().Free(trns);
  return e;
}

// At most one of the two sections is written: with a mapper present, a user ID table is not
// stored. With neither, nothing is written.
Error BaseFstContext::ArchiveIdMap(BinBlockStreamWriter& writer) {
  if (m_mapper != nullptr) {
    VX_TRY(writer.OpenSection(BINBLOCKFSTCONTEXT_SECTIONID_IDMAP, kFstContextSectionVersion));
    VX_TRY(m_mapper->Archive(writer));
    return writer.CloseSection();
  }
  if (m_userIds != nullptr) {
    VX_TRY(writer.OpenSection(BINBLOCKFSTCONTEXT_SECTIONID_USERIDS, kFstContextSectionVersion));
    VX_TRY(m_userIds->Archive(writer));
    return writer.CloseSection();
  }
  return kOk;
}

Error BaseFstContext::ArchiveContent(BinBlockStreamWriter& writer, ExtInfo* info, uint32_t infoSections) {
  // A type already set on the writer is kept; the FST 2.0 type is only the default.
  if (!writer.HasBlockType()) VX_TRY(writer.SetBlockType(kFstContextStream20, kFstContextVersion20, 9));
  VX_TRY(ArchiveHmmDict(writer));
  VX_TRY(ArchiveFst(writer));
  VX_TRY(ArchiveStrings(writer));
  VX_TRY(ArchiveIdMap(writer));
  if (info != nullptr) {
    BinBlockStreamWriter* nested = nullptr;
    VX_TRY(writer.OpenNestedBlock(BINBLOCKFSTCONTEXT_SECTIONID_EXTINFO, kExtInfoBlockVersion, infoSections, &nested));
    Error e = info->Archive(*nested);
    // The nested block is closed even if writing the info failed. Both results are tested
    // afterwards, the write error first.
    Error c = writer.CloseNestedBlock(nested);
    VX_TRY(e);
    VX_TRY(c);
  }
  VX_TRY(ArchiveParamDB(writer, BINBLOCKCONTEXT_SECTIONID_PARAMS, kContextSectionVersion));
  VX_TRY(ArchiveDependencies(writer));
  return writer.Sync();
}

// ------------------------------------------------------------ cleanup

Error BaseFstContext::InternalCleanup() {
  VX_TRY(Context::InternalCleanup());
  if (m_ownsDict && m_hmmdict != nullptr) hmmdict::Free(m_hmmdict);
  m_hmmdict = nullptr;
  m_ownsDict = false;
  VX_TRY(Release(&m_cache));
  VX_TRY(Release(&m_fst));
  VX_TRY(Release(&m_pool));
  VX_TRY(Release(&m_syntax));
  VX_TRY(Release(&m_transcriptions));
  SetUserIdTable(nullptr);
  if (m_mapper != nullptr) ContextIdMapper::Delete(Own(), m_mapper);
  m_mapper = nullptr;
  return SetNBestResult(nullptr);
}

}  // namespace orvex
