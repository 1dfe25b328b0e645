// Feeds arbitrary bytes to the BNF+ reader: the first byte chooses the form
// (bit 0: full), the rest is the stored information. Whatever loads answers
// its lookups and fills an ExtInfo; its full form is read again and saved
// to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_heap.h"
#include "grammar/info/fst_bnf_info.h"

namespace {

using namespace orvex;

std::vector<uint8_t> Saved(const FstBnfInfo& info) {
  uint32_t size = 0;
  if (info.SaveBinaryBuffer(nullptr, &size)) std::abort();
  std::vector<uint8_t> b(size);
  if (info.SaveBinaryBuffer(b.data(), &size)) std::abort();
  return b;
}

void Ask(OOCAllocator& a, FstBnfInfo& info) {
  uint32_t g = 0, r = 0;
  ActivationWordList* list = nullptr;
  uint32_t visits = 0;
  while (info.FindNextActivationWordList(&g, &r, &list)) {
    if (++visits > 1u << 20) std::abort();
  }
  RuleNamePair* names = nullptr;
  uint32_t n = 0;
  if (info.GetRules(7, &names, &n)) return;
  ExtInfo* x = nullptr;
  if (!ExtInfo::Create(a, a, &x)) {
    (void)info.FillExtInfo(*x, names, n);
    (void)OOC_PlacementDeleteObject(a, x);
  }
  for (uint32_t i = 0; i < n && i < 16; ++i) {
    uint16_t merge = 0;
    uint32_t position = 0;
    SlotWordPairList* pairs = nullptr;
    if (info.FindSlot(names[i].grammarName, names[i].ruleName, &merge, &position) &&
        !info.GetSlot(merge, position, &pairs))
      std::abort();
  }
  info.FreeRules(names, n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > UINT32_MAX) return 0;
  OOCAllocator alloc(&kCappedFuzzHeap, nullptr);
  FstBnfInfo* info = nullptr;
  if (FstBnfInfo::CreateFromBuffer(alloc, alloc, data + 1, static_cast<uint32_t>(size - 1), (data[0] & 1) != 0, &info))
    return 0;
  Ask(alloc, *info);
  const std::vector<uint8_t> once = Saved(*info);
  FstBnfInfo* again = nullptr;
  if (FstBnfInfo::CreateFromBuffer(alloc, alloc, once.data(), static_cast<uint32_t>(once.size()), true, &again) ||
      Saved(*again) != once)
    std::abort();
  (void)OOC_PlacementDeleteObject(alloc, again);
  (void)OOC_PlacementDeleteObject(alloc, info);
  return 0;
}
