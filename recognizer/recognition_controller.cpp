/*
 * Drains the queue of messages that recognition tasks send and turns each into the next step of a
 * two-pass recognition. A first pass ends with a result or with a decoder; a decoder leads to a
 * context-building task, its context to a second decoding task, and that task's result to the
 * caller. Tasks created here are held in m_pTasks, one reference each. Counters in
 * RecognizerPasses tell when the last second pass is over, so that the scorer state saved before
 * it can be restored. What happened is reported as bits added to eventKind.
 */
#include "recognizer/recognition_controller.h"

#include "acmod/idist_calc.h"
#include "interfaces/icontext.h"
#include "interfaces/iresult.h"
#include "recognizer/dp_tasks.h"
#include "component/rec_timer.h"
#include "decoder/idynprog.h"

namespace orvex {

namespace {

constexpr uint32_t kListStep = 10;

// A task that has no decoder, or a decoder without a context, counts as not backward.
bool IsBackwardPass(ITask* task) {
  IDynProg* decoder = static_cast<IDynProg*>(task->BorrowRunningInterface());
  IContext* ctx = decoder != nullptr ? decoder->BorrowContext() : nullptr;
  return ctx != nullptr && ctx->IsBackwardContext();
}

}  // namespace

Error RecognitionController::Create(OOCAllocator& mem, OOCAllocator& own, RecognitionController** out) {
  return OOC_CreateObject(mem, out, [&own](RecognitionController* c) { return c->Init(own); });
}

Error RecognitionController::Init(OOCAllocator& own) {
  return PtrList::Create(own, own, kListStep, kListStep, &m_pTasks);
}

RecognitionController::~RecognitionController() {
  // The list is null when Init failed, and Break would dereference it.
  if (m_pTasks != nullptr) (void)Break();
  PtrList::Delete(m_pTasks);
}

Error RecognitionController::Break() {
  for (uint32_t i = 0; i < m_pTasks->Length(); ++i) static_cast<ITask*>(m_pTasks->Get(i))->DecRef();
  m_pTasks->Clear();
  return kOk;
}

void RecognitionController::ReleaseOwnTask(ITask* task) {
  // Only a task found in the list gives up a reference; a sender that was not created here is left
  // untouched.
  if (m_pTasks->RemoveItem(task)) task->DecRef();
}

Error RecognitionController::SaveScorerState(RecognizerPasses* rec) {
  // Adaptation is switched off before the state is taken, so the scorer no longer adapts to
  // silence while other passes use it.
  VX_TRY(rec->distCalc->EnableSilenceAdaptation(0));
  return rec->distCalc->FillInStateMemento(rec->memento);
}

Error RecognitionController::InterpretMessage(PtrList* results, uint32_t* eventKind, RecognizerPasses* rec) {
  // The stop flag lives for one call, while m_strategyApplied outlasts it. Messages sent while
  // others are being interpreted are handled in the same loop.
  Call c{results, eventKind, rec, rec->firstPassTasks->Length(), false};
  while (!rec->commQueue->IsEmpty()) {
    TaskMessage m;
    VX_TRY(rec->commQueue->Dequeue(&m));
    switch (m.kind) {
      case kMsgResultBuilder:
        VX_TRY(InterpretResultBuilder(c, reinterpret_cast<IDynProg*>(m.value), m.sender));
        break;
      case kMsgResult:
        VX_TRY(InterpretResult(c, reinterpret_cast<IResult*>(m.value), m.sender));
        break;
      case kMsgContext:
        VX_TRY(InterpretContext(c, reinterpret_cast<IContext*>(m.value), m.sender));
        break;
      case kMsgAudioChainEvent:
        VX_TRY(InterpretAudioChainEvent(c, m.value));
        break;
      case kMsgStartingBackwards:
        VX_TRY(InterpretStartingBackwards(c, m.sender));
        break;
      default:
        return err_GenerateErrorInternal();
    }
  }
  return kOk;
}

Error RecognitionController::CheckRecognitionStrategy(Call& c) {
  RecognizerPasses* rec = c.rec;
  if (!m_strategyApplied) {
    switch (rec->resultStrategy) {
      case kStrategyFinishOthers:
        VX_TRY(rec->scheduler->SendMessageToActiveTasks(kMsgFinish, 0, kMsgFrameNone));
        // Counts all passes but the one being handled as ended: with 3 first passes this gives 2,
        // leaving one to count.
        rec->passesEnded = c.n - 1;
        break;
      case kStrategyFirstOnly:
        VX_TRY(rec->scheduler->SendMessageToActiveTasks(kMsgAbort, 0, kMsgFrameNone));
        rec->passesEnded = c.n - 1;
        rec->resultsReceived = c.n - 1;
        c.stop = true;
        break;
      default:
        break;
    }
    m_strategyApplied = true;
  }
  // The extra-event pass ends with the last first pass.
  if (rec->extraEventTask != nullptr && rec->extraEventTask->IsRunning() && rec->passesEnded == c.n - 1)
    VX_TRY(rec->extraEventTask->ReceiveMessage(TaskMessage{kMsgFinish, 0, kMsgFrameNone, nullptr}));
  return kOk;
}

Error RecognitionController::InterpretStartingBackwards(Call& c, ITask* sender) {
  if (sender->IsFinished() || c.stop) return kOk;
  RecognizerPasses* rec = c.rec;
  // The scheduler holds a reference while the task is active: keep the
  // task alive between its removal and its return.
  sender->IncRef();
  (void)rec->scheduler->RemoveTask(sender);
  // The sender has left the scheduler by now, so the finish or abort that the strategy sends to
  // active tasks does not reach it. It is submitted again only afterwards.
  Error e = SaveScorerState(rec);
  if (!e) {
    ++rec->backwardDecoding;
    e = CheckRecognitionStrategy(c);
  }
  if (!e) {
    PassEnded(c);
    // It decodes alone until it finishes.
    sender->SetPriority(2);
    e = rec->scheduler->SubmitTask(sender);
  }
  sender->DecRef();
  return e;
}

Error RecognitionController::InterpretResultBuilder(Call& c, IDynProg* decoder, ITask* sender) {
  RecognizerPasses* rec = c.rec;
  // With enough results in, or after a stop, no second pass follows and the decoder is just
  // cleaned up.
  if (rec->resultsReceived >= c.n || c.stop) return decoder->CleanUp();
  ITask* task = nullptr;
  VX_TRY(rec->taskFactory->CreateSecondPassCtxBuildingTask(rec->commQueue, decoder, &task));
  Error e = kOk;
  if (IsBackwardPass(sender) && rec->backwardDecoding != 0) {
    // The saved scorer state returns only when the last backward decoding is over and no second
    // pass is using the scorer.
    if (--rec->backwardDecoding == 0 && rec->secondPassRunning == 0) e = rec->distCalc->SetStateMemento(rec->memento);
  } else {
    e = CheckRecognitionStrategy(c);
    if (!e) PassEnded(c);
  }
  // Once appended, the list owns the task's reference; up to then a failure must release it here.
  // The task is submitted after the strategy check, so a finish or abort meant for the others
  // misses it.
  if (!e) e = m_pTasks->Append(task);
  if (e) {
    task->DecRef();
    return e;
  }
  ++rec->contextsBuilding;
  task->SetPathIdx(sender->GetPathIdx());
  return rec->scheduler->SubmitTask(task);
}

Error RecognitionController::InterpretContext(Call& c, IContext* context, ITask* sender) {
  RecognizerPasses* rec = c.rec;
  ITask* task = nullptr;
  // The new task takes over the message's reference on the context.
  Error made = rec->taskFactory->CreateSecondPassDpTask(rec->commQueue, context, rec->frameCount, &task);
  if (made) {
    context->DecRef();
    return made;
  }
  task->SetPathIdx(sender->GetPathIdx());
  Error e = m_pTasks->Append(task);
  if (e) {
    task->DecRef();
    return e;
  }
  // The context-building task is done. Its path index was read above, because this may drop its
  // last reference.
  ReleaseOwnTask(sender);
  task->SetPriority(rec->resultStrategy == kStrategyFinishOthers ? 0 : 2);
  VX_TRY(rec->scheduler->SubmitTask(task));
  // Only the first second pass saves the state; a later one would overwrite it with what the
  // running pass has made of the scorer.
  if (rec->secondPassRunning == 0) VX_TRY(SaveScorerState(rec));
  ++rec->secondPassRunning;
  if (rec->contextsBuilding != 0) --rec->contextsBuilding;
  *c.eventKind |= kCtlEvPassEnded;
  return kOk;
}

Error RecognitionController::AcceptResult(Call& c, IResult* result, ITask* sender) {
  RecognizerPasses* rec = c.rec;
  Error e = CheckRecognitionStrategy(c);
  // Frame times become milliseconds before anyone sees the result, a late
  // result (queued at once in the all-delivered state) included.
  INBestResult* nbest = nullptr;
  if (result->CastToIOrvexObject()->QueryInterface(VX_IID_INBESTRESULT, reinterpret_cast<void**>(&nbest))) {
    nbest = nullptr;
  }
  if (!e && nbest != nullptr && rec->timeTransform != nullptr) e = nbest->ApplyTransform(rec->timeTransform);
  if (!e && rec->state == VX_RECSTATE_ALL_DELIVERED) {
    e = rec->resultQueue->Enqueue(result);
    if (!e) *c.eventKind |= kCtlEvResult;
  } else if (!e) {
    e = c.results->Append(result);
  }
  // Neither the list nor the queue took the result, so the message's reference is released here.
  // Past this point it belongs to the one that did.
  if (e) {
    result->DecRefCount();
    return e;
  }
  // A late result was queued and flagged above; the timer and the restart flag concern only
  // results of the running utterance.
  if (rec->state == VX_RECSTATE_ALL_DELIVERED) return kOk;
  uint32_t begin = 0;
  uint32_t end = 0;
  if (nbest != nullptr) VX_TRY(result->GetUtteranceBeginEndTime(&begin, &end));
  if (rec->timer != nullptr) VX_TRY(rec->timer->Result(sender->GetPathIdx(), begin, end));
  if (rec->autoRestart) *c.eventKind |= kCtlEvResultWhileAutoRestart;
  *c.eventKind |= kCtlEvResult;
  return kOk;
}

Error RecognitionController::InterpretResult(Call& c, IResult* result, ITask* sender) {
  RecognizerPasses* rec = c.rec;
  const bool allDelivered = rec->state == VX_RECSTATE_ALL_DELIVERED;
  if (result != nullptr) {
    if (rec->resultsReceived < c.n || allDelivered) {
      VX_TRY(AcceptResult(c, result, sender));
    } else {
      // More results than first passes are not wanted, but the message's reference still has to be
      // given back.
      result->DecRefCount();
    }
  }
  if (!allDelivered) {
    uint32_t index = 0;
    // Tells a first-pass sender from a task created here; only the latter is released from
    // m_pTasks.
    if (rec->firstPassTasks->IndexOf(sender, &index)) {
      PassEnded(c);
      if (IsBackwardPass(sender) && rec->backwardDecoding != 0) --rec->backwardDecoding;
    } else {
      ReleaseOwnTask(sender);
      if (rec->contextsBuilding != 0) {
        --rec->contextsBuilding;
      } else if (rec->secondPassRunning != 0 && --rec->secondPassRunning == 0) {
        // Reached when the count falls from 1 to 0; from 2 to 1 the scorer stays as it is for the
        // other second pass. Adaptation returns to its configured setting along with the saved
        // state.
        rec->secondPassFeatures = false;
        VX_TRY(rec->distCalc->EnableSilenceAdaptation(rec->silenceAdaptation));
        VX_TRY(rec->distCalc->SetStateMemento(rec->memento));
      }
    }
  }
  *c.eventKind |= kCtlEvPassEnded;
  return kOk;
}

Error RecognitionController::InterpretAudioChainEvent(Call& c, uintptr_t value) {
  if (value == kEndByMeasuredSilence) {
    *c.eventKind |= kCtlEvMeasuredSilence;
  } else if (value == kEndByDecoderSilence) {
    *c.eventKind |= kCtlEvDecoderSilence;
  } else {
    return err_GenerateErrorInternal();
  }
  // Both kinds of silence end the input the same way; only the event bit tells them apart.
  c.rec->finishReason = kRecFinishStop;
  return kOk;
}

}  // namespace orvex
