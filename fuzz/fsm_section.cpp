// Feeds arbitrary bytes to the grammar-graph section reader; whatever loads
// must be written back, answer follower tests between any two of its nodes,
// and merge into a graph of its own (when that has a start node).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "context/tree/fsm.h"
#include "fuzz_heap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvex;
  if (size > UINT32_MAX) return 0;
  OOCAllocator alloc(&kFuzzHeap, nullptr);
  fsm* g = nullptr;
  if (fsm::CreateFromBuffer(alloc, data, static_cast<uint32_t>(size), &g)) return 0;
  uint32_t n = 0;
  if (g->SaveBinaryBuffer(nullptr, &n)) std::abort();
  std::vector<uint8_t> stored(n);
  if (g->SaveBinaryBuffer(stored.data(), &n)) std::abort();
  fsm* again = nullptr;
  if (fsm::CreateFromBuffer(alloc, stored.data(), n, &again)) std::abort();
  const uint32_t nodes = g->GetNbrNodeIDs() < 64 ? g->GetNbrNodeIDs() : 64;
  for (uint32_t a = 0; a < nodes; ++a) {
    for (uint32_t b = 0; b < nodes; ++b) {
      uint32_t ids[4];
      fsmhit hit{};
      g->NodeHasFollower(a, b, 0, &hit, ids, 4);
      if (hit.count > 4) std::abort();
      g->NodeHasFollower_Fast(g->GetNode(a), b);
    }
    g->ComputeNodeClosureSize(g->GetNode(a));
  }
  if (again->StartNode() != nullptr && !again->StartNode()->IsNull()) {
    fsmmergeresult res{};
    uint32_t** words = nullptr;
    uint32_t count = 0;
    Error e = again->MergeFromBuffer(data, static_cast<uint32_t>(size), &res, &words, &count);
    if (e && e.Kind() != VX_ERRKIND_LIMIT) std::abort();
    alloc.Free(words);
  }
  fsm::Free(again);
  fsm::Free(g);
  return 0;
}
