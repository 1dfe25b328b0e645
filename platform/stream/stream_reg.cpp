/*
 * Bundles an application's stream callbacks with their instance and parameters, then reads, writes
 * and ends streams through that bundle. Registration checks the callbacks the library can't do
 * without, so the transfer functions call them without testing again and need a registered stream.
 * The finish callback and the error query are optional and are tested at each use.
 */
#include "platform/stream/stream_reg.h"

namespace orvex {

Error stm_StreamInRegister(const VX_STREAM_IN_FUNCS* pIStream, void* pIStreamInst,
                           const void* pIStreamParams, StreamIn* out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  if (pIStream == nullptr || pIStream->pfread == nullptr || pIStream->pfseek == nullptr)
    return err_GenerateErrorArg("pIStream");
  // Only the pointer is kept, so the application's table must stay valid as long as the stream is
  // used. A rejected table leaves *out as it was.
  out->funcs = pIStream;
  out->inst = pIStreamInst;
  out->params = pIStreamParams;
  return kOk;
}

Error stm_StreamInRegisterViaObject(Object* owner, const VX_STREAM_IN_FUNCS* pIStream,
                                    void* pIStreamInst, const void* pIStreamParams, StreamIn* out) {
  if (owner == nullptr) return err_GenerateErrorArg("owner");
  return stm_StreamInRegister(pIStream, pIStreamInst, pIStreamParams, out);
}

// A stream without pffinished counts as finished successfully.
Error stm_StreamInFinished(const StreamIn& stream, uint32_t status, uint32_t detail) {
  if (stream.funcs == nullptr || stream.funcs->pffinished == nullptr) return kOk;
  if (stream.funcs->pffinished(stream.inst, status, detail) != 0)
    return err_GenerateErrorCallback("pffinished");
  return kOk;
}

Error stm_StreamOutRegister(const VX_STREAM_OUT_FUNCS* pOStream, void* pOStreamInst,
                            const void* pOStreamParams, StreamOut* out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  if (pOStream == nullptr || pOStream->pfwrite == nullptr || pOStream->pfseek == nullptr)
    return err_GenerateErrorArg("pOStream");
  out->funcs = pOStream;
  out->inst = pOStreamInst;
  out->params = pOStreamParams;
  return kOk;
}

Error stm_StreamOutRegisterViaObject(Object* owner, const VX_STREAM_OUT_FUNCS* pOStream,
                                     void* pOStreamInst, const void* pOStreamParams, StreamOut* out) {
  if (owner == nullptr) return err_GenerateErrorArg("owner");
  return stm_StreamOutRegister(pOStream, pOStreamInst, pOStreamParams, out);
}

Error stm_StreamOutFinished(const StreamOut& stream, uint32_t status) {
  if (stream.funcs == nullptr || stream.funcs->pffinished == nullptr) return kOk;
  if (stream.funcs->pffinished(stream.inst, status) != 0) return err_GenerateErrorCallback("pffinished");
  return kOk;
}

Error stm_Write(const StreamOut& stream, const void* data, uint32_t size) {
  // Nothing to write, so the callback is not called and the stream may even be unregistered.
  if (size == 0) return kOk;
  if (stream.funcs->pfwrite(data, 1, size, stream.inst) != size)
    return stm_IsOwnMemoryOut(stream.funcs) ? err_GenerateErrorResource() : err_GenerateErrorCallback("pfwrite");
  return kOk;
}

// *interrupted is only ever set to true here, so the caller must clear it before the call.
Error stm_Read(const StreamIn& stream, void* data, uint32_t size, uint32_t* got, bool* interrupted) {
  *got = 0;
  uint8_t* p = static_cast<uint8_t*>(data);
  while (*got < size) {
    size_t n = stream.funcs->pfread(p + *got, 1, size - *got, stream.inst);
    // Accepting a larger count would push *got past size and make the next size - *got wrap.
    if (n > size - *got) return err_GenerateErrorCallback("pfread");  // more than asked for
    // A short count alone doesn't end the loop: for 10 bytes, returns of 4, 4 and 2 still fill the
    // buffer. Only 0 stops it.
    if (n == 0) break;
    *got += static_cast<uint32_t>(n);
  }
  // A full read never asks for the error state. On a short one, pferror tells a plain end (0) from
  // an interruption, and *got keeps the bytes that did arrive.
  if (*got < size && stream.funcs->pferror != nullptr) {
    int e = stream.funcs->pferror(stream.inst);
    if (e == VX_STREAM_INTERRUPTED) {
      *interrupted = true;
    } else if (e != 0) {
      return err_GenerateErrorCallback("pfread");
    }
  }
  return kOk;
}

}  // namespace orvex
