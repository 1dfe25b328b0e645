#include "fx_standins.h"

namespace orvex {
namespace {

uint32_t CountSlots(const uint8_t* list, uint32_t stride, uint32_t field, uint32_t number) {
  uint32_t n = 0;
  for (const uint8_t* p = list; p[0] != 255; p += stride) n += p[field] == number ? 1 : 0;
  return n;
}

constexpr uint16_t kStandInElementSize = 2;

// An input takes the element size its queue's writer gave it (writers are
// initialised first); a queue of another stand-in has the stand-in size.
uint16_t WriterElementSize(TosArchitecture* arch, const TosQueue* queue) {
  for (uint32_t n = 1; n <= kFxBlockCount; ++n) {
    TosBlock* w = tosGetBlockPtr(arch, n);
    if (w == nullptr) continue;
    for (uint32_t i = 0; i < w->outputCount; ++i)
      if (w->outputs[i].queue == queue && w->outputs[i].elementSize != 0) return w->outputs[i].elementSize;
  }
  return kStandInElementSize;
}

int StandInInit(TosBlock* b) {
  for (uint32_t i = 0; i < b->outputCount; ++i) b->outputs[i].elementSize = kStandInElementSize;
  for (uint32_t i = 0; i < b->inputCount; ++i)
    b->inputs[i].elementSize = WriterElementSize(b->sender.arch, b->inputs[i].queue);
  return 0;
}

int StandInProcess(TosBlock*, void**, uint32_t) { return 0; }

int StandInControl(TosBlock* b, uint32_t message, TosArg arg1, TosArg arg2) {
  if (message == kTosMsgDestruct) {
    tosBaseBlockDestruct(b);
    return 1;
  }
  // Runtime messages go to the base; every block message is taken (1).
  return message >= kTosMsgConstruct ? tosBaseBlockControl(b, message, arg1, arg2) : 1;
}

TosBlock* ConstructStandIn(TosArchitecture* arch, uint32_t number) {
  // Inputs: the reader pairs naming the block; outputs: the writer triples.
  const uint32_t inputs = CountSlots(gQueueReaders, 2, 1, number);
  const uint32_t outputs = CountSlots(gQueueWriters, 3, 2, number);
  return tosBaseBlockConstruct(arch, number, inputs, outputs, StandInProcess, StandInInit, StandInControl,
                               sizeof(TosBlock));
}

}  // namespace

const FxBlockConstructFn* FxConstructorsWithStandIns() {
  static FxBlockConstructFn table[kFxBlockCount + 1] = {};
  for (uint32_t n = 1; n <= kFxBlockCount; ++n)
    table[n] = kFxBlockConstructors[n] != nullptr ? kFxBlockConstructors[n] : ConstructStandIn;
  return table;
}

}  // namespace orvex
