#include "component/pools/fastallo.h"

#include <cstring>

namespace orvex {

namespace {

// Carving step in words: a block must be able to hold a pointer link and be
// aligned for it.
constexpr uint32_t kCarveStep = sizeof(void*) > kFastAlloWordBytes ? sizeof(void*) / kFastAlloWordBytes : 1;

uint32_t CarvedWords(uint32_t words) { return (words + kCarveStep - 1) & ~(kCarveStep - 1); }

void PushFree(fastallo* record, void* block, uint32_t words) {
  std::memcpy(block, &record->freeLists[words], sizeof(void*));
  record->freeLists[words] = block;
}

}  // namespace

void fastallo_Init(fastallo* record, OOCAllocator* alloc, uint16_t chunkSizeBytes) {
  *record = fastallo{};
  record->alloc = alloc;
  record->chunkSizeBytes = chunkSizeBytes;
}

void fastallo_Terminate(fastallo* record) {
  for (uint32_t i = 0; i < record->chunkCount; ++i) record->alloc->Free(record->chunkTable[i]);
  if (record->chunkTable != nullptr) record->alloc->Free(record->chunkTable);
  *record = fastallo{};
}

void* fastallo_AllocateMemoryFromChunk(fastallo* record, uint32_t words, Error* error) {
  *error = kOk;
  if (words == 0 || words > kFastAlloMaxWords) return nullptr;
  uint32_t carved = CarvedWords(words);
  if (carved > record->wordsLeft) {
    uint32_t chunkWords = record->chunkSizeBytes / kFastAlloWordBytes;
    if (carved > chunkWords) {
      *error = err_GenerateErrorLimit("fastallo block larger than its chunk");
      return nullptr;
    }
    // Both allocations come first, so that a failure leaves the record as it was.
    void* chunk = nullptr;
    *error = record->alloc->Malloc(record->chunkSizeBytes, &chunk);
    if (*error) return nullptr;
    if (record->chunkCount == record->chunkTableCapacity) {
      void** table = record->chunkTable;
      size_t capacity = static_cast<size_t>(record->chunkTableCapacity) + kFastAlloChunkTableStep;
      *error = table == nullptr ? record->alloc->MallocArray(capacity, &table)
                                : record->alloc->ReallocArray(&table, capacity);
      if (*error) {
        record->alloc->Free(chunk);
        return nullptr;
      }
      record->chunkTable = table;
      record->chunkTableCapacity = static_cast<uint32_t>(capacity);
    }
    // A rest too small to hold a link (only on 8-byte-pointer hosts) is dropped.
    if (record->wordsLeft >= kCarveStep) PushFree(record, record->current, record->wordsLeft);
    record->chunkTable[record->chunkCount++] = chunk;
    record->current = static_cast<uint8_t*>(chunk);
    record->wordsLeft = static_cast<uint16_t>(chunkWords);
  }
  void* block = record->current;
  record->current += carved * kFastAlloWordBytes;
  record->wordsLeft = static_cast<uint16_t>(record->wordsLeft - carved);
  return block;
}

}  // namespace orvex
