// Feeds arbitrary bytes to the block-stream reader, over memory and through
// an input stream, walks everything a valid stream offers and rewrites it.
//
// The first input byte chooses how the rest is read: with its low bit set,
// the content-size word and the trailing CRC are recomputed first, so that
// mutated inputs get past the checksum to the dependency, user-data,
// section and padding checks; with it clear, the bytes are read as they
// come (which also fuzzes the size and checksum checks themselves).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/stream/binblock.h"
#include "platform/stream/byte_order.h"
#include "platform/stream/mem_stream.h"
#include "platform/stream/random_reader.h"
#include "platform/stream/stream_info.h"
#include "fuzz_heap.h"

namespace orvex {

namespace {

void Walk(OOCAllocator& a, BinBlockStreamReader* r, int depth) {
  for (uint32_t i = 0; i < r->GetNbrSections(); ++i) {
    uint32_t id = 0, version = 0, size = 0;
    if (r->GetSectionAt(i, &id, &version, &size)) continue;
    // The occurrence of its id that this section is.
    uint32_t index = 0;
    for (uint32_t k = 0; k < i; ++k) {
      uint32_t other = 0;
      if (!r->GetSectionAt(k, &other, nullptr, nullptr) && other == id) ++index;
    }
    uint8_t* buf = nullptr;
    uint32_t n = 0;
    if (!r->FetchSection(a, id, index, version, &buf, &n)) a.Free(buf);
    BinBlockSection s;
    if (!r->OpenSection(id, index, kBinBlockAnyVersion, &s)) {
      uint8_t chunk[16];
      uint32_t got = 0;
      do BinBlockStreamReader::ReadSection(s, chunk, sizeof chunk, &got); while (got != 0);
      (void)BinBlockStreamReader::CloseSection(s);
    }
    RandomReader* rr = nullptr;
    if (!r->OpenRandomReader(id, index, &rr, &version)) {
      uint8_t b[8];
      if (!rr->Seek(rr->GetSize() / 2)) (void)rr->Read(b, sizeof b < rr->GetSize() / 2 ? sizeof b : 0);
      rr->Release();
    }
    BinBlockStreamReader* nested = nullptr;
    if (depth < 4 && !r->OpenNestedReader(id, index, &nested, &version)) {
      Walk(a, nested, depth + 1);
      nested->DecRefCount();
    }
  }
  char* text = nullptr;
  if (!r->FetchDependency(a, 0x10180010u, &text)) BinBlockStreamReader::ReturnDependency(a, text);
  (void)r->CheckDependency(0x10180010u, "x");
  StreamInfo* info = nullptr;
  if (!StreamInfo::Create(a, a, r, &info)) {
    (void)info->CheckCRC();
    uint16_t count;
    (void)info->_GetNbrSections(&count);
    info->DecRefCount();
  }
}

// Writes the stream anew through its stream info into *out.
bool Rewrite(OOCAllocator& a, BinBlockStreamReader* r, std::vector<uint8_t>* out) {
  StreamInfo* info = nullptr;
  if (StreamInfo::Create(a, a, r, &info)) return false;
  MemOutStream* ms = nullptr;
  bool ok = false;
  if (!MemOutStream::Create(a, a, &ms)) {
    const uint8_t* b = nullptr;
    if (!info->Write(StreamOut{ms->Funcs(), ms->StreamContext(), nullptr}) && !ms->BorrowBuffer(&b)) {
      out->assign(b, b + ms->GetSize());
      ok = true;
    }
    (void)OOC_PlacementDeleteObject(a, ms);
  }
  info->DecRefCount();
  return ok;
}

// An accepted stream rewrites to a stream of the same size and header (only
// padding bytes may change, to zeros), and that one rewrites to itself.
void CheckRewrite(OOCAllocator& a, BinBlockStreamReader* r) {
  const uint8_t* bytes = nullptr;
  uint32_t size = 0;
  r->BorrowStreamBytes(&bytes, &size);
  std::vector<uint8_t> first;
  if (!Rewrite(a, r, &first)) return;
  if (first.size() != size || std::memcmp(first.data(), bytes, kBinBlockHeaderSize) != 0) std::abort();
  BinBlockStreamReader* again = nullptr;
  if (BinBlockStreamReader::CreateFromBuffer(a, a, first.data(), size, 0, &again)) std::abort();
  std::vector<uint8_t> second;
  if (Rewrite(a, again, &second) && second != first) std::abort();
  again->DecRefCount();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t inputSize) {
  if (inputSize < 1 || inputSize > 1u << 20) return 0;
  // An exactly sized copy, so a read past the stream shows.
  std::vector<uint8_t> bytes(input + 1, input + inputSize);
  const uint8_t* data = bytes.data();
  size_t size = bytes.size();
  if ((input[0] & 1u) != 0 && size >= kBinBlockHeaderSize + 4) {
    uint32_t n = static_cast<uint32_t>(size) - 4;
    vx_PutU32LE(&bytes[32], n - kBinBlockHeaderSize);
    vx_PutU32LE(&bytes[n], vx_Crc32(0, data, n));
  }
  OOCAllocator a(&kFuzzHeap, nullptr);
  BinBlockStreamReader* r = nullptr;
  if (!BinBlockStreamReader::CreateFromBuffer(a, a, data, static_cast<uint32_t>(size), 0, &r)) {
    Walk(a, r, 0);
    CheckRewrite(a, r);
    r->DecRefCount();
  }
  MemInStream* in = nullptr;
  if (!MemInStream::Create(a, data, static_cast<uint32_t>(size), &in)) {
    StreamIn si;
    if (!stm_StreamInRegister(in->Funcs(), in->StreamContext(), nullptr, &si)) {
      uint32_t interrupted = 0;
      if (!stm_CreateBinBlockStreamReader(a, si, 0, &interrupted, &r)) r->DecRefCount();
    }
    (void)OOC_PlacementDeleteObject(a, in);
  }
  return 0;
}

}  // namespace orvex
