// The grammar compiler: a delayed FST (class 9, transducer) that turns a
// word grammar into the search network of HMM labels that the FST decoders
// walk. Each grammar state is expanded on demand through a transcription
// table (or a transcription store): the words leaving it become a tree of
// HMM-label arcs that shares common prefixes, and the rest of a
// transcription, once it shares nothing more inside its grammar state,
// becomes a chain of states shared with every other path that reaches the
// same target with the same remaining labels.
//
// Three kinds of compiled state exist, each one record of the state hash
// (its index is the state id):
//   boundary state of grammar state s     the point between words at s;
//   prefix state (s, arcs f..e-1, level L) the arcs of s's sorted expansion
//                                          that share their first L labels;
//   transcription state (labels, target)   the remaining labels r1..rm of one
//                                          transcription on its way to t.
// Along a path, each word puts its grammar weight and output label on the
// one HMM arc where its path leaves the shared prefix (the arc of its last
// label when it is a prefix of another word), and the word transition
// penalty on its first arc (or the shared first arc of its group). Arcs of
// a state come in the sorted order of the transcriptions: their input
// labels, read as unsigned 16-bit values, do not decrease, except for the
// self-loop of a tagged boundary state, which comes last.
//
// A transcription state keeps the owner's index of its transcription (word
// id, or entry index and alternative), not a pointer, so records are the
// same on every target; the owner must announce every change of its table
// with UpdateTranscriptions(2), which forgets all compiled states.
#ifndef ORVEX_GRAMMAR_COMPILER_FST_COMPILER_H
#define ORVEX_GRAMMAR_COMPILER_FST_COMPILER_H

#include <cstdint>

#include "fst/fst.h"
#include "fst/fst_state.h"
#include "grammar/compiler/fst_transcriptions.h"

namespace orvex {

// Grammar state ids the compiler accepts: 28 bits.
constexpr uint32_t FSTCompilerMaxGrammarStateId = 0x0FFFFFFFu;
// Cache sizes of the two kinds of owner.
constexpr uint32_t FSTCompilerTableCacheSize = 2;
constexpr uint32_t FSTCompilerStoreCacheSize = 50;
// Size of the stored bound record: header, max state id, max branch factor.
constexpr uint32_t FSTCompilerBoundRecordSize = 28;
// The transcription id of the two constant transcriptions below.
constexpr uint32_t FSTCompilerNoTranscriptionId = 0xFFFFFFFFu;

// Given to epsilon-input arcs (no label) and to arcs whose word has no
// transcription (one label 0xFFFF, which becomes the invalid label -1), in
// the layout of FSTCompilerTranscription: the count, then the labels.
extern const uint16_t s_epsilonHmmId[1];
extern const uint16_t s_invalidHmmId[2];
inline const FSTCompilerTranscription* FSTCompiler_EpsilonTranscription() {
  return reinterpret_cast<const FSTCompilerTranscription*>(s_epsilonHmmId);
}
inline const FSTCompilerTranscription* FSTCompiler_InvalidTranscription() {
  return reinterpret_cast<const FSTCompilerTranscription*>(s_invalidHmmId);
}

// Where the transcriptions of a compiler come from: exactly one is set.
struct FSTCompilerTranscriptionSource {
  FSTTranscriptions* table = nullptr;
  FSTTranscriptions2* store = nullptr;
  // The transcription an id names (slot, or entry and alternative); null
  // when it names none.
  const FSTCompilerTranscription* Find(uint32_t id, uint32_t alternative) const;
};

// One arc of a grammar state as the compiler sees it. id and alternative
// name the transcription in its owner; order is the arc's place in the
// grammar state, which settles ties between equal transcriptions so that a
// re-expanded grammar state sorts the same way.
struct FSTCompilerArc {
  const FSTCompilerTranscription* transcription;
  uint32_t target;
  int32_t output;
  FSTWeight weight;
  uint32_t id;
  uint32_t alternative;
  uint32_t order;
};

// Label by label from the first, unsigned; a proper prefix first.
int FSTCompilerTranscription_Compare(const FSTCompilerTranscription* a, const FSTCompilerTranscription* b);
// The transcription order, then the arcs' order in the grammar state.
int FSTCompilerArc_Less(const void* a, const void* b);

// One record of the state hash, packed to 18 bytes. A boundary state has
// first = s, rangeEnd -1, start 0, level 0; a prefix state first = s,
// rangeEnd e, start f, level L >= 1; a transcription state first = the
// transcription id, rangeEnd its alternative, startOrTarget ~t (negative),
// level m, the number of remaining labels (the last m of the transcription).
#pragma pack(push, 1)
struct FSTCompilerStateRecord {
  int32_t next;
  uint32_t first;
  int32_t rangeEnd;
  int32_t startOrTarget;
  uint16_t level;
  bool IsTranscriptionState() const { return startOrTarget < 0; }
  bool IsBoundaryState() const { return startOrTarget >= 0 && rangeEnd == -1 && level == 0; }
};
#pragma pack(pop)
static_assert(sizeof(FSTCompilerStateRecord) == 18, "compiler records are packed");

// Gives every compiled state a stable id: the index of its record.
class FSTCompilerStateHash : public Object {
 public:
  static constexpr uint32_t kInitialBuckets = 16;

  explicit FSTCompilerStateHash(OOCAllocator* heap) : m_pHeap(heap) {}
  ~FSTCompilerStateHash() override;
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FSTCompilerStateHash** out);

  void SetSource(const FSTCompilerTranscriptionSource& source) { m_source = source; }

  // Boundary or prefix state of grammar state s: the id of an equal record,
  // or a new one. A new id above limit is refused (the bound a decoder sized
  // its tables by).
  Error InsertState(uint32_t s, int32_t start, int32_t rangeEnd, uint16_t level, uint32_t limit,
                    uint32_t* id);
  // Transcription state of the labels r1..rm (labels points at r1 inside
  // the transcription that id and alternative name) with target t.
  Error InsertTranscription(uint32_t transId, uint32_t alternative, const uint16_t* labels, uint16_t m,
                            uint32_t target, uint32_t limit, uint32_t* id);
  // The id of an equal boundary or prefix record, or -1.
  uint32_t GetStateId(uint32_t s, int32_t start, int32_t rangeEnd, uint16_t level) const;
  // A copy of the record, valid until the next call.
  const FSTCompilerStateRecord* BorrowState(uint32_t id);
  // The remaining labels of a transcription record.
  const uint16_t* RecordLabels(const FSTCompilerStateRecord& r) const;

  bool IsValidStateId(uint32_t id) const { return id < m_recordCount; }
  uint32_t GetMaxNbrStates() const { return m_recordCount; }
  uint32_t GetUsedMemory() const { return 4 * m_bucketCapacity + 18 * m_recordCapacity; }
  void Clear();

 private:
  uint32_t HashOf(const FSTCompilerStateRecord& r) const;
  Error Insert(const FSTCompilerStateRecord& key, const uint16_t* labels, uint32_t hash, uint32_t limit,
               uint32_t* id);
  Error Rehash();

  OOCAllocator* m_pHeap;
  FSTCompilerTranscriptionSource m_source;
  uint32_t m_bucketCapacity = 0;
  uint32_t m_bucketCount = 0;
  int32_t* m_pBuckets = nullptr;
  uint32_t m_recordCapacity = 0;
  uint32_t m_recordCount = 0;
  FSTCompilerStateRecord* m_pRecords = nullptr;
  FSTCompilerStateRecord m_view{};
};

// Keeps the sorted expansions of recently used grammar states, most
// recently returned first. A maximum of 0 means no limit.
class FSTGrammarStateCache : public Object {
 public:
  struct Node {
    Node* prev;
    Node* next;
    uint32_t word;  // grammar state id in bits 0-27, use count in bits 28-31
    uint32_t nbrArcs;
    FSTCompilerArc* arcs;
    uint32_t GrammarState() const { return word & FSTCompilerMaxGrammarStateId; }
    uint32_t UseCount() const { return word >> 28; }
  };

  FSTGrammarStateCache(OOCAllocator* heap, uint32_t maximum, FST* grammar,
                       const FSTCompilerTranscriptionSource& source);
  ~FSTGrammarStateCache() override;
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, uint32_t maximum, FST* grammar,
                      FSTTranscriptions* table, FSTGrammarStateCache** out);
  static Error Create2(OOCAllocator& mem, OOCAllocator& heap, uint32_t maximum, FST* grammar,
                       FSTTranscriptions2* store, FSTGrammarStateCache** out);

  // Every fetch is paired with one return; a state may be fetched at most
  // 15 times before it is returned.
  Error FetchState(uint32_t s, Node** out);
  void ReturnState(Node* node);
  // Reads another table or store (takes a reference, releases the old one)
  // and forgets every expansion.
  void SetSource(const FSTCompilerTranscriptionSource& source);
  void Clear();
  uint32_t GetUsedMemory() const;
  uint32_t CachedCount() const { return m_count; }
  uint32_t Maximum() const { return m_maximum; }

 private:
  Error Expand(uint32_t s, Node* node);
  void Unlink(Node* n);
  void PushFront(Node* n);

  OOCAllocator* m_pHeap;
  Node m_head{};  // sentinels: m_head.next is the most recent
  Node m_tail{};
  uint32_t m_count = 0;
  uint32_t m_maximum;
  FST* m_pGrammar;
  FSTCompilerTranscriptionSource m_source;
  Node* m_pFree = nullptr;
};

class FSTCompiler : public FST {
 public:
  FSTCompiler(OOCAllocator* mem, OOCAllocator* heap, FST* grammar, FSTWeight wordTransitionPenalty);
  ~FSTCompiler() override;

  // Over a table, with a cache of 2 grammar states; takes references on the
  // grammar and the table.
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FST* grammar, FSTTranscriptions* table,
                      FSTWeight wordTransitionPenalty, FSTCompiler** out);
  // Over a store, with a cache of 50: the grammar's input labels are entry
  // indexes, and its epsilon arcs are dropped.
  static Error Create2(OOCAllocator& mem, OOCAllocator& heap, FST* grammar, FSTTranscriptions2* store,
                       FSTWeight wordTransitionPenalty, FSTCompiler** out);

  // The boundary state of the grammar's initial state (0 on a fresh or
  // cleared compiler).
  Error GetInitialStateId(uint32_t* id) override;
  Error GetStateFlags(uint32_t id, uint32_t* flags) override;
  Error GetFinalStateWeight(uint32_t id, FSTWeight* weight) override;
  // Upper bound of the state ids; runs the counting pass when unknown.
  Error GetMaxStateId(uint32_t* id) override;
  FSTMemoryInfo GetMemoryInfo() override;
  // Grammar state id to its boundary state, -1 when not created.
  uint32_t GetMappedStateId(uint32_t id) override;
  // Forgets every state and creates the initial one again (id 0); the
  // cache and the bounds stay.
  Error Reset() override;
  Error FetchState(uint32_t id, uint32_t query, FSTState** state) override;
  Error SetStatePool(FSTStatePool* pool) override;
  // Upper bound of the arcs of one state; runs the counting pass when unknown.
  Error GetMaxBranchFactor(uint32_t* count) override;

  // After every change of the table or store (also with the very object the
  // compiler holds): every state, expansion and bound is forgotten.
  Error UpdateTranscriptions(FSTTranscriptions* table);
  Error UpdateTranscriptions2(FSTTranscriptions2* store);
  // Rebuilds the cache with a new maximum (0: no limit) and forgets as above.
  Error SetGrammarStateCacheSize(uint32_t maximum);

  // The 28-byte bound record: header, max state id, max branch factor, as
  // they stand (the counting pass is not run). A null buffer asks the size.
  Error DumpMaxStateId(uint8_t* buffer, uint32_t* size) const;
  // Takes the bounds from a record written for a compiler: class 9, type 2.
  // A missing word leaves that bound as it was.
  Error ReadMaxStateIdFromBuffer(const uint8_t* buffer, uint32_t size);

  // 0 (the default): boundary states of tagged grammar states get a self-loop.
  void SetTagLoopSwitch(uint8_t value) { m_tagLoop = value; }
  uint8_t TagLoopSwitch() const { return m_tagLoop; }
  FSTWeight WordTransitionPenalty() const { return m_wtp; }
  FST* Grammar() const { return m_pGrammar; }
  FSTTranscriptions* Table() const { return m_source.table; }
  FSTTranscriptions2* Store() const { return m_source.store; }
  // The bounds as they stand (FSTNoStateId while not computed).
  uint32_t KnownMaxStateId() const { return m_maxStateId; }
  uint32_t KnownMaxBranchFactor() const { return m_maxBranch; }
  // Number of states created so far.
  uint32_t StateCount() const { return m_pHash->GetMaxNbrStates(); }

 private:
  Error Init(FSTTranscriptions* table, FSTTranscriptions2* store, uint32_t cacheSize);
  Error ComputeMaxStateId();
  void InternalReset();
  Error SwitchSource(FSTTranscriptions* table, FSTTranscriptions2* store);
  Error GrammarStateInfo(uint32_t s, uint32_t* flags, FSTWeight* weight);
  Error BuildBoundaryOrPrefix(const FSTCompilerStateRecord& r, uint32_t id, uint32_t flags, FSTState* st);
  Error AddArc(FSTState* st, uint32_t target, int32_t input, int32_t output, FSTWeight weight);

  FST* m_pGrammar;
  FSTCompilerTranscriptionSource m_source;
  FSTWeight m_wtp;
  FSTCompilerStateHash* m_pHash = nullptr;
  FSTGrammarStateCache* m_pCache = nullptr;
  uint8_t m_tagLoop = 0;
  uint32_t m_maxStateId = FSTNoStateId;
  uint32_t m_maxBranch = FSTNoStateId;
};

// Upper bounds of a compiler's state ids and branching, counted by walking
// the whole grammar once (see fst_compiler_count.cpp).
Error FSTCompiler_ComputeBounds(OOCAllocator& heap, FST* grammar, const FSTCompilerTranscriptionSource& source,
                                uint8_t tagLoop, uint32_t* maxStateId, uint32_t* maxBranch);

}  // namespace orvex

#endif
