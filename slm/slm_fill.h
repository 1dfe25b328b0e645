// Back-off scores of a whole word list after one history at once, for tools
// that turn a language model into a search network. The history's bigram and
// trigram entries are walked once with the index iterators instead of one
// lookup per word. Each score comes with flags telling how it was formed.
// User words and the class model play no part.
#ifndef ORVEX_SLM_SLM_FILL_H
#define ORVEX_SLM_SLM_FILL_H

#include <cstddef>
#include <cstdint>

#include "platform/allocator.h"
#include "platform/error.h"
#include "platform/object.h"
#include "slm/slm_data.h"

namespace orvex {

// Flags of a filled score.
enum : uint8_t {
  kSlmFillUnigram = 0x01,
  kSlmFillBigram = 0x02,
  kSlmFillTrigram = 0x04,
  kSlmFillBigramBackoff = 0x08,
  kSlmFillTrigramBackoff = 0x10,
};

class SLMFill : public Object {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& alloc, const uint8_t* buffer, size_t size,
                      OOCAllocator* bufferOwner, SLMFill** out);
  explicit SLMFill(OOCAllocator& alloc) : m_alloc(alloc) {}
  ~SLMFill() override;
  Error Init(const uint8_t* buffer, size_t size, OOCAllocator* bufferOwner);

  // The word list becomes the LM ids of the given word ids (0 for word 0);
  // every word id must lie within the buffer's word table.
  Error SetWordMapping(const uint32_t* words, uint32_t count);
  // Scores and flags of every word-list entry after a history of word ids
  // (oldest first; the last two count). size is the entries of both arrays.
  Error FillProbs(const uint32_t* history, int32_t n, uint32_t size, LmScore* scores, uint8_t* flags);
  uint32_t WordCount() const { return m_count; }
  size_t GetUsedMemory() const;

 private:
  uint32_t LmIdAt(uint32_t i) const { return m_own != nullptr ? m_own[i] : m_data->WordToLmIdTable().At(i); }
  // Stores the score of every code in the scratch arrays and then gives it,
  // with flag, to every list entry whose LM id was marked.
  void Apply(LmScore* scores, uint8_t* flags, uint8_t flag);
  void Mark(uint32_t lm, LmScore score);

  OOCAllocator& m_alloc;
  SLMData* m_data = nullptr;
  uint16_t* m_own = nullptr;  // own word list; null: the buffer's table
  uint32_t m_count = 0;
  uint32_t m_m = 0;  // LM ids + 1
  LmScore* m_score = nullptr;
  uint8_t* m_mark = nullptr;
};

}  // namespace orvex

#endif
