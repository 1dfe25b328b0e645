// Writer of CTXSTRINGMAP sections for tests (the engine only reads them):
// strings placed at chosen hash positions, P to a block, each block a block
// stream with one CDSHash.
#ifndef ORVEX_TESTS_SUPPORT_CTX_STRING_MAP_WRITER_H
#define ORVEX_TESTS_SUPPORT_CTX_STRING_MAP_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/allocator.h"

namespace orvex {

struct CtxStringMapSpec {
  std::vector<std::string> strings;  // id i's orthography ("" is stored as the reserved empty string)
  uint32_t perBlock = 4;             // P
  uint32_t keep = 2;                 // Q
  // Hash position of id i; empty: the ids in reverse order.
  std::vector<uint32_t> positions;
};

// The section's bytes (empty when a step fails). It needs only the
// library, so benchmarks use it too.
std::vector<uint8_t> CtxStringMapSection(OOCAllocator& a, const CtxStringMapSpec& plan);

}  // namespace orvex

#endif
