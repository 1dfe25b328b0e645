// FSTSyntax: the editable syntax transducer of the grammar tools (FST class
// 10, type 2). It holds label sequences that run from one of a fixed set of
// base states to a base state. Each base state owns the sub-graph of the
// sequences that start at it, with a prefix hash (sequences share common
// prefixes) and a suffix hash (identical linear tails are stored once).
//
// Calling order for a tool:
//   Create(n base states, initial state);
//   SetBaseStateFlags(n - 1, FSTFlagStateIsFinal) for the grammar's end;
//   AddSequence / RemoveSequences / FillOutStateSequence;
//   Squeeze() (global state ids are valid only after it);
//   read it as an FST, or FillBuffer (size call, then fill call);
//   Release() through the reference count.
// Edits after Squeeze need another Squeeze before the FST is read again.
//
// Numbering: base states are 0 .. n-1. The internal state with local id
// l >= 1 of base state b has the global id first(b) + l - 1, first(0) = n,
// first(b) = first(b-1) + (state count of b-1) - 1. Inside a record, an arc
// target above 0 is a local internal state, a target of 0 or below is base
// state -target. The last base state is the grammar's final state: an
// internal state with its final flag stands for an arc into it.
//
// Stored form (all words little-endian u32): the 20-byte header (class 10,
// type 2), initial state id, largest state id, n, then per base state:
// A and A arcs (next, target, input, output, weight), S and S states (first
// arc, final bit and reference count), P, PB and P prefix entries (source,
// arc, longest remaining length), Q, QB and Q suffix entries (state), the
// base-state flags and the first global id. Free hash entries are not
// stored. With two base states the buffer is also the legacy syntax buffer
// that FSTIncrementalMinimization::CreateFromBuffer reads.
#ifndef ORVEX_GRAMMAR_TOOLS_FST_SYNTAX_H
#define ORVEX_GRAMMAR_TOOLS_FST_SYNTAX_H

#include <cstdint>

#include "component/pools/dpmemblock.h"
#include "fst/fst.h"
#include "fst/fst_state.h"
#include "fst/minimize/fst_incremental_minimization.h"
#include "platform/stream/random_reader.h"

namespace orvex {

// Labels and weight a deleted arc gets.
constexpr int32_t FSTSyntaxInvalidLabel = -1;

class FSTSyntax : public FST {
 public:
  struct ArcRecord {
    uint32_t next;
    uint32_t target;  // signed: > 0 internal local id, <= 0 base state -target
    int32_t input;
    int32_t output;
    FSTWeight weight;
  };
  struct StateRecord {
    uint32_t firstArc;
    uint32_t flags;  // bit 31 final, bits 0-30 reference count
  };
  struct PrefixEntry {
    uint32_t chain;
    uint32_t source;
    uint32_t arc;
    uint32_t longest;
  };
  struct SuffixEntry {
    uint32_t chain;
    uint32_t state;
  };
  struct BaseState {
    dpmemblock* arcs;
    dpmemblock* states;
    dpmemblock* prefixBuckets;
    dpmemblock* prefixEntries;
    uint32_t prefixFree;
    dpmemblock* suffixBuckets;
    dpmemblock* suffixEntries;
    uint32_t suffixFree;
    uint32_t flags;
    uint32_t firstId;
    uint32_t exact;
  };

  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  static constexpr uint32_t kFinalBit = 0x80000000u;
  static constexpr uint32_t kCountMask = 0x7FFFFFFFu;
  static constexpr uint32_t kElementsPerBlock = 65536;
  static constexpr uint32_t kInitialBuckets = 13;

  FSTSyntax(OOCAllocator* mem, OOCAllocator* heap);
  ~FSTSyntax() override;

  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool, uint32_t nbrBase,
                      uint32_t initial, FSTSyntax** out);
  // From a stored buffer, which is only read.
  static Error CreateFromBuffer(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool,
                                const uint8_t* buffer, uint32_t size, FSTSyntax** out);
  // From the stored form behind a reader, from offset 0; refuses exactly
  // what the buffer reader refuses.
  static Error CreateFromStream(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool,
                                RandomReader* reader, FSTSyntax** out);

  // Stores the flag word of a base state (bit 31 makes it final).
  Error SetBaseStateFlags(uint32_t base, uint32_t flags);
  // Recomputes the first global ids and the largest state id.
  void Squeeze();

  // Adds the sequence of n elements from base state b to base state t.
  Error AddSequence(uint32_t b, uint32_t t, const FSTSequenceElement* elements, uint32_t n);
  // Removes the sequences from b that match a pattern of n positions. The
  // alternatives of position 0 are vector[0 .. offsets[1]), of position k
  // vector[offsets[k] .. offsets[k+1]) and of the last one up to vectorSize.
  // exact != 0: whole sequences from b to t; 0: the pattern anywhere in b's
  // sub-graph with all that follows it. *count grows by the removed
  // sequences; *list (heap array: word 0 the number of labels that follow,
  // or none) gets the n input labels of each removed match appended.
  Error RemoveSequences(uint32_t b, uint32_t t, const FSTSequenceElement* vector,
                        uint32_t vectorSize, const uint32_t* offsets, uint32_t n, uint32_t exact,
                        uint32_t* count, uint32_t** list);
  // states[k] = global id after element k along the sequence; *found = 1
  // when a complete path to t exists (found may be null).
  Error FillOutStateSequence(uint32_t b, uint32_t t, const FSTSequenceElement* elements, uint32_t n,
                             uint32_t* states, uint32_t* found);

  Error GetInitialStateId(uint32_t* id) override;
  Error GetStateFlags(uint32_t id, uint32_t* flags) override;
  Error GetFinalStateWeight(uint32_t id, FSTWeight* weight) override;
  Error GetMaxStateId(uint32_t* id) override;
  Error FillBuffer(uint8_t* buffer, uint32_t* size) override;
  FSTMemoryInfo GetMemoryInfo() override;
  Error FetchState(uint32_t id, uint32_t query, FSTState** state) override;

  // Inspection, for tests.
  uint32_t BaseStateCount() const { return m_nbrBase; }
  const BaseState& Record(uint32_t b) const { return m_pBase[b]; }
  const ArcRecord& Arc(uint32_t b, uint32_t a) const { return *ArcAt(m_pBase[b], a); }
  const StateRecord& State(uint32_t b, uint32_t s) const { return *StateAt(m_pBase[b], s); }
  static bool EntryIsFree(uint32_t chain) { return ((chain + 1) & kFreeMarker) != 0; }

 private:
  static constexpr uint32_t kFreeMarker = 0x40000000u;

  Error Init(FSTStatePool* pool, uint32_t nbrBase, uint32_t initial);
  Error InitRecord(BaseState& r);
  Error InitFromBuffer(FSTStatePool* pool, const uint8_t* buffer, uint32_t size);
  Error ReadRecord(BaseState& r, class FSTStoredCursor& in);

  static ArcRecord* ArcAt(const BaseState& r, uint32_t a) {
    return static_cast<ArcRecord*>(dpmemblock_ElementAt(r.arcs, a));
  }
  static StateRecord* StateAt(const BaseState& r, uint32_t s) {
    return static_cast<StateRecord*>(dpmemblock_ElementAt(r.states, s));
  }
  static PrefixEntry* PrefixAt(const BaseState& r, uint32_t e) {
    return static_cast<PrefixEntry*>(dpmemblock_ElementAt(r.prefixEntries, e));
  }
  static SuffixEntry* SuffixAt(const BaseState& r, uint32_t e) {
    return static_cast<SuffixEntry*>(dpmemblock_ElementAt(r.suffixEntries, e));
  }
  static uint32_t* BucketAt(const dpmemblock* buckets, uint32_t i) {
    return static_cast<uint32_t*>(dpmemblock_ElementAt(buckets, i));
  }
  static bool Internal(uint32_t target) { return static_cast<int32_t>(target) > 0; }
  static uint32_t Count(const BaseState& r, uint32_t s) { return StateAt(r, s)->flags & kCountMask; }
  static bool SameLabels(const ArcRecord& a, const ArcRecord& b) {
    return a.input == b.input && a.output == b.output && a.weight == b.weight;
  }
  static bool SameLabels(const ArcRecord& a, const FSTSequenceElement& e) {
    return a.input == e.input && a.output == e.output && a.weight == e.weight;
  }
  static uint32_t ArcCountOf(const BaseState& r, uint32_t s);
  uint32_t GlobalOf(uint32_t b, uint32_t target) const;
  bool FindBaseState(uint32_t id, uint32_t* b, uint32_t* local) const;

  // Hashes.
  static uint32_t PrefixHash(const BaseState& r, uint32_t source, const ArcRecord& a);
  static uint32_t SuffixHash(const BaseState& r, uint32_t s);
  static bool SuffixEqual(const BaseState& r, uint32_t x, uint32_t y);
  static Error GrowBuckets(dpmemblock* buckets, uint32_t count);
  static void Rebucket(BaseState& r, bool prefix);
  Error InsertPrefix(BaseState& r, uint32_t source, uint32_t arc, uint32_t longest);
  Error InsertSuffix(BaseState& r, uint32_t state);
  Error NewEntry(BaseState& r, bool prefix, uint32_t bucket, uint32_t* id);
  static void Unlink(BaseState& r, bool prefix, uint32_t bucket, uint32_t id);
  // First prefix entry equal to (source, scratch labels) in the current mode.
  static uint32_t FindPrefix(const BaseState& r, uint32_t source);
  static uint32_t FindPrefixOf(BaseState& r, uint32_t source, const ArcRecord& labels);
  static uint32_t FindSuffix(const BaseState& r, uint32_t state);
  static void UnhashPrefix(BaseState& r, uint32_t source, const ArcRecord& labels);
  static uint32_t OwnSuffixEntry(const BaseState& r, uint32_t state);
  static void UnhashSuffix(BaseState& r, uint32_t state);
  static void SetExactMatchMode(BaseState& r, uint32_t mode);
  static void SetScratch(BaseState& r, const FSTSequenceElement& e);

  // Editing steps.
  static Error NewArc(BaseState& r, uint32_t next, uint32_t target, const FSTSequenceElement& e,
                      uint32_t* id);
  static Error NewState(BaseState& r, uint32_t firstArc, uint32_t flags, uint32_t* id);
  Error Append(BaseState& r, uint32_t cur, const FSTSequenceElement* el, uint32_t j0, uint32_t n,
               uint32_t t);
  Error ShareTail(BaseState& r, uint32_t F, uint32_t S, uint32_t fromDepth, uint32_t m,
                  uint32_t* kept);
  Error AddWalk(BaseState& r, uint32_t t, const FSTSequenceElement* el, uint32_t n, uint32_t* path);
  // Unregisters the linear-tail states path[top], path[top-1], ... (at most c).
  void ClearObsoleteSuffixes(BaseState& r, uint32_t c, const uint32_t* path, uint32_t top);
  Error BreakOutArc(BaseState& r, uint32_t* cur, uint32_t i, uint32_t a,
                    const FSTSequenceElement* el, uint32_t n, uint32_t t, const uint32_t* path);
  Error RemovePath(BaseState& r, uint32_t t, const uint32_t* path, uint32_t n, uint32_t exact,
                   uint32_t* count, uint32_t** list);

  uint32_t m_nbrBase = 0;
  BaseState* m_pBase = nullptr;
  uint32_t m_initial = 0;
  uint32_t m_maxId = 0;
};

}  // namespace orvex

#endif
