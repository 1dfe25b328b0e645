// Function tables of the FST tools over stdio files: the stream of each is
// a FILE of the caller. Seeks accept the origins 0, 1 and 2 and answer -1
// for any other; the finished functions close the file.
#ifndef ORVEX_FST_TOOLS_FST_STDIO_H
#define ORVEX_FST_TOOLS_FST_STDIO_H

#include <cstdio>

#include "fst/fst_buffer_builder.h"

namespace orvex {

const FSTOutputFunctions& FSTStdioOutput();
const VX_STREAM_IN_FUNCS& FSTStdioInput();

// Writes text with one call of the table's write function; a short write
// is the callback error "pfwrite".
Error FSTWriteText(const FSTOutputFunctions& out, void* stream, const char* text, size_t length);

// Reads an open file whole into a buffer from alloc (at least one byte is
// allocated, so an empty file gives a valid pointer and a size of 0).
Error FSTReadWholeFile(OOCAllocator& alloc, FILE* file, uint8_t** out, uint32_t* size);

// A copy of a file in memory read through an input table, counting its
// reads and seeks; the data follows the record in the same allocation. Its
// finished function prints the statistics to standard output.
struct FSTMemStream {
  const uint8_t* data;
  uint32_t pos;
  uint32_t size;
  uint32_t end;    // the data size; origin 2 of a seek counts from it
  uint32_t error;  // 0 none, 1 beyond the data, 3 bad origin, 4 negative position
  VX_STREAM_IN_FUNCS funcs;
  uint32_t reads;
  uint32_t seeks;
  uint32_t bytesRead;
  uint64_t bytesSeeked;
};

const VX_STREAM_IN_FUNCS& FSTMemInput();

// Allocates a zeroed record with size bytes of data behind it.
Error FSTMemStreamCreate(OOCAllocator& alloc, uint32_t size, FSTMemStream** out);
// The bytes behind the record.
inline uint8_t* FSTMemStreamData(FSTMemStream* s) { return reinterpret_cast<uint8_t*>(s + 1); }

}  // namespace orvex

#endif
