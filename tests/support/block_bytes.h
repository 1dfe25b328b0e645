// Block streams written to memory through our writer, for tests.
#ifndef ORVEX_TESTS_SUPPORT_BLOCK_BYTES_H
#define ORVEX_TESTS_SUPPORT_BLOCK_BYTES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/stream/binblock.h"
#include "platform/stream/mem_stream.h"

namespace orvex {

// Runs write on a type-less writer over a memory stream and returns the
// finished stream's bytes.
inline std::vector<uint8_t> BlockBytes(OOCAllocator& a, const std::function<void(BinBlockStreamWriter&)>& write) {
  MemOutStream* out = nullptr;
  EXPECT_FALSE(MemOutStream::Create(a, a, &out));
  StreamOut so{out->Funcs(), out->StreamContext(), nullptr};
  BinBlockStreamWriter* w = nullptr;
  EXPECT_FALSE(BinBlockStreamWriter::CreateTypeLess(a, a, so, 0, &w));
  write(*w);
  EXPECT_FALSE(w->Finish());
  w->DecRefCount();
  const uint8_t* data = nullptr;
  EXPECT_FALSE(out->BorrowBuffer(&data));
  std::vector<uint8_t> bytes(data, data + out->GetSize());
  EXPECT_FALSE(OOC_PlacementDeleteObject(a, out));
  return bytes;
}

struct BlockSection {
  uint32_t id, version;
  std::vector<uint8_t> bytes;
};

// A block of the given type and version holding the sections as given.
inline std::vector<uint8_t> BlockBytes(OOCAllocator& a, uint32_t blockType, uint32_t blockVersion,
                                       const std::vector<BlockSection>& sections) {
  return BlockBytes(a, [&](BinBlockStreamWriter& w) {
    EXPECT_FALSE(w.SetBlockType(blockType, blockVersion, static_cast<uint32_t>(sections.size())));
    for (const BlockSection& s : sections) {
      EXPECT_FALSE(w.WriteWholeSection(s.id, s.version, s.bytes.data(), static_cast<uint32_t>(s.bytes.size())));
    }
  });
}

}  // namespace orvex

#endif
