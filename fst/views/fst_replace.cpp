/*
 * Presents a root FST and its nonterminal FSTs as one FST, adding instances as root states are
 * opened. InitComponents references the components and keeps the lowest ids for the root. OpenArcs
 * sends a root id to FillRoot, which rewrites nonterminal arcs and has FindOrCreate assign each
 * instance an id range; a higher id goes to FillInstance, which maps it back to a component state
 * through Covering. An instance id is therefore valid only once a root state leading to it has
 * been opened. Arcs are copied into iterators, so component states are returned before OpenArcs
 * ends.
 */
#include "fst/views/fst_replace.h"

#include "fst/fst_chain_hash.h"
#include "fst/fst_state.h"
#include "fst/fst_traverse.h"
#include "fst/views/fst_view.h"

namespace orvex {

namespace {

constexpr uint32_t kInitialBuckets = 16;

// The product may wrap, which unsigned arithmetic allows. For return state 3 and nonterminal 2 the
// key is 6929, which falls in bucket 1 of 16.
uint32_t InstanceKey(uint32_t returnState, uint32_t k) { return 2309u * returnState + k; }

}  // namespace

// Walks an array of arcs that the iterator owns; a closed iterator keeps
// the array for the next open.
class FSTReplaceArcIterator : public FSTArcIterator {
 public:
  explicit FSTReplaceArcIterator(OOCAllocator* heap) : FSTArcIterator(nullptr), m_pHeap(heap) {}
  ~FSTReplaceArcIterator() override { m_pHeap->Free(m_pArcs); }

  Error Reserve(uint32_t n) { return vx_EnsureCapacityOf(*m_pHeap, &m_pArcs, &m_capacity, n); }
  FSTArc* Arcs() { return m_pArcs; }
  // The first arc is current as soon as this returns; Next is called only to move on from it.
  void Start(uint32_t count) {
    m_count = count;
    m_pos = 0;
    m_pCurrent = count != 0 ? m_pArcs : nullptr;
  }
  FSTArc* Next(Error*) override {
    m_pCurrent = ++m_pos < m_count ? m_pArcs + m_pos : nullptr;
    return m_pCurrent;
  }

 private:
  OOCAllocator* m_pHeap;
  FSTArc* m_pArcs = nullptr;
  uint32_t m_capacity = 0;
  uint32_t m_count = 0;
  uint32_t m_pos = 0;
};

FSTReplace::FSTReplace(OOCAllocator* mem, OOCAllocator* heap) : FST(mem, heap) { m_classId = FSTClassReplace; }

FSTReplace::~FSTReplace() {
  // The array is null if creation failed before it was allocated, and entries not yet filled are
  // zero, so a half-built view can be destroyed too.
  for (uint32_t k = 0; m_pComponents != nullptr && k <= m_count; ++k)
    if (m_pComponents[k].fst != nullptr) m_pComponents[k].fst->DecRefCount();
  m_pHeap->Free(m_pComponents);
  m_pHeap->Free(m_pHeads);
  m_pHeap->Free(m_pInsts);
  OOC_DeleteRaw(*m_pHeap, m_pSpare);
}

Error FSTReplace::Create(OOCAllocator& mem, OOCAllocator& heap, FST* root, int32_t firstLabel, uint32_t count,
                         FST* const* nonterminals, FSTReplace** out) {
  *out = nullptr;
  if (root == nullptr) return err_GenerateErrorArg("root");
  if (count != 0 && nonterminals == nullptr) return err_GenerateErrorArg("nonterminals");
  return OOC_CreateObject(
      mem, out, [&](FSTReplace* r) { return r->InitComponents(root, firstLabel, count, nonterminals); }, &mem,
      &heap);
}

Error FSTReplace::InitComponents(FST* root, int32_t firstLabel, uint32_t count, FST* const* nonterminals) {
  m_type = root->GetType();
  // The root takes entry 0, so count + 1 entries are needed, which would wrap to zero here.
  if (count == UINT32_MAX) return err_GenerateErrorArg("count");
  VX_TRY(m_pHeap->CallocArray(count + 1, &m_pComponents));
  m_count = count;
  for (uint32_t k = 0; k <= count; ++k) {
    FST* f = k == 0 ? root : nonterminals[k - 1];
    m_pComponents[k] = Component{f, FSTNoStateId};
    if (f != nullptr) f->IncRefCount();
  }
  m_firstLabel = firstLabel;
  // The root's range is fixed first, because other methods compare ids with its cached maxId
  // directly. A root whose largest id is 9 leaves 10 as the first instance id.
  uint32_t rootMax = 0;
  VX_TRY(MaxIdOf(0, &rootMax));
  if (rootMax == FSTNoStateId) return err_GenerateErrorLimit("FSTReplace state ids");
  m_nextFree = rootMax + 1;
  VX_TRY(FSTChainHeads(*m_pHeap, kInitialBuckets, &m_pHeads, &m_bucketCapacity));
  m_buckets = kInitialBuckets;
  return Init(root->StatePool());
}

Error FSTReplace::MaxIdOf(uint32_t k, uint32_t* maxId) {
  Component& c = m_pComponents[k];
  if (c.maxId == FSTNoStateId) {
    // A component that reports no largest id is counted, so that the id
    // ranges of instances never overlap.
    VX_TRY(c.fst->GetMaxStateId(&c.maxId));
    if (c.maxId == FSTNoStateId) {
      uint32_t counters[FSTCounterCount];
      VX_TRY(FSTCount(*m_pHeap, c.fst, counters));
      c.maxId = counters[FSTCountMaxStateId];
    }
  }
  *maxId = c.maxId;
  return kOk;
}

Error FSTReplace::SetStatePool(FSTStatePool* pool) {
  for (uint32_t k = 0; m_pComponents != nullptr && k <= m_count; ++k)
    if (m_pComponents[k].fst != nullptr) VX_TRY(m_pComponents[k].fst->SetStatePool(pool));
  return FST::SetStatePool(pool);
}

Error FSTReplace::GetInitialStateId(uint32_t* id) { return m_pComponents[0].fst->GetInitialStateId(id); }

uint32_t FSTReplace::NonterminalOf(int32_t input) const {
  if (input == FSTEpsilonId || input < m_firstLabel) return 0;
  // Widened to 64 bits because the difference of two 32-bit labels may not fit in 32. With first
  // label 100 and three nonterminals, label 102 gives 3, while 103 gives 4 and stays an ordinary
  // label.
  const uint64_t k = static_cast<uint64_t>(static_cast<int64_t>(input) - m_firstLabel) + 1;
  if (k > m_count || m_pComponents[k].fst == nullptr) return 0;
  return static_cast<uint32_t>(k);
}

// Looks the pair up in its hash chain and appends a new instance when none matches. The pointer
// handed out lasts only until the next creation, which may move the array.
Error FSTReplace::FindOrCreate(uint32_t k, uint32_t returnState, const Instance** out) {
  const uint32_t key = InstanceKey(returnState, k);
  for (uint32_t e = m_pHeads[key % m_buckets]; e != FSTNoStateId; e = m_pInsts[e].next)
    if (m_pInsts[e].nonterminal == k && m_pInsts[e].returnState == returnState) {
      *out = &m_pInsts[e];
      return kOk;
    }
  uint32_t maxId = 0;
  VX_TRY(MaxIdOf(k, &maxId));
  // Checked before the tables change: the range must end below FSTNoStateId, which also keeps
  // m_nextFree from wrapping further down.
  if (static_cast<uint64_t>(m_nextFree) + maxId >= FSTNoStateId) return err_GenerateErrorLimit("FSTReplace state ids");
  VX_TRY(FSTChainGrow(*m_pHeap, m_pInsts, m_instCount, &m_pHeads, &m_bucketCapacity, &m_buckets,
                      [](const Instance& i) { return InstanceKey(i.returnState, i.nonterminal); }));
  VX_TRY(vx_EnsureCapacityOf(*m_pHeap, &m_pInsts, &m_instCapacity, m_instCount + 1));
  // Growing may have changed the bucket count, so the bucket is worked out again from the key.
  const uint32_t b = key % m_buckets;
  m_pInsts[m_instCount] = Instance{m_pHeads[b], k, returnState, m_nextFree, m_nextFree + maxId};
  m_pHeads[b] = m_instCount;
  // Ranges follow one another without gaps. With m_nextFree at 10 and a largest component id of 4,
  // the instance takes 10 to 14 and the next starts at 15.
  m_nextFree += maxId + 1;
  *out = &m_pInsts[m_instCount++];
  return kOk;
}

// Relies on instances being stored in ascending id order, which holds because m_nextFree only
// grows. The last hit is tried first and spares the search while ids stay within one instance.
const FSTReplace::Instance* FSTReplace::Covering(uint32_t id) {
  if (m_lastFound < m_instCount && m_pInsts[m_lastFound].first <= id && id <= m_pInsts[m_lastFound].last)
    return &m_pInsts[m_lastFound];
  uint32_t lo = 0, hi = m_instCount;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (m_pInsts[mid].first <= id) lo = mid + 1;
    else hi = mid;
  }
  // Here lo counts the instances that start at or below id. For ranges 10 to 14 and 15 to 17, id
  // 16 gives lo = 2 and lies within entry 1; id 18 reaches the same entry but is refused.
  if (lo == 0 || id > m_pInsts[lo - 1].last) return nullptr;
  m_lastFound = lo - 1;
  return &m_pInsts[lo - 1];
}

Error FSTReplace::GetStateFlags(uint32_t id, uint32_t* flags) {
  if (id <= m_pComponents[0].maxId) return m_pComponents[0].fst->GetStateFlags(id, flags);
  const Instance* inst = Covering(id);
  if (inst == nullptr) return err_GenerateErrorArg("id");
  // The final flag is cleared afterwards because an instance does not accept by itself:
  // FillInstance gives its final states an arc back to the root.
  VX_TRY(m_pComponents[inst->nonterminal].fst->GetStateFlags(id - inst->first, flags));
  *flags &= ~FSTFlagStateIsFinal;
  return kOk;
}

Error FSTReplace::GetFinalStateWeight(uint32_t id, FSTWeight* weight) {
  if (id <= m_pComponents[0].maxId) return m_pComponents[0].fst->GetFinalStateWeight(id, weight);
  *weight = 0;
  return kOk;
}

// Takes the spare iterator if there is one. The spare is given up only after Reserve succeeds, so
// a failure leaves it in place and deletes only a new one.
Error FSTReplace::NewIterator(uint32_t count, FSTReplaceArcIterator** out) {
  FSTReplaceArcIterator* it = m_pSpare;
  if (it == nullptr) VX_TRY(OOC_NewObject(*m_pHeap, &it, m_pHeap));
  Error err = it->Reserve(count);
  if (err) {
    if (it != m_pSpare) OOC_DeleteRaw(*m_pHeap, it);
    return err;
  }
  if (it == m_pSpare) m_pSpare = nullptr;
  *out = it;
  return kOk;
}

Error FSTReplace::FillRoot(uint32_t id, FSTArcIterator** iterator) {
  FSTState* s = nullptr;
  VX_TRY(FSTFetchOrNone(m_pComponents[0].fst, id, FSTQueryAny, &s));
  if (s == nullptr) return kOk;
  const uint32_t n = s->nbrEpsilonArcs + s->nbrArcs;
  FSTReplaceArcIterator* it = nullptr;
  Error err = n == 0 ? kOk : NewIterator(n, &it);
  for (uint32_t k = 0; it != nullptr && k < n && !err; ++k) {
    FSTArc arc = k < s->nbrEpsilonArcs ? s->epsilonArcs[k] : s->arcs[k - s->nbrEpsilonArcs];
    const uint32_t nt = NonterminalOf(arc.input);
    if (nt != 0) {
      uint32_t initial = FSTNoStateId;
      const Instance* inst = nullptr;
      err = m_pComponents[nt].fst->GetInitialStateId(&initial);
      // The arc's old target becomes the return state, so two arcs with the same nonterminal and
      // target share one instance.
      if (!err) err = FindOrCreate(nt, arc.target, &inst);
      if (!err) arc = FSTArc{inst->first + initial, FSTEpsilonId, FSTEpsilonId, arc.weight};
    }
    it->Arcs()[k] = arc;
  }
  err_KeepFirst(err, FST::ReturnStateFn(s));
  if (err) {
    if (it != nullptr) VX_TRY(CloseArcs(it));
    return err;
  }
  if (it != nullptr) it->Start(n);
  *iterator = it;
  return kOk;
}

Error FSTReplace::FillInstance(uint32_t id, FSTArcIterator** iterator) {
  const Instance* found = Covering(id);
  if (found == nullptr) return kOk;
  const Instance inst = *found;
  FSTState* s = nullptr;
  VX_TRY(FSTFetchOrNone(m_pComponents[inst.nonterminal].fst, id - inst.first, FSTQueryAny, &s));
  if (s == nullptr) return kOk;
  const bool final = (s->Flags() & FSTFlagStateIsFinal) != 0;
  const uint32_t n = s->nbrEpsilonArcs + s->nbrArcs + (final ? 1 : 0);
  FSTReplaceArcIterator* it = nullptr;
  Error err = n == 0 ? kOk : NewIterator(n, &it);
  if (it != nullptr && !err) {
    FSTArc* out = it->Arcs();
    if (final) *out++ = FSTArc{inst.returnState, FSTEpsilonId, FSTEpsilonId, 0};
    // Targets are shifted into the instance's range: with first = 10, component target 2 becomes
    // 12. Labels are not looked up, so a nonterminal label inside an instance stays as it is.
    for (uint32_t k = 0; k < s->nbrEpsilonArcs + s->nbrArcs; ++k) {
      *out = k < s->nbrEpsilonArcs ? s->epsilonArcs[k] : s->arcs[k - s->nbrEpsilonArcs];
      (out++)->target += inst.first;
    }
    it->Start(n);
  }
  err_KeepFirst(err, FST::ReturnStateFn(s));
  if (err) {
    if (it != nullptr) VX_TRY(CloseArcs(it));
    return err;
  }
  *iterator = it;
  return kOk;
}

Error FSTReplace::OpenArcs(uint32_t id, FSTArcIterator** iterator) {
  *iterator = nullptr;
  if (id <= m_pComponents[0].maxId) return FillRoot(id, iterator);
  return FillInstance(id, iterator);
}

Error FSTReplace::CloseArcs(FSTArcIterator* iterator) {
  if (iterator == nullptr) return kOk;
  // Only this view's iterators come back here; the first closed one is
  // kept for the next open, with its array.
  auto* it = static_cast<FSTReplaceArcIterator*>(iterator);
  if (m_pSpare == nullptr) {
    m_pSpare = it;
    return kOk;
  }
  OOC_DeleteRaw(*m_pHeap, it);
  return kOk;
}

FSTMemoryInfo FSTReplace::GetMemoryInfo() {
  FSTMemoryInfo info{static_cast<uint32_t>(sizeof(FSTReplace) + sizeof(uint32_t) * m_bucketCapacity +
                                           sizeof(Instance) * m_instCapacity + sizeof(Component) * (m_count + 1)),
                     0};
  for (uint32_t k = 0; k <= m_count; ++k) {
    if (m_pComponents[k].fst == nullptr) continue;
    FSTMemoryInfo c = m_pComponents[k].fst->GetMemoryInfo();
    info.external += c.memory + c.external;
  }
  return info;
}

}  // namespace orvex
