// Feeds arbitrary bytes to the parameter database's stored-form reader, into
// an empty database and into one with declarations; whatever loads must be
// written back and read again unchanged, and a declared parameter never
// holds a value its check refuses.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/param/param_db.h"
#include "fuzz_heap.h"

namespace orvex {

namespace {

void LoadAndRoundTrip(OOCAllocator& alloc, ParamDB& db, const uint8_t* data, uint32_t size) {
  if (db.LoadBinaryBuffer(data, size)) return;
  uint8_t* stored = nullptr;
  uint32_t storedSize = 0;
  if (db.FetchBinaryBuffer(&stored, &storedSize)) return;
  ParamDB copy(&alloc);
  if (copy.LoadBinaryBuffer(stored, storedSize) || copy.GetNbrParams() != db.GetNbrParams()) std::abort();
  uint8_t* again = nullptr;
  uint32_t againSize = 0;
  if (!copy.FetchBinaryBuffer(&again, &againSize)) {
    if (againSize != storedSize || std::memcmp(again, stored, storedSize) != 0) std::abort();
    copy.ReturnBinaryBuffer(again);
  }
  db.ReturnBinaryBuffer(stored);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  OOCAllocator alloc(&kFuzzHeap, nullptr);
  {
    ParamDB empty(&alloc);
    LoadAndRoundTrip(alloc, empty, data, static_cast<uint32_t>(size));
  }
  {
    ParamDB declared(&alloc);
    uint32_t field = 0;
    if (declared.AddPublicReadOnlyParam(0x154D5340u, 10000, nullptr) ||
        declared.AddPrivateParamRef(0x24221021u, 0, ParameterCheck_Boolean, &field)) {
      return 0;
    }
    LoadAndRoundTrip(alloc, declared, data, static_cast<uint32_t>(size));
    // A loaded value passes the declared check.
    if (field > 1) std::abort();
  }
  return 0;
}

}  // namespace orvex
