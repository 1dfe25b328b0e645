// Writers of the n-gram buffer's pieces for tests and tools: the block frame
// and the compressed bigram and trigram indexes, with options that force the
// block cut and the encoding kind so every decoding path can be reached.
#ifndef ORVEX_TESTS_SUPPORT_SLM_INDEX_WRITER_H
#define ORVEX_TESTS_SUPPORT_SLM_INDEX_WRITER_H

#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace orvex {

// Appends one block (id, size, data padded with zero to 4 bytes).
void SlmPutBlock(std::vector<uint8_t>& out, uint32_t id, const std::vector<uint8_t>& data);
void SlmPutU32Block(std::vector<uint8_t>& out, uint32_t id, uint32_t value);

struct SlmIndexOptions {
  uint32_t maxPerBlock = 64;  // entries of a block besides its start entry
  int forceKind = -1;         // -1: the writer picks the tightest kind per block
  uint32_t offsetBits = 20;   // A
  uint32_t countBits = 8;     // Bc
  bool historyTable = false;  // write the per-history table
  uint32_t historyCount = 0;  // its entries (LM ids 0 .. historyCount - 1)
  bool expandable = true;     // set the expansion flag on packed kinds
};

template <unsigned K>
using SlmKey = std::array<uint16_t, K>;

// Writes the index blocks baseId, baseId + 1, ... of the sorted entries
// (codes 1..255) to out.
void SlmWriteBigramIndex(std::vector<uint8_t>& out, uint32_t baseId, const std::map<SlmKey<2>, uint8_t>& entries,
                         const SlmIndexOptions& opt = {});
void SlmWriteTrigramIndex(std::vector<uint8_t>& out, uint32_t baseId, const std::map<SlmKey<3>, uint8_t>& entries,
                          const SlmIndexOptions& opt = {});

}  // namespace orvex

#endif
