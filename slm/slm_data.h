// The statistical language model buffer, read in place: a back-off trigram
// model over 16-bit LM ids with quantised scores (one-byte codes into score
// tables), the map from word ids to LM ids, the table from class ids to word
// ids and, for class models, a class bigram model used where a word bigram is
// missing. SLMData checks the header, walks the blocks in their fixed order
// and keeps pointers into the buffer; tables are read through the byte-order
// helpers, never by casting into the buffer.
#ifndef ORVEX_SLM_SLM_DATA_H
#define ORVEX_SLM_SLM_DATA_H

#include <cstddef>
#include <cstdint>

#include "platform/allocator.h"
#include "platform/error.h"
#include "platform/object.h"
#include "platform/stream/byte_order.h"
#include "slm/ngram_index.h"

namespace orvex {

// Signed cost round(-20 ln p); kLmScoreMissing marks a missing entry.
using LmScore = int16_t;
inline constexpr LmScore kLmScoreMissing = 0x1000;

inline constexpr uint32_t kSlmBufferVersion = 0x10060;
inline constexpr uint32_t kSlmAlignment = 4;
inline constexpr uint32_t kSlmWordModel = 0;
inline constexpr uint32_t kSlmClassModel = 1;
inline constexpr uint32_t kSlmNoWord = 0xFFFFFFFFu;

// Block ids of the buffer, in their order.
enum : uint32_t {
  kSlmBlockType = 0x10000,
  kSlmBlockUnigram = 0x10001,
  kSlmBlockWordToLmId = 0x10002,
  kSlmBlockBigramBackoff = 0x10003,
  kSlmBlockBigramScores = 0x10004,
  kSlmBlockBigramIsMatrix = 0x10005,
  kSlmBlockBigramMatrix = 0x10006,
  kSlmBlockTrigramBackoffScores = 0x1001A,
  kSlmBlockTrigramScores = 0x1001B,
  kSlmBlockClassToWord = 0x10041,
  kSlmBlockInClassIndex = 0x10042,
  kSlmBlockInClassScores = 0x10043,
  kSlmBlockWordClass = 0x10044,
  kSlmBlockClassUnigram = 0x10045,
  kSlmBlockClassBackoff = 0x10046,
  kSlmBlockClassBigramScores = 0x10047,
  kSlmBlockClassMatrix = 0x10048,
};

// Entries of a code-indexed score table: one for every one-byte code.
inline constexpr uint32_t kSlmScoreTableEntries = 256;

// Makes an object that reads a buffer in place, with Create's shape: its
// Init(buffer, size, bufferOwner) takes the buffer over, and with
// bufferOwner the buffer is freed also when the object cannot be allocated.
template <class T, class... Args>
Error SlmCreateOverBuffer(OOCAllocator& mem, const uint8_t* buffer, size_t size, OOCAllocator* bufferOwner, T** out,
                          Args&... args) {
  *out = nullptr;
  T* obj = nullptr;
  Error e = OOC_NewObject(mem, &obj, args...);
  if (e) {
    if (bufferOwner != nullptr) bufferOwner->Free(const_cast<uint8_t*>(buffer));
    return e;
  }
  e = obj->Init(buffer, size, bufferOwner);
  if (e) {
    OOC_DeleteRaw(mem, obj);
    return e;
  }
  *out = obj;
  return kOk;
}

// A matrix index: codes of (history, word) in a dense row-major array.
class BigramIndexMatrix : public Object {
 public:
  Error Init(const uint8_t* buf, size_t len, size_t pos, uint32_t blockId, uint32_t elementWidth, size_t* next);
  uint32_t GetIndex(uint32_t word, uint32_t history) const;

 private:
  uint16_t m_firstHistory = 0, m_rows = 0, m_firstWord = 0, m_columns = 0;
  const uint8_t* m_codes = nullptr;
  uint8_t m_width = 1;
};

// The bigram index in one of its two forms.
class BigramIndex : public Object {
 public:
  Error InitFromMatrix(const uint8_t* buf, size_t len, size_t pos, uint32_t blockId, size_t* next);
  Error InitFromCompressed(const uint8_t* buf, size_t len, size_t pos, uint32_t blockId, bool withHistoryTable,
                           size_t* next);
  uint32_t GetIndex(uint32_t word, uint32_t history) const {
    return m_isMatrix ? m_matrix.GetIndex(word, history) : m_compressed.GetIndex(word, history);
  }
  bool IsMatrix() const { return m_isMatrix; }
  const BigramIndexCompressed& Compressed() const { return m_compressed; }

 private:
  bool m_isMatrix = false;
  BigramIndexMatrix m_matrix;
  BigramIndexCompressed m_compressed;
};

// A table of little-endian 16-bit elements inside the buffer.
struct SlmTable16 {
  const uint8_t* p = nullptr;
  uint32_t count = 0;
  uint16_t At(uint32_t i) const { return vx_GetU16LE(p + 2 * static_cast<size_t>(i)); }
  int16_t ScoreAt(uint32_t i) const { return static_cast<int16_t>(At(i)); }
};

class SLMData : public Object {
 public:
  // Reads the buffer; with bufferOwner the buffer is freed on it at
  // destruction (also when Create fails).
  static Error Create(OOCAllocator& mem, const uint8_t* buffer, size_t size, OOCAllocator* bufferOwner,
                      SLMData** out);
  SLMData() = default;
  ~SLMData() override;
  Error Init(const uint8_t* buffer, size_t size, OOCAllocator* bufferOwner);

  uint32_t ModelType() const { return m_type; }
  uint32_t LmIdCount() const { return m_unigram.count; }      // N
  uint32_t WordIdCount() const { return m_wordToLm.count; }  // W
  // LM id of a word id; 0 for a word outside the model.
  uint32_t WordToLmId(uint32_t word) const { return word < m_wordToLm.count ? m_wordToLm.At(word) : 0; }
  const SlmTable16& WordToLmIdTable() const { return m_wordToLm; }
  LmScore Unigram(uint32_t lmId) const { return m_unigram.ScoreAt(lmId - 1); }
  LmScore BigramBackoff(uint32_t lmId) const { return m_bigramBackoff.ScoreAt(lmId - 1); }

  LmScore GetBiSc(uint32_t word, uint32_t history) const { return Score(m_bigramScores, m_bigram.GetIndex(word, history)); }
  LmScore GetTriBoWt(uint32_t newer, uint32_t older) const {
    return Score(m_triBackoffScores, m_backoffIndex.GetIndex(newer, older));
  }
  LmScore GetTriSc(uint32_t word, uint32_t newer, uint32_t older) const {
    return Score(m_trigramScores, m_trigramIndex.GetIndex(word, newer, older));
  }
  LmScore GetClassBackoffScore(uint32_t historyWord, uint32_t word) const;
  uint32_t ClassIdToWordId(uint32_t classId) const;
  size_t GetUsedMemory() const { return sizeof(*this) + (m_owner != nullptr ? m_size : 0); }

  const BigramIndex& Bigrams() const { return m_bigram; }
  const BigramIndexCompressed& BackoffIndex() const { return m_backoffIndex; }
  const TrigramIndexCompressed& TrigramIndex() const { return m_trigramIndex; }
  // Score of a code in a score table; codes 1..255 only.
  static LmScore Score(const SlmTable16& table, uint32_t code) {
    return code != 0 && code < table.count ? table.ScoreAt(code) : kLmScoreMissing;
  }
  const SlmTable16& BigramScores() const { return m_bigramScores; }
  const SlmTable16& TrigramScores() const { return m_trigramScores; }

 private:
  uint32_t m_type = 0;
  SlmTable16 m_unigram, m_wordToLm, m_bigramBackoff, m_bigramScores;
  BigramIndex m_bigram;
  SlmTable16 m_triBackoffScores;
  BigramIndexCompressed m_backoffIndex;
  SlmTable16 m_trigramScores;
  TrigramIndexCompressed m_trigramIndex;
  const uint8_t* m_classToWord = nullptr;
  uint32_t m_classCount = 0;
  SlmTable16 m_inClassIndex, m_inClassScores, m_wordClass, m_classUnigram, m_classBackoff, m_classBigramScores;
  BigramIndexMatrix m_classMatrix;
  const uint8_t* m_buffer = nullptr;
  size_t m_size = 0;
  OOCAllocator* m_owner = nullptr;
};

}  // namespace orvex

#endif
