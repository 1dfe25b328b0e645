/*
 * Manages the arc storage of FST states and the slow paths of their pool. Reserve sizes the
 * blocks, whose capacity word sits just before the first arc, so allocating and freeing work on
 * the address one word below the arc pointer. The pool bit in flagsWord says which member of the
 * owner union is valid, and through it which heap serves the blocks. A pooled state outside the
 * free list holds a reference on its pool, which keeps that heap reachable.
 */
#include "fst/fst_state.h"

#include <cstring>

#include "platform/text/vxstdlib.h"

namespace orvex {

// The count in the low bits starts at 1, for the creator. With a pool, the heap argument is
// ignored.
FSTState::FSTState(OOCAllocator* heap, FSTStatePool* pool)
    : flagsWord(pool != nullptr ? (FSTStatePoolBit | 1u) : 1u) {
  if (pool != nullptr) {
    m_owner.pool = pool;
    pool->IncRefCount();
  } else {
    m_owner.heap = heap;
  }
}

FSTState::~FSTState() {
  // The heap may be reached through the pool, so the blocks are freed before the pool reference is
  // dropped.
  OOCAllocator& heap = Heap();
  if (epsilonArcs != nullptr) heap.Free(reinterpret_cast<uint32_t*>(epsilonArcs) - 1);
  if (arcs != nullptr) heap.Free(reinterpret_cast<uint32_t*>(arcs) - 1);
  // A pool that destroys its own free states hands them to its heap first.
  if (InPool()) m_owner.pool->DecRefCount();
}


Error FSTState::Create(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool, FSTState** out) {
  return OOC_NewObject(mem, out, &heap, pool);
}

// An empty array asked to hold 1 arc gets room for 6. The clip to MaxBlockArcs can't cut below n +
// 5 as long as n is at most MaxBlockArcs - 5.
uint32_t FSTState::GrownCapacity(uint32_t capacity, uint32_t n) {
  const uint32_t room = n + 5;
  if (capacity == 0) return room;
  const uint32_t grown = vx_GrowCapacity(capacity, room);
  return grown < MaxBlockArcs ? grown : MaxBlockArcs;
}

Error FSTState::Reserve(FSTArc** array, uint32_t n) {
  const uint32_t old = BlockCapacity(*array);
  // The null test matters for n = 0: an array without a block still gets one, with room for 5
  // arcs.
  if (*array != nullptr && old >= n) return kOk;
  if (n > MaxBlockArcs - 5) return err_GenerateErrorResource();
  const uint32_t capacity = GrownCapacity(old, n);
  void* block = *array != nullptr ? reinterpret_cast<uint32_t*>(*array) - 1 : nullptr;
  void* grown = nullptr;
  // The array pointer is replaced only after success, so a failure leaves the old block in use.
  VX_TRY(Heap().Realloc(block, sizeof(uint32_t) + static_cast<size_t>(capacity) * sizeof(FSTArc),
                          &grown));
  uint32_t* words = static_cast<uint32_t*>(grown);
  words[0] = capacity;
  *array = reinterpret_cast<FSTArc*>(words + 1);
  return kOk;
}

Error FSTState::ReserveArcsInternal(uint32_t n, FSTArc** out) {
  VX_TRY(Reserve(&arcs, n));
  if (out != nullptr) *out = arcs;
  return kOk;
}

Error FSTState::ReserveEpsilonArcsInternal(uint32_t n, FSTArc** out) {
  VX_TRY(Reserve(&epsilonArcs, n));
  if (out != nullptr) *out = epsilonArcs;
  return kOk;
}

// With a single kind the caller picks the array and input labels aren't checked; the mixed kind
// sorts arcs by label. newArcs must not point into the array being extended, since Reserve may
// move it before the arcs are read.
Error FSTState::AddArcs(uint32_t kind, const FSTArc* newArcs, uint32_t n) {
  if (kind == FSTArcsRegular || kind == FSTArcsEpsilon) {
    FSTArc** array = kind == FSTArcsRegular ? &arcs : &epsilonArcs;
    uint32_t* count = kind == FSTArcsRegular ? &nbrArcs : &nbrEpsilonArcs;
    if (n != 0) {
      if (BlockCapacity(*array) < *count + n) VX_TRY(Reserve(array, *count + n));
      // One arc at a time is the common case of building: a plain store.
      if (n == 1)
        (*array)[*count] = *newArcs;
      else
        std::memcpy(*array + *count, newArcs, static_cast<size_t>(n) * sizeof(FSTArc));
      *count += n;
    }
    if (kind == FSTArcsEpsilon) flagsWord |= FSTFlagStateHasEpsilon;
    return kOk;
  }
  // Counting the epsilon arcs first lets both arrays be reserved before an arc is stored, so a
  // failure adds none. Of 5 arcs with 2 epsilons, room is made for 2 and 3.
  uint32_t eps = 0;
  for (uint32_t i = 0; i < n; ++i) eps += newArcs[i].input == FSTEpsilonId ? 1 : 0;
  if (eps != 0 && BlockCapacity(epsilonArcs) < nbrEpsilonArcs + eps)
    VX_TRY(Reserve(&epsilonArcs, nbrEpsilonArcs + eps));
  if (n - eps != 0 && BlockCapacity(arcs) < nbrArcs + (n - eps))
    VX_TRY(Reserve(&arcs, nbrArcs + (n - eps)));
  for (uint32_t i = 0; i < n; ++i) {
    if (newArcs[i].input == FSTEpsilonId)
      epsilonArcs[nbrEpsilonArcs++] = newArcs[i];
    else
      arcs[nbrArcs++] = newArcs[i];
  }
  return kOk;
}

// The indexes must be ascending, distinct and below the array's count: one pass matches them in
// order, and the new block has room for exactly the arcs left. The old block is freed only after
// the copy, so a failed allocation changes nothing. When no arc is left, the array has no block.
Error FSTState::RemoveArcs(uint32_t kind, const uint32_t* indexes, uint32_t n) {
  if (n == 0 || indexes == nullptr) return kOk;
  FSTArc** array = kind == FSTArcsEpsilon ? &epsilonArcs : &arcs;
  uint32_t* count = kind == FSTArcsEpsilon ? &nbrEpsilonArcs : &nbrArcs;
  uint32_t left = *count - n;
  FSTArc* kept = nullptr;
  if (left != 0) {
    uint32_t* words = nullptr;
    OOCAllocator& heap = Heap();
    VX_TRY(heap.MallocArray(1u + static_cast<size_t>(left) * (sizeof(FSTArc) / sizeof(uint32_t)), &words));
    words[0] = left;
    kept = reinterpret_cast<FSTArc*>(words + 1);
    uint32_t next = 0, j = 0;
    for (uint32_t i = 0; i < *count; ++i) {
      if (next < n && indexes[next] == i) {
        ++next;
        continue;
      }
      kept[j++] = (*array)[i];
    }
  }
  Heap().Free(reinterpret_cast<uint32_t*>(*array) - 1);
  *array = kept;
  *count = left;
  if (kind == FSTArcsEpsilon && left == 0) flagsWord &= ~FSTFlagStateHasEpsilon;
  return kOk;
}

// Both reservations come first, so on failure the flags, id, weight and counts are unchanged. The
// pool bit and owner stay this state's own, and its reference count restarts at 1.
Error FSTState::Copy(const FSTState& source) {
  if (source.nbrEpsilonArcs != 0 && EpsilonArcCapacity() < source.nbrEpsilonArcs)
    VX_TRY(Reserve(&epsilonArcs, source.nbrEpsilonArcs));
  if (source.nbrArcs != 0 && ArcCapacity() < source.nbrArcs) VX_TRY(Reserve(&arcs, source.nbrArcs));
  flagsWord = (flagsWord & FSTStatePoolBit) | 1u | source.Flags();
  stateId = source.stateId;
  finalWeight = source.finalWeight;
  if (source.nbrEpsilonArcs != 0)
    std::memcpy(epsilonArcs, source.epsilonArcs, source.nbrEpsilonArcs * sizeof(FSTArc));
  if (source.nbrArcs != 0) std::memcpy(arcs, source.arcs, source.nbrArcs * sizeof(FSTArc));
  nbrEpsilonArcs = source.nbrEpsilonArcs;
  nbrArcs = source.nbrArcs;
  return kOk;
}

// The array is separate from the state's blocks, so sorting leaves their order alone; the caller
// must free it from the state's heap. If allocation fails, count is already set but out is null.
Error FSTState::FetchSortedArcs(int (*compare)(const void*, const void*), FSTArc** out,
                                uint32_t* count) const {
  *count = nbrEpsilonArcs + nbrArcs;
  *out = nullptr;
  if (*count == 0) return kOk;
  FSTArc* all = nullptr;
  VX_TRY(Heap().MallocArray(*count, &all));
  if (nbrEpsilonArcs != 0) std::memcpy(all, epsilonArcs, nbrEpsilonArcs * sizeof(FSTArc));
  if (nbrArcs != 0) std::memcpy(all + nbrEpsilonArcs, arcs, nbrArcs * sizeof(FSTArc));
  vxstdlib_qsort(all, *count, sizeof(FSTArc), compare);
  *out = all;
  return kOk;
}

Error FSTStatePool::Create(OOCAllocator& mem, OOCAllocator& heap, uint32_t maximum,
                           FSTStatePool** out) {
  return OOC_NewObject(mem, out, &mem, &heap, maximum);
}

FSTStatePool::~FSTStatePool() {
  while (m_pFree != nullptr) {
    FSTState* s = m_pFree;
    // The link shares its storage with the heap pointer written below, so it has to be read first.
    m_pFree = s->m_owner.nextFree;
    --m_freeCount;
    // A free state holds no pool reference: it leaves as a heap state, so
    // that its destructor frees its blocks and releases none.
    s->flagsWord &= ~FSTStatePoolBit;
    s->m_owner.heap = m_pHeap;
    (void)OOC_PlacementDeleteObject(*m_pHeap, s);
  }
}

// The new state's constructor takes the pool reference that PopFSTState takes itself when it
// reuses a free state.
Error FSTStatePool::PopNewState(FSTState** out) { return FSTState::Create(*m_pHeap, *m_pHeap, this, out); }

Error FSTStatePool::DestroyState(FSTState* state) {
  // The heap is fetched up front because deleting the state may drop the last pool reference and
  // destroy this pool.
  OOCAllocator& heap = *m_pHeap;
  return OOC_PlacementDeleteObject(heap, state);
}

}  // namespace orvex
