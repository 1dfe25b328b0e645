// Decoded FST states and the pools that recycle them. A state keeps its
// epsilon arcs (input -2) and its other arcs in two blocks, each a u32
// capacity followed by the arcs; pooled states keep their blocks while they
// rest in the free list, so a warm pool serves fetches without allocating.
#ifndef ORVEX_FST_FST_STATE_H
#define ORVEX_FST_FST_STATE_H

#include <cstdint>

#include "fst/fst.h"

namespace orvex {

// Kinds of FSTState::AddArcs and RemoveArcs.
constexpr uint32_t FSTArcsMixed = 1;     // each arc by its input label
constexpr uint32_t FSTArcsEpsilon = 2;   // the epsilon-arc array
constexpr uint32_t FSTArcsRegular = 4;   // the arc array

// Flags word layout: state flags in bits 31-28, pool bit 27, count 26-0.
constexpr uint32_t FSTStatePoolBit = 0x08000000u;
constexpr uint32_t FSTStateRefMask = 0x07FFFFFFu;

// States whose blocks grew beyond this many arcs are not kept in a free list.
constexpr uint32_t FSTStatePoolMaxKeptArcs = 50;

class FSTState : public Object {
 public:
  // With a pool the state takes a reference on it and allocates its blocks
  // from the pool's heap; without, from heap.
  FSTState(OOCAllocator* heap, FSTStatePool* pool);
  ~FSTState() override;

  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool, FSTState** out);

  uint32_t Flags() const { return flagsWord & FSTStateFlagsMask; }
  uint32_t RefCount() const { return flagsWord & FSTStateRefMask; }
  bool InPool() const { return (flagsWord & FSTStatePoolBit) != 0; }
  FSTStatePool* Pool() const { return InPool() ? m_owner.pool : nullptr; }
  OOCAllocator& Heap() const;
  void AddRef() { ++flagsWord; }
  uint32_t ArcCapacity() const { return BlockCapacity(arcs); }
  uint32_t EpsilonArcCapacity() const { return BlockCapacity(epsilonArcs); }

  // Clears flags, id, weight and counts; keeps pool bit, count and blocks.
  void Clean() {
    flagsWord &= FSTStatePoolBit | FSTStateRefMask;
    stateId = 0;
    finalWeight = 0;
    nbrEpsilonArcs = 0;
    nbrArcs = 0;
  }
  // Room for at least n arcs in the array. A new block has room for n + 5;
  // a block that grows gets at least that and grows by the common rule
  // (GrownCapacity), so that adding arcs one by one copies them a few
  // times, not once per five arcs. On failure the old block stays.
  Error ReserveArcsInternal(uint32_t n, FSTArc** out = nullptr);
  Error ReserveEpsilonArcsInternal(uint32_t n, FSTArc** out = nullptr);
  Error AddArcs(uint32_t kind, const FSTArc* newArcs, uint32_t n);
  Error RemoveArcs(uint32_t kind, const uint32_t* indexes, uint32_t n);
  Error Copy(const FSTState& source);
  // The most arcs a block holds: its capacity word and arcs fit in 32 bits.
  static constexpr uint32_t MaxBlockArcs = (UINT32_MAX - 4) / sizeof(FSTArc);
  // The capacity an array of `capacity` arcs (0: none) is given when it must
  // hold n (at most MaxBlockArcs - 5).
  static uint32_t GrownCapacity(uint32_t capacity, uint32_t n);
  // All arcs (epsilon arcs first) in one array from the state's heap, sorted
  // with compare; none when the state has no arcs.
  Error FetchSortedArcs(int (*compare)(const void*, const void*), FSTArc** out, uint32_t* count) const;

  // Public record: consumers read these directly on hot paths. The counts
  // sit together so that the record packs into 56 bytes on 64-bit targets.
  uint32_t flagsWord;
  uint32_t stateId = 0;
  FSTWeight finalWeight = 0;
  uint32_t nbrEpsilonArcs = 0;
  uint32_t nbrArcs = 0;
  FSTArc* epsilonArcs = nullptr;
  FSTArc* arcs = nullptr;

 private:
  friend class FSTStatePool;
  // The capacity word sits just before the first arc of a block.
  static uint32_t BlockCapacity(const FSTArc* a) {
    return a == nullptr ? 0 : *(reinterpret_cast<const uint32_t*>(a) - 1);
  }
  Error Reserve(FSTArc** array, uint32_t n);

  // One owner word: the pool while the pool bit is set, else the heap. A
  // state resting in its pool's free list needs no owner (the list is the
  // pool's own), so the word links to the next free state meanwhile.
  union Owner {
    FSTStatePool* pool;
    OOCAllocator* heap;
    FSTState* nextFree;
  } m_owner;
};

// Bounded free list of states. Its count is 1 for its creator, plus one for
// each FST using it, plus one for each of its states that is out of the list.
class FSTStatePool : public RefCounted {
 public:
  FSTStatePool(OOCAllocator* mem, OOCAllocator* heap, uint32_t maximum)
      : RefCounted(mem), m_pHeap(heap), m_maximum(maximum) {}
  ~FSTStatePool() override;

  static Error Create(OOCAllocator& mem, OOCAllocator& heap, uint32_t maximum, FSTStatePool** out);

  // Takes a free state or makes a new one. Inline for the common case of a
  // free state at hand.
  Error PopFSTState(FSTState** out) {
    FSTState* s = m_pFree;
    if (s == nullptr) return PopNewState(out);
    m_pFree = s->m_owner.nextFree;
    s->m_owner.pool = this;
    --m_freeCount;
    s->Clean();
    IncRefCount();
    *out = s;
    return kOk;
  }
  // Takes back a state of this pool whose count is 1: kept while the pool
  // has room and its arrays are small, destroyed otherwise.
  Error PushFSTState(FSTState* state) {
    if (m_freeCount >= m_maximum || state->EpsilonArcCapacity() > FSTStatePoolMaxKeptArcs ||
        state->ArcCapacity() > FSTStatePoolMaxKeptArcs)
      return DestroyState(state);
    state->stateId = 0;
    state->m_owner.nextFree = m_pFree;
    m_pFree = state;
    ++m_freeCount;
    // May be the last reference: the pool then destroys its free states too.
    DecRefCount();
    return kOk;
  }

  OOCAllocator& Heap() const { return *m_pHeap; }
  uint32_t Maximum() const { return m_maximum; }
  uint32_t FreeCount() const { return m_freeCount; }
  void SetMaximum(uint32_t maximum) { m_maximum = maximum; }

 private:
  Error PopNewState(FSTState** out);
  Error DestroyState(FSTState* state);

  OOCAllocator* m_pHeap;
  FSTState* m_pFree = nullptr;
  uint32_t m_maximum;
  uint32_t m_freeCount = 0;
};

inline OOCAllocator& FSTState::Heap() const {
  return InPool() ? m_owner.pool->Heap() : *m_owner.heap;
}

inline Error FST::ReturnStateFn(FSTState* state) {
  uint32_t count = state->RefCount();
  if (count == 0) return FSTErrorStateNotReferenced;
  if (count != 1 || !state->InPool()) {
    --state->flagsWord;
    return kOk;
  }
  return state->Pool()->PushFSTState(state);
}

}  // namespace orvex

#endif
