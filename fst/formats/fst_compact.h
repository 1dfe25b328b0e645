// The compact stored format (class 21): 44-byte header, a data area of
// records starting at multiples of 7 bytes (a final state's weight, 4 bytes,
// then its arcs in compact code, then filler 0xFF), and a table of N + 1
// words at a multiple of 4 (flags in bits 31-28, record start / 7 below).
//
// An arc's code byte holds four 2-bit size classes (bits 0-1 target, 2-3
// input, 4-5 output, 6-7 weight); the fields follow in that order,
// big-endian. Absent labels are epsilon (-2), an absent weight is 0.
//
// FSTCompact reads the format in memory, from one buffer or from several
// equal-size blocks; a record that crosses a block border is copied into a
// scratch buffer.
#ifndef ORVEX_FST_FORMATS_FST_COMPACT_H
#define ORVEX_FST_FORMATS_FST_COMPACT_H

#include <cstdint>

#include "fst/formats/fst_flat.h"

namespace orvex {

constexpr uint32_t FSTCompactHeaderSize = 44;
constexpr uint32_t FSTCompactVersion = 3;
// Record starts are multiples of this many bytes from the data area.
constexpr uint32_t FSTCompactRecordUnit = 7;
constexpr uint8_t FSTCompactFiller = 0xFF;
// Longest arc code: a code byte and four 4-byte fields.
constexpr uint32_t FSTCompactMaxArcSize = 17;

// Bytes of the fields that follow a code byte.
uint32_t FSTCompact_FieldsSize(uint8_t code);
// Code byte of an arc; targetClass is the smallest class the target may use.
uint8_t FSTCompact_ArcCode(const FSTArc& arc, uint32_t targetClass = 0);
// Writes an arc under the given code (from FSTCompact_ArcCode); returns its length.
uint32_t FSTCompact_WriteArc(const FSTArc& arc, uint8_t code, uint8_t* destination);
// Decodes an arc of at most `available` bytes; 0 when it does not fit.
uint32_t FSTCompact_ReadArc(const uint8_t* source, uint32_t available, FSTArc* arc);

// Decodes the compact-coded arcs of a record into a state's two lists (the
// epsilon arcs, those whose input field is absent, and the others, in
// stored order). With zeroEnds a
// code byte 0 closes the list, which must be there; otherwise the record end
// does, or a 0xFF with fewer than 7 bytes left (filler). An arc cut short is
// a data error.
Error FSTCompact_DecodeArcs(const uint8_t* record, uint32_t length, bool zeroEnds, FSTState* state);

Error FSTCompact_EncodeArc(const FSTArc* arc, uint8_t* destination, uint32_t* length);
Error FSTCompact_DecodeArc(const uint8_t* source, FSTArc* arc, uint32_t* length);

class FSTCompact : public FSTFlat {
 public:
  FSTCompact(OOCAllocator* mem, OOCAllocator* heap) : FSTFlat(mem, heap) { m_classId = FSTClassCompact; }
  ~FSTCompact() override;

  // Over one buffer (owned from success on when bufferAlloc is given).
  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool, uint32_t size,
                      const uint8_t* buffer, OOCAllocator* bufferAlloc, FSTCompact** out);
  // Over totalSize bytes in blocks of blockSize (the last may be shorter).
  // With blockAlloc the reader owns the blocks and the block table.
  static Error CreateFromBuffers(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool,
                                 uint32_t totalSize, uint32_t blockSize, uint8_t** blockTable,
                                 OOCAllocator* blockAlloc, FSTCompact** out);
  static Error CreateFromFST(OOCAllocator& mem, OOCAllocator& heap, FST* source, FSTCompact** out);

  Error GetStateFlags(uint32_t id, uint32_t* flags) override;
  Error GetFinalStateWeight(uint32_t id, FSTWeight* weight) override;
  Error FillBuffer(uint8_t* buffer, uint32_t* size) override;
  Error FetchState(uint32_t id, uint32_t query, FSTState** state) override;

 private:
  Error InitBlocks(FSTStatePool* pool, uint32_t totalSize, uint32_t blockSize, uint8_t** blockTable,
                   OOCAllocator* blockAlloc);
  uint32_t TableWord(uint32_t index) const;
  // The state's flags and its record bytes, in place or in the scratch buffer.
  Error FindRecord(uint32_t id, uint32_t* flags, const uint8_t** record, uint32_t* length);

  uint32_t m_totalSize = 0;
  uint32_t m_blockSize = 0;
  uint8_t** m_ppBlocks = nullptr;
  uint32_t m_blockCount = 0;
  uint8_t* m_pScratch = nullptr;
  uint32_t m_scratchCapacity = 0;
  uint32_t m_tableOffset = 0;
  uint32_t m_dataOffset = 0;
  OOCAllocator* m_pBlockAlloc = nullptr;
  uint8_t* m_pEmbeddedBlock = nullptr;
};

// Encodes source into a compact buffer from heap, handed to the caller.
Error FSTCompact_WriteBuffer(OOCAllocator& heap, FST* source, uint8_t** buffer, uint32_t* size);

}  // namespace orvex

#endif
