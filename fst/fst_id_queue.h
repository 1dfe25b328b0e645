// A first-in first-out queue of state ids in a ring buffer, for the
// breadth-first search. It grows by the general growth rule of dynamic
// arrays; a smaller largest step can be given so that the growth of a
// wrapped ring can be exercised at small sizes.
#ifndef ORVEX_FST_FST_ID_QUEUE_H
#define ORVEX_FST_FST_ID_QUEUE_H

#include <cstdint>
#include <cstring>

#include "platform/allocator.h"
#include "platform/error.h"

namespace orvex {

class FSTIdQueue {
 public:
  explicit FSTIdQueue(OOCAllocator& heap, uint32_t maxGrowth = UINT32_MAX)
      : m_pHeap(&heap), m_maxGrowth(maxGrowth != 0 ? maxGrowth : 1) {}
  ~FSTIdQueue() { m_pHeap->Free(m_pIds); }
  FSTIdQueue(const FSTIdQueue&) = delete;
  FSTIdQueue& operator=(const FSTIdQueue&) = delete;

  // Allocates room for capacity ids (at least one); the queue is empty after.
  Error Init(uint32_t capacity) {
    if (capacity == 0) capacity = 1;
    uint32_t* ids = nullptr;
    VX_TRY(m_pHeap->MallocArray(capacity, &ids));
    m_pHeap->Free(m_pIds);
    m_pIds = ids;
    m_capacity = capacity;
    m_head = m_size = 0;
    return kOk;
  }

  // Appends id; a failed growth leaves the queue as it was.
  Error Push(uint32_t id) {
    if (m_size == m_capacity) VX_TRY(Grow());
    m_pIds[(m_head + m_size++) % m_capacity] = id;
    return kOk;
  }

  // Removes and returns the oldest id; the queue must not be empty.
  uint32_t Pop() {
    uint32_t id = m_pIds[m_head];
    m_head = (m_head + 1) % m_capacity;
    --m_size;
    return id;
  }

  uint32_t Size() const { return m_size; }
  uint32_t Capacity() const { return m_capacity; }

 private:
  Error Grow() {
    if (m_capacity == UINT32_MAX) return err_GenerateErrorResource();
    uint32_t grown = vx_GrowCapacity(m_capacity, m_capacity + 1);
    if (grown - m_capacity > m_maxGrowth) grown = m_capacity + m_maxGrowth;
    VX_TRY(m_pHeap->ReallocArray(&m_pIds, grown));
    // The ids in [head, old capacity) move to the end of the grown block, so
    // the ring stays contiguous whatever the sizes of the two parts and of
    // the growth (the parts may overlap, hence memmove).
    if (m_head != 0) {
      uint32_t tail = m_capacity - m_head;
      uint32_t newHead = grown - tail;
      std::memmove(m_pIds + newHead, m_pIds + m_head, static_cast<size_t>(tail) * sizeof(uint32_t));
      m_head = newHead;
    }
    m_capacity = grown;
    return kOk;
  }

  OOCAllocator* m_pHeap;
  uint32_t m_maxGrowth;
  uint32_t* m_pIds = nullptr;
  uint32_t m_capacity = 0;
  uint32_t m_head = 0;
  uint32_t m_size = 0;
};

}  // namespace orvex

#endif
