/*
 * Limits recognition to a range of fields by changing where a partial view of the inner FST starts
 * and which boundary states it may pass. SetStartStop opens the range, AddStart adds further start
 * fields, Activate opens a start field that was waiting, and Reset returns to the whole grammar.
 * They share the view, the stop field and one activation value per field, which Update rebuilds
 * when the FST or the field information changes.
 */
#include "context/fst/fst_ctx_field.h"

#include "context/fst/base_fst_context.h"
#include "fst/views/fst_partial.h"
#include "grammar/info/field_info.h"

namespace orvex {

namespace {
constexpr uint32_t kNoField = 0xFFFFFFFFu;
}  // namespace

FstCtxFieldDecorator::FstCtxFieldDecorator(OOCAllocator* alloc, IFstCtxDecorator* inner, BaseFstContext* context)
    : FstCtxNullDecorator(inner), m_alloc(alloc), m_context(context) {
  m_state = kFieldCtxStateIdle;
}

FstCtxFieldDecorator::~FstCtxFieldDecorator() {
  if (m_view != nullptr) m_view->DecRefCount();
  if (m_activation != nullptr) m_alloc->Free(m_activation);
}

Error FstCtxFieldDecorator::Create(OOCAllocator& mem, OOCAllocator& own, IFstCtxDecorator* inner,
                                   BaseFstContext* context, FstCtxFieldDecorator** out) {
  return OOC_CreateObject(mem, out, [](FstCtxFieldDecorator* d) { return d->Update(kFstCtxUpdateAll); }, &own,
                          inner, context);
}

FST* FstCtxFieldDecorator::BorrowFst() {
  return m_view != nullptr ? static_cast<FST*>(m_view) : FstCtxNullDecorator::BorrowFst();
}

Error FstCtxFieldDecorator::QueryInterface(uint32_t iid, void** out) {
  if (iid == VX_IID_IFIELDCTX) {
    *out = static_cast<IFieldCtx*>(this);
    return kOk;
  }
  return FstCtxNullDecorator::QueryInterface(iid, out);
}

Error FstCtxFieldDecorator::NotifyUpdate(uint32_t flags) {
  VX_TRY(Update(flags));
  return FstCtxNullDecorator::NotifyUpdate(flags);
}

Error FstCtxFieldDecorator::Update(uint32_t flags) {
  if (flags & (kFstCtxUpdateFst | kFstCtxUpdateFieldInfo)) {
    // The view, the activation values and the borrowed names belong to one FST and one field
    // information, so they are all replaced together and any start and stop setting in them is
    // lost.
    m_info = BorrowInner()->BorrowIFieldInfo();
    if (m_view != nullptr) m_view->DecRefCount();
    m_view = nullptr;
    if (m_activation != nullptr) m_alloc->Free(m_activation);
    m_activation = nullptr;
    m_stop = kNoField;
    m_names = nullptr;
    m_count = 0;
    if (m_info != nullptr && BorrowInner()->BorrowFst() != nullptr) {
      VX_TRY(FSTPartial::Create(*m_alloc, *m_alloc, BorrowInner()->BorrowFst(), &m_view));
      m_view->sourceStart = 1;
      m_info->BorrowAllFields(&m_names, &m_count);
      if (m_count != 0) {
        VX_TRY(m_alloc->MallocArray(m_count, &m_activation));
        for (uint32_t i = 0; i < m_count; ++i) m_activation[i] = kFieldNotStart;
      }
    }
  }
  // Without the on-demand parameter m_prefetch keeps its value, and SetStartStop and Reset change
  // the prefetch parameter only when it is set.
  if ((flags & kFstCtxUpdateParams) && m_context->ParamIsSet(VX_FSTCTXPARAM_ON_DEMAND))
    m_prefetch = m_context->ParamIsSet(VX_FSTCTXPARAM_PREFETCH) ? 1 : 0;
  return kOk;
}

// kNoField is the largest 32-bit value, so it fails the range test for any count and gives a null
// name, meaning no stop field.
const char* FstCtxFieldDecorator::StopName() const { return m_stop < m_count ? m_names[m_stop] : nullptr; }

Error FstCtxFieldDecorator::MarkBoundary(uint32_t k, const uint32_t* userIds, uint32_t count, const uint32_t* states,
                                         uint32_t n, Mark mark) {
  // Callers that already hold the boundary states pass them in; otherwise they are looked up for
  // field k, narrowed by the user ids when given.
  if (states == nullptr) VX_TRY(m_info->BorrowStatesFromFieldIdx(k, userIds, count, &states, &n, nullptr, nullptr));
  for (uint32_t i = 0; i < n; ++i) {
    // Blocked states and those of the stop field both get mark 1, which cuts their outgoing arcs,
    // and differ in which argument carries the final flag. Other boundaries get mark 0 and stay
    // passable.
    if (mark == Mark::kBlock) {
      VX_TRY(m_view->ModifyState(states[i], FSTFlagStateIsFinal, 0, 1));
    } else if (k == m_stop) {
      VX_TRY(m_view->ModifyState(states[i], 0, FSTFlagStateIsFinal, 1));
    } else {
      VX_TRY(m_view->ModifyState(states[i], 0, 0, 0));
    }
  }
  return kOk;
}

Error FstCtxFieldDecorator::AddStartAt(uint32_t i) {
  // Field 0 has no boundary before it, so it starts at the source FST's own start. If it waits for
  // activation, the boundary behind it is blocked until Activate opens it.
  if (i == 0) {
    m_view->sourceStart = 1;
    // With one field there is no boundary after it to block.
    if (m_activation[0] == kFieldStartOnActivate && m_count > 1)
      return MarkBoundary(0, nullptr, 0, nullptr, 0, Mark::kBlock);
    return kOk;
  }
  if (m_activation[i] != kFieldStartNow) return kOk;
  const uint32_t* states = nullptr;
  uint32_t n = 0;
  // A field starts where the one before it ends: starting at field 2 makes the boundary states of
  // field 1 initial states. A field that waits for activation gets none until Activate.
  VX_TRY(m_info->BorrowStatesFromFieldIdx(i - 1, nullptr, 0, &states, &n, nullptr, nullptr));
  return m_view->AddInitialStates(n, states);
}

Error FstCtxFieldDecorator::SetStartStop(const char* start, const char* stop, uint32_t activation) {
  if (m_view == nullptr) return err_GenerateErrorArg("szStartField");
  const uint32_t i = m_info->GetFieldIdx(start);
  if (i >= m_count) return err_GenerateErrorArg("szStartField");
  // Turns off the normal start; AddStartAt turns it on again when the start field is field 0.
  m_view->sourceStart = 0;
  m_stop = kNoField;
  if (stop != nullptr) {
    const uint32_t s = m_info->GetFieldIdx(stop);
    if (s >= m_count) return err_GenerateErrorArg("szStopField");
    // Must be set before MarkBoundary, which compares the field with m_stop to choose the marks.
    m_stop = s;
    // The last field has no boundary after it. With 4 fields, stop field 1 is marked, while for
    // stop field 3 the test 4 < 4 fails and nothing is.
    if (s + 1 < m_count) VX_TRY(MarkBoundary(s, nullptr, 0, nullptr, 0, Mark::kBoundary));
  }
  // Stored first because AddStartAt reads it to decide whether the field starts now.
  m_activation[i] = activation;
  VX_TRY(AddStartAt(i));
  m_state = kFieldCtxStateStartStop;
  // Calls the base version, which goes straight to the outer neighbour: the view was changed in
  // place and must not be rebuilt. The state is set before, so outer members see the new one.
  VX_TRY(FstCtxNullDecorator::NotifyUpdate(kFstCtxUpdateContent));
  if (m_prefetch) return FstCtxNullDecorator::SetParam(VX_FSTCTXPARAM_PREFETCH, 0);
  return kOk;
}

Error FstCtxFieldDecorator::AddStart(const char* start, uint32_t activation) {
  if (m_view == nullptr || !m_info->IsValidField(start)) return err_GenerateErrorArg("szStartField");
  if (!m_info->IsValidStartStop(start, StopName())) return err_GenerateErrorArg("szStartField");
  const uint32_t i = m_info->GetFieldIdx(start);
  // A field can be added as a start only once until Reset.
  if (m_activation[i] != kFieldNotStart) return err_GenerateErrorArg("szStartField");
  m_activation[i] = activation;
  return AddStartAt(i);
}

Error FstCtxFieldDecorator::Activate(const char* start, const char* from, const uint32_t* userIds, uint32_t count) {
  if (m_view == nullptr || !m_info->IsValidField(start)) return err_GenerateErrorArg("szStartField");
  if (!m_info->IsValidField(from) || !m_info->CanActivateFrom(from, start, StopName()))
    return err_GenerateErrorArg("szActivateFromField");
  const uint32_t f = m_info->GetFieldIdxOfActivateFromInfo(from, start);
  const uint32_t s = m_info->GetFieldIdx(start);
  if (s >= m_count || m_activation[s] != kFieldStartOnActivate) return err_GenerateErrorArg("szStartField");
  // The start field follows the one just filled: the boundary states of field f that match the
  // user ids become initial states and are opened.
  if (s == f + 1) {
    const uint32_t* states = nullptr;
    uint32_t n = 0;
    VX_TRY(m_info->BorrowStatesFromFieldIdx(f, userIds, count, &states, &n, nullptr, nullptr));
    VX_TRY(m_view->AddInitialStates(n, states));
    return MarkBoundary(f, nullptr, 0, states, n, Mark::kBoundary);
  }
  // Any other distance between the two fields changes nothing and is not an error.
  if (s != f) return kOk;
  // Field 0 is already entered from the source start, so opening its matching boundary is enough.
  if (f == 0) return MarkBoundary(0, userIds, count, nullptr, 0, Mark::kBoundary);
  const uint32_t* a = nullptr;
  const uint32_t* b = nullptr;
  uint32_t na = 0, nb = 0;
  // Here a holds boundary states and b the parent state of each at the same index, so b must be at
  // least as long as a.
  VX_TRY(m_info->BorrowStatesFromFieldIdx(f, userIds, count, &a, &na, &b, &nb));
  // A list without parent states (kinds 1, 2 and 4) has nothing to start
  // from inside the field.
  if (nb < na) return err_GenerateErrorArg("szStartField");
  for (uint32_t i = 0; i < na; ++i) {
    uint32_t open = 0;
    // Entries may share a parent, which is handled once. With a = 7, 9 and b = 4, 4, the first
    // pass starts at 4, blocks its children and opens 7; the second only opens 9. Blocking again
    // would undo the opening of 7 if it is a child of 4.
    VX_TRY(m_view->CheckFlagsOfModifiedState(b[i], 0, 0, 0, 1, &open));
    if (!open) {
      VX_TRY(m_view->AddInitialStates(1, &b[i]));
      VX_TRY(m_view->ModifyState(b[i], 0, 0, 0));
      const uint32_t* children = nullptr;
      uint32_t nc = 0;
      VX_TRY(m_info->BorrowChildStatesFromFieldIdx(f, b[i], &children, &nc));
      for (uint32_t c = 0; c < nc; ++c) VX_TRY(m_view->ModifyState(children[c], FSTFlagStateIsFinal, 0, 1));
      // The same call again: the child list is lent until then, and the
      // boundary lists stay valid.
    }
    // Comes after the children are blocked, so that a[i] ends up open even when it is one of them.
    VX_TRY(MarkBoundary(f, nullptr, 0, &a[i], 1, Mark::kBoundary));
  }
  return kOk;
}

Error FstCtxFieldDecorator::Reset() {
  if (m_view == nullptr) return kOk;
  // Both the added initial states and the marks must go, or parts of the old range would remain
  // when the source start is turned on again.
  VX_TRY(m_view->ClearInitialStates());
  VX_TRY(m_view->ClearModifiedStates());
  m_view->sourceStart = 1;
  for (uint32_t i = 0; i < m_count; ++i) m_activation[i] = kFieldNotStart;
  m_state = kFieldCtxStateIdle;
  m_stop = kNoField;
  VX_TRY(FstCtxNullDecorator::NotifyUpdate(kFstCtxUpdateContent));
  // Turns prefetching back on after SetStartStop switched it off for the range.
  if (m_prefetch) return FstCtxNullDecorator::SetParam(VX_FSTCTXPARAM_PREFETCH, 1);
  return kOk;
}

Error FstCtxFieldDecorator::IsValidStartStop(const char* start, const char* stop, uint32_t* valid) {
  *valid = 0;
  if (m_info == nullptr || !m_info->IsValidField(start)) return err_GenerateErrorArg("szStartField");
  if (stop != nullptr && !m_info->IsValidField(stop)) return err_GenerateErrorArg("szStopField");
  *valid = m_info->IsValidStartStop(start, stop) ? 1 : 0;
  return kOk;
}

Error FstCtxFieldDecorator::CanActivateFrom(const char* from, const char* start, const char* stop, uint32_t* can) {
  uint32_t valid = 0;
  // Also returns an error when there is no field information, so m_info can be used below.
  VX_TRY(IsValidStartStop(start, stop, &valid));
  if (!m_info->IsValidField(from)) return err_GenerateErrorArg("szField");
  *can = m_info->CanActivateFrom(from, start, stop) ? 1 : 0;
  return kOk;
}

Error FstCtxFieldDecorator::FetchFields(uint32_t mask, const char*** names, uint32_t* count) {
  *names = nullptr;
  *count = 0;
  // A context without field information gives an empty list and no error.
  return m_info != nullptr ? m_info->FetchFields(mask, names, count) : kOk;
}

Error FstCtxFieldDecorator::ReturnFields(const char** names) {
  return m_info != nullptr ? m_info->ReturnFields(names) : kOk;
}

}  // namespace orvex
