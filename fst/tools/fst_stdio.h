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

}  // namespace orvex

#endif
