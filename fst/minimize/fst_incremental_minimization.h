// FSTIncrementalMinimization: an acyclic transducer grown one label sequence
// at a time and kept compact while it grows. It is deterministic on
// (input, output, weight) triples, so sequences share their prefixes, and it
// registers chain states (one path of single-arc states to the final sink) so
// that equal tails are stored once. Sequences can be removed again, exactly
// or as infixes; garbage collection drops what removals leave and renumbers
// the tables densely. The automaton stores itself as a class-33 buffer
// holding its hashes too, so a loaded one grows and shrinks like the one
// that was stored; the reader also accepts the legacy class-10 layout.
//
// Every table is an element pool of 65536-element blocks addressed by id:
// records never move while the tables grow. State 0 is the initial state,
// state 1 the final sink (final, no arcs, in-degree never counted), arc 0 the
// scratch arc that lookups copy the element they look for into.
#ifndef ORVEX_FST_MINIMIZE_FST_INCREMENTAL_MINIMIZATION_H
#define ORVEX_FST_MINIMIZE_FST_INCREMENTAL_MINIMIZATION_H

#include <cstdint>

#include "component/pools/dpmemblock.h"
#include "fst/fst.h"
#include "fst/fst_state.h"

namespace orvex {

// One element of a sequence: three signed words, in this order.
struct FSTSequenceElement {
  int32_t input;
  int32_t output;
  FSTWeight weight;
};

// The three label fields of a deleted arc.
constexpr int32_t FSTIncrementalMinimizationInvalidLabel = -1;

class FSTIncrementalMinimization : public FST {
 public:
  // Arc record: next arc of the same state, target, labels and weight.
  struct ArcRecord {
    uint32_t next;
    uint32_t target;
    int32_t input;
    int32_t output;
    FSTWeight weight;
  };
  // State record: first arc, then final bit (31) and in-degree (30..0).
  struct StateRecord {
    uint32_t firstArc;
    uint32_t flags;
  };
  struct PrefixEntry {
    uint32_t chain;  // next entry of the bucket, or the free-list link
    uint32_t source;
    uint32_t arc;
    uint32_t longest;  // most elements any sequence added through the arc had left
  };
  struct SuffixEntry {
    uint32_t chain;
    uint32_t state;
  };

  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  static constexpr uint32_t kInitialState = 0;
  static constexpr uint32_t kFinalSink = 1;
  static constexpr uint32_t kFinalBit = 0x80000000u;
  static constexpr uint32_t kInDegreeMask = 0x7FFFFFFFu;
  static constexpr uint32_t kElementsPerBlock = 65536;
  static constexpr uint32_t kInitialBuckets = 13;
  static constexpr uint32_t kHashMultiplier = 2239;
  // Stored flags word: removal left deleted records / dead ends.
  static constexpr uint32_t kStoredGarbage = 1;
  static constexpr uint32_t kStoredDeadEnds = 2;

  FSTIncrementalMinimization(OOCAllocator* mem, OOCAllocator* heap);
  ~FSTIncrementalMinimization() override;

  // An empty automaton: states 0 and 1, the scratch arc, empty hashes.
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool,
                      FSTIncrementalMinimization** out);
  // An automaton read from a class-33 or class-10 buffer; the buffer is
  // copied and may be released after the call.
  static Error CreateFromBuffer(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool,
                                const uint8_t* buffer, uint32_t size,
                                FSTIncrementalMinimization** out);

  // Adds one sequence of n elements; n = 0 adds nothing.
  Error AddSequence(const FSTSequenceElement* elements, uint32_t n);
  // Bit 31 makes state 0 final (the empty sequence accepted); other bits are ignored.
  Error SetInitialStateFlags(uint32_t flags);
  // Walks a sequence from state 0: states[k] is the state after element k as
  // far as the walk gets; *accepted tells whether the whole sequence is.
  Error FillOutStateSequence(const FSTSequenceElement* elements, uint32_t n, uint32_t* states,
                             uint32_t* accepted);
  // Removes every sequence matching a pattern of L positions; position k
  // holds elements ends[k - 1] .. ends[k] - 1 (from 0 for k = 0). Exact 1:
  // whole sequences from state 0; exact 0: infixes anywhere, with all that
  // follows them. *count grows by the sequences removed; *labels (a list
  // from the heap: a count, then labels; may be none) is replaced by the
  // list extended with the input labels of every removed match.
  Error RemoveSequences(const FSTSequenceElement* elements, const uint32_t* ends, uint32_t L,
                        uint32_t exact, uint32_t* count, uint32_t** labels);
  // Removes arcs into dead ends (listing their input labels in a new *labels,
  // or none) when removal may have left some, then compacts every table when
  // removal left deleted records. With neither, nothing changes and *labels
  // is not written. A list written before a failed compaction stays the
  // caller's to free.
  Error GarbageCollection(uint32_t** labels);

  Error GetInitialStateId(uint32_t* id) override;
  Error GetStateFlags(uint32_t id, uint32_t* flags) override;
  Error GetFinalStateWeight(uint32_t id, FSTWeight* weight) override;
  Error GetMaxStateId(uint32_t* id) override;
  Error FillBuffer(uint8_t* buffer, uint32_t* size) override;
  FSTMemoryInfo GetMemoryInfo() override;
  Error FetchState(uint32_t id, uint32_t query, FSTState** state) override;

  // Read access to the tables, for inspection and tests.
  uint32_t ArcCount() const { return m_pArcs->elementCount; }
  uint32_t StateCount() const { return m_pStates->elementCount; }
  uint32_t PrefixEntryCount() const { return m_pPrefixEntries->elementCount; }
  uint32_t SuffixEntryCount() const { return m_pSuffixEntries->elementCount; }
  uint32_t PrefixBucketCount() const { return m_pPrefixBuckets->elementCount; }
  uint32_t SuffixBucketCount() const { return m_pSuffixBuckets->elementCount; }
  const ArcRecord& Arc(uint32_t id) const { return *ArcAt(id); }
  const StateRecord& State(uint32_t id) const { return *StateAt(id); }
  const PrefixEntry& Prefix(uint32_t id) const { return *PrefixAt(id); }
  const SuffixEntry& Suffix(uint32_t id) const { return *SuffixAt(id); }
  uint32_t PrefixBucket(uint32_t b) const { return *BucketAt(m_pPrefixBuckets, b); }
  uint32_t SuffixBucket(uint32_t b) const { return *BucketAt(m_pSuffixBuckets, b); }
  uint32_t ExactMatchMode() const { return m_exactMatch; }
  bool GarbageFlag() const { return m_garbage; }
  bool DeadEndsFlag() const { return m_deadEnds; }
  static bool EntryIsFree(uint32_t chain) { return ((chain + 1) & kFreeMarker) != 0; }
  // The bucket key of a live prefix entry in the current mode, and the
  // suffix key of a state (its first-arc path to the sink).
  uint32_t PrefixKeyOf(uint32_t entry) const;
  uint32_t SuffixKey(uint32_t state) const;
  bool SuffixEqual(uint32_t a, uint32_t b) const;

 private:
  static constexpr uint32_t kFreeMarker = 0x40000000u;

  Error Init(FSTStatePool* pool);
  Error MakePools();
  Error InitFromBuffer(FSTStatePool* pool, const uint8_t* buffer, uint32_t size);
  Error ReadTables(const uint8_t* buffer, uint32_t size, bool legacy);
  Error CheckLoaded() const;

  ArcRecord* ArcAt(uint32_t id) const {
    return static_cast<ArcRecord*>(dpmemblock_ElementAt(m_pArcs, id));
  }
  StateRecord* StateAt(uint32_t id) const {
    return static_cast<StateRecord*>(dpmemblock_ElementAt(m_pStates, id));
  }
  PrefixEntry* PrefixAt(uint32_t id) const {
    return static_cast<PrefixEntry*>(dpmemblock_ElementAt(m_pPrefixEntries, id));
  }
  SuffixEntry* SuffixAt(uint32_t id) const {
    return static_cast<SuffixEntry*>(dpmemblock_ElementAt(m_pSuffixEntries, id));
  }
  static uint32_t* BucketAt(const dpmemblock* buckets, uint32_t b) {
    return static_cast<uint32_t*>(dpmemblock_ElementAt(buckets, b));
  }
  uint32_t ArcCountOf(uint32_t state) const;
  uint32_t InDegree(uint32_t state) const { return StateAt(state)->flags & kInDegreeMask; }
  bool IsFinal(uint32_t state) const { return (StateAt(state)->flags & kFinalBit) != 0; }
  static bool SameLabels(const ArcRecord& a, const ArcRecord& b) {
    return a.input == b.input && a.output == b.output && a.weight == b.weight;
  }
  static bool SameLabels(const ArcRecord& a, const FSTSequenceElement& e) {
    return a.input == e.input && a.output == e.output && a.weight == e.weight;
  }
  void SetScratch(const FSTSequenceElement& e);

  static uint32_t ExactKey(uint32_t source, const ArcRecord& a);
  static uint32_t LabelKey(const ArcRecord& a);

  // Hash tables: inserting with growth and free-list reuse, unlinking.
  Error NewEntry(dpmemblock* entries, dpmemblock* buckets, uint32_t* freeHead, bool prefix,
                 uint32_t* id);
  Error GrowBuckets(dpmemblock* buckets, uint32_t count);
  void Rebucket(bool prefix);
  void UnlinkEntry(dpmemblock* entries, dpmemblock* buckets, uint32_t* freeHead, uint32_t id,
                   uint32_t bucket);
  Error InsertPrefix(uint32_t source, uint32_t arc, uint32_t longest);
  Error InsertSuffix(uint32_t state);
  // The live prefix entry of (source, scratch labels) in exact mode, or none.
  uint32_t FindPrefix(uint32_t source) const;
  uint32_t FindSuffix(uint32_t state) const;
  void UnhashPrefix(uint32_t source, uint32_t arc);
  void UnhashSuffixOf(uint32_t state);
  void SetExactMatchMode(uint32_t mode);
  void ClearSuffixes(uint32_t count, const uint32_t* path);
  bool FirstArcPathEquals(uint32_t state, const FSTSequenceElement* elements, uint32_t n) const;

  Error NewArc(uint32_t* id);
  Error NewState(uint32_t* id);
  Error BuildTail(uint32_t from, const FSTSequenceElement* elements, uint32_t m);
  Error CloneShared(uint32_t arc, uint32_t longest, uint32_t* clone);

  // Removal helpers (the pattern search keeps its own work stack).
  struct PathRecord {
    uint32_t state;
    uint32_t previous;
    uint32_t arc;
  };
  Error SearchFrom(const FSTSequenceElement* elements, const uint32_t* ends, uint32_t L,
                   uint32_t exact, uint32_t source, uint32_t arc, uint32_t* count,
                   uint32_t** labels);
  Error RemoveMatch(const PathRecord* path, uint32_t L, uint32_t exact, uint32_t* count,
                    uint32_t** labels);
  Error DeleteAfter(uint32_t start, uint32_t* c);
  // Marks an arc deleted (labels -1); compaction drops it.
  void DeleteArc(uint32_t arc);
  void UnlinkArc(uint32_t state, uint32_t arc);
  uint32_t PreviousArc(uint32_t state, uint32_t arc, bool* found) const;
  Error AppendLabels(uint32_t** labels, const PathRecord* path, uint32_t n);
  void UnregisterCutChains();
  Error RemoveDeadEnds(uint32_t** labels);
  Error Compact();

  dpmemblock* m_pArcs = nullptr;
  dpmemblock* m_pStates = nullptr;
  dpmemblock* m_pPrefixBuckets = nullptr;
  dpmemblock* m_pPrefixEntries = nullptr;
  uint32_t m_prefixFree = kNone;
  dpmemblock* m_pSuffixBuckets = nullptr;
  dpmemblock* m_pSuffixEntries = nullptr;
  uint32_t m_suffixFree = kNone;
  // Bucket counts read from a stored buffer. A table is loaded with the
  // buckets its entries need and grows from there by the same rule; it is
  // written with the larger of its own count and the stored one, so a
  // buffer written again keeps its bytes and a huge stored count costs no
  // memory until the entries need it.
  uint32_t m_storedPrefixBuckets = 0;
  uint32_t m_storedSuffixBuckets = 0;
  uint32_t m_exactMatch = 1;
  bool m_garbage = false;
  bool m_deadEnds = false;
};

}  // namespace orvex

#endif
