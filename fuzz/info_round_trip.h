// The body of the fuzz targets for grammar info tables that load from a
// block stream and write themselves back (ExtInfo, FieldInfo): whatever
// loads is handed to ask, then written, read again and written again to the
// same bytes.
#ifndef ORVEX_FUZZ_INFO_ROUND_TRIP_H
#define ORVEX_FUZZ_INFO_ROUND_TRIP_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_heap.h"
#include "platform/object.h"
#include "platform/stream/binblock.h"

namespace orvex {

template <class Info>
std::vector<uint8_t> StoredInfo(Info& x) {
  uint8_t* buf = nullptr;
  uint32_t size = 0;
  if (x.FetchBuffer(&buf, &size)) std::abort();
  std::vector<uint8_t> b(buf, buf + size);
  x.ReturnBuffer(buf);
  return b;
}

template <class Info>
Info* LoadInfo(OOCAllocator& a, const uint8_t* data, uint32_t size) {
  BinBlockStreamReader* r = nullptr;
  if (BinBlockStreamReader::CreateFromBuffer(a, a, data, size, 0, &r)) return nullptr;
  Info* x = nullptr;
  if (Info::CreateFromBuffer(a, a, *r, &x)) x = nullptr;
  r->DecRefCount();
  return x;
}

template <class Info>
int RunInfoRoundTrip(const uint8_t* data, size_t size, void (*ask)(Info& x)) {
  if (size > UINT32_MAX) return 0;
  OOCAllocator alloc(&kCappedFuzzHeap, nullptr);
  Info* x = LoadInfo<Info>(alloc, data, static_cast<uint32_t>(size));
  if (x == nullptr) return 0;
  ask(*x);
  const std::vector<uint8_t> once = StoredInfo(*x);
  Info* y = LoadInfo<Info>(alloc, once.data(), static_cast<uint32_t>(once.size()));
  if (y == nullptr || StoredInfo(*y) != once) std::abort();
  (void)OOC_PlacementDeleteObject(alloc, y);
  (void)OOC_PlacementDeleteObject(alloc, x);
  return 0;
}

}  // namespace orvex

#endif
