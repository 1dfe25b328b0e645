/*
 * Cuts rules off and restores them by marking states in a partial view over the inner member's
 * FST. Update builds the view from the inner member's grammar information and FST, the activation
 * calls end in MarkStates, and BorrowFst hands the view outwards. FetchRules reads the marks back
 * to tell which rules are active. A list it returns goes back through ReturnRules while the same
 * grammar information is still borrowed.
 */
#include "context/fst/fst_ctx_activatable.h"

#include "fst/views/fst_partial.h"
#include "grammar/info/ext_info.h"
#include "grammar/info/grammar_info_ids.h"

namespace orvex {

FstCtxActivatableDecorator::FstCtxActivatableDecorator(OOCAllocator* alloc, IFstCtxDecorator* inner)
    : FstCtxNullDecorator(inner), m_alloc(alloc) {}

FstCtxActivatableDecorator::~FstCtxActivatableDecorator() {
  if (m_view != nullptr) m_view->DecRefCount();
}

Error FstCtxActivatableDecorator::Create(OOCAllocator& mem, OOCAllocator& own, IFstCtxDecorator* inner,
                                         FstCtxActivatableDecorator** out) {
  return OOC_CreateObject(mem, out, [](FstCtxActivatableDecorator* d) { return d->Update(kFstCtxUpdateAll); },
                          &own, inner);
}

FST* FstCtxActivatableDecorator::BorrowFst() {
  return m_view != nullptr ? static_cast<FST*>(m_view) : FstCtxNullDecorator::BorrowFst();
}

Error FstCtxActivatableDecorator::QueryInterface(uint32_t iid, void** out) {
  if (iid == VX_IID_IACTIVATABLE) {
    *out = static_cast<IActivatable*>(this);
    return kOk;
  }
  return FstCtxNullDecorator::QueryInterface(iid, out);
}

Error FstCtxActivatableDecorator::NotifyUpdate(uint32_t flags) {
  // The view is replaced before the outer neighbour is told, because outer members borrow the FST
  // again through this one.
  VX_TRY(Update(flags));
  return FstCtxNullDecorator::NotifyUpdate(flags);
}

// A rebuilt view starts with every rule active.
Error FstCtxActivatableDecorator::Update(uint32_t flags) {
  if ((flags & (kFstCtxUpdateFst | kFstCtxUpdateExtInfo)) == 0) return kOk;
  // The old view is dropped and the pointer cleared first, so the early returns below leave
  // BorrowFst passing the inner FST through.
  if (m_view != nullptr) m_view->DecRefCount();
  m_view = nullptr;
  m_info = BorrowInner()->BorrowIExtInfo();
  if (m_info == nullptr) return kOk;
  if (m_info->GetNbrActivatables() == 0 && m_info->GetNbrStartRules() == 0) return kOk;
  FST* fst = BorrowInner()->BorrowFst();
  if (fst == nullptr) return kOk;
  return FSTPartial::Create(*m_alloc, *m_alloc, fst, &m_view);
}

Error FstCtxActivatableDecorator::MarkStates(const uint32_t* states, uint32_t n, uint32_t mark) {
  for (uint32_t i = 0; i < n; ++i) VX_TRY(m_view->ModifyState(states[i], 0, 0, mark));
  return kOk;
}

Error FstCtxActivatableDecorator::MarkRule(const char* rule, uint32_t mark) {
  if (m_info == nullptr) return err_GenerateErrorArg("szRule, no activatable rules defined");
  const EIActivatableRecord* a = nullptr;
  VX_TRY(m_info->BorrowActivatable(rule, &a));
  // An activatable rule takes precedence over a start rule of the same name.
  if (a != nullptr && m_view != nullptr) return MarkStates(a->states, a->nbrStates, mark);
  const EIRuleRecord* start = nullptr;
  VX_TRY(m_info->BorrowStartRule(rule, &start));
  if (start != nullptr && m_view != nullptr) {
    uint32_t state = start->state;
    // A start rule without a state of its own begins at the network's initial state, so that state
    // is marked instead.
    if (state == FSTNoStateId) VX_TRY(BorrowInner()->BorrowFst()->GetInitialStateId(&state));
    return MarkStates(&state, 1, mark);
  }
  return err_GenerateErrorArg("szRule, rule is not activatable");
}

Error FstCtxActivatableDecorator::MarkAll(uint32_t mark) {
  if (m_info == nullptr || m_view == nullptr) return kOk;
  // Only activatable rules are marked here; start rules keep the mark MarkRule gave them.
  for (uint32_t i = 0; i < m_info->GetNbrActivatables(); ++i) {
    const EIActivatableRecord* a = nullptr;
    VX_TRY(m_info->BorrowActivatableByIndex(i, &a));
    if (a != nullptr) VX_TRY(MarkStates(a->states, a->nbrStates, mark));
  }
  return kOk;
}

Error FstCtxActivatableDecorator::IsActive(const char* name, bool* active) {
  *active = true;
  const EIActivatableRecord* a = nullptr;
  VX_TRY(m_info->BorrowActivatable(name, &a));
  // A rule without states has nothing to cut off.
  if (a == nullptr || a->nbrStates == 0 || m_view == nullptr) return kOk;
  uint32_t cut = 0;
  // MarkStates gives all states of a rule the same mark, so the first one answers for the rule.
  VX_TRY(m_view->CheckFlagsOfModifiedState(a->states[0], 0, 0, 1, 0, &cut));
  *active = cut == 0;
  return kOk;
}

Error FstCtxActivatableDecorator::FetchRules(uint32_t kind, const char*** names, uint32_t* count) {
  *names = nullptr;
  *count = 0;
  if (m_info == nullptr) return kOk;
  const char** list = nullptr;
  uint32_t m = 0;
  VX_TRY(m_info->FetchRules(kind == kActivatableRulesActive ? kExtInfoRulesActivatable : kind, &list, &m));
  const char** out = nullptr;
  // The extra slot in front holds the borrowed list, which owns the names. With 3 activatable
  // rules of which 2 are active, 4 slots are allocated, slots 1 and 2 are filled, and the caller
  // gets the address of slot 1 with count 2.
  Error e = m_alloc->MallocArray(size_t{m} + 1, &out);
  uint32_t kept = 0;
  for (uint32_t i = 0; !e && i < m; ++i) {
    bool keep = true;
    if (kind == kActivatableRulesActive) e = IsActive(list[i], &keep);
    if (!e && keep) out[1 + kept++] = list[i];
  }
  if (e || kept == 0) {
    if (out != nullptr) m_alloc->Free(out);
    if (list != nullptr) {
      Error r = m_info->ReturnRules(list);
      if (!e) e = r;
    }
    return e;
  }
  out[0] = reinterpret_cast<const char*>(list);
  *names = out + 1;
  *count = kept;
  return kOk;
}

Error FstCtxActivatableDecorator::ReturnRules(const char** names) {
  if (m_info == nullptr || names == nullptr) return kOk;
  // Steps back to the hidden slot that FetchRules filled, so names must be exactly the pointer it
  // returned.
  const char** block = names - 1;
  Error e = m_info->ReturnRules(reinterpret_cast<const char**>(const_cast<char*>(block[0])));
  m_alloc->Free(block);
  return e;
}

}  // namespace orvex
