/*
 * Copies the elements of one cepstra input to the single output, chosen by a stored selection
 * rather than by which inputs hold data. SetInputFeatures sets up the queues and the starting
 * selection, and ProcessDCTSwitch then moves it through SelectInputIndx as warp bytes arrive.
 * currentWarp holds the warp number, which goes into the session, while selectedInput holds the
 * input index derived from it or from the stream table. The second-pass messages switch to
 * bestWarp, the latest candidate read from the bytes.
 */
#include "frontend/backend/dct_switch.h"

#include <cstring>

#include "frontend/backend/block_util.h"
#include "frontend/backend/stackers.h"
#include "frontend/fx_session.h"

namespace orvex {

namespace {

constexpr uint32_t kWarpInputs = 4;
constexpr uint32_t kWarpByteInput = 4;
const uint16_t kWarpBits[kWarpInputs] = {stream::kWarp1, stream::kWarp2, stream::kWarp4, stream::kWarp8};

DctSwitchRecord* Rec(TosBlock* b) { return reinterpret_cast<DctSwitchRecord*>(b); }

// Warp factor 1, 2, 4, 8 to input 0..3; -1 for anything else.
int32_t InputOfWarp(uint8_t w) {
  switch (w) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    default: return -1;
  }
}

// hasSelection follows the sign of the index, so ProcessDCTSwitch never indexes its inputs with
// -1. currentWarp is left for the caller to maintain.
void Select(DctSwitchRecord* r, int32_t input) {
  r->selectedInput = input;
  r->hasSelection = input >= 0;
}

int SetInputFeatures(TosBlock* b, const StreamRecord* records, uint32_t count) {
  DctSwitchRecord* r = Rec(b);
  if (records == nullptr && count != 0) return 0;
  bool present[kWarpInputs + 1] = {};
  uint32_t size = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const StreamRecord& s = records[i];
    for (uint32_t w = 0; w < kWarpInputs; ++w) {
      if (s.bit != kWarpBits[w]) continue;
      // Widened first because two 16-bit factors promote to int, which 65535 * 65535 would
      // overflow.
      const uint32_t bytes = uint32_t{s.elementSize} * s.count;
      // Warp streams must agree in size, as one output element serves them all; a size of 0 means
      // none has been recorded yet.
      if (size != 0 && bytes != size) return 0;
      size = bytes;
      present[w] = true;
    }
    if (s.bit == stream::kWarpByte) present[kWarpByteInput] = true;
  }
  for (uint32_t i = 0; i <= kWarpInputs; ++i) {
    TosInputSlot& slot = b->inputs[i];
    if (slot.queue != nullptr &&
        qQueueControl(slot.queue, present[i] ? kQMsgStartReader : kQMsgDisableReader, slot.reader, 0) != 1)
      return 0;
  }
  // With the warp-selector byte the byte chooses, frame by frame, starting
  // from the warp in use (restored from the session or kept from the last
  // utterance): the byte only moves the selection when it names another
  // warp, so a selection dropped here would never come back.
  Select(r, present[kWarpByteInput] ? InputOfWarp(r->currentWarp) : -1);
  // Without the byte the lowest warp present wins: a frame with warps 4 and 8 selects input 2. If
  // no warp stream is present the selection stays -1 and nothing is emitted.
  if (!present[kWarpByteInput])
    for (uint32_t w = 0; w < kWarpInputs; ++w)
      if (present[w]) {
        Select(r, static_cast<int32_t>(w));
        break;
      }
  return 1;
}

int GetSession(TosBlock* b, FxSessionCursor* cursor) {
  if (cursor == nullptr) return 0;
  uint8_t* contents = nullptr;
  if (!WriteFxSessionBlockHeader(b, kDctSwitchSessionTag, kDctSwitchSessionVersion, 1, cursor, &contents))
    return 0;
  // The header call can succeed and leave contents null, so the byte is written only when there is
  // a place for it.
  if (contents != nullptr) contents[0] = Rec(b)->currentWarp;
  return 1;
}

int PutSession(TosBlock* b, FxSessionCursor* cursor) {
  DctSwitchRecord* r = Rec(b);
  if (cursor == nullptr) return 0;
  // Without a buffer there is nothing to restore: the state returns to no warp, and the cursor
  // only grows by the aligned header plus one byte.
  if (cursor->buffer == nullptr) {
    Select(r, -1);
    r->framesSeen = 0;
    r->currentWarp = r->bestWarp = 0;
    r->warpChangedInUtterance = r->frozen = 0;
    FxSessionAlignToDWord(cursor);
    cursor->size += kFxSessionHeaderBytes + 1;
    return 1;
  }
  const uint8_t* contents = nullptr;
  if (!CheckFxSessionBlockHeader(b, kDctSwitchSessionTag, kDctSwitchSessionVersion, 1, cursor, &contents))
    return 0;
  // Assigned directly instead of through SelectInputIndx, so a restore neither sends
  // kWarpFactorChanged nor counts as a change within the utterance.
  r->currentWarp = contents[0];
  Select(r, InputOfWarp(r->currentWarp));
  return 1;
}

}  // namespace

void SelectInputIndx(TosBlock* b, uint8_t w) {
  DctSwitchRecord* r = Rec(b);
  if (w == r->currentWarp) return;
  r->currentWarp = w;
  // ProcessDCTSwitch counts the frame before calling, so a switch on the first warp byte sees 1
  // and is not recorded, while one on the second sees 2 and is.
  if (r->framesSeen > 1) r->warpChangedInUtterance = 1;
  const int32_t input = InputOfWarp(w);
  Select(r, input);
  if (input >= 0) (void)_tosControl(&b->sender, dctmsg::kWarpFactorChanged, w, 0);
}

TosBlock* ConstructDCTSwitch(TosArchitecture* arch, uint32_t number) {
  TosBlock* b = tosBaseBlockConstruct(arch, number, 5, 1, ProcessDCTSwitch, InitDCTSwitch, ControlDCTSwitch,
                                      sizeof(DctSwitchRecord));
  if (b != nullptr) Rec(b)->selectedInput = -1;
  return b;
}

int InitDCTSwitch(TosBlock* b) {
  DctSwitchRecord* r = Rec(b);
  const uint32_t dim = _tosGetProfileU32(&b->sender, kDctSwitchKeyDim, kDctSwitchDefaultDim);
  // Twice 0x7FFF is 65534, the largest even size that fits the 16-bit elementSize.
  if (dim == 0 || dim > 0x7FFF) return 1;
  r->elementSize = 2 * dim;
  for (uint32_t i = 0; i < kWarpInputs; ++i) b->inputs[i].elementSize = static_cast<uint16_t>(r->elementSize);
  b->inputs[kWarpByteInput].elementSize = 1;
  b->outputs[0].elementSize = static_cast<uint16_t>(r->elementSize);
  return 0;
}

int ControlDCTSwitch(TosBlock* b, uint32_t message, TosArg arg1, TosArg arg2) {
  DctSwitchRecord* r = Rec(b);
  switch (message) {
    case dctmsg::kSetInputFeatures:
      return SetInputFeatures(b, reinterpret_cast<const StreamRecord*>(arg1), static_cast<uint32_t>(arg2));
    case dctmsg::kGetSession:
      return GetSession(b, reinterpret_cast<FxSessionCursor*>(arg1));
    case dctmsg::kPutSession:
      return PutSession(b, reinterpret_cast<FxSessionCursor*>(arg1));
    case dctmsg::kNewUtterance:
      // The warp and the selection survive, so a new utterance starts with the class last used.
      r->warpChangedInUtterance = r->framesSeen = r->frozen = 0;
      return 1;
    case dctmsg::kStartSecondPass:
      // Freezing makes ProcessDCTSwitch ignore further warp bytes, which keeps bestWarp in force
      // until the next kNewUtterance.
      r->frozen = 1;
      SelectInputIndx(b, r->bestWarp);
      return 1;
    case dctmsg::kRequestSecondPass: {
      auto* flag = reinterpret_cast<uint32_t*>(arg1);
      if (flag == nullptr) return 0;
      // A flag that is already set is left alone, and the warp is not switched either.
      if (*flag == 0) {
        SelectInputIndx(b, r->bestWarp);
        *flag = r->warpChangedInUtterance;
      }
      return 1;
    }
    case kTosMsgDestruct:
      tosBaseBlockDestruct(b);
      return 1;
    default:
      // The runtime applies generic messages itself after this call; doing
      // it here too would apply a disable twice and fail the second.
      return 0;
  }
}

int ProcessDCTSwitch(TosBlock* b, void** inputs, uint32_t count) {
  DctSwitchRecord* r = Rec(b);
  if (count <= kWarpByteInput) return 0;
  if (inputs[kWarpByteInput] != nullptr && !r->frozen) {
    // The high four bits name the warp to use now, the low four the best one so far: 0x21 selects
    // warp 2 (input 1) and stores 1 in bestWarp.
    const uint8_t byte = *static_cast<const uint8_t*>(inputs[kWarpByteInput]);
    r->bestWarp = byte & 15;
    ++r->framesSeen;
    SelectInputIndx(b, static_cast<uint8_t>(byte >> 4));
  }
  if (!r->hasSelection || inputs[r->selectedInput] == nullptr) return 0;
  void* out = BlockNewOutput(b, 0);
  if (out != nullptr) std::memcpy(out, inputs[r->selectedInput], r->elementSize);
  return 0;
}

}  // namespace orvex
