// The packed3 writer side: the statistics traversal and chain detection run
// over a source FST before anything is written, the table records that the
// format writers fill, the managed-chain collector that writes the MSTA
// section, the format writer interface with the DUMMY writer, and
// FSTPacked3Builder, which runs one conversion: statistics, format choice,
// state records, MSTA, TBLS, PARM, header patch. Besides the buffer the
// builder yields a map from source state ids to packed3 ids.
#ifndef ORVEX_FST_PACKED3_FST_PACKED3_BUILDER_H
#define ORVEX_FST_PACKED3_FST_PACKED3_BUILDER_H

#include <cstdint>

#include "component/pools/dpmemblock.h"
#include "fst/fst.h"
#include "fst/fst_buffer_builder.h"
#include "fst/fst_state.h"
#include "fst/fst_traverse.h"
#include "fst/packed3/fst_packed3.h"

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
};

// Depth-first traversal gathering the statistics, the in-degree of every
// state (bits 30 to 0) and the order in which states finish.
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

  const FSTPacked3Statistics& Statistics() const { return m_stats; }
  dpmemblock* FinishOrder() const { return m_pFinishOrder; }
  dpmemblock* InDegrees() const { return m_pInDegrees; }

 private:
  FSTPacked3Statistics m_stats;
  dpmemblock* m_pFinishOrder = nullptr;
  dpmemblock* m_pInDegrees = nullptr;
};

// Chains: runs of states with one plain arc (output epsilon, weight 0, no
// flags), each the target of the previous one's arc; and sets of chains
// with equal input-label sequences, from which managed chains are made.
class FSTPacked3ChainInfo : public Object {
 public:
  FSTPacked3ChainInfo(OOCAllocator& heap, FST* fst) : m_pHeap(&heap), m_pFst(fst) {}
  ~FSTPacked3ChainInfo() override;
  // maxStateId all ones: asked from the source.
  Error Init(uint32_t maxStateId);
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FST* fst, uint32_t maxStateId,
                      FSTPacked3ChainInfo** out);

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

 private:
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
  Error ClaimChains(Candidate* pairs, uint32_t n);
  Error FindEquivalentChains(Candidate* pairs, uint32_t n);
  Error AppendToSet(uint32_t k, uint32_t head);

  OOCAllocator* m_pHeap;
  FST* m_pFst;
  uint32_t m_maxStateId = 0;
  uint32_t* m_pHead = nullptr;
  uint16_t* m_pLength = nullptr;
  uint32_t* m_pSetOf = nullptr;
  Set* m_pSets = nullptr;
  uint32_t m_nbrSets = 0;
  uint32_t m_setCapacity = 0;
};

// Rows of a label table (types 1 to 5) of one conversion, found by hash.
struct FSTPacked3LabelRow {
  uint32_t next;
  int32_t input;
  int32_t output;
  FSTWeight weight;
  uint32_t useCount;
};

class FSTPacked3TableRecord {
 public:
  explicit FSTPacked3TableRecord(uint32_t type) : m_type(type) {}
  ~FSTPacked3TableRecord();
  Error Init(OOCAllocator& heap);

  uint32_t Type() const { return m_type; }
  uint32_t NbrRows() const { return dpmemblock_GetElementCount(m_pRows); }
  FSTPacked3LabelRow* Row(uint32_t i) const { return static_cast<FSTPacked3LabelRow*>(dpmemblock_ElementAt(m_pRows, i)); }
  // The row of (input, output, weight), appended with use count 0 when missing.
  Error FindOrAdd(int32_t input, int32_t output, FSTWeight weight, uint32_t* row);

 private:
  uint32_t Hash(int32_t input, int32_t output, FSTWeight weight) const;
  Error Rehash(uint32_t buckets);

  uint32_t m_type;
  OOCAllocator* m_pHeap = nullptr;
  uint32_t* m_pBuckets = nullptr;
  uint32_t m_nbrBuckets = 0;
  dpmemblock* m_pRows = nullptr;
};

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
  virtual Error GetChainCost(uint32_t head, uint32_t nbrStates, uint32_t exit, uint32_t* bytes) = 0;
  virtual Error WriteChainState(FSTState* state, bool last, dpmemblock* forward, uint32_t* id) = 0;
  virtual Error WriteNonChainState(FSTState* state, dpmemblock* forward, uint32_t* id) = 0;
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
  // Writes 0xAB until the position is a multiple of 4.
  Error Align();
  // The state map: one entry per source id up to the largest one met.
  uint32_t* StateMap() const { return m_pStateMap; }
  uint32_t StateMapCount() const { return m_mapCount; }
  // The packed3 id of a source state, or all ones when it has none (yet).
  uint32_t MappedId(uint32_t id) const { return id < m_mapCount ? m_pStateMap[id] : FSTNoStateId; }
  void SetMappedId(uint32_t id, uint32_t value) {
    if (id < m_mapCount) m_pStateMap[id] = value;
  }

 private:
  Error AddParameter(uint32_t id, uint32_t value);
  Error MakeWriter(FST* fst, const FSTPacked3Statistics& stats, FSTPacked3TableRecord* const* tables,
                   FSTPacked3FormatWriter** out);
  Error ConvertWithWriter(FST* fst, FSTPacked3DfsContext* context, FSTPacked3ChainInfo* chains,
                          dpmemblock* candidates, dpmemblock* targetIndex, FSTPacked3FormatWriter* writer,
                          FSTPacked3Managed* managed);
  Error WriteChain(FST* fst, uint32_t head, uint32_t length, FSTPacked3FormatWriter* writer, dpmemblock* forward,
                   uint32_t* lastWritten, uint32_t* firstId);
  Error ChooseTargetTable(FSTPacked3DfsContext* context, dpmemblock* candidates, dpmemblock* targetIndex,
                          FSTPacked3FormatWriter* writer);
  Error WriteTablesSection(FSTPacked3TableRecord* const* tables, uint32_t nbrTables, dpmemblock* candidates);

  struct Parameter {
    uint32_t id;
    uint32_t value;
  };
  Parameter* m_pParams = nullptr;
  uint32_t m_nbrParams = 0;
  uint32_t m_paramCapacity = 0;
  uint32_t* m_pStateMap = nullptr;
  uint32_t m_mapCount = 0;
  uint32_t m_format = FSTPacked3FormatAutomatic;
  uint32_t m_maxStateId = FSTNoStateId;
  uint32_t m_nbrStates = 0;
};

}  // namespace orvex

#endif
