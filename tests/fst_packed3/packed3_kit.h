// Hand-built packed3 buffers for the reader tests: a description of the
// sections (parameters, tables, DSTA index and records, managed blocks) laid
// out byte by byte as the format prescribes, and the encoders of managed
// chain and back-reference records.
#ifndef ORVEX_TESTS_FST_PACKED3_PACKED3_KIT_H
#define ORVEX_TESTS_FST_PACKED3_PACKED3_KIT_H

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fst/fst.h"
#include "fst/packed3/fst_packed3.h"
#include "platform/allocator.h"

namespace orvex {

using Bytes = std::vector<uint8_t>;

struct P3Table {
  uint32_t type;
  Bytes data;
};

struct P3Block {
  uint32_t firstStateId;
  uint32_t nbrChains;
  uint8_t shift;
  uint8_t width;                 // index entry width in bytes
  std::vector<uint32_t> index;   // record offsets per slot
  Bytes records;
};

struct P3Layout {
  uint32_t version = 1;
  uint32_t type = FSTTypeTransducer;
  uint32_t format = FSTPacked3FormatDummy;
  uint32_t encoding = 1;
  std::vector<std::pair<uint32_t, uint32_t>> params;
  std::vector<P3Table> tables;
  // DSTA index entries (offset from the DSTA offset, first state id); empty:
  // the one entry a writer makes, (12, 0).
  std::vector<std::pair<uint32_t, uint32_t>> dstaIndex;
  std::vector<uint32_t> records;  // DSTA record words
  Bytes recordBytes;              // or the records as bytes (the byte-coded formats)
  std::vector<P3Block> blocks;
};

// Lays the sections out in the stored order and fills the header.
Bytes BuildPacked3(const P3Layout& layout);

// Wide arc label table rows (input, output, weight).
Bytes WideArcRows(const std::vector<std::array<int32_t, 3>>& rows);

// DUMMY record words: flags, final weight when final, (row, target) pairs.
std::vector<uint32_t> DummyRecord(uint32_t flags, FSTWeight weight,
                                  const std::vector<std::pair<uint32_t, uint32_t>>& arcs);

// Managed records: a chain record with the narrowest widths, and a
// back-reference of distance d.
Bytes ChainRecord(uint32_t span, uint32_t base, uint32_t exit, bool managedExit);
Bytes BackReference(uint32_t d);

// A block holding these chains (start slot, span, base, exit, managed exit)
// with the index of every slot they reach.
struct P3Chain {
  uint32_t startSlot;
  uint32_t span;
  uint32_t base;
  uint32_t exit;
  bool managedExit;
};
P3Block ChainBlock(uint32_t firstStateId, uint8_t shift, uint8_t width, const std::vector<P3Chain>& chains);

// Header word at a byte offset of a built buffer.
uint32_t HeaderWord(const Bytes& b, uint32_t offset);
void SetHeaderWord(Bytes* b, uint32_t offset, uint32_t value);

// Reads a buffer with the in-memory and the on-demand reader (both read it
// in place: it must outlive them); each result is the error (0 when
// made) and the FST (null on error), released by the caller.
struct P3Readers {
  Error memoryError;
  Error streamedError;
  FST* memory = nullptr;
  FST* streamed = nullptr;
};
P3Readers OpenBoth(OOCAllocator& alloc, const Bytes& buffer);
void CloseBoth(P3Readers* r);

// Every state reachable from the initial one, in id order, with flags,
// final weight and arcs as text; an error ends the text with its message.
std::string WalkDump(FST* fst);

}  // namespace orvex

#endif
