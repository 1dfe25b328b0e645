// The FST interface: a reference-counted weighted transducer that hands out
// decoded states (FSTState) on request, arcs and arc iterators, the query
// mask of FetchState, the memory report and the 20-byte "QFST" header that
// opens every stored FST buffer.
#ifndef ORVEX_FST_FST_H
#define ORVEX_FST_FST_H

#include <cstdint>

#include "platform/allocator.h"
#include "platform/error.h"
#include "platform/object.h"
#include "platform/stream/byte_order.h"

namespace orvex {

class FSTState;
class FSTStatePool;
class FSTArcIterator;

// Labels are signed; -2 marks an epsilon (no label), -1 an invalid label.
constexpr int32_t FSTEpsilonId = -2;
constexpr int32_t FSTInvalidLabelId = -1;

// Weights are signed 32-bit costs combined by minimum; 0 is free.
using FSTWeight = int32_t;
constexpr FSTWeight FSTWeightInfinite = 0x7FFFFFFF;

// State ids are unsigned; all bits set means no state.
constexpr uint32_t FSTNoStateId = 0xFFFFFFFFu;
// Stored formats keep flags in the top four bits of a state word.
constexpr uint32_t FSTMaxStoredStateId = 0x0FFFFFFFu;

// State flags, bits 31 to 28 of a flags word.
constexpr uint32_t FSTFlagStateIsFinal = 0x80000000u;
constexpr uint32_t FSTFlagStateIsTagged = 0x40000000u;
constexpr uint32_t FSTFlagStateHasEpsilon = 0x20000000u;
constexpr uint32_t FSTFlagStateIsStartNullWord = 0x10000000u;
constexpr uint32_t FSTStateFlagsMask = 0xF0000000u;

// Query mask of FetchState; several bits are alternatives.
constexpr uint32_t FSTQueryEpsilon = 1;
constexpr uint32_t FSTQueryNoEpsilon = 2;
constexpr uint32_t FSTQueryFinal = 4;
constexpr uint32_t FSTQueryAny = 8;

// FST types.
constexpr uint32_t FSTTypeUnknown = 0;
constexpr uint32_t FSTTypeAcceptor = 1;
constexpr uint32_t FSTTypeTransducer = 2;

// Property bits.
constexpr uint32_t FSTPropertyFlat = 1;

// Class ids of the concrete FST classes (stored in the header).
enum FSTClassId : uint32_t {
  FSTClassNone = 0,
  FSTClassInput = 1,
  FSTClassStatic = 2,
  FSTClassPacked = 3,
  FSTClassReplace = 4,
  FSTClassSort = 5,
  FSTClassNormalize = 6,
  FSTClassMapStates = 7,
  FSTClassUnion = 8,
  FSTClassCompiler = 9,
  FSTClassSyntax = 10,
  FSTClassMapLabels = 11,
  FSTClassPartial = 12,
  FSTClassCache = 13,
  FSTClassInject = 14,
  FSTClassStreamedPacked = 15,
  FSTClassPacked2 = 16,
  FSTClassStreamedPacked2 = 17,
  FSTClassStreamedStatic = 18,
  FSTClassLookAhead = 19,
  FSTClassSlm = 20,
  FSTClassCompact = 21,
  FSTClassStreamedCompact = 22,
  FSTClassLattice = 23,
  FSTClassXWord = 24,
  FSTClassPacked3 = 25,
  FSTClassStreamedPacked3 = 26,
  FSTClassNoWeights = 27,
  FSTClassReverse = 28,
  FSTClassCutArcs = 29,
  FSTClassBuild = 30,
  FSTClassConcat = 31,
  FSTClassFieldSyntax = 32,
  FSTClassIncrementalMinimization = 33,
  FSTClassToTree = 34,
};

// Size of the common header of stored buffers.
constexpr uint32_t FSTHeaderSize = 20;
constexpr uint32_t FSTHeaderVersion = 1;

// Raw error code of giving back a state whose reference count is already 0.
constexpr Error FSTErrorStateNotReferenced{9};

// One arc: four 32-bit words, 16 bytes, in memory and in stored buffers.
struct FSTArc {
  uint32_t target;
  int32_t input;
  int32_t output;
  FSTWeight weight;
};
static_assert(sizeof(FSTArc) == 16, "an arc is four 32-bit words");

Error FSTArc_Con(FSTArc* arc, uint32_t target, int32_t input, int32_t output, FSTWeight weight);
Error PNEW_FSTArc_Con(OOCAllocator& heap, uint32_t target, int32_t input, int32_t output,
                      FSTWeight weight, FSTArc** out);
Error PDELETE_FSTArc(OOCAllocator& heap, FSTArc* arc);

// Memory report: bytes held by the object itself and bytes of what it wraps.
struct FSTMemoryInfo {
  uint32_t memory;
  uint32_t external;
};

// True when a state with these flags satisfies the query mask.
inline bool FST_CheckQuery(uint32_t flags, uint32_t query) {
  return ((flags & FSTFlagStateIsFinal) != 0 && (query & FSTQueryFinal) != 0) ||
         ((query & FSTQueryNoEpsilon) != 0 && (flags & FSTFlagStateHasEpsilon) == 0) ||
         ((query & FSTQueryEpsilon) != 0 && (flags & FSTFlagStateHasEpsilon) != 0) ||
         (query & FSTQueryAny) != 0;
}

// Walks the arcs of one state. A new iterator stands on its first arc;
// Next advances and returns the new current arc (none at the end).
class FSTArcIterator : public Object {
 public:
  explicit FSTArcIterator(FSTArc* current, uint32_t word = 0) : m_pCurrent(current), m_word(word) {}
  FSTArc* Current() const { return m_pCurrent; }
  virtual FSTArc* Next(Error* err) = 0;
  // An iterator over arc arrays tells the arcs still to come, the current
  // one first, as at most two contiguous runs, so that a consumer can copy
  // them without a call per arc; iterators that make their arcs one by one
  // return false. The position does not move.
  virtual bool RemainingRuns(const FSTArc** first, const FSTArc** firstEnd, const FSTArc** second,
                             const FSTArc** secondEnd) const {
    (void)first, (void)firstEnd, (void)second, (void)secondEnd;
    return false;
  }
  // Gives back what the iterator holds; CloseArcs calls it before destroying.
  virtual Error Close() { return kOk; }

 protected:
  FSTArc* m_pCurrent;
  uint32_t m_word;
};

class FST : public RefCounted {
 public:
  // mem holds the object (freed there on the last release); heap serves
  // states, iterators and tables.
  FST(OOCAllocator* mem, OOCAllocator* heap) : RefCounted(mem), m_pHeap(heap) {}
  ~FST() override;

  // Attaches the state pool (none: a private pool of 10 free states). Call
  // once after construction; it is virtual so that views forward the pool.
  Error Init(FSTStatePool* pool) { return SetStatePool(pool); }

  virtual Error GetInitialStateId(uint32_t* id) = 0;
  virtual Error GetStateFlags(uint32_t id, uint32_t* flags);
  virtual Error GetFinalStateWeight(uint32_t id, FSTWeight* weight);
  virtual Error GetMaxStateId(uint32_t* id) = 0;
  virtual Error OpenArcs(uint32_t id, FSTArcIterator** iterator);
  virtual Error CloseArcs(FSTArcIterator* iterator);
  // Two calls: with no buffer *size becomes the size; with one the bytes are
  // written (the buffer holds *size bytes) and *size becomes the count.
  virtual Error FillBuffer(uint8_t* buffer, uint32_t* size);
  virtual FSTMemoryInfo GetMemoryInfo() = 0;
  virtual uint32_t GetMappedStateId(uint32_t id);
  virtual Error Reset();
  // Hands out the state with one reference for the caller, or none (and no
  // error) when it does not exist or fails the query.
  virtual Error FetchState(uint32_t id, uint32_t query, FSTState** state);
  virtual Error SetStatePool(FSTStatePool* pool);
  virtual Error GetMaxBranchFactor(uint32_t* count);

  // Gives back a state obtained from FetchState. Defined with the state
  // (fst/fst_state.h) so that walks can inline it.
  static inline Error ReturnStateFn(FSTState* state);

  Error FillHeader(uint8_t* buffer, uint32_t* size) const;
  Error ReadHeader(const uint8_t* buffer, uint32_t size);

  static const char* GetStringFromClass(uint32_t id);
  static const char* GetStringFromType(uint32_t type);
  static uint32_t GetClassFromString(const char* name);
  static uint32_t GetTypeFromString(const char* name);
  static const char* GetStringFromProperty(uint32_t property);

  OOCAllocator& Heap() const { return *m_pHeap; }
  FSTStatePool* StatePool() const { return m_pPool; }
  uint32_t GetClassId() const { return m_classId; }
  uint32_t GetType() const { return m_type; }
  uint32_t GetProperties() const { return m_properties; }
  void SetClassId(uint32_t id) { m_classId = id; }
  void SetType(uint32_t type) { m_type = type; }
  void SetProperties(uint32_t properties) { m_properties = properties; }

 protected:
  OOCAllocator* m_pHeap;
  uint32_t m_classId = 0;
  uint32_t m_type = 0;
  uint32_t m_properties = 0;
  FSTStatePool* m_pPool = nullptr;
};

// The lenient header check made before a reader is chosen: copies class id,
// type and properties into fst and sets *consumed to 20 on success.
Error FSTReadHeaderFromBuffer(FST* fst, int32_t size, const uint8_t* buffer, uint32_t* consumed);

}  // namespace orvex

#endif
