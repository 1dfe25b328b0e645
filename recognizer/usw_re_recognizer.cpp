#include "recognizer/usw_re_recognizer.h"

#include "audio/audio_source.h"
#include "context/context_params.h"
#include "context/tree/lextree_context.h"
#include "interfaces/iacmod.h"
#include "interfaces/icontext.h"
#include "platform/param/config.h"
#include "platform/stream/mem_stream.h"
#include "recognizer/dynprog_factory.h"
#include "recognizer/recognizer.h"

namespace orvex {

namespace {

// The context's settings for a re-recognition.
Error SetUpContext(IConfig& config) {
  uint32_t accuracy = 0;
  VX_TRY(config.UpdateComputedParam(VX_CTXPARAM_SECOND_PASS_COMPUTED));
  VX_TRY(config.GetParam(VX_CTXPARAM_SECOND_PASS_COMPUTED, &accuracy));
  VX_TRY(config.SetParam(VX_CTXPARAM_SECOND_PASS_COMPUTED, accuracy + kUswAccuracyRaise));
  VX_TRY(config.SetParam(VX_CTXPARAM_MAX_NBEST, kUswNBest));
  VX_TRY(config.SetParam(VX_CTXPARAM_BUILDER_ARG, kUswNBest));
  VX_TRY(config.SetParam(VX_CTXPARAM_INIT_BEAM_WIDTH, kUswInitialBeam));
  VX_TRY(config.SetParam(VX_CTXPARAM_BACKWARD_TS, 0));
  return config.SetParam(VX_CTXPARAM_TS_FX, 0);
}

// Keeps the N-best result among what the recognizer queued (the last one
// wins); other results are released.
Error TakeResult(Recognizer& rec, INBestResult** last) {
  IResult* r = nullptr;
  VX_TRY(rec.CreateResult(&r));
  if (r == nullptr) return kOk;
  void* nbest = nullptr;
  if (r->CastToIOrvexObject()->QueryInterface(VX_IID_INBESTRESULT, &nbest) || nbest == nullptr) {
    r->DecRefCount();
    return kOk;
  }
  if (*last != nullptr) (*last)->CastToIResult()->DecRefCount();
  *last = static_cast<INBestResult*>(nbest);
  return kOk;
}

// Plays the frames through the started source, one frame whenever the
// source asks for data and the end of the data after the last, until the
// chain reports that it has finished.
Error Play(BufAsObject& source, Recognizer& rec, const UswFrames& frames, INBestResult** last) {
  uint32_t next = 0, finished = 0, wantsData = 1;
  bool ended = false;
  while (finished == 0) {
    if (wantsData != 0 && next < frames.count) {
      VX_TRY(source.SupplyData(frames.data + size_t{next} * frames.frameSize, frames.frameSize));
      ++next;
    } else if (wantsData != 0 && !ended) {
      VX_TRY(source.NoMoreData());
      ended = true;
    }
    ChainEventRecord ev{};
    VX_TRY(source.Advance(&ev, &finished, &wantsData));
    if ((ev.kind & kEvResult) != 0) VX_TRY(TakeResult(rec, last));
  }
  return kOk;
}

// One recognition of the frames against context on a private recognizer;
// everything it made is taken down again, also after a failure.
Error RunPrivateRecognizer(OOCAllocator& a, IContext* context, const UswFrames& frames, INBestResult** out) {
  DynProgFactory* factory = nullptr;
  VX_TRY(DynProgFactory::Create(a, a, &factory));
  Recognizer* rec = nullptr;
  BufAsObject* source = nullptr;
  bool added = false, connected = false;
  Error e = Recognizer::Create(a, a, factory, &rec);
  if (!e) e = BufAsObject::Create(a, a, &source);
  if (!e) e = source->SetAudioType(frames.type);
  if (!e) e = SetUpContext(*context->CastToIConfig());
  if (!e) {
    e = rec->AddContext(context);
    added = !e;
  }
  if (!e) e = rec->SetParam(kRecParamSpeakerAdaptation, kUswSpeakerAdaptationMode);
  if (!e) {
    e = source->SetConsumer(rec);
    connected = !e;
  }
  if (!e) e = source->Start();
  if (!e) e = Play(*source, *rec, frames, out);
  if (source != nullptr) {
    // A failure part way leaves the chain in its utterance.
    const uint32_t state = source->GetState();
    if (state == kAudioSourceWaiting || state == kAudioSourceRunning) err_KeepFirst(e, source->Break());
  }
  if (added) err_KeepFirst(e, rec->RemoveContext(context));
  if (connected) err_KeepFirst(e, source->ReleaseConsumer());
  if (source != nullptr) err_KeepFirst(e, OOC_PlacementDeleteObject(a, source));
  if (rec != nullptr) err_KeepFirst(e, OOC_PlacementDeleteObject(a, rec));
  err_KeepFirst(e, OOC_PlacementDeleteObject(a, factory));
  if (e && *out != nullptr) {
    (*out)->CastToIResult()->DecRefCount();
    *out = nullptr;
  }
  return e;
}

}  // namespace

Error UswReRecognizer::CreateSlotContext(IAcMod* acmod, const VX_TRANSCRIPTION* transcription, IContext** out) {
  *out = nullptr;
  if (transcription == nullptr) return err_GenerateErrorArg("transcription");
  LexTreeContext* ctx = nullptr;
  VX_TRY(LexTreeContext::CreateEmptyContextWithSlot(*m_pAlloc, *m_pAlloc, acmod, kUswConfusionGrammar,
                                                    kUswConfusionSlot, 0, false, false, true, &ctx));
  const VX_TERMINAL word{nullptr, kUswConfusionUserId, transcription, 1};
  uint32_t status[3] = {0, 0, 0};
  Error e = ctx->SlotAddTermSeq(kUswConfusionGrammar, kUswConfusionSlot, &word, 1, status);
  if (!e && status[0] == 0) e = err_GenerateErrorInconsistent("The user word's transcription cannot be added");
  if (e) {
    ctx->DecRefCount();
    return e;
  }
  *out = ctx;
  return kOk;
}

Error UswReRecognizer::Recognize(IContext* context, const UswFrames& frames, INBestResult** out) {
  *out = nullptr;
  if (context == nullptr || context->BorrowIAcMod() == nullptr) return err_GenerateErrorArg("iCtx");
  void* found = nullptr;
  VX_TRY(context->BorrowIAcMod()->CastToIOrvexObject()->QueryInterface(VX_IID_IENVADAPT, &found));
  IEnvAdapt* adapt = static_cast<IEnvAdapt*>(found);
  OOCAllocator& a = *m_pAlloc;
  // The recognition adapts the model to the frames' environment: its state
  // is kept aside and put back afterwards, also after a failure. The stream
  // that reads it back is made before the recognition, so that putting it
  // back asks for no memory here.
  MemOutStream* saved = nullptr;
  MemInStream* in = nullptr;
  VX_TRY(MemOutStream::Create(a, a, &saved));
  Error e = adapt->Archive(StreamOut{saved->Funcs(), saved->StreamContext(), nullptr}, 0);
  const uint8_t* bytes = nullptr;
  if (!e) e = saved->BorrowBuffer(&bytes);
  if (!e) e = MemInStream::Create(a, bytes, saved->GetSize(), &in);
  if (!e) {
    e = RunPrivateRecognizer(a, context, frames, out);
    const StreamIn stream{in->Funcs(), in->StreamContext(), nullptr};
    err_KeepFirst(e, adapt->Reset(&stream, 0));
  }
  if (in != nullptr) err_KeepFirst(e, OOC_PlacementDeleteObject(a, in));
  err_KeepFirst(e, OOC_PlacementDeleteObject(a, saved));
  if (e && *out != nullptr) {
    (*out)->CastToIResult()->DecRefCount();
    *out = nullptr;
  }
  return e;
}

}  // namespace orvex
