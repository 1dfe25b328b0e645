// Feeds arbitrary bytes to the readers of the concatenation buffer: the
// table reader must leave the table empty when it refuses, and whatever it
// reads must describe component buffers inside the input and successors
// inside the table. The concatenation is then made over the bytes, in memory
// and through a random reader, with its components made by the factory, and
// whatever loads is walked through the FST interface.
#include <cstdint>
#include <cstdlib>

#include "fst/fst_state.h"
#include "fst/views/fst_concat.h"
#include "fuzz/fuzz_heap.h"
#include "platform/stream/random_reader.h"

namespace orvex {

namespace {

// Far-off ids make a long walk: only the first states are fetched.
constexpr uint32_t kMaxWalk = 4096;

void Walk(FST* fst) {
  uint32_t initial = 0, maxId = 0;
  if (fst->GetInitialStateId(&initial) || fst->GetMaxStateId(&maxId)) return;
  for (uint32_t id = 0; id <= maxId && id < kMaxWalk; ++id) {
    FSTState* s = nullptr;
    uint32_t flags = 0;
    (void)fst->GetStateFlags(id, &flags);
    if (FSTFetchOrNone(fst, id, FSTQueryAny, &s) || s == nullptr) continue;
    volatile uint32_t sum = 0;
    for (uint32_t k = 0; k < s->nbrArcs; ++k) sum = sum + s->arcs[k].target;
    for (uint32_t k = 0; k < s->nbrEpsilonArcs; ++k) sum = sum + s->epsilonArcs[k].target;
    (void)FST::ReturnStateFn(s);
  }
}

void CheckTable(OOCAllocator& a, const uint8_t* data, uint32_t size) {
  FSTConcatBufferTable t;
  if (FSTConcat::ReadConfigFromBuffer(a, data, size, &t)) {
    if (t.count != 0 || t.descriptors != nullptr) std::abort();
    return;
  }
  for (uint32_t k = 0; k < t.count; ++k) {
    if (static_cast<uint64_t>(t.offsets[k]) + t.sizes[k] > size) std::abort();
    const FSTConcatDescriptor& d = t.descriptors[k];
    if ((d.flags & FSTConcatSuccessor) != 0 && d.successor != FSTNoStateId && d.successor >= t.count) std::abort();
  }
  FSTConcatBufferTable_Free(a, &t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  const uint32_t n = static_cast<uint32_t>(size);
  OOCAllocator a(&kCappedFuzzHeap, nullptr);
  CheckTable(a, data, n);
  FSTConcat* c = nullptr;
  if (!FSTConcat::CreateFromBuffer(a, a, nullptr, data, n, nullptr, &c)) {
    Walk(c);
    c->DecRefCount();
  } else if (c != nullptr) {
    std::abort();
  }
  DataSectionRandomReader* r = nullptr;
  if (DataSectionRandomReader::CreateOverMemory(a, data, n, nullptr, &r)) return 0;
  if (!FSTConcat::CreateFromRandomReader(a, a, nullptr, r, &c)) {
    Walk(c);
    c->DecRefCount();
  } else if (c != nullptr || r->GetRefCount() != 1) {
    std::abort();
  }
  r->Release();
  return 0;
}

}  // namespace orvex
