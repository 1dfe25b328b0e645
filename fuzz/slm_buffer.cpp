// Feeds arbitrary bytes to the language-model buffer reader; whatever loads
// is queried over the first word ids with every history (the current history,
// served by the history cache, and the explicit history must fail alike),
// and its compressed indexes are walked. Scores of the two paths are only
// compared on buffers the tests write: a damaged buffer may order its keys
// so that the cache's block ranges and a whole-index search disagree.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_heap.h"
#include "slm/slm_static.h"

namespace {

// Damaged start keys may come in any order, so only the walk itself and the
// lookups of what it yields are exercised here.
template <unsigned K>
void Walk(const orvex::CompressedNGramIndex<K>& idx) {
  orvex::CompressedNGramIterator<K> it(idx);
  uint32_t sum = 0;
  while (it.Next()) sum += idx.GetIndexOfKey(it.Key()) + it.Code();
  if (sum == 0xFFFFFFFFu) std::abort();  // keeps the lookups
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvex;
  OOCAllocator alloc(&kFuzzHeap, nullptr);
  // A copy of its own, so that a read past the input is caught exactly.
  std::vector<uint8_t> buf(data, data + size);
  SLMStatic* s = nullptr;
  if (SLMStatic::ConFromBuffer(alloc, alloc, buf.data(), buf.size(), nullptr, &s)) return 0;
  const uint32_t words = s->Data().WordIdCount() < 12 ? s->Data().WordIdCount() + 1 : 12;
  for (uint32_t a = 0; a < words; ++a)
    for (uint32_t b = 0; b < words; ++b) {
      const uint32_t h[2] = {a, b};
      if (s->SetHistory(h, 2, nullptr)) continue;
      for (uint32_t w = 0; w < words; ++w) {
        LmScore x = 0, y = 0;
        const bool e1 = static_cast<bool>(s->GetProb(w, &x));
        const bool e2 = static_cast<bool>(s->GetProbWithHistory(w, h, 2, &y));
        if (e1 != e2) std::abort();
        (void)x;
        (void)y;
        (void)s->Data().GetClassBackoffScore(a, w);
      }
    }
  if (!s->Data().Bigrams().IsMatrix()) Walk<2>(s->Data().Bigrams().Compressed());
  Walk<2>(s->Data().BackoffIndex());
  Walk<3>(s->Data().TrigramIndex());
  (void)OOC_PlacementDeleteObject(alloc, s);
  return 0;
}
