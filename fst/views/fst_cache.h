// FSTCache: a view that keeps the most recently fetched states of its
// source, replacing the least recently used one when full, and can keep the
// first states of the source in breadth-first order (prefetched at
// construction) loaded again after every Reset. Lookups, insertions and
// evictions are constant time: as many hash buckets as the capacity and a
// doubly linked recency list threaded through a fixed entry array.
#ifndef ORVEX_FST_VIEWS_FST_CACHE_H
#define ORVEX_FST_VIEWS_FST_CACHE_H

#include <cstdint>

#include "fst/views/fst_view.h"

namespace orvex {

// Free states a pool keeps beyond the cache capacity, and once no cache uses it.
constexpr uint32_t FSTCachePoolSlack = 10;

class FSTCache : public FSTView {
 public:
  FSTCache(OOCAllocator* mem, OOCAllocator* heap, FST* source, uint32_t capacity, uint32_t prefetch);
  ~FSTCache() override;

  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FST* source, uint32_t capacity,
                      uint32_t prefetch, FSTCache** out);

  // Changes the capacity (0 turns caching off), then resets.
  Error Resize(uint32_t capacity);

  Error GetStateFlags(uint32_t id, uint32_t* flags) override;
  Error GetFinalStateWeight(uint32_t id, FSTWeight* weight) override;
  Error FillBuffer(uint8_t* buffer, uint32_t* size) override { return m_pSource->FillBuffer(buffer, size); }
  FSTMemoryInfo GetMemoryInfo() override;
  Error Reset() override;
  Error FetchState(uint32_t id, uint32_t query, FSTState** state) override;
  Error GetMaxBranchFactor(uint32_t* count) override { return m_pSource->GetMaxBranchFactor(count); }

  // The prefetch-and-keep switch: given at construction, where a non-zero
  // one prefetches the kept states; an owner may set it afterwards to
  // record how the cache is to be used (the kept states stay as they are).
  void SetPrefetchAndKeep(uint32_t prefetch) { m_prefetch = prefetch; }
  uint32_t PrefetchAndKeep() const { return m_prefetch; }

  uint32_t Capacity() const { return m_capacity; }
  uint32_t CachedCount() const { return m_cached; }
  uint32_t KeptCount() const { return m_keptCount; }
  FSTState* KeptState(uint32_t i) const { return m_ppKept[i]; }
  // Cached state ids from the most to the least recently used.
  uint32_t RecencyOrder(uint32_t* ids, uint32_t room) const;

 private:
  struct Entry {
    FSTState* state;  // the cache holds one reference
    uint32_t older;   // next older entry
    uint32_t newer;   // next newer entry
    uint32_t next;    // next entry of the same bucket
  };

  Error Setup(uint32_t prefetch);
  Error Prefetch();
  // The entry of a cached id, moved to the most recently used end, or none.
  Entry* HasState(uint32_t id);
  // Adds a state whose reference the cache takes over.
  Error InsertState(FSTState* state);
  // Looks up or fetches (query 8) and caches; with capacity 0 the caller
  // gets the fetched state to give back (*own set).
  Error StateFor(uint32_t id, FSTState** state, bool* own);
  void Unlink(uint32_t e);
  void MakeNewest(uint32_t e);
  Error EmptyEntries();
  Error AllocateTables(uint32_t capacity, uint32_t** buckets, Entry** entries);

  uint32_t m_bucketCount = 0;
  uint32_t* m_pBuckets = nullptr;
  uint32_t m_entryCapacity = 0;
  uint32_t m_entryCount = 0;
  Entry* m_pEntries = nullptr;
  uint32_t m_firstFree = FSTNoStateId;
  uint32_t m_capacity;
  uint32_t m_cached = 0;
  uint32_t m_newest = FSTNoStateId;
  uint32_t m_oldest = FSTNoStateId;
  uint32_t m_keptCount = 0;
  FSTState** m_ppKept = nullptr;
  uint32_t m_prefetch;
};

}  // namespace orvex

#endif
