/*
 * Joins guest contexts to a host grammar through a component array, host at index 0 and guests
 * after it, from which a union network and a name host are built. MergeCtx checks a guest,
 * prepares its labels and network, appends a component and rebuilds both views; ClearMerges
 * releases the guests and restores the host's own settings. Lookups take a combined id, find its
 * owner by offset and pass on the id shifted back, and without guests they fall through to the
 * inner member. The union points into the component array, so it must be rebuilt whenever that
 * array moves.
 */
#include "context/fst/fst_ctx_merge.h"

#include "acmod/hmmdict.h"
#include "context/fst/base_fst_context.h"
#include "context/fst/fst_context.h"
#include "context/fst/fst_ctx_host.h"
#include "fst/views/fst_union.h"
#include "grammar/info/ei_tables.h"
#include "platform/logger.h"
#include "platform/param/param_db.h"

namespace orvex {

namespace {

// Cleared from a guest's highest rule id before that id is used as a stride. A maximum of
// 0x40000005 counts as 5, so the guest takes up six rule ids.
constexpr uint32_t kRuleBit = 0x40000000u;
constexpr uint32_t kMergeUpdate = kFstCtxUpdateFst | kFstCtxUpdateNameInfo;
constexpr uint32_t kSecondPassFst = 2;

}  // namespace

FstCtxMergeDecorator::FstCtxMergeDecorator(OOCAllocator* alloc, IFstCtxDecorator* inner, BaseFstContext* context)
    : FstCtxNullDecorator(inner), m_alloc(alloc), m_context(context) {
  m_state = kFstCtxStateIdle;
}

FstCtxMergeDecorator::~FstCtxMergeDecorator() {
  (void)Release();
  if (m_names != nullptr) (void)OOC_PlacementDeleteObject(*m_alloc, m_names);
  SetLogger(nullptr);
}

void FstCtxMergeDecorator::SetLogger(EventLogger* logger) { FstCtxHoldLogger(&m_logger, logger); }

// A new name host over the inner member's names and every guest's.
Error FstCtxMergeDecorator::RebuildNames() {
  if (m_names != nullptr) VX_TRY(OOC_PlacementDeleteObject(*m_alloc, m_names));
  m_names = nullptr;
  // Fewer than two components means no guest, so m_names stays null and BorrowIEINameInfo answers
  // from the inner member.
  if (m_count < 2) return kOk;
  VX_TRY(EINameInfoHost::Create(*m_alloc, *m_alloc, BorrowInner()->BorrowIEINameInfo(), m_count - 1, &m_names));
  // Guest i sits in slot i - 1 because the host's names are passed separately as the base. The
  // offset is the one the union gets for the same component, so rule ids and names agree.
  for (uint32_t i = 1; i < m_count; ++i)
    VX_TRY(m_names->SetComponent(i - 1, m_components[i].guest->CastToICtxFst()->BorrowEINameInfo(),
                                 m_components[i].ruleOffset));
  return kOk;
}

IEINameInfo* FstCtxMergeDecorator::BorrowIEINameInfo() {
  return m_names != nullptr ? static_cast<IEINameInfo*>(m_names) : BorrowInner()->BorrowIEINameInfo();
}

Error FstCtxMergeDecorator::Create(OOCAllocator& mem, OOCAllocator& own, IFstCtxDecorator* inner,
                                   BaseFstContext* context, FstCtxMergeDecorator** out) {
  return OOC_CreateObject(
      mem, out, [](FstCtxMergeDecorator* d) { return d->Update(kFstCtxUpdateAll); }, &own, inner, context);
}

Error FstCtxMergeDecorator::Update(uint32_t flags) {
  // Refreshed whatever the flags are, since CanMergeCtx compares a guest against it.
  m_noStringsNoIds = BorrowInner()->GetNbrStrings() == 0 && BorrowInner()->GetNbrIDs() == 0;
  if (flags & kFstCtxUpdateDpId) m_dpId = BorrowInner()->GetDpId();
  if (flags & kFstCtxUpdateHmmDict) m_dict = BorrowInner()->BorrowHmmDict();
  // m_secondPass keeps the host's own choice. MergeCtx may raise the parameter in the database
  // without assigning this field, which lets ClearMerges put the old value back.
  if ((flags & kFstCtxUpdateParams) && m_context->BorrowParamDB()->HasParam(VX_CTXPARAM_SECOND_PASS_FST))
    VX_TRY(m_context->BorrowParamDB()->GetParam(VX_CTXPARAM_SECOND_PASS_FST, &m_secondPass));
  if (flags & kFstCtxUpdateFst) {
    // The inner member may now lend another network, so component 0 is refreshed before the union
    // is remade. Guests keep the network they were merged with.
    if (m_count != 0) m_components[0].fst = BorrowInner()->BorrowFst();
    VX_TRY(MakeUnion());
  }
  if (flags & kFstCtxUpdateNameInfo) VX_TRY(RebuildNames());
  return kOk;
}

// The union reads the component tables in place: they live as long as it.
void FstCtxMergeDecorator::DropUnion() {
  // The union goes first because it still points at the four arrays freed below.
  if (m_union != nullptr) m_union->DecRefCount();
  m_union = nullptr;
  m_alloc->Free(m_fsts);
  m_alloc->Free(m_maps);
  m_alloc->Free(m_ids);
  m_alloc->Free(m_rules);
  // Nulling the arrays lets this run again at once, as happens when MakeUnion drops the old union
  // and then fails.
  m_fsts = nullptr;
  m_maps = nullptr;
  m_ids = m_rules = nullptr;
}

Error FstCtxMergeDecorator::MakeUnion() {
  DropUnion();
  // Without components there is no union, and BorrowFst hands out the inner member's network.
  if (m_count == 0) return kOk;
  Error e = m_alloc->MallocArray(m_count, &m_fsts);
  if (!e) e = m_alloc->MallocArray(m_count, &m_maps);
  if (!e) e = m_alloc->MallocArray(m_count, &m_ids);
  if (!e) e = m_alloc->MallocArray(m_count, &m_rules);
  if (!e) {
    for (uint32_t i = 0; i < m_count; ++i) {
      const Component& c = m_components[i];
      m_fsts[i] = c.fst;
      // This is the address of a map inside m_components, so the array must stay put while the
      // union lives. The host has no labels and gets a null map.
      m_maps[i] = c.labels != nullptr ? &c.map : nullptr;
      m_ids[i] = c.idOffset;
      m_rules[i] = c.ruleOffset;
    }
    e = FSTUnion::Create(*m_alloc, *m_alloc, m_count, m_fsts, m_maps, m_ids, m_rules, &m_union);
  }
  // A failure part way through leaves neither a union nor half of its arrays.
  if (e) DropUnion();
  return e;
}

// Lets every guest go: disconnected and released; the first error of a
// disconnection is returned after everything is freed.
Error FstCtxMergeDecorator::Release() {
  Error first = kOk;
  DropUnion();
  for (uint32_t i = 0; i < m_count; ++i) {
    Component& c = m_components[i];
    // Component 0 is the host and has no guest. It was neither connected nor referenced by the
    // merge, so it is not released here.
    if (c.guest != nullptr) {
      err_KeepFirst(first, c.guest->NotifyDisconnected());
      // Gives back the reference that MergeCtx took with IncRef.
      c.context->DecRef();
    }
    m_alloc->Free(c.labels);
  }
  m_alloc->Free(m_components);
  m_components = nullptr;
  m_count = 0;
  // Zero makes GetNbrIDs, GetNbrStrings and GetMaxRuleID ask the inner member again.
  m_nextId = m_nextRule = 0;
  return first;
}

Error FstCtxMergeDecorator::NotifyUpdate(uint32_t flags) {
  // The own union and names are renewed before the notification travels on, so whoever reacts to
  // it finds the new ones.
  VX_TRY(Update(flags));
  return FstCtxNullDecorator::NotifyUpdate(flags);
}

// ------------------------------------------------------------ merging

Error FstCtxMergeDecorator::CanMergeCtx(IGuestCtx* guest, uint32_t* can) {
  if (can != nullptr) *can = 1;
  IContext* g = guest->CastToIContext();
  IContext* host = m_context;
  // Strings or ids must be absent on both sides or on neither, because GetUserID then treats an id
  // as the user id itself and looks up no owner.
  const bool guestNone = guest->GetNbrStringsOfGuest() == 0 && guest->GetNbrIDs() == 0;
  // The conditions are evaluated while the table is filled, but the error function of an entry is
  // called only when a refusal has to be returned as an error.
  struct Check {
    bool failed;
    Error (*error)();
    const char* logged;
  } checks[] = {
      {g == host, [] { return err_GenerateErrorArg("hGuestCtx, can not merge itself."); }, "Guest context is the same as host context."},
      {g->IsBackwardContext() != host->IsBackwardContext(),
       [] { return err_GenerateErrorData("hGuestCtx, has different decoding strategy!"); }, "Guest context has different decoding strategy."},
      {g->GetDpId() != host->GetDpId(), [] { return err_GenerateErrorData("hGuestCtx, has different decoder!"); },
       "Guest context has different decoder."},
      {g->BorrowIAcMod() != host->BorrowIAcMod(),
       [] { return err_GenerateErrorData("Wrong buffers, acmod versions do not match!"); }, "Wrong buffers, acmod versions do not match."},
      {host->HasStrings() && !g->HasStrings(),
       [] { return err_GenerateErrorData("hGuestCtx, guest context has no strings!"); }, "Guest context has no strings."},
      {host->HasUserIDs() && !g->HasUserIDs(), [] { return err_GenerateErrorData("hGuestCtx, guest context has no IDs!"); },
       "Guest context has no IDs."},
      {guestNone != m_noStringsNoIds,
       [] {
         return err_GenerateErrorData(
             "When using no strings and no ids, it must be for both guests and host contexts!");
       },
       "When using no strings and no ids, it must be for both guests and host contexts."},
  };
  for (const Check& c : checks) {
    if (!c.failed) continue;
    // With can null the first failing entry decides the error, so the table order matters. With
    // can set the loop goes on and logs the remaining reasons as well.
    if (can == nullptr) return c.error();
    *can = 0;
    if (m_logger != nullptr) VX_TRY(m_logger->LogString(kMergeRefusalEvent, c.logged));
  }
  return kOk;
}

Error FstCtxMergeDecorator::MergeCtx(IGuestCtx* guest) {
  VX_TRY(CanMergeCtx(guest, nullptr));
  // The count includes the host, so at most 0xFFFE guests fit: the last one is accepted at a count
  // of 0xFFFE and brings it to 0xFFFF.
  if (m_count >= 0xFFFFu) return err_GenerateErrorLimit("Too many merged contexts");
  IContext* g = guest->CastToIContext();
  // Everything that can fail comes before the components change: the
  // second-pass choices, the guest's HMMs (which stay in the host's
  // dictionary), its FST, its connection and the room for it.
  // A guest that needs the FST second pass makes the host use it.
  ParamDB* db = m_context->BorrowParamDB();
  bool secondPassFst = false;
  // The guest's setting matters only while the host does not already use the second pass.
  if (m_secondPass != kSecondPassFst && db->HasParam(VX_CTXPARAM_SECOND_PASS_FST)) {
    uint32_t hostSecond = 0;
    VX_TRY(db->GetParam(VX_CTXPARAM_SECOND_PASS_FST, &hostSecond));
    if (hostSecond != kSecondPassFst) {
      uint32_t guestSecond = 0;
      VX_TRY(g->CastToIConfig()->GetParam(VX_CTXPARAM_SECOND_PASS_FST, &guestSecond));
      secondPassFst = guestSecond == kSecondPassFst;
    }
  }
  uint32_t* labels = nullptr;
  uint32_t n = 0;
  // The label array belongs to this call until it is stored in the component; the error path frees
  // it, and later Release does.
  VX_TRY(FstCtxGuestLabels(*m_alloc, m_dict, guest, &labels, &n));
  Error e = kOk;
  FST* fst = guest->BorrowAndResetEmbeddableFst(&e);
  if (!e && fst == nullptr) e = err_GenerateErrorData("hGuestCtx, has no search network");
  // The host's network is needed only for the first merge, when component 0 is created.
  FST* hostFst = m_count == 0 ? BorrowInner()->BorrowFst() : nullptr;
  if (!e && m_count == 0 && hostFst == nullptr) e = err_GenerateErrorInternal();
  if (!e) e = guest->NotifyConnected();
  // The union reads the component array in place: once it moves, the old
  // union goes, and a new one is made below.
  const uint32_t grown = m_count == 0 ? 2 : m_count + 1;
  // The array is resized through a local pointer, so a failed reallocation leaves m_components
  // usable.
  Component* components = m_components;
  if (!e) {
    e = m_alloc->ReallocArray(&components, grown);
    if (e) {
      (void)guest->NotifyDisconnected();
    } else {
      DropUnion();
      m_components = components;
    }
  }
  if (e) {
    m_alloc->Free(labels);
    return e;
  }
  if (m_count == 0) {
    // The host has zero offsets, so its ids and rule ids stay the same in the union.
    m_components[0] = Component{nullptr, nullptr, hostFst, nullptr, FSTLabelMap{0, nullptr}, 0, 0};
    m_count = 1;
  }
  FstCtxFirstOffsets(m_context, BorrowInner(), &m_nextId, &m_nextRule);
  // The id range follows what the host exposes, strings before user ids. With neither, the range
  // does not advance.
  const uint32_t ids = m_context->HasStrings()    ? guest->GetNbrStringsOfGuest()
                       : m_context->HasUserIDs() ? guest->GetNbrIDs()
                                                 : 0;
  // The guest starts at the running offsets, which then move past it. With m_nextId at 100 and 20
  // strings it owns ids 100 to 119, and the next guest starts at 120.
  m_components[m_count] = Component{guest, g, fst, labels, FSTLabelMap{n, labels}, m_nextId, m_nextRule};
  ++m_count;
  g->IncRef();
  m_nextId += ids;
  m_nextRule += 1 + (guest->GetMaxRuleID() & ~kRuleBit);
  if (g->GetDpId() == kHostMatcherDpId) m_dpId = kHostMatcherDpId;
  if (secondPassFst) VX_TRY(db->SetParam(VX_CTXPARAM_SECOND_PASS_FST, kSecondPassFst));
  VX_TRY(MakeUnion());
  VX_TRY(RebuildNames());
  // Calls the base notification directly, since the own NotifyUpdate would build the union and
  // names a second time.
  return FstCtxNullDecorator::NotifyUpdate(kMergeUpdate);
}

Error FstCtxMergeDecorator::ClearMerges() {
  // The steps up to the parameter all run even after an error, and the first error is kept. The
  // notification is sent only if there was none.
  Error e = Release();
  err_KeepFirst(e, RebuildNames());
  m_dpId = BorrowInner()->GetDpId();
  ParamDB* db = m_context->BorrowParamDB();
  if (db->HasParam(VX_CTXPARAM_SECOND_PASS_FST))
    err_KeepFirst(e, db->SetParam(VX_CTXPARAM_SECOND_PASS_FST, m_secondPass));
  VX_TRY(e);
  return FstCtxNullDecorator::NotifyUpdate(kMergeUpdate);
}

IGuestCtx* FstCtxMergeDecorator::BorrowMergedCtx(uint32_t index) {
  // The index counts guests, so 0 means component 1. An index past the last guest gives null.
  return index + 1 < m_count ? m_components[index + 1].guest : nullptr;
}

// ------------------------------------------------------------ lookups

IContext* FstCtxMergeDecorator::Owner(uint32_t id, uint32_t* local) const {
  *local = id;
  if (m_count < 2) return nullptr;
  // Finds the last guest whose offset is not above the id. With guests at 100 and 120, id 110
  // passes the test at 100, fails at 120, and gives the first guest with local id 10; id 50 finds
  // none and belongs to the host.
  int32_t lo = 1, hi = static_cast<int32_t>(m_count) - 1, found = 0;
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    // Signed comparison puts an id with its top bit set below the non-negative offsets, so such a
    // marker goes to the inner member. Of guests with equal offsets the later one wins.
    if (static_cast<int32_t>(m_components[mid].idOffset) <= static_cast<int32_t>(id)) {
      found = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  if (found == 0) return nullptr;
  *local = id - m_components[found].idOffset;
  return m_components[found].context;
}

Error FstCtxMergeDecorator::GetUserID(uint32_t id, uint32_t* high, uint32_t* low) {
  if (m_noStringsNoIds) {
    *low = id;
    *high = id == kNoUserId ? kNoUserId : 0;
    return kOk;
  }
  uint32_t local = 0;
  IContext* owner = Owner(id, &local);
  return owner != nullptr ? owner->GetUserID(local, high, low) : BorrowInner()->GetUserID(id, high, low);
}

Error FstCtxMergeDecorator::FetchString(uint32_t id, const char** text) {
  *text = nullptr;
  if (!m_context->HasStrings()) return kOk;
  uint32_t local = 0;
  IContext* owner = Owner(id, &local);
  // The string handed out must come from m_alloc, because ReturnString frees it there.
  return FstCtxCopyString(*m_alloc, owner, local, BorrowInner(), id, false, text);
}

Error FstCtxMergeDecorator::ReturnString(const char* text) {
  m_alloc->Free(const_cast<char*>(text));
  return kOk;
}

uint32_t FstCtxMergeDecorator::GetDpId() {
  // Only the matcher kind is taken from the stored value; otherwise the inner member is asked each
  // time.
  return m_dpId == kHostMatcherDpId ? kHostMatcherDpId : BorrowInner()->GetDpId();
}

uint32_t FstCtxMergeDecorator::GetCacheSize() {
  uint32_t size = BorrowInner()->GetCacheSize();
  // One cache serves the union, sized by the largest request and not by the sum: 3000 and 5000
  // give 5000.
  for (uint32_t i = 1; i < m_count; ++i)
    if (m_components[i].guest->GetCacheSize() > size) size = m_components[i].guest->GetCacheSize();
  return size;
}

FST* FstCtxMergeDecorator::BorrowFst() {
  return m_union != nullptr ? static_cast<FST*>(m_union) : BorrowInner()->BorrowFst();
}

hmmdict* FstCtxMergeDecorator::BorrowHmmDict() {
  return m_dict != nullptr ? m_dict : BorrowInner()->BorrowHmmDict();
}

IExtInfo* FstCtxMergeDecorator::BorrowIExtInfo() {
  return GetNbrMergedCtxs() != 0 ? nullptr : BorrowInner()->BorrowIExtInfo();
}

IFieldInfo* FstCtxMergeDecorator::BorrowIFieldInfo() {
  return GetNbrMergedCtxs() != 0 ? nullptr : BorrowInner()->BorrowIFieldInfo();
}

// ------------------------------------------------------------ notifications

Error FstCtxMergeDecorator::NotifyLoaded() {
  // Starts at 1 because the host component has null guest and context pointers; the inner member
  // is told last, through the base.
  for (uint32_t i = 1; i < m_count; ++i) VX_TRY(m_components[i].context->NotifyLoaded(nullptr));
  return FstCtxNullDecorator::NotifyLoaded();
}

Error FstCtxMergeDecorator::NotifyUnloaded() {
  for (uint32_t i = 1; i < m_count; ++i) VX_TRY(m_components[i].context->NotifyUnloaded(nullptr));
  return FstCtxNullDecorator::NotifyUnloaded();
}

Error FstCtxMergeDecorator::NotifyConnected() {
  // This connection comes on top of the one made in MergeCtx, which Release ends separately.
  for (uint32_t i = 1; i < m_count; ++i) VX_TRY(m_components[i].guest->NotifyConnected());
  return FstCtxNullDecorator::NotifyConnected();
}

Error FstCtxMergeDecorator::NotifyDisconnected() {
  for (uint32_t i = 1; i < m_count; ++i) VX_TRY(m_components[i].guest->NotifyDisconnected());
  return FstCtxNullDecorator::NotifyDisconnected();
}

Error FstCtxMergeDecorator::SetParam(uint32_t id, uint32_t value) {
  // Remembers an explicit choice for the host, so that ClearMerges restores this value and not one
  // raised by a guest.
  if (id == VX_CTXPARAM_SECOND_PASS_FST) m_secondPass = value;
  return FstCtxNullDecorator::SetParam(id, value);
}

Error FstCtxMergeDecorator::QueryInterface(uint32_t iid, void** out) {
  if (iid == VX_IID_IMERGECTX) {
    *out = static_cast<IMergeCtx*>(this);
    return kOk;
  }
  return FstCtxNullDecorator::QueryInterface(iid, out);
}

}  // namespace orvex
