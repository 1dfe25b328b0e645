// LR2Sil block: a two-state hysteresis on the speech probability byte,
// optionally joined with the trigger's silence length into one feature byte:
// (state << 7) | min(silence, 127).
#include "frontend/blocks/fx_blocks.h"

namespace orvex {

namespace {

constexpr uint16_t kKeyToSpeech = 1;
constexpr uint16_t kKeyToSilence = 2;
constexpr uint16_t kKeyAppendSilence = 3;

struct LR2SilBlock {
  TosBlock base;
  uint32_t toSpeech, toSilence;
  uint8_t appendSilence;
  uint8_t state;
};

LR2SilBlock* Self(TosBlock* b) { return reinterpret_cast<LR2SilBlock*>(b); }

int LR2SilInit(TosBlock* b) {
  LR2SilBlock* l = Self(b);
  l->toSpeech = _tosGetProfileU32(&b->sender, kKeyToSpeech, 0);
  l->toSilence = _tosGetProfileU32(&b->sender, kKeyToSilence, 0);
  l->appendSilence = _tosGetProfileU32(&b->sender, kKeyAppendSilence, 1) != 0 ? 1 : 0;
  // The silence length can only be appended when it comes in.
  if (b->inputCount == 1 && l->appendSilence != 0) return 1;
  for (uint32_t i = 0; i < b->inputCount; ++i) b->inputs[i].elementSize = 1;
  b->outputs[0].elementSize = 1;
  if (b->inputCount == 2 && l->appendSilence == 0 && b->inputs[1].queue != nullptr)
    (void)qQueueControl(b->inputs[1].queue, kQMsgDisableReader, b->inputs[1].reader, 0);
  l->state = 0;
  return 0;
}

int LR2SilProcess(TosBlock* b, void** in, uint32_t count) {
  LR2SilBlock* l = Self(b);
  if (in[0] == nullptr) return 0;
  auto* out = static_cast<uint8_t*>(qEnQueueOne(b->outputs[0].queue));
  if (out == nullptr) return 0;
  const uint8_t p = *static_cast<const uint8_t*>(in[0]);
  if (l->state == 0 && p > l->toSpeech) l->state = 1;
  else if (l->state == 1 && p < l->toSilence) l->state = 0;
  const uint8_t* silence = count > 1 ? static_cast<const uint8_t*>(in[1]) : nullptr;
  if (l->appendSilence != 0 && silence != nullptr)
    *out = static_cast<uint8_t>((l->state << 7) | (*silence < 127 ? *silence : 127));
  else
    *out = l->state;
  return 0;
}

int LR2SilControl(TosBlock* b, uint32_t message, TosArg, TosArg) {
  switch (message) {
    case fxlr2sil::kMsgSilence:
      Self(b)->state = 0;
      return 1;
    case kTosMsgDestruct:
      tosBaseBlockDestruct(b);
      return 1;
    default:
      // The runtime applies generic messages itself after this call; doing
      // it here too would apply a disable twice and fail the second.
      return 0;
  }
}

}  // namespace

TosBlock* ConstructLR2SilFix(TosArchitecture* arch, uint32_t number) {
  return tosBaseBlockConstruct(arch, number, 2, 1, LR2SilProcess, LR2SilInit, LR2SilControl, sizeof(LR2SilBlock));
}

TosBlock* ConstructLR2SilNoTSCount(TosArchitecture* arch, uint32_t number) {
  return tosBaseBlockConstruct(arch, number, 1, 1, LR2SilProcess, LR2SilInit, LR2SilControl, sizeof(LR2SilBlock));
}

}  // namespace orvex
