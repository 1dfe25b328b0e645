/*
 * Joins several component FSTs into one by giving each a consecutive block of state ids and
 * computing the joined states at fetch time. Creation copies the descriptors into records, from
 * which InitComponents derives the offsets, successor links and start component that every id
 * lookup relies on. A fetch finds the record by id, takes the state from the component under its
 * local id, shifts the arc targets up and adds the arcs into the successor. The rest stores the
 * components behind a table of words and rebuilds a concatenation from such data: the table is
 * read and checked first, then the components are made, then the concatenation over them.
 */
#include "fst/views/fst_concat.h"

#include <cstring>

#include "fst/formats/fst_factory.h"
#include "fst/fst_state.h"
#include "fst/fst_traverse.h"

namespace orvex {

namespace {

// Seven 32-bit words precede the table: magic, version, class, type, properties, the component
// count at byte 20 and the table's offset at byte 24.
constexpr uint32_t kTableOffset = 28;
// An entry holds the part's offset and size, the flags, three words each for the entry and bypass
// arcs, and the successor, so it takes 40 bytes.
constexpr uint32_t kEntryWords = 10;

// Gives 12 for 10 and leaves 12 as it is. Values above UINT32_MAX - 3 wrap, which FillBuffer tests
// for.
uint32_t RoundUp4(uint32_t n) { return (n + 3u) & ~3u; }

}  // namespace

// The base view is built over the first component, whose type stands for the whole until
// CreateOverTable sets the stored one.
FSTConcat::FSTConcat(OOCAllocator* mem, OOCAllocator* heap, FST* first) : FSTView(mem, heap, first) {
  m_classId = FSTClassConcat;
  m_type = first->GetType();
}

FSTConcat::~FSTConcat() {
  // Components may read the owned buffer or the reader in place, so they are released before
  // either. After a failed InitRecords allocation m_count is still 0 and the loop does nothing.
  for (uint32_t k = 0; k < m_count; ++k) m_pRecords[k].d.fst->DecRefCount();
  m_pHeap->Free(m_pRecords);
  if (m_pOwner != nullptr) m_pOwner->Free(const_cast<uint8_t*>(m_pOwnedBuffer));
  if (m_pReader != nullptr) m_pReader->Release();
}

Error FSTConcat::Create(OOCAllocator& mem, OOCAllocator& heap, const FSTConcatDescriptor* descriptors,
                        uint32_t count, FSTConcat** out) {
  *out = nullptr;
  if (count == 0 || descriptors == nullptr) return err_GenerateErrorArg("descriptors");
  for (uint32_t k = 0; k < count; ++k) {
    const FSTConcatDescriptor& d = descriptors[k];
    if (d.fst == nullptr) return err_GenerateErrorArg("descriptors");
    // InitComponents uses an explicit successor as an index without another check, so it must be a
    // record or the none value by then.
    if ((d.flags & FSTConcatSuccessor) != 0 && d.successor != FSTNoStateId && d.successor >= count)
      return err_GenerateErrorArg("descriptors");
  }
  return OOC_CreateObject(
      mem, out,
      [&](FSTConcat* v) {
        VX_TRY(v->InitRecords(descriptors, count));
        return v->InitOnSource();
      },
      &mem, &heap, descriptors[0].fst);
}

Error FSTConcat::InitRecords(const FSTConcatDescriptor* descriptors, uint32_t count) {
  VX_TRY(m_pHeap->CallocArray(count, &m_pRecords));
  for (uint32_t k = 0; k < count; ++k) {
    m_pRecords[k].d = descriptors[k];
    // One reference is taken per record, even when the same FST is given for two components, to
    // match the destructor's one release per record.
    descriptors[k].fst->IncRefCount();
    // One component with the property is enough to give it to the concatenation.
    if ((descriptors[k].fst->GetProperties() & FSTConcatCopiedProperty) != 0)
      m_properties = FSTConcatCopiedProperty;
  }
  m_count = count;
  return InitComponents();
}

// Lays out the id ranges and links the records, at creation and again after each Reset. With
// largest ids 4 and 2, the offsets are 0 and 5 and the ids run from 0 to 7. Flags added here stay
// in the records, so a second run comes to the same links.
Error FSTConcat::InitComponents() {
  uint64_t offset = 0;
  for (uint32_t k = 0; k < m_count; ++k) {
    Record& r = m_pRecords[k];
    VX_TRY(r.d.fst->GetInitialStateId(&r.initial));
    VX_TRY(r.d.fst->GetMaxStateId(&r.maxId));
    // A component that does not know its largest id is counted instead, since the next offset
    // depends on it.
    if (r.maxId == FSTNoStateId) {
      uint32_t counters[FSTCounterCount];
      VX_TRY(FSTCount(*m_pHeap, r.d.fst, counters));
      r.maxId = counters[FSTCountMaxStateId];
    }
    r.offset = static_cast<uint32_t>(offset);
    offset += static_cast<uint64_t>(r.maxId) + 1;
    // The sum is kept in 64 bits so that it cannot wrap before this test. Passing it also keeps
    // every id below the none value and lets the next offset fit its 32-bit field.
    if (offset > FSTNoStateId) return err_GenerateErrorLimit("FSTConcat state ids");
  }
  // The count serves as "no start found yet", as no record has that index.
  m_start = m_count;
  for (uint32_t k = 0; k < m_count; ++k) {
    Record& r = m_pRecords[k];
    if ((r.d.flags & FSTConcatSuccessor) != 0) {
      // An explicit link may lead back to an earlier record or to the record itself, so following
      // next pointers need not come to an end.
      r.next = r.d.successor == FSTNoStateId ? nullptr : &m_pRecords[r.d.successor];
    } else {
      r.next = k + 1 < m_count ? &m_pRecords[k + 1] : nullptr;
    }
    // Without a successor the component's final states must stay final, or Connect would strip
    // them and no path through it could end. The flag goes into the record's copy, so FillBuffer
    // stores it too.
    if (r.next == nullptr) r.d.flags |= FSTConcatFinal;
    if (m_start == m_count && (r.d.flags & FSTConcatStart) != 0) m_start = k;
  }
  // When no component is flagged, the first becomes the start.
  if (m_start == m_count) {
    m_start = 0;
    m_pRecords[0].d.flags |= FSTConcatStart;
  }
  const Record& s = m_pRecords[m_start];
  // A missing initial state is kept as none; adding the offset would turn it into some other
  // number.
  m_initial = s.initial == FSTNoStateId ? FSTNoStateId : s.offset + s.initial;
  return kOk;
}

FSTConcat::Record* FSTConcat::Find(uint32_t id) const {
  if (id == m_initial) return &m_pRecords[m_start];
  uint32_t lo = 0, hi = m_count;  // the last record whose offset is at most id
  // Record 0 has offset 0, so the record at lo starts at or below id throughout. With offsets 0
  // and 5, id 6 ends at record 1.
  while (hi - lo > 1) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (m_pRecords[mid].offset <= id) lo = mid;
    else hi = mid;
  }
  Record* r = &m_pRecords[lo];
  // Only an id behind the last range fails here: with offsets 0 and 5 and a last largest id of 2,
  // id 8 gives 3 and is refused.
  if (id < r->offset || id - r->offset > r->maxId) return nullptr;
  return r;
}

// Adds the ways out of a final state of r. The state must be writable and already carry
// concatenation ids, because the arcs added here have targets in that numbering.
Error FSTConcat::Connect(Record* r, FSTState* s) {
  if ((s->Flags() & FSTFlagStateIsFinal) == 0) return kOk;
  Record* next = r->next;
  if (next != nullptr && next->initial != FSTNoStateId) {
    // A merging successor has no entry arc: the arcs of its initial state are copied onto s,
    // shifted into its range. Otherwise one arc leads to that initial state, for instance to id 5
    // for offset 5 and local state 0.
    if ((next->d.flags & FSTConcatMerge) != 0) {
      FSTState* m = nullptr;
      VX_TRY(FSTFetchOrNone(next->d.fst, next->initial, FSTQueryAny, &m));
      Error err;
      if (m != nullptr) {
        for (uint32_t k = 0; k < m->nbrEpsilonArcs + m->nbrArcs && !err; ++k) {
          // The arc is copied before its target is shifted, so the fetched state m stays as the
          // component gave it.
          FSTArc arc = k < m->nbrEpsilonArcs ? m->epsilonArcs[k] : m->arcs[k - m->nbrEpsilonArcs];
          arc.target += next->offset;
          err = FSTAddArcByInput(s, arc);
        }
        // The state goes back even when adding an arc failed, and the first error is the one kept.
        err_KeepFirst(err, ReturnStateFn(m));
      }
      VX_TRY(err);
    } else {
      VX_TRY(FSTAddArcByInput(s, FSTArc{next->offset + next->initial, next->d.entryInput, next->d.entryOutput,
                              next->d.entryWeight}));
    }
    // The bypass belongs to the component being skipped, so the flag and labels come from next
    // while the target lies in the component after it. Only one component is skipped; the bypass
    // of the one after is not followed further.
    Record* after = next->next;
    if (after != nullptr && after->initial != FSTNoStateId && (next->d.flags & FSTConcatBypass) != 0)
      VX_TRY(FSTAddArcByInput(s, FSTArc{after->offset + after->initial, next->d.bypassInput, next->d.bypassOutput,
                              next->d.bypassWeight}));
  }
  // Finality is removed last, since it is what made the state eligible for the arcs above.
  // FetchState tests the query against the flags left here.
  if ((r->d.flags & FSTConcatFinal) == 0) s->flagsWord &= ~FSTFlagStateIsFinal;
  return kOk;
}

Error FSTConcat::FetchConnected(Record* r, uint32_t componentState, FSTState** state) {
  *state = nullptr;
  FSTState* s = nullptr;
  // The component is asked for any state rather than with the caller's query, because connecting
  // can add epsilon arcs or remove finality. The query can be judged only afterwards.
  VX_TRY(FSTFetchOrNone(r->d.fst, componentState, FSTQueryAny, &s));
  if (s == nullptr) return kOk;
  Error err = MakeWritable(&s);
  if (!err) {
    s->stateId = componentState + r->offset;
    // The component's own targets are shifted before Connect runs; the arcs Connect adds are
    // already in concatenation ids and would otherwise be shifted twice.
    for (uint32_t k = 0; k < s->nbrEpsilonArcs; ++k) s->epsilonArcs[k].target += r->offset;
    for (uint32_t k = 0; k < s->nbrArcs; ++k) s->arcs[k].target += r->offset;
    err = Connect(r, s);
  }
  // On failure the state is still held here, so it is returned before the error is passed on.
  if (err) {
    err_KeepFirst(err, ReturnStateFn(s));
    return err;
  }
  *state = s;
  return kOk;
}

Error FSTConcat::FetchState(uint32_t id, uint32_t query, FSTState** state) {
  *state = nullptr;
  Record* r = Find(id);
  // An id outside all ranges is no error for a fetch; the caller gets no state.
  if (r == nullptr) return kOk;
  const uint32_t local = id - r->offset;
  // The arcs of a merging component's initial state sit on its predecessor's final states, so the
  // state itself is not given out.
  if (local == r->initial && (r->d.flags & FSTConcatMerge) != 0) return kOk;
  FSTState* s = nullptr;
  VX_TRY(FetchConnected(r, local, &s));
  if (s == nullptr) return kOk;
  Error err;
  s->stateId = id;
  if (id == m_initial) {
    // The other start components add their initial arcs.
    for (uint32_t k = m_start + 1; k < m_count && !err; ++k) {
      // The search begins behind m_start because that is the first flagged record and its arcs are
      // already in s.
      Record* o = &m_pRecords[k];
      if ((o->d.flags & FSTConcatStart) == 0 || o->initial == FSTNoStateId) continue;
      FSTState* t = nullptr;
      // The fetched state is already shifted and connected, so its arcs are copied unchanged. On
      // an error t stays null and the loop condition ends the loop.
      err = FetchConnected(o, o->initial, &t);
      if (t == nullptr) continue;
      for (uint32_t a = 0; a < t->nbrEpsilonArcs && !err; ++a) err = FSTAddArcByInput(s, t->epsilonArcs[a]);
      for (uint32_t a = 0; a < t->nbrArcs && !err; ++a) err = FSTAddArcByInput(s, t->arcs[a]);
      err_KeepFirst(err, ReturnStateFn(t));
    }
  }
  // The query is applied to the finished state, after arcs and flags have settled. A state that
  // does not match is returned and the caller gets none, without an error.
  if (err || !FST_CheckQuery(s->Flags(), query)) {
    err_KeepFirst(err, ReturnStateFn(s));
    return err;
  }
  *state = s;
  return kOk;
}

// Works out the flags from the component's own flags and the connecting arcs, without building the
// joined state. The conditions must mirror those in Connect, or the flags would disagree with a
// fetched state.
Error FSTConcat::GetStateFlags(uint32_t id, uint32_t* flags) {
  Record* r = Find(id);
  // The initial state may gather arcs from several start components, which the steps below do not
  // look at.
  if (id == m_initial || r == nullptr) return FST::GetStateFlags(id, flags);
  const uint32_t local = id - r->offset;
  VX_TRY(r->d.fst->GetStateFlags(local, flags));
  // Connect leaves non-final states alone, so the component's answer already holds.
  if ((*flags & FSTFlagStateIsFinal) == 0) return kOk;
  Record* next = r->next;
  if (next != nullptr && next->initial != FSTNoStateId) {
    if ((next->d.flags & FSTConcatMerge) != 0) {
      FSTState* m = nullptr;
      // The epsilon query makes the fetch itself the test: a state coming back means that merging
      // brings in an epsilon arc.
      VX_TRY(FSTFetchOrNone(next->d.fst, next->initial, FSTQueryEpsilon, &m));
      if (m != nullptr) {
        *flags |= FSTFlagStateHasEpsilon;
        VX_TRY(ReturnStateFn(m));
      }
    } else if (next->d.entryInput == FSTEpsilonId) {
      *flags |= FSTFlagStateHasEpsilon;
    }
    Record* after = next->next;
    if (after != nullptr && after->initial != FSTNoStateId && (next->d.flags & FSTConcatBypass) != 0 &&
        next->d.bypassInput == FSTEpsilonId)
      *flags |= FSTFlagStateHasEpsilon;
  }
  if ((r->d.flags & FSTConcatFinal) == 0) *flags &= ~FSTFlagStateIsFinal;
  return kOk;
}

Error FSTConcat::GetFinalStateWeight(uint32_t id, FSTWeight* weight) {
  Record* r = Find(id);
  // Unlike FetchState, which answers an unknown id with no state, this reports an argument error.
  if (r == nullptr) return err_GenerateErrorArg("id");
  return r->d.fst->GetFinalStateWeight(id - r->offset, weight);
}

Error FSTConcat::GetMaxStateId(uint32_t* id) {
  // Ranges are consecutive, so the last record ends the numbering: offset 5 and largest id 2 give
  // 7.
  const Record& last = m_pRecords[m_count - 1];
  *id = last.offset + last.maxId;
  return kOk;
}

uint32_t FSTConcat::GetMappedComponentStateId(uint32_t component, uint32_t state) const {
  if (component >= m_count) return FSTNoStateId;
  const Record& r = m_pRecords[component];
  if (state > r.maxId) return FSTNoStateId;
  // The initial states of all start components act as one state, the one to which FetchState adds
  // their arcs. With two start components at offsets 0 and 5, both starting at local 0, state 0 of
  // the second maps to 0 and not to 5.
  if ((r.d.flags & FSTConcatStart) != 0 && state == r.initial) return m_initial;
  return state + r.offset;
}

Error FSTConcat::SetStatePool(FSTStatePool* pool) {
  VX_TRY(FST::SetStatePool(pool));
  for (uint32_t k = 0; k < m_count; ++k) VX_TRY(m_pRecords[k].d.fst->SetStatePool(pool));
  return kOk;
}

Error FSTConcat::Reset() {
  for (uint32_t k = 0; k < m_count; ++k) VX_TRY(m_pRecords[k].d.fst->Reset());
  // The layout is read from the components, so it has to wait until all of them have been reset.
  return InitComponents();
}

// The joined initial state carries the arcs of every start component, so those are summed and
// compared with the largest single factor. Start states with 3 and 4 arcs outweigh a largest
// factor of 5 and give 7.
Error FSTConcat::GetMaxBranchFactor(uint32_t* count) {
  uint32_t largest = 0, startArcs = 0;
  for (uint32_t k = 0; k < m_count; ++k) {
    Record& r = m_pRecords[k];
    uint32_t c = 0;
    VX_TRY(r.d.fst->GetMaxBranchFactor(&c));
    if (c > largest) largest = c;
    if ((r.d.flags & FSTConcatStart) == 0 || r.initial == FSTNoStateId) continue;
    FSTState* s = nullptr;
    VX_TRY(FSTFetchOrNone(r.d.fst, r.initial, FSTQueryAny, &s));
    if (s == nullptr) continue;
    startArcs += s->nbrEpsilonArcs + s->nbrArcs;
    VX_TRY(ReturnStateFn(s));
  }
  *count = startArcs > largest ? startArcs : largest;
  return kOk;
}

// The record array counts as the concatenation's own memory, while everything the components
// report goes into the external part.
FSTMemoryInfo FSTConcat::GetMemoryInfo() {
  FSTMemoryInfo info{static_cast<uint32_t>(sizeof(FSTConcat) + sizeof(Record) * m_count), 0};
  for (uint32_t k = 0; k < m_count; ++k) {
    FSTMemoryInfo c = m_pRecords[k].d.fst->GetMemoryInfo();
    info.external += c.memory + c.external;
  }
  return info;
}

// Called with a null buffer or too little room, it succeeds and only reports the size needed, so
// callers compare sizes before using the bytes. Parts of 10 and 16 bytes need 28 + 80 + 12 + 16 =
// 136.
Error FSTConcat::FillBuffer(uint8_t* buffer, uint32_t* size) {
  uint64_t total = kTableOffset + static_cast<uint64_t>(4 * kEntryWords) * m_count;
  for (uint32_t k = 0; k < m_count; ++k) {
    uint32_t part = 0;
    VX_TRY(m_pRecords[k].d.fst->FillBuffer(nullptr, &part));
    total += RoundUp4(part);
    // A part within three bytes of the 32-bit limit would wrap when rounded, so it is tested on
    // its own besides the total.
    if (part > UINT32_MAX - 3 || total > UINT32_MAX) return err_GenerateErrorLimit("fst buffer");
  }
  // The room is saved first because size is both input and output.
  const uint32_t given = *size;
  *size = static_cast<uint32_t>(total);
  if (buffer == nullptr || given < total) return kOk;
  uint32_t header = FSTHeaderSize;
  VX_TRY(FillHeader(buffer, &header));
  vx_PutU32LE(buffer + 20, m_count);
  vx_PutU32LE(buffer + 24, kTableOffset);
  uint32_t at = kTableOffset + 4 * kEntryWords * m_count;
  for (uint32_t k = 0; k < m_count; ++k) {
    const FSTConcatDescriptor& d = m_pRecords[k].d;
    // Each component is offered all the room left behind its start and puts the size it used back
    // into part.
    uint32_t part = static_cast<uint32_t>(total) - at;
    VX_TRY(d.fst->FillBuffer(buffer + at, &part));
    const uint32_t rounded = RoundUp4(part);
    // The padding is zeroed, so the stored bytes do not depend on what the buffer held before. A
    // part of 10 bytes at 108 is followed by two zeros and the next starts at 120.
    std::memset(buffer + at + part, 0, rounded - part);
    // ReadTable takes the words back by position, so their order must be the same in both places.
    const uint32_t words[kEntryWords] = {at,
                                         rounded,
                                         d.flags,
                                         static_cast<uint32_t>(d.entryInput),
                                         static_cast<uint32_t>(d.entryOutput),
                                         static_cast<uint32_t>(d.entryWeight),
                                         static_cast<uint32_t>(d.bypassInput),
                                         static_cast<uint32_t>(d.bypassOutput),
                                         static_cast<uint32_t>(d.bypassWeight),
                                         d.successor};
    for (uint32_t w = 0; w < kEntryWords; ++w) vx_PutU32LE(buffer + kTableOffset + 4 * (kEntryWords * k + w), words[w]);
    at += rounded;
  }
  return kOk;
}

// Frees the arrays only. FSTs named in the descriptors keep their references, which FreeMadeTable
// gives back beforehand. The emptied table has count 0, so loops over it do nothing.
void FSTConcatBufferTable_Free(OOCAllocator& heap, FSTConcatBufferTable* table) {
  heap.Free(table->descriptors);
  heap.Free(table->offsets);
  heap.Free(table->sizes);
  *table = FSTConcatBufferTable{};
}

Error FSTConcat::ReadConfigFromBuffer(OOCAllocator& heap, const uint8_t* buffer, uint32_t size,
                                      FSTConcatBufferTable* table) {
  // With the whole buffer in memory, the bytes that can be read and the bytes stored are the same
  // number.
  return ReadTable(heap, buffer, size, size, table);
}

// Here tableSize is how much of the data can be read at buffer, and size is the length of all
// stored data. They differ for the random reader, which loads only the head but must check parts
// lying beyond it.
Error FSTConcat::ReadTable(OOCAllocator& heap, const uint8_t* buffer, uint32_t tableSize, uint32_t size,
                           FSTConcatBufferTable* table) {
  *table = FSTConcatBufferTable{};
  auto wrong = [] { return err_GenerateErrorData("Wrong FST Buffer"); };
  // The length test stands before the magic and version are read, and it covers all seven fixed
  // words.
  if (buffer == nullptr || tableSize < kTableOffset || tableSize > size || std::memcmp(buffer, "QFST", 4) != 0 ||
      vx_GetU32LE(buffer + 4) != FSTHeaderVersion)
    return wrong();
  const uint32_t n = vx_GetU32LE(buffer + 20);
  const uint32_t at = vx_GetU32LE(buffer + 24);
  // The end of the table is computed in 64 bits, so a huge count cannot wrap round to a small one.
  if (n == 0 || at < kTableOffset ||
      static_cast<uint64_t>(at) + static_cast<uint64_t>(4 * kEntryWords) * n > tableSize)
    return wrong();
  FSTConcatBufferTable t;
  t.classId = vx_GetU32LE(buffer + 8);
  t.type = vx_GetU32LE(buffer + 12);
  t.properties = vx_GetU32LE(buffer + 16);
  if (t.classId != FSTClassConcat || (t.type != FSTTypeAcceptor && t.type != FSTTypeTransducer))
    return err_GenerateErrorData("Wrong Buffer Type");
  Error err = heap.CallocArray(n, &t.descriptors);
  if (!err) err = heap.MallocArray(n, &t.offsets);
  if (!err) err = heap.MallocArray(n, &t.sizes);
  // The component buffers follow the table in table order, each on the
  // 4-byte boundary after its predecessor: entries that overlap, run
  // backwards or leave a gap are refused, so that no two components share
  // bytes and the components made never outgrow the buffer.
  uint64_t next = static_cast<uint64_t>(at) + static_cast<uint64_t>(4 * kEntryWords) * n;
  for (uint32_t k = 0; k < n && !err; ++k) {
    uint32_t w[kEntryWords];
    for (uint32_t i = 0; i < kEntryWords; ++i) w[i] = vx_GetU32LE(buffer + at + 4 * (kEntryWords * k + i));
    // A part ending at byte 118 requires the next entry to start at exactly 120.
    next = (next + 3u) & ~uint64_t{3};
    const bool inLayout = w[0] == next;
    // The end is a 64-bit sum of two 32-bit words, so it cannot wrap before it is compared with
    // size.
    next = static_cast<uint64_t>(w[0]) + w[1];
    // A component's buffer lies inside the buffer; an explicit successor
    // names a component of the table (or none).
    if (!inLayout || next > size ||
        ((w[2] & FSTConcatSuccessor) != 0 && w[9] != FSTNoStateId && w[9] >= n)) {
      err = wrong();
      break;
    }
    t.offsets[k] = w[0];
    t.sizes[k] = w[1];
    t.descriptors[k] = FSTConcatDescriptor{nullptr,
                                           w[2],
                                           static_cast<int32_t>(w[3]),
                                           static_cast<int32_t>(w[4]),
                                           static_cast<FSTWeight>(w[5]),
                                           static_cast<int32_t>(w[6]),
                                           static_cast<int32_t>(w[7]),
                                           static_cast<FSTWeight>(w[8]),
                                           w[9]};
  }
  t.count = n;
  if (err) {
    // The caller's table was emptied at the start and is filled only on success, so a failure
    // leaves nothing for the caller to free.
    FSTConcatBufferTable_Free(heap, &t);
    return err;
  }
  *table = t;
  return kOk;
}

namespace {

// Gives back the components made so far and the table's arrays.
void FreeMadeTable(OOCAllocator& heap, FSTConcatBufferTable* table) {
  // Components not reached before a failure still have null pointers and are passed over.
  for (uint32_t k = 0; k < table->count; ++k)
    if (table->descriptors[k].fst != nullptr) table->descriptors[k].fst->DecRefCount();
  FSTConcatBufferTable_Free(heap, table);
}

}  // namespace

Error FSTConcat::CreateOverTable(OOCAllocator& mem, OOCAllocator& heap, const FSTConcatBufferTable& table,
                                 FSTConcat** out) {
  // Create takes its own reference to each component, so the caller still has to give back the
  // ones in the table.
  VX_TRY(Create(mem, heap, table.descriptors, table.count, out));
  // The stored header gives the concatenation's type and properties.
  (*out)->m_type = table.type;
  (*out)->m_properties = table.properties;
  return kOk;
}

Error FSTConcat::CreateFromBuffer(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool, const uint8_t* buffer,
                                  uint32_t size, OOCAllocator* owner, FSTConcat** out) {
  *out = nullptr;
  FSTConcatBufferTable t;
  VX_TRY(ReadConfigFromBuffer(heap, buffer, size, &t));
  Error err;
  // Each component reads only its own part: the entry's size, which the
  // table check keeps inside the buffer.
  for (uint32_t k = 0; k < t.count && !err; ++k)
    err = FSTCreateFromBuffer(heap, pool, t.sizes[k], buffer + t.offsets[k], nullptr, &t.descriptors[k].fst);
  if (!err) err = CreateOverTable(mem, heap, t, out);
  // Runs on success as well: the records then hold their own references, and only those of the
  // table are dropped.
  FreeMadeTable(heap, &t);
  VX_TRY(err);
  (*out)->m_pOwnedBuffer = buffer;
  (*out)->m_pOwner = owner;
  return kOk;
}

// Reads in two steps: first the component count, which tells how long the head is, then the head
// itself for ReadTable. Component bytes are touched only after the whole table has been checked.
Error FSTConcat::CreateFromRandomReader(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool,
                                        RandomReader* reader, FSTConcat** out) {
  *out = nullptr;
  if (reader == nullptr) return err_GenerateErrorArg("reader");
  const uint32_t total = reader->GetSize();
  uint8_t word[4];
  if (total < kTableOffset) return err_GenerateErrorData("Wrong FST Buffer");
  VX_TRY(reader->Seek(20));
  VX_TRY(reader->Read(word, 4));
  // Two components give 28 + 80 = 108 bytes. A stored table offset above 28 would end beyond these
  // bytes, and ReadTable refuses it.
  const uint64_t tableSize = kTableOffset + static_cast<uint64_t>(4 * kEntryWords) * vx_GetU32LE(word);
  // Comparing with the stream's length first keeps a wrong count from causing a huge allocation.
  if (tableSize > total) return err_GenerateErrorData("Wrong FST Buffer");
  uint8_t* head = nullptr;
  VX_TRY(heap.MallocArray(static_cast<uint32_t>(tableSize), &head));
  FSTConcatBufferTable t;
  Error err = reader->Seek(0);
  if (!err) err = reader->Read(head, static_cast<uint32_t>(tableSize));
  if (!err) err = ReadTable(heap, head, static_cast<uint32_t>(tableSize), total, &t);
  // The table has its own arrays by now, so the head is no longer needed, whether or not reading
  // succeeded.
  heap.Free(head);
  for (uint32_t k = 0; k < t.count && !err; ++k) {
    FST** fst = &t.descriptors[k].fst;
    if ((t.descriptors[k].flags & FSTConcatLoad) != 0) {
      uint8_t* bytes = nullptr;
      err = heap.MallocArray(t.sizes[k], &bytes);
      if (!err) err = reader->Seek(t.offsets[k]);
      if (!err) err = reader->Read(bytes, t.sizes[k]);
      // After success the component owns its bytes; before, they are ours.
      if (!err) err = FSTCreateFromBuffer(heap, pool, t.sizes[k], bytes, &heap, fst);
      if (err) heap.Free(bytes);
    } else {
      RandomReader* section = nullptr;
      err = reader->CreateSubReader(t.offsets[k], t.sizes[k], &section);
      if (!err) {
        err = FSTCreateFromRandomReader(heap, pool, section, fst);
        // The hold from creating the section reader is dropped here whether or not the component
        // could be made.
        section->Release();
      }
    }
  }
  if (!err) err = CreateOverTable(mem, heap, t, out);
  FreeMadeTable(heap, &t);
  VX_TRY(err);
  // The hold is taken only after success, so a failed call leaves none behind. The destructor
  // releases it.
  reader->AddHold();
  (*out)->m_pReader = reader;
  return kOk;
}

}  // namespace orvex
