// Transcription-info records: per lexical-tree word end, the grammar nodes
// that emit that word, with the word's root branch and depth. Records come
// from the caller's small-block allocator (larger ones from its allocator).
//
// Stored section: per table entry in order, u16 id count, u8 root branch,
// u8 depth, then the u32 node ids (little-endian, no padding).
#ifndef ORVEX_CONTEXT_TREE_FSM_TRANSINFO_H
#define ORVEX_CONTEXT_TREE_FSM_TRANSINFO_H

#include <cstdint>

#include "component/pools/fastallo.h"
#include "platform/allocator.h"

namespace orvex {

constexpr uint32_t kFsmTransInfoVersion = 0x10000u;
constexpr uint32_t kFsmTransInfoMaxIds = 65535;

struct fsmtransinfo {
  uint16_t count;
  uint8_t rootBranch;
  uint8_t depth;  // 0 for 256 and deeper
  uint32_t ids[1];  // count node ids
};

inline uint32_t fsmtransinfo_GetVersion() { return kFsmTransInfoVersion; }
// The record grows by n ids (left for the caller to fill); a missing record
// is made with count n.
Error fsmtransinfo_Extend(OOCAllocator& alloc, fastallo& pool, fsmtransinfo** record, uint32_t n);
// Appends id unless it is the record's last one (*appended 0).
Error fsmtransinfo_AppendNodeIDToFsmNodeList(OOCAllocator& alloc, fastallo& pool, fsmtransinfo** record,
                                             uint32_t id, uint32_t* appended);
void fsmtransinfo_Free(OOCAllocator& alloc, fastallo* pool, fsmtransinfo* record);

struct fsmtransinfotable {
  OOCAllocator* alloc;
  uint32_t count;
  fsmtransinfo** entries;
};

Error fsmtransinfotable_Init(OOCAllocator& alloc, uint32_t n, fsmtransinfotable* table);
void fsmtransinfotable_Terminate(fsmtransinfotable* table);
// Size query (null buffer) or write of the section; an unset entry is
// stored as a record without ids.
Error fsmtransinfotable_SaveBinaryBuffer(const fsmtransinfotable& table, uint8_t* buffer, uint32_t* size);

}  // namespace orvex

#endif
