// Feeds arbitrary bytes to the reader of the incremental automaton's stored
// buffer (class 33, and the legacy class 10). Whatever loads is walked
// through the FST interface, written back (the written buffer must read
// again into the same bytes), then grown, shrunk in both removal modes and
// collected: every id, link and count it works on came from the buffer.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fst/minimize/fst_incremental_minimization.h"
#include "fuzz/fst_fuzz_walk.h"
#include "fuzz/fuzz_heap.h"

namespace orvex {

namespace {

// A heap with a total budget, as on the device: a buffer that asks for
// more is a resource error, not an exhausted host.
constexpr size_t kBudget = 64u << 20;
size_t g_used = 0;
void* Malloc(void*, size_t n) {
  if (n > kBudget - g_used) return nullptr;
  void* p = std::malloc(n + sizeof(size_t) * 2);
  if (p == nullptr) return nullptr;
  *static_cast<size_t*>(p) = n;
  g_used += n;
  return static_cast<size_t*>(p) + 2;
}
void Free(void*, void* p) {
  if (p == nullptr) return;
  size_t* base = static_cast<size_t*>(p) - 2;
  g_used -= *base;
  std::free(base);
}
void* Calloc(void* inst, size_t c, size_t n) {
  if (n != 0 && c > kBudget / n) return nullptr;
  void* p = Malloc(inst, c * n);
  if (p != nullptr) __builtin_memset(p, 0, c * n);
  return p;
}
void* Realloc(void* inst, void* p, size_t n) {
  if (p == nullptr) return Malloc(inst, n);
  const size_t old = *(static_cast<size_t*>(p) - 2);
  void* q = Malloc(inst, n);
  if (q == nullptr) return nullptr;
  __builtin_memcpy(q, p, old < n ? old : n);
  Free(inst, p);
  return q;
}
const VX_HEAP_INTERFACE kBudgetHeap = {Malloc, Calloc, Realloc, Free};


// Our own writing of a loaded automaton reads back into the same bytes; the
// only refusal allowed is the budget's.
void RoundTrip(OOCAllocator& alloc, FSTIncrementalMinimization* fst) {
  std::vector<uint8_t> first;
  if (!FuzzFillBuffer(fst, &first)) return;
  FSTIncrementalMinimization* copy = nullptr;
  Error err = FSTIncrementalMinimization::CreateFromBuffer(
      alloc, alloc, nullptr, first.data(), static_cast<uint32_t>(first.size()), &copy);
  if (err.Kind() == VX_ERRKIND_DATA) std::abort();
  if (err) return;
  std::vector<uint8_t> second;
  if (FuzzFillBuffer(copy, &second) && second != first) std::abort();
  copy->DecRefCount();
}

void Change(OOCAllocator& alloc, FSTIncrementalMinimization* fst, const uint8_t* data, size_t size) {
  // Sequences and patterns over the labels the buffer's first arcs carry.
  FSTSequenceElement e[4];
  for (uint32_t k = 0; k < 4; ++k) {
    const uint32_t arc = 1 + (size > k ? data[size - 1 - k] : 0) % (fst->ArcCount() > 1 ? fst->ArcCount() - 1 : 1);
    if (arc < fst->ArcCount()) {
      const auto& r = fst->Arc(arc);
      e[k] = FSTSequenceElement{r.input, r.output, r.weight};
    } else {
      e[k] = FSTSequenceElement{static_cast<int32_t>(k), static_cast<int32_t>(k), 0};
    }
  }
  (void)fst->AddSequence(e, 3);
  uint32_t states[4];
  uint32_t accepted = 0;
  (void)fst->FillOutStateSequence(e, 4, states, &accepted);
  const uint32_t ends[] = {1, 2};
  uint32_t count = 0, *labels = nullptr;
  (void)fst->RemoveSequences(e, ends, 2, 1, &count, &labels);
  (void)fst->RemoveSequences(e + 1, ends, 2, 0, &count, &labels);
  alloc.Free(labels);
  labels = nullptr;
  (void)fst->GarbageCollection(&labels);
  alloc.Free(labels);
  (void)fst->AddSequence(e + 1, 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX || size == 0) return 0;
  OOCAllocator alloc(&kBudgetHeap, nullptr);
  FSTIncrementalMinimization* fst = nullptr;
  if (FSTIncrementalMinimization::CreateFromBuffer(alloc, alloc, nullptr, data,
                                                   static_cast<uint32_t>(size), &fst)) {
    if (fst != nullptr || g_used != 0) std::abort();
    return 0;
  }
  FuzzWalkStates(fst, 4096);
  RoundTrip(alloc, fst);
  Change(alloc, fst, data, size);
  FuzzWalkStates(fst, 4096);
  // What the operations leave must store and load again.
  RoundTrip(alloc, fst);
  fst->DecRefCount();
  if (g_used != 0) std::abort();
  return 0;
}

}  // namespace orvex
