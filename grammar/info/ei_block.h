// Writing a piece of grammar information as a stand-alone block stream in
// memory (ExtInfo and FieldInfo hand such buffers to the context compiler).
#ifndef ORVEX_GRAMMAR_INFO_EI_BLOCK_H
#define ORVEX_GRAMMAR_INFO_EI_BLOCK_H

#include <cstdint>

#include "platform/allocator.h"
#include "platform/error.h"
#include "platform/stream/binblock.h"

namespace orvex {

// Opens a block (type, version, section count) on a block writer over a
// memory stream, runs write(self, writer), completes the stream and hands
// out its bytes, from alloc (the caller frees them with alloc).
Error GrammarInfoWriteBlock(OOCAllocator& alloc, uint32_t blockType, uint32_t version, uint32_t nSections,
                            Error (*write)(void* self, BinBlockStreamWriter& writer), void* self, uint8_t** buffer,
                            uint32_t* size);

}  // namespace orvex

#endif
