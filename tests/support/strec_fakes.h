// Test doubles for the single-thread recognizer: one scripted chain stage
// that can stand for any member of its private chain (source, front end,
// buffer writer and reader, recorder, sink), a recognizer double, a maker of
// further recognizers, and a scripted application (audio-in, event and poll
// callbacks). Every double appends what is done to it to one shared trace.
#ifndef ORVEX_TESTS_SUPPORT_STREC_FAKES_H
#define ORVEX_TESTS_SUPPORT_STREC_FAKES_H

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "interfaces/iacmod.h"
#include "recognizer/single_thread_rec.h"
#include "support/recognizer_doubles.h"

namespace orvex {

// A parameter dictionary that lists its ids.
class ListedConfig : public FakeConfig {
 public:
  Error FetchSupportedParams(uint32_t** ids, uint32_t* count) override;
  bool IsComputedParam(uint32_t id) override { return computed.count(id) != 0; }
  std::set<uint32_t> computed;

 private:
  std::vector<uint32_t> m_list;
};

// One answer of a scripted Advance.
struct StageStep {
  uint32_t kind = 0;
  uint32_t value = 0;
  uint32_t finished = 0;
  uint32_t supply = 0;
  Error err = kOk;
};

// A stage of the chain with every interface a member may be asked for. Its
// Advance answers follow the script (an empty script: nothing happens); its
// state is what the test sets.
class FakeStage : public OrvexObject,
                  public IAudioSource,
                  public IProducer,
                  public IConsumer,
                  public IState,
                  public IMThreadBufWriter,
                  public ISharedMemUser,
                  public IMThreadBufReader,
                  public IRecorderPlayback,
                  public IFeatureExtractor,
                  public IEnvAdapt {
 public:
  FakeStage(OOCAllocator* mem, std::string name, CallTrace* trace);
  std::string name;
  CallTrace* trace;
  ListedConfig config;
  std::deque<StageStep> script;
  uint32_t state = 0;
  uint32_t shmSize = 0;        // what CalcSharedMemSize answers
  uint32_t configuredFreq = 0; // sample rate of the last configuration
  IConsumer* consumer = nullptr;
  Error failOn = kOk;          // returned by the operation named failName
  std::string failName;
  std::vector<std::pair<const void*, uint32_t>> supplied;

  Error Trace(const std::string& op);

  // IAudioSource and IConsumer.
  Error SetAudioType(IAudioType*) override { return Trace("SetAudioType"); }
  Error Start() override { return Trace("Start"); }
  Error Break() override { return Trace("Break"); }
  Error SupplyData(const void* p, uint32_t size) override;
  Error NoMoreData() override { return Trace("NoMoreData"); }
  Error Advance(ChainEventRecord* ev, uint32_t* finished, uint32_t* supply) override;
  Error SetInternalEvent(const uint32_t*) override { return Trace("SetInternalEvent"); }
  Error ControlTimeOut(uint32_t mode) override { return Trace("ControlTimeOut " + std::to_string(mode)); }
  Error Acquisit(const void*, uint32_t, uint32_t*, ChainEventRecord*, uint32_t*) override { return kOk; }
  Error SetIndexFirstFrame(uint32_t) override { return kOk; }
  Error NotifyConnect() override { return kOk; }
  Error NotifyDisconnect() override { return kOk; }
  Error SyncEvent(uint32_t) override { return kOk; }
  // IProducer.
  Error SetConsumer(IConsumer* c) override;
  Error ReleaseConsumer() override;
  // IState and the recorder's playback state.
  uint32_t GetState() override { return state; }
  // Writer and shared memory.
  Error CalcSharedMemSize(uint32_t, uint32_t* size) override;
  Error SetSharedMem(void*, uint32_t size) override { return Trace("SetSharedMem " + std::to_string(size)); }
  Error RemoveSharedMem() override { return Trace("RemoveSharedMem"); }
  // Reader.
  Error PushAudioType() override { return kOk; }
  // Recorder playback.
  Error StartPlayBack() override { return Trace("StartPlayBack"); }
  Error BreakPlayBack() override { return Trace("BreakPlayBack"); }
  Error Advance(ChainEventRecord* ev, uint32_t* finished) override;
  Error SetBeginEndTime(uint32_t, uint32_t) override { return kOk; }
  Error GetBeginEndTime(uint32_t* b, uint32_t* e) override;
  Error SetAudioTape(IAudioTape* tape) override;
  Error ReleaseAudioTape() override;
  Error NotifyAudioTapeCleared() override { return kOk; }
  IAudioTape* tape = nullptr;
  // Front end.
  Error PossiblyNewSpeaker() override { return Trace("PossiblyNewSpeaker"); }
  Error Configure(IFxConfig* config) override;
  Error Unconfigure() override { return Trace("Unconfigure"); }
  Error GetSignalLevels(uint32_t levels[3]) override;
  Error GetAbnormCondition(uint32_t* c) override;
  Error GetRequestedGain(uint16_t* g) override;
  Error SetGain(uint32_t gain) override { return Trace("SetGain " + std::to_string(gain)); }
  Error BorrowBufferedPCM(const int16_t**, uint32_t*, uint32_t*, uint32_t*) override { return Trace("BorrowPCM"); }
  // IEnvAdapt.
  Error Archive(const StreamOut&, uint32_t) override { return kOk; }
  Error Reset(const StreamIn*, uint32_t) override { return kOk; }

 private:
  Error ScriptedAdvance(const char* op, ChainEventRecord* ev, uint32_t* finished, uint32_t* supply);
};

// A front end that passes every frame, call and sync event through
// unchanged: the chain around it runs for real.
class PassThroughFrontEnd : public FakeStage {
 public:
  PassThroughFrontEnd(OOCAllocator* mem, CallTrace* trace) : FakeStage(mem, "fx", trace), type(mem) {}
  AudioType type;
  uint32_t frames = 0;

  Error SetAudioType(IAudioType* t) override;
  Error Start() override { return consumer->Start(); }
  Error Break() override { return consumer->Break(); }
  Error Acquisit(const void* data, uint32_t size, uint32_t* finished, ChainEventRecord* ev,
                 uint32_t* pending) override;
  Error SetIndexFirstFrame(uint32_t index) override { return consumer->SetIndexFirstFrame(index); }
  Error SyncEvent(uint32_t code) override { return consumer->SyncEvent(code); }
  Error SetConsumer(IConsumer* c) override;
  Error ReleaseConsumer() override;
};

// A recognizer double: contexts are counted, results handed out from a list.
class FakeStrecRecognizer : public OrvexObject, public IRecognizer, public IConsumer, public IState {
 public:
  FakeStrecRecognizer(OOCAllocator* mem, std::string name, CallTrace* trace);
  std::string name;
  CallTrace* trace;
  ListedConfig config;
  uint32_t state = VX_RECSTATE_CONNECTED_NOCTX;
  uint32_t contexts = 0;
  uint32_t sampleFreq = 16000;
  Error addError = kOk;
  std::vector<IResult*> results;  // handed out in order, one reference each

  void FillEntry(StrecRecognizer* entry);

  Error AddContext(IContext* context) override;
  Error CanAddContext(IContext*, uint32_t* canAdd) override;
  const char* AddRefusal(IContext*) override { return nullptr; }
  IContext* BorrowContext(uint32_t) override { return nullptr; }
  Error RemoveContext(IContext* context) override;
  Error CreateResult(IResult** out) override;
  Error SetAdaptationResult(INBestResult* result, uint32_t index) override;
  Error NoMoreResults() override;
  Error CreateFxConfig(FxConfig** out) override;
  uint32_t GetNbrCtx() override { return contexts; }

  Error SetAudioType(IAudioType*) override { return kOk; }
  Error Start() override { return kOk; }
  Error Acquisit(const void*, uint32_t, uint32_t*, ChainEventRecord*, uint32_t*) override { return kOk; }
  Error Break() override { return kOk; }
  Error SetIndexFirstFrame(uint32_t) override { return kOk; }
  Error NotifyConnect() override;
  Error NotifyDisconnect() override;
  Error SyncEvent(uint32_t) override { return kOk; }
  uint32_t GetState() override { return state; }
};

// Makes FakeStrecRecognizers named "rec2", "rec3", ...; they copy nothing
// until the object sets their parameters.
class FakeRecognizerMaker : public IStrecRecognizerMaker {
 public:
  explicit FakeRecognizerMaker(CallTrace* trace) : trace(trace) {}
  Error MakeRecognizer(OOCAllocator& alloc, IDynProgFactory*, StrecRecognizer* out) override;
  CallTrace* trace;
  std::vector<FakeStrecRecognizer*> made;
  Error failWith = kOk;
  Error addErrorOfMade = kOk;  // what the recognizers made from now refuse contexts with
};

// The private chain of fakes, wired as the production object wires it, and
// a recognizer object over it. The fakes stay reachable for the test; the
// object owns them.
struct StrecRig {
  explicit StrecRig(OOCAllocator& alloc, uint32_t bufferSizeMs = 500);
  ~StrecRig();
  // Makes the object; the event adapter is given by the caller.
  Error Make(IAudioChainEvent* events, IAudioPreProcessor* pre = nullptr);
  // Destroys the object (its error, e.g. a refusal, is returned).
  Error Destroy();

  OOCAllocator& alloc;
  uint32_t bufferSizeMs;
  CallTrace trace;
  FakeRecognizerMaker maker{&trace};
  FakeStage* source;
  FakeStage* fx;
  FakeStage* writer;
  FakeStage* reader;
  FakeStage* recorder;
  FakeStage* sink;
  FakeStrecRecognizer* rec1;
  SingleThreadRec* obj = nullptr;
};

// Makes recognizer doubles whose consumers are the given ones, in order.
class ConsumerMaker : public IStrecRecognizerMaker {
 public:
  ConsumerMaker(CallTrace* trace, std::vector<IConsumer*> consumers) : m_trace(trace), m_consumers(consumers) {}
  Error MakeRecognizer(OOCAllocator& alloc, IDynProgFactory*, StrecRecognizer* out) override;

 private:
  CallTrace* m_trace;
  std::vector<IConsumer*> m_consumers;
  size_t m_next = 0;
};

// The object over the real audio chain (buffer source, shared-memory writer
// and reader, recorder, sink) with a pass-through front end and recognizer
// doubles whose consumers are the given ones: the first behind the first
// recognizer, the others behind the recognizers of further models.
struct RealStrecChain {
  RealStrecChain(OOCAllocator& alloc, IAudioChainEvent* events, std::vector<IConsumer*> consumers,
                 uint32_t bufferSizeMs = 500);
  // Removes the contexts and destroys the object.
  ~RealStrecChain();
  // A context of acoustic model number `model` (models are made on demand).
  Error AddContextOfModel(size_t model);
  // Sets a samples type of this rate with 10 ms frames.
  Error SetRate(uint32_t rate);

  OOCAllocator& alloc;
  Error status;  // of the construction
  CallTrace trace;
  ConsumerMaker maker;
  PassThroughFrontEnd* fx = nullptr;
  SingleThreadRec* obj = nullptr;
  std::vector<std::unique_ptr<FakeAcMod>> acmods;
  std::vector<std::unique_ptr<FakeContext>> contexts;
};

// A scripted application: its audio blocks, its answers to pfhasdata and
// pfadvance, its events and the contexts it offers when polled.
struct FakeApp {
  static const VX_STREC_AUDIO_IN_INTERFACE kAudioIn;
  static const VX_STREC_EVENT_INTERFACE kEvents;
  static const VX_STREC_POLLCTX_INTERFACE kPoll;

  struct Block {
    const void* data;
    uint32_t size;
  };
  std::deque<Block> blocks;       // fetched in order; when empty: end of audio
  std::deque<uint32_t> hasData;   // pfhasdata answers; when empty: 1
  std::deque<uint32_t> goOn;      // pfadvance answers; when empty: 1
  uint32_t advances = 0;          // pfadvance calls
  uint32_t advanceLimit = 0;      // non-zero: goOn 0 from this many calls on (a guard)
  std::vector<std::pair<uint32_t, uint32_t>> events;  // (kind, value) reported
  std::vector<const void*> returned;
  CallTrace* trace = nullptr;
  uint32_t starts = 0;
  uint32_t stops = 0;
  VX_ERROR startResult = VX_OK, stopResult = VX_OK, eventResult = VX_OK, returnResult = VX_OK;
  uint32_t failEventKind = 0;  // pfevent fails for events with one of these bits (0: any when eventResult set)
  // Called inside pfevent (with the reported kind), e.g. to take a result.
  std::function<void(uint32_t kind)> onEvent;
  // Poll: handles offered at the n-th call (an empty list: none).
  std::deque<std::vector<VX_HOBJ>> polls;
  std::vector<VX_HOBJ> offered;
  std::vector<uint32_t> pollRunning;
  const VX_HOBJ* pollArray = nullptr;  // given out with the list when set
  uint32_t pollCount = 0;
  bool pollOverride = false;

  void Add(const std::string& s) {
    if (trace != nullptr) trace->push_back(s);
  }
};

// Synthetic 16-bit PCM at rate: quietMs of low noise, toneMs of a 1 kHz
// tone with noise, then silenceMs of digital silence.
std::vector<int16_t> StrecSignal(uint32_t rate, uint32_t quietMs, uint32_t toneMs, uint32_t silenceMs);

// The application's event interface over one adapter for a FakeApp.
Error MakeAppEvents(OOCAllocator& alloc, FakeApp* app, AudioChainEvent** out);

}  // namespace orvex

#endif
