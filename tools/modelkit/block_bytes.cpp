/*
 * Collects a block stream in memory and copies its finished bytes to the caller's vector. The
 * overload that takes sections only supplies a callback, so the stream handling and clean-up sit
 * in the callback overload. The heap functions wrap the C library's and back one static allocator,
 * which is built on the first call.
 */
#include "modelkit/block_bytes.h"

#include <cstdlib>

#include "platform/stream/mem_stream.h"

namespace orvex {

Error WriteBlockBytes(OOCAllocator& a, const std::function<Error(BinBlockStreamWriter&)>& write,
                      std::vector<uint8_t>* bytes) {
  // Cleared first, so a failed Create leaves the vector empty rather than with old bytes.
  bytes->clear();
  MemOutStream* out = nullptr;
  VX_TRY(MemOutStream::Create(a, a, &out));
  StreamOut so{out->Funcs(), out->StreamContext(), nullptr};
  BinBlockStreamWriter* w = nullptr;
  Error e = BinBlockStreamWriter::CreateTypeLess(a, a, so, 0, &w);
  if (!e) {
    e = write(*w);
    // Finish runs even after a failed write, and its error counts only when write gave none.
    Error f = w->Finish();
    if (!e) e = f;
    w->DecRefCount();
  }
  const uint8_t* data = nullptr;
  Error b = out->BorrowBuffer(&data);
  if (!e) e = b;
  // The buffer is only borrowed from the stream, so it is copied before the stream is deleted.
  if (!b && data != nullptr) bytes->assign(data, data + out->GetSize());
  Error d = OOC_PlacementDeleteObject(a, out);
  return e ? e : d;
}

Error WriteBlockBytes(OOCAllocator& a, uint32_t blockType, uint32_t blockVersion,
                      const std::vector<BlockSection>& sections, std::vector<uint8_t>* bytes) {
  return WriteBlockBytes(
      a,
      [&](BinBlockStreamWriter& w) -> Error {
        VX_TRY(w.SetBlockType(blockType, blockVersion, static_cast<uint32_t>(sections.size())));
        for (const BlockSection& s : sections)
          VX_TRY(w.WriteWholeSection(s.id, s.version, s.bytes.data(), static_cast<uint32_t>(s.bytes.size())));
        return kOk;
      },
      bytes);
}

namespace {
void* HeapMalloc(void*, size_t size) { return std::malloc(size); }
void* HeapCalloc(void*, size_t count, size_t size) { return std::calloc(count, size); }
void* HeapRealloc(void*, void* p, size_t size) { return std::realloc(p, size); }
void HeapFree(void*, void* p) { std::free(p); }
const VX_HEAP_INTERFACE kToolHeap = {HeapMalloc, HeapCalloc, HeapRealloc, HeapFree};
}  // namespace

const VX_HEAP_INTERFACE* ToolHeap() { return &kToolHeap; }

OOCAllocator& ToolAllocator() {
  static OOCAllocator alloc(&kToolHeap, nullptr);
  return alloc;
}

}  // namespace orvex
