// Feeds arbitrary bytes to the grammar compiler's bound-record reader over a
// small compiled grammar, then walks the whole expansion: a stored bound
// may refuse a state, but never lets one past it.
#include <cstdint>
#include <cstdlib>

#include "fst/fst_build.h"
#include "fst/fst_state.h"
#include "fuzz_heap.h"
#include "grammar/compiler/fst_compiler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvex;
  if (size > UINT32_MAX) return 0;
  OOCAllocator alloc(&kCappedFuzzHeap, nullptr);
  FSTBuild* g = nullptr;
  if (FSTBuild::Create(alloc, alloc, nullptr, &g)) std::abort();
  // 0 -w0-> 1 -w1-> 2 (final), w0 = [1, 2, 3], w1 = [1, 4], w2 = [1, 2, 5].
  if (g->InitializeState(0, 0, 0, 1) || g->InitializeState(1, 0, 0, 0) ||
      g->InitializeState(2, FSTFlagStateIsFinal, 0, 0) || g->AddArc(0, 0, 10, 0, 1) || g->AddArc(0, 2, 12, 0, 1) ||
      g->AddArc(1, 1, 11, 0, 2))
    std::abort();
  FSTTranscriptions* t = nullptr;
  if (FSTTranscriptions::Create(alloc, alloc, 3, &t)) std::abort();
  const uint16_t w0[] = {1, 2, 3}, w1[] = {1, 4}, w2[] = {1, 2, 5};
  FSTCompilerTranscription* tr = nullptr;
  if (FSTCompilerTranscription_Create(alloc, w0, 3, &tr)) std::abort();
  t->SetSlot(0, tr);
  if (FSTCompilerTranscription_Create(alloc, w1, 2, &tr)) std::abort();
  t->SetSlot(1, tr);
  if (FSTCompilerTranscription_Create(alloc, w2, 3, &tr)) std::abort();
  t->SetSlot(2, tr);
  FSTCompiler* c = nullptr;
  if (FSTCompiler::Create(alloc, alloc, g, t, 5, &c)) std::abort();
  g->DecRefCount();
  t->DecRefCount();
  if (!c->ReadMaxStateIdFromBuffer(data, static_cast<uint32_t>(size))) {
    if (c->GetClassId() != FSTClassCompiler) std::abort();
    const uint32_t bound = c->KnownMaxStateId();
    const uint32_t branch = c->KnownMaxBranchFactor();
    // Fetch every id in creation order; each state's arcs stay inside the bounds.
    for (uint32_t id = 0; id < c->StateCount(); ++id) {
      FSTState* s = nullptr;
      if (c->FetchState(id, FSTQueryAny, &s)) break;
      if (s == nullptr) continue;
      if (branch != FSTNoStateId && s->nbrArcs + s->nbrEpsilonArcs > branch) std::abort();
      for (uint32_t k = 0; k < s->nbrArcs; ++k)
        if (bound != FSTNoStateId && s->arcs[k].target > bound) std::abort();
      if (FST::ReturnStateFn(s)) std::abort();
    }
    uint32_t first = 0;
    if (c->StateCount() == 0 && !c->GetInitialStateId(&first) && bound != FSTNoStateId && first > bound)
      std::abort();
  }
  c->DecRefCount();
  return 0;
}
