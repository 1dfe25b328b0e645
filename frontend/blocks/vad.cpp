// VAD block: follows the distribution of the enhanced frame energy (Q25)
// with a histogram of the last 40 frames, tracks the noise level and the
// speech-to-noise spread, and outputs each frame an energy threshold for the
// trigger. With automatic gain control on it also steers the microphone
// gain through the host, moving the speech level towards a target.
#include <cstring>

#include "frontend/blocks/fx_blocks.h"
#include "frontend/fx_session.h"
#include "platform/stream/byte_order.h"

namespace orvex {

namespace {

using namespace fxvad;

constexpr uint32_t kBins = 150;
constexpr int32_t kFirstCentre = 352321536;  // 10.5 nepers
constexpr int64_t kCentreSpan = 687865856;   // 20.5 nepers over 149 steps
constexpr uint32_t kEnergyRing = 20;
constexpr uint32_t kBinRing = 40;
constexpr int32_t kOne = 0x2000000;  // 1.0 in Q25
// S32 holds 32 times the spread, which is why the code divides it by 32 before adding it to a Q25
// energy. This floor is therefore a spread of about 0.46 nepers.
constexpr int32_t kMinSpread = 0x1D70A3D7;
constexpr uint32_t kRequestTimeout = 50;
constexpr uint32_t kEventChangeMike = 11;
constexpr uint32_t kEventGainLimit = 12;

// The base has to stay the first member: Self casts a TosBlock pointer straight to this type, and
// Restore copies whatever follows the base.
struct VadBlock {
  TosBlock base;
  // Profile.
  int32_t target;
  int16_t holdFrames, period, loudFrames, startFrames;
  int32_t speechStart;
  int32_t agcFactor;
  // Session state.
  int32_t SL, loudTh, TH, S32, NL, SP;
  int32_t energies[kEnergyRing];
  uint32_t energyPos;
  uint8_t initialised;
  int16_t loudCount, hold, startSkip, periodCount;
  uint16_t hist[kBins];
  uint16_t counted;
  int16_t bins[kBinRing];
  uint16_t binPos;
  // Gain control.
  uint16_t agcOn, vadOption;
  uint32_t deviation;
  // A gain of 0 means that a request is under way; gainBefore then holds the value to return to if
  // no answer comes. A lockedGain of 0 means that no gain has been locked yet.
  uint32_t gain, gainBefore, lockedGain;
  uint8_t pending;
  uint32_t timeout;
  uint32_t updates, updatesPrev;
  uint32_t frameCounter;
};

VadBlock* Self(TosBlock* b) { return reinterpret_cast<VadBlock*>(b); }

// Adding 74, about half of 149, rounds to the nearest value. Bin 7 gives about 11.46 nepers and
// bin 149 exactly 31.0.
int32_t Centre(uint32_t bin) { return static_cast<int32_t>(kFirstCentre + (int64_t{bin} * kCentreSpan + 74) / 149); }

// The shift by 16 leaves 512 units per neper, and 59542 / 2^22 turns those into bins, with
// 0x200000 rounding to nearest. For 11.5 nepers, d >> 16 is 512 and the result is bin 7. Energies
// below the first centre go to bin 0.
uint32_t BinOf(int32_t e) {
  const int64_t d = int64_t{e} - kFirstCentre;
  if (d < 0) return 0;
  if (d > 0x25400000) return kBins - 1;
  const int64_t b = (((d >> 16) * 59542) + 0x200000) >> 22;
  return b > kBins - 1 ? kBins - 1 : static_cast<uint32_t>(b);
}

// Clearing initialised makes ProcessFrame seed the levels and empty the histogram on the next
// frame. The gain in force and the AGC switch survive a reset; only the locked gain is dropped.
void VadReset(VadBlock* v) {
  v->initialised = 0;
  v->startSkip = v->startFrames;
  // So high an energy reads as speech in ProcessFrame, so the spread rests until real energies
  // have filled the ring.
  for (int32_t& e : v->energies) e = 0x7FFFFFFF;
  v->energyPos = 0;
  v->lockedGain = 0;
  v->binPos = 0;
}

int InitVad(TosBlock* b) {
  VadBlock* v = Self(b);
  const TosSender* s = &b->sender;
  v->target = Clamp32(int64_t{static_cast<int32_t>(_tosGetProfileU32(s, 1, 875770675))} - 61809548);
  v->holdFrames = static_cast<int16_t>(_tosGetProfileU32(s, 2, 40));
  v->period = static_cast<int16_t>(_tosGetProfileU32(s, 3, 50));
  v->loudFrames = static_cast<int16_t>(_tosGetProfileU32(s, 4, 10));
  v->speechStart = static_cast<int32_t>(_tosGetProfileU32(s, 5, 0x1E000000));
  v->startFrames = static_cast<int16_t>(_tosGetProfileU32(s, 6, 2));
  v->agcFactor = static_cast<int32_t>(_tosGetProfileU32(s, 7, 6));
  v->agcOn = 0;
  v->vadOption = 1;
  v->deviation = 13107;
  v->gain = 32768;
  b->inputs[0].elementSize = 4;
  b->outputs[0].elementSize = 4;
  VadReset(v);
  return 0;
}

// Asks the host for gain g; 0 while a request is pending or when one is sent.
uint32_t MikeCtrlExternal(VadBlock* v, uint32_t g) {
  if (v->pending != 0) return 0;
  // No message goes out for a gain of 0 or for the one already in force.
  if (g == 0 || g == v->gain) return v->gain;
  // The request is fully recorded before the message is sent and nothing is written afterwards, so
  // an answer that arrives during the call is not overwritten.
  v->pending = 1;
  v->timeout = kRequestTimeout;
  v->gainBefore = v->gain;
  v->gain = 0;
  (void)_tosControl(&v->base.sender, kEventChangeMike, g, v->frameCounter);
  return 0;
}

// Runs after ProcessFrame on each frame with AGC on, but acts only when the speech level has just
// been updated and no request is open. It turns the distance from the target into a new gain,
// limits it, and may lock it.
void Agc(VadBlock* v) {
  // A request the host never answered is dropped; the host kept the gain it
  // had, so that gain is in force again and the control goes on from it.
  if (v->pending != 0 && --v->timeout == 0) {
    v->pending = 0;
    v->updates = 0;
    v->gain = v->gainBefore;
  }
  const uint32_t needed = v->lockedGain == 0 ? 1 : 2;
  const bool fresh = v->updates >= needed && v->updates != v->updatesPrev;
  // Noted on every call, even while a request is pending, so a level update made during the wait
  // does not set off a correction later.
  v->updatesPrev = v->updates;
  if (!fresh || v->pending != 0 || v->gain == 0) return;
  const uint32_t g = v->gain;
  // With AGC on, SL is relative to noise plus spread, so both are added back to get the absolute
  // speech level before the target is subtracted.
  const int64_t x = int64_t{v->NL} + v->SL - v->target + v->S32 / 32;
  int64_t next = g;
  // The unsigned comparison tests both sides at once: an error within 0.2 nepers either way leaves
  // the gain alone.
  if (static_cast<uint64_t>(x + 0x666667) >= 0xCCCCCF) {
    // The correction is proportional to the error. One neper too loud gives x >> 17 = 256; with
    // factor 6 a gain of 32768 becomes 32768 - 1536 = 31232.
    next = ((32768 - int64_t{v->agcFactor} * (x >> 17)) * (g >> 1)) >> 14;
    if (next < 0) next = 0;
    if (next > 0xFFFF) next = 0xFFFF;
    // Once locked, the gain may only move within the deviation: a lock at 32768 with 13107 allows
    // 19661 to 45875.
    if (v->lockedGain != 0) {
      const int64_t lo = int64_t{v->lockedGain} - v->deviation, hi = int64_t{v->lockedGain} + v->deviation;
      next = next < lo ? lo : next > hi ? hi : next;
    }
  }
  if (v->lockedGain == 0) {
    // A gain that stays within 0.5 % for more than ten updates is locked.
    const int64_t diff = next > g ? next - g : g - next;
    if (diff * 1000 > int64_t{g} * 5) {
      v->updates = 0;
    } else if (v->updates > 10) {
      v->lockedGain = static_cast<uint32_t>(next);
      const int64_t level = int64_t{v->NL} + v->SL + v->S32 / 32;
      // The host is told when the gain locks at an extreme while the level is still far off: at
      // the ceiling and more than 2.76 nepers too quiet, or below 6555 and more than 1.38 nepers
      // too loud.
      if ((next == 0xFFFF && level < int64_t{v->target} - 92714322) || (next < 6555 && level > int64_t{v->target} + 46357161))
        (void)_tosControl(&v->base.sender, kEventGainLimit, static_cast<TosArg>(next), v->frameCounter);
    }
  }
  (void)MikeCtrlExternal(v, static_cast<uint32_t>(next));
}

// Updates all the levels from one energy and returns the trigger threshold. The order matters: the
// histogram feeds the noise level, the noise level feeds the spread, both give the threshold, and
// the speech level is measured against that.
int32_t ProcessFrame(VadBlock* v, int32_t e) {
  ++v->frameCounter;
  if (v->initialised == 0) {
    v->S32 = 0x40000000;
    v->NL = e;
    v->updates = 0;
    // With AGC on the speech level is kept relative to noise plus spread, otherwise it is
    // absolute. The kOne added here is the starting spread, so both forms describe the same level.
    v->SL = v->agcOn != 0 ? v->speechStart : Clamp32(int64_t{v->speechStart} + kOne + e);
    v->loudTh = Clamp32(int64_t{e} + 88962864);
    v->TH = Clamp32(int64_t{e} + 0x3000000);
    v->SP = -2013265920;
    v->initialised = 1;
    std::memset(v->hist, 0, sizeof v->hist);
    v->counted = 0;
  }
  if (v->startSkip > 0) {
    // Each skipped frame seeds the levels afresh from its own energy. With the default of 2, the
    // third frame gives the seed that stays.
    v->initialised = 0;
    --v->startSkip;
    return v->TH;
  }
  // Histogram of the last 40 frames; the percentiles hold 15 % of them.
  uint32_t q;
  if (v->counted < kBinRing) {
    ++v->counted;
    // Rounds 15 % of the frames so far up to a whole count: 1 frame gives 1, 7 give 2 and 40 give
    // 6, which joins the fixed value used once the ring is full.
    q = (uint32_t{v->counted} * 1228 + 8191) >> 13;
  } else {
    q = 6;
    // The oldest frame has to leave the histogram before its ring slot is overwritten below.
    --v->hist[v->bins[v->binPos]];
  }
  const uint32_t bin = BinOf(e);
  ++v->hist[bin];
  v->bins[v->binPos] = static_cast<int16_t>(bin);
  v->binPos = static_cast<uint16_t>((v->binPos + 1) % kBinRing);
  uint32_t low = 0, high = kBins - 1, sum = 0;
  for (low = 0; low < kBins - 1 && (sum += v->hist[low]) < q; ++low) {
  }
  sum = 0;
  for (high = kBins - 1; high > 0 && (sum += v->hist[high]) < q; --high) {
  }
  // Noise level.
  const int64_t d = (int64_t{Centre(low)} - v->NL) >> 16;
  // d has 512 units per neper. The noise level falls by 5 % of the distance but rises by 1 %, and
  // a rise is capped at the step for half a neper, so speech hardly lifts it.
  v->NL = Clamp32(v->NL + (d > 256 ? 0x29000 : d > 0 ? d * 656 : d * 3276));
  // Spread, unless the energy of 20 frames ago was speech.
  const int32_t old = v->energies[v->energyPos];
  v->energies[v->energyPos] = e;
  v->energyPos = (v->energyPos + 1) % kEnergyRing;
  // An old energy more than about half a neper above noise plus spread counts as speech and
  // freezes the spread.
  if (int64_t{old} <= int64_t{v->NL} + v->S32 / 32 + 0xFFFFFF) {
    const int64_t x = int64_t{Centre(high)} - v->NL - v->S32 / 32;
    // The spread rises by 2 % of the difference, capped at the step for 0.1 nepers, and falls by
    // 20 %.
    const int64_t step = x >= 0x333334 ? 0x20BDF4 : x > 0 ? ((x * 32) >> 16) * 1310 : ((x * 32) >> 16) * 13108;
    v->S32 = Clamp32(v->S32 + step);
  }
  int32_t offset;
  if (v->S32 <= kMinSpread - 1) {
    v->S32 = kMinSpread;
    offset = 0x1614000;
  } else {
    // This puts the threshold 1.5 spreads above the noise: a spread of 1.0 gives 16384 * 3072, or
    // 1.5 nepers. The fixed offset above is the same formula at the minimum spread.
    offset = (v->S32 >> 16) * 3072;
  }
  v->TH = Clamp32(int64_t{v->NL} + offset);
  // Speech peak and level, which the gain control steers.
  const int64_t r = v->agcOn != 0 ? int64_t{v->NL} + v->S32 / 32 : 0;
  // The peak sinks each frame by 1 % of the height of the speech level above the threshold, and
  // jumps up at once when the upper percentile exceeds it.
  v->SP = Clamp32(v->SP + ((int64_t{v->SL} - v->TH + r) >> 16) * -656);
  if (int64_t{Centre(high)} - r > v->SP) v->SP = Clamp32(int64_t{Centre(high)} - r);
  v->loudTh = Clamp32(int64_t{v->TH} + 38631216);
  if (v->loudTh < -1000000000) v->loudTh = -1000000000;
  v->loudCount = e > v->loudTh ? static_cast<int16_t>(v->loudCount + 1) : 0;
  if (v->loudCount > v->loudFrames) {
    // A new stretch of speech starts its peak at the threshold, so that an older peak does not
    // count towards it.
    if (v->hold == 0) v->SP = Clamp32(int64_t{v->TH} - r);
    v->hold = v->holdFrames;
  }
  if (v->hold > 0) {
    --v->hold;
    ++v->periodCount;
    // The level is updated when a period is full, when the hold runs out, or early if the peak is
    // more than one neper above it.
    if (v->periodCount >= v->period || v->hold == 0 || int64_t{v->SP} > int64_t{v->SL} + kOne) {
      const int64_t m = (int64_t{v->SP} - v->SL) >> 16;
      // Moves 30 % of the way up but 5 % down. A peak 2 nepers higher gives m = 1024 and raises
      // the level by about 0.6 nepers.
      v->SL = Clamp32(v->SL + m * (m < 1 ? 3276 : 19660));
      v->periodCount = 0;
      ++v->updates;
    }
  } else {
    v->periodCount = 0;
  }
  return v->TH;
}

int ProcessVad(TosBlock* b, void** in, uint32_t) {
  VadBlock* v = Self(b);
  if (in[0] == nullptr) return 0;
  // Without a free output element the frame is left out of the statistics too.
  auto* out = static_cast<int32_t*>(qEnQueueOne(b->outputs[0].queue));
  if (out == nullptr) return 0;
  int32_t e;
  std::memcpy(&e, in[0], 4);
  *out = ProcessFrame(v, e);
  if (v->agcOn != 0) Agc(v);
  return 0;
}

// ---- Session record ----

void PutI32(uint8_t*& p, int32_t v) {
  vx_PutU32LE(p, static_cast<uint32_t>(v));
  p += 4;
}
void PutI16(uint8_t*& p, int32_t v) {
  vx_PutU16LE(p, static_cast<uint16_t>(v));
  p += 2;
}
int32_t GetI32(const uint8_t*& p) {
  int32_t v = static_cast<int32_t>(vx_GetU32LE(p));
  p += 4;
  return v;
}
int16_t GetI16(const uint8_t*& p) {
  int16_t v = static_cast<int16_t>(vx_GetU16LE(p));
  p += 2;
  return v;
}

// The body is 502 bytes, in the order Restore reads it. Gain control is not part of it, so a
// restored block keeps its own gain and AGC settings.
int Archive(VadBlock* v, FxSessionCursor* c) {
  if (c == nullptr) return 0;
  uint8_t* p = nullptr;
  if (!WriteFxSessionBlockHeader(&v->base, kFxSessionTagVad, kFxSessionVersionVad, kSessionBytes, c, &p)) return 0;
  if (p == nullptr) return 1;
  for (int32_t x : {v->SL, v->loudTh, v->TH, v->S32, v->NL, v->SP}) PutI32(p, x);
  for (int32_t x : v->energies) PutI32(p, x);
  PutI32(p, static_cast<int32_t>(v->energyPos));
  *p++ = v->initialised;
  *p++ = 0;
  for (int32_t x : {v->loudCount, v->hold, v->startSkip, v->periodCount}) PutI16(p, x);
  for (uint16_t x : v->hist) PutI16(p, x);
  PutI16(p, v->counted);
  for (int16_t x : v->bins) PutI16(p, x);
  PutI16(p, v->binPos);
  return 1;
}

// A record whose positions, counts or bins lie outside their rings is a
// data error: the state stays as it was.
int Restore(VadBlock* v, FxSessionCursor* c) {
  if (c == nullptr || c->buffer == nullptr) {
    if (c != nullptr) {
      uint8_t* unused = nullptr;
      (void)WriteFxSessionBlockHeader(&v->base, kFxSessionTagVad, kFxSessionVersionVad, kSessionBytes, c, &unused);
    }
    VadReset(v);
    return 1;
  }
  const uint8_t* p = nullptr;
  if (!CheckFxSessionBlockHeader(&v->base, kFxSessionTagVad, kFxSessionVersionVad, kSessionBytes, c, &p)) return 0;
  // Reading into a copy is what lets a bad record be refused halfway through without touching the
  // live block.
  VadBlock r = *v;
  for (int32_t* x : {&r.SL, &r.loudTh, &r.TH, &r.S32, &r.NL, &r.SP}) *x = GetI32(p);
  for (int32_t& x : r.energies) x = GetI32(p);
  const uint32_t energyPos = static_cast<uint32_t>(GetI32(p));
  r.initialised = *p++;
  ++p;
  for (int16_t* x : {&r.loudCount, &r.hold, &r.startSkip, &r.periodCount}) *x = GetI16(p);
  for (uint16_t& x : r.hist) x = static_cast<uint16_t>(GetI16(p));
  r.counted = static_cast<uint16_t>(GetI16(p));
  bool ok = energyPos < kEnergyRing && r.counted <= kBinRing;
  for (int16_t& x : r.bins) {
    x = GetI16(p);
    // A bin outside the histogram would make ProcessFrame write outside the array when that frame
    // leaves the ring.
    ok = ok && x >= 0 && x < static_cast<int16_t>(kBins);
  }
  r.binPos = static_cast<uint16_t>(GetI16(p));
  ok = ok && r.binPos < kBinRing;
  if (!ok) {
    _tosErrorLog(&v->base.sender, err_GenerateErrorData("").code & 0xFFFFu);
    return 0;
  }
  r.energyPos = energyPos;
  // Only the part behind the base is copied, so the block's own queues and sender stay as they
  // are.
  std::memcpy(reinterpret_cast<uint8_t*>(v) + sizeof(TosBlock), reinterpret_cast<const uint8_t*>(&r) + sizeof(TosBlock),
              sizeof(VadBlock) - sizeof(TosBlock));
  return 1;
}

int ControlVad(TosBlock* b, uint32_t message, TosArg arg1, TosArg) {
  VadBlock* v = Self(b);
  switch (message) {
    case kMsgMikeSet:
      v->pending = 0;
      v->gain = static_cast<uint32_t>(arg1);
      return 1;
    case kMsgSetParam: {
      // The front end sends a record of two 16-bit words: AGC, VadOption.
      if (arg1 == 0) return 0;
      const uint16_t* rec = reinterpret_cast<const uint16_t*>(arg1);
      const uint16_t agc = rec[0], option = rec[1];
      const int64_t relative = int64_t{v->NL} + v->S32 / 32;
      // SL changes between absolute and relative form so that the level it stands for stays the
      // same. With noise at 14 and a spread of 1, an absolute 30 becomes 15, and switching AGC off
      // adds the 15 back.
      if (agc != 0 && v->agcOn == 0) v->SL = Clamp32(v->SL - relative), v->lockedGain = 0;
      if (agc == 0 && v->agcOn != 0) v->SL = Clamp32(v->SL + relative), v->lockedGain = 0;
      if (option != v->vadOption) v->deviation = option != 0 ? 13107 : 7864, v->lockedGain = 0;
      v->agcOn = agc;
      v->vadOption = option;
      return 1;
    }
    case kMsgGetParam:
      if (arg1 == 0) return 0;
      reinterpret_cast<uint16_t*>(arg1)[0] = v->agcOn;
      reinterpret_cast<uint16_t*>(arg1)[1] = v->vadOption;
      return 1;
    case kMsgRestore:
      return Restore(v, reinterpret_cast<FxSessionCursor*>(arg1));
    case kMsgArchive:
      return Archive(v, reinterpret_cast<FxSessionCursor*>(arg1));
    case kMsgNewUtterance:
      v->frameCounter = 0;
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

TosBlock* ConstructVadFix(TosArchitecture* arch, uint32_t number) {
  return tosBaseBlockConstruct(arch, number, 1, 1, ProcessVad, InitVad, ControlVad, sizeof(VadBlock));
}

}  // namespace orvex
