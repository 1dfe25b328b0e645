/*
 * Implements two views that change what a source FST's arcs look like. FSTArcId walks the source
 * once at creation and gives each finished state a run of consecutive arc numbers; its OpenArcs
 * then copies the source's arcs into a block with those numbers as weights, and CloseArcs takes
 * block and iterator back for reuse. FSTCutArcs keeps no table: it filters a writable state at
 * fetch time and looks one step ahead in the source for each arc within the window.
 */
#include "fst/views/fst_arcid.h"

#include "fst/fst_traverse.h"

namespace orvex {

namespace {

// Walks an arc block that the view filled; the view takes the block back
// when the iterator is closed.
class FSTArcIdIterator final : public FSTArcIterator {
 public:
  // The capacity travels with the block because a reused block may be larger than the arc count,
  // and CloseArcs needs its real size.
  FSTArcIdIterator(FSTArc* arcs, uint32_t count, uint32_t capacity)
      : FSTArcIterator(arcs, 0), m_pArcs(arcs), m_pEnd(arcs + count), m_capacity(capacity) {}
  FSTArc* Next(Error* err) override {
    if (err != nullptr) *err = kOk;
    // After the last arc the current pointer turns null and stays null on further calls.
    if (m_pCurrent != nullptr && ++m_pCurrent == m_pEnd) m_pCurrent = nullptr;
    return m_pCurrent;
  }
  FSTArc* Arcs() const { return m_pArcs; }
  uint32_t Capacity() const { return m_capacity; }

 private:
  FSTArc* m_pArcs;
  FSTArc* m_pEnd;
  uint32_t m_capacity;
};

}  // namespace

FSTArcId::FSTArcId(OOCAllocator* mem, OOCAllocator* heap, FST* source) : FSTView(mem, heap, source) {
  m_classId = source->GetClassId();
  m_type = source->GetType();
  m_properties = source->GetProperties();
}

// The spare iterator was already destroyed in CloseArcs, so just its memory is freed. Blocks held
// by open iterators are not reachable from here, so iterators must be closed before the view goes.
FSTArcId::~FSTArcId() {
  m_pHeap->Free(m_pSpare);
  m_pHeap->Free(m_pSpareArcs);
  m_pHeap->Free(m_pTable);
}

Error FSTArcId::Create(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool, FST* source,
                       FSTArcId** out) {
  return OOC_CreateObject(
      mem, out,
      [pool](FSTArcId* v) {
        // The pool is the view's own: the source keeps the one it has.
        VX_TRY(v->FST::SetStatePool(pool));
        return v->Setup();
      },
      &mem, &heap, source);
}

Error FSTArcId::Setup() {
  FSTTopoSort order(*m_pHeap, m_pSource);
  VX_TRY(order.Init());
  VX_TRY(order.Dfs());
  const uint32_t n = order.Count();
  // The table is indexed by state id, so it covers the largest id finished,
  // not only the number of states: ids need not be dense.
  uint32_t size = 0;
  for (uint32_t i = 0; i < n; ++i)
    if (order.At(i) >= size) size = order.At(i) + 1;
  if (size == 0) return kOk;
  // Zeroed slots give ids that were not reached an arc count of 0. With finished ids 5, 2 and 0
  // the table has 6 slots, and 1, 3 and 4 stay zero.
  VX_TRY(m_pHeap->CallocArray(size, &m_pTable));
  m_tableSize = size;
  uint32_t number = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t s = order.At(i);
    FSTArcIterator* it = nullptr;
    VX_TRY(m_pSource->OpenArcs(s, &it));
    uint32_t count = 0;
    Error err;
    for (FSTArc* a = it != nullptr ? it->Current() : nullptr; a != nullptr && !err; a = it->Next(&err)) ++count;
    err_KeepFirst(err, m_pSource->CloseArcs(it));
    VX_TRY(err);
    // If the first state in the order has 3 arcs and the next has 2, their spans are {0, 3} and
    // {3, 2}, so no number is used twice.
    m_pTable[s] = Span{number, count};
    number += count;
  }
  return kOk;
}

Error FSTArcId::OpenArcs(uint32_t id, FSTArcIterator** iterator) {
  *iterator = nullptr;
  const uint32_t count = ArcCount(id);
  if (count == 0) return kOk;
  FSTArc* arcs = nullptr;
  uint32_t capacity = count;
  // The spare block is detached while in use, so a second iterator opened meanwhile gets a block
  // of its own. A spare that is too small stays where it is.
  if (m_pSpareArcs != nullptr && m_spareCapacity >= count) {
    arcs = m_pSpareArcs;
    capacity = m_spareCapacity;
    m_pSpareArcs = nullptr;
    m_spareCapacity = 0;
  } else {
    VX_TRY(m_pHeap->MallocArray(count, &arcs));
  }
  // The spare is a destroyed iterator used as raw memory, and the placement new below builds a
  // fresh one in it.
  void* memory = m_pSpare;
  m_pSpare = nullptr;
  Error err = memory == nullptr ? m_pHeap->Malloc(sizeof(FSTArcIdIterator), &memory) : kOk;
  FSTArcIterator* source = nullptr;
  if (!err) err = m_pSource->OpenArcs(id, &source);
  uint32_t k = 0;
  // The k < count test keeps the copy within the block even if the source now yields more arcs
  // than were counted.
  for (FSTArc* a = source != nullptr ? source->Current() : nullptr; !err && a != nullptr && k < count;
       a = source->Next(&err), ++k) {
    arcs[k] = *a;
    // The source's weight is overwritten in the copy alone; a state whose first number is 4 shows
    // 4, 5, 6 on its three arcs.
    arcs[k].weight = static_cast<FSTWeight>(m_pTable[id].first + k);
  }
  err_KeepFirst(err, m_pSource->CloseArcs(source));
  if (err) {
    m_pHeap->Free(memory);
    m_pHeap->Free(arcs);
    return err;
  }
  *iterator = new (memory) FSTArcIdIterator(arcs, k, capacity);
  return kOk;
}

Error FSTArcId::CloseArcs(FSTArcIterator* iterator) {
  if (iterator == nullptr) return kOk;
  // The cast holds just for iterators handed out by OpenArcs of this class. Block and capacity are
  // read before the destructor runs.
  auto* it = static_cast<FSTArcIdIterator*>(iterator);
  FSTArc* arcs = it->Arcs();
  const uint32_t capacity = it->Capacity();
  it->~FSTArcIdIterator();
  // The larger block and one iterator object stay for the next open.
  if (m_pSpareArcs == nullptr || m_spareCapacity < capacity) {
    m_pHeap->Free(m_pSpareArcs);
    m_pSpareArcs = arcs;
    m_spareCapacity = capacity;
  } else {
    m_pHeap->Free(arcs);
  }
  if (m_pSpare == nullptr)
    m_pSpare = it;
  else
    m_pHeap->Free(it);
  return kOk;
}

FSTMemoryInfo FSTArcId::GetMemoryInfo() {
  // Blocks lent to open iterators are not counted. The sum is made in 64 bits and capped at
  // UINT32_MAX.
  uint64_t memory = sizeof(FSTArcId) + sizeof(Span) * static_cast<uint64_t>(m_tableSize) +
                    (m_pSpare != nullptr ? sizeof(FSTArcIdIterator) : 0) +
                    sizeof(FSTArc) * static_cast<uint64_t>(m_spareCapacity);
  return FSTMemoryInfo{memory > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(memory), SourceMemory()};
}

FSTCutArcs::FSTCutArcs(OOCAllocator* mem, OOCAllocator* heap, FST* source, FSTWeight lower,
                       FSTWeight upper)
    : FSTView(mem, heap, source), m_lower(lower), m_upper(upper) {
  m_classId = FSTClassCutArcs;
  m_type = source->GetType();
  m_properties = source->GetProperties();
}

Error FSTCutArcs::Create(OOCAllocator& mem, OOCAllocator& heap, FST* source, FSTWeight lower,
                         FSTWeight upper, FSTCutArcs** out) {
  return FSTView_Create(mem, out, [](FSTCutArcs*) { return kOk; }, &heap, source, lower, upper);
}

// True if the target is final with a weight inside the window or has an arc, epsilon or not, with
// such a weight. The arcs found are not followed further, and a missing target gives false.
Error FSTCutArcs::Reaches(uint32_t target, bool* reaches) {
  *reaches = false;
  FSTState* t = nullptr;
  VX_TRY(FSTFetchOrNone(m_pSource, target, FSTQueryAny, &t));
  if (t == nullptr) return kOk;
  *reaches = ((t->flagsWord & FSTFlagStateIsFinal) != 0 && Inside(t->finalWeight));
  for (uint32_t k = 0; !*reaches && k < t->nbrEpsilonArcs; ++k) *reaches = Inside(t->epsilonArcs[k].weight);
  for (uint32_t k = 0; !*reaches && k < t->nbrArcs; ++k) *reaches = Inside(t->arcs[k].weight);
  return ReturnStateFn(t);
}

Error FSTCutArcs::FetchState(uint32_t id, uint32_t query, FSTState** state) {
  FSTState* s = nullptr;
  VX_TRY(FetchWritable(id, query, &s));
  *state = nullptr;
  if (s == nullptr) return kOk;
  Error err;
  FSTArc* lists[2] = {s->epsilonArcs, s->arcs};
  uint32_t* counts[2] = {&s->nbrEpsilonArcs, &s->nbrArcs};
  // Compacts both lists in place; kept never passes k, so no unread arc is overwritten. For a
  // window from 2 to 6, weights 1, 4, 6, 5 leave 4 and 5 in slots 0 and 1, provided their targets
  // pass Reaches.
  for (int part = 0; part < 2 && !err; ++part) {
    uint32_t kept = 0;
    for (uint32_t k = 0; k < *counts[part] && !err; ++k) {
      const FSTArc arc = lists[part][k];
      bool keep = Inside(arc.weight);
      if (keep) err = Reaches(arc.target, &keep);
      if (keep) lists[part][kept++] = arc;
    }
    if (!err) *counts[part] = kept;
  }
  if (err) {
    err_KeepFirst(err, ReturnStateFn(s));
    return err;
  }
  // The state itself stays, but it stops being final when its weight is on or outside the bounds.
  if ((s->flagsWord & FSTFlagStateIsFinal) != 0 && !Inside(s->finalWeight)) s->flagsWord &= ~FSTFlagStateIsFinal;
  *state = s;
  return kOk;
}

}  // namespace orvex
