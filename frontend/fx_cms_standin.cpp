/*
 * Builds a block that takes its place in the queue wiring but moves no data. Construction counts
 * the block's slots in the reader and writer lists, initialisation gives each slot an element
 * size, and the process call returns 0 without touching a queue.
 */
#include "frontend/fx_cms_standin.h"

#include "frontend/fx_arch.h"

namespace orvex {
namespace {

// The stacker's profile key for the size of a normalised feature frame.
constexpr uint16_t kStackerKeyCmsSize = 103;
constexpr uint32_t kDefaultCmsSize = 39;

// Searches the outputs of the blocks numbered from 1 for the queue. The first match wins, and 0
// means that no constructed block writes it.
uint16_t WriterElementSize(TosArchitecture* arch, const TosQueue* queue) {
  for (uint32_t n = 1; n <= kFxBlockCount; ++n) {
    TosBlock* w = tosGetBlockPtr(arch, n);
    if (w == nullptr) continue;
    for (uint32_t i = 0; i < w->outputCount; ++i)
      if (w->outputs[i].queue == queue) return w->outputs[i].elementSize;
  }
  return 0;
}

int InitCmsStandIn(TosBlock* b) {
  // Writers are initialised before their readers: the inputs take their
  // writers' sizes; the output takes the size its readers expect.
  for (uint32_t i = 0; i < b->inputCount; ++i)
    b->inputs[i].elementSize = WriterElementSize(b->sender.arch, b->inputs[i].queue);
  const TosSender stacker{b->sender.arch, fxblock::kStacker};
  for (uint32_t i = 0; i < b->outputCount; ++i)
    b->outputs[i].elementSize =
        static_cast<uint16_t>(_tosGetProfileU32(&stacker, kStackerKeyCmsSize, kDefaultCmsSize));
  return 0;
}

int ProcessCmsStandIn(TosBlock*, void**, uint32_t) { return 0; }

int ControlCmsStandIn(TosBlock* b, uint32_t message, TosArg arg1, TosArg arg2) {
  if (message == kTosMsgDestruct) {
    tosBaseBlockDestruct(b);
    return 1;
  }
  // Messages below kTosMsgConstruct are answered with 1 and do not reach the base block.
  return message >= kTosMsgConstruct ? tosBaseBlockControl(b, message, arg1, arg2) : 1;
}

// Entries are stride bytes long and field is the offset of the block number in each, so the
// entries {5,24} and {6,24} give 2 for number 24.
uint32_t CountSlots(const uint8_t* list, uint32_t stride, uint32_t field, uint32_t number) {
  uint32_t n = 0;
  for (const uint8_t* p = list; p[0] != kTosListEnd; p += stride) n += p[field] == number ? 1 : 0;
  return n;
}

}  // namespace

TosBlock* ConstructCmsStandIn(TosArchitecture* arch, uint32_t number) {
  return tosBaseBlockConstruct(arch, number, CountSlots(gQueueReaders, 2, 1, number),
                               CountSlots(gQueueWriters, 3, 2, number), ProcessCmsStandIn, InitCmsStandIn,
                               ControlCmsStandIn, sizeof(TosBlock));
}

}  // namespace orvex
