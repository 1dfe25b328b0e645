// Feeds the same bytes to the packed3 reader in memory and to the one on
// demand (over a reader of the same bytes): both must be made, or both must
// fail with the same kind of error, and once made both must answer every
// query alike: the states reachable from the initial one and the first ids,
// under every query mask, with their flags and final weights.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "fst/fst_state.h"
#include "fst/packed3/fst_packed3.h"
#include "fuzz/fuzz_heap.h"
#include "platform/stream/random_reader.h"

namespace orvex {

namespace {

constexpr uint32_t kMaxStates = 2000;
constexpr uint32_t kProbedIds = 64;

void Same(bool same) {
  if (!same) std::abort();
}

bool SameArcs(const FSTArc* a, const FSTArc* b, uint32_t n) {
  for (uint32_t k = 0; k < n; ++k)
    if (a[k].target != b[k].target || a[k].input != b[k].input || a[k].output != b[k].output ||
        a[k].weight != b[k].weight)
      return false;
  return true;
}

// Asks both readers about one id; the targets of its arcs go to `next`.
void Compare(FST* m, FST* s, uint32_t id, std::vector<uint32_t>* next) {
  uint32_t fm = 0, fs = 0;
  FSTWeight wm = 0, ws = 0;
  const Error em = m->GetStateFlags(id, &fm), es = s->GetStateFlags(id, &fs);
  Same(em.Kind() == es.Kind() && (em || fm == fs));
  const Error gm = m->GetFinalStateWeight(id, &wm), gs = s->GetFinalStateWeight(id, &ws);
  Same(gm.Kind() == gs.Kind() && (gm || wm == ws));
  for (uint32_t query : {1u, 2u, 4u, 6u, 8u}) {
    FSTState* a = nullptr;
    FSTState* b = nullptr;
    const Error xm = m->FetchState(id, query, &a), xs = s->FetchState(id, query, &b);
    Same(xm.Kind() == xs.Kind() && (a == nullptr) == (b == nullptr));
    if (a != nullptr) {
      Same(a->stateId == b->stateId && a->Flags() == b->Flags() && a->finalWeight == b->finalWeight &&
           a->nbrEpsilonArcs == b->nbrEpsilonArcs && a->nbrArcs == b->nbrArcs &&
           SameArcs(a->epsilonArcs, b->epsilonArcs, a->nbrEpsilonArcs) && SameArcs(a->arcs, b->arcs, a->nbrArcs));
      if (query == 8) {
        for (uint32_t k = 0; k < a->nbrEpsilonArcs; ++k) next->push_back(a->epsilonArcs[k].target);
        for (uint32_t k = 0; k < a->nbrArcs; ++k) next->push_back(a->arcs[k].target);
      }
      if (FST::ReturnStateFn(a) || FST::ReturnStateFn(b)) std::abort();
    }
  }
}

void Walk(FST* m, FST* s) {
  uint32_t im = 0, is = 0, mm = 0, ms = 0;
  const Error em = m->GetInitialStateId(&im), es = s->GetInitialStateId(&is);
  Same(em.Kind() == es.Kind() && (em || im == is));
  Same(!m->GetMaxStateId(&mm) && !s->GetMaxStateId(&ms) && mm == ms);
  std::set<uint32_t> seen;
  std::vector<uint32_t> stack;
  for (uint32_t id = 0; id < kProbedIds && id <= mm; ++id) stack.push_back(id);
  if (!em) stack.push_back(im);
  while (!stack.empty() && seen.size() < kMaxStates) {
    const uint32_t id = stack.back();
    stack.pop_back();
    if (!seen.insert(id).second) continue;
    Compare(m, s, id, &stack);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 0x7FFFFFFF) return 0;
  OOCAllocator alloc(&kCappedFuzzHeap, nullptr);
  const uint32_t n = static_cast<uint32_t>(size);
  // A copy of exactly the input, so that any read past it is caught.
  std::vector<uint8_t> bytes(data, data + size);
  FSTPacked3* memory = nullptr;
  const Error em = FSTPacked3::Create(alloc, alloc, nullptr, n, bytes.data(), nullptr, &memory);
  DataSectionRandomReader* reader = nullptr;
  if (DataSectionRandomReader::CreateOverMemory(alloc, bytes.data(), n, nullptr, &reader)) std::abort();
  FSTStreamedPacked3* streamed = nullptr;
  const Error es = FSTStreamedPacked3::Create(alloc, alloc, nullptr, reader, &streamed);
  reader->Release();
  Same(em.Kind() == es.Kind() && (memory == nullptr) == (streamed == nullptr));
  if (memory != nullptr) {
    Walk(memory, streamed);
    memory->DecRefCount();
    streamed->DecRefCount();
  }
  return 0;
}

}  // namespace orvex
