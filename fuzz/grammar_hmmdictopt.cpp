// Feeds arbitrary bytes to the HMM dictionary optimiser's stored-form
// reader; whatever loads is optimised in every mode, one sequence is mapped,
// and the stored form is written back and read again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_heap.h"
#include "grammar/compiler/hmmdict_opt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvex;
  if (size > UINT32_MAX) return 0;
  OOCAllocator alloc(&kCappedFuzzHeap, nullptr);
  for (int32_t mode = 0; mode <= 3; ++mode) {
    HMMDictOpt* o = nullptr;
    if (HMMDictOpt::Create(alloc, alloc, &o)) std::abort();
    if (o->SetParameter(HMMDictOptMode, mode) || o->SetParameter(HMMDictOptForwardDepth, 32) ||
        o->SetParameter(HMMDictOptPullRecursive, 1))
      std::abort();
    if (!o->LoadBuffer(data, static_cast<uint32_t>(size))) {
      uint32_t n = 0;
      if (o->FillBuffer(nullptr, &n)) std::abort();
      std::vector<uint8_t> stored(n);
      if (o->FillBuffer(stored.data(), &n)) std::abort();
      HMMDictOpt* again = nullptr;
      if (HMMDictOpt::Create(alloc, alloc, &again)) std::abort();
      if (again->LoadBuffer(stored.data(), n)) std::abort();
      std::vector<uint8_t> twice(n);
      uint32_t m = n;
      if (again->FillBuffer(twice.data(), &m) || m != n || twice != stored) std::abort();
      OOC_DeleteRaw(alloc, again);
      if (!o->Optimize()) {
        const uint16_t labels[3] = {1, 2, 3};
        uint8_t flags[3] = {1, 0, 1};
        const uint32_t outs[2] = {7, 7};
        HMMSequence q{2, 3, outs, labels, flags};
        (void)o->MapSequence(q);
      }
    }
    OOC_DeleteRaw(alloc, o);
  }
  return 0;
}
