// What the fuzz targets of stored, editable FSTs do with whatever loads:
// write it back through FillBuffer, and walk every state through the FST
// interface so that each stored id, target and count is read.
#ifndef ORVEX_FUZZ_FST_FUZZ_WALK_H
#define ORVEX_FUZZ_FST_FUZZ_WALK_H

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fst/fst.h"
#include "fst/fst_state.h"

namespace orvex {

// The FST's buffer in *out; false when the FST cannot size it (a refusal
// the caller may accept), an abort when it writes other than it sized.
inline bool FuzzFillBuffer(FST* fst, std::vector<uint8_t>* out) {
  uint32_t size = 0;
  if (fst->FillBuffer(nullptr, &size)) return false;
  out->resize(size);
  uint32_t written = size;
  if (fst->FillBuffer(out->data(), &written) || written != size) std::abort();
  return true;
}

// Fetches the states up to the largest id (at most `idCap` of them) and
// reads their arcs' targets.
inline void FuzzWalkStates(FST* fst, uint32_t idCap) {
  uint32_t maxId = 0;
  if (fst->GetMaxStateId(&maxId)) std::abort();
  for (uint32_t id = 0; id <= maxId && id < idCap; ++id) {
    FSTState* s = nullptr;
    if (fst->FetchState(id, FSTQueryAny, &s) || s == nullptr) continue;
    volatile uint32_t sum = 0;
    for (uint32_t k = 0; k < s->nbrArcs; ++k) sum = sum + s->arcs[k].target;
    (void)FST::ReturnStateFn(s);
  }
}

}  // namespace orvex

#endif
