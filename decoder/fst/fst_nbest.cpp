/*
 * Finds up to N cheapest distinct word sequences in a lattice by best-first search. Build queues a
 * root path at the lattice's initial state, then repeatedly pops the cheapest path, drops it if
 * CheckVisited knows its state and prefix, and otherwise queues one child path per arc. Paths that
 * reach a final state without arcs become results through MakeWords and Rearrange, or, when
 * filtering, marks on the lattice arcs through MarkPath. Paths point to their parents, so a
 * parent's record must live as long as it has children. Visited entries hold prefix ids of the
 * current tree, so Reset clears paths, queue, visited entries and tree together, and it has to run
 * between two extractions.
 */
#include "decoder/fst/fst_nbest.h"

#include "context/fst/ictx_fst.h"
#include "interfaces/icontext.h"

namespace orvex {

namespace {

constexpr uint32_t kNoPath = 0xFFFFFFFFu;
constexpr uint32_t kEpsilonOut = 0xFFFFFFFEu;
constexpr uint32_t kRootLabel = 0xFFFFFFFFu;
constexpr uint32_t kPathsPerBlock = 500;
constexpr uint32_t kPrefixPerBlock = 256;
constexpr uint32_t kVisitedBuckets = 100;
constexpr uint32_t kVisitedIds = 8;
constexpr uint32_t kQueueStart = 10;
constexpr uint32_t kLabelStartNull = 0x20000000u;  // bit 29
constexpr uint32_t kLabelTag = 0x40000000u;        // bit 30

// Outputs 0 and kEpsilonOut carry no word: an arc with either one leaves its path's prefix as it
// is and supplies no label in MakeWords.
bool IsWordLabel(uint32_t output) { return output != 0 && output != kEpsilonOut; }

// The level of heap index i is even when i + 1 has an odd number of bits.
bool MinLevel(uint32_t i) {
  uint32_t bits = 0;
  // Index 0 gives v = 1, one bit, a minimum level. Indices 1 and 2 give two bits, a maximum level,
  // and 3 to 6 give three bits, a minimum level again.
  for (uint32_t v = i + 1; v != 0; v >>= 1) ++bits;
  return (bits & 1) != 0;
}

}  // namespace

// ---- FSTNBestQueue ---------------------------------------------------------

Error FSTNBestQueue::Create(OOCAllocator& mem, OOCAllocator& own, Compare compare, uint32_t capacity,
                            uint32_t unbounded, FSTNBestQueue** out) {
  return OOC_CreateObject(
      mem, out, [capacity](FSTNBestQueue* q) { return q->Init(capacity); }, &own, compare, unbounded);
}

FSTNBestQueue::~FSTNBestQueue() { m_pAlloc->Free(m_items); }

Error FSTNBestQueue::Init(uint32_t capacity) {
  // Never zero, so the first Push finds room for one item without growing the array.
  m_capacity = capacity != 0 ? capacity : 1;
  return m_pAlloc->MallocArray(m_capacity, &m_items);
}

// Moves item i up to its place. One comparison with the parent decides whether it belongs among
// the minima or the maxima; from then on it only has to be compared with grandparents, which are
// on levels of the same kind.
void FSTNBestQueue::BubbleUp(uint32_t i, void* c) {
  if (i == 0) return;
  const uint32_t p = (i - 1) / 2;
  bool min = MinLevel(i);
  if (min ? Less(p, i, c) : Less(i, p, c)) {
    Swap(i, p);
    i = p;
    min = !min;
  }
  while (i >= 3) {
    // Grandparent of i: indices 3 to 6 give 0, and 7 to 10 give 1. Below index 3 there is none,
    // which ends the loop.
    const uint32_t g = (i - 3) / 4;
    if (!(min ? Less(i, g, c) : Less(g, i, c))) break;
    Swap(i, g);
    i = g;
  }
}

// Moves item i down to its place, on a minimum level towards smaller items and on a maximum level
// towards larger ones. Both subtrees of i must already be in heap order.
void FSTNBestQueue::TrickleDown(uint32_t i, void* c) {
  for (;;) {
    const bool min = MinLevel(i);
    const uint32_t first = 2 * i + 1;
    if (first >= m_size) return;
    // The smallest (largest) of the children and grandchildren.
    uint32_t m = first;
    // For i = 0 these are 1, 2 and 3 to 6; for i = 1 they are 3, 4 and 7 to 10. Positions past the
    // end are skipped by the size test below.
    const uint32_t candidates[6] = {first, first + 1, 4 * i + 3, 4 * i + 4, 4 * i + 5, 4 * i + 6};
    for (uint32_t k : candidates) {
      if (k < m_size && (min ? Less(k, m, c) : Less(m, k, c))) m = k;
    }
    if (!(min ? Less(m, i, c) : Less(i, m, c))) return;
    Swap(m, i);
    if (m <= first + 1) return;  // a child: done
    const uint32_t p = (m - 1) / 2;
    // After a swap with a grandchild, the item now at m may be on the wrong side of its parent,
    // which is on a level of the other kind. Swapping them restores that order before the descent
    // goes on from m.
    if (min ? Less(p, m, c) : Less(m, p, c)) Swap(m, p);
    i = m;
  }
}

// The largest item is the root when it is alone, and otherwise one of the root's children, the
// first maximum level. At most one comparison is therefore needed.
void FSTNBestQueue::UpdateLargest(void* c) {
  if (m_size < 2) m_largest = 0;
  else if (m_size == 2) m_largest = 1;
  else m_largest = Less(1, 2, c) ? 2 : 1;
}

Error FSTNBestQueue::Push(uint32_t item, void* context, uint32_t* dropped) {
  if (dropped != nullptr) *dropped = 0xFFFFFFFFu;
  if (IsFull()) {
    if (m_size == 0) return kOk;
    // The current largest leaves even if the new item is larger still. ItemInRange tells a caller
    // beforehand whether the new item would beat it.
    uint32_t gone = PopBack(context);
    if (dropped != nullptr) *dropped = gone;
  }
  if (m_size == m_capacity) {
    const uint32_t grown = vx_GrowCapacity(m_capacity, m_size + 1);
    VX_TRY(m_pAlloc->ReallocArray(&m_items, grown));
    m_capacity = grown;
  }
  m_items[m_size] = item;
  ++m_size;
  // High-water mark that Reset uses to decide whether the array shrinks.
  if (m_size > m_used) m_used = m_size;
  BubbleUp(m_size - 1, context);
  UpdateLargest(context);
  return kOk;
}

uint32_t FSTNBestQueue::Pop(void* context) {
  const uint32_t top = m_items[0];
  // The last item fills the hole at the root and then sinks. With a single item this is a
  // self-assignment and the queue is empty afterwards.
  m_items[0] = m_items[--m_size];
  if (m_size > 0) TrickleDown(0, context);
  UpdateLargest(context);
  return top;
}

uint32_t FSTNBestQueue::PopBack(void* context) {
  UpdateLargest(context);
  const uint32_t at = m_largest;
  const uint32_t item = m_items[at];
  m_items[at] = m_items[--m_size];
  // When the largest item was also the last one in the array there is no hole to repair.
  if (at < m_size) {
    TrickleDown(at, context);
    BubbleUp(at, context);
  }
  UpdateLargest(context);
  return item;
}

void FSTNBestQueue::Restore(void* context) {
  // Rebuilds the heap from the bottom up after priorities of queued items have changed; going
  // backwards guarantees that the subtrees below i are in order before i is handled.
  for (uint32_t i = m_size; i-- > 0;) TrickleDown(i, context);
  UpdateLargest(context);
}

bool FSTNBestQueue::ItemInRange(uint32_t item, void* context) const {
  if (!IsFull() || m_size == 0) return true;
  // A tie with the largest item counts as out of range.
  return m_compare(item, m_items[m_largest], context) < 0;
}

// An array that was less than half used by the extraction since the last
// reset gives back half of its capacity, so that one long extraction does
// not keep its memory for ever. A reset with no item pushed since the last
// one changes nothing: the search resets its extractor more than once per
// utterance, and halving on each would make every utterance grow the array
// again.
Error FSTNBestQueue::Reset() {
  m_size = 0;
  m_largest = 0;
  if (m_used == 0) return kOk;
  const uint32_t half = m_capacity / 2;
  // With capacity 10 and at most 4 items used, the array shrinks to 5; with 5 used it stays at 10.
  // As m_used is at least 1 here, the capacity cannot shrink to zero.
  if (m_used < half) {
    VX_TRY(m_pAlloc->ReallocArray(&m_items, half));
    m_capacity = half;
  }
  m_used = 0;
  return kOk;
}

// ---- FSTNBestPrefixTree ----------------------------------------------------

Error FSTNBestPrefixTree::Create(OOCAllocator& mem, OOCAllocator& own, FSTNBestPrefixTree** out) {
  return OOC_CreateObject(mem, out, [](FSTNBestPrefixTree* t) { return t->Init(); }, &own);
}

FSTNBestPrefixTree::~FSTNBestPrefixTree() { dpmemblock_Free(m_nodes); }

Error FSTNBestPrefixTree::Init() {
  VX_TRY(dpmemblock_Create(m_pAlloc, sizeof(Node), kPrefixPerBlock, &m_nodes));
  return MakeRoot();
}

Error FSTNBestPrefixTree::MakeRoot() {
  void* p = nullptr;
  uint32_t id = 0;
  VX_TRY(dpmemblock_GetNewElement(m_nodes, &p, &id));
  *static_cast<Node*>(p) = Node{kRootLabel, 0, kPrefixNone, kPrefixNone, static_cast<uint16_t>(id)};
  m_root = static_cast<uint16_t>(id);
  return kOk;
}

Error FSTNBestPrefixTree::Reset() {
  dpmemblock_Empty(m_nodes);
  // Emptying the block voids the old root id; it is cleared first so that a failing MakeRoot
  // leaves no stale root behind.
  m_root = kPrefixNone;
  return MakeRoot();
}

uint32_t FSTNBestPrefixTree::GetUsedMemory() const {
  // Counts whole allocated blocks, including room that no node uses yet.
  return sizeof(*this) + m_nodes->blockCount * m_nodes->elementsPerBlock * m_nodes->unitSize;
}

// Returns the child of parent with this label and creates it if there is none. Equal word
// sequences therefore share one id, which lets the search compare sequences by comparing two
// 16-bit numbers.
Error FSTNBestPrefixTree::GetFollowerId(uint16_t parent, uint32_t label, uint16_t* child) {
  uint16_t last = kPrefixNone;
  for (uint16_t c = NodeAt(parent).firstChild; c != kPrefixNone; c = NodeAt(c).next) {
    if (NodeAt(c).label == label) {
      *child = c;
      return kOk;
    }
    last = c;
  }
  // Ids have 16 bits and 0xFFFF means no node, so the tree refuses to grow once it holds more than
  // 0xFFFE nodes.
  if (dpmemblock_GetElementCount(m_nodes) > kPrefixMaxId)
    return err_GenerateErrorLimit("FSTNBestPrefixTree: prefix ID limit exceeded");
  void* p = nullptr;
  uint32_t id = 0;
  VX_TRY(dpmemblock_GetNewElement(m_nodes, &p, &id));
  const uint16_t depth = static_cast<uint16_t>(NodeAt(parent).depth + 1);
  *static_cast<Node*>(p) = Node{label, depth, kPrefixNone, kPrefixNone, static_cast<uint16_t>(id)};
  // New nodes go to the end of the parent's child list, using the last sibling found by the search
  // above.
  if (last == kPrefixNone) NodeAt(parent).firstChild = static_cast<uint16_t>(id);
  else NodeAt(last).next = static_cast<uint16_t>(id);
  *child = static_cast<uint16_t>(id);
  return kOk;
}

// ---- FSTNBest --------------------------------------------------------------

Error FSTNBest::Create(OOCAllocator& mem, OOCAllocator& own, FSTLattice* lattice, IContext* context,
                       FSTNBest** out) {
  return OOC_CreateObject(mem, out, [context](FSTNBest* n) { return n->Init(context); }, &own, lattice);
}

Error FSTNBest::CreateForLatticeFiltering(OOCAllocator& mem, OOCAllocator& own, FSTLattice* lattice,
                                          FSTNBest** out) {
  // Without a context the direction mode stays 0 and no start rule is assumed. The filtering flag
  // makes Build skip the result array and FreeResults skip the results.
  VX_TRY(Create(mem, own, lattice, nullptr, out));
  (*out)->m_filtering = 1;
  return kOk;
}

FSTNBest::FSTNBest(OOCAllocator* own, FSTLattice* lattice) : m_pAlloc(own), m_pLattice(lattice) {
  m_pLattice->IncRefCount();
}

FSTNBest::~FSTNBest() {
  FreeResults();
  m_pAlloc->Free(m_results);
  // Runs over all entries that own an array, which can be more than the current m_nbrVisited,
  // because Reset lowers that count but keeps the arrays.
  for (uint32_t i = 0; i < m_visitedArrays; ++i) m_pAlloc->Free(m_visited[i].ids);
  m_pAlloc->Free(m_visited);
  m_pAlloc->Free(m_buckets);
  if (m_pTree != nullptr) (void)OOC_PlacementDeleteObject(*m_pAlloc, m_pTree);
  if (m_pQueue != nullptr) (void)OOC_PlacementDeleteObject(*m_pAlloc, m_pQueue);
  dpmemblock_Free(m_paths);
  m_pLattice->DecRefCount();
}

Error FSTNBest::Init(IContext* context) {
  if (context != nullptr) {
    // The start rule is asked of the source context if there is one. A backward context with a
    // source gives mode 2 and one without gives mode 1; Rearrange and the word times depend on
    // this.
    IContext* source = context->BorrowSourceIContext();
    IContext* ctx = source != nullptr ? source : context;
    ICtxFst* fst = static_cast<ICtxFst*>(ctx->GetDpInterface());
    uint32_t flag = 0;
    if (fst != nullptr) VX_TRY(fst->HasStartRule(&flag));
    m_hasStartRule = flag != 0 ? 1 : 0;
    if (context->IsBackwardContext()) m_mode = source != nullptr ? 2 : 1;
  }
  VX_TRY(dpmemblock_Create(m_pAlloc, sizeof(Path), kPathsPerBlock, &m_paths));
  VX_TRY(FSTNBestQueue::Create(*m_pAlloc, *m_pAlloc, &ComparePaths, kQueueStart, 1, &m_pQueue));
  VX_TRY(m_pAlloc->MallocArray(kVisitedBuckets, &m_buckets));
  m_nbrBuckets = kVisitedBuckets;
  for (uint32_t i = 0; i < m_nbrBuckets; ++i) m_buckets[i] = -1;
  return FSTNBestPrefixTree::Create(*m_pAlloc, *m_pAlloc, &m_pTree);
}

void FSTNBest::FreeResults() {
  // The filtering extractor counts paths but keeps no results.
  for (uint32_t r = 0; m_filtering == 0 && r < m_found; ++r) {
    for (uint32_t w = 0; w < m_results[r].nbrWords; ++w) m_pAlloc->Free(m_results[r].words[w].hmms);
    m_pAlloc->Free(m_results[r].words);
  }
  m_found = 0;
}

Error FSTNBest::Reset() {
  FreeResults();
  // Path blocks and the visited entries' arrays stay for the next
  // utterance (freed with the extractor).
  dpmemblock_Empty(m_paths);
  VX_TRY(m_pQueue->Reset());
  // Only the count drops; m_visitedArrays remains, so CheckVisited can hand out the old arrays
  // again. The buckets must be cleared too, as they hold indices of the dropped entries.
  m_nbrVisited = 0;
  for (uint32_t i = 0; i < m_nbrBuckets; ++i) m_buckets[i] = -1;
  m_wordSeen = 0;
  return m_pTree->Reset();
}

int64_t FSTNBest::Priority(uint32_t path) const {
  const Path& p = P(path);
  const LatticeState& s = m_pLattice->St(p.state);
  const uint32_t score = (m_pLattice->Mode() & kLatticeRescoring) != 0 ? s.bestToEnd : s.score;
  // Added in 64 bits, since a signed path cost plus an unsigned 32-bit score may not fit in 32
  // bits.
  return int64_t{p.cost} + score;
}

int FSTNBest::ComparePaths(uint32_t a, uint32_t b, void* self) {
  const FSTNBest* n = static_cast<const FSTNBest*>(self);
  // Never returns 0: equal priorities give 1 in both directions, so neither item counts as less
  // and the heap does not swap ties.
  return n->Priority(a) < n->Priority(b) ? -1 : 1;
}

Error FSTNBest::NewPath(uint32_t* id) {
  void* p = nullptr;
  return dpmemblock_GetNewElementWithReUse(m_paths, &p, id);
}

// Releases a path without children, then climbs: each parent loses one child and is released as
// well if that was its last. The climb stops at the first ancestor that still has a live child, so
// shared beginnings of other paths survive.
void FSTNBest::FreePath(uint32_t id) {
  while (id != kNoPath) {
    const uint32_t parent = P(id).parent;
    dpmemblock_ReturnElement(m_paths, id);
    if (parent == kNoPath || --P(parent).children != 0) return;
    id = parent;
  }
}

Error FSTNBest::GrowVisitedBuckets() {
  const uint32_t n = vx_GrowCapacity(0, 2 * m_nbrBuckets + 1);
  int32_t* b = nullptr;
  VX_TRY(m_pAlloc->MallocArray(n, &b));
  for (uint32_t i = 0; i < n; ++i) b[i] = -1;
  for (uint32_t e = 0; e < m_nbrVisited; ++e) {
    // Entries stay at their index and only their chains are rebuilt, so an index held by the
    // caller is still valid afterwards.
    const uint32_t h = m_visited[e].state % n;
    m_visited[e].next = b[h];
    b[h] = static_cast<int32_t>(e);
  }
  m_pAlloc->Free(m_buckets);
  m_buckets = b;
  m_nbrBuckets = n;
  return kOk;
}

Error FSTNBest::CheckVisited(uint32_t state, uint16_t prefix, bool* seen) {
  *seen = false;
  int32_t e = m_buckets[state % m_nbrBuckets];
  while (e >= 0 && m_visited[e].state != state) e = m_visited[e].next;
  if (e < 0) {
    if (m_nbrVisited == m_visitedCapacity) {
      const uint32_t grown = vx_GrowCapacity(m_visitedCapacity, m_nbrVisited + 1);
      VX_TRY(m_pAlloc->ReallocArray(&m_visited, grown));
      m_visitedCapacity = grown;
    }
    // An entry of an earlier utterance lends its array.
    uint16_t* ids = nullptr;
    uint32_t capacity = kVisitedIds;
    // Entries below m_visitedArrays already own an array, perhaps one grown beyond kVisitedIds, so
    // its recorded capacity is taken over along with it.
    if (m_nbrVisited < m_visitedArrays) {
      ids = m_visited[m_nbrVisited].ids;
      capacity = m_visited[m_nbrVisited].capacity;
    } else {
      VX_TRY(m_pAlloc->MallocArray(kVisitedIds, &ids));
      ++m_visitedArrays;
    }
    const uint32_t h = state % m_nbrBuckets;
    m_visited[m_nbrVisited] = Visited{state, capacity, ids, 0, m_buckets[h]};
    m_buckets[h] = static_cast<int32_t>(m_nbrVisited);
    e = static_cast<int32_t>(m_nbrVisited++);
    if (m_nbrVisited > 2 * m_nbrBuckets) VX_TRY(GrowVisitedBuckets());
  }
  Visited& v = m_visited[e];
  // Finds the first id not below prefix. With ids 2, 5, 9 and prefix 7, lo ends at 2; 9 then moves
  // up one place and 7 takes its slot, so the list stays sorted.
  uint32_t lo = 0, hi = v.count;
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (v.ids[mid] < prefix) lo = mid + 1;
    else hi = mid;
  }
  if (lo < v.count && v.ids[lo] == prefix) {
    *seen = true;
    return kOk;
  }
  if (v.count == v.capacity) {
    const uint32_t grown = vx_GrowCapacity(v.capacity, v.count + 1);
    VX_TRY(m_pAlloc->ReallocArray(&v.ids, grown));
    v.capacity = grown;
  }
  for (uint32_t i = v.count; i > lo; --i) v.ids[i] = v.ids[i - 1];
  v.ids[lo] = prefix;
  ++v.count;
  return kOk;
}

Error FSTNBest::Build(uint32_t n) {
  m_wanted = n;
  FreeResults();
  // Room for at least 8 results; n = 10 asks for 11. The array only grows and is kept across
  // resets.
  const uint32_t need = n + 1 < 8 ? 8 : n + 1;
  if (m_filtering == 0 && m_resultCapacity < need) {
    VX_TRY(m_pAlloc->ReallocArray(&m_results, need));
    m_resultCapacity = need;
  }
  const uint32_t initial = m_pLattice->InitialState();
  if (initial == kLatticeNone) return err_GenerateErrorInternal();
  uint32_t root = 0;
  VX_TRY(NewPath(&root));
  P(root) = Path{0, 0, kNoPath, 0, initial, kLatticeNoArc, m_pTree->GetRootId(), 0};
  Error err = m_pQueue->Push(root, this);
  if (err) {
    FreePath(root);
    return err;
  }
  while (!m_pQueue->IsEmpty() && m_found < m_wanted) {
    const uint32_t id = m_pQueue->Pop(this);
    const Path p = P(id);
    bool seen = false;
    // Checked when a path is popped, not when it is pushed: paths at one state share the same
    // lattice score, so the first one popped with a given prefix is the cheapest, and later ones
    // can go.
    err = CheckVisited(p.state, p.prefix, &seen);
    if (err || seen) {
      FreePath(id);
      if (err) break;
      continue;
    }
    const uint32_t first = m_pLattice->FirstArc(p.state);
    // The cheapest complete path carries no word (a grammar that lets
    // silence alone through, on an utterance holding none of its words):
    // every path behind it explains the utterance worse, so none of them
    // is the best hypothesis; the list stays empty.
    if (first == kLatticeNoArc && m_filtering == 0 && m_found == 0 &&
        (m_pLattice->St(p.state).flags & FSTFlagStateIsFinal) != 0 && m_pTree->At(p.prefix).depth == 0) {
      FreePath(id);
      break;
    }
    // A state without arcs ends a path. If no arc expanded so far in this extraction carried a
    // word, the loop below has nothing to do and the path is dropped without becoming a result.
    if (first != kLatticeNoArc || m_wordSeen == 0) {
      for (uint32_t a = first; a != kLatticeNoArc && !err; a = m_pLattice->Arc(a).next) {
        const LatticeArc& arc = m_pLattice->Arc(a);
        uint16_t prefix = p.prefix;
        if (IsWordLabel(arc.output)) {
          err = m_pTree->GetFollowerId(p.prefix, arc.output, &prefix);
          if (err) break;
          m_wordSeen = 1;
        }
        uint32_t child = 0;
        err = NewPath(&child);
        if (err) break;
        // The mask removes the mark that MarkPath may have set on this arc for an earlier path: a
        // predecessor field of 0x80000007 still leads to state 7.
        P(child) = Path{static_cast<int32_t>(int64_t{p.cost} + arc.cost), p.grammar + arc.gweight, id, 0,
                        arc.pred & 0x7FFFFFFFu, a, prefix, 0};
        ++P(id).children;
        err = m_pQueue->Push(child, this);
        if (err) FreePath(child);
      }
      if (P(id).children == 0) FreePath(id);
      if (err) break;
      continue;
    }
    if ((m_pLattice->St(p.state).flags & FSTFlagStateIsFinal) != 0 && m_filtering != 0) {
      MarkPath(id);
      ++m_found;
    } else if ((m_pLattice->St(p.state).flags & FSTFlagStateIsFinal) != 0) {
      FSTNBestWord* words = nullptr;
      uint32_t count = 0;
      err = MakeWords(id, &words, &count);
      // A complete path without words is not stored and does not count towards the wanted number.
      if (!err && count != 0) {
        m_results[m_found++] = FSTNBestResult{static_cast<uint32_t>(p.cost), p.grammar, count, words};
      } else {
        for (uint32_t w = 0; w < count; ++w) m_pAlloc->Free(words[w].hmms);
        m_pAlloc->Free(words);
      }
    }
    FreePath(id);
    if (err) break;
  }
  // Paths still queued are dropped; the results stay until the next reset.
  while (!m_pQueue->IsEmpty()) FreePath(m_pQueue->Pop(this));
  return err;
}

// Marks the arcs from the complete path back to the root, which has no arc. Arcs shared by several
// paths are simply marked again.
void FSTNBest::MarkPath(uint32_t path) {
  for (uint32_t q = path; q != kNoPath; q = P(q).parent)
    if (P(q).arc != kLatticeNoArc) m_pLattice->Arc(P(q).arc).pred |= kLatticeArcKept;
}

// Walks from the complete path (the utterance's start) through its parents
// (forwards in time for a forward context); tagged lattice states are the
// word boundaries.
Error FSTNBest::MakeWords(uint32_t path, FSTNBestWord** out, uint32_t* count) {
  *out = nullptr;
  *count = 0;
  // The prefix depth is the number of word labels on the path, so it bounds the number of words to
  // build.
  const uint32_t depth = m_pTree->At(P(path).prefix).depth;
  if (depth == 0) return kOk;
  FSTNBestWord* words = nullptr;
  // Zeroed memory matters: nbrHmms is counted up from 0, and words that get no HMM array keep a
  // null pointer for the clean-up.
  VX_TRY(m_pAlloc->CallocArray(depth, &words));
  uint32_t n = 0;
  Error err;
  for (uint32_t x = path; x != kNoPath && P(x).parent != kNoPath && n < depth;) {
    // To the next tagged boundary.
    uint32_t y = x, label = 0, hmmCount = 0;
    int32_t lastInput = -2;
    bool hasWord = false;
    // Takes at least one arc before testing for a boundary, because x itself usually sits on a
    // tagged state. If a stretch holds several word labels, the last one met is used.
    do {
      const LatticeArc& arc = m_pLattice->Arc(P(y).arc);
      if (IsWordLabel(arc.output)) {
        label = arc.output;
        hasWord = true;
      }
      if (arc.input >= 0) lastInput = arc.input;
      if (arc.input != FSTEpsilonId) ++hmmCount;
      y = P(y).parent;
    } while (P(y).parent != kNoPath && (m_pLattice->St(P(y).state).flags & FSTFlagStateIsTagged) == 0);
    // A stretch without a word label, such as silence, yields no entry.
    if (hasWord) {
      const Path& a = P(x);
      const Path& b = P(y);
      const LatticeState& sa = m_pLattice->St(a.state);
      const LatticeState& sb = m_pLattice->St(b.state);
      FSTNBestWord& w = words[n];
      // In mode 1 the walk runs backwards in time, so x is the later boundary. With stamps 10 and
      // 25 at the two boundaries, either branch gives begin 11 and end 25.
      if (m_mode == 1) {
        w.begin = uint32_t{sb.stamp} + 1;
        w.end = sa.stamp;
      } else {
        w.begin = uint32_t{sa.stamp} + 1;
        w.end = sb.stamp;
      }
      w.startCost = a.cost;
      w.endCost = b.cost;
      // Path costs build up from the root, so a, which is further along the search, includes the
      // cost of b; the difference is the cost of this word's arcs alone.
      w.wordCost = a.cost - b.cost;
      w.startGrammar = static_cast<int16_t>(a.grammar);
      w.endGrammar = static_cast<int16_t>(b.grammar);
      w.grammarCost = static_cast<int16_t>(a.grammar - b.grammar);
      uint32_t kind = kNBestWordKind;
      // Applies only when no input above 0 was the last non-negative one. In a stretch starting at
      // a flagged state, input 0 with label 5 is a word, and input 0 with label 0x40000005 is a
      // tag; without any non-negative input it is always a tag.
      if (lastInput <= 0 && (sa.flags & FSTFlagStateIsStartNullWord) != 0) {
        kind = lastInput == 0 && (label & (kLabelTag | kLabelStartNull)) == 0 ? kNBestWordKind : kNBestTagKind;
      }
      w.kind = kind;
      // Bit 30 stays in the label: 0x60000005 becomes 0x40000005.
      w.label = label & ~kLabelStartNull;
      if (kind == kNBestWordKind && hmmCount != 0) {
        err = m_pAlloc->MallocArray(hmmCount, &w.hmms);
        if (err) break;
        // Uses the same epsilon test as the count above, so the ids exactly fill the array.
        for (uint32_t z = x; z != y; z = P(z).parent) {
          const int16_t in = m_pLattice->Arc(P(z).arc).input;
          if (in != FSTEpsilonId) w.hmms[w.nbrHmms++] = in;
        }
      }
      ++n;
    }
    x = y;
  }
  if (err) {
    // Includes slot n, the word whose allocation failed, because n is raised only after a word is
    // finished.
    for (uint32_t w = 0; w <= n && w < depth; ++w) m_pAlloc->Free(words[w].hmms);
    m_pAlloc->Free(words);
    return err;
  }
  Rearrange(words, n);
  *out = words;
  *count = n;
  return kOk;
}

// Brings the words into time order and puts a start-rule tag in front. Whole structs are moved, so
// ownership of the HMM arrays moves with them.
void FSTNBest::Rearrange(FSTNBestWord* words, uint32_t n) {
  if (m_mode == 2 && n > 1 && m_hasStartRule != 0 && words[n - 1].kind == kNBestTagKind) {
    FSTNBestWord marker = words[n - 1];
    for (uint32_t i = n - 1; i > 0; --i) words[i] = words[i - 1];
    marker.begin = words[1].begin;
    // The marker gets an empty span before the first word. Words A (1 to 10), B (11 to 20) and a
    // trailing tag become tag (1 to 0), A, B.
    marker.end = marker.begin - 1;
    marker.wordCost = 0;
    words[0] = marker;
  } else if (m_mode == 1) {
    uint32_t from = 0;
    if (m_hasStartRule != 0 && n > 0 && words[0].kind == kNBestTagKind) {
      // Read before the reversal, while the last entry is still the earliest word. The tag stays
      // in front and the rest is turned round: tag, C, B, A becomes tag, A, B, C.
      words[0].begin = words[0].end = words[n - 1].begin;
      from = 1;
    }
    for (uint32_t i = from, j = n; i + 1 < j; ++i, --j) {
      FSTNBestWord t = words[i];
      words[i] = words[j - 1];
      words[j - 1] = t;
    }
    for (uint32_t i = 0; i < n; ++i) {
      // The ids inside each word were also collected backwards in time, so they are reversed as
      // well; words with fewer than two ids are left alone.
      for (uint32_t a = 0, b = words[i].nbrHmms; a + 1 < b; ++a, --b) {
        int16_t t = words[i].hmms[a];
        words[i].hmms[a] = words[i].hmms[b - 1];
        words[i].hmms[b - 1] = t;
      }
    }
  }
}

}  // namespace orvex
