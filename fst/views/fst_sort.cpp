/*
 * Orders the arcs of a state when it is fetched, not when the view is created. Compare combines
 * small per-field comparisons into qsort-style functions; FSTSort picks one of them through
 * SetType, while FSTStableSort uses FSTStableSortLess, which also looks into the source's target
 * states. Both views get a state from FetchWritable and sort its regular and epsilon arcs in
 * place, as two separate arrays. A comparison has no way to return an error, so FSTStableSortLess
 * leaves it in a SortRecord that FetchState checks after sorting.
 */
#include "fst/views/fst_sort.h"

#include "platform/text/vxstdlib.h"

namespace orvex {

namespace {

// Compares instead of subtracting, since the difference of two far-apart signed values can
// overflow and give the wrong sign.
template <class T>
int Order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}
const FSTArc& A(const void* p) { return *static_cast<const FSTArc*>(p); }

int ByInput(const FSTArc& a, const FSTArc& b) { return Order(a.input, b.input); }
int ByOutput(const FSTArc& a, const FSTArc& b) { return Order(a.output, b.output); }
int ByWeight(const FSTArc& a, const FSTArc& b) { return Order(a.weight, b.weight); }
int ByTarget(const FSTArc& a, const FSTArc& b) { return Order(a.target, b.target); }

// Keys run from left to right, and once r is non-zero the rest are skipped. For arcs with equal
// inputs and outputs 2 and 7, ByInput gives 0, ByOutput gives -1, and a following ByTarget is not
// called.
template <int (*... Keys)(const FSTArc&, const FSTArc&)>
int Compare(const void* pa, const void* pb) {
  int r = 0;
  // The first key that differs decides.
  ((r == 0 ? (r = Keys(A(pa), A(pb))) : r), ...);
  return r;
}

}  // namespace

int FSTArcIsTargetLess(const void* a, const void* b) { return Compare<ByTarget>(a, b); }
int FSTArcIsInputLess(const void* a, const void* b) { return Compare<ByInput>(a, b); }
int FSTArcIsInputAndTargetLess(const void* a, const void* b) { return Compare<ByInput, ByTarget>(a, b); }
int FSTArcIsOutputLess(const void* a, const void* b) { return Compare<ByOutput>(a, b); }
int FSTArcIsInputAndOutputLess(const void* a, const void* b) { return Compare<ByInput, ByOutput>(a, b); }
int FSTArcIsInputAndOutputAndTargetLess(const void* a, const void* b) {
  return Compare<ByInput, ByOutput, ByTarget>(a, b);
}
int FSTArcIsWeightLess(const void* a, const void* b) { return Compare<ByWeight>(a, b); }
int FSTArcIsInputAndOutputAndWeightLess(const void* a, const void* b) {
  return Compare<ByInput, ByOutput, ByWeight>(a, b);
}
int FSTArcIsInputAndOutputAndWeightAndTargetLess(const void* a, const void* b) {
  return Compare<ByInput, ByOutput, ByWeight, ByTarget>(a, b);
}
int FSTArc_Compare(const void* a, const void* b) {
  return FSTArcIsInputAndOutputAndWeightAndTargetLess(a, b);
}

FSTSort::FSTSort(OOCAllocator* mem, OOCAllocator* heap, FST* source) : FSTView(mem, heap, source) {
  m_classId = FSTClassSort;
  m_type = source->GetType();
  m_properties = source->GetProperties();
}

Error FSTSort::SetType(uint32_t sortType) {
  switch (sortType) {
    case FSTSortTarget: m_compare = FSTArcIsTargetLess; break;
    case FSTSortInput: m_compare = FSTArcIsInputLess; break;
    case FSTSortInputTarget: m_compare = FSTArcIsInputAndTargetLess; break;
    case FSTSortOutput: m_compare = FSTArcIsOutputLess; break;
    case FSTSortInputOutput: m_compare = FSTArcIsInputAndOutputLess; break;
    case FSTSortInputOutputTarget: m_compare = FSTArcIsInputAndOutputAndTargetLess; break;
    case FSTSortWeight: m_compare = FSTArcIsWeightLess; break;
    case FSTSortInputOutputWeight: m_compare = FSTArcIsInputAndOutputAndWeightLess; break;
    case FSTSortInputOutputWeightTarget: m_compare = FSTArcIsInputAndOutputAndWeightAndTargetLess; break;
    // Values without a case, such as 5, fail here, so Create reports the error before a null
    // m_compare could be used.
    default: return err_GenerateErrorNotSupported("Unsupported sort type");
  }
  return kOk;
}

Error FSTSort::Create(OOCAllocator& mem, OOCAllocator& heap, FST* source, uint32_t sortType,
                      FSTSort** out) {
  return FSTView_Create(mem, out, [sortType](FSTSort* v) { return v->SetType(sortType); }, &heap,
                        source);
}

Error FSTSort::FetchState(uint32_t id, uint32_t query, FSTState** state) {
  FSTState* s = nullptr;
  VX_TRY(FetchWritable(id, query, &s));
  *state = s;
  // A missing state is not an error: the caller gets null together with kOk.
  if (s == nullptr) return kOk;
  vxstdlib_qsort(s->arcs, s->nbrArcs, sizeof(FSTArc), m_compare);
  vxstdlib_qsort(s->epsilonArcs, s->nbrEpsilonArcs, sizeof(FSTArc), m_compare);
  return kOk;
}

FSTStableSort::FSTStableSort(OOCAllocator* mem, OOCAllocator* heap, FST* source)
    : FSTView(mem, heap, source) {
  // This is the same class id as FSTSort's, so the id does not tell the two views apart.
  m_classId = FSTClassSort;
  m_type = source->GetType();
  m_properties = source->GetProperties();
}

Error FSTStableSort::Create(OOCAllocator& mem, OOCAllocator& heap, FST* source,
                            FSTStableSort** out) {
  return FSTView_Create(mem, out, [](FSTStableSort*) { return kOk; }, &heap, source);
}

int FSTStableSortLess(const void* pa, const void* pb, void* user) {
  auto* record = static_cast<FSTStableSort::SortRecord*>(user);
  // The sort cannot be stopped midway, so after an error the remaining comparisons report equality
  // without fetching anything.
  if (record->error) return 0;
  const FSTArc& a = A(pa);
  const FSTArc& b = A(pb);
  int r = Compare<ByInput, ByOutput, ByWeight>(pa, pb);
  // Arcs that lead to the same state are true ties, so that state need not be fetched.
  if (r != 0 || a.target == b.target) return r;
  FSTState* sa = nullptr;
  FSTState* sb = nullptr;
  Error err = record->fst->FetchState(a.target, FSTQueryAny, &sa);
  if (!err) err = record->fst->FetchState(b.target, FSTQueryAny, &sb);
  if (!err) {
    if (sa == nullptr || sb == nullptr) {
      // An absent target state sorts before a present one, and two absent ones tie.
      r = sa == nullptr ? (sb == nullptr ? 0 : -1) : 1;
    } else if (sa->nbrEpsilonArcs != sb->nbrEpsilonArcs) {
      r = Order(sa->nbrEpsilonArcs, sb->nbrEpsilonArcs);
    } else if (sa->nbrArcs != sb->nbrArcs) {
      r = Order(sa->nbrArcs, sb->nbrArcs);
    } else {
      FSTArc* la = nullptr;
      FSTArc* lb = nullptr;
      uint32_t na = 0, nb = 0;
      err = sa->FetchSortedArcs(FSTArc_Compare, &la, &na);
      if (!err) err = sb->FetchSortedArcs(FSTArc_Compare, &lb, &nb);
      bool sameTargets = true;
      // Only labels and weights are ordered here, as target ids would bring the state numbering
      // back into the result. The counts matched above, so one index serves both arrays.
      for (uint32_t k = 0; !err && r == 0 && k < na; ++k) {
        r = Compare<ByInput, ByOutput, ByWeight>(&la[k], &lb[k]);
        if (r == 0 && la[k].target != lb[k].target) sameTargets = false;
      }
      if (!err && !sameTargets)
        err = err_GenerateErrorNotSupported(
            "FSTStableSort: arc targets' content comparision not yet fully implemented");
      if (la != nullptr) sa->Heap().Free(la);
      if (lb != nullptr) sb->Heap().Free(lb);
    }
  }
  // Whatever was fetched goes back, even if the second fetch or the comparison failed.
  if (sa != nullptr) err_KeepFirst(err, FST::ReturnStateFn(sa));
  if (sb != nullptr) err_KeepFirst(err, FST::ReturnStateFn(sb));
  if (err) record->error = err;
  return r;
}

Error FSTStableSort::FetchState(uint32_t id, uint32_t query, FSTState** state) {
  FSTState* s = nullptr;
  VX_TRY(FetchWritable(id, query, &s));
  *state = s;
  if (s == nullptr) return kOk;
  // Target states come from the source, not from this view, which would sort them too and so
  // follow their targets in turn, possibly without end on a cycle.
  SortRecord record{m_pSource, kOk};
  vxstdlib_udqsort(s->arcs, s->nbrArcs, sizeof(FSTArc), &record, FSTStableSortLess);
  if (!record.error)
    vxstdlib_udqsort(s->epsilonArcs, s->nbrEpsilonArcs, sizeof(FSTArc), &record, FSTStableSortLess);
  if (record.error) {
    *state = nullptr;
    // The state is returned here because the caller gets null and could not do it.
    Error err = record.error;
    err_KeepFirst(err, ReturnStateFn(s));
    return err;
  }
  return kOk;
}

}  // namespace orvex
