// Feeds arbitrary bytes to the compressed prefix-tree reader; whatever loads
// must be written back, read again to the same bytes, and merge into a tree
// of its own type.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "acmod/tdtree.h"
#include "fuzz_heap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvex;
  if (size > UINT32_MAX) return 0;
  OOCAllocator alloc(&kFuzzHeap, nullptr);
  tdtree* t = nullptr;
  if (tdtree::CreateFromCompressedBuffer(alloc, data, static_cast<uint32_t>(size), &t)) return 0;
  uint32_t n = 0;
  if (t->GetCompressedBinaryTree(nullptr, &n)) std::abort();
  std::vector<uint8_t> stored(n);
  if (t->GetCompressedBinaryTree(stored.data(), &n)) std::abort();
  tdtree* again = nullptr;
  if (tdtree::CreateFromCompressedBuffer(alloc, stored.data(), n, &again)) std::abort();
  std::vector<uint8_t> twice(n);
  uint32_t m = 0;
  if (again->GetCompressedBinaryTree(nullptr, &m) || m != n || again->GetCompressedBinaryTree(twice.data(), &m) ||
      twice != stored)
    std::abort();
  std::vector<uint16_t> map(65536);
  for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint16_t>(i);
  // Merging appends every word end again, which may pass a node's child limit.
  Error e = again->Merge2In1(stored.data(), n, map.data(), static_cast<uint32_t>(map.size()), 1);
  if (e && e.Kind() != VX_ERRKIND_LIMIT) std::abort();
  tdtree::Free(again);
  tdtree::Free(t);
  return 0;
}
