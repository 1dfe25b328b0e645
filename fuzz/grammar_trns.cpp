// Feeds arbitrary bytes to both transcription-table readers (the "TRNS"
// table and the hashed store); whatever loads must be written back and read
// again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_heap.h"
#include "grammar/compiler/fst_transcriptions.h"

namespace {

using namespace orvex;

template <class T>
void CheckRoundTrip(OOCAllocator& alloc, T* t) {
  uint8_t* b = nullptr;
  uint32_t n = 0;
  if (t->FetchBuffer(&b, &n)) std::abort();
  T* again = nullptr;
  if (T::CreateFromBuffer(alloc, alloc, b, n, &again)) std::abort();
  uint8_t* b2 = nullptr;
  uint32_t n2 = 0;
  if (again->FetchBuffer(&b2, &n2) || n2 != n || std::vector<uint8_t>(b, b + n) != std::vector<uint8_t>(b2, b2 + n2))
    std::abort();
  alloc.Free(b);
  alloc.Free(b2);
  again->DecRefCount();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  OOCAllocator alloc(&kCappedFuzzHeap, nullptr);
  FSTTranscriptions* t = nullptr;
  if (!FSTTranscriptions::CreateFromBuffer(alloc, alloc, data, static_cast<uint32_t>(size), &t)) {
    CheckRoundTrip(alloc, t);
    t->DecRefCount();
  }
  FSTTranscriptions2* s = nullptr;
  if (!FSTTranscriptions2::CreateFromBuffer(alloc, alloc, data, static_cast<uint32_t>(size), &s)) {
    CheckRoundTrip(alloc, s);
    s->DecRefCount();
  }
  return 0;
}
