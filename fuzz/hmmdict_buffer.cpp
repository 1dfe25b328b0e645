// Feeds arbitrary bytes to the HMM dictionary's stored-form reader; whatever
// loads must be written back and read again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "acmod/hmmdict.h"
#include "fuzz_heap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvex;
  if (size > UINT32_MAX) return 0;
  OOCAllocator alloc(&kFuzzHeap, nullptr);
  hmmdict* d = nullptr;
  if (hmmdict::CreateFromBuffer(alloc, data, static_cast<uint32_t>(size), nullptr, 64, &d)) return 0;
  uint32_t n = 0;
  if (d->SaveBinaryBuffer(nullptr, &n)) std::abort();
  std::vector<uint8_t> stored(n);
  if (d->SaveBinaryBuffer(stored.data(), &n)) std::abort();
  hmmdict* again = nullptr;
  if (hmmdict::CreateFromBuffer(alloc, stored.data(), n, nullptr, 64, &again)) std::abort();
  std::vector<uint8_t> twice(n);
  uint32_t m = 0;
  if (again->SaveBinaryBuffer(nullptr, &m) || m != n || again->SaveBinaryBuffer(twice.data(), &m) || twice != stored)
    std::abort();
  hmmdict::Free(again);
  hmmdict::Free(d);
  return 0;
}
