// Fixed-capacity list over a caller-owned element array that always knows its
// worst element: the one with the largest unsigned 32-bit score, of equal
// scores the one with the lower index. A tournament tree of (score, index)
// pairs keeps the worst at its root; the caller overwrites the worst element
// in place with a better one and calls ReplaceWorstElement, which replays the
// tournament from that leaf to the root in one comparison per level.
#ifndef ORVEX_COMPONENT_POOLS_NBESTLIST_H
#define ORVEX_COMPONENT_POOLS_NBESTLIST_H

#include <cstdint>

#include "platform/allocator.h"
#include "platform/error.h"
#include "platform/object.h"

namespace orvex {

class NBestList : public Object {
 public:
  // Builds the tree over the scores the elements hold now. The list is made
  // on `mem` (delete it with OOC_PlacementDeleteObject on the same allocator)
  // and takes its tree from `own`. The score is read byte-wise at
  // scoreOffset inside each element of `stride` bytes; capacity must be at
  // least 1.
  static Error Create(OOCAllocator& mem, OOCAllocator& own, void* elementArray, uint32_t capacity,
                      uint32_t stride, uint32_t scoreOffset, NBestList** out);
  ~NBestList() override;

  // The element with the largest score.
  void* GetWorstElement() const { return ElementAddress(m_worstIndex); }
  // Re-reads the worst element's score after the caller overwrote it and
  // returns the new worst element.
  void* ReplaceWorstElement();

  uint32_t GetWorstIndex() const { return m_worstIndex; }
  // Re-reads every element's score (after the caller rewrote them all) and
  // builds the tree again; allocates nothing.
  void Rebuild();

  // Only for Create's allocation; use Create.
  NBestList(OOCAllocator& own, void* elementArray, uint32_t capacity, uint32_t stride,
            uint32_t scoreOffset);

 private:
  struct Pair {
    uint32_t score;
    uint32_t index;
  };

  Error Init();
  void* ElementAddress(uint32_t index) const {
    return m_base + static_cast<size_t>(m_stride) * index;
  }
  uint32_t ReadScore(uint32_t index) const;
  static const Pair& Winner(const Pair& left, const Pair& right) {
    return left.score < right.score ? right : left;
  }

  OOCAllocator* m_alloc;
  uint8_t* m_base;
  uint32_t m_capacity;
  uint32_t m_stride;
  uint32_t m_worstIndex = 0;
  uint32_t m_scoreOffset;
  uint32_t m_levelCount = 0;
  Pair** m_levels = nullptr;  // m_levels[0] is the start of the pair array
};

}  // namespace orvex

#endif
