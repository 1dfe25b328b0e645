/*
 * Sequences are matched through one hash table and their tails merged through another. AddSequence
 * follows prefix entries from state 0, splits shared states it passes through, and hands the
 * unmatched rest to BuildTail, which attaches fresh arcs and redirects to a registered state once
 * the remaining tail already exists. Prefix lookups read their labels from arc 0, so SetScratch
 * must come before FindPrefix. A suffix registration is found again by rehashing the state's
 * current chain, so it has to be withdrawn before that chain's labels or length change. The state
 * queries and FetchState read the same arc and state records.
 */
#include "fst/minimize/fst_incremental_minimization.h"

#include <cstring>

namespace orvex {

FSTIncrementalMinimization::FSTIncrementalMinimization(OOCAllocator* mem, OOCAllocator* heap)
    : FST(mem, heap) {
  m_classId = FSTClassIncrementalMinimization;
  m_type = FSTTypeTransducer;
}

FSTIncrementalMinimization::~FSTIncrementalMinimization() {
  dpmemblock_Free(m_pArcs);
  dpmemblock_Free(m_pStates);
  dpmemblock_Free(m_pPrefixBuckets);
  dpmemblock_Free(m_pPrefixEntries);
  dpmemblock_Free(m_pSuffixBuckets);
  dpmemblock_Free(m_pSuffixEntries);
}

Error FSTIncrementalMinimization::Create(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool,
                                         FSTIncrementalMinimization** out) {
  return OOC_CreateObject(mem, out, [pool](FSTIncrementalMinimization* f) { return f->Init(pool); },
                          &mem, &heap);
}

Error FSTIncrementalMinimization::MakePools() {
  VX_TRY(dpmemblock_Create(m_pHeap, sizeof(ArcRecord), kElementsPerBlock, &m_pArcs));
  VX_TRY(dpmemblock_Create(m_pHeap, sizeof(StateRecord), kElementsPerBlock, &m_pStates));
  VX_TRY(dpmemblock_Create(m_pHeap, sizeof(uint32_t), kElementsPerBlock, &m_pPrefixBuckets));
  VX_TRY(dpmemblock_Create(m_pHeap, sizeof(PrefixEntry), kElementsPerBlock, &m_pPrefixEntries));
  VX_TRY(dpmemblock_Create(m_pHeap, sizeof(uint32_t), kElementsPerBlock, &m_pSuffixBuckets));
  VX_TRY(dpmemblock_Create(m_pHeap, sizeof(SuffixEntry), kElementsPerBlock, &m_pSuffixEntries));
  return kOk;
}

Error FSTIncrementalMinimization::Init(FSTStatePool* pool) {
  VX_TRY(FST::Init(pool));
  VX_TRY(MakePools());
  uint32_t id = 0;
  // Empty pools hand out ids in allocation order, so this first arc becomes the scratch arc 0, and
  // the two states below become the initial state and the sink. Reordering these calls would break
  // the fixed ids.
  VX_TRY(NewArc(&id));
  *ArcAt(id) = ArcRecord{0, 0, 0, 0, 0};
  VX_TRY(NewState(&id));
  *StateAt(id) = StateRecord{kNone, 0};
  VX_TRY(NewState(&id));
  *StateAt(id) = StateRecord{kNone, kFinalBit};
  // Growing only adds bucket slots; the Rebucket calls below write kNone into them. A lookup
  // before that would follow unset heads.
  VX_TRY(GrowBuckets(m_pPrefixBuckets, kInitialBuckets));
  VX_TRY(GrowBuckets(m_pSuffixBuckets, kInitialBuckets));
  Rebucket(true);
  Rebucket(false);
  return kOk;
}

// ---- records -------------------------------------------------------------

Error FSTIncrementalMinimization::NewArc(uint32_t* id) {
  void* p = nullptr;
  return dpmemblock_GetNewElement(m_pArcs, &p, id);
}

Error FSTIncrementalMinimization::NewState(uint32_t* id) {
  void* p = nullptr;
  return dpmemblock_GetNewElement(m_pStates, &p, id);
}

uint32_t FSTIncrementalMinimization::ArcCountOf(uint32_t state) const {
  uint32_t n = 0;
  for (uint32_t a = StateAt(state)->firstArc; a != kNone; a = ArcAt(a)->next) ++n;
  return n;
}

// Writes only the label fields of arc 0. The next SetScratch call overwrites them, so a lookup
// must follow before another element is loaded.
void FSTIncrementalMinimization::SetScratch(const FSTSequenceElement& e) {
  ArcRecord* s = ArcAt(0);
  s->input = e.input;
  s->output = e.output;
  s->weight = e.weight;
}

// ---- keys ------------------------------------------------------------------

uint32_t FSTIncrementalMinimization::ExactKey(uint32_t source, const ArcRecord& a) {
  const uint32_t m = kHashMultiplier;
  return ((source * m + static_cast<uint32_t>(a.input)) * m + static_cast<uint32_t>(a.output)) * m +
         static_cast<uint32_t>(a.weight);
}

// Leaves the source out, so arcs with the same labels share a bucket wherever they start.
uint32_t FSTIncrementalMinimization::LabelKey(const ArcRecord& a) {
  const uint32_t m = kHashMultiplier;
  return (static_cast<uint32_t>(a.input) * m + static_cast<uint32_t>(a.output)) * m +
         static_cast<uint32_t>(a.weight);
}

uint32_t FSTIncrementalMinimization::PrefixKeyOf(uint32_t entry) const {
  const PrefixEntry* e = PrefixAt(entry);
  const ArcRecord& a = *ArcAt(e->arc);
  return m_exactMatch != 0 ? ExactKey(e->source, a) : LabelKey(a);
}

// Hashes labels only, never state ids or final bits, so two separately built chains with equal
// labels get equal keys. A state without arcs hashes to 0.
uint32_t FSTIncrementalMinimization::SuffixKey(uint32_t state) const {
  // The walk follows first arcs only; the tables are acyclic (a loaded
  // buffer is checked), and the step bound keeps any walk finite.
  uint32_t h = 0;
  const uint32_t m = kHashMultiplier;
  for (uint32_t steps = StateCount(); steps != 0; --steps) {
    const uint32_t a = StateAt(state)->firstArc;
    if (a == kNone) break;
    const ArcRecord& r = *ArcAt(a);
    h = ((h * m + static_cast<uint32_t>(r.input)) * m + static_cast<uint32_t>(r.output)) * m +
        static_cast<uint32_t>(r.weight);
    if (r.target == kFinalSink) break;
    state = r.target;
  }
  return h;
}

// Compares two chains label by label along first arcs. Final bits are not compared, so a chain
// must be unregistered once a state inside it becomes final. A chain that stops before the sink
// equals nothing, not even itself.
bool FSTIncrementalMinimization::SuffixEqual(uint32_t a, uint32_t b) const {
  for (uint32_t steps = StateCount(); steps != 0; --steps) {
    const uint32_t fa = StateAt(a)->firstArc, fb = StateAt(b)->firstArc;
    if (fa == kNone || fb == kNone) return false;
    const ArcRecord& ra = *ArcAt(fa);
    const ArcRecord& rb = *ArcAt(fb);
    if (!SameLabels(ra, rb)) return false;
    // Both chains must reach the sink at the same step: "a b" and "a b c" agree on two labels but
    // differ here, because only the first one ends.
    if (ra.target == kFinalSink || rb.target == kFinalSink)
      return ra.target == kFinalSink && rb.target == kFinalSink;
    a = ra.target;
    b = rb.target;
  }
  return false;
}

// ---- hash tables -------------------------------------------------------------

Error FSTIncrementalMinimization::GrowBuckets(dpmemblock* buckets, uint32_t count) {
  const uint32_t before = buckets->elementCount;
  void* p = nullptr;
  while (buckets->elementCount < count) {
    Error err = dpmemblock_GetNewElement(buckets, &p, nullptr);
    if (err) {
      // Bucket numbers are keys modulo elementCount, so a partly grown count would send lookups to
      // the wrong chains. Restoring the old count keeps the existing table usable.
      buckets->elementCount = before;
      return err;
    }
  }
  return kOk;
}

// Rebuilds the chains from the live entries, needed whenever the bucket count or the prefix key
// function changes. Entry ids stay the same; only heads and chain links are rewritten.
void FSTIncrementalMinimization::Rebucket(bool prefix) {
  dpmemblock* buckets = prefix ? m_pPrefixBuckets : m_pSuffixBuckets;
  dpmemblock* entries = prefix ? m_pPrefixEntries : m_pSuffixEntries;
  const uint32_t nb = buckets->elementCount;
  for (uint32_t b = 0; b < nb; ++b) *BucketAt(buckets, b) = kNone;
  for (uint32_t id = 0; id < entries->elementCount; ++id) {
    uint32_t* chain = static_cast<uint32_t*>(dpmemblock_ElementAt(entries, id));
    // A free entry's chain word holds the free-list link, so relinking it here would corrupt that
    // list and bring a dead entry back.
    if (EntryIsFree(*chain)) continue;
    const uint32_t key = prefix ? PrefixKeyOf(id) : SuffixKey(SuffixAt(id)->state);
    uint32_t* head = BucketAt(buckets, key % nb);
    *chain = *head;
    *head = id;
  }
}

Error FSTIncrementalMinimization::NewEntry(dpmemblock* entries, dpmemblock* buckets,
                                           uint32_t* freeHead, bool prefix, uint32_t* id) {
  if (*freeHead != kNone) {
    *id = *freeHead;
    // Links are stored as id + 1 with the marker bit set, so an empty list is 0x40000000. Freeing
    // 5 and then 7 stores 0x40000006 in entry 7; taking 7 again yields 6 - 1 = 5 as the new head.
    const uint32_t link = *static_cast<uint32_t*>(dpmemblock_ElementAt(entries, *id));
    *freeHead = (link & ~kFreeMarker) - 1;
    return kOk;
  }
  const uint32_t nb = buckets->elementCount;
  // Allows about two entries per bucket: with 13 buckets, the request made when 27 entries exist
  // grows the table to 27 buckets. Rebucket runs before the new entry is appended, so it never
  // reads an entry whose fields are unset.
  if (entries->elementCount > 2 * static_cast<uint64_t>(nb)) {
    VX_TRY(GrowBuckets(buckets, 2 * nb + 1));
    Rebucket(prefix);
  }
  void* p = nullptr;
  return dpmemblock_GetNewElement(entries, &p, id);
}

void FSTIncrementalMinimization::UnlinkEntry(dpmemblock* entries, dpmemblock* buckets,
                                             uint32_t* freeHead, uint32_t id, uint32_t bucket) {
  // Walks by the address of the link, so removing the bucket head and removing a later entry are
  // the same write. An id not found in this bucket leaves both lists untouched.
  uint32_t* link = BucketAt(buckets, bucket);
  while (*link != kNone && *link != id)
    link = static_cast<uint32_t*>(dpmemblock_ElementAt(entries, *link));
  if (*link != id) return;
  uint32_t* chain = static_cast<uint32_t*>(dpmemblock_ElementAt(entries, id));
  *link = *chain;
  *chain = (*freeHead + 1) | kFreeMarker;
  *freeHead = id;
}

Error FSTIncrementalMinimization::InsertPrefix(uint32_t source, uint32_t arc, uint32_t longest) {
  uint32_t id = 0;
  VX_TRY(NewEntry(m_pPrefixEntries, m_pPrefixBuckets, &m_prefixFree, true, &id));
  PrefixEntry* e = PrefixAt(id);
  e->source = source;
  e->arc = arc;
  e->longest = longest;
  // The key is read back from the entry, so source and arc must be set first. The bucket count is
  // taken after NewEntry because that call may have grown the table.
  uint32_t* head = BucketAt(m_pPrefixBuckets, PrefixKeyOf(id) % PrefixBucketCount());
  e->chain = *head;
  *head = id;
  return kOk;
}

Error FSTIncrementalMinimization::InsertSuffix(uint32_t state) {
  uint32_t id = 0;
  VX_TRY(NewEntry(m_pSuffixEntries, m_pSuffixBuckets, &m_suffixFree, false, &id));
  SuffixEntry* e = SuffixAt(id);
  e->state = state;
  // The state's chain must already be linked through to the sink, since the key is computed by
  // walking it.
  uint32_t* head = BucketAt(m_pSuffixBuckets, SuffixKey(state) % SuffixBucketCount());
  e->chain = *head;
  *head = id;
  return kOk;
}

// Hashes with ExactKey whatever the current mode, so callers must have switched to exact matching
// first; otherwise it searches the wrong bucket.
uint32_t FSTIncrementalMinimization::FindPrefix(uint32_t source) const {
  const ArcRecord& probe = *ArcAt(0);
  uint32_t id = PrefixBucket(ExactKey(source, probe) % PrefixBucketCount());
  for (; id != kNone; id = PrefixAt(id)->chain) {
    const PrefixEntry* e = PrefixAt(id);
    if (e->source == source && SameLabels(*ArcAt(e->arc), probe)) return id;
  }
  return kNone;
}

// Returns an entry whose chain has equal labels, which may belong to a different state than the
// one passed in.
uint32_t FSTIncrementalMinimization::FindSuffix(uint32_t state) const {
  uint32_t id = SuffixBucket(SuffixKey(state) % SuffixBucketCount());
  for (; id != kNone; id = SuffixAt(id)->chain)
    if (SuffixEqual(SuffixAt(id)->state, state)) return id;
  return kNone;
}

// Works in either matching mode by choosing the same key the table uses. The arc's labels must
// still be intact, because both the bucket and the comparison depend on them.
void FSTIncrementalMinimization::UnhashPrefix(uint32_t source, uint32_t arc) {
  const ArcRecord& a = *ArcAt(arc);
  const uint32_t bucket =
      (m_exactMatch != 0 ? ExactKey(source, a) : LabelKey(a)) % PrefixBucketCount();
  uint32_t id = PrefixBucket(bucket);
  for (; id != kNone; id = PrefixAt(id)->chain) {
    const PrefixEntry* e = PrefixAt(id);
    if (e->source == source && SameLabels(*ArcAt(e->arc), a)) break;
  }
  if (id != kNone) UnlinkEntry(m_pPrefixEntries, m_pPrefixBuckets, &m_prefixFree, id, bucket);
}

void FSTIncrementalMinimization::UnhashSuffixOf(uint32_t state) {
  // Only the state's own registration goes: another state with an equal
  // chain stays registered.
  const uint32_t id = FindSuffix(state);
  if (id != kNone && SuffixAt(id)->state == state)
    UnlinkEntry(m_pSuffixEntries, m_pSuffixBuckets, &m_suffixFree, id,
                SuffixKey(state) % SuffixBucketCount());
}

// Switching modes costs a full rebuild of the prefix table, while asking for the current mode
// costs nothing.
void FSTIncrementalMinimization::SetExactMatchMode(uint32_t mode) {
  if (m_exactMatch == mode) return;
  m_exactMatch = mode;
  Rebucket(true);
}

// Withdraws registrations backwards from the end of the walked path, where path[j] is the state
// reached after element j. Call it before an arc is added or retargeted, while the old keys can
// still be computed.
void FSTIncrementalMinimization::ClearSuffixes(uint32_t count, const uint32_t* path) {
  for (uint32_t j = count; j-- > 0;) {
    const uint32_t s = path[j];
    const uint32_t first = StateAt(s)->firstArc;
    if (first == kNone) continue;
    // A branching state is not a plain chain, and neither is any state leading to it, so nothing
    // earlier on the path can be registered.
    if (ArcAt(first)->next != kNone) return;
    UnhashSuffixOf(s);
  }
}

// ---- adding ------------------------------------------------------------------

bool FSTIncrementalMinimization::FirstArcPathEquals(uint32_t state,
                                                    const FSTSequenceElement* elements,
                                                    uint32_t n) const {
  for (uint32_t k = 0; k < n; ++k) {
    if (state == kFinalSink) return false;
    const uint32_t a = StateAt(state)->firstArc;
    if (a == kNone || !SameLabels(*ArcAt(a), elements[k])) return false;
    state = ArcAt(a)->target;
  }
  // Matching all n labels is not enough: if the stored chain continues, the sequence is only a
  // prefix of it and still has to be added.
  return state == kFinalSink;
}

// Gives one incoming arc its own copy of a shared state, so the sequence can change it without
// altering the others. Shared states are non-final chain states, so copying the first arc is
// enough. The labels after the arc do not change, so suffix keys of earlier states stay valid.
Error FSTIncrementalMinimization::CloneShared(uint32_t arc, uint32_t longest, uint32_t* clone) {
  const uint32_t shared = ArcAt(arc)->target;
  const uint32_t first = StateAt(shared)->firstArc;
  const uint32_t states = StateCount();
  uint32_t t = 0, copy = kNone;
  VX_TRY(NewState(&t));
  if (first != kNone) {
    Error err = NewArc(&copy);
    if (err) {
      m_pStates->elementCount = states;
      return err;
    }
    *ArcAt(copy) = *ArcAt(first);
  }
  *StateAt(t) = StateRecord{copy, 1};
  // The caller guarantees an in-degree above 1, so the subtraction cannot borrow from the final
  // bit in the same word.
  StateAt(shared)->flags -= 1;
  // The next state now has one more incoming arc. With X -> Y -> sink and X cloned, Y's in-degree
  // becomes 2, so a walk that goes on through Y clones it in turn.
  if (copy != kNone && ArcAt(copy)->target != kFinalSink) StateAt(ArcAt(copy)->target)->flags += 1;
  ArcAt(arc)->target = t;
  *clone = t;
  return copy != kNone ? InsertPrefix(t, copy, longest) : kOk;
}

// Attaches m new elements below state from; m must be at least 1. If from was a chain state, its
// registration must already be gone, because the new arc becomes its first arc.
Error FSTIncrementalMinimization::BuildTail(uint32_t from, const FSTSequenceElement* elements,
                                            uint32_t m) {
  const uint32_t a0 = ArcCount(), s0 = StateCount();
  // Every record is taken before anything is linked, so a failed allocation
  // leaves the automaton as it was.
  uint32_t id = 0;
  Error err;
  for (uint32_t k = 0; !err && k < m; ++k) err = NewArc(&id);
  for (uint32_t k = 0; !err && k + 1 < m; ++k) err = NewState(&id);
  if (err) {
    m_pArcs->elementCount = a0;
    m_pStates->elementCount = s0;
    return err;
  }
  // For m = 3, arc a0 leads to s0, whose first arc a0 + 1 leads to s0 + 1, whose first arc a0 + 2
  // leads to the sink: m arcs and m - 1 states.
  for (uint32_t k = 0; k + 1 < m; ++k) {
    *ArcAt(a0 + k) = ArcRecord{kNone, s0 + k, elements[k].input, elements[k].output,
                               elements[k].weight};
    *StateAt(s0 + k) = StateRecord{a0 + k + 1, 1};
  }
  *ArcAt(a0 + m - 1) = ArcRecord{kNone, kFinalSink, elements[m - 1].input, elements[m - 1].output,
                                 elements[m - 1].weight};
  ArcAt(a0)->next = StateAt(from)->firstArc;
  StateAt(from)->firstArc = a0;
  uint32_t kept = m;
  // Tries the longest tail first, so the first hit shares the most. Adding "a b c" when "c" is
  // registered: k = 1 looks up "b c", misses and registers s0; k = 2 finds "c", keeps two arcs and
  // s0, and points the second arc at the registered state.
  for (uint32_t k = 1; k < m; ++k) {
    const uint32_t s = s0 + k - 1;
    const uint32_t found = FindSuffix(s);
    if (found != kNone) {
      const uint32_t shared = SuffixAt(found)->state;
      // The surplus records are the newest in their pools, so lowering the counts drops them.
      // States registered in earlier rounds keep their keys, because the shared chain carries the
      // same labels.
      m_pArcs->elementCount = a0 + k;
      m_pStates->elementCount = s;
      ArcAt(a0 + k - 1)->target = shared;
      StateAt(shared)->flags += 1;
      kept = k;
      break;
    }
    VX_TRY(InsertSuffix(s));
  }
  // Prefix entries are made only after the cut, so none refers to a dropped arc. The length m - j
  // still counts the elements that now run through the shared state.
  for (uint32_t j = 0; j < kept; ++j) {
    const uint32_t source = j == 0 ? from : s0 + j - 1;
    const ArcRecord& a = *ArcAt(a0 + j);
    SetScratch(FSTSequenceElement{a.input, a.output, a.weight});
    if (FindPrefix(source) == kNone) VX_TRY(InsertPrefix(source, a0 + j, m - j));
  }
  return kOk;
}

Error FSTIncrementalMinimization::AddSequence(const FSTSequenceElement* elements, uint32_t n) {
  SetExactMatchMode(1);
  if (n == 0) return kOk;
  uint32_t* path = nullptr;
  VX_TRY(m_pHeap->CallocArray(n, &path));
  Error err;
  uint32_t c = kInitialState;
  for (uint32_t i = 0; i < n; ++i) {
    SetScratch(elements[i]);
    const uint32_t e = FindPrefix(c);
    if (e == kNone) {
      const uint32_t first = StateAt(c)->firstArc;
      // State c is about to get a second arc, so it and the chain states before it stop being
      // plain chains. If it already branches, their registrations are gone.
      if (c != kInitialState && first != kNone && ArcAt(first)->next == kNone) ClearSuffixes(i, path);
      err = BuildTail(c, elements + i, n - i);
      break;
    }
    const uint32_t arc = PrefixAt(e)->arc;
    uint32_t t = ArcAt(arc)->target;
    if (t != kFinalSink && InDegree(t) > 1) {
      // The rest of the sequence already runs through the shared chain to the sink, so the
      // sequence is present and nothing needs cloning.
      if (i + 1 < n && FirstArcPathEquals(t, elements + i + 1, n - i - 1)) break;
      err = CloneShared(arc, PrefixAt(e)->longest, &t);
      if (err) break;
    }
    path[i] = t;
    // The count includes the current element: with n = 5 and i = 2, three elements are left.
    if (PrefixAt(e)->longest < n - i) PrefixAt(e)->longest = n - i;
    if (i + 1 == n) {
      // Ending at an inner state makes it final, and chains through it then accept a shorter
      // sequence too. They must be unregistered, or a new tail could be merged into them and
      // accept that extra ending. Ending at the sink means the sequence was already there.
      if (t != kFinalSink) {
        StateAt(t)->flags |= kFinalBit;
        ClearSuffixes(n, path);
      }
      break;
    }
    if (t == kFinalSink) {
      // The sink can have no arcs, so a longer sequence needs a real state in its place. Chains
      // are unregistered before the arc is retargeted, since their keys still describe the old
      // ending.
      if (i > 0) ClearSuffixes(i, path);
      uint32_t nu = 0;
      err = NewState(&nu);
      if (err) break;
      *StateAt(nu) = StateRecord{kNone, kFinalBit | 1};
      // The replacement state is final, so the shorter sequence stays accepted even if BuildTail
      // fails to allocate the rest.
      ArcAt(arc)->target = nu;
      err = BuildTail(nu, elements + i + 1, n - i - 1);
      break;
    }
    c = t;
  }
  m_pHeap->Free(path);
  return err;
}

Error FSTIncrementalMinimization::SetInitialStateFlags(uint32_t flags) {
  // Only sets the bit; passing 0 does not make the initial state non-final again.
  if ((flags & kFinalBit) != 0) StateAt(kInitialState)->flags |= kFinalBit;
  return kOk;
}

Error FSTIncrementalMinimization::FillOutStateSequence(const FSTSequenceElement* elements,
                                                       uint32_t n, uint32_t* states,
                                                       uint32_t* accepted) {
  *accepted = 0;
  // This lookup also writes: it may rebuild the prefix table and it overwrites the scratch arc. It
  // must not overlap another operation on the same object.
  SetExactMatchMode(1);
  uint32_t c = kInitialState;
  for (uint32_t k = 0; k < n; ++k) {
    SetScratch(elements[k]);
    const uint32_t e = FindPrefix(c);
    if (e == kNone) break;
    const uint32_t t = ArcAt(PrefixAt(e)->arc)->target;
    // Entries of states beyond the point where the walk stops are left unwritten.
    states[k] = t;
    if (k + 1 == n) {
      *accepted = t == kFinalSink || IsFinal(t) ? 1 : 0;
      break;
    }
    if (t == kFinalSink) break;
    c = t;
  }
  return kOk;
}

// ---- FST operations ------------------------------------------------------------

Error FSTIncrementalMinimization::GetInitialStateId(uint32_t* id) {
  *id = kInitialState;
  return kOk;
}

Error FSTIncrementalMinimization::GetStateFlags(uint32_t id, uint32_t* flags) {
  // An id past the table is an error here, whereas FetchState reports it as a null state with kOk.
  // The mask below keeps the in-degree, stored in the same word, out of the result.
  if (id >= StateCount()) return err_GenerateErrorArg("id");
  *flags = (StateAt(id)->flags & kFinalBit) | FSTFlagStateIsTagged;
  return kOk;
}

Error FSTIncrementalMinimization::GetFinalStateWeight(uint32_t id, FSTWeight* weight) {
  if (id >= StateCount()) return err_GenerateErrorArg("id");
  *weight = IsFinal(id) ? 0 : FSTWeightInfinite;
  return kOk;
}

Error FSTIncrementalMinimization::GetMaxStateId(uint32_t* id) {
  *id = StateCount() - 1;
  return kOk;
}

Error FSTIncrementalMinimization::FetchState(uint32_t id, uint32_t query, FSTState** state) {
  (void)query;  // every state is handed out, whatever the query
  *state = nullptr;
  if (id >= StateCount()) return kOk;
  FSTState* s = nullptr;
  VX_TRY(m_pPool->PopFSTState(&s));
  s->stateId = id;
  s->flagsWord |= (StateAt(id)->flags & kFinalBit) | FSTFlagStateIsTagged;
  s->finalWeight = IsFinal(id) ? 0 : FSTWeightInfinite;
  // Counts the list first to size the array, then walks it again to fill it. BuildTail links new
  // arcs at the front, so the newest arc comes out first.
  const uint32_t n = ArcCountOf(id);
  if (n != 0) {
    FSTArc* arcs = nullptr;
    Error err = s->ReserveArcsInternal(n, &arcs);
    if (err) {
      // The caller receives no pointer on failure, so the state is handed back here before the
      // error returns.
      err_KeepFirst(err, ReturnStateFn(s));
      return err;
    }
    uint32_t k = 0;
    for (uint32_t a = StateAt(id)->firstArc; a != kNone; a = ArcAt(a)->next, ++k) {
      const ArcRecord& r = *ArcAt(a);
      arcs[k] = FSTArc{r.target, r.input, r.output, r.weight};
    }
    s->nbrArcs = n;
  }
  *state = s;
  return kOk;
}

// Sums reserved capacity, not elements in use, so the figure includes room the pools have
// allocated but not yet handed out.
FSTMemoryInfo FSTIncrementalMinimization::GetMemoryInfo() {
  uint32_t memory = 0;
  for (const dpmemblock* p : {m_pArcs, m_pStates, m_pPrefixBuckets, m_pPrefixEntries,
                              m_pSuffixBuckets, m_pSuffixEntries})
    memory += static_cast<uint32_t>(sizeof(dpmemblock) + sizeof(uint8_t*) * p->blockTableCapacity +
                                    static_cast<size_t>(p->elementCapacity) * p->unitSize);
  return FSTMemoryInfo{memory, 0};
}

}  // namespace orvex
