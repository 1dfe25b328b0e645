// Registered streams: the application's function table, its stream instance
// and its stream parameters, checked once and then passed around together.
#ifndef ORVEX_PLATFORM_STREAM_STREAM_REG_H
#define ORVEX_PLATFORM_STREAM_STREAM_REG_H

#include <cstdint>

#include "orvex/vx_platform.h"
#include "orvex/vx_stream.h"
#include "platform/error.h"
#include "platform/object.h"

namespace orvex {

struct StreamIn {
  const VX_STREAM_IN_FUNCS* funcs = nullptr;
  void* inst = nullptr;
  const void* params = nullptr;
};

struct StreamOut {
  const VX_STREAM_OUT_FUNCS* funcs = nullptr;
  void* inst = nullptr;
  const void* params = nullptr;
};

// Checks the table (pfread and pfseek required; "pIStream") and fills *out.
Error stm_StreamInRegister(const VX_STREAM_IN_FUNCS* pIStream, void* pIStreamInst,
                           const void* pIStreamParams, StreamIn* out);
// The same for a stream an object reads on behalf of the caller; owner is the
// object (for the record; it must be non-null, "owner").
Error stm_StreamInRegisterViaObject(Object* owner, const VX_STREAM_IN_FUNCS* pIStream,
                                    void* pIStreamInst, const void* pIStreamParams, StreamIn* out);
// Tells the application the stream is done with; a failing pffinished is a
// callback error "pffinished". An unregistered (empty) stream is ignored.
Error stm_StreamInFinished(const StreamIn& stream, uint32_t status, uint32_t detail);

// Checks the table (pfwrite and pfseek required; "pOStream") and fills *out.
Error stm_StreamOutRegister(const VX_STREAM_OUT_FUNCS* pOStream, void* pOStreamInst,
                            const void* pOStreamParams, StreamOut* out);
Error stm_StreamOutRegisterViaObject(Object* owner, const VX_STREAM_OUT_FUNCS* pOStream,
                                     void* pOStreamInst, const void* pOStreamParams, StreamOut* out);
Error stm_StreamOutFinished(const StreamOut& stream, uint32_t status);

// True for the output tables of the library's own memory streams (the
// public one and the internal one), whose only failing write is a buffer
// that could not grow.
bool stm_IsOwnMemoryOut(const VX_STREAM_OUT_FUNCS* funcs);

// Writes all bytes through pfwrite; a short write is a callback error
// "pfwrite", or a resource error on the library's own memory stream.
Error stm_Write(const StreamOut& stream, const void* data, uint32_t size);
// Reads up to size bytes; *got tells how many came (fewer at the end of the
// stream). *interrupted is set when the stream reports an interruption; a
// pfread that reports more than was asked for, or a stream that reports
// another error, is a callback error "pfread".
Error stm_Read(const StreamIn& stream, void* data, uint32_t size, uint32_t* got, bool* interrupted);

}  // namespace orvex

#endif
