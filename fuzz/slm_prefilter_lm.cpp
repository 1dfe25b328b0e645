// Feeds arbitrary bytes to the prefilter look-ahead rows: the first two bytes
// give the word and category-word counts, the third where the word section
// ends; the rest are the two sections. Whatever loads has every row read
// and members added to every category word.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_heap.h"
#include "slm/prefilter_lm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvex;
  if (size < 3) return 0;
  const uint32_t nW = data[0], nC = data[1];
  const size_t split = data[2] < size - 3 ? data[2] : size - 3;
  // Copies of their own, so that a read past either section is caught.
  std::vector<uint8_t> words(data + 3, data + 3 + split), classes(data + 3 + split, data + size);
  OOCAllocator alloc(&kFuzzHeap, nullptr);
  PrefilterLM lm(alloc);
  if (lm.InitFromBufferInPlace(nW, nC, words.data(), words.size(), classes.data(), classes.size())) return 0;
  for (uint32_t c = nW - nC; c < nW; ++c) (void)lm.AddWordToCategory(c, c);
  uint32_t sum = 0;
  for (uint32_t w = 0; w < nW + lm.AddedWords() + 2; ++w) {
    const uint8_t* row = lm.Row(w);
    if (row == nullptr) continue;
    for (uint32_t i = 0; i <= lm.K(); ++i) sum += PrefilterLM::RowValue(row, i);
  }
  if (sum == 0xFFFFFFFFu) std::abort();  // keeps the reads
  return 0;
}
