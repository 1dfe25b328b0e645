// Setting an audio type from the audio-type block of the Pelar
// signal-enhancement module. The block is in the byte order of the module
// that wrote it; its magic word tells which.
#include <cstring>

#include "component/audio_type.h"
#include "platform/logger.h"

namespace orvex {

namespace {

constexpr uint32_t kPelarMagic = 0x46BCA6E2u;
constexpr uint32_t kPelarVersion = 1;
constexpr uint32_t kPelarBlockSize = 40;
constexpr uint32_t kPelarMaxEntries = 4;
constexpr uint32_t kPelarEntriesOffset = 16;
constexpr uint32_t kPelarEntrySize = 6;

const char kMsgPelarVersion[] = "Data in input argument pPelarAudioTypeData has non-supported version.";
const char kMsgPelarBad[] = "Data in input argument pPelarAudioTypeData is not as expected.";

uint32_t ReadWord(const uint8_t* p, uint32_t signature) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  SwapU32n(&w, 1, signature);
  return w;
}

uint16_t ReadHalf(const uint8_t* p, uint32_t signature) {
  uint8_t b[2] = {p[0], p[1]};
  if (signature == kSigReversed || signature == kSigBytesInHalvesSwapped) {
    uint8_t t = b[0];
    b[0] = b[1];
    b[1] = t;
  }
  uint16_t v;
  std::memcpy(&v, b, 2);
  return v;
}

// What one entry kind becomes: component kind, element size and count it
// must have (0: any count), whether it carries the samples, whether it is a
// SpeechProb entry, whether it must be the only entry, and its log text.
struct PelarEntryRule {
  uint16_t componentKind;
  uint16_t elemSize;
  uint16_t count;
  bool samples;
  bool speechProb;
  bool onlyEntry;
  const char* log;
};

const PelarEntryRule kRules[10] = {
    {0, 0, 0, false, false, false, nullptr},
    {kKindSamples, 2, 0, true, false, false, nullptr},
    {kKindSpeechProb, 2, 1, false, true, false, "Using Pelar flag SpeechProb"},
    {kKindSamplesSpeechProb, 2, 0, true, true, true, "Using Pelar flag SpeechProb"},
    {kKindSpeechProbV2, 1, 1, false, true, false, "Using Pelar flag SpeechProbV2"},
    {kKindSamplesSpeechProbV2, 2, 0, true, true, true, "Using Pelar flag SpeechProbV2"},
    {kKindFrameInfo, 1, 1, false, false, false, "Using Pelar flag FrameInfo"},
    {kKindSamplesFrameInfo, 2, 0, true, false, true, "Using Pelar flag FrameInfo"},
    {kKindSamplesSpeechProbV2FrameInfo, 2, 0, true, true, true, "Using Pelar flags SpeechProbV2 and FrameInfo"},
    {kKindPelarExtra, 1, 1, false, false, false, nullptr},
};

}  // namespace

Error AudioType::SetTypeFromPelar(const void* pData, uint32_t dataSize) {
  if (IsSet()) return err_GenerateErrorInternal();
  if (pData == nullptr || dataSize < 8) return err_GenerateErrorArg("pPelarAudioTypeData");
  const uint8_t* data = static_cast<const uint8_t*>(pData);

  const uint32_t order[4] = {kSigNative, kSigReversed, kSigHalvesSwapped, kSigBytesInHalvesSwapped};
  uint32_t stored;
  std::memcpy(&stored, data, 4);
  uint32_t sig = 0;
  for (uint32_t candidate : order) {
    uint32_t m = kPelarMagic;
    SwapU32n(&m, 1, candidate);
    if (m == stored) {
      sig = candidate;
      break;
    }
  }
  if (sig == 0) return err_GenerateErrorArg("pPelarAudioTypeData");
  if (ReadWord(data + 4, sig) != kPelarVersion) return err_GenerateErrorData(kMsgPelarVersion);
  if (dataSize < kPelarBlockSize) return err_GenerateErrorArg("dataSize");

  // Built aside and taken over only when the whole block is sound.
  AudioTypeState s;
  std::memset(&s, 0, sizeof(s));
  s.sampleFreq = ReadWord(data + 8, sig);
  s.nbrChannels = 1;
  s.signature = sig;
  s.fromPelar = 1;
  uint32_t entries = ReadWord(data + 12, sig);
  if (entries > kPelarMaxEntries) return err_GenerateErrorData(kMsgPelarBad);

  bool haveSamples = false;
  bool haveSpeechProb = false;
  for (uint32_t i = 0; i < entries; ++i) {
    const uint8_t* e = data + kPelarEntriesOffset + i * kPelarEntrySize;
    uint16_t kind = ReadHalf(e, sig);
    uint16_t elemSize = ReadHalf(e + 2, sig);
    uint16_t count = ReadHalf(e + 4, sig);
    if (kind < 1 || kind > 9) return err_GenerateErrorData(kMsgPelarBad);
    const PelarEntryRule& rule = kRules[kind];
    if (elemSize != rule.elemSize || (rule.count != 0 && count != rule.count) ||
        (rule.onlyEntry && entries != 1) || (rule.speechProb && !rule.samples && haveSpeechProb)) {
      return err_GenerateErrorData(kMsgPelarBad);
    }
    if (rule.samples) {
      haveSamples = true;
      s.frameShift = count;
    }
    if (rule.speechProb) haveSpeechProb = true;
    s.components[i] = AudioFrameComponent{rule.componentKind, elemSize, count, 0};
    if (rule.log != nullptr && GetLogger() != nullptr) VX_TRY(GetLogger()->LogString(kAudioTypeLogEvent, rule.log));
  }
  for (uint32_t i = entries; i < kPelarMaxEntries; ++i) {
    uint16_t rawKind;
    std::memcpy(&rawKind, data + kPelarEntriesOffset + i * kPelarEntrySize, 2);
    if (rawKind != 0) return err_GenerateErrorData(kMsgPelarBad);
  }
  if (!haveSamples) return err_GenerateErrorData(kMsgPelarBad);
  // Sizes whose frame would not fit 16 bits, or a second sample entry of
  // another length, would let frame users read past a frame.
  if (TakeCheckedState(s)) return err_GenerateErrorData(kMsgPelarBad);
  return kOk;
}

}  // namespace orvex
