/*
 * Splices guest contexts into the named slots of a host grammar and makes the combined network
 * answer as one chain member. Creation lays the slots out once: an injecting view over the inner
 * member's FST gets one group per slot, with the places where the slot occurs. SetCtx then
 * connects a guest, merges its HMMs, gives it ranges of word ids and rule ids and hangs its FST in
 * the group, while ClearCtx takes this apart again. The ascending offset table written by both
 * lets the lookups trace a combined id back to the guest that owns it, or to the inner member.
 */
#include "context/fst/fst_ctx_host.h"

#include <cstring>

#include "acmod/hmmdict.h"
#include "context/fst/base_fst_context.h"
#include "context/fst/fst_context.h"
#include "context/fst/slot_archive.h"
#include "fst/views/fst_inject.h"
#include "interfaces/iacmod.h"
#include "platform/stream/binblock.h"
#include "grammar/info/ei_tables.h"
#include "grammar/info/ext_info.h"
#include "grammar/info/grammar_info_ids.h"
#include "platform/logger.h"
#include "platform/param/param_db.h"

namespace orvex {

namespace {

// Masked off a highest rule id before it is used in offset arithmetic, so that rule offsets are
// built from the plain number below this bit.
constexpr uint32_t kRuleBit = 0x40000000u;
// Tested on the state in the first occurrence of slot 0; when it is clear, or that slot has no
// occurrence, no group gets a null word output.
constexpr uint32_t kStartNullWordFlag = 0x10000000u;
// Either of these flags makes Update run Rebuild, which lets go of all guests; NotifyUpdate
// therefore strips both.
constexpr uint32_t kRebuild = kFstCtxUpdateFst | kFstCtxUpdateExtInfo;

bool HasNoStringsNoIds(IGuestCtx* g) { return g->GetNbrStringsOfGuest() == 0 && g->GetNbrIDs() == 0; }

}  // namespace

FstCtxHostDecorator::FstCtxHostDecorator(OOCAllocator* alloc, IFstCtxDecorator* inner, BaseFstContext* context)
    : FstCtxNullDecorator(inner), m_alloc(alloc), m_context(context) {
  m_state = kFstCtxStateIdle;
}

FstCtxHostDecorator::~FstCtxHostDecorator() {
  // Guests go first, while the allocator and the tables are still usable. Results are dropped
  // because a destructor cannot report them.
  FreeSlots();
  if (m_names != nullptr) (void)OOC_PlacementDeleteObject(*m_alloc, m_names);
  SetLogger(nullptr);
}

void FstCtxHoldLogger(EventLogger** held, EventLogger* logger) {
  // The new reference is taken before the old one is released, so passing the logger that is
  // already held cannot destroy it in between.
  if (logger != nullptr) logger->IncRefCount();
  if (*held != nullptr) (*held)->DecRefCount();
  *held = logger;
}

void FstCtxHostDecorator::SetLogger(EventLogger* logger) { FstCtxHoldLogger(&m_logger, logger); }

Error FstCtxHostDecorator::Create(OOCAllocator& mem, OOCAllocator& own, IFstCtxDecorator* inner,
                                  BaseFstContext* context, FstCtxHostDecorator** out) {
  // The initial Update is the only route to Rebuild, so the number of slots and their groups stay
  // fixed for the life of the object.
  return OOC_CreateObject(
      mem, out, [](FstCtxHostDecorator* d) { return d->Update(kFstCtxUpdateAll); }, &own, inner, context);
}

// Every guest is let go: disconnected and released.
void FstCtxHostDecorator::FreeSlots() {
  // m_nbrSlots can be set while m_slots is still null, when Rebuild failed before allocating the
  // array; the null test covers that case.
  for (uint32_t s = 0; s < m_nbrSlots && m_slots != nullptr; ++s) {
    Slot& slot = m_slots[s];
    if (slot.guest != nullptr) {
      (void)slot.guest->NotifyDisconnected();
      slot.context->DecRef();
    }
    // An empty slot has null labels, because slots start zeroed and are reset to Slot{} when
    // cleared.
    m_alloc->Free(slot.labels);
  }
  m_alloc->Free(m_slots);
  m_slots = nullptr;
  m_alloc->Free(m_offsets);
  m_offsets = nullptr;
  m_nbrOffsets = 0;
  if (m_inject != nullptr) m_inject->DecRefCount();
  m_inject = nullptr;
  m_filled = 0;
  m_nextId = m_nextRule = 0;
}

Error FstCtxHostDecorator::Update(uint32_t flags) {
  // The order in here matters: Rebuild reads m_noStringsNoIds and m_entryLabel, and RebuildNames
  // reads the slot count that Rebuild sets.
  m_noStringsNoIds = BorrowInner()->GetNbrStrings() == 0 && BorrowInner()->GetNbrIDs() == 0;
  if (flags & kFstCtxUpdateDpId) m_dpId = BorrowInner()->GetDpId();
  if (flags & kFstCtxUpdateHmmDict) m_dict = BorrowInner()->BorrowHmmDict();
  if (flags & kFstCtxUpdateParams) m_entryLabel = m_context->ParamIsSet(VX_FSTCTXPARAM_HOST);
  if (flags & kRebuild) VX_TRY(Rebuild());
  if (flags & kFstCtxUpdateNameInfo) VX_TRY(RebuildNames());
  return kOk;
}

// A new name host over the inner member's names, with a place per slot.
Error FstCtxHostDecorator::RebuildNames() {
  if (m_names != nullptr) VX_TRY(OOC_PlacementDeleteObject(*m_alloc, m_names));
  m_names = nullptr;
  // Without slots m_names stays null, and BorrowIEINameInfo passes on the inner member's names
  // instead.
  if (m_nbrSlots == 0) return kOk;
  return EINameInfoHost::Create(*m_alloc, *m_alloc, BorrowInner()->BorrowIEINameInfo(), m_nbrSlots, &m_names);
}

IEINameInfo* FstCtxHostDecorator::BorrowIEINameInfo() {
  return m_names != nullptr ? static_cast<IEINameInfo*>(m_names) : BorrowInner()->BorrowIEINameInfo();
}

Error FstCtxHostDecorator::Rebuild() {
  FreeSlots();
  m_info = BorrowInner()->BorrowIExtInfo();
  // No ext info counts as no slots. SetCtx and ClearCtx test m_nbrSlots before they call FindSlot,
  // which uses m_info unchecked.
  m_nbrSlots = m_info != nullptr ? m_info->GetNbrSlots() : 0;
  if (m_nbrSlots == 0) return kOk;
  const PhoneticTreeInfo* tree = m_context->BorrowIAcMod()->BorrowPhoneticTreeInfo();
  const int32_t silence = tree != nullptr ? tree->silenceUnit : 0;
  FST* inner = BorrowInner()->BorrowFst();
  if (inner == nullptr) return err_GenerateErrorInternal();
  VX_TRY(FSTInject::Create(*m_alloc, *m_alloc, inner, m_nbrSlots, silence, &m_inject));
  const int32_t entryInput = m_entryLabel ? 0 : FSTEpsilonId;
  // One entry per slot is enough, since a slot is cleared before it is filled again. With neither
  // strings nor ids there is nothing to trace, and the table stays null.
  if (!m_noStringsNoIds) VX_TRY(m_alloc->MallocArray(m_nbrSlots, &m_offsets));
  VX_TRY(m_alloc->CallocArray(m_nbrSlots, &m_slots));
  for (uint32_t s = 0; s < m_nbrSlots; ++s) {
    const EISlotRecord* rec = nullptr;
    VX_TRY(m_info->BorrowSlotByIndex(s, &rec));
    if (rec == nullptr) return err_GenerateErrorInternal();
    // Slot 0 alone decides about the null word, and the answer holds for the groups of all slots.
    if (s == 0) {
      // A first slot without occurrences has no null word either.
      uint32_t f = 0;
      if (rec->nbrOccurrences == 0) {
        m_noNullWord = true;
      } else {
        VX_TRY(inner->GetStateFlags(rec->occurrences[0], &f));
        if (!(f & kStartNullWordFlag)) m_noNullWord = true;
      }
    }
    // With a null word the group puts out the slot's own id; without one it puts out epsilon.
    const int32_t output = m_noNullWord ? FSTEpsilonId : static_cast<int32_t>(rec->id);
    VX_TRY(m_inject->InitializeGroup(s, entryInput, output, rec->nbrOccurrences));
    for (uint32_t j = 0; j < rec->nbrOccurrences; ++j) {
      // Occurrences are a flat array of word triples whose third word is a weight: occurrence 2 is
      // read from words 6, 7 and 8.
      const uint32_t* o = rec->occurrences + 3 * j;
      VX_TRY(m_inject->InitializeGroupInstance(s, j, o[0], o[1], static_cast<FSTWeight>(o[2])));
    }
  }
  return kOk;
}

Error FstCtxHostDecorator::NotifyUpdate(uint32_t flags) {
  // The slots are laid out once; later updates refresh the plain fields.
  VX_TRY(Update(flags & ~kRebuild));
  // Runs after the own fields are refreshed, so a failure in Update keeps the notification from
  // going further.
  return FstCtxNullDecorator::NotifyUpdate(flags);
}

// ------------------------------------------------------------ host

Error FstCtxHostDecorator::FindSlot(const char* name, uint32_t* index) {
  const EISlotRecord* rec = nullptr;
  VX_TRY(m_info->BorrowSlot(name, &rec));
  // The index is checked against m_nbrSlots because callers use it directly on m_slots.
  if (rec == nullptr || rec->index >= m_nbrSlots) return err_GenerateErrorArg("szSlotName");
  *index = rec->index;
  return kOk;
}

Error FstCtxHostDecorator::CanSetCtx(IGuestCtx* guest, uint32_t* can) {
  // The answer starts as yes and any failed check turns it to 0, so the caller's old value does
  // not matter.
  if (can != nullptr) *can = 1;
  IContext* g = guest->CastToIContext();
  IContext* host = m_context;
  struct Check {
    bool failed;
    // A function rather than a ready error, so that an error is generated only for the check whose
    // refusal is returned.
    Error (*error)();
    const char* logged;
  } checks[] = {
      {g == host, [] { return err_GenerateErrorArg("hGuestCtx, can not embed itself."); },
       "Guest context is the same as host context."},
      {g->IsBackwardContext() != host->IsBackwardContext(),
       [] { return err_GenerateErrorData("hGuestCtx, has different decoding strategy!"); },
       "Guest context has different decoding strategy."},
      {g->BorrowIAcMod() != host->BorrowIAcMod(),
       [] { return err_GenerateErrorData("Wrong buffers, acmod versions do not match!"); },
       "Wrong buffers, acmod versions do not match."},
      {HasNoStringsNoIds(guest) != m_noStringsNoIds,
       [] {
         return err_GenerateErrorData(
             "When using no strings and no ids, it must be for both guests and host contexts!");
       },
       "When using no strings and no ids, it must be for both guests and host contexts."},
  };
  // With can null the first failed check in table order ends the call with its error. With can set
  // all checks are gone through, so one call can log several reasons, and the result is still kOk
  // unless logging fails.
  for (const Check& c : checks) {
    if (!c.failed) continue;
    if (can == nullptr) return c.error();
    *can = 0;
    if (m_logger != nullptr) VX_TRY(m_logger->LogString(kHostRefusalEvent, c.logged));
  }
  return kOk;
}

Error FstCtxHostDecorator::SetCtx(const char* slotName, IGuestCtx* guest) {
  if (m_nbrSlots == 0) return err_GenerateErrorArg("szSlotName, no slots defined");
  // A null can turns a refusal into an error, which ends SetCtx before anything has been changed.
  VX_TRY(CanSetCtx(guest, nullptr));
  uint32_t s = 0;
  VX_TRY(FindSlot(slotName, &s));
  IContext* g = guest->CastToIContext();
  // Everything that can fail comes before the host changes: the guest's
  // HMMs (which stay in the host's dictionary), its connection and its FST.
  uint32_t* labels = nullptr;
  uint32_t n = 0;
  VX_TRY(FstCtxGuestLabels(*m_alloc, m_dict, guest, &labels, &n));
  Error e = guest->NotifyConnected();
  FST* fst = nullptr;
  if (!e) {
    fst = guest->BorrowAndResetEmbeddableFst(&e);
    if (!e && fst == nullptr) e = err_GenerateErrorData("hGuestCtx, has no search network");
    // Only a guest that was connected is disconnected; when NotifyConnected itself fails this
    // branch is not reached.
    if (e) (void)guest->NotifyDisconnected();
  }
  if (e) {
    m_alloc->Free(labels);
    return e;
  }
  // The old guest leaves only once the new one has its labels, connection and FST. This must also
  // precede the choice of offsets: clearing the only guest sets both counters to 0, and they are
  // then worked out afresh.
  if (m_slots[s].guest != nullptr) {
    e = ClearCtx(slotName);
    if (e) {
      (void)guest->NotifyDisconnected();
      m_alloc->Free(labels);
      return e;
    }
  }
  // Offsets on first use.
  FstCtxFirstOffsets(m_context, BorrowInner(), &m_nextId, &m_nextRule);
  // A guest's strings and user ids share one range, so the larger count is reserved. With 10 host
  // strings, a guest of 5 strings and 3 ids gets offset 10 and the next guest starts at 15.
  const bool counted = m_context->HasStrings() || m_context->HasUserIDs();
  const uint32_t strings = guest->GetNbrStringsOfGuest(), guestIds = guest->GetNbrIDs();
  const uint32_t ids = counted ? (strings > guestIds ? strings : guestIds) : 0;
  Slot& slot = m_slots[s];
  // The slot is filled before SetGroupFst because the group is handed the address of the map
  // inside it. Slots must therefore stay where they are in m_slots while filled.
  slot = Slot{g, guest, labels, FSTLabelMap{n, labels}, m_nextId, m_nextRule};
  e = m_inject->SetGroupFst(s, fst, FSTNoStateId, &slot.map, slot.idOffset, slot.ruleOffset);
  if (e) {
    (void)guest->NotifyDisconnected();
    m_alloc->Free(labels);
    slot = Slot{};
    return e;
  }
  // The guest's rule names, found under its moved rule ids.
  IEINameInfo* names = guest->CastToICtxFst()->BorrowEINameInfo();
  if (names != nullptr && m_names != nullptr) {
    e = m_names->SetComponent(s, names, slot.ruleOffset);
    if (e) {
      (void)m_inject->ClearGroupFst(s);
      (void)guest->NotifyDisconnected();
      m_alloc->Free(labels);
      slot = Slot{};
      return e;
    }
  }
  // The reference is taken after the last step that is rolled back, so the error paths above need
  // no DecRef.
  g->IncRef();
  m_nextId += ids;
  // Moves past the guest's highest rule number. With the next offset at 5 and a guest maximum of 2
  // below the rule bit, the following guest gets 8.
  m_nextRule += 1 + (guest->GetMaxRuleID() & ~kRuleBit);
  ++m_filled;
  m_lastFilled = s;
  // Appending keeps the table ascending, which Owner's search relies on, because m_nextId is not
  // below the offset of any guest still in place.
  if (m_offsets != nullptr) m_offsets[m_nbrOffsets++] = OffsetEntry{s, slot.idOffset};
  RecomputeDpId();
  // Calls the base class's version, so this member's own Update does not run.
  return FstCtxNullDecorator::NotifyUpdate(kFstCtxUpdateContent);
}

Error FstCtxHostDecorator::ClearCtx(const char* slotName) {
  if (m_nbrSlots == 0) return err_GenerateErrorArg("szSlotName, no slots defined");
  // Clearing when nothing is filled succeeds without looking the name up, so an unknown name is no
  // error then.
  if (m_filled == 0) return kOk;
  uint32_t s = 0;
  VX_TRY(FindSlot(slotName, &s));
  Slot& slot = m_slots[s];
  if (slot.guest == nullptr) return kOk;
  VX_TRY(slot.guest->NotifyDisconnected());
  // The group must drop the guest's FST and label map before the labels are freed and the
  // reference is given up below.
  VX_TRY(m_inject->ClearGroupFst(s));
  if (m_names != nullptr) VX_TRY(m_names->RemoveComponent(s));
  if (m_offsets != nullptr && m_nbrOffsets != 0) {
    // Only the range at the end can be taken back. With offsets 10, 15 and 20 and the next id 24,
    // clearing the guest at 20 makes 20 the next id again, while clearing the one at 15 closes the
    // gap in the table and leaves 24. Rule offsets are not taken back here.
    if (s == m_lastFilled && m_offsets[m_nbrOffsets - 1].slot == s) {
      // The last range is given out again.
      m_nextId = m_offsets[--m_nbrOffsets].offset;
      if (m_nbrOffsets != 0) m_lastFilled = m_offsets[m_nbrOffsets - 1].slot;
    } else {
      uint32_t k = 0;
      while (k < m_nbrOffsets && m_offsets[k].slot != s) ++k;
      if (k < m_nbrOffsets) {
        std::memmove(m_offsets + k, m_offsets + k + 1, (m_nbrOffsets - k - 1) * sizeof(OffsetEntry));
        --m_nbrOffsets;
      }
    }
  }
  // Kept aside because the slot is wiped before the reference is released, which may be the last
  // one on the guest.
  IContext* g = slot.context;
  m_alloc->Free(slot.labels);
  slot = Slot{};
  g->DecRef();
  RecomputeDpId();
  if (--m_filled == 0) {
    // Zero means that no offsets are given out: the count getters ask the inner member again, and
    // the next SetCtx starts from the host's own totals.
    m_nextId = m_nextRule = 0;
    return FstCtxNullDecorator::NotifyUpdate(kFstCtxUpdateContent);
  }
  return kOk;
}

void FstCtxHostDecorator::RecomputeDpId() {
  // Starts from the inner member's kind, so the matcher kind disappears once the last guest that
  // has it is gone.
  m_dpId = BorrowInner()->GetDpId();
  for (uint32_t s = 0; s < m_nbrSlots; ++s)
    if (m_slots[s].context != nullptr && m_slots[s].context->GetDpId() == kHostMatcherDpId) m_dpId = kHostMatcherDpId;
}

Error FstCtxHostDecorator::FetchSlots(const char*** names, uint32_t* count) {
  *names = nullptr;
  *count = 0;
  if (m_info == nullptr) return kOk;
  return m_info->FetchRules(kExtInfoRulesSlots, names, count);
}

Error FstCtxHostDecorator::ReturnSlots(const char** names) {
  return m_info != nullptr ? m_info->ReturnRules(names) : kOk;
}

Error FstCtxHostDecorator::FillSlotInfo(uint32_t slotId, HostSlotInfo* info) {
  *info = HostSlotInfo{};
  if (m_info == nullptr) return kOk;
  const EISlotRecord* rec = nullptr;
  // An id that belongs to no slot is not an error; the caller gets the zeroed info and kOk.
  VX_TRY(m_info->BorrowSlotByID(slotId, &rec));
  if (rec == nullptr || rec->index >= m_nbrSlots) return kOk;
  const Slot& s = m_slots[rec->index];
  *info = HostSlotInfo{s.context, s.guest, s.labels, s.idOffset, s.ruleOffset, &s.map};
  return kOk;
}

IGuestCtx* FstCtxHostDecorator::BorrowGuestCtx(uint32_t index) {
  return index < m_nbrSlots && m_slots != nullptr ? m_slots[index].guest : nullptr;
}

// ------------------------------------------------------------ archive

Error FstCtxHostDecorator::ArchiveSlotContent(BinBlockStreamWriter& writer, uint32_t sectionId) {
  if (m_filled == 0) return kOk;
  SlotArchive::SlotInfo* infos = nullptr;
  // m_filled counts the slots that have a guest, so k stays within the array.
  VX_TRY(m_alloc->CallocArray(m_filled, &infos));
  Error e = kOk;
  uint32_t k = 0;
  for (uint32_t s = 0; s < m_nbrSlots && !e; ++s) {
    Slot& slot = m_slots[s];
    if (slot.guest == nullptr) continue;
    const EISlotRecord* rec = nullptr;
    const char* name = nullptr;
    e = m_info->BorrowSlotByIndex(s, &rec);
    if (!e && rec != nullptr) e = m_info->BorrowName(rec->id, &name);
    infos[k++] = SlotArchive::SlotInfo{slot.guest, name};
  }
  if (!e) e = SlotArchive::ArchiveGuests(*m_alloc, m_context->BorrowIAcMod(), infos, k, m_filled + 1, writer, sectionId);
  m_alloc->Free(infos);
  return e;
}

// ------------------------------------------------------------ lookups

IContext* FstCtxHostDecorator::Owner(uint32_t id, uint32_t* local) const {
  *local = id;
  if (m_offsets == nullptr || m_nbrOffsets == 0) return nullptr;
  // The entry with the greatest offset not above the id.
  int32_t lo = 0, hi = static_cast<int32_t>(m_nbrOffsets) - 1, found = -1;
  // With offsets 10 and 15, id 12 first matches entry 0, then fails on 15, and gives local id 2 in
  // the first guest. Id 7 matches nothing and stays with the inner member. Of equal offsets, left
  // by a guest that reserved no ids, the last one wins.
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    // Compared as signed, so an id with the top bit set lies below the offsets and goes to the
    // inner member.
    if (static_cast<int32_t>(m_offsets[mid].offset) <= static_cast<int32_t>(id)) {
      found = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  if (found < 0) return nullptr;
  const OffsetEntry& e = m_offsets[found];
  *local = id - e.offset;
  return m_slots[e.slot].context;
}

Error FstCtxHostDecorator::GetUserID(uint32_t id, uint32_t* high, uint32_t* low) {
  // Without strings and ids the id is its own user id: 7 gives high 0 and low 7, and kNoUserId
  // fills both words.
  if (m_noStringsNoIds) {
    *low = id;
    *high = id == kNoUserId ? kNoUserId : 0;
    return kOk;
  }
  uint32_t local = 0;
  IContext* owner = Owner(id, &local);
  return owner != nullptr ? owner->GetUserID(local, high, low) : BorrowInner()->GetUserID(id, high, low);
}

Error FstCtxGuestLabels(OOCAllocator& alloc, hmmdict* host, IGuestCtx* guest, uint32_t** labels, uint32_t* n) {
  *labels = nullptr;
  *n = 0;
  hmmdict* dict = guest->CastToICtxFst()->BorrowHmmDict();
  if (host == nullptr || dict == nullptr) return err_GenerateErrorInternal();
  uint16_t* map16 = nullptr;
  // Merging adds to the host's dictionary and is not undone if a later step fails. The map comes
  // back with 16-bit entries and is widened below, as label maps use 32-bit ones.
  VX_TRY(host->Merge2In1(*dict, &map16));
  const uint32_t count = dict->Count();
  uint32_t* wide = nullptr;
  // At least one entry is allocated, so an empty dictionary still gives a real array.
  Error e = alloc.MallocArray(count == 0 ? 1 : count, &wide);
  if (!e)
    for (uint32_t k = 0; k < count; ++k) wide[k] = map16[k];
  // Freed before the error is looked at, so it does not leak when the wide array could not be
  // allocated.
  alloc.Free(map16);
  VX_TRY(e);
  *labels = wide;
  *n = count;
  return kOk;
}

void FstCtxFirstOffsets(BaseFstContext* context, IFstCtxDecorator* inner, uint32_t* nextId, uint32_t* nextRule) {
  // Zero stands for not chosen yet, so offsets already in use by earlier guests are left alone.
  if (*nextId == 0)
    *nextId = context->HasStrings() ? inner->GetNbrStrings() : context->HasUserIDs() ? inner->GetNbrIDs() : 0;
  // The first guest rule lies one past the host's highest: a maximum of 4 below the rule bit gives
  // offset 5.
  if (*nextRule == 0) *nextRule = (inner->GetMaxRuleID() & ~kRuleBit) + 1;
}

Error FstCtxCopyString(OOCAllocator& alloc, IContext* owner, uint32_t local, IFstCtxDecorator* inner, uint32_t id,
                       bool emptyWhenNone, const char** text) {
  *text = nullptr;
  const char* s = nullptr;
  VX_TRY(owner != nullptr ? owner->FetchString(local, &s) : inner->FetchString(id, &s));
  if (s == nullptr && !emptyWhenNone) return kOk;
  // The length includes the terminator, so "yes" needs 4 bytes and a missing string needs 1 for
  // the empty copy.
  const size_t n = s != nullptr ? std::strlen(s) + 1 : 1;
  char* copy = nullptr;
  Error e = alloc.MallocArray(n, &copy);
  if (!e) {
    if (s != nullptr) {
      std::memcpy(copy, s, n);
    } else {
      copy[0] = '\0';
    }
  }
  // The owner gets its string back even when the copy failed. An error from giving it back counts
  // only if there was none before, and then the copy is freed too.
  if (s != nullptr) err_KeepFirst(e, owner != nullptr ? owner->ReturnString(s) : inner->ReturnString(s));
  if (e) {
    alloc.Free(copy);
    return e;
  }
  *text = copy;
  return kOk;
}

// Strings are handed out as copies of the decorator's, whoever owns them.
Error FstCtxHostDecorator::FetchString(uint32_t id, const char** text) {
  uint32_t local = 0;
  IContext* owner = Owner(id, &local);
  // In a context with strings an id without one gives an empty string; otherwise the result is
  // null.
  return FstCtxCopyString(*m_alloc, owner, local, BorrowInner(), id, m_context->HasStrings(), text);
}

Error FstCtxHostDecorator::ReturnString(const char* text) {
  // Matches FetchString, which makes its copies from the same allocator; only those copies may be
  // passed in.
  m_alloc->Free(const_cast<char*>(text));
  return kOk;
}

// Once a guest has been given a range, m_nextId is the end of the combined id space and serves as
// the count of both ids and strings.
uint32_t FstCtxHostDecorator::GetNbrIDs() { return m_nextId != 0 ? m_nextId : BorrowInner()->GetNbrIDs(); }
uint32_t FstCtxHostDecorator::GetNbrStrings() { return m_nextId != 0 ? m_nextId : BorrowInner()->GetNbrStrings(); }
uint32_t FstCtxHostDecorator::GetMaxRuleID() {
  return m_nextRule != 0 ? m_nextRule : BorrowInner()->GetMaxRuleID();
}
uint32_t FstCtxHostDecorator::GetDpId() {
  // m_dpId matters only when it names the matcher kind; otherwise the inner member is asked anew.
  return m_dpId == kHostMatcherDpId ? kHostMatcherDpId : BorrowInner()->GetDpId();
}

uint32_t FstCtxHostDecorator::GetCacheSize() {
  // The largest single size is reported, not the sum: 100 for the inner member with guests of 300
  // and 200 gives 300.
  uint32_t size = BorrowInner()->GetCacheSize();
  for (uint32_t s = 0; s < m_nbrSlots; ++s)
    if (m_slots[s].guest != nullptr && m_slots[s].guest->GetCacheSize() > size) size = m_slots[s].guest->GetCacheSize();
  return size;
}

FST* FstCtxHostDecorator::BorrowFst() {
  return m_inject != nullptr ? static_cast<FST*>(m_inject) : BorrowInner()->BorrowFst();
}

hmmdict* FstCtxHostDecorator::BorrowHmmDict() { return m_dict != nullptr ? m_dict : BorrowInner()->BorrowHmmDict(); }

// ------------------------------------------------------------ notifications

Error FstCtxHostDecorator::NotifyLoaded() {
  // As in the three notifications that follow, guests are told first, and the first failure ends
  // the call before the base class's version runs.
  for (uint32_t s = 0; s < m_nbrSlots; ++s)
    if (m_slots[s].context != nullptr) VX_TRY(m_slots[s].context->NotifyLoaded(nullptr));
  return FstCtxNullDecorator::NotifyLoaded();
}

Error FstCtxHostDecorator::NotifyUnloaded() {
  for (uint32_t s = 0; s < m_nbrSlots; ++s)
    if (m_slots[s].context != nullptr) VX_TRY(m_slots[s].context->NotifyUnloaded(nullptr));
  return FstCtxNullDecorator::NotifyUnloaded();
}

Error FstCtxHostDecorator::NotifyConnected() {
  for (uint32_t s = 0; s < m_nbrSlots; ++s)
    if (m_slots[s].guest != nullptr) VX_TRY(m_slots[s].guest->NotifyConnected());
  return FstCtxNullDecorator::NotifyConnected();
}

Error FstCtxHostDecorator::NotifyDisconnected() {
  for (uint32_t s = 0; s < m_nbrSlots; ++s)
    if (m_slots[s].guest != nullptr) VX_TRY(m_slots[s].guest->NotifyDisconnected());
  return FstCtxNullDecorator::NotifyDisconnected();
}

Error FstCtxHostDecorator::SetParam(uint32_t id, uint32_t value) {
  if (id == VX_FSTCTXPARAM_HOST) m_entryLabel = value != 0;
  return FstCtxNullDecorator::SetParam(id, value);
}

Error FstCtxHostDecorator::QueryInterface(uint32_t iid, void** out) {
  // The cast to IHostCtx is needed before storing in a void pointer, since that base lies at a
  // different address than the decorator base.
  if (iid == VX_IID_IHOSTCTX) {
    *out = static_cast<IHostCtx*>(this);
    return kOk;
  }
  return FstCtxNullDecorator::QueryInterface(iid, out);
}

}  // namespace orvex
