// The front-end object: a chain stage that consumes frames of 16-bit PCM
// (with optional Pelar side information) and produces feature frames for the
// stage behind it, together with the speech events of its trigger. It owns
// one front-end block architecture, built for the sample rate of the
// configuration that configures it and steered by its parameters.
//
// This file holds the object (states, connection, parameters, configuration,
// output type, start and break) and its per-frame path (Acquisit, the host
// callbacks of the architecture, time-outs, time marks, buffered PCM and
// incoming sync events). FeatureExtractor (frontend/fx_reblock.h) adds
// re-blocking of input frames of any length on top of it.
#ifndef ORVEX_FRONTEND_FX_H
#define ORVEX_FRONTEND_FX_H

#include <cstdint>

#include "audio/chain.h"
#include "component/audio_type.h"
#include "frontend/fx_arch.h"
#include "interfaces/fx_info.h"
#include "interfaces/iacmod.h"
#include "orvex/vx_fx.h"
#include "platform/allocator.h"
#include "platform/error.h"
#include "platform/param/config_object.h"

namespace orvex {

// Construct functions of the DSP blocks, by block number (index 0 unused).
extern const FxBlockConstructFn kFxBlockConstructors[kFxBlockCount + 1];

constexpr uint32_t VX_IID_IFEATUREEXTRACTOR = 0x1076A2E5u;

// State ids of the front-end object.
constexpr uint32_t kFxStateConstructed = 0x336D91BD;
constexpr uint32_t kFxStateProducer = 0x336D9203;
constexpr uint32_t kFxStateConsumer = 0x336D91DD;
constexpr uint32_t kFxStateConnected = 0x336D9218;
constexpr uint32_t kFxStateReady = 0x39EA63AD;
constexpr uint32_t kFxStateStarted = 0x336D9257;

// Parameter ids.
namespace fxparam {
enum : uint32_t {
  kSpeechDetection = VX_FX_PARAM_SPEECHDETECTION,
  kTSilence = VX_FX_PARAM_TSILENCE,
  kSensitivity = VX_FX_PARAM_SENSITIVITY,
  kAbsoluteThresold = VX_FX_PARAM_ABSOLUTETHRESOLD,
  kMinSpeech = VX_FX_PARAM_MINSPEECH,
  kVadOption = VX_FX_PARAM_VADOPTION,
  kAGC = VX_FX_PARAM_AGC,
  kLSilenceTimeout = VX_FX_PARAM_LSILENCE_TIMEOUT,
  kSpeechTimeout = VX_FX_PARAM_SPEECH_TIMEOUT,
  kWarpFactor = VX_FX_PARAM_WARPFACTOR,
  kTimeMarkInterval = VX_FX_PARAM_TIMEMARKINTERVAL,
  kCmsOption = VX_FX_PARAM_CMSOPTION,
  kAdaptation = VX_FX_PARAM_ADAPTATION,
  kBufferPCM = VX_FX_PRIVPARAM_BUFFERPCM,
  kIgnoreConsumerEnd = 0x5C50CD9Cu,
  kSelectOutputFeatures = 0x2B7D7E03u,
  kSpsOption1 = 0x2B7D7ECFu,
  kSpsOption0 = 0x2B7DA2BDu,
  kSpsOption2 = 0x44EC763Eu,
  kKeepSpeechTimeoutPhase = 0x4E0A2C6Eu,
};
}  // namespace fxparam

// Abnormal-condition codes.
enum FxAbnormCondition : uint32_t {
  kFxAbnormNone = VX_FX_ABNORM_NONE,
  kFxAbnormTooNoisy = VX_FX_ABNORM_TOO_NOISY,
  kFxAbnormClipping = VX_FX_ABNORM_CLIPPING,
  kFxAbnormTooQuiet = VX_FX_ABNORM_TOO_QUIET,
  kFxAbnormDeadInput = VX_FX_ABNORM_DEAD_INPUT,
  kFxAbnormGainLimit = VX_FX_ABNORM_GAIN_LIMIT,
  kFxAbnormSpeechAtStart = VX_FX_ABNORM_SPEECH_AT_START,
};

// Event kinds the front end raises itself.
constexpr uint32_t kFxEvTrailingSilence = 0x8002u;
constexpr uint32_t kFxEvTimeOut = 0x18000u;

// Log event of the front end and its values.
constexpr uint32_t kFxLogEvent = 0x3E30BF92u;
constexpr uint32_t kFxLogStart = 0x3F865585u;
constexpr uint32_t kFxLogAcquisitIn = 0x3E63396Bu;
constexpr uint32_t kFxLogAcquisitOut = 0x3E6339A4u;
constexpr uint32_t kFxLogEnded = 0x3E71632Fu;

// Events the front end holds for its producer at once.
constexpr uint32_t kFxEventSlots = 10;

// Where PCM and Pelar side information lie in an input frame.
struct FxFrameLayout {
  uint32_t pcmBytes = 0, pcmOffset = 0;
  bool speechProb = false, speechProbV2 = false, frameInfo = false;
  // The speech probability component (the signed variant when both exist).
  uint32_t sideSize = 0, sideOffset = 0;
  uint32_t infoSize = 0, infoOffset = 0;
};
Error FxReadFrameLayout(const AudioType& type, FxFrameLayout* out);

class IFeatureExtractor {
 public:
  virtual Error PossiblyNewSpeaker() = 0;
  virtual Error Configure(IFxConfig* config) = 0;
  virtual Error Unconfigure() = 0;
  // Level and SNR (hundredths of a dB, sign-extended) and the time in ms of
  // the frames received in this utterance.
  virtual Error GetSignalLevels(uint32_t levels[3]) = 0;
  virtual Error GetAbnormCondition(uint32_t* out) = 0;
  virtual Error GetRequestedGain(uint16_t* out) = 0;
  virtual Error SetGain(uint32_t gain) = 0;
  virtual Error BorrowBufferedPCM(const int16_t** samples, uint32_t* count, uint32_t* startMs,
                                  uint32_t* forgetPrevious) = 0;

 protected:
  ~IFeatureExtractor() = default;
};

class FeatureExtractorCore : public ConfigOrvexObject,
                             public IFeatureExtractor,
                             public IConsumer,
                             public IProducer,
                             public IEnvAdapt,
                             public IState {
 public:
  // `constructors` makes the blocks of the architecture: the real blocks
  // unless a caller supplies its own table.
  static Error Create(OOCAllocator& mem, OOCAllocator& own, FeatureExtractorCore** out,
                      const FxBlockConstructFn* constructors = kFxBlockConstructors);
  FeatureExtractorCore(OOCAllocator* mem, OOCAllocator* own, const FxBlockConstructFn* constructors);
  ~FeatureExtractorCore() override;

  Error QueryInterface(uint32_t iid, void** out) override;
  Error CanDestroy() override;

  // IConfig: a changed value is applied to the architecture at once.
  Error SetParam(uint32_t id, uint32_t value) override;
  Error ResetParamToFactorySetting(uint32_t id) override;
  Error ResetAllParamsToFactorySetting() override;

  // IFeatureExtractor
  Error PossiblyNewSpeaker() override;
  Error Configure(IFxConfig* config) override;
  Error Unconfigure() override;
  Error GetSignalLevels(uint32_t levels[3]) override;
  Error GetAbnormCondition(uint32_t* out) override;
  Error GetRequestedGain(uint16_t* out) override;
  Error SetGain(uint32_t gain) override;
  Error BorrowBufferedPCM(const int16_t** samples, uint32_t* count, uint32_t* startMs,
                          uint32_t* forgetPrevious) override;

  // IConsumer
  Error SetAudioType(IAudioType* type) override;
  Error Start() override;
  Error Acquisit(const void* data, uint32_t byteCount, uint32_t* pFinished, ChainEventRecord* pEvent,
                 uint32_t* pDataPending) override;
  Error Break() override;
  Error SetIndexFirstFrame(uint32_t index) override;
  Error NotifyConnect() override;
  Error NotifyDisconnect() override;
  Error SyncEvent(uint32_t code) override;

  // IProducer
  Error SetConsumer(IConsumer* consumer) override;
  Error ReleaseConsumer() override;

  // IEnvAdapt: the adapted state of the blocks as a session stream.
  Error Archive(const StreamOut& stream, uint32_t options) override;
  Error Reset(const StreamIn* stream, uint32_t options) override;

  uint32_t GetState() override { return m_state; }

  // For tests and the owner.
  bool Configured() const { return m_info != nullptr; }
  uint32_t ArchitectureRate() const { return m_rate; }
  TosArchitecture* Architecture() { return m_rate != 0 ? &m_arch : nullptr; }
  const uint8_t* RunList() const { return m_runList; }
  uint16_t StackerSelection() const { return m_selection; }
  const AudioType& OutputType() const { return m_outType; }
  bool OutputTypeValid() const { return m_outValid; }
  // Events dropped because the event array was full (reported as overflow).
  uint32_t EventOverflows() const { return m_eventOverflows; }

  // Host callbacks, by callback id 1 to 9.
  uint32_t HostCallback(uint32_t id, uint32_t sender, TosArg arg1, TosArg arg2);

 protected:
  Error _CanModifyParams() override;
  Error Init();
  const AudioType& InputType() const { return m_inType; }

 private:
  struct QueuedEvent {
    uint32_t kind;
    uint32_t valueMs;
    OrvexObject* reporter;
  };

  // The value of parameter `id` (0 for an id the table does not have).
  static uint32_t ParamOf(const ParamDB& db, uint32_t id);
  Error ConstructTOS(uint32_t rate);
  Error DestructTOS();
  Error Deactivate();
  Error SendControl(uint32_t message, TosArg arg1, TosArg arg2);
  Error ApplyParam(uint32_t id);
  Error SendTriggerParams();
  Error SendVadParams();
  Error SendSpsParams();
  Error SendWarpSelectorParams();
  Error SendCmsParams();
  Error SendAvailableDCT();
  Error ApplyBufferPCM();
  Error SetStackerParams();
  Error PrepareStart();
  Error BuildOutputState(AudioTypeState* state);
  uint16_t WarpClassDctMask() const;
  uint32_t StateAfterBothConnected() const { return Configured() ? kFxStateReady : kFxStateConnected; }

  // Per-frame helpers.
  Error QueueEvent(uint32_t kind, uint32_t frameIndex);
  Error QueueEventMs(uint32_t kind, uint32_t ms, OrvexObject* reporter);
  bool TakeEvent(ChainEventRecord* ev);
  Error TakeConsumerEvent(const ChainEventRecord& ev);
  Error SendPendingSyncEvents();
  Error Stop();
  Error BreakArchitecture();
  Error StartStarted();
  Error FeedFrame(const uint8_t* data);
  Error BufferPCM(const uint8_t* pcm);
  void IncrementSilenceCount(const uint8_t* data);
  Error HandleConsumerFinish(uint32_t finished);
  uint32_t FrameMs(uint32_t frameIndex) const { return m_inType.FromFrameIndxToMs(frameIndex); }
  Error StackerFrameCount(uint32_t* count);
  Error Log(uint32_t value);

  OOCAllocator* m_alloc;
  uint32_t m_state = kFxStateConstructed;
  bool m_newSpeakerPending = false;
  IFxConfig* m_config = nullptr;
  FxInfo* m_info = nullptr;
  AudioType m_inType;
  AudioType m_outType;
  bool m_outValid = false;
  IConsumer* m_consumer = nullptr;
  uint32_t m_rate = 0;
  uint8_t* m_runList = nullptr;  // up to 31 block numbers and a 0
  uint16_t m_selection = 0;
  char m_message[256] = {};
  bool m_inputMismatch = false;

  FxFrameLayout m_in;
  bool m_fromPelar = false;
  uint16_t m_inFrameBytes = 0;

  // Acquisition.
  uint32_t m_phase = 0;
  uint32_t m_endReason = 0;
  bool m_noSpeechFlag = false, m_startFlag = false, m_firstFramePending = false;
  uint32_t m_framesReceived = 0, m_firstSpeechFrame = 0, m_silenceCount = 0, m_speechCount = 0;
  uint32_t m_consumerPending = 0;
  bool m_consumerFinished = false;
  bool m_ignoreOutput = false;
  uint8_t* m_outFrame = nullptr;
  uint32_t m_outFrameSize = 0;
  uint32_t m_abnorm = 0;
  uint16_t m_requestedGain = 0;
  QueuedEvent m_events[kFxEventSlots] = {};
  uint16_t m_eventCount = 0;
  uint32_t m_eventOverflows = 0;
  uint32_t m_indexOffset = 0;
  uint32_t m_skipped = 0;
  bool m_constantCheck = false;
  uint32_t m_timeOutMode = kSyncTimeOutMode0;
  uint32_t m_timeOutPhase = 0;
  uint32_t m_lsilFrames = 0xFFFFFFFFu, m_speechFrames = 0xFFFFFFFFu;
  uint32_t m_nextTimeMark = 0;

  // Buffered PCM.
  int16_t* m_pcm = nullptr;
  uint32_t m_pcmCount = 0, m_pcmLendable = 0, m_pcmDrop = 0, m_pcmCapacity = 0;
  bool m_lending = false, m_forgetPrevious = false;
  uint32_t m_pcmFirstIndex = 0;

  FxArchHost m_host;
  TosArchitecture m_arch{};

  // Parameters kept in the object.
  uint32_t m_lsilTimeoutMs = 0;
  uint32_t m_speechTimeoutMs = 0;
  uint32_t m_timeMarkMs = 0;
};

}  // namespace orvex

#endif
