/*
 * Runs depth-first and breadth-first walks from an FST's initial state and lets small visitors
 * gather results on the way. The search loops do the fetching and returning of states, and the
 * visitors accumulate in virtual hooks. A depth-first visitor switches on the optional hooks it
 * needs in its constructor and must override the arc hooks it enables, because their base versions
 * return an error. The first error ends a search, and results are read from the context
 * afterwards. Tables indexed by state id or label grow on demand, so each access follows a call
 * that makes the entry exist.
 */
#include "fst/fst_traverse.h"

#include <cstring>

#include "fst/fst_id_queue.h"
#include "platform/text/vxstdlib.h"

namespace orvex {

namespace {

// Makes entries [size, id] of a byte table exist, zeroed; the capacity grows
// to at least `grown` (and id + 1, and 8).
Error CoverBytes(OOCAllocator& heap, uint8_t** table, uint32_t* capacity, uint32_t* size,
                 uint32_t id, uint64_t grown) {
  if (id < *size) return kOk;
  // This id would make id + 1 wrap to 0 below.
  if (id == UINT32_MAX) return err_GenerateErrorResource();
  // With an empty table and `grown` 0, id 3 gives a capacity of 8 and id 9 one of 10. The clamp to
  // UINT32_MAX still leaves room, because id is at most UINT32_MAX - 1 here.
  if (id >= *capacity) {
    if (grown < id + 1ull) grown = id + 1ull;
    if (grown < 8) grown = 8;
    if (grown > UINT32_MAX) grown = UINT32_MAX;
    VX_TRY(heap.ReallocArray(table, static_cast<size_t>(grown)));
    *capacity = static_cast<uint32_t>(grown);
  }
  // Clears the whole gap, not just the entry asked for, since skipped ids may be read later: with
  // size 3 and id 7 it zeroes the five bytes 3 to 7.
  std::memset(*table + *size, 0, id + 1 - *size);
  *size = id + 1;
  return kOk;
}

// Appends to a u32 array grown by the general rule.
Error PushId(OOCAllocator& heap, uint32_t** array, uint32_t* capacity, uint32_t* size, uint32_t v) {
  if (*size == *capacity) {
    uint32_t grown = vx_GrowCapacity(*capacity, *size + 1);
    VX_TRY(heap.ReallocArray(array, grown));
    *capacity = grown;
  }
  (*array)[(*size)++] = v;
  return kOk;
}

// Calls f on every arc of a state, epsilon arcs first.
template <class F>
Error ForEachArc(const FSTState* s, F&& f) {
  // An error from f returns at once, so the remaining arcs are not reported.
  for (uint32_t i = 0; i < s->nbrEpsilonArcs; ++i) VX_TRY(f(&s->epsilonArcs[i]));
  for (uint32_t i = 0; i < s->nbrArcs; ++i) VX_TRY(f(&s->arcs[i]));
  return kOk;
}

}  // namespace

// ---- depth-first search

FSTDfsContext::FSTDfsContext(OOCAllocator& heap, FST* fst) : m_pHeap(&heap), m_pFst(fst) {
  // The reference taken here keeps the FST alive until the destructor gives it back.
  fst->IncRefCount();
}

FSTDfsContext::~FSTDfsContext() {
  m_pFst->DecRefCount();
  m_pHeap->Free(m_pColours);
}

Error FSTDfsContext::ExploreTreeArc(uint32_t, const FSTArc*) {
  return err_GenerateErrorNotSupported("FSTDfsContext_ExploreTreeArc not supported");
}

Error FSTDfsContext::ExploreNonTreeArc(uint32_t, const FSTArc*) {
  return err_GenerateErrorNotSupported("FSTDfsContext_ExploreNonTreeArc not supported");
}

Error FSTDfsContext::FinishState(uint32_t) { return kOk; }

// The 20 % is computed in 64 bits, so it cannot overflow. With 100 colours held, an arc to state
// 100 asks for 120 bytes; with 3 held the growth truncates to nothing and the minimum in
// CoverBytes takes over.
Error FSTDfsContext::CoverColour(uint32_t id, bool arcTarget) {
  // Arc targets grow the table by 20 %, the initial state by the common rule.
  uint64_t grown = arcTarget ? m_colourSize * 120ull / 100 : vx_GrowCapacity(m_colourSize, 0);
  return CoverBytes(*m_pHeap, &m_pColours, &m_colourCapacity, &m_colourSize, id, grown);
}

// Uses an explicit stack, so the depth of the automaton does not load the call stack. A state's
// entry stays in place while its targets are handled above it; its colour on coming to the top
// tells whether to discover it (0), finish it (1) or drop it (2).
Error FSTDfsContext::Dfs() {
  uint32_t initial = FSTNoStateId, maxId = FSTNoStateId;
  VX_TRY(m_pFst->GetInitialStateId(&initial));
  VX_TRY(m_pFst->GetMaxStateId(&maxId));
  // Without an initial state the search succeeds and calls no hook.
  if (initial == FSTNoStateId) return kOk;
  uint32_t capacity = 8, size = 0;
  uint32_t* stack = nullptr;
  VX_TRY(m_pHeap->MallocArray(capacity, &stack));
  stack[size++] = initial;
  Error err = CoverColour(initial, false);
  while (!err && size != 0) {
    uint32_t id = stack[size - 1];
    uint8_t colour = m_pColours[id];
    // A state can be pushed several times before it is discovered. If state 0 has two arcs to
    // state 1, both are tree arcs and push it; the upper entry is explored and finished, and the
    // lower one is dropped here.
    if (colour == 2) {
      --size;
      continue;
    }
    // Back on top with colour 1, the state has had everything pushed above it handled. The colour
    // becomes 2 before FinishState, so the hook sees its own state as finished.
    if (colour == 1) {
      m_pColours[id] = 2;
      --size;
      if (m_callFinish) err = FinishState(id);
      continue;
    }
    FSTState* s = nullptr;
    err = m_pFst->FetchState(id, FSTQueryAny, &s);
    if (s == nullptr) {
      // A dangling target: no state to report, finished at once.
      m_pColours[id] = 2;
      --size;
      continue;
    }
    // Set before the arcs are walked, so that a self-loop counts as a non-tree arc and does not
    // push the state again.
    m_pColours[id] = 1;
    if (!err) err = DiscoverState(s);
    if (!err) {
      err = ForEachArc(s, [&](const FSTArc* arc) -> Error {
        // Must come before the colour is read, as the target may lie beyond the table. Growing can
        // move the table, which is why it is reached through the member each time.
        VX_TRY(CoverColour(arc->target, true));
        if (m_pColours[arc->target] != 0) return m_callNonTree ? ExploreNonTreeArc(id, arc) : kOk;
        if (m_callTree) VX_TRY(ExploreTreeArc(id, arc));
        return PushId(*m_pHeap, &stack, &capacity, &size, arc->target);
      });
    }
    // The state is returned after a failed hook too, and an earlier error takes precedence over
    // one from returning it.
    err_KeepFirst(err, FST::ReturnStateFn(s));
  }
  m_pHeap->Free(stack);
  return err;
}

// ---- breadth-first search

FSTBfsContext::FSTBfsContext(OOCAllocator& heap, FST* fst) : m_pHeap(&heap), m_pFst(fst) {
  fst->IncRefCount();
}

FSTBfsContext::~FSTBfsContext() {
  m_pHeap->Free(m_pBuckets);
  m_pHeap->Free(m_pEntries);
  m_pFst->DecRefCount();
}

// Walks one chain of a hash set whose links are indexes into m_pEntries. With 100 buckets, id 205
// is looked for in bucket 5. The buckets must exist, or the modulo would divide by zero.
bool FSTBfsContext::Visited(uint32_t id) const {
  for (uint32_t e = m_pBuckets[id % m_bucketCount]; e != FSTNoStateId; e = m_pEntries[e].next)
    if (m_pEntries[e].id == id) return true;
  return false;
}

// Adds an id without looking for a duplicate, so the caller checks Visited first or knows the set
// is empty.
Error FSTBfsContext::Visit(uint32_t id) {
  // Keeps chains short: the insertion that finds 201 entries in 100 buckets first rebuilds the set
  // with 201 buckets. Entries keep their indexes and are relinked in place; the new table is
  // allocated before any link changes, so a failed allocation leaves the set intact.
  if (m_entryCount > 2 * m_bucketCount) {
    uint32_t buckets = 2 * m_bucketCount + 1;
    uint32_t* table = nullptr;
    VX_TRY(m_pHeap->MallocArray(buckets, &table));
    for (uint32_t b = 0; b < buckets; ++b) table[b] = FSTNoStateId;
    for (uint32_t e = 0; e < m_entryCount; ++e) {
      uint32_t b = m_pEntries[e].id % buckets;
      m_pEntries[e].next = table[b];
      table[b] = e;
    }
    m_pHeap->Free(m_pBuckets);
    m_pBuckets = table;
    m_bucketCount = buckets;
  }
  if (m_entryCount == m_entryCapacity) {
    uint32_t grown = vx_GrowCapacity(m_entryCapacity, m_entryCount + 1);
    VX_TRY(m_pHeap->ReallocArray(&m_pEntries, grown));
    m_entryCapacity = grown;
  }
  // Computed after a possible rebuild, since the bucket count may have changed. The new entry
  // becomes the head of its chain.
  uint32_t b = id % m_bucketCount;
  m_pEntries[m_entryCount] = Entry{id, m_pBuckets[b]};
  m_pBuckets[b] = m_entryCount++;
  return kOk;
}

Error FSTBfsContext::BfsPartial(uint32_t* ids, uint32_t count) {
  if (m_pBuckets == nullptr) {
    VX_TRY(m_pHeap->MallocArray(100, &m_pBuckets));
    m_bucketCount = 100;
  }
  // A later run keeps the bucket table at its grown size and the entry array's capacity; emptying
  // the heads and the entry count is enough to forget the old ids.
  for (uint32_t b = 0; b < m_bucketCount; ++b) m_pBuckets[b] = FSTNoStateId;
  m_entryCount = 0;

  FSTIdQueue queue(*m_pHeap);
  VX_TRY(queue.Init(100));
  uint32_t initial = FSTNoStateId;
  Error err = m_pFst->GetInitialStateId(&initial);
  if (!err && initial != FSTNoStateId) {
    err = queue.Push(initial);
    if (!err) err = Visit(initial);
    uint32_t handled = 0;
    while (!err && count != 0 && queue.Size() != 0 && handled < count) {
      uint32_t id = queue.Pop();
      FSTState* s = nullptr;
      err = m_pFst->FetchState(id, FSTQueryAny, &s);
      // Such an id neither counts towards the limit nor appears in ids.
      if (s == nullptr) continue;  // a dangling target
      if (!err) err = DiscoverState(s);
      if (!err) {
        err = ForEachArc(s, [&](const FSTArc* arc) -> Error {
          // Reported before the visited check, so arcs to states already seen reach the hook as
          // well.
          VX_TRY(ExploreArc(arc));
          if (Visited(arc->target)) return kOk;
          // Targets are marked when queued, not when popped; otherwise a state with several
          // incoming arcs could be queued more than once.
          VX_TRY(Visit(arc->target));
          return queue.Push(arc->target);
        });
      }
      err_KeepFirst(err, FST::ReturnStateFn(s));
      if (ids != nullptr) ids[handled] = id;
      ++handled;
    }
  }
  return err;
}

// ---- counting

void FSTCounters::CountState(const FSTState* state) {
  // The maximum starts at 0, so an FST without states and one with just state 0 both give 0; the
  // state counter tells them apart.
  if (state->stateId > value[FSTCountMaxStateId]) value[FSTCountMaxStateId] = state->stateId;
  ++value[FSTCountStates];
  if ((state->flagsWord & FSTFlagStateIsFinal) != 0) ++value[FSTCountFinalStates];
}

// An arc with epsilon on both sides raises both epsilon counters.
void FSTCounters::CountArc(const FSTArc* arc) {
  ++value[FSTCountArcs];
  if (arc->input == FSTEpsilonId) ++value[FSTCountEpsilonInputArcs];
  if (arc->output == FSTEpsilonId) ++value[FSTCountEpsilonOutputArcs];
}

FSTCountDfsContext::FSTCountDfsContext(OOCAllocator& heap, FST* fst) : FSTDfsContext(heap, fst) {
  // Each arc is reported through one of the two hooks, so the arc totals need both.
  m_callTree = m_callNonTree = true;
}

Error FSTCountDfsContext::Create(OOCAllocator& mem, OOCAllocator& heap, FST* fst,
                                 FSTCountDfsContext** out) {
  return OOC_NewObject(mem, out, heap, fst);
}

Error FSTCountDfsContext::DiscoverState(FSTState* state) {
  counters.CountState(state);
  return kOk;
}

Error FSTCountDfsContext::ExploreTreeArc(uint32_t, const FSTArc* arc) {
  counters.CountArc(arc);
  return kOk;
}

Error FSTCountDfsContext::ExploreNonTreeArc(uint32_t, const FSTArc* arc) {
  counters.CountArc(arc);
  return kOk;
}

Error FSTCountBfsContext::Create(OOCAllocator& mem, OOCAllocator& heap, FST* fst,
                                 FSTCountBfsContext** out) {
  return OOC_NewObject(mem, out, heap, fst);
}

Error FSTCountBfsContext::DiscoverState(FSTState* state) {
  counters.CountState(state);
  return kOk;
}

Error FSTCountBfsContext::ExploreArc(const FSTArc* arc) {
  counters.CountArc(arc);
  return kOk;
}

Error FSTCount(OOCAllocator& heap, FST* fst, uint32_t counters[FSTCounterCount]) {
  FSTCountDfsContext context(heap, fst);
  Error err = context.Dfs();
  // Copied even when the search failed, in which case the counters cover the part walked up to the
  // error.
  for (uint32_t i = 0; i < FSTCounterCount; ++i) counters[i] = context.counters.value[i];
  return err;
}

// ---- largest branching factor

Error FSTMaxBranchDfsContext::Create(OOCAllocator& mem, OOCAllocator& heap, FST* fst,
                                     FSTMaxBranchDfsContext** out) {
  return OOC_NewObject(mem, out, heap, fst);
}

Error FSTMaxBranchDfsContext::DiscoverState(FSTState* state) {
  uint32_t n = state->nbrEpsilonArcs + state->nbrArcs;
  if (n > m_largest) m_largest = n;
  return kOk;
}

// ---- finish order and cycles

FSTTopoSort::FSTTopoSort(OOCAllocator& heap, FST* fst) : FSTDfsContext(heap, fst) {
  // Tree arcs stay switched off: their target is undiscovered and so cannot close a cycle.
  m_callNonTree = m_callFinish = true;
}

FSTTopoSort::~FSTTopoSort() {
  // The list is null when Init was not run or did not get as far as creating it.
  if (m_pList != nullptr) dpmemblock_Free(m_pList);
}

Error FSTTopoSort::Init() { return dpmemblock_Create(m_pHeap, 4, 0x10000, &m_pList); }

Error FSTTopoSort::Create(OOCAllocator& mem, OOCAllocator& heap, FST* fst, FSTTopoSort** out) {
  return OOC_CreateObject(mem, out, [](FSTTopoSort* t) { return t->Init(); }, heap, fst);
}

Error FSTTopoSort::DiscoverState(FSTState*) { return kOk; }

Error FSTTopoSort::ExploreNonTreeArc(uint32_t source, const FSTArc* arc) {
  // An arc back to a state still on the search path closes a cycle;
  // self-loops do not count.
  if (arc->target != source && Colours()[arc->target] == 1) m_cycle = 1;
  return kOk;
}

// For a chain 0 to 1 to 2 the list becomes 2, 1, 0.
Error FSTTopoSort::FinishState(uint32_t id) {
  void* slot = nullptr;
  VX_TRY(dpmemblock_GetNewElement(m_pList, &slot, nullptr));
  std::memcpy(slot, &id, sizeof id);
  return kOk;
}

// ---- input-label frequencies

FSTDfsContextMapper::FSTDfsContextMapper(OOCAllocator& heap, FST* fst, uint32_t word)
    : FSTDfsContext(heap, fst), m_word(word) {
  m_callTree = m_callNonTree = true;
}

FSTDfsContextMapper::~FSTDfsContextMapper() {
  m_pHeap->Free(m_pCounts);
  m_pHeap->Free(m_pOrder);
}

// An expected count of 4 gives entries for labels 0 to 4. With 0 the table is left to the first
// CountLabel.
Error FSTDfsContextMapper::Init(uint32_t expectedLabels) {
  if (expectedLabels == 0) return kOk;
  VX_TRY(m_pHeap->CallocArray(expectedLabels + 1u, &m_pCounts));
  m_countCapacity = m_countSize = expectedLabels + 1u;
  return kOk;
}

Error FSTDfsContextMapper::Create(OOCAllocator& mem, OOCAllocator& heap, FST* fst, uint32_t word,
                                  uint32_t expectedLabels, FSTDfsContextMapper** out) {
  return OOC_CreateObject(
      mem, out, [expectedLabels](FSTDfsContextMapper* m) { return m->Init(expectedLabels); }, heap,
      fst, word);
}

Error FSTDfsContextMapper::DiscoverState(FSTState*) { return kOk; }

Error FSTDfsContextMapper::CountLabel(int32_t label) {
  // Counts are indexed by label: epsilon (-2), the invalid label (-1) and any
  // other negative label would name an entry near 2^32.
  if (label < 0) return err_GenerateErrorArg("label");
  uint32_t l = static_cast<uint32_t>(label);
  if (l >= m_countSize) {
    if (l >= m_countCapacity) {
      uint32_t grown = vx_GrowCapacity(m_countCapacity, l + 1);
      VX_TRY(m_pHeap->ReallocArray(&m_pCounts, grown));
      m_countCapacity = grown;
    }
    // Entries between the old size and the new label start at zero: with size 5, label 9 clears
    // entries 5 to 9. As the label is not negative, l + 1 cannot wrap.
    std::memset(m_pCounts + m_countSize, 0, (l + 1 - m_countSize) * sizeof(uint32_t));
    m_countSize = l + 1;
  }
  ++m_pCounts[l];
  return kOk;
}

Error FSTDfsContextMapper::ExploreTreeArc(uint32_t, const FSTArc* arc) {
  return CountLabel(arc->input);
}

Error FSTDfsContextMapper::ExploreNonTreeArc(uint32_t, const FSTArc* arc) {
  return CountLabel(arc->input);
}

// Sorts label ids by the counts they index. It compares instead of subtracting, because an
// unsigned difference could wrap; equal counts compare as 0, which leaves their order to the sort.
int FSTDfsContextMapperCompare(const void* a, const void* b, void* context) {
  const auto* m = static_cast<const FSTDfsContextMapper*>(context);
  uint32_t ca = m->m_pCounts[*static_cast<const uint32_t*>(a)];
  uint32_t cb = m->m_pCounts[*static_cast<const uint32_t*>(b)];
  return ca < cb ? -1 : (ca > cb ? 1 : 0);
}

// Turns the counts into an order and gives them up: counts 5, 0, 2 yield labels 1, 2, 0, with
// unused labels in front. Afterwards Counts reports an empty table, and a second call with no
// counting in between empties the order.
Error FSTDfsContextMapper::SortByCount() {
  uint32_t n = m_countSize;
  if (m_orderCapacity < n) {
    uint32_t capacity = n < 8 ? 8 : n;
    VX_TRY(m_pHeap->ReallocArray(&m_pOrder, capacity));
    m_orderCapacity = capacity;
  }
  for (uint32_t i = 0; i < n; ++i) m_pOrder[i] = i;
  m_orderSize = n;
  vxstdlib_pqsort(m_pOrder, n, sizeof(uint32_t), FSTDfsContextMapperCompare, this);
  // Freed after the sort, since the comparison reads the counts.
  m_pHeap->Free(m_pCounts);
  m_pCounts = nullptr;
  m_countSize = m_countCapacity = 0;
  return kOk;
}

// ---- node marks

FSTFindNodeDfsContext::FSTFindNodeDfsContext(OOCAllocator& heap, FST* fst)
    : FSTDfsContext(heap, fst) {
  m_callTree = m_callNonTree = true;
}

FSTFindNodeDfsContext::~FSTFindNodeDfsContext() { m_pHeap->Free(m_pMarks); }

Error FSTFindNodeDfsContext::Create(OOCAllocator& mem, OOCAllocator& heap, FST* fst,
                                    FSTFindNodeDfsContext** out) {
  return OOC_NewObject(mem, out, heap, fst);
}

// The largest id is passed on without adding 1, which would wrap; CoverBytes then rejects it.
Error FSTFindNodeDfsContext::CoverMark(uint32_t id) {
  return CoverBytes(*m_pHeap, &m_pMarks, &m_markCapacity, &m_markSize, id,
                    vx_GrowCapacity(m_markCapacity, id == UINT32_MAX ? id : id + 1));
}

// May run after MarkTarget has already marked this state, so it adds to the byte instead of
// setting it. A state with two arcs out and three in ends as 0x82 and adds 3 to m_nodes: one for
// branching and one for each of the two counted arrivals.
Error FSTFindNodeDfsContext::DiscoverState(FSTState* state) {
  uint32_t id = state->stateId;
  VX_TRY(CoverMark(id));
  if (id > m_largest) m_largest = id;
  uint32_t n = state->nbrEpsilonArcs + state->nbrArcs;
  if (n > 1) {
    m_pMarks[id] |= 0x80;
    ++m_nodes;
  } else if (n == 0) {
    ++m_nodes;
  }
  // The mask 0x7E leaves out bits 0 and 7, so the test holds for counts 0 and 1 and fails from 2
  // on. This stops the count at 2 and keeps it from running into bit 7.
  if ((state->flagsWord & FSTFlagStateIsFinal) != 0 && (m_pMarks[id] & 0x7E) == 0) {
    ++m_pMarks[id];
    ++m_nodes;
  }
  return kOk;
}

// Marks the target without fetching it, so an id that has no state still gets a mark.
Error FSTFindNodeDfsContext::MarkTarget(const FSTArc* arc) {
  VX_TRY(CoverMark(arc->target));
  if ((m_pMarks[arc->target] & 0x7E) == 0) {
    ++m_pMarks[arc->target];
    ++m_nodes;
  }
  return kOk;
}

Error FSTFindNodeDfsContext::ExploreTreeArc(uint32_t, const FSTArc* arc) { return MarkTarget(arc); }
Error FSTFindNodeDfsContext::ExploreNonTreeArc(uint32_t, const FSTArc* arc) {
  return MarkTarget(arc);
}

// Both tables hold one byte per entry, so their capacities are already byte sizes.
uint32_t FSTFindNodeDfsContext::GetUsedMemory() const {
  return ColourCapacity() + m_markCapacity + static_cast<uint32_t>(sizeof(*this));
}

// ---- fan-out measure

namespace {
// Fixed-point factors (65536 = 1.0) indexed by the remaining budget 0 to 12.
const int32_t g_aStatesFrFix[13] = {8899,  10865, 13266, 16198, 19778, 24149, 29486,
                                    36002, 43959, 53674, 65536, 65536, 65536};
// A path end still to be followed. Its budget lies between 1 and 12, which keeps it a valid index
// into the factor table.
struct Pending {
  uint32_t state;
  int32_t budget;
};
}  // namespace

FSTAutoAccDfsContext::FSTAutoAccDfsContext(OOCAllocator& heap, FST* fst,
                                           const uint16_t* const* labelSequences,
                                           uint32_t labelCount)
    : FSTDfsContext(heap, fst), m_pLabelSequences(labelSequences), m_labelCount(labelCount) {
  m_callFinish = true;
}

Error FSTAutoAccDfsContext::Create(OOCAllocator& mem, OOCAllocator& heap, FST* fst,
                                   const uint16_t* const* labelSequences, uint32_t labelCount,
                                   FSTAutoAccDfsContext** out) {
  return OOC_NewObject(mem, out, heap, fst, labelSequences, labelCount);
}

Error FSTAutoAccDfsContext::DiscoverState(FSTState*) { return kOk; }

// Starts a separate walk from the finished state and ignores the colours, so a state reached by
// several paths adds a factor for each. An example: the start adds 65536, and one arc whose
// sequence has length 3 leaves budget 9 and adds 53674, giving 119210.
Error FSTAutoAccDfsContext::FinishState(uint32_t id) {
  uint32_t capacity = 8, size = 0;
  Pending* stack = nullptr;
  VX_TRY(m_pHeap->MallocArray(capacity, &stack));
  stack[size++] = Pending{id, 12};
  // The sum wraps like a 32-bit integer; the walk stops once it turns negative.
  uint32_t sum = 0;
  Error err;
  while (!err && size != 0) {
    Pending p = stack[--size];
    sum += static_cast<uint32_t>(g_aStatesFrFix[p.budget]);
    if (static_cast<int32_t>(sum) < 0) break;
    FSTState* s = nullptr;
    err = Fst()->FetchState(p.state, FSTQueryAny, &s);
    if (s == nullptr) continue;
    if (!err) {
      err = ForEachArc(s, [&](const FSTArc* arc) -> Error {
        // Self-loops and arcs with the invalid label add nothing and are not followed.
        if (arc->input == FSTInvalidLabelId || arc->target == p.state) return kOk;
        // Epsilon is itself negative, so it must be let through before the range test.
        if (arc->input != FSTEpsilonId &&
            (arc->input < 0 || static_cast<uint32_t>(arc->input) >= m_labelCount)) {
          return err_GenerateErrorDataF("Input label %d of state %u has no label sequence",
                                        static_cast<int>(arc->input), static_cast<unsigned>(p.state));
        }
        // An epsilon arc costs 1, any other arc the length of its label's sequence.
        int32_t budget = arc->input == FSTEpsilonId
                             ? p.budget - 1
                             : p.budget - static_cast<int32_t>(m_pLabelSequences[arc->input][0]);
        // A path that uses up the budget exactly is dropped too, without adding a factor.
        if (budget <= 0) return kOk;
        if (size == capacity) {
          uint32_t grown = vx_GrowCapacity(capacity, size + 1);
          VX_TRY(m_pHeap->ReallocArray(&stack, grown));
          capacity = grown;
        }
        stack[size++] = Pending{arc->target, budget};
        return kOk;
      });
    }
    err_KeepFirst(err, FST::ReturnStateFn(s));
  }
  // Reached on errors as well, which is why the error is passed on after this line.
  m_pHeap->Free(stack);
  VX_TRY(err);
  int32_t total = static_cast<int32_t>(sum);
  // A sum that turned negative cannot exceed m_largestSum, which starts at 0, so such a state
  // leaves the result unchanged.
  if (total > m_largestSum) {
    m_largestSum = total;
    // The sum 119210 shifts down to 3 and gives 138, which is raised to the minimum of 250. The
    // minimum is exceeded from a sum of 116 * 32768 on.
    int32_t r = (total >> 15) + 135;
    m_result = static_cast<uint32_t>(r > 250 ? r : 250);
  }
  return kOk;
}

// ---- reference stack

FSTStack::~FSTStack() {
  while (m_size != 0) m_ppEntries[--m_size]->DecRefCount();
  m_pHeap->Free(m_ppEntries);
}

Error FSTStack::Create(OOCAllocator& mem, OOCAllocator& heap, FSTStack** out) {
  return OOC_NewObject(mem, out, heap);
}

// If growing fails, the object is not stored and its reference is not released here.
Error FSTStack::Push(RefCounted* object) {
  if (object == nullptr) return kOk;
  if (m_size == m_capacity) {
    uint32_t grown = vx_GrowCapacity(m_capacity, m_size + 1);
    VX_TRY(m_pHeap->ReallocArray(&m_ppEntries, grown));
    m_capacity = grown;
  }
  m_ppEntries[m_size++] = object;
  return kOk;
}

RefCounted* FSTStack::Pop() { return m_size != 0 ? m_ppEntries[--m_size] : nullptr; }

}  // namespace orvex
