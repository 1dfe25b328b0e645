// The stored form of the incremental automaton: the class-33 buffer, which
// keeps states, arcs and both hashes' entries (the bucket chains are rebuilt
// on reading), and the legacy class-10 layout, read only.
//
// Class 33, every field a little-endian u32:
//   header (20 bytes), flags (bit 0 garbage, bit 1 dead ends),
//   A, A arcs of 20 bytes (next, target, input, output, weight),
//   S, S states of 8 bytes (first arc, final bit and in-degree),
//   P, PB, P prefix entries of 12 bytes (source, arc, longest remaining),
//   Q, QB, Q suffix entries of 4 bytes (state).
// Class 10 has two words that are not read at 20 and 24, an element count
// (2) at 28, then the same tables from A on, without the final sink: a stored
// target -1 is the sink, stored state k > 0 is state k + 1.
#include <algorithm>
#include <cstring>

#include "fst/minimize/fst_incremental_minimization.h"
#include "fst/minimize/fst_stored_tables.h"

namespace orvex {

namespace {

constexpr uint32_t kArcBytes = 20;
constexpr uint32_t kStateBytes = 8;
constexpr uint32_t kPrefixBytes = 12;
constexpr uint32_t kSuffixBytes = 4;
constexpr uint32_t kFixed33 = 48;  // header, flags and the six counts
constexpr uint32_t kLegacyElements = 2;

const char* const kWrongType = "Wrong Buffer Type";
const char* const kWrongBuffer = "Wrong FST Buffer";

// The buckets a loaded table starts with: the smallest count of the growth
// sequence that holds `entries` without growing (an insertion grows a table
// of more than twice as many entries as buckets), never above the stored one.
uint32_t LoadedBucketCount(uint32_t entries, uint32_t stored) {
  uint64_t count = FSTIncrementalMinimization::kInitialBuckets;
  while (count < stored && entries > 2 * count) count = 2 * count + 1;
  return static_cast<uint32_t>(count);
}

void PutWord(uint8_t** p, uint32_t v) {
  vx_PutU32LE(*p, v);
  *p += 4;
}

}  // namespace

Error FSTIncrementalMinimization::FillBuffer(uint8_t* buffer, uint32_t* size) {
  uint32_t live = 0, liveSuffix = 0;
  for (uint32_t id = 0; id < PrefixEntryCount(); ++id) live += EntryIsFree(PrefixAt(id)->chain) ? 0 : 1;
  for (uint32_t id = 0; id < SuffixEntryCount(); ++id)
    liveSuffix += EntryIsFree(SuffixAt(id)->chain) ? 0 : 1;
  const uint64_t needed = kFixed33 + static_cast<uint64_t>(ArcCount()) * kArcBytes +
                          static_cast<uint64_t>(StateCount()) * kStateBytes +
                          static_cast<uint64_t>(live) * kPrefixBytes +
                          static_cast<uint64_t>(liveSuffix) * kSuffixBytes;
  if (needed > 0x7FFFFFFFu) return err_GenerateErrorLimit("pfwrite: buffer too big");
  if (buffer == nullptr) {
    *size = static_cast<uint32_t>(needed);
    return kOk;
  }
  uint32_t given = *size;
  VX_TRY(FillHeader(buffer, &given));
  // The buffer must hold the whole image, not only its header.
  if (*size < needed) return err_GenerateErrorData(kWrongType);
  uint8_t* p = buffer + FSTHeaderSize;
  PutWord(&p, !m_garbage ? 0 : m_deadEnds ? (kStoredGarbage | kStoredDeadEnds) : kStoredGarbage);
  PutWord(&p, ArcCount());
  for (uint32_t a = 0; a < ArcCount(); ++a) {
    const ArcRecord& r = *ArcAt(a);
    PutWord(&p, r.next);
    PutWord(&p, r.target);
    PutWord(&p, static_cast<uint32_t>(r.input));
    PutWord(&p, static_cast<uint32_t>(r.output));
    PutWord(&p, static_cast<uint32_t>(r.weight));
  }
  PutWord(&p, StateCount());
  for (uint32_t s = 0; s < StateCount(); ++s) {
    PutWord(&p, StateAt(s)->firstArc);
    PutWord(&p, StateAt(s)->flags);
  }
  PutWord(&p, live);
  PutWord(&p, std::max(PrefixBucketCount(), m_storedPrefixBuckets));
  for (uint32_t id = 0; id < PrefixEntryCount(); ++id) {
    const PrefixEntry& e = *PrefixAt(id);
    if (EntryIsFree(e.chain)) continue;
    PutWord(&p, e.source);
    PutWord(&p, e.arc);
    PutWord(&p, e.longest);
  }
  PutWord(&p, liveSuffix);
  PutWord(&p, std::max(SuffixBucketCount(), m_storedSuffixBuckets));
  for (uint32_t id = 0; id < SuffixEntryCount(); ++id)
    if (!EntryIsFree(SuffixAt(id)->chain)) PutWord(&p, SuffixAt(id)->state);
  *size = static_cast<uint32_t>(needed);
  return kOk;
}

Error FSTIncrementalMinimization::CreateFromBuffer(OOCAllocator& mem, OOCAllocator& heap,
                                                   FSTStatePool* pool, const uint8_t* buffer,
                                                   uint32_t size, FSTIncrementalMinimization** out) {
  return OOC_CreateObject(
      mem, out,
      [pool, buffer, size](FSTIncrementalMinimization* f) {
        return f->InitFromBuffer(pool, buffer, size);
      },
      &mem, &heap);
}

Error FSTIncrementalMinimization::InitFromBuffer(FSTStatePool* pool, const uint8_t* buffer,
                                                 uint32_t size) {
  VX_TRY(FST::Init(pool));
  VX_TRY(MakePools());
  if (buffer == nullptr) return err_GenerateErrorArg("fst buffer");
  if (size < FSTHeaderSize) return err_GenerateErrorData(kWrongType);
  VX_TRY(ReadHeader(buffer, size));
  if (m_type != FSTTypeTransducer ||
      (m_classId != FSTClassIncrementalMinimization && m_classId != FSTClassSyntax))
    return err_GenerateErrorData(kWrongType);
  if (m_classId == FSTClassSyntax) {
    VX_TRY(ReadTables(buffer, size, true));
    m_classId = FSTClassIncrementalMinimization;
  } else {
    VX_TRY(ReadTables(buffer, size, false));
  }
  VX_TRY(CheckLoaded());
  m_exactMatch = 1;
  m_prefixFree = m_suffixFree = kNone;
  Rebucket(true);
  Rebucket(false);
  return kOk;
}

Error FSTIncrementalMinimization::ReadTables(const uint8_t* buffer, uint32_t size, bool legacy) {
  FSTStoredCursor in(buffer, size, FSTHeaderSize);
  uint32_t word = 0, A = 0, S = 0, P = 0, PB = 0, Q = 0, QB = 0;
  if (legacy) {
    uint32_t skipped = 0;
    if (!in.Word(&skipped) || !in.Word(&skipped) || !in.Word(&word))
      return err_GenerateErrorData(kWrongBuffer);
    if (word != kLegacyElements)
      return err_GenerateErrorData(
          "__FSTIncrementalMinimization_InitFromLegacySyntaxBuffer: nbrElements != 2");
    m_garbage = m_deadEnds = false;
  } else {
    if (!in.Word(&word)) return err_GenerateErrorData(kWrongBuffer);
    m_garbage = (word & kStoredGarbage) != 0;
    m_deadEnds = (word & kStoredDeadEnds) != 0;
  }
  // Class 10 numbers states one lower and writes the final sink as -1.
  auto state = [legacy](uint32_t stored) {
    if (!legacy || stored == kInitialState) return stored;
    return stored == kNone ? kFinalSink : stored + 1;
  };
  const uint8_t* arcs = nullptr;
  const uint8_t* states = nullptr;
  const uint8_t* prefix = nullptr;
  const uint8_t* suffix = nullptr;
  if (!in.Word(&A) || A == 0 || !in.Records(A, kArcBytes, &arcs) || !in.Word(&S) ||
      !in.Records(S, kStateBytes, &states) || !in.Word(&P) || !in.Word(&PB) ||
      !FSTStoredBucketCountValid(PB) || !in.Records(P, kPrefixBytes, &prefix) || !in.Word(&Q) ||
      !in.Word(&QB) || !FSTStoredBucketCountValid(QB) ||
      !in.Records(Q, kSuffixBytes, &suffix))
    return err_GenerateErrorData(kWrongBuffer);
  // Class 33 holds the initial state and the sink; class 10 the initial state.
  const uint32_t stored = S;
  if (legacy ? S == 0 : S < 2) return err_GenerateErrorData(kWrongBuffer);
  if (legacy) S += 1;
  VX_TRY(FSTStoredFillPool(m_pArcs, A));
  VX_TRY(FSTStoredFillPool(m_pStates, S));
  VX_TRY(FSTStoredFillPool(m_pPrefixEntries, P));
  VX_TRY(FSTStoredFillPool(m_pSuffixEntries, Q));
  VX_TRY(GrowBuckets(m_pPrefixBuckets, LoadedBucketCount(P, PB)));
  VX_TRY(GrowBuckets(m_pSuffixBuckets, LoadedBucketCount(Q, QB)));
  m_storedPrefixBuckets = PB;
  m_storedSuffixBuckets = QB;
  for (uint32_t a = 0; a < A; ++a, arcs += kArcBytes) {
    ArcRecord* r = ArcAt(a);
    r->next = vx_GetU32LE(arcs);
    r->target = a == 0 ? vx_GetU32LE(arcs + 4) : state(vx_GetU32LE(arcs + 4));
    r->input = static_cast<int32_t>(vx_GetU32LE(arcs + 8));
    r->output = static_cast<int32_t>(vx_GetU32LE(arcs + 12));
    r->weight = static_cast<FSTWeight>(vx_GetU32LE(arcs + 16));
  }
  for (uint32_t k = 0; k < stored; ++k, states += kStateBytes)
    *StateAt(state(k)) = StateRecord{vx_GetU32LE(states), vx_GetU32LE(states + 4)};
  if (legacy) *StateAt(kFinalSink) = StateRecord{kNone, kFinalBit};
  for (uint32_t k = 0; k < P; ++k, prefix += kPrefixBytes)
    *PrefixAt(k) = PrefixEntry{kNone, state(vx_GetU32LE(prefix)), vx_GetU32LE(prefix + 4),
                               vx_GetU32LE(prefix + 8)};
  for (uint32_t k = 0; k < Q; ++k, suffix += kSuffixBytes)
    *SuffixAt(k) = SuffixEntry{kNone, state(vx_GetU32LE(suffix))};
  return kOk;
}

Error FSTIncrementalMinimization::CheckLoaded() const {
  // Every id must name a record, every arc list must end and hold each arc
  // once, the sink has no arcs, and the automaton is acyclic, so that every
  // walk of the operations ends. No in-degree may be below the number of
  // listed arcs that enter its state, so that removals never take it below 0.
  const uint32_t A = ArcCount(), S = StateCount();
  auto arcId = [A](uint32_t a) { return a == kNone || (a != 0 && a < A); };
  for (uint32_t a = 1; a < A; ++a)
    if (!arcId(ArcAt(a)->next) || ArcAt(a)->target >= S) return err_GenerateErrorData(kWrongBuffer);
  for (uint32_t s = 0; s < S; ++s)
    if (!arcId(StateAt(s)->firstArc)) return err_GenerateErrorData(kWrongBuffer);
  if (StateAt(kFinalSink)->firstArc != kNone) return err_GenerateErrorData(kWrongBuffer);
  // The sink is never a source, and only states built for a tail (2 on)
  // are ever registered: registering state 0 would let a tail lead back to it.
  for (uint32_t id = 0; id < PrefixEntryCount(); ++id)
    if (PrefixAt(id)->source >= S || PrefixAt(id)->source == kFinalSink ||
        !arcId(PrefixAt(id)->arc) || PrefixAt(id)->arc == kNone)
      return err_GenerateErrorData(kWrongBuffer);
  for (uint32_t id = 0; id < SuffixEntryCount(); ++id)
    if (SuffixAt(id)->state >= S || SuffixAt(id)->state < 2) return err_GenerateErrorData(kWrongBuffer);

  uint8_t* listed = nullptr;
  uint32_t* entering = nullptr;
  uint32_t* stack = nullptr;
  Error err = m_pHeap->CallocArray(A, &listed);
  if (!err) err = m_pHeap->CallocArray(S, &entering);
  if (!err) err = m_pHeap->MallocArray(S, &stack);
  uint32_t* owner = nullptr;
  if (!err) err = m_pHeap->MallocArray(A, &owner);
  for (uint32_t s = 0; !err && s < S; ++s) {
    for (uint32_t a = StateAt(s)->firstArc; a != kNone; a = ArcAt(a)->next) {
      if (listed[a] != 0) {
        err = err_GenerateErrorData(kWrongBuffer);
        break;
      }
      listed[a] = 1;
      owner[a] = s;
      ++entering[ArcAt(a)->target];
    }
  }
  // A live prefix entry names an arc its source lists, and no arc has two:
  // a lookup that found an arc outside the lists would redirect or clone
  // through it, and the in-degrees would no longer match the lists.
  for (uint32_t id = 0; !err && id < PrefixEntryCount(); ++id) {
    const PrefixEntry& e = *PrefixAt(id);
    if (listed[e.arc] != 1 || owner[e.arc] != e.source) err = err_GenerateErrorData(kWrongBuffer);
    listed[e.arc] = 2;
  }
  m_pHeap->Free(owner);
  // A state entered more than once is a shared tail state: it has at most
  // one arc, which is all that cloning it copies. No operation ever enters
  // the initial state, so its in-degree is exactly the arcs entering it
  // (none): an initial state taken for shared would keep its arcs when a
  // sequence is added, and the buffer written after that would not load.
  // Other states may keep an in-degree above their listed arcs after
  // removals (arcs of deleted states are not counted off).
  for (uint32_t s = 0; !err && s < S; ++s) {
    const uint32_t indegree = StateAt(s)->flags & kInDegreeMask;
    const uint32_t first = StateAt(s)->firstArc;
    if (s == kInitialState && indegree != entering[s]) err = err_GenerateErrorData(kWrongBuffer);
    if (!err && s != kFinalSink && (entering[s] > indegree ||
                            (indegree > 1 && first != kNone && ArcAt(first)->next != kNone)))
      err = err_GenerateErrorData(kWrongBuffer);
  }
  // Acyclicity: a depth-first walk with colours (0 new, 1 on the stack, 2
  // done) kept in the entering table, which is free by now; cursor[s] is the
  // next arc of s to look at, so every arc is looked at once.
  uint32_t* cursor = nullptr;
  if (!err) err = m_pHeap->MallocArray(S, &cursor);
  if (!err) {
    std::memset(entering, 0, sizeof(uint32_t) * S);
    for (uint32_t root = 0; !err && root < S; ++root) {
      if (entering[root] != 0) continue;
      uint32_t top = 0;
      stack[top++] = root;
      entering[root] = 1;
      cursor[root] = StateAt(root)->firstArc;
      while (top != 0) {
        const uint32_t s = stack[top - 1];
        const uint32_t a = cursor[s];
        if (a == kNone) {
          entering[s] = 2;
          --top;
          continue;
        }
        cursor[s] = ArcAt(a)->next;
        const uint32_t t = ArcAt(a)->target;
        if (entering[t] == 1) {
          err = err_GenerateErrorData(kWrongBuffer);
          break;
        }
        if (entering[t] == 0) {
          entering[t] = 1;
          cursor[t] = StateAt(t)->firstArc;
          stack[top++] = t;
        }
      }
    }
  }
  m_pHeap->Free(cursor);
  m_pHeap->Free(stack);
  m_pHeap->Free(entering);
  m_pHeap->Free(listed);
  return err;
}

}  // namespace orvex
