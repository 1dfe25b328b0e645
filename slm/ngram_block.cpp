/*
 * Steps through a buffer of tagged blocks, checking each header and size before handing out a
 * pointer into the buffer; nothing is copied.
 */
#include "slm/ngram_block.h"

#include "platform/stream/byte_order.h"

namespace orvex {

Error NGram_ReadBlock(const uint8_t* buf, size_t len, size_t pos, uint32_t expectedId, NGramBlock* out,
                      size_t* next) {
  // Testing pos first keeps len - pos from wrapping.
  if (pos > len || len - pos < 8) return err_GenerateErrorData(kNGramBlockTruncated);
  const uint32_t id = vx_GetU32LE(buf + pos);
  if (id != expectedId) return err_GenerateErrorData(kNGramWrongBlockId);
  const uint32_t size = vx_GetU32LE(buf + pos + 4);
  if (size > len - pos - 8) return err_GenerateErrorData(kNGramBlockTruncated);
  out->id = id;
  out->size = size;
  out->data = buf + pos + 8;
  // A size of 5 is padded to 8, so the next block starts at pos + 16.
  const size_t padded = (static_cast<size_t>(size) + 3) & ~static_cast<size_t>(3);
  *next = padded > len - pos - 8 ? len : pos + 8 + padded;
  return kOk;
}

}  // namespace orvex
