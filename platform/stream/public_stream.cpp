// Streams over files and memory buffers for applications: the public
// functions of vx_stream.h.
#include <cstdio>
#include <mutex>

#include "orvex/vx_stream.h"
#include "platform/stream/mem_stream.h"
#include "platform/stream/stream_reg.h"

namespace orvex {

namespace {

// Decides which public functions accept a stream and which of the pointers in PublicStream is set.
enum class Kind : uint32_t { FileIn, FileOut, MemIn, MemOut };

// State behind one public stream; it lives on the application's heap.
struct PublicStream {
  Kind kind;
  // Copy of the application's heap interface. A memory output stream keeps a pointer to this
  // member for its buffer, so it must be deleted before the PublicStream is freed.
  OOCAllocator alloc;
  // Exactly one of file, memIn and memOut is set once the stream is published; the close functions
  // tell by the null ones what not to release.
  FILE* file;
  MemInStream* memIn;
  MemOutStream* memOut;
  PublicStream* next;  // in the list of open streams
};

// The open public streams of the process. A stream instance is only used
// once it is found here by address, so a copy of a closed stream is refused
// without reading the freed state. Streams are opened and closed on any
// thread, hence the lock.
std::mutex g_streamsLock;
// Head of the list, to be read or changed only under g_streamsLock.
PublicStream* g_openStreams = nullptr;
using Lock = std::lock_guard<std::mutex>;

// The caller must hold g_streamsLock. The result is the link that points to the stream, so
// TakeStream can unlink it without a second search; if nothing matches, it is the last link, which
// holds null. inst is only compared, never followed.
PublicStream** FindLocked(void* inst) {
  PublicStream** link = &g_openStreams;
  while (*link != nullptr && static_cast<void*>(*link) != inst) link = &(*link)->next;
  return link;
}

// The open stream of kind a or b at inst, or null.
PublicStream* AsStream(void* inst, Kind a, Kind b) {
  if (inst == nullptr) return nullptr;
  Lock lock(g_streamsLock);
  PublicStream* s = *FindLocked(inst);
  // Callers that accept one kind pass it twice. The kind check refuses an input stream where an
  // output stream is expected, and the other way round.
  return (s != nullptr && (s->kind == a || s->kind == b)) ? s : nullptr;
}

// Takes the open stream of kind a or b at inst out of the list (it is being
// closed); null when there is none.
PublicStream* TakeStream(void* inst, Kind a, Kind b) {
  // Finding and unlinking happen under one lock, so of two threads closing the same stream only
  // one gets it and the other gets null.
  Lock lock(g_streamsLock);
  PublicStream** link = FindLocked(inst);
  PublicStream* s = *link;
  if (s == nullptr || (s->kind != a && s->kind != b)) return nullptr;
  *link = s->next;
  s->next = nullptr;
  return s;
}

// Called once the stream is complete, since from here on the table functions will find it.
// Failures before this point can simply call FreeStream, with nothing to unlink.
void Publish(PublicStream* s) {
  Lock lock(g_streamsLock);
  s->next = g_openStreams;
  g_openStreams = s;
}

// The table functions check their instance too: a closed stream handed to
// a reader or writer reads and writes nothing and reports an error.
size_t FileRead(void* p, size_t size, size_t count, void* inst) {
  PublicStream* s = AsStream(inst, Kind::FileIn, Kind::FileIn);
  return s != nullptr ? std::fread(p, size, count, s->file) : 0;
}
size_t FileWrite(const void* p, size_t size, size_t count, void* inst) {
  PublicStream* s = AsStream(inst, Kind::FileOut, Kind::FileOut);
  return s != nullptr ? std::fwrite(p, size, count, s->file) : 0;
}
int FileSeek(void* inst, long offset, int origin) {
  PublicStream* s = AsStream(inst, Kind::FileIn, Kind::FileOut);
  // fseek's nonzero results are all turned into -1, the same answer a closed stream gives.
  return s != nullptr && std::fseek(s->file, offset, origin) == 0 ? 0 : -1;
}
int FileError(void* inst) {
  PublicStream* s = AsStream(inst, Kind::FileIn, Kind::FileOut);
  return s != nullptr ? std::ferror(s->file) : -1;
}
// Serves both input tables, which is why it accepts both input kinds; there is nothing to flush
// after reading.
int FileInFinished(void* inst, uint32_t, uint32_t) {
  return AsStream(inst, Kind::FileIn, Kind::MemIn) != nullptr ? 0 : -1;
}
int FileOutFinished(void* inst, uint32_t) {
  PublicStream* s = AsStream(inst, Kind::FileOut, Kind::FileOut);
  // Flushing here brings out write errors that the C library's buffer has held back until now.
  return s != nullptr && std::fflush(s->file) == 0 ? 0 : -1;
}

MemInStream* MemInOf(void* inst) {
  PublicStream* s = AsStream(inst, Kind::MemIn, Kind::MemIn);
  return s != nullptr ? s->memIn : nullptr;
}
MemOutStream* MemOutOf(void* inst) {
  PublicStream* s = AsStream(inst, Kind::MemOut, Kind::MemOut);
  return s != nullptr ? s->memOut : nullptr;
}
size_t MemRead(void* p, size_t size, size_t count, void* inst) {
  MemInStream* m = MemInOf(inst);
  // The inner table expects the MemInStream as its context, not the PublicStream in inst. The
  // output functions below make the same switch.
  return m != nullptr ? m->Funcs()->pfread(p, size, count, m->StreamContext()) : 0;
}
int MemInSeek(void* inst, long offset, int origin) {
  MemInStream* m = MemInOf(inst);
  return m != nullptr ? m->Funcs()->pfseek(m->StreamContext(), offset, origin) : -1;
}
int MemInError(void* inst) {
  MemInStream* m = MemInOf(inst);
  return m != nullptr ? m->Funcs()->pferror(m->StreamContext()) : -1;
}
size_t MemWrite(const void* p, size_t size, size_t count, void* inst) {
  MemOutStream* m = MemOutOf(inst);
  return m != nullptr ? m->Funcs()->pfwrite(p, size, count, m->StreamContext()) : 0;
}
int MemOutSeek(void* inst, long offset, int origin) {
  MemOutStream* m = MemOutOf(inst);
  return m != nullptr ? m->Funcs()->pfseek(m->StreamContext(), offset, origin) : -1;
}
int MemOutError(void* inst) {
  MemOutStream* m = MemOutOf(inst);
  return m != nullptr ? m->Funcs()->pferror(m->StreamContext()) : -1;
}
int MemOutFinished(void* inst, uint32_t) { return MemOutOf(inst) != nullptr ? 0 : -1; }

// These tables work only with the address of a published PublicStream as their instance, because
// each function looks it up in the list first.
const VX_STREAM_IN_FUNCS kFileIn = {FileRead, FileSeek, FileError, FileInFinished};
const VX_STREAM_OUT_FUNCS kFileOut = {FileWrite, FileSeek, FileError, FileOutFinished};
const VX_STREAM_IN_FUNCS kMemIn = {MemRead, MemInSeek, MemInError, FileInFinished};
const VX_STREAM_OUT_FUNCS kMemOut = {MemWrite, MemOutSeek, MemOutError, MemOutFinished};

// Allocates the state on the application's heap and leaves it unpublished with all pointers null.
// The caller opens the file or memory stream, then calls Publish, or FreeStream on failure.
Error NewStream(const VX_HEAP_INTERFACE* heap, void* heapInst, Kind kind, PublicStream** out) {
  *out = nullptr;
  if (!OOCAllocator::IsCompleteHeap(heap)) return err_GenerateErrorArg("pHeapInterface");
  OOCAllocator alloc(heap, heapInst);
  void* p = nullptr;
  VX_TRY(alloc.Malloc(sizeof(PublicStream), &p));
  *out = new (p) PublicStream{kind, alloc, nullptr, nullptr, nullptr, nullptr};
  return kOk;
}

// Frees a stream that is not (or no longer) in the list of open streams.
void FreeStream(PublicStream* s) {
  // The allocator lives inside the memory being freed, so it is copied out first.
  OOCAllocator alloc = s->alloc;
  alloc.Free(s);
}

}  // namespace

// Recognises both memory output tables by address. Their contexts differ: a PublicStream belongs
// to kMemOut, a MemOutStream to the other, so a true result does not tell which type the context
// has.
bool stm_IsOwnMemoryOut(const VX_STREAM_OUT_FUNCS* funcs) {
  return funcs == &kMemOut || funcs == MemOutStream::OwnFuncs();
}

// Clears *pStream before the other checks, so after a failure it holds an empty stream, which
// vx_StreamInClose accepts. The other open functions do the same.
extern "C" VX_ERROR vx_StreamInOpenFile(const char* pszPath, const VX_HEAP_INTERFACE* pHeapInterface,
                                        void* pHeapInst, VX_STREAM_IN* pStream) {
  if (pStream == nullptr) return err_GenerateErrorArg("pStream").code;
  *pStream = VX_STREAM_IN{nullptr, nullptr};
  if (pszPath == nullptr) return err_GenerateErrorArg("pszPath").code;
  PublicStream* s = nullptr;
  Error e = NewStream(pHeapInterface, pHeapInst, Kind::FileIn, &s);
  if (e) return e.code;
  s->file = std::fopen(pszPath, "rb");
  // A file that cannot be opened is reported as a bad path argument, whatever the cause.
  if (s->file == nullptr) {
    FreeStream(s);
    return err_GenerateErrorArg("pszPath").code;
  }
  Publish(s);
  *pStream = VX_STREAM_IN{&kFileIn, s};
  return VX_OK;
}

// The data is not copied: the caller must keep it in place and unchanged until the stream is
// closed.
extern "C" VX_ERROR vx_StreamInOpenMemory(const void* pData, size_t size, const VX_HEAP_INTERFACE* pHeapInterface,
                                          void* pHeapInst, VX_STREAM_IN* pStream) {
  if (pStream == nullptr) return err_GenerateErrorArg("pStream").code;
  *pStream = VX_STREAM_IN{nullptr, nullptr};
  if (pData == nullptr && size != 0) return err_GenerateErrorArg("pData").code;
  // Checked while size is still a size_t, as the cast to 32 bits below would cut off the upper
  // part.
  if (size > 0x7FFFFFFFu) return err_GenerateErrorLimit("memory stream larger than 2 GiB").code;
  PublicStream* s = nullptr;
  Error e = NewStream(pHeapInterface, pHeapInst, Kind::MemIn, &s);
  if (e) return e.code;
  e = MemInStream::Create(s->alloc, static_cast<const uint8_t*>(pData), static_cast<uint32_t>(size), &s->memIn);
  if (e) {
    FreeStream(s);
    return e.code;
  }
  Publish(s);
  *pStream = VX_STREAM_IN{&kMemIn, s};
  return VX_OK;
}

extern "C" VX_ERROR vx_StreamInClose(VX_STREAM_IN* pStream) {
  if (pStream == nullptr) return err_GenerateErrorArg("pStream").code;
  // Closing clears the caller's struct, so closing the same struct again ends here with success. A
  // copy of it still carries the old address and is refused below once that is no longer in the
  // list.
  if (pStream->pInst == nullptr) return VX_OK;
  PublicStream* s = TakeStream(pStream->pInst, Kind::FileIn, Kind::MemIn);
  if (s == nullptr) return err_GenerateErrorArg("pStream").code;
  if (s->file != nullptr) std::fclose(s->file);
  // Uses s->alloc, so it has to come before FreeStream.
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
  // Mode "wb" empties an existing file, so this comes only after the arguments and the heap have
  // been accepted and the state allocated.
  s->file = std::fopen(pszPath, "wb");
  if (s->file == nullptr) {
    FreeStream(s);
    return err_GenerateErrorArg("pszPath").code;
  }
  Publish(s);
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
  // The same allocator serves the object and its buffer. It is the copy inside s, which stays at
  // its address for as long as the stream is open.
  e = MemOutStream::Create(s->alloc, s->alloc, &s->memOut);
  if (e) {
    FreeStream(s);
    return e.code;
  }
  Publish(s);
  *pStream = VX_STREAM_OUT{&kMemOut, s};
  return VX_OK;
}

// Lends the buffer without copying it: the pointer holds until the next write that grows the
// buffer or until the stream is closed. Before the first write it is null with size 0.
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
  PublicStream* s = TakeStream(pStream->pInst, Kind::FileOut, Kind::MemOut);
  if (s == nullptr) return err_GenerateErrorArg("pStream").code;
  Error e;
  // fclose writes out what is still buffered, so a full disk may show up only here. The error is
  // reported, but the stream is released and *pStream cleared all the same, so the close cannot be
  // repeated.
  if (s->file != nullptr && std::fclose(s->file) != 0) e = err_GenerateErrorCallback("pffinished");
  if (s->memOut != nullptr) (void)OOC_PlacementDeleteObject(s->alloc, s->memOut);
  FreeStream(s);
  *pStream = VX_STREAM_OUT{nullptr, nullptr};
  return e.code;
}

}  // namespace orvex
