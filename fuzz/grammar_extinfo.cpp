// Feeds arbitrary bytes to the ExtInfo loader as a block stream; whatever
// loads answers its lookups, is written, read again and written again to
// the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "grammar/info/ext_info.h"
#include "info_round_trip.h"

namespace {

using namespace orvex;

void Ask(ExtInfo& x) {
  const char** names = nullptr;
  uint32_t n = 0;
  if (x.FetchRules(7, &names, &n)) std::abort();
  (void)x.ReturnRules(names);
  // Ids come from the object's own string table, so an error from either lookup aborts, while a
  // lookup's findings go unread. The cap of 64 bounds the work when the table is large.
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
    // The volatile read keeps the compiler from dropping a load whose value is unused, so each
    // element the count claims is really touched: 2 occurrences read indexes 0 to 5.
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
  // Fetching must succeed even when no states are stored; the list is then handed back to the
  // object that made it.
  if (x.FetchAllStates(&states, &n)) std::abort();
  x.ReturnAllStates(states);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return RunInfoRoundTrip<ExtInfo>(data, size, Ask);
}
