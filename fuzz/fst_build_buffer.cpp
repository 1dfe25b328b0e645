// Feeds arbitrary bytes to the reader of the mutable FST's build buffer;
// whatever loads is walked through the FST interface, run through every
// traversal and its visitors (labels, targets and ids all come from the
// buffer), and written back, and the written buffer must read again into the
// same bytes. A refused buffer must leave the FST empty.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fst/fst_build.h"
#include "fst/fst_traverse.h"
#include "fuzz/fst_fuzz_walk.h"
#include "fuzz/fuzz_heap.h"

namespace orvex {

namespace {

// The traversals size their tables by the largest id or label they meet; a
// smaller cap keeps a run on a buffer with far-off ids short.
const VX_HEAP_INTERFACE& kLoadHeap = kCappedFuzzHeap;
const VX_HEAP_INTERFACE& kTraversalHeap = CappedFuzzHeap<(256u << 10)>::kInterface;

void Walk(FSTBuild* fst) {
  uint32_t maxId = 0;
  if (fst->GetMaxStateId(&maxId) || maxId == FSTNoStateId) return;
  for (uint32_t id = 0; id <= maxId; ++id) {
    FSTState* s = nullptr;
    if (fst->FetchState(id, FSTQueryAny, &s) || s == nullptr) continue;
    volatile uint32_t sum = 0;
    for (uint32_t k = 0; k < s->nbrArcs; ++k) sum = sum + s->arcs[k].target;
    for (uint32_t k = 0; k < s->nbrEpsilonArcs; ++k) sum = sum + s->epsilonArcs[k].target;
    (void)FST::ReturnStateFn(s);
  }
}

// The fan-out measure walks every path within its budget from each state,
// which is exponential in the branching: it runs on small FSTs only.
constexpr uint32_t kMaxAutoAccStates = 64;

// Label sequences of lengths 1 to 4 for labels 0 to 15.
const uint16_t kSequences[4][1] = {{1}, {2}, {3}, {4}};
const uint16_t* const kLabelTable[16] = {
    kSequences[0], kSequences[1], kSequences[2], kSequences[3], kSequences[0], kSequences[1],
    kSequences[2], kSequences[3], kSequences[0], kSequences[1], kSequences[2], kSequences[3],
    kSequences[0], kSequences[1], kSequences[2], kSequences[3]};

// Runs each traversal on the loaded FST; each may refuse what it finds
// (a label it cannot index, a table too large for the capped heap).
void Traverse(OOCAllocator& alloc, FSTBuild* fst) {
  uint32_t counters[FSTCounterCount];
  (void)FSTCount(alloc, fst, counters);
  uint32_t branch = 0;
  (void)fst->GetMaxBranchFactor(&branch);
  {
    FSTCountBfsContext bfs(alloc, fst);
    uint32_t ids[32];
    (void)bfs.BfsPartial(ids, 32);
  }
  FSTTopoSort* topo = nullptr;
  if (!FSTTopoSort::Create(alloc, alloc, fst, &topo)) {
    (void)topo->Dfs();
    OOC_DeleteRaw(alloc, topo);
  }
  FSTDfsContextMapper* mapper = nullptr;
  if (!FSTDfsContextMapper::Create(alloc, alloc, fst, 0, 4, &mapper)) {
    if (!mapper->Dfs()) (void)mapper->SortByCount();
    OOC_DeleteRaw(alloc, mapper);
  }
  FSTFindNodeDfsContext* find = nullptr;
  if (!FSTFindNodeDfsContext::Create(alloc, alloc, fst, &find)) {
    (void)find->Dfs();
    OOC_DeleteRaw(alloc, find);
  }
  if (fst->TableSize() <= kMaxAutoAccStates) {
    FSTAutoAccDfsContext acc(alloc, fst, kLabelTable, 16);
    (void)acc.Dfs();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  OOCAllocator alloc(&kLoadHeap, nullptr);
  OOCAllocator traversal(&kTraversalHeap, nullptr);
  FSTBuild* fst = nullptr;
  if (FSTBuild::Create(alloc, alloc, nullptr, &fst)) return 0;
  if (fst->InitFromBuffer(data, static_cast<uint32_t>(size))) {
    uint32_t maxId = 0, initial = 0;
    if (fst->TableSize() != 0 || fst->GetMaxStateId(&maxId) || maxId != FSTNoStateId ||
        fst->GetInitialStateId(&initial) || initial != FSTNoStateId)
      std::abort();
  } else {
    Walk(fst);
    Traverse(traversal, fst);
    std::vector<uint8_t> first;
    if (FuzzFillBuffer(fst, &first)) {
      FSTBuild* copy = nullptr;
      if (!FSTBuild::Create(alloc, alloc, nullptr, &copy)) {
        // The writer orders states by id, so the copy may grow its state
        // table step by step where the original took it at once: on the
        // capped heap that can run out, which is no fault of the format.
        const Error read = copy->InitFromBuffer(first.data(), static_cast<uint32_t>(first.size()));
        if (read && read.Kind() != VX_ERRKIND_RESOURCE) std::abort();
        std::vector<uint8_t> second;
        if (!read && FuzzFillBuffer(copy, &second) && second != first) std::abort();
        copy->DecRefCount();
      }
    }
  }
  fst->DecRefCount();
  return 0;
}

}  // namespace orvex
