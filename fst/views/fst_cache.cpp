/*
 * Keeps recently used states of a source FST so that repeated fetches need not reach it. An entry
 * lies in two structures at once: a bucket chain chosen by state id, for lookup, and a doubly
 * linked list from newest to oldest, for eviction. Fetches try HasState first, then the source,
 * and pass what they get to InsertState, which evicts the oldest entry when full. The cache owns
 * one reference per cached state; prefetched states carry a second one, so they survive eviction
 * and are put back by Reset.
 */
#include "fst/views/fst_cache.h"

#include "fst/fst_traverse.h"

namespace orvex {

namespace {
// Ends the bucket chains, the recency list and the free list. Links are indexes, so they stay
// valid when the entry array is reallocated.
constexpr uint32_t kNone = FSTNoStateId;
}  // namespace

FSTCache::FSTCache(OOCAllocator* mem, OOCAllocator* heap, FST* source, uint32_t capacity,
                   uint32_t prefetch)
    : FSTView(mem, heap, source), m_capacity(capacity), m_prefetch(prefetch) {
  m_classId = FSTClassCache;
  m_type = source->GetType();
  m_properties = source->GetProperties();
}

Error FSTCache::Create(OOCAllocator& mem, OOCAllocator& heap, FST* source, uint32_t capacity,
                       uint32_t prefetch, FSTCache** out) {
  return FSTView_Create(mem, out, [prefetch](FSTCache* c) { return c->Setup(prefetch); }, &heap,
                        source, capacity, prefetch);
}

Error FSTCache::AllocateTables(uint32_t capacity, uint32_t** buckets, Entry** entries) {
  // Capacity 0 keeps one empty bucket so that a bucket is always defined.
  uint32_t count = capacity != 0 ? capacity : 1;
  *buckets = nullptr;
  *entries = nullptr;
  VX_TRY(m_pHeap->MallocArray(count, buckets));
  for (uint32_t b = 0; b < count; ++b) (*buckets)[b] = kNone;
  if (capacity != 0) {
    Error err = m_pHeap->MallocArray(capacity, entries);
    // The caller ends up with both tables or neither.
    if (err) {
      m_pHeap->Free(*buckets);
      *buckets = nullptr;
      return err;
    }
  }
  return kOk;
}

Error FSTCache::Setup(uint32_t prefetch) {
  VX_TRY(AllocateTables(m_capacity, &m_pBuckets, &m_pEntries));
  m_bucketCount = m_capacity != 0 ? m_capacity : 1;
  m_entryCapacity = m_capacity;
  // prefetch acts as a switch here: the number of states is bounded by the capacity. They are only
  // collected at this point, and the closing Reset puts them into the cache, so the tables must
  // exist by then.
  if (prefetch != 0 && m_capacity != 0) VX_TRY(Prefetch());
  m_pPool->SetMaximum(m_capacity + FSTCachePoolSlack);
  return Reset();
}

Error FSTCache::Prefetch() {
  uint32_t* ids = nullptr;
  VX_TRY(m_pHeap->MallocArray(m_capacity, &ids));
  FSTCountBfsContext bfs(*m_pHeap, m_pSource);
  Error err = bfs.BfsPartial(ids, m_capacity);
  uint32_t found = bfs.counters.value[FSTCountStates];
  // At least one slot is requested, so an empty result does not ask for a zero-sized array.
  if (!err) err = m_pHeap->MallocArray(found != 0 ? found : 1, &m_ppKept);
  for (uint32_t i = 0; !err && i < found; ++i) {
    FSTState* s = nullptr;
    err = m_pSource->FetchState(ids[i], FSTQueryAny, &s);
    // The count grows with each state received, so after a failure partway the destructor returns
    // exactly those already held.
    if (s != nullptr) m_ppKept[m_keptCount++] = s;
  }
  m_pHeap->Free(ids);
  return err;
}

FSTCache::~FSTCache() {
  // The pool's maximum is lowered before the states go back to it. Errors are dropped below
  // because a destructor cannot report them.
  if (m_pPool != nullptr) m_pPool->SetMaximum(FSTCachePoolSlack);
  (void)EmptyEntries();
  for (uint32_t i = 0; i < m_keptCount; ++i) (void)ReturnStateFn(m_ppKept[i]);
  m_pHeap->Free(m_ppKept);
  m_pHeap->Free(m_pEntries);
  m_pHeap->Free(m_pBuckets);
}

// Takes an entry out of the recency list but not out of its bucket chain. With 7, 4, 2 from newest
// to oldest, unlinking 4 joins 7 and 2. The entry's own links stay stale until MakeNewest sets
// them.
void FSTCache::Unlink(uint32_t e) {
  Entry& entry = m_pEntries[e];
  if (entry.older != kNone)
    m_pEntries[entry.older].newer = entry.newer;
  else
    m_oldest = entry.newer;
  if (entry.newer != kNone)
    m_pEntries[entry.newer].older = entry.older;
  else
    m_newest = entry.older;
}

// The entry must not be in the list already. In an empty list it becomes the oldest as well.
void FSTCache::MakeNewest(uint32_t e) {
  Entry& entry = m_pEntries[e];
  entry.newer = kNone;
  entry.older = m_newest;
  if (m_newest != kNone) m_pEntries[m_newest].newer = e;
  m_newest = e;
  if (m_oldest == kNone) m_oldest = e;
}

// A hit counts as a use and moves the entry to the front. With 8 buckets, ids 3 and 11 share
// bucket 3, so the id is compared along the chain. The returned entry may be reused by the next
// InsertState.
FSTCache::Entry* FSTCache::HasState(uint32_t id) {
  if (m_capacity == 0) return nullptr;
  for (uint32_t e = m_pBuckets[id % m_bucketCount]; e != kNone; e = m_pEntries[e].next) {
    if (m_pEntries[e].state->stateId != id) continue;
    if (e != m_newest) {
      Unlink(e);
      MakeNewest(e);
    }
    return &m_pEntries[e];
  }
  return nullptr;
}

// On success the cache takes over the caller's reference; on error the caller keeps it. The
// capacity must not be 0, since the full branch would then find no oldest entry. That branch does
// not look for duplicates, so the state must have missed in HasState before.
Error FSTCache::InsertState(FSTState* state) {
  uint32_t e;
  if (m_cached == m_capacity) {
    // Full: the least recently used entry is reused for the new state.
    e = m_oldest;
    Entry& old = m_pEntries[e];
    // Walks to the link that holds e, so the head and the middle of a chain are handled alike.
    // This comes before the state is returned, because its id selects the bucket.
    uint32_t* link = &m_pBuckets[old.state->stateId % m_bucketCount];
    while (*link != e) link = &m_pEntries[*link].next;
    *link = old.next;
    Unlink(e);
    Error err = ReturnStateFn(old.state);
    // The entry has left both lists by now, so it no longer counts, whether or not returning its
    // state failed.
    --m_cached;
    if (err) {
      // The entry is free again; the new state stays with the caller.
      old.next = m_firstFree;
      m_firstFree = e;
      return err;
    }
  } else {
    Entry* same = nullptr;
    for (uint32_t k = m_pBuckets[state->stateId % m_bucketCount]; k != kNone; k = m_pEntries[k].next)
      if (m_pEntries[k].state->stateId == state->stateId) same = &m_pEntries[k];
    if (same != nullptr) {
      // Already cached: the cache keeps its own state and gives this one back.
      uint32_t k = static_cast<uint32_t>(same - m_pEntries);
      if (k != m_newest) {
        Unlink(k);
        MakeNewest(k);
      }
      return ReturnStateFn(state);
    }
    // Entries freed by a failed eviction are used before untouched ones at the end of the array.
    if (m_firstFree != kNone) {
      e = m_firstFree;
      m_firstFree = m_pEntries[e].next;
    } else {
      if (m_entryCount == m_entryCapacity) {
        uint32_t grown = vx_GrowCapacity(m_entryCapacity, m_entryCount + 1);
        VX_TRY(m_pHeap->ReallocArray(&m_pEntries, grown));
        m_entryCapacity = grown;
      }
      e = m_entryCount++;
    }
  }
  Entry& entry = m_pEntries[e];
  entry.state = state;
  uint32_t& head = m_pBuckets[state->stateId % m_bucketCount];
  entry.next = head;
  head = e;
  MakeNewest(e);
  ++m_cached;
  return kOk;
}

Error FSTCache::FetchState(uint32_t id, uint32_t query, FSTState** state) {
  *state = nullptr;
  if (Entry* hit = HasState(id)) {
    // A cached state that fails the query gives a null state and no error, and the source is not
    // asked.
    if (FST_CheckQuery(hit->state->flagsWord, query)) {
      hit->state->AddRef();
      *state = hit->state;
    }
    return kOk;
  }
  FSTState* s = nullptr;
  VX_TRY(FSTFetchOrNone(m_pSource, id, query, &s));
  if (s == nullptr) return kOk;
  if (m_capacity != 0) {
    // The cache takes over the source's reference and hands out one more;
    // when it cannot keep the state, the caller still receives it.
    s->AddRef();
    // The decrement undoes the AddRef above, as the reference count is part of flagsWord. The
    // insertion error itself is dropped.
    if (InsertState(s)) --s->flagsWord;
  }
  *state = s;
  return kOk;
}

// Sets own when the caller must return the state, which is the case when the cache does not hold
// it. Otherwise the state is borrowed and must be read before another insertion can evict it.
// Unlike FetchState, an absent state is an error.
Error FSTCache::StateFor(uint32_t id, FSTState** state, bool* own) {
  *own = false;
  if (Entry* hit = HasState(id)) {
    *state = hit->state;
    return kOk;
  }
  FSTState* s = nullptr;
  VX_TRY(FSTFetchOrNone(m_pSource, id, FSTQueryAny, &s));
  if (s == nullptr) return err_GenerateErrorArg("id");
  *state = s;
  if (m_capacity == 0 || InsertState(s)) *own = true;
  return kOk;
}

Error FSTCache::GetStateFlags(uint32_t id, uint32_t* flags) {
  FSTState* s = nullptr;
  bool own = false;
  VX_TRY(StateFor(id, &s, &own));
  *flags = s->Flags();
  return own ? ReturnStateFn(s) : kOk;
}

Error FSTCache::GetFinalStateWeight(uint32_t id, FSTWeight* weight) {
  FSTState* s = nullptr;
  bool own = false;
  VX_TRY(StateFor(id, &s, &own));
  *weight = s->finalWeight;
  return own ? ReturnStateFn(s) : kOk;
}

Error FSTCache::EmptyEntries() {
  Error err;
  // An error does not stop the loop, so the remaining states are still given back; the first error
  // is reported.
  for (uint32_t e = m_newest; e != kNone; e = m_pEntries[e].older)
    err_KeepFirst(err, ReturnStateFn(m_pEntries[e].state));
  for (uint32_t b = 0; b < m_bucketCount; ++b) m_pBuckets[b] = kNone;
  m_entryCount = 0;
  m_cached = 0;
  m_firstFree = m_newest = m_oldest = kNone;
  return err;
}

Error FSTCache::Reset() {
  Error err = EmptyEntries();
  // The kept list holds its own reference, so the cache gets an additional one. States go in by
  // list order, which makes the last one the newest and the first one the first to be evicted.
  for (uint32_t i = 0; i < m_keptCount && i < m_capacity; ++i) {
    m_ppKept[i]->AddRef();
    Error e = InsertState(m_ppKept[i]);
    if (e) --m_ppKept[i]->flagsWord;
    err_KeepFirst(err, e);
  }
  err_KeepFirst(err, m_pSource->Reset());
  return err;
}

Error FSTCache::Resize(uint32_t capacity) {
  if (capacity != m_capacity) {
    // The new tables are made first, so a failure leaves the cache as it was.
    uint32_t* buckets = nullptr;
    Entry* entries = nullptr;
    VX_TRY(AllocateTables(capacity, &buckets, &entries));
    m_pPool->SetMaximum(capacity + FSTCachePoolSlack);
    // Must run while the old tables and bucket count are still in place, since it walks them.
    Error err = EmptyEntries();
    m_pHeap->Free(m_pBuckets);
    m_pHeap->Free(m_pEntries);
    m_pBuckets = buckets;
    m_pEntries = entries;
    m_bucketCount = capacity != 0 ? capacity : 1;
    m_entryCapacity = capacity;
    // Shrinking from 8 to 3 with 5 kept states gives back those at 3 and 4. Growing does not
    // prefetch more.
    for (uint32_t i = capacity; i < m_keptCount; ++i) err_KeepFirst(err, ReturnStateFn(m_ppKept[i]));
    if (m_keptCount > capacity) m_keptCount = capacity;
    if (capacity == 0) {
      m_pHeap->Free(m_ppKept);
      m_ppKept = nullptr;
    }
    m_capacity = capacity;
    // Reported after all members describe the new size, so the cache is consistent on this path
    // too, though Reset is skipped.
    VX_TRY(err);
  }
  return Reset();
}

FSTMemoryInfo FSTCache::GetMemoryInfo() {
  uint64_t memory = sizeof(FSTCache) + sizeof(uint32_t) * static_cast<uint64_t>(m_bucketCount) +
                    sizeof(Entry) * static_cast<uint64_t>(m_entryCapacity);
  if (m_ppKept != nullptr) memory += sizeof(FSTState*) * static_cast<uint64_t>(m_keptCount);
  auto stateBytes = [](const FSTState* s) {
    uint32_t capacity = s->arcs != nullptr ? s->ArcCapacity() : s->EpsilonArcCapacity();
    return static_cast<uint64_t>(sizeof(FSTState)) + sizeof(FSTArc) * static_cast<uint64_t>(capacity);
  };
  // States count as external memory along with the source; the first figure covers the cache's own
  // tables.
  uint64_t external = SourceMemory();
  for (uint32_t i = 0; i < m_keptCount; ++i) external += stateBytes(m_ppKept[i]);
  for (uint32_t e = m_newest; e != kNone; e = m_pEntries[e].older) external += stateBytes(m_pEntries[e].state);
  auto clamp = [](uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v); };
  return FSTMemoryInfo{clamp(memory), clamp(external)};
}

// Returns the number of cached states even when it exceeds room: with 5 cached and room 3, the 3
// newest ids are written and 5 is returned. The order itself is not changed.
uint32_t FSTCache::RecencyOrder(uint32_t* ids, uint32_t room) const {
  uint32_t n = 0;
  for (uint32_t e = m_newest; e != kNone; e = m_pEntries[e].older, ++n)
    if (n < room) ids[n] = m_pEntries[e].state->stateId;
  return n;
}

}  // namespace orvex
