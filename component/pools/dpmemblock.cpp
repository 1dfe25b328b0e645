/*
 * Hands out fixed-size elements by id from blocks that are added on demand. New ids come from a
 * running count, and returned ids are chained through the elements' own memory and reused last in,
 * first out. Appending never looks at that chain; only the reuse call does. Creation allocates
 * just the record, so the first append adds the first block.
 */
#include "component/pools/dpmemblock.h"

#include <cstring>

namespace orvex {

namespace {

// Requests above this would need 2^32 elements per block.
constexpr uint32_t kMaxElementsPerBlockRequest = 0x80000000u;

// Counts the bits of request - 1, which rounds up to a power of two: 1000 gives 999, 10 bits, 1024
// elements. The largest accepted request, 0x80000000, gives 31, so the shift in dpmemblock_Create
// still fits 32 bits.
uint16_t BlockShiftFor(uint32_t request) {
  uint32_t m = request > 1 ? request - 1 : request;
  uint16_t bits = 0;
  while (m != 0) {
    ++bits;
    m >>= 1;
  }
  return bits;
}

// Free-list links are stored byte-wise so that elements need no alignment.
uint32_t ReadLink(const void* element) {
  uint32_t v;
  std::memcpy(&v, element, sizeof v);
  return v;
}

void WriteLink(void* element, uint32_t v) { std::memcpy(element, &v, sizeof v); }

}  // namespace

Error dpmemblock_Create(OOCAllocator* alloc, uint32_t elementSize, uint32_t elementsPerBlock,
                        dpmemblock** out) {
  if (out == nullptr) return err_GenerateErrorArg("out");
  *out = nullptr;
  if (alloc == nullptr) return err_GenerateErrorArg("alloc");
  if (elementsPerBlock > kMaxElementsPerBlockRequest) return err_GenerateErrorArg("elementsPerBlock");
  dpmemblock* pool = nullptr;
  // The record comes zeroed, so counts, capacities and block table need no setup; the free-list
  // head does, because 0 is a valid id.
  VX_TRY(alloc->CallocArray(1, &pool));
  pool->alloc = alloc;
  pool->unitSize = elementSize;
  pool->blockShift = BlockShiftFor(elementsPerBlock);
  pool->elementsPerBlock = 1u << pool->blockShift;
  pool->freeListHead = kDpMemBlockNoElement;
  *out = pool;
  return kOk;
}

void dpmemblock_Free(dpmemblock* pool) {
  if (pool == nullptr) return;
  dpmemblock_Reset(pool);
  pool->alloc->Free(pool);
}

void dpmemblock_Reset(dpmemblock* pool) {
  for (uint32_t i = 0; i < pool->blockCount; ++i) pool->alloc->Free(pool->blockTable[i]);
  pool->alloc->Free(pool->blockTable);
  pool->blockTable = nullptr;
  pool->blockCount = 0;
  pool->blockTableCapacity = 0;
  pool->elementCount = 0;
  pool->elementCapacity = 0;
  pool->freeListHead = kDpMemBlockNoElement;
}

void dpmemblock_Empty(dpmemblock* pool) {
  pool->elementCount = 0;
  // Old links must go with the count, or an id could be handed out twice, once from the list and
  // once by appending.
  pool->freeListHead = kDpMemBlockNoElement;
}

Error dpmemblock_ExtendBlock(dpmemblock* pool) {
  // Ids must stay below the free-list end marker.
  if (pool->elementCapacity > kDpMemBlockNoElement - pool->elementsPerBlock)
    return err_GenerateErrorLimit("dpmemblock element ids exhausted");
  // Widened to 64 bits because the product can exceed 32; the check below matters where size_t is
  // narrower.
  uint64_t blockBytes = static_cast<uint64_t>(pool->unitSize) * pool->elementsPerBlock;
  if (blockBytes > SIZE_MAX) return err_GenerateErrorResource();
  // The block is taken first so that a failure of either allocation leaves
  // the pool exactly as it was.
  void* block = nullptr;
  VX_TRY(pool->alloc->Malloc(static_cast<size_t>(blockBytes), &block));
  if (pool->blockCount == pool->blockTableCapacity) {
    // Works on a copy of the pointer, so the pool's table and capacity change only once the
    // allocation has succeeded.
    uint8_t** table = pool->blockTable;
    Error e = table == nullptr ? pool->alloc->MallocArray(kDpMemBlockTableStep, &table)
                               : pool->alloc->ReallocArray(&table, static_cast<size_t>(pool->blockTableCapacity) +
                                                                       kDpMemBlockTableStep);
    if (e) {
      pool->alloc->Free(block);
      return e;
    }
    pool->blockTable = table;
    pool->blockTableCapacity += kDpMemBlockTableStep;
  }
  pool->blockTable[pool->blockCount++] = static_cast<uint8_t*>(block);
  // Cannot overflow, thanks to the id check at the top: with 0x80000000 elements per block, a
  // second block is already refused.
  pool->elementCapacity = pool->elementsPerBlock * pool->blockCount;
  return kOk;
}

Error dpmemblock_GetNewElement(dpmemblock* pool, void** address, uint32_t* id) {
  // The count rises only after a successful extension, so a failed call uses up no id.
  if (pool->elementCount >= pool->elementCapacity) VX_TRY(dpmemblock_ExtendBlock(pool));
  uint32_t n = pool->elementCount++;
  *address = dpmemblock_ElementAt(pool, n);
  if (id != nullptr) *id = n;
  return kOk;
}

Error dpmemblock_GetNewElementWithReUse(dpmemblock* pool, void** address, uint32_t* id) {
  uint32_t head = pool->freeListHead;
  if (head == kDpMemBlockNoElement)
    return dpmemblock_GetNewElement(pool, address, id);
  void* element = dpmemblock_ElementAt(pool, head);
  // The link must be read before the caller gets the element and overwrites it.
  pool->freeListHead = ReadLink(element);
  *address = element;
  if (id != nullptr) *id = head;
  return kOk;
}

// Returning 3 and then 7 makes 7 the head, linked to 3, so reuse gives 7 first. The element count
// stays as it is, so dpmemblock_GetElement still accepts a returned id.
void dpmemblock_ReturnElement(dpmemblock* pool, uint32_t id) {
  if (pool->unitSize < sizeof(uint32_t) || id >= pool->elementCount) return;
  WriteLink(dpmemblock_ElementAt(pool, id), pool->freeListHead);
  pool->freeListHead = id;
}

Error dpmemblock_GetElement(dpmemblock* pool, uint32_t id, void** address) {
  if (id >= pool->elementCount) return err_GenerateErrorInternal();
  *address = dpmemblock_ElementAt(pool, id);
  return kOk;
}

Error dpmemblock_GetLastElementID(dpmemblock* pool, uint32_t* id) {
  if (pool->elementCount == 0) return err_GenerateErrorInternal();
  *id = pool->elementCount - 1;
  return kOk;
}

uint32_t dpmemblock_GetUnitSize(const dpmemblock* pool) { return pool->unitSize; }

}  // namespace orvex
