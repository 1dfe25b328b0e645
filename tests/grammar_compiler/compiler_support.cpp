/*
 * Walks an FST from its initial state and turns what it finds into plain values. Arcs copies one
 * state; WalkAll and ReadAll share one breadth-first walk and differ in what they record per
 * state. Each fetched state is returned once its arcs have been read.
 */
#include "compiler_support.h"

#include <deque>
#include <set>
#include <stdexcept>

namespace orvex {

StateArcs Arcs(FST* fst, uint32_t id) {
  StateArcs out;
  FSTState* s = nullptr;
  EXPECT_EQ(fst->FetchState(id, FSTQueryAny, &s).code, 0u);
  if (s == nullptr) return out;
  out.present = true;
  out.flags = s->Flags();
  out.finalWeight = s->finalWeight;
  // Copied now, because the arrays belong to the state, which is given back below.
  out.epsilonArcs.assign(s->epsilonArcs, s->epsilonArcs + s->nbrEpsilonArcs);
  out.arcs.assign(s->arcs, s->arcs + s->nbrArcs);
  EXPECT_EQ(FST::ReturnStateFn(s).code, 0u);
  return out;
}

namespace {

template <class Visit>
Error Walk(FST* fst, Visit visit) {
  uint32_t s0 = 0;
  VX_TRY(fst->GetInitialStateId(&s0));
  // Ids are marked when queued, so a state is visited once and cycles end.
  std::set<uint32_t> seen{s0};
  std::deque<uint32_t> queue{s0};
  while (!queue.empty()) {
    const uint32_t id = queue.front();
    queue.pop_front();
    FSTState* s = nullptr;
    VX_TRY(fst->FetchState(id, FSTQueryAny, &s));
    if (s == nullptr) continue;
    visit(s);
    for (uint32_t k = 0; k < s->nbrEpsilonArcs + s->nbrArcs; ++k) {
      const FSTArc& a = k < s->nbrEpsilonArcs ? s->epsilonArcs[k] : s->arcs[k - s->nbrEpsilonArcs];
      if (seen.insert(a.target).second) queue.push_back(a.target);
    }
    VX_TRY(FST::ReturnStateFn(s));
  }
  return kOk;
}

}  // namespace

Error WalkAll(FST* fst, WalkResult* result) {
  WalkResult r;
  Error err = Walk(fst, [&](const FSTState* s) {
    if (s->stateId > r.maxId) r.maxId = s->stateId;
    if (s->nbrArcs + s->nbrEpsilonArcs > r.maxArcs) r.maxArcs = s->nbrArcs + s->nbrEpsilonArcs;
    ++r.states;
  });
  // Written after an error too, with the states met so far.
  if (result != nullptr) *result = r;
  return err;
}

FstDesc ReadAll(FST* fst) {
  FstDesc d;
  if (fst->GetInitialStateId(&d.initial)) throw std::runtime_error("ReadAll: initial");
  Error err = Walk(fst, [&](const FSTState* s) {
    // The epsilon flag is masked out so that descriptions compare by the other flags.
    d.states[s->stateId] = FstStateDesc{s->Flags() & ~FSTFlagStateHasEpsilon, s->finalWeight};
    for (uint32_t k = 0; k < s->nbrEpsilonArcs + s->nbrArcs; ++k) {
      const FSTArc& a = k < s->nbrEpsilonArcs ? s->epsilonArcs[k] : s->arcs[k - s->nbrEpsilonArcs];
      d.arcs.push_back({s->stateId, a.target, a.input, a.output, a.weight});
    }
  });
  EXPECT_EQ(err.code, 0u);
  return d;
}

}  // namespace orvex
