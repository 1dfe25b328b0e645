// The factory of stored FSTs: reads the common header of a stored buffer
// and makes the reader of its class, in memory or on demand through a
// random reader. Also strhash, the ELF string hash of the word tables.
#ifndef ORVEX_FST_FORMATS_FST_FACTORY_H
#define ORVEX_FST_FORMATS_FST_FACTORY_H

#include <cstddef>
#include <cstdint>

#include "fst/fst.h"
#include "fst/fst_state.h"
#include "platform/stream/random_reader.h"

namespace orvex {

// Makes the FST of a stored buffer, handed out with one reference. The
// allocator holds the object and serves as its heap. With bufferAlloc the
// FST owns the buffer after success (the classes that copy it free it at
// once); with none, or on failure, the caller keeps it.
Error FSTCreateFromBuffer(OOCAllocator& alloc, FSTStatePool* pool, uint32_t size, const uint8_t* buffer,
                          OOCAllocator* bufferAlloc, FST** out);
// Makes an FST that reads a stored FST through reader (starting at its
// offset 0) on demand and keeps its own hold on the reader.
Error FSTCreateFromRandomReader(OOCAllocator& alloc, FSTStatePool* pool, RandomReader* reader, FST** out);

// ELF hash of a NUL-terminated string (0 for none or an empty one); the
// result never has any of its top four bits set.
uint32_t strhash(const char* text);
// The same over at most n bytes.
uint32_t strnhash(const char* text, size_t n);

}  // namespace orvex

#endif
