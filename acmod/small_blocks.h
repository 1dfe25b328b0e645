// Taking and giving back blocks of a small-block allocator through its free
// lists, as the HMM dictionary and the prefix tree keep their entries and
// child arrays.
#ifndef ORVEX_ACMOD_SMALL_BLOCKS_H
#define ORVEX_ACMOD_SMALL_BLOCKS_H

#include <cstring>

#include "component/pools/fastallo.h"

namespace orvex {

// A block of `words` words: the head of its free list, else carved from a
// chunk.
inline Error SmallBlockTake(fastallo& pool, uint32_t words, void** out) {
  void* block = pool.freeLists[words];
  if (block != nullptr) {
    std::memcpy(&pool.freeLists[words], block, sizeof(void*));
  } else {
    Error err;
    block = fastallo_AllocateMemoryFromChunk(&pool, words, &err);
    if (block == nullptr) return err ? err : err_GenerateErrorInternal();
  }
  *out = block;
  return kOk;
}

inline void SmallBlockGive(fastallo& pool, void* block, uint32_t words) {
  std::memcpy(block, &pool.freeLists[words], sizeof(void*));
  pool.freeLists[words] = block;
}

}  // namespace orvex

#endif
