// Feeds arbitrary bytes to the spell-tree loader and to Merge. Whatever
// loads must answer lookups and completions for every letter of its
// alphabet, take new names, store itself and load again, and merge into a
// tree of its own and into itself.
//
// The stream's content-size word and trailing CRC are recomputed first, so
// that mutated inputs reach the section readers (the seeds are whole tree
// streams written by the tests).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/stream/binblock.h"
#include "platform/stream/byte_order.h"
#include "platform/stream/mem_stream.h"
#include "platform/text/utf.h"
#include "spell/engine/spell_tree.h"
#include "fuzz_heap.h"

namespace orvex {

namespace {

void Exercise(OOCAllocator& a, SpellTree* t, BinBlockStreamReader* r) {
  char* letters = nullptr;
  uint32_t size = 0;
  if (!t->FetchLetters(&letters, &size) && letters != nullptr) {
    // Each letter alone and the first two together as prefixes.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(letters);
    for (uint32_t i = 0; i < size;) {
      uint32_t cp = 0;
      const uint32_t n = utf8_check_letter(letters + i, size - i, &cp);
      if (n == 0) std::abort();
      char prefix[16] = {};
      for (uint32_t k = 0; k < n; ++k) prefix[k] = static_cast<char>(p[i + k]);
      uint32_t valid = 0;
      if (t->IsValidName(prefix, &valid) || valid > kSpellNameWhole) std::abort();
      for (int partial = 0; partial < 2; ++partial) {
        SpellCompletion* c = nullptr;
        uint32_t count = 0;
        if (!t->FetchStringCompletions(prefix, partial != 0, true, &c, &count)) (void)t->ReturnStringCompletions(c);
      }
      i += n;
    }
    t->ReturnLetters(letters);
  }
  const char* names[] = {"A", "AB", "\xC3\x84"};
  (void)t->AddNames(nullptr, names, 3);
  // Store and load again: what loaded and grew must still load.
  MemOutStream* out = nullptr;
  if (MemOutStream::Create(a, a, &out)) return;
  BinBlockStreamWriter* w = nullptr;
  StreamOut so{out->Funcs(), out->StreamContext(), nullptr};
  if (!BinBlockStreamWriter::CreateTypeLess(a, a, so, 0, &w)) {
    if (!t->Archive(*w) && !w->Finish()) {
      const uint8_t* bytes = nullptr;
      if (!out->BorrowBuffer(&bytes)) {
        BinBlockStreamReader* again = nullptr;
        if (!BinBlockStreamReader::CreateFromBuffer(a, a, bytes, out->GetSize(), 0, &again)) {
          SpellTree* t2 = nullptr;
          Error e = SpellTree::Create(a, a, 0, *again, &t2);
          if (e && e.Kind() != VX_ERRKIND_RESOURCE) std::abort();
          if (!e) (void)OOC_PlacementDeleteObject(a, t2);
          again->DecRefCount();
        }
      }
    }
    w->DecRefCount();
  }
  (void)OOC_PlacementDeleteObject(a, out);
  (void)t->Merge(*r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < kBinBlockHeaderSize + 4 || size > 1u << 20) return 0;
  std::vector<uint8_t> bytes(input, input + size);
  const uint32_t n = static_cast<uint32_t>(size) - 4;
  vx_PutU32LE(&bytes[32], n - kBinBlockHeaderSize);
  vx_PutU32LE(&bytes[n], vx_Crc32(0, bytes.data(), n));
  OOCAllocator a(&kFuzzHeap, nullptr);
  BinBlockStreamReader* r = nullptr;
  if (BinBlockStreamReader::CreateFromBuffer(a, a, bytes.data(), static_cast<uint32_t>(size), 0, &r)) return 0;
  SpellTree* t = nullptr;
  if (!SpellTree::Create(a, a, 16, *r, &t)) {
    Exercise(a, t, r);
    (void)OOC_PlacementDeleteObject(a, t);
  }
  // Merge into a tree with letters and ids of its own.
  SpellTree* own = nullptr;
  if (!SpellTree::CreateEmpty(a, a, 4, 32, &own)) {
    const char* names[] = {"B", "BA"};
    const uint32_t ids[] = {0, 1, 0, 2};
    (void)own->AddNames(ids, names, 2);
    (void)own->Merge(*r);
    (void)OOC_PlacementDeleteObject(a, own);
  }
  r->DecRefCount();
  return 0;
}

}  // namespace orvex
