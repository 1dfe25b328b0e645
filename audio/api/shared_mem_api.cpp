// Public functions of the shared-memory buffer writer and reader: thin
// frames over the two sides.
#include "audio/api/chain_api.h"
#include "audio/mthread_buf.h"

namespace orvex {

namespace {

// The reader has an interface of its own rather than IAudioSource, so a reader function given a
// handle without that interface ends at the query.
template <class Body>
VX_ERROR ReaderFrame(VX_OBJ h, const char* logName, Body&& body) {
  return ChainApi_ItfFrame<IMThreadBufReader>(h, "hBufReader", VX_IID_IMTHREADBUFREADER, "VX_IID_IMTHREADBUFREADER",
                                              logName, body);
}

// Goes by the interface alone, not by the concrete type, so the same two functions serve any
// object that answers for ISharedMemUser.
template <class Body>
VX_ERROR SharedMemUserFrame(VX_OBJ h, const char* logName, Body&& body) {
  return ChainApi_ItfFrame<ISharedMemUser>(h, "hSharedMemUser", VX_IID_ISHAREDMEMUSER, "VX_IID_ISHAREDMEMUSER",
                                           logName, body);
}

// T has to offer a static Create that takes the object's allocator, the allocator for its inner
// memory and the out pointer. Both sides get the component's allocator for the two roles.
template <class T>
VX_ERROR CreateSide(VX_HCOMPONENT hCAsr, const char* logName, VX_HOBJ* phOut, const char* outName,
                    const char* loggerName) {
  return ChainApi_CreateStage<T>(hCAsr, logName, phOut, outName, loggerName,
                                 [](OOCAllocator& mem, T** out) { return T::Create(mem, mem, out); });
}

}  // namespace

extern "C" {

VX_ERROR vx_CreateMThreadBufWriter(VX_HCOMPONENT hCAsr, VX_HOBJ* phBufWriter) {
  return CreateSide<MThreadBufWriter>(hCAsr, "vx_CreateMThreadBufWriter", phBufWriter, "phBufWriter", "BufWriter");
}

// The order differs from the functions framed by interface: the out pointer is checked and set to
// 0 before the writer interface is queried. A null pointer is thus reported even for a handle that
// is not a writer, and the size reads 0 when the query fails.
VX_ERROR vx_MThreadBufWriterCalcSharedMemSize(VX_HOBJ hBufWriter, uint32_t lengthMs, uint32_t* pSharedMemSizeBytes) {
  return vxi_ObjFrame(VX_ASR_COMPONENT_TYPE, hBufWriter, "hBufWriter", "vx_MThreadBufWriterCalcSharedMemSize",
                      kVxFrameDefault, [&]() -> Error {
                        VX_TRY(vxi_CheckNonNull(pSharedMemSizeBytes, "pSharedMemSizeBytes"));
                        *pSharedMemSizeBytes = 0;
                        IMThreadBufWriter* w = nullptr;
                        VX_TRY(ChainApi_Query(hBufWriter, VX_IID_IMTHREADBUFWRITER, "hBufWriter",
                                        "VX_IID_IMTHREADBUFWRITER", &w));
                        return w->CalcSharedMemSize(lengthMs, pSharedMemSizeBytes);
                      });
}

VX_ERROR vx_SharedMemUserSetSharedMem(VX_HOBJ hSharedMemUser, void* pSharedMemory, uint32_t memSize) {
  return SharedMemUserFrame(hSharedMemUser, "vx_SharedMemUserSetSharedMem", [&](ISharedMemUser& u) -> Error {
    // The size is tested before the pointer, so a call with null and 0 reports memSize.
    if (memSize == 0) return err_GenerateErrorArg("memSize");
    VX_TRY(vxi_CheckNonNull(pSharedMemory, "pSharedMemory"));
    return u.SetSharedMem(pSharedMemory, memSize);
  });
}

// Takes no pointer or size: the object behind the handle has to know which memory it was given.
VX_ERROR vx_SharedMemUserRemoveSharedMem(VX_HOBJ hSharedMemUser) {
  return SharedMemUserFrame(hSharedMemUser, "vx_SharedMemUserRemoveSharedMem",
                            [](ISharedMemUser& u) { return u.RemoveSharedMem(); });
}

VX_ERROR vx_CreateMThreadBufReader(VX_HCOMPONENT hCAsr, VX_HOBJ* phBufReader) {
  return CreateSide<MThreadBufReader>(hCAsr, "vx_CreateMThreadBufReader", phBufReader, "phBufReader", "BufReader");
}

VX_ERROR vx_MThreadBufReaderStart(VX_HOBJ hBufReader) {
  return ReaderFrame(hBufReader, "vx_MThreadBufReaderStart", [](IMThreadBufReader& r) { return r.Start(); });
}

VX_ERROR vx_MThreadBufReaderAdvance(VX_HOBJ hBufReader, ChainEvent* pEvent, uint32_t* pFinished,
                                    uint32_t* pSupplyData) {
  return ReaderFrame(hBufReader, "vx_MThreadBufReaderAdvance", [&](IMThreadBufReader& r) -> Error {
    // ChainApi_Advance is a template over the source type, so the reader needs no common base with
    // IAudioSource, just an Advance with the same parameters. A reporter in the event becomes a
    // handle with the component id of hBufReader.
    return ChainApi_Advance(r, hBufReader, pEvent, pFinished, pSupplyData);
  });
}

VX_ERROR vx_MThreadBufReaderBreak(VX_HOBJ hBufReader) {
  return ReaderFrame(hBufReader, "vx_MThreadBufReaderBreak", [](IMThreadBufReader& r) { return r.Break(); });
}

VX_ERROR vx_MThreadBufReaderPushAudioType(VX_HOBJ hBufReader) {
  return ReaderFrame(hBufReader, "vx_MThreadBufReaderPushAudioType",
                     [](IMThreadBufReader& r) { return r.PushAudioType(); });
}

}  // extern "C"

}  // namespace orvex
