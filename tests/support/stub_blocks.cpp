#include "support/stub_blocks.h"

#include <gtest/gtest.h>

namespace orvex {

namespace {

const std::vector<StubBlockRow>* gRows = nullptr;
uint16_t (*gSlotSize)(uint8_t queue) = nullptr;

int StubInit(TosBlock* b) {
  const StubBlockRow& row = (*gRows)[b->sender.number - 1];
  for (uint32_t i = 0; i < b->inputCount; ++i) b->inputs[i].elementSize = gSlotSize(row.inputs[i].first);
  for (uint32_t i = 0; i < b->outputCount; ++i) b->outputs[i].elementSize = gSlotSize(row.outputs[i]);
  return 0;
}

int StubProcess(TosBlock*, void**, uint32_t) { return 0; }

int StubControl(TosBlock* b, uint32_t message, TosArg arg1, TosArg arg2) {
  // Recorded before the destruct below, which frees the block that sender.number is read from.
  StubMessages().push_back({b->sender.number, message, arg1, arg2});
  if (message == kTosMsgDestruct) tosBaseBlockDestruct(b);
  return 1;
}

TosBlock* ConstructStub(TosArchitecture* arch, uint32_t number) {
  const StubBlockRow& row = (*gRows)[number - 1];
  return tosBaseBlockConstruct(arch, number, static_cast<uint32_t>(row.inputs.size()),
                               static_cast<uint32_t>(row.outputs.size()), StubProcess, StubInit, StubControl,
                               sizeof(TosBlock));
}

}  // namespace

const ArchBlockConstructFn* UseStubBlocks(const std::vector<StubBlockRow>& rows, uint16_t (*slotSize)(uint8_t queue)) {
  // Block numbers are bytes: one entry per possible number, index 0 unused.
  static ArchBlockConstructFn table[256];
  // Only the address is kept, so the vector must outlive every construction and initialisation
  // that uses it.
  gRows = &rows;
  gSlotSize = slotSize;
  for (uint32_t n = 0; n < 256; ++n) table[n] = n >= 1 && n <= rows.size() ? ConstructStub : nullptr;
  return table;
}

std::vector<StubMessage>& StubMessages() {
  static std::vector<StubMessage> received;
  return received;
}

void ExpectStubSlots(TosArchitecture* arch, const StubBlockRow& row) {
  TosBlock* b = tosGetBlockPtr(arch, row.block);
  ASSERT_NE(b, nullptr) << int(row.block);
  // A failed ASSERT leaves this function only, before the loops could index slots the block does
  // not have.
  ASSERT_EQ(b->inputCount, row.inputs.size()) << int(row.block);
  ASSERT_EQ(b->outputCount, row.outputs.size()) << int(row.block);
  for (size_t i = 0; i < row.inputs.size(); ++i) {
    EXPECT_EQ(b->inputs[i].queue, tosGetQueuePtr(arch, row.inputs[i].first)) << int(row.block) << "/" << i;
    EXPECT_EQ(b->inputs[i].reader, row.inputs[i].second) << int(row.block) << "/" << i;
  }
  for (size_t i = 0; i < row.outputs.size(); ++i)
    EXPECT_EQ(b->outputs[i].queue, tosGetQueuePtr(arch, row.outputs[i])) << int(row.block) << "/" << i;
}

}  // namespace orvex
