// The single-thread recognizer: one object that owns a private audio chain
// (audio source on the application's blocks, optional subsampler, front end,
// shared-memory writer and reader, recorder, optional splitter, one
// recognizer per acoustic model and an audio sink for front-end-only runs)
// and runs it on the caller's thread from the application's callbacks.
// Contexts of several acoustic models are spread over several recognizers
// behind a splitter; the object's parameters are the union of its members'.
#ifndef ORVEX_RECOGNIZER_SINGLE_THREAD_REC_H
#define ORVEX_RECOGNIZER_SINGLE_THREAD_REC_H

#include <cstdint>

#include "audio/audio_source.h"
#include "audio/chain.h"
#include "audio/recorder.h"
#include "audio/shared_mem.h"
#include "frontend/fx.h"
#include "interfaces/irecognizer.h"
#include "recognizer/utterance.h"
#include "orvex/vx_asr.h"
#include "platform/containers/ptr_containers.h"
#include "platform/param/config.h"

namespace orvex {

class IAcMod;
class IContext;
class IDynProgFactory;
class IEnvAdapt;
class Splitter;
class SubSampler;

constexpr uint32_t VX_IID_ISINGLETHREADREC = 0x2C37CB5Bu;
// The audio pre-processor of another component, and the component interface
// that lends it.
constexpr uint32_t VX_IID_IAUDIOPREPROCESSOR = 0x5B63B6A8u;
constexpr uint32_t VX_IID_IAUDIOPREPROCESSORLENDER = 0x5C50A3FFu;

// Object states.
enum SingleThreadRecState : uint32_t {
  kStrecCreated = 0x5C5CFEACu,          // no type, no contexts, front end not configured by the application
  kStrecConfigured = 0x5C5D0004u,       // no type, no contexts, configured by the application
  kStrecContexts = 0x5C5D00F2u,         // no type, contexts added
  kStrecTyped = 0x33934A9Cu,            // type set, no contexts, not configured by the application
  kStrecTypedConfigured = 0x3C2F19D6u,  // type set, no contexts, configured (front end only, polling)
  kStrecReady = 0x33934AB5u,            // type set, contexts added
  kStrecProcessing = 0x344AA048u,
  kStrecPolling = 0x344AA072u,
  kStrecFrontEndOnly = 0x344AA089u,
  kStrecInResultEvent = 0x344AA0A0u,
};

// Loop sub-states of one processing call.
enum StrecLoopState : uint32_t {
  kLoopFinished = 0,
  kLoopBegin = 1,
  kLoopSourceStep = 2,
  kLoopSourceStepBufferDone = 3,
  kLoopFetch = 4,
  kLoopFetchBufferDone = 5,
  kLoopBufferStepNearlyFull = 6,
  kLoopBufferStepNoAudio = 7,
  kLoopDrain = 8,
  kLoopStop = 9,
  kLoopPlaybackStart = 10,
  kLoopPlaybackStep = 11,
};

// Contexts of this decoder id are user-word contexts.
constexpr uint32_t kStrecUserWordDpId = 0x2CC94E3Cu;
// The recognizers' result-strategy parameter, which also sets the splitter mode.
constexpr uint32_t kStrecParamResultStrategy = 0x23D0316Du;

// The operations this object uses of an audio pre-processor.
class IAudioPreProcessor {
 public:
  virtual Error TransformBlock(const void* in, uint32_t inSize, const void** out, uint32_t* outSize) = 0;
  virtual Error Release() = 0;
  virtual Error SetParam(uint32_t id, uint32_t value) = 0;
  virtual Error GetParam(uint32_t id, uint32_t* value) = 0;
  virtual bool HasParam(uint32_t id) = 0;
  virtual Error SetInputAudioType(IAudioType* type) = 0;
  virtual IAudioType* BorrowOutputAudioType() = 0;

 protected:
  ~IAudioPreProcessor() = default;
};

class IAudioPreProcessorLender {
 public:
  virtual Error CreateAudioPreProcessor(IAudioPreProcessor** out) = 0;

 protected:
  ~IAudioPreProcessorLender() = default;
};

// One recognizer of the object, with the interfaces used and the acoustic
// model of its contexts (null while it has none).
struct StrecRecognizer {
  OrvexObject* obj = nullptr;
  IRecognizer* rec = nullptr;
  IConsumer* consumer = nullptr;
  IConfig* config = nullptr;
  IState* state = nullptr;
  IAcMod* acmod = nullptr;
  uint32_t nbrCtx = 0;
};

// Makes further recognizers as contexts of new acoustic models arrive.
class IStrecRecognizerMaker {
 public:
  virtual Error MakeRecognizer(OOCAllocator& alloc, IDynProgFactory* factory, StrecRecognizer* out) = 0;

 protected:
  ~IStrecRecognizerMaker() = default;
};

// The members of the private chain with the interfaces used of each. The
// object owns every member it is given and releases them when destroyed.
struct StrecMembers {
  OrvexObject* source = nullptr;
  IAudioSource* sourceIf = nullptr;
  IProducer* sourceProducer = nullptr;
  IConfig* sourceConfig = nullptr;
  IState* sourceState = nullptr;

  OrvexObject* frontEnd = nullptr;
  IFeatureExtractor* fx = nullptr;
  IEnvAdapt* fxEnvAdapt = nullptr;
  IProducer* fxProducer = nullptr;
  IConsumer* fxConsumer = nullptr;
  IConfig* fxConfig = nullptr;

  OrvexObject* writer = nullptr;
  IMThreadBufWriter* writerIf = nullptr;
  ISharedMemUser* writerShm = nullptr;
  IConsumer* writerConsumer = nullptr;

  OrvexObject* reader = nullptr;
  IMThreadBufReader* readerIf = nullptr;
  ISharedMemUser* readerShm = nullptr;
  IProducer* readerProducer = nullptr;
  IState* readerState = nullptr;

  OrvexObject* recorder = nullptr;
  IRecorderPlayback* playback = nullptr;
  IProducer* recorderProducer = nullptr;
  IConsumer* recorderConsumer = nullptr;

  OrvexObject* sink = nullptr;
  IConsumer* sinkConsumer = nullptr;

  StrecRecognizer first;
  // Not owned; must outlive the object.
  IStrecRecognizerMaker* maker = nullptr;
  // Whether the recorder has been given a consumer.
  bool recorderConnected = false;
};

// The members over stages of these types, each of which has the interfaces
// used of its place in the chain (the recognizer entry and maker are left).
template <class Source, class Fx, class Writer, class Reader, class Rec, class Sink>
StrecMembers StrecMembersOver(Source* source, IConfig* sourceConfig, Fx* fx, IConfig* fxConfig, Writer* writer,
                              Reader* reader, Rec* recorder, Sink* sink) {
  StrecMembers m;
  m.source = source;
  m.sourceIf = source;
  m.sourceProducer = source;
  m.sourceConfig = sourceConfig;
  m.sourceState = source;
  m.frontEnd = fx;
  m.fx = fx;
  m.fxEnvAdapt = fx;
  m.fxProducer = fx;
  m.fxConsumer = fx;
  m.fxConfig = fxConfig;
  m.writer = writer;
  m.writerIf = writer;
  m.writerShm = writer;
  m.writerConsumer = writer;
  m.reader = reader;
  m.readerIf = reader;
  m.readerShm = reader;
  m.readerProducer = reader;
  m.readerState = reader;
  m.recorder = recorder;
  m.playback = recorder;
  m.recorderProducer = recorder;
  m.recorderConsumer = recorder;
  m.sink = sink;
  m.sinkConsumer = sink;
  return m;
}

// What the loop asks while it polls for contexts: the contexts the
// application has now (none: count 0), valid until the call ends.
class IStrecPollCtx {
 public:
  virtual Error PollCtx(uint32_t bufferRunning, IContext*** contexts, uint32_t* count) = 0;

 protected:
  ~IStrecPollCtx() = default;
};

class ISingleThreadRec {
 public:
  virtual Error Process(const VX_STREC_AUDIO_IN_INTERFACE* audioIn, void* audioUserData, AudioTape** outTape) = 0;
  virtual Error ReProcess(IAudioTape* replayTape) = 0;
  virtual Error ProcessFx(const VX_STREC_AUDIO_IN_INTERFACE* audioIn, void* audioUserData, AudioTape** outTape) = 0;
  virtual Error ControlTimeOut(uint32_t mode) = 0;
  virtual IConfig* CastToIConfig() = 0;
  virtual IRecognizer* CastToIRecognizer() = 0;
  virtual IFeatureExtractor* CastToIFeatureExtractor() = 0;
  virtual IState* CastToIState() = 0;
  virtual IEnvAdapt* CastToIEnvAdapt() = 0;
  virtual OrvexObject* CastToIOrvexObject() = 0;
  virtual Error ProcessPollCtx(const VX_STREC_AUDIO_IN_INTERFACE* audioIn, void* audioUserData, IStrecPollCtx* poll,
                               AudioTape** outTape) = 0;
  virtual Error SetAudioType(IAudioType* type) = 0;

 protected:
  ~ISingleThreadRec() = default;
};

class SingleThreadRec : public OrvexObject,
                        public IRecognizer,
                        public IConfig,
                        public ISingleThreadRec,
                        public IState,
                        public IFeatureExtractor {
 public:
  // Makes the members of the private chain and wires them.
  static Error Create(OOCAllocator& mem, OOCAllocator& own, IAudioChainEvent* events,
                      IAudioPreProcessor* preProcessor, uint32_t bufferSizeMs, IDynProgFactory* factory,
                      SingleThreadRec** out);
  // Over members the caller made (and wired as it wants); the object owns
  // them from here, also when this fails.
  static Error CreateOver(OOCAllocator& mem, OOCAllocator& own, const StrecMembers& members,
                          IAudioChainEvent* events, IAudioPreProcessor* preProcessor, uint32_t bufferSizeMs,
                          IDynProgFactory* factory, SingleThreadRec** out);
  SingleThreadRec(OOCAllocator* mem, OOCAllocator* own, const StrecMembers& members, IAudioChainEvent* events,
                  IAudioPreProcessor* preProcessor, uint32_t bufferSizeMs, IDynProgFactory* factory);
  ~SingleThreadRec() override;

  // Only in the idle states without contexts.
  Error CanDestroy() override;
  // In every idle state: the component's termination removes the contexts
  // still added.
  Error CanTerminate() override;
  void ReleaseForTermination() override;
  Error QueryInterface(uint32_t iid, void** out) override;
  // Sets the logger on every member, every recognizer and the object.
  Error SetLoggerOnAll(EventLogger* logger);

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

  // IConfig: the union of the members' parameters.
  Error GetParam(uint32_t id, uint32_t* value) override;
  Error SetParam(uint32_t id, uint32_t value) override;
  bool HasParam(uint32_t id) override;
  bool IsParamValueValid(uint32_t id, uint32_t value) override;
  Error FetchSupportedParams(uint32_t** ids, uint32_t* count) override;
  Error ReturnSupportedParams(uint32_t* ids) override;
  Error ResetParamToFactorySetting(uint32_t id) override;
  Error ResetAllParamsToFactorySetting() override;
  bool IsComputedParam(uint32_t id) override;
  Error UpdateComputedParam(uint32_t id) override;
  Error UpdateAllComputedParams() override;
  Error FetchAllComputableParams(uint32_t** ids, uint32_t* count) override;
  Error ReturnAllComputableParams(uint32_t* ids) override;
  Error InitConfig() override { return kOk; }
  Error GetFactorySetting(uint32_t id, uint32_t* value) override;

  // ISingleThreadRec.
  Error Process(const VX_STREC_AUDIO_IN_INTERFACE* audioIn, void* audioUserData, AudioTape** outTape) override;
  Error ReProcess(IAudioTape* replayTape) override;
  Error ProcessFx(const VX_STREC_AUDIO_IN_INTERFACE* audioIn, void* audioUserData, AudioTape** outTape) override;
  Error ControlTimeOut(uint32_t mode) override;
  IConfig* CastToIConfig() override { return this; }
  IRecognizer* CastToIRecognizer() override { return this; }
  IFeatureExtractor* CastToIFeatureExtractor() override { return this; }
  IState* CastToIState() override { return this; }
  IEnvAdapt* CastToIEnvAdapt() override { return m.fxEnvAdapt; }
  OrvexObject* CastToIOrvexObject() override { return this; }
  Error ProcessPollCtx(const VX_STREC_AUDIO_IN_INTERFACE* audioIn, void* audioUserData, IStrecPollCtx* poll,
                       AudioTape** outTape) override;
  Error SetAudioType(IAudioType* type) override;

  // IState.
  uint32_t GetState() override { return m_state; }

  // IFeatureExtractor: Configure and Unconfigure are the application's
  // configuration of the front end; the rest go to the front end.
  Error PossiblyNewSpeaker() override { return m.fx->PossiblyNewSpeaker(); }
  Error Configure(IFxConfig* config) override;
  Error Unconfigure() override;
  Error GetSignalLevels(uint32_t levels[3]) override { return m.fx->GetSignalLevels(levels); }
  Error GetAbnormCondition(uint32_t* condition) override { return m.fx->GetAbnormCondition(condition); }
  Error GetRequestedGain(uint16_t* gain) override { return m.fx->GetRequestedGain(gain); }
  Error SetGain(uint32_t gain) override { return m.fx->SetGain(gain); }
  Error BorrowBufferedPCM(const int16_t** samples, uint32_t* count, uint32_t* startMs,
                          uint32_t* forgetPrevious) override {
    return m.fx->BorrowBufferedPCM(samples, count, startMs, forgetPrevious);
  }

  // For tests.
  uint32_t RecognizerCount() const { return m_pRecs->Length(); }
  const StrecRecognizer* RecognizerAt(uint32_t i) const { return static_cast<StrecRecognizer*>(m_pRecs->Get(i)); }
  Splitter* BorrowSplitter() const { return m_pSplitter; }
  SubSampler* BorrowSubSampler() const { return m_pSubSampler; }
  uint32_t SplitterMode() const { return m_splitterMode; }
  uint32_t SharedMemSize() const { return m_shmSize; }
  uint32_t FrontEndFreq() const { return m_frontEndFreq; }
  uint32_t UserWordContexts() const { return m_nbrUserWordCtx; }

 private:
  struct Call;

  Error Init();
  bool IsIdle() const;
  Error RequireState(uint32_t state) const;
  StrecRecognizer* Rec(uint32_t i) const { return static_cast<StrecRecognizer*>(m_pRecs->Get(i)); }
  IConsumer* RecorderTarget() const;

  Error SetupSubsampler(uint32_t frontEndFreq);
  Error RemoveSubSampler();
  Error UpdateSharedMemory();
  Error CreateFxConfigInternal(FxConfig** out);
  Error SetFxConfigFromCtx();

  bool FindRecognizer(IAcMod* acmod, uint32_t* index) const;
  Error AddContextInternal(IContext* context);
  Error AddRecognizer(uint32_t* index);
  Error CopyParamsToRecognizer(StrecRecognizer* to);
  Error TakeOutRecognizer(uint32_t index);
  Error CreateSplitter(uint32_t count, uint32_t mode);
  Error RemoveSplitter();
  Error RebuildSplitter(uint32_t count, uint32_t mode);
  Error AddAllToSplitter();
  Error ReleaseRecognizer(StrecRecognizer* entry);

  // The processing loop and its steps.
  Error RunProcess(const VX_STREC_AUDIO_IN_INTERFACE* audioIn, void* audioUserData, IStrecPollCtx* poll,
                   IAudioTape* replayTape, AudioTape** outTape);
  Error RunLoop(Call& c);
  Error Step(Call& c, ChainEventRecord* record);
  Error Fetch(Call& c);
  Error Report(Call& c, const ChainEventRecord& record);
  Error BreakMembers();
  Error GiveBackHeld(Call& c);
  Error KeepAudio(const void* data, uint32_t size);
  void FreeKeptAudio();

  OOCAllocator* m_pAlloc;
  StrecMembers m;
  IAudioChainEvent* m_pEvents;
  IAudioPreProcessor* m_pPreProcessor;
  IDynProgFactory* m_pFactory;
  uint32_t m_bufferSizeMs;

  uint32_t m_state = kStrecCreated;
  uint32_t m_loopState = kLoopFinished;
  const void* m_pHeldBlock = nullptr;
  // The utterance's audio, kept in one block for a user-word result.
  bool m_keepAudio = false;
  uint8_t* m_pAudio = nullptr;
  uint32_t m_audioCapacity = 0;
  uint32_t m_audioBytes = 0;

  uint32_t m_inputFreq = 0;
  bool m_samplesOnly = false;
  uint32_t m_subSamplerFreq = 0;
  uint32_t m_frontEndFreq = 0;
  uint32_t m_nbrUserWordCtx = 0;

  uint8_t* m_pShm = nullptr;
  uint32_t m_shmSize = 0;

  SubSampler* m_pSubSampler = nullptr;
  Splitter* m_pSplitter = nullptr;
  PtrList* m_pRecs = nullptr;  // StrecRecognizer records
  uint32_t m_splitterMode = 2;
  bool m_recorderConnected = false;
  bool m_configuredByApp = false;
};

// The members of the production chain, not yet wired.
Error SingleThreadRec_MakeMembers(OOCAllocator& own, IDynProgFactory* factory, StrecMembers* out);

}  // namespace orvex

#endif
