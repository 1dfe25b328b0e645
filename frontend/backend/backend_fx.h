// The back-end front end: the chain stage between a shared front end and
// one recognizer. It takes the front end's feature frames, finishes in its
// own block architecture (dispatcher, DCT switch, combiner, CMS, LDA, FMMI,
// likelihood ratio to silence, stacker) whatever processing the loaded
// acoustic model needs beyond them, and hands the model's feature frame to
// the recognizer. The adaptation state of its CMS and DCT switch is kept in
// the model between utterances.
#ifndef ORVEX_FRONTEND_BACKEND_BACKEND_FX_H
#define ORVEX_FRONTEND_BACKEND_BACKEND_FX_H

#include <cstdint>

#include "audio/chain.h"
#include "component/audio_type.h"
#include "frontend/backend/bfx_arch.h"
#include "frontend/backend/ibackend_fx.h"
#include "interfaces/fx_info.h"

namespace orvex {

// Bits of the state flags.
namespace bfxstate {
enum : uint16_t {
  kConsumer = 1,
  kProducer = 2,
  kModel = 4,
  kRunning = 8,
};
}  // namespace bfxstate

// Frame component kinds the back end reads and writes.
namespace bfxkind {
enum : uint16_t {
  kSamples = 1,
  kLda = 2,
  kCms = 3,
  kCombiner = 4,
  kCepstra = 5,
  kWarp1 = 6,  // 6 to 9: warp factors 1, 2, 4, 8
  kWarp8 = 9,
  kSpeechProb = 10,
  kTone = 11,
  kTrigger = 12,
  kLR2Sil = 13,
  kSpeechSil = 14,
  kWarpByte = 15,
  kFmmi = 18,
  kLdaV2 = 25,
  kCmsV2 = 26,
};
}  // namespace bfxkind

// Block constructors of the architecture, by block number.
extern const BfxBlockConstructFn kBfxBlockConstructors[kBfxBlockCount + 1];

// Stored texts that make Start fail.
extern const char kBfxErrSampleFreq[];
extern const char kBfxErrFrameShift[];
extern const char kBfxErrFeatures[];

// Event and values of the per-frame timing entries.
constexpr uint32_t kBfxLogEvent = 0x3E30BF92u;
constexpr uint32_t kBfxLogFrameIn = 0x40B70DE1u;
constexpr uint32_t kBfxLogFrameInSecondPass = 0x40B70E52u;
constexpr uint32_t kBfxLogFrameOut = 0x40B70E1Eu;
constexpr uint32_t kBfxLogFrameOutSecondPass = 0x40B70EA5u;

class BackendFeatureExtractor : public OrvexObject, public IConsumer, public IProducer, public IBackendFx {
 public:
  enum RunState : uint32_t { kIdle = 0, kProcessing = 2, kFlushing = 3 };

  static Error Create(OOCAllocator& mem, OOCAllocator& own, BackendFeatureExtractor** out);
  BackendFeatureExtractor(OOCAllocator* mem, OOCAllocator* own);
  ~BackendFeatureExtractor() override;

  Error QueryInterface(uint32_t iid, void** out) override;
  // Refused (internal error) while a consumer, producer or model is attached.
  Error CanDestroy() override;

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

  // IBackendFx
  Error LoadAcMod(IAcMod* acmod) override;
  Error UnloadAcMod() override;
  Error StartSecondPassProcessing(uint32_t* pStarted) override;

  // What the object holds, for its owner and tests.
  uint16_t StateFlags() const { return m_stateFlags; }
  uint32_t GetRunState() const { return m_runState; }
  const uint8_t* RunList() const { return m_runList; }
  const char* StoredErrorText() const { return m_errorText; }
  bool OutputTypeValid() const { return m_outValid; }
  IAudioType* OutputType() { return &m_outType; }
  uint32_t ArchitectureRate() const { return m_rate; }
  uint32_t SessionSize() const { return m_sessionSize; }
  TosArchitecture* Architecture() { return m_rate != 0 ? &m_arch : nullptr; }

 private:
  Error Control(uint32_t message, TosArg arg1 = 0, TosArg arg2 = 0);
  Error PrepareStart();
  Error SetTOSInputOutputFeatures(bool* usable);
  Error StartTos();
  Error StopTos();
  Error BreakTos();
  Error DestructTos();
  Error SetSessionDataTOS(const uint8_t* data, uint32_t size);
  Error GetSessionDataTOS();
  Error FinishUtterance();
  Error DetachModel();
  Error PassSyncEvent(uint32_t code);
  void LogTiming(uint32_t value);

  OOCAllocator* m_pAlloc;
  IAcMod* m_pAcMod = nullptr;
  IFxConfig* m_pFxConfig = nullptr;
  FxInfo* m_pInfo = nullptr;
  uint16_t m_stateFlags = 0;
  IConsumer* m_pConsumer = nullptr;
  AudioType m_inType;
  AudioType m_outType;
  bool m_outValid = false;
  TosArchitecture m_arch{};
  BfxArchHost m_host;
  TosSender m_sender{};
  uint16_t m_inFrameSize = 0;
  uint32_t m_rate = 0;
  uint32_t m_consumerPending = 0;
  uint32_t m_runState = kIdle;
  uint32_t m_heldSync = kSyncNone;
  uint8_t* m_pFrame = nullptr;
  uint32_t m_frameSize = 0;
  uint32_t m_triggerEnabled = 0;
  uint32_t m_sessionSize = 0;
  uint8_t* m_pSession = nullptr;
  bool m_modelHadNoSession = false;
  uint32_t m_modelFresh = 0;
  uint32_t m_secondPass = 0;
  uint32_t m_endRequested = 0;
  uint8_t m_runList[kBfxBlockCount + 1] = {};
  const char* m_errorText = nullptr;
  uint32_t m_inLdaCheck = 0;
  uint32_t m_inFmmiCheck = 0;
};

}  // namespace orvex

#endif
