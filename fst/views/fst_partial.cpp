/*
 * Lays changes over a source without touching it. Flag changes and cut marks sit in a hash table
 * keyed by state id; each is recorded unresolved and merged with the source's flags when first
 * needed. The start state can be replaced by one held by the view, with epsilon arcs to chosen
 * states. A fetch tries that start state first, then the table, and otherwise goes straight to the
 * source.
 */
#include "fst/views/fst_partial.h"

namespace orvex {

namespace {
constexpr uint32_t kNone = FSTNoStateId;
}  // namespace

FSTPartial::FSTPartial(OOCAllocator* mem, OOCAllocator* heap, FST* source)
    : FSTView(mem, heap, source) {
  m_classId = FSTClassPartial;
  m_type = source->GetType();
}

Error FSTPartial::Create(OOCAllocator& mem, OOCAllocator& heap, FST* source, FSTPartial** out) {
  return FSTView_Create(mem, out, [](FSTPartial* p) { return p->Setup(); }, &heap, source);
}

// Tables come first, since Find divides by the bucket count. The initial id is read once and kept,
// so a later change of it in the source goes unnoticed.
Error FSTPartial::Setup() {
  VX_TRY(StartTables());
  return m_pSource->GetInitialStateId(&m_initial);
}

// The held start state goes back here, while the base class and its members still exist.
FSTPartial::~FSTPartial() {
  m_pHeap->Free(m_pBuckets);
  m_pHeap->Free(m_pEntries);
  (void)ClearInitialStates();
}

Error FSTPartial::StartTables() {
  uint32_t* buckets = nullptr;
  // Allocated before the old tables are freed, so a failure leaves the recorded changes in force.
  VX_TRY(m_pHeap->MallocArray(1, &buckets));
  buckets[0] = kNone;
  m_pHeap->Free(m_pBuckets);
  m_pHeap->Free(m_pEntries);
  m_pBuckets = buckets;
  m_bucketCapacity = m_bucketCount = 1;
  m_pEntries = nullptr;
  m_entryCapacity = m_entryCount = 0;
  return kOk;
}

// Drops the flag changes and cut marks only; the held start state stays.
Error FSTPartial::ClearModifiedStates() { return StartTables(); }

// The pointer is good only until the next ModifyState, which may move the entries.
FSTPartial::Entry* FSTPartial::Find(uint32_t id) const {
  for (uint32_t e = m_pBuckets[id % m_bucketCount]; e != kNone; e = m_pEntries[e].chain)
    if (m_pEntries[e].id == id) return &m_pEntries[e];
  return nullptr;
}

// A second call for the same id replaces the first instead of adding to it, cut mark included, and
// the change is pending again.
Error FSTPartial::ModifyState(uint32_t id, uint32_t clearFlags, uint32_t setFlags, uint32_t mark) {
  // Flags occupy the top byte of their words, so both masks fit in one word. Clearing 0x05000000
  // and setting 0x02000000 stores 0x00050200 plus the marks.
  uint32_t word = FSTPartialPending | ((clearFlags >> 24) << 16) | (((setFlags >> 24) & 0xFFu) << 8) |
                  (mark != 0 ? FSTPartialCutMark : 0u);
  if (Entry* e = Find(id)) {
    e->word = word;
    return kOk;
  }
  if (m_entryCount == m_entryCapacity) {
    uint32_t grown = vx_GrowCapacity(m_entryCapacity, m_entryCount + 1);
    VX_TRY(m_pHeap->ReallocArray(&m_pEntries, grown));
    m_entryCapacity = grown;
  }
  if (m_entryCount > 2 * m_bucketCount) {
    // Rehash into 2 x count + 1 buckets before adding.
    uint32_t count = 2 * m_bucketCount + 1;
    if (count > m_bucketCapacity) {
      uint32_t slots = count < 8 ? 8 : count;
      VX_TRY(m_pHeap->ReallocArray(&m_pBuckets, slots));
      m_bucketCapacity = slots;
    }
    m_bucketCount = count;
    for (uint32_t b = 0; b < count; ++b) m_pBuckets[b] = kNone;
    for (uint32_t e = 0; e < m_entryCount; ++e) {
      uint32_t& head = m_pBuckets[m_pEntries[e].id % count];
      m_pEntries[e].chain = head;
      head = e;
    }
  }
  Entry& e = m_pEntries[m_entryCount];
  uint32_t& head = m_pBuckets[id % m_bucketCount];
  e.chain = head;
  e.id = id;
  e.word = word;
  head = m_entryCount++;
  return kOk;
}

// Merges the recorded masks with the source's flags and drops the pending mark, so the source is
// asked once per change. If the source fails, the word is untouched and the next call tries again.
Error FSTPartial::Resolve(Entry* entry) {
  if ((entry->word & FSTPartialPending) == 0) return kOk;
  uint32_t flags = 0;
  VX_TRY(m_pSource->GetStateFlags(entry->id, &flags));
  uint32_t clear = ((entry->word >> 16) & 0xFFu) << 24;
  uint32_t set = ((entry->word >> 8) & 0xFFu) << 24;
  // Set is applied after clear, so it wins when both name a flag; the lowest bit of the byte is
  // dropped. Source 0x07000000, clear 0x04000000 and set 0x08000000 give 0x0B, stored as 0x0A.
  uint32_t resolved = (((flags & ~clear) | set) >> 24) & 0xFEu;
  entry->word = resolved | (entry->word & FSTPartialCutMark);
  return kOk;
}

Error FSTPartial::CheckFlagsOfModifiedState(uint32_t id, uint32_t anyOf, uint32_t noneOf,
                                            uint32_t markSet, uint32_t markClear,
                                            uint32_t* result) {
  *result = 0;
  // The initial state passes whatever is asked; an unmodified state never does.
  if (id == m_initial) {
    *result = 1;
    return kOk;
  }
  Entry* e = Find(id);
  if (e == nullptr) return kOk;
  // Without a flag test the entry stays unresolved, which saves a call to the source.
  if (anyOf != 0 || noneOf != 0) {
    VX_TRY(Resolve(e));
    uint32_t flags = FlagsOf(e->word);
    if ((flags & noneOf) != 0 || (anyOf != 0 && (flags & anyOf) == 0)) return kOk;
  }
  // A non-zero markSet demands the cut mark and a non-zero markClear demands its absence, so
  // passing both yields 0.
  bool cut = (e->word & FSTPartialCutMark) != 0;
  *result = (markSet != 0 && !cut) || (markClear != 0 && cut) ? 0 : 1;
  return kOk;
}

Error FSTPartial::MakeSynthetic() {
  FSTState* s = nullptr;
  VX_TRY(FSTFetchOrNone(m_pSource, m_initial, FSTQueryAny, &s));
  // Here the source's own arcs are kept and the new epsilon arcs are added to them. The other case
  // starts with no arcs and takes over only the final weight and three flags.
  if (s != nullptr && sourceStart != 0) {
    Error err = MakeWritable(&s);
    if (err) {
      err_KeepFirst(err, ReturnStateFn(s));
      return err;
    }
    m_pSynthetic = s;
    return kOk;
  }
  FSTState* fresh = nullptr;
  Error err = m_pPool->PopFSTState(&fresh);
  if (!err) {
    fresh->stateId = m_initial;
    if (s != nullptr) {
      fresh->finalWeight = s->finalWeight;
      fresh->flagsWord |= s->Flags() & (FSTFlagStateIsFinal | FSTFlagStateIsTagged |
                                        FSTFlagStateIsStartNullWord);
    } else {
      fresh->finalWeight = FSTWeightInfinite;
    }
    fresh->flagsWord |= FSTFlagStateHasEpsilon;
    m_pSynthetic = fresh;
  }
  GiveBack(err, s);
  return err;
}

// Adds to the start state across calls until ClearInitialStates; a call with n of 0 doesn't create
// one.
Error FSTPartial::AddInitialStates(uint32_t n, const uint32_t* states) {
  if (n == 0) return kOk;
  if (m_pSynthetic == nullptr) VX_TRY(MakeSynthetic());
  // Room first, so that a failure adds no arc at all.
  VX_TRY(m_pSynthetic->ReserveEpsilonArcsInternal(m_pSynthetic->nbrEpsilonArcs + n));
  for (uint32_t i = 0; i < n; ++i) {
    FSTArc arc{states[i], FSTEpsilonId, FSTEpsilonId, 0};
    VX_TRY(m_pSynthetic->AddArcs(FSTArcsEpsilon, &arc, 1));
  }
  return kOk;
}

Error FSTPartial::ClearInitialStates() {
  FSTState* s = m_pSynthetic;
  m_pSynthetic = nullptr;
  // From here on, fetching the initial state reaches the table or the source again.
  sourceStart = 1;
  return s != nullptr ? ReturnStateFn(s) : kOk;
}

Error FSTPartial::GetInitialStateId(uint32_t* id) {
  *id = m_initial;
  return kOk;
}

Error FSTPartial::GetStateFlags(uint32_t id, uint32_t* flags) {
  if (id == m_initial && m_pSynthetic != nullptr) {
    *flags = m_pSynthetic->Flags();
    return kOk;
  }
  if (Entry* e = Find(id)) {
    VX_TRY(Resolve(e));
    *flags = FlagsOf(e->word);
    return kOk;
  }
  return m_pSource->GetStateFlags(id, flags);
}

Error FSTPartial::GetFinalStateWeight(uint32_t id, FSTWeight* weight) {
  if (Entry* e = Find(id)) {
    VX_TRY(Resolve(e));
    *weight = WeightOf(e->word);
    return kOk;
  }
  return m_pSource->GetFinalStateWeight(id, weight);
}

Error FSTPartial::FetchState(uint32_t id, uint32_t query, FSTState** state) {
  *state = nullptr;
  if (id == m_initial) {
    if (m_pSynthetic != nullptr) {
      if (FST_CheckQuery(m_pSynthetic->flagsWord, query)) {
        // The view keeps its own reference and hands out another to the same object, so arcs added
        // later show up in states already fetched.
        m_pSynthetic->AddRef();
        *state = m_pSynthetic;
      }
      return kOk;
    }
    // The source's start is switched off and no replacement exists, so the caller gets a state
    // without arcs.
    if (sourceStart == 0) {
      FSTState* fresh = nullptr;
      VX_TRY(m_pPool->PopFSTState(&fresh));
      fresh->stateId = id;
      *state = fresh;
      return kOk;
    }
  }
  Entry* e = Find(id);
  if (e == nullptr) return m_pSource->FetchState(id, query, state);
  VX_TRY(Resolve(e));
  uint32_t flags = FlagsOf(e->word);
  FSTWeight weight = WeightOf(e->word);
  // The query is tested on the changed flags. The source is then fetched with FSTQueryAny, as it
  // would judge by its own flags and might withhold the state.
  if (!FST_CheckQuery(flags, query)) return kOk;
  FSTState* s = nullptr;
  if ((e->word & FSTPartialCutMark) == 0) {
    VX_TRY(FetchWritable(id, FSTQueryAny, &s));
    if (s == nullptr) return kOk;
    // Only the bits under FSTStateFlagsMask are replaced; the rest of the word belongs to the
    // fetched state.
    s->flagsWord = (s->flagsWord & ~FSTStateFlagsMask) | (flags & FSTStateFlagsMask);
  } else {
    // A cut state is built from the entry alone, without its source arcs.
    VX_TRY(m_pPool->PopFSTState(&s));
    s->stateId = id;
    s->flagsWord |= flags & FSTStateFlagsMask;
    if ((flags & FSTFlagStateIsTagged) != 0) {
      // A cut tagged state keeps one loop to itself.
      FSTArc loop{id, 0, 0, 0};
      Error err = s->AddArcs(FSTArcsRegular, &loop, 1);
      if (err) {
        err_KeepFirst(err, ReturnStateFn(s));
        return err;
      }
    }
  }
  s->finalWeight = weight;
  *state = s;
  return kOk;
}

FSTMemoryInfo FSTPartial::GetMemoryInfo() {
  // Uses capacities, not counts, since that is the memory held.
  uint64_t memory = sizeof(FSTPartial) + sizeof(uint32_t) * static_cast<uint64_t>(m_bucketCapacity) +
                    sizeof(Entry) * static_cast<uint64_t>(m_entryCapacity);
  return FSTMemoryInfo{memory > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(memory), SourceMemory()};
}

}  // namespace orvex
