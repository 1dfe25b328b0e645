/*
 * Gives out state ids of its own and maps them back to source states through chained hash tables.
 * In both views an entry's index determines the id, so entries are only appended, and growing a
 * table relinks the chains without moving an entry to another index. Ids come into being as states
 * are fetched: rewriting the arcs of one state registers the targets that can be asked for next.
 * The tables are therefore changed by fetches, and the numbering depends on the order of the
 * calls.
 */
#include "fst/views/fst_normalize.h"

#include "fst/fst_traverse.h"

namespace orvex {

namespace {
constexpr uint32_t kNone = FSTNoStateId;
constexpr uint32_t kFirstBuckets = 13;
constexpr uint32_t kPoolBlock = 256;
constexpr uint32_t kLimiterBuckets = 5;
constexpr uint32_t kLimiterKeyFactor = 2309;
}  // namespace

FSTNormalize::FSTNormalize(OOCAllocator* mem, OOCAllocator* heap, FST* source)
    : FSTView(mem, heap, source) {
  m_classId = FSTClassNormalize;
  m_type = source->GetType();
  m_properties = source->GetProperties();
}

FSTNormalize::~FSTNormalize() {
  dpmemblock_Free(m_pBuckets);
  dpmemblock_Free(m_pEntries);
}

Error FSTNormalize::Create(OOCAllocator& mem, OOCAllocator& heap, FST* source, FSTNormalize** out) {
  return FSTView_Create(mem, out, [](FSTNormalize* v) { return v->Setup(); }, &heap, source);
}

// The bucket pool's element count doubles as the hash modulus, so it must be above zero before the
// first Find or Register.
Error FSTNormalize::Setup() {
  VX_TRY(dpmemblock_Create(m_pHeap, sizeof(uint32_t), kPoolBlock, &m_pBuckets));
  VX_TRY(dpmemblock_Create(m_pHeap, sizeof(Entry), kPoolBlock, &m_pEntries));
  for (uint32_t b = 0; b < kFirstBuckets; ++b) {
    void* p = nullptr;
    VX_TRY(dpmemblock_GetNewElement(m_pBuckets, &p, nullptr));
    *static_cast<uint32_t*>(p) = kNone;
  }
  return kOk;
}

// Looks up without registering, so asking about a source state never changes the numbering.
uint32_t FSTNormalize::Find(uint32_t sourceId) const {
  uint32_t buckets = dpmemblock_GetElementCount(m_pBuckets);
  for (uint32_t e = Bucket(sourceId % buckets); e != kNone; e = EntryAt(e).next)
    if (EntryAt(e).sourceId == sourceId) return e;
  return kNone;
}

// The new entry's index in the pool is the normalised id, which lets SourceIdOf turn an id back
// into a source id without a search.
Error FSTNormalize::Register(uint32_t sourceId, uint32_t* id) {
  *id = Find(sourceId);
  if (*id != kNone) return kOk;
  uint32_t buckets = dpmemblock_GetElementCount(m_pBuckets);
  uint32_t entries = dpmemblock_GetElementCount(m_pEntries);
  // Chains may average about two entries before the table grows. With 13 buckets the 28th
  // registration finds 27 entries, more than 26, and grows the table to 27 buckets.
  if (entries > 2 * buckets) {
    uint32_t grown = 2 * buckets + 1;
    void* slot = nullptr;
    while (dpmemblock_GetElementCount(m_pBuckets) < grown)
      VX_TRY(dpmemblock_GetNewElement(m_pBuckets, &slot, nullptr));
    // The modulus has changed, so old chains are useless: all heads are emptied and each entry is
    // linked again under its new bucket.
    for (uint32_t b = 0; b < grown; ++b) Bucket(b) = kNone;
    for (uint32_t e = 0; e < entries; ++e) {
      uint32_t& head = Bucket(EntryAt(e).sourceId % grown);
      EntryAt(e).next = head;
      head = e;
    }
    buckets = grown;
  }
  void* p = nullptr;
  // The element is obtained before any chain is touched, so a failure here leaves the chains as
  // they were.
  VX_TRY(dpmemblock_GetNewElement(m_pEntries, &p, id));
  Entry* entry = static_cast<Entry*>(p);
  uint32_t& head = Bucket(sourceId % buckets);
  entry->sourceId = sourceId;
  entry->next = head;
  head = *id;
  return kOk;
}

Error FSTNormalize::SourceIdOf(uint32_t id, uint32_t* sourceId) const {
  if (id >= dpmemblock_GetElementCount(m_pEntries)) return err_GenerateErrorArg("id");
  *sourceId = EntryAt(id).sourceId;
  return kOk;
}

// On a new view this has to come before any fetch: with no entries, no id names a state. Called
// first, it gives the initial state id 0.
Error FSTNormalize::GetInitialStateId(uint32_t* id) {
  uint32_t initial = kNone;
  VX_TRY(m_pSource->GetInitialStateId(&initial));
  if (initial == kNone) {
    *id = kNone;
    return kOk;
  }
  return Register(initial, id);
}

Error FSTNormalize::GetStateFlags(uint32_t id, uint32_t* flags) {
  uint32_t sourceId = 0;
  VX_TRY(SourceIdOf(id, &sourceId));
  return m_pSource->GetStateFlags(sourceId, flags);
}

Error FSTNormalize::GetFinalStateWeight(uint32_t id, FSTWeight* weight) {
  uint32_t sourceId = 0;
  VX_TRY(SourceIdOf(id, &sourceId));
  return m_pSource->GetFinalStateWeight(sourceId, weight);
}

uint32_t FSTNormalize::GetMappedStateId(uint32_t sourceId) { return Find(sourceId); }

// Targets are numbered in arc order, epsilon arcs first. If source state 40 has become 0 and its
// arcs lead to 7, 40 and 9, they come out as 1, 0 and 2. A state turned away by the query
// registers none of its targets.
Error FSTNormalize::FetchState(uint32_t id, uint32_t query, FSTState** state) {
  *state = nullptr;
  uint32_t sourceId = 0;
  if (SourceIdOf(id, &sourceId)) return kOk;
  FSTState* s = nullptr;
  VX_TRY(FetchWritable(sourceId, query, &s));
  if (s == nullptr) return kOk;
  s->stateId = id;
  Error err;
  // Register takes the source id by value, so writing the new id over the same field loses
  // nothing.
  for (uint32_t k = 0; !err && k < s->nbrEpsilonArcs; ++k)
    err = Register(s->epsilonArcs[k].target, &s->epsilonArcs[k].target);
  for (uint32_t k = 0; !err && k < s->nbrArcs; ++k) err = Register(s->arcs[k].target, &s->arcs[k].target);
  if (err) {
    err_KeepFirst(err, ReturnStateFn(s));
    return err;
  }
  *state = s;
  return kOk;
}

FSTMemoryInfo FSTNormalize::GetMemoryInfo() {
  // Counts the capacity of a pool, not its elements in use, plus its table of block pointers.
  auto poolBytes = [](const dpmemblock* p) {
    return static_cast<uint64_t>(p->elementCapacity) * p->unitSize +
           sizeof(uint8_t*) * static_cast<uint64_t>(p->blockTableCapacity);
  };
  // Summed in 64 bits and capped below, because the result field holds only 32.
  uint64_t memory = sizeof(FSTNormalize) + 2 * sizeof(dpmemblock) + poolBytes(m_pBuckets) + poolBytes(m_pEntries);
  return FSTMemoryInfo{memory > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(memory), SourceMemory()};
}

FSTNumArcLimiter::FSTNumArcLimiter(OOCAllocator* mem, OOCAllocator* heap, FST* source, uint32_t limit)
    : FSTView(mem, heap, source), m_limit(limit) {
  m_classId = source->GetClassId();
  m_type = source->GetType();
  m_properties = source->GetProperties();
}

FSTNumArcLimiter::~FSTNumArcLimiter() {
  m_pHeap->Free(m_pBuckets);
  m_pHeap->Free(m_pEntries);
}

Error FSTNumArcLimiter::Create(OOCAllocator& mem, OOCAllocator& heap, FST* source, uint32_t limit,
                               FSTNumArcLimiter** out) {
  if (limit == 0) {
    *out = nullptr;
    return err_GenerateErrorArg("limit");
  }
  return FSTView_Create(mem, out, [](FSTNumArcLimiter* v) { return v->Setup(); }, &heap, source, limit);
}

// Extra states are numbered directly above the source's highest id. When the source can't name
// that id, its states are counted once here. The source must not gain higher ids later, since
// every id from m_firstExtra on is taken for an extra state.
Error FSTNumArcLimiter::Setup() {
  VX_TRY(m_pHeap->MallocArray(kLimiterBuckets, &m_pBuckets));
  m_bucketCount = kLimiterBuckets;
  for (uint32_t b = 0; b < m_bucketCount; ++b) m_pBuckets[b] = kNone;
  uint32_t maxId = kNone;
  VX_TRY(m_pSource->GetMaxStateId(&maxId));
  if (maxId == kNone) {
    uint32_t counters[FSTCounterCount];
    VX_TRY(FSTCount(*m_pHeap, m_pSource, counters));
    maxId = counters[FSTCountMaxStateId];
  }
  m_firstExtra = maxId + 1;
  return kOk;
}

// Finds or creates the extra state for one run of arcs. The pair of source id and offset
// identifies it, so fetching the same wide state again yields the same ids.
Error FSTNumArcLimiter::ExtraState(uint32_t sourceId, uint32_t offset, uint32_t* id) {
  // The product may wrap around; that affects only the choice of bucket, as both fields are
  // compared below. State 3 with offset 8 gives 6935, which falls in bucket 0 of 5.
  const uint32_t key = kLimiterKeyFactor * sourceId + offset;
  for (uint32_t e = m_pBuckets[key % m_bucketCount]; e != kNone; e = m_pEntries[e].next) {
    if (m_pEntries[e].sourceId == sourceId && m_pEntries[e].offset == offset) {
      *id = m_firstExtra + e;
      return kOk;
    }
  }
  if (m_entryCount == m_entryCapacity) {
    uint32_t grown = vx_GrowCapacity(m_entryCapacity, m_entryCount + 1);
    VX_TRY(m_pHeap->ReallocArray(&m_pEntries, grown));
    m_entryCapacity = grown;
  }
  // The five starting buckets become 11 when the twelfth entry is added. Entries store no key, so
  // it is computed again and must use the same formula as above.
  if (m_entryCount > 2 * m_bucketCount) {
    uint32_t count = 2 * m_bucketCount + 1;
    VX_TRY(m_pHeap->ReallocArray(&m_pBuckets, count));
    m_bucketCount = count;
    for (uint32_t b = 0; b < count; ++b) m_pBuckets[b] = kNone;
    for (uint32_t e = 0; e < m_entryCount; ++e) {
      uint32_t k = kLimiterKeyFactor * m_pEntries[e].sourceId + m_pEntries[e].offset;
      m_pEntries[e].next = m_pBuckets[k % count];
      m_pBuckets[k % count] = e;
    }
  }
  uint32_t e = m_entryCount++;
  m_pEntries[e] = Entry{m_pBuckets[key % m_bucketCount], sourceId, offset};
  m_pBuckets[key % m_bucketCount] = e;
  *id = m_firstExtra + e;
  return kOk;
}

Error FSTNumArcLimiter::FetchState(uint32_t id, uint32_t query, FSTState** state) {
  *state = nullptr;
  if (id >= m_firstExtra) return FetchExtra(id, query, state);
  FSTState* s = nullptr;
  // Fetched without a filter because the arc count has to be known first; a wide state gets other
  // flags, and FetchWide tests the query against those.
  VX_TRY(FSTFetchOrNone(m_pSource, id, FSTQueryAny, &s));
  if (s == nullptr) return kOk;
  if (s->nbrEpsilonArcs + s->nbrArcs <= m_limit) {
    *state = s;
    return kOk;
  }
  Error err = FetchWide(s, query, state);
  err_KeepFirst(err, ReturnStateFn(s));
  return err;
}

Error FSTNumArcLimiter::FetchWide(FSTState* s, uint32_t query, FSTState** state) {
  // Finality and the other two flags carry over; the epsilon flag is set regardless of the source,
  // since the arcs to the extra states are epsilon arcs.
  const uint32_t flags = (s->Flags() & (FSTFlagStateIsFinal | FSTFlagStateIsTagged |
                                        FSTFlagStateIsStartNullWord)) | FSTFlagStateHasEpsilon;
  if (!FST_CheckQuery(flags, query)) return kOk;
  const uint32_t total = s->nbrEpsilonArcs + s->nbrArcs;
  // Rounds up: 10 arcs with a limit of 4 make 3 runs, at offsets 0, 4 and 8. Self-loops are
  // included in the count, so a run may later yield fewer arcs than its length.
  const uint32_t chunks = total / m_limit + (total % m_limit != 0 ? 1 : 0);
  uint32_t loops = 0;
  for (uint32_t k = 0; k < s->nbrEpsilonArcs; ++k) loops += s->epsilonArcs[k].target == s->stateId ? 1 : 0;
  for (uint32_t k = 0; k < s->nbrArcs; ++k) loops += s->arcs[k].target == s->stateId ? 1 : 0;
  // There is one level of extra states only, so a limit of 4 covers at most 4 runs, or 16 arcs.
  // Anything wider, or self-loops that reach the limit, is an internal error.
  if (chunks > m_limit || loops > m_limit || (loops != total && m_limit <= loops))
    return err_GenerateErrorInternal();
  FSTState* out = nullptr;
  VX_TRY(m_pPool->PopFSTState(&out));
  out->stateId = s->stateId;
  out->flagsWord |= flags;
  out->finalWeight = s->finalWeight;
  Error err;
  for (uint32_t k = 0; !err && k < s->nbrEpsilonArcs; ++k)
    if (s->epsilonArcs[k].target == s->stateId) err = out->AddArcs(FSTArcsEpsilon, &s->epsilonArcs[k], 1);
  for (uint32_t c = 0; !err && c < chunks; ++c) {
    FSTArc arc{0, FSTEpsilonId, FSTEpsilonId, 0};
    // The offset counts through the epsilon arcs and then the regular arcs as one sequence;
    // FetchExtra decodes it the same way.
    err = ExtraState(s->stateId, c * m_limit, &arc.target);
    if (!err) err = out->AddArcs(FSTArcsEpsilon, &arc, 1);
  }
  for (uint32_t k = 0; !err && k < s->nbrArcs; ++k)
    if (s->arcs[k].target == s->stateId) err = out->AddArcs(FSTArcsRegular, &s->arcs[k], 1);
  if (err) {
    err_KeepFirst(err, ReturnStateFn(out));
    return err;
  }
  *state = out;
  return kOk;
}

// Rebuilds an extra state from the source at each fetch; only its source id and offset are stored.
// The caller must have checked that id is not below m_firstExtra, or the subtraction wraps.
Error FSTNumArcLimiter::FetchExtra(uint32_t id, uint32_t query, FSTState** state) {
  // Only ids handed out as arc targets name extra states.
  const uint32_t k = id - m_firstExtra;
  if (k >= m_entryCount) return kOk;
  const Entry entry = m_pEntries[k];
  FSTState* s = nullptr;
  VX_TRY(FSTFetchOrNone(m_pSource, entry.sourceId, FSTQueryAny, &s));
  if (s == nullptr) return kOk;
  const uint32_t eps = s->nbrEpsilonArcs, total = eps + s->nbrArcs;
  uint32_t epsFrom = 0, epsTake = 0, arcFrom = 0, arcTake = 0, flags = 0;
  // A run may straddle both lists. With limit 4, 3 epsilon arcs and 7 regular ones, offset 0 takes
  // all 3 epsilon arcs and regular arc 0, offset 4 takes regular arcs 1 to 4, and offset 8 takes
  // the last two.
  if (entry.offset < eps) {
    epsFrom = entry.offset;
    epsTake = eps - entry.offset < m_limit ? eps - entry.offset : m_limit;
    uint32_t room = m_limit - epsTake, left = total - entry.offset - epsTake;
    arcTake = room < left ? room : left;
    flags = FSTFlagStateHasEpsilon;
  } else if (entry.offset < total) {
    arcFrom = entry.offset - eps;
    arcTake = total - entry.offset < m_limit ? total - entry.offset : m_limit;
  }
  Error err;
  FSTState* out = nullptr;
  if (FST_CheckQuery(flags, query)) {
    err = m_pPool->PopFSTState(&out);
    if (!err) {
      out->stateId = id;
      out->flagsWord |= flags;
      out->finalWeight = 0;
      // Self-loops are skipped here because FetchWide has left them on the wide state; copying
      // them would duplicate them.
      for (uint32_t i = epsFrom; !err && i < epsFrom + epsTake; ++i)
        if (s->epsilonArcs[i].target != s->stateId) err = out->AddArcs(FSTArcsEpsilon, &s->epsilonArcs[i], 1);
      for (uint32_t i = arcFrom; !err && i < arcFrom + arcTake; ++i)
        if (s->arcs[i].target != s->stateId) err = out->AddArcs(FSTArcsRegular, &s->arcs[i], 1);
      if (err) {
        err_KeepFirst(err, ReturnStateFn(out));
        out = nullptr;
      }
    }
  }
  // The source state goes back on every path, including when the query turned the extra state away
  // and out is still null.
  err_KeepFirst(err, ReturnStateFn(s));
  if (!err) *state = out;
  return err;
}

Error FSTNumArcLimiter::GetStateFlags(uint32_t id, uint32_t* flags) {
  if (id < m_firstExtra) {
    VX_TRY(m_pSource->GetStateFlags(id, flags));
    FSTState* s = nullptr;
    VX_TRY(FSTFetchOrNone(m_pSource, id, FSTQueryAny, &s));
    if (s == nullptr) return err_GenerateErrorArg("id");
    // Must apply the same test and the same mask as FetchState and FetchWide, or the flags would
    // disagree with the fetched state.
    if (s->nbrEpsilonArcs + s->nbrArcs > m_limit)
      *flags = (*flags & (FSTFlagStateIsFinal | FSTFlagStateIsTagged | FSTFlagStateIsStartNullWord)) |
               FSTFlagStateHasEpsilon;
    return ReturnStateFn(s);
  }
  FSTState* s = nullptr;
  VX_TRY(FetchExtra(id, FSTQueryAny, &s));
  if (s == nullptr) return err_GenerateErrorArg("id");
  *flags = s->Flags();
  return ReturnStateFn(s);
}

// A wide state keeps its source's final weight, so only extra states need an answer of their own.
Error FSTNumArcLimiter::GetFinalStateWeight(uint32_t id, FSTWeight* weight) {
  if (id >= m_firstExtra) {
    if (id - m_firstExtra >= m_entryCount) return err_GenerateErrorArg("id");
    *weight = 0;
    return kOk;
  }
  return m_pSource->GetFinalStateWeight(id, weight);
}

FSTMemoryInfo FSTNumArcLimiter::GetMemoryInfo() {
  uint64_t memory = sizeof(Entry) * static_cast<uint64_t>(m_entryCapacity) +
                    sizeof(uint32_t) * static_cast<uint64_t>(m_bucketCount);
  return FSTMemoryInfo{memory > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(memory), SourceMemory()};
}

}  // namespace orvex
