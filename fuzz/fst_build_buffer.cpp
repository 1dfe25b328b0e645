// Feeds arbitrary bytes to the reader of the mutable FST's build buffer;
// whatever loads is walked through the FST interface and written back, and
// the written buffer must read again into the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fst/fst_build.h"
#include "fuzz/fuzz_heap.h"

namespace orvex {

namespace {

// An embedded-size heap: large requests fail as they would on the device,
// so a buffer naming a huge state id is a resource error, not an exhausted host.
constexpr size_t kMaxBlock = 16u << 20;
void* CappedMalloc(void* inst, size_t n) { return n > kMaxBlock ? nullptr : FuzzHeapMalloc(inst, n); }
void* CappedCalloc(void* inst, size_t c, size_t n) {
  return (n != 0 && c > kMaxBlock / n) ? nullptr : FuzzHeapCalloc(inst, c, n);
}
void* CappedRealloc(void* inst, void* p, size_t n) { return n > kMaxBlock ? nullptr : FuzzHeapRealloc(inst, p, n); }
const VX_HEAP_INTERFACE kCappedHeap = {CappedMalloc, CappedCalloc, CappedRealloc, FuzzHeapFree};

bool Fill(FSTBuild* fst, std::vector<uint8_t>* out) {
  uint32_t size = 0;
  if (fst->FillBuffer(nullptr, &size)) return false;
  out->resize(size);
  uint32_t written = size;
  if (fst->FillBuffer(out->data(), &written) || written != size) std::abort();
  return true;
}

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  OOCAllocator alloc(&kCappedHeap, nullptr);
  FSTBuild* fst = nullptr;
  if (FSTBuild::Create(alloc, alloc, nullptr, &fst)) return 0;
  if (!fst->InitFromBuffer(data, static_cast<uint32_t>(size))) {
    Walk(fst);
    std::vector<uint8_t> first;
    if (Fill(fst, &first)) {
      FSTBuild* copy = nullptr;
      if (!FSTBuild::Create(alloc, alloc, nullptr, &copy)) {
        if (copy->InitFromBuffer(first.data(), static_cast<uint32_t>(first.size()))) std::abort();
        std::vector<uint8_t> second;
        if (Fill(copy, &second) && second != first) std::abort();
        copy->DecRefCount();
      }
    }
  }
  fst->DecRefCount();
  return 0;
}

}  // namespace orvex
