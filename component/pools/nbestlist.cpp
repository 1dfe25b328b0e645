/*
 * Keeps the largest score at the root of a tree of pairs stored in one block, level after level
 * from the leaves up. Create checks the arguments, Init sizes and allocates the block, and Rebuild
 * plays all matches from the elements' current scores. ReplaceWorstElement relies on the scores
 * other than the worst being unchanged since then; after wider changes Rebuild must run instead.
 */
#include "component/pools/nbestlist.h"

#include <cstring>

namespace orvex {

namespace {

// Closes a level with an odd number of pairs above 1; it never wins a tie.
constexpr uint32_t kFillerIndex = 0xFFFFFFFFu;

}  // namespace

NBestList::NBestList(OOCAllocator& own, void* elementArray, uint32_t capacity, uint32_t stride,
                     uint32_t scoreOffset)
    : m_alloc(&own),
      m_base(static_cast<uint8_t*>(elementArray)),
      m_capacity(capacity),
      m_stride(stride),
      m_scoreOffset(scoreOffset) {}

NBestList::~NBestList() {
  // The table is still null when Init failed; otherwise its first entry holds the address of the
  // pair block, so that block is freed before the table.
  if (m_levels != nullptr) m_alloc->Free(m_levels[0]);
  m_alloc->Free(m_levels);
}

Error NBestList::Create(OOCAllocator& mem, OOCAllocator& own, void* elementArray, uint32_t capacity,
                        uint32_t stride, uint32_t scoreOffset, NBestList** out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  *out = nullptr;
  if (elementArray == nullptr) return err_GenerateErrorArg("elementArray");
  if (capacity == 0) return err_GenerateErrorArg("capacity");
  return OOC_CreateObject(
      mem, out, [](NBestList* list) { return list->Init(); }, own, elementArray, capacity, stride,
      scoreOffset);
}

uint32_t NBestList::ReadScore(uint32_t index) const {
  uint32_t score;
  std::memcpy(&score, m_base + static_cast<size_t>(m_stride) * index + m_scoreOffset, sizeof score);
  return score;
}

Error NBestList::Init() {
  // Each level holds its pairs rounded up to even (filler), the root level one.
  uint32_t levels = 1;
  uint64_t pairs = 1;
  if (m_capacity > 1) {
    uint64_t total = 0;
    // With capacity 5 the levels hold 6, 4, 2 and 1 pairs, so levels becomes 4 and pairs 13.
    for (uint32_t c = m_capacity; c > 1; c = (c >> 1) + (c & 1)) {
      ++levels;
      total += c + (c & 1);
    }
    pairs = total + 1;
  }
  if (pairs > SIZE_MAX / sizeof(Pair)) return err_GenerateErrorResource();
  Pair** table = nullptr;
  Pair* all = nullptr;
  VX_TRY(m_alloc->MallocArray(levels, &table));
  Error e = m_alloc->MallocArray(static_cast<size_t>(pairs), &all);
  if (e) {
    m_alloc->Free(table);
    return e;
  }
  // Set only once both allocations have succeeded, so the destructor finds either no table or a
  // complete one.
  m_levels = table;
  m_levels[0] = all;
  m_levelCount = levels;

  Rebuild();
  return kOk;
}

void NBestList::Rebuild() {
  Pair* level = m_levels[0];
  uint32_t count = m_capacity;
  for (uint32_t i = 0; i < count; ++i) level[i] = Pair{ReadScore(i), i};
  for (uint32_t l = 0;; ++l) {
    m_levels[l] = level;
    if (count == 1) break;
    // The filler sits on the right with score 0, and Winner takes the right pair only when it is
    // strictly larger, so the filler's index can't reach the root.
    if (count & 1) level[count++] = Pair{0, kFillerIndex};
    Pair* next = level + count;
    count >>= 1;
    for (uint32_t i = 0; i < count; ++i) next[i] = Winner(level[2 * i], level[2 * i + 1]);
    level = next;
  }
  m_worstIndex = level[0].index;
}

void* NBestList::ReplaceWorstElement() {
  uint32_t i = m_worstIndex;
  m_levels[0][i].score = ReadScore(i);
  for (uint32_t l = 1; l < m_levelCount; ++l) {
    i >>= 1;
    m_levels[l][i] = Winner(m_levels[l - 1][2 * i], m_levels[l - 1][2 * i + 1]);
  }
  m_worstIndex = m_levels[m_levelCount - 1][0].index;
  return ElementAddress(m_worstIndex);
}

}  // namespace orvex
