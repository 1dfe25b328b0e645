// Stand-in blocks for building a block architecture without its real
// blocks. Each stand-in takes its slot counts from the test's block table,
// sizes every slot by the queue it joins, records every control message it
// is sent and reports it handled; a destruct message frees it.
#ifndef ORVEX_TESTS_SUPPORT_STUB_BLOCKS_H
#define ORVEX_TESTS_SUPPORT_STUB_BLOCKS_H

#include <cstdint>
#include <utility>
#include <vector>

#include "frontend/arch_host.h"

namespace orvex {

// One block of the table, slot by slot.
struct StubBlockRow {
  uint8_t block;
  std::vector<std::pair<uint8_t, uint8_t>> inputs;  // (queue, reader index) per slot
  std::vector<uint8_t> outputs;
  bool atInit = true;  // built with the architecture rather than on demand
};

// A control message as a stand-in received it.
struct StubMessage {
  uint32_t block, message;
  TosArg arg1, arg2;
};

// Makes the stand-ins take their slots from `rows` (row n - 1 for block n,
// kept by reference) and size them with `slotSize` of the queue; returns
// the constructor table for blocks 1 to rows.size().
const ArchBlockConstructFn* UseStubBlocks(const std::vector<StubBlockRow>& rows, uint16_t (*slotSize)(uint8_t queue));

// Every message the stand-ins received, oldest first; tests clear it.
std::vector<StubMessage>& StubMessages();

// Checks that block row.block exists and that each of its slots joins the
// queue (and, for inputs, has the reader index) of the row.
void ExpectStubSlots(TosArchitecture* arch, const StubBlockRow& row);

}  // namespace orvex

#endif
