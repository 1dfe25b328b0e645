/*
 * Interns groups of component states as numbered union states and computes a state's arcs when it
 * is fetched. FetchState runs Collect, which gathers the group's arcs and pending outputs into two
 * scratch arrays, then BuildArcs, which sorts them, merges runs and interns the targets through
 * AddToState and InsertState. A group grows at the tail of the element array from m_groupStart on,
 * so one group is built at a time and is stored or dropped before the next. The scratch arrays are
 * shared by fetches, so calls must not overlap.
 */
#include "fst/views/fst_union.h"

#include <cstring>

#include "fst/fst_state.h"
#include "fst/views/fst_view.h"
#include "platform/containers/growth.h"
#include "platform/text/vxstdlib.h"

namespace orvex {

namespace {

constexpr uint32_t kInitialBuckets = 16;
// The low half of Element::component is the component index; the high half is used just in a
// group's first element, for the group size. Both are therefore limited to 65535.
constexpr uint32_t kComponentMask = 0xFFFFu;
constexpr uint32_t kOutputOffsetBBit = 0x40000000u;

int CompareSigned(int32_t a, int32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }
int CompareUnsigned(uint32_t a, uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

FSTWeight AddWeights(FSTWeight a, FSTWeight b) {
  return static_cast<FSTWeight>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
FSTWeight SubWeights(FSTWeight a, FSTWeight b) {
  return static_cast<FSTWeight>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// The size stored in the first element is hashed too, so a group must be sorted and have its size
// written first, or equal groups could land in different buckets.
uint32_t HashGroup(const FSTUnion::Element* e, uint32_t n) {
  uint32_t h = 0;
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t words[4] = {e[k].component, e[k].state, static_cast<uint32_t>(e[k].pending),
                               static_cast<uint32_t>(e[k].weight)};
    for (uint32_t w : words) h = w + 2309u * h;
  }
  return h;
}

}  // namespace

int FSTUnionArcInputLess(const void* a, const void* b) {
  return CompareSigned(static_cast<const FSTUnion::Candidate*>(a)->input,
                       static_cast<const FSTUnion::Candidate*>(b)->input);
}

int FSTUnionArcOutputLess(const void* a, const void* b) {
  return CompareSigned(static_cast<const FSTUnion::Candidate*>(a)->output,
                       static_cast<const FSTUnion::Candidate*>(b)->output);
}

// Masks off the group size so the order doesn't depend on it. AddToState leaves no two elements of
// a group equal in the first three keys, so the sorted order is unique, which the byte comparison
// in InsertState relies on.
int FSTUnionStateLess(const void* a, const void* b) {
  const auto* x = static_cast<const FSTUnion::Element*>(a);
  const auto* y = static_cast<const FSTUnion::Element*>(b);
  if (int c = CompareUnsigned(x->component & kComponentMask, y->component & kComponentMask)) return c;
  if (int c = CompareUnsigned(x->state, y->state)) return c;
  if (int c = CompareSigned(x->pending, y->pending)) return c;
  return CompareSigned(x->weight, y->weight);
}

FSTUnion::FSTUnion(OOCAllocator* mem, OOCAllocator* heap) : FST(mem, heap) {
  m_classId = FSTClassUnion;
}

FSTUnion::~FSTUnion() {
  for (uint32_t c = 0; c < m_count; ++c) m_ppComponents[c]->DecRefCount();
  m_pHeap->Free(m_ppComponents);
  m_pHeap->Free(m_pBuckets);
  m_pHeap->Free(m_pEntries);
  m_pHeap->Free(m_pElems);
  m_pHeap->Free(m_pCands);
  m_pHeap->Free(m_pPends);
}

Error FSTUnion::Create(OOCAllocator& mem, OOCAllocator& heap, uint32_t count, FST* const* components,
                       const FSTLabelMap* const* labelMaps, const uint32_t* offsetsA,
                       const uint32_t* offsetsB, FSTUnion** out) {
  *out = nullptr;
  if (count == 0 || components == nullptr) return err_GenerateErrorArg("components");
  if (count > FSTUnionMaxComponents) return err_GenerateErrorLimit("Too many components in FSTUnion");
  for (uint32_t c = 0; c < count; ++c)
    if (components[c] == nullptr) return err_GenerateErrorArg("components");
  return OOC_CreateObject(
      mem, out,
      [&](FSTUnion* u) { return u->InitComponents(count, components, labelMaps, offsetsA, offsetsB); },
      &mem, &heap);
}

Error FSTUnion::InitComponents(uint32_t count, FST* const* components,
                               const FSTLabelMap* const* labelMaps, const uint32_t* offsetsA,
                               const uint32_t* offsetsB) {
  VX_TRY(m_pHeap->MallocArray(count, &m_ppComponents));
  m_type = FSTTypeAcceptor;
  for (uint32_t c = 0; c < count; ++c) {
    m_ppComponents[c] = components[c];
    components[c]->IncRefCount();
    if (components[c]->GetType() == FSTTypeTransducer) m_type = FSTTypeTransducer;
  }
  // Set after the references are taken, since the destructor releases m_count components; a failed
  // allocation above leaves it at 0. It must precede Init, which reaches SetStatePool.
  m_count = count;
  m_ppLabelMaps = labelMaps;
  m_pOffsetsA = offsetsA;
  m_pOffsetsB = offsetsB;
  VX_TRY(Rehash(kInitialBuckets));
  return Init(components[0]->StatePool());
}

Error FSTUnion::SetStatePool(FSTStatePool* pool) {
  for (uint32_t c = 0; c < m_count; ++c) VX_TRY(m_ppComponents[c]->SetStatePool(pool));
  return FST::SetStatePool(pool);
}

Error FSTUnion::Rehash(uint32_t buckets) {
  uint32_t* fresh = nullptr;
  // The new table is allocated before the old one is freed, so a failure leaves the hash usable.
  // Entries are relinked in place, so state ids don't change.
  VX_TRY(m_pHeap->MallocArray(buckets < 8 ? 8 : buckets, &fresh));
  for (uint32_t b = 0; b < buckets; ++b) fresh[b] = FSTNoStateId;
  m_pHeap->Free(m_pBuckets);
  m_pBuckets = fresh;
  m_bucketCount = buckets;
  for (uint32_t e = 0; e < m_entryCount; ++e) {
    const Element* g = m_pElems + m_pEntries[e].first;
    uint32_t b = HashGroup(g, g->component >> 16) % m_bucketCount;
    m_pEntries[e].next = m_pBuckets[b];
    m_pBuckets[b] = e;
  }
  return kOk;
}

Error FSTUnion::AddToState(uint32_t component, uint32_t state, int32_t pending, FSTWeight weight) {
  for (uint32_t k = m_groupStart; k < m_elemCount; ++k) {
    Element& e = m_pElems[k];
    if (e.component == component && e.state == state && e.pending == pending) {
      if (weight < e.weight) e.weight = weight;
      return kOk;
    }
  }
  if (m_elemCount == UINT32_MAX) return err_GenerateErrorLimit("FSTUnion elements");
  VX_TRY(vx_EnsureCapacityOf(*m_pHeap, &m_pElems, &m_elemCapacity, m_elemCount + 1));
  m_pElems[m_elemCount++] = Element{component, state, pending, weight};
  return kOk;
}

Error FSTUnion::InsertState(uint32_t* id) {
  const uint32_t n = m_elemCount - m_groupStart;
  // The size has to fit the 16 bits above the component index. Callers make sure the group isn't
  // empty, because the size goes into its first element.
  if (n > kComponentMask) {
    DropGroup();
    return err_GenerateErrorLimit("FSTUnion state size");
  }
  Element* g = m_pElems + m_groupStart;
  vxstdlib_qsort(g, n, sizeof(Element), FSTUnionStateLess);
  // The upper bits are still zero here, because component indexes stay below 65535. With component
  // 3 and two elements the word becomes 0x00020003.
  g->component |= n << 16;
  const uint32_t h = HashGroup(g, n);
  for (uint32_t e = m_pBuckets[h % m_bucketCount]; e != FSTNoStateId; e = m_pEntries[e].next) {
    const Element* other = m_pElems + m_pEntries[e].first;
    // The size is compared first so that memcmp doesn't run past the end of a shorter group.
    if ((other->component >> 16) == n && std::memcmp(other, g, n * sizeof(Element)) == 0) {
      DropGroup();
      *id = e;
      return kOk;
    }
  }
  Error err;
  if (m_entryCount >= FSTNoStateId - 1) err = err_GenerateErrorLimit("FSTUnion states");
  // Grows when chains average more than two entries: with 16 buckets, the insertion that finds 33
  // entries moves to 33 buckets. The bucket index is recomputed below because the modulus may have
  // changed.
  if (!err && m_entryCount > 2 * m_bucketCount) err = Rehash(2 * m_bucketCount + 1);
  if (!err) err = vx_EnsureCapacityOf(*m_pHeap, &m_pEntries, &m_entryCapacity, m_entryCount + 1);
  if (err) {
    DropGroup();
    return err;
  }
  const uint32_t b = h % m_bucketCount;
  m_pEntries[m_entryCount] = Entry{m_pBuckets[b], m_groupStart};
  m_pBuckets[b] = m_entryCount;
  *id = m_entryCount++;
  m_groupStart = m_elemCount;
  return kOk;
}

// Starts each component that has an initial state with residual 0 and no pending output. When none
// has one, the call succeeds and the id stays FSTNoStateId.
Error FSTUnion::GetInitialStateId(uint32_t* id) {
  *id = FSTNoStateId;
  m_groupStart = m_elemCount;
  for (uint32_t c = 0; c < m_count; ++c) {
    uint32_t initial = FSTNoStateId;
    Error err = m_ppComponents[c]->GetInitialStateId(&initial);
    if (!err && initial != FSTNoStateId) err = AddToState(c, initial, FSTUnionNoPending, 0);
    if (err) {
      DropGroup();
      return err;
    }
  }
  if (m_elemCount == m_groupStart) return kOk;
  return InsertState(id);
}

Error FSTUnion::Reset() {
  for (uint32_t b = 0; b < m_bucketCount; ++b) m_pBuckets[b] = FSTNoStateId;
  m_entryCount = 0;
  m_elemCount = 0;
  m_groupStart = 0;
  for (uint32_t c = 0; c < m_count; ++c) VX_TRY(m_ppComponents[c]->Reset());
  return kOk;
}

Error FSTUnion::MapCandidate(uint32_t component, const FSTArc& arc, FSTWeight residual) {
  Candidate cand{component, arc.target, arc.input, arc.output, AddWeights(arc.weight, residual)};
  if (m_ppLabelMaps != nullptr && m_ppLabelMaps[component] != nullptr && cand.input >= 0) {
    const FSTLabelMap* map = m_ppLabelMaps[component];
    if (static_cast<uint32_t>(cand.input) >= map->entries)
      return err_GenerateErrorData("label outside the label map");
    cand.input = static_cast<int32_t>(map->labels[cand.input]);
  }
  // Tests the input after mapping. An epsilon arc whose output carries kOutputOffsetBBit takes the
  // second offset if that array was given; other outputs from 1 up take the first. With a first
  // offset of 100, output 5 becomes 105 and 0 stays 0.
  if (m_pOffsetsB != nullptr && cand.input == FSTEpsilonId && cand.output >= 0 &&
      (static_cast<uint32_t>(cand.output) & kOutputOffsetBBit) != 0)
    cand.output = static_cast<int32_t>(static_cast<uint32_t>(cand.output) + m_pOffsetsB[component]);
  else if (m_pOffsetsA != nullptr && cand.output >= 1)
    cand.output = static_cast<int32_t>(static_cast<uint32_t>(cand.output) + m_pOffsetsA[component]);
  VX_TRY(vx_EnsureCapacityOf(*m_pHeap, &m_pCands, &m_candCapacity, m_candCount + 1));
  m_pCands[m_candCount++] = cand;
  return kOk;
}

Error FSTUnion::Collect(uint32_t id, uint32_t* flags, FSTWeight* finalWeight) {
  m_candCount = 0;
  m_pendCount = 0;
  uint32_t f = 0;
  bool final = false;
  FSTWeight best = 0;
  const uint32_t first = m_pEntries[id].first;
  const uint32_t n = m_pElems[first].component >> 16;
  for (uint32_t k = 0; k < n; ++k) {
    const Element e = m_pElems[first + k];
    const uint32_t c = e.component & kComponentMask;
    if (e.pending != FSTUnionNoPending) {
      VX_TRY(vx_EnsureCapacityOf(*m_pHeap, &m_pPends, &m_pendCapacity, m_pendCount + 1));
      // Emitting an output consumes no input, so the element's own component state is the target
      // and the component isn't fetched. BuildArcs groups these by the output field.
      m_pPends[m_pendCount++] = Candidate{c, e.state, FSTEpsilonId, e.pending, e.weight};
      continue;
    }
    FSTState* s = nullptr;
    VX_TRY(FSTFetchOrNone(m_ppComponents[c], e.state, FSTQueryAny, &s));
    if (s == nullptr) continue;
    // Every element that owes no output contributes its flags; a final one
    // makes the union state final with the residual added to its weight, so
    // that a string costs the least of its costs in the components.
    f |= s->Flags();
    if ((s->Flags() & FSTFlagStateIsFinal) != 0) {
      FSTWeight w = AddWeights(s->finalWeight, e.weight);
      // The final flag is tested because best starts at 0, which would otherwise beat a positive
      // sum.
      if (!final || w < best) best = w;
      final = true;
    }
    Error err;
    for (uint32_t a = 0; a < s->nbrEpsilonArcs && !err; ++a) err = MapCandidate(c, s->epsilonArcs[a], e.weight);
    for (uint32_t a = 0; a < s->nbrArcs && !err; ++a) err = MapCandidate(c, s->arcs[a], e.weight);
    err_KeepFirst(err, ReturnStateFn(s));
    VX_TRY(err);
  }
  // The components' epsilon flags don't carry over, because label maps can change inputs and
  // pending outputs add epsilon arcs of their own; the flag is derived from what was collected.
  f &= ~FSTFlagStateHasEpsilon;
  bool epsilon = m_pendCount != 0;
  for (uint32_t k = 0; k < m_candCount && !epsilon; ++k) epsilon = m_pCands[k].input == FSTEpsilonId;
  if (epsilon) f |= FSTFlagStateHasEpsilon;
  *flags = f;
  *finalWeight = final ? best : 0;
  return kOk;
}

// Consumes what Collect has just left in the scratch arrays. The order within a merged run doesn't
// matter, since the minimum weight, the common output and the sorted target group come out the
// same.
Error FSTUnion::BuildArcs(FSTState* s) {
  vxstdlib_qsort(m_pCands, m_candCount, sizeof(Candidate), FSTUnionArcInputLess);
  vxstdlib_qsort(m_pPends, m_pendCount, sizeof(Candidate), FSTUnionArcOutputLess);
  // Each run of pending elements with one output becomes an epsilon arc that
  // emits it; the run's smallest residual moves onto the arc.
  for (uint32_t k = 0; k < m_pendCount;) {
    // Output 7 pending with residuals 3 and 5 gives an epsilon arc with output 7 and weight 3, and
    // target residuals 0 and 2.
    uint32_t end = k + 1;
    FSTWeight m = m_pPends[k].weight;
    while (end < m_pendCount && m_pPends[end].output == m_pPends[k].output) {
      if (m_pPends[end].weight < m) m = m_pPends[end].weight;
      ++end;
    }
    m_groupStart = m_elemCount;
    for (uint32_t r = k; r < end; ++r) {
      Error err = AddToState(m_pPends[r].component, m_pPends[r].target, FSTUnionNoPending,
                             SubWeights(m_pPends[r].weight, m));
      if (err) {
        DropGroup();
        return err;
      }
    }
    FSTArc arc{0, FSTEpsilonId, m_pPends[k].output, m};
    // InsertState drops the group itself on failure, so no cleanup is needed here.
    VX_TRY(InsertState(&arc.target));
    VX_TRY(s->AddArcs(FSTArcsEpsilon, &arc, 1));
    k = end;
  }
  // Each run of candidates with one input label becomes one arc; a differing
  // output is delayed into the target's elements.
  for (uint32_t k = 0; k < m_candCount;) {
    const int32_t input = m_pCands[k].input;
    uint32_t end = k + 1;
    int32_t output = m_pCands[k].output;
    FSTWeight m = m_pCands[k].weight;
    // A candidate with a negative input gets an arc of its own, so its output stays on the arc and
    // its residual is 0.
    if (input >= 0) {
      while (end < m_candCount && m_pCands[end].input == input) {
        if (m_pCands[end].output != output) output = FSTEpsilonId;
        if (m_pCands[end].weight < m) m = m_pCands[end].weight;
        ++end;
      }
    }
    m_groupStart = m_elemCount;
    for (uint32_t r = k; r < end; ++r) {
      const Candidate& c = m_pCands[r];
      // When outputs 7 and 9 with weights 3 and 5 share an input, the arc emits epsilon with
      // weight 3, and the target holds pending 7 with residual 0 and pending 9 with residual 2.
      Error err = AddToState(c.component, c.target, c.output == output ? FSTUnionNoPending : c.output,
                             SubWeights(c.weight, m));
      if (err) {
        DropGroup();
        return err;
      }
    }
    FSTArc arc{0, input, output, m};
    VX_TRY(InsertState(&arc.target));
    VX_TRY(s->AddArcs(input == FSTEpsilonId ? FSTArcsEpsilon : FSTArcsRegular, &arc, 1));
    k = end;
  }
  return kOk;
}

Error FSTUnion::FetchState(uint32_t id, uint32_t query, FSTState** state) {
  *state = nullptr;
  if (id >= m_entryCount) return err_GenerateErrorArg("state");
  uint32_t flags = 0;
  FSTWeight finalWeight = 0;
  VX_TRY(Collect(id, &flags, &finalWeight));
  // Checked before a pool state is taken, so a state that fails the query costs none; the caller
  // then gets success and a null state.
  if (!FST_CheckQuery(flags, query)) return kOk;
  FSTState* s = nullptr;
  VX_TRY(m_pPool->PopFSTState(&s));
  s->flagsWord |= flags;
  s->stateId = id;
  s->finalWeight = finalWeight;
  Error err = BuildArcs(s);
  if (err) {
    err_KeepFirst(err, ReturnStateFn(s));
    return err;
  }
  *state = s;
  return kOk;
}

// Counts this object's arrays by capacity, not by use, and reports the components as external. The
// borrowed label maps and offsets are left out.
FSTMemoryInfo FSTUnion::GetMemoryInfo() {
  FSTMemoryInfo info{0, 0};
  info.memory = static_cast<uint32_t>(sizeof(FSTUnion) + sizeof(Candidate) * (m_candCapacity + m_pendCapacity) +
                                      sizeof(FST*) * m_count + sizeof(Element) * m_elemCapacity +
                                      sizeof(uint32_t) * m_bucketCount + sizeof(Entry) * m_entryCapacity);
  for (uint32_t c = 0; c < m_count; ++c) {
    FSTMemoryInfo ci = m_ppComponents[c]->GetMemoryInfo();
    info.external += ci.memory + ci.external;
  }
  return info;
}

}  // namespace orvex
