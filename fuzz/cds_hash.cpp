// Feeds arbitrary bytes to the key-table reader, as a whole block stream and
// as the bare key section (the stream's CRC would otherwise keep most inputs
// away from the section checks), and reads every key it accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/containers/cds_hash.h"
#include "platform/stream/binblock.h"
#include "platform/stream/mem_stream.h"
#include "fuzz_heap.h"

namespace orvex {

namespace {

void Use(const CDSHash& h) {
  std::vector<uint16_t> buf;
  for (uint32_t i = 0; i < h.GetNbrKeys(); ++i) {
    uint32_t n = 0;
    if (h.UnhashKey(i, nullptr, 0, &n)) std::abort();
    buf.assign(n + 1, 0);
    uint32_t again = 0;
    if (h.UnhashKey(i, buf.data(), n + 1, &again) || again != n) std::abort();
    if (h.DecodeKey(buf.data(), n, n + 1) || buf[n] != 0) std::abort();
  }
  uint32_t n = 0;
  if (!h.UnhashKey(h.GetNbrKeys(), nullptr, 0, &n)) std::abort();
}

void LoadStream(OOCAllocator& a, const uint8_t* data, uint32_t size) {
  BinBlockStreamReader* r = nullptr;
  if (BinBlockStreamReader::CreateFromBuffer(a, a, data, size, 0, &r)) return;
  CDSHash* h = nullptr;
  if (!CDSHash::Create(a, a, r, &h)) {
    Use(*h);
    h->DecRefCount();
  }
  r->DecRefCount();
}

// Wraps the bytes as the key section of a well-formed stream.
void LoadSection(OOCAllocator& a, const uint8_t* data, uint32_t size) {
  MemOutStream* ms = nullptr;
  if (MemOutStream::Create(a, a, &ms)) return;
  StreamOut so{ms->Funcs(), ms->StreamContext(), nullptr};
  BinBlockStreamWriter* w = nullptr;
  if (!BinBlockStreamWriter::Create(a, a, so, kCDSHashBlockType, kCDSHashVersion, 1, 0, &w)) {
    if (!w->WriteWholeSection(kCDSHashSectionId, kCDSHashVersion, data, size) && !w->Finish()) {
      const uint8_t* bytes = nullptr;
      if (!ms->BorrowBuffer(&bytes)) LoadStream(a, bytes, ms->GetSize());
    }
    w->DecRefCount();
  }
  (void)OOC_PlacementDeleteObject(a, ms);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return 0;
  OOCAllocator a(&kFuzzHeap, nullptr);
  LoadStream(a, data, static_cast<uint32_t>(size));
  LoadSection(a, data, static_cast<uint32_t>(size));
  return 0;
}

}  // namespace orvex
