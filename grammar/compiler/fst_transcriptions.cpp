/*
 * Builds, edits, loads and writes two containers of label blocks: an array of slots, and a list of
 * entries chained into hash buckets by index. Both own their blocks through m_pHeap. The loaders
 * check counts against the bytes left before allocating, and keep the members in step with what
 * has been attached, so that the destructors can free a half-loaded object. In the hashed store
 * entries are only appended: removal empties an entry but leaves it in its chain, so an entry's
 * index holds for the life of the store. Chains are not stored but rebuilt from the word ids after
 * loading.
 */
#include "grammar/compiler/fst_transcriptions.h"

#include <cstring>

#include "platform/stream/byte_order.h"
#include "platform/stream/random_reader.h"

namespace orvex {

namespace {

constexpr uint8_t kTrnsMagic[4] = {'T', 'R', 'N', 'S'};
// Follows the labels when their count is even; Load reads past it without checking the value.
constexpr uint16_t kTrns2Pad = 0xFFF6;

Error Trns2Corrupted() { return err_GenerateErrorData("Corrupted Fst transcriptions section"); }

// Stored size of one transcription in the hashed store's form: count, labels
// and a pad when the count is even, so that each is a multiple of 4 bytes.
uint32_t Trns2Bytes(uint32_t n) { return 2 * (n + 1) + ((n & 1) == 0 ? 2 : 0); }

// Byte sources of the hashed store's loader: reads past the end are data
// errors, and Remaining() bounds the counts before anything is allocated.
class BufferSource {
 public:
  BufferSource(const uint8_t* buffer, uint32_t size) : m_p(buffer), m_size(size) {}
  Error Read(void* out, uint32_t n) {
    // m_pos never exceeds m_size, so the subtraction cannot wrap, whereas m_pos + n could for a
    // large n.
    if (n > m_size - m_pos) return Trns2Corrupted();
    std::memcpy(out, m_p + m_pos, n);
    m_pos += n;
    return kOk;
  }
  uint32_t Remaining() const { return m_size - m_pos; }

 private:
  const uint8_t* m_p;
  uint32_t m_size;
  uint32_t m_pos = 0;
};

// Keeps no position of its own: the reader's position is the state, so nothing else may move the
// reader during a load.
class ReaderSource {
 public:
  explicit ReaderSource(RandomReader* reader) : m_reader(reader) {}
  Error Start() { return m_reader->Seek(0); }
  Error Read(void* out, uint32_t n) {
    if (n > Remaining()) return Trns2Corrupted();
    return m_reader->Read(out, n);
  }
  uint32_t Remaining() const { return m_reader->GetSize() - m_reader->GetPosition(); }

 private:
  RandomReader* m_reader;
};

}  // namespace

Error FSTCompilerTranscription_Create(OOCAllocator& heap, const uint16_t* labels, uint16_t n,
                                      FSTCompilerTranscription** out) {
  void* p = nullptr;
  *out = nullptr;
  VX_TRY(heap.Malloc(2u * (n + 1u), &p));
  auto* t = static_cast<FSTCompilerTranscription*>(p);
  t->count = n;
  // Without labels the block's label words stay unset, and the caller has to fill them, as both
  // loaders do.
  if (labels != nullptr && n != 0) std::memcpy(t->Labels(), labels, 2u * n);
  *out = t;
  return kOk;
}

// ---- FSTTranscriptions ----

FSTTranscriptions::~FSTTranscriptions() {
  for (uint32_t w = 0; w < m_slotCount; ++w) m_pHeap->Free(m_pSlots[w]);
  m_pHeap->Free(m_pSlots);
}

Error FSTTranscriptions::Create(OOCAllocator& mem, OOCAllocator& heap, uint32_t slotCount,
                                FSTTranscriptions** out) {
  // The object itself comes from mem, its slot array and transcriptions from heap.
  return OOC_CreateObject(mem, out, [slotCount](FSTTranscriptions* t) { return t->Resize(slotCount); },
                          &mem, &heap);
}

Error FSTTranscriptions::CreateFromBuffer(OOCAllocator& mem, OOCAllocator& heap, const uint8_t* buffer,
                                          uint32_t size, FSTTranscriptions** out) {
  return OOC_CreateObject(
      mem, out, [buffer, size](FSTTranscriptions* t) { return t->InitFromBuffer(buffer, size); }, &mem,
      &heap);
}

Error FSTTranscriptions::Resize(uint32_t slotCount) {
  // Also covers 0 on a new table, so loading an empty buffer allocates no array.
  if (slotCount == m_slotCount) return kOk;
  if (slotCount == 0) {
    for (uint32_t w = 0; w < m_slotCount; ++w) m_pHeap->Free(m_pSlots[w]);
    m_pHeap->Free(m_pSlots);
    m_pSlots = nullptr;
    m_slotCount = 0;
    return kOk;
  }
  // Reallocate first so that a failure leaves the dropped slots in place.
  FSTCompilerTranscription** slots = m_pSlots;
  FSTCompilerTranscription** kept = nullptr;
  if (slotCount < m_slotCount) {
    // Shrinking: free the dropped transcriptions only after the array moved.
    VX_TRY(m_pHeap->MallocArray(slotCount, &kept));
    std::memcpy(kept, slots, sizeof(*slots) * slotCount);
    for (uint32_t w = slotCount; w < m_slotCount; ++w) m_pHeap->Free(slots[w]);
    m_pHeap->Free(slots);
    m_pSlots = kept;
  } else {
    VX_TRY(m_pHeap->ReallocArray(&slots, slotCount));
    // New slots must be null, because SetSlot and the destructor free whatever a slot holds.
    for (uint32_t w = m_slotCount; w < slotCount; ++w) slots[w] = nullptr;
    m_pSlots = slots;
  }
  m_slotCount = slotCount;
  return kOk;
}

// With w out of range nothing is taken and t stays the caller's. t must not be the block already
// in the slot, since that one is freed first.
void FSTTranscriptions::SetSlot(uint32_t w, FSTCompilerTranscription* t) {
  if (w >= m_slotCount) return;
  m_pHeap->Free(m_pSlots[w]);
  m_pSlots[w] = t;
}

uint32_t FSTTranscriptions::LabelTotal() const {
  uint32_t total = 0;
  for (uint32_t w = 0; w < m_slotCount; ++w)
    if (m_pSlots[w] != nullptr) total += m_pSlots[w]->count;
  return total;
}

Error FSTTranscriptions::InitFromBuffer(const uint8_t* buffer, uint32_t size) {
  // Has to come first: the checks below read all 16 header bytes.
  if (size < FSTTrnsHeaderSize) return err_GenerateErrorData("Wrong buffer type");
  if (std::memcmp(buffer, kTrnsMagic, 4) != 0) return err_GenerateErrorArg("No fst transcriptions buffer");
  // Only the low 28 bits have to be zero; the top four are ignored.
  if ((vx_GetU32LE(buffer + 4) & FSTTrnsVersionMask) != 0) return err_GenerateErrorData("Wrong buffer version");
  if (vx_GetU32LE(buffer + 8) != 0) return err_GenerateErrorData("Wrong buffer type");
  const uint32_t n = vx_GetU32LE(buffer + 12);
  // Every record takes at least its 2-byte count: a larger count cannot be
  // in the buffer, and must not size an allocation.
  if (n > (size - FSTTrnsHeaderSize) / 2) return err_GenerateErrorData("Corrupted Fst transcriptions buffer");
  // Leaves every slot null, so empty records can be skipped and a failure part way leaves only
  // null or complete slots.
  VX_TRY(Resize(n));
  uint32_t pos = FSTTrnsHeaderSize;
  for (uint32_t w = 0; w < n; ++w) {
    if (size - pos < 2) return err_GenerateErrorData("Corrupted Fst transcriptions buffer");
    const uint16_t count = vx_GetU16LE(buffer + pos);
    pos += 2;
    // An empty record becomes a null slot. FetchBuffer writes null slots and empty transcriptions
    // alike as 0, so the two cannot be told apart after a round trip.
    if (count == 0) continue;
    // Compares in labels, rounding down: 5 bytes left hold 2 labels, so a count of 3 is refused.
    if ((size - pos) / 2 < count) return err_GenerateErrorData("Corrupted Fst transcriptions buffer");
    FSTCompilerTranscription* t = nullptr;
    VX_TRY(FSTCompilerTranscription_Create(*m_pHeap, nullptr, count, &t));
    for (uint32_t i = 0; i < count; ++i) t->Labels()[i] = vx_GetU16LE(buffer + pos + 2 * i);
    pos += 2u * count;
    m_pSlots[w] = t;
  }
  return kOk;
}

Error FSTTranscriptions::FetchBuffer(uint8_t** buffer, uint32_t* size) const {
  *buffer = nullptr;
  *size = 0;
  // Header, one count per slot, then the labels. Three slots with 3 labels, null and 1 label take
  // 16 + 6 + 8 = 30 bytes.
  uint64_t total = FSTTrnsHeaderSize + 2ull * m_slotCount + 2ull * LabelTotal();
  if (total > UINT32_MAX) return err_GenerateErrorLimit("Transcription table too large");
  uint8_t* out = nullptr;
  VX_TRY(m_pHeap->MallocArray(static_cast<size_t>(total), &out));
  std::memcpy(out, kTrnsMagic, 4);
  vx_PutU32LE(out + 4, 0);
  vx_PutU32LE(out + 8, 0);
  vx_PutU32LE(out + 12, m_slotCount);
  uint8_t* p = out + FSTTrnsHeaderSize;
  for (uint32_t w = 0; w < m_slotCount; ++w) {
    const FSTCompilerTranscription* t = m_pSlots[w];
    const uint16_t n = t != nullptr ? t->count : 0;
    vx_PutU16LE(p, n);
    p += 2;
    for (uint32_t i = 0; i < n; ++i, p += 2) vx_PutU16LE(p, t->Labels()[i]);
  }
  *buffer = out;
  *size = static_cast<uint32_t>(total);
  return kOk;
}

// ---- FSTTranscriptions2 ----

FSTTranscriptions2::~FSTTranscriptions2() {
  for (uint32_t i = 0; i < m_entryCount; ++i) FreeEntry(m_pEntries[i], *m_pHeap);
  m_pHeap->Free(m_pEntries);
  m_pHeap->Free(m_pBuckets);
}

// The word id and the chain link are kept, so the entry can still be found and entries behind it
// stay reachable. The zeroed count keeps the destructor from freeing the blocks a second time.
void FSTTranscriptions2::FreeEntry(FSTTranscriptions2Entry& e, OOCAllocator& heap) {
  for (uint32_t k = 0; k < e.count; ++k) heap.Free(e.trans[k]);
  heap.Free(e.trans);
  e.trans = nullptr;
  e.count = 0;
}

Error FSTChainBuckets_Reset(OOCAllocator& heap, int32_t** buckets, uint32_t* capacity, uint32_t count) {
  if (count > *capacity) {
    uint32_t grown = count < 8 ? 8 : count;
    int32_t* b = *buckets;
    VX_TRY(heap.ReallocArray(&b, grown));
    *buckets = b;
    *capacity = grown;
  }
  // Resets only the buckets in use. Old chains are lost, so the caller has to link its entries
  // again.
  for (uint32_t i = 0; i < count; ++i) (*buckets)[i] = -1;
  return kOk;
}

// count must not be 0, as word ids are taken modulo it. It is stored before Relink, which hashes
// with it; if the array cannot grow, the old chains stay in use.
Error FSTTranscriptions2::InitBuckets(uint32_t count) {
  VX_TRY(FSTChainBuckets_Reset(*m_pHeap, &m_pBuckets, &m_bucketCapacity, count));
  m_bucketCount = count;
  Relink();
  return kOk;
}

// Every entry, in index order, pushed at the head of its bucket's chain.
void FSTTranscriptions2::Relink() {
  for (uint32_t i = 0; i < m_entryCount; ++i) {
    FSTTranscriptions2Entry& e = m_pEntries[i];
    // With 13 buckets, word ids 5 and 18 share bucket 5. If they are entries 0 and 1, the chain
    // runs 1, 0, -1.
    uint32_t b = e.wordId % m_bucketCount;
    e.next = m_pBuckets[b];
    m_pBuckets[b] = static_cast<int32_t>(i);
  }
}

Error FSTTranscriptions2::Create(OOCAllocator& mem, OOCAllocator& heap, FSTTranscriptions2** out) {
  return OOC_CreateObject(mem, out, [](FSTTranscriptions2* t) { return t->InitBuckets(kInitialBuckets); },
                          &mem, &heap);
}

// Expects a newly constructed store, since it sets m_pEntries without freeing an earlier array.
// Entries are read in index order and linked only at the end, when all word ids are known.
template <class Source>
Error FSTTranscriptions2::Load(Source& source) {
  uint8_t head[8] = {0};
  VX_TRY(source.Read(head, 8));
  const uint32_t n = vx_GetU32LE(head);
  uint32_t b = vx_GetU32LE(head + 4);
  if (b == 0 && n > 0) return Trns2Corrupted();
  // Every entry takes at least 12 bytes; the writer never keeps more buckets
  // than max(13, entries). Counts beyond that are not from a stored store.
  if (n > source.Remaining() / 12) return Trns2Corrupted();
  if (b > (n > kInitialBuckets ? n : kInitialBuckets)) return Trns2Corrupted();
  // An empty store stored without buckets hashes into a fresh set.
  if (b == 0) b = kInitialBuckets;
  if (n > 0) {
    VX_TRY(m_pHeap->MallocArray(n, &m_pEntries));
    m_entryCapacity = n;
  }
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t rec[12] = {0};
    VX_TRY(source.Read(rec, 12));
    FSTTranscriptions2Entry& e = m_pEntries[i];
    e.next = -1;
    e.wordId = vx_GetU32LE(rec);
    e.refCount = vx_GetU32LE(rec + 8);
    e.count = 0;
    e.trans = nullptr;
    // Counted only once count and trans are set, because after a later failure the destructor goes
    // over this entry.
    ++m_entryCount;
    const uint32_t m = vx_GetU32LE(rec + 4);
    // Each transcription takes at least 4 bytes.
    if (m > source.Remaining() / 4) return Trns2Corrupted();
    if (m > 0) VX_TRY(m_pHeap->CallocArray(m, &e.trans));
    for (uint32_t k = 0; k < m; ++k) {
      uint8_t cnt[2] = {0};
      VX_TRY(source.Read(cnt, 2));
      const uint16_t len = vx_GetU16LE(cnt);
      // The size without the count just read. Both 2 and 3 labels leave 6 bytes: 4 of labels and 2
      // of padding, or 6 of labels.
      if (Trns2Bytes(len) - 2 > source.Remaining()) return Trns2Corrupted();
      FSTCompilerTranscription* t = nullptr;
      VX_TRY(FSTCompilerTranscription_Create(*m_pHeap, nullptr, len, &t));
      // Attached and counted before its labels are read, so that a failing read leaves the block
      // to the destructor.
      e.trans[k] = t;
      e.count = k + 1;
      uint8_t pair[2] = {0};
      for (uint32_t j = 0; j < len; ++j) {
        VX_TRY(source.Read(pair, 2));
        t->Labels()[j] = vx_GetU16LE(pair);
      }
      if ((len & 1) == 0) VX_TRY(source.Read(pair, 2));
    }
  }
  m_liveCount = n;
  return InitBuckets(b);
}

Error FSTTranscriptions2::CreateFromBuffer(OOCAllocator& mem, OOCAllocator& heap, const uint8_t* buffer,
                                           uint32_t size, FSTTranscriptions2** out) {
  return OOC_CreateObject(
      mem, out,
      [buffer, size](FSTTranscriptions2* t) {
        BufferSource source(buffer, size);
        return t->Load(source);
      },
      &mem, &heap);
}

Error FSTTranscriptions2::CreateFromStream(OOCAllocator& mem, OOCAllocator& heap, RandomReader* reader,
                                           FSTTranscriptions2** out) {
  return OOC_CreateObject(
      mem, out,
      [reader](FSTTranscriptions2* t) {
        ReaderSource source(reader);
        VX_TRY(source.Start());
        return t->Load(source);
      },
      &mem, &heap);
}

// Finds emptied entries too, as they stay in their chain; an index of 0 or more does not prove
// that the word has transcriptions.
int32_t FSTTranscriptions2::GetWordTranscriptionsId(uint32_t wordId) const {
  if (m_bucketCount == 0) return -1;
  for (int32_t i = m_pBuckets[wordId % m_bucketCount]; i >= 0; i = m_pEntries[i].next)
    if (m_pEntries[i].wordId == wordId) return i;
  return -1;
}

Error FSTTranscriptions2::AddTranscriptionToEntry(uint32_t wordId, FSTCompilerTranscription* t,
                                                  int32_t* entryIndex) {
  *entryIndex = -1;
  int32_t index = GetWordTranscriptionsId(wordId);
  bool created = false;
  if (index < 0) {
    const uint32_t e = m_entryCount;
    // Indexes are int32_t in the chains and in the result, with negative values meaning none.
    if (e >= 0x7FFFFFFFu) return err_GenerateErrorLimit("Too many transcription entries");
    // Room first, so that a failure leaves the store as it was.
    if (e == m_entryCapacity) {
      uint32_t capacity = vx_GrowCapacity(m_entryCapacity, e + 1);
      FSTTranscriptions2Entry* entries = m_pEntries;
      VX_TRY(m_pHeap->ReallocArray(&entries, capacity));
      m_pEntries = entries;
      m_entryCapacity = capacity;
    }
    // Grows the buckets before the new entry is linked. With 13 buckets the 28th entry has e = 27
    // > 26 and leads to 27 buckets, which stays within the bound that Load checks. Relink covers
    // only entries below m_entryCount, so the new one is linked by hand below, using the new
    // bucket count.
    if (e > 2 * m_bucketCount) VX_TRY(InitBuckets(2 * m_bucketCount + 1));
    FSTTranscriptions2Entry& n = m_pEntries[e];
    n.refCount = 0;
    n.wordId = wordId;
    n.count = 0;
    n.trans = nullptr;
    const uint32_t b = wordId % m_bucketCount;
    n.next = m_pBuckets[b];
    m_pBuckets[b] = static_cast<int32_t>(e);
    m_entryCount = e + 1;
    index = static_cast<int32_t>(e);
    created = true;
  }
  FSTTranscriptions2Entry& entry = m_pEntries[index];
  FSTCompilerTranscription** trans = entry.trans;
  // The new entry (if any) stays, empty: like a removed one, it is revived
  // by the next addition of its word id.
  VX_TRY(m_pHeap->ReallocArray(&trans, entry.count + 1));
  // Ownership of t passes here, after the last step that can fail.
  trans[entry.count] = t;
  entry.trans = trans;
  ++entry.count;
  // The first transcription of a new or emptied entry gives it one reference; further ones leave
  // the count alone. After two additions for word 5, a single RemoveEntry frees both.
  if (created || entry.count == 1) {
    entry.refCount = 1;
    ++m_liveCount;
  }
  *entryIndex = index;
  return kOk;
}

// heap has to be the allocator that the transcriptions came from.
void FSTTranscriptions2::RemoveEntry(int32_t entryIndex, OOCAllocator& heap) {
  if (entryIndex < 0 || static_cast<uint32_t>(entryIndex) >= m_entryCount) return;
  FSTTranscriptions2Entry& e = m_pEntries[entryIndex];
  // Without this check the unsigned count would wrap round from 0 to its maximum.
  if (e.refCount == 0) return;
  if (--e.refCount != 0) return;
  FreeEntry(e, heap);
  --m_liveCount;
}

Error FSTTranscriptions2::FetchBuffer(uint8_t** buffer, uint32_t* size) const {
  *buffer = nullptr;
  *size = 0;
  // One entry with transcriptions of 2 and 3 labels takes 8 + 12 + 8 + 8 = 36 bytes.
  uint64_t total = 8 + 12ull * m_entryCount;
  for (uint32_t i = 0; i < m_entryCount; ++i)
    for (uint32_t k = 0; k < m_pEntries[i].count; ++k) total += Trns2Bytes(m_pEntries[i].trans[k]->count);
  if (total > UINT32_MAX) return err_GenerateErrorLimit("Transcription store too large");
  uint8_t* out = nullptr;
  VX_TRY(m_pHeap->MallocArray(static_cast<size_t>(total), &out));
  uint8_t* p = out;
  // Emptied entries are counted and written as well, so that each entry has the same index after
  // loading.
  vx_PutU32LE(p, m_entryCount);
  vx_PutU32LE(p + 4, m_bucketCount);
  p += 8;
  for (uint32_t i = 0; i < m_entryCount; ++i) {
    const FSTTranscriptions2Entry& e = m_pEntries[i];
    vx_PutU32LE(p, e.wordId);
    vx_PutU32LE(p + 4, e.count);
    vx_PutU32LE(p + 8, e.refCount);
    p += 12;
    for (uint32_t k = 0; k < e.count; ++k) {
      const FSTCompilerTranscription* t = e.trans[k];
      vx_PutU16LE(p, t->count);
      p += 2;
      for (uint32_t j = 0; j < t->count; ++j, p += 2) vx_PutU16LE(p, t->Labels()[j]);
      // Two labels and their count fill 6 bytes; the pad makes it 8, the size that Trns2Bytes
      // added to the total.
      if ((t->count & 1) == 0) {
        vx_PutU16LE(p, kTrns2Pad);
        p += 2;
      }
    }
  }
  *buffer = out;
  *size = static_cast<uint32_t>(total);
  return kOk;
}

}  // namespace orvex
