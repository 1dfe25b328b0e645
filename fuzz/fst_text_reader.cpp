// Feeds arbitrary text to the FST text reader; whatever loads is written as
// text, listed as paths and reported on, and its text must read back into
// an FST that writes the same text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fst/tools/fst_convert.h"
#include "fst/tools/fst_expand.h"
#include "fst/tools/fst_input.h"
#include "fst/tools/fst_writers.h"
#include "fuzz/fuzz_heap.h"

namespace orvex {

namespace {

FSTInput* Read(OOCAllocator& alloc, const void* data, size_t size, uint32_t type) {
  FILE* f = size == 0 ? std::fopen("/dev/null", "r") : fmemopen(const_cast<void*>(data), size, "r");
  if (f == nullptr) return nullptr;
  FSTInput* fst = nullptr;
  if (FSTReadText(alloc, nullptr, f, type, &fst)) fst = nullptr;
  std::fclose(f);
  return fst;
}

bool Print(OOCAllocator& alloc, FST* fst, std::string* out) {
  char* text = nullptr;
  size_t length = 0;
  FILE* f = open_memstream(&text, &length);
  if (f == nullptr) return false;
  bool ok = !FSTPrint(alloc, fst, f);
  std::fclose(f);
  out->assign(text, length);
  std::free(text);
  return ok;
}

}  // namespace

}  // namespace orvex

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvex;
  OOCAllocator alloc(&kCappedFuzzHeap, nullptr);
  FSTInput* fst = Read(alloc, data, size, FSTTextDetect);
  if (fst == nullptr) return 0;
  std::string text;
  if (Print(alloc, fst, &text)) {
    FSTInput* again = Read(alloc, text.data(), text.size(), fst->GetType());
    std::string second;
    if (again == nullptr || !Print(alloc, again, &second) || second != text) std::abort();
    again->DecRefCount();
  }
  FILE* sink = std::fopen("/dev/null", "w");
  if (sink != nullptr) {
    (void)FSTExpand(alloc, fst, 6, 10000, sink);
    (void)FSTInfo(alloc, fst, sink);
    std::fclose(sink);
  }
  fst->DecRefCount();
  return 0;
}
