// The packed3 writer side: the statistics traversal and chain detection run
// over a source FST before anything is written, the table records that the
// format writers fill, the managed-chain collector that writes the MSTA
// section, the format writer interface with the DUMMY writer, and
// FSTPacked3Builder, which runs one conversion: statistics, format choice,
// state records, MSTA, TBLS, PARM, header patch. Besides the buffer the
// builder yields a map from source state ids to packed3 ids.
#ifndef ORVEX_FST_PACKED3_FST_PACKED3_BUILDER_H
#define ORVEX_FST_PACKED3_FST_PACKED3_BUILDER_H

#include <cstddef>
#include <cstdint>

#include "component/pools/dpmemblock.h"
#include "fst/fst.h"
#include "fst/fst_buffer_builder.h"
#include "fst/fst_state.h"
#include "fst/fst_traverse.h"
#include "fst/packed3/fst_packed3.h"
#include "platform/text/introsort.h"

namespace orvex {

// Elements per block of every per-state or per-entry pool of a conversion.
constexpr uint32_t FSTPacked3PoolBlock = 65536;
// Longest chain: run lengths are counted up to this many states.
constexpr uint32_t FSTPacked3MaxChainLength = 65534;
// State map entries: bit 31 marks a managed index while states are written.
constexpr uint32_t FSTPacked3MapManaged = 0x80000000u;
constexpr uint32_t FSTPacked3MapIndexMask = 0x3FFFFFFFu;
// A managed exit whose target has no packed3 id yet holds its source id with this bit.
constexpr uint32_t FSTPacked3ExitUnwritten = 0x40000000u;
// Above this largest state id the header says version 2.
constexpr uint32_t FSTPacked3Version1MaxStateId = 0x0FFFFFFEu;
// Table type of the target table.
constexpr uint32_t FSTPacked3TableTarget = 16;

// A hint that *p is read soon (nothing where the compiler has no such hint):
// the passes over states in writing order read tables indexed by source id
// at random, so they ask for what they read a few states ahead.
inline void FSTPacked3_Prefetch(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

// A hint that [p, p + bytes) is a large table read at random, so that the
// system may back it with large pages and spare the translation misses of
// small ones (nothing where there is no such hint; what is stored is the
// same either way). Called before the table is first written.
void FSTPacked3_LargePages(void* p, size_t bytes);

// What the statistics traversal learns about the source.
struct FSTPacked3Statistics {
  uint32_t maxStateId = 0;
  int32_t maxInput = INT32_MIN;
  int32_t minInput = INT32_MAX;
  int32_t minPositiveOutput = INT32_MAX;
  int32_t maxArcWeight = INT32_MIN;
  int32_t minArcWeight = INT32_MAX;
  int32_t maxFinalWeight = INT32_MIN;
  int32_t minFinalWeight = INT32_MAX;
  uint32_t zeroOrCommonWeights = 1;  // every final weight 0, every non-zero arc weight the common one
  int32_t commonWeight = INT32_MAX;  // the first non-zero arc weight met; INT32_MAX: none yet
  uint32_t type = FSTTypeUnknown;
  uint32_t maxArcs = 0;  // largest number of arcs of one state
  // Largest magnitude of a weight difference between consecutive arcs of a
  // state in the compressed writers' arc order (the first arc against 0),
  // over the arcs whose weight is not 0: what delta-coded weight fields must hold.
  uint64_t maxWeightStep = 0;
};

class FSTPacked3SortedArcs;

// One step along a chain: the single arc's input and target of a chain-able
// state; input FSTInvalidLabelId when the state is not one (target
// FSTPacked3StepUnknown: not known yet, the state is fetched to learn it).
struct FSTPacked3ChainStep {
  int32_t input;
  uint32_t target;
};
constexpr uint32_t FSTPacked3StepUnknown = 0xFFFFFFFEu;

// The chain steps of ids 0 to count - 1, heap-allocated.
struct FSTPacked3ChainSteps {
  FSTPacked3ChainStep* steps = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;
};

// Depth-first traversal gathering the statistics, the in-degree of every
// state (bits 30 to 0), the order in which states finish and the chain step
// of every state met.
class FSTPacked3DfsContext : public FSTDfsContext {
 public:
  FSTPacked3DfsContext(OOCAllocator& heap, FST* fst);
  ~FSTPacked3DfsContext() override;
  Error Init();
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FST* fst, FSTPacked3DfsContext** out);

  Error RunDfs() { return Dfs(); }
  void ClearStateReferences() { dpmemblock_Reset(m_pInDegrees); }
  void ClearSortedStates() { dpmemblock_Reset(m_pFinishOrder); }

  Error DiscoverState(FSTState* state) override;
  Error ExploreTreeArc(uint32_t source, const FSTArc* arc) override;
  Error ExploreNonTreeArc(uint32_t source, const FSTArc* arc) override;
  Error FinishState(uint32_t id) override;

  // States met keep their sorted arcs there (none: not kept).
  void SetSortedArcs(FSTPacked3SortedArcs* sorted) { m_pSorted = sorted; }
  // Room for the steps of ids below `ids` (a hint).
  Error ReserveSteps(uint32_t ids);
  // Hands over the chain steps of the states met (others unknown).
  FSTPacked3ChainSteps ReleaseSteps() {
    const FSTPacked3ChainSteps s = m_steps;
    m_steps = FSTPacked3ChainSteps{};
    return s;
  }

  const FSTPacked3Statistics& Statistics() const { return m_stats; }
  dpmemblock* FinishOrder() const { return m_pFinishOrder; }
  dpmemblock* InDegrees() const { return m_pInDegrees; }

 private:
  Error WeightSteps(const FSTState* state);
  void SortedWeightSteps(const FSTArc* sorted, uint32_t n);
  Error RecordStep(const FSTState* state);

  FSTPacked3Statistics m_stats;
  FSTPacked3ChainSteps m_steps;
  FSTPacked3SortedArcs* m_pSorted = nullptr;
  dpmemblock* m_pFinishOrder = nullptr;
  dpmemblock* m_pInDegrees = nullptr;
  FSTArc* m_pScratch = nullptr;  // a weighted state's arcs, sorted
  uint32_t m_scratchCapacity = 0;
};

// Chains: runs of states with one plain arc (output epsilon, weight 0, no
// flags), each the target of the previous one's arc; and sets of chains
// with equal input-label sequences, from which managed chains are made.
class FSTPacked3ChainInfo : public Object {
 public:
  FSTPacked3ChainInfo(OOCAllocator& heap, FST* fst) : m_pHeap(&heap), m_pFst(fst) {}
  ~FSTPacked3ChainInfo() override;
  // maxStateId all ones: asked from the source. `known` holds the steps
  // learnt already (taken over; the unknown ones are fetched).
  Error Init(uint32_t maxStateId, FSTPacked3ChainSteps known);
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FST* fst, uint32_t maxStateId,
                      FSTPacked3ChainInfo** out, FSTPacked3ChainSteps known = FSTPacked3ChainSteps{});

  uint32_t MaxStateId() const { return m_maxStateId; }
  // Head of the chain of a state, all ones when none.
  uint32_t ChainHead(uint32_t id) const { return id <= m_maxStateId ? m_pHead[id] : FSTNoStateId; }
  // Number of states of the chain a state heads, 0 when none.
  uint32_t ChainLength(uint32_t id) const { return id <= m_maxStateId ? m_pLength[id] : 0; }
  const uint32_t* ChainHeads() const { return m_pHead; }
  uint32_t GetEquivChainSetIndex(uint32_t head) const {
    return head <= m_maxStateId ? m_pSetOf[head] : FSTNoStateId;
  }
  uint32_t NbrSets() const { return m_nbrSets; }
  uint32_t SetSize(uint32_t k) const { return m_pSets[k].count; }
  uint32_t SetMember(uint32_t k, uint32_t i) const { return m_pSets[k].heads[i]; }
  // Makes head the first member of set k (swapping with the first).
  void SortEquivChainsByIndex(uint32_t head, uint32_t k);

  // Whether a decoded state can be a chain member.
  static bool IsChainable(const FSTState* s);
  // Input labels along the paths of n chain-able states from a and from b
  // (while the chains are found): <0, 0 or >0 as the first differing label
  // (smaller first), a path that stops earlier being the smaller.
  Error ComparePaths(uint32_t a, uint32_t b, uint32_t n, int* result) const;

 private:
  using Step = FSTPacked3ChainStep;
  // The step of a state: from the table while the chains are found (ids up
  // to the largest), else fetched.
  Error ChainStep(uint32_t id, bool* chainable, uint32_t* target, int32_t* input) const;
  Error FillSteps(FSTPacked3ChainSteps known);
  struct Set {
    uint32_t* heads;
    uint32_t count;
    uint32_t capacity;
  };
  struct Candidate {
    uint32_t run;
    uint32_t id;
  };
  Error ComputeRunLengths(Candidate* pairs);
  Error SortByRun(Candidate* pairs, uint32_t n);
  Error ClaimChains(Candidate* pairs, uint32_t n);
  Error FindEquivalentChains(Candidate* pairs, uint32_t n);
  Error AppendToSet(uint32_t k, uint32_t head);

  OOCAllocator* m_pHeap;
  FST* m_pFst;
  uint32_t m_maxStateId = 0;
  uint32_t* m_pHead = nullptr;
  uint16_t* m_pLength = nullptr;
  uint32_t* m_pSetOf = nullptr;
  Step* m_pSteps = nullptr;  // one per id up to the largest, while the chains are found
  Set* m_pSets = nullptr;
  uint32_t m_nbrSets = 0;
  uint32_t m_setCapacity = 0;
};

// The index of a table whose rows live in a pool: open addressing with
// linear probing, each slot holding a row's 32-bit hash beside its number,
// so that a probe reads a row only when the hashes agree. At most half of
// the slots are used; the slot count is a power of two.
class FSTPacked3HashSlots {
 public:
  FSTPacked3HashSlots() = default;
  ~FSTPacked3HashSlots();
  FSTPacked3HashSlots(const FSTPacked3HashSlots&) = delete;
  FSTPacked3HashSlots& operator=(const FSTPacked3HashSlots&) = delete;

  // Empties the index to at least `slots` slots (and at least twice `rows`),
  // then enters rows 0 to rows - 1 with the hashes hashOf(row).
  template <class HashOf>
  Error Rebuild(OOCAllocator& heap, uint32_t slots, uint32_t rows, HashOf hashOf) {
    VX_TRY(Reset(heap, slots, rows));
    for (uint32_t i = 0; i < rows; ++i) {
      const uint32_t h = hashOf(i);
      uint32_t k = First(h);
      while (m_pSlots[k].row != kEmpty) k = (k + 1) & m_mask;
      m_pSlots[k] = Slot{h, i};
    }
    return kOk;
  }
  // The row of hash h that equal(row, &same) accepts, all ones when none;
  // *slot receives the slot where the search ended (for Put).
  template <class Equal>
  Error Find(uint32_t h, Equal equal, uint32_t* row, uint32_t* slot) const {
    *row = kEmpty;
    uint32_t k = First(h);
    for (;; k = (k + 1) & m_mask) {
      const Slot& s = m_pSlots[k];
      if (s.row == kEmpty) break;
      if (s.hash != h) continue;
      bool same = false;
      VX_TRY(equal(s.row, &same));
      if (same) {
        *row = s.row;
        break;
      }
    }
    *slot = k;
    return kOk;
  }
  // Whether `rows` rows need a larger index.
  bool Full(uint32_t rows) const { return 2ull * rows > m_mask; }
  // Enters a row at the slot its failed Find ended on.
  void Put(uint32_t slot, uint32_t h, uint32_t row) { m_pSlots[slot] = Slot{h, row}; }
  // A hint for a Find of hash h soon.
  void Prefetch(uint32_t h) const {
    if (m_pSlots != nullptr) FSTPacked3_Prefetch(&m_pSlots[First(h)]);
  }

 private:
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;
  struct Slot {
    uint32_t hash;
    uint32_t row;
  };
  uint32_t First(uint32_t h) const {
    h ^= h >> 16;
    h *= 0x45D9F3Bu;
    h ^= h >> 16;
    return h & m_mask;
  }
  Error Reset(OOCAllocator& heap, uint32_t slots, uint32_t rows);

  OOCAllocator* m_pHeap = nullptr;
  Slot* m_pSlots = nullptr;
  uint32_t m_mask = 0;
};

// Rows of a label table (types 1 to 5) of one conversion, found by hash.
struct FSTPacked3LabelRow {
  int32_t input;
  int32_t output;
  FSTWeight weight;
  uint32_t useCount;
  uint32_t cost;  // explicit bytes of all uses (candidates only)
  uint32_t id;    // the row's number when it was added (it stays when rows are sorted)
};

class FSTPacked3TableRecord {
 public:
  explicit FSTPacked3TableRecord(uint32_t type) : m_type(type) {}
  ~FSTPacked3TableRecord();
  Error Init(OOCAllocator& heap, uint32_t buckets = 16);

  uint32_t Type() const { return m_type; }
  uint32_t NbrRows() const { return dpmemblock_GetElementCount(m_pRows); }
  FSTPacked3LabelRow* Row(uint32_t i) const { return static_cast<FSTPacked3LabelRow*>(dpmemblock_ElementAt(m_pRows, i)); }
  // The rows' pool, for sorting them in place (Find is stale afterwards).
  dpmemblock* Rows() const { return m_pRows; }
  // The row of (input, output, weight), appended with use count 0 when missing.
  Error FindOrAdd(int32_t input, int32_t output, FSTWeight weight, uint32_t* row);
  // The row of (input, output, weight), all ones when there is none.
  uint32_t Find(int32_t input, int32_t output, FSTWeight weight) const;
  // A hint for a Find or FindOrAdd of (input, output, weight) soon.
  void Prefetch(int32_t input, int32_t output, FSTWeight weight) const { m_slots.Prefetch(Hash(input, output, weight)); }

 private:
  static uint32_t Hash(int32_t input, int32_t output, FSTWeight weight) {
    return (static_cast<uint32_t>(input) * 2309u + static_cast<uint32_t>(output)) * 2309u +
           static_cast<uint32_t>(weight);
  }
  Error Rehash(uint32_t buckets);
  void Find(uint32_t h, int32_t input, int32_t output, FSTWeight weight, uint32_t* row, uint32_t* slot) const;

  uint32_t m_type;
  OOCAllocator* m_pHeap = nullptr;
  FSTPacked3HashSlots m_slots;
  dpmemblock* m_pRows = nullptr;
};

// Runs of arcs of one state (its arcs sorted by FSTPacked3Builder_ArcCompare),
// found by the labels they carry: the multi-arc table rows, and the run
// candidates the table is chosen from. A run is (state, first arc, length);
// its arcs are read in place from the kept sorted arcs when the state was
// kept, or fetched from the source when compared or written.
struct FSTPacked3RunRow {
  const FSTArc* arcs;  // the run's first kept arc, none when not kept
  uint32_t state;      // source state id
  uint32_t first;      // index of the first arc
  uint32_t length;
  uint32_t useCount;
  uint32_t cost;  // explicit bytes of all uses (candidates only)
  uint32_t hash;
};

class FSTPacked3RunTable {
 public:
  // keepWeights: weights are part of a run; singleWeight: a run's arcs all
  // carry one weight.
  FSTPacked3RunTable(uint32_t type, bool keepWeights, bool singleWeight)
      : m_type(type), m_keepWeights(keepWeights), m_singleWeight(singleWeight) {}
  ~FSTPacked3RunTable();
  Error Init(OOCAllocator& heap, FST* fst, uint32_t buckets);
  // Where run comparisons read the arcs of a row's state (none: the source).
  void SetSortedArcs(const FSTPacked3SortedArcs* sorted) { m_pSorted = sorted; }
  const FSTPacked3SortedArcs* SortedArcs() const { return m_pSorted; }

  uint32_t Type() const { return m_type; }
  FST* Fst() const { return m_pFst; }
  bool KeepWeights() const { return m_keepWeights; }
  uint32_t NbrRows() const { return dpmemblock_GetElementCount(m_pRows); }
  FSTPacked3RunRow* Row(uint32_t i) const { return static_cast<FSTPacked3RunRow*>(dpmemblock_ElementAt(m_pRows, i)); }
  dpmemblock* Rows() const { return m_pRows; }
  // The row carrying the same labels as arcs[0, length) of `state`, all
  // ones when none.
  Error Find(uint32_t state, const FSTArc* arcs, uint32_t first, uint32_t length, uint32_t* row);
  // Find, appending the run (use count and cost 0) when missing; h is
  // HashArcs(arcs, length).
  Error FindOrAdd(uint32_t state, const FSTArc* arcs, uint32_t first, uint32_t length, uint32_t* row) {
    return FindOrAddHashed(HashArcs(arcs, length), state, arcs, first, length, row);
  }
  Error FindOrAddHashed(uint32_t h, uint32_t state, const FSTArc* arcs, uint32_t first, uint32_t length,
                        uint32_t* row);
  // The hash of a run: h = HashFactor() * h + HashTerm(arc) over its arcs,
  // from 0, modulo 2^32. Being linear, the hash of arcs [s, e) is
  // P(e) - HashFactor()^(e - s) * P(s) for the prefix hashes P of a state.
  uint32_t HashArcs(const FSTArc* arcs, uint32_t length) const {
    uint32_t h = 0;
    for (uint32_t i = 0; i < length; ++i) h = HashFactor() * h + HashTerm(arcs[i]);
    return h;
  }
  uint32_t HashFactor() const { return m_keepWeights ? 2309u * 2309u : 2309u; }
  uint32_t HashTerm(const FSTArc& arc) const {
    const uint32_t t = static_cast<uint32_t>(arc.output) + 2309u * static_cast<uint32_t>(arc.input);
    return m_keepWeights ? static_cast<uint32_t>(arc.weight) + 2309u * t : t;
  }
  // Rebuilds the slots (at least `buckets` of them) after the rows were reordered.
  Error Rehash(uint32_t buckets);

 private:
  Error Equal(const FSTArc* arcs, uint32_t length, const FSTPacked3RunRow& row, bool* equal);
  // Find with the hash of the run already taken; *slot receives the slot
  // where the search ended (the row's or the empty one).
  Error FindHashed(uint32_t h, const FSTArc* arcs, uint32_t length, uint32_t* row, uint32_t* slot);

  uint32_t m_type;
  bool m_keepWeights;
  bool m_singleWeight;
  OOCAllocator* m_pHeap = nullptr;
  FST* m_pFst = nullptr;
  const FSTPacked3SortedArcs* m_pSorted = nullptr;
  FSTPacked3HashSlots m_slots;
  dpmemblock* m_pRows = nullptr;
};

// The arcs of the states a compressed writer writes with arc records, each
// state's sorted by FSTPacked3Builder_ArcCompare, copied and sorted once
// while the statistics traversal holds the state: the table choice, the
// records and the run comparisons then read them in place instead of
// fetching, copying and sorting them again for every pass.
class FSTPacked3SortedArcs {
 public:
  explicit FSTPacked3SortedArcs(OOCAllocator& heap) : m_pHeap(&heap) {}
  ~FSTPacked3SortedArcs();
  FSTPacked3SortedArcs(const FSTPacked3SortedArcs&) = delete;
  FSTPacked3SortedArcs& operator=(const FSTPacked3SortedArcs&) = delete;

  // Keeps the sorted arcs, flags and final weight of a state met (in any
  // order of ids); *arcs and *count receive the kept arcs.
  Error Keep(const FSTState* s, const FSTArc** arcs, uint32_t* count);
  // Room for the entries of ids below `ids` (a hint: ids beyond it still grow the table).
  Error Reserve(uint32_t ids);
  // Number of arcs kept so far (chain members dropped included).
  uint64_t NbrArcs() const { return m_nbrArcs; }
  // Marks a state met but not kept (it may become a chain member).
  Error Skip(uint32_t id);
  // Once the chains are known: chain members are dropped, states skipped
  // that belong to no chain are fetched and kept, and ids stop at maxStateId.
  // The kept states are then those a writer writes with arc records.
  Error Settle(FST* fst, const uint32_t* chainHeads, uint32_t maxStateId);
  // The kept arcs of a state (none and 0 when it has none); false when the
  // state was not kept.
  bool Get(uint32_t id, const FSTArc** arcs, uint32_t* count) const {
    if (id >= m_nbrIds || m_pEntries[id].count == kNotKept) return false;
    *arcs = m_pEntries[id].arcs;
    *count = m_pEntries[id].count;
    return true;
  }
  // What a record writer needs of a kept state, so that it is not fetched
  // from the source again.
  struct State {
    const FSTArc* arcs;
    uint32_t count;  // all ones: not kept
    uint32_t flags;
    FSTWeight finalWeight;
    uint32_t first;  // number of its first arc among the arcs kept (all ones: none)
  };
  const State* GetState(uint32_t id) const {
    return id < m_nbrIds && m_pEntries[id].count != kNotKept ? &m_pEntries[id] : nullptr;
  }
  // Hints for a pass that visits states in an order of its own: first the
  // entry of a state, then, once the entry is at hand, its kept arcs.
  void PrefetchEntry(uint32_t id) const {
    if (id < m_nbrIds) FSTPacked3_Prefetch(&m_pEntries[id]);
  }
  void PrefetchArcs(uint32_t id) const {
    if (id >= m_nbrIds) return;
    const State& e = m_pEntries[id];
    if (e.count == kNotKept || e.count == kSkipped || e.count == 0) return;
    FSTPacked3_Prefetch(e.arcs);
    FSTPacked3_Prefetch(e.arcs + e.count - 1);
  }

 private:
  static constexpr uint32_t kNotKept = 0xFFFFFFFFu;
  static constexpr uint32_t kSkipped = 0xFFFFFFFEu;
  static constexpr uint32_t kChunkArcs = 65536;
  struct Chunk {
    Chunk* next;
    uint32_t used;
    uint32_t capacity;
    FSTArc* Arcs() { return reinterpret_cast<FSTArc*>(this + 1); }
  };
  Error Room(uint32_t n, FSTArc** out);
  // Makes entries exist up to id (new ones not kept).
  Error Cover(uint32_t id);

  OOCAllocator* m_pHeap;
  State* m_pEntries = nullptr;
  uint32_t m_nbrIds = 0;
  uint32_t m_capacity = 0;
  uint64_t m_nbrArcs = 0;
  Chunk* m_pChunks = nullptr;
};

// The writing order, read with hints: taking the id at i asks for the chain
// head and kept entry of the state kFar places ahead and for the kept arcs
// of the one kNear places ahead (its entry asked for earlier), so that a
// pass in this order overlaps its waits for memory.
class FSTPacked3OrderWalk {
 public:
  static constexpr uint32_t kFar = 16;
  static constexpr uint32_t kNear = 8;
  FSTPacked3OrderWalk(dpmemblock* order, const uint32_t* chainHeads, const FSTPacked3SortedArcs* sorted)
      : m_pOrder(order), m_pHeads(chainHeads), m_pSorted(sorted), m_count(dpmemblock_GetElementCount(order)) {}
  uint32_t Count() const { return m_count; }
  uint32_t Id(uint32_t i) const { return *static_cast<const uint32_t*>(dpmemblock_ElementAt(m_pOrder, i)); }
  uint32_t At(uint32_t i) const {
    if (i + kFar < m_count) {
      const uint32_t far = Id(i + kFar);
      FSTPacked3_Prefetch(m_pHeads + far);
      if (m_pSorted != nullptr) m_pSorted->PrefetchEntry(far);
    }
    if (m_pSorted != nullptr && i + kNear < m_count) m_pSorted->PrefetchArcs(Id(i + kNear));
    return Id(i);
  }

 private:
  dpmemblock* m_pOrder;
  const uint32_t* m_pHeads;
  const FSTPacked3SortedArcs* m_pSorted;
  uint32_t m_count;
};

// Calls f(arcs, count) with the arcs of a source state sorted by
// FSTPacked3Builder_ArcCompare; count 0 and no arcs when the state is not
// handed out. The kept arcs of `sorted` serve when it holds the state.
Error FSTPacked3_WithSortedArcs(FST* fst, uint32_t id, Error (*f)(void*, const FSTArc*, uint32_t), void* user,
                                const FSTPacked3SortedArcs* sorted = nullptr);

// Target table candidates and forward references of one conversion.
struct FSTPacked3TargetCandidate {
  uint32_t state;
  uint32_t count;
};
struct FSTPacked3ForwardRef {
  uint32_t position;
  uint32_t target;
  uint32_t kind;
};

class FSTPacked3Builder;

// Collects managed chains while states are written, prices them and writes
// the MSTA section: one block, one index slot per 32 managed indexes.
class FSTPacked3Managed {
 public:
  explicit FSTPacked3Managed(OOCAllocator& heap) : m_pHeap(&heap) {}
  ~FSTPacked3Managed();

  // Bytes a chain would take, all ones when it cannot be managed.
  uint32_t GetCost(uint32_t base, uint32_t span, uint32_t exit) const;
  // Records a chain; *index receives its first managed index with bit 31.
  Error AddChain(uint32_t nbrStates, uint32_t base, uint32_t span, uint32_t exit, uint32_t* index);
  uint32_t GetNbrStates() const { return m_nbrStates; }
  uint32_t GetLargestIndex() const { return m_lastIndex; }
  // Writes MSTA at the builder's position; firstId is the first managed id.
  Error Write(FSTPacked3Builder* builder, uint32_t firstId, const uint32_t* stateMap, uint32_t mapCount);

  static constexpr uint32_t kShift = 5;

 private:
  struct Chain {
    uint32_t start;
    uint32_t nbrStates;
    uint32_t base;
    uint32_t span;
    uint32_t exit;
  };
  OOCAllocator* m_pHeap;
  Chain* m_pChains = nullptr;
  uint32_t m_nbrChains = 0;
  uint32_t m_capacity = 0;
  uint32_t m_nbrStates = 0;
  uint32_t m_lastIndex = FSTNoStateId;
};

// What one encoding writes. The builder's writing loop calls, in order,
// FetchSortedStateIds, FillArcTables, InitWrite, the record writers,
// Cleanup and UpdateTarget for every forward reference.
class FSTPacked3FormatWriter : public Object {
 public:
  FSTPacked3FormatWriter(OOCAllocator& heap, FST* fst, FSTPacked3Builder* builder, const char* name)
      : m_pHeap(&heap), m_pFst(fst), m_pBuilder(builder), m_pName(name) {}

  const char* Name() const { return m_pName; }

  // The writing order: states in depth-first finish order, every chain in
  // one piece from its head where its first member finishes.
  virtual Error FetchSortedStateIds(FSTPacked3DfsContext* context, const FSTPacked3ChainInfo* chains,
                                    dpmemblock** order);
  virtual Error FillArcTables(dpmemblock* order, const uint32_t* chainHeads) {
    (void)order, (void)chainHeads;
    return kOk;
  }
  virtual Error InitWrite() { return kOk; }
  // A hint that a kept state is written soon (after the states before it).
  virtual void PrefetchKept(const FSTPacked3SortedArcs::State& state) { (void)state; }
  virtual Error GetChainCost(uint32_t head, uint32_t nbrStates, uint32_t exit, uint32_t* bytes) = 0;
  virtual Error WriteChainState(FSTState* state, bool last, dpmemblock* forward, uint32_t* id) = 0;
  virtual Error WriteNonChainState(FSTState* state, dpmemblock* forward, uint32_t* id) = 0;
  // The same for a state whose sorted arcs, flags and final weight were kept
  // (only writers that read the kept arcs are handed such states).
  virtual Error WriteKeptState(uint32_t stateId, const FSTPacked3SortedArcs::State& state, dpmemblock* forward,
                               uint32_t* id) {
    (void)stateId, (void)state, (void)forward, (void)id;
    return err_GenerateErrorNotSupported("packed3 writer without kept states");
  }
  virtual Error Cleanup() { return kOk; }
  virtual Error UpdateTarget(uint32_t target, uint32_t id, uint32_t position, uint32_t kind) = 0;
  virtual uint32_t GetMinTargetTableStateId() { return FSTNoStateId; }
  virtual uint32_t GetMinTargetTableReferences(uint32_t id) {
    (void)id;
    return FSTNoStateId;
  }
  virtual uint32_t GetMaxTargetTableSize() { return 0; }

 protected:
  // Appends a forward reference to a target field at the builder's position + offset.
  Error AddForwardRef(dpmemblock* forward, uint32_t position, uint32_t target, uint32_t kind);

  OOCAllocator* m_pHeap;
  FST* m_pFst;
  FSTPacked3Builder* m_pBuilder;
  const char* m_pName;
};

// Uncompressed records of 32-bit words; each arc names a row of one wide
// arc label table.
class FSTPacked3DummyWriter : public FSTPacked3FormatWriter {
 public:
  FSTPacked3DummyWriter(OOCAllocator& heap, FST* fst, FSTPacked3Builder* builder, FSTPacked3TableRecord* table)
      : FSTPacked3FormatWriter(heap, fst, builder, "DUMMY"), m_pTable(table) {}

  Error InitWrite() override;
  Error GetChainCost(uint32_t head, uint32_t nbrStates, uint32_t exit, uint32_t* bytes) override;
  Error WriteChainState(FSTState* state, bool last, dpmemblock* forward, uint32_t* id) override;
  Error WriteNonChainState(FSTState* state, dpmemblock* forward, uint32_t* id) override;
  Error UpdateTarget(uint32_t target, uint32_t id, uint32_t position, uint32_t kind) override;

 private:
  FSTPacked3TableRecord* m_pTable;
  uint32_t m_recordsBase = 0;
};

// Gives a fetched state back (none is allowed), keeping the first error.
inline void FSTPacked3_GiveBack(Error& err, FSTState* s) {
  if (s != nullptr) err_KeepFirst(err, FST::ReturnStateFn(s));
}

// The writer of CNC records; the VDE writer changes its explicit arc and
// table arc codes.
class FSTPacked3CncWriter : public FSTPacked3FormatWriter {
 public:
  FSTPacked3CncWriter(OOCAllocator& heap, FST* fst, FSTPacked3Builder* builder, FSTPacked3TableRecord* inputs,
                      FSTPacked3TableRecord* arcs, FSTPacked3RunTable* runs,
                      dpmemblock* candidates, uint32_t outputBase, const char* name = "CNC")
      : FSTPacked3FormatWriter(heap, fst, builder, name),
        m_pInputs(inputs),
        m_pArcs(arcs),
        m_pRuns(runs),
        m_pCandidates(candidates),
        m_outputBase(outputBase) {}
  ~FSTPacked3CncWriter() override;

  Error FillArcTables(dpmemblock* order, const uint32_t* chainHeads) override;
  Error InitWrite() override;
  Error GetChainCost(uint32_t head, uint32_t nbrStates, uint32_t exit, uint32_t* bytes) override;
  Error WriteChainState(FSTState* state, bool last, dpmemblock* forward, uint32_t* id) override;
  Error WriteNonChainState(FSTState* state, dpmemblock* forward, uint32_t* id) override;
  Error WriteKeptState(uint32_t stateId, const FSTPacked3SortedArcs::State& state, dpmemblock* forward,
                       uint32_t* id) override;
  // Asks for the state's label candidate numbers.
  void PrefetchKept(const FSTPacked3SortedArcs::State& state) override {
    if (m_pArcCandidates != nullptr && state.first != FSTNoStateId) FSTPacked3_Prefetch(m_pArcCandidates + state.first);
  }
  Error Cleanup() override;
  Error UpdateTarget(uint32_t target, uint32_t id, uint32_t position, uint32_t kind) override;
  static bool FitsIn16Bits(int32_t v) { return v == static_cast<int16_t>(v); }
  uint32_t GetMinTargetTableStateId() override { return 16383; }
  uint32_t GetMinTargetTableReferences(uint32_t) override { return 3; }
  uint32_t GetMaxTargetTableSize() override { return 0x3FFFFF; }

  // Cost model of the table choice.
  // Bytes of an explicit arc's input and output fields; the codes go to the
  // arc code.
  virtual uint32_t GetCostNonChainArc(const FSTArc& arc, const FSTArc* previous, uint32_t* inputCode,
                                      uint32_t* outputCode) const;
  // Bytes of a chain record's explicit input; the code goes to the lead.
  virtual uint32_t GetCostChainArc(const FSTArc& arc, uint32_t* code) const;
  // Bytes of a new table row plus the index bytes of all its uses; all
  // ones when the row number cannot be coded.
  uint32_t GetCostNonChainArcTable(uint32_t rows, uint32_t uses) const;
  uint32_t GetCostChainArcTable(uint32_t rows, uint32_t uses) const;
  uint32_t GetCostMultiArcTable(uint32_t rows, uint32_t length, uint32_t uses) const;
  // Whether a table of `type` can hold the arc's labels (inline: it is asked
  // for every arc in every pass).
  static bool IsValidTableArc(const FSTArc& arc, uint32_t type) {
    switch (type) {
      case 1:
      case 2:
      case 8: return true;
      case 3:
      case 4:
      case 6: return FitsIn16Bits(arc.input);
      case 5:
      case 7: return FitsIn16Bits(arc.input) && FitsIn16Bits(arc.weight);
      default: return false;
    }
  }

 protected:
  struct TargetChoice {
    uint32_t kind;
    uint32_t value;
    uint32_t extra;  // extra bytes after the first
    bool forward;    // not written yet: a placeholder and a forward reference
  };
  TargetChoice ChooseTarget(uint32_t position, uint32_t target, bool inner) const;
  Error WriteTarget(const TargetChoice& c, uint32_t target, bool inner, uint32_t kind, dpmemblock* forward);
  // Writes a table arc code and its index (CNC: 2 + 7 + 7 + 8-bit form).
  virtual Error PutTableArc(uint8_t code, uint32_t index, FSTWeight weight);
  virtual Error EncodeNonChainArc(uint32_t position, const FSTArc& arc, const FSTArc* previous, dpmemblock* forward);
  // The final weight after a final state's header (CNC: none may be stored).
  virtual Error EncodeFinalStateWeight(FSTWeight weight);
  // Row bytes of the arc label table, the input label table and one arc of a run.
  uint32_t m_arcRowBytes = 6;
  uint32_t m_inputRowBytes = 2;
  uint32_t m_runArcBytes = 6;
  Error EncodeMultiArc(uint32_t position, const FSTArc* arcs, uint32_t length, uint32_t row, dpmemblock* forward);
  Error PutExplicitOutput(const FSTArc& arc, const FSTArc* previous, uint32_t outputCode);
  Error PutTableArcIfAny(const FSTArc& arc, FSTWeight rowWeight, FSTWeight codeWeight, uint8_t size, bool* done);
  Error MapInput(int32_t input, uint32_t row);
  uint32_t InputRowOf(int32_t input) const;
  // The arc label and input label rows of every label candidate, by the
  // candidate's number; all ones: none.
  Error MapCandidateRows(const FSTPacked3TableRecord& candidates);
  // Hints for counting the label candidates of a kept state's arcs.
  void PrefetchLabels(const FSTPacked3TableRecord& candidates, const FSTPacked3SortedArcs::State* state) const;

  FSTPacked3TableRecord* m_pInputs;
  FSTPacked3TableRecord* m_pArcs;
  FSTPacked3RunTable* m_pRuns;
  dpmemblock* m_pCandidates;
  uint32_t m_outputBase;
  uint32_t m_recordsStart = 0;
  // The first arc label row of each input label.
  struct InputEntry {
    uint32_t next;
    int32_t input;
    uint32_t row;
  };
  uint32_t* m_pInputBuckets = nullptr;
  uint32_t m_nbrInputBuckets = 0;
  InputEntry* m_pInputEntries = nullptr;
  uint32_t m_nbrInputEntries = 0;
  uint32_t m_inputCapacity = 0;
  // The label candidate of each kept arc (by its number among the kept
  // arcs; all ones: none) and the two table rows of each candidate, so that
  // the records find an explicit arc's rows without a hash lookup.
  uint32_t* m_pArcCandidates = nullptr;
  uint32_t* m_pCandidateRows = nullptr;
  uint32_t m_nbrCandidates = 0;
  uint32_t m_currentCandidate = FSTNoStateId;  // of the arc being encoded
};

// SLM: CNC with weights in 15 bits, delta-coded in 1 or 2 bytes.
class FSTPacked3SlmWriter : public FSTPacked3CncWriter {
 public:
  FSTPacked3SlmWriter(OOCAllocator& heap, FST* fst, FSTPacked3Builder* builder, FSTPacked3TableRecord* inputs,
                      FSTPacked3TableRecord* arcs, FSTPacked3RunTable* runs,
                      dpmemblock* candidates, uint32_t outputBase)
      : FSTPacked3CncWriter(heap, fst, builder, inputs, arcs, runs, candidates, outputBase, "SLM") {
    m_arcRowBytes = 8;
    m_runArcBytes = 8;
  }
  uint32_t GetCostNonChainArc(const FSTArc& arc, const FSTArc* previous, uint32_t* inputCode,
                              uint32_t* outputCode) const override;

 protected:
  Error EncodeNonChainArc(uint32_t position, const FSTArc& arc, const FSTArc* previous, dpmemblock* forward) override;
  Error EncodeFinalStateWeight(FSTWeight weight) override;
};

// GENERIC: 32-bit labels and weights in W bytes.
class FSTPacked3GenericWriter : public FSTPacked3CncWriter {
 public:
  FSTPacked3GenericWriter(OOCAllocator& heap, FST* fst, FSTPacked3Builder* builder, FSTPacked3TableRecord* inputs,
                          FSTPacked3TableRecord* arcs, FSTPacked3RunTable* runs,
                          dpmemblock* candidates, const FSTPacked3Statistics& stats, uint32_t outputBase);
  uint32_t GetCostNonChainArc(const FSTArc& arc, const FSTArc* previous, uint32_t* inputCode,
                              uint32_t* outputCode) const override;
  uint32_t GetCostChainArc(const FSTArc& arc, uint32_t* code) const override;
  uint32_t WeightWidth() const { return m_weightWidth; }
  // The weight width for these statistics: wide enough for every weight and
  // every difference between consecutive arc weights.
  static uint32_t ChooseWeightWidth(const FSTPacked3Statistics& stats);

 protected:
  Error EncodeNonChainArc(uint32_t position, const FSTArc& arc, const FSTArc* previous, dpmemblock* forward) override;
  Error EncodeFinalStateWeight(FSTWeight weight) override;

 private:
  uint32_t m_weightWidth;
};

class FSTPacked3VdeWriter : public FSTPacked3CncWriter {
 public:
  FSTPacked3VdeWriter(OOCAllocator& heap, FST* fst, FSTPacked3Builder* builder, FSTPacked3TableRecord* inputs,
                      FSTPacked3TableRecord* arcs, FSTPacked3RunTable* runs,
                      dpmemblock* candidates, uint32_t outputBase, FSTWeight common)
      : FSTPacked3CncWriter(heap, fst, builder, inputs, arcs, runs, candidates, outputBase, "VDE"),
        m_common(common) {}
  uint32_t GetCostNonChainArc(const FSTArc& arc, const FSTArc* previous, uint32_t* inputCode,
                              uint32_t* outputCode) const override;

 protected:
  Error PutTableArc(uint8_t code, uint32_t index, FSTWeight weight) override;
  Error EncodeNonChainArc(uint32_t position, const FSTArc& arc, const FSTArc* previous, dpmemblock* forward) override;

 private:
  FSTWeight m_common;
};

// Acceptance test of each format over the statistics.
bool FSTPacked3_Accepts(uint32_t format, const FSTPacked3Statistics& stats);
// The automatic choice: CNC, VDE, SLM, GENERIC, the first that accepts; 0 when none.
uint32_t FSTPacked3_ChooseFormat(const FSTPacked3Statistics& stats);
// Header version for a largest state id.
uint32_t FSTPacked3Builder_VersionFor(uint32_t maxStateId);
// Bytes needed for an unsigned value: 1, 2, 3 or 4.
uint32_t FSTPacked3Builder_GetBytes(uint32_t value);
// Arc order of the compressed writers: input, weight, output, target ascending.
int FSTPacked3Builder_ArcCompare(const void* a, const void* b);
// The same order, for the compiler to inline.
inline int FSTPacked3Builder_ArcOrder(const void* a, const void* b) {
  const FSTArc* x = static_cast<const FSTArc*>(a);
  const FSTArc* y = static_cast<const FSTArc*>(b);
  if (x->input != y->input) return x->input < y->input ? -1 : 1;
  if (x->weight != y->weight) return x->weight < y->weight ? -1 : 1;
  if (x->output != y->output) return x->output < y->output ? -1 : 1;
  if (x->target != y->target) return x->target < y->target ? -1 : 1;
  return 0;
}

// Accessors for the introsort of the vxstdlib sorts with the element type
// and the comparison fixed, so that both are inlined: the same comparisons
// and swaps in the same sequence, hence the same order (equal elements
// included) as vxstdlib_qsort and vxstdlib_iqsort with that comparison.
template <class T, int (*Cmp)(const void*, const void*)>
struct FSTPacked3ArraySort {
  T* base;
  int Compare(size_t a, size_t b) const { return Cmp(base + a, base + b); }
  void Swap(size_t a, size_t b) const {
    const T t = base[a];
    base[a] = base[b];
    base[b] = t;
  }
};
template <class T, int (*Cmp)(const void*, const void*)>
struct FSTPacked3PoolSort {
  dpmemblock* pool;
  T* At(size_t i) const { return static_cast<T*>(dpmemblock_ElementAt(pool, static_cast<uint32_t>(i))); }
  int Compare(size_t a, size_t b) const { return Cmp(At(a), At(b)); }
  void Swap(size_t a, size_t b) const {
    T* x = At(a);
    T* y = At(b);
    const T t = *x;
    *x = *y;
    *y = t;
  }
};
// Sorts count elements of an array or the first count rows of a pool.
template <class T, int (*Cmp)(const void*, const void*)>
void FSTPacked3_SortArray(T* base, uint32_t count) {
  IntroSortRange(FSTPacked3ArraySort<T, Cmp>{base}, 0, count);
}
template <class T, int (*Cmp)(const void*, const void*)>
void FSTPacked3_SortPool(dpmemblock* pool, uint32_t count) {
  IntroSortRange(FSTPacked3PoolSort<T, Cmp>{pool}, 0, count);
}

// Moves the first count rows of a pool for which front(row) holds ahead of
// the others and sorts them by Cmp, a total order (any sort gives the same
// rows); the others follow in their previous order. *nbrFront is set to the
// number of the former. The rows are sorted in a contiguous copy: reaching
// a pool row costs a block lookup and a multiply, which an array sort
// spares on each of its n log n reads.
template <class T, int (*Cmp)(const void*, const void*), class Front>
Error FSTPacked3_SortPoolFront(OOCAllocator& heap, dpmemblock* pool, uint32_t count, Front front,
                               uint32_t* nbrFront) {
  *nbrFront = 0;
  if (count == 0) return kOk;
  T* copy = nullptr;
  VX_TRY(heap.MallocArray(count, &copy));
  uint32_t ahead = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const T* row = static_cast<const T*>(dpmemblock_ElementAt(pool, i));
    if (front(*row)) copy[ahead++] = *row;
  }
  for (uint32_t i = 0, behind = ahead; i < count; ++i) {
    const T* row = static_cast<const T*>(dpmemblock_ElementAt(pool, i));
    if (!front(*row)) copy[behind++] = *row;
  }
  FSTPacked3_SortArray<T, Cmp>(copy, ahead);
  for (uint32_t i = 0; i < count; ++i) *static_cast<T*>(dpmemblock_ElementAt(pool, i)) = copy[i];
  heap.Free(copy);
  *nbrFront = ahead;
  return kOk;
}

class FSTPacked3Builder : public FSTBufferBuilder {
 public:
  // Into a memory stream of its own, or the caller's stream.
  explicit FSTPacked3Builder(OOCAllocator& heap) : FSTBufferBuilder(heap) {}
  FSTPacked3Builder(OOCAllocator& heap, const FSTOutputFunctions& funcs, void* stream, uint32_t word)
      : FSTBufferBuilder(heap, funcs, stream, word) {}
  ~FSTPacked3Builder() override;

  // Writes the header placeholder (and makes the memory stream of the
  // memory variant).
  Error Init(bool ownStream);
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FSTPacked3Builder** out);
  static Error CreateToStream(OOCAllocator& mem, OOCAllocator& heap, const FSTOutputFunctions& funcs, void* stream,
                              uint32_t word, FSTPacked3Builder** out);

  // 0 lets the builder choose; 1 to 5 ask for that format.
  void SetFormat(uint32_t format) { m_format = format; }
  uint32_t GetFormat() const { return m_format; }
  Error ConvertFST(FST* fst) override;
  // Hands over the state map, its entry count and its allocator.
  Error ReleaseStateMap(uint32_t** map, uint32_t* count, OOCAllocator** alloc);

  uint32_t MaxStateId() const { return m_maxStateId; }
  uint32_t NbrStates() const { return m_nbrStates; }

  // What the format writers and the managed section write through.
  Error Put(const void* data, uint32_t bytes) { return Write(data, bytes); }
  Error PutU32(uint32_t value);
  Error Patch(uint32_t offset, uint32_t value) { return PatchU32(offset, value); }
  // Overwrites bytes at an earlier offset and seeks back.
  Error PatchBytes(uint32_t offset, const uint8_t* data, uint32_t n);
  // Writes 0xAB until the position is a multiple of 4.
  Error Align();
  // The state map: one entry per source id up to the largest one met.
  uint32_t* StateMap() const { return m_pStateMap; }
  uint32_t StateMapCount() const { return m_mapCount; }
  // The packed3 id of a source state, or all ones when it has none (yet).
  uint32_t MappedId(uint32_t id) const {
    return id < m_mapCount ? m_pStateMap[static_cast<size_t>(id) << m_mapShift] : FSTNoStateId;
  }
  // The sorted arcs kept for the conversion under way, none when not kept.
  const FSTPacked3SortedArcs* SortedArcs() const { return m_pSorted; }
  void SetMappedId(uint32_t id, uint32_t value) {
    if (id < m_mapCount) m_pStateMap[static_cast<size_t>(id) << m_mapShift] = value;
  }
  // While states are written, each map entry is followed by the state's row
  // in the target table (all ones: none), so that choosing an arc's target
  // reads one place.
  uint32_t TargetRowOf(uint32_t id) const {
    return m_mapShift != 0 && id < m_rowCount ? m_pStateMap[2 * static_cast<size_t>(id) + 1] : FSTNoStateId;
  }
  void SetTargetRow(uint32_t id, uint32_t row) {
    if (m_mapShift != 0 && id < m_rowCount) m_pStateMap[2 * static_cast<size_t>(id) + 1] = row;
  }
  // Hints for the arc targets of a kept state written soon: their map
  // entries (ahead), then the target table entries of the targets that have
  // a row (`rows`, nearer: the map entries are at hand by then).
  void PrefetchTargets(const FSTPacked3SortedArcs::State* state, dpmemblock* candidates, bool rows) const {
    if (state == nullptr || m_mapShift == 0) return;
    for (uint32_t i = 0; i < state->count; ++i) {
      const uint32_t t = state->arcs[i].target;
      if (t >= m_mapCount) continue;
      if (!rows) {
        FSTPacked3_Prefetch(m_pStateMap + 2 * static_cast<size_t>(t));
        continue;
      }
      const uint32_t row = m_pStateMap[2 * static_cast<size_t>(t) + 1];
      if (row < dpmemblock_GetElementCount(candidates)) FSTPacked3_Prefetch(dpmemblock_ElementAt(candidates, row));
    }
  }

 private:
  Error AddParameter(uint32_t id, uint32_t value);
  // Ends the interleaving of map entries and target rows: the map becomes one word per id.
  Error CompactStateMap();
  Error MakeWriter(FST* fst, const FSTPacked3Statistics& stats, FSTPacked3TableRecord* const* tables,
                   FSTPacked3RunTable* runs, dpmemblock* candidates,
                   FSTPacked3FormatWriter** out);
  Error ConvertWithWriter(FST* fst, FSTPacked3DfsContext* context, FSTPacked3ChainInfo* chains,
                          dpmemblock* candidates, FSTPacked3FormatWriter* writer,
                          FSTPacked3Managed* managed, FSTPacked3SortedArcs* sorted);
  Error WriteChain(FST* fst, uint32_t head, uint32_t length, FSTPacked3FormatWriter* writer, dpmemblock* forward,
                   uint32_t* lastWritten, uint32_t* firstId);
  Error ChooseTargetTable(FSTPacked3DfsContext* context, dpmemblock* candidates, FSTPacked3FormatWriter* writer);
  Error WriteTablesSection(FSTPacked3TableRecord* const* tables, uint32_t nbrTables, FSTPacked3RunTable* runs,
                           dpmemblock* candidates);
  Error WriteRunTable(FSTPacked3RunTable* runs);

  struct Parameter {
    uint32_t id;
    uint32_t value;
  };
  Parameter* m_pParams = nullptr;
  uint32_t m_nbrParams = 0;
  uint32_t m_paramCapacity = 0;
  uint32_t* m_pStateMap = nullptr;
  uint32_t m_mapCount = 0;
  // 1 while map entries and target rows are interleaved, else 0.
  uint32_t m_mapShift = 0;
  // Entries that hold a target row (one more than map entries).
  uint32_t m_rowCount = 0;
  const FSTPacked3SortedArcs* m_pSorted = nullptr;
  uint32_t m_format = FSTPacked3FormatAutomatic;
  uint32_t m_maxStateId = FSTNoStateId;
  uint32_t m_nbrStates = 0;
};

}  // namespace orvex

#endif
