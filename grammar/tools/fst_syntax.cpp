// The syntax FST's records, hashes, numbering, FST operations and stored form.
#include "grammar/tools/fst_syntax.h"

#include <cstring>

#include "fst/minimize/fst_stored_tables.h"

namespace orvex {

namespace {

// Both multipliers feed the wrapping 32-bit hashes below. The stored form keeps bucket counts but
// no hash values or chains, so changing a multiplier does not alter it.
constexpr uint32_t kHashMultiplier = 2239;
constexpr uint32_t kLabelMultiplier = 5000011;
// Stored sizes at four bytes a word: an arc is next, target, input, output and weight; a state is
// first arc and flags; a prefix entry is source, arc and longest; a suffix entry is its state.
// They must agree with the PutWord calls in FillBuffer and the offsets in ReadRecord.
constexpr uint32_t kArcBytes = 20;
constexpr uint32_t kStateBytes = 8;
constexpr uint32_t kPrefixBytes = 12;
constexpr uint32_t kSuffixBytes = 4;
constexpr uint32_t kFixedBytes = 32;  // header, initial id, largest id, n
constexpr uint32_t kRecordFixed = 32;  // the six counts, flags and first id
const char* const kWrongType = "Wrong Buffer Type";
const char* const kWrongBuffer = "Wrong FST Buffer";

// Writes without a bounds check, so FillBuffer must prove that the whole form fits before the
// first call.
void PutWord(uint8_t** p, uint32_t v) {
  vx_PutU32LE(*p, v);
  *p += 4;
}

}  // namespace

FSTSyntax::FSTSyntax(OOCAllocator* mem, OOCAllocator* heap) : FST(mem, heap) {
  m_classId = FSTClassSyntax;
  m_type = FSTTypeTransducer;
}

// A null m_pBase means that no record was allocated, as with zero base states. Otherwise each
// record owns its six pools, which go before the array that holds their pointers.
FSTSyntax::~FSTSyntax() {
  if (m_pBase == nullptr) return;
  for (uint32_t b = 0; b < m_nbrBase; ++b) {
    BaseState& r = m_pBase[b];
    dpmemblock_Free(r.arcs);
    dpmemblock_Free(r.states);
    dpmemblock_Free(r.prefixBuckets);
    dpmemblock_Free(r.prefixEntries);
    dpmemblock_Free(r.suffixBuckets);
    dpmemblock_Free(r.suffixEntries);
  }
  m_pHeap->Free(m_pBase);
}

Error FSTSyntax::Create(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool, uint32_t nbrBase,
                        uint32_t initial, FSTSyntax** out) {
  return OOC_CreateObject(
      mem, out, [=](FSTSyntax* f) { return f->Init(pool, nbrBase, initial); }, &mem, &heap);
}

Error FSTSyntax::Init(FSTStatePool* pool, uint32_t nbrBase, uint32_t initial) {
  VX_TRY(FST::Init(pool));
  m_initial = initial;
  // Until Squeeze runs, only the base states have numbers, 0 to nbrBase - 1.
  m_maxId = nbrBase - 1;
  if (nbrBase != 0) VX_TRY(m_pHeap->CallocArray(nbrBase, &m_pBase));
  m_nbrBase = nbrBase;
  for (uint32_t b = 0; b < nbrBase; ++b) {
    BaseState& r = m_pBase[b];
    VX_TRY(InitRecord(r));
    uint32_t id = 0;
    // The first arc and first state of each record are reserved. Arc 0 carries the labels of a
    // lookup key and belongs to no list; state 0 stands for the base state itself, so internal
    // states start at local id 1.
    VX_TRY(NewArc(r, kNone, 0, FSTSequenceElement{0, 0, 0}, &id));
    VX_TRY(NewState(r, kNone, 0, &id));
    VX_TRY(GrowBuckets(r.prefixBuckets, kInitialBuckets));
    VX_TRY(GrowBuckets(r.suffixBuckets, kInitialBuckets));
    // New buckets hold no usable heads yet. With no entries present, Rebucket only sets every head
    // to kNone, which the first lookup or insertion relies on.
    Rebucket(r, true);
    Rebucket(r, false);
  }
  return kOk;
}

Error FSTSyntax::InitRecord(BaseState& r) {
  r.prefixFree = r.suffixFree = kNone;
  r.exact = 1;
  VX_TRY(dpmemblock_Create(m_pHeap, sizeof(ArcRecord), kElementsPerBlock, &r.arcs));
  VX_TRY(dpmemblock_Create(m_pHeap, sizeof(StateRecord), kElementsPerBlock, &r.states));
  VX_TRY(dpmemblock_Create(m_pHeap, sizeof(uint32_t), kElementsPerBlock, &r.prefixBuckets));
  VX_TRY(dpmemblock_Create(m_pHeap, sizeof(PrefixEntry), kElementsPerBlock, &r.prefixEntries));
  VX_TRY(dpmemblock_Create(m_pHeap, sizeof(uint32_t), kElementsPerBlock, &r.suffixBuckets));
  VX_TRY(dpmemblock_Create(m_pHeap, sizeof(SuffixEntry), kElementsPerBlock, &r.suffixEntries));
  return kOk;
}

// ---- records and numbering -------------------------------------------------

Error FSTSyntax::NewArc(BaseState& r, uint32_t next, uint32_t target, const FSTSequenceElement& e,
                        uint32_t* id) {
  void* p = nullptr;
  VX_TRY(dpmemblock_GetNewElement(r.arcs, &p, id));
  *static_cast<ArcRecord*>(p) = ArcRecord{next, target, e.input, e.output, e.weight};
  return kOk;
}

Error FSTSyntax::NewState(BaseState& r, uint32_t firstArc, uint32_t flags, uint32_t* id) {
  void* p = nullptr;
  VX_TRY(dpmemblock_GetNewElement(r.states, &p, id));
  *static_cast<StateRecord*>(p) = StateRecord{firstArc, flags};
  return kOk;
}

// The bound stops a looped list: the count then ends at one more than the number of arcs in the
// pool instead of running on.
uint32_t FSTSyntax::ArcCountOf(const BaseState& r, uint32_t s) {
  uint32_t n = 0;
  for (uint32_t a = StateAt(r, s)->firstArc; a != kNone && n <= r.arcs->elementCount;
       a = ArcAt(r, a)->next)
    ++n;
  return n;
}

Error FSTSyntax::SetBaseStateFlags(uint32_t base, uint32_t flags) {
  if (base >= m_nbrBase) return err_GenerateErrorArg("base state");
  m_pBase[base].flags = flags;
  return kOk;
}

// Gives out global ids: the base states first, then the internal states of each record in turn.
// State 0 of a record is not counted, since it already has its base number. With two records of 4
// and 3 states, the first ids are 2 and 2 + 4 - 1 = 5, and the largest id is 5 + 3 - 2 = 6. States
// added later need another call, because they shift the ids of all following records.
void FSTSyntax::Squeeze() {
  if (m_nbrBase == 0) {
    m_maxId = kNone;
    return;
  }
  m_pBase[0].firstId = m_nbrBase;
  for (uint32_t b = 1; b < m_nbrBase; ++b)
    m_pBase[b].firstId = m_pBase[b - 1].firstId + m_pBase[b - 1].states->elementCount - 1;
  const BaseState& last = m_pBase[m_nbrBase - 1];
  m_maxId = last.firstId + last.states->elementCount - 2;
}

// A target that is not internal holds the base state's number negated, so 0xFFFFFFFD gives base
// state 3. An internal target is a local id from 1 up, hence the - 1.
uint32_t FSTSyntax::GlobalOf(uint32_t b, uint32_t target) const {
  if (!Internal(target)) return 0u - target;
  return m_pBase[b].firstId + target - 1;
}

// Reverses the numbering of Squeeze: ids below m_nbrBase are base states with local id 0, the rest
// are searched by first id. The search needs first ids that never fall from one record to the
// next.
bool FSTSyntax::FindBaseState(uint32_t id, uint32_t* b, uint32_t* local) const {
  if (id < m_nbrBase) {
    *b = id;
    *local = 0;
    return true;
  }
  // The last record whose first id is not above id.
  uint32_t lo = 0, hi = m_nbrBase;
  // The answer stays within lo to hi - 1. A record without internal states shares its first id
  // with the next one, and taking the last match skips it. With first ids 2 and 5, id 4 ends at
  // record 0 and gets local id 3.
  while (hi - lo > 1) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (m_pBase[mid].firstId <= id) lo = mid;
    else hi = mid;
  }
  // The count is tested first because lo is 0 even when there are no records to index.
  if (m_nbrBase == 0 || m_pBase[lo].firstId > id) return false;
  const uint32_t l = id - m_pBase[lo].firstId + 1;
  // Rejects ids past the record's last state, which can happen after the last record, and an l
  // that wrapped round to zero.
  if (l == 0 || l >= m_pBase[lo].states->elementCount) return false;
  *b = lo;
  *local = l;
  return true;
}

// ---- hashes ----------------------------------------------------------------

uint32_t FSTSyntax::PrefixHash(const BaseState& r, uint32_t source, const ArcRecord& a) {
  const uint32_t m = kHashMultiplier;
  const uint32_t in = static_cast<uint32_t>(a.input), out = static_cast<uint32_t>(a.output),
                 w = static_cast<uint32_t>(a.weight);
  if (r.exact != 0) return ((source * m + in) * m + out) * m + w;
  return (in * kLabelMultiplier + out) * m + w;
}

// Only labels enter the hash, not the base state where the walk ends, so SuffixEqual has to
// compare that. Changing a first arc changes the hash of its state and of each state whose walk
// passes through it; their entries must be unhashed before the change.
uint32_t FSTSyntax::SuffixHash(const BaseState& r, uint32_t s) {
  // Walks first arcs to the first arc into a base state; the step bound
  // keeps a walk over a damaged loop finite.
  const uint32_t m = kHashMultiplier;
  uint32_t h = 0;
  for (uint32_t steps = r.states->elementCount; steps != 0; --steps) {
    const uint32_t a = StateAt(r, s)->firstArc;
    if (a == kNone) break;
    const ArcRecord& x = *ArcAt(r, a);
    h = ((h * m + static_cast<uint32_t>(x.input)) * m + static_cast<uint32_t>(x.output)) * m +
        static_cast<uint32_t>(x.weight);
    if (!Internal(x.target)) break;
    s = x.target;
  }
  return h;
}

// Follows the first arcs of both states in step and ignores further arcs. Tails are equal when all
// labels agree and both reach the same base state. A tail that stops at a state without arcs
// equals nothing, not even itself, and a loop runs out of steps and also counts as unequal.
bool FSTSyntax::SuffixEqual(const BaseState& r, uint32_t x, uint32_t y) {
  for (uint32_t steps = r.states->elementCount; steps != 0; --steps) {
    const uint32_t ax = StateAt(r, x)->firstArc, ay = StateAt(r, y)->firstArc;
    if (ax == kNone || ay == kNone) return false;
    const ArcRecord& p = *ArcAt(r, ax);
    const ArcRecord& q = *ArcAt(r, ay);
    if (!SameLabels(p, q)) return false;
    // Once either tail leaves the record both must leave it here, and to the same base state; an
    // internal target never equals a base one.
    if (!Internal(p.target) || !Internal(q.target)) return p.target == q.target;
    x = p.target;
    y = q.target;
  }
  return false;
}

// Adds raw buckets only. The modulus changes with the count, so Rebucket must follow before the
// table is used again.
Error FSTSyntax::GrowBuckets(dpmemblock* buckets, uint32_t count) {
  void* p = nullptr;
  while (buckets->elementCount < count) VX_TRY(dpmemblock_GetNewElement(buckets, &p, nullptr));
  return kOk;
}

// Rebuilds all chains from the entries. Hashes are computed afresh from the arcs the entries name,
// so those arcs and states must be valid. Later entries end up nearer the head of their chain.
void FSTSyntax::Rebucket(BaseState& r, bool prefix) {
  dpmemblock* buckets = prefix ? r.prefixBuckets : r.suffixBuckets;
  const uint32_t B = buckets->elementCount;
  for (uint32_t i = 0; i < B; ++i) *BucketAt(buckets, i) = kNone;
  if (prefix) {
    for (uint32_t e = 0; e < r.prefixEntries->elementCount; ++e) {
      PrefixEntry* p = PrefixAt(r, e);
      // A free entry uses its chain word for the free list, so relinking it would break that list.
      if (EntryIsFree(p->chain)) continue;
      uint32_t* head = BucketAt(buckets, PrefixHash(r, p->source, *ArcAt(r, p->arc)) % B);
      p->chain = *head;
      *head = e;
    }
  } else {
    for (uint32_t e = 0; e < r.suffixEntries->elementCount; ++e) {
      SuffixEntry* s = SuffixAt(r, e);
      if (EntryIsFree(s->chain)) continue;
      uint32_t* head = BucketAt(buckets, SuffixHash(r, s->state) % B);
      s->chain = *head;
      *head = e;
    }
  }
}

// Takes an entry from the free list or the pool and puts it at the head of its chain before its
// key is set. The caller must fill in the key at once, as a Rebucket in between would hash stale
// fields.
Error FSTSyntax::NewEntry(BaseState& r, bool prefix, uint32_t bucket, uint32_t* id) {
  // bucket: the key's hash; the bucket index is taken after any growth.
  dpmemblock* entries = prefix ? r.prefixEntries : r.suffixEntries;
  dpmemblock* buckets = prefix ? r.prefixBuckets : r.suffixBuckets;
  uint32_t* freeHead = prefix ? &r.prefixFree : &r.suffixFree;
  uint32_t* chain = nullptr;
  if (*freeHead != kNone) {
    *id = *freeHead;
    // The cast relies on chain being the first member of both entry types, which lets one routine
    // serve both tables.
    chain = static_cast<uint32_t*>(dpmemblock_ElementAt(entries, *id));
    *freeHead = (*chain & ~kFreeMarker) - 1;
  } else {
    const uint32_t B = buckets->elementCount;
    // Growth comes before the new element is taken, so Rebucket sees only complete entries. With
    // 11 buckets, 22 entries do not trigger it, while 23 do and give 2 * 11 + 1 = 23 buckets.
    if (entries->elementCount > 2 * B) {
      VX_TRY(GrowBuckets(buckets, 2 * B + 1));
      Rebucket(r, prefix);
    }
    void* p = nullptr;
    VX_TRY(dpmemblock_GetNewElement(entries, &p, id));
    chain = static_cast<uint32_t*>(p);
  }
  uint32_t* head = BucketAt(buckets, bucket % buckets->elementCount);
  *chain = *head;
  *head = *id;
  return kOk;
}

// Does not look for an equal entry; a caller that wants no duplicates must search first. The
// longest value is carried along and plays no part in hashing or matching.
Error FSTSyntax::InsertPrefix(BaseState& r, uint32_t source, uint32_t arc, uint32_t longest) {
  uint32_t id = 0;
  VX_TRY(NewEntry(r, true, PrefixHash(r, source, *ArcAt(r, arc)), &id));
  PrefixEntry* e = PrefixAt(r, id);
  e->source = source;
  e->arc = arc;
  e->longest = longest;
  return kOk;
}

Error FSTSyntax::InsertSuffix(BaseState& r, uint32_t state) {
  uint32_t id = 0;
  VX_TRY(NewEntry(r, false, SuffixHash(r, state), &id));
  SuffixAt(r, id)->state = state;
  return kOk;
}

// Takes an entry out of its chain and puts it on the free list. The hash must be the one the entry
// was chained under: in another bucket the walk does not meet the id, and nothing changes.
void FSTSyntax::Unlink(BaseState& r, bool prefix, uint32_t bucket, uint32_t id) {
  dpmemblock* entries = prefix ? r.prefixEntries : r.suffixEntries;
  dpmemblock* buckets = prefix ? r.prefixBuckets : r.suffixBuckets;
  uint32_t* freeHead = prefix ? &r.prefixFree : &r.suffixFree;
  // Pointing at the link rather than at the entry lets the bucket head and a chain word in the
  // middle be rewritten the same way.
  uint32_t* link = BucketAt(buckets, bucket % buckets->elementCount);
  while (*link != kNone && *link != id)
    link = static_cast<uint32_t*>(dpmemblock_ElementAt(entries, *link));
  if (*link == kNone) return;
  // The order matters, since the chain word is first read to bridge the gap and then reused for
  // the free list. It holds the old free head plus one with the marker set: an old head of 4 is
  // kept as 5 plus the marker, and NewEntry gets 4 back by clearing the marker and subtracting
  // one.
  uint32_t* chain = static_cast<uint32_t*>(dpmemblock_ElementAt(entries, id));
  *link = *chain;
  *chain = (*freeHead + 1) | kFreeMarker;
  *freeHead = id;
}

// Puts the key into arc 0, so that hashing and comparing can treat it like a real arc. There is
// one such slot per record, and each new key overwrites the last.
void FSTSyntax::SetScratch(BaseState& r, const FSTSequenceElement& e) {
  ArcRecord* s = ArcAt(r, 0);
  s->input = e.input;
  s->output = e.output;
  s->weight = e.weight;
}

// Looks for the labels last put into arc 0, so SetScratch must run first. In exact mode the source
// must match too; otherwise the first entry with equal labels is returned, whatever its source.
uint32_t FSTSyntax::FindPrefix(const BaseState& r, uint32_t source) {
  const ArcRecord& key = *ArcAt(r, 0);
  const uint32_t B = r.prefixBuckets->elementCount;
  for (uint32_t e = *BucketAt(r.prefixBuckets, PrefixHash(r, source, key) % B); e != kNone;
       e = PrefixAt(r, e)->chain) {
    const PrefixEntry& p = *PrefixAt(r, e);
    if ((r.exact == 0 || p.source == source) && SameLabels(*ArcAt(r, p.arc), key)) return e;
  }
  return kNone;
}

uint32_t FSTSyntax::FindPrefixOf(BaseState& r, uint32_t source, const ArcRecord& labels) {
  SetScratch(r, FSTSequenceElement{labels.input, labels.output, labels.weight});
  return FindPrefix(r, source);
}

// The result may belong to another state with an equal tail; OwnSuffixEntry is the search for a
// state's own entry.
uint32_t FSTSyntax::FindSuffix(const BaseState& r, uint32_t state) {
  const uint32_t B = r.suffixBuckets->elementCount;
  for (uint32_t e = *BucketAt(r.suffixBuckets, SuffixHash(r, state) % B); e != kNone;
       e = SuffixAt(r, e)->chain)
    if (SuffixEqual(r, SuffixAt(r, e)->state, state)) return e;
  return kNone;
}

// Call this while the entry's arc still has these labels, since FindPrefix compares with the arc
// in the pool. The match follows the current mode, so the source only counts in exact mode.
void FSTSyntax::UnhashPrefix(BaseState& r, uint32_t source, const ArcRecord& labels) {
  const ArcRecord copy = labels;
  const uint32_t e = FindPrefixOf(r, source, copy);
  if (e != kNone) Unlink(r, true, PrefixHash(r, source, copy), e);
}

uint32_t FSTSyntax::OwnSuffixEntry(const BaseState& r, uint32_t state) {
  // The state's own entry, not merely an equal one: an equal entry of
  // another state stands for that state's tail.
  const uint32_t hash = SuffixHash(r, state);
  for (uint32_t e = *BucketAt(r.suffixBuckets, hash % r.suffixBuckets->elementCount); e != kNone;
       e = SuffixAt(r, e)->chain)
    if (SuffixAt(r, e)->state == state) return e;
  return kNone;
}

// Must run before the first arcs on the state's tail change. Afterwards the hash leads to another
// bucket, and the old entry would stay chained.
void FSTSyntax::UnhashSuffix(BaseState& r, uint32_t state) {
  const uint32_t e = OwnSuffixEntry(r, state);
  if (e != kNone) Unlink(r, false, SuffixHash(r, state), e);
}

void FSTSyntax::SetExactMatchMode(BaseState& r, uint32_t mode) {
  if (r.exact == mode) return;
  r.exact = mode;
  // Only the prefix hash depends on the mode; suffix chains stay valid.
  Rebucket(r, true);
}

// ---- FST operations --------------------------------------------------------

Error FSTSyntax::GetInitialStateId(uint32_t* id) {
  *id = m_initial;
  return kOk;
}

Error FSTSyntax::GetStateFlags(uint32_t id, uint32_t* flags) {
  uint32_t b = 0, l = 0;
  if (!FindBaseState(id, &b, &l)) return err_GenerateErrorArg("id");
  // For a base state the whole stored word is passed on, for an internal state only the final bit.
  const uint32_t word = l == 0 ? m_pBase[b].flags : StateAt(m_pBase[b], l)->flags & kFinalBit;
  *flags = word | FSTFlagStateIsTagged;
  return kOk;
}

Error FSTSyntax::GetFinalStateWeight(uint32_t id, FSTWeight* weight) {
  uint32_t flags = 0;
  VX_TRY(GetStateFlags(id, &flags));
  *weight = (flags & kFinalBit) != 0 ? 0 : FSTWeightInfinite;
  return kOk;
}

Error FSTSyntax::GetMaxStateId(uint32_t* id) {
  *id = m_maxId;
  return kOk;
}

// Counts what the pools have reserved, not what they use, so the figure can exceed the size of the
// live records. The sum is kept in 64 bits so that it cannot wrap before the clamp.
FSTMemoryInfo FSTSyntax::GetMemoryInfo() {
  uint64_t memory = sizeof(*this) + static_cast<uint64_t>(sizeof(BaseState)) * m_nbrBase;
  for (uint32_t b = 0; b < m_nbrBase; ++b) {
    const BaseState& r = m_pBase[b];
    for (const dpmemblock* p : {r.arcs, r.states, r.prefixBuckets, r.prefixEntries, r.suffixBuckets,
                                r.suffixEntries})
      memory += sizeof(dpmemblock) + sizeof(uint8_t*) * static_cast<uint64_t>(p->blockTableCapacity) +
                static_cast<uint64_t>(p->elementCapacity) * p->unitSize;
  }
  // The report is a 32-bit count; a larger total is reported as its maximum.
  return FSTMemoryInfo{memory > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(memory), 0};
}

Error FSTSyntax::FetchState(uint32_t id, uint32_t query, FSTState** state) {
  *state = nullptr;
  uint32_t b = 0, l = 0;
  // An unknown id is not an error here, unlike in GetStateFlags: the caller gets kOk and a null
  // state, just as for a state that fails the query.
  if (!FindBaseState(id, &b, &l)) return kOk;
  uint32_t flags = 0;
  VX_TRY(GetStateFlags(id, &flags));
  if (!FST_CheckQuery(flags, query | FSTQueryAny)) return kOk;
  const BaseState& r = m_pBase[b];
  FSTState* s = nullptr;
  VX_TRY(m_pPool->PopFSTState(&s));
  s->stateId = id;
  s->flagsWord |= flags & FSTStateFlagsMask;  // a stored base-state word may carry any bits
  s->finalWeight = (flags & kFinalBit) != 0 ? 0 : FSTWeightInfinite;
  const uint32_t n = ArcCountOf(r, l);
  if (n != 0) {
    FSTArc* arcs = nullptr;
    Error err = s->ReserveArcsInternal(n, &arcs);
    if (err) {
      // The state came from the pool and has not been handed out yet, so it must go back before
      // the error is returned.
      err_KeepFirst(err, ReturnStateFn(s));
      return err;
    }
    uint32_t k = 0;
    // The second walk is bounded by the count from the first, so it cannot write past the reserved
    // arcs.
    for (uint32_t a = StateAt(r, l)->firstArc; a != kNone && k < n; a = ArcAt(r, a)->next, ++k) {
      const ArcRecord& x = *ArcAt(r, a);
      arcs[k] = FSTArc{GlobalOf(b, x.target), x.input, x.output, x.weight};
    }
    s->nbrArcs = n;
  }
  *state = s;
  return kOk;
}

// ---- stored form -----------------------------------------------------------

Error FSTSyntax::FillBuffer(uint8_t* buffer, uint32_t* size) {
  uint64_t needed = kFixedBytes;
  for (uint32_t b = 0; b < m_nbrBase; ++b) {
    const BaseState& r = m_pBase[b];
    uint32_t P = 0, Q = 0;
    // Free entries are not written, so only live ones are counted. The tables are compacted by
    // storing, and an entry may have a different id after reading.
    for (uint32_t e = 0; e < r.prefixEntries->elementCount; ++e) P += EntryIsFree(PrefixAt(r, e)->chain) ? 0 : 1;
    for (uint32_t e = 0; e < r.suffixEntries->elementCount; ++e) Q += EntryIsFree(SuffixAt(r, e)->chain) ? 0 : 1;
    needed += kRecordFixed + static_cast<uint64_t>(r.arcs->elementCount) * kArcBytes +
              static_cast<uint64_t>(r.states->elementCount) * kStateBytes +
              static_cast<uint64_t>(P) * kPrefixBytes + static_cast<uint64_t>(Q) * kSuffixBytes;
  }
  if (needed > 0x7FFFFFFFu) return err_GenerateErrorLimit("pfwrite: buffer too big");
  if (buffer == nullptr) {
    *size = static_cast<uint32_t>(needed);
    return kOk;
  }
  if (*size < FSTHeaderSize) return err_GenerateErrorData(kWrongType);
  // FillHeader gets a copy, so *size still holds the caller's room for the check after it.
  uint32_t given = *size;
  VX_TRY(FillHeader(buffer, &given));
  if (*size < needed) return err_GenerateErrorData(kWrongType);
  uint8_t* p = buffer + FSTHeaderSize;
  PutWord(&p, m_initial);
  PutWord(&p, m_maxId);
  PutWord(&p, m_nbrBase);
  for (uint32_t b = 0; b < m_nbrBase; ++b) {
    const BaseState& r = m_pBase[b];
    // From here the order of words is the format that ReadRecord expects. Arc 0 and state 0 are
    // written too, which keeps every stored id equal to its position.
    PutWord(&p, r.arcs->elementCount);
    for (uint32_t a = 0; a < r.arcs->elementCount; ++a) {
      const ArcRecord& x = *ArcAt(r, a);
      PutWord(&p, x.next);
      PutWord(&p, x.target);
      PutWord(&p, static_cast<uint32_t>(x.input));
      PutWord(&p, static_cast<uint32_t>(x.output));
      PutWord(&p, static_cast<uint32_t>(x.weight));
    }
    PutWord(&p, r.states->elementCount);
    for (uint32_t s = 0; s < r.states->elementCount; ++s) {
      PutWord(&p, StateAt(r, s)->firstArc);
      PutWord(&p, StateAt(r, s)->flags);
    }
    uint32_t P = 0, Q = 0;
    for (uint32_t e = 0; e < r.prefixEntries->elementCount; ++e) P += EntryIsFree(PrefixAt(r, e)->chain) ? 0 : 1;
    for (uint32_t e = 0; e < r.suffixEntries->elementCount; ++e) Q += EntryIsFree(SuffixAt(r, e)->chain) ? 0 : 1;
    PutWord(&p, P);
    PutWord(&p, r.prefixBuckets->elementCount);
    for (uint32_t e = 0; e < r.prefixEntries->elementCount; ++e) {
      const PrefixEntry& x = *PrefixAt(r, e);
      if (EntryIsFree(x.chain)) continue;
      PutWord(&p, x.source);
      PutWord(&p, x.arc);
      PutWord(&p, x.longest);
    }
    PutWord(&p, Q);
    PutWord(&p, r.suffixBuckets->elementCount);
    for (uint32_t e = 0; e < r.suffixEntries->elementCount; ++e)
      if (!EntryIsFree(SuffixAt(r, e)->chain)) PutWord(&p, SuffixAt(r, e)->state);
    PutWord(&p, r.flags);
    PutWord(&p, r.firstId);
  }
  *size = static_cast<uint32_t>(needed);
  return kOk;
}

Error FSTSyntax::CreateFromBuffer(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool,
                                  const uint8_t* buffer, uint32_t size, FSTSyntax** out) {
  return OOC_CreateObject(
      mem, out, [=](FSTSyntax* f) { return f->InitFromBuffer(pool, buffer, size); }, &mem, &heap);
}

Error FSTSyntax::CreateFromStream(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool,
                                  RandomReader* reader, FSTSyntax** out) {
  // The stored form is read whole and handed to the buffer reader, so both
  // readers refuse exactly the same streams.
  *out = nullptr;
  if (reader == nullptr) return err_GenerateErrorArg("reader");
  VX_TRY(reader->Seek(0));
  const uint32_t size = reader->GetSize();
  uint8_t* bytes = nullptr;
  // An empty stream still asks for one byte; InitFromBuffer then refuses it for being shorter than
  // a header.
  VX_TRY(heap.MallocArray(size == 0 ? 1 : size, &bytes));
  Error err = reader->Read(bytes, size);
  if (!err) err = CreateFromBuffer(mem, heap, pool, bytes, size, out);
  // Freed on success as well, as ReadRecord copies every value into the pools and keeps no pointer
  // into the bytes.
  heap.Free(bytes);
  return err;
}

Error FSTSyntax::InitFromBuffer(FSTStatePool* pool, const uint8_t* buffer, uint32_t size) {
  VX_TRY(FST::Init(pool));
  if (buffer == nullptr) return err_GenerateErrorArg("fst buffer");
  if (size < FSTHeaderSize) return err_GenerateErrorData(kWrongType);
  VX_TRY(ReadHeader(buffer, size));
  if (m_type != FSTTypeTransducer || m_classId != FSTClassSyntax)
    return err_GenerateErrorData(kWrongType);
  FSTStoredCursor in(buffer, size, FSTHeaderSize);
  uint32_t n = 0;
  if (!in.Word(&m_initial) || !in.Word(&m_maxId) || !in.Word(&n))
    return err_GenerateErrorData(kWrongBuffer);
  // Each block takes at least its 32 fixed bytes plus arc 0 and state 0.
  if (static_cast<uint64_t>(n) * (kRecordFixed + kArcBytes + kStateBytes) > size - kFixedBytes)
    return err_GenerateErrorData(kWrongBuffer);
  // The check above limits n by the stream's length, so a small stream cannot ask for a huge
  // array: 152 bytes leave 120 after the fixed part, enough for at most two records of 60.
  if (n != 0) VX_TRY(m_pHeap->CallocArray(n, &m_pBase));
  // Set before any record is read, because ReadRecord checks base targets against it.
  m_nbrBase = n;
  // All pools exist before the first record is read, so a stream refused midway leaves no record
  // without them.
  for (uint32_t b = 0; b < n; ++b) VX_TRY(InitRecord(m_pBase[b]));
  for (uint32_t b = 0; b < n; ++b) VX_TRY(ReadRecord(m_pBase[b], in));
  return kOk;
}

Error FSTSyntax::ReadRecord(BaseState& r, FSTStoredCursor& in) {
  uint32_t A = 0, S = 0, P = 0, PB = 0, Q = 0, QB = 0;
  const uint8_t* arcs = nullptr;
  const uint8_t* states = nullptr;
  const uint8_t* prefix = nullptr;
  const uint8_t* suffix = nullptr;
  if (!in.Word(&A) || A == 0 || !in.Records(A, kArcBytes, &arcs) || !in.Word(&S) || S == 0 ||
      !in.Records(S, kStateBytes, &states) || !in.Word(&P) || !in.Word(&PB) ||
      !FSTStoredBucketCountValid(PB) || !in.Records(P, kPrefixBytes, &prefix) || !in.Word(&Q) ||
      !in.Word(&QB) || !FSTStoredBucketCountValid(QB) || !in.Records(Q, kSuffixBytes, &suffix) ||
      !in.Word(&r.flags) || !in.Word(&r.firstId))
    return err_GenerateErrorData(kWrongBuffer);
  // Buckets only grow when the entries pass twice their number, and every
  // entry names an arc (prefix) or a state (suffix): a bucket count far
  // beyond the records is refused rather than allocated.
  if (PB > 4 * static_cast<uint64_t>(A) + kInitialBuckets || QB > 4 * static_cast<uint64_t>(S) + kInitialBuckets)
    return err_GenerateErrorData(kWrongBuffer);
  // InitRecord left these pools empty, so an element's id is its position in the stream, and the
  // stored ids can be used unchanged.
  VX_TRY(FSTStoredFillPool(r.arcs, A));
  VX_TRY(FSTStoredFillPool(r.states, S));
  VX_TRY(FSTStoredFillPool(r.prefixEntries, P));
  VX_TRY(FSTStoredFillPool(r.suffixEntries, Q));
  VX_TRY(GrowBuckets(r.prefixBuckets, PB));
  VX_TRY(GrowBuckets(r.suffixBuckets, QB));
  // Ids must name records: an arc id is none or 1 .. A-1 (arc 0 is the
  // scratch arc), an internal target below S, a base target below n.
  const uint32_t n = m_nbrBase;
  auto arcId = [A](uint32_t a) { return a == kNone || (a != 0 && a < A); };
  // With S = 5 and n = 3, internal target 4 passes and 5 fails; 0xFFFFFFFE means base state 2 and
  // passes, 0xFFFFFFFD means 3 and fails.
  auto target = [S, n](uint32_t t) { return Internal(t) ? t < S : (0u - t) < n; };
  for (uint32_t a = 0; a < A; ++a, arcs += kArcBytes) {
    ArcRecord* x = ArcAt(r, a);
    *x = ArcRecord{vx_GetU32LE(arcs), vx_GetU32LE(arcs + 4), static_cast<int32_t>(vx_GetU32LE(arcs + 8)),
                   static_cast<int32_t>(vx_GetU32LE(arcs + 12)),
                   static_cast<FSTWeight>(vx_GetU32LE(arcs + 16))};
    // Arc 0 is exempt because no list can reach it: arcId refuses 0 as a link.
    if (a != 0 && (!arcId(x->next) || !target(x->target))) return err_GenerateErrorData(kWrongBuffer);
  }
  for (uint32_t s = 0; s < S; ++s, states += kStateBytes) {
    *StateAt(r, s) = StateRecord{vx_GetU32LE(states), vx_GetU32LE(states + 4)};
    if (!arcId(StateAt(r, s)->firstArc)) return err_GenerateErrorData(kWrongBuffer);
  }
  for (uint32_t e = 0; e < P; ++e, prefix += kPrefixBytes) {
    *PrefixAt(r, e) = PrefixEntry{kNone, vx_GetU32LE(prefix), vx_GetU32LE(prefix + 4), vx_GetU32LE(prefix + 8)};
    // Source 0 is allowed, as it is the base state itself, but an entry must name a real arc,
    // since Rebucket reads its labels.
    if (PrefixAt(r, e)->source >= S || PrefixAt(r, e)->arc == kNone || !arcId(PrefixAt(r, e)->arc))
      return err_GenerateErrorData(kWrongBuffer);
  }
  for (uint32_t e = 0; e < Q; ++e, suffix += kSuffixBytes) {
    *SuffixAt(r, e) = SuffixEntry{kNone, vx_GetU32LE(suffix)};
    // Unlike a prefix source, a suffix state must be internal, so 0 is refused.
    if (SuffixAt(r, e)->state == 0 || SuffixAt(r, e)->state >= S) return err_GenerateErrorData(kWrongBuffer);
  }
  // Every arc list ends and holds each arc once (no loop, no sharing).
  uint8_t* listed = nullptr;
  // One mark per arc, shared by all lists of the record. Meeting a marked arc means a loop or two
  // lists running together, and stopping there keeps the walk finite.
  VX_TRY(m_pHeap->CallocArray(A, &listed));
  Error err = kOk;
  for (uint32_t s = 0; !err && s < S; ++s) {
    for (uint32_t a = StateAt(r, s)->firstArc; a != kNone; a = ArcAt(r, a)->next) {
      if (listed[a] != 0) {
        err = err_GenerateErrorData(kWrongBuffer);
        break;
      }
      listed[a] = 1;
    }
  }
  // Released before the error is passed on, so a refused stream does not leak the marks.
  m_pHeap->Free(listed);
  VX_TRY(err);
  // The mode is not stored, so a record read back starts in exact mode. It must be set before the
  // prefix table is rebuilt, because the hash depends on it.
  r.exact = 1;
  r.prefixFree = r.suffixFree = kNone;
  // Hashing follows arc and state ids, so the chains are built only after every id has been
  // checked.
  Rebucket(r, true);
  Rebucket(r, false);
  return kOk;
}

}  // namespace orvex
