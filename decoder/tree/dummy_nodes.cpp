/*
 * Pools the junctions between words and keeps their sorted exit lists, lower scores being better.
 * In a frame, ProcessSilence has to come first to move the previous word ends into the pause list;
 * AddTheoryToLevel1 then collects the new ones, and ProcessLevel2 merges both and puts empty nodes
 * last. GroupDummyNodesWithFollowers orders the nodes for re-entry. Blocks are returned by a size
 * computed from the exit maximum and the look-ahead size, so neither may change while nodes that
 * depend on it exist.
 */
#include "decoder/tree/dummy_nodes.h"

#include <cstring>

#include "decoder/tree/tree_blocks.h"
#include "platform/text/vxstdlib.h"

namespace orvex {

namespace {

int16_t FirstScore(const DummyNode* n) { return n->level2Count != 0 ? n->level2[0].score : kDummyEmptyScore; }

// Nodes with followers come first, and among equals the one with the lower first level-2 score.
int CompareForGrouping(const void* a, const void* b) {
  const DummyNode* x = *static_cast<DummyNode* const*>(a);
  const DummyNode* y = *static_cast<DummyNode* const*>(b);
  if (x->hasFollowers != y->hasFollowers) return x->hasFollowers != 0 ? -1 : 1;
  const int16_t sx = FirstScore(x), sy = FirstScore(y);
  return sx < sy ? -1 : (sx > sy ? 1 : 0);
}

bool HasKey(const dummynodeexit* list, uint16_t count, uint32_t key) {
  for (uint16_t i = 0; i < count; ++i)
    if (list[i].key == key) return true;
  return false;
}

}  // namespace

DummyNodeManager::~DummyNodeManager() { m_pAlloc->Free(m_nodes); }

// Only the nodes go; the pointer array keeps its capacity for those added later.
void DummyNodeManager::Clear(uint32_t from) {
  for (uint32_t i = from; i < m_count; ++i) {
    FreeDummyNode(m_nodes[i]);
    m_nodes[i] = nullptr;
  }
  if (from < m_count) m_count = static_cast<uint16_t>(from);
  if (from == 0) m_silenceExits = 0;
}

void DummyNodeManager::FreeAll() {
  Clear(0);
  m_pAlloc->Free(m_nodes);
  m_nodes = nullptr;
  m_capacity = 0;
}

Error DummyNodeManager::AddDummyNode(DummyNode** out) {
  *out = nullptr;
  if (m_count == m_capacity) {
    // The capacity grows by a fixed amount and has to fit 16 bits. With a growth of 50 the largest
    // array has 65500 entries, because 65550 is past the limit.
    const uint32_t capacity = uint32_t{m_capacity} + m_growth;
    if (capacity > 0xFFFFu) return err_GenerateErrorLimit("Too many dummy nodes");
    VX_TRY(m_pAlloc->ReallocArray(&m_nodes, capacity));
    m_capacity = static_cast<uint16_t>(capacity);
  }
  DummyNode* n = nullptr;
  VX_TRY(CreateDummyNode(&n));
  n->nullPassed = 0;
  m_nodes[m_count++] = n;
  *out = n;
  return kOk;
}

void DummyNodeManager::SetMaxNrDummyNodeExits(uint32_t n) {
  if (n == m_maxExits) return;
  // Has to run before m_maxExits changes, since GiveNodeBlock computes the size of the blocks from
  // it.
  FreeAll();
  m_count = 0;
  m_maxExits = static_cast<uint16_t>(n > 0xFFFFu ? 0xFFFFu : n);
}

// Inserts by score and keeps one entry per key. A new entry goes before older ones of equal score,
// and a full list loses its last entry. With A 10, B 20, C 30 and a new C 15, p is 1 and same is
// 2: B moves down over the old C, the list becomes A 10, C 15, B 20, and the count stays 3.
void DummyNodeManager::AddTheoryToLevel1(DummyNode* node, int16_t score, uint32_t key, uint32_t payload,
                                         uint8_t nullCount, uint8_t firstNull) {
  dummynodeexit* list = node->level1;
  const uint32_t count = node->level1Count;
  // From the back, past every entry not better than the new one.
  uint32_t p = count;
  int32_t same = -1;
  while (p > 0 && list[p - 1].score >= score) {
    --p;
    if (list[p].key == key) same = static_cast<int32_t>(p);
  }
  if (p >= m_maxExits) return;
  for (uint32_t i = 0; i < p; ++i)
    if (list[i].key == key) return;  // a better entry of the same history
  const bool full = count >= m_maxExits;
  const uint32_t until = same >= 0 ? static_cast<uint32_t>(same) : (full ? m_maxExits - 1u : count);
  if (until > p) std::memmove(list + p + 1, list + p, sizeof *list * (until - p));
  list[p] = dummynodeexit{key, score, nullCount, firstNull, payload};
  if (nullCount != 0) node->nullPassed = 1;
  if (same < 0 && !full) ++node->level1Count;
}

// Takes the better head each time, the second list winning ties. Entries come out best first, so a
// key already in target has its better score there and the later one is dropped. An entry with
// kDummyEmptyScore ends its list. target must not overlap a source.
uint16_t DummyNodeManager::Merge(const dummynodeexit* first, uint16_t firstCount, const dummynodeexit* second,
                                 uint16_t secondCount, dummynodeexit* target) const {
  uint16_t a = 0, b = 0, n = 0;
  while (n < m_maxExits) {
    const bool haveA = a < firstCount && first[a].score != kDummyEmptyScore;
    const bool haveB = b < secondCount && second[b].score != kDummyEmptyScore;
    if (!haveA && !haveB) break;
    const dummynodeexit* e = nullptr;
    if (haveB && (!haveA || second[b].score <= first[a].score)) {
      e = &second[b++];
    } else {
      e = &first[a++];
    }
    if (HasKey(target, n, e->key)) continue;
    target[n++] = *e;
  }
  return n;
}

void DummyNodeManager::ProcessSilence(int16_t offset, int16_t threshold) {
  uint32_t total = 0;
  for (uint32_t i = 0; i < m_count; ++i) {
    DummyNode* d = m_nodes[i];
    const uint16_t n = Merge(d->level1, d->level1Count, d->silence, d->silenceCount, d->level2);
    // The merged list lies in the level-2 area, so exchanging the pointers makes it the pause list
    // without a copy and frees the old area for ProcessLevel2.
    dummynodeexit* oldSilence = d->silence;
    d->silence = d->level2;
    d->silenceCount = n;
    d->level2 = oldSilence;
    d->level2Count = 0;
    if (offset != 0) {
      uint16_t k = 0;
      for (; k < d->silenceCount; ++k) {
        const int32_t s = int32_t{d->silence[k].score} + offset;
        // The list is sorted and the offset is the same for all, so the first score above the
        // threshold ends the list.
        if (s > threshold) break;
        d->silence[k].score = static_cast<int16_t>(s);
      }
      d->silenceCount = k;
    }
    total += d->silenceCount;
  }
  m_silenceExits = static_cast<uint16_t>(total > 0xFFFFu ? 0xFFFFu : total);
}

void DummyNodeManager::PruneSilence(int16_t threshold) {
  uint32_t total = 0;
  for (uint32_t i = 0; i < m_count; ++i) {
    DummyNode* d = m_nodes[i];
    uint16_t k = d->silenceCount;
    while (k > 0 && d->silence[k - 1].score > threshold) --k;
    d->silenceCount = k;
    total += k;
  }
  m_silenceExits = static_cast<uint16_t>(total > 0xFFFFu ? 0xFFFFu : total);
}

void DummyNodeManager::ProcessLevel2(uint32_t* count) {
  for (uint32_t i = 0; i < m_count; ++i) {
    DummyNode* d = m_nodes[i];
    d->level2Count = Merge(d->level1, d->level1Count, d->silence, d->silenceCount, d->level2);
  }
  uint32_t end = m_count;
  int16_t best = kDummyEmptyScore;
  // An empty node changes places with the last one not yet checked, which is why i stays for the
  // next round. The caller gets the split point and drops the rest with Clear.
  for (uint32_t i = 0; i < end;) {
    if (m_nodes[i]->level2Count == 0) {
      DummyNode* t = m_nodes[i];
      m_nodes[i] = m_nodes[end - 1];
      m_nodes[end - 1] = t;
      --end;
      continue;
    }
    if (m_nodes[i]->level2[0].score < best) best = m_nodes[i]->level2[0].score;
    ++i;
  }
  m_bestLevel2 = best;
  *count = end;
}

void DummyNodeManager::GroupDummyNodesWithFollowers(uint32_t* count) {
  if (m_count > 1) vxstdlib_qsort(m_nodes, m_count, sizeof *m_nodes, CompareForGrouping);
  uint32_t n = 0;
  while (n < m_count && m_nodes[n]->hasFollowers != 0) ++n;
  *count = n;
}

Error FsmDummyNodeManager::Create(OOCAllocator& mem, OOCAllocator& own, fastallo* blocks, FsmDummyNodeManager** out) {
  if (blocks == nullptr) {
    *out = nullptr;
    return err_GenerateErrorArg("blocks");
  }
  return OOC_NewObject(mem, out, &own, blocks);
}

// Freeing has to happen here, because the base destructor can no longer reach this class's
// FreeDummyNode.
FsmDummyNodeManager::~FsmDummyNodeManager() { FreeAll(); }

Error DummyNodeManager::TakeNodeBlock(size_t headerBytes, DummyNode** out) {
  void* block = nullptr;
  VX_TRY(TreeBlockTake(*m_pBlocks, *m_pAlloc, TreeBlockWords(headerBytes + 3 * sizeof(dummynodeexit) * m_maxExits),
                       &block));
  // The exit lists keep whatever the block held before; the zeroed counts say that nothing in them
  // may be read yet.
  std::memset(block, 0, headerBytes);
  DummyNode* d = static_cast<DummyNode*>(block);
  dummynodeexit* lists = reinterpret_cast<dummynodeexit*>(static_cast<uint8_t*>(block) + headerBytes);
  d->level1 = lists;
  d->level2 = lists + m_maxExits;
  d->silence = lists + 2 * m_maxExits;
  *out = d;
  return kOk;
}

void DummyNodeManager::GiveNodeBlock(DummyNode* node, size_t headerBytes) {
  TreeBlockGive(*m_pBlocks, *m_pAlloc, node, TreeBlockWords(headerBytes + 3 * sizeof(dummynodeexit) * m_maxExits));
}

Error FsmDummyNodeManager::CreateDummyNode(DummyNode** out) { return TakeNodeBlock(sizeof(DummyNode), out); }

void FsmDummyNodeManager::FreeDummyNode(DummyNode* node) {
  if (node == nullptr) return;
  // The array is returned by size, so m_lookAheadBytes has to be the value GetLookAhead took it
  // with.
  if (node->lookAhead != nullptr) TreeBlockGive(*m_pBlocks, *m_pAlloc, node->lookAhead, TreeBlockWords(m_lookAheadBytes));
  GiveNodeBlock(node, sizeof(DummyNode));
}

Error FsmDummyNodeManager::GetLookAhead(DummyNode* node, uint8_t** bits) {
  if (node->lookAhead == nullptr && m_lookAheadBytes != 0) {
    void* block = nullptr;
    const uint32_t words = TreeBlockWords(m_lookAheadBytes);
    VX_TRY(TreeBlockTake(*m_pBlocks, *m_pAlloc, words, &block));
    std::memset(block, 0, size_t{words} * kFastAlloWordBytes);
    node->lookAhead = static_cast<uint8_t*>(block);
  }
  *bits = node->lookAhead;
  return kOk;
}

}  // namespace orvex
