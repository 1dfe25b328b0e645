// Small-block allocator: carves blocks of 1 to 64 words (a word is 4 bytes)
// out of fixed-size chunks and keeps one free list per block size. Chunks are
// only given back all at once, by fastallo_Terminate.
//
// Users recycle blocks themselves through freeLists: a block of `bytes` bytes
// has (bytes + 3) >> 2 words and belongs to list freeLists[words]. To take one,
// pop the head (a free block holds the address of the next free block of its
// size in its first pointer-sized bytes); to give one back, link it in front
// of the head. Call fastallo_AllocateMemoryFromChunk only when that list is
// empty.
//
// On hosts with 8-byte pointers, blocks are carved in steps of two words so
// that every block is pointer-aligned and can hold a free-list link; a block
// then uses the next even number of words, but still belongs to the list of
// its requested size.
#ifndef ORVEX_COMPONENT_POOLS_FASTALLO_H
#define ORVEX_COMPONENT_POOLS_FASTALLO_H

#include <cstdint>

#include "platform/allocator.h"
#include "platform/error.h"

namespace orvex {

constexpr uint32_t kFastAlloWordBytes = 4;
// Largest block in words; freeLists has one head per size 0..kFastAlloMaxWords
// (the head of size 0 stays empty).
constexpr uint32_t kFastAlloMaxWords = 64;
// Entries the chunk table grows by.
constexpr uint32_t kFastAlloChunkTableStep = 64;

struct fastallo {
  OOCAllocator* alloc;
  uint16_t chunkSizeBytes;
  uint16_t wordsLeft;           // in the current chunk
  uint32_t chunkCount;
  uint32_t chunkTableCapacity;
  void** chunkTable;
  uint8_t* current;             // next free byte of the current chunk
  void* freeLists[kFastAlloMaxWords + 1];
};

// Zeroes the whole record, then sets the allocator and the chunk size.
// Allocates nothing.
void fastallo_Init(fastallo* record, OOCAllocator* alloc, uint16_t chunkSizeBytes);
// Frees every chunk and the chunk table; every block handed out becomes
// invalid and the record is left zeroed.
void fastallo_Terminate(fastallo* record);
// A block of `words` words carved from the current chunk, or null. Sizes of 0
// or above 64 words give null with *error 0; a failed allocation gives null
// with the allocator's error, and the record is left as it was. When the
// block does not fit, the rest of the current chunk goes to the free list of
// its size and a new chunk is opened.
void* fastallo_AllocateMemoryFromChunk(fastallo* record, uint32_t words, Error* error);

}  // namespace orvex

#endif
