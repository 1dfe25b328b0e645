// The static back-off trigram model of a language-model buffer. It maps word
// ids to LM ids, scores a word after a history of up to two words, backing
// off from trigram to bigram to a class estimate or the unigram, and lets
// user words behave like words of the buffer (clones: a user word id mapped
// to a template word id).
#ifndef ORVEX_SLM_SLM_STATIC_H
#define ORVEX_SLM_SLM_STATIC_H

#include <cstddef>
#include <cstdint>

#include "platform/allocator.h"
#include "platform/error.h"
#include "platform/object.h"
#include "slm/islm.h"
#include "slm/slm_cache.h"
#include "slm/slm_data.h"

namespace orvex {

inline constexpr uint32_t kSlmStaticModVersion = 1;

class SLMStatic : public Object, public ISLM {
 public:
  static Error ConFromBuffer(OOCAllocator& mem, OOCAllocator& alloc, const uint8_t* buffer, size_t size,
                             OOCAllocator* bufferOwner, SLMStatic** out);
  explicit SLMStatic(OOCAllocator& alloc) : m_alloc(alloc) {}
  ~SLMStatic() override;
  Error Init(const uint8_t* buffer, size_t size, OOCAllocator* bufferOwner);

  Error GetProb(uint32_t word, LmScore* out) override;
  Error GetProbWithHistory(uint32_t word, const uint32_t* history, int32_t n, LmScore* out) override;
  Error SetHistory(const uint32_t* history, int32_t n, uint32_t* changed) override;
  Error AddWord(uint32_t word, uint32_t classId) override;
  Error AddWordByWordId(uint32_t word, uint32_t templateWord) override;
  // Forgets an added word (undoing a failed addition); unknown ids are ignored.
  void RemoveAddedWord(uint32_t word);
  Error AdaptLMFromOrthography(const uint32_t* words, uint32_t count) override;
  Error DoAdaptation() override;
  Error GetModificationBuffer(uint8_t* buffer, uint32_t* size) override;
  Error AddModificationBuffer(const uint8_t* buffer, uint32_t size) override;

  // The checks of AddModificationBuffer, without changing anything.
  static Error CheckModificationBuffer(const uint8_t* buffer, uint32_t size);
  // Size of the clone part: 64 bits, so that no count wraps it.
  uint64_t ModificationSize() const { return (static_cast<uint64_t>(m_cloneCount) + 1) * 8; }
  Error GetClonedWordId(uint32_t word, uint32_t* templateWord) const;
  Error MapWordOfClassToWordId(uint32_t classId, uint32_t* word) const;
  // The buffer's word-to-LM-id table, lent for the life of the model.
  const SlmTable16& BorrowWordIdToLmId() const { return m_data->WordToLmIdTable(); }
  const SLMData& Data() const { return *m_data; }
  uint32_t CloneCount() const { return m_cloneCount; }

 private:
  struct History {
    uint32_t newerLm = 0, olderLm = 0;
    uint32_t newerWord = kSlmNoWord, olderWord = kSlmNoWord;
    uint16_t length = 0;
    LmScore bigramBackoff = kLmScoreMissing, trigramBackoff = kLmScoreMissing;
  };
  Error MapWord(uint32_t word, uint32_t* lm, uint32_t* mapped) const;
  Error MakeHistory(const uint32_t* history, int32_t n, History* h) const;
  LmScore Score(uint32_t lm, uint32_t word, const History& h) const;
  // The back-off of Score with the trigram and bigram scores given.
  LmScore Combine(uint32_t lm, uint32_t word, const History& h, LmScore tri, LmScore bi) const;
  Error Reserve(uint64_t capacity);

  OOCAllocator& m_alloc;
  SLMData* m_data = nullptr;
  SLMCache* m_cache = nullptr;  // serves GetProb for the stored history
  History m_history;
  uint32_t* m_clones = nullptr;  // capacity word ids, then capacity templates
  uint32_t m_cloneCapacity = 0, m_cloneCount = 0;
};

}  // namespace orvex

#endif
