// The packed2 stored format (class 16), in which grammar and list contexts
// keep their search FSTs. A state's id is the offset of its record in the
// data area. After the header (36 bytes, 40 when version bit 2 holds the
// maximum branch factor at 36) come a table of up to 4096 frequent
// (input, output, weight) triples and a table of up to 32 chain labels,
// then the records:
//   full record: lead byte (flags in bits 6-3, arc count), a final-weight
//     code when final, then the arcs in increasing input order, each an
//     ordinary arc (target, input, output and weight coded against the
//     previous arc of the state) or a table arc (a triple-table index);
//   chain record (lead bit 7 set): a single-arc state of 1 to 8 bytes whose
//     target is the next record or is given at the end of a chain.
// Version bit 1 marks the cyclic encoding: absolute targets and 16-bit
// ordinary-arc weights. Multi-byte record fields are big-endian.
#ifndef ORVEX_FST_FORMATS_FST_PACKED2_H
#define ORVEX_FST_FORMATS_FST_PACKED2_H

#include <cstdint>

#include "fst/formats/fst_flat.h"
#include "fst/formats/fst_read_window.h"

namespace orvex {

constexpr uint32_t FSTPacked2HeaderSize = 36;
constexpr uint32_t FSTPacked2VersionBranchFactor = 4;  // version bit 2
constexpr uint32_t FSTPacked2VersionCyclic = 2;        // version bit 1
constexpr uint32_t FSTPacked2VersionAcyclic = 5;
constexpr uint32_t FSTPacked2VersionWithCycles = 6;
constexpr uint32_t FSTPacked2MaxTriples = 4096;
constexpr uint32_t FSTPacked2MaxChainLabels = 32;
constexpr uint32_t FSTPacked2MaxArcs = 1023;

class FSTPacked2 : public FSTMappedFlat {
 public:
  FSTPacked2(OOCAllocator* mem, OOCAllocator* heap) : FSTMappedFlat(mem, heap) { m_classId = FSTClassPacked2; }

  static Error Create(OOCAllocator& mem, OOCAllocator& heap, FSTStatePool* pool, uint32_t size,
                      const uint8_t* buffer, OOCAllocator* bufferAlloc, FSTPacked2** out);
  // Encodes source and reads the result; GetMappedStateId then maps source
  // ids to packed2 ids.
  static Error CreateFromFST(OOCAllocator& mem, OOCAllocator& heap, FST* source, FSTPacked2** out);

  Error GetStateFlags(uint32_t id, uint32_t* flags) override;
  Error GetFinalStateWeight(uint32_t id, FSTWeight* weight) override;
  Error GetMaxStateId(uint32_t* id) override;
  Error FetchState(uint32_t id, uint32_t query, FSTState** state) override;
  Error GetMaxBranchFactor(uint32_t* count) override;

  bool IsCyclicEncoding() const { return m_cyclic; }
  uint32_t TripleCount() const { return m_tripleCount; }
  uint32_t ChainLabelCount() const { return m_chainCount; }

 private:
  Error Init(FSTStatePool* pool, uint32_t size, const uint8_t* buffer, OOCAllocator* bufferAlloc);
  // Flags, arc count and final weight of a full record, the cursor left on
  // its first arc; chain records answer flags 0.
  Error ReadLead(uint32_t id, FSTFieldCursor& c, uint8_t* lead, uint32_t* flags, uint32_t* arcs,
                 FSTWeight* weight) const;
  Error DecodeChain(uint32_t id, uint8_t lead, FSTFieldCursor& c, FSTArc* arc) const;
  Error DecodeArcs(FSTFieldCursor& c, uint32_t n, FSTArc* arcs) const;

 protected:
  // A cursor on the record at data offset pos (checked by the caller).
  virtual Error OpenCursor(uint32_t pos, FSTFieldCursor* c);
  // ReadLead through a cursor opened on the state's record.
  Error Lead(uint32_t id, FSTFieldCursor& c, uint8_t* lead, uint32_t* flags, uint32_t* arcs, FSTWeight* weight);

  uint32_t m_tripleCount = 0;
  const uint8_t* m_pTriples = nullptr;
  uint32_t m_chainCount = 0;
  const uint8_t* m_pChainLabels = nullptr;
  bool m_cyclic = false;
  uint32_t m_maxBranchFactor = 0;
  bool m_hasBranchFactor = false;
};

// Bytes that follow an arc's code byte.
uint32_t FSTPacked2_ArcFieldsSize(uint8_t code, bool cyclic);

// Encodes source into a packed2 buffer from heap. With map, the position
// of every source id up to the largest reached one (FSTNoStateId when not
// stored) is handed out too, in an array from heap of *mapSize entries.
Error FSTPacked2_WriteBuffer(OOCAllocator& heap, FST* source, uint8_t** buffer, uint32_t* size, uint32_t** map,
                             uint32_t* mapSize);

}  // namespace orvex

#endif
