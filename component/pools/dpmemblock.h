// Element pool: fixed-size elements addressed by 32-bit ids, stored in blocks
// of a power-of-two number of elements. Element id n lies in block
// n >> blockShift at byte (n & (elementsPerBlock - 1)) * unitSize. Blocks never
// move, so ids and addresses stay valid until the pool is reset or freed.
//
// The record is visible: hot paths compute addresses themselves (see
// dpmemblock_ElementAt), and a user may lower elementCount (never raise it) to
// drop the most recently handed-out elements; the next dpmemblock_GetNewElement
// then hands out the first dropped id again with its memory as it was left.
#ifndef ORVEX_COMPONENT_POOLS_DPMEMBLOCK_H
#define ORVEX_COMPONENT_POOLS_DPMEMBLOCK_H

#include <cstddef>
#include <cstdint>

#include "platform/allocator.h"
#include "platform/error.h"

namespace orvex {

// Free-list head of a pool with no returned element.
constexpr uint32_t kDpMemBlockNoElement = 0xFFFFFFFFu;
// Entries the block table starts with and grows by.
constexpr uint32_t kDpMemBlockTableStep = 10;

struct dpmemblock {
  OOCAllocator* alloc;          // the pool's memory, and the record's own
  uint8_t** blockTable;         // blockTableCapacity entries, blockCount in use
  uint32_t unitSize;            // bytes per element
  uint32_t elementsPerBlock;    // a power of two
  uint32_t blockCount;          // blocks allocated
  uint32_t blockTableCapacity;  // entries of blockTable
  uint32_t elementCount;        // ids handed out so far = the next new id
  uint32_t elementCapacity;     // elementsPerBlock * blockCount
  uint32_t freeListHead;        // first returned id, kDpMemBlockNoElement when none
  uint16_t blockShift;          // log2(elementsPerBlock)
};

// Makes an empty pool (no block yet). The request for elements per block is
// rounded to a power of two: 1 gives 2, 2 gives 2, 3 and 4 give 4, 1000 gives
// 1024 (0 gives 1).
Error dpmemblock_Create(OOCAllocator* alloc, uint32_t elementSize, uint32_t elementsPerBlock,
                        dpmemblock** out);
// Resets the pool and frees its record. Null is allowed.
void dpmemblock_Free(dpmemblock* pool);
// Frees every block and the block table; the pool stays usable and the next
// new element has id 0.
void dpmemblock_Reset(dpmemblock* pool);
// Empties the pool but keeps its blocks: the next new element has id 0 and
// lies in the first block, and no block is allocated again until the pool
// grows past the elements it held before. For pools that refill for every
// utterance; the blocks are freed by dpmemblock_Reset or dpmemblock_Free.
void dpmemblock_Empty(dpmemblock* pool);
// Appends an element (not cleared). id may be null.
Error dpmemblock_GetNewElement(dpmemblock* pool, void** address, uint32_t* id);
// Takes the head of the free list when there is one, else appends. id may be null.
Error dpmemblock_GetNewElementWithReUse(dpmemblock* pool, void** address, uint32_t* id);
// Puts a handed-out element in front of the free list; its first 4 bytes then
// hold the id of the next returned element. Pools of elements below 4 bytes
// keep no free list, and ids not handed out are ignored.
void dpmemblock_ReturnElement(dpmemblock* pool, uint32_t id);
// Address of a handed-out element; an internal error for an id not below the count.
Error dpmemblock_GetElement(dpmemblock* pool, uint32_t id, void** address);
// The id of the most recently appended element; an internal error when empty.
Error dpmemblock_GetLastElementID(dpmemblock* pool, uint32_t* id);
uint32_t dpmemblock_GetUnitSize(const dpmemblock* pool);
// Inline: conversions ask it for every arc.
inline uint32_t dpmemblock_GetElementCount(const dpmemblock* pool) { return pool->elementCount; }
// Adds one block; on failure the pool is left as it was.
Error dpmemblock_ExtendBlock(dpmemblock* pool);

// Address of an element whose id the caller knows to be below the element
// capacity: a shift and a mask, no checks.
inline void* dpmemblock_ElementAt(const dpmemblock* pool, uint32_t id) {
  return pool->blockTable[id >> pool->blockShift] +
         static_cast<size_t>(id & (pool->elementsPerBlock - 1)) * pool->unitSize;
}

}  // namespace orvex

#endif
