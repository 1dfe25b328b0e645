/*
 * Finds alternative word sequences by a depth-first search through the backtrace store, one
 * segment of the best path at a time. Process records the best path, then lets ProcessBtGroup walk
 * back from each segment's end; Keep files every completed walk in that segment's row of m_n
 * slots, and the rows are finally joined into result records. m_stack holds the words of the walk
 * in progress, so each Push is matched by a pop in ProcessBtGroup. SetResultList has to come
 * before Process, which does nothing without a list.
 */
#include "slm/decoder/slm_nbest_extr.h"

#include <cstring>

namespace orvex {

// The segment count is derived from m_pathCount, so the entries are released first, while path
// length and slot array still stand.
void SlmNBestExtractor::Free() {
  if (m_slots != nullptr) {
    const uint32_t segments = m_pathCount == 0 ? 0 : m_pathCount - 1;
    for (uint32_t i = 0; i < segments * m_n; ++i) m_alloc->Free(m_slots[i].entries);
  }
  m_alloc->Free(m_slots);
  m_alloc->Free(m_path);
  m_alloc->Free(m_stack);
  m_slots = nullptr;
  m_path = nullptr;
  m_stack = nullptr;
  m_pathCount = m_stackCount = m_stackCapacity = 0;
}

Error SlmNBestExtractor::WordOf(uint32_t unit, uint16_t* word) {
  void* p = nullptr;
  VX_TRY(backtracemanager_GetBacktraceUnit(m_store, unit, &p));
  *word = 0;
  // A unit without payload reads as word 0 and so ends the path in Process as silence does.
  if (p != nullptr) std::memcpy(word, static_cast<uint8_t*>(p) + m_wordOffset, sizeof *word);
  return kOk;
}

Error SlmNBestExtractor::Push(const SlmNBestEntry& e) {
  if (m_stackCount == m_stackCapacity) {
    // Capacity runs 2, 4, 8 up to 32768; the next doubling gives 65536, which meets the limit and
    // fails.
    const uint32_t c = m_stackCapacity == 0 ? 2 : 2 * m_stackCapacity;
    if (c >= kSlmNBestStackLimit) return err_GenerateErrorLimit("SLM NBest extractor exceeds capacity");
    VX_TRY(m_alloc->ReallocArray(&m_stack, c));
    m_stackCapacity = c;
  }
  m_stack[m_stackCount++] = e;
  return kOk;
}

// The stack is a complete alternative: kept in the first free slot unless a
// slot holds the same words.
Error SlmNBestExtractor::Keep(SlmNBestAlternative* slots) {
  // Slots fill from the front, so the first free one ends the search and Full needs to look only
  // at the last.
  for (uint32_t j = 0; j < m_n; ++j) {
    SlmNBestAlternative& a = slots[j];
    if (a.entries == nullptr) {
      // An empty stack still gets one element, because a non-null pointer is what marks a slot as
      // taken.
      VX_TRY(m_alloc->MallocArray(m_stackCount == 0 ? 1 : m_stackCount, &a.entries));
      std::memcpy(a.entries, m_stack, sizeof *m_stack * m_stackCount);
      a.count = m_stackCount;
      return kOk;
    }
    if (a.count != m_stackCount) continue;
    bool same = true;
    // Frames are not compared: the same words with other boundaries count as a duplicate.
    for (uint32_t k = 0; k < a.count && same; ++k) same = a.entries[k].word == m_stack[k].word;
    if (same) return kOk;
  }
  return kOk;
}

Error SlmNBestExtractor::ProcessBtGroup(SlmNBestAlternative* slots, uint32_t startFrame, uint32_t endFrame,
                                        uint32_t first, uint32_t last, uint32_t depth) {
  for (uint32_t u = first; u <= last && !Full(slots); ++u) {
    void* payload = nullptr;
    VX_TRY(backtracemanager_GetBacktraceUnit(m_store, u, &payload));
    if (payload == nullptr) continue;  // a frame unit
    uint32_t pred = 0;
    if (backtracemanager_GetPreviousBacktrace(m_store, u, &pred)) continue;
    const uint32_t p = backtracemanager_GetFrame(m_store, pred);
    // With startFrame 40, a predecessor at frame 36 is skipped, one at 37 to 43 completes the
    // alternative, and one at 44 goes on. The first test keeps the unsigned subtraction from
    // wrapping near frame 0.
    if (startFrame > kSlmNBestEdgeFrames && p < startFrame - kSlmNBestEdgeFrames) continue;
    uint16_t word = 0;
    VX_TRY(WordOf(u, &word));
    if (word == 0) continue;  // the leading silence starts no alternative
    VX_TRY(Push(SlmNBestEntry{word, u, p, endFrame}));
    Error e = kOk;
    if (p > startFrame + kSlmNBestEdgeFrames) {
      // Not yet back at the segment's start: go on through the predecessor.
      uint32_t a = 0, b = 0;
      backtracemanager_GetGroup(m_store, pred, &a, &b);
      // Frame p becomes the end of the next word back. At the depth limit the branch is dropped
      // without an error.
      if (depth < kSlmNBestStackLimit) e = ProcessBtGroup(slots, startFrame, p, a, b, depth + 1);
    } else {
      e = Keep(slots);
    }
    // Popped before the error is passed on, so the caller's stack is restored on either outcome.
    --m_stackCount;
    VX_TRY(e);
  }
  return kOk;
}

Error SlmNBestExtractor::Process() {
  Free();
  if (m_results == nullptr || m_n == 0) return kOk;
  // The best path, latest unit first, down to the unit without predecessor.
  uint32_t capacity = 16;
  VX_TRY(m_alloc->MallocArray(capacity, &m_path));
  // The path ends at the unit of the leading silence (word 0), which the
  // tree extractor's records also begin with.
  for (uint32_t u = m_start;;) {
    if (m_pathCount == capacity) {
      capacity *= 2;
      VX_TRY(m_alloc->ReallocArray(&m_path, capacity));
    }
    m_path[m_pathCount++] = u;
    uint16_t word = 0;
    VX_TRY(WordOf(u, &word));
    uint32_t pred = 0;
    // Unit numbers have to fall at every step, which ends the walk even if predecessors form a
    // loop.
    if (word == 0 || backtracemanager_GetPreviousBacktrace(m_store, u, &pred) || pred >= u) break;
    u = pred;
  }
  if (m_pathCount < 2) return kOk;
  const uint32_t segments = m_pathCount - 1;
  // Zeroed memory is needed: Keep and Full take a null entries pointer for a free slot.
  VX_TRY(m_alloc->CallocArray(size_t{segments} * m_n, &m_slots));
  for (uint32_t s = 0; s < segments; ++s) {
    const uint32_t unit = m_path[s];
    const uint32_t startFrame = backtracemanager_GetFrame(m_store, m_path[s + 1]);
    const uint32_t endFrame = backtracemanager_GetFrame(m_store, unit);
    SlmNBestAlternative* slots = m_slots + size_t{s} * m_n;
    uint32_t first = 0, last = 0;
    // The unit's own group is searched first and so gets the front slots; the rest of the frame
    // only fills what is left.
    backtracemanager_GetGroup(m_store, unit, &first, &last);
    VX_TRY(ProcessBtGroup(slots, startFrame, endFrame, first, last, 0));
    if (!Full(slots)) {
      // The other groups of the same frame.
      uint32_t ff = 0, fl = 0;
      backtracemanager_GetFrameGroup(m_store, unit, &ff, &fl);
      // The own group is left out: with frame units 10 to 30 and group 15 to 20, the two calls
      // cover 10 to 14 and 21 to 30.
      if (first > ff) VX_TRY(ProcessBtGroup(slots, startFrame, endFrame, ff, first - 1, 0));
      if (!Full(slots) && last < fl) VX_TRY(ProcessBtGroup(slots, startFrame, endFrame, last + 1, fl, 0));
    }
  }
  for (uint32_t j = 0; j < m_n; ++j) {
    uint32_t words = 0;
    for (uint32_t s = 0; s < segments; ++s) {
      const SlmNBestAlternative& a = m_slots[size_t{s} * m_n + j];
      if (a.entries != nullptr) words += a.count;
    }
    if (words == 0) continue;
    // The record's word count is 16 bits wide and includes the leading unit.
    if (words + 1 > 0xFFFFu) return err_GenerateErrorLimit("SLM NBest extractor exceeds capacity");
    // The leading unit first, as the tree extractor's records have it.
    BtNBestRecord* r = nullptr;
    VX_TRY(btnbestresultlist_AddResult(m_results, static_cast<uint16_t>(words + 1), &r));
    r->score = kSlmNBestNoScore;
    r->words[0].unit = m_path[m_pathCount - 1];
    uint32_t at = 1;
    // Segments from the earliest; inside one, the stack holds the latest first.
    for (uint32_t s = segments; s-- > 0;) {
      const SlmNBestAlternative& a = m_slots[size_t{s} * m_n + j];
      if (a.entries == nullptr) continue;
      const uint32_t segmentStart = backtracemanager_GetFrame(m_store, m_path[s + 1]);
      for (uint32_t k = a.count; k-- > 0;) {
        BtNBestWord& w = r->words[at++];
        w.unit = a.entries[k].unit;
        // The earliest word may begin up to three frames off the segment's edge, so it is set to
        // the edge itself: with the segment at 40 and begin 42, it starts at 40.
        w.startFrame = k + 1 == a.count ? segmentStart : a.entries[k].begin;
        w.endFrame = a.entries[k].end;
      }
    }
  }
  return kOk;
}

}  // namespace orvex
