// The HMM dictionary (see hmmdict.h).
#include "acmod/hmmdict.h"

#include <algorithm>
#include <cstring>

#include "acmod/small_blocks.h"
#include "platform/stream/byte_order.h"

namespace orvex {

namespace {

// Gives each distinct state sequence a 16-bit id and finds it again by binary search over ids
// sorted by entry content. Every candidate entry read from a caller, the model or a buffer is
// first assembled in the one scratch entry, then looked up or copied into the pool, so even
// lookups overwrite shared state and calls must not overlap. Triphones first try a slot table, a
// fast table or the LRU cache, chosen by the flags, and ask the acoustic model only on a miss. Ids
// are positions in m_entries and stay fixed until Clear, while m_sorted is reordered on each
// insert.
constexpr uint32_t kScratchStates = 248;  // 500 bytes: count, unit, states
constexpr uint32_t kFastRecord = 10;      // 8 triphone bytes, u16 id
constexpr uint32_t kEntryHeader = 2;      // u16 words before the states

// Size of an entry in four-byte words, header included: 3 states take 10 bytes and give 15 / 4 = 3
// words, and the maximum of 125 states gives 259 / 4 = 64 words, or 256 bytes.
uint32_t EntryWords(uint32_t n) { return (2 * n + 9) / 4; }

// The unit sits in the high half, so it decides first, then the state count, then the raw state
// bytes: unit 2 with 1 state (0x20001) sorts after unit 1 with 5 states (0x10005). Every search
// and sort must use this same order.
int Compare(const HmmEntry& a, const HmmEntry& b) {
  // Compared as numbers, not by the sign of their 32-bit difference, which
  // wraps for units from 0x8000 on and is then no order at all (a sort over
  // such entries, read from a stored buffer, ran past its array).
  uint32_t wa = a.stateCount | uint32_t{a.unit} << 16, wb = b.stateCount | uint32_t{b.unit} << 16;
  if (wa != wb) return wa < wb ? -1 : 1;
  return std::memcmp(a.states, b.states, size_t{a.stateCount} * 2);
}

// A fixed byte layout lets the fast table compare keys with memcmp. The resulting order is
// consistent but not numeric: left unit 256 (bytes 00 01) sorts before left unit 1 (bytes 01 00).
void TriphoneBytes(const Triphone& t, uint8_t* out) {
  vx_PutU16LE(out, t.left);
  vx_PutU16LE(out + 2, t.centre);
  vx_PutU16LE(out + 4, t.right);
  vx_PutU16LE(out + 6, t.flags);
}

Error TooLarge() { return err_GenerateErrorLimit("HMMDICT entry too large"); }
Error UnknownFlag() { return err_GenerateErrorData("Unknown type flag in HMM Dictionary header"); }

}  // namespace

Error hmmdict::Create(OOCAllocator& alloc, IAcMod* acmod, uint32_t flags, uint32_t fastCapacity, uint32_t growth,
                      hmmdict** out) {
  *out = nullptr;
  hmmdict* d = nullptr;
  VX_TRY(OOC_NewObject(alloc, &d, &alloc, acmod, flags, growth));
  // Init can fail half way. The members it has not reached are still null, so the normal
  // destructor path in Free can clean up.
  Error e = d->Init(fastCapacity);
  if (e) {
    Free(d);
    return e;
  }
  *out = d;
  return kOk;
}

Error hmmdict::Init(uint32_t fastCapacity) {
  // The pool is set up before anything that can fail, because the destructor terminates it in
  // every case.
  fastallo_Init(&m_pool, m_alloc, kHmmDictChunkBytes);
  VX_TRY(m_alloc->MallocArray(kEntryHeader + kScratchStates, &m_scratch));
  if (m_acmod != nullptr) {
    const SusBufferInfo* sus = m_acmod->BorrowSusBufferInfo();
    m_units = sus != nullptr ? sus->unitCount : 0;
    if (m_units >= 1024) return err_GenerateErrorLimit("Too many speech units.");
    // Units from 256 on do not fit the one-byte unit field of the stored form, so the model can
    // force this flag even when the caller did not pass it.
    if (m_units >= 256) m_flags |= kHmmDictFlagWideUnits;
  }
  if (m_flags & kHmmDictFlagTriphoneIndex) {
    VX_TRY(m_alloc->MallocArray(kHmmDictCISlots, &m_ci));
    // 0xFFFF marks an empty slot. It can never be a real id, since at most 65535 entries exist and
    // the last id is 65534.
    std::fill(m_ci, m_ci + kHmmDictCISlots, uint16_t{0xFFFF});
    // The slot table and the fast table are alternatives, so the fast table is reserved only
    // without the slot table. With a capacity of 0 it is allocated on the first insert.
    if (!(m_flags & kHmmDictFlagCIIndex) && fastCapacity != 0) {
      VX_TRY(m_alloc->MallocArray(size_t{fastCapacity} * kFastRecord, &m_fast));
      m_fastCapacity = fastCapacity;
    }
  }
  return kOk;
}

hmmdict::~hmmdict() {
  FreeTriphoneCache();
  fastallo_Terminate(&m_pool);
  m_alloc->Free(m_entries);
  m_alloc->Free(m_sorted);
  m_alloc->Free(m_ci);
  m_alloc->Free(m_fast);
  m_alloc->Free(m_scratch);
  m_alloc->Free(m_multiBlock);
}

void hmmdict::Free(hmmdict* dict) {
  // The object is released through its own allocator, which has to outlive it.
  if (dict != nullptr) OOC_DeleteRaw(*dict->m_alloc, dict);
}

void hmmdict::Clear() {
  // The cache and both triphone indexes hold ids, so they must be emptied together with the
  // entries; the next entry gets id 0 again. The entry and sorted arrays keep their capacity for
  // reuse.
  FreeTriphoneCache();
  fastallo_Terminate(&m_pool);
  fastallo_Init(&m_pool, m_alloc, kHmmDictChunkBytes);
  m_count = 0;
  if (m_ci != nullptr) std::fill(m_ci, m_ci + kHmmDictCISlots, uint16_t{0xFFFF});
  m_fastCount = 0;
}

void hmmdict::FreeTriphoneCache() {
  m_alloc->Free(m_nodes);
  m_alloc->Free(m_buckets);
  m_nodes = nullptr;
  m_buckets = nullptr;
  // A bucket count of zero is the sign of "no cache": CacheFind then misses at once and CacheAdd
  // allocates afresh. The dictionary's entries are not affected.
  m_nodeCapacity = m_cacheCount = m_bucketCount = 0;
  m_mru = m_lru = 0xFFFF;
}

// Binary search of the sorted index between lo and hi: the position of the
// equal entry, or -1 with *pos where it would go.
int32_t hmmdict::Find(const HmmEntry& e, uint32_t lo, uint32_t hi, uint32_t* pos) const {
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    // m_sorted must cover the searched range, so a caller that used Append directly has to rebuild
    // the index before it searches.
    int c = Compare(*m_entries[m_sorted[mid]], e);
    if (c == 0) {
      *pos = mid;
      return static_cast<int32_t>(mid);
    }
    if (c < 0) lo = mid + 1;
    else hi = mid;
  }
  *pos = lo;
  return -1;
}

// A new entry at the end of the id order; the sorted index is not touched.
Error hmmdict::Append(const HmmEntry& e) {
  if (e.stateCount > kHmmDictMaxStates) return TooLarge();
  if (m_count >= kHmmDictMaxEntries) return err_GenerateErrorLimit("Maximum number of HMM dict entries reached.");
  if (m_count == m_capacity) {
    // The growth step is at least 1, as the constructor ensures, so each pass makes room. The cap
    // keeps ids within 16 bits.
    uint32_t cap = std::min<uint32_t>(m_capacity + m_growth, kHmmDictMaxEntries);
    VX_TRY(m_alloc->ReallocArray(&m_entries, cap));
    VX_TRY(m_alloc->ReallocArray(&m_sorted, cap));
    // Recorded only after both arrays have grown. If the second reallocation fails, the old
    // capacity still holds for both and a later call repeats the step.
    m_capacity = cap;
  }
  const uint32_t words = EntryWords(e.stateCount);
  void* block = nullptr;
  VX_TRY(SmallBlockTake(m_pool, words, &block));
  HmmEntry* entry = static_cast<HmmEntry*>(block);
  entry->stateCount = e.stateCount;
  entry->unit = e.unit;
  std::memcpy(entry->states, e.states, size_t{e.stateCount} * 2);
  // The count rises last, so a failed allocation leaves the dictionary without a half-made entry.
  m_entries[m_count++] = entry;
  return kOk;
}

Error hmmdict::Insert(const HmmEntry& e, uint32_t pos, uint16_t* id) {
  // Append comes first because it may move m_sorted to a larger block, and because its failure
  // must leave the sorted index as it was.
  VX_TRY(Append(e));
  const uint16_t newId = static_cast<uint16_t>(m_count - 1);
  // Opens a gap at pos, which must come from a Find on the current index. With 3 entries and pos
  // 1, the two ids at positions 1 and 2 move up and id 3 is written at position 1.
  std::memmove(m_sorted + pos + 1, m_sorted + pos, size_t{newId - pos} * 2);
  m_sorted[pos] = newId;
  *id = newId;
  return kOk;
}

Error hmmdict::FindInsert(const HmmEntry& e, uint16_t* id, bool* inserted) {
  if (e.stateCount > kHmmDictMaxStates) return TooLarge();
  uint32_t pos = 0;
  int32_t at = Find(e, 0, m_count, &pos);
  if (at >= 0) {
    *id = m_sorted[at];
    if (inserted != nullptr) *inserted = false;
    return kOk;
  }
  if (inserted != nullptr) *inserted = true;
  return Insert(e, pos, id);
}

Error hmmdict::BuildSortedIndex() {
  for (uint32_t i = 0; i < m_count; ++i) m_sorted[i] = static_cast<uint16_t>(i);
  // Equal entries, possible when they come from a stored buffer, each keep their own id; which of
  // them a later search returns is not defined.
  std::sort(m_sorted, m_sorted + m_count,
            [this](uint16_t a, uint16_t b) { return Compare(*m_entries[a], *m_entries[b]) < 0; });
  return kOk;
}

Error hmmdict::InsertStateSequence(const uint16_t* states, uint32_t count, uint16_t* id) {
  // Longer sequences would overrun the scratch entry and the allocator's
  // largest block, and could not be read back.
  if (count > kHmmDictMaxStates) return TooLarge();
  m_scratch[0] = static_cast<uint16_t>(count);
  // The plain unit keeps these sequences apart from triphone entries with the same states but
  // another unit.
  m_scratch[1] = kHmmDictPlainUnit;
  std::memcpy(m_scratch + kEntryHeader, states, size_t{count} * 2);
  return FindInsert(*reinterpret_cast<const HmmEntry*>(m_scratch), id, nullptr);
}

// The model's states of a triphone into the scratch entry, bounded by it.
Error hmmdict::LookupTriphoneStates(const Triphone& t) {
  if (m_acmod == nullptr) return err_GenerateErrorInternal();
  uint16_t count = 0;
  // The unit range passed holds just the centre. The model may write up to 248 states, but more
  // than 125 are refused below, as no entry can hold them.
  VX_TRY(m_acmod->FillOutStateTransContext(&t.centre, &t.centre + 1, t.left, t.right,
                                           static_cast<uint8_t>(t.flags), kScratchStates, m_scratch + kEntryHeader,
                                           &count, nullptr));
  if (count > kHmmDictMaxStates) return TooLarge();
  // Reversal happens before any search, so the scratch entry has the same direction as the stored
  // ones: 5, 6, 7 becomes 7, 6, 5.
  if (m_flags & kHmmDictFlagReversed) std::reverse(m_scratch + kEntryHeader, m_scratch + kEntryHeader + count);
  m_scratch[0] = count;
  // With the unit forced to zero, triphones of different centre units share one id when their
  // states are equal.
  m_scratch[1] = (m_flags & kHmmDictFlagUnitZero) ? 0 : t.centre;
  return kOk;
}

bool hmmdict::CacheKey(const Triphone& t, uint32_t* key) const {
  // The key packs 2 bits of flags and three 10-bit units into exactly 32 bits, so different
  // triphones never share a key. Left 1, centre 2, right 3, flags 1 give 1 + 4 + 8192 + 12582912 =
  // 12591109. Larger values would overlap, so they are not cached.
  if (t.left >= 1024 || t.centre >= 1024 || t.right >= 1024 || t.flags >= 4) return false;
  *key = t.flags + 4u * t.left + 4096u * t.centre + 4194304u * t.right;
  return true;
}

int32_t hmmdict::CacheFind(uint32_t key) const {
  if (m_bucketCount == 0) return -1;
  // Links hold the node number plus one, which lets zeroed buckets mean empty chains.
  for (uint32_t n = m_buckets[key % m_bucketCount]; n != 0; n = m_nodes[n - 1].chain)
    if (m_nodes[n - 1].key == key) return static_cast<int32_t>(n - 1);
  return -1;
}

void hmmdict::CacheUnlinkRecency(uint32_t node) {
  // Joins the neighbours and moves the list ends if needed. The node's own links stay stale, so
  // the caller must set them before the list is walked again.
  CacheNode& x = m_nodes[node];
  if (x.prev != 0xFFFF) m_nodes[x.prev].next = x.next;
  else m_mru = x.next;
  if (x.next != 0xFFFF) m_nodes[x.next].prev = x.prev;
  else m_lru = x.prev;
}

void hmmdict::CacheTouch(uint32_t node) {
  if (m_mru == node) return;
  CacheUnlinkRecency(node);
  CacheNode& x = m_nodes[node];
  x.prev = 0xFFFF;
  x.next = m_mru;
  if (m_mru != 0xFFFF) m_nodes[m_mru].prev = static_cast<uint16_t>(node);
  m_mru = static_cast<uint16_t>(node);
  if (m_lru == 0xFFFF) m_lru = static_cast<uint16_t>(node);
}

void hmmdict::CacheUnchain(uint32_t node) {
  // Walks the links themselves rather than the nodes, so removing the first node of a bucket needs
  // no special case.
  uint32_t* link = &m_buckets[m_nodes[node].key % m_bucketCount];
  while (*link != 0 && *link != node + 1) link = &m_nodes[*link - 1].chain;
  if (*link != 0) *link = m_nodes[node].chain;
}

void hmmdict::CacheChain(uint32_t node) {
  // The bucket follows from the node's key and the current bucket count, so both must be set
  // before this call.
  uint32_t& head = m_buckets[m_nodes[node].key % m_bucketCount];
  m_nodes[node].chain = head;
  head = node + 1;
}

Error hmmdict::CacheAdd(uint32_t key, uint16_t id) {
  if (m_bucketCount == 0) {
    VX_TRY(m_alloc->CallocArray(kHmmDictCacheStart, &m_buckets));
    m_bucketCount = kHmmDictCacheStart;
    m_alloc->Free(m_nodes);
    m_nodes = nullptr;
    VX_TRY(m_alloc->MallocArray(kHmmDictCacheStart, &m_nodes));
    m_nodeCapacity = kHmmDictCacheStart;
  }
  uint32_t node;
  if (m_cacheCount >= kHmmDictCacheMax) {
    // The least recently used triphone makes room.
    node = m_lru;
    // Must run while the node still has its old key, which is what leads to its bucket.
    CacheUnchain(node);
    CacheUnlinkRecency(node);
  } else {
    if (m_cacheCount == m_nodeCapacity) {
      uint32_t cap = vx_GrowCapacity(m_nodeCapacity, m_cacheCount + 1);
      VX_TRY(m_alloc->ReallocArray(&m_nodes, cap));
      m_nodeCapacity = cap;
    }
    node = m_cacheCount;
    // Keeps the average chain at two nodes or fewer. Starting from 125 buckets, the 251st node
    // brings 503 buckets and the 1007th brings 2015, enough up to the limit of 1999 nodes.
    if (m_cacheCount + 1 > 2 * m_bucketCount) {
      uint32_t buckets = std::max<uint32_t>(2 * (m_cacheCount + 1) + 1, 8);
      uint32_t* b = nullptr;
      // The new array is obtained before the old one is freed, so a failure leaves the cache
      // usable.
      VX_TRY(m_alloc->CallocArray(buckets, &b));
      m_alloc->Free(m_buckets);
      m_buckets = b;
      m_bucketCount = buckets;
      // Rechaining overwrites each node's old link. The new node is left out here because its key
      // is not yet set; it is chained below.
      for (uint32_t i = 0; i < m_cacheCount; ++i) CacheChain(i);
    }
    ++m_cacheCount;
  }
  CacheNode& x = m_nodes[node];
  x.key = key;
  x.id = id;
  CacheChain(node);
  x.prev = 0xFFFF;
  x.next = m_mru;
  if (m_mru != 0xFFFF) m_nodes[m_mru].prev = static_cast<uint16_t>(node);
  m_mru = static_cast<uint16_t>(node);
  // True only for the first node, which is both the most and the least recently used.
  if (m_lru == 0xFFFF) m_lru = static_cast<uint16_t>(node);
  return kOk;
}

// The id of the scratch entry when the dictionary holds it.
Error hmmdict::FindScratch(uint16_t* id, uint32_t* found) const {
  uint32_t pos = 0;
  // When nothing matches, *id and *found stay as the caller set them; FindTriphone has already
  // cleared *found.
  int32_t at = Find(*reinterpret_cast<const HmmEntry*>(m_scratch), 0, m_count, &pos);
  if (at >= 0) {
    *id = m_sorted[at];
    *found = 1;
  }
  return kOk;
}

// Finds a triphone through the dictionary's index; with insert, a missing
// one is entered (and indexed).
Error hmmdict::FindTriphone(const Triphone& t, bool insert, uint16_t* id, uint32_t* found) {
  *found = 0;
  const HmmEntry& scratch = *reinterpret_cast<const HmmEntry*>(m_scratch);
  uint32_t pos = 0;
  if ((m_flags & kHmmDictFlagTriphoneIndex) && (m_flags & kHmmDictFlagCIIndex)) {
    // Slots exist for centre units below 256 and flags below 4 only.
    const uint32_t slot = uint32_t{t.centre} + 256u * t.flags;
    // The centre must be tested by itself: centre 300 with flags 0 would otherwise land on slot
    // 300, which belongs to centre 44 with flags 1.
    const bool inIndex = t.centre < 256 && slot < kHmmDictCISlots;
    // A hit depends on centre and flags alone; the left and right contexts play no part.
    if (inIndex && m_ci[slot] != 0xFFFF) {
      *id = m_ci[slot];
      *found = 1;
      return kOk;
    }
    VX_TRY(LookupTriphoneStates(t));
    int32_t at = Find(scratch, 0, m_count, &pos);
    if (at >= 0) {
      *id = m_sorted[at];
      *found = 1;
      // Only an insert writes the slot, so a plain lookup leaves the index unchanged.
      if (insert && inIndex) m_ci[slot] = *id;
      return kOk;
    }
    if (!insert) return kOk;
    *found = 1;
    return Insert(scratch, pos, id);
  }
  if (m_flags & kHmmDictFlagTriphoneIndex) {
    uint8_t rec[8];
    TriphoneBytes(t, rec);
    uint32_t lo = 0, hi = m_fastCount;
    // After a miss, lo is the place where the new record belongs; it is used further down to keep
    // the table sorted.
    while (lo < hi) {
      uint32_t mid = lo + (hi - lo) / 2;
      int c = std::memcmp(m_fast + size_t{mid} * kFastRecord, rec, 8);
      if (c == 0) {
        *id = vx_GetU16LE(m_fast + size_t{mid} * kFastRecord + 8);
        *found = 1;
        return kOk;
      }
      if (c < 0) lo = mid + 1;
      else hi = mid;
    }
    VX_TRY(LookupTriphoneStates(t));
    // The triphone may be unindexed while its states are already known through another triphone or
    // a plain load, so the entries are searched before it counts as missing.
    if (!insert) return FindScratch(id, found);
    VX_TRY(FindInsert(scratch, id, nullptr));
    *found = 1;
    // Checked separately from the entry limit, because many triphones can share one id and the
    // table can hold more records than there are entries.
    if (m_fastCount >= kHmmDictMaxEntries) return err_GenerateErrorLimit("Maximum number of HMM dict entries reached.");
    if (m_fastCount == m_fastCapacity) {
      uint32_t cap = std::min<uint32_t>(m_fastCapacity + m_growth, kHmmDictMaxEntries);
      VX_TRY(m_alloc->ReallocArray(&m_fast, size_t{cap} * kFastRecord));
      m_fastCapacity = cap;
    }
    uint8_t* at = m_fast + size_t{lo} * kFastRecord;
    std::memmove(at + kFastRecord, at, size_t{m_fastCount - lo} * kFastRecord);
    std::memcpy(at, rec, 8);
    vx_PutU16LE(at + 8, *id);
    ++m_fastCount;
    return kOk;
  }
  uint32_t key = 0;
  const bool cacheable = m_units < 1024 && CacheKey(t, &key);
  if (cacheable) {
    int32_t node = CacheFind(key);
    if (node >= 0) {
      // Plain lookups neither reorder nor fill the cache, so only inserts decide which triphone is
      // dropped next.
      if (insert) CacheTouch(static_cast<uint32_t>(node));
      *id = m_nodes[node].id;
      *found = 1;
      return kOk;
    }
  }
  VX_TRY(LookupTriphoneStates(t));
  if (!insert) return FindScratch(id, found);
  VX_TRY(FindInsert(scratch, id, nullptr));
  *found = 1;
  // A triphone outside the key's range is still entered, but each later request for it asks the
  // model again.
  return cacheable ? CacheAdd(key, *id) : kOk;
}

Error hmmdict::InsertTriphone(const Triphone& t, uint16_t* id) {
  uint32_t found = 0;
  return FindTriphone(t, true, id, &found);
}

Error hmmdict::InsertTriphoneInSet(const Triphone& t, uint16_t* id, const uint16_t* list, uint32_t size,
                                   uint16_t* index) {
  // Refused before anything is changed, since this path enters the triphone without recording it
  // in either index.
  if (m_flags & kHmmDictFlagTriphoneIndex) return Error(kHmmDictStatusIndexed);
  *index = 0xFFFF;
  VX_TRY(LookupTriphoneStates(t));
  bool inserted = false;
  VX_TRY(FindInsert(*reinterpret_cast<const HmmEntry*>(m_scratch), id, &inserted));
  // For a new entry the list is not searched and *index stays 0xFFFF.
  if (inserted || list == nullptr) return kOk;
  // The bound keeps a found position apart from 0xFFFF, which means not listed.
  for (uint32_t i = 0; i < size && i < 0xFFFF; ++i) {
    if ((list[i] & 0x7FFF) == *id) {
      *index = static_cast<uint16_t>(i);
      break;
    }
  }
  return kOk;
}

Error hmmdict::InitMultiStateTrans(uint32_t maxSequences) {
  if (m_acmod == nullptr) return err_GenerateErrorInternal();
  m_alloc->Free(m_multiBlock);
  m_multiBlock = nullptr;
  m_multiResults = nullptr;
  m_multi = MultiContextWork{};
  const PhoneticTreeInfo* tree = m_acmod->BorrowPhoneticTreeInfo();
  // Computed in 64 bits so that the range check sees the true product: 3 states per unit and 10
  // sequences give 30 states, or 60 bytes of state buffer.
  const uint64_t states = uint64_t{tree != nullptr ? tree->statesPerUnit : 0u} * maxSequences;
  if (maxSequences > 0xFFFF || states > 0xFFFF) return err_GenerateErrorLimit("Too many multi-triphone sequences.");
  const size_t seqBytes = sizeof(MultiContextSequence) * maxSequences;
  const size_t resBytes = sizeof(MultiTriphoneResult) * maxSequences;
  // One block holds sequences, results and states in that order, so the records holding pointers
  // come first and the 16-bit states last. The extra 2 bytes keep the size above zero. A repeated
  // call frees the old block, which ends the life of earlier results.
  VX_TRY(m_alloc->MallocArray(seqBytes + resBytes + static_cast<size_t>(states) * 2 + 2, &m_multiBlock));
  m_multi.maxSequences = static_cast<uint16_t>(maxSequences);
  m_multi.maxStates = static_cast<uint16_t>(states);
  m_multi.multiPosition = 1;
  m_multi.sequences = reinterpret_cast<MultiContextSequence*>(m_multiBlock);
  m_multiResults = reinterpret_cast<MultiTriphoneResult*>(m_multiBlock + seqBytes);
  m_multi.stateBuffer = reinterpret_cast<uint16_t*>(m_multiBlock + seqBytes + resBytes);
  return kOk;
}

Error hmmdict::InsertMultiTriphone(const Triphone& t, uint16_t* candidates, uint16_t count, MultiContextWork** out) {
  *out = nullptr;
  if (m_acmod == nullptr || m_multiBlock == nullptr) return err_GenerateErrorInternal();
  // Only the pointer is kept, so the caller's candidate array must live as long as the work record
  // is read.
  m_multi.candidates = candidates;
  m_multi.candidateCount = count;
  // The model gets a pointer to the middle element, with the left and right units directly beside
  // it.
  const uint16_t units[3] = {t.left, t.centre, t.right};
  VX_TRY(m_acmod->FillOutMultiTriphoneStateTrans(units + 1, static_cast<uint8_t>(t.flags), &m_multi));
  const uint32_t n = m_multi.sequenceCount;
  MultiContextSequence* seq = m_multi.sequences;
  auto entryOf = [&](uint32_t i) {
    m_scratch[0] = seq[i].stateCount;
    m_scratch[1] = 0;
    std::memcpy(m_scratch + kEntryHeader, seq[i].states, size_t{seq[i].stateCount} * 2);
    return reinterpret_cast<const HmmEntry*>(m_scratch);
  };
  // The smallest and the largest sequence are entered first (entry order:
  // state count, then the states' bytes), then the others in order.
  auto cmp = [&](uint32_t i, uint32_t j) {
    if (seq[i].stateCount != seq[j].stateCount) return seq[i].stateCount < seq[j].stateCount ? -1 : 1;
    return std::memcmp(seq[i].states, seq[j].states, size_t{seq[i].stateCount} * 2);
  };
  uint32_t lo = 0, hi = 0;
  for (uint32_t i = 1; i < n; ++i) {
    // Strict comparisons keep the first of equal sequences, so lo and hi both stay 0 only when
    // sequence 0 is both smallest and largest, that is, when all are equal.
    if (cmp(i, lo) < 0) lo = i;
    if (cmp(i, hi) > 0) hi = i;
  }
  auto enter = [&](uint32_t i) {
    bool inserted = false;
    VX_TRY(FindInsert(*entryOf(i), &m_multiResults[i].id, &inserted));
    m_multiResults[i].isNew = inserted ? 1 : 0;
    seq[i].splitState = m_multiResults[i].isNew;
    return kOk;
  };
  // The order of entry fixes the ids: for three distinct sequences in an empty dictionary, with
  // the smallest at 2 and the largest at 0, sequences 0, 1 and 2 get ids 1, 2 and 0.
  if (n != 0) VX_TRY(enter(lo));
  if (hi != lo) VX_TRY(enter(hi));
  for (uint32_t i = 0; i < n; ++i)
    if (i != lo && i != hi) VX_TRY(enter(i));
  if (n > 1 && lo == 0 && hi == 0) {
    // Every variant has the same states: one sequence takes all candidates.
    m_multi.sequenceCount = 1;
    seq[0].candidates = candidates;
    seq[0].candidateCount = count;
  }
  *out = &m_multi;
  return kOk;
}

Error hmmdict::GetExistingTriphone(const Triphone& t, uint16_t* id, uint32_t* found) {
  return FindTriphone(t, false, id, found);
}

bool hmmdict::hasTriphone(const Triphone& t, Error* error) {
  uint16_t id = 0;
  uint32_t found = 0;
  Error e = FindTriphone(t, false, &id, &found);
  if (error != nullptr) *error = e;
  // False covers both a missing triphone and a failed lookup; a caller that must tell them apart
  // passes error.
  return !e && found != 0;
}

Error hmmdict::GetSpeechUnitsFromHmmIds(OOCAllocator& alloc, const uint16_t* ids, uint32_t count, uint16_t** units,
                                        uint32_t* outCount) const {
  *units = nullptr;
  *outCount = 0;
  if (ids == nullptr || count == 0) return kOk;
  // All ids are checked before the allocation, so a bad one leaves no buffer behind. On success
  // the array comes from the given allocator and is the caller's to free.
  for (uint32_t i = 0; i < count; ++i)
    if (ids[i] >= m_count) return err_GenerateErrorArg("ids");
  VX_TRY(alloc.MallocArray(count, units));
  for (uint32_t i = 0; i < count; ++i) (*units)[i] = m_entries[ids[i]]->unit;
  *outCount = count;
  return kOk;
}

Error hmmdict::SaveBinaryBuffer(uint8_t* buffer, uint32_t* size) const {
  const bool wide = (m_flags & kHmmDictFlagWideUnits) != 0;
  uint64_t total = 6;
  // An entry takes 2 bytes per state plus a header of 2 or 4 bytes, so 3 states need 8 bytes, or
  // 10 with wide units.
  for (uint32_t i = 0; i < m_count; ++i) total += 2 * (uint64_t{m_entries[i]->stateCount} + (wide ? 2 : 1));
  *size = static_cast<uint32_t>(total);
  // A call with a null buffer only reports the size; the second call needs a buffer of at least
  // that many bytes.
  if (buffer == nullptr) return kOk;
  uint8_t* p = buffer;
  vx_PutU32LE(p, m_flags);
  vx_PutU16LE(p + 4, static_cast<uint16_t>(m_count));
  p += 6;
  for (uint32_t i = 0; i < m_count; ++i) {
    const HmmEntry& e = *m_entries[i];
    *p++ = static_cast<uint8_t>(e.stateCount);
    if (wide) {
      *p++ = 0;
      vx_PutU16LE(p, e.unit);
      p += 2;
    } else {
      *p++ = static_cast<uint8_t>(e.unit);
    }
    for (uint32_t k = 0; k < e.stateCount; ++k, p += 2) vx_PutU16LE(p, e.states[k]);
  }
  return kOk;
}

Error hmmdict::CreateFromBuffer(OOCAllocator& alloc, const uint8_t* buffer, uint32_t size, IAcMod* acmod,
                                uint32_t growth, hmmdict** out) {
  *out = nullptr;
  if (buffer == nullptr || size < 6) return err_GenerateErrorData("HMM Dictionary buffer too short");
  const uint32_t flags = vx_GetU32LE(buffer);
  if (flags & kHmmDictFlagsUnknown) return UnknownFlag();
  const uint32_t n = vx_GetU16LE(buffer + 4);
  hmmdict* d = nullptr;
  // No triphone index is stored, so the slot or fast table starts empty and fills again through
  // later inserts.
  VX_TRY(Create(alloc, acmod, flags, 0, growth, &d));
  // Entries are read with the buffer's own unit width.
  const bool wide = (flags & kHmmDictFlagWideUnits) != 0;
  const uint32_t header = wide ? 4 : 2;
  uint32_t at = 6;
  Error e;
  for (uint32_t i = 0; i < n && !e; ++i) {
    // The position never passes size, because each entry is checked in full before it is skipped;
    // the subtraction therefore cannot wrap.
    if (size - at < header) {
      e = err_GenerateErrorData("HMM Dictionary buffer too short");
      break;
    }
    const uint32_t count = buffer[at];
    // The same bound as kHmmDictMaxStates: 125 states give 256 and pass, 126 give 258 and fail.
    if ((count + 3) * 2 > 256) {
      e = err_GenerateErrorData("HMMDICT entry too large");
      break;
    }
    if ((size - at - header) / 2 < count) {
      e = err_GenerateErrorData("HMM Dictionary buffer too short");
      break;
    }
    uint16_t unit = wide ? vx_GetU16LE(buffer + at + 2) : buffer[at + 1];
    // Restores the plain unit, which the narrow form shortens to one byte.
    if (!wide && unit == 0xFF) unit = kHmmDictPlainUnit;
    d->m_scratch[0] = static_cast<uint16_t>(count);
    d->m_scratch[1] = unit;
    for (uint32_t k = 0; k < count; ++k) d->m_scratch[kEntryHeader + k] = vx_GetU16LE(buffer + at + header + 2 * k);
    // Appending without a search keeps each entry's id equal to its position in the buffer, even
    // for duplicates, so ids stored elsewhere still match.
    e = d->Append(*reinterpret_cast<const HmmEntry*>(d->m_scratch));
    at += header + 2 * count;
  }
  if (!e) e = d->BuildSortedIndex();
  if (e) {
    Free(d);
    return e;
  }
  *out = d;
  return kOk;
}

Error hmmdict::CreateCopy(OOCAllocator& alloc, const hmmdict& source, uint32_t flags, hmmdict** out) {
  *out = nullptr;
  if ((flags | source.m_flags) & kHmmDictFlagsUnknown) return UnknownFlag();
  hmmdict* d = nullptr;
  // The source's reversed flag is masked out, so the direction of the copy is set by the argument
  // alone; the source's other flags are carried over.
  VX_TRY(Create(alloc, source.m_acmod, flags | (source.m_flags & ~kHmmDictFlagReversed), 0, source.m_growth, &d));
  // States are turned only when the two directions differ; a reversed source copied without the
  // flag comes back in forward order.
  const bool reverse = ((d->m_flags ^ source.m_flags) & kHmmDictFlagReversed) != 0;
  Error e;
  for (uint32_t i = 0; i < source.m_count && !e; ++i) {
    const HmmEntry& s = *source.m_entries[i];
    d->m_scratch[0] = s.stateCount;
    d->m_scratch[1] = s.unit;
    std::memcpy(d->m_scratch + kEntryHeader, s.states, size_t{s.stateCount} * 2);
    if (reverse) std::reverse(d->m_scratch + kEntryHeader, d->m_scratch + kEntryHeader + s.stateCount);
    // Entries go over in id order, so the copy gives every sequence the id it has in the source.
    e = d->Append(*reinterpret_cast<const HmmEntry*>(d->m_scratch));
  }
  if (!e) e = d->BuildSortedIndex();
  if (e) {
    Free(d);
    return e;
  }
  *out = d;
  return kOk;
}

Error hmmdict::Merge2In1(const hmmdict& second, uint16_t** map) {
  *map = nullptr;
  // Clearing the index flags sends later triphone requests to the LRU cache instead of the slot or
  // fast table.
  m_flags &= kHmmDictFlagReversed | kHmmDictFlagWideUnits;
  uint16_t* m = nullptr;
  // At least one element is requested, so an empty second dictionary still yields an array the
  // caller can free.
  VX_TRY(m_alloc->MallocArray(second.m_count == 0 ? 1 : second.m_count, &m));
  for (uint32_t i = 0; i < second.m_count; ++i) {
    // Sequences already present map to their existing id. After a failure the map is freed, but
    // entries added so far remain.
    Error e = FindInsert(*second.m_entries[i], &m[i], nullptr);
    if (e) {
      m_alloc->Free(m);
      return e;
    }
  }
  *map = m;
  return kOk;
}

}  // namespace orvex
