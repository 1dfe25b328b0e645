/*
 * Expands a word grammar into label-level states on demand: nothing is built until a state is
 * asked for. A state id is the index of a record in the state hash, standing for a grammar state,
 * a run of arcs with the same leading labels, or the unread tail of one transcription. FetchState
 * turns a record into arcs and inserts records for their targets, so GetInitialStateId must come
 * first to give it a starting point. Runs are positions in the cache's sorted arc lists and tails
 * are read from the transcription source, so changing the source empties both hash and cache.
 */
#include "grammar/compiler/fst_compiler.h"

#include <cstring>

#include "fst/views/fst_view.h"
#include "platform/stream/byte_order.h"
#include "platform/text/vxstdlib.h"

namespace orvex {

namespace {

constexpr uint32_t kHashFactor = 2309;
// A cache node's word holds the grammar state id in its low 28 bits and the use count in the top
// four, so adding this unit counts one more user and 15 is the highest count that fits.
constexpr uint32_t kUseCountUnit = 1u << 28;
constexpr uint32_t kMaxUseCount = 15;
constexpr uint32_t kNoLimit = 0xFFFFFFFFu;
constexpr uint8_t kMagic[4] = {'Q', 'F', 'S', 'T'};

// Labels become input labels as signed 16-bit numbers widened to 32 bits,
// so 0xFFFF (the invalid transcription) becomes FSTInvalidLabelId.
int32_t LabelToInput(uint16_t label) { return static_cast<int16_t>(label); }

// Weight sums saturate instead of wrapping.
FSTWeight AddWeights(FSTWeight a, FSTWeight b) {
  // Summed in 64 bits so that the range tests see the true value; an infinite weight plus a
  // positive penalty stays infinite.
  int64_t s = static_cast<int64_t>(a) + b;
  if (s > FSTWeightInfinite) return FSTWeightInfinite;
  if (s < INT32_MIN) return INT32_MIN;
  return static_cast<FSTWeight>(s);
}

}  // namespace

// Laid out as a label count followed by the labels: none here, and the single label 0xFFFF in the
// next one.
const uint16_t s_epsilonHmmId[1] = {0};
const uint16_t s_invalidHmmId[2] = {1, 0xFFFF};

// A table has one transcription per id, so alternative matters only for a store. RecordLabels uses
// the result unchecked, so a tail record must not outlive the source it was made from.
const FSTCompilerTranscription* FSTCompilerTranscriptionSource::Find(uint32_t id, uint32_t alternative) const {
  if (table != nullptr) return table->Slot(id);
  if (store == nullptr || id >= store->EntryCount()) return nullptr;
  const FSTTranscriptions2Entry& e = store->Entry(id);
  return alternative < e.count ? e.trans[alternative] : nullptr;
}

// Lexicographic order with a prefix before its extensions, e.g. {3}, {3,5}, {3,6,7}, {4,8}.
// Transcriptions that share leading labels therefore lie side by side, which BuildBoundaryOrPrefix
// needs to find its runs in one pass.
int FSTCompilerTranscription_Compare(const FSTCompilerTranscription* a, const FSTCompilerTranscription* b) {
  const uint32_t n = a->count < b->count ? a->count : b->count;
  const uint16_t* la = a->Labels();
  const uint16_t* lb = b->Labels();
  for (uint32_t i = 0; i < n; ++i)
    if (la[i] != lb[i]) return la[i] < lb[i] ? -1 : 1;
  return a->count < b->count ? -1 : (a->count > b->count ? 1 : 0);
}

// The order field makes this a total order, so the sort gives the same positions each time a state
// is expanded again. Prefix records store such positions and would point at other arcs if ties
// could fall either way.
int FSTCompilerArc_Less(const void* pa, const void* pb) {
  const auto* a = static_cast<const FSTCompilerArc*>(pa);
  const auto* b = static_cast<const FSTCompilerArc*>(pb);
  int r = FSTCompilerTranscription_Compare(a->transcription, b->transcription);
  if (r != 0) return r;
  return a->order < b->order ? -1 : (a->order > b->order ? 1 : 0);
}

// ---- FSTCompilerStateHash ----

FSTCompilerStateHash::~FSTCompilerStateHash() {
  m_pHeap->Free(m_pBuckets);
  m_pHeap->Free(m_pRecords);
}

Error FSTCompilerStateHash::Create(OOCAllocator& mem, OOCAllocator& heap, FSTCompilerStateHash** out) {
  return OOC_CreateObject(
      mem, out,
      [](FSTCompilerStateHash* h) {
        VX_TRY(FSTChainBuckets_Reset(*h->m_pHeap, &h->m_pBuckets, &h->m_bucketCapacity, kInitialBuckets));
        h->m_bucketCount = kInitialBuckets;
        return kOk;
      },
      &heap);
}

// A tail record keeps the transcription's id, its alternative and the number of labels left, not
// the labels. With 5 labels and level 2 the tail starts at label index 3. The pointer leads into
// the source, not into the record array.
const uint16_t* FSTCompilerStateHash::RecordLabels(const FSTCompilerStateRecord& r) const {
  const FSTCompilerTranscription* t = m_source.Find(r.first, static_cast<uint32_t>(r.rangeEnd));
  return t->Labels() + (t->count - r.level);
}

namespace {

// Hashes the labels themselves and the target, not the transcription id, so equal tails of
// different words with the same target meet in one bucket and Insert can merge them.
uint32_t HashLabels(const uint16_t* labels, uint32_t m, uint32_t target) {
  uint32_t h = 0;
  for (uint32_t i = 0; i < m; ++i) h = labels[i] + kHashFactor * h;
  return kHashFactor * h + target;
}

uint32_t HashState(uint32_t first, int32_t start, int32_t rangeEnd, uint16_t level) {
  return static_cast<uint32_t>(rangeEnd) +
         kHashFactor * (static_cast<uint32_t>(start) + kHashFactor * (first + kHashFactor * level));
}

}  // namespace

// Must agree with the hashes InsertState and InsertTranscription pass to Insert; otherwise a
// record moved by Rehash would no longer be found and would be added a second time.
uint32_t FSTCompilerStateHash::HashOf(const FSTCompilerStateRecord& r) const {
  if (r.IsTranscriptionState())
    return HashLabels(RecordLabels(r), r.level, ~static_cast<uint32_t>(r.startOrTarget));
  return HashState(r.first, r.startOrTarget, r.rangeEnd, r.level);
}

// Only the bucket heads and next links change. Records stay at their index, so ids already handed
// out remain valid.
Error FSTCompilerStateHash::Rehash() {
  const uint32_t count = 2 * m_bucketCount + 1;
  VX_TRY(FSTChainBuckets_Reset(*m_pHeap, &m_pBuckets, &m_bucketCapacity, count));
  m_bucketCount = count;
  for (uint32_t i = 0; i < m_recordCount; ++i) {
    uint32_t b = HashOf(m_pRecords[i]) % count;
    m_pRecords[i].next = m_pBuckets[b];
    m_pBuckets[b] = static_cast<int32_t>(i);
  }
  return kOk;
}

// Finds an equal record or appends one; the index is the state id either way. The limit is tested
// only for a new record, so known states can still be reached once the bound is used up.
Error FSTCompilerStateHash::Insert(const FSTCompilerStateRecord& key, const uint16_t* labels, uint32_t hash,
                                   uint32_t limit, uint32_t* id) {
  for (int32_t i = m_pBuckets[hash % m_bucketCount]; i >= 0; i = m_pRecords[i].next) {
    const FSTCompilerStateRecord& r = m_pRecords[i];
    // Separates the record kinds as well: startOrTarget is negative for a tail and zero or more
    // for the others.
    if (r.startOrTarget != key.startOrTarget || r.level != key.level) continue;
    if (key.IsTranscriptionState()) {
      if (std::memcmp(RecordLabels(r), labels, 2u * key.level) != 0) continue;
    } else if (r.first != key.first || r.rangeEnd != key.rangeEnd) {
      continue;
    }
    *id = static_cast<uint32_t>(i);
    return kOk;
  }
  // Ids must also fit the signed 32-bit chain links, in which a negative value ends the chain.
  const uint32_t newId = m_recordCount;
  // The bounds a decoder sized its tables by are never exceeded.
  if (newId > limit || newId >= 0x7FFFFFFFu)
    return err_GenerateErrorData("Compiled state beyond the compiler's state bound");
  // Grows once there are more than two records per bucket on average. The new record is not
  // counted yet, so Rehash does not link it; that happens below.
  if (m_recordCount > 2 * m_bucketCount) VX_TRY(Rehash());
  // Growing may move the array, so no pointer or reference to a record may be kept across an
  // insert.
  if (m_recordCount == m_recordCapacity) {
    uint32_t capacity = vx_GrowCapacity(m_recordCapacity, m_recordCount + 1);
    FSTCompilerStateRecord* records = m_pRecords;
    VX_TRY(m_pHeap->ReallocArray(&records, capacity));
    m_pRecords = records;
    m_recordCapacity = capacity;
  }
  FSTCompilerStateRecord& r = m_pRecords[newId];
  r = key;
  // Worked out only now because Rehash may have changed the bucket count.
  const uint32_t b = hash % m_bucketCount;
  r.next = m_pBuckets[b];
  m_pBuckets[b] = static_cast<int32_t>(newId);
  ++m_recordCount;
  *id = newId;
  return kOk;
}

// A grammar state is stored as start 0, rangeEnd -1, level 0. A prefix state has the range start
// .. rangeEnd - 1 of the sorted arcs of s, whose first level labels are the same.
Error FSTCompilerStateHash::InsertState(uint32_t s, int32_t start, int32_t rangeEnd, uint16_t level,
                                        uint32_t limit, uint32_t* id) {
  FSTCompilerStateRecord key{-1, s, rangeEnd, start, level};
  return Insert(key, nullptr, HashState(s, start, rangeEnd, level), limit, id);
}

Error FSTCompilerStateHash::InsertTranscription(uint32_t transId, uint32_t alternative, const uint16_t* labels,
                                                uint16_t m, uint32_t target, uint32_t limit, uint32_t* id) {
  // The complement marks the record as a tail and keeps the target recoverable: target 7 is stored
  // as -8, and ~(-8) gives 7 again. This needs a target below 2^31.
  FSTCompilerStateRecord key{-1, transId, static_cast<int32_t>(alternative), static_cast<int32_t>(~target), m};
  return Insert(key, labels, HashLabels(labels, m, target), limit, id);
}

// Looks up without adding, unlike InsertState, and gives FSTNoStateId when the state has not been
// made.
uint32_t FSTCompilerStateHash::GetStateId(uint32_t s, int32_t start, int32_t rangeEnd, uint16_t level) const {
  const uint32_t hash = HashState(s, start, rangeEnd, level);
  for (int32_t i = m_pBuckets[hash % m_bucketCount]; i >= 0; i = m_pRecords[i].next) {
    const FSTCompilerStateRecord& r = m_pRecords[i];
    if (r.first == s && r.startOrTarget == start && r.rangeEnd == rangeEnd && r.level == level)
      return static_cast<uint32_t>(i);
  }
  return FSTNoStateId;
}

// Hands out a copy in one shared slot: it survives inserts that move the array, but the next call
// overwrites it.
const FSTCompilerStateRecord* FSTCompilerStateHash::BorrowState(uint32_t id) {
  if (id >= m_recordCount) return nullptr;
  m_view = m_pRecords[id];
  return &m_view;
}

// The bucket array keeps its grown size, so the hash can be filled again at once. New ids start
// from 0 and earlier ones lose their meaning.
void FSTCompilerStateHash::Clear() {
  for (uint32_t b = 0; b < m_bucketCount; ++b) m_pBuckets[b] = -1;
  m_pHeap->Free(m_pRecords);
  m_pRecords = nullptr;
  m_recordCount = 0;
  m_recordCapacity = 0;
}

// ---- FSTGrammarStateCache ----

FSTGrammarStateCache::FSTGrammarStateCache(OOCAllocator* heap, uint32_t maximum, FST* grammar,
                                           const FSTCompilerTranscriptionSource& source)
    : m_pHeap(heap), m_maximum(maximum == 0 ? kNoLimit : maximum), m_pGrammar(grammar), m_source(source) {
  // Two sentinels close the list, so Unlink and PushFront need no test for its ends.
  m_head.next = &m_tail;
  m_tail.prev = &m_head;
  m_head.nbrArcs = FSTNoStateId;
  m_tail.nbrArcs = FSTNoStateId;
  // The references taken here on grammar and source are given back by the destructor; cached arcs
  // point straight at the source's transcriptions.
  m_pGrammar->IncRefCount();
  if (m_source.table != nullptr) m_source.table->IncRefCount();
  if (m_source.store != nullptr) m_source.store->IncRefCount();
}

FSTGrammarStateCache::~FSTGrammarStateCache() {
  Clear();
  if (m_source.table != nullptr) m_source.table->DecRefCount();
  if (m_source.store != nullptr) m_source.store->DecRefCount();
  m_pGrammar->DecRefCount();
}

Error FSTGrammarStateCache::Create(OOCAllocator& mem, OOCAllocator& heap, uint32_t maximum, FST* grammar,
                                   FSTTranscriptions* table, FSTGrammarStateCache** out) {
  FSTCompilerTranscriptionSource source;
  source.table = table;
  return OOC_CreateObject(mem, out, [](FSTGrammarStateCache*) { return kOk; }, &heap, maximum, grammar, source);
}

Error FSTGrammarStateCache::Create2(OOCAllocator& mem, OOCAllocator& heap, uint32_t maximum, FST* grammar,
                                    FSTTranscriptions2* store, FSTGrammarStateCache** out) {
  FSTCompilerTranscriptionSource source;
  source.store = store;
  return OOC_CreateObject(mem, out, [](FSTGrammarStateCache*) { return kOk; }, &heap, maximum, grammar, source);
}

// The old arcs point into the old source, so they go first. New references are taken before old
// ones are released, so that passing the current source again cannot drop its count to zero in
// between.
void FSTGrammarStateCache::SetSource(const FSTCompilerTranscriptionSource& source) {
  Clear();
  if (source.table != nullptr) source.table->IncRefCount();
  if (source.store != nullptr) source.store->IncRefCount();
  if (m_source.table != nullptr) m_source.table->DecRefCount();
  if (m_source.store != nullptr) m_source.store->DecRefCount();
  m_source = source;
}

void FSTGrammarStateCache::Unlink(Node* n) {
  n->prev->next = n->next;
  n->next->prev = n->prev;
}

void FSTGrammarStateCache::PushFront(Node* n) {
  n->prev = &m_head;
  n->next = m_head.next;
  m_head.next->prev = n;
  m_head.next = n;
}

// Frees nodes whatever their use count, so no caller may still hold one. The spare nodes kept for
// reuse are freed too.
void FSTGrammarStateCache::Clear() {
  for (Node* n = m_head.next; n != &m_tail;) {
    Node* next = n->next;
    m_pHeap->Free(n->arcs);
    m_pHeap->Free(n);
    n = next;
  }
  m_head.next = &m_tail;
  m_tail.prev = &m_head;
  m_count = 0;
  while (m_pFree != nullptr) {
    Node* next = m_pFree->next;
    m_pHeap->Free(m_pFree);
    m_pFree = next;
  }
}

// An estimate from fixed sizes: one node with two arcs whose transcriptions take 6 and 8 bytes
// gives 40 + 20 + 2 * 16 + 14 = 106. A transcription is counted again for each arc that uses it,
// and spare nodes are left out.
uint32_t FSTGrammarStateCache::GetUsedMemory() const {
  uint32_t total = 40 + 20 * m_count;
  for (const Node* n = m_head.next; n != &m_tail; n = n->next)
    for (uint32_t i = 0; i < n->nbrArcs; ++i) total += 16 + n->arcs[i].transcription->Bytes();
  return total;
}

Error FSTGrammarStateCache::Expand(uint32_t s, Node* node) {
  // Set first so that a state the grammar does not have yields a valid node without arcs, which is
  // cached like any other.
  node->nbrArcs = 0;
  node->arcs = nullptr;
  FSTState* gs = nullptr;
  VX_TRY(FSTFetchOrNone(m_pGrammar, s, FSTQueryAny, &gs));
  if (gs == nullptr) return kOk;
  const FSTTranscriptions* table = m_source.table;
  const FSTTranscriptions2* store = m_source.store;
  // Count first, so that one array holds the whole expansion.
  uint64_t n = 0;
  if (table != nullptr) {
    n = gs->nbrEpsilonArcs + gs->nbrArcs;
  } else {
    // Must count exactly what the filling loop below writes, since the array has no slack. Inputs
    // with 2 alternatives, with none and beyond the store give 2 + 0 + 1 = 3 arcs.
    for (uint32_t k = 0; k < gs->nbrArcs; ++k) {
      const int32_t in = gs->arcs[k].input;
      if (in < 0 || static_cast<uint32_t>(in) >= store->EntryCount())
        ++n;
      else
        n += store->Entry(static_cast<uint32_t>(in)).count;
    }
  }
  Error err;
  FSTCompilerArc* arcs = nullptr;
  // Keeps the byte size within 32 bits, so the arc count also fits the 32-bit nbrArcs.
  if (n > 0xFFFFFFFFu / sizeof(FSTCompilerArc)) err = err_GenerateErrorResource();
  if (!err && n > 0) err = m_pHeap->MallocArray(static_cast<size_t>(n), &arcs);
  if (err) {
    err_KeepFirst(err, FST::ReturnStateFn(gs));
    return err;
  }
  uint32_t c = 0;
  auto put = [&](const FSTArc& a, const FSTCompilerTranscription* t, uint32_t id, uint32_t alt) {
    arcs[c] = FSTCompilerArc{t, a.target, a.output, a.weight, id, alt, c};
    ++c;
  };
  if (table != nullptr) {
    for (uint32_t k = 0; k < gs->nbrEpsilonArcs; ++k)
      put(gs->epsilonArcs[k], FSTCompiler_EpsilonTranscription(), FSTCompilerNoTranscriptionId, 0);
    for (uint32_t k = 0; k < gs->nbrArcs; ++k) {
      const FSTArc& a = gs->arcs[k];
      const FSTCompilerTranscription* t = nullptr;
      if (a.input == FSTEpsilonId)
        t = FSTCompiler_EpsilonTranscription();
      else if (a.input >= 0)
        t = table->Slot(static_cast<uint32_t>(a.input));
      // An id without a transcription keeps its arc under the invalid label instead of losing it.
      // Epsilon and invalid arcs can do without a transcription id, because tail records are made
      // only from transcriptions of two or more labels.
      if (t == nullptr)
        put(a, FSTCompiler_InvalidTranscription(), FSTCompilerNoTranscriptionId, 0);
      else
        put(a, t, t == FSTCompiler_EpsilonTranscription() ? FSTCompilerNoTranscriptionId : static_cast<uint32_t>(a.input), 0);
    }
  } else {
    for (uint32_t k = 0; k < gs->nbrArcs; ++k) {
      const FSTArc& a = gs->arcs[k];
      // An input beyond the store's entries names no word: like a negative
      // one it gets the invalid transcription.
      if (a.input < 0 || static_cast<uint32_t>(a.input) >= store->EntryCount()) {
        put(a, FSTCompiler_InvalidTranscription(), FSTCompilerNoTranscriptionId, 0);
        continue;
      }
      const FSTTranscriptions2Entry& e = store->Entry(static_cast<uint32_t>(a.input));
      // The alternatives become parallel arcs with the same target, output and weight; an entry
      // with none drops the grammar arc.
      for (uint32_t j = 0; j < e.count; ++j) put(a, e.trans[j], static_cast<uint32_t>(a.input), j);
    }
  }
  // The arcs are copies, so the grammar state can go back before the sort. If that fails, the node
  // still has no arcs and can be kept as a spare.
  err = FST::ReturnStateFn(gs);
  if (err) {
    m_pHeap->Free(arcs);
    return err;
  }
  vxstdlib_qsort(arcs, c, sizeof(FSTCompilerArc), FSTCompilerArc_Less);
  node->arcs = arcs;
  node->nbrArcs = c;
  return kOk;
}

// A successful call counts one use, which the caller must give back through ReturnState. The list
// is searched from its most recently returned or added end.
Error FSTGrammarStateCache::FetchState(uint32_t s, Node** out) {
  *out = nullptr;
  for (Node* n = m_head.next; n != &m_tail; n = n->next) {
    if (n->GrammarState() != s) continue;
    // A sixteenth use would carry out of the four count bits.
    if (n->UseCount() == kMaxUseCount) return err_GenerateErrorLimit("FSTCompilerGrammarState: state in use too often");
    n->word += kUseCountUnit;
    *out = n;
    return kOk;
  }
  // Keeps the id clear of the count bits it shares a word with.
  if (s > FSTCompilerMaxGrammarStateId) return err_GenerateErrorLimit("FSTCompilerGrammarState: state ID too large");
  Node* node = m_pFree;
  if (node != nullptr) {
    m_pFree = node->next;
  } else {
    VX_TRY(m_pHeap->MallocArray(1, &node));
  }
  // Done before the node is linked or counted, so a failure leaves the list as it was and the node
  // goes back to the spares.
  Error err = Expand(s, node);
  if (err) {
    node->next = m_pFree;
    m_pFree = node;
    return err;
  }
  node->word = s | kUseCountUnit;
  PushFront(node);
  ++m_count;
  *out = node;
  return kOk;
}

// Moves the node to the front, then evicts from the back while the cache is over its maximum.
// Nodes in use are passed over, so the cache may stay too large for a while: with maximum 2 and
// nodes A, B, C from front to back, C in use, B is evicted. The returned node itself may go, so
// callers must not touch it afterwards.
void FSTGrammarStateCache::ReturnState(Node* node) {
  if (node->UseCount() > 0) node->word -= kUseCountUnit;
  Unlink(node);
  PushFront(node);
  for (Node* n = m_tail.prev; n != &m_head && m_count > m_maximum;) {
    Node* prev = n->prev;
    if (n->UseCount() == 0) {
      Unlink(n);
      m_pHeap->Free(n->arcs);
      // The arc array is freed but the node is kept for the next miss in FetchState.
      n->arcs = nullptr;
      n->next = m_pFree;
      m_pFree = n;
      --m_count;
    }
    n = prev;
  }
}

// ---- FSTCompiler ----

FSTCompiler::FSTCompiler(OOCAllocator* mem, OOCAllocator* heap, FST* grammar, FSTWeight wordTransitionPenalty)
    : FST(mem, heap), m_pGrammar(grammar), m_wtp(wordTransitionPenalty) {
  m_pGrammar->IncRefCount();
  m_classId = FSTClassCompiler;
  m_type = FSTTypeTransducer;
  m_properties = grammar->GetProperties();
}

FSTCompiler::~FSTCompiler() {
  if (m_source.table != nullptr) m_source.table->DecRefCount();
  if (m_source.store != nullptr) m_source.store->DecRefCount();
  if (m_pHash != nullptr) m_pHash->Clear();
  OOC_DeleteRaw(*m_pHeap, m_pHash);
  OOC_DeleteRaw(*m_pHeap, m_pCache);
  m_pGrammar->DecRefCount();
}

Error FSTCompiler::Init(FSTTranscriptions* table, FSTTranscriptions2* store, uint32_t cacheSize) {
  if (table == nullptr && store == nullptr) return err_GenerateErrorArg(table == nullptr ? "table" : "store");
  // References are taken as soon as the source is recorded and before any step that can fail, so
  // they match the releases in the destructor.
  m_source.table = table;
  m_source.store = store;
  if (table != nullptr) table->IncRefCount();
  if (store != nullptr) store->IncRefCount();
  // Calls the base version by name, since this class's own SetStatePool would also set the pool on
  // the grammar, where it came from.
  VX_TRY(FST::SetStatePool(m_pGrammar->StatePool()));
  if (table != nullptr)
    VX_TRY(FSTGrammarStateCache::Create(*m_pHeap, *m_pHeap, cacheSize, m_pGrammar, table, &m_pCache));
  else
    VX_TRY(FSTGrammarStateCache::Create2(*m_pHeap, *m_pHeap, cacheSize, m_pGrammar, store, &m_pCache));
  VX_TRY(FSTCompilerStateHash::Create(*m_pHeap, *m_pHeap, &m_pHash));
  // The hash needs the source as well, to read the labels of tail records when comparing and
  // rehashing.
  m_pHash->SetSource(m_source);
  return kOk;
}

Error FSTCompiler::Create(OOCAllocator& mem, OOCAllocator& heap, FST* grammar, FSTTranscriptions* table,
                          FSTWeight wordTransitionPenalty, FSTCompiler** out) {
  *out = nullptr;
  if (grammar == nullptr) return err_GenerateErrorArg("grammar");
  if (table == nullptr) return err_GenerateErrorArg("table");
  return OOC_CreateObject(
      mem, out, [table](FSTCompiler* c) { return c->Init(table, nullptr, FSTCompilerTableCacheSize); }, &mem,
      &heap, grammar, wordTransitionPenalty);
}

Error FSTCompiler::Create2(OOCAllocator& mem, OOCAllocator& heap, FST* grammar, FSTTranscriptions2* store,
                           FSTWeight wordTransitionPenalty, FSTCompiler** out) {
  *out = nullptr;
  if (grammar == nullptr) return err_GenerateErrorArg("grammar");
  if (store == nullptr) return err_GenerateErrorArg("store");
  return OOC_CreateObject(
      mem, out, [store](FSTCompiler* c) { return c->Init(nullptr, store, FSTCompilerStoreCacheSize); }, &mem,
      &heap, grammar, wordTransitionPenalty);
}

// Inserts the record on the first call and finds it again later. In an empty hash it gets id 0,
// and until some record exists FetchState has nothing to return.
Error FSTCompiler::GetInitialStateId(uint32_t* id) {
  uint32_t s0 = 0;
  VX_TRY(m_pGrammar->GetInitialStateId(&s0));
  return m_pHash->InsertState(s0, 0, -1, 0, m_maxStateId, id);
}

// A missing grammar state counts as one with no flags that is not final; the weight is infinite
// unless the final flag is set.
Error FSTCompiler::GrammarStateInfo(uint32_t s, uint32_t* flags, FSTWeight* weight) {
  *flags = 0;
  *weight = FSTWeightInfinite;
  FSTState* gs = nullptr;
  VX_TRY(FSTFetchOrNone(m_pGrammar, s, FSTQueryAny, &gs));
  if (gs == nullptr) return kOk;
  *flags = gs->Flags();
  if ((*flags & FSTFlagStateIsFinal) != 0) *weight = gs->finalWeight;
  return ReturnStateFn(gs);
}

Error FSTCompiler::GetStateFlags(uint32_t id, uint32_t* flags) {
  *flags = 0;
  const FSTCompilerStateRecord* r = m_pHash->BorrowState(id);
  // States inside a transcription, like unknown ids, have no flags: a word must be complete before
  // the grammar's own state properties apply.
  if (r == nullptr || !r->IsBoundaryState()) return kOk;
  FSTWeight w = 0;
  return GrammarStateInfo(r->first, flags, &w);
}

Error FSTCompiler::GetFinalStateWeight(uint32_t id, FSTWeight* weight) {
  *weight = FSTWeightInfinite;
  const FSTCompilerStateRecord* r = m_pHash->BorrowState(id);
  if (r == nullptr || !r->IsBoundaryState()) return kOk;
  uint32_t flags = 0;
  return GrammarStateInfo(r->first, &flags, weight);
}

// One computation yields both bounds, so whichever getter comes first pays for the two. From then
// on inserts and fetches fail rather than exceed them. m_tagLoop takes part because it decides
// whether tagged states get an extra arc.
Error FSTCompiler::ComputeMaxStateId() {
  uint32_t maxId = FSTNoStateId, maxBranch = FSTNoStateId;
  VX_TRY(FSTCompiler_ComputeBounds(*m_pHeap, m_pGrammar, m_source, m_tagLoop, &maxId, &maxBranch));
  m_maxStateId = maxId;
  m_maxBranch = maxBranch;
  return kOk;
}

Error FSTCompiler::GetMaxStateId(uint32_t* id) {
  if (m_maxStateId == FSTNoStateId) VX_TRY(ComputeMaxStateId());
  *id = m_maxStateId;
  // Warm the cache with the initial grammar state, which a decoder asks for next.
  uint32_t s0 = 0;
  VX_TRY(m_pGrammar->GetInitialStateId(&s0));
  FSTGrammarStateCache::Node* node = nullptr;
  VX_TRY(m_pCache->FetchState(s0, &node));
  m_pCache->ReturnState(node);
  return kOk;
}

Error FSTCompiler::GetMaxBranchFactor(uint32_t* count) {
  if (m_maxBranch == FSTNoStateId) VX_TRY(ComputeMaxStateId());
  *count = m_maxBranch;
  return kOk;
}

FSTMemoryInfo FSTCompiler::GetMemoryInfo() {
  FSTMemoryInfo info{m_pCache->GetUsedMemory() + m_pHash->GetUsedMemory(), m_pGrammar->GetMemoryInfo().external};
  // Labels take two bytes each. A table is charged to this object, a store to the external share.
  if (m_source.table != nullptr) info.memory += 2 * m_source.table->LabelTotal();
  if (m_source.store != nullptr)
    info.external += 4 * (5 * m_source.store->EntryCapacity() + m_source.store->BucketCapacity());
  return info;
}

// Gives the compiled id of a grammar state, or FSTNoStateId if no arc or initial state request has
// led to it yet.
uint32_t FSTCompiler::GetMappedStateId(uint32_t id) { return m_pHash->GetStateId(id, 0, -1, 0); }

// Drops the compiled states only. Cache and bounds depend on grammar and source, which stay the
// same, so they are kept. The initial state is inserted again at once and gets id 0.
Error FSTCompiler::Reset() {
  m_pHash->Clear();
  uint32_t id = 0;
  return GetInitialStateId(&id);
}

// Also forgets cache and bounds, which are then rebuilt on demand. Unlike Reset it leaves the hash
// empty, so the initial state must be asked for again before any fetch.
void FSTCompiler::InternalReset() {
  m_pCache->Clear();
  m_pHash->Clear();
  m_maxStateId = FSTNoStateId;
  m_maxBranch = FSTNoStateId;
}

Error FSTCompiler::SwitchSource(FSTTranscriptions* table, FSTTranscriptions2* store) {
  if (table != nullptr) table->IncRefCount();
  if (store != nullptr) store->IncRefCount();
  if (m_source.table != nullptr) m_source.table->DecRefCount();
  if (m_source.store != nullptr) m_source.store->DecRefCount();
  m_source.table = table;
  m_source.store = store;
  // Must precede any use of the new source: tail records hold ids of the old one and would read
  // other labels through the new. State ids handed out before the switch are void.
  InternalReset();
  m_pCache->SetSource(m_source);
  m_pHash->SetSource(m_source);
  return kOk;
}

Error FSTCompiler::UpdateTranscriptions(FSTTranscriptions* table) {
  if (table == nullptr) return err_GenerateErrorArg("table");
  return SwitchSource(table, nullptr);
}

Error FSTCompiler::UpdateTranscriptions2(FSTTranscriptions2* store) {
  if (store == nullptr) return err_GenerateErrorArg("store");
  return SwitchSource(nullptr, store);
}

Error FSTCompiler::SetGrammarStateCacheSize(uint32_t maximum) {
  // Compiled states and bounds are dropped even if the new cache cannot be made. The old cache is
  // deleted only after that succeeds, so a failure leaves an empty but usable one.
  InternalReset();
  FSTGrammarStateCache* cache = nullptr;
  if (m_source.table != nullptr)
    VX_TRY(FSTGrammarStateCache::Create(*m_pHeap, *m_pHeap, maximum, m_pGrammar, m_source.table, &cache));
  else
    VX_TRY(FSTGrammarStateCache::Create2(*m_pHeap, *m_pHeap, maximum, m_pGrammar, m_source.store, &cache));
  OOC_DeleteRaw(*m_pHeap, m_pCache);
  m_pCache = cache;
  return kOk;
}

Error FSTCompiler::SetStatePool(FSTStatePool* pool) {
  // The grammar goes first; if it refuses the pool, this object keeps its own.
  VX_TRY(m_pGrammar->SetStatePool(pool));
  return FST::SetStatePool(pool);
}

Error FSTCompiler::AddArc(FSTState* st, uint32_t target, int32_t input, int32_t output, FSTWeight weight) {
  FSTArc arc{target, input, output, weight};
  return FSTAddArcByInput(st, arc);
}

// Example with sorted transcriptions 0:{3}, 1:{3,5}, 2:{3,6,7}, 3:{4,8}. The boundary state gets
// arc 3 to the target of 0, arc 3 to a prefix state for range 1 .. 2 at level 1, and arc 4 to the
// tail {8}. The prefix state then gets arc 5 to the target of 1 and arc 6 to the tail {7}.
Error FSTCompiler::BuildBoundaryOrPrefix(const FSTCompilerStateRecord& r, uint32_t id, uint32_t flags,
                                         FSTState* st) {
  const uint32_t s = r.first;
  FSTGrammarStateCache::Node* node = nullptr;
  VX_TRY(m_pCache->FetchState(s, &node));
  const FSTCompilerArc* A = node->arcs;
  const uint32_t n = node->nbrArcs;
  const uint32_t f = static_cast<uint32_t>(r.startOrTarget);
  // A boundary state covers the whole expansion; a prefix state covers its stored range.
  const uint32_t e = r.rangeEnd < 0 ? n : static_cast<uint32_t>(r.rangeEnd);
  const uint32_t L = r.level;
  const uint32_t limit = m_maxStateId;
  Error err;
  // A prefix state names positions of the sorted expansion, which is the
  // same every time it is rebuilt; a range outside it is a broken record.
  if (f > e || e > n) err = err_GenerateErrorInternal();
  for (uint32_t i = f; !err && i < e;) {
    const FSTCompilerArc& a = A[i];
    const FSTCompilerTranscription* t = a.transcription;
    // Charged once per word, on the arc leaving the boundary state; arcs whose output is 0 or
    // epsilon name no word and go free.
    const FSTWeight P = (L == 0 && a.output != 0 && a.output != FSTEpsilonId) ? m_wtp : 0;
    uint32_t target = 0;
    // Possible only at level 0, since a prefix range holds only transcriptions longer than its
    // level. The arc leads straight to the next boundary state and takes no penalty.
    if (t->count == 0) {
      err = m_pHash->InsertState(a.target, 0, -1, 0, limit, &target);
      if (!err) err = AddArc(st, target, FSTEpsilonId, a.output, a.weight);
      ++i;
      continue;
    }
    const uint16_t x = t->Labels()[L];
    // The word ends with this label. Words that sound the same stay separate arcs, as their
    // outputs, weights and targets may differ.
    if (t->count == L + 1) {
      err = m_pHash->InsertState(a.target, 0, -1, 0, limit, &target);
      if (!err) err = AddArc(st, target, LabelToInput(x), a.output, AddWeights(a.weight, P));
      ++i;
      continue;
    }
    // Sorting puts the word that ends at this label ahead of those that continue, so the run takes
    // in all the longer ones.
    uint32_t k = 1;
    while (i + k < e && A[i + k].transcription->count > L + 1 && A[i + k].transcription->Labels()[L] == x) ++k;
    if (k >= 2) {
      if (L + 1 > 0xFFFFu) {
        err = err_GenerateErrorLimit("internal stateArc/level size overrun in fst compiler");
        break;
      }
      // The arc cannot name a word yet, so it carries just the penalty; output and grammar weight
      // follow where the words part. With weight 40 and penalty 10, {3,5} above costs 10 on label
      // 3 and 40 on label 5.
      err = m_pHash->InsertState(s, static_cast<int32_t>(i), static_cast<int32_t>(i + k),
                                 static_cast<uint16_t>(L + 1), limit, &target);
      if (!err) err = AddArc(st, target, LabelToInput(x), FSTEpsilonId, P);
      i += k;
    } else {
      // From here the labels belong to one word, so output and remaining weight go on this arc and
      // the rest becomes a tail that other words with the same ending and target can share.
      err = m_pHash->InsertTranscription(a.id, a.alternative, t->Labels() + L + 1,
                                         static_cast<uint16_t>(t->count - L - 1), a.target, limit, &target);
      if (!err) err = AddArc(st, target, LabelToInput(x), a.output, AddWeights(a.weight, P));
      ++i;
    }
  }
  // The self-loop has input, output and weight 0 and is added only to the boundary state, so a
  // word's inner states do not repeat it.
  if (!err && r.IsBoundaryState() && (flags & FSTFlagStateIsTagged) != 0 && m_tagLoop == 0)
    err = AddArc(st, id, 0, 0, 0);
  // Reached on errors too; without it the use count would never fall and the node could not be
  // evicted.
  m_pCache->ReturnState(node);
  return err;
}

// An unknown id or a state that fails the query gives kOk with a null state, so callers must test
// the pointer as well. Fetching also creates ids for the arc targets.
Error FSTCompiler::FetchState(uint32_t id, uint32_t query, FSTState** state) {
  *state = nullptr;
  const FSTCompilerStateRecord* borrowed = m_pHash->BorrowState(id);
  if (borrowed == nullptr) return kOk;
  // Copied because the borrowed view is overwritten by the next BorrowState call.
  const FSTCompilerStateRecord r = *borrowed;
  uint32_t flags = 0;
  FSTWeight weight = FSTWeightInfinite;
  if (r.IsBoundaryState()) VX_TRY(GrammarStateInfo(r.first, &flags, &weight));
  if (!FST_CheckQuery(flags, query)) return kOk;
  FSTState* st = nullptr;
  VX_TRY(m_pPool->PopFSTState(&st));
  st->flagsWord |= flags & FSTStateFlagsMask;
  st->stateId = id;
  st->finalWeight = weight;
  Error err;
  if (r.IsTranscriptionState()) {
    // A tail state has a single arc that uses up one label: {5,6,7} leads to {6,7}, then {7}, then
    // the boundary state of the target. The label pointer stays valid during the insert because it
    // points into the source.
    const uint16_t* labels = m_pHash->RecordLabels(r);
    const uint32_t t = ~static_cast<uint32_t>(r.startOrTarget);
    uint32_t target = 0;
    if (r.level >= 2)
      err = m_pHash->InsertTranscription(r.first, static_cast<uint32_t>(r.rangeEnd), labels + 1,
                                         static_cast<uint16_t>(r.level - 1), t, m_maxStateId, &target);
    else
      err = m_pHash->InsertState(t, 0, -1, 0, m_maxStateId, &target);
    // Output and weight were already given on the arc that entered the tail.
    if (!err) err = AddArc(st, target, LabelToInput(labels[0]), FSTEpsilonId, 0);
  } else {
    err = BuildBoundaryOrPrefix(r, id, flags, st);
  }
  // Tested on the finished state, so a self-loop counts too, and only once a bound is known.
  if (!err && m_maxBranch != FSTNoStateId && st->nbrArcs + st->nbrEpsilonArcs > m_maxBranch)
    err = err_GenerateErrorData("Compiled state beyond the compiler's branch bound");
  if (err) {
    err_KeepFirst(err, ReturnStateFn(st));
    return err;
  }
  *state = st;
  return kOk;
}

// With a null buffer only the needed size is reported. The record is the header followed by the
// two bounds in little-endian order. Bounds not computed yet are written as FSTNoStateId, which
// reads back as unset.
Error FSTCompiler::DumpMaxStateId(uint8_t* buffer, uint32_t* size) const {
  if (buffer == nullptr) {
    *size = FSTCompilerBoundRecordSize;
    return kOk;
  }
  if (*size < FSTCompilerBoundRecordSize) return err_GenerateErrorData("Wrong Buffer Type");
  uint32_t headerSize = *size;
  VX_TRY(FillHeader(buffer, &headerSize));
  vx_PutU32LE(buffer + FSTHeaderSize, m_maxStateId);
  vx_PutU32LE(buffer + FSTHeaderSize + 4, m_maxBranch);
  *size = FSTCompilerBoundRecordSize;
  return kOk;
}

Error FSTCompiler::ReadMaxStateIdFromBuffer(const uint8_t* buffer, uint32_t size) {
  if (size < FSTHeaderSize || std::memcmp(buffer, kMagic, 4) != 0 ||
      vx_GetU32LE(buffer + 4) != FSTHeaderVersion)
    return err_GenerateErrorData("Wrong Buffer Type");
  // The record belongs to a compiler: it must not turn this one into
  // another class.
  if (vx_GetU32LE(buffer + 8) != FSTClassCompiler || vx_GetU32LE(buffer + 12) != FSTTypeTransducer)
    return err_GenerateErrorData("Not a grammar compiler bound record");
  // A record may end after the header or after the first bound; what it lacks keeps its present
  // value. Members are set only after the last check, so a refused record changes nothing.
  uint32_t maxId = m_maxStateId;
  uint32_t maxBranch = m_maxBranch;
  if (size >= FSTHeaderSize + 4) maxId = vx_GetU32LE(buffer + FSTHeaderSize);
  if (size >= FSTHeaderSize + 8) maxBranch = vx_GetU32LE(buffer + FSTHeaderSize + 4);
  // States made already must lie inside the bound.
  const uint32_t made = m_pHash->GetMaxNbrStates();
  if (maxId != FSTNoStateId && made > 0 && made - 1 > maxId)
    return err_GenerateErrorData("Stored state bound below the states already compiled");
  m_properties = vx_GetU32LE(buffer + 16);
  m_maxStateId = maxId;
  m_maxBranch = maxBranch;
  return kOk;
}

}  // namespace orvex
