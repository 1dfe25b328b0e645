// Feeds arbitrary bytes to the readers of the transcription dictionary and
// of the word lists of word-end nodes. The first byte says how many word-end
// nodes the tree has (stand-in nodes), the rest is the section, read by
// both. Whatever loads has every word's slots and every record read.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_heap.h"
#include "slm/transdict.h"

// Keeps the reads from being optimised away.
volatile uintptr_t g_sink = 0;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvex;
  if (size < 1) return 0;
  const uint32_t nodeCount = data[0];
  std::vector<lextreenode> nodes(nodeCount + 1);
  std::vector<lextreenode*> map(nodeCount + 1);
  for (uint32_t i = 0; i <= nodeCount; ++i) map[i] = &nodes[i];
  // A copy of its own, so that a read past the section is caught exactly.
  std::vector<uint8_t> section(data + 1, data + size);
  OOCAllocator alloc(&kFuzzHeap, nullptr);
  uintptr_t sum = 0;
  transdict* d = nullptr;
  if (!transdict::CreateFromBuffer(alloc, section.data(), section.size(), map.data(), nodeCount, &d)) {
    for (uint32_t w = 0; w < d->WordCount(); ++w)
      for (uint32_t t = 0; t < d->TranscriptionCount(w); ++t) {
        const lextreenode* n = d->Slots(w)[t];
        if (n < &nodes[0] || n >= &nodes[nodeCount]) std::abort();  // only nodes of the map
        sum += reinterpret_cast<uintptr_t>(n);
      }
    transdict::Free(d);
  }
  slmtransinfo info(alloc);
  if (!info.InitFromBufferInPlace(section.data(), section.size())) {
    for (uint32_t i = 0; i <= info.Count(); ++i)
      for (uint32_t k = 0; k < info.WordCount(i); ++k) sum += info.Word(i, k);
  }
  g_sink = sum;
  return 0;
}
