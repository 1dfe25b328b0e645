// History score cache of the static model. When the history changes it
// locates the blocks of the compressed bigram and trigram indexes that hold
// the history's entries; on first use it expands an expandable block into a
// flat sorted list of (word, code) pairs, so later lookups after the same
// history are a short search. Blocks that may not or cannot be expanded are
// decoded directly. Answers equal the direct lookups of SLMData.
//
// All arrays live in one block allocated at construction; nothing is
// allocated per history or per lookup.
#ifndef ORVEX_SLM_SLM_CACHE_H
#define ORVEX_SLM_SLM_CACHE_H

#include <cstdint>

#include "platform/allocator.h"
#include "platform/error.h"
#include "platform/object.h"
#include "slm/slm_data.h"

namespace orvex {

// Answers of SLMCache::SetHistory.
inline constexpr uint32_t kSlmCacheOverflow = 0;  // the history's blocks exceed the capacity
inline constexpr uint32_t kSlmCacheChanged = 1;
inline constexpr uint32_t kSlmCacheUnchanged = 2;

// Expanded lists up to this length are searched linearly, longer ones by
// binary search; the same bound holds for the block ranges.
inline constexpr uint32_t kSlmCacheLinearSearch = 20;

class SLMCache : public Object {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& alloc, const SLMData& data, SLMCache** out);
  SLMCache(OOCAllocator& alloc, const SLMData& data) : m_alloc(alloc), m_data(data) {}
  ~SLMCache() override;
  Error Init();

  // History of n LM ids, oldest first (n <= 2 is used: the last two count).
  // With noTrigram the trigram part is not prepared.
  uint32_t SetHistory(const uint32_t* lmIds, uint32_t n, bool noTrigram);
  LmScore GetBiSc(uint32_t word);
  LmScore GetTriSc(uint32_t word);
  size_t GetUsedMemory() const { return sizeof(*this) + m_bytes; }

  // Per-part bookkeeping: the block range of the current history and the
  // pairs expanded from it.
  template <unsigned K>
  struct Part {
    const CompressedNGramIndex<K>* index = nullptr;
    uint32_t blockCap = 0, entryCap = 0;
    uint32_t first = 0, count = 0;
    uint16_t* startWord = nullptr;
    uint16_t* offset = nullptr;
    uint16_t* length = nullptr;
    uint8_t* state = nullptr;
    uint32_t pairs = 0;
    uint16_t* words = nullptr;
    uint8_t* codes = nullptr;
    NGramKey<K> key{};  // history fields of the current history
  };

 private:
  OOCAllocator& m_alloc;
  const SLMData& m_data;
  uint32_t m_length = 0xFFFFFFFFu;
  bool m_bigramMatrix = false;
  Part<2> m_bi;
  Part<3> m_tri;
  uint8_t* m_memory = nullptr;
  size_t m_bytes = 0;
};

}  // namespace orvex

#endif
