// Feeds arbitrary bytes to the FieldInfo loader as a block stream; whatever
// loads answers its rule and state lookups, is written, read again and
// written again to the same bytes.
#include <cstdint>
#include <cstdlib>

#include "grammar/info/field_info.h"
#include "info_round_trip.h"

namespace {

using namespace orvex;

void Ask(FieldInfo& f) {
  const char* const* names = nullptr;
  uint32_t n = 0;
  f.BorrowAllFields(&names, &n);
  const uint32_t m = n < 16 ? n : 16;
  for (uint32_t i = 0; i < m; ++i) {
    for (uint32_t j = 0; j < m; ++j) {
      (void)f.IsValidStartStop(names[i], names[j]);
      (void)f.CanActivateFrom(names[i], names[j], nullptr);
      (void)f.GetFieldIdxOfActivateFromInfo(names[i], names[j]);
    }
  }
  for (uint32_t k = 0; k + 1 < n && k < 64; ++k) {
    const uint32_t* s = nullptr;
    const uint32_t* p = nullptr;
    uint32_t c = 0, cp = 0;
    if (f.BorrowStatesFromFieldIdx(k, nullptr, 0, &s, &c, &p, &cp)) continue;
    uint32_t kind = 0, count = 0;
    const uint32_t* items = nullptr;
    f.BorrowList(k + 1, &kind, &count, &items);
    if (count != 0) {
      // The first item's key, as callers pass it: high word first.
      const uint32_t ids[2] = {(kind == 4 || kind == 5) ? items[1] : 0, items[0]};
      (void)f.BorrowStatesFromFieldIdx(k, ids, 1, &s, &c, &p, &cp);
      (void)f.BorrowChildStatesFromFieldIdx(k, c != 0 ? s[0] : 0, &s, &c);
    }
  }
  uint32_t* all = nullptr;
  if (f.FetchAllStates(&all, &n)) std::abort();
  f.ReturnAllStates(all);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return RunInfoRoundTrip<FieldInfo>(data, size, Ask);
}
