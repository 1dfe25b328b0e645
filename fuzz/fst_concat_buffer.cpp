// Feeds arbitrary bytes to the reader of the concatenation buffer's table:
// a refused buffer leaves the table empty, and whatever reads must describe
// component buffers that lie inside the input and successors inside the table.
#include <cstdint>
#include <cstdlib>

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
    const FSTConcatDescriptor& d = t.descriptors[k];
    if ((d.flags & FSTConcatSuccessor) != 0 && d.successor != FSTNoStateId && d.successor >= t.count) std::abort();
  }
  FSTConcatBufferTable_Free(a, &t);
  return 0;
}

}  // namespace orvex
