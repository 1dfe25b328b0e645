// Fuzz target: JSON text and JSON archives through the push parser. The
// first byte picks the reader; the rest is its input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/json/json_push_parser.h"
#include "fuzz_heap.h"

namespace orvex {

namespace {

int Count(void* u) {
  ++*static_cast<uint32_t*>(u);
  return 0;
}
int CountText(void* u, const char* t, uint32_t n) {
  // Texts are NUL-terminated at their length.
  if (t[n] != '\0') std::abort();
  return Count(u);
}
int CountLiteral(void* u, uint32_t) { return Count(u); }
const JSONPushCallbacks kCallbacks = {Count, Count, Count, Count, CountText, CountText, CountText, CountLiteral};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  OOCAllocator alloc(&kFuzzHeap, nullptr);
  uint32_t events = 0;
  JSONPushParser parser(alloc, &kCallbacks, &events);
  if (size != 0 && data[0] == 0xA5) {
    (void)parser.ParseArchive(data + 1, size - 1);
  } else {
    (void)parser.ParseText(reinterpret_cast<const char*>(data), size);
  }
  return 0;
}

}  // namespace orvex
