// Block streams written to memory through our writer, for tests: the
// writer of tools/modelkit with every failure reported as a test failure.
#ifndef ORVEX_TESTS_SUPPORT_BLOCK_BYTES_H
#define ORVEX_TESTS_SUPPORT_BLOCK_BYTES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "modelkit/block_bytes.h"
#include "platform/stream/mem_stream.h"

namespace orvex {

// Runs write on a type-less writer over a memory stream and returns the
// finished stream's bytes.
inline std::vector<uint8_t> BlockBytes(OOCAllocator& a, const std::function<void(BinBlockStreamWriter&)>& write) {
  std::vector<uint8_t> bytes;
  EXPECT_FALSE(WriteBlockBytes(
      a,
      [&](BinBlockStreamWriter& w) -> Error {
        write(w);
        return kOk;
      },
      &bytes));
  return bytes;
}

// A block of the given type and version holding the sections as given.
inline std::vector<uint8_t> BlockBytes(OOCAllocator& a, uint32_t blockType, uint32_t blockVersion,
                                       const std::vector<BlockSection>& sections) {
  std::vector<uint8_t> bytes;
  EXPECT_FALSE(WriteBlockBytes(a, blockType, blockVersion, sections, &bytes));
  return bytes;
}

}  // namespace orvex

#endif
