/*
 * Grows a table of separately allocated states indexed by id, and converts it to and from a flat
 * little-endian image. States enter the table through InitializeState, which must have run for an
 * id before arcs, flags or a weight can be set on it. The three ways of adding arcs all end in
 * AppendArc. FillBuffer writes one record for each existing state, and ReadBuffer rebuilds the
 * table from such records, while InitFromBuffer undoes a read that failed. The table keeps a
 * reference on its states, which Clear gives back.
 */
#include "fst/fst_build.h"

#include <cstring>

#include "platform/text/vxstdlib.h"

namespace orvex {

namespace {
constexpr uint32_t kBuildFixedSize = 24;   // header and initial state id
constexpr uint32_t kStateRecordSize = 12;  // state word, final weight, arc count
}  // namespace

Error FSTBuildArcIterator::Create(OOCAllocator& heap, FSTArc* first, FSTArc* firstEnd,
                                  FSTArc* second, FSTArc* secondEnd, FSTBuildArcIterator** out) {
  return OOC_NewObject(heap, out, first, firstEnd, second, secondEnd);
}

Error FSTBuildArcIterator::CreateFromState(OOCAllocator& heap, FSTState* state, FST* fst,
                                           FSTBuildArcIterator** out) {
  FSTArc* eps = state->epsilonArcs;
  FSTArc* arcs = state->arcs;
  // The reference on the state is taken only once the iterator exists, so a failed Create leaves
  // the count unchanged.
  VX_TRY(Create(heap, eps, eps + state->nbrEpsilonArcs, arcs, arcs + state->nbrArcs, out));
  (*out)->HoldState(state, fst);
  return kOk;
}

FSTBuild::FSTBuild(OOCAllocator* mem, OOCAllocator* heap) : FST(mem, heap) {
  m_classId = FSTClassBuild;
  m_type = FSTTypeTransducer;
}

FSTBuild::~FSTBuild() {
  DestroyTable();
  // The spare is bare memory: CloseArcs has already run the iterator's destructor, so it is freed
  // and not destroyed again.
  m_pHeap->Free(m_pSpareIterator);
}

// Deletes the states directly instead of giving back a reference as Clear does, so a pointer from
// FetchState must not be used after the FST is gone.
void FSTBuild::DestroyTable() {
  for (uint32_t i = 0; i < m_size; ++i)
    if (m_ppStates[i] != nullptr) (void)OOC_PlacementDeleteObject(*m_pHeap, m_ppStates[i]);
  m_pHeap->Free(m_ppStates);
  m_ppStates = nullptr;
  m_size = m_capacity = 0;
}

Error FSTBuild::Create(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool, FSTBuild** out) {
  return OOC_CreateObject(mem, out, [pool](FSTBuild* f) { return f->Init(pool); }, &mem, &heap);
}

Error FSTBuild::InitializeState(uint32_t id, uint32_t flags, FSTWeight finalWeight,
                                uint32_t initial) {
  // A state is initialised once; a second call would lose the first state.
  if (id == FSTNoStateId || BorrowStateFn(id) != nullptr) return err_GenerateErrorArg("id");
  if (id + 1 >= m_size && id + 1 >= m_capacity) {
    // Grown by the common rule, from the size rather than the capacity.
    uint32_t capacity = vx_GrowCapacity(m_size, id + 1);
    if (capacity > m_capacity) {
      VX_TRY(m_pHeap->ReallocArray(&m_ppStates, capacity));
      m_capacity = capacity;
    }
  }
  FSTState* s = nullptr;
  // Created before m_size changes, so a failure here leaves the table's contents as they were, at
  // most with more capacity.
  VX_TRY(FSTState::Create(*m_pHeap, *m_pHeap, m_pPool, &s));
  // Ids may arrive with gaps, and lookups read every entry below m_size, so skipped entries must
  // be null. With m_size 2 and id 5, entries 2 to 4 are cleared and m_size becomes 6.
  for (uint32_t i = m_size; i < id; ++i) m_ppStates[i] = nullptr;
  if (id >= m_size) m_size = id + 1;
  m_ppStates[id] = s;
  s->finalWeight = finalWeight;
  s->flagsWord |= flags & FSTStateFlagsMask;
  s->stateId = id;
  if (initial == 1) m_initial = id;
  return kOk;
}

Error FSTBuild::FetchNewState(uint32_t id, uint32_t flags, FSTWeight finalWeight, uint32_t initial,
                              FSTState** state) {
  *state = nullptr;
  VX_TRY(InitializeState(id, flags, finalWeight, initial));
  *state = m_ppStates[id];
  (*state)->AddRef();
  return kOk;
}

// The input label alone picks the array: -2 goes to the epsilon arcs, any other value, -1
// included, to the regular ones. The target is not looked up, so an arc may name a state that is
// created later.
Error FSTBuild::AppendArc(FSTState* s, int32_t input, int32_t output, FSTWeight weight,
                          uint32_t to) {
  FSTArc arc{to, input, output, weight};
  return s->AddArcs(input == FSTEpsilonId ? FSTArcsEpsilon : FSTArcsRegular, &arc, 1);
}

Error FSTBuild::AddArc(uint32_t from, int32_t input, int32_t output, FSTWeight weight, uint32_t to) {
  FSTState* s = nullptr;
  VX_TRY(ExistingState(from, &s));
  VX_TRY(AppendArc(s, input, output, weight, to));
  m_lastArcState = from;
  return kOk;
}

namespace {

struct SourceIndex {
  uint32_t source;
  uint32_t index;
};

// The index breaks ties because qsort promises no order for equal keys, and arcs of one state must
// keep their reading order. Sources 3, 1, 3 sort to (1,1), (3,0), (3,2).
int BySourceThenIndex(const void* a, const void* b) {
  const SourceIndex& x = *static_cast<const SourceIndex*>(a);
  const SourceIndex& y = *static_cast<const SourceIndex*>(b);
  if (x.source != y.source) return x.source < y.source ? -1 : 1;
  return x.index < y.index ? -1 : x.index > y.index ? 1 : 0;
}

// The capacity an arc array of `count` arcs and `capacity` room ends with
// when `added` arcs are appended one at a time: a full array grows as a
// reservation for its count + 1 makes it grow (more than no block holds:
// UINT64_MAX).
uint64_t OneByOneCapacity(uint32_t count, uint32_t capacity, uint32_t added) {
  // Computed in 64 bits, since count + added may exceed 32 bits.
  const uint64_t need = uint64_t{count} + added;
  uint64_t cap = capacity;
  while (cap < need) {
    // The 5 is the spare room that a reservation adds, so the block would have to hold cap + 1 + 5
    // arcs.
    if (cap + 1 > FSTState::MaxBlockArcs - 5) return UINT64_MAX;
    cap = FSTState::GrownCapacity(static_cast<uint32_t>(cap), static_cast<uint32_t>(cap + 1));
  }
  return cap;
}

Error ReserveLikeOneByOne(FSTState* s, bool epsilon, uint32_t added) {
  if (added == 0) return kOk;
  const uint32_t count = epsilon ? s->nbrEpsilonArcs : s->nbrArcs;
  const uint32_t capacity = epsilon ? s->EpsilonArcCapacity() : s->ArcCapacity();
  const uint64_t target = OneByOneCapacity(count, capacity, added);
  // The simulated growth never left the current capacity, so the new arcs fit without a
  // reservation.
  if (target == capacity) return kOk;
  // Reserving n arcs leaves room for n + 5.
  if (target - 5 > UINT32_MAX) return err_GenerateErrorResource();
  // Undoes the spare room: to end with a capacity of 25, the reservation asks for 20.
  const uint32_t n = static_cast<uint32_t>(target - 5);
  return epsilon ? s->ReserveEpsilonArcsInternal(n) : s->ReserveArcsInternal(n);
}

}  // namespace

Error FSTBuild::AddArcsInReadingOrder(const uint32_t* sources, const FSTArc* arcs, uint32_t n) {
  if (n == 0) return kOk;
  SourceIndex* order = nullptr;
  VX_TRY(m_pHeap->MallocArray(n, &order));
  for (uint32_t i = 0; i < n; ++i) order[i] = SourceIndex{sources[i], i};
  vxstdlib_qsort(order, n, sizeof(SourceIndex), BySourceThenIndex);
  Error err;
  // Each round handles one source state, entries i up to j. Errors end the loops instead of
  // returning, so that the order array is freed on the single way out.
  for (uint32_t i = 0; !err && i < n;) {
    uint32_t j = i, epsilons = 0;
    for (; j < n && order[j].source == order[i].source; ++j)
      epsilons += arcs[order[j].index].input == FSTEpsilonId ? 1 : 0;
    FSTState* s = nullptr;
    err = ExistingState(order[i].source, &s);
    if (!err) err = ReserveLikeOneByOne(s, true, epsilons);
    // Whatever in the group is not an epsilon arc is regular: 7 entries with 2 epsilons reserve
    // for 5 here.
    if (!err) err = ReserveLikeOneByOne(s, false, j - i - epsilons);
    for (uint32_t k = i; !err && k < j; ++k) {
      const FSTArc& a = arcs[order[k].index];
      err = AppendArc(s, a.input, a.output, a.weight, a.target);
    }
    i = j;
  }
  // Taken from the reading order, not the sorted one, so LastArcState gives what AddArc one by one
  // would have left.
  if (!err) m_lastArcState = sources[n - 1];
  m_pHeap->Free(order);
  return err;
}

Error FSTBuild::AddArcSequence(uint32_t from, uint32_t to, uint32_t n, const FSTArc* arcs) {
  if (n == 0) return kOk;
  FSTState* current = nullptr;
  VX_TRY(ExistingState(from, &current));
  // Walks all arcs but the last, reusing a matching arc or adding a new state for each step. For n
  // = 1 the loop does not run and only the direct arc is added.
  for (uint32_t i = 0; i + 1 < n; ++i) {
    const FSTArc& a = arcs[i];
    bool eps = a.input == FSTEpsilonId;
    const FSTArc* list = eps ? current->epsilonArcs : current->arcs;
    uint32_t count = eps ? current->nbrEpsilonArcs : current->nbrArcs;
    FSTState* next = nullptr;
    // The first equal arc whose target exists is followed. Arcs that lead to the end state are
    // passed over, so the inner part of the path does not run through it.
    for (uint32_t k = 0; k < count && next == nullptr; ++k) {
      const FSTArc& b = list[k];
      if (b.input == a.input && b.output == a.output && b.weight == a.weight && b.target != to)
        next = BorrowStateFn(b.target);
    }
    if (next == nullptr) {
      uint32_t id = m_size;
      // The new id is one past the table's end, hence free. Growing the table moves only the
      // pointers, so current stays valid.
      VX_TRY(InitializeState(id, 0, 0, 0));
      next = m_ppStates[id];
      VX_TRY(AppendArc(current, a.input, a.output, a.weight, id));
    }
    current = next;
  }
  const FSTArc& last = arcs[n - 1];
  // Appended without looking for an equal arc, so adding the same sequence twice appends its last
  // arc twice.
  return AppendArc(current, last.input, last.output, last.weight, to);
}

Error FSTBuild::SetStateFlags(uint32_t id, uint32_t flags) {
  FSTState* s = nullptr;
  VX_TRY(ExistingState(id, &s));
  s->flagsWord |= flags & FSTStateFlagsMask;
  return kOk;
}

Error FSTBuild::UnsetStateFlags(uint32_t id, uint32_t flags) {
  FSTState* s = nullptr;
  VX_TRY(ExistingState(id, &s));
  // Masked so that the lower 28 bits of the word survive whatever the caller passes.
  s->flagsWord &= ~(flags & FSTStateFlagsMask);
  return kOk;
}

Error FSTBuild::SetFinalStateWeight(uint32_t id, FSTWeight weight) {
  FSTState* s = nullptr;
  VX_TRY(ExistingState(id, &s));
  s->finalWeight = weight;
  return kOk;
}

Error FSTBuild::Clear() {
  Error err;
  // Goes on after a failure and reports the first error, so the table is emptied in either case.
  for (uint32_t i = 0; i < m_size; ++i)
    if (m_ppStates[i] != nullptr) err_KeepFirst(err, ReturnStateFn(m_ppStates[i]));
  m_pHeap->Free(m_ppStates);
  m_ppStates = nullptr;
  m_size = m_capacity = 0;
  m_initial = m_lastArcState = FSTNoStateId;
  return err;
}

// The last entry always holds a state, as the table grows only up to an id being created. For an
// empty table the subtraction wraps to 0xFFFFFFFF, which equals FSTNoStateId.
Error FSTBuild::GetMaxStateId(uint32_t* id) {
  *id = m_size - 1;
  return kOk;
}

FSTMemoryInfo FSTBuild::GetMemoryInfo() {
  uint32_t memory = static_cast<uint32_t>(sizeof(FSTBuild) + sizeof(FSTState*) * m_capacity);
  for (uint32_t i = 0; i < m_size; ++i) {
    const FSTState* s = m_ppStates[i];
    if (s == nullptr) continue;
    uint32_t capacity = s->arcs != nullptr ? s->ArcCapacity() : s->EpsilonArcCapacity();
    memory += static_cast<uint32_t>(sizeof(FSTState) + sizeof(FSTArc) * capacity);
  }
  return FSTMemoryInfo{memory, 0};
}

Error FSTBuild::FillBuffer(uint8_t* buffer, uint32_t* size) {
  // Acceptor arcs leave out the output label. One state with three arcs takes 24 + 12 + 3 * 12 =
  // 72 bytes as an acceptor and 84 as a transducer.
  const uint32_t arcSize = m_type == FSTTypeAcceptor ? 12u : 16u;
  uint32_t needed = kBuildFixedSize;
  for (uint32_t i = 0; i < m_size; ++i) {
    const FSTState* s = m_ppStates[i];
    if (s != nullptr) needed += kStateRecordSize + (s->nbrEpsilonArcs + s->nbrArcs) * arcSize;
  }
  if (buffer == nullptr) {
    *size = needed;
    return kOk;
  }
  // FillHeader gets a copy, so *size still holds the caller's capacity for the check of the whole
  // image.
  uint32_t given = *size;
  VX_TRY(FillHeader(buffer, &given));
  // The buffer must hold the whole image, not only its header.
  if (*size < needed) return err_GenerateErrorData("Wrong Buffer Type");
  uint8_t* p = buffer + FSTHeaderSize;
  vx_PutU32LE(p, m_initial);
  p += 4;
  for (uint32_t i = 0; i < m_size; ++i) {
    const FSTState* s = m_ppStates[i];
    if (s == nullptr) continue;
    if (s->stateId > FSTMaxStoredStateId)
      return err_GenerateErrorLimit("Cannot create FSTBuild buffer: state ID too large");
    // The id and the flags share one word, which is why ids are limited to 28 bits: state 5 with
    // the final flag is stored as 0x80000005.
    vx_PutU32LE(p, s->stateId | s->Flags());
    vx_PutU32LE(p + 4, static_cast<uint32_t>(s->finalWeight));
    vx_PutU32LE(p + 8, s->nbrEpsilonArcs + s->nbrArcs);
    p += kStateRecordSize;
    // Epsilon arcs come first, then the others. The record holds only their sum, and the reader
    // separates them again by input label.
    for (int part = 0; part < 2; ++part) {
      const FSTArc* a = part == 0 ? s->epsilonArcs : s->arcs;
      uint32_t n = part == 0 ? s->nbrEpsilonArcs : s->nbrArcs;
      for (uint32_t k = 0; k < n; ++k) {
        vx_PutU32LE(p, a[k].target);
        vx_PutU32LE(p + 4, static_cast<uint32_t>(a[k].input));
        p += 8;
        if (arcSize == 16) {
          vx_PutU32LE(p, static_cast<uint32_t>(a[k].output));
          p += 4;
        }
        vx_PutU32LE(p, static_cast<uint32_t>(a[k].weight));
        p += 4;
      }
    }
  }
  *size = needed;
  return kOk;
}

Error FSTBuild::InitFromBuffer(const uint8_t* buffer, uint32_t size) {
  // The buffer is data: any refusal, and any failure part way, leaves the
  // FST as it was before the call, empty and with its own header words.
  const uint32_t classId = m_classId, type = m_type, properties = m_properties;
  Error err = ReadBuffer(buffer, size);
  if (err) {
    // Clear gives back states and may touch the error info, so the details of the failed read are
    // saved around it.
    VX_ERROR_INFO info = err_LastInfo();
    (void)Clear();
    err_RestoreLastInfo(info);
    m_classId = classId;
    m_type = type;
    m_properties = properties;
  }
  return err;
}

Error FSTBuild::ReadBuffer(const uint8_t* buffer, uint32_t size) {
  if (size < FSTHeaderSize) return err_GenerateErrorData("Wrong Buffer Type");
  VX_TRY(ReadHeader(buffer, size));
  // Only a build buffer of an acceptor or transducer has this layout.
  if (m_classId != FSTClassBuild || (m_type != FSTTypeAcceptor && m_type != FSTTypeTransducer))
    return err_GenerateErrorData("Wrong Buffer Type");
  if (size < kBuildFixedSize) return err_GenerateErrorData("Wrong FST Buffer");
  const uint32_t initial = vx_GetU32LE(buffer + FSTHeaderSize);
  const uint32_t arcSize = m_type == FSTTypeAcceptor ? 12u : 16u;
  uint32_t pos = kBuildFixedSize;
  // pos never passes size, so the subtraction cannot wrap: it starts at 24, which size was checked
  // against, and moves only over bytes known to be there. With 32 bytes left after a record, a
  // transducer state may have at most 2 arcs.
  while (size - pos >= kStateRecordSize) {
    const uint8_t* p = buffer + pos;
    uint32_t word = vx_GetU32LE(p);
    FSTWeight weight = static_cast<FSTWeight>(vx_GetU32LE(p + 4));
    uint32_t n = vx_GetU32LE(p + 8);
    pos += kStateRecordSize;
    uint32_t id = word & FSTMaxStoredStateId;
    // Counts and ids come from outside: an arc count beyond the bytes left
    // or a state recorded twice is a corrupt buffer.
    if (n > (size - pos) / arcSize || BorrowStateFn(id) != nullptr)
      return err_GenerateErrorData("Wrong FST Buffer");
    // Passes 0 for initial because the initial state may be recorded anywhere in the buffer; it is
    // checked and set after the last record.
    VX_TRY(InitializeState(id, word & FSTStateFlagsMask, weight, 0));
    FSTState* s = m_ppStates[id];
    p = buffer + pos;
    uint32_t eps = 0;
    for (uint32_t k = 0; k < n; ++k)
      eps += static_cast<int32_t>(vx_GetU32LE(p + k * arcSize + 4)) == FSTEpsilonId ? 1 : 0;
    // Each array is reserved once, to the capacity that adding its arcs one
    // by one gives, so that the state holds what the state it was written
    // from held.
    VX_TRY(ReserveLikeOneByOne(s, true, eps));
    VX_TRY(ReserveLikeOneByOne(s, false, n - eps));
    for (uint32_t k = 0; k < n; ++k, p += arcSize) {
      FSTArc a;
      a.target = vx_GetU32LE(p);
      a.input = static_cast<int32_t>(vx_GetU32LE(p + 4));
      // An acceptor stores no output, so the input label serves as both.
      a.output = arcSize == 16 ? static_cast<int32_t>(vx_GetU32LE(p + 8)) : a.input;
      // The weight is the last word of either layout, at offset 8 or 12.
      a.weight = static_cast<FSTWeight>(vx_GetU32LE(p + arcSize - 4));
      VX_TRY(s->AddArcs(a.input == FSTEpsilonId ? FSTArcsEpsilon : FSTArcsRegular, &a, 1));
    }
    pos += n * arcSize;
  }
  // The buffer ends with its last record.
  if (pos != size) return err_GenerateErrorData("Wrong FST Buffer");
  // No initial state (-1) is what the writer stores for an FST without one;
  // any other id must name a state of the buffer.
  if (initial != FSTNoStateId && BorrowStateFn(initial) == nullptr)
    return err_GenerateErrorData("Wrong FST Buffer");
  m_initial = initial;
  return kOk;
}

}  // namespace orvex
