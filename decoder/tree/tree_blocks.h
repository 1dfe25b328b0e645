// Blocks of the tree decoders' records: up to 64 words from the per-size
// free lists of a small-block allocator, larger ones from the allocator.
#ifndef ORVEX_DECODER_TREE_TREE_BLOCKS_H
#define ORVEX_DECODER_TREE_TREE_BLOCKS_H

#include "acmod/hmmdict.h"
#include "acmod/small_blocks.h"
#include "platform/allocator.h"

namespace orvex {

inline uint32_t TreeBlockWords(size_t bytes) {
  return static_cast<uint32_t>((bytes + kFastAlloWordBytes - 1) / kFastAlloWordBytes);
}

inline Error TreeBlockTake(fastallo& pool, OOCAllocator& alloc, uint32_t words, void** out) {
  if (words <= kFastAlloMaxWords) return SmallBlockTake(pool, words, out);
  return alloc.Malloc(size_t{words} * kFastAlloWordBytes, out);
}

inline void TreeBlockGive(fastallo& pool, OOCAllocator& alloc, void* block, uint32_t words) {
  if (words <= kFastAlloMaxWords) {
    SmallBlockGive(pool, block, words);
  } else {
    alloc.Free(block);
  }
}

// The dictionary entry of a tree node's HMM id, null when there is none or
// its state count is out of range.
inline const HmmEntry* TreeHmmEntry(const hmmdict& dict, uint16_t id) {
  const HmmEntry* e = dict.Entry(id);
  return e != nullptr && e->stateCount != 0 && e->stateCount <= 256 ? e : nullptr;
}

}  // namespace orvex

#endif
