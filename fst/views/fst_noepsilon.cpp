/*
 * Answers state fetches with the source's states, rewritten where needed. One view follows the
 * removable epsilon arcs out of a state and merges what it reaches into a single pooled state,
 * giving each source state back once its arcs are copied. The walk uses one list owned by the
 * view, so a second walk must not begin before the first has ended. The other view edits weights
 * in a writable state and keeps no table.
 */
#include "fst/views/fst_noepsilon.h"

namespace orvex {

FSTNoEpsilon::FSTNoEpsilon(OOCAllocator* mem, OOCAllocator* heap, FST* source, uint32_t mode)
    : FSTView(mem, heap, source), m_mode(mode) {}

FSTNoEpsilon::~FSTNoEpsilon() { m_pHeap->Free(m_pClosure); }

Error FSTNoEpsilon::Create(OOCAllocator& mem, OOCAllocator& heap, FST* source, uint32_t mode,
                           FSTNoEpsilon** out) {
  return FSTView_Create(
      mem, out,
      [](FSTNoEpsilon* v) {
        // AddToClosure trusts this count when it decides whether to grow, so it must match the
        // length allocated on the next line.
        v->m_closureCapacity = 10;
        return v->m_pHeap->MallocArray(10, &v->m_pClosure);
      },
      &heap, source, mode);
}

// The duplicate scan is what ends the walk on epsilon cycles: with 4 -> 9 -> 4 the second 4 is not
// added and the list stays at two ids.
Error FSTNoEpsilon::AddToClosure(uint32_t id) {
  for (uint32_t i = 0; i < m_closureSize; ++i)
    if (m_pClosure[i] == id) return kOk;
  if (m_closureSize == m_closureCapacity) {
    uint32_t grown = vx_GrowCapacity(m_closureCapacity, m_closureSize + 1);
    VX_TRY(m_pHeap->ReallocArray(&m_pClosure, grown));
    m_closureCapacity = grown;
  }
  m_pClosure[m_closureSize++] = id;
  return kOk;
}

Error FSTNoEpsilon::FetchState(uint32_t id, uint32_t, FSTState** state) {
  *state = nullptr;
  FSTState* s = nullptr;
  VX_TRY(FSTFetchOrNone(m_pSource, id, FSTQueryAny, &s));
  if (s == nullptr) return kOk;
  bool merge = false;
  for (uint32_t k = 0; k < s->nbrEpsilonArcs && !merge; ++k) merge = Removable(s->epsilonArcs[k]);
  if (!merge) {
    *state = s;
    return kOk;
  }
  // Close fetches this id again as the first member of its closure, so this reference is given
  // back first.
  VX_TRY(ReturnStateFn(s));
  return Close(id, state);
}

Error FSTNoEpsilon::Close(uint32_t id, FSTState** state) {
  FSTState* out = nullptr;
  VX_TRY(m_pPool->PopFSTState(&out));
  out->stateId = id;
  // Start value for the minimum taken below; it remains when no member of the closure is final.
  out->finalWeight = FSTWeightInfinite;
  m_closureSize = 0;
  Error err = AddToClosure(id);
  // The list grows while it is walked.
  for (uint32_t i = 0; !err && i < m_closureSize; ++i) {
    FSTState* c = nullptr;
    err = FSTFetchOrNone(m_pSource, m_pClosure[i], FSTQueryAny, &c);
    if (err || c == nullptr) continue;
    const uint32_t flags = c->Flags();
    if ((flags & FSTFlagStateIsFinal) != 0) {
      out->flagsWord |= FSTFlagStateIsFinal;
      if (c->finalWeight < out->finalWeight) out->finalWeight = c->finalWeight;
    }
    // FSTFlagStateHasEpsilon is not merged here: it depends on whether any epsilon arc is kept,
    // which is known only after the walk.
    out->flagsWord |= flags & (FSTFlagStateIsTagged | FSTFlagStateIsStartNullWord);
    err = out->AddArcs(FSTArcsRegular, c->arcs, c->nbrArcs);
    for (uint32_t k = 0; !err && k < c->nbrEpsilonArcs; ++k) {
      const FSTArc& arc = c->epsilonArcs[k];
      err = Removable(arc) ? AddToClosure(arc.target) : out->AddArcs(FSTArcsRegular, &arc, 1);
    }
    // The member goes back on the error path too, and an earlier error takes precedence.
    err_KeepFirst(err, ReturnStateFn(c));
  }
  if (err) {
    err_KeepFirst(err, ReturnStateFn(out));
    return err;
  }
  // Kept epsilon arcs went to the arc list above only to keep their order
  // among themselves; move them to the epsilon list.
  uint32_t kept = 0;
  for (uint32_t k = 0; k < out->nbrArcs; ++k) kept += out->arcs[k].input == FSTEpsilonId ? 1 : 0;
  if (kept != 0) {
    err = out->ReserveEpsilonArcsInternal(kept);
    if (err) {
      err_KeepFirst(err, ReturnStateFn(out));
      return err;
    }
    uint32_t j = 0;
    // Splits in place, keeping the order on both sides; j never passes k, so no unread arc is
    // overwritten. Arcs a, e1, b, e2 become a, b here and e1, e2 in the epsilon list.
    for (uint32_t k = 0; k < out->nbrArcs; ++k) {
      if (out->arcs[k].input == FSTEpsilonId)
        out->epsilonArcs[out->nbrEpsilonArcs++] = out->arcs[k];
      else
        out->arcs[j++] = out->arcs[k];
    }
    out->nbrArcs = j;
    out->flagsWord |= FSTFlagStateHasEpsilon;
  }
  *state = out;
  return kOk;
}

FSTNoWeights::FSTNoWeights(OOCAllocator* mem, OOCAllocator* heap, FST* source, FSTWeight fixed)
    : FSTView(mem, heap, source), m_fixed(fixed) {
  m_classId = FSTClassNoWeights;
  m_type = source->GetType();
  m_properties = source->GetProperties();
}

Error FSTNoWeights::Create(OOCAllocator& mem, OOCAllocator& heap, FST* source, FSTNoWeights** out) {
  return CreateForFixedWtp(mem, heap, source, 0, out);
}

Error FSTNoWeights::CreateForFixedWtp(OOCAllocator& mem, OOCAllocator& heap, FST* source,
                                      FSTWeight weight, FSTNoWeights** out) {
  return FSTView_Create(mem, out, [](FSTNoWeights*) { return kOk; }, &heap, source, weight);
}

Error FSTNoWeights::FetchState(uint32_t id, uint32_t query, FSTState** state) {
  FSTState* s = nullptr;
  VX_TRY(FetchWritable(id, query, &s));
  *state = s;
  if (s == nullptr) return kOk;
  s->finalWeight = 0;
  // A zero weight stays zero: with a fixed weight of 7, arc weights 0, 3, 9 become 0, 7, 7.
  for (uint32_t k = 0; k < s->nbrEpsilonArcs; ++k)
    if (s->epsilonArcs[k].weight != 0) s->epsilonArcs[k].weight = m_fixed;
  for (uint32_t k = 0; k < s->nbrArcs; ++k)
    if (s->arcs[k].weight != 0) s->arcs[k].weight = m_fixed;
  return kOk;
}

}  // namespace orvex
