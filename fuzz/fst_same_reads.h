// Compares the reads of two FSTs over the same stored bytes (an in-memory
// reader and an on-demand one): used by the stored-format tests and the
// fuzz target that feeds both readers the same bytes.
#ifndef ORVEX_FUZZ_FST_SAME_READS_H
#define ORVEX_FUZZ_FST_SAME_READS_H

#include <cstdint>
#include <string>

#include "fst/fst.h"
#include "fst/fst_state.h"

namespace orvex {

// Compares two FSTs id by id (one id past the end too, at most maxIds ids)
// under every query:
// both give the same error, or the same flags, final weight and state.
inline std::string SameReads(FST* memory, FST* streamed, uint32_t maxIds = 0xFFFFFFFFu) {
  uint32_t maxA = 0, maxB = 0;
  (void)memory->GetMaxStateId(&maxA);
  (void)streamed->GetMaxStateId(&maxB);
  if (maxA != maxB) return "max state id";
  uint32_t initA = 0, initB = 0;
  (void)memory->GetInitialStateId(&initA);
  (void)streamed->GetInitialStateId(&initB);
  if (initA != initB) return "initial state";
  // A reader without a largest id (all bits set) is read up to maxIds.
  uint32_t end = maxA >= 0xFFFFFFFEu ? (maxIds == 0xFFFFFFFFu ? 1 : maxIds) : maxA + 2;
  if (end > maxIds) end = maxIds;
  for (uint32_t id = 0; id < end; ++id) {
    uint32_t fa = 0, fb = 0;
    Error ea = memory->GetStateFlags(id, &fa), eb = streamed->GetStateFlags(id, &fb);
    if (ea != eb || (!ea && fa != fb)) return "flags of " + std::to_string(id);
    FSTWeight wa = 0, wb = 0;
    ea = memory->GetFinalStateWeight(id, &wa);
    eb = streamed->GetFinalStateWeight(id, &wb);
    if (ea != eb || (!ea && wa != wb)) return "final weight of " + std::to_string(id);
    for (uint32_t query : {1u, 2u, 4u, 6u, 8u, FSTQueryAny}) {
      FSTState* a = nullptr;
      FSTState* b = nullptr;
      ea = memory->FetchState(id, query, &a);
      eb = streamed->FetchState(id, query, &b);
      std::string why;
      if (ea != eb) why = "fetch error";
      else if ((a == nullptr) != (b == nullptr)) why = "fetch result";
      else if (a != nullptr) {
        auto same = [](const FSTArc* x, const FSTArc* y, uint32_t n) {
          for (uint32_t k = 0; k < n; ++k)
            if (x[k].target != y[k].target || x[k].input != y[k].input || x[k].output != y[k].output ||
                x[k].weight != y[k].weight)
              return false;
          return true;
        };
        if (a->stateId != b->stateId || a->Flags() != b->Flags() || a->finalWeight != b->finalWeight ||
            a->nbrEpsilonArcs != b->nbrEpsilonArcs || a->nbrArcs != b->nbrArcs ||
            !same(a->epsilonArcs, b->epsilonArcs, a->nbrEpsilonArcs) || !same(a->arcs, b->arcs, a->nbrArcs))
          why = "state";
      }
      if (a != nullptr) (void)FST::ReturnStateFn(a);
      if (b != nullptr) (void)FST::ReturnStateFn(b);
      if (!why.empty()) return why + " of " + std::to_string(id) + " under query " + std::to_string(query);
    }
  }
  return "";
}

}  // namespace orvex

#endif
