/*
 * Merges parallel arcs of the states met in a breadth-first walk. DiscoverState groups a state's
 * arcs in a chained hash table by ArcKey, makes a merged state when a group's second arc turns up,
 * fills it through CopyArcs and finally removes the arcs it replaced. Table and mark array are
 * scratch members reused from state to state.
 */
#include "fst/fst_squeeze.h"

#include "fst/fst_chain_hash.h"
#include "fst/fst_state.h"

namespace orvex {

namespace {

constexpr uint32_t kWorkBuckets = 16;

FSTArc& ArcAt(FSTState* s, uint32_t k) {
  return k < s->nbrEpsilonArcs ? s->epsilonArcs[k] : s->arcs[k - s->nbrEpsilonArcs];
}

}  // namespace

FSTSqueezeBfsContext::FSTSqueezeBfsContext(OOCAllocator& heap, FSTBuild* fst)
    : FSTBfsContext(heap, fst), m_pBuild(fst) {
  m_pBuild->IncRefCount();
}

FSTSqueezeBfsContext::~FSTSqueezeBfsContext() {
  m_pBuild->DecRefCount();
  m_pHeap->Free(m_pHeads);
  m_pHeap->Free(m_pEntries);
  m_pHeap->Free(m_pMarked);
}

Error FSTSqueezeBfsContext::Create(OOCAllocator& mem, OOCAllocator& heap, FSTBuild* fst,
                                   FSTSqueezeBfsContext** out) {
  return OOC_CreateObject(mem, out, [](FSTSqueezeBfsContext*) { return kOk; }, heap, fst);
}

// The target enters the key only through its flags and final weight, not its id, so arcs to
// different states can match. Unsigned arithmetic lets overflow wrap. Input 1 and output 2 give 1
// * 2309 + 2 = 2311 before the weight is mixed in.
Error FSTSqueezeBfsContext::ArcKey(const FSTArc& arc, uint32_t* key, uint32_t* flags, FSTWeight* finalWeight) {
  *key = 0;
  VX_TRY(m_pBuild->GetStateFlags(arc.target, flags));
  VX_TRY(m_pBuild->GetFinalStateWeight(arc.target, finalWeight));
  uint32_t k = static_cast<uint32_t>(arc.input);
  k = k * 2309u + static_cast<uint32_t>(arc.output);
  k = k * 2309u + static_cast<uint32_t>(arc.weight);
  k = k * 2309u + *flags;
  *key = k * 2309u + static_cast<uint32_t>(*finalWeight);
  return kOk;
}

Error FSTSqueezeBfsContext::CopyArcs(uint32_t from, uint32_t to) {
  FSTState* s = m_pBuild->BorrowStateFn(from);
  if (s == nullptr) return kOk;
  // The arcs are read by position: adding to `to` never moves them, and
  // from equals to only when a merged state holds a loop to itself.
  const uint32_t n = s->nbrEpsilonArcs + s->nbrArcs;
  for (uint32_t k = 0; k < n; ++k) {
    s = m_pBuild->BorrowStateFn(from);
    // Taken by value: when from equals to, the add can reallocate the block this arc sits in.
    const FSTArc a = ArcAt(s, k);
    VX_TRY(m_pBuild->AddArc(to, a.input, a.output, a.weight, a.target));
  }
  return kOk;
}

Error FSTSqueezeBfsContext::DiscoverState(FSTState* state) {
  VX_TRY(FSTChainHeads(*m_pHeap, kWorkBuckets, &m_pHeads, &m_bucketCapacity));
  m_buckets = kWorkBuckets;
  m_count = 0;
  const uint32_t n = state->nbrEpsilonArcs + state->nbrArcs;
  VX_TRY(vx_EnsureCapacityOf(*m_pHeap, &m_pMarked, &m_markedCapacity, n));
  uint32_t marked = 0, markedEpsilons = 0;
  for (uint32_t k = 0; k < n; ++k) {
    const FSTArc a = ArcAt(state, k);
    uint32_t key = 0, flags = 0;
    FSTWeight fw = 0;
    VX_TRY(ArcKey(a, &key, &flags, &fw));
    uint32_t found = FSTNoStateId;
    for (uint32_t e = m_pHeads[key % m_buckets]; e != FSTNoStateId && found == FSTNoStateId; e = m_pEntries[e].next) {
      // Equal hashes don't prove equal arcs, so the fields are compared as well.
      if (m_pEntries[e].hash != key) continue;
      const FSTArc& b = ArcAt(state, m_pEntries[e].arc);
      if (b.input != a.input || b.output != a.output || b.weight != a.weight) continue;
      uint32_t bflags = 0;
      FSTWeight bfw = 0;
      VX_TRY(m_pBuild->GetStateFlags(b.target, &bflags));
      VX_TRY(m_pBuild->GetFinalStateWeight(b.target, &bfw));
      if (bflags == flags && bfw == fw) found = e;
    }
    if (found == FSTNoStateId) {
      // Must come before the bucket is computed, since growth changes m_buckets: with 33 entries
      // in 16 buckets the table goes to 67.
      VX_TRY(FSTChainGrow(*m_pHeap, m_pEntries, m_count, &m_pHeads, &m_bucketCapacity, &m_buckets,
                          [](const Entry& e) { return e.hash; }));
      VX_TRY(vx_EnsureCapacityOf(*m_pHeap, &m_pEntries, &m_capacity, m_count + 1));
      const uint32_t bucket = key % m_buckets;
      m_pEntries[m_count] = Entry{m_pHeads[bucket], k, FSTNoStateId, key};
      m_pHeads[bucket] = m_count++;
      continue;
    }
    Entry& e = m_pEntries[found];
    // A merged state is made only for a second match, so an arc without a twin costs none. If arcs
    // 0, 3 and 5 match and the highest id is 9, arc 3 creates state 10 with the arcs of both
    // targets and arc 0 is pointed at it; arc 5 then only adds its target's arcs. Arcs 3 and 5 are
    // marked.
    if (e.merged == FSTNoStateId) {
      uint32_t maxId = 0;
      VX_TRY(m_pBuild->GetMaxStateId(&maxId));
      if (maxId >= FSTMaxStoredStateId) return err_GenerateErrorLimit("FSTSqueeze state ids");
      const uint32_t m = maxId + 1;
      const uint32_t first = ArcAt(state, e.arc).target;
      VX_TRY(m_pBuild->InitializeState(m, flags & ~FSTFlagStateHasEpsilon, fw, 0));
      VX_TRY(CopyArcs(first, m));
      ArcAt(state, e.arc).target = m;
      e.merged = m;
    }
    VX_TRY(CopyArcs(a.target, e.merged));
    m_pMarked[marked++] = k;
    if (k < state->nbrEpsilonArcs) ++markedEpsilons;
  }
  // Positions are ascending: the epsilon ones first, then the others.
  for (uint32_t i = markedEpsilons; i < marked; ++i) m_pMarked[i] -= state->nbrEpsilonArcs;
  // Removal waits until the loop is over because entries and marks refer to arcs by position. With
  // 2 epsilon arcs, marks 1, 3 and 5 become epsilon index 1 and regular indexes 1 and 3.
  VX_TRY(state->RemoveArcs(FSTArcsEpsilon, m_pMarked, markedEpsilons));
  return state->RemoveArcs(FSTArcsRegular, m_pMarked + markedEpsilons, marked - markedEpsilons);
}

}  // namespace orvex
