#include "component/audio_type.h"

#include <cstring>

#include "platform/text/spr.h"

namespace orvex {

namespace {

const char kMsgExpectedSamples[] =
    "Inconsistency in an audiochain object. It expected samples as input audio format, but something else "
    "was given as input.";
const char kMsgRatePrefix[] =
    "Inconsistency in an audiochain object. The sampling frequency of its input audio does not match the "
    "sampling frequency of the loaded acoustic model. Input sampling frequency: ";
const char kMsgRateMiddle[] = "Hz, acoustic model sampling frequency: ";
const char kMsgRateSuffix[] = "Hz.";

}  // namespace

void AudioType::RateMessage(char* buf, uint32_t size, uint32_t ownRate, uint32_t otherRate) {
  if (buf == nullptr || size == 0) return;
  const char* end = buf + size;
  char* p = buf;
  *p = '\0';
  p += spr_pcat_noerr(p, end, "s", kMsgRatePrefix);
  p += spr_ulcat_noerr(p, end, "u", ownRate);
  p += spr_pcat_noerr(p, end, "s", kMsgRateMiddle);
  p += spr_ulcat_noerr(p, end, "u", otherRate);
  p += spr_pcat_noerr(p, end, "s", kMsgRateSuffix);
}

namespace {

void SwapBytes16(uint8_t* p, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i, p += 2) {
    uint8_t t = p[0];
    p[0] = p[1];
    p[1] = t;
  }
}

bool IsKnownSignature(uint32_t sig) {
  return sig == kSigNative || sig == kSigReversed || sig == kSigHalvesSwapped || sig == kSigBytesInHalvesSwapped;
}

void ResetState(AudioTypeState* s) {
  std::memset(s, 0, sizeof(*s));
  s->nbrChannels = 1;
  s->signature = kSigNative;
}

}  // namespace

uint32_t AxBdivC(uint32_t a, uint32_t b, uint32_t c) {
  if (a == 0 || b == 0 || c == 0) return 0;
  const uint32_t half = c >> 1;
  uint32_t sum = 0;
  uint32_t x = a;
  uint32_t y = b;
  for (;;) {
    uint32_t big = x > y ? x : y;
    uint32_t small = x > y ? y : x;
    uint32_t q = big / c;
    uint32_t r = big - c * q;
    uint32_t part = small * q;
    if (r < (~half) / small) return sum + part + (small * r + half) / c;
    if (small < c) {
      // Halved with one more bit, so that a divisor of 0xFFFFFFFF becomes
      // 0x80000000 instead of wrapping to 0 and dividing by zero below.
      while (0xFFFFFFFFu / small < r) {
        if (small < r) {
          r = static_cast<uint32_t>((static_cast<uint64_t>(r) + 1) >> 1);
        } else {
          small = static_cast<uint32_t>((static_cast<uint64_t>(small) + 1) >> 1);
        }
        c = static_cast<uint32_t>((static_cast<uint64_t>(c) + 1) >> 1);
      }
      return sum + part + (small * r) / c;
    }
    sum += part;
    if (small == 0 || r == 0) return sum;
    x = small;
    y = r;
  }
}

void SwapU32n(void* words, uint32_t count, uint32_t signature) {
  uint8_t* p = static_cast<uint8_t*>(words);
  for (uint32_t i = 0; i < count; ++i, p += 4) {
    uint8_t b0 = p[0], b1 = p[1], b2 = p[2], b3 = p[3];
    switch (signature) {
      case kSigReversed:
        p[0] = b3, p[1] = b2, p[2] = b1, p[3] = b0;
        break;
      case kSigHalvesSwapped:
        p[0] = b2, p[1] = b3, p[2] = b0, p[3] = b1;
        break;
      case kSigBytesInHalvesSwapped:
        p[0] = b1, p[1] = b0, p[2] = b3, p[3] = b2;
        break;
      default:
        return;
    }
  }
}

bool AudioKindIsSample(uint16_t kind) {
  return kind == kKindSamples || kind == kKindSamplesSpeechProb || kind == kKindSamplesSpeechProbV2 ||
         kind == kKindSamplesFrameInfo || kind == kKindSamplesSpeechProbV2FrameInfo;
}

bool AudioKindIsSideInfo(uint16_t kind) {
  return kind == kKindSpeechProb || kind == kKindSpeechProbV2 || kind == kKindFrameInfo ||
         kind == kKindPelarExtra;
}

Error AudioTypeState_Check(const AudioTypeState& s, uint16_t* frameSizeBytes) {
  *frameSizeBytes = 0;
  if (!IsKnownSignature(s.signature)) {
    return err_GenerateErrorDataF("AudioType state: unknown byte-order signature 0x%08X", s.signature);
  }
  if (s.nbrChannels < 1 || s.nbrChannels > kAudioTypeMaxChannels) {
    return err_GenerateErrorDataF("AudioType state: %u channels", s.nbrChannels);
  }
  if (s.frameShift > 0xFFFFu) return err_GenerateErrorData("AudioType state: frame shift above 65535 samples");
  uint32_t total = 0;
  for (uint32_t i = 0; i < kAudioTypeMaxComponents && s.components[i].kind != kKindNone; ++i) {
    const AudioFrameComponent& c = s.components[i];
    if (c.kind > kKindMaxKnown) return err_GenerateErrorDataF("AudioType state: component kind %u", c.kind);
    if (c.elemSize != 1 && c.elemSize != 2 && c.elemSize != 4) {
      return err_GenerateErrorDataF("AudioType state: element size %u", c.elemSize);
    }
    if (AudioKindIsSample(c.kind) && c.elemSize != 2) {
      return err_GenerateErrorData("AudioType state: samples of other than 2 bytes");
    }
    // Plain samples always hold one frame shift per channel; stages cut and
    // copy frames by that count.
    if (c.kind == kKindSamples && c.count != s.nbrChannels * s.frameShift) {
      return err_GenerateErrorData("AudioType state: sample component does not hold one frame shift per channel");
    }
    total += static_cast<uint32_t>(c.elemSize) * c.count;
    if (total > 0xFFFFu) return err_GenerateErrorData("AudioType state: frame size above 65535 bytes");
  }
  *frameSizeBytes = static_cast<uint16_t>(total);
  return kOk;
}

AudioType::AudioType(OOCAllocator* own, OOCAllocator* mem)
    : OrvexObject(mem != nullptr ? mem : own), m_pOwn(own) {
  (void)Reset();
}

Error AudioType::Create(OOCAllocator& mem, OOCAllocator& own, AudioType** out) {
  AudioType* obj = nullptr;
  *out = nullptr;
  VX_TRY(OOC_NewObject(mem, &obj, &own, &mem));
  *out = obj;
  return kOk;
}

Error AudioType::QueryInterface(uint32_t iid, void** out) {
  if (iid == VX_IID_IAUDIOTYPE) {
    *out = static_cast<IAudioType*>(this);
    return kOk;
  }
  if (iid == VX_IID_IARCHIVABLE) {
    *out = static_cast<IArchivable*>(this);
    return kOk;
  }
  return OrvexObject::QueryInterface(iid, out);
}

Error AudioType::Reset() {
  ResetState(&m_state);
  m_frameSizeBytes = 0;
  return kOk;
}

uint32_t AudioType::ComponentCount() const {
  uint32_t n = 0;
  while (n < kAudioTypeMaxComponents && m_state.components[n].kind != kKindNone) ++n;
  return n;
}

void AudioType::CalcFrameSizeBytes() {
  uint32_t total = 0;
  for (uint32_t i = 0; i < ComponentCount(); ++i) {
    total += static_cast<uint32_t>(m_state.components[i].elemSize) * m_state.components[i].count;
  }
  m_frameSizeBytes = static_cast<uint16_t>(total);
}

Error AudioType::TakeCheckedState(const AudioTypeState& state) {
  uint16_t size = 0;
  VX_TRY(AudioTypeState_Check(state, &size));
  m_state = state;
  m_frameSizeBytes = size;
  return kOk;
}

Error AudioType::SetTypeSamples(uint32_t sampleFreq, uint32_t frameShiftMs) {
  return SetTypeMultiChannel(sampleFreq, frameShiftMs, 1, nullptr);
}

Error AudioType::SetTypeMultiChannel(uint32_t sampleFreq, uint32_t frameShiftMs, uint32_t nbrChannels,
                                     const uint32_t* pChannelType) {
  // A null channel-type list is the single-channel setter's: one channel of type 0.
  if (nbrChannels < 1 || nbrChannels > kAudioTypeMaxChannels) return err_GenerateErrorArg("nbrChannels");
  uint32_t shift = AxBdivC(frameShiftMs, sampleFreq, 1000);
  if (IsSet()) {
    bool same = m_state.components[0].kind == kKindSamples && m_state.sampleFreq == sampleFreq &&
                m_state.frameShift == shift && (pChannelType == nullptr || m_state.nbrChannels == nbrChannels);
    return same ? kOk : err_GenerateErrorInternal();
  }
  // A frame must hold samples (later stages divide by its size) and stay
  // within the 16-bit frame size.
  if (shift == 0 || static_cast<uint64_t>(shift) * nbrChannels * 2 > 0xFFFFu) return err_GenerateErrorArg("sampleFreq");
  m_state.sampleFreq = sampleFreq;
  m_state.nbrChannels = nbrChannels;
  m_state.ldaCheck = 0;
  m_state.fmmiCheck = 0;
  m_state.frameShift = shift;
  m_state.channelTypes[0] = 0;
  m_state.components[0] = AudioFrameComponent{kKindSamples, 2, static_cast<uint16_t>(nbrChannels * shift), 0};
  CalcFrameSizeBytes();
  if (pChannelType == nullptr) return kOk;
  bool anyZero = false;
  for (uint32_t i = 0; i < nbrChannels; ++i) {
    if (pChannelType[i] > 1) return err_GenerateErrorArg("pChannelType");
    m_state.channelTypes[i] = pChannelType[i];
    if (pChannelType[i] == 0) anyZero = true;
  }
  return anyZero ? kOk : err_GenerateErrorArg("pChannelType");
}

Error AudioType::SetTypeFromState(const AudioTypeState* pState) {
  if (IsSet()) return err_GenerateErrorInternal();
  return TakeCheckedState(*pState);
}

void AudioType::GetState(AudioTypeState* pState) const { *pState = m_state; }

void AudioType::GetChannels(uint32_t* nbrChannels, const uint32_t** pChannelTypes) const {
  *nbrChannels = m_state.nbrChannels;
  *pChannelTypes = m_state.channelTypes;
}

uint16_t AudioType::GetFrameShiftMs() const {
  if (m_state.sampleFreq == 0) return 0;
  return static_cast<uint16_t>(FromSamplesToMs(m_state.frameShift));
}

namespace {

// Whether a frame shift of n samples per channel keeps the sample
// components' counts (channels x n) and the whole frame size in bytes within
// their 16-bit fields.
bool FrameShiftFits(const AudioTypeState& s, uint32_t componentCount, uint32_t n) {
  uint64_t samples = static_cast<uint64_t>(s.nbrChannels) * n;
  uint64_t total = 0;
  for (uint32_t i = 0; i < componentCount; ++i) {
    const AudioFrameComponent& c = s.components[i];
    uint64_t count = c.count;
    if (c.kind == kKindSamples) {
      if (samples > 0xFFFFu) return false;
      count = samples;
    }
    total += c.elemSize * count;
  }
  return total <= 0xFFFFu;
}

}  // namespace

Error AudioType::SetFrameShiftMs(uint32_t ms) {
  uint32_t samples = FromMsToSamples(ms);
  // A shift beyond 16 bits, or one that would overflow the frame, is refused
  // rather than cut to its low bits.
  if (samples > 0xFFFFu || !FrameShiftFits(m_state, ComponentCount(), samples)) return err_GenerateErrorArg("ms");
  uint16_t n = static_cast<uint16_t>(samples);
  if (n == 0) return err_GenerateErrorInternal();
  return SetFrameShiftSamples(n);
}

Error AudioType::SetFrameShiftSamples(uint16_t n) {
  // The type keeps its state when the counts would not fit their fields.
  if (!FrameShiftFits(m_state, ComponentCount(), n)) return err_GenerateErrorArg("n");
  m_state.frameShift = n;
  for (uint32_t i = 0; i < ComponentCount(); ++i) {
    if (m_state.components[i].kind == kKindSamples) {
      m_state.components[i].count = static_cast<uint16_t>(m_state.nbrChannels * n);
    }
  }
  CalcFrameSizeBytes();
  return kOk;
}

uint32_t AudioType::FromMsToFrameIndx(uint32_t ms) const {
  return AxBdivC(ms, m_state.sampleFreq, 1000u * m_state.frameShift);
}
uint32_t AudioType::FromSamplesToMs(uint32_t samples) const { return AxBdivC(samples, 1000, m_state.sampleFreq); }
uint32_t AudioType::FromMsToSamples(uint32_t ms) const { return AxBdivC(ms, m_state.sampleFreq, 1000); }
uint32_t AudioType::FromFrameIndxToMs(uint32_t index) const {
  return AxBdivC(index, 1000u * m_state.frameShift, m_state.sampleFreq);
}
uint32_t AudioType::FromSamplesToFrameIndx(uint32_t samples) const {
  return m_state.frameShift == 0 ? 0 : samples / m_state.frameShift;
}
uint32_t AudioType::FromFrameIndxToSamples(uint32_t index) const { return m_state.frameShift * index; }

bool AudioType::CheckSampleFreqNoError(uint32_t sampleFreq) const {
  uint32_t own = m_state.sampleFreq;
  uint32_t diff = sampleFreq > own ? sampleFreq - own : own - sampleFreq;
  return diff <= static_cast<uint32_t>(static_cast<uint64_t>(own) * 5 / 1000);
}

Error AudioType::CheckSampleFreq(uint32_t sampleFreq) const {
  return CheckSampleFreqNoError(sampleFreq) ? kOk : err_GenerateErrorInconsistent("Incompatible sampling frequencies.");
}

bool AudioType::CheckSamplesCompatibleSampleFreq(uint32_t sampleFreq, char* pMessage, uint32_t messageSize) const {
  if (!IsValidFXInput()) {
    if (pMessage != nullptr && messageSize != 0) {
      pMessage[0] = '\0';
      (void)spr_pcat_noerr(pMessage, pMessage + messageSize, "s", kMsgExpectedSamples);
    }
    return false;
  }
  if (!CheckSampleFreqNoError(sampleFreq)) {
    RateMessage(pMessage, messageSize, m_state.sampleFreq, sampleFreq);
    return false;
  }
  return true;
}

Error AudioType::CheckFrameShiftSamples(uint32_t n) const {
  return n == m_state.frameShift ? kOk : err_GenerateErrorInconsistent("Incompatible frame shifts.");
}

bool AudioType::IsTypeSamples() const {
  uint32_t n = ComponentCount();
  bool anySample = false;
  for (uint32_t i = 0; i < n; ++i) {
    uint16_t k = m_state.components[i].kind;
    if (AudioKindIsSample(k)) {
      anySample = true;
    } else if (!AudioKindIsSideInfo(k)) {
      return false;
    }
  }
  return anySample;
}

bool AudioType::IsTypeSamplesOnly() const {
  uint32_t n = ComponentCount();
  for (uint32_t i = 0; i < n; ++i) {
    if (!AudioKindIsSample(m_state.components[i].kind)) return false;
  }
  return n > 0;
}

bool AudioType::IsValidFXInput() const {
  if (m_state.nbrChannels >= 2) return false;
  uint32_t n = ComponentCount();
  bool haveSamples = false;
  for (uint32_t i = 0; i < n; ++i) {
    uint16_t k = m_state.components[i].kind;
    if (k == kKindSamples) {
      haveSamples = true;
    } else if (!AudioKindIsSideInfo(k)) {
      return false;
    }
  }
  return haveSamples;
}

Error AudioType::OverruleExactSampleFreq(uint32_t sampleFreq) {
  m_state.sampleFreq = sampleFreq;
  return kOk;
}

Error AudioType::SaveState(void* pBuffer, uint32_t bufferSize) const {
  if (bufferSize < kAudioTypeStateSize) return err_GenerateErrorInternal();
  std::memcpy(pBuffer, &m_state, kAudioTypeStateSize);
  return kOk;
}

Error AudioType::LoadState(const void* pBuffer, uint32_t bufferSize) {
  if (bufferSize < kAudioTypeStateSize) return err_GenerateErrorInternal();
  AudioTypeState state;
  std::memcpy(&state, pBuffer, kAudioTypeStateSize);
  return TakeCheckedState(state);
}

Error AudioType::SwapAudioFeaturesFrame(void* pFrame) const {
  uint8_t* p = static_cast<uint8_t*>(pFrame);
  const uint32_t sig = m_state.signature;
  const uint32_t n = ComponentCount();
  for (uint32_t i = 0; i < n; ++i) {
    const AudioFrameComponent& c = m_state.components[i];
    if (c.elemSize == 2) {
      if (sig == kSigReversed || sig == kSigBytesInHalvesSwapped) SwapBytes16(p, c.count);
    } else if (c.elemSize == 4) {
      SwapU32n(p, c.count, sig);
    } else if (c.elemSize != 1) {
      return err_GenerateErrorInternal();
    }
    p += static_cast<uint32_t>(c.elemSize) * c.count;
  }
  return kOk;
}

Error AudioType::ResetSwappingSignature() {
  m_state.signature = kSigNative;
  return kOk;
}

Error AudioType::CheckNoSwapping() const {
  return m_state.signature == kSigNative ? kOk : err_GenerateErrorInternal();
}

Error AudioType::GetFeatureSizeOffset(uint16_t kind, uint32_t* found, uint32_t* sizeBytes,
                                      uint32_t* offsetBytes) const {
  *found = 0;
  *sizeBytes = 0;
  *offsetBytes = 0;
  uint32_t offset = 0;
  for (uint32_t i = 0; i < ComponentCount(); ++i) {
    const AudioFrameComponent& c = m_state.components[i];
    uint32_t bytes = static_cast<uint32_t>(c.elemSize) * c.count;
    if (c.kind == kind) {
      *found = 1;
      *sizeBytes = bytes;
      *offsetBytes = offset;
      return kOk;
    }
    offset += bytes;
  }
  return kOk;
}

Error AudioType::Copy(const AudioType& source) {
  if (IsSet()) return err_GenerateErrorInternal();
  m_state = source.m_state;
  m_frameSizeBytes = source.m_frameSizeBytes;
  return kOk;
}

}  // namespace orvex
