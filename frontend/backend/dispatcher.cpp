/*
 * Turns a table of streams into a copy plan once, then applies that plan to each frame.
 * SetInputFeatures computes the routes, the offsets of the source bytes, the derive flags and the
 * input's element size, and ProcessFeatureDisp relies on them without checking again. The table
 * must therefore describe the frames exactly. InitFeatureDisp sets the output sizes, and a stream
 * is routed only if it matches the element size of its output's queue.
 */
#include "frontend/backend/dispatcher.h"

#include <cstring>

#include "frontend/backend/bfx_arch.h"
#include "frontend/backend/block_util.h"
#include "frontend/backend/dct_switch.h"
#include "frontend/backend/stackers.h"

namespace orvex {

namespace {

constexpr uint32_t kNoRoute = 0xFFFFFFFFu;
constexpr uint32_t kOutSpeechProb = 6;
constexpr uint32_t kOutSpeechSil = 11;
constexpr uint32_t kOutTrigger = 12;

DispatcherRecord* Rec(TosBlock* b) { return reinterpret_cast<DispatcherRecord*>(b); }

// The numbers index the size table in InitFeatureDisp and must keep its order. A bit without an
// output yields kNoRoute; its bytes are not copied but still count towards the offsets.
uint32_t OutputOf(uint16_t bit) {
  switch (bit) {
    case stream::kCepstra: return 0;
    case stream::kWarp1: return 1;
    case stream::kWarp2: return 2;
    case stream::kWarp4: return 3;
    case stream::kWarp8: return 4;
    case stream::kWarpByte: return 5;
    case stream::kSpeechProb: return 6;
    case stream::kCombiner: return 7;
    case stream::kCms: return 8;
    case stream::kLda: return 9;
    case stream::kFmmi: return 10;
    case stream::kSpeechSil: return 11;
    case stream::kTrigger: return 12;
    case stream::kTone: return 13;
    default: return kNoRoute;
  }
}

void FreeRoutes(TosBlock* b) {
  DispatcherRecord* r = Rec(b);
  b->sender.arch->alloc->Free(r->routes);
  r->routes = nullptr;
  r->routeCount = 0;
}

// The old plan is dropped before the new table is read, so a table rejected while its records are
// walked leaves no routes and no derive flags. A null table with a nonzero count returns earlier
// and changes nothing.
int SetInputFeatures(TosBlock* b, const StreamRecord* records, uint32_t count) {
  DispatcherRecord* r = Rec(b);
  if (records == nullptr && count != 0) return 0;
  FreeRoutes(b);
  r->deriveSpeechSil = r->deriveTrigger = r->deriveProbFromLR = r->deriveProbFromSpSil = 0;
  // One slot per record is enough, since a record adds at most one route; an empty table keeps
  // routes null.
  if (count != 0 && b->sender.arch->alloc->MallocArray(count, &r->routes)) {
    BlockOutOfMemory(b);
    return 0;
  }
  r->lrOffset = r->speechSilOffset = 0;
  uint32_t offset = 0;
  uint32_t present = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const StreamRecord& s = records[i];
    const uint32_t size = uint32_t{s.elementSize} * s.count;
    present |= s.bit;
    // The bytes the derived streams come from must be in the frame.
    if ((s.bit == stream::kLR2Sil || s.bit == stream::kSpeechSil) && size == 0) {
      FreeRoutes(b);
      return 0;
    }
    if (s.bit == stream::kLR2Sil) r->lrOffset = offset;
    if (s.bit == stream::kSpeechSil) r->speechSilOffset = offset;
    const uint32_t out = OutputOf(s.bit);
    if (out != kNoRoute) {
      // A stream must fill its queue's element exactly: the frame comes from
      // another component and is copied as it stands.
      if (size != b->outputs[out].queue->elementSize) {
        FreeRoutes(b);
        return 0;
      }
      r->routes[r->routeCount++] = DispatcherRoute{offset, size, out};
    }
    // Streams lie back to back in table order: sizes 26, 1 and 2 give offsets 0, 26 and 27, and a
    // frame of 29 bytes.
    offset += size;
  }
  // The total is narrowed to the 16-bit elementSize below.
  if (offset > 0xFFFF) {
    FreeRoutes(b);
    return 0;
  }
  const bool lr = (present & stream::kLR2Sil) != 0;
  const bool spSil = (present & stream::kSpeechSil) != 0;
  const bool prob = (present & stream::kSpeechProb) != 0;
  // Derivation only fills gaps, so a stream the frame carries is never written twice. For the
  // probability the speech/silence byte takes precedence over the likelihood-ratio byte, which
  // keeps the last two flags from both being set.
  r->deriveSpeechSil = lr && !spSil;
  r->deriveTrigger = lr && !(present & stream::kTrigger);
  r->deriveProbFromLR = lr && !prob && !spSil;
  r->deriveProbFromSpSil = spSil && !prob;
  b->inputs[0].elementSize = static_cast<uint16_t>(offset);

  using namespace bfxmsg;
  // The most processed stream present decides the level, so a frame with both kCms and kCepstra
  // reports iFEATDISP_CMSINPUT.
  uint32_t level = iFEATDISP_NOINPUT;
  if (present & stream::kFmmi)
    level = iFEATDISP_FMMIINPUT;
  else if (present & stream::kLda)
    level = iFEATDISP_LDAINPUT;
  else if (present & stream::kCms)
    level = iFEATDISP_CMSINPUT;
  else if (present & stream::kCombiner)
    level = iFEATDISP_COMBINERINPUT;
  else if (present & stream::kCepstra)
    level = iFEATDISP_DCTINPUT;
  else if (present & (stream::kWarp1 | stream::kWarp2 | stream::kWarp4 | stream::kWarp8))
    level = iFEATDISP_DCTGENDERINPUT;
  // With either byte present, speech/silence is routed or derived here, so the LR2SIL level is
  // told to stay disabled.
  const uint32_t lr2sil = (spSil || lr) ? iFEATDISP_DISABLELR2SIL : iFEATDISP_ENABLELR2SIL;
  const uint32_t hasProb = (prob || spSil || lr) ? iFEATDISP_HASSPEECHPROB : iFEATDISP_NOSPEECHPROB;
  // Here 0 from _tosControl counts as success, and the first failure keeps the remaining messages
  // from being sent.
  return _tosControl(&b->sender, level, 0, 0) == 0 && _tosControl(&b->sender, lr2sil, 0, 0) == 0 &&
         _tosControl(&b->sender, hasProb, 0, 0) == 0;
}

void PutByte(TosBlock* b, uint32_t output, uint8_t value) {
  if (auto* p = static_cast<uint8_t*>(BlockNewOutput(b, output))) *p = value;
}

}  // namespace

TosBlock* ConstructFeatureDispatcher(TosArchitecture* arch, uint32_t number) {
  return tosBaseBlockConstruct(arch, number, 1, kDispatcherOutputs, ProcessFeatureDisp, InitFeatureDisp,
                               ControlFeatureDisp, sizeof(DispatcherRecord));
}

int InitFeatureDisp(TosBlock* b) {
  const uint32_t n = _tosGetProfileU32(&b->sender, kDispatcherKeyDim, 0);
  // The combiner element, 6n + 6 bytes, is the largest and must fit 16 bits. For n = 13 it is 84
  // bytes, against 39 for the CMS output.
  if (6 * n + 6 > 0xFFFF) return 1;
  const uint16_t sizes[kDispatcherOutputs] = {
      static_cast<uint16_t>(2 * n), static_cast<uint16_t>(2 * n), static_cast<uint16_t>(2 * n),
      static_cast<uint16_t>(2 * n), static_cast<uint16_t>(2 * n), 1, 1, static_cast<uint16_t>(6 * n + 6),
      static_cast<uint16_t>(3 * n), 0, 0, 1, 1, 2};
  for (uint32_t j = 0; j < kDispatcherOutputs; ++j) b->outputs[j].elementSize = sizes[j];
  b->inputs[0].elementSize = 0;
  return 0;
}

int ControlFeatureDisp(TosBlock* b, uint32_t message, TosArg arg1, TosArg arg2) {
  switch (message) {
    case dispmsg::kSetInputFeatures:
      return SetInputFeatures(b, reinterpret_cast<const StreamRecord*>(arg1), static_cast<uint32_t>(arg2));
    case kTosMsgDestruct:
      // The routes belong to this block and are reached through its record, so they are freed
      // before the base is destructed.
      FreeRoutes(b);
      tosBaseBlockDestruct(b);
      return 1;
    default:
      // The runtime applies generic messages itself after this call; doing
      // it here too would apply a disable twice and fail the second.
      return 0;
  }
}

int ProcessFeatureDisp(TosBlock* b, void** inputs, uint32_t) {
  DispatcherRecord* r = Rec(b);
  const auto* frame = static_cast<const uint8_t*>(inputs[0]);
  if (frame == nullptr) return 0;
  TosArchitecture* arch = b->sender.arch;
  // The fatal flag is tested before each copy, and once more before the derived bytes, so output
  // stops as soon as it is raised.
  for (uint32_t i = 0; i < r->routeCount && !arch->fatal; ++i) {
    const DispatcherRoute& route = r->routes[i];
    if (void* p = BlockNewOutput(b, route.output)) std::memcpy(p, frame + route.offset, route.size);
  }
  if (arch->fatal) return 0;
  // Read only when a flag needs it, because lrOffset is 0 without such a stream and would point at
  // other data. The top bit is speech, the low seven the trigger value: 0x85 gives speech 1,
  // trigger 5 and probability 255.
  const uint8_t lr = r->deriveSpeechSil || r->deriveTrigger || r->deriveProbFromLR ? frame[r->lrOffset] : 0;
  if (r->deriveSpeechSil) PutByte(b, kOutSpeechSil, static_cast<uint8_t>(lr >> 7));
  if (r->deriveTrigger) PutByte(b, kOutTrigger, static_cast<uint8_t>(lr & 0x7F));
  if (r->deriveProbFromLR) PutByte(b, kOutSpeechProb, (lr & 0x80) ? 255 : 0);
  if (r->deriveProbFromSpSil) PutByte(b, kOutSpeechProb, frame[r->speechSilOffset] != 0 ? 255 : 0);
  return 0;
}

}  // namespace orvex
