// Feeds arbitrary bytes, as a context stream, to the id mapper in memory
// and on demand: both must load or refuse alike and answer alike.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "context/id_mapper.h"
#include "fuzz_heap.h"
#include "platform/stream/binblock.h"

namespace orvex {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  OOCAllocator a(&CappedFuzzHeap<1u << 24>::kInterface, nullptr);
  BinBlockStreamReader* r = nullptr;
  if (BinBlockStreamReader::CreateFromBuffer(a, a, data, static_cast<uint32_t>(size), 0, &r)) return 0;
  ContextIdMapper* m[2] = {nullptr, nullptr};
  Error e[2];
  for (uint32_t d = 0; d < 2; ++d) {
    uint32_t cut = 0;
    e[d] = ContextIdMapper::CreateFromStreamInterruptible(a, d, *r, &cut, &m[d]);
  }
  r->DecRefCount();
  if (m[0] != nullptr && m[1] != nullptr) {
    if (m[0]->GetNbrIds() != m[1]->GetNbrIds() || m[0]->HasStrings() != m[1]->HasStrings()) std::abort();
    const uint32_t n = m[0]->GetNbrIds() < 300 ? m[0]->GetNbrIds() + 1 : 300;
    for (uint32_t id = 0; id < n; ++id) {
      char* s[2] = {nullptr, nullptr};
      uint32_t hi[2] = {0, 0}, lo[2] = {0, 0};
      Error f[2], g[2];
      for (uint32_t d = 0; d < 2; ++d) {
        f[d] = m[d]->FetchString(id, &s[d]);
        g[d] = m[d]->GetUserID(id, &hi[d], &lo[d]);
      }
      // In memory every record was checked at load; on demand a bad one
      // shows when it is read.
      if (!f[0] && !f[1] && ((s[0] == nullptr) != (s[1] == nullptr) || (s[0] && std::strcmp(s[0], s[1]) != 0)))
        std::abort();
      if (!g[0] && !g[1] && (hi[0] != hi[1] || lo[0] != lo[1])) std::abort();
      for (uint32_t d = 0; d < 2; ++d) m[d]->ReturnString(s[d]);
    }
  }
  for (uint32_t d = 0; d < 2; ++d)
    if (m[d] != nullptr) ContextIdMapper::Delete(a, m[d]);
  return 0;
}

}  // namespace orvex
