/*
 * Two blocks join the outputs of several feature blocks into one byte frame per step, in the fixed
 * order of kOrder. A stream mask drives everything: ApplyStreams turns it into a plan of inputs
 * and a frame size, and Stack follows that plan for each frame. The front-end stacker also sends
 * messages to its owner to build or tear down the stages that the requested streams depend on, so
 * a language should be loaded before streams that need its model are requested. The back-end
 * stacker only selects among inputs it already has.
 */
#include "frontend/backend/stackers.h"

#include <cstring>

#include "frontend/fx_arch.h"

namespace orvex {

namespace {

constexpr uint8_t kNoInput = 255;
constexpr uint32_t kPositions = 15;

// One row per stream. The two input fields are indexes into the block's inputs, which differ
// between the two stackers, while the size slot is shared.
struct Position {
  uint16_t bit;
  uint8_t frontInput;  // kNoInput: not carried by the front end
  uint8_t backInput;   // kNoInput: not carried by the back end
  uint8_t size;        // StackerSize slot
  uint8_t frontElement;  // element size in the front end's description
};

// The stacking order shared by both stackers. The tone's front-end input is
// the record's toneInput.
const Position kOrder[kPositions] = {
    {stream::kTone, kNoInput, 5, kSizeTone, 1},
    {stream::kFmmi, 7, 1, kSizeFmmi, 1},
    {stream::kLda, 6, 0, kSizeLda, 1},
    {stream::kCms, 5, kNoInput, kSizeCms, 1},
    {stream::kLR2Sil, 8, kNoInput, kSizeLR2Sil, 1},
    {stream::kSpeechSil, kNoInput, 3, kSizeSpeechSil, 1},
    {stream::kCombiner, 4, kNoInput, kSizeCombiner, 2},
    {stream::kCepstra, 2, kNoInput, kSizeCepstra, 2},
    {stream::kWarp1, 9, kNoInput, kSizeCepstra, 2},
    {stream::kWarp2, 10, kNoInput, kSizeCepstra, 2},
    {stream::kWarp4, 11, kNoInput, kSizeCepstra, 2},
    {stream::kWarp8, 12, kNoInput, kSizeCepstra, 2},
    {stream::kSpeechProb, 1, 2, kSizeSpeechProb, 1},
    {stream::kTrigger, 0, 4, kSizeTrigger, 1},
    {stream::kWarpByte, 3, kNoInput, kSizeWarpByte, 1},
};

// What the per-frame copy needs, rebuilt with every mask: per stream in
// stacking order its input and size. Kept beside each record.
struct Plan {
  uint8_t position[kPositions];
  uint8_t input[kPositions];
};

// The record must stay first, since the block pointer is cast straight to it, and the constructor
// must pass the size of this whole struct so that the plan has room.
struct FrontRecord {
  FrontendStackerRecord rec;
  Plan plan;
};
struct BackRecord {
  BackendStackerRecord rec;
  Plan plan;
};

// The flag must match the constructor that made the block, because the plan lies behind a
// different record type in each.
Plan* PlanOf(TosBlock* b, bool front) {
  return front ? &reinterpret_cast<FrontRecord*>(b)->plan : &reinterpret_cast<BackRecord*>(b)->plan;
}
StackerRecord* Stk(TosBlock* b) { return reinterpret_cast<StackerRecord*>(b); }
FrontendStackerRecord* Front(TosBlock* b) { return reinterpret_cast<FrontendStackerRecord*>(b); }

// Step shared by both stackers: in stacking order make each set stream's
// reader waiting and count its bytes, disable the others; resize the output
// when the frame size changed. 1 on success, 0 when a queue refused.
int ApplyStreams(TosBlock* b, bool front, uint16_t mask) {
  StackerRecord* s = Stk(b);
  Plan* plan = PlanOf(b, front);
  uint32_t frameSize = 0;
  uint16_t count = 0;
  for (uint32_t p = 0; p < kPositions; ++p) {
    const Position& pos = kOrder[p];
    bool set = (mask & pos.bit) != 0;
    uint8_t input = front ? pos.frontInput : pos.backInput;
    // The input index is taken from toneInput, which FrontSetParam sets to 13 when the tone stage
    // is built and to 0 when it is torn down.
    if (front && pos.bit == stream::kTone) {
      // The tone pair comes from the tone path's queue, which has no reader
      // to switch here.
      input = static_cast<uint8_t>(Front(b)->toneInput);
    } else if (input != kNoInput && input < b->inputCount) {
      TosInputSlot& slot = b->inputs[input];
      if (slot.queue != nullptr &&
          qQueueControl(slot.queue, set ? kQMsgStartReader : kQMsgDisableReader, slot.reader, 0) != 1)
        return 0;
    }
    if (!set) continue;
    // A requested stream that this stacker does not carry, or whose input is out of range, fails
    // the whole request.
    if (input == kNoInput || input >= b->inputCount) return 0;
    plan->position[count] = static_cast<uint8_t>(p);
    plan->input[count] = input;
    // Sizes add up in stacking order and so fix the offsets: in the back end, a 39-byte LDA
    // vector, speech probability and trigger make 41 bytes, with the trigger at offset 40.
    frameSize += s->sizes[pos.size];
    ++count;
  }
  // The frame size is stored in 16 bits, so a larger sum is refused before it could be cut short.
  if (frameSize > 0xFFFF) return 0;
  if (frameSize != s->frameSize) {
    s->frameSize = static_cast<uint16_t>(frameSize);
    b->outputs[0].elementSize = s->frameSize;
    if (b->outputs[0].queue != nullptr) qQueueReDimension(b->outputs[0].queue, s->frameSize);
  }
  s->streamCount = count;
  s->streamMask = mask;
  return 1;
}

// Stream records (bit, element size, count) in stacking order.
int Describe(TosBlock* b, bool front, TosArg buffer, TosArg size) {
  StackerRecord* s = Stk(b);
  Plan* plan = PlanOf(b, front);
  // The caller must supply room for all active streams, so it needs the stream count first.
  if (buffer == 0 || size < kStreamRecordBytes * s->streamCount) return 0;
  auto* out = reinterpret_cast<uint8_t*>(buffer);
  for (uint32_t i = 0; i < s->streamCount; ++i) {
    const Position& pos = kOrder[plan->position[i]];
    uint16_t bytes = s->sizes[pos.size];
    // The front end reports two-byte elements where the table says so: a 26-byte cepstra stream is
    // described as 13 elements of 2. The back end describes everything as single bytes, so its
    // tone pair is 2 elements of 1.
    uint16_t element = front ? pos.frontElement : 1;
    uint16_t rec[3] = {pos.bit, element, static_cast<uint16_t>(bytes / element)};
    std::memcpy(out + kStreamRecordBytes * i, rec, sizeof rec);
  }
  return 1;
}

int GetStreamCount(StackerRecord* s, TosArg out, TosArg size) {
  // The size must match exactly, and the value is copied bytewise so the caller's buffer needs no
  // alignment.
  if (out == 0 || size != sizeof(uint32_t)) return 0;
  uint32_t n = s->streamCount;
  std::memcpy(reinterpret_cast<void*>(out), &n, sizeof n);
  return 1;
}

// Reports the mask of the last successful ApplyStreams; a refused request does not show up here.
int GetMask(StackerRecord* s, TosArg out) {
  if (out == 0) return 0;
  std::memcpy(reinterpret_cast<void*>(out), &s->streamMask, sizeof s->streamMask);
  return 1;
}

bool ReadMask(TosArg arg, uint16_t* mask) {
  if (arg == 0) return false;
  std::memcpy(mask, reinterpret_cast<const void*>(arg), sizeof *mask);
  return true;
}

// Writes one frame directly into the output queue's next element. If the queue has none to give,
// the frame is dropped.
void Stack(TosBlock* b, bool front, void** inputs, uint32_t count) {
  StackerRecord* s = Stk(b);
  Plan* plan = PlanOf(b, front);
  auto* out = static_cast<uint8_t*>(qEnQueueOne(b->outputs[0].queue));
  if (out == nullptr || (!front && b->sender.arch->fatal)) return;
  for (uint32_t i = 0; i < s->streamCount; ++i) {
    uint16_t bytes = s->sizes[kOrder[plan->position[i]].size];
    uint8_t input = plan->input[i];
    const void* src = input < count ? inputs[input] : nullptr;
    // A missing input is filled with zeros rather than skipped, since later streams must keep
    // their offsets.
    if (src != nullptr)
      std::memcpy(out, src, bytes);
    else
      std::memset(out, 0, bytes);
    out += bytes;
  }
}

// Tells a step with no data at all, which produces no frame, from one with some inputs missing,
// which does.
bool AllEmpty(void** inputs, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (inputs[i] != nullptr) return false;
  return true;
}

// Copies sizes into the inputs, so the sizes table must be filled in before the call. The table
// passed in needs n entries.
void SetInputSizes(TosBlock* b, const uint8_t* slotOfInput, uint32_t n) {
  StackerRecord* s = Stk(b);
  for (uint32_t i = 0; i < n && i < b->inputCount; ++i) b->inputs[i].elementSize = s->sizes[slotOfInput[i]];
  b->outputs[0].elementSize = s->frameSize;
}

// ---- Front end ----

uint32_t SendUp(TosBlock* b, uint32_t message, TosArg arg1, TosArg arg2) {
  // The answer is 0 for success, the reverse of this file's control functions, which return 1.
  return _tosControl(&b->sender, message, arg1, arg2);
}

// Moves the front end to a new set of streams: check that they are available, tear down, build,
// name the master, then switch the queues. A failure at any step returns 0 without undoing the
// steps before it.
int FrontSetParam(TosBlock* b, uint16_t mask) {
  using namespace fxmsg;
  FrontendStackerRecord* f = Front(b);
  // LDA and FMMI need a loaded model that has them; the other two bits are refused by this stacker
  // outright.
  if (((mask & stream::kLda) && !f->ldaAvailable) || ((mask & stream::kFmmi) && !f->fmmiAvailable) ||
      (mask & (stream::kSpeechSil | stream::kSamples)))
    return 0;
  const TosArg info = reinterpret_cast<TosArg>(f->info);
  const TosArg second = f->second;
  auto none = [mask](uint16_t bits) { return (mask & bits) == 0; };
  struct Step {
    uint16_t bits;
    uint8_t message;
  };
  // Tear down what no requested stream needs.
  const Step teardown[] = {
      {0x8036, iSTACKER_DESTRUCT_MELSPS},      {0x8036, iSTACKER_DESTRUCT_DCT},
      {0x8016, iSTACKER_DESTRUCT_COMBINER},    {0x8006, iSTACKER_DESTRUCT_CMS},
      {0x8002, iSTACKER_DESTRUCT_LDA},         {0x8000, iSTACKER_DESTRUCT_FMMI},
      {0x0008, iSTACKER_DESTRUCT_LR2SIL},      {0x0040, iSTACKER_DESTRUCT_DCT_NEUTRAL},
      {0x0080, iSTACKER_DESTRUCT_DCT_MALE},    {0x0100, iSTACKER_DESTRUCT_DCT_FEMALE},
      {0x0200, iSTACKER_DESTRUCT_DCT_CHILD},   {0x0001, iSTACKER_DESTRUCT_TONEEXTRACTION},
      {0xC036, iSTACKER_WARPSELECTOR_DEACTIVATE},
  };
  for (const Step& st : teardown) {
    // The bits of a step list the streams that depend on its stage, so the message goes out when
    // none of them is requested. For mask 0x0002 the LDA stage (0x8002) is kept while the FMMI
    // stage (0x8000) is told to go. The message is sent whether or not the stage was built, so the
    // receiver must answer 0 in both cases.
    if (!none(st.bits)) continue;
    if (SendUp(b, st.message, info, second) != 0) return 0;
    if (st.message == iSTACKER_DESTRUCT_TONEEXTRACTION) f->toneInput = 0;
  }
  // Build what is needed; the first warp class asked for names the master
  // spectral subtraction unless the plain cepstra already did.
  uint32_t master = 0;
  auto send = [&](uint8_t message, TosArg a1, TosArg a2) { return SendUp(b, message, a1, a2) == 0; };
  if (!none(0x8036)) {
    if (!send(iSTACKER_CONSTRUCT_MELSPS, info, second) || !send(iSTACKER_CONSTRUCT_DCT, info, second)) return 0;
    master = f->masterSps[0];
  }
  // The steps run from the earlier stages to those that use their output. Mask 0x0002 builds the
  // combiner, CMS and LDA, but neither FMMI nor LR2SIL.
  const Step build[] = {{0x8016, iSTACKER_CONSTRUCT_COMBINER}, {0x8006, iSTACKER_CONSTRUCT_CMS},
                        {0x8002, iSTACKER_CONSTRUCT_LDA},      {0x8000, iSTACKER_CONSTRUCT_FMMI},
                        {0x0008, iSTACKER_CONSTRUCT_LR2SIL}};
  for (const Step& st : build)
    if (!none(st.bits) && !send(st.message, info, second)) return 0;
  struct Warp {
    uint16_t bit;
    uint8_t construct, setFactor;
  };
  const Warp warps[] = {{stream::kWarp1, iSTACKER_CONSTRUCT_DCT_NEUTRAL, iSTACKER_SETNEUTRALWARPFACTOR},
                        {stream::kWarp2, iSTACKER_CONSTRUCT_DCT_MALE, iSTACKER_SETMALEWARPFACTOR},
                        {stream::kWarp4, iSTACKER_CONSTRUCT_DCT_FEMALE, iSTACKER_SETFEMALEWARPFACTOR},
                        {stream::kWarp8, iSTACKER_CONSTRUCT_DCT_CHILD, iSTACKER_SETCHILDWARPFACTOR}};
  for (uint32_t w = 0; w < 4; ++w) {
    if (none(warps[w].bit)) continue;
    // The factor message carries the warp class index, 0 to 3, and follows the construct message
    // for the same class.
    if (!send(warps[w].construct, info, second) || !send(warps[w].setFactor, w, 0)) return 0;
    // The first nonzero number wins. With only the second and third classes requested, the second
    // supplies masterSps[2], and the third is consulted only if that is 0.
    if (master == 0) master = w < 3 ? f->masterSps[w + 1] : f->masterSpsChild;
  }
  if (!none(stream::kTone)) {
    if (!send(iSTACKER_CONSTRUCT_TONEEXTRACTION, info, second)) return 0;
    // Input 13 is the last of the block's 14 inputs, the one given the tone size in
    // kFrontInputSizes.
    f->toneInput = 13;
  }
  if (!none(0xC036) && !send(iSTACKER_WARPSELECTOR_ACTIVATE, info, second)) return 0;
  // With no master found but a language loaded, the MELSPS stage is still constructed and
  // masterSps[0] is named if it is set. During an unload info is already null, so nothing is built
  // again.
  if (master != 0) {
    if (!send(iSTACKER_SET_MASTER_SPS, master, 0)) return 0;
  } else if (f->info != nullptr) {
    if (!send(iSTACKER_CONSTRUCT_MELSPS, info, second)) return 0;
    if (f->masterSps[0] != 0 && !send(iSTACKER_SET_MASTER_SPS, f->masterSps[0], 0)) return 0;
  }
  // Readers are switched on last, after the stages that feed them have been requested
  // successfully.
  return ApplyStreams(b, true, mask);
}

// The size slot of each front-end input.
const uint8_t kFrontInputSizes[14] = {kSizeTrigger,  kSizeSpeechProb, kSizeCepstra, kSizeWarpByte, kSizeCombiner,
                                      kSizeCms,      kSizeLda,        kSizeFmmi,    kSizeLR2Sil,   kSizeCepstra,
                                      kSizeCepstra,  kSizeCepstra,    kSizeCepstra, kSizeTone};
// The size slot of each back-end input.
const uint8_t kBackInputSizes[6] = {kSizeLda, kSizeFmmi, kSizeSpeechProb, kSizeSpeechSil, kSizeTrigger, kSizeTone};

}  // namespace

TosBlock* ConstructStacker(TosArchitecture* arch, uint32_t number) {
  return tosBaseBlockConstruct(arch, number, 14, 1, ProcessStacker, InitStacker, ControlStacker,
                               sizeof(FrontRecord));
}

// Fixes the sizes that come from the profile; LDA and FMMI stay at 0 until a language is loaded.
int InitStacker(TosBlock* b) {
  FrontendStackerRecord* f = Front(b);
  StackerRecord* s = &f->stk;
  auto key = [b](uint16_t k, uint32_t def) { return _tosGetProfileU32(&b->sender, k, def); };
  for (uint32_t i = 0; i < 4; ++i) f->masterSps[i] = static_cast<uint8_t>(key(static_cast<uint16_t>(104 + i), 0));
  f->masterSpsChild = static_cast<uint8_t>(key(108, 0));
  s->sizes[kSizeLR2Sil] = 1;
  s->sizes[kSizeLda] = 0;
  s->sizes[kSizeFmmi] = 0;
  s->sizes[kSizeTone] = 2;
  s->sizes[kSizeSpeechProb] = 1;
  // Two bytes per value and one value more than the profile number: the default of 12 gives 26
  // bytes. The combiner's default of 42 gives 84.
  s->sizes[kSizeCepstra] = static_cast<uint16_t>(2 * (key(101, 12) + 1));
  s->sizes[kSizeCms] = static_cast<uint16_t>(key(103, 39));
  s->sizes[kSizeCombiner] = static_cast<uint16_t>(2 * key(102, 42));
  s->sizes[kSizeTrigger] = 1;
  s->sizes[kSizeWarpByte] = 1;
  s->sizes[kSizeSpeechSil] = 0;
  s->frameSize = 0;
  SetInputSizes(b, kFrontInputSizes, 14);
  return 0;
}

int ControlStacker(TosBlock* b, uint32_t message, TosArg arg1, TosArg arg2) {
  FrontendStackerRecord* f = Front(b);
  StackerRecord* s = &f->stk;
  switch (message) {
    case festk::kLoadLanguage: {
      const auto* info = reinterpret_cast<const FxInfo*>(arg1);
      if (info == nullptr) return 0;
      // The pointer is kept and passed along with later messages, so the information must stay
      // valid until the unload. Loading only records what is available; the stages are built by
      // kSetParam.
      f->info = info;
      f->second = arg2;
      f->ldaAvailable = info->ldaMatrix != nullptr;
      s->sizes[kSizeLda] = f->ldaAvailable ? info->ldaRows : 0;
      // FMMI works on LDA vectors, so it is offered only when the two dimensions agree.
      f->fmmiAvailable = info->fmmi != nullptr && info->ldaRows == info->fmmi->fmmiDim;
      s->sizes[kSizeFmmi] = f->fmmiAvailable ? info->ldaRows : 0;
      f->extraStreamFlags = info->extraStreamFlags;
      return 1;
    }
    case festk::kUnloadLanguage:
      f->info = nullptr;
      f->second = 0;
      f->ldaAvailable = f->fmmiAvailable = 0;
      s->sizes[kSizeLda] = s->sizes[kSizeFmmi] = 0;
      f->extraStreamFlags = 0;
      // The language fields are cleared first so that this call, with an empty mask, tears
      // everything down and does not rebuild from the old model.
      return FrontSetParam(b, 0);
    case festk::kSetParam: {
      uint16_t mask;
      return ReadMask(arg1, &mask) ? FrontSetParam(b, mask) : 0;
    }
    case festk::kGetParam:
      return GetMask(s, arg1);
    case festk::kNewUtterance:
      f->frameCounter = 0;
      return 1;
    case festk::kGetFrameCount:
      if (arg1 == 0) return 0;
      std::memcpy(reinterpret_cast<void*>(arg1), &f->frameCounter, sizeof f->frameCounter);
      return 1;
    case festk::kGetStreamCount:
      return GetStreamCount(s, arg1, arg2);
    case festk::kGetDescription:
      return Describe(b, true, arg1, arg2);
    case kTosMsgDestruct:
      tosBaseBlockDestruct(b);
      return 1;
    default:
      // The runtime applies generic messages itself after this call; doing
      // it here too would apply a disable twice and fail the second.
      return 0;
  }
}

int ProcessStacker(TosBlock* b, void** inputs, uint32_t count) {
  if (AllEmpty(inputs, count)) return 0;
  // Counted before the copy, so a frame dropped for lack of queue space still counts; a step with
  // no input does not.
  ++Front(b)->frameCounter;
  Stack(b, true, inputs, count);
  return 0;
}

TosBlock* ConstructBackendStacker(TosArchitecture* arch, uint32_t number) {
  return tosBaseBlockConstruct(arch, number, 6, 1, ProcessBackendStacker, InitBackendStacker,
                               ControlBackendStacker, sizeof(BackRecord));
}

// Clearing all sizes leaves LDA and FMMI at 0 until a model gives their dimensions.
int InitBackendStacker(TosBlock* b) {
  StackerRecord* s = Stk(b);
  std::memset(s->sizes, 0, sizeof s->sizes);
  s->sizes[kSizeSpeechSil] = 1;
  s->sizes[kSizeTone] = 2;
  s->sizes[kSizeSpeechProb] = 1;
  s->sizes[kSizeTrigger] = 1;
  s->frameSize = 0;
  SetInputSizes(b, kBackInputSizes, 6);
  return 0;
}

int ControlBackendStacker(TosBlock* b, uint32_t message, TosArg arg1, TosArg arg2) {
  StackerRecord* s = Stk(b);
  switch (message) {
    case bestk::kSetParam: {
      uint16_t mask;
      // Streams outside the back end's own set are refused before any reader is touched.
      if (!ReadMask(arg1, &mask) || (mask & ~kBackendStackerBits) != 0) return 0;
      return ApplyStreams(b, false, mask);
    }
    case bestk::kGetParam:
      return GetMask(s, arg1);
    case bestk::kLoadLanguage: {
      const auto* info = reinterpret_cast<const FxInfo*>(arg1);
      if (info == nullptr || info->ldaRows == 0) return 0;
      // The layout is redone only if a stream that is in use changed size. If LDA is selected and
      // goes from 39 to 40 rows, a 41-byte frame becomes 42 and the output queue is resized; if it
      // is not selected, only the recorded sizes change.
      bool reapply = false;
      if (s->sizes[kSizeLda] != info->ldaRows) {
        s->sizes[kSizeLda] = info->ldaRows;
        reapply |= (s->streamMask & stream::kLda) != 0;
      }
      uint16_t fmmi = info->fmmi != nullptr ? info->fmmi->fmmiDim : 0;
      if (s->sizes[kSizeFmmi] != fmmi) {
        s->sizes[kSizeFmmi] = fmmi;
        reapply |= (s->streamMask & stream::kFmmi) != 0;
      }
      // The LDA and FMMI blocks' outputs follow the model; so do the inputs
      // that read them.
      b->inputs[0].elementSize = s->sizes[kSizeLda];
      b->inputs[1].elementSize = s->sizes[kSizeFmmi];
      return reapply ? ApplyStreams(b, false, s->streamMask) : 1;
    }
    case bestk::kUnloadLanguage:
      // Sizes and mask are kept, so loading a model with the same dimensions again needs no new
      // layout.
      return 1;
    case bestk::kGetStreamCount:
      return GetStreamCount(s, arg1, arg2);
    case bestk::kGetDescription:
      return Describe(b, false, arg1, arg2);
    case kTosMsgDestruct:
      tosBaseBlockDestruct(b);
      return 1;
    default:
      // The runtime applies generic messages itself after this call; doing
      // it here too would apply a disable twice and fail the second.
      return 0;
  }
}

int ProcessBackendStacker(TosBlock* b, void** inputs, uint32_t count) {
  if (AllEmpty(inputs, count)) return 0;
  Stack(b, false, inputs, count);
  return 0;
}

}  // namespace orvex
