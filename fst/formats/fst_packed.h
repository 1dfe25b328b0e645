// The packed stored format (class 3), shaped for pronunciation-like FSTs.
// A state's id is the offset of its record in the data area (from byte 40).
// Runs of single-arc states come first, in the chain area, as a 2-byte
// input label each; a chain ends with the 4-byte target id of its last
// state, top bit set. Every other state is a full record: a lead byte with
// the flags in bits 7-4, the final weight (4 bytes) when final, arcs coded
// as in the compact format with absolute targets, and a zero byte. Record
// fields and the chain-area size (header bytes 36-39) are big-endian.
#ifndef ORVEX_FST_FORMATS_FST_PACKED_H
#define ORVEX_FST_FORMATS_FST_PACKED_H

#include <cstdint>

#include "fst/formats/fst_flat.h"

namespace orvex {

constexpr uint32_t FSTPackedHeaderSize = 40;
constexpr uint32_t FSTPackedVersion = 1;
// Longest run of single-arc states the writer follows.
constexpr uint32_t FSTPackedMaxRun = 100;

class FSTPacked : public FSTMappedFlat {
 public:
  FSTPacked(OOCAllocator* mem, OOCAllocator* heap) : FSTMappedFlat(mem, heap) { m_classId = FSTClassPacked; }

  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool, uint32_t size,
                      const uint8_t* buffer, OOCAllocator* bufferAlloc, FSTPacked** out);
  // Encodes source and reads the result; GetMappedStateId then maps
  // source ids to packed ids.
  static Error CreateFromFST(OOCAllocator& mem, OOCAllocator& heap, FST* source, FSTPacked** out);

  Error GetStateFlags(uint32_t id, uint32_t* flags) override;
  Error GetFinalStateWeight(uint32_t id, FSTWeight* weight) override;
  Error GetMaxStateId(uint32_t* id) override;
  Error FetchState(uint32_t id, uint32_t query, FSTState** state) override;

  uint32_t ChainAreaSize() const { return m_chainSize; }

 private:
  Error Init(FSTStatePool* pool, uint32_t size, const uint8_t* buffer, OOCAllocator* bufferAlloc);
  Error Flags(uint32_t id, uint32_t* flags) const;

  uint32_t m_chainSize = 0;
};

// Bytes that follow an arc code byte (as in the compact format).
uint32_t FSTPacked_GetArcSize(uint8_t code);

// The state of a chain record of fst at id, from the `left` bytes at p
// (at least 6 when the data has them): a pool state without flags.
Error FSTPacked_ChainState(FST* fst, uint32_t id, const uint8_t* p, uint32_t left, FSTState** state);

}  // namespace orvex

#endif
