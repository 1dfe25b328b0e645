// Speech trigger block: decides per frame whether speech has started and
// when it has ended, from the speech probability and enhanced energy of the
// master spectral subtraction, the VAD threshold, the median energy, the
// voicing purity of the raw samples, a spectral-entropy test with its own
// noise tracker and an optional speech gate from the audio's side
// information. It reports its decisions to the host as events and outputs
// the current silence length (units of 50 ms) each frame.
#include <cstring>

#include "frontend/blocks/fixed_point.h"
#include "frontend/blocks/fx_blocks.h"
#include "frontend/blocks/lpc_voicing.h"
#include "frontend/fx_session.h"

namespace orvex {

namespace {

using namespace fxtrigger;

constexpr uint32_t kMaxChannels = 64;
constexpr int32_t kDbStepQ25 = 77262;        // 0.01 dB
constexpr int32_t kMarginPerDb = 7726200;    // 1 dB
constexpr uint32_t kOne31 = 0x80000000u;     // 1.0 in Q31

// Spectral-entropy test with its own noise level.
struct Entropy {
  uint32_t channels;
  int32_t lnK, lnLnK, lnFloor;
  uint32_t startFrames;
  int32_t lnAlpha, ln1mAlpha;
  uint32_t frames;
  int32_t NL;
  uint32_t ring[3];
  uint32_t index;
};

int32_t LnOf(uint32_t n) { return lnNonNorm_lut(n, 0); }

void Entropy_ResetMedianBuffer(Entropy* e) {
  for (uint32_t& v : e->ring) v = kOne31;
  e->index = 0;
}

void Entropy_Reset(Entropy* e) {
  e->frames = 0;
  e->NL = 0;
  Entropy_ResetMedianBuffer(e);
}

bool Entropy_Init(Entropy* e, uint32_t channels, uint32_t floorFactor, uint32_t startFrames, uint32_t alphaPercent) {
  if (channels < 2 || channels > kMaxChannels || floorFactor == 0 || alphaPercent == 0 || alphaPercent >= 100)
    return false;
  e->channels = channels;
  e->lnK = LnOf(channels);
  e->lnLnK = lnNonNorm_lut(static_cast<uint32_t>(e->lnK), -25);
  e->lnFloor = LnOf(floorFactor);
  e->startFrames = startFrames;
  e->lnAlpha = LnOf(alphaPercent) - LnOf(100);
  e->ln1mAlpha = LnOf(100 - alphaPercent) - LnOf(100);
  Entropy_Reset(e);
  return true;
}

void Entropy_NoiseTracker(Entropy* e, int32_t energy, uint32_t prob) {
  const int32_t x = Clamp32(int64_t{energy} - e->lnK);
  ++e->frames;
  if (e->frames == 1) {
    e->NL = x;
  } else if (e->frames <= e->startFrames) {
    const uint32_t n = e->frames - 1;
    e->NL = Clamp32(int64_t{LogAdd(Clamp32(int64_t{LnOf(n)} + e->NL), x)} - LnOf(n + 1));
  } else if (prob < 155) {
    e->NL = LogAdd(Clamp32(int64_t{e->lnAlpha} + e->NL), Clamp32(int64_t{e->ln1mAlpha} + x));
  }
  e->index = (e->index + 1) % 3;
  e->ring[e->index] = kOne31;
}

uint32_t Median3U(const uint32_t* v) {
  uint32_t a = v[0], b = v[1], c = v[2];
  if (a > b) std::swap(a, b);
  if (b > c) std::swap(b, c);
  if (a > b) std::swap(a, b);
  return b;
}

// Normalised spectral entropy (Q31) of Q9 log energies v with the energy E.
uint32_t Entropy_GetNormSpecEntropy(Entropy* e, const int16_t* v, int32_t energy) {
  const int32_t floorLog = Clamp32(int64_t{e->lnFloor} + e->NL);
  const int32_t denom = LogAdd(energy, Clamp32(int64_t{e->lnK} + floorLog));
  uint64_t h = 0;
  for (uint32_t i = 0; i < e->channels; ++i) {
    const int32_t lp = Clamp32(int64_t{LogAdd(v[i] * 65536, floorLog)} - denom);
    if (lp >= 0) continue;
    int16_t ex = 0;
    const uint32_t m = exp_S7_25(Clamp32(int64_t{lp} - e->lnLnK), &ex);
    const int32_t s = 16 - ex;  // M x 2^(ex - 31) in Q15
    const uint64_t q = s >= 32 ? 0 : s >= 0 ? m >> s : uint64_t{m} << -s;
    h += q * static_cast<uint64_t>(-int64_t{lp} >> 9);  // Q15 x Q16
  }
  e->ring[e->index] = h > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(h);
  return Median3U(e->ring);
}

struct TriggerBlock {
  TosBlock base;
  // Profile.
  uint32_t rate, shift;
  int32_t energyRef, margin;
  uint32_t msHighRun, msReturn, msLeadingCap, msSpeechWindow, msGateRun, msVoicedRun;
  uint32_t purityAt100, purityAt0, purity2;
  uint32_t entropyThreshold;
  uint32_t skipWords;
  // Parameters.
  uint32_t speechDetection, tSilence, sensitivity, minSpeech, sideMode;
  int32_t absoluteThreshold;
  int64_t A;
  int32_t PT;
  uint8_t endDetection;
  // Frame limits.
  uint32_t highRun, returnLimit, leadingCap, speechWindow, gateRun, voicedRun, minSpeechFrames, tSilenceFrames;
  // State.
  uint32_t frameCounter, mode, state;
  uint8_t started, energyConfirmed, longEnough, voiced, gateSatisfied, frameInfoPresent;
  uint32_t leading, speech, highEnergy, curSil, prevSil, hold, reported, target, shortSil, aboveLow, gate,
      voicedCount;
  uint8_t peak;
  uint32_t run252, max252;
  int32_t maxMedian;
  LPCVoicing lpc;
  uint8_t lpcReady;
  Entropy entropy;
};

TriggerBlock* Self(TosBlock* b) { return reinterpret_cast<TriggerBlock*>(b); }

uint32_t Frames(const TriggerBlock* t, uint32_t ms) {
  return t->shift != 0 ? static_cast<uint32_t>(uint64_t{ms} * t->rate / 1000 / t->shift) : 0;
}

void UpdateFrameShiftDependentParams(TriggerBlock* t) {
  t->highRun = Frames(t, t->msHighRun);
  t->returnLimit = Frames(t, t->msReturn);
  t->leadingCap = Frames(t, t->msLeadingCap);
  t->speechWindow = Frames(t, t->msSpeechWindow);
  t->minSpeechFrames = Frames(t, t->minSpeech);
  t->gateRun = Frames(t, t->msGateRun);
  if (t->gateRun > t->minSpeechFrames) t->gateRun = t->minSpeechFrames;
  t->voicedRun = Frames(t, t->msVoicedRun);
  t->tSilenceFrames = Frames(t, t->tSilence);
}

void SetParams(TriggerBlock* t, const uint32_t* p) {
  t->speechDetection = p[0];
  t->tSilence = p[1];
  t->sensitivity = p[2];
  t->minSpeech = p[3];
  t->absoluteThreshold = static_cast<int32_t>(p[4]);
  t->sideMode = p[5];
  t->endDetection = t->tSilence != 0 ? 1 : 0;
  t->A = int64_t{t->energyRef} + int64_t{kDbStepQ25} * t->absoluteThreshold;
  t->PT = static_cast<int32_t>((100 * int64_t{t->purityAt0} -
                                int64_t{t->sensitivity} * (int64_t{t->purityAt0} - t->purityAt100)) / 100);
  UpdateFrameShiftDependentParams(t);
}

int InitTriggerLR(TosBlock* b) {
  TriggerBlock* t = Self(b);
  const TosSender* s = &b->sender;
  auto key = [&](uint16_t k, uint32_t def) { return _tosGetProfileU32(s, k, def); };
  t->rate = key(1, 11000);
  t->shift = key(2, 110);
  t->energyRef = static_cast<int32_t>(key(4, 0));
  t->msHighRun = key(9, 30);
  t->msReturn = key(10, 150);
  t->msSpeechWindow = key(11, 1000);
  t->margin = static_cast<int32_t>(key(15, 17)) * kMarginPerDb;
  t->skipWords = key(23, 20);
  t->msLeadingCap = key(24, 100);
  t->msGateRun = key(25, 60);
  t->msVoicedRun = key(29, 12);
  t->purityAt100 = key(34, 0);
  t->purityAt0 = key(35, 16);
  t->purity2 = key(36, 17);
  t->entropyThreshold = key(37, 0x6CCCCCCD);
  const uint32_t channels = key(30, 24);
  if (t->shift == 0 || 2 * t->shift > UINT16_MAX || t->rate < 1000 ||
      !Entropy_Init(&t->entropy, channels, key(31, 3), key(32, 8), key(33, 99)))
    return 1;
  LPCVoicingSettings v{t->rate,
                       static_cast<uint16_t>(key(26, 22)),
                       static_cast<uint16_t>(key(27, 115)),
                       static_cast<int32_t>(key(28, 6554)),
                       key(17, 6),
                       static_cast<const int16_t*>(_tosGetProfilePtr(s, 16, nullptr)),
                       key(18, 12)};
  if (LPCVoicing_Init(&t->lpc, v, b->sender.arch->alloc) != 0 || LPCVoicing_SetNewFrameShift(&t->lpc, t->shift) != 0) {
    LPCVoicing_Free(&t->lpc);
    FxBlockOutOfMemory(b);
    return 1;
  }
  t->lpcReady = 1;
  const uint32_t initial[6] = {0, 0, 50, 60, static_cast<uint32_t>(-6000), 0};
  SetParams(t, initial);
  const uint16_t sizes[kInputs] = {static_cast<uint16_t>(2 * t->shift), 4, 1, 4, 4, 2, 4,
                                   static_cast<uint16_t>(2 * channels), 2, 1};
  for (uint32_t i = 0; i < kInputs; ++i) b->inputs[i].elementSize = sizes[i];
  b->outputs[0].elementSize = 1;
  return 0;
}

// False when the runtime refused the event: the step ends.
bool Raise(TriggerBlock* t, uint32_t event, uint32_t arg) {
  return _tosControl(&t->base.sender, event, arg, t->frameCounter) == 0;
}

bool ReaderDisabled(const TosInputSlot& slot) {
  return slot.queue == nullptr || qReaderState(slot.queue, slot.reader) == TosReaderState::kDisabled;
}

int NewUtterance(TriggerBlock* t) {
  t->frameCounter = t->leading = t->speech = t->highEnergy = t->curSil = t->prevSil = t->hold = t->target = 0;
  t->shortSil = t->aboveLow = t->gate = t->state = t->voicedCount = 0;
  t->started = t->longEnough = t->energyConfirmed = 0;
  t->reported = 0;
  t->voiced = t->speechDetection == 0 ? 1 : 0;
  LPCVoicing_Reset(&t->lpc);
  Entropy_Reset(&t->entropy);
  bool ok;
  if (t->speechDetection != 0) {
    t->mode = 0;
    ok = Raise(t, kEventEnabled, 1);
  } else {
    t->mode = t->tSilence != 0 ? 1 : 2;
    ok = Raise(t, kEventEnabled, 0);
  }
  if (!ok) return 0;
  // The host enables the side-information readers only when the audio
  // carries that information.
  const bool speechProbOff = ReaderDisabled(t->base.inputs[kInSpeechProb]);
  if ((t->sideMode == 0) != speechProbOff) return 0;
  t->frameInfoPresent = ReaderDisabled(t->base.inputs[kInFrameInfo]) ? 0 : 1;
  t->gateSatisfied = t->sideMode == 0 ? 1 : 0;
  return 1;
}

void SilenceCounting(TriggerBlock* t, uint32_t m) {
  t->target = t->target + 1 > m ? t->target + 1 : m;
  ++t->curSil;
  if (t->curSil < t->target) {
    if (++t->shortSil >= 2) {
      t->curSil = t->target;
      t->hold = 0;
    }
  } else {
    t->shortSil = 0;
  }
}

void HoldRule(TriggerBlock* t, int32_t snr) {
  t->hold = 0;
  if (snr < 1500) {
    if (t->max252 < 4) {
      t->hold = 6;
      t->prevSil += t->curSil;
    } else {
      t->prevSil = t->curSil;
    }
  } else if (t->max252 < 4) {
    t->prevSil = t->aboveLow + t->prevSil + t->curSil;
  } else if (t->max252 <= 8) {
    t->hold = 8;
  } else {
    t->prevSil = t->curSil;
  }
}

void VoicingTest(TriggerBlock* t, const int16_t* spectrum, int32_t energy) {
  const int32_t purity = LPCVoicing_GetPurity(&t->lpc);
  const uint32_t entropy = Entropy_GetNormSpecEntropy(&t->entropy, spectrum, energy);
  const bool voiced = !(purity < t->PT || (purity < static_cast<int32_t>(t->purity2) && entropy > t->entropyThreshold));
  t->voicedCount = voiced ? t->voicedCount + 1 : 0;
  if (t->voicedCount >= t->voicedRun) t->voiced = 1;
}

void StartSilence(TriggerBlock* t, uint32_t m) {
  t->target = 1;
  if (m > 1) {
    t->target = m;
    t->shortSil = 1;
  } else {
    t->shortSil = 0;
  }
}

// A silent frame's counting, with a running hold keeping the reported silence.
void SilentFrame(TriggerBlock* t, uint32_t m, bool report) {
  SilenceCounting(t, m);
  if (t->hold > 0) {
    --t->hold;
  } else if (report) {
    t->reported = t->curSil;
  }
}

template <class T>
T Read(void* p) {
  T v{};
  if (p != nullptr) std::memcpy(&v, p, sizeof v);
  return v;
}

int ProcessTriggerLR(TosBlock* b, void** in, uint32_t) {
  TriggerBlock* t = Self(b);
  if (in[kInPcm] == nullptr) return 0;
  auto* out = static_cast<uint8_t*>(qEnQueueOne(b->outputs[0].queue));
  const int32_t vadTh = Read<int32_t>(in[kInVadThreshold]);
  const uint8_t prob = Read<uint8_t>(in[kInProbability]);
  const int32_t E = Read<int32_t>(in[kInEnergy]);
  const int32_t med = Read<int32_t>(in[kInMedian]);
  const int16_t snr = Read<int16_t>(in[kInSnr]);
  const uint32_t mark = Read<uint32_t>(in[kInNoiseReset]);
  const auto* spectrum = static_cast<const int16_t*>(in[kInSpectrum]);
  int16_t zeros[kMaxChannels] = {};
  if (spectrum == nullptr) spectrum = zeros;
  const uint16_t speechProb = Read<uint16_t>(in[kInSpeechProb]);
  const uint8_t frameInfo = Read<uint8_t>(in[kInFrameInfo]);

  // 1. Frame count; the raw samples are analysed while detecting the start.
  ++t->frameCounter;
  if (t->mode == 0) {
    if (LPCVoicing_AddSignal(&t->lpc, static_cast<const int16_t*>(in[kInPcm])) != 0) return 0;
    Entropy_NoiseTracker(&t->entropy, E, prob);
  }
  // 2. The speech gate from the side information; 2 forces speech.
  uint32_t g = 1;
  if (t->sideMode == 1) g = speechProb != 0 ? 1 : 0;
  if (t->sideMode == 2) {
    const int8_t v = static_cast<int8_t>(speechProb & 0xFF);
    g = v > 0 ? 2 : v == 0 ? 1 : 0;
  }
  // 3. Thresholds.
  int64_t T = int64_t{vadTh} + t->margin;
  uint32_t lo, hi;
  if (t->frameInfoPresent != 0 && (frameInfo & 1) != 0) {
    if (snr >= 1501) T += 61809600, lo = 102, hi = 154;
    else if (snr >= 1001) T += 30904800, lo = 102, hi = 154;
    else lo = 179, hi = 230;
  } else if (snr <= 1000) {
    lo = 179, hi = 230;
  } else {
    lo = 102, hi = 154;
  }
  if (T < t->A) T = t->A;
  const bool loud = E >= T;
  const uint32_t m = mark < 83 ? mark : 83;
  // 4. Gate counting.
  if (t->sideMode != 0) {
    if (t->state == 1 || t->state == 3) {
      t->gate = g != 0 ? t->gate + 1 : 0;
      if (t->gate >= t->gateRun) t->gateSatisfied = 1;
    } else {
      t->gateSatisfied = 0;
    }
  }
  // 5. States.
  const bool speechLike = (g != 0 && prob > hi) || g == 2;
  const bool still = (g != 0 && prob > lo) || g == 2;
  auto updateMax = [&] {
    if (med > t->maxMedian) t->maxMedian = med;
  };
  auto startTest = [&] {
    if (t->energyConfirmed == 0 || t->voiced == 0 || t->gateSatisfied == 0) return true;
    t->state = 3;
    t->started = 1;
    t->reported = 0;
    return t->mode != 1 || Raise(t, kEventSpeechAgain, 0);
  };
  switch (t->state) {
    case 0:
      if (speechLike) {
        t->peak = prob;
        t->run252 = t->max252 = prob > 251 ? 1 : 0;
        t->state = 1;
        t->speech = 1;
        t->aboveLow = 1;
        t->longEnough = t->energyConfirmed = 0;
        t->prevSil = t->curSil;
        t->maxMedian = med;
        t->shortSil = 0;
        t->highEnergy = loud ? 1 : 0;
        t->curSil = t->target = t->hold = 0;
        if (t->mode == 0) {
          if (t->leading > t->leadingCap) t->leading = t->leadingCap;
          if (!Raise(t, kEventMaybeSpeech, t->leading)) return 0;
          LPCVoicing_ResetMedianBuffer(&t->lpc);
          Entropy_ResetMedianBuffer(&t->entropy);
          if (loud) {
            (void)LPCVoicing_GetPurity(&t->lpc);
            (void)Entropy_GetNormSpecEntropy(&t->entropy, spectrum, E);
          }
          t->voiced = 0;
          t->voicedCount = 0;
        }
      } else {
        if (t->started != 0) SilentFrame(t, m, true);
        if (t->mode == 0) ++t->leading;
      }
      break;
    case 1:
      t->run252 = prob >= 252 ? t->run252 + 1 : 0;
      if (t->run252 > t->max252) t->max252 = t->run252;
      updateMax();
      if (still) {
        if (prob > t->peak) t->peak = prob;
        ++t->aboveLow;
        t->highEnergy = loud ? t->highEnergy + 1 : 0;
        ++t->speech;
        if (t->highEnergy >= t->highRun) t->energyConfirmed = 1;
        if (loud && t->voiced == 0) VoicingTest(t, spectrum, E);
        if (t->speech >= t->minSpeechFrames && t->peak >= 244 && t->maxMedian >= T) t->longEnough = 1;
        if (t->speech < t->speechWindow) {
          if (t->longEnough != 0 && !startTest()) return 0;
        } else if (t->longEnough != 0) {
          t->maxMedian = med;
          t->speech = t->minSpeechFrames;
          if (!startTest()) return 0;
        }
      } else {
        t->curSil = 1;
        t->state = 2;
        t->leading = 1;
        StartSilence(t, m);
      }
      break;
    case 2:
      updateMax();
      if (speechLike) {
        if (t->started != 0) HoldRule(t, snr);
        t->peak = prob;
        t->energyConfirmed = 0;
        t->curSil = 0;
        t->aboveLow = 1;
        t->highEnergy = loud ? 1 : 0;
        t->state = 1;
        t->target = 0;
        t->speech = 1;
        t->max252 = 0;
        t->longEnough = 0;
        if (loud && t->voiced == 0) VoicingTest(t, spectrum, E);
      } else {
        SilenceCounting(t, m);
        ++t->leading;
        if (t->curSil > t->returnLimit) {
          if (t->started != 0) {
            HoldRule(t, snr);
            t->curSil = t->prevSil;
            if (t->hold == 0) t->reported = t->curSil;
            if (t->curSil > t->target) t->target = t->curSil;
          }
          t->state = 0;
          if (t->mode == 0 && !Raise(t, kEventNoSpeech, t->frameCounter)) return 0;
        }
      }
      break;
    case 3:
      if (!still) {
        t->curSil = 1;
        t->state = 4;
        t->reported = 1;
        StartSilence(t, m);
      } else {
        ++t->speech;
        updateMax();
        if (t->speech >= t->speechWindow) {
          t->maxMedian = med;
          t->speech = 0;
        }
      }
      break;
    default:  // 4
      if (!speechLike) {
        SilenceCounting(t, m);
        t->reported = t->curSil;
        if (t->curSil > t->returnLimit) {
          t->hold = 0;
          t->state = 0;
          if (t->mode == 1 && !Raise(t, kEventStartOfTrailingSilence, t->curSil)) return 0;
        }
      } else {
        t->state = 3;
        updateMax();
        ++t->speech;
      }
      break;
  }
  // 6. Start and end of speech.
  if (t->mode == 0 && t->state == 3) {
    if (!Raise(t, kEventStart, 0)) return 0;
    t->mode = t->endDetection != 0 ? 1 : 2;
  } else if (t->mode == 1 && t->started != 0 && t->reported > t->tSilenceFrames) {
    t->state = 0;
    t->mode = 2;
    t->started = 0;
    if (!Raise(t, kEventEndToIdle, t->frameCounter)) return 0;
  }
  // 7. The silence length in units of 50 ms.
  if (out != nullptr) {
    const uint64_t ms = uint64_t{1000} * t->shift / t->rate * t->reported / 50;
    *out = static_cast<uint8_t>(ms > 255 ? 255 : ms);
  }
  return 0;
}

int ControlTriggerLR(TosBlock* b, uint32_t message, TosArg arg1, TosArg arg2) {
  TriggerBlock* t = Self(b);
  switch (message) {
    case kMsgNewUtterance:
      return NewUtterance(t);
    case kMsgGetParams: {
      if (arg1 == 0) return 0;
      auto* p = reinterpret_cast<uint32_t*>(arg1);
      const uint32_t v[6] = {t->speechDetection, t->tSilence, t->sensitivity, t->minSpeech,
                             static_cast<uint32_t>(t->absoluteThreshold), t->sideMode};
      std::memcpy(p, v, sizeof v);
      return 1;
    }
    case kMsgSetParams:
      if (arg1 == 0) return 0;
      SetParams(t, reinterpret_cast<const uint32_t*>(arg1));
      return 1;
    case kMsgFrameShift: {
      const uint32_t s = static_cast<uint32_t>(arg2);
      if (s == 0 || 2 * s > UINT16_MAX) return 0;
      if (LPCVoicing_SetNewFrameShift(&t->lpc, s) != 0) {
        FxBlockOutOfMemory(b);
        return 0;
      }
      t->shift = s;
      b->inputs[kInPcm].elementSize = static_cast<uint16_t>(2 * s);
      UpdateFrameShiftDependentParams(t);
      return 1;
    }
    case kMsgSkipSession: {
      auto* c = reinterpret_cast<FxSessionCursor*>(arg1);
      if (c == nullptr || c->buffer == nullptr) return 0;
      const FxSessionCursor before = *c;
      const uint8_t* p = nullptr;
      if (CheckFxSessionBlockHeader(b, kFxSessionTagTrigger, kFxSessionVersionTrigger, 8 + 4 * t->skipWords, c, &p))
        return 1;
      *c = before;
      return 0;
    }
    case kTosMsgDestruct:
      LPCVoicing_Free(&t->lpc);
      tosBaseBlockDestruct(b);
      return 1;
    default:
      // The runtime applies generic messages itself after this call; doing
      // it here too would apply a disable twice and fail the second.
      return 0;
  }
}

}  // namespace

TosBlock* ConstructTriggerLRFix(TosArchitecture* arch, uint32_t number) {
  return tosBaseBlockConstruct(arch, number, kInputs, 1, ProcessTriggerLR, InitTriggerLR, ControlTriggerLR,
                               sizeof(TriggerBlock));
}

}  // namespace orvex
