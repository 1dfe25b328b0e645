// Views that order the arcs of every state: FSTSort by a chosen key,
// FSTStableSort into an order that does not depend on state numbering.
#ifndef ORVEX_FST_VIEWS_FST_SORT_H
#define ORVEX_FST_VIEWS_FST_SORT_H

#include <cstdint>

#include "fst/views/fst_view.h"

namespace orvex {

// Sort keys of FSTSort; the name lists the keys in order of comparison.
enum FSTSortType : uint32_t {
  FSTSortTarget = 1,
  FSTSortInput = 2,
  FSTSortInputTarget = 3,
  FSTSortOutput = 4,
  FSTSortInputOutput = 6,
  FSTSortInputOutputTarget = 7,
  FSTSortWeight = 8,
  FSTSortInputOutputWeight = 14,
  FSTSortInputOutputWeightTarget = 15,
};

// Arc comparisons: -1, 0 or 1; labels and weights signed, targets unsigned.
int FSTArcIsTargetLess(const void* a, const void* b);
int FSTArcIsInputLess(const void* a, const void* b);
int FSTArcIsInputAndTargetLess(const void* a, const void* b);
int FSTArcIsOutputLess(const void* a, const void* b);
int FSTArcIsInputAndOutputLess(const void* a, const void* b);
int FSTArcIsInputAndOutputAndTargetLess(const void* a, const void* b);
int FSTArcIsWeightLess(const void* a, const void* b);
int FSTArcIsInputAndOutputAndWeightLess(const void* a, const void* b);
int FSTArcIsInputAndOutputAndWeightAndTargetLess(const void* a, const void* b);
// Input, output, weight, then target.
int FSTArc_Compare(const void* a, const void* b);

class FSTSort : public FSTView {
 public:
  FSTSort(OOCAllocator* mem, OOCAllocator* heap, FST* source);
  // An unknown sort type is the not-supported error "Unsupported sort type".
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FST* source, uint32_t sortType,
                      FSTSort** out);

  Error FillBuffer(uint8_t* buffer, uint32_t* size) override { return FillBufferOverSource(buffer, size); }
  FSTMemoryInfo GetMemoryInfo() override { return FSTMemoryInfo{sizeof(FSTSort), SourceMemory()}; }
  Error FetchState(uint32_t id, uint32_t query, FSTState** state) override;

 private:
  Error SetType(uint32_t sortType);
  int (*m_compare)(const void*, const void*) = nullptr;
};

class FSTStableSort : public FSTView {
 public:
  FSTStableSort(OOCAllocator* mem, OOCAllocator* heap, FST* source);
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FST* source, FSTStableSort** out);

  // The source keeps its own pool.
  Error SetStatePool(FSTStatePool* pool) override { return FST::SetStatePool(pool); }
  FSTMemoryInfo GetMemoryInfo() override { return FSTMemoryInfo{sizeof(FSTStableSort), SourceMemory()}; }
  Error FetchState(uint32_t id, uint32_t query, FSTState** state) override;

  // The record of FSTStableSortLess: the FST whose states decide ties, and
  // the first error met while comparing.
  struct SortRecord {
    FST* fst;
    Error error;
  };
};

// Orders arcs by input, output and weight, then by the sorted arcs of their
// target states (fewer epsilon arcs, then fewer arcs first).
int FSTStableSortLess(const void* a, const void* b, void* record);

}  // namespace orvex

#endif
