// The recognizer: the recognition engine behind one recognizer object. It
// holds the added contexts (all for one acoustic model), receives feature
// frames as the last consumer of an audio chain, stores them, runs its
// recognition passes as tasks under a sequential scheduler steered by the
// recognition controller, queues finished results for the application and
// keeps the result chosen for speaker adaptation.
//
// The distance calculator, the N-best time transform and the extra-event
// decoder's score come from subsystems that are not part of the engine yet;
// the recognizer reaches each through one protected hook, which refuses as
// not supported until that subsystem is in.
#ifndef ORVEX_RECOGNIZER_RECOGNIZER_H
#define ORVEX_RECOGNIZER_RECOGNIZER_H

#include <cstdint>

#include "audio/chain.h"
#include "component/audio_type.h"
#include "component/pools/fastallo.h"
#include "component/rec_timer.h"
#include "interfaces/irecognizer.h"
#include "recognizer/recognition_controller.h"
#include "platform/param/config_object.h"

namespace orvex {

class DistCalc;
class ElementArray;
class FxConfig;
class IAcMod;
class IDistCalc;
class IDynProg;
class IDynProgFactory;
class INBestTimeTransform;
class NBestResultTimeTransform;
class RecTimer;
class TaskFactory;
struct NBestHypothesis;

// Recognizer states.
constexpr uint32_t VX_RECSTATE_NOCTX_UNCONNECTED = 0x3392E469u;
constexpr uint32_t VX_RECSTATE_CONNECTED_NOCTX = 0x3392E489u;
constexpr uint32_t VX_RECSTATE_CTX_UNCONNECTED = 0x3392E49Eu;
// VX_RECSTATE_IDLE, _RECOGNIZING, _RESULTS_QUEUED and _ALL_DELIVERED: rec_timer.h.

// Recognizer parameters.
enum RecognizerParam : uint32_t {
  kRecParamGarbage = 0x195AAF04u,             // copied to the scorer's any-speech penalty
  kRecParamFirstPassDistApprox = 0x195D6D2Au, // copied to the scorer's first-pass threshold
  kRecParamAutoRestart = 0x2705BF4Du,
  kRecParamExtraEvent = 0x1944ED08u,
  kRecParamResultStrategy = 0x23D0316Du,
  kRecParamSpeakerAdaptation = 0x32D9B8FBu,
  kRecParamDeliverAdaptation = 0x1556B451u,  // private
  kRecParamSilenceAdaptation = 0x2474FA5Fu,  // private
};

// Distance-calculator parameters the recognizer's parameters are copied to.
constexpr uint32_t kDistParamAnySpeechPenalty = 23;
constexpr uint32_t kDistParamFirstPassDistApprox = 25;

// Event id of the recognizer's log texts.
constexpr uint32_t kRecLogEvent = 0x48FE7C75u;

// Event kind bits that the recognizer sets itself (the controller's are in
// recognition_controller.h).
enum RecognizerEventBit : uint32_t {
  kRecEvAllPassesEnded = kEvEndOfAcquisition,
  kRecEvAutoRestarted = kEvAutoRestart,
};

class Recognizer : public ConfigOrvexObject, public IRecognizer, public IConsumer, public IState {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& own, IDynProgFactory* factory, Recognizer** out);
  Recognizer(OOCAllocator* mem, OOCAllocator* own, IDynProgFactory* factory);
  ~Recognizer() override;
  // Construction steps that can fail; Create runs it.
  Error Init();

  // Only without contexts and connection.
  Error CanDestroy() override;
  Error QueryInterface(uint32_t iid, void** out) override;
  void SetRecognizerLogger(EventLogger* logger);

  // IConfig: changes of the two scorer parameters are copied to the scorer.
  Error SetParam(uint32_t id, uint32_t value) override;
  Error ResetParamToFactorySetting(uint32_t id) override;
  Error ResetAllParamsToFactorySetting() override;

  // IRecognizer.
  Error AddContext(IContext* context) override;
  Error CanAddContext(IContext* context, uint32_t* canAdd) override;
  const char* AddRefusal(IContext* context) override;
  IContext* BorrowContext(uint32_t index) override;
  Error RemoveContext(IContext* context) override;
  Error CreateResult(IResult** out) override;
  Error SetAdaptationResult(INBestResult* result, uint32_t index) override;
  Error NoMoreResults() override;
  Error CreateFxConfig(FxConfig** out) override;
  uint32_t GetNbrCtx() override;

  // IConsumer: the recognizer is the last consumer of an audio chain.
  Error SetAudioType(IAudioType* type) override;
  Error Start() override;
  Error Acquisit(const void* frame, uint32_t byteCount, uint32_t* finishReason, ChainEventRecord* event,
                 uint32_t* pending) override;
  Error Break() override;
  Error SetIndexFirstFrame(uint32_t index) override;
  Error NotifyConnect() override;
  Error NotifyDisconnect() override;
  Error SyncEvent(uint32_t code) override;

  // IState.
  uint32_t GetState() override { return m_rec.state; }
  bool IsProcessingSecondPass() const { return m_rec.secondPassRunning != 0 && m_rec.backwardDecoding == 0; }
  Error UseNewSecondPassFeatures();

  // For tests and the timing report.
  const RecognizerPasses& Passes() const { return m_rec; }
  uint32_t ResultsQueued() const;
  const AudioType& DecoderAudioType() const { return m_decoderType; }
  // The feature frames of the current (or last) utterance as received.
  const ElementArray* BorrowUtteranceFrames() const { return m_pFrames; }

 protected:
  // Hooks to the subsystems not built yet (see the opening comment).
  virtual Error MakeDistCalc(IDistCalc** out);
  virtual void DeleteDistCalc(IDistCalc* distCalc);
  virtual Error MakeTimeTransform(IAudioType* featureType, INBestTimeTransform** out);
  virtual void DeleteTimeTransform(INBestTimeTransform* transform);
  virtual Error ExtraEventScore(IDynProg* extraEventDecoder, int32_t* score);
  virtual Error MakeTaskFactory(TaskFactory** out);


  OOCAllocator* m_pAlloc;
  IDynProgFactory* m_pFactory;
  ElementArray* m_pFrames = nullptr;
  fastallo* m_pSmallBlocks = nullptr;
  RecTimer* m_pTimer = nullptr;

 private:
  Error CheckState(std::initializer_list<uint32_t> allowed) const;
  Error CopyScorerParam(uint32_t id);
  Error AddFirstContextResources(IAcMod* acmod);
  void RemoveContextResources();
  Error InternalStart();
  Error InternalBreak();
  Error EndOfUtterance(uint32_t reason);
  Error QueueResults(PtrList* results);
  void StoreAdaptationResult(INBestResult* result, NBestHypothesis* hypothesis);
  void ReleaseQueuedResults();
  Error DropHeadResult();
  bool IsNBestOfUtterance(INBestResult* result) const;

  uint32_t m_indexFirstFrame = 0;
  AudioType m_featureType;
  AudioType m_decoderType;
  uint32_t m_utteranceAdaptationMode = 0;
  uint32_t m_speakerAdaptationMode = 0;
  uint32_t m_extraEvent = 1;
  uint32_t m_featureBytes = 0;
  INBestResult* m_pAdaptationResult = nullptr;
  NBestHypothesis* m_pAdaptationHyp = nullptr;
  uint32_t m_autoRestartParam = 0;
  uint32_t m_utterancesSinceStart = 0;
  bool m_speechSeen = false;
  bool m_sync0Seen = false;
  bool m_sync8Seen = false;
  PtrQueue* m_pNBestOfUtterance = nullptr;  // INBestResult, no references
  bool m_adaptationChosen = false;
  uint16_t m_trailingSilenceOffset = 0;
  uint16_t m_closingOffset = 0;
  bool m_hasTrailingSilenceByte = false;
  bool m_hasClosingByte = false;
  RecognitionController* m_pController = nullptr;
  uint32_t m_deliverAdaptation = 0;
  SequentialScheduler* m_pScheduler = nullptr;
  INBestTimeTransform* m_pTimeTransform = nullptr;
  DistCalc* m_pOwnDistCalc = nullptr;  // made by MakeDistCalc, freed with the recognizer
  NBestResultTimeTransform* m_pOwnTimeTransform = nullptr;  // likewise, by MakeTimeTransform
  uint32_t m_framesSinceStart = 0;
  bool m_noMoreResults = false;
  PtrList* m_pResultList = nullptr;  // the controller's results of one call
  RecognizerPasses m_rec;
};

}  // namespace orvex

#endif
