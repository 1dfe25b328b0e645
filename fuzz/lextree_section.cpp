// Feeds arbitrary bytes to the lexical-tree section reader over a small
// dictionary; whatever loads must be written back, read again to the same
// bytes, and merge into itself.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "context/tree/lextree.h"
#include "fuzz_heap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvex;
  if (size > UINT32_MAX) return 0;
  OOCAllocator alloc(&kFuzzHeap, nullptr);
  hmmdict* d = nullptr;
  if (hmmdict::Create(alloc, nullptr, 0, 4, 64, &d)) std::abort();
  // Fills the dictionary with 300 different one-state sequences that do not depend on the input,
  // so equal inputs meet an equal dictionary.
  for (uint16_t s = 0; s < 300; ++s) {
    uint16_t id = 0;
    if (d->InsertStateSequence(&s, 1, &id)) std::abort();
  }
  lextree* t = nullptr;
  if (!lextree::CreateFromBuffer(alloc, data, static_cast<uint32_t>(size), d, &t)) {
    uint32_t n = 0;
    // A null buffer only asks for the size; the second call then fills the n bytes.
    if (t->SaveBinaryBuffer(nullptr, &n)) std::abort();
    std::vector<uint8_t> stored(n);
    if (t->SaveBinaryBuffer(stored.data(), &n)) std::abort();
    lextree* again = nullptr;
    if (lextree::CreateFromBuffer(alloc, stored.data(), n, d, &again)) std::abort();
    std::vector<uint8_t> twice(n);
    uint32_t m = 0;
    // The size is compared before the second call writes, because twice has room for n bytes only.
    if (again->SaveBinaryBuffer(nullptr, &m) || m != n || again->SaveBinaryBuffer(twice.data(), &m) ||
        twice != stored)
      std::abort();
    // An identity map fits here: the merged section was written against the same dictionary, so
    // its ids need no translation.
    std::vector<uint16_t> map(d->Count());
    for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint16_t>(i);
    lextreenode** ends = nullptr;
    uint8_t* branches = nullptr;
    uint32_t count = 0;
    Error e = again->Merge2In1(stored.data(), n, map.data(), static_cast<uint32_t>(map.size()), nullptr, nullptr,
                               &ends, &branches, &count);
    // Reaching a limit is an accepted outcome of merging a tree with its own content; a merge that
    // succeeds must report as many word ends as t has.
    if (e && e.Kind() != VX_ERRKIND_LIMIT) std::abort();
    if (!e && count != t->WordEndCount()) std::abort();
    alloc.Free(ends);
    alloc.Free(branches);
    lextree::Free(again);
    lextree::Free(t);
  }
  hmmdict::Free(d);
  return 0;
}
