// Transcription-info records and their table (see fsm_transinfo.h).
#include "context/tree/fsm_transinfo.h"

#include <cstring>

#include "acmod/small_blocks.h"
#include "platform/stream/byte_order.h"

namespace orvex {

namespace {

// One word holds count, rootBranch and depth, then comes one word per id: a record of 3 ids takes
// 4 words.
uint32_t RecordWords(uint32_t count) { return 1 + count; }

// Takes the block but sets no field. The size test that picks the pool or the allocator is
// repeated in fsmtransinfo_Free, and the two must agree.
Error TakeRecord(OOCAllocator& alloc, fastallo& pool, uint32_t count, fsmtransinfo** out) {
  void* block = nullptr;
  const uint32_t words = RecordWords(count);
  if (words <= kFastAlloMaxWords) {
    VX_TRY(SmallBlockTake(pool, words, &block));
  } else {
    VX_TRY(alloc.Malloc(words * sizeof(uint32_t), &block));
  }
  *out = static_cast<fsmtransinfo*>(block);
  return kOk;
}

}  // namespace

// Works out the block size from record->count, so count must still be the one the block was taken
// with. Without a pool a small record is left alone.
void fsmtransinfo_Free(OOCAllocator& alloc, fastallo* pool, fsmtransinfo* record) {
  if (record == nullptr) return;
  const uint32_t words = RecordWords(record->count);
  if (words > kFastAlloMaxWords) alloc.Free(record);
  else if (pool != nullptr) SmallBlockGive(*pool, record, words);
}

// Moves the record into a larger block and frees the old one, so other pointers to the record go
// stale. If no block can be had, *record is unchanged.
Error fsmtransinfo_Extend(OOCAllocator& alloc, fastallo& pool, fsmtransinfo** record, uint32_t n) {
  if (record == nullptr) return err_GenerateErrorArg("record");
  const uint32_t old = *record != nullptr ? (*record)->count : 0;
  // Tested by subtraction so that old + n cannot wrap: with 65000 ids present, 535 more fit and
  // 536 do not.
  if (n > kFsmTransInfoMaxIds - old) return err_GenerateErrorLimit("LexTreeContext internal limit is exceeded!");
  fsmtransinfo* r = nullptr;
  VX_TRY(TakeRecord(alloc, pool, old + n, &r));
  if (*record != nullptr) {
    // Includes the header word, which carries rootBranch and depth over; count is replaced below.
    std::memcpy(r, *record, RecordWords(old) * sizeof(uint32_t));
    fsmtransinfo_Free(alloc, &pool, *record);
  } else {
    r->rootBranch = 0;
    r->depth = 0;
  }
  r->count = static_cast<uint16_t>(old + n);
  *record = r;
  return kOk;
}

Error fsmtransinfo_AppendNodeIDToFsmNodeList(OOCAllocator& alloc, fastallo& pool, fsmtransinfo** record,
                                             uint32_t id, uint32_t* appended) {
  if (record == nullptr || appended == nullptr) return err_GenerateErrorArg("record");
  *appended = 0;
  fsmtransinfo* r = *record;
  // Compares with the last id only, so 5, 7, 5 is stored as three ids. Standing before the limit
  // test, it also lets a full record accept its last id again.
  if (r != nullptr && r->count > 0 && r->ids[r->count - 1] == id) return kOk;
  if (r != nullptr && r->count >= kFsmTransInfoMaxIds)
    return err_GenerateErrorLimit("LexTreeContext internal limit is exceeded!");
  VX_TRY(fsmtransinfo_Extend(alloc, pool, record, 1));
  (*record)->ids[(*record)->count - 1] = id;
  *appended = 1;
  return kOk;
}

Error fsmtransinfotable_Init(OOCAllocator& alloc, uint32_t n, fsmtransinfotable* table) {
  if (table == nullptr) return err_GenerateErrorArg("table");
  table->alloc = &alloc;
  table->count = 0;
  table->entries = nullptr;
  if (n > 0) VX_TRY(alloc.CallocArray(n, &table->entries));
  // Set only after the allocation, so a failed table has count 0 and no entries.
  table->count = n;
  return kOk;
}

// Frees the entry array only; the records must be released before through fsmtransinfo_Free.
void fsmtransinfotable_Terminate(fsmtransinfotable* table) {
  if (table == nullptr || table->alloc == nullptr) return;
  table->alloc->Free(table->entries);
  table->entries = nullptr;
  table->count = 0;
}

// Entries with 2 ids, none set and 1 id need 12 + 4 + 8 = 24 bytes. The sum is kept in 64 bits so
// that the limit test sees the true size.
Error fsmtransinfotable_SaveBinaryBuffer(const fsmtransinfotable& table, uint8_t* buffer, uint32_t* size) {
  if (size == nullptr) return err_GenerateErrorArg("size");
  uint64_t needed = 0;
  for (uint32_t i = 0; i < table.count; ++i)
    needed += 4 + 4ull * (table.entries[i] != nullptr ? table.entries[i]->count : 0);
  if (needed > UINT32_MAX) return err_GenerateErrorLimit("Transcription-info table too large for its section");
  if (buffer == nullptr) {
    *size = static_cast<uint32_t>(needed);
    return kOk;
  }
  if (*size < needed) return err_GenerateErrorArg("size");
  uint8_t* p = buffer;
  for (uint32_t i = 0; i < table.count; ++i) {
    const fsmtransinfo* r = table.entries[i];
    const uint16_t count = r != nullptr ? r->count : 0;
    vx_PutU16LE(p, count);
    p[2] = r != nullptr ? r->rootBranch : 0;
    p[3] = r != nullptr ? r->depth : 0;
    for (uint32_t k = 0; k < count; ++k) vx_PutU32LE(p + 4 + 4 * k, r->ids[k]);
    p += 4 + 4 * count;
  }
  *size = static_cast<uint32_t>(needed);
  return kOk;
}

}  // namespace orvex
