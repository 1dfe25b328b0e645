/*
 * Turns a stored FST grammar into a context the recognizer can load, and also provides a plainer
 * context that a builder fills in and archives. The stream-loaded context reads parameters,
 * grammar information, field information and network first, then wraps its own innermost member in
 * a chain of decorators chosen by what was loaded. Requests enter at the chain's outermost member;
 * what the decorators pass inward ends at the member, which answers from the context's data or the
 * base class. Load and connect notifications change two counters, and the reported state is
 * recomputed from these and the field decorator. Cleanup takes the chain down before the data it
 * points to.
 */
#include "context/fst/fst_context.h"

#include "context/fst/slot_archive.h"
#include "grammar/info/ext_info.h"
#include "grammar/info/field_info.h"
#include "grammar/info/grammar_info_ids.h"
#include "platform/param/param_db.h"

namespace orvex {

namespace {

// The base load reads the user-id table and the HMM dictionary; the
// context's own load reads the parameters, the FST and the id map.
constexpr uint32_t kFstContextSkip = kFstLoadSkipParams | kFstLoadSkipFst | kFstLoadSkipIdMap;

// These two parameters size the state cache, so SetParam and IsParamValueValid both refuse them
// while the context is in use.
bool IsCacheSizeParam(uint32_t id) { return id == VX_FSTCTXPARAM_CACHE_ON_DEMAND || id == VX_FSTCTXPARAM_OWN_CACHE; }

// Nulling the pointer makes a second call do nothing, so InternalCleanup may run again from the
// destructor after an earlier cleanup. The object must come from the allocator passed in.
template <class T>
void DeleteObject(OOCAllocator& a, T** p) {
  if (*p != nullptr) (void)OOC_PlacementDeleteObject(a, *p);
  *p = nullptr;
}

}  // namespace

// ------------------------------------------------------------ FstContext

FstContext::FstContext(OOCAllocator* mem, OOCAllocator* own, IAcMod* acmod)
    : BaseFstContext(mem, own, acmod, kFstCtxStateIdle) {}

// The cleanup has to start here: once this body ends, a virtual call from the base destructor no
// longer reaches the override in this class.
FstContext::~FstContext() { (void)InternalCleanup(); }

// Builds in two steps: the base load without the steps named in kFstContextSkip, then Load for
// those steps. An error releases the new context and leaves *out null. An interruption is no
// error: the partly loaded context is handed out with kOk, so callers must test *interrupted as
// well as the result.
Error FstContext::Create(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod, const BinBlockStreamReader& reader,
                         const VX_STRINGPOOL_INTERFACE* pool, void* instance, uint32_t* interrupted,
                         FstContext** out) {
  *out = nullptr;
  *interrupted = 0;
  if (acmod == nullptr) return err_GenerateErrorArg("hAcMod");
  FstContext* ctx = nullptr;
  VX_TRY(OOC_NewObject(mem, &ctx, &mem, &own, acmod));
  Error e = ctx->InitFromStream(reader, pool, instance, kFstContextSkip, interrupted);
  if (!e && !*interrupted) e = ctx->Load(reader, interrupted);
  if (e) {
    ctx->DecRefCount();
    return e;
  }
  *out = ctx;
  return kOk;
}

// Reads the sections in order of dependence: parameters decide how the FST is read, the
// information objects and the FST decide which decorators exist, and the stored guests need the
// finished chain. Each interruptible step is followed by a test of *interrupted, which ends the
// load early with kOk.
Error FstContext::Load(const BinBlockStreamReader& reader, uint32_t* interrupted) {
  ParamDB* db = BorrowParamDB();
  VX_TRY(db->AddPrivateParam(VX_FSTCTXPARAM_RESERVED, 0, ParameterCheck_NoCheck));
  VX_TRY(db->AddPrivateParam(VX_FSTCTXPARAM_ARCHIVABLE, 0, ParameterCheck_Boolean));
  VX_TRY(db->AddPrivateParam(VX_FSTCTXPARAM_HOST, 0, ParameterCheck_Boolean));
  m_blockType = reader.GetBlockType();
  if (m_blockType != kFstContextStream20 && m_blockType != kFstContextStream21)
    return err_GenerateErrorData("Wrong Buffer Type");
  // The version must fit the block type: a 2.0 stream is checked against 0x20000, a 2.1 stream
  // against 0x20100.
  const uint32_t expected = m_blockType == kFstContextStream20 ? kFstContextVersion20 : kFstContextVersion21;
  if (!BinBlockStreamReader_IsVersionAccepted(reader.GetVersion(), expected))
    return err_GenerateErrorVersion(expected, reader.GetVersion());
  VX_TRY(LoadParamDBInterruptible(reader, BINBLOCKCONTEXT_SECTIONID_PARAMS, kContextSectionVersion, interrupted));
  if (*interrupted) return kOk;
  if (reader.HasSection(BINBLOCKFSTCONTEXT_SECTIONID_EXTINFO)) {
    BinBlockStreamReader* nested = nullptr;
    uint32_t version = 0;
    VX_TRY(reader.OpenNestedReader(BINBLOCKFSTCONTEXT_SECTIONID_EXTINFO, 0, &nested, &version));
    Error e = ExtInfo::CreateFromStreamInterruptible(Own(), *nested, &m_extInfo, interrupted);
    // Released before the error is looked at, so that the nested reader is let go on success,
    // failure and interruption alike.
    nested->DecRefCount();
    VX_TRY(e);
    if (*interrupted) return kOk;
  }
  if (reader.HasSection(BINBLOCKFSTCONTEXT_SECTIONID_FIELDINFO)) {
    BinBlockStreamReader* nested = nullptr;
    uint32_t version = 0;
    VX_TRY(reader.OpenNestedReader(BINBLOCKFSTCONTEXT_SECTIONID_FIELDINFO, 0, &nested, &version));
    Error e = FieldInfo::CreateFromStreamInterruptible(Own(), *nested, &m_fieldInfo, interrupted);
    nested->DecRefCount();
    VX_TRY(e);
    if (*interrupted) return kOk;
  }
  // Depends on the stored parameters having been read above. An on-demand load keeps the parameter
  // as it is; otherwise it is replaced by a read-only 0, and the prefetch test further down then
  // fails too.
  if (ParamIsSet(VX_FSTCTXPARAM_ON_DEMAND)) {
    VX_TRY(LoadFstWithOnDemandInterruptible(reader, interrupted));
  } else {
    // Not stored as a setting of its own: frozen at 0.
    VX_TRY(db->RemoveParam(VX_FSTCTXPARAM_ON_DEMAND));
    VX_TRY(db->AddPublicReadOnlyParam(VX_FSTCTXPARAM_ON_DEMAND, 0, ParameterCheck_Boolean));
    VX_TRY(LoadFstInterruptible(reader, interrupted));
  }
  if (*interrupted) return kOk;
  if (reader.HasSection(BINBLOCKFSTCONTEXT_SECTIONID_IDMAP)) {
    VX_TRY(InitContextIdMapper(reader, interrupted));
    if (*interrupted) return kOk;
  }
  // Must follow the loading of m_extInfo, m_fieldInfo and the FST, because BuildChain tests each
  // of them once. It must precede the archives, which fill m_host and m_merge.
  VX_TRY(BuildChain());
  // Stored guests go into their slots and beside the grammar.
  if (reader.HasSection(BINBLOCKFSTCONTEXT_SECTIONID_SLOTARCHIVE)) {
    // m_host exists only when the stream had grammar information, so slot contents without it have
    // nowhere to go.
    if (m_host == nullptr) return err_GenerateErrorData("Slot contents stored for a grammar without slots");
    VX_TRY(LoadArchive(reader, BINBLOCKFSTCONTEXT_SECTIONID_SLOTARCHIVE, &m_slotArchive, interrupted));
    if (*interrupted) return kOk;
    if (m_slotArchive != nullptr) VX_TRY(m_slotArchive->FillSlots(m_host));
  }
  if (reader.HasSection(BINBLOCKFSTCONTEXT_SECTIONID_MERGEARCHIVE)) {
    VX_TRY(LoadArchive(reader, BINBLOCKFSTCONTEXT_SECTIONID_MERGEARCHIVE, &m_mergeArchive, interrupted));
    if (*interrupted) return kOk;
    if (m_mergeArchive != nullptr) VX_TRY(m_mergeArchive->MergeContexts(m_merge));
  }
  // Prefetching comes after slots and merges are filled, because an update of the network or its
  // content that reaches the member drops the state cache.
  if (ParamIsSet(VX_FSTCTXPARAM_ON_DEMAND) && ParamIsSet(VX_FSTCTXPARAM_PREFETCH)) VX_TRY(UpdateCache(1));
  // The chain now exists, so the state can take in what the field decorator reports.
  UpdateState();
  return kOk;
}

// The archive created here stays in the caller's member until InternalCleanup, since the guests it
// holds are used by the slots or merges.
Error FstContext::LoadArchive(const BinBlockStreamReader& reader, uint32_t section, SlotArchive** out,
                              uint32_t* interrupted) {
  BinBlockStreamReader* nested = nullptr;
  uint32_t version = 0;
  VX_TRY(reader.OpenNestedReader(section, 0, &nested, &version));
  Error e = SlotArchive::CreateFromStreamInterruptible(Own(), BorrowIAcMod(), nullptr, nullptr, *nested, out,
                                                       interrupted);
  nested->DecRefCount();
  return e;
}

// The chain, from outside in: merges, syntax-to-search (with a syntax FST),
// rule activation (with grammar information), fields (with field
// information), slots (with grammar information), the context. The outermost member's outer neighbour is the context's own
// member, so that a notification leaving the chain reaches the context.
void FstContext::SetLogger(EventLogger* logger) {
  // Before the chain is built both pointers are null and only the base keeps the logger;
  // BuildChain passes it on to the two decorators later.
  BaseFstContext::SetLogger(logger);
  if (m_host != nullptr) m_host->SetLogger(logger);
  if (m_merge != nullptr) m_merge->SetLogger(logger);
}

// Grows the chain from the inside out: each decorator is created over the current head and then
// becomes the head. With grammar information but neither field information nor a syntax FST, the
// result from outside in is merge, activatable, host, member. If a step fails, the members already
// made stay in their fields for InternalCleanup to delete.
Error FstContext::BuildChain() {
  m_head = &m_member;
  m_chainBuilt = true;
  if (m_extInfo != nullptr) {
    VX_TRY(FstCtxHostDecorator::Create(Own(), Own(), m_head, this, &m_host));
    m_host->SetLogger(GetLogger());
    m_head = m_host;
  }
  if (m_fieldInfo != nullptr) {
    VX_TRY(FstCtxFieldDecorator::Create(Own(), Own(), m_head, this, &m_field));
    m_head = m_field;
  }
  if (m_extInfo != nullptr) {
    VX_TRY(FstCtxActivatableDecorator::Create(Own(), Own(), m_head, &m_activatable));
    m_head = m_activatable;
  }
  if (BorrowSyntaxFst() != nullptr) {
    VX_TRY(FstCtxSyntax2SearchDecorator::Create(Own(), m_head, this, &m_syntaxDecorator));
    m_head = m_syntaxDecorator;
  }
  VX_TRY(FstCtxMergeDecorator::Create(Own(), Own(), m_head, this, &m_merge));
  m_merge->SetLogger(GetLogger());
  m_head = m_merge;
  if (m_head != &m_member) m_head->SetNext(&m_member);
  return kOk;
}

// Replaces the base's way of getting the top-level FST by asking the outermost member, so that the
// decorators can add their part to what Member::BorrowFst supplies.
FST* FstContext::BorrowToplevelFst(Error* error) {
  *error = kOk;
  return Head()->BorrowFst();
}

// ------------------------------------------------------------ own member

FST* FstContext::Member::BorrowFst() {
  // A syntax FST takes precedence because the syntax-to-search decorator, present exactly when
  // there is one, compiles it further out in the chain.
  return m_c->BorrowSyntaxFst() != nullptr ? m_c->BorrowSyntaxFst() : m_c->BorrowSearchFst();
}

IExtInfo* FstContext::Member::BorrowIExtInfo() { return m_c->m_extInfo; }
IEINameInfo* FstContext::Member::BorrowIEINameInfo() { return m_c->m_extInfo; }
IFieldInfo* FstContext::Member::BorrowIFieldInfo() { return m_c->m_fieldInfo; }
// Without grammar information the answer is 1, the same as the base class gives.
uint32_t FstContext::Member::GetMaxRuleID() { return m_c->m_extInfo != nullptr ? m_c->m_extInfo->GetMaxID() : 1; }

// The four load and connect notifications only count here. The context's methods of the same names
// call UpdateState once the chain returns.
Error FstContext::Member::NotifyLoaded() {
  ++m_c->m_loadedCount;
  return kOk;
}

Error FstContext::Member::NotifyUnloaded() {
  // The counter is unsigned. FstContext::NotifyUnloaded lets a call through only in the loaded
  // state, which requires a count above zero.
  --m_c->m_loadedCount;
  return kOk;
}

Error FstContext::Member::NotifyConnected() {
  ++m_c->m_connected;
  return kOk;
}

Error FstContext::Member::NotifyDisconnected() {
  --m_c->m_connected;
  return kOk;
}

// Flags other than these two leave the cache alone, but the state is recomputed for every update,
// since the field decorator's state may be what changed.
Error FstContext::Member::NotifyUpdate(uint32_t flags) {
  // A state cache over a network that changed would hand out stale
  // states.
  if (flags & (kFstCtxUpdateFst | kFstCtxUpdateContent)) m_c->DropCache();
  m_c->UpdateState();
  return kOk;
}

Error FstContext::Member::SetParam(uint32_t id, uint32_t value) {
  // Any non-zero value counts as true. The flag lives in m_archivable, where QueryInterface and
  // Archive read it, and is not passed on to the base.
  if (id == VX_FSTCTXPARAM_ARCHIVABLE) {
    m_c->m_archivable = value != 0;
    return kOk;
  }
  // The qualified call is essential: a virtual SetParam would enter FstContext::SetParam, go back
  // into the chain and arrive here again without end. QueryInterface below does the same for the
  // same reason.
  return m_c->BaseFstContext::SetParam(id, value);
}

Error FstContext::Member::QueryInterface(uint32_t iid, void** out) {
  if (iid == VX_IID_IARCHIVABLE && m_c->m_archivable) {
    *out = static_cast<IArchivable*>(m_c);
    return kOk;
  }
  return m_c->BaseFstContext::QueryInterface(iid, out);
}

// Loaded outranks connected, and connected outranks the bare field state. With one load and two
// connections the state is loaded; after the unload it becomes connected, or connected-field if
// the field decorator reports kFstCtxStateField. With both counters at zero the decorator's own
// state is shown.
void FstContext::UpdateState() {
  uint32_t state = kFstCtxStateIdle;
  const uint32_t field = m_field != nullptr ? m_field->GetDecoratorState() : kFstCtxStateIdle;
  if (m_loadedCount != 0) {
    state = kFstCtxStateLoaded;
  } else if (m_connected != 0) {
    state = field == kFstCtxStateField ? kFstCtxStateConnectedField : kFstCtxStateConnected;
  } else {
    state = field;
  }
  SetContextState(state);
}

// A field state alone does not count as use. The cast is needed because GetState is not a const
// method.
bool FstContext::InUse() const {
  const uint32_t s = const_cast<FstContext*>(this)->GetState();
  return s == kFstCtxStateLoaded || s == kFstCtxStateConnected || s == kFstCtxStateConnectedField;
}

Error FstContext::QueryInterface(uint32_t iid, void** out) { return Head()->QueryInterface(iid, out); }

// Repeated loads are accepted and counted, so two loads need two unloads before the state leaves
// loaded. The state is recomputed even when the chain returns an error.
Error FstContext::NotifyLoaded(IRecognizer*) {
  Error e = Head()->NotifyLoaded();
  UpdateState();
  return e;
}

Error FstContext::NotifyUnloaded(IRecognizer*) {
  if (GetState() != kFstCtxStateLoaded) return err_GenerateErrorState(GetState());
  Error e = Head()->NotifyUnloaded();
  UpdateState();
  return e;
}

Error FstContext::NotifyConnected() {
  // No connection may be added while loaded, though several may be made before that.
  if (GetState() == kFstCtxStateLoaded) return err_GenerateErrorState(GetState());
  Error e = Head()->NotifyConnected();
  UpdateState();
  return e;
}

Error FstContext::NotifyDisconnected() {
  const uint32_t s = GetState();
  // Because loaded hides connected in the state, a context that is still loaded must be unloaded
  // before it can be disconnected.
  if (s != kFstCtxStateConnected && s != kFstCtxStateConnectedField) return err_GenerateErrorState(s);
  Error e = Head()->NotifyDisconnected();
  UpdateState();
  return e;
}

Error FstContext::SetParam(uint32_t id, uint32_t value) {
  if (IsCacheSizeParam(id) && InUse()) return err_GenerateErrorState(GetState());
  return Head()->SetParam(id, value);
}

bool FstContext::IsParamValueValid(uint32_t id, uint32_t value) {
  if (IsCacheSizeParam(id) && InUse()) return false;
  return BaseFstContext::IsParamValueValid(id, value);
}


Error FstContext::HasStartRule(uint32_t* flag) {
  *flag = m_extInfo != nullptr && m_extInfo->GetNbrStartRules() != 0 ? 1 : 0;
  return kOk;
}


// Writes the grammar together with its slot guests and merged contexts, in the form Load reads
// back. Contexts with field information are refused before anything is touched.
Error FstContext::Archive(BinBlockStreamWriter& writer) {
  if (m_fieldInfo != nullptr) return err_GenerateErrorNotSupported("Archiving not supported");
  const bool guests = m_host != nullptr && m_host->GetNbrGuestCtxs() != 0;
  const bool merges = m_merge != nullptr && m_merge->GetNbrMergedCtxs() != 0;
  ParamDB* db = BorrowParamDB();
  // The archivable flag is not stored.
  if (db->HasParam(VX_FSTCTXPARAM_ARCHIVABLE)) VX_TRY(db->RemoveParam(VX_FSTCTXPARAM_ARCHIVABLE));
  uint32_t infoSections = 0;
  if (m_extInfo != nullptr) infoSections = m_extInfo->GetNbrSections();
  Error e = kOk;
  // The writer is opened here rather than in ArchiveContent because the section count must include
  // the archives: 9 alone, 10 with guests or merges, 11 with both. The type is 2.0 even for a
  // context loaded from a 2.1 stream.
  if (!writer.HasBlockType())
    e = writer.SetBlockType(kFstContextStream20, kFstContextVersion20, 9 + (guests ? 1 : 0) + (merges ? 1 : 0));
  if (!e) e = ArchiveContent(writer, m_extInfo, infoSections);
  if (!e && m_host != nullptr) e = m_host->ArchiveSlotContent(writer, BINBLOCKFSTCONTEXT_SECTIONID_SLOTARCHIVE);
  // The merged contexts go into the merge archive that the load merges
  // again, so the stored grammar recognises what the merged one did.
  if (!e && merges) e = ArchiveMerges(writer);
  if (!e) e = writer.Sync();
  // The flag was taken out so that ArchiveContent would not store it with the parameters. It is
  // put back even after a failed write, and the write error is reported ahead of an error from
  // this step.
  Error d = db->AddPrivateParam(VX_FSTCTXPARAM_ARCHIVABLE, m_archivable ? 1 : 0, ParameterCheck_Boolean);
  VX_TRY(e);
  return d;
}

// Called only when at least one context is merged. The array just borrows the contexts for the
// call and is freed whether or not the writing succeeds.
Error FstContext::ArchiveMerges(BinBlockStreamWriter& writer) {
  const uint32_t count = m_merge->GetNbrMergedCtxs();
  SlotArchive::SlotInfo* infos = nullptr;
  VX_TRY(Own().CallocArray(count, &infos));
  for (uint32_t i = 0; i < count; ++i) infos[i] = SlotArchive::SlotInfo{m_merge->BorrowMergedCtx(i), nullptr};
  Error e = SlotArchive::ArchiveGuests(Own(), BorrowIAcMod(), infos, count, 0, writer,
                                       BINBLOCKFSTCONTEXT_SECTIONID_MERGEARCHIVE);
  Own().Free(infos);
  return e;
}

// The order matters: decorators go from the outermost inward, so none outlives the member it
// wraps. Next come the archives holding the guests, then the information objects that the chain
// lent out, and last the base with the FSTs.
Error FstContext::InternalCleanup() {
  DeleteObject(Own(), &m_merge);
  DeleteObject(Own(), &m_syntaxDecorator);
  DeleteObject(Own(), &m_activatable);
  DeleteObject(Own(), &m_field);
  DeleteObject(Own(), &m_host);
  // The decorators have let their guests go; the stored ones go now.
  DeleteObject(Own(), &m_slotArchive);
  DeleteObject(Own(), &m_mergeArchive);
  m_head = nullptr;
  m_chainBuilt = false;
  DeleteObject(Own(), &m_extInfo);
  DeleteObject(Own(), &m_fieldInfo);
  return BaseFstContext::InternalCleanup();
}

// ------------------------------------------------------------ BuilderContext

BuilderContext::BuilderContext(OOCAllocator* mem, OOCAllocator* own, IAcMod* acmod)
    : BaseFstContext(mem, own, acmod, 0) {}

BuilderContext::~BuilderContext() { (void)InternalCleanup(); }

Error BuilderContext::Create(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod, BuilderContext** out) {
  return CreateWithStringPool(mem, own, acmod, nullptr, nullptr, out);
}

// Sets up only the parameters and the state pool; the network, dictionary and grammar information
// are supplied afterwards through setters. A failed setup releases the context and leaves *out
// null.
Error BuilderContext::CreateWithStringPool(OOCAllocator& mem, OOCAllocator& own, IAcMod* acmod,
                                           const VX_STRINGPOOL_INTERFACE* pool, void* instance,
                                           BuilderContext** out) {
  *out = nullptr;
  BuilderContext* ctx = nullptr;
  VX_TRY(OOC_NewObject(mem, &ctx, &mem, &own, acmod));
  Error e = ctx->InitForBuilder(pool, instance);
  if (e) {
    ctx->DecRefCount();
    return e;
  }
  *out = ctx;
  return kOk;
}

// Takes ownership: the previous object is deleted, and InternalCleanup deletes the last one
// through Own(), so info must come from that allocator. Passing the current object again keeps it,
// and null clears it.
void BuilderContext::SetExtInfo(ExtInfo* info) {
  if (m_extInfo != info) DeleteObject(Own(), &m_extInfo);
  m_extInfo = info;
}

IExtInfo* BuilderContext::BorrowIExtInfo() { return m_extInfo; }

Error BuilderContext::QueryInterface(uint32_t iid, void** out) {
  // Archiving is offered unconditionally here, whereas FstContext offers it only while its
  // archivable flag is set.
  if (iid == VX_IID_IARCHIVABLE) {
    *out = static_cast<IArchivable*>(this);
    return kOk;
  }
  return BaseFstContext::QueryInterface(iid, out);
}

IEINameInfo* BuilderContext::BorrowEINameInfo() { return m_extInfo; }

Error BuilderContext::HasStartRule(uint32_t* flag) {
  *flag = m_extInfo != nullptr && m_extInfo->GetNbrStartRules() != 0 ? 1 : 0;
  return kOk;
}

// Leaves opening the writer to ArchiveContent, as there are no slot or merge archives to add to
// the section count.
Error BuilderContext::Archive(BinBlockStreamWriter& writer) {
  // The grammar information announces what it really writes (5 sections
  // without tags and user ids).
  return ArchiveContent(writer, m_extInfo, m_extInfo != nullptr ? m_extInfo->GetNbrSections() : 0);
}

Error BuilderContext::InternalCleanup() {
  DeleteObject(Own(), &m_extInfo);
  return BaseFstContext::InternalCleanup();
}

}  // namespace orvex
