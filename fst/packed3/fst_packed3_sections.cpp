// Writer side of the packed3 sections beside the state records: the label
// table records filled during a conversion, the TBLS section, and the
// managed chains of the MSTA section.
#include <cstdint>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "fst/packed3/fst_packed3_builder.h"
#include "platform/containers/growth.h"

namespace orvex {

void FSTPacked3_LargePages(void* p, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Only whole large pages inside the block can be asked for; smaller
  // tables gain nothing. A refusal leaves small pages, so it is ignored.
  constexpr uintptr_t kLarge = static_cast<uintptr_t>(2) << 20;
  if (p == nullptr || bytes < 2 * kLarge) return;
  // The start is rounded up and the end down to 2 MiB. A 6 MiB block at address 3 MiB spans 3 to 9
  // MiB, so the range asked for is 4 to 8 MiB.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kLarge - 1) & ~(kLarge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kLarge - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

namespace {

// A value fits a signed 16-bit field.
bool Fits16(int32_t v) { return v == static_cast<int16_t>(v); }

// Writes the low width bytes of v, lowest first, and drops higher ones without notice, so callers
// pick a width that holds the value or check it with Fits16.
void PutLE(uint8_t* p, uint32_t v, uint32_t width) {
  for (uint32_t i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// ---- label table records

FSTPacked3HashSlots::~FSTPacked3HashSlots() {
  // m_pHeap stays null until the first successful Reset, so it also tells whether there is a table
  // to free.
  if (m_pHeap != nullptr) m_pHeap->Free(m_pSlots);
}

// Replaces the slots with an empty table whose size is a power of two, at least 16, at least slots
// and more than twice rows. For 100 rows and slots 0, want is 201, count 256 and the mask 255. The
// old entries are not carried over; Rehash in the tables below goes through Rebuild to fill the
// slots again.
Error FSTPacked3HashSlots::Reset(OOCAllocator& heap, uint32_t slots, uint32_t rows) {
  uint64_t want = static_cast<uint64_t>(rows) * 2 + 1;
  if (want < slots) want = slots;
  uint64_t count = 16;
  while (count < want) count *= 2;
  // The first limit keeps count - 1 within the 32-bit mask, the second keeps the byte size within
  // size_t.
  if (count > 0x80000000ull || count > SIZE_MAX / sizeof(Slot)) return err_GenerateErrorResource();
  Slot* table = nullptr;
  VX_TRY(heap.MallocArray(static_cast<size_t>(count), &table));
  // Asked for before the memset, which is the first write to the block, so the pages can be large
  // from their first use.
  FSTPacked3_LargePages(table, sizeof(Slot) * static_cast<size_t>(count));
  std::memset(table, 0xFF, sizeof(Slot) * static_cast<size_t>(count));
  // The old table goes only after the new one is in hand, so a failed allocation leaves the
  // previous slots usable. It is freed through the heap it came from, before m_pHeap changes.
  if (m_pHeap != nullptr) m_pHeap->Free(m_pSlots);
  m_pHeap = &heap;
  m_pSlots = table;
  m_mask = static_cast<uint32_t>(count - 1);
  return kOk;
}

// ---- label table records

FSTPacked3TableRecord::~FSTPacked3TableRecord() { dpmemblock_Free(m_pRows); }

Error FSTPacked3TableRecord::Init(OOCAllocator& heap, uint32_t buckets) {
  m_pHeap = &heap;
  VX_TRY(dpmemblock_Create(&heap, sizeof(FSTPacked3LabelRow), FSTPacked3PoolBlock, &m_pRows));
  return Rehash(buckets);
}

// Hashes are recomputed from the stored rows, so the input, output and weight of a row must not
// change once it is added.
Error FSTPacked3TableRecord::Rehash(uint32_t buckets) {
  return m_slots.Rebuild(*m_pHeap, buckets, NbrRows(), [this](uint32_t i) {
    const FSTPacked3LabelRow* r = Row(i);
    return Hash(r->input, r->output, r->weight);
  });
}

void FSTPacked3TableRecord::Find(uint32_t h, int32_t input, int32_t output, FSTWeight weight, uint32_t* row,
                                 uint32_t* slot) const {
  (void)m_slots.Find(
      h,
      [&](uint32_t i, bool* same) {
        const FSTPacked3LabelRow* r = Row(i);
        *same = r->input == input && r->output == output && r->weight == weight;
        return kOk;
      },
      row, slot);
}

// Returns the row of an equal triple or appends a new one. Row numbers come from the pool and are
// not changed by a rehash, so callers can hold on to them.
Error FSTPacked3TableRecord::FindOrAdd(int32_t input, int32_t output, FSTWeight weight, uint32_t* row) {
  const uint32_t h = Hash(input, output, weight);
  uint32_t slot = 0;
  Find(h, input, output, weight, row, &slot);
  if (*row != FSTNoStateId) return kOk;
  void* p = nullptr;
  uint32_t id = 0;
  VX_TRY(dpmemblock_GetNewElement(m_pRows, &p, &id));
  *static_cast<FSTPacked3LabelRow*>(p) = FSTPacked3LabelRow{input, output, weight, 0, 0, id};
  *row = id;
  // The new row is already in the pool, so the rebuild places it together with the others. Put is
  // skipped then, because slot refers to the table before the rebuild.
  if (m_slots.Full(NbrRows())) return Rehash(0);
  m_slots.Put(slot, h, id);
  return kOk;
}

uint32_t FSTPacked3TableRecord::Find(int32_t input, int32_t output, FSTWeight weight) const {
  uint32_t row = FSTNoStateId, slot = 0;
  Find(Hash(input, output, weight), input, output, weight, &row, &slot);
  return row;
}

// ---- runs of arcs

FSTPacked3SortedArcs::~FSTPacked3SortedArcs() {
  m_pHeap->Free(m_pEntries);
  // Entries hold plain pointers into the chunks, so arcs handed out by Keep end their life here.
  while (m_pChunks != nullptr) {
    Chunk* next = m_pChunks->next;
    m_pHeap->Free(m_pChunks);
    m_pChunks = next;
  }
}

// Room for n arcs in one piece: the current chunk, or a new one (of its own
// size for a state with more arcs than a chunk holds).
Error FSTPacked3SortedArcs::Room(uint32_t n, FSTArc** out) {
  // Looks at the newest chunk alone: when a large state forces a new chunk, the free tail of the
  // older one stays unused. Chunks are not moved or resized, so arc pointers given out earlier
  // remain valid.
  if (m_pChunks == nullptr || m_pChunks->capacity - m_pChunks->used < n) {
    const uint32_t capacity = n > kChunkArcs ? n : kChunkArcs;
    if (capacity > (SIZE_MAX - sizeof(Chunk)) / sizeof(FSTArc)) return err_GenerateErrorResource();
    void* p = nullptr;
    VX_TRY(m_pHeap->Malloc(sizeof(Chunk) + static_cast<size_t>(capacity) * sizeof(FSTArc), &p));
    Chunk* c = static_cast<Chunk*>(p);
    *c = Chunk{m_pChunks, 0, capacity};
    m_pChunks = c;
  }
  *out = m_pChunks->Arcs() + m_pChunks->used;
  m_pChunks->used += n;
  return kOk;
}

// Makes id a valid entry and marks the ids skipped on the way as not kept. With 3 ids covered,
// Cover(6) fills entries 3 to 6. Growing may move m_pEntries, so a State reference must not be
// held across a call that extends the range.
Error FSTPacked3SortedArcs::Cover(uint32_t id) {
  if (id < m_nbrIds) return kOk;
  if (id == FSTNoStateId) return err_GenerateErrorResource();
  VX_TRY(vx_EnsureCapacityOf(*m_pHeap, &m_pEntries, &m_capacity, id + 1));
  for (uint32_t i = m_nbrIds; i <= id; ++i) m_pEntries[i] = State{nullptr, kNotKept, 0, 0, FSTNoStateId};
  m_nbrIds = id + 1;
  return kOk;
}

// Grows capacity only; m_nbrIds stays as it was, and the entries are still to be filled by Cover
// before they are read.
Error FSTPacked3SortedArcs::Reserve(uint32_t ids) {
  VX_TRY(vx_EnsureCapacityOf(*m_pHeap, &m_pEntries, &m_capacity, ids));
  FSTPacked3_LargePages(m_pEntries, sizeof(State) * static_cast<size_t>(m_capacity));
  return kOk;
}

// Stores a sorted copy of the state's arcs, so s can be given back afterwards. The order has to
// match the one FetchSortedArcs yields, because runs are addressed by their offset in it, whether
// the arcs are kept here or fetched again. A state without arcs is kept too, with a null pointer
// and count 0.
Error FSTPacked3SortedArcs::Keep(const FSTState* s, const FSTArc** out, uint32_t* outCount) {
  VX_TRY(Cover(s->stateId));
  const uint32_t count = s->nbrEpsilonArcs + s->nbrArcs;
  FSTArc* arcs = nullptr;
  if (count != 0) {
    VX_TRY(Room(count, &arcs));
    // Epsilon arcs first, as FetchSortedArcs gathers them, then the same sort.
    if (s->nbrEpsilonArcs != 0) std::memcpy(arcs, s->epsilonArcs, s->nbrEpsilonArcs * sizeof(FSTArc));
    if (s->nbrArcs != 0) std::memcpy(arcs + s->nbrEpsilonArcs, s->arcs, s->nbrArcs * sizeof(FSTArc));
    FSTPacked3_SortArray<FSTArc, FSTPacked3Builder_ArcOrder>(arcs, count);
  }
  // Arc numbers are given while they fit 32 bits (none beyond).
  const uint32_t first = m_nbrArcs + count < FSTNoStateId ? static_cast<uint32_t>(m_nbrArcs) : FSTNoStateId;
  m_pEntries[s->stateId] = State{arcs, count, s->Flags(), s->finalWeight, first};
  // The total grows even when no number was given, so once the limit is passed later states get
  // none either.
  m_nbrArcs += count;
  *out = arcs;
  *outCount = count;
  return kOk;
}

// Notes that the state's arcs were not copied; Settle either fetches them or, for a state with a
// chain head, leaves them out.
Error FSTPacked3SortedArcs::Skip(uint32_t id) {
  VX_TRY(Cover(id));
  m_pEntries[id].count = kSkipped;
  return kOk;
}

// Brings the entries to their final form once chain heads are known: states with a head are
// dropped, skipped ones without a head are fetched and kept now. chainHeads must have maxStateId +
// 1 entries.
Error FSTPacked3SortedArcs::Settle(FST* fst, const uint32_t* chainHeads, uint32_t maxStateId) {
  VX_TRY(Cover(maxStateId));
  for (uint32_t id = 0; id <= maxStateId; ++id) {
    // The reference survives the Keep below, because Cover has already reached maxStateId and
    // returns early for this id.
    State& e = m_pEntries[id];
    if (chainHeads[id] != FSTNoStateId) {
      e.count = kNotKept;
    } else if (e.count == kSkipped) {
      // Set before the fetch so that an id without a state ends as not kept instead of staying
      // skipped.
      e.count = kNotKept;
      FSTState* s = nullptr;
      Error err = fst->FetchState(id, FSTQueryAny, &s);
      const FSTArc* arcs = nullptr;
      uint32_t count = 0;
      if (!err && s != nullptr) err = Keep(s, &arcs, &count);
      // The state is given back on success and failure alike, so the error is not returned until
      // the next line.
      FSTPacked3_GiveBack(err, s);
      VX_TRY(err);
    }
  }
  m_nbrIds = maxStateId + 1;
  // The entries beyond the largest id are not needed any more.
  if (m_capacity > m_nbrIds) {
    VX_TRY(m_pHeap->ReallocArray(&m_pEntries, m_nbrIds));
    m_capacity = m_nbrIds;
  }
  return kOk;
}

// Calls f once with the sorted arcs of a state, from the kept copy if there is one, else from a
// fetched state. An id without a state gives f a null pointer and count 0. In the fetched case the
// array is freed when f returns, so f must not hold on to it.
Error FSTPacked3_WithSortedArcs(FST* fst, uint32_t id, Error (*f)(void*, const FSTArc*, uint32_t), void* user,
                                const FSTPacked3SortedArcs* sorted) {
  const FSTArc* kept = nullptr;
  uint32_t keptCount = 0;
  if (sorted != nullptr && sorted->Get(id, &kept, &keptCount)) return f(user, kept, keptCount);
  FSTState* s = nullptr;
  Error err = fst->FetchState(id, FSTQueryAny, &s);
  if (err) return err;
  if (s == nullptr) return f(user, nullptr, 0);
  FSTArc* arcs = nullptr;
  uint32_t count = 0;
  err = s->FetchSortedArcs(FSTPacked3Builder_ArcCompare, &arcs, &count);
  if (!err) err = f(user, arcs, count);
  if (arcs != nullptr) s->Heap().Free(arcs);
  FSTPacked3_GiveBack(err, s);
  return err;
}

FSTPacked3RunTable::~FSTPacked3RunTable() { dpmemblock_Free(m_pRows); }

Error FSTPacked3RunTable::Init(OOCAllocator& heap, FST* fst, uint32_t buckets) {
  m_pHeap = &heap;
  m_pFst = fst;
  VX_TRY(dpmemblock_Create(&heap, sizeof(FSTPacked3RunRow), FSTPacked3PoolBlock, &m_pRows));
  return Rehash(buckets);
}

// Each row stores its hash, so a rebuild needs no arcs and fetches no states.
Error FSTPacked3RunTable::Rehash(uint32_t buckets) {
  return m_slots.Rebuild(*m_pHeap, buckets, NbrRows(), [this](uint32_t i) { return Row(i)->hash; });
}

namespace {

struct RunCompare {
  const FSTArc* key;
  uint32_t length;
  uint32_t first;
  bool keepWeights;
  bool singleWeight;
  bool* equal;
};

// Whether row[0, length) carries the labels of key[0, length).
bool SameRun(const RunCompare& c, const FSTArc* row) {
  for (uint32_t i = 0; i < c.length; ++i) {
    if (c.key[i].input != row[i].input || c.key[i].output != row[i].output) return false;
    if (c.keepWeights && c.key[i].weight != row[i].weight) return false;
    // Under singleWeight each run must have one weight throughout, but the two may differ from
    // each other: weights 5,5 match 9,9, while 5,6 does not match even 5,6. If keepWeights is set
    // too, the line above also demands equal weights.
    if (c.singleWeight && (c.key[i].weight != c.key[0].weight || row[i].weight != row[0].weight)) return false;
  }
  return true;
}

Error CompareRun(void* user, const FSTArc* arcs, uint32_t count) {
  RunCompare& c = *static_cast<RunCompare*>(user);
  *c.equal = false;
  // Testing first > count before subtracting keeps the difference from wrapping. With first 3,
  // count 5 and length 3, two arcs remain and the run counts as different.
  if (arcs == nullptr || c.first > count || count - c.first < c.length) return kOk;
  *c.equal = SameRun(c, arcs + c.first);
  return kOk;
}

}  // namespace

// Compares lengths first, as that needs no arcs. A row without an in-place pointer has its state's
// arcs looked up again, which may fetch the state, so this can fail and the error passes up
// through the slot search.
Error FSTPacked3RunTable::Equal(const FSTArc* arcs, uint32_t length, const FSTPacked3RunRow& row, bool* equal) {
  *equal = false;
  if (row.length != length) return kOk;
  RunCompare c{arcs, length, row.first, m_keepWeights, m_singleWeight, equal};
  if (row.arcs != nullptr) {
    *equal = SameRun(c, row.arcs);
    return kOk;
  }
  return FSTPacked3_WithSortedArcs(m_pFst, row.state, CompareRun, &c, m_pSorted);
}

Error FSTPacked3RunTable::FindHashed(uint32_t h, const FSTArc* arcs, uint32_t length, uint32_t* row,
                                     uint32_t* slot) {
  return m_slots.Find(
      h, [&](uint32_t i, bool* same) { return Equal(arcs, length, *Row(i), same); }, row, slot);
}

// Lookup without adding. The passed hash and offset are ignored and the hash is taken from the
// arcs, so rows added through FindOrAddHashed must have been stored under HashArcs of the same run
// to be found here.
Error FSTPacked3RunTable::Find(uint32_t, const FSTArc* arcs, uint32_t, uint32_t length, uint32_t* row) {
  *row = FSTNoStateId;
  if (NbrRows() == 0) return kOk;
  uint32_t slot = 0;
  return FindHashed(HashArcs(arcs, length), arcs, length, row, &slot);
}

Error FSTPacked3RunTable::FindOrAddHashed(uint32_t h, uint32_t state, const FSTArc* arcs, uint32_t first,
                                          uint32_t length, uint32_t* row) {
  uint32_t slot = 0;
  VX_TRY(FindHashed(h, arcs, length, row, &slot));
  if (*row != FSTNoStateId) return kOk;
  // The run is read in place later when its state's sorted arcs are kept.
  const FSTArc* kept = nullptr;
  uint32_t keptCount = 0;
  // The run must lie wholly inside the kept arcs; if not, the row keeps a null pointer and Equal
  // goes by state and first instead.
  if (m_pSorted == nullptr || !m_pSorted->Get(state, &kept, &keptCount) || first > keptCount ||
      keptCount - first < length)
    kept = nullptr;
  else
    kept += first;
  void* p = nullptr;
  uint32_t id = 0;
  VX_TRY(dpmemblock_GetNewElement(m_pRows, &p, &id));
  *static_cast<FSTPacked3RunRow*>(p) = FSTPacked3RunRow{kept, state, first, length, 0, 0, h};
  *row = id;
  if (m_slots.Full(NbrRows())) return Rehash(0);
  m_slots.Put(slot, h, id);
  return kOk;
}

// ---- TBLS

namespace {

// Row size of a label table type, 0 for types that are not label tables.
uint32_t LabelRowSize(uint32_t type) {
  switch (type) {
    case 1: return 12;
    case 2: return 4;
    case 3: return 6;
    case 4: return 2;
    case 5: return 8;
    default: return 0;
  }
}

// Lays out one label row; false when the row breaks its type's condition.
bool EncodeLabelRow(uint32_t type, const FSTPacked3LabelRow& r, uint8_t* out) {
  switch (type) {
    case 1:
      vx_PutU32LE(out, static_cast<uint32_t>(r.input));
      vx_PutU32LE(out + 4, static_cast<uint32_t>(r.output));
      vx_PutU32LE(out + 8, static_cast<uint32_t>(r.weight));
      return true;
    case 2:
      vx_PutU32LE(out, static_cast<uint32_t>(r.input));
      return r.output == FSTEpsilonId && r.weight == 0;
    case 3:
      PutLE(out, static_cast<uint32_t>(r.input), 2);
      vx_PutU32LE(out + 2, static_cast<uint32_t>(r.output));
      return Fits16(r.input) && r.weight == 0;
    case 4:
      PutLE(out, static_cast<uint32_t>(r.input), 2);
      return Fits16(r.input) && r.output == FSTEpsilonId && r.weight == 0;
    case 5:
      PutLE(out, static_cast<uint32_t>(r.input), 2);
      PutLE(out + 2, static_cast<uint32_t>(r.weight), 2);
      vx_PutU32LE(out + 4, static_cast<uint32_t>(r.output));
      return Fits16(r.input) && Fits16(r.weight);
    default:
      return false;
  }
}

}  // namespace

namespace {

struct RunWriter {
  FSTPacked3Builder* builder;
  const FSTPacked3RunRow* row;
  uint32_t type;
};

// Arcs of one run in the table's layout: as the rows of type 3 (type 6),
// type 5 (type 7) or type 1 (type 8).
Error WriteRunArcs(void* user, const FSTArc* arcs, uint32_t count) {
  RunWriter& w = *static_cast<RunWriter*>(user);
  if (arcs == nullptr) return kOk;
  // Run types other than 6, 7 and 8 map to 0, whose row size is 0, and so end in the internal
  // error below.
  const uint32_t rowType = w.type == 6 ? 3 : w.type == 7 ? 5 : w.type == 8 ? 1 : 0;
  const uint32_t size = LabelRowSize(rowType);
  if (size == 0) return err_GenerateErrorInternal();
  for (uint32_t i = w.row->first; i < count && i - w.row->first < w.row->length; ++i) {
    const FSTArc& a = arcs[i];
    // Type 6 keeps no weights; its runs carry theirs in the records.
    const FSTPacked3LabelRow row{a.input, a.output, w.type == 6 ? 0 : a.weight, 0, 0, 0};
    uint8_t b[12];
    if (!EncodeLabelRow(rowType, row, b)) return err_GenerateErrorInternal();
    VX_TRY(w.builder->Put(b, size));
  }
  return kOk;
}

}  // namespace

// Writes rows + 1 offsets, then the runs' arcs. Offsets count from the start of the table in units
// of 2 bytes for type 6 and 4 otherwise, which divide the row sizes 6, 8 and 12. Two type 6 runs,
// the first with 3 arcs, give 12 / 2 = 6 and (12 + 18) / 2 = 15; the difference of 9 units is 18
// bytes, or 3 arcs.
Error FSTPacked3Builder::WriteRunTable(FSTPacked3RunTable* runs) {
  const uint32_t unit = runs->Type() == 6 ? 2 : 4;
  uint32_t rows = 0;
  // Finds the last row in use. Unused rows before it are still written, because dropping them
  // would shift the numbers of the rows after them.
  for (uint32_t i = 0; i < runs->NbrRows(); ++i)
    if (runs->Row(i)->useCount != 0) rows = i + 1;
  const uint32_t start = Position();
  // The offsets are reserved as zeros and patched as each run's position becomes known.
  for (uint32_t i = 0; i <= rows; ++i) VX_TRY(PutU32(0));
  for (uint32_t i = 0; i < rows; ++i) {
    VX_TRY(Patch(start + 4 * i, (Position() - start) / unit));
    RunWriter w{this, runs->Row(i), runs->Type()};
    VX_TRY(FSTPacked3_WithSortedArcs(runs->Fst(), w.row->state, WriteRunArcs, &w, runs->SortedArcs()));
  }
  // The closing offset marks the end of the last run, so its length follows by subtraction like
  // the others.
  return Patch(start + 4 * rows, (Position() - start) / unit);
}

// Writes the tables in a fixed order: label tables, then the run table if given, then the target
// table if a candidate is in use. A table's place in this order is its index in the directory.
Error FSTPacked3Builder::WriteTablesSection(FSTPacked3TableRecord* const* tables, uint32_t nbrTables,
                                            FSTPacked3RunTable* runs, dpmemblock* candidates) {
  // Trailing rows nobody uses are dropped.
  uint32_t targetRows = 0;
  const uint32_t nbrCandidates = candidates != nullptr ? dpmemblock_GetElementCount(candidates) : 0;
  for (uint32_t i = 0; i < nbrCandidates; ++i)
    if (static_cast<FSTPacked3TargetCandidate*>(dpmemblock_ElementAt(candidates, i))->count != 0) targetRows = i + 1;
  const uint32_t nbrFirst = nbrTables;
  if (runs != nullptr) ++nbrTables;
  const uint32_t n = nbrTables + (targetRows != 0 ? 1 : 0);
  auto typeOf = [&](uint32_t t) {
    return t < nbrFirst ? tables[t]->Type() : t < nbrTables ? runs->Type() : FSTPacked3TableTarget;
  };
  VX_TRY(Put("TBLS", 4));
  const uint32_t tbls = Position();
  VX_TRY(Patch(FSTPacked3HdrTblsOffset, tbls));
  VX_TRY(PutU32(n));
  // Each directory entry is 12 bytes: offset, type, size. Offset and size stay zero until the
  // table is written. With two tables the directory takes 4 + 24 = 28 bytes, and the second entry
  // starts 16 bytes after tbls.
  for (uint32_t i = 0; i < n; ++i) {
    VX_TRY(PutU32(0));
    VX_TRY(PutU32(typeOf(i)));
    VX_TRY(PutU32(0));
  }
  for (uint32_t t = 0; t < n; ++t) {
    const uint32_t offset = Position() - tbls;
    const uint32_t type = typeOf(t);
    if (t >= nbrFirst && t < nbrTables) {
      VX_TRY(WriteRunTable(runs));
    } else if (t < nbrFirst) {
      const FSTPacked3TableRecord* table = tables[t];
      const uint32_t size = LabelRowSize(type);
      if (size == 0) return err_GenerateErrorInternal();
      uint32_t rows = 0;
      for (uint32_t i = 0; i < table->NbrRows(); ++i)
        if (table->Row(i)->useCount != 0) rows = i + 1;
      for (uint32_t i = 0; i < rows; ++i) {
        uint8_t row[12];
        if (!EncodeLabelRow(type, *table->Row(i), row)) return err_GenerateErrorInternal();
        VX_TRY(Put(row, size));
      }
    } else {
      for (uint32_t i = 0; i < targetRows; ++i) {
        const uint32_t state = static_cast<FSTPacked3TargetCandidate*>(dpmemblock_ElementAt(candidates, i))->state;
        // Target rows hold the id from MappedId and not the source state number, so the mapping of
        // these states must be settled before this section is written.
        VX_TRY(PutU32(MappedId(state)));
      }
    }
    // Taken before Align, so a table's size leaves out its padding; the section size patched at
    // the end includes it.
    const uint32_t size = Position() - tbls - offset;
    VX_TRY(Align());
    VX_TRY(Patch(tbls + 4 + 12 * t, offset));
    VX_TRY(Patch(tbls + 4 + 12 * t + 8, size));
  }
  VX_TRY(Patch(FSTPacked3HdrTblsSize, Position() - tbls));
  return Patch(FSTPacked3HdrTblsDirSize, 4 + 12 * n);
}

// ---- MSTA

FSTPacked3Managed::~FSTPacked3Managed() { m_pHeap->Free(m_pChains); }

namespace {

// Bytes of the back-reference record of a distance in slots; 0 when too far.
uint32_t BackReferenceBytes(uint32_t distance) {
  // The limits are 5, 13 and 21 bits of distance, what is left in one, two and three bytes after
  // the three marker bits that Write puts on top.
  return distance < 32 ? 1 : distance < 8192 ? 2 : distance < 0x200000 ? 3 : 0;
}

}  // namespace

// Estimates the bytes a chain adds, so that it can be weighed before AddChain. An exit not yet
// written is charged the full 4 bytes, as its final id is unknown. FSTNoStateId means the chain
// reaches too many slots for a back reference, or the cost does not fit.
uint32_t FSTPacked3Managed::GetCost(uint32_t base, uint32_t span, uint32_t exit) const {
  const uint32_t x = (exit & FSTPacked3ExitUnwritten) != 0 ? 4 : FSTPacked3Builder_GetBytes(exit & FSTPacked3MapIndexMask);
  uint64_t cost = 4 + FSTPacked3Builder_GetBytes(base) + FSTPacked3Builder_GetBytes(span) + x;
  const uint32_t slots = span >> kShift;
  for (uint32_t k = 1; k <= slots; ++k) {
    const uint32_t b = BackReferenceBytes(k);
    if (b == 0) return FSTNoStateId;
    cost += b;
  }
  return cost >= FSTNoStateId ? FSTNoStateId : static_cast<uint32_t>(cost);
}

// Starts the chain on the first slot boundary after the last index, so no slot is shared by two
// chains. If kShift were 3, a last index of 13 would give start 16. AddChain does not test the
// back-reference limit itself: a chain that GetCost turns down for its distance makes Write fail.
Error FSTPacked3Managed::AddChain(uint32_t nbrStates, uint32_t base, uint32_t span, uint32_t exit, uint32_t* index) {
  const uint64_t start = m_lastIndex == FSTNoStateId ? 0 : ((static_cast<uint64_t>(m_lastIndex) >> kShift) + 1) << kShift;
  // Managed indexes are 30 bits wide in the state map.
  if (start + span > FSTPacked3MapIndexMask) return err_GenerateErrorLimit("FST state ID too large");
  VX_TRY(vx_EnsureCapacityOf(*m_pHeap, &m_pChains, &m_capacity, m_nbrChains + 1));
  m_pChains[m_nbrChains++] = Chain{static_cast<uint32_t>(start), nbrStates, base, span, exit};
  m_nbrStates += nbrStates;
  // span is the distance from the first index to the last, so a chain with span 0 still takes one
  // index and one slot.
  m_lastIndex = static_cast<uint32_t>(start) + span;
  *index = static_cast<uint32_t>(start) | FSTPacked3MapManaged;
  return kOk;
}

Error FSTPacked3Managed::Write(FSTPacked3Builder* b, uint32_t firstId, const uint32_t* stateMap, uint32_t mapCount) {
  const uint32_t n = m_nbrChains != 0 ? 1 : 0;
  VX_TRY(b->Put("MSTA", 4));
  const uint32_t msta = b->Position();
  VX_TRY(b->Patch(FSTPacked3HdrMstaOffset, msta));
  VX_TRY(b->PutU32(n));
  // Without chains the section is just the zero count, hence 4 bytes for both sizes.
  if (n == 0) {
    VX_TRY(b->Patch(FSTPacked3HdrMstaSize, 4));
    VX_TRY(b->Patch(FSTPacked3HdrMstaDirSize, 4));
    return b->Align();
  }
  // Exits that were unwritten when the chain was added take their final form.
  for (uint32_t c = 0; c < m_nbrChains; ++c) {
    uint32_t& exit = m_pChains[c].exit;
    if ((exit & FSTPacked3ExitUnwritten) != 0) {
      const uint32_t src = exit & FSTPacked3MapIndexMask;
      exit = src < mapCount ? stateMap[src] : FSTNoStateId;
      if (exit == FSTNoStateId) return err_GenerateErrorInternal();
    }
  }
  // Index: one entry per slot, the offset of the record answering it.
  uint32_t nbrSlots = 0, offset = 0, last = 0;
  for (uint32_t c = 0; c < m_nbrChains; ++c) {
    const Chain& ch = m_pChains[c];
    nbrSlots += 1 + (ch.span >> kShift);
    // The width of an index entry is chosen by the largest offset stored, which is the start of
    // the last record and not the end of the records.
    last = offset;
    offset += 1 + FSTPacked3Builder_GetBytes(ch.span) + FSTPacked3Builder_GetBytes(ch.base) +
              FSTPacked3Builder_GetBytes(ch.exit & FSTPacked3MapIndexMask);
    for (uint32_t k = 1; k <= (ch.span >> kShift); ++k) {
      const uint32_t bytes = BackReferenceBytes(k);
      if (bytes == 0) return err_GenerateErrorInternal();
      last = offset;
      offset += bytes;
    }
  }
  const uint32_t width = FSTPacked3Builder_GetBytes(last);
  const uint64_t indexSize = static_cast<uint64_t>(width) * nbrSlots;
  if (indexSize > FSTBufferBuilderMaxSize) return err_GenerateErrorCallback("pfwrite: buffer too big");
  // Directory of one block: body offset, first id, chains, type, type data.
  uint8_t dir[24] = {};
  // The directory goes out as zeros to hold its place and is patched from dir once the values are
  // known.
  const uint32_t dirAt = b->Position();
  VX_TRY(b->Put(dir, sizeof dir));
  const uint32_t body = b->Position() - msta;
  uint32_t pos = 0;
  // Writes the index. pos has to advance by exactly the bytes the record loop below puts out, and
  // by the sums of the first pass; a change to the record layout must be made in all three loops.
  for (uint32_t c = 0; c < m_nbrChains; ++c) {
    const Chain& ch = m_pChains[c];
    uint8_t e[4];
    PutLE(e, pos, width);
    VX_TRY(b->Put(e, width));
    pos += 1 + FSTPacked3Builder_GetBytes(ch.span) + FSTPacked3Builder_GetBytes(ch.base) +
           FSTPacked3Builder_GetBytes(ch.exit & FSTPacked3MapIndexMask);
    for (uint32_t k = 1; k <= (ch.span >> kShift); ++k) {
      PutLE(e, pos, width);
      VX_TRY(b->Put(e, width));
      pos += BackReferenceBytes(k);
    }
  }
  for (uint32_t c = 0; c < m_nbrChains; ++c) {
    const Chain& ch = m_pChains[c];
    const uint32_t exit = ch.exit & FSTPacked3MapIndexMask;
    const uint32_t ws = FSTPacked3Builder_GetBytes(ch.span), wb = FSTPacked3Builder_GetBytes(ch.base),
                   we = FSTPacked3Builder_GetBytes(exit);
    // At most one header byte and three 4-byte numbers.
    uint8_t rec[13];
    // Each width is stored less one in two bits, and bit 6 marks a managed exit. Widths 2, 1 and 3
    // for span, base and exit give 0x21, or 0x61 when managed, and a record of 7 bytes. Bit 7
    // stays clear, which tells a chain record from a back reference.
    rec[0] = static_cast<uint8_t>((ws - 1) | ((wb - 1) << 2) | ((we - 1) << 4) |
                                  ((ch.exit & FSTPacked3MapManaged) != 0 ? 0x40 : 0));
    PutLE(rec + 1, ch.span, ws);
    PutLE(rec + 1 + ws, ch.base, wb);
    PutLE(rec + 1 + ws + wb, exit, we);
    VX_TRY(b->Put(rec, 1 + ws + wb + we));
    // Each further slot of the chain gets a record with its distance k back to the chain's first
    // slot. High bits come first here, unlike the little-endian numbers above: k = 300 takes two
    // bytes, 0xA1 and 0x2C.
    for (uint32_t k = 1; k <= (ch.span >> kShift); ++k) {
      uint8_t r[3];
      const uint32_t bytes = BackReferenceBytes(k);
      if (bytes == 1) {
        r[0] = static_cast<uint8_t>(0x80 + k);
      } else if (bytes == 2) {
        r[0] = static_cast<uint8_t>(0xA0 + (k >> 8));
        r[1] = static_cast<uint8_t>(k);
      } else {
        r[0] = static_cast<uint8_t>(0xC0 + (k >> 16));
        r[1] = static_cast<uint8_t>(k >> 8);
        r[2] = static_cast<uint8_t>(k);
      }
      VX_TRY(b->Put(r, bytes));
    }
  }
  const uint32_t end = b->Position();
  vx_PutU32LE(dir, body);
  vx_PutU32LE(dir + 4, firstId);
  vx_PutU32LE(dir + 8, m_nbrChains);
  PutLE(dir + 12, FSTPacked3BlockChains, 2);
  PutLE(dir + 14, 8, 2);
  vx_PutU32LE(dir + 16, static_cast<uint32_t>(indexSize));
  dir[20] = kShift;
  dir[21] = static_cast<uint8_t>(width);
  // Patch takes 32-bit words, so the 24 bytes are patched in six steps, and the 2-byte and 1-byte
  // fields are packed into dir beforehand.
  for (uint32_t i = 0; i < sizeof dir; i += 4) VX_TRY(b->Patch(dirAt + i, vx_GetU32LE(dir + i)));
  VX_TRY(b->Patch(FSTPacked3HdrMstaSize, end - msta));
  VX_TRY(b->Patch(FSTPacked3HdrMstaDirSize, 4 + 24 * n));
  return b->Align();
}

}  // namespace orvex
