// Feeds arbitrary bytes to the front-end session readers: as a whole session
// stream, and as a raw session buffer restored record by record (the
// stream's CRC would otherwise keep most inputs away from the records).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "frontend/fx_session.h"
#include "fuzz_heap.h"

namespace orvex {

namespace {

struct RecordKind {
  uint32_t block, tag, version, bytes;
};

// The restore order of the front end's adapting blocks, with record sizes
// of a plausible magnitude.
const RecordKind kRecords[] = {
    {14, kFxSessionTagVad, kFxSessionVersionVad, 514},
    {9, kFxSessionTagSpectralSub, kFxSessionVersionSpectralSub, 37},
    {10, kFxSessionTagSpectralSub, kFxSessionVersionSpectralSub, 37},
    {22, kFxSessionTagWarp, kFxSessionVersionWarp, 10},
    {3, kFxSessionTagFFT, kFxSessionVersionFFT, 6},
    {1, kFxSessionTagFilter, kFxSessionVersionFilter, 16},
    {24, kFxSessionTagCms, kFxSessionVersionCms, 726},
};

uint32_t Restore(uint8_t* buffer, uint32_t size) {
  TosArchitecture arch{};
  FxSessionCursor c{buffer, size, 0};
  uint32_t sum = 0;
  for (const RecordKind& r : kRecords) {
    TosBlock b{};
    b.sender = TosSender{&arch, r.block};
    const uint8_t* p = nullptr;
    if (CheckFxSessionBlockHeader(&b, r.tag, r.version, r.bytes, &c, &p))
      for (uint32_t i = 0; i < r.bytes; ++i) sum += p[i];  // every byte the record claims
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 20 || size == 0) return 0;
  OOCAllocator a(&kFuzzHeap, nullptr);
  volatile uint32_t sink = 0;
  BinBlockStreamReader* r = nullptr;
  if (!BinBlockStreamReader::CreateFromBuffer(a, a, data, static_cast<uint32_t>(size), 0, &r)) {
    FxSessionData d;
    if (!FxSessionReadStream(a, *r, &d)) {
      sink = sink + Restore(d.buffer, d.size);
      FxSessionFreeData(a, &d);
    }
    r->DecRefCount();
  }
  // The raw buffer, copied to its exact size so that a read past it shows.
  std::vector<uint8_t> copy(data, data + size);
  sink = sink + Restore(copy.data(), static_cast<uint32_t>(copy.size()));
  (void)sink;
  return 0;
}

}  // namespace orvex
