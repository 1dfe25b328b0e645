/* Public stream helpers: the interruption code of the stream tables, and
 * streams over files and memory buffers that an application can hand to the
 * vx_Create* functions (the function table and the instance go together). */
#ifndef ORVEX_VX_STREAM_H
#define ORVEX_VX_STREAM_H

#include <stddef.h>
#include <stdint.h>

#include "orvex/vx_platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Value pferror returns when the application interrupted reading (for
 * example on shutdown): readers then stop. Readers that can stop part-way
 * (contexts) succeed without handing out an object; every other reader
 * reports the interruption as the data error "Stream can not be
 * interrupted", never as a fault of the stream's content. Any other non-zero
 * value is a stream error. */
#define VX_STREAM_INTERRUPTED 0x494E5452

/* A stream an application hands to a reader or writer: its function table
 * and its instance. */
typedef struct VX_STREAM_IN {
  const VX_STREAM_IN_FUNCS* pFuncs;
  void* pInst;
} VX_STREAM_IN;

typedef struct VX_STREAM_OUT {
  const VX_STREAM_OUT_FUNCS* pFuncs;
  void* pInst;
} VX_STREAM_OUT;

/* Every public function that takes an input stream calls its pffinished
 * exactly once before it returns, on every path, success or failure, with
 * the function's result as the status and 0 as the detail (a table without
 * pffinished is not called). A failing pffinished turns a success into the
 * callback error "pffinished"; an output handle already set stays set.
 *
 * Streams over a file or a memory buffer, their state taken from the given
 * heap. pffinished never closes the stream: the application closes it with
 * vx_StreamInClose or vx_StreamOutClose. A closed stream, a copy of one
 * included, is refused without its state being read: closing it again is an
 * argument error naming "pStream", and its table functions read and write
 * nothing and report an error. A file that cannot be opened is an argument
 * error naming "pszPath". */
VX_ERROR vx_StreamInOpenFile(const char* pszPath, const VX_HEAP_INTERFACE* pHeapInterface, void* pHeapInst,
                             VX_STREAM_IN* pStream);
/* Reads size bytes at pData, which must outlive the stream (not copied). */
VX_ERROR vx_StreamInOpenMemory(const void* pData, size_t size, const VX_HEAP_INTERFACE* pHeapInterface,
                               void* pHeapInst, VX_STREAM_IN* pStream);
/* Closes an input stream of the two functions above and clears *pStream;
 * one already cleared (null instance) is left alone, a null pStream is an
 * argument error naming it. */
VX_ERROR vx_StreamInClose(VX_STREAM_IN* pStream);

/* Creates or truncates the file. */
VX_ERROR vx_StreamOutOpenFile(const char* pszPath, const VX_HEAP_INTERFACE* pHeapInterface, void* pHeapInst,
                              VX_STREAM_OUT* pStream);
/* A growing memory buffer; its bytes are lent by vx_StreamOutBorrowMemory
 * until the next write or the close. */
VX_ERROR vx_StreamOutOpenMemory(const VX_HEAP_INTERFACE* pHeapInterface, void* pHeapInst, VX_STREAM_OUT* pStream);
/* The bytes written so far and their number. A stream that is not an open
 * memory output stream is an argument error naming "stream"; ppData and
 * pSize are required (and left as they were on an error). */
VX_ERROR vx_StreamOutBorrowMemory(VX_STREAM_OUT stream, const void** ppData, size_t* pSize);
/* Closes the stream and clears *pStream, as vx_StreamInClose does; for a
 * file, an error completing it is a callback error naming "pffinished". */
VX_ERROR vx_StreamOutClose(VX_STREAM_OUT* pStream);

#ifdef __cplusplus
}
#endif

#endif
