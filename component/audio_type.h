// Audio type: what flows over one audio-chain connection (16-bit samples,
// several channels, Pelar-enhanced samples with side information, or feature
// frames), its byte order, and conversions between milliseconds, samples and
// frame indices.
#ifndef ORVEX_COMPONENT_AUDIO_TYPE_H
#define ORVEX_COMPONENT_AUDIO_TYPE_H

#include <cstddef>
#include <cstdint>

#include "platform/allocator.h"
#include "platform/error.h"
#include "component/audio_type_archive.h"
#include "platform/object.h"
#include "platform/stream/stream_reg.h"

namespace orvex {

class IAcMod;

constexpr uint32_t VX_IID_IAUDIOTYPE = 0x1603876Au;

// Byte-order signatures: the value the word 0x04030201 takes when read in
// the data's order.
constexpr uint32_t kSigNative = 0x04030201u;
constexpr uint32_t kSigReversed = 0x01020304u;
constexpr uint32_t kSigHalvesSwapped = 0x02010403u;
constexpr uint32_t kSigBytesInHalvesSwapped = 0x03040102u;

constexpr uint32_t kAudioTypeStateSize = 172;
constexpr uint32_t kAudioTypeMaxComponents = 10;
constexpr uint32_t kAudioTypeMaxChannels = 16;

// Frame component kinds the audio type itself knows about.
enum AudioComponentKind : uint16_t {
  kKindNone = 0,
  kKindSamples = 1,
  kKindLdaFeatures = 2,
  kKindLeadingStream = 11,
  kKindClosingTrailSil = 13,
  kKindClosingFlag = 14,
  kKindSpeechProb = 16,
  kKindSamplesSpeechProb = 17,
  kKindFmmiFeatures = 18,
  kKindSpeechProbV2 = 19,
  kKindSamplesSpeechProbV2 = 20,
  kKindFrameInfo = 21,
  kKindSamplesFrameInfo = 22,
  kKindSamplesSpeechProbV2FrameInfo = 23,
  kKindPelarExtra = 24,
  kKindLdaFeaturesV2 = 25,
  kKindMaxKnown = 26,
};

struct AudioFrameComponent {
  uint16_t kind;
  uint16_t elemSize;
  uint16_t count;
  uint16_t reserved;
};

// The whole state of a type, in the native byte order of its producer.
struct AudioTypeState {
  uint32_t sampleFreq;
  uint32_t frameShift;  // samples
  uint32_t ldaCheck;
  uint32_t fmmiCheck;
  AudioFrameComponent components[kAudioTypeMaxComponents];
  uint32_t signature;
  uint32_t nbrChannels;
  uint32_t channelTypes[kAudioTypeMaxChannels];
  uint32_t fromPelar;
};
static_assert(sizeof(AudioTypeState) == kAudioTypeStateSize, "stored record is 172 bytes");
static_assert(offsetof(AudioTypeState, frameShift) == 4, "layout");
static_assert(offsetof(AudioTypeState, ldaCheck) == 8, "layout");
static_assert(offsetof(AudioTypeState, fmmiCheck) == 12, "layout");
static_assert(offsetof(AudioTypeState, components) == 16, "layout");
static_assert(sizeof(AudioFrameComponent) == 8, "layout");
static_assert(offsetof(AudioTypeState, signature) == 96, "layout");
static_assert(offsetof(AudioTypeState, nbrChannels) == 100, "layout");
static_assert(offsetof(AudioTypeState, channelTypes) == 104, "layout");
static_assert(offsetof(AudioTypeState, fromPelar) == 168, "layout");

// a x b / c in 32-bit words, halves rounded up while the products fit.
uint32_t AxBdivC(uint32_t a, uint32_t b, uint32_t c);
// Rewrites count 32-bit words from the order given by signature to native.
void SwapU32n(void* words, uint32_t count, uint32_t signature);
bool AudioKindIsSample(uint16_t kind);
bool AudioKindIsSideInfo(uint16_t kind);
// Checks a state from outside (stored, published or given by the
// application) so that no later user reads past a frame; gives the frame size.
Error AudioTypeState_Check(const AudioTypeState& state, uint16_t* frameSizeBytes);

class AudioType;

class IAudioType {
 public:
  virtual Error Reset() = 0;
  virtual Error SetTypeSamples(uint32_t sampleFreq, uint32_t frameShiftMs) = 0;
  virtual Error SetTypeFromPelar(const void* pData, uint32_t dataSize) = 0;
  virtual Error SetTypeMultiChannel(uint32_t sampleFreq, uint32_t frameShiftMs, uint32_t nbrChannels,
                                    const uint32_t* pChannelType) = 0;
  virtual Error SetTypeFromState(const AudioTypeState* pState) = 0;
  // Reads an archive into an unset type.
  virtual Error SetFromArchive(const StreamIn& stream) = 0;
  virtual void GetState(AudioTypeState* pState) const = 0;
  virtual uint32_t GetExactSampleFreq() const = 0;
  virtual void GetChannels(uint32_t* nbrChannels, const uint32_t** pChannelTypes) const = 0;
  virtual uint16_t GetFrameShiftMs() const = 0;
  virtual Error SetFrameShiftMs(uint32_t ms) = 0;
  virtual uint16_t GetFrameShiftSamples() const = 0;
  virtual Error SetFrameShiftSamples(uint16_t n) = 0;
  virtual uint16_t GetFrameSizeBytes() const = 0;
  virtual uint32_t FromMsToFrameIndx(uint32_t ms) const = 0;
  virtual uint32_t FromSamplesToMs(uint32_t samples) const = 0;
  virtual uint32_t FromMsToSamples(uint32_t ms) const = 0;
  virtual uint32_t FromFrameIndxToMs(uint32_t index) const = 0;
  virtual uint32_t FromSamplesToFrameIndx(uint32_t samples) const = 0;
  virtual uint32_t FromFrameIndxToSamples(uint32_t index) const = 0;
  virtual Error CheckFeaturesCompatibleAcMod(IAcMod* acMod) const = 0;
  virtual bool CheckFeaturesCompatibleAcModNoError(IAcMod* acMod) const = 0;
  virtual bool CheckSamplesCompatibleSampleFreq(uint32_t sampleFreq, char* pMessage,
                                                uint32_t messageSize) const = 0;
  virtual Error CheckSampleFreq(uint32_t sampleFreq) const = 0;
  virtual bool CheckSampleFreqNoError(uint32_t sampleFreq) const = 0;
  virtual Error CheckFrameShiftSamples(uint32_t n) const = 0;
  virtual bool CheckFrameShiftSamplesNoError(uint32_t n) const = 0;
  virtual bool IsTypeSamples() const = 0;
  virtual bool IsTypeSamplesOnly() const = 0;
  virtual bool IsValidFXInput() const = 0;
  virtual bool IsAudioFromPelar() const = 0;
  virtual OrvexObject* CastToIOrvexObject() = 0;
  virtual uint32_t DecRefCount() = 0;
  virtual uint32_t IncRefCount() = 0;
  virtual AudioType* CastToAudioTypeObject() = 0;
  virtual Error OverruleExactSampleFreq(uint32_t sampleFreq) = 0;
  virtual Error SaveState(void* pBuffer, uint32_t bufferSize) const = 0;
  virtual Error LoadState(const void* pBuffer, uint32_t bufferSize) = 0;
  virtual Error SwapAudioFeaturesFrame(void* pFrame) const = 0;
  virtual Error ResetSwappingSignature() = 0;
  virtual Error CheckNoSwapping() const = 0;
  virtual Error GetFeatureSizeOffset(uint16_t kind, uint32_t* found, uint32_t* sizeBytes,
                                     uint32_t* offsetBytes) const = 0;

 protected:
  ~IAudioType() = default;
};

// Event id of the audio type's log entries.
constexpr uint32_t kAudioTypeLogEvent = 0x607D251Fu;

class AudioType : public OrvexObject, public IAudioType, public IArchivable {
 public:
  // own is kept for what the type makes later; mem (own when not given)
  // frees the object when its last reference goes.
  explicit AudioType(OOCAllocator* own, OOCAllocator* mem = nullptr);
  // Allocates on mem, constructs with own; mem frees the object.
  static Error Create(OOCAllocator& mem, OOCAllocator& own, AudioType** out);

  Error QueryInterface(uint32_t iid, void** out) override;

  Error Reset() override;
  Error SetTypeSamples(uint32_t sampleFreq, uint32_t frameShiftMs) override;
  Error SetTypeFromPelar(const void* pData, uint32_t dataSize) override;
  Error SetTypeMultiChannel(uint32_t sampleFreq, uint32_t frameShiftMs, uint32_t nbrChannels,
                            const uint32_t* pChannelType) override;
  Error SetTypeFromState(const AudioTypeState* pState) override;
  Error SetFromArchive(const StreamIn& stream) override;
  // Reads an archive from an open reader into an unset type.
  Error SetFromArchiveReader(const BinBlockStreamReader& reader);
  Error Archive(BinBlockStreamWriter& writer) override;
  bool IsReadyToArchive() override { return true; }
  void GetState(AudioTypeState* pState) const override;
  uint32_t GetExactSampleFreq() const override { return m_state.sampleFreq; }
  void GetChannels(uint32_t* nbrChannels, const uint32_t** pChannelTypes) const override;
  uint16_t GetFrameShiftMs() const override;
  Error SetFrameShiftMs(uint32_t ms) override;
  uint16_t GetFrameShiftSamples() const override { return static_cast<uint16_t>(m_state.frameShift); }
  Error SetFrameShiftSamples(uint16_t n) override;
  uint16_t GetFrameSizeBytes() const override { return m_frameSizeBytes; }
  uint32_t FromMsToFrameIndx(uint32_t ms) const override;
  uint32_t FromSamplesToMs(uint32_t samples) const override;
  uint32_t FromMsToSamples(uint32_t ms) const override;
  uint32_t FromFrameIndxToMs(uint32_t index) const override;
  uint32_t FromSamplesToFrameIndx(uint32_t samples) const override;
  uint32_t FromFrameIndxToSamples(uint32_t index) const override;
  Error CheckFeaturesCompatibleAcMod(IAcMod* acMod) const override;
  bool CheckFeaturesCompatibleAcModNoError(IAcMod* acMod) const override;
  bool CheckSamplesCompatibleSampleFreq(uint32_t sampleFreq, char* pMessage, uint32_t messageSize) const override;
  Error CheckSampleFreq(uint32_t sampleFreq) const override;
  bool CheckSampleFreqNoError(uint32_t sampleFreq) const override;
  Error CheckFrameShiftSamples(uint32_t n) const override;
  bool CheckFrameShiftSamplesNoError(uint32_t n) const override { return n == m_state.frameShift; }
  bool IsTypeSamples() const override;
  bool IsTypeSamplesOnly() const override;
  bool IsValidFXInput() const override;
  bool IsAudioFromPelar() const override { return m_state.fromPelar == 1; }
  OrvexObject* CastToIOrvexObject() override { return this; }
  uint32_t DecRefCount() override { return RefCounted::DecRefCount(); }
  uint32_t IncRefCount() override { return RefCounted::IncRefCount(); }
  AudioType* CastToAudioTypeObject() override { return this; }
  Error OverruleExactSampleFreq(uint32_t sampleFreq) override;
  Error SaveState(void* pBuffer, uint32_t bufferSize) const override;
  Error LoadState(const void* pBuffer, uint32_t bufferSize) override;
  Error SwapAudioFeaturesFrame(void* pFrame) const override;
  Error ResetSwappingSignature() override;
  Error CheckNoSwapping() const override;
  Error GetFeatureSizeOffset(uint16_t kind, uint32_t* found, uint32_t* sizeBytes,
                             uint32_t* offsetBytes) const override;

  // Copies an other type's state onto this unset type.
  Error Copy(const AudioType& source);
  bool IsSet() const { return m_state.components[0].kind != kKindNone; }
  OOCAllocator* Allocator() const { return m_pOwn; }

 private:
  // Number of components before the first kind 0.
  uint32_t ComponentCount() const;
  void CalcFrameSizeBytes();
  // Checks a state from outside and, when sound, takes it over.
  Error TakeCheckedState(const AudioTypeState& state);
  // Steps 1 to 7 of the model check; message of the first failure or null.
  const char* FeaturesMismatch(IAcMod* acMod, char* rateMessage, uint32_t rateMessageSize) const;
  // Builds the rate-mismatch text from the start of buf, never past its end.
  static void RateMessage(char* buf, uint32_t size, uint32_t ownRate, uint32_t otherRate);

  AudioTypeState m_state;
  uint16_t m_frameSizeBytes = 0;
  OOCAllocator* m_pOwn;
};

}  // namespace orvex

#endif
