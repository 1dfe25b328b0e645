// Feeds arbitrary bytes to the string-pool archive reader and to the
// string-pool stream reader; whatever loads must archive to the same pool.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/containers/string_pool.h"
#include "platform/stream/binblock.h"
#include "fuzz_heap.h"

namespace orvex {

namespace {

void RoundTrip(OOCAllocator& a, StringPool* pool) {
  uint8_t* bytes = nullptr;
  size_t size = 0;
  if (pool->Archive(a, &bytes, &size)) std::abort();
  StringPool* again = nullptr;
  // The counts are compared first, so the loop below can ask both pools for the same indexes.
  if (StringPool::CreateFromBuffer(a, a, bytes, size, &again) || again->Count() != pool->Count()) std::abort();
  for (uint32_t k = 0; k < pool->Count(); ++k) {
    const char* s = nullptr;
    const char* t = nullptr;
    if (pool->FetchString(k, &s) || again->FetchString(k, &t) || std::strcmp(s, t) != 0) std::abort();
  }
  char* sig = nullptr;
  uint32_t valid = 0;
  // The call's error and its verdict in valid are separate, so both are tested; the signature of
  // one pool must hold for the other.
  if (pool->FetchSignature(a, &sig) || again->VerifySignature(sig, &valid) || valid != 1) std::abort();
  a.Free(sig);
  StringPool::Delete(again);
  a.Free(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The limit of 1048576 bytes also keeps the cast to uint32_t below lossless.
  if (size > 1u << 20) return 0;
  OOCAllocator a(&kFuzzHeap, nullptr);
  StringPool* pool = nullptr;
  if (!StringPool::CreateFromBuffer(a, a, data, size, &pool)) {
    RoundTrip(a, pool);
    StringPool::Delete(pool);
  }
  // The same bytes go to the second reader; pool can be reused, since one built above is already
  // deleted.
  BinBlockStreamReader* r = nullptr;
  if (!BinBlockStreamReader::CreateFromBuffer(a, a, data, static_cast<uint32_t>(size), 0, &r)) {
    if (!StringPool::Create(a, a, *r, &pool)) {
      RoundTrip(a, pool);
      StringPool::Delete(pool);
    }
    // Released whether or not a pool was built from the stream.
    r->DecRefCount();
  }
  return 0;
}

}  // namespace orvex
