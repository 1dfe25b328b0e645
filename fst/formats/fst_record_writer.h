// The common part of the packed and packed2 writers: per source state id up
// to the largest reached one, the chain-state candidates (their single arc's
// target and input label) and the record positions, and the data area that
// every encoding pass fills anew.
#ifndef ORVEX_FST_FORMATS_FST_RECORD_WRITER_H
#define ORVEX_FST_FORMATS_FST_RECORD_WRITER_H

#include <cstdint>

#include "fst/formats/fst_flat.h"
#include "fst/fst_traverse.h"
#include "platform/stream/mem_stream.h"

namespace orvex {

class FSTRecordWriter {
 public:
  FSTRecordWriter(OOCAllocator& heap, FST* source, const char* tooLarge)
      : m_heap(heap), m_source(source), m_tooLarge(tooLarge) {}
  ~FSTRecordWriter() {
    m_heap.Free(m_qualifies);
    m_heap.Free(m_target);
    m_heap.Free(m_label);
    m_heap.Free(m_pos);
    if (m_data != nullptr) (void)OOC_PlacementDeleteObject(m_heap, m_data);
  }
  FSTRecordWriter(const FSTRecordWriter&) = delete;
  FSTRecordWriter& operator=(const FSTRecordWriter&) = delete;

  // Hands the position array (the state map) over.
  uint32_t* TakeMap(uint32_t* count) {
    *count = m_n;
    uint32_t* map = m_pos;
    m_pos = nullptr;
    return map;
  }

 protected:
  static constexpr uint32_t kNone = FSTNoStateId;
  static constexpr uint32_t kMaxSize = 0x7FFFFFFFu;

  // Counts the source, allocates the arrays (positions kNone) and finds the
  // chain-state candidates.
  Error Begin() {
    uint32_t counters[FSTCounterCount];
    VX_TRY(FSTCount(m_heap, m_source, counters));
    if (counters[FSTCountMaxStateId] >= kMaxSize) return err_GenerateErrorLimit(m_tooLarge);
    m_n = counters[FSTCountMaxStateId] + 1;
    VX_TRY(m_heap.CallocArray(m_n, &m_qualifies));
    VX_TRY(m_heap.MallocArray(m_n, &m_target));
    VX_TRY(m_heap.MallocArray(m_n, &m_label));
    VX_TRY(m_heap.MallocArray(m_n, &m_pos));
    for (uint32_t i = 0; i < m_n; ++i) m_pos[i] = kNone;
    VX_TRY(MemOutStream::Create(m_heap, m_heap, &m_data));
    return FSTStored_FindChainStates(m_source, m_n, m_qualifies, m_target, m_label);
  }
  // Appends to the data area; beyond the largest buffer is a limit error.
  Error Put(const uint8_t* p, uint32_t n) {
    if (n > kMaxSize - m_reserved - m_data->GetSize()) return err_GenerateErrorLimit(m_tooLarge);
    return m_data->Write(p, n) == n ? kOk : err_GenerateErrorResource();
  }
  uint32_t Offset() const { return m_data->GetSize(); }
  // Position of a state for encoding; kNone when it has none (yet).
  uint32_t PositionOf(uint32_t id) const { return id < m_n ? m_pos[id] : kNone; }
  // Gives a state the current offset, telling whether that changed it.
  void Place(uint32_t id, bool* changed) {
    if (m_pos[id] != Offset()) *changed = true;
    m_pos[id] = Offset();
  }

  OOCAllocator& m_heap;
  FST* m_source;
  const char* m_tooLarge;
  uint32_t m_reserved = 64;  // header and tables that go before the data area
  uint32_t m_n = 0;
  uint8_t* m_qualifies = nullptr;
  uint32_t* m_target = nullptr;
  int32_t* m_label = nullptr;
  uint32_t* m_pos = nullptr;
  MemOutStream* m_data = nullptr;
};

}  // namespace orvex

#endif
