// FSTArcId puts a unique number in place of every arc's weight, numbering
// the arcs state by state in the finish order of a depth-first traversal;
// FSTCutArcs keeps only the arcs whose weight lies strictly inside a window
// and that lead to a state from which the window can still be met.
#ifndef ORVEX_FST_VIEWS_FST_ARCID_H
#define ORVEX_FST_VIEWS_FST_ARCID_H

#include <cstdint>

#include "fst/views/fst_view.h"

namespace orvex {

class FSTArcId : public FSTView {
 public:
  FSTArcId(OOCAllocator* mem, OOCAllocator* heap, FST* source);
  ~FSTArcId() override;
  // The view uses pool (none: a private one); the table is computed here,
  // so the source must not change afterwards.
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool, FST* source,
                      FSTArcId** out);

  Error OpenArcs(uint32_t id, FSTArcIterator** iterator) override;
  Error CloseArcs(FSTArcIterator* iterator) override;
  FSTMemoryInfo GetMemoryInfo() override;
  // Through OpenArcs, so fetched states carry the numbers too.
  Error FetchState(uint32_t id, uint32_t query, FSTState** state) override {
    return FST::FetchState(id, query, state);
  }

  // First arc number and arc count of a state (0, 0 for a state not reached).
  uint32_t FirstArcNumber(uint32_t id) const { return id < m_tableSize ? m_pTable[id].first : 0; }
  uint32_t ArcCount(uint32_t id) const { return id < m_tableSize ? m_pTable[id].count : 0; }

 private:
  struct Span {
    uint32_t first;
    uint32_t count;
  };
  Error Setup();

  // One iterator object and one arc block are kept for reuse, so that the
  // usual open-close pattern of traversals allocates nothing once warm.
  FSTArcIterator* m_pSpare = nullptr;
  FSTArc* m_pSpareArcs = nullptr;
  uint32_t m_spareCapacity = 0;
  uint32_t m_tableSize = 0;
  Span* m_pTable = nullptr;
};

class FSTCutArcs : public FSTView {
 public:
  FSTCutArcs(OOCAllocator* mem, OOCAllocator* heap, FST* source, FSTWeight lower, FSTWeight upper);
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FST* source, FSTWeight lower,
                      FSTWeight upper, FSTCutArcs** out);

  Error GetStateFlags(uint32_t id, uint32_t* flags) override { return FST::GetStateFlags(id, flags); }
  Error GetFinalStateWeight(uint32_t id, FSTWeight* weight) override {
    return FST::GetFinalStateWeight(id, weight);
  }
  // The view keeps its pool to itself.
  Error SetStatePool(FSTStatePool* pool) override { return FST::SetStatePool(pool); }
  FSTMemoryInfo GetMemoryInfo() override { return FSTMemoryInfo{0, SourceMemory()}; }
  Error FetchState(uint32_t id, uint32_t query, FSTState** state) override;

 private:
  bool Inside(FSTWeight w) const { return m_lower < w && w < m_upper; }
  Error Reaches(uint32_t target, bool* reaches);

  FSTWeight m_lower;
  FSTWeight m_upper;
};

}  // namespace orvex

#endif
