// Compressed n-gram indexes: sorted keys of two (bigram) or three (trigram)
// 16-bit LM ids mapped to codes, read in place from a run of consecutive
// blocks. The entries are cut into blocks; each block keeps its start key and
// code plainly and its other entries in one encoding chosen per block (dense
// table, byte deltas, bit-packed fields, or plain keys for binary search). A
// lookup binary-searches the block start keys and decodes one block.
//
// Everything read from the buffer is checked before use: a descriptor whose
// offset, count, encoding or shifts point outside what is stored answers
// "missing" (code 0), never an out-of-bounds read.
#ifndef ORVEX_SLM_NGRAM_INDEX_H
#define ORVEX_SLM_NGRAM_INDEX_H

#include <cstddef>
#include <cstdint>

#include "platform/allocator.h"
#include "platform/error.h"
#include "platform/object.h"
#include "slm/ngram_block.h"

namespace orvex {

// Base block ids of the indexes in the SLM buffer.
inline constexpr uint32_t kBigramIndexBase = 0x10008;
inline constexpr uint32_t kBackoffIndexBase = 0x1001C;
inline constexpr uint32_t kTrigramIndexBase = 0x1002D;

// Flag bit of an encoding record: the block may be expanded into the
// history cache.
inline constexpr uint32_t kNGramEncodingExpandable = 2;

// Field order of keys: bigram (history, word) or (older, newer history);
// trigram (older history, newer history, word).
template <unsigned K>
struct NGramKey {
  uint32_t f[K];
};

// Whether two keys belong to the same history (all fields but the last).
template <unsigned K>
bool NGramSameHistory(const NGramKey<K>& a, const NGramKey<K>& b) {
  for (unsigned i = 0; i + 1 < K; ++i)
    if (a.f[i] != b.f[i]) return false;
  return true;
}

template <unsigned K>
class CompressedNGramIndex : public Object {
 public:
  // Sub-blocks before the start keys (8 for bigrams, 10 for trigrams), and the
  // number of blocks without the optional per-history table.
  static constexpr unsigned kDataBlocks = K == 2 ? 8 : 10;
  static constexpr unsigned kBlocks = kDataBlocks + 9;
  static constexpr unsigned kEncodingBytes = K == 2 ? 12 : 16;

  CompressedNGramIndex() = default;
  ~CompressedNGramIndex() override;

  // Reads the blocks baseId, baseId + 1, ... starting at offset pos of
  // buf[0, len); *next is the offset after the last one. codeWidth is 1 or 2.
  // With owner, the whole buffer is freed on it at destruction.
  Error Init(const uint8_t* buf, size_t len, size_t pos, uint32_t baseId, uint32_t codeWidth,
             bool withHistoryTable, OOCAllocator* owner, size_t* next);

  // Code of a key; 0 when missing.
  uint32_t GetIndexOfKey(const NGramKey<K>& key) const { return GetIndexFromBlock(key, FindBlock(0, BlockCount(), key)); }
  // Lookup inside one known block; block -1 gives missing.
  uint32_t GetIndexFromBlock(const NGramKey<K>& key, int32_t block) const;
  // Last block in [first, last) whose start key is <= key; -1 when none.
  int32_t FindBlock(uint32_t first, uint32_t last, const NGramKey<K>& key) const;

  uint32_t BlockCount() const { return m_blockCount; }
  NGramKey<K> StartKey(uint32_t block) const;
  uint32_t MaxBlocksPerHistory() const { return m_maxBlocks; }
  uint32_t MaxEntriesPerHistory() const { return m_maxEntries; }
  // First block holding entries of history h (the first key field) from the
  // per-history table; -1 when there is no table or the entry lies outside.
  int32_t HistoryFirstBlock(uint32_t h) const;

  // Walks a block's entries in order, the start entry first; used by the
  // iterator and the history cache. Returns false at the block's end.
  struct Cursor {
    int32_t block = -1;
    int32_t pos = -1;  // -1: the start entry
    NGramKey<K> key{};
    uint32_t code = 0;
  };
  bool BlockFirst(uint32_t block, Cursor* c) const;
  bool BlockNext(Cursor* c) const;
  // Whether a block's encoding record carries the expansion flag.
  bool BlockExpandable(uint32_t block) const;

 private:
  struct Sub {
    const uint8_t* p = nullptr;
    uint32_t size = 0;
  };
  struct Desc {
    uint32_t offset, n, kind, shift[2], flags;
  };
  bool Describe(uint32_t block, Desc* d) const;
  uint32_t Code(unsigned sub, uint32_t i) const;
  uint32_t Codes(unsigned sub) const { return m_sub[sub].size / m_codeWidth; }
  bool DecodeEntry(uint32_t block, const Desc& d, uint32_t i, NGramKey<K>* key, uint32_t* code) const;

  Sub m_sub[kBlocks + 1];
  uint32_t m_blockCount = 0;
  uint32_t m_offsetBits = 0, m_countBits = 0;
  uint32_t m_maxBlocks = 0, m_stored = 0, m_maxEntries = 0;
  uint32_t m_encodings = 0;
  uint32_t m_histCount = 0;
  uint32_t m_codeWidth = 1;
  const uint8_t* m_buffer = nullptr;
  OOCAllocator* m_owner = nullptr;
};

extern template class CompressedNGramIndex<2>;
extern template class CompressedNGramIndex<3>;

class BigramIndexCompressed : public CompressedNGramIndex<2> {
 public:
  uint32_t GetIndex(uint32_t word, uint32_t history) const { return GetIndexOfKey({{history, word}}); }
};

class TrigramIndexCompressed : public CompressedNGramIndex<3> {
 public:
  uint32_t GetIndex(uint32_t word, uint32_t newer, uint32_t older) const {
    return GetIndexOfKey({{older, newer, word}});
  }
};

// Walks all entries with a non-zero code in ascending key order. Seek places
// it so that the next Next() yields the first entry with key >= the given
// one (a last field of 0xFFFFFFFF: the first entry of that history); Next()
// returns false at the end.
template <unsigned K>
class CompressedNGramIterator {
 public:
  explicit CompressedNGramIterator(const CompressedNGramIndex<K>& index) : m_index(index) {}
  void Seek(const NGramKey<K>& key);
  bool Next();
  const NGramKey<K>& Key() const { return m_cur.key; }
  uint32_t Code() const { return m_cur.code; }

 private:
  bool Step();
  const CompressedNGramIndex<K>& m_index;
  typename CompressedNGramIndex<K>::Cursor m_cur;
  bool m_started = false;
  bool m_seeking = false;
  NGramKey<K> m_seek{};
};

extern template class CompressedNGramIterator<2>;
extern template class CompressedNGramIterator<3>;

using BigramIndexCompressedIterator = CompressedNGramIterator<2>;
using TrigramIndexCompressedIterator = CompressedNGramIterator<3>;

}  // namespace orvex

#endif
