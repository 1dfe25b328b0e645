// Blocks of the n-gram buffer: u32 id, u32 data size, the data, padded with
// zero to 4 bytes. Blocks come in a fixed order, so every reader names the id
// it expects; the size is checked against what is left of the buffer before
// the data is used.
#ifndef ORVEX_SLM_NGRAM_BLOCK_H
#define ORVEX_SLM_NGRAM_BLOCK_H

#include <cstddef>
#include <cstdint>

#include "platform/error.h"

namespace orvex {

struct NGramBlock {
  uint32_t id = 0;
  uint32_t size = 0;  // bytes of data
  const uint8_t* data = nullptr;
};

// Messages of the block walk.
inline constexpr const char* kNGramWrongBlockId = "Buffer corrupted: Wrong block Id found";
inline constexpr const char* kNGramBlockTruncated = "Buffer corrupted: block runs past the end of the buffer";

// Reads the block at offset pos of buf[0, len): it must carry expectedId and
// its data must lie inside the buffer. *next is the offset of the following
// block (at most len, so a missing last padding is accepted).
Error NGram_ReadBlock(const uint8_t* buf, size_t len, size_t pos, uint32_t expectedId, NGramBlock* out,
                      size_t* next);

}  // namespace orvex

#endif
