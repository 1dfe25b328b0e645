// Views that rename through a table: FSTMapLabels renames the input or the
// output labels of every arc, FSTMapStates redirects arc targets to
// representative states (the minimiser's classes).
#ifndef ORVEX_FST_VIEWS_FST_MAP_H
#define ORVEX_FST_VIEWS_FST_MAP_H

#include <cstdint>

#include "fst/views/fst_view.h"

namespace orvex {

// Sides of FSTMapLabels; any other value maps nothing.
constexpr uint32_t FSTMapInputLabels = 0;
constexpr uint32_t FSTMapOutputLabels = 1;

// A label map: new label = labels[old label] for 0 <= old label < entries.
// The view borrows it; it must outlive the view.
struct FSTLabelMap {
  uint32_t entries;
  const uint32_t* labels;
};

class FSTMapLabels : public FSTView {
 public:
  FSTMapLabels(OOCAllocator* mem, OOCAllocator* heap, FST* source, uint32_t side,
               const FSTLabelMap* map);
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FST* source, uint32_t side,
                      const FSTLabelMap* map, FSTMapLabels** out);

  Error FillBuffer(uint8_t* buffer, uint32_t* size) override { return FillBufferOverSource(buffer, size); }
  FSTMemoryInfo GetMemoryInfo() override;
  // A label of the mapped side at or beyond the map's entries is a data
  // error: the map does not cover the source.
  Error FetchState(uint32_t id, uint32_t query, FSTState** state) override;

 private:
  uint32_t m_side;
  const FSTLabelMap* m_pMap;
};

class FSTMapStates : public FSTView {
 public:
  // Takes over map (count ids, allocated from heap); it is freed with the view.
  FSTMapStates(OOCAllocator* mem, OOCAllocator* heap, FST* source, uint32_t* map, uint32_t count);
  ~FSTMapStates() override;
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FST* source, uint32_t* map,
                      uint32_t count, FSTMapStates** out);

  // The source's initial state, mapped when it lies inside the map.
  Error GetInitialStateId(uint32_t* id) override;
  Error FillBuffer(uint8_t* buffer, uint32_t* size) override { return FillBufferOverSource(buffer, size); }
  FSTMemoryInfo GetMemoryInfo() override;
  // The map's entry for an id inside the map, none otherwise.
  uint32_t GetMappedStateId(uint32_t id) override { return id < m_count ? m_pMap[id] : FSTNoStateId; }
  Error FetchState(uint32_t id, uint32_t query, FSTState** state) override;

 private:
  uint32_t* m_pMap;
  uint32_t m_count;
};

}  // namespace orvex

#endif
