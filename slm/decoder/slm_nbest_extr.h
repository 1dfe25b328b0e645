// The SLM N-best extractor: hypotheses beyond those of the tree extractor.
// It walks the best path back from a start unit and, for each segment of
// that path (a word end and the one before it), collects up to n distinct
// word sequences from the backtrace that cover the segment's frames (within
// three frames at either edge); hypothesis j joins every segment's j-th
// alternative in time order. Their scores are left as 0xFFFFFFFF for the
// caller to set.
#ifndef ORVEX_SLM_DECODER_SLM_NBEST_EXTR_H
#define ORVEX_SLM_DECODER_SLM_NBEST_EXTR_H

#include <cstdint>

#include "decoder/tree/backtrace.h"
#include "decoder/tree/tree_nbest.h"

namespace orvex {

constexpr uint32_t kSlmNBestStackLimit = 65536;
constexpr uint32_t kSlmNBestEdgeFrames = 3;
constexpr uint32_t kSlmNBestNoScore = 0xFFFFFFFFu;

struct SlmNBestEntry {
  uint16_t word;
  uint32_t unit;
  uint32_t begin;  // frame of the unit's predecessor
  uint32_t end;
};

// One word sequence of a segment, in stack order (latest word first).
struct SlmNBestAlternative {
  uint32_t count;
  SlmNBestEntry* entries;
};

class SlmNBestExtractor {
 public:
  // wordOffset: byte offset of the u16 word id in a unit's payload.
  SlmNBestExtractor(OOCAllocator* alloc, backtracemanager* store, uint16_t n, uint32_t start, uint32_t wordOffset)
      : m_alloc(alloc), m_store(store), m_n(n), m_start(start), m_wordOffset(wordOffset) {}
  ~SlmNBestExtractor() { Free(); }
  SlmNBestExtractor(const SlmNBestExtractor&) = delete;
  SlmNBestExtractor& operator=(const SlmNBestExtractor&) = delete;

  void SetResultList(btnbestresultlist* list) { m_results = list; }
  Error Process();
  void Free();

 private:
  Error Push(const SlmNBestEntry& e);
  Error ProcessBtGroup(SlmNBestAlternative* slots, uint32_t startFrame, uint32_t endFrame, uint32_t first,
                       uint32_t last, uint32_t depth);
  Error Keep(SlmNBestAlternative* slots);
  bool Full(const SlmNBestAlternative* slots) const { return m_n == 0 || slots[m_n - 1].entries != nullptr; }
  Error WordOf(uint32_t unit, uint16_t* word);

  OOCAllocator* m_alloc;
  backtracemanager* m_store;
  uint16_t m_n;
  uint32_t m_start;
  uint32_t m_wordOffset;
  btnbestresultlist* m_results = nullptr;
  SlmNBestEntry* m_stack = nullptr;
  uint32_t m_stackCount = 0, m_stackCapacity = 0;
  uint32_t* m_path = nullptr;  // best-path units, latest first
  uint32_t m_pathCount = 0;
  SlmNBestAlternative* m_slots = nullptr;  // n per segment
};

}  // namespace orvex

#endif
