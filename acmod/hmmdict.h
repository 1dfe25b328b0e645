// The HMM dictionary: a 16-bit HMM id for every distinct state sequence that
// grammars, word lists and trees use. Entries come from plain state
// sequences or from triphones, whose states the acoustic model gives; a
// sorted index keeps each sequence once, and a triphone index (a
// context-independent slot table or a sorted fast table) or a small LRU
// cache spares asking the model again.
//
// Stored form (little-endian, no padding):
//   u32 type flags (bits 0xF80 zero), u16 entry count N, then N entries in
//   id order: u8 state count n, u8 speech unit (0xFF for 0xFFFF), n u16
//   state ids; with flag 0x20 the unit is a u16 after a zero byte.
#ifndef ORVEX_ACMOD_HMMDICT_H
#define ORVEX_ACMOD_HMMDICT_H

#include <cstdint>

#include "component/pools/fastallo.h"
#include "interfaces/iacmod.h"
#include "platform/allocator.h"

namespace orvex {

constexpr uint32_t kHmmDictVersion = 0x10000u;
constexpr uint32_t kHmmDictFlagCIIndex = 0x01;
constexpr uint32_t kHmmDictFlagTriphoneIndex = 0x02;
constexpr uint32_t kHmmDictFlagUnitZero = 0x08;
constexpr uint32_t kHmmDictFlagReversed = 0x10;
constexpr uint32_t kHmmDictFlagWideUnits = 0x20;
constexpr uint32_t kHmmDictFlagsUnknown = 0xF80;
constexpr uint16_t kHmmDictPlainUnit = 0xFFFF;
constexpr uint32_t kHmmDictMaxEntries = 65535;
// The largest entry the small-block allocator holds, and the stored form reads.
constexpr uint32_t kHmmDictMaxStates = 125;
constexpr uint32_t kHmmDictCISlots = 1024;
constexpr uint32_t kHmmDictCacheMax = 1999;
constexpr uint32_t kHmmDictCacheStart = 125;
constexpr uint32_t kHmmDictChunkBytes = 1024;
// The status InsertTriphoneInSet gives on a dictionary with a triphone index.
constexpr uint32_t kHmmDictStatusIndexed = 9;

struct HmmEntry {
  uint16_t stateCount;
  uint16_t unit;
  uint16_t states[1];  // stateCount ids
};

struct Triphone {
  uint16_t left, centre, right, flags;
};

class hmmdict {
 public:
  ~hmmdict();
  hmmdict(const hmmdict&) = delete;
  hmmdict& operator=(const hmmdict&) = delete;

  static uint32_t GetVersion() { return kHmmDictVersion; }
  static Error Create(OOCAllocator& alloc, IAcMod* acmod, uint32_t flags, uint32_t fastCapacity, uint32_t growth,
                      hmmdict** out);
  static Error CreateFromBuffer(OOCAllocator& alloc, const uint8_t* buffer, uint32_t size, IAcMod* acmod,
                                uint32_t growth, hmmdict** out);
  static Error CreateCopy(OOCAllocator& alloc, const hmmdict& source, uint32_t flags, hmmdict** out);
  static void Free(hmmdict* dict);

  Error SaveBinaryBuffer(uint8_t* buffer, uint32_t* size) const;
  // Inserts every entry of second; *map (from the allocator, count of second)
  // gives each of its ids in this dictionary.
  Error Merge2In1(const hmmdict& second, uint16_t** map);
  void Clear();
  void FreeTriphoneCache();

  Error InsertStateSequence(const uint16_t* states, uint32_t count, uint16_t* id);
  Error InsertTriphone(const Triphone& t, uint16_t* id);
  // Enters a triphone and tells where its id stands in list (bit 15 of the
  // list's elements ignored): *index is 0xFFFF when the entry is new or not
  // listed. Dictionaries with a triphone index give status 9.
  Error InsertTriphoneInSet(const Triphone& t, uint16_t* id, const uint16_t* list, uint32_t size, uint16_t* index);
  // Multi-triphones: one centre unit with several context variants (the
  // candidate units at the model's multi-context position). Init sizes the
  // work record for up to maxSequences variants; Insert lets the model split
  // the candidates into sequences and enters each (speech unit 0). Its
  // results: the work record and, per sequence, the HMM id and whether the
  // entry was new.
  struct MultiTriphoneResult {
    uint16_t id;
    uint8_t isNew;
  };
  Error InitMultiStateTrans(uint32_t maxSequences);
  Error InsertMultiTriphone(const Triphone& t, uint16_t* candidates, uint16_t count, MultiContextWork** out);
  const MultiTriphoneResult* MultiResults() const { return m_multiResults; }
  Error GetExistingTriphone(const Triphone& t, uint16_t* id, uint32_t* found);
  bool hasTriphone(const Triphone& t, Error* error);
  Error GetSpeechUnitsFromHmmIds(OOCAllocator& alloc, const uint16_t* ids, uint32_t count, uint16_t** units,
                                 uint32_t* outCount) const;

  uint32_t Count() const { return m_count; }
  uint32_t Flags() const { return m_flags; }
  const HmmEntry* Entry(uint16_t id) const { return id < m_count ? m_entries[id] : nullptr; }
  uint32_t CachedTriphones() const { return m_cacheCount; }

  hmmdict(OOCAllocator* alloc, IAcMod* acmod, uint32_t flags, uint32_t growth)
      : m_alloc(alloc), m_acmod(acmod), m_flags(flags), m_growth(growth == 0 ? 1 : growth) {}

 private:
  Error Append(const HmmEntry& e);
  Error Init(uint32_t fastCapacity);
  int32_t Find(const HmmEntry& e, uint32_t lo, uint32_t hi, uint32_t* pos) const;
  Error Insert(const HmmEntry& e, uint32_t pos, uint16_t* id);
  Error FindInsert(const HmmEntry& e, uint16_t* id, bool* inserted);
  Error LookupTriphoneStates(const Triphone& t);
  Error FindScratch(uint16_t* id, uint32_t* found) const;
  Error BuildSortedIndex();
  Error FindTriphone(const Triphone& t, bool insert, uint16_t* id, uint32_t* found);
  // The triphone cache.
  struct CacheNode {
    uint32_t chain;  // next node of the bucket + 1, 0 = end
    uint32_t key;
    uint16_t id;
    uint16_t prev, next;  // recency list (0xFFFF = end)
  };
  bool CacheKey(const Triphone& t, uint32_t* key) const;
  int32_t CacheFind(uint32_t key) const;
  void CacheTouch(uint32_t node);
  void CacheUnlinkRecency(uint32_t node);
  void CacheUnchain(uint32_t node);
  void CacheChain(uint32_t node);
  Error CacheAdd(uint32_t key, uint16_t id);

  OOCAllocator* m_alloc;
  IAcMod* m_acmod;
  uint32_t m_flags;
  uint32_t m_growth;
  HmmEntry** m_entries = nullptr;
  uint32_t m_capacity = 0;
  uint32_t m_count = 0;
  uint16_t* m_sorted = nullptr;
  fastallo m_pool{};
  uint16_t* m_ci = nullptr;
  uint8_t* m_fast = nullptr;  // records of 8 triphone bytes and a u16 id
  uint32_t m_fastCapacity = 0;
  uint32_t m_fastCount = 0;
  uint16_t m_units = 0;
  uint16_t* m_scratch = nullptr;  // an entry: count, unit, states
  CacheNode* m_nodes = nullptr;
  uint32_t m_nodeCapacity = 0;
  uint32_t m_cacheCount = 0;
  uint32_t* m_buckets = nullptr;
  uint32_t m_bucketCount = 0;
  uint16_t m_mru = 0xFFFF, m_lru = 0xFFFF;
  MultiContextWork m_multi{};
  uint8_t* m_multiBlock = nullptr;  // sequences, results, state buffer
  MultiTriphoneResult* m_multiResults = nullptr;
};

}  // namespace orvex

#endif
