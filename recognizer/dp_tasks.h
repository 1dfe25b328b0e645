// The decoding tasks, which run one decoder over the recognizer's stored
// feature frames, the task that builds a second-pass context, and the task
// factory that makes them with their message queues.
//
// A stored frame is the acoustic model's feature bytes followed by one flag
// byte; a task hands a decoder the frame's index and whether that byte is
// non-zero. Every context of a recognizer shares one model, so the flag
// byte is the last byte of the frame array's items.
#ifndef ORVEX_RECOGNIZER_DP_TASKS_H
#define ORVEX_RECOGNIZER_DP_TASKS_H

#include <cstdint>

#include "acmod/idist_calc.h"
#include "recognizer/task.h"
#include "platform/containers/element_array.h"

namespace orvex {

class IAcMod;
class IAudioType;
class IContext;
class IDynProg;
class IDynProgBuilder;
class IDynProgFactory;
class IResult;
class ITagResult;
struct NBestHypothesis;
struct fastallo;

// No trailing-silence limit.
constexpr uint32_t kNoSilenceLimit = 0xFFFFFFFFu;
// Values of the audio-chain event that a pass sends when it ends by trailing silence.
constexpr uint32_t kEndByMeasuredSilence = 2;
constexpr uint32_t kEndByDecoderSilence = 4;

// A task that owns a decoder and feeds it stored frames.
class DpTask : public Task {
 public:
  ~DpTask() override;
  void* BorrowRunningInterface() override { return m_pDecoder; }
  IDynProg* Decoder() const { return m_pDecoder; }
  uint32_t SilenceLimit() const { return m_silenceLimit; }

  // Adopts the decoder (deleted with the task) and fills the scoring entry points.
  Error Init(IDynProg* decoder);

 protected:
  DpTask(OOCAllocator* mem, SequentialMessageQueue* in, SequentialMessageQueue* out, ElementArray* frames,
         IDistCalc* distCalc, IDynProgFactory* factory, uint32_t passKind)
      : Task(mem, in, out, passKind), m_pFrames(frames), m_pDistCalc(distCalc), m_pFactory(factory) {}

  Error DoStart() override;
  Error DoProcessIncomingMessage(const TaskMessage& message) override;
  Error DoStop() override;

  // Decodes one frame: prepares its costs and, when they are ready, runs
  // the decoder. A null frame flushes the decoder with flag 0.
  Error ProcessOneFeature(bool firstPass, uint32_t index, uint32_t flag, const uint8_t* frame);
  Error ProcessOneFrame(bool firstPass, uint32_t index);
  Error FlushOneFrame(bool firstPass, uint32_t index) { return ProcessOneFeature(firstPass, index, 0, nullptr); }
  // Stop of the passes that follow the audio: the decoder first gets one
  // flushing frame, unless the pass was aborted.
  Error FlushAndStop();
  uint32_t FramesAvailable() const { return m_pFrames->ItemCount(); }

  // The builder of the second pass that the decoder's context asks for, or
  // null when it wants none.
  Error CreateSecondPassCtxBuilder(IDynProgBuilder** out);
  // Builds the decoder's result; parameters and the extra transform come
  // from source when it is given. The caller gets one reference.
  Error CreateResult(IContext* source, IResult** out);
  // Output of a first pass: the announcement of a second pass, or the result.
  Error SendFirstPassOutput();

  ElementArray* m_pFrames;
  IDistCalc* m_pDistCalc;
  IDynProgFactory* m_pFactory;
  IDynProg* m_pDecoder = nullptr;
  DistCalcFunc m_dcf{};
  bool m_silenceStop = false;
  uint32_t m_silenceLimit = kNoSilenceLimit;
  uint32_t m_silenceMeasured = 0;
};

class TaskFactory;

class ForwardDpTask : public DpTask {
 public:
  ForwardDpTask(OOCAllocator* mem, SequentialMessageQueue* in, SequentialMessageQueue* out, ElementArray* frames,
                IDistCalc* distCalc, IDynProgFactory* factory)
      : DpTask(mem, in, out, frames, distCalc, factory, kPassFirst) {}

 protected:
  Error DoProcess() override;
  Error DoStop() override;
  Error DoPrepareAndSendTaskOutput() override { return SendFirstPassOutput(); }
};

// Collects frames, then decodes them from the last to the first; an early
// backward decoding may start once the silence passes a threshold and is
// thrown away when speech resumes.
class BackwardDpTask : public DpTask {
 public:
  enum Phase : uint32_t { kCollecting = 0, kEarlyBackward = 1, kFinalBackward = 2 };
  BackwardDpTask(OOCAllocator* mem, SequentialMessageQueue* in, SequentialMessageQueue* out, ElementArray* frames,
                 IDistCalc* distCalc, IDynProgFactory* factory)
      : DpTask(mem, in, out, frames, distCalc, factory, kPassFirst) {}
  uint32_t GetPhase() const { return m_phase; }
  uint32_t BackwardIndex() const { return m_backIndex; }

 protected:
  Error DoStart() override;
  Error DoProcess() override;
  Error DoPrepareAndSendTaskOutput() override { return SendFirstPassOutput(); }

 private:
  Error DecodeBackwards();

  uint32_t m_threshold = 0;
  uint32_t m_phase = kCollecting;
  uint32_t m_backIndex = 0;
};

// Scores the acoustic model's extra-event network along the utterance. It
// ends only by abort or finish messages and sends nothing.
class ExtraEventDpTask : public DpTask {
 public:
  ExtraEventDpTask(OOCAllocator* mem, SequentialMessageQueue* in, SequentialMessageQueue* out, ElementArray* frames,
                   IDistCalc* distCalc, IDynProgFactory* factory, IAcMod* acmod)
      : DpTask(mem, in, out, frames, distCalc, factory, kPassExtraEvent), m_pAcMod(acmod) {}
  IAcMod* AcMod() const { return m_pAcMod; }

 protected:
  Error DoProcess() override;
  Error DoStop() override;
  Error DoPrepareAndSendTaskOutput() override { return kOk; }

 private:
  IAcMod* m_pAcMod;
};

// Decodes a second-pass context over the frames of the utterance.
class SecondPassDpTask : public DpTask {
 public:
  SecondPassDpTask(OOCAllocator* mem, SequentialMessageQueue* in, SequentialMessageQueue* out, ElementArray* frames,
                   IDistCalc* distCalc, IDynProgFactory* factory, uint32_t nbrFrames)
      : DpTask(mem, in, out, frames, distCalc, factory, kPassSecondDecoding), m_nbrFrames(nbrFrames) {}
  // Releases the second-pass context once the task holds the reference it was handed.
  ~SecondPassDpTask() override;
  void TakeContextReference() { m_holdsContext = true; }

 protected:
  Error DoProcess() override;
  Error DoPrepareAndSendTaskOutput() override;

 private:
  uint32_t m_nbrFrames;
  bool m_holdsContext = false;
};

// Aligns the adaptation hypothesis over the stored frames up to its end
// frame and updates the speaker profile from the alignment.
class AdaptationPassTask : public DpTask {
 public:
  AdaptationPassTask(OOCAllocator* mem, SequentialMessageQueue* in, SequentialMessageQueue* out, ElementArray* frames,
                     IDistCalc* distCalc, IDynProgFactory* factory, uint32_t endFrame, bool deliver, bool update)
      : DpTask(mem, in, out, frames, distCalc, factory, kPassAdaptation),
        m_endFrame(endFrame), m_deliver(deliver), m_update(update) {}

 protected:
  Error DoProcess() override;
  Error DoPrepareAndSendTaskOutput() override;

 private:
  Error UpdateSpeakerProfile(IAcMod* acmod, ITagResult* alignment);

  uint32_t m_endFrame;
  bool m_deliver;
  bool m_update;
};

// Builds the second-pass context from a finished first-pass decoder, in one step.
class SecondPassCtxBuildingTask : public Task {
 public:
  SecondPassCtxBuildingTask(OOCAllocator* mem, SequentialMessageQueue* in, SequentialMessageQueue* out,
                            IDynProg* firstPass, IDynProgFactory* factory)
      : Task(mem, in, out, kPassFirst), m_pFirstPass(firstPass), m_pFactory(factory) {}
  ~SecondPassCtxBuildingTask() override;
  void* BorrowRunningInterface() override { return nullptr; }

 protected:
  Error DoProcessIncomingMessage(const TaskMessage& message) override;
  Error DoProcess() override;
  Error DoStop() override;
  Error DoPrepareAndSendTaskOutput() override;

 private:
  Error Build(IDynProgBuilder* builder);

  IDynProg* m_pFirstPass;
  IDynProgFactory* m_pFactory;
  IContext* m_pBuilt = nullptr;  // one reference until it is sent
};

// Makes the recognizer's tasks and message queues. Task memory comes from
// the decoder factory's allocator.
class TaskFactory : public Object {
 public:
  static Error Create(OOCAllocator& mem, IDynProgFactory* factory, ElementArray* frames, IDistCalc* distCalc,
                      fastallo* smallBlocks, IAudioType* decoderType, RecTimer* timer, TaskFactory** out);
  TaskFactory(IDynProgFactory* factory, ElementArray* frames, IDistCalc* distCalc, fastallo* smallBlocks,
              IAudioType* decoderType, RecTimer* timer)
      : m_pSmallBlocks(smallBlocks), m_pFrames(frames), m_pFactory(factory), m_pDistCalc(distCalc),
        m_pDecoderType(decoderType), m_pTimer(timer) {}

  // Each maker hands out the task with the caller's one reference.
  Error CreateFirstPassDpTask(SequentialMessageQueue* outgoing, IContext* context, ITask** out);
  Error CreateExtraEventDpTask(SequentialMessageQueue* outgoing, IAcMod* acmod, ITask** out);
  // The task takes over the caller's reference on the second-pass context;
  // on failure the caller keeps it.
  Error CreateSecondPassDpTask(SequentialMessageQueue* outgoing, IContext* context, uint32_t nbrFrames, ITask** out);
  Error CreateSecondPassCtxBuildingTask(SequentialMessageQueue* outgoing, IDynProg* firstPass, ITask** out);
  Error CreateCommunicationQueue(SequentialMessageQueue** out);
  // The pass that aligns the adaptation hypothesis and updates the speaker profile.
  Error CreateAdaptationPassTask(SequentialMessageQueue* outgoing, NBestHypothesis* hypothesis, IAcMod* acmod,
                                 uint32_t endFrame, bool deliver, bool update, ITask** out);
  // Fills the scoring entry points; Create runs it.
  Error Init();
  IDynProgFactory* DecoderFactory() const { return m_pFactory; }

 protected:
  // The decoder of the model's extra-event network.
  virtual Error CreateExtraEventDp(IAcMod* acmod, IDynProg** out);

 private:
  template <class T, class... Args>
  Error MakeDpTask(SequentialMessageQueue* outgoing, IDynProg* decoder, bool timed, ITask** out, Args... args);

  fastallo* m_pSmallBlocks;
  ElementArray* m_pFrames;
  IDynProgFactory* m_pFactory;
  IDistCalc* m_pDistCalc;
  DistCalcFunc m_dcf{};
  IAudioType* m_pDecoderType;
  RecTimer* m_pTimer;
};

}  // namespace orvex

#endif
