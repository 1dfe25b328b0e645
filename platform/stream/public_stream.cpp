// Streams over files and memory buffers for applications: the public
// functions of vx_stream.h.
#include <cstdio>

#include "orvex/vx_stream.h"
#include "platform/stream/mem_stream.h"

namespace orvex {

namespace {

enum class Kind : uint32_t { FileIn, FileOut, MemIn, MemOut };

// State behind one public stream; it lives on the application's heap.
struct PublicStream {
  uint32_t magic;
  Kind kind;
  OOCAllocator alloc;
  FILE* file;
  MemInStream* memIn;
  MemOutStream* memOut;
};

constexpr uint32_t kMagic = 0x56585354u;  // marks a live public stream

PublicStream* AsStream(void* inst, Kind a, Kind b) {
  auto* s = static_cast<PublicStream*>(inst);
  if (s == nullptr || s->magic != kMagic || (s->kind != a && s->kind != b)) return nullptr;
  return s;
}

size_t FileRead(void* p, size_t size, size_t count, void* inst) {
  return std::fread(p, size, count, static_cast<PublicStream*>(inst)->file);
}
size_t FileWrite(const void* p, size_t size, size_t count, void* inst) {
  return std::fwrite(p, size, count, static_cast<PublicStream*>(inst)->file);
}
int FileSeek(void* inst, long offset, int origin) {
  return std::fseek(static_cast<PublicStream*>(inst)->file, offset, origin) == 0 ? 0 : -1;
}
int FileError(void* inst) { return std::ferror(static_cast<PublicStream*>(inst)->file); }
int FileInFinished(void*, uint32_t, uint32_t) { return 0; }
int FileOutFinished(void* inst, uint32_t) { return std::fflush(static_cast<PublicStream*>(inst)->file) == 0 ? 0 : -1; }

size_t MemRead(void* p, size_t size, size_t count, void* inst) {
  MemInStream* m = static_cast<PublicStream*>(inst)->memIn;
  return m->Funcs()->pfread(p, size, count, m->StreamContext());
}
int MemInSeek(void* inst, long offset, int origin) {
  MemInStream* m = static_cast<PublicStream*>(inst)->memIn;
  return m->Funcs()->pfseek(m->StreamContext(), offset, origin);
}
int MemInError(void* inst) {
  MemInStream* m = static_cast<PublicStream*>(inst)->memIn;
  return m->Funcs()->pferror(m->StreamContext());
}
size_t MemWrite(const void* p, size_t size, size_t count, void* inst) {
  MemOutStream* m = static_cast<PublicStream*>(inst)->memOut;
  return m->Funcs()->pfwrite(p, size, count, m->StreamContext());
}
int MemOutSeek(void* inst, long offset, int origin) {
  MemOutStream* m = static_cast<PublicStream*>(inst)->memOut;
  return m->Funcs()->pfseek(m->StreamContext(), offset, origin);
}
int MemOutError(void* inst) {
  MemOutStream* m = static_cast<PublicStream*>(inst)->memOut;
  return m->Funcs()->pferror(m->StreamContext());
}
int MemOutFinished(void*, uint32_t) { return 0; }

const VX_STREAM_IN_FUNCS kFileIn = {FileRead, FileSeek, FileError, FileInFinished};
const VX_STREAM_OUT_FUNCS kFileOut = {FileWrite, FileSeek, FileError, FileOutFinished};
const VX_STREAM_IN_FUNCS kMemIn = {MemRead, MemInSeek, MemInError, FileInFinished};
const VX_STREAM_OUT_FUNCS kMemOut = {MemWrite, MemOutSeek, MemOutError, MemOutFinished};

Error NewStream(const VX_HEAP_INTERFACE* heap, void* heapInst, Kind kind, PublicStream** out) {
  *out = nullptr;
  if (!OOCAllocator::IsCompleteHeap(heap)) return err_GenerateErrorArg("pHeapInterface");
  OOCAllocator alloc(heap, heapInst);
  void* p = nullptr;
  VX_TRY(alloc.Malloc(sizeof(PublicStream), &p));
  *out = new (p) PublicStream{kMagic, kind, alloc, nullptr, nullptr, nullptr};
  return kOk;
}

void FreeStream(PublicStream* s) {
  OOCAllocator alloc = s->alloc;
  s->magic = 0;
  alloc.Free(s);
}

}  // namespace

extern "C" VX_ERROR vx_StreamInOpenFile(const char* pszPath, const VX_HEAP_INTERFACE* pHeapInterface,
                                        void* pHeapInst, VX_STREAM_IN* pStream) {
  if (pStream == nullptr) return err_GenerateErrorArg("pStream").code;
  *pStream = VX_STREAM_IN{nullptr, nullptr};
  if (pszPath == nullptr) return err_GenerateErrorArg("pszPath").code;
  PublicStream* s = nullptr;
  Error e = NewStream(pHeapInterface, pHeapInst, Kind::FileIn, &s);
  if (e) return e.code;
  s->file = std::fopen(pszPath, "rb");
  if (s->file == nullptr) {
    FreeStream(s);
    return err_GenerateErrorArg("pszPath").code;
  }
  *pStream = VX_STREAM_IN{&kFileIn, s};
  return VX_OK;
}

extern "C" VX_ERROR vx_StreamInOpenMemory(const void* pData, size_t size, const VX_HEAP_INTERFACE* pHeapInterface,
                                          void* pHeapInst, VX_STREAM_IN* pStream) {
  if (pStream == nullptr) return err_GenerateErrorArg("pStream").code;
  *pStream = VX_STREAM_IN{nullptr, nullptr};
  if (pData == nullptr && size != 0) return err_GenerateErrorArg("pData").code;
  if (size > 0x7FFFFFFFu) return err_GenerateErrorLimit("memory stream larger than 2 GiB").code;
  PublicStream* s = nullptr;
  Error e = NewStream(pHeapInterface, pHeapInst, Kind::MemIn, &s);
  if (e) return e.code;
  e = MemInStream::Create(s->alloc, static_cast<const uint8_t*>(pData), static_cast<uint32_t>(size), &s->memIn);
  if (e) {
    FreeStream(s);
    return e.code;
  }
  *pStream = VX_STREAM_IN{&kMemIn, s};
  return VX_OK;
}

extern "C" VX_ERROR vx_StreamInClose(VX_STREAM_IN* pStream) {
  if (pStream == nullptr) return err_GenerateErrorArg("pStream").code;
  if (pStream->pInst == nullptr) return VX_OK;
  PublicStream* s = AsStream(pStream->pInst, Kind::FileIn, Kind::MemIn);
  if (s == nullptr) return err_GenerateErrorArg("pStream").code;
  if (s->file != nullptr) std::fclose(s->file);
  if (s->memIn != nullptr) (void)OOC_PlacementDeleteObject(s->alloc, s->memIn);
  FreeStream(s);
  *pStream = VX_STREAM_IN{nullptr, nullptr};
  return VX_OK;
}

extern "C" VX_ERROR vx_StreamOutOpenFile(const char* pszPath, const VX_HEAP_INTERFACE* pHeapInterface,
                                         void* pHeapInst, VX_STREAM_OUT* pStream) {
  if (pStream == nullptr) return err_GenerateErrorArg("pStream").code;
  *pStream = VX_STREAM_OUT{nullptr, nullptr};
  if (pszPath == nullptr) return err_GenerateErrorArg("pszPath").code;
  PublicStream* s = nullptr;
  Error e = NewStream(pHeapInterface, pHeapInst, Kind::FileOut, &s);
  if (e) return e.code;
  s->file = std::fopen(pszPath, "wb");
  if (s->file == nullptr) {
    FreeStream(s);
    return err_GenerateErrorArg("pszPath").code;
  }
  *pStream = VX_STREAM_OUT{&kFileOut, s};
  return VX_OK;
}

extern "C" VX_ERROR vx_StreamOutOpenMemory(const VX_HEAP_INTERFACE* pHeapInterface, void* pHeapInst,
                                           VX_STREAM_OUT* pStream) {
  if (pStream == nullptr) return err_GenerateErrorArg("pStream").code;
  *pStream = VX_STREAM_OUT{nullptr, nullptr};
  PublicStream* s = nullptr;
  Error e = NewStream(pHeapInterface, pHeapInst, Kind::MemOut, &s);
  if (e) return e.code;
  e = MemOutStream::Create(s->alloc, s->alloc, &s->memOut);
  if (e) {
    FreeStream(s);
    return e.code;
  }
  *pStream = VX_STREAM_OUT{&kMemOut, s};
  return VX_OK;
}

extern "C" VX_ERROR vx_StreamOutBorrowMemory(VX_STREAM_OUT stream, const void** ppData, size_t* pSize) {
  PublicStream* s = AsStream(stream.pInst, Kind::MemOut, Kind::MemOut);
  if (s == nullptr) return err_GenerateErrorArg("stream").code;
  if (ppData == nullptr) return err_GenerateErrorArg("ppData").code;
  if (pSize == nullptr) return err_GenerateErrorArg("pSize").code;
  const uint8_t* data = nullptr;
  Error e = s->memOut->BorrowBuffer(&data);
  if (e) return e.code;
  *ppData = data;
  *pSize = s->memOut->GetSize();
  return VX_OK;
}

extern "C" VX_ERROR vx_StreamOutClose(VX_STREAM_OUT* pStream) {
  if (pStream == nullptr) return err_GenerateErrorArg("pStream").code;
  if (pStream->pInst == nullptr) return VX_OK;
  PublicStream* s = AsStream(pStream->pInst, Kind::FileOut, Kind::MemOut);
  if (s == nullptr) return err_GenerateErrorArg("pStream").code;
  Error e;
  if (s->file != nullptr && std::fclose(s->file) != 0) e = err_GenerateErrorCallback("pffinished");
  if (s->memOut != nullptr) (void)OOC_PlacementDeleteObject(s->alloc, s->memOut);
  FreeStream(s);
  *pStream = VX_STREAM_OUT{nullptr, nullptr};
  return e.code;
}

}  // namespace orvex
