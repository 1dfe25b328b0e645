// Feeds arbitrary bytes to the user model's and the clone table's
// modification-buffer readers. The first byte gives the number of LM ids of
// a stand-in word table (word id i has LM id i), the rest is the buffer.
// Whatever loads a model is scored over every history and word (the current
// and the explicit history must fail alike; their scores agree only on
// sorted bigram lists, which a damaged part need not have), and written back:
// a second load of what it writes must succeed and write the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_heap.h"
#include "slm/slm_modif.h"
#include "slm/slm_static.h"

// Keeps the lookups from being optimised away.
volatile int32_t g_sink = 0;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvex;
  if (size < 1 || size > 0xFFFFFF) return 0;
  const uint32_t n = data[0];
  std::vector<uint8_t> table(2 * (n + 1));
  for (uint32_t i = 0; i <= n; ++i) {
    table[2 * i] = static_cast<uint8_t>(i);
    table[2 * i + 1] = 0;
  }
  const SlmTable16 words{table.data(), n + 1};
  // Aligned copies of their own, so that a read past the input is caught.
  std::vector<uint32_t> store((size + 3) / 4 + 1);
  uint8_t* buf = reinterpret_cast<uint8_t*>(store.data());
  std::memcpy(buf, data + 1, size - 1);
  const uint32_t len = static_cast<uint32_t>(size - 1);
  (void)SLMStatic::CheckModificationBuffer(buf, len);
  OOCAllocator alloc(&kFuzzHeap, nullptr);
  SLMModif* m = nullptr;
  if (SLMModif::Create(alloc, alloc, words, n, &m)) return 0;
  if (!m->AddModificationBuffer(buf, len) && m->IsValid()) {
    int32_t sum = 0;
    for (uint32_t h = 0; h <= n + 1; ++h) {
      (void)m->SetHistory(&h, 1, nullptr);
      for (uint32_t w = 0; w <= n + 1; ++w) {
        LmScore a = 0, b = 0;
        const bool e1 = static_cast<bool>(m->GetProb(w, &a));
        const bool e2 = static_cast<bool>(m->GetProbWithHistory(w, &h, 1, &b));
        if (e1 != e2) std::abort();
        sum += a + b;
      }
    }
    uint32_t out = 0;
    (void)m->GetModificationBuffer(nullptr, &out);
    std::vector<uint32_t> first(out / 4 + 2), second(out / 4 + 2);
    uint8_t* f = reinterpret_cast<uint8_t*>(first.data());
    if (m->GetModificationBuffer(f, &out)) std::abort();
    SLMModif* again = nullptr;
    if (SLMModif::Create(alloc, alloc, words, n, &again)) std::abort();
    if (again->AddModificationBuffer(f, out)) std::abort();
    uint8_t* s = reinterpret_cast<uint8_t*>(second.data());
    if (again->GetModificationBuffer(s, &out) || std::memcmp(f, s, out) != 0) std::abort();
    (void)OOC_PlacementDeleteObject(alloc, again);
    g_sink = sum;
  }
  (void)OOC_PlacementDeleteObject(alloc, m);
  return 0;
}
