// The chained hash map behind every table of the grammar information.
//
// Entries live in one growing array and keep their index for good (entries
// are never removed; index = insertion order). Buckets hold the index of the
// head of their chain (kGrammarInfoNone: empty) and each entry the index of
// the next entry of its chain. A new entry goes to the head of its chain.
// A new map has 16 buckets; when an entry is added while the entries exceed
// twice the buckets, the buckets become 2 x buckets + 1 (16, 33, 67, ...)
// and every entry is linked again in index order. The entry array grows by
// the common growth rule.
//
// Entry is a plain record whose first member is `uint32_t next`.
#ifndef ORVEX_GRAMMAR_INFO_EI_CHAIN_MAP_H
#define ORVEX_GRAMMAR_INFO_EI_CHAIN_MAP_H

#include <cstdint>

#include "grammar/info/grammar_info_ids.h"
#include "platform/allocator.h"
#include "platform/containers/growth.h"
#include "platform/error.h"

namespace orvex {

constexpr uint32_t kEIChainMapInitialBuckets = 16;

template <class Entry>
class EIChainMap {
 public:
  explicit EIChainMap(OOCAllocator* alloc) : m_alloc(alloc) {}
  ~EIChainMap() {
    m_alloc->Free(m_buckets);
    m_alloc->Free(m_entries);
  }
  EIChainMap(const EIChainMap&) = delete;
  EIChainMap& operator=(const EIChainMap&) = delete;

  // Makes the 16 empty buckets.
  Error Init() {
    VX_TRY(vx_EnsureCapacityOf(*m_alloc, &m_buckets, &m_bucketCapacity, kEIChainMapInitialBuckets));
    m_nBuckets = kEIChainMapInitialBuckets;
    for (uint32_t b = 0; b < m_nBuckets; ++b) m_buckets[b] = kGrammarInfoNone;
    return kOk;
  }

  uint32_t Count() const { return m_count; }
  uint32_t BucketCount() const { return m_nBuckets; }
  Entry& At(uint32_t i) { return m_entries[i]; }
  const Entry& At(uint32_t i) const { return m_entries[i]; }

  // The first entry of the chain of `hash` that `equal` accepts, walking
  // from the head; kGrammarInfoNone when none.
  template <class Equal>
  uint32_t Find(uint32_t hash, Equal equal) const {
    if (m_nBuckets == 0) return kGrammarInfoNone;
    for (uint32_t i = m_buckets[hash % m_nBuckets]; i != kGrammarInfoNone; i = m_entries[i].next) {
      if (equal(m_entries[i])) return i;
    }
    return kGrammarInfoNone;
  }

  // Room for `extra` more entries without a later allocation (for loaders
  // that know how many entries follow). The rule of growth stays the same.
  Error Reserve(uint32_t extra) {
    uint64_t needed = static_cast<uint64_t>(m_count) + extra;
    if (needed > UINT32_MAX) return err_GenerateErrorResource();
    return vx_EnsureCapacityOf(*m_alloc, &m_entries, &m_entryCapacity, static_cast<uint32_t>(needed));
  }

  // Appends a copy of `entry` under `hash`; hashOf(entry) gives the hash of
  // every present entry when the buckets grow. On failure the map keeps its
  // entries (the buckets may have grown).
  template <class HashOf>
  Error Append(const Entry& entry, uint32_t hash, HashOf hashOf, uint32_t* index) {
    VX_TRY(vx_EnsureCapacityOf(*m_alloc, &m_entries, &m_entryCapacity, m_count + 1));
    if (m_count > 2 * static_cast<uint64_t>(m_nBuckets)) VX_TRY(Rebuild(hashOf));
    const uint32_t b = hash % m_nBuckets;
    m_entries[m_count] = entry;
    m_entries[m_count].next = m_buckets[b];
    m_buckets[b] = m_count;
    *index = m_count++;
    return kOk;
  }

 private:
  template <class HashOf>
  Error Rebuild(HashOf hashOf) {
    const uint32_t n = 2 * m_nBuckets + 1;
    VX_TRY(vx_EnsureCapacityOf(*m_alloc, &m_buckets, &m_bucketCapacity, n < 8 ? 8 : n));
    m_nBuckets = n;
    for (uint32_t b = 0; b < n; ++b) m_buckets[b] = kGrammarInfoNone;
    for (uint32_t i = 0; i < m_count; ++i) {
      const uint32_t b = hashOf(m_entries[i]) % n;
      m_entries[i].next = m_buckets[b];
      m_buckets[b] = i;
    }
    return kOk;
  }

  OOCAllocator* m_alloc;
  uint32_t* m_buckets = nullptr;
  uint32_t m_bucketCapacity = 0;
  uint32_t m_nBuckets = 0;
  Entry* m_entries = nullptr;
  uint32_t m_entryCapacity = 0;
  uint32_t m_count = 0;
};

// A set of 32-bit values in first-appearance order, over the same map
// (hash = the value): used to collect the distinct state ids of a table.
class EIValueSet {
 public:
  explicit EIValueSet(OOCAllocator* alloc) : m_map(alloc) {}
  Error Init() { return m_map.Init(); }
  Error Add(uint32_t value) {
    if (m_map.Find(value, [value](const Item& e) { return e.value == value; }) != kGrammarInfoNone) return kOk;
    uint32_t index = 0;
    return m_map.Append(Item{0, value}, value, [](const Item& e) { return e.value; }, &index);
  }
  uint32_t Count() const { return m_map.Count(); }
  // The values in first-appearance order, as a new array from `alloc`
  // (null when there are none).
  Error Fetch(OOCAllocator& alloc, uint32_t** values, uint32_t* count) const {
    *values = nullptr;
    *count = 0;
    if (m_map.Count() == 0) return kOk;
    VX_TRY(alloc.MallocArray(m_map.Count(), values));
    for (uint32_t i = 0; i < m_map.Count(); ++i) (*values)[i] = m_map.At(i).value;
    *count = m_map.Count();
    return kOk;
  }

 private:
  struct Item {
    uint32_t next;
    uint32_t value;
  };
  EIChainMap<Item> m_map;
};

}  // namespace orvex

#endif
