// FSTFieldSyntaxBuilder: writes an FST in the field-syntax format. A
// breadth-first walk gathers the reached states, their incoming-arc counts
// and first labels; the states are renumbered (most incoming arcs first,
// single-incoming states by first label) and written one record each in
// the new order, a state sharing the record of the state before it when its
// arcs equal that record's with the positive labels raised, then the
// state-offset table and the parameters; the header is patched last.
#ifndef ORVEX_FST_FORMATS_FST_FIELD_SYNTAX_BUILDER_H
#define ORVEX_FST_FORMATS_FST_FIELD_SYNTAX_BUILDER_H

#include <cstdint>

#include "fst/fst.h"
#include "fst/fst_buffer_builder.h"

namespace orvex {

// The arc order of the format: epsilon input last, then input labels
// ascending (signed), targets (unsigned), output labels and weights.
int FSTFieldSyntax_ArcCompare(const void* a, const void* b);

// Encodes one column (0 target, 1 input, 2 output, 3 weight) of arcs
// [first, end) with the cheapest codes into out (13 bytes an arc suffice);
// adds the codes written to *codes and returns the bytes written.
uint32_t FSTFieldSyntax_EncodeColumn(uint8_t* out, const FSTArc* first, const FSTArc* end, uint32_t column,
                                     uint32_t* codes);

class FSTFieldSyntaxBuilder : public FSTBufferBuilder {
 public:
  explicit FSTFieldSyntaxBuilder(OOCAllocator& alloc) : FSTBufferBuilder(alloc) {}
  FSTFieldSyntaxBuilder(OOCAllocator& alloc, const FSTOutputFunctions& funcs, void* stream, uint32_t word)
      : FSTBufferBuilder(alloc, funcs, stream, word) {}
  ~FSTFieldSyntaxBuilder() override;

  // Into a memory stream of its own; the placeholder header is written.
  static Error Create(OOCAllocator& mem, OOCAllocator& alloc, FSTFieldSyntaxBuilder** out);
  // Onto the caller's stream, which must stand at its start.
  static Error CreateToStream(OOCAllocator& mem, OOCAllocator& alloc, const FSTOutputFunctions& funcs,
                              void* stream, uint32_t word, FSTFieldSyntaxBuilder** out);

  // Writes the whole buffer; one builder converts one FST.
  Error ConvertFST(FST* fst) override;
  // Hands over the map from source ids to stored ids (FSTNoStateId for a
  // state not stored), freed by the caller with *alloc.
  void ReleaseStateMap(uint32_t** map, uint32_t* count, OOCAllocator** alloc);

 private:
  Error WriteHeader();
  Error Convert(FST* fst);
  Error WriteRecord(const FSTArc* arcs, uint32_t n, uint32_t flags, uint32_t* entry);

  uint32_t* m_pMap = nullptr;
  uint32_t m_mapCount = 0;
  uint8_t* m_pScratch = nullptr;
  uint32_t m_scratchCapacity = 0;
  uint32_t m_lastFirstTarget = FSTNoStateId;
};

}  // namespace orvex

#endif
