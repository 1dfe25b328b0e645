// Feeds arbitrary bytes to the ExtInfo loader as a block stream; whatever
// loads answers its lookups, is written, read again and written again to
// the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_heap.h"
#include "grammar/info/ext_info.h"

namespace {

using namespace orvex;

std::vector<uint8_t> Stored(ExtInfo& x) {
  uint8_t* buf = nullptr;
  uint32_t size = 0;
  if (x.FetchBuffer(&buf, &size)) std::abort();
  std::vector<uint8_t> b(buf, buf + size);
  x.ReturnBuffer(buf);
  return b;
}

ExtInfo* Load(OOCAllocator& a, const uint8_t* data, uint32_t size) {
  BinBlockStreamReader* r = nullptr;
  if (BinBlockStreamReader::CreateFromBuffer(a, a, data, size, 0, &r)) return nullptr;
  ExtInfo* x = nullptr;
  if (ExtInfo::CreateFromBuffer(a, a, *r, &x)) x = nullptr;
  r->DecRefCount();
  return x;
}

void Ask(ExtInfo& x) {
  const char** names = nullptr;
  uint32_t n = 0;
  if (x.FetchRules(7, &names, &n)) std::abort();
  (void)x.ReturnRules(names);
  for (uint32_t i = 0; i < x.GetNbrStrings() && i < 64; ++i) {
    const uint32_t id = x.Strings().IdAt(i);
    const char* a = nullptr;
    const char* b = nullptr;
    uint32_t uid[2];
    uint32_t found = 0;
    if (x.FindActivatableRule(id, &a, &b) || x.FindSlotName(nullptr, id, &a, uid, &found)) std::abort();
  }
  const EISlotRecord* slot = nullptr;
  for (uint32_t i = 0; i < x.GetNbrSlots(); ++i) {
    if (x.BorrowSlotByIndex(i, &slot)) std::abort();
    for (uint32_t k = 0; k < 3 * slot->nbrOccurrences; ++k) (void)*(volatile const uint32_t*)&slot->occurrences[k];
  }
  const EITagRecord* tag = nullptr;
  for (uint32_t i = 0; i < x.GetNbrTags(); ++i) {
    if (x.BorrowTagByIndex(i, &tag)) std::abort();
  }
  const char* name = nullptr;
  for (uint32_t i = 0; i < x.GetNbrStartRules(); ++i) {
    if (x.FindStartRuleName(i, &name)) std::abort();
  }
  uint32_t* states = nullptr;
  if (x.FetchAllStates(&states, &n)) std::abort();
  x.ReturnAllStates(states);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  OOCAllocator alloc(&kCappedFuzzHeap, nullptr);
  ExtInfo* x = Load(alloc, data, static_cast<uint32_t>(size));
  if (x == nullptr) return 0;
  Ask(*x);
  const std::vector<uint8_t> once = Stored(*x);
  ExtInfo* y = Load(alloc, once.data(), static_cast<uint32_t>(once.size()));
  if (y == nullptr || Stored(*y) != once) std::abort();
  (void)OOC_PlacementDeleteObject(alloc, y);
  (void)OOC_PlacementDeleteObject(alloc, x);
  return 0;
}
