// Language-model look-ahead rows of the prefilter: for every word a small
// row whose first value is the word's own category and whose other K values
// are the costs of the word after a word of each category. Ordinary words
// have their rows in one section, category words (the tail of the
// dictionary) in another; words added to a category at run time use the row
// that the category names. Both sections are read in place and stay owned by
// the context that loaded them.
#ifndef ORVEX_SLM_PREFILTER_LM_H
#define ORVEX_SLM_PREFILTER_LM_H

#include <cstddef>
#include <cstdint>

#include "platform/allocator.h"
#include "platform/error.h"
#include "platform/stream/byte_order.h"

namespace orvex {

inline constexpr uint32_t kPrefilterLmVersion = 0x10000;
// Added-word arrays grow by this many entries.
inline constexpr uint32_t kPrefilterLmGrowth = 10;

class PrefilterLM {
 public:
  explicit PrefilterLM(OOCAllocator& alloc) : m_alloc(alloc) {}
  ~PrefilterLM() { Terminate(); }
  PrefilterLM(const PrefilterLM&) = delete;
  PrefilterLM& operator=(const PrefilterLM&) = delete;

  static uint32_t GetVersion() { return kPrefilterLmVersion; }
  // nW words at load time, of which the last nC are category words.
  Error InitFromBufferInPlace(uint32_t nW, uint32_t nC, const uint8_t* section, size_t size,
                              const uint8_t* classSection, size_t classSize);
  // Records the next added word (word id nW + added count) as a member of
  // category word categoryWord.
  Error AddWordToCategory(uint32_t categoryWord, uint32_t categoryIndex);
  // Takes back the newest added word (undoing a failed addition).
  void RemoveLastAddedWord() {
    if (m_added != 0) --m_added;
  }
  void Terminate();

  uint32_t K() const { return m_k; }
  uint32_t WordCount() const { return m_nW; }
  uint32_t CategoryCount() const { return m_nC; }
  uint32_t AddedWords() const { return m_added; }
  uint32_t AddedCapacity() const { return m_capacity; }
  uint32_t AddedCategory(uint32_t n) const { return n < m_added ? m_category[n] : 0xFFFFFFFFu; }
  // The row of a word id (K + 1 little-endian u16); null for an id beyond
  // the dictionary and the added words.
  const uint8_t* Row(uint32_t word) const;
  static uint32_t RowValue(const uint8_t* row, uint32_t i) { return vx_GetU16LE(row + 2 * static_cast<size_t>(i)); }

 private:
  const uint8_t* CategoryRow(uint32_t j) const { return m_classRows + RowBytes() * j; }
  size_t RowBytes() const { return 2 * (static_cast<size_t>(m_k) + 1); }

  OOCAllocator& m_alloc;
  uint32_t m_nW = 0, m_nC = 0;
  uint32_t m_wordRowCount = 0, m_classRowCount = 0;  // rows really stored
  uint32_t m_added = 0, m_capacity = 0;
  uint32_t m_k = 0;
  const uint8_t* m_wordRows = nullptr;
  const uint8_t* m_classRows = nullptr;
  uint8_t* m_rowOf = nullptr;        // category row of each added word
  uint16_t* m_category = nullptr;    // category index of each added word
};

}  // namespace orvex

#endif
