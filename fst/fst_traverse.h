// Traversal frameworks over the states reachable from an FST's initial
// state: an iterative depth-first search with four hooks and a bounded
// breadth-first search with two, and their small visitors (counting, largest
// branching factor, finish order and cycles, label frequencies, node marks,
// fan-out measure), plus the reference stack FSTStack.
#ifndef ORVEX_FST_FST_TRAVERSE_H
#define ORVEX_FST_FST_TRAVERSE_H

#include <cstdint>

#include "component/pools/dpmemblock.h"
#include "fst/fst.h"
#include "fst/fst_state.h"

namespace orvex {

// Depth-first search. Colours (one byte per state id): 0 undiscovered, 1
// discovered, 2 finished. Arcs are reported exactly once, as tree arcs (the
// target is pushed) or non-tree arcs; targets are explored in reverse arc
// order. A context runs once: its colours stay after the search.
class FSTDfsContext : public Object {
 public:
  FSTDfsContext(OOCAllocator& heap, FST* fst);
  ~FSTDfsContext() override;

  Error Dfs();

  virtual Error DiscoverState(FSTState* state) = 0;
  virtual Error ExploreTreeArc(uint32_t source, const FSTArc* arc);
  virtual Error ExploreNonTreeArc(uint32_t source, const FSTArc* arc);
  virtual Error FinishState(uint32_t id);

  const uint8_t* Colours() const { return m_pColours; }
  uint32_t ColourCount() const { return m_colourSize; }
  uint32_t ColourCapacity() const { return m_colourCapacity; }
  FST* Fst() const { return m_pFst; }

 protected:
  OOCAllocator* m_pHeap;
  bool m_callNonTree = false;
  bool m_callTree = false;
  bool m_callFinish = false;

 private:
  Error CoverColour(uint32_t id, bool arcTarget);

  uint32_t m_colourCapacity = 0;
  uint32_t m_colourSize = 0;
  uint8_t* m_pColours = nullptr;
  FST* m_pFst;
};

// Breadth-first search that stops after a given number of states. It may be
// run again; the visited set is emptied at the start of each run.
class FSTBfsContext : public Object {
 public:
  FSTBfsContext(OOCAllocator& heap, FST* fst);
  ~FSTBfsContext() override;

  // Visits at most count states; their ids go to ids (room for count) when given.
  Error BfsPartial(uint32_t* ids, uint32_t count);

  virtual Error DiscoverState(FSTState* state) = 0;
  virtual Error ExploreArc(const FSTArc* arc) = 0;

 protected:
  OOCAllocator* m_pHeap;

 private:
  struct Entry {
    uint32_t id;
    uint32_t next;
  };
  bool Visited(uint32_t id) const;
  Error Visit(uint32_t id);

  FST* m_pFst;
  uint32_t m_bucketCount = 0;
  uint32_t* m_pBuckets = nullptr;
  uint32_t m_entryCapacity = 0;
  uint32_t m_entryCount = 0;
  Entry* m_pEntries = nullptr;
};

// The six counters of FSTCount, in this order.
enum FSTCounter : uint32_t {
  FSTCountMaxStateId = 0,
  FSTCountStates = 1,
  FSTCountFinalStates = 2,
  FSTCountArcs = 3,
  FSTCountEpsilonInputArcs = 4,
  FSTCountEpsilonOutputArcs = 5,
  FSTCounterCount = 6,
};

struct FSTCounters {
  uint32_t value[FSTCounterCount] = {0, 0, 0, 0, 0, 0};
  void CountState(const FSTState* state);
  void CountArc(const FSTArc* arc);
};

class FSTCountDfsContext : public FSTDfsContext {
 public:
  FSTCountDfsContext(OOCAllocator& heap, FST* fst);
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FST* fst, FSTCountDfsContext** out);
  Error DiscoverState(FSTState* state) override;
  Error ExploreTreeArc(uint32_t source, const FSTArc* arc) override;
  Error ExploreNonTreeArc(uint32_t source, const FSTArc* arc) override;
  FSTCounters counters;
};

class FSTCountBfsContext : public FSTBfsContext {
 public:
  FSTCountBfsContext(OOCAllocator& heap, FST* fst) : FSTBfsContext(heap, fst) {}
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FST* fst, FSTCountBfsContext** out);
  Error DiscoverState(FSTState* state) override;
  Error ExploreArc(const FSTArc* arc) override;
  FSTCounters counters;
};

// Counts the reachable part of fst into counters (order of FSTCounter).
Error FSTCount(OOCAllocator& heap, FST* fst, uint32_t counters[FSTCounterCount]);

class FSTMaxBranchDfsContext : public FSTDfsContext {
 public:
  FSTMaxBranchDfsContext(OOCAllocator& heap, FST* fst) : FSTDfsContext(heap, fst) {}
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FST* fst,
                      FSTMaxBranchDfsContext** out);
  Error DiscoverState(FSTState* state) override;
  uint32_t LargestBranchFactor() const { return m_largest; }

 private:
  uint32_t m_largest = 0;
};

// Finish order (element i of the list is the i-th finished state; for an
// acyclic FST a reverse topological order) and a cycle flag that
// self-loops do not set.
class FSTTopoSort : public FSTDfsContext {
 public:
  FSTTopoSort(OOCAllocator& heap, FST* fst);
  ~FSTTopoSort() override;
  // Creates the id list; call once after construction.
  Error Init();
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FST* fst, FSTTopoSort** out);
  Error DiscoverState(FSTState* state) override;
  Error ExploreNonTreeArc(uint32_t source, const FSTArc* arc) override;
  Error FinishState(uint32_t id) override;
  dpmemblock* List() const { return m_pList; }
  uint32_t Count() const { return m_pList != nullptr ? dpmemblock_GetElementCount(m_pList) : 0; }
  uint32_t At(uint32_t i) const {
    return *static_cast<const uint32_t*>(dpmemblock_ElementAt(m_pList, i));
  }
  bool HasCycle() const { return m_cycle != 0; }

 private:
  dpmemblock* m_pList = nullptr;
  uint32_t m_cycle = 0;
};

// Counts input labels over all arcs; SortByCount then orders the labels by
// increasing count.
class FSTDfsContextMapper : public FSTDfsContext {
 public:
  FSTDfsContextMapper(OOCAllocator& heap, FST* fst, uint32_t word);
  ~FSTDfsContextMapper() override;
  // Sizes the counts to expectedLabels + 1 zeros when expectedLabels is not 0.
  Error Init(uint32_t expectedLabels);
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FST* fst, uint32_t word,
                      uint32_t expectedLabels, FSTDfsContextMapper** out);
  Error DiscoverState(FSTState* state) override;
  Error ExploreTreeArc(uint32_t source, const FSTArc* arc) override;
  Error ExploreNonTreeArc(uint32_t source, const FSTArc* arc) override;
  Error SortByCount();
  // The order: labels by increasing count.
  const uint32_t* BorrowMap(uint32_t* count) const {
    *count = m_orderSize;
    return m_pOrder;
  }
  const uint32_t* Counts(uint32_t* count) const {
    *count = m_countSize;
    return m_pCounts;
  }
  uint32_t Word() const { return m_word; }

 private:
  friend int FSTDfsContextMapperCompare(const void* a, const void* b, void* context);
  Error CountLabel(int32_t label);

  uint32_t m_word;
  uint32_t m_countCapacity = 0;
  uint32_t m_countSize = 0;
  uint32_t* m_pCounts = nullptr;
  uint32_t m_orderCapacity = 0;
  uint32_t m_orderSize = 0;
  uint32_t* m_pOrder = nullptr;
};
int FSTDfsContextMapperCompare(const void* a, const void* b, void* context);

// Marks nodes for the HMM dictionary optimiser: one byte per state id whose
// low bits count incoming arcs (a final state counts one more) up to 2 and
// whose bit 7 marks a state with more than one arc.
class FSTFindNodeDfsContext : public FSTDfsContext {
 public:
  FSTFindNodeDfsContext(OOCAllocator& heap, FST* fst);
  ~FSTFindNodeDfsContext() override;
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FST* fst,
                      FSTFindNodeDfsContext** out);
  Error DiscoverState(FSTState* state) override;
  Error ExploreTreeArc(uint32_t source, const FSTArc* arc) override;
  Error ExploreNonTreeArc(uint32_t source, const FSTArc* arc) override;
  uint32_t GetUsedMemory() const;
  const uint8_t* Marks(uint32_t* count) const {
    *count = m_markSize;
    return m_pMarks;
  }
  uint32_t LargestStateId() const { return m_largest; }
  uint32_t NodeCount() const { return m_nodes; }

 private:
  Error CoverMark(uint32_t id);
  Error MarkTarget(const FSTArc* arc);

  uint32_t m_markCapacity = 0;
  uint32_t m_markSize = 0;
  uint8_t* m_pMarks = nullptr;
  uint32_t m_largest = 0;
  uint32_t m_nodes = 0;
};

// Fan-out measure: at each finished state, sums a fixed-point factor over
// the paths that fit a budget of 12 label lengths. labelSequences holds
// labelCount entries indexed by input label; each entry is a 16-bit sequence
// whose first element is its length. The FST's labels may come from a stored
// buffer, so an input label without an entry is a data error, not a read
// outside the table.
class FSTAutoAccDfsContext : public FSTDfsContext {
 public:
  FSTAutoAccDfsContext(OOCAllocator& heap, FST* fst, const uint16_t* const* labelSequences,
                       uint32_t labelCount);
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FST* fst,
                      const uint16_t* const* labelSequences, uint32_t labelCount,
                      FSTAutoAccDfsContext** out);
  Error DiscoverState(FSTState* state) override;
  Error FinishState(uint32_t id) override;
  uint32_t Result() const { return m_result; }
  int32_t LargestSum() const { return m_largestSum; }

 private:
  uint32_t m_result = 5000;
  const uint16_t* const* m_pLabelSequences;
  uint32_t m_labelCount;
  int32_t m_largestSum = 0;
};

// A stack of reference-counted objects; it owns one reference of each entry.
class FSTStack : public Object {
 public:
  explicit FSTStack(OOCAllocator& heap) : m_pHeap(&heap) {}
  ~FSTStack() override;
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FSTStack** out);
  // Takes over the caller's reference; none is ignored.
  Error Push(RefCounted* object);
  // The top entry with its reference, or none when empty.
  RefCounted* Pop();
  RefCounted* Peek() const { return m_size != 0 ? m_ppEntries[m_size - 1] : nullptr; }
  uint32_t GetSize() const { return m_size; }

 private:
  uint32_t m_capacity = 0;
  uint32_t m_size = 0;
  RefCounted** m_ppEntries = nullptr;
  OOCAllocator* m_pHeap;
};

// Kept for the context builders' call after building a matcher FST.
inline Error FSTDump(FST*) { return kOk; }

}  // namespace orvex

#endif
