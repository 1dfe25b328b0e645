// Block streams written to memory through our writer, for the tools that
// make model and grammar files and for the tests that reuse them. Nothing
// here depends on a test framework: a failure comes back as the error.
#ifndef ORVEX_TOOLS_MODELKIT_BLOCK_BYTES_H
#define ORVEX_TOOLS_MODELKIT_BLOCK_BYTES_H

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/stream/binblock.h"

namespace orvex {

struct BlockSection {
  uint32_t id, version;
  std::vector<uint8_t> bytes;
};

// Runs write on a type-less writer over a memory stream and gives the
// finished stream's bytes (what was written so far when something failed).
// The first error of the stream, the write or the finish is returned.
Error WriteBlockBytes(OOCAllocator& a, const std::function<Error(BinBlockStreamWriter&)>& write,
                      std::vector<uint8_t>* bytes);

// A block of the given type and version holding the sections as given.
Error WriteBlockBytes(OOCAllocator& a, uint32_t blockType, uint32_t blockVersion,
                      const std::vector<BlockSection>& sections, std::vector<uint8_t>* bytes);

// The process heap as a heap interface, and the component's allocator over
// it, for tools.
const VX_HEAP_INTERFACE* ToolHeap();
OOCAllocator& ToolAllocator();

}  // namespace orvex

#endif
