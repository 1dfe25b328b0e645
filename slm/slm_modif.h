// The user-adaptation model: a back-off bigram model in the static model's
// LM-id space, estimated from a word sequence the application supplies.
// Unigrams are smoothed by adding 5/512 to every count, bigrams discounted
// absolutely with the discount that maximises the leave-one-out likelihood,
// and every history's back-off weight makes its distribution sum to one.
// All probabilities are fixed point (slm_prob.h). User words added to the
// joined model are known here too, by the word id of their template.
#ifndef ORVEX_SLM_SLM_MODIF_H
#define ORVEX_SLM_SLM_MODIF_H

#include <cstddef>
#include <cstdint>

#include "platform/allocator.h"
#include "platform/error.h"
#include "platform/object.h"
#include "slm/islm.h"
#include "slm/slm_data.h"

namespace orvex {

// The word id that marks a sentence break in adaptation text, and its LM id.
inline constexpr uint32_t kSlmSentenceBreakWord = 0xFFFFFFFBu;
inline constexpr uint32_t kSlmSentenceBreakLmId = 65532;
// Discounts are in units of 2^-15.
inline constexpr uint32_t kSlmDiscountOne = 32768;
// Bytes of the user part besides its arrays: reported as 30, laid out in 20
// (the rest covers the alignment of the part's start).
inline constexpr uint32_t kSlmModifHeaderReported = 30;
inline constexpr uint32_t kSlmModifHeaderLaidOut = 20;
inline constexpr uint32_t kSlmUserWordRecordBytes = 12;

struct SlmUserWord {
  uint32_t word;
  uint32_t templateWord;
  uint16_t ownLmId;  // N + 1 when added
  uint16_t useOwn;   // 0 when added
};

class SLMModif : public Object, public ISLM {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& alloc, const SlmTable16& wordToLm, uint32_t lmIds,
                      SLMModif** out);
  SLMModif(OOCAllocator& alloc, const SlmTable16& wordToLm, uint32_t lmIds)
      : m_alloc(alloc), m_wordToLm(wordToLm), m_n(lmIds) {}
  ~SLMModif() override;
  Error Init();

  Error GetProb(uint32_t word, LmScore* out) override;
  Error GetProbWithHistory(uint32_t word, const uint32_t* history, int32_t n, LmScore* out) override;
  Error SetHistory(const uint32_t* history, int32_t n, uint32_t* changed) override;
  Error AddWord(uint32_t word, uint32_t classId) override;
  Error AddWordByWordId(uint32_t word, uint32_t templateWord) override;
  // Forgets an added word (undoing a failed addition); unknown ids are ignored.
  void RemoveAddedWord(uint32_t word);
  Error AdaptLMFromOrthography(const uint32_t* words, uint32_t count) override;
  Error DoAdaptation() override;
  // The user part alone; its size is reported as in kSlmModifHeaderReported.
  Error GetModificationBuffer(uint8_t* buffer, uint32_t* size) override;
  Error AddModificationBuffer(const uint8_t* buffer, uint32_t size) override;

  // The checks of AddModificationBuffer, without changing anything.
  Error CheckModificationBuffer(const uint8_t* buffer, uint32_t size) const;
  static const uint8_t* PartStart(const uint8_t* buffer);
  // Replaces the model by one estimated from the words.
  Error PerformAdaptation(const uint32_t* words, uint32_t count);
  // Size of the user part: 64 bits, so that no count wraps it.
  uint64_t ModificationSize() const;

  bool IsValid() const { return m_valid; }
  uint32_t Discount() const { return m_discount; }
  uint32_t TotalCount() const { return m_total; }
  uint32_t CumulativeCount() const { return m_cumulative; }
  uint32_t BigramCount() const { return m_bigramCount; }
  uint32_t UserWordCount() const { return m_userCount; }
  LmScore UnigramScore(uint32_t lm) const { return lm < m_unigramCount ? m_unigram[lm] : 0; }
  LmScore BackoffWeight(uint32_t lm) const { return lm < m_backoffCount ? m_backoff[lm] : 0; }
  // Bigram i of the sorted list: history, word, score.
  void Bigram(uint32_t i, uint32_t* h, uint32_t* w, LmScore* s) const {
    *h = m_pairs[2 * i];
    *w = m_pairs[2 * i + 1];
    *s = m_bigramScore[i];
  }
  uint32_t MapWordIdToLmId(uint32_t word) const;

  // The estimated tables, built apart from the model so that a failure
  // leaves it unchanged.
  struct Tables {
    LmScore* unigram = nullptr;
    LmScore* backoff = nullptr;
    uint16_t* pairs = nullptr;  // history, word of each bigram
    LmScore* bigram = nullptr;
    uint32_t unigramCount = 0, backoffCount = 0, bigramCount = 0;
  };

 private:
  LmScore Score(uint32_t lm, uint32_t first, uint32_t end, uint32_t historyLm) const;
  int32_t FindBigram(uint32_t first, uint32_t end, uint32_t h, uint32_t w) const;
  uint32_t LowerBound(uint32_t h, uint32_t w) const;
  uint32_t PairKey(uint32_t i) const { return static_cast<uint32_t>(m_pairs[2 * i]) << 16 | m_pairs[2 * i + 1]; }
  void Take(Tables& t);
  void FreeTables(Tables& t);
  void ClearHistory();

  OOCAllocator& m_alloc;
  SlmTable16 m_wordToLm;
  uint32_t m_n;
  uint32_t m_total = 0, m_cumulative = 0, m_discount = 0, m_reserved = 0;
  LmScore* m_unigram = nullptr;
  uint32_t m_unigramCount = 0;
  uint16_t* m_pairs = nullptr;
  LmScore* m_bigramScore = nullptr;
  uint32_t m_bigramCount = 0;
  LmScore* m_backoff = nullptr;
  uint32_t m_backoffCount = 0;
  bool m_valid = false;
  SlmUserWord* m_users = nullptr;
  uint32_t m_userCount = 0;
  // The history: its length (0 or 1), word, LM id, back-off weight and the
  // range of its bigrams in the list.
  uint32_t m_histLength = 0, m_histWord = kSlmNoWord, m_histLm = 0;
  LmScore m_histBackoff = kLmScoreMissing;
  uint32_t m_first = 0, m_end = 0;
};

}  // namespace orvex

#endif
