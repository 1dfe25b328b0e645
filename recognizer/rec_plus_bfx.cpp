/*
 * Passes audio-chain calls to whichever member stands in front, the back end or the recognizer,
 * and checks them against the recognizer's state. PrepareStart makes that choice anew when an
 * input type is set or a first context brings its model. During an utterance Acquisit passes
 * frames on, keeping copies while the back end is in the path, and watches the returned event.
 * When a pass has ended and a second one is to run, it hands over to Replay, which feeds the kept
 * copies again. Contexts, results and parameters go to the recognizer, and the model is held from
 * the first context to the last.
 */
#include "recognizer/rec_plus_bfx.h"

#include <cstring>

#include "interfaces/iacmod.h"
#include "interfaces/icontext.h"
#include "recognizer/recognizer.h"
#include "frontend/backend/backend_fx.h"
#include "frontend/backend/ibackend_fx.h"
#include "platform/containers/element_array.h"

namespace orvex {

namespace {

// Sync events the object reacts to itself before passing them on.
constexpr uint32_t kSyncFirstFrame = 0;      // sent to the consumer when reprocessing starts
constexpr uint32_t kSyncUtteranceGone = 3;   // the utterance's frames are no longer needed
constexpr uint32_t kSyncReplayEnded = 4;     // sent when every kept frame has been reprocessed
constexpr uint32_t kSyncNoSecondPass = 12;   // no second pass for the rest of this start

// Makes a member with T::Create(mem, own, out) and hands out its object.
template <class T>
Error MakeMember(OOCAllocator& mem, OOCAllocator& own, OrvexObject** out) {
  // The maker needs a T**, which does not convert to OrvexObject**, so a typed local takes the
  // object and the assignment converts it. On failure *out stays null.
  T* member = nullptr;
  *out = nullptr;
  VX_TRY(T::Create(mem, own, &member));
  *out = member;
  return kOk;
}

Error MakeDefaultBackend(void*, OOCAllocator& mem, OOCAllocator& own, OrvexObject** out) {
  return MakeMember<BackendFeatureExtractor>(mem, own, out);
}

Error MakeDefaultRecognizer(void*, OOCAllocator& mem, OOCAllocator& own, IDynProgFactory* factory,
                            Recognizer** out) {
  return Recognizer::Create(mem, own, factory, out);
}

const RecPlusBackendFXMakers kDefaultMakers = {nullptr, MakeDefaultBackend, MakeDefaultRecognizer};
// Never null, because SetMakers turns null into the defaults; Create relies on that and
// dereferences it untested.
const RecPlusBackendFXMakers* g_pMakers = &kDefaultMakers;

// The cast from void* adjusts no address, so QueryInterface must have stored exactly a T* for this
// iid. Asking with the iid of another interface would compile and yield a wrong pointer.
template <class T>
Error QueryMember(OrvexObject* obj, uint32_t iid, T** out) {
  void* itf = nullptr;
  VX_TRY(obj->QueryInterface(iid, &itf));
  *out = static_cast<T*>(itf);
  return kOk;
}

bool NoContextState(uint32_t state) {
  return state == VX_RECSTATE_NOCTX_UNCONNECTED || state == VX_RECSTATE_CONNECTED_NOCTX;
}

}  // namespace

// ---- construction ----------------------------------------------------------

const RecPlusBackendFXMakers* RecPlusBackendFX::SetMakers(const RecPlusBackendFXMakers* makers) {
  const RecPlusBackendFXMakers* previous = g_pMakers;
  g_pMakers = makers != nullptr ? makers : &kDefaultMakers;
  return previous;
}

Error RecPlusBackendFX::Create(OOCAllocator& mem, OOCAllocator& own, IDynProgFactory* factory,
                               RecPlusBackendFX** out) {
  const RecPlusBackendFXMakers& makers = *g_pMakers;
  return OOC_CreateObject(mem, out, [&](RecPlusBackendFX* r) { return r->Init(own, factory, makers); }, &mem, &own);
}

RecPlusBackendFX::RecPlusBackendFX(OOCAllocator* mem, OOCAllocator* own)
    : OrvexObject(mem), m_pAlloc(own), m_inputType(own) {}

// The recognizer is made last, so a non-null m_pRecognizer means that the back end and its three
// interfaces are there too. A step that fails leaves the later members null, which the destructor,
// CanDestroy and ReleaseForTermination test for. The interface pointers are views of m_pBackend,
// whose single reference the destructor gives back.
Error RecPlusBackendFX::Init(OOCAllocator& own, IDynProgFactory* factory, const RecPlusBackendFXMakers& makers) {
  VX_TRY(makers.backend(makers.user, own, own, &m_pBackend));
  VX_TRY(QueryMember(m_pBackend, VX_IID_ICONSUMER, &m_pBackendConsumer));
  VX_TRY(QueryMember(m_pBackend, VX_IID_IPRODUCER, &m_pBackendProducer));
  VX_TRY(QueryMember(m_pBackend, VX_IID_IBACKENDFX, &m_pBackendFx));
  VX_TRY(makers.recognizer(makers.user, own, own, factory, &m_pRecognizer));
  return kOk;
}

RecPlusBackendFX::~RecPlusBackendFX() {
  ElementArray::Delete(m_pFrames);
  if (m_pRecognizer != nullptr) m_pRecognizer->DecRefCount();
  if (m_pBackend != nullptr) m_pBackend->DecRefCount();
  if (m_pAcMod != nullptr) m_pAcMod->DecRefCount();
}

Error RecPlusBackendFX::CanDestroy() {
  // A recognizer whose construction failed has no contexts either.
  if (m_pRecognizer == nullptr) return kOk;
  // A context still added is reported ahead of a wrong state, with the first context named in the
  // error. Without contexts, a connected producer still refuses through the state check.
  if (GetNbrCtx() != 0)
    return rec_GenerateStillHoldsContexts(GetState(), "Rec", GetNbrCtx(), m_pRecognizer->BorrowContext(0));
  return CheckState({VX_RECSTATE_NOCTX_UNCONNECTED});
}

Error RecPlusBackendFX::CanTerminate() {
  // Contexts still added go at the termination (ReleaseForTermination); a
  // producer still connected or a running utterance refuse as ever.
  if (m_pRecognizer != nullptr && GetState() == VX_RECSTATE_CTX_UNCONNECTED) return kOk;
  return CanDestroy();
}

void RecPlusBackendFX::ReleaseForTermination() {
  if (m_pRecognizer == nullptr) return;
  // Goes from the last context to the first, asking for the count again each round. A missing
  // context or a failed removal ends the loop, since the count would not fall and it would run
  // forever.
  while (GetNbrCtx() != 0) {
    IContext* context = m_pRecognizer->BorrowContext(GetNbrCtx() - 1);
    if (context == nullptr || RemoveContext(context)) return;
  }
}

// The casts to each interface are needed: with several base classes each interface sits at its own
// address, and a plain this stored into a void* would be read back as the wrong type.
Error RecPlusBackendFX::QueryInterface(uint32_t iid, void** out) {
  switch (iid) {
    case VX_IID_IRECOGNIZER:
      *out = static_cast<IRecognizer*>(this);
      return kOk;
    case VX_IID_ICONSUMER:
      *out = static_cast<IConsumer*>(this);
      return kOk;
    case VX_IID_ICONFIG:
      *out = static_cast<IConfig*>(this);
      return kOk;
    case VX_IID_ISTATE:
      *out = static_cast<IState*>(this);
      return kOk;
    default:
      return OrvexObject::QueryInterface(iid, out);
  }
}

void RecPlusBackendFX::SetRecLogger(EventLogger* logger) {
  m_pBackend->SetLogger(logger);
  m_pRecognizer->SetRecognizerLogger(logger);
  SetLogger(logger);
}

Error RecPlusBackendFX::CheckState(std::initializer_list<uint32_t> allowed) const {
  const uint32_t state = m_pRecognizer->GetState();
  for (uint32_t s : allowed)
    if (s == state) return kOk;
  return err_GenerateErrorState(state);
}

// Worked out at each call from m_backendInUse, so a caller that changes the flag gets a different
// consumer before and after the change.
IConsumer* RecPlusBackendFX::Current() const {
  return m_backendInUse ? m_pBackendConsumer : static_cast<IConsumer*>(m_pRecognizer);
}

// ---- contexts ----------------------------------------------------------------

Error RecPlusBackendFX::AddContext(IContext* context) {
  // Read before anything is added, because the addition changes the state. The first context
  // decides the model, and the path is settled with that model before the recognizer receives the
  // context.
  const bool first = NoContextState(m_pRecognizer->GetState());
  if (first) {
    IAcMod* acmod = context->BorrowIAcMod();
    VX_TRY(m_pBackendFx->LoadAcMod(acmod));
    // The reference is taken only after the load succeeded, so a failed load returns with nothing
    // to undo.
    if (acmod != nullptr) acmod->IncRefCount();
    m_pAcMod = acmod;
    Error e = PrepareStart();
    if (!e) e = m_pRecognizer->AddContext(context);
    if (e) {
      // The context was not added: the model goes again, so that the next
      // first context loads its own and no reference is left behind.
      (void)m_pBackendFx->UnloadAcMod();
      if (m_pAcMod != nullptr) m_pAcMod->DecRefCount();
      m_pAcMod = nullptr;
    }
    return e;
  }
  // Further contexts are accepted only outside an utterance. They neither load a model nor choose
  // the path again: the first context's model stays in force.
  VX_TRY(CheckState({VX_RECSTATE_CTX_UNCONNECTED, VX_RECSTATE_IDLE}));
  return m_pRecognizer->AddContext(context);
}

Error RecPlusBackendFX::RemoveContext(IContext* context) {
  // The recognizer lets go of the context first; only its state afterwards tells whether that was
  // the last one and the model can be unloaded.
  VX_TRY(m_pRecognizer->RemoveContext(context));
  if (NoContextState(m_pRecognizer->GetState()) && m_pAcMod != nullptr) {
    VX_TRY(m_pBackendFx->UnloadAcMod());
    m_pAcMod->DecRefCount();
    m_pAcMod = nullptr;
  }
  return kOk;
}

Error RecPlusBackendFX::CanAddContext(IContext* context, uint32_t* canAdd) {
  return m_pRecognizer->CanAddContext(context, canAdd);
}
const char* RecPlusBackendFX::AddRefusal(IContext* context) { return m_pRecognizer->AddRefusal(context); }
IContext* RecPlusBackendFX::BorrowContext(uint32_t index) { return m_pRecognizer->BorrowContext(index); }
Error RecPlusBackendFX::CreateResult(IResult** out) { return m_pRecognizer->CreateResult(out); }
Error RecPlusBackendFX::SetAdaptationResult(INBestResult* result, uint32_t index) {
  return m_pRecognizer->SetAdaptationResult(result, index);
}
Error RecPlusBackendFX::NoMoreResults() { return m_pRecognizer->NoMoreResults(); }
Error RecPlusBackendFX::CreateFxConfig(FxConfig** out) { return m_pRecognizer->CreateFxConfig(out); }
uint32_t RecPlusBackendFX::GetNbrCtx() { return m_pRecognizer->GetNbrCtx(); }

// ---- the path ----------------------------------------------------------------

// Chooses whether the back end sits in the path, from the input type and the
// model, and gives the input type to the consumer now in front.
Error RecPlusBackendFX::PrepareStart() {
  // A frame size of 0 means no input type is set. Without a type or a model there is nothing to
  // compare, and the path stays as it was.
  const uint16_t frameSize = m_inputType.GetFrameSizeBytes();
  if (frameSize != 0 && m_pAcMod != nullptr) {
    // Features the model accepts as they are need no back end, and then no frames are kept either.
    const bool wanted = !m_inputType.CheckFeaturesCompatibleAcModNoError(m_pAcMod);
    if (!wanted) {
      ElementArray::Delete(m_pFrames);
      m_pFrames = nullptr;
    } else if (m_pFrames == nullptr || m_pFrames->ItemSize() != frameSize) {
      // The items have a fixed size, so a buffer made for another frame size cannot be reused. The
      // replay position pointed into the old one and goes back to 0.
      ElementArray::Delete(m_pFrames);
      m_pFrames = nullptr;
      m_replayPosition = 0;
      VX_TRY(ElementArray::Create2(*m_pAlloc, *m_pAlloc, kRecBfxBufferStep, frameSize, &m_pFrames));
    }
    if (m_backendInUse != wanted) {
      // The flag still holds the old choice here, so the disconnect reaches the consumer that was
      // in front; once it is flipped, the connect reaches the new one. Moving the assignment up
      // would notify the wrong member. While unconnected only the flag changes, and NotifyConnect
      // does the wiring later.
      if (m_connected) {
        VX_TRY(Current()->NotifyDisconnect());
        if (wanted)
          VX_TRY(m_pBackendProducer->SetConsumer(m_pRecognizer));
        else
          VX_TRY(m_pBackendProducer->ReleaseConsumer());
      }
      m_backendInUse = wanted;
      if (m_connected) VX_TRY(Current()->NotifyConnect());
    }
  }
  return Current()->SetAudioType(&m_inputType);
}

Error RecPlusBackendFX::SetAudioType(IAudioType* type) {
  // The type is copied by way of its state, so no pointer to the caller's object is kept.
  VX_TRY(m_inputType.Reset());
  if (type->GetFrameSizeBytes() != 0) {  // an unset type leaves the input unset
    AudioTypeState state;
    type->GetState(&state);
    VX_TRY(m_inputType.SetTypeFromState(&state));
  }
  return PrepareStart();
}

Error RecPlusBackendFX::NotifyConnect() {
  VX_TRY(CheckState({VX_RECSTATE_NOCTX_UNCONNECTED, VX_RECSTATE_CTX_UNCONNECTED}));
  VX_TRY(Current()->NotifyConnect());
  if (m_backendInUse) VX_TRY(m_pBackendProducer->SetConsumer(m_pRecognizer));
  // Set only after the wiring succeeded; PrepareStart reads it to decide whether a change of path
  // must also move the connections.
  m_connected = true;
  return kOk;
}

Error RecPlusBackendFX::NotifyDisconnect() {
  VX_TRY(CheckState({VX_RECSTATE_CONNECTED_NOCTX, VX_RECSTATE_IDLE}));
  // Clears the input type while still connected. With frame size 0 PrepareStart leaves the path
  // alone, so the disconnect below goes to the same consumer that was connected.
  AudioType unset(m_pAlloc);
  VX_TRY(SetAudioType(&unset));
  VX_TRY(Current()->NotifyDisconnect());
  if (m_backendInUse) VX_TRY(m_pBackendProducer->ReleaseConsumer());
  m_connected = false;
  return kOk;
}

// ---- an utterance ----------------------------------------------------------

Error RecPlusBackendFX::Start() {
  VX_TRY(CheckState({VX_RECSTATE_IDLE}));
  if (m_inputType.GetFrameSizeBytes() == 0) return err_GenerateErrorInternal();
  m_bufferStart = 0;
  m_noSecondPass = false;
  m_replaying = false;
  m_replayPosition = 0;
  // Only with the back end in the path are frames kept, and without them there is nothing to
  // reprocess.
  m_secondPassPossible = m_backendInUse;
  if (m_pFrames != nullptr) m_pFrames->Empty();
  return Current()->Start();
}

Error RecPlusBackendFX::Break() {
  VX_TRY(CheckState({VX_RECSTATE_RECOGNIZING, VX_RECSTATE_RESULTS_QUEUED, VX_RECSTATE_ALL_DELIVERED}));
  return Current()->Break();
}

Error RecPlusBackendFX::SyncEvent(uint32_t code) {
  VX_TRY(CheckState({VX_RECSTATE_RECOGNIZING, VX_RECSTATE_RESULTS_QUEUED, VX_RECSTATE_ALL_DELIVERED}));
  if (code == kSyncUtteranceGone) {
    if (m_pFrames != nullptr) m_pFrames->Empty();
    m_replayPosition = 0;
  } else if (code == kSyncNoSecondPass) {
    // Remembered apart from m_secondPassPossible, because an automatic restart in Acquisit would
    // otherwise allow the second pass again. Start clears it.
    m_noSecondPass = true;
    m_secondPassPossible = false;
  }
  return Current()->SyncEvent(code);
}

Error RecPlusBackendFX::SetIndexFirstFrame(uint32_t index) {
  VX_TRY(CheckState({VX_RECSTATE_RECOGNIZING}));
  m_bufferStart = index;
  return Current()->SetIndexFirstFrame(index);
}

// The oldest count frames leave the buffer (all of them when count is larger).
void RecPlusBackendFX::DropBufferedFrames(uint32_t count) {
  if (count > m_pFrames->ItemCount()) count = m_pFrames->ItemCount();
  m_pFrames->RemoveFirstN(count);
  // The position counts from the front of the buffer and moves back with it: from 120, removing 50
  // frames gives 70 and removing 200 gives 0. m_bufferStart rises by the same count, as it is the
  // index of the first frame kept.
  m_replayPosition = m_replayPosition > count ? m_replayPosition - count : 0;
  m_bufferStart += count;
}

Error RecPlusBackendFX::BufferFrame(const void* frame, uint32_t byteCount) {
  // Every kept frame has the input type's size; another size is not a frame
  // of this utterance.
  if (byteCount != m_pFrames->ItemSize()) return err_GenerateErrorInternal();
  if (m_pFrames->ItemCount() == m_pFrames->Capacity()) {
    const uint32_t capacity = m_pFrames->Capacity();
    // The capacity goes 200, 400, 600, 800. At a full 800 the next step would make 1000, so the
    // oldest 500 frames are dropped and 300 stay. The start of the utterance is then lost, so a
    // second pass is ruled out.
    if (capacity + kRecBfxBufferStep <= kRecBfxBufferMax) {
      VX_TRY(m_pFrames->ReallocArray(capacity + kRecBfxBufferStep));
    } else {
      DropBufferedFrames(kRecBfxBufferDrop);
      m_secondPassPossible = false;
    }
  }
  void* item = nullptr;
  VX_TRY(m_pFrames->AppendItem(&item));
  std::memcpy(item, frame, byteCount);
  return kOk;
}

// Feeds the kept frames, one per call, to the back end in its second-pass
// mode; the caller is told to call again until all have gone.
Error RecPlusBackendFX::Replay(const void* frame, uint32_t byteCount, uint32_t* finishReason,
                               ChainEventRecord* event, uint32_t* pending) {
  // While the back end still had output pending after the last call, no new kept frame is taken:
  // the caller's arguments go through and the position stands still.
  if (m_replayPosition < BufferedFrames() && !m_savedPending) {
    frame = m_pFrames->ItemN(m_replayPosition);
    byteCount = m_pFrames->ItemSize();
    ++m_replayPosition;
  }
  VX_TRY(Current()->Acquisit(frame, byteCount, finishReason, event, pending));
  // The back end's own answer is saved before it is overwritten with 1; the next call needs it to
  // decide whether to take another frame.
  m_savedPending = *pending != 0;
  *pending = 1;
  // True once the last kept frame has been fed: with 3 frames, after the third call. The caller
  // still sees pending 1 and calls again, now on the normal path.
  if (m_replayPosition >= BufferedFrames()) {
    m_replaying = false;
    VX_TRY(Current()->SyncEvent(kSyncReplayEnded));
  }
  return kOk;
}

Error RecPlusBackendFX::Acquisit(const void* frame, uint32_t byteCount, uint32_t* finishReason,
                                 ChainEventRecord* event, uint32_t* pending) {
  VX_TRY(CheckState({VX_RECSTATE_RECOGNIZING, VX_RECSTATE_RESULTS_QUEUED, VX_RECSTATE_ALL_DELIVERED}));
  if (!m_replaying) {
    // Kept before it is passed on, so that the frame on which the pass ends is in the buffer when
    // the replay starts. Calls without a frame only fetch pending output and store nothing.
    if (frame != nullptr && m_backendInUse && m_pFrames != nullptr) VX_TRY(BufferFrame(frame, byteCount));
    VX_TRY(Current()->Acquisit(frame, byteCount, finishReason, event, pending));
    if (m_secondPassPossible && (event->kind & kEvPassEnded) != 0 && m_pRecognizer->IsProcessingSecondPass()) {
      uint32_t started = 0;
      // The back end may answer that it has not started; then the first-pass path simply goes on.
      VX_TRY(m_pBackendFx->StartSecondPassProcessing(&started));
      if (started != 0) {
        m_replaying = true;
        // The recognizer is switched to the new features and the consumer told of the first frame
        // before any kept frame is fed. Output still pending from this call is noted, so Replay
        // collects it first.
        VX_TRY(m_pRecognizer->UseNewSecondPassFeatures());
        VX_TRY(Current()->SyncEvent(kSyncFirstFrame));
        m_replayPosition = 0;
        m_savedPending = *pending != 0;
        *pending = 1;
      }
    }
  } else {
    VX_TRY(Replay(frame, byteCount, finishReason, event, pending));
  }
  if ((event->kind & kEvAutoRestart) != 0) {
    // The event's time is where the new utterance starts (read before the
    // bit goes: a record left without bits keeps no time).
    const uint32_t firstOfUtterance = m_inputType.FromMsToFrameIndx(event->value);
    ChainEvent_Remove(event, kEvAutoRestart);
    // With the buffer starting at frame 500, a new utterance at 620 drops 120 frames; one at 480
    // drops none.
    if (m_pFrames != nullptr) {
      // The frames before it are not needed any more; an index before the
      // buffer's start removes none.
      DropBufferedFrames(firstOfUtterance > m_bufferStart ? firstOfUtterance - m_bufferStart : 0);
      if (!m_noSecondPass) m_secondPassPossible = true;
    }
  }
  // Whoever receives the event deals with this object, not with the member that raised it. An
  // event without a reporter stays without one.
  if (event->reporter != nullptr) event->reporter = this;
  return kOk;
}

// ---- parameters and state: the recognizer's ---------------------------------

Error RecPlusBackendFX::GetParam(uint32_t id, uint32_t* value) { return m_pRecognizer->GetParam(id, value); }
Error RecPlusBackendFX::SetParam(uint32_t id, uint32_t value) { return m_pRecognizer->SetParam(id, value); }
bool RecPlusBackendFX::HasParam(uint32_t id) { return m_pRecognizer->HasParam(id); }
bool RecPlusBackendFX::IsParamValueValid(uint32_t id, uint32_t value) {
  return m_pRecognizer->IsParamValueValid(id, value);
}
Error RecPlusBackendFX::FetchSupportedParams(uint32_t** ids, uint32_t* count) {
  return m_pRecognizer->FetchSupportedParams(ids, count);
}
// The list was handed out by the recognizer in FetchSupportedParams, so it must go back to the
// same object.
Error RecPlusBackendFX::ReturnSupportedParams(uint32_t* ids) { return m_pRecognizer->ReturnSupportedParams(ids); }
Error RecPlusBackendFX::ResetParamToFactorySetting(uint32_t id) {
  return m_pRecognizer->ResetParamToFactorySetting(id);
}
Error RecPlusBackendFX::ResetAllParamsToFactorySetting() { return m_pRecognizer->ResetAllParamsToFactorySetting(); }
bool RecPlusBackendFX::IsComputedParam(uint32_t id) { return m_pRecognizer->IsComputedParam(id); }
Error RecPlusBackendFX::UpdateComputedParam(uint32_t id) { return m_pRecognizer->UpdateComputedParam(id); }
Error RecPlusBackendFX::UpdateAllComputedParams() { return m_pRecognizer->UpdateAllComputedParams(); }
Error RecPlusBackendFX::FetchAllComputableParams(uint32_t** ids, uint32_t* count) {
  return m_pRecognizer->FetchAllComputableParams(ids, count);
}
Error RecPlusBackendFX::ReturnAllComputableParams(uint32_t* ids) {
  return m_pRecognizer->ReturnAllComputableParams(ids);
}
Error RecPlusBackendFX::InitConfig() { return kOk; }
Error RecPlusBackendFX::GetFactorySetting(uint32_t id, uint32_t* value) {
  return m_pRecognizer->GetFactorySetting(id, value);
}

uint32_t RecPlusBackendFX::GetState() { return m_pRecognizer->GetState(); }

}  // namespace orvex
