/*
 * Merges states that agree in finality, arc labels, weights and merged targets. As the depth-first
 * search finishes states, FinishState groups those whose arcs agree in everything but target and
 * lists the ones that have a partner. Finalize copies the listed states with their arcs and
 * settles the targets: one pass in list order if no cycle was met, repeated splitting of classes
 * otherwise. Both leave in m_pMap a representative for each state id, which GetMinimizedFst passes
 * to an FSTMapStates view. Dfs, Finalize and GetMinimizedFst must run in that order, since each
 * uses what the one before left.
 */
#include "fst/minimize/fst_minimize_batch.h"

#include "fst/fst_chain_hash.h"
#include "fst/fst_state.h"
#include "fst/views/fst_sort.h"
#include "fst/views/fst_view.h"
#include "platform/containers/growth.h"
#include "platform/text/vxstdlib.h"

namespace orvex {

namespace {

constexpr uint32_t kPrime = 100003u;
constexpr uint32_t kInitialBuckets = 13;
constexpr uint32_t kNone = FSTNoStateId;
// Tags of a compared target: the state itself, a candidate's class, or the
// plain id of a state outside the candidates (which never equals a class).
constexpr uint64_t kTagSelf = 2ull << 32;
constexpr uint64_t kTagClass = 1ull << 32;

// Numbers the arcs of a state as one list, epsilon arcs first: with 2 epsilon arcs, k = 3 is
// arcs[1]. The caller keeps k below the sum of both counts.
const FSTArc& ArcAt(const FSTState* s, uint32_t k) {
  return k < s->nbrEpsilonArcs ? s->epsilonArcs[k] : s->arcs[k - s->nbrEpsilonArcs];
}

}  // namespace

// Compares instead of subtracting, because the difference of two unsigned class numbers may not
// fit the int result.
int ClassEntryLess(const void* a, const void* b) {
  uint32_t x = static_cast<const FSTMinimizeDfsContext::ClassEntry*>(a)->cls;
  uint32_t y = static_cast<const FSTMinimizeDfsContext::ClassEntry*>(b)->cls;
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Takes over the caller's reference to min; the destructor drops it.
FSTMinimizeDfsContext::FSTMinimizeDfsContext(OOCAllocator& heap, FST* fst, FST* min)
    : FSTDfsContext(heap, fst), m_pMin(min), m_ownsMin(true), m_type(min->GetType()) {
  m_callNonTree = true;
  m_callFinish = true;
}

FSTMinimizeDfsContext::~FSTMinimizeDfsContext() {
  m_pMin->DecRefCount();
  m_pHeap->Free(m_pSigHeads);
  m_pHeap->Free(m_pSig);
  m_pHeap->Free(m_pList);
  m_pHeap->Free(m_pMap);
  m_pHeap->Free(m_pCands);
  m_pHeap->Free(m_pArcs);
  m_pHeap->Free(m_pCandOf);
  m_pHeap->Free(m_pHashHeads);
  m_pHeap->Free(m_pHash);
}

Error FSTMinimizeDfsContext::Create(OOCAllocator& mem, OOCAllocator& heap, FST* fst, uint32_t sorted,
                                    FSTMinimizeDfsContext** out) {
  *out = nullptr;
  FST* min = fst;
  if (sorted == 0) {
    FSTSort* sort = nullptr;
    // SameLocal compares arcs by position, so two states with the same arcs in different order
    // would not match without a common order.
    VX_TRY(FSTSort::Create(heap, heap, fst,
                           fst->GetType() == FSTTypeTransducer ? FSTSortInputOutputTarget : FSTSortInputTarget,
                           &sort));
    min = sort;
  } else {
    fst->IncRefCount();
  }
  FSTMinimizeDfsContext* c = nullptr;
  Error err = OOC_NewObject(mem, &c, heap, fst, min);
  if (err) {
    // No context exists yet to own the reference to min, so it is dropped here. On later failures
    // the destructor does it.
    min->DecRefCount();
    return err;
  }
  err = FSTChainHeads(heap, kInitialBuckets, &c->m_pSigHeads, &c->m_sigHeadCapacity);
  if (err) {
    OOC_DeleteRaw(mem, c);
    return err;
  }
  c->m_sigBuckets = kInitialBuckets;
  *out = c;
  return kOk;
}

Error FSTMinimizeDfsContext::ExploreNonTreeArc(uint32_t source, const FSTArc* arc) {
  // An arc back to a state still on the search path closes a cycle; a loop
  // of a state to itself does not count.
  if (arc->target != source && Colours()[arc->target] == 1) m_cyclic = true;
  // Self loops can stay out of this because Mapped gives them one common mark, whichever state
  // they sit on. The flag makes Finalize choose splitting over the single pass.
  return kOk;
}

// Targets are left out because their classes are not known yet. Finality is left out too: a final
// and a plain state without arcs both hash to 0, and SameLocal tells them apart.
uint32_t FSTMinimizeDfsContext::LocalHash(const FSTState* s) const {
  const uint32_t n = s->nbrEpsilonArcs + s->nbrArcs;
  uint32_t h = 0;
  for (uint32_t k = 0; k < n; ++k) {
    const FSTArc& a = ArcAt(s, k);
    h = h * kPrime + static_cast<uint32_t>(a.input);
    if (m_type == FSTTypeTransducer) h = h * kPrime + static_cast<uint32_t>(a.output);
    h = h * kPrime + static_cast<uint32_t>(a.weight);
  }
  if (n != 0) h *= kPrime;
  return h + n;
}

bool FSTMinimizeDfsContext::SameLocal(const FSTState* a, const FSTState* b) const {
  if (((a->Flags() ^ b->Flags()) & FSTFlagStateIsFinal) != 0 || a->nbrEpsilonArcs != b->nbrEpsilonArcs ||
      a->nbrArcs != b->nbrArcs)
    return false;
  for (uint32_t k = 0; k < a->nbrEpsilonArcs + a->nbrArcs; ++k) {
    const FSTArc& x = ArcAt(a, k);
    const FSTArc& y = ArcAt(b, k);
    if (x.input != y.input || x.output != y.output || x.weight != y.weight) return false;
  }
  return true;
}

Error FSTMinimizeDfsContext::AddSigEntry(uint32_t state, uint32_t hash) {
  VX_TRY(FSTChainGrow(*m_pHeap, m_pSig, m_sigCount, &m_pSigHeads, &m_sigHeadCapacity, &m_sigBuckets,
                      [](const SigEntry& e) { return e.hash; }));
  VX_TRY(vx_EnsureCapacityOf(*m_pHeap, &m_pSig, &m_sigCapacity, m_sigCount + 1));
  // The bucket is taken only after FSTChainGrow, which may change m_sigBuckets; an index computed
  // earlier could name the wrong chain.
  const uint32_t b = hash % m_sigBuckets;
  m_pSig[m_sigCount] = SigEntry{m_pSigHeads[b], state, hash, 0};
  m_pSigHeads[b] = m_sigCount++;
  return kOk;
}

// Ids from the search are looked up in m_pMin, whose arcs are in comparable order. Each state
// fetched here is returned even when an error ends the scan, and the first error is the one
// reported.
Error FSTMinimizeDfsContext::FinishState(uint32_t id) {
  FSTState* s = nullptr;
  VX_TRY(FSTFetchOrNone(m_pMin, id, FSTQueryAny, &s));
  if (s == nullptr) return kOk;
  const uint32_t h = LocalHash(s);
  Error err;
  uint32_t found = kNone;
  for (uint32_t e = m_pSigHeads[h % m_sigBuckets]; e != kNone && found == kNone && !err; e = m_pSig[e].next) {
    if (m_pSig[e].hash != h) continue;
    FSTState* other = nullptr;
    err = FSTFetchOrNone(m_pMin, m_pSig[e].state, FSTQueryAny, &other);
    if (other == nullptr) continue;
    if (SameLocal(s, other)) found = e;
    err_KeepFirst(err, FST::ReturnStateFn(other));
  }
  err_KeepFirst(err, FST::ReturnStateFn(s));
  VX_TRY(err);
  // A state with a new signature is only remembered; it becomes a candidate if a later state
  // matches it.
  if (found == kNone) return AddSigEntry(id, h);
  // The list holds every state that shares its local signature with another
  // one, with the first state finished with that signature as its class.
  SigEntry& e = m_pSig[found];
  VX_TRY(vx_EnsureCapacityOf(*m_pHeap, &m_pList, &m_listCapacity, m_listCount + 2));
  // The first state joins the list only when its first partner turns up. If 4, 7 and 9 finish with
  // one signature, the list gets (4,4), (7,4), (9,4).
  if (e.listed == 0) {
    m_pList[m_listCount++] = ClassEntry{e.state, e.state};
    e.listed = 1;
  }
  m_pList[m_listCount++] = ClassEntry{id, e.state};
  return kOk;
}

// Copies the arcs of all candidates into one array, so that the passes can compare states
// repeatedly without fetching them. Candidate i is built from m_pList[i], so this must run before
// the list is sorted.
Error FSTMinimizeDfsContext::LoadCandidates() {
  VX_TRY(m_pHeap->MallocArray(m_mapCount, &m_pCandOf));
  for (uint32_t s = 0; s < m_mapCount; ++s) m_pCandOf[s] = kNone;
  VX_TRY(m_pHeap->MallocArray(m_listCount, &m_pCands));
  for (uint32_t i = 0; i < m_listCount; ++i) {
    const uint32_t id = m_pList[i].state;
    FSTState* s = nullptr;
    VX_TRY(FSTFetchOrNone(m_pMin, id, FSTQueryAny, &s));
    if (s == nullptr) return err_GenerateErrorInternal();
    const uint32_t n = s->nbrEpsilonArcs + s->nbrArcs;
    Error err;
    // Tested as a subtraction because m_arcCount + n itself could wrap around.
    if (m_arcCount > UINT32_MAX - n) err = err_GenerateErrorLimit("FSTMinimize arcs");
    if (!err) err = vx_EnsureCapacityOf(*m_pHeap, &m_pArcs, &m_arcCapacity, m_arcCount + n);
    if (!err) {
      m_pCands[i] = Candidate{id, m_arcCount, s->nbrEpsilonArcs, s->nbrArcs,
                              (s->Flags() & FSTFlagStateIsFinal) != 0 ? 1u : 0u};
      for (uint32_t k = 0; k < n; ++k) m_pArcs[m_arcCount++] = ArcAt(s, k);
      m_pCandOf[id] = i;
      m_candCount = i + 1;
    }
    err_KeepFirst(err, FST::ReturnStateFn(s));
    VX_TRY(err);
  }
  return kOk;
}

// Gives the value under which a target is compared. With cycles, class 3 becomes 2^32 + 3 while an
// outside state 3 stays 3. Without cycles the map holds only state ids, so no tag is needed.
uint64_t FSTMinimizeDfsContext::Mapped(uint32_t target, uint32_t self) const {
  if (target == self) return kTagSelf;
  if (target >= m_mapCount) return target;
  if (m_cyclic && m_pCandOf[target] != kNone) return kTagClass | m_pMap[target];
  return m_pMap[target];
}

// The cast drops the class tag, so a class and a plain state may collide here; SameDistinct
// compares the full 64-bit values.
uint32_t FSTMinimizeDfsContext::DistinctHash(uint32_t cand) const {
  const Candidate& c = m_pCands[cand];
  const uint32_t n = c.nbrEpsilonArcs + c.nbrArcs;
  uint32_t h = 0;
  for (uint32_t k = 0; k < n; ++k) {
    const FSTArc& a = m_pArcs[c.firstArc + k];
    uint64_t t = Mapped(a.target, c.state);
    h = h * kPrime + (t == kTagSelf ? kNone : static_cast<uint32_t>(t));
    h = h * kPrime + static_cast<uint32_t>(a.input);
    if (m_type == FSTTypeTransducer) h = h * kPrime + static_cast<uint32_t>(a.output);
    h = h * kPrime + static_cast<uint32_t>(a.weight);
  }
  if (n != 0) h *= kPrime;
  return h + n;
}

bool FSTMinimizeDfsContext::SameDistinct(uint32_t a, uint32_t b) const {
  const Candidate& x = m_pCands[a];
  const Candidate& y = m_pCands[b];
  if (x.final != y.final || x.nbrEpsilonArcs != y.nbrEpsilonArcs || x.nbrArcs != y.nbrArcs) return false;
  for (uint32_t k = 0; k < x.nbrEpsilonArcs + x.nbrArcs; ++k) {
    const FSTArc& p = m_pArcs[x.firstArc + k];
    const FSTArc& q = m_pArcs[y.firstArc + k];
    if (p.input != q.input || p.output != q.output || p.weight != q.weight ||
        Mapped(p.target, x.state) != Mapped(q.target, y.state))
      return false;
  }
  return true;
}

// Empties the table by resetting the count and the heads; the entry array keeps its capacity for
// the next class.
Error FSTMinimizeDfsContext::ResetDistinct(uint32_t) {
  VX_TRY(FSTChainHeads(*m_pHeap, kInitialBuckets, &m_pHashHeads, &m_hashBucketCapacity));
  m_hashBuckets = kInitialBuckets;
  m_hashCount = 0;
  return kOk;
}

// Looks for an earlier candidate equal to cand under the current map. If there is none, *found is
// kNone and cand is inserted carrying sub, the number later matches will read.
Error FSTMinimizeDfsContext::FindOrInsert(uint32_t cand, uint32_t sub, uint32_t* found) {
  const uint32_t h = DistinctHash(cand);
  for (uint32_t e = m_pHashHeads[h % m_hashBuckets]; e != kNone; e = m_pHash[e].next) {
    if (m_pHash[e].hash == h && SameDistinct(m_pHash[e].item, cand)) {
      *found = e;
      return kOk;
    }
  }
  *found = kNone;
  VX_TRY(FSTChainGrow(*m_pHeap, m_pHash, m_hashCount, &m_pHashHeads, &m_hashBucketCapacity, &m_hashBuckets,
                      [](const HashEntry& e) { return e.hash; }));
  VX_TRY(vx_EnsureCapacityOf(*m_pHeap, &m_pHash, &m_hashCapacity, m_hashCount + 1));
  const uint32_t b = h % m_hashBuckets;
  m_pHash[m_hashCount] = HashEntry{m_pHashHeads[b], cand, h, sub};
  m_pHashHeads[b] = m_hashCount++;
  return kOk;
}

Error FSTMinimizeDfsContext::Finalize() {
  // The signature hash is done with; the map covers every id the search met.
  m_pHeap->Free(m_pSigHeads);
  m_pHeap->Free(m_pSig);
  m_pSigHeads = nullptr;
  m_pSig = nullptr;
  m_mapCount = ColourCount();
  VX_TRY(m_pHeap->MallocArray(m_mapCount < 1 ? 1 : m_mapCount, &m_pMap));
  for (uint32_t s = 0; s < m_mapCount; ++s) m_pMap[s] = s;
  // No two states share a local signature, so nothing can merge and the identity map is the
  // result.
  if (m_listCount == 0) return kOk;
  VX_TRY(LoadCandidates());
  return m_cyclic ? FinalizeCyclic() : FinalizeAcyclic();
}

// One pass is enough because a duplicate is listed when it finishes, after its targets. The first
// state of a signature may be listed later than its sources, but it maps to itself, so the sources
// already saw its final value.
Error FSTMinimizeDfsContext::FinalizeAcyclic() {
  VX_TRY(ResetDistinct(m_candCount));
  for (uint32_t i = 0; i < m_candCount; ++i) {
    uint32_t found = kNone;
    VX_TRY(FindOrInsert(i, 0, &found));
    if (found != kNone) m_pMap[m_pCands[i].state] = m_pCands[m_pHash[found].item].state;
  }
  return kOk;
}

Error FSTMinimizeDfsContext::FinalizeCyclic() {
  // Every candidate starts in the class of its local signature, named by the
  // first state finished with it; refinement passes split classes whose
  // members differ in the classes of their targets until none splits.
  ClassEntry* entries = m_pList;
  for (uint32_t i = 0; i < m_candCount; ++i) m_pMap[entries[i].state] = entries[i].cls;
  vxstdlib_qsort(entries, m_candCount, sizeof(ClassEntry), ClassEntryLess);
  // Each pass that sets changed adds at least one class, and there are at most m_candCount
  // classes, so the loop ends.
  for (bool changed = true; changed;) {
    changed = false;
    uint32_t k = 0;
    for (uint32_t a = 0; a < m_candCount;) {
      uint32_t b = a + 1;
      while (b < m_candCount && entries[b].cls == entries[a].cls) ++b;
      if (b - a == 1) {
        entries[a].cls = k++;
        a = b;
        continue;
      }
      VX_TRY(ResetDistinct(b - a));
      uint32_t subs = 0;
      for (uint32_t r = a; r < b; ++r) {
        uint32_t found = kNone;
        // Sorting has moved the entries out of step with m_pCands, so the candidate is found
        // through its state id.
        VX_TRY(FindOrInsert(m_pCandOf[entries[r].state], subs, &found));
        // Members numbered from k = 4 with target patterns x, y, x, y, y get 4, 5, 4, 5, 5, and
        // the next class starts at 6.
        entries[r].cls = k + (found == kNone ? subs++ : m_pHash[found].sub);
      }
      k += subs;
      if (subs >= 2) {
        vxstdlib_qsort(entries + a, b - a, sizeof(ClassEntry), ClassEntryLess);
        changed = true;
      }
      a = b;
    }
    // The map changes only after the whole pass. Updating it earlier would mix new class numbers
    // with old ones in the comparisons.
    for (uint32_t i = 0; i < m_candCount; ++i) m_pMap[entries[i].state] = entries[i].cls;
  }
  // The first state of each class represents it.
  for (uint32_t a = 0; a < m_candCount;) {
    uint32_t b = a;
    while (b < m_candCount && entries[b].cls == entries[a].cls) m_pMap[entries[b++].state] = entries[a].state;
    a = b;
  }
  return kOk;
}

Error FSTMinimizeDfsContext::GetMinimizedFst(FSTMapStates** out) {
  // The array is handed on, so the member is cleared first to keep the destructor from freeing it.
  uint32_t* map = m_pMap;
  m_pMap = nullptr;
  VX_TRY(FSTMapStates::Create(*m_pHeap, *m_pHeap, m_pMin, map, m_mapCount, out));
  (*out)->SetProperties(m_pMin->GetProperties());
  return kOk;
}

namespace {

Error MinimizeWith(OOCAllocator& heap, FST* fst, uint32_t sorted, FSTMapStates** out) {
  *out = nullptr;
  FSTMinimizeDfsContext* c = nullptr;
  VX_TRY(FSTMinimizeDfsContext::Create(heap, heap, fst, sorted, &c));
  Error err = c->Dfs();
  if (!err) err = c->Finalize();
  if (!err) err = c->GetMinimizedFst(out);
  OOC_DeleteRaw(heap, c);
  return err;
}

}  // namespace

Error FSTMinimize(OOCAllocator& heap, FST* fst, FSTMapStates** out) { return MinimizeWith(heap, fst, 0, out); }

// Expects arcs already sorted by label. Otherwise equal states whose arcs are ordered differently
// are not recognised and stay separate.
Error FSTMinimizeSorted(OOCAllocator& heap, FST* fst, FSTMapStates** out) {
  return MinimizeWith(heap, fst, 1, out);
}

}  // namespace orvex
