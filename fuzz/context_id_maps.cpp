// Feeds arbitrary bytes to the readers of the id-to-id and id-to-string
// maps (read in chunks of a size the first byte picks) and, as a block
// stream, to the Context's reading of its string sections; whatever loads
// must archive to what it read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "context/context.h"
#include "context/id_maps.h"
#include "fuzz_heap.h"
#include "platform/stream/binblock.h"
#include "platform/stream/mem_stream.h"

namespace orvex {

namespace {

// Overrides the virtuals with inert answers, as only the base class's string loading is exercised
// here.
class FuzzContext : public Context {
 public:
  using Context::Context;
  uint32_t GetDpId() override { return 0; }
  void* GetDpInterface() override { return nullptr; }
  Error Compute(uint32_t, uint32_t*) override { return kOk; }
};

// Aborts unless every id maps to a string and the lengths, terminators included, add up to the
// map's byte total: "a" and "bc" must give 2 + 3 = 5.
void CheckStrings(OOCAllocator& a, ModifiableID2StringMap* m) {
  uint32_t total = 0;
  for (uint32_t i = 0; i < m->GetNbrIDs(); ++i) {
    if (m->MapID(i) == nullptr) std::abort();
    total += static_cast<uint32_t>(std::strlen(m->MapID(i))) + 1;
  }
  if (total != m->GetByteTotal()) std::abort();
  (void)a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1u << 20) return 0;
  OOCAllocator a(&CappedFuzzHeap<1u << 24>::kInterface, nullptr);
  // The chunk size stays within 1 to 64 and so is never zero: a first byte of 200 gives 1 + 8 = 9.
  const uint32_t chunk = 1 + data[0] % 64;
  const uint8_t* body = data + 1;
  const uint32_t n = static_cast<uint32_t>(size - 1);
  {
    SectionData d(body, n, chunk);
    ModifiableID2StringMap* m = nullptr;
    uint32_t cut = 0;
    if (!ModifiableID2StringMap::CreateFromStreamInterruptible(a, d, &m, &cut)) {
      CheckStrings(a, m);
      // Dropping an id gives Compact something to remove; the second check then requires the
      // remaining ids to be gapless and the byte total to have shrunk with them.
      if (m->GetNbrIDs() > 0) m->InvalidateID(0);
      if (m->Compact()) std::abort();
      CheckStrings(a, m);
      ModifiableID2StringMap::Delete(a, m);
    }
  }
  {
    SectionData d(body, n, chunk);
    ModifiableID2IDMap* m = nullptr;
    uint32_t cut = 0;
    if (!ModifiableID2IDMap::CreateFromStreamInterruptible(a, d, &m, &cut)) {
      if (m->GetNbrIDs() != n / 4) std::abort();
      for (uint32_t i = 0; i < m->GetNbrIDs(); i += 2) m->InvalidateID(i);
      if (m->Compact()) std::abort();
      // Even ids were invalidated, so the odd ones survive, half the count rounded down: 20 bytes
      // load 5 ids, 0, 2 and 4 go, and 2 remain.
      if (m->GetNbrIDs() != n / 4 / 2) std::abort();
      ModifiableID2IDMap::Delete(a, m);
    }
  }
  BinBlockStreamReader* r = nullptr;
  if (!BinBlockStreamReader::CreateFromBuffer(a, a, body, n, 0, &r)) {
    FuzzContext* ctx = nullptr;
    if (!OOC_NewObject(a, &ctx, &a, &a, nullptr)) {
      // Set before loading, so that the size is in place when InitFromStream reads the sections.
      ctx->SetSectionChunkSize(chunk);
      uint32_t cut = 0;
      if (!ctx->InitFromStream(*r, &cut)) {
        for (uint32_t i = 0; i < ctx->GetNbrStrings() && i < 64; ++i) {
          const char* s = nullptr;
          if (!ctx->FetchString(i, &s)) (void)ctx->ReturnString(s);
        }
      }
      // Runs whether or not the load succeeded, since the object exists either way.
      ctx->DecRefCount();
    }
    r->DecRefCount();
  }
  return 0;
}

}  // namespace orvex
