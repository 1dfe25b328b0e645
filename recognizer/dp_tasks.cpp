/*
 * Runs the decoding passes over a shared array of feature frames as tasks that are driven by
 * messages. A first-pass task decodes as frames arrive, or collects them and decodes from the end,
 * and then sends either a result or an announcement of a second pass. For a second pass, one task
 * builds a context from the first decoder and another decodes the stored frames with it; an
 * adaptation pass feeds an alignment to the speaker profile. The task factory wires up queues,
 * decoders and timers. Decoders belong to their tasks, while results and contexts travel in
 * messages together with a reference.
 */
#include "recognizer/dp_tasks.h"

#include "acmod/speaker_profile.h"
#include "interfaces/iacmod.h"

#include "decoder/extra_event_dp.h"
#include "decoder/idynprog.h"
#include "interfaces/iadaptation_context_builder.h"
#include "interfaces/icontext.h"
#include "interfaces/idynprog_factory.h"
#include "interfaces/iresult.h"
#include "platform/param/config.h"

namespace orvex {

namespace {

void DeleteDecoder(OOCAllocator& mem, IDynProg* decoder) {
  // The object to destroy is reached through CastToObject, since the interface pointer need not be
  // the address that was allocated.
  if (decoder != nullptr) (void)OOC_PlacementDeleteObject(mem, decoder->CastToObject());
}

void DeleteBuilder(OOCAllocator& mem, IDynProgBuilder* builder) {
  if (builder != nullptr) (void)OOC_PlacementDeleteObject(mem, builder->CastToObject());
}

// Reads an optional parameter: 0 when the configuration lacks it.
Error GetOptionalParam(IConfig* config, uint32_t id, uint32_t* value) {
  *value = 0;
  // The test keeps an absent parameter from becoming an error, so callers cannot tell absent from
  // a stored 0.
  if (!config->HasParam(id)) return kOk;
  return config->GetParam(id, value);
}

}  // namespace

// ---- DpTask ----------------------------------------------------------------

DpTask::~DpTask() { DeleteDecoder(*RefAllocator(), m_pDecoder); }

Error DpTask::Init(IDynProg* decoder) {
  // The decoder is stored before the step that can fail, so the destructor deletes it even when
  // Init reports an error. MakeDpTask depends on this.
  m_pDecoder = decoder;
  return m_pDistCalc->FillInDistCalcFunc(&m_dcf, nullptr);
}

Error DpTask::DoStart() {
  VX_TRY(m_pDecoder->InitNewUtterance(0));
  if (IContext* ctx = m_pDecoder->BorrowContext()) {
    IConfig* config = ctx->CastToIConfig();
    m_silenceLimit = 0;
    if (config->HasParam(VX_CTXPARAM_TS_FX)) {
      uint32_t v = 0;
      // For example, 800 is kept as the limit, while 0xFFFFFFFF reads as -1 and becomes
      // kNoSilenceLimit.
      VX_TRY(config->GetParam(VX_CTXPARAM_TS_FX, &v));
      // The value is signed: zero or a negative limit means no limit.
      m_silenceLimit = static_cast<int32_t>(v) < 1 ? kNoSilenceLimit : v;
    }
    m_silenceStop = false;
  }
  m_silenceMeasured = 0;
  return Task::DoStart();
}

// Messages only set state here, apart from the clean-up on abort; the frame loops act on that
// state in DoProcess. A finish leaves m_aborted alone, so the remaining frames can still be
// flushed on stop.
Error DpTask::DoProcessIncomingMessage(const TaskMessage& message) {
  switch (message.kind) {
    case kMsgAbort:
      m_finished = m_aborted = true;
      // The decoder is emptied at once, which is why FlushAndStop must not push a frame into it
      // after an abort.
      return m_pDecoder->CleanUp();
    case kMsgFinish:
      m_finished = true;
      return kOk;
    case kMsgTrailingSilenceStop:
      // This flag alone ends nothing: ForwardDpTask also waits until the decoder itself reports
      // trailing silence.
      m_silenceStop = true;
      return kOk;
    case kMsgTrailingSilence:
      // The message carries the total measured so far, so it replaces the old value and can also
      // lower it when speech resumes.
      m_silenceMeasured = static_cast<uint32_t>(message.value);
      return kOk;
    default:
      return err_GenerateErrorInternal();
  }
}

Error DpTask::DoStop() {
  VX_TRY(m_pDecoder->EndUtterance());
  return Task::DoStop();
}

Error DpTask::FlushAndStop() {
  if (!m_aborted) VX_TRY(FlushOneFrame(true, m_currentFrame));
  // The qualified name matters. A plain DoStop call would be dispatched to ForwardDpTask or
  // ExtraEventDpTask, whose DoStop calls this function, and the two would call each other without
  // end.
  return DpTask::DoStop();
}

// Brackets one decoder step between preparing and releasing the frame's distances. The decoder
// takes no frame argument; it works from what was prepared just before.
Error DpTask::ProcessOneFeature(bool firstPass, uint32_t index, uint32_t flag, const uint8_t* frame) {
  int16_t* cache = m_dcf.GetpCachedDistances(m_dcf.distObject);
  uint32_t ready = 1;
  auto init = firstPass ? m_dcf.InitCalculateDistances : m_dcf.InitCalculateDistancesSecondPass;
  VX_TRY(init(m_dcf.distObject, cache, frame, flag, 0, index, 1, &ready));
  // Nothing was made ready for this frame, so the decoder does not run on it. The call still
  // succeeds, and the caller moves on to the next frame.
  if (ready == 0) return kOk;
  VX_TRY(m_pDecoder->Process());
  return m_dcf.UnInitCalculateDistances(m_dcf.distObject);
}

Error DpTask::ProcessOneFrame(bool firstPass, uint32_t index) {
  const uint8_t* frame = static_cast<const uint8_t*>(m_pFrames->ItemN(index));
  if (frame == nullptr) return err_GenerateErrorInternal();
  // The last byte of each stored item is a flag and not part of the features: with an item size of
  // 40 it is byte 39. Any nonzero value is passed on as 1.
  uint32_t flag = frame[m_pFrames->ItemSize() - 1] != 0 ? 1 : 0;
  return ProcessOneFeature(firstPass, index, flag, frame);
}

// Success with a null builder means that no second pass is wanted, so callers have to test the
// pointer as well as the error.
Error DpTask::CreateSecondPassCtxBuilder(IDynProgBuilder** out) {
  *out = nullptr;
  IContext* ctx = m_pDecoder->BorrowContext();
  if (ctx == nullptr) return err_GenerateErrorInternal();
  IConfig* config = ctx->CastToIConfig();
  uint32_t noSecondPass = 0;
  // A context without this parameter reads as 0 and so does not rule out a second pass.
  VX_TRY(GetOptionalParam(config, VX_CTXPARAM_NO_SECOND_PASS, &noSecondPass));
  if (noSecondPass != 0) return kOk;
  return m_pFactory->CreateSecondPassContextBuilder(ctx->GetDpId(), config, out);
}

Error DpTask::CreateResult(IContext* source, IResult** out) {
  *out = nullptr;
  IContext* ctx = m_pDecoder->BorrowContext();
  if (ctx == nullptr) return err_GenerateErrorInternal();
  // The settings come from source when there is one, but the decoder id used below is that of the
  // decoder's own context. The second pass needs this split, as its own context was built from
  // another one.
  IConfig* config = (source != nullptr ? source : ctx)->CastToIConfig();
  uint32_t resultType = 0;
  VX_TRY(config->GetParam(VX_CTXPARAM_RESULT_TYPE, &resultType));
  IDynProgBuilder* builder = nullptr;
  VX_TRY(m_pFactory->CreateResultBuilder(ctx->GetDpId(), resultType, &builder));
  // No builder: the decoder cannot give a result of the kind the context asks for.
  if (builder == nullptr) return err_GenerateErrorNotSupported("The context's result type has no result builder");
  OOCAllocator& mem = *RefAllocator();
  uint32_t maxHyps = 0;
  Error e = GetOptionalParam(config, VX_CTXPARAM_MAX_NBEST, &maxHyps);
  if (!e) e = builder->Build(m_pDecoder, maxHyps);
  // The decoder is cleaned up only after the builder has read it. The result stays reachable
  // through the builder, which is still alive.
  if (!e) e = m_pDecoder->CleanUp();
  IResult* result = e ? nullptr : builder->BorrowResult();
  // The builder only lends the result and is deleted below, so a reference is taken now to keep
  // the result alive.
  if (result != nullptr) result->IncRefCount();
  INBestResult* nbest = nullptr;
  // The extra transform needs a source context and a result that answers to the n-best interface.
  // Other results skip this step and are returned unchanged, without an error.
  if (!e && result != nullptr && source != nullptr &&
      !result->CastToIOrvexObject()->QueryInterface(VX_IID_INBESTRESULT, reinterpret_cast<void**>(&nbest))) {
    INBestTransform* transform = nullptr;
    e = m_pFactory->CreateNBestResultExtraTransform(source, &transform);
    if (!e && transform != nullptr) {
      e = nbest->ApplyTransform(transform);
      // The transform is deleted even if applying it failed, and the earlier error is the one
      // reported.
      err_KeepFirst(e, OOC_PlacementDeleteObject(mem, transform->CastToObject()));
    }
  }
  DeleteBuilder(mem, builder);
  if (e) {
    if (result != nullptr) result->DecRefCount();
    return e;
  }
  *out = result;
  return kOk;
}

Error DpTask::SendFirstPassOutput() {
  IDynProgBuilder* builder = nullptr;
  VX_TRY(CreateSecondPassCtxBuilder(&builder));
  if (builder != nullptr) {
    // The message only announces the second pass; the building task makes its own builder.
    DeleteBuilder(*RefAllocator(), builder);
    // The message carries a bare pointer to the decoder, which this task goes on owning. The task
    // must therefore stay alive until the receiver is done with the decoder. The decoder is also
    // not cleaned up on this path.
    return SendMessage(kMsgResultBuilder, reinterpret_cast<uintptr_t>(m_pDecoder));
  }
  IResult* result = nullptr;
  VX_TRY(CreateResult(m_pDecoder->BorrowContext(), &result));
  Error e = SendMessage(kMsgResult, reinterpret_cast<uintptr_t>(result));
  // A message that was sent takes the reference on the result with it. If sending failed, the
  // reference is still here and has to be dropped.
  if (e && result != nullptr) result->DecRefCount();
  return e;
}

// ---- ForwardDpTask ---------------------------------------------------------

Error ForwardDpTask::DoProcess() {
  if (m_currentFrame >= FramesAvailable()) return kOk;  // wait for audio
  VX_TRY(ProcessOneFrame(true, m_currentFrame));
  // The silence tests follow the decoding, so the frame that meets the limit is still decoded.
  // Both tests can hold in the same call, and then two events are sent.
  if (m_silenceMeasured >= m_silenceLimit) {
    m_finished = true;
    VX_TRY(SendMessage(kMsgAudioChainEvent, kEndByMeasuredSilence));
  }
  if (m_silenceStop && m_pDecoder->IsInTrailingSilence()) {
    m_finished = true;
    VX_TRY(SendMessage(kMsgAudioChainEvent, kEndByDecoderSilence));
  }
  // The index moves on even when the task has just finished, so FlushAndStop starts one past the
  // last decoded frame.
  ++m_currentFrame;
  return kOk;
}

Error ForwardDpTask::DoStop() { return FlushAndStop(); }

// ---- BackwardDpTask --------------------------------------------------------

Error BackwardDpTask::DoStart() {
  IContext* ctx = m_pDecoder->BorrowContext();
  // A context is required here, while the base class also starts without one.
  if (ctx == nullptr) return err_GenerateErrorInternal();
  IConfig* config = ctx->CastToIConfig();
  VX_TRY(config->GetParam(VX_CTXPARAM_EARLY_BACKWARD_MS, &m_threshold));
  m_phase = kCollecting;
  m_backIndex = 0;
  // The base start sets m_silenceLimit, so it has to run before the comparison below.
  VX_TRY(DpTask::DoStart());
  uint32_t limit = 0;
  VX_TRY(config->GetParam(VX_CTXPARAM_BACKWARD_TS, &limit));
  // The backward limit can only shorten the wait. With 1000 from the base start, a value of 600
  // gives 600, while 1500, 0 or a negative value leaves 1000.
  if (static_cast<int32_t>(limit) > 0 && limit < m_silenceLimit) m_silenceLimit = limit;
  return kOk;
}

// Works in three phases: frames are collected, a long enough pause starts decoding from the end
// early, and the end of the audio or the silence limit starts the final decoding. One call
// collects at most one frame and decodes at most one, so new audio and messages can come in
// between.
Error BackwardDpTask::DoProcess() {
  if (m_phase == kFinalBackward) return DecodeBackwards();
  // Collection: costs of the new frame are prepared without decoding.
  if (m_currentFrame < FramesAvailable()) {
    const uint8_t* frame = static_cast<const uint8_t*>(m_pFrames->ItemN(m_currentFrame));
    uint32_t flag = frame[m_pFrames->ItemSize() - 1] != 0 ? 1 : 0;
    uint32_t ready = 1;
    int16_t* cache = m_dcf.GetpCachedDistances(m_dcf.distObject);
    VX_TRY(m_dcf.InitCalculateDistances(m_dcf.distObject, cache, frame, flag, 0, m_currentFrame, 1, &ready));
    // A frame that was not made ready ends this call, so the silence and finish tests wait for a
    // later one.
    if (ready == 0) {
      ++m_currentFrame;
      return kOk;
    }
    VX_TRY(m_dcf.UnInitCalculateDistances(m_dcf.distObject));
    ++m_currentFrame;
  }
  bool limitReached = m_silenceMeasured >= m_silenceLimit;
  if (limitReached || m_finished) {
    // At this point m_finished means that the audio has ended, not that the task is done. It is
    // cleared so that the task keeps running until DecodeBackwards has reached the first frame.
    m_finished = false;
    if (limitReached) (void)SendMessage(kMsgAudioChainEvent, kEndByMeasuredSilence);
    VX_TRY(SendMessage(kMsgStartingBackwards, 0));
    // Final decoding starts at the newest frame, for example at index 119 after 120 frames. If
    // early decoding is under way, its position is kept: begun at 99 and now at 40, it goes on
    // from 40, and the frames collected since its start are not decoded.
    if (m_phase == kCollecting) m_backIndex = m_currentFrame - 1;
    m_phase = kFinalBackward;
    return DecodeBackwards();
  }
  // Early decoding lies between the two limits, because a reached silence limit has already
  // returned above. With a threshold of 300 and a limit of 800, it starts at a measured silence of
  // 300 and turns final at 800.
  bool early = m_threshold != 0 && m_silenceLimit != kNoSilenceLimit && m_silenceMeasured >= m_threshold;
  if (early && m_phase == kCollecting) {
    m_phase = kEarlyBackward;
    m_backIndex = m_currentFrame - 1;
    return DecodeBackwards();
  }
  // One more frame back per call, for as long as the pause lasts.
  if (early && m_backIndex != 0) return DecodeBackwards();
  if (m_phase == kEarlyBackward) {
    // Speech resumed (or the early decoding reached the first frame): the
    // early decoding is thrown away.
    m_phase = kCollecting;
    // The decoder is ended, emptied and started anew, in that order, so that a later backward run
    // begins without traces of the discarded one.
    VX_TRY(m_pDecoder->EndUtterance());
    VX_TRY(m_pDecoder->CleanUp());
    VX_TRY(m_pDecoder->InitNewUtterance(0));
    m_backIndex = 0;
  }
  return kOk;
}

Error BackwardDpTask::DecodeBackwards() {
  // A finish message that arrives during backward decoding must not cut it short; the end is
  // decided below.
  m_finished = false;
  // The step below frame 0 is expected to leave kNoSilenceLimit in the index, which then stands
  // for nothing left to decode. From index 2 the calls decode 2, 1 and 0, and the call that
  // decodes 0 also finishes the final phase.
  if (m_backIndex != kNoSilenceLimit) {
    VX_TRY(ProcessOneFrame(false, m_backIndex));
    --m_backIndex;
  }
  if (m_phase == kFinalBackward && m_backIndex == kNoSilenceLimit) m_finished = true;
  return kOk;
}

// ---- ExtraEventDpTask ------------------------------------------------------

Error ExtraEventDpTask::DoProcess() {
  // Waits for audio like the forward task, but has no silence tests, so the end comes through a
  // finish or abort message.
  if (m_currentFrame >= FramesAvailable()) return kOk;
  VX_TRY(ProcessOneFrame(true, m_currentFrame));
  ++m_currentFrame;
  return kOk;
}

Error ExtraEventDpTask::DoStop() { return FlushAndStop(); }

// ---- SecondPassDpTask ------------------------------------------------------

SecondPassDpTask::~SecondPassDpTask() {
  // This destructor body runs before the base destructor deletes the decoder, so the decoder can
  // still be asked for its context here.
  if (m_holdsContext && m_pDecoder != nullptr) {
    if (IContext* ctx = m_pDecoder->BorrowContext()) ctx->DecRef();
  }
}

Error SecondPassDpTask::DoProcess() {
  // A pass over no frames (an utterance that started over and was ended
  // before a frame came) has nothing to wait for: it finishes at once.
  if (m_currentFrame >= m_nbrFrames) {
    m_finished = true;
    return kOk;
  }
  // The expected number of frames may be known before all of them are stored, so the task waits
  // instead of failing.
  if (m_currentFrame >= FramesAvailable()) return kOk;
  VX_TRY(ProcessOneFrame(false, m_currentFrame));
  ++m_currentFrame;
  // The task finishes in the same call that decodes the last frame and needs no further call to
  // notice the end.
  if (m_currentFrame == m_nbrFrames) m_finished = true;
  return kOk;
}

Error SecondPassDpTask::DoPrepareAndSendTaskOutput() {
  IResult* result = nullptr;
  // The second-pass context was built from another context. Passing that source makes the result
  // follow the result type and n-best size the application set there, and lets the source's extra
  // transform apply.
  VX_TRY(CreateResult(m_pDecoder->BorrowContext()->BorrowSourceIContext(), &result));
  Error e = SendMessage(kMsgResult, reinterpret_cast<uintptr_t>(result));
  if (e && result != nullptr) result->DecRefCount();
  return e;
}

// ---- AdaptationPassTask ----------------------------------------------------

Error AdaptationPassTask::DoProcess() {
  // The end frame lies within the stored utterance: no waiting for frames.
  VX_TRY(ProcessOneFrame(false, m_currentFrame));
  ++m_currentFrame;
  // The end frame is exclusive: with 50, frame 49 is the last one decoded. The test is for
  // equality after the step, so the end has to lie above the starting frame.
  if (m_currentFrame == m_endFrame) m_finished = true;
  return kOk;
}

// The model's speaker profile takes the alignment over the stored frames
// (with update false the profile is only tested).
Error AdaptationPassTask::UpdateSpeakerProfile(IAcMod* acmod, ITagResult* alignment) {
  // A missing model and a model without a profile end in the same not-supported error.
  ISpeakerProfile* profile = acmod != nullptr ? acmod->BorrowSpeakerProfile() : nullptr;
  if (profile == nullptr) return err_GenerateErrorNotSupported("the acoustic model has no speaker profile");
  // The frames are described in place and not copied. The count covers all stored frames, not just
  // those up to m_endFrame.
  const SpeakerFrames frames{m_pFrames->ItemCount(), 0, static_cast<const uint8_t*>(m_pFrames->Data())};
  return profile->Update(alignment, &frames, m_update ? 1u : 0u);
}

Error AdaptationPassTask::DoPrepareAndSendTaskOutput() {
  IContext* ctx = m_pDecoder->BorrowContext();
  if (ctx == nullptr) return err_GenerateErrorInternal();
  IResult* result = nullptr;
  // Without a source the adaptation context's own settings decide the result type, and no n-best
  // transform is applied. The result must answer to the tag interface, since it serves as the
  // alignment.
  VX_TRY(CreateResult(nullptr, &result));
  ITagResult* tags = nullptr;
  Error e = result == nullptr ? err_GenerateErrorInternal()
                              : result->CastToIOrvexObject()->QueryInterface(VX_IID_ITAGRESULT,
                                                                              reinterpret_cast<void**>(&tags));
  if (!e) e = UpdateSpeakerProfile(ctx->BorrowIAcMod(), tags);
  if (!e && m_deliver) {
    e = SendMessage(kMsgResult, reinterpret_cast<uintptr_t>(result));
    // The message now holds the reference, so the release below must be skipped.
    if (!e) return kOk;
  }
  if (result != nullptr) result->DecRefCount();
  if (e) return e;
  // The value 0 tells the receiver that the pass is over and worked, but has no result to deliver.
  return SendMessage(kMsgResult, 0);
}

// ---- SecondPassCtxBuildingTask ---------------------------------------------

SecondPassCtxBuildingTask::~SecondPassCtxBuildingTask() {
  // Still set only if the context was never sent, because a successful send clears the pointer.
  if (m_pBuilt != nullptr) m_pBuilt->DecRef();
}

Error SecondPassCtxBuildingTask::DoProcessIncomingMessage(const TaskMessage& message) {
  switch (message.kind) {
    case kMsgAbort:
      m_finished = m_aborted = true;
      return kOk;
    case kMsgFinish:
      m_finished = true;
      return kOk;
    // This task decodes no frames, so silence has no meaning for it; the messages are accepted and
    // dropped instead of failing as unknown.
    case kMsgTrailingSilenceStop:
    case kMsgTrailingSilence:
      return kOk;
    default:
      return err_GenerateErrorInternal();
  }
}

Error SecondPassCtxBuildingTask::DoProcess() {
  // All the work is done in one call, and setting this first ends the task on the error paths too.
  m_finished = true;
  IContext* ctx = m_pFirstPass->BorrowContext();
  if (ctx == nullptr) return err_GenerateErrorInternal();
  IDynProgBuilder* builder = nullptr;
  VX_TRY(m_pFactory->CreateSecondPassContextBuilder(ctx->GetDpId(), ctx->CastToIConfig(), &builder));
  // The first pass announced a second one only after the same factory had given it a builder, so a
  // null builder here is an internal error.
  if (builder == nullptr) return err_GenerateErrorInternal();
  Error e = Build(builder);
  DeleteBuilder(*RefAllocator(), builder);
  return e;
}

Error SecondPassCtxBuildingTask::Build(IDynProgBuilder* builder) {
  IContext* ctx = m_pFirstPass->BorrowContext();
  IConfig* config = ctx->CastToIConfig();
  uint32_t arg = 0;
  VX_TRY(config->GetParam(VX_CTXPARAM_BUILDER_ARG, &arg));
  VX_TRY(builder->Build(m_pFirstPass, arg));
  IContext* built = builder->BorrowContext();
  if (built == nullptr) {
    // Nothing to decode again: the pass still delivers an empty result.
    IDynProgBuilder* empty = nullptr;
    VX_TRY(m_pFactory->CreateEmptyResultBuilder(ctx->GetDpId(), &empty));
    Error e = empty->Build(m_pFirstPass, 0);
    IResult* result = e ? nullptr : empty->BorrowResult();
    // As in CreateResult, the builder only lends the result, so a reference is taken before the
    // builder is deleted. The message carries it off, or it is dropped when sending fails.
    if (result != nullptr) result->IncRefCount();
    if (!e) e = SendMessage(kMsgResult, reinterpret_cast<uintptr_t>(result));
    if (e && result != nullptr) result->DecRefCount();
    DeleteBuilder(*RefAllocator(), empty);
    return e;
  }
  // The caller deletes the builder right after this function, so the context needs a reference of
  // its own to outlive it.
  built->IncRef();
  m_pBuilt = built;
  IConfig* builtConfig = built->CastToIConfig();
  if (builtConfig->HasParam(VX_CTXPARAM_SECOND_PASS_COMPUTED))
    VX_TRY(builtConfig->UpdateComputedParam(VX_CTXPARAM_SECOND_PASS_COMPUTED));
  if (builtConfig->HasParam(VX_CTXPARAM_COPIED_TO_SECOND_PASS)) {
    uint32_t v = 0;
    // The value is read from the first-pass configuration and written to the built one. The
    // parameter is tested for on the built side, so a first pass that lacks it makes the build
    // fail.
    VX_TRY(config->GetParam(VX_CTXPARAM_COPIED_TO_SECOND_PASS, &v));
    VX_TRY(builtConfig->SetParam(VX_CTXPARAM_COPIED_TO_SECOND_PASS, v));
  }
  return kOk;
}

Error SecondPassCtxBuildingTask::DoStop() {
  // The first decoder was left uncleaned by SendFirstPassOutput so that Build could read it. This
  // is the point where it is emptied, so it has to live until this task stops.
  VX_TRY(m_pFirstPass->CleanUp());
  return Task::DoStop();
}

Error SecondPassCtxBuildingTask::DoPrepareAndSendTaskOutput() {
  // With no context built, Build has already sent the empty result, and there is nothing more to
  // say.
  if (m_pBuilt == nullptr) return kOk;
  // The message carries the task's reference on the context.
  VX_TRY(SendMessage(kMsgContext, reinterpret_cast<uintptr_t>(m_pBuilt)));
  // Cleared only after the send worked. After a failed send the pointer stays set and the
  // destructor drops the reference.
  m_pBuilt = nullptr;
  return kOk;
}

// ---- TaskFactory -----------------------------------------------------------

Error TaskFactory::Create(OOCAllocator& mem, IDynProgFactory* factory, ElementArray* frames, IDistCalc* distCalc,
                          fastallo* smallBlocks, IAudioType* decoderType, RecTimer* timer, TaskFactory** out) {
  return OOC_CreateObject(
      mem, out, [](TaskFactory* f) { return f->Init(); }, factory, frames, distCalc, smallBlocks, decoderType, timer);
}

// The function table is filled once and passed by address to the decoders made below, so it has to
// be ready before the first of them is created.
Error TaskFactory::Init() { return m_pDistCalc->FillInDistCalcFunc(&m_dcf, nullptr); }


Error TaskFactory::CreateAdaptationPassTask(SequentialMessageQueue* outgoing, NBestHypothesis* hypothesis,
                                            IAcMod* acmod, uint32_t endFrame, bool deliver, bool update,
                                            ITask** out) {
  *out = nullptr;
  OOCAllocator& mem = *m_pFactory->BorrowAllocator();
  IAdaptationContextBuilder* builder = nullptr;
  VX_TRY(m_pFactory->CreateAdaptationContextBuilder(&builder));
  IContext* context = nullptr;
  Error e = builder->Build(acmod, hypothesis, &context);
  IDynProg* decoder = nullptr;
  if (!e) e = m_pFactory->CreateDynProg(m_pSmallBlocks, context, m_pDecoderType, &m_dcf, m_pFrames, &decoder);
  // The decoder keeps its own reference on the context.
  if (context != nullptr) context->DecRef();
  // The builder goes whether or not a decoder was made, and an earlier error wins over one from
  // the deletion.
  err_KeepFirst(e, OOC_PlacementDeleteObject(mem, builder->CastToObject()));
  if (e) {
    // A decoder can exist here if only the deletion of the builder failed, so it is deleted as
    // well.
    DeleteDecoder(mem, decoder);
    return e;
  }
  return MakeDpTask<AdaptationPassTask>(outgoing, decoder, true, out, endFrame, deliver, update);
}

Error TaskFactory::CreateCommunicationQueue(SequentialMessageQueue** out) {
  OOCAllocator& mem = *m_pFactory->BorrowAllocator();
  return SequentialMessageQueue::Create(mem, mem, out);
}

// Takes over the decoder in every outcome: it ends up owned by the task or is deleted, so callers
// must not delete it after an error. The trailing arguments go to the constructor of the task
// type.
template <class T, class... Args>
Error TaskFactory::MakeDpTask(SequentialMessageQueue* outgoing, IDynProg* decoder, bool timed, ITask** out,
                              Args... args) {
  *out = nullptr;
  OOCAllocator& mem = *m_pFactory->BorrowAllocator();
  SequentialMessageQueue* incoming = nullptr;
  Error e = CreateCommunicationQueue(&incoming);
  T* task = nullptr;
  if (!e) e = OOC_NewObject(mem, &task, &mem, incoming, outgoing, m_pFrames, m_pDistCalc, m_pFactory, args...);
  // The task keeps its own reference on the queue, so the one from creation is dropped, also when
  // the task could not be made.
  if (incoming != nullptr) incoming->DecRef();
  if (e) {
    // The task does not own the decoder before Init, so this path has to delete it by hand.
    DeleteDecoder(mem, decoder);
    return e;
  }
  // From here the task owns the decoder.
  e = task->Init(decoder);
  if (e) {
    // Releasing the task deletes the decoder through its destructor. Deleting it here as well
    // would free it twice.
    task->DecRef();
    return e;
  }
  if (timed) task->SetIRecTimer(m_pTimer);
  *out = task;
  return kOk;
}

Error TaskFactory::CreateFirstPassDpTask(SequentialMessageQueue* outgoing, IContext* context, ITask** out) {
  *out = nullptr;
  IDynProg* decoder = nullptr;
  VX_TRY(m_pFactory->CreateDynProg(m_pSmallBlocks, context, m_pDecoderType, &m_dcf, m_pFrames, &decoder));
  // The context decides the direction: a backward context needs the task that collects frames
  // first and decodes them from the end.
  if (context->IsBackwardContext()) return MakeDpTask<BackwardDpTask>(outgoing, decoder, true, out);
  return MakeDpTask<ForwardDpTask>(outgoing, decoder, true, out);
}

Error TaskFactory::CreateExtraEventDp(IAcMod* acmod, IDynProg** out) {
  *out = nullptr;
  OOCAllocator& mem = *m_pFactory->BorrowAllocator();
  ExtraEventDp* decoder = nullptr;
  // This decoder is built directly from the acoustic model, without a context and without the
  // decoder factory.
  VX_TRY(ExtraEventDp::Create(mem, mem, m_pDecoderType, acmod, &m_dcf, m_pFrames, &decoder));
  *out = decoder;
  return kOk;
}

Error TaskFactory::CreateExtraEventDpTask(SequentialMessageQueue* outgoing, IAcMod* acmod, ITask** out) {
  *out = nullptr;
  IDynProg* decoder = nullptr;
  VX_TRY(CreateExtraEventDp(acmod, &decoder));
  // The only decoding task made without the recognition timer.
  return MakeDpTask<ExtraEventDpTask>(outgoing, decoder, false, out, acmod);
}

Error TaskFactory::CreateSecondPassDpTask(SequentialMessageQueue* outgoing, IContext* context, uint32_t nbrFrames,
                                          ITask** out) {
  *out = nullptr;
  IDynProg* decoder = nullptr;
  VX_TRY(m_pFactory->CreateDynProg(m_pSmallBlocks, context, m_pDecoderType, &m_dcf, m_pFrames, &decoder));
  VX_TRY(MakeDpTask<SecondPassDpTask>(outgoing, decoder, true, out, nbrFrames));
  // Done only once the task exists, so after an error the reference on the context stays with the
  // caller. The cast is valid because MakeDpTask has just made this very type.
  static_cast<SecondPassDpTask*>(*out)->TakeContextReference();
  return kOk;
}

Error TaskFactory::CreateSecondPassCtxBuildingTask(SequentialMessageQueue* outgoing, IDynProg* firstPass,
                                                   ITask** out) {
  *out = nullptr;
  OOCAllocator& mem = *m_pFactory->BorrowAllocator();
  SequentialMessageQueue* incoming = nullptr;
  VX_TRY(CreateCommunicationQueue(&incoming));
  SecondPassCtxBuildingTask* task = nullptr;
  // The first-pass decoder is only borrowed here, so unlike in MakeDpTask it is not deleted when
  // the task cannot be made.
  Error e = OOC_NewObject(mem, &task, &mem, incoming, outgoing, firstPass, m_pFactory);
  incoming->DecRef();
  VX_TRY(e);
  task->SetIRecTimer(m_pTimer);
  *out = task;
  return kOk;
}

}  // namespace orvex
