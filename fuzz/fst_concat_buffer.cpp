// Feeds arbitrary bytes to the reader of the concatenation buffer's table;
// whatever reads must describe component buffers that lie inside the input,
// which are then read as they would be loaded (as build buffers here).
#include <cstdint>
#include <cstdlib>

#include "fst/fst_build.h"
#include "fst/views/fst_concat.h"
#include "fuzz/fuzz_heap.h"

namespace orvex {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  OOCAllocator a(&kFuzzHeap, nullptr);
  FSTConcatBufferTable t;
  if (FSTConcat::ReadConfigFromBuffer(a, data, static_cast<uint32_t>(size), &t)) {
    if (t.count != 0 || t.descriptors != nullptr) std::abort();
    return 0;
  }
  for (uint32_t k = 0; k < t.count; ++k) {
    if (static_cast<uint64_t>(t.offsets[k]) + t.sizes[k] > size) std::abort();
    FSTBuild* part = nullptr;
    if (FSTBuild::Create(a, a, nullptr, &part)) break;
    (void)part->InitFromBuffer(data + t.offsets[k], t.sizes[k]);
    part->DecRefCount();
  }
  FSTConcatBufferTable_Free(a, &t);
  return 0;
}

}  // namespace orvex
