// The recognition controller decides the sequence of passes of one
// recognizer. After each scheduling step it reads the tasks' messages: it
// gives a backward decoding the scheduler to itself, builds and decodes
// second passes, collects results under the recognizer's result strategy,
// keeps the recognizer's counters of running passes, switches the distance
// calculator's silence adaptation and state memento around backward and
// second passes, and marks what happened in the kind bits of the event
// record that the recognizer's Acquisit returns.
#ifndef ORVEX_RECOGNIZER_RECOGNITION_CONTROLLER_H
#define ORVEX_RECOGNIZER_RECOGNITION_CONTROLLER_H

#include <cstdint>

#include "audio/chain.h"
#include "recognizer/task.h"
#include "platform/containers/ptr_containers.h"
#include "platform/object.h"

namespace orvex {

class IContext;
class IDistCalc;
class IDynProg;
class INBestTransform;
class IResult;
class RecTimer;
class TaskFactory;

// Result strategies: how the first passes of several contexts end.
enum ResultStrategy : uint32_t {
  kStrategyEachPass = 0,    // every first pass runs to its end and delivers its result
  kStrategyFinishOthers = 1,  // the first pass to end makes the others finish and deliver
  kStrategyFirstOnly = 2,   // the first pass to end aborts the others; one result
};

// Why an utterance ended: a stop (sync event or trailing silence), the end
// of the data, a time-out.
enum RecFinishReason : uint32_t {
  kRecFinishNone = 0,
  kRecFinishStop = 1,
  kRecFinishEndOfData = 2,
  kRecFinishTimeOut = 3,
};

// Event kind bits that the controller sets (the audio chain's bits).
enum ControllerEventBit : uint32_t {
  kCtlEvMeasuredSilence = kEvPassEndSilence,
  kCtlEvDecoderSilence = kEvPassEndSilence2,
  kCtlEvResult = kEvResult,
  kCtlEvPassEnded = kEvPassEnded,
  kCtlEvResultWhileAutoRestart = kEvSyncResult,
};

// The recognizer's fields that the controller reads and writes.
struct RecognizerPasses {
  uint32_t state = 0;
  uint32_t frameCount = 0;  // frames of the current utterance
  uint32_t finishReason = 0;
  PtrQueue* resultQueue = nullptr;  // IResult, one reference each
  uint32_t backwardDecoding = 0;    // backward passes decoding
  uint32_t contextsBuilding = 0;    // second-pass contexts being built
  uint32_t secondPassRunning = 0;   // second-pass decodings running
  bool autoRestart = false;
  uint32_t resultsReceived = 0;  // at most the number of first passes
  void* memento = nullptr;
  uint32_t passesEnded = 0;
  uint32_t silenceAdaptation = 0;
  uint32_t resultStrategy = kStrategyEachPass;
  bool secondPassFeatures = false;
  IDistCalc* distCalc = nullptr;
  RecTimer* timer = nullptr;
  SequentialScheduler* scheduler = nullptr;
  ITask* extraEventTask = nullptr;
  TaskFactory* taskFactory = nullptr;
  INBestTransform* timeTransform = nullptr;
  PtrList* firstPassTasks = nullptr;  // ITask, one per context in the order added
  SequentialMessageQueue* commQueue = nullptr;
};

class RecognitionController : public Object {
 public:
  static Error Create(OOCAllocator& mem, OOCAllocator& own, RecognitionController** out);
  RecognitionController() = default;
  ~RecognitionController() override;

  // Handles every pending message of the communication queue. Results for
  // the application are appended to results (IResult, one reference each);
  // eventKind collects the event bits.
  [[nodiscard]] Error InterpretMessage(PtrList* results, uint32_t* eventKind, RecognizerPasses* rec);
  // Called at the start of every utterance.
  Error Start() {
    m_strategyApplied = false;
    return kOk;
  }
  // Releases the tasks the controller started.
  Error Break();
  uint32_t NbrOwnTasks() const { return m_pTasks->Length(); }

 private:
  // What one InterpretMessage call shares between its handlers.
  struct Call {
    PtrList* results;
    uint32_t* eventKind;
    RecognizerPasses* rec;
    uint32_t n;  // first passes
    bool stop;
  };

  Error Init(OOCAllocator& own);
  Error CheckRecognitionStrategy(Call& c);
  Error InterpretStartingBackwards(Call& c, ITask* sender);
  Error InterpretResultBuilder(Call& c, IDynProg* decoder, ITask* sender);
  Error InterpretContext(Call& c, IContext* context, ITask* sender);
  Error InterpretResult(Call& c, IResult* result, ITask* sender);
  Error InterpretAudioChainEvent(Call& c, uintptr_t value);
  Error AcceptResult(Call& c, IResult* result, ITask* sender);
  // Silence adaptation off and the scorer's state saved, before a pass that
  // decodes frames again.
  static Error SaveScorerState(RecognizerPasses* rec);
  void ReleaseOwnTask(ITask* task);
  static void PassEnded(Call& c) {
    if (c.rec->passesEnded < c.n) ++c.rec->passesEnded;
  }

  bool m_strategyApplied = false;
  PtrList* m_pTasks = nullptr;  // the creator's reference of each task started here
};

}  // namespace orvex

#endif
