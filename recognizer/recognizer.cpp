#include "recognizer/recognizer.h"

#include <cstdio>

#include "acmod/dist_calc.h"
#include "acmod/idist_calc.h"
#include "interfaces/iacmod.h"
#include "interfaces/icontext.h"
#include "interfaces/idynprog_factory.h"
#include "interfaces/iresult.h"
#include "recognizer/dp_tasks.h"
#include "component/rec_timer.h"
#include "decoder/extra_event_dp.h"
#include "decoder/idynprog.h"
#include "frontend/fx_config.h"
#include "platform/containers/element_array.h"
#include "result/nbest_time_transform.h"

namespace orvex {

namespace {

constexpr uint32_t kListStep = 10;
constexpr uint32_t kFramesAtStart = 100;
constexpr uint16_t kSmallBlockChunk = 1024;
// Kind of the frame component that carries the front end's trailing-silence count.
constexpr uint16_t kKindTrailingSilence = 12;
// The trailing-silence count is in units of 50 ms; the flag byte keeps only bit 7.
constexpr uint32_t kSilenceUnitMs = 50;
constexpr uint8_t kFlagBit = 0x80;

bool CheckGarbage(uint32_t v) { return v <= 100; }
bool CheckFirstPassDistApprox(uint32_t v) { return v <= 15000; }
bool CheckResultStrategy(uint32_t v) { return v <= 2; }
bool CheckSpeakerAdaptationMode(uint32_t v) { return v <= 3; }

const char kAlreadyAdded[] = "Context is already added to this recognizer.";
const char kOnlyFstShared[] = "Only Fst contexts are allowed to be added on multiple recognizers.";
const char kOnlyOneUsw[] = "Only Usw context is allowed on the one recognizer.";
const char kSameAcMod[] = "All contexts added to the same recognizer should have same AcMod.";

IContext* TaskContext(ITask* task) {
  IDynProg* decoder = static_cast<IDynProg*>(task->BorrowRunningInterface());
  return decoder != nullptr ? decoder->BorrowContext() : nullptr;
}

// The comparison that finds a context's first-pass task: 0 when equal.
int CompareCtxPtrToITask(const void* context, const void* task) {
  return TaskContext(static_cast<ITask*>(const_cast<void*>(task))) == context ? 0 : 1;
}

INBestResult* AsNBest(IResult* result) {
  INBestResult* nbest = nullptr;
  if (result->CastToIOrvexObject()->QueryInterface(VX_IID_INBESTRESULT, reinterpret_cast<void**>(&nbest)))
    return nullptr;
  return nbest;
}

}  // namespace

Error rec_GenerateContextRefused(const char* reason) {
  char text[VX_ERROR_TEXT_MAX];
  std::snprintf(text, sizeof text, "hCtx: %s", reason != nullptr ? reason : "the recognizer refuses it.");
  return err_GenerateErrorArg(text);
}

Error rec_GenerateStillHoldsContexts(uint32_t stateId, const char* kind, uint32_t count, IContext* first) {
  const void* object = first != nullptr ? static_cast<const void*>(first->CastToIOrvexObject()) : nullptr;
  return err_GenerateErrorStateF(stateId,
                                 "%s still holds %u context(s), the first being context %p: call "
                                 "vx_RecRemoveCtx for each one before closing the recognizer",
                                 kind, static_cast<unsigned>(count), object);
}

// ---- construction ----------------------------------------------------------

Error Recognizer::Create(OOCAllocator& mem, OOCAllocator& own, IDynProgFactory* factory, Recognizer** out) {
  return OOC_CreateObject(mem, out, [](Recognizer* r) { return r->Init(); }, &mem, &own, factory);
}

Recognizer::Recognizer(OOCAllocator* mem, OOCAllocator* own, IDynProgFactory* factory)
    : ConfigOrvexObject(mem, own), m_pAlloc(own), m_pFactory(factory), m_featureType(own), m_decoderType(own) {
  m_rec.state = VX_RECSTATE_NOCTX_UNCONNECTED;
  m_rec.silenceAdaptation = 1;
}

Error Recognizer::Init() {
  OOCAllocator& a = *m_pAlloc;
  VX_TRY(MakeTimeTransform(&m_featureType, &m_pTimeTransform));
  m_rec.timeTransform = m_pTimeTransform;
  VX_TRY(PtrList::Create(a, a, kListStep, kListStep, &m_rec.firstPassTasks));
  VX_TRY(PtrQueue::Create(a, a, kListStep, kListStep, &m_rec.resultQueue));
  VX_TRY(PtrQueue::Create(a, a, kListStep, kListStep, &m_pNBestOfUtterance));
  VX_TRY(PtrList::Create(a, a, kListStep, kListStep, &m_pResultList));
  VX_TRY(MakeDistCalc(&m_rec.distCalc));
  VX_TRY(RecognitionController::Create(a, a, &m_pController));
  VX_TRY(a.MallocArray(1, &m_pSmallBlocks));
  fastallo_Init(m_pSmallBlocks, m_pAlloc, kSmallBlockChunk);
  VX_TRY(SequentialScheduler::Create(a, a, &m_pScheduler));
  m_rec.scheduler = m_pScheduler;
  ParamDB& db = BorrowParamDB();
  VX_TRY(db.AddPublicParam(kRecParamGarbage, 50, CheckGarbage));
  VX_TRY(db.AddPublicParam(kRecParamFirstPassDistApprox, 7000, CheckFirstPassDistApprox));
  VX_TRY(db.AddPublicParamRef(kRecParamAutoRestart, 0, ParameterCheck_Boolean, &m_autoRestartParam));
  VX_TRY(db.AddPublicParamRef(kRecParamExtraEvent, 1, ParameterCheck_Boolean, &m_extraEvent));
  VX_TRY(db.AddPublicParamRef(kRecParamResultStrategy, 0, CheckResultStrategy, &m_rec.resultStrategy));
  VX_TRY(db.AddPublicParamRef(kRecParamSpeakerAdaptation, 0, CheckSpeakerAdaptationMode, &m_speakerAdaptationMode));
  VX_TRY(db.AddPrivateParamRef(kRecParamDeliverAdaptation, 0, ParameterCheck_Boolean, &m_deliverAdaptation));
  VX_TRY(db.AddPrivateParamRef(kRecParamSilenceAdaptation, 1, ParameterCheck_Boolean, &m_rec.silenceAdaptation));
  VX_TRY(RecTimer::Create(a, GetLogger(), &m_pTimer));
  m_rec.timer = m_pTimer;
  return kOk;
}

Recognizer::~Recognizer() {
  // Contexts are all removed before destruction (CanDestroy); a recognizer
  // whose construction failed halfway holds none either.
  if (m_pTimer != nullptr) (void)OOC_PlacementDeleteObject(*m_pAlloc, m_pTimer);
  if (m_pTimeTransform != nullptr) DeleteTimeTransform(m_pTimeTransform);
  if (m_pSmallBlocks != nullptr) {
    fastallo_Terminate(m_pSmallBlocks);
    m_pAlloc->Free(m_pSmallBlocks);
  }
  if (m_rec.commQueue != nullptr) m_rec.commQueue->DecRef();
  if (m_rec.distCalc != nullptr) DeleteDistCalc(m_rec.distCalc);
  PtrList::Delete(m_rec.firstPassTasks);
  if (m_pController != nullptr) (void)OOC_PlacementDeleteObject(*m_pAlloc, m_pController);
  PtrQueue::Delete(m_rec.resultQueue);
  PtrQueue::Delete(m_pNBestOfUtterance);
  PtrList::Delete(m_pResultList);
  if (m_pScheduler != nullptr) (void)OOC_PlacementDeleteObject(*m_pAlloc, m_pScheduler);
}

Error Recognizer::CanDestroy() {
  if (GetNbrCtx() != 0) return rec_GenerateStillHoldsContexts(m_rec.state, "Recognizer", GetNbrCtx(), BorrowContext(0));
  if (m_rec.state != VX_RECSTATE_NOCTX_UNCONNECTED) return err_GenerateErrorState(m_rec.state);
  return kOk;
}

Error Recognizer::QueryInterface(uint32_t iid, void** out) {
  if (iid == VX_IID_IRECOGNIZER) {
    *out = static_cast<IRecognizer*>(this);
    return kOk;
  }
  if (iid == VX_IID_ICONSUMER) {
    *out = static_cast<IConsumer*>(this);
    return kOk;
  }
  if (iid == VX_IID_ISTATE) {
    *out = static_cast<IState*>(this);
    return kOk;
  }
  return ConfigOrvexObject::QueryInterface(iid, out);
}

void Recognizer::SetRecognizerLogger(EventLogger* logger) {
  (void)m_pTimer->SetLogger(logger);
  SetLogger(logger);
}

// ---- hooks to subsystems not built yet ---------------------------------------

// The recognizer's own calculator serves its first-pass decoders.
Error Recognizer::MakeDistCalc(IDistCalc** out) {
  *out = nullptr;
  DistCalc* calc = nullptr;
  VX_TRY(DistCalc::Create(*m_pAlloc, *m_pAlloc, 0, &calc));
  m_pOwnDistCalc = calc;
  *out = calc;
  return kOk;
}

// The destructor calls this (so no override is reached there): only the
// calculator this recognizer made itself is freed.
void Recognizer::DeleteDistCalc(IDistCalc* distCalc) {
  if (m_pOwnDistCalc == nullptr || distCalc != static_cast<IDistCalc*>(m_pOwnDistCalc)) return;
  (void)OOC_PlacementDeleteObject(*m_pAlloc, m_pOwnDistCalc);
  m_pOwnDistCalc = nullptr;
}

Error Recognizer::MakeTimeTransform(IAudioType* featureType, INBestTimeTransform** out) {
  *out = nullptr;
  NBestResultTimeTransform* t = nullptr;
  VX_TRY(NBestResultTimeTransform::Create(*m_pAlloc, featureType, &t));
  m_pOwnTimeTransform = t;
  *out = t;
  return kOk;
}

// Called from the destructor too: only the transform made here is freed.
void Recognizer::DeleteTimeTransform(INBestTimeTransform* transform) {
  if (m_pOwnTimeTransform == nullptr || transform != static_cast<INBestTimeTransform*>(m_pOwnTimeTransform)) return;
  (void)OOC_PlacementDeleteObject(*m_pAlloc, m_pOwnTimeTransform);
  m_pOwnTimeTransform = nullptr;
}

Error Recognizer::ExtraEventScore(IDynProg* extraEventDecoder, int32_t* score) {
  *score = 0;
  void* found = nullptr;
  if (extraEventDecoder == nullptr ||
      extraEventDecoder->CastToObject()->QueryInterface(VX_IID_IEXTRAEVENTDP, &found))
    return err_GenerateErrorInternal();
  uint32_t value = 0;
  VX_TRY(static_cast<ExtraEventDp*>(found)->GetScore(&value));
  *score = static_cast<int32_t>(value);
  return kOk;
}

Error Recognizer::MakeTaskFactory(TaskFactory** out) {
  return TaskFactory::Create(*m_pAlloc, m_pFactory, m_pFrames, m_rec.distCalc, m_pSmallBlocks, &m_decoderType,
                             m_pTimer, out);
}

// ---- parameters ------------------------------------------------------------

Error Recognizer::CopyScorerParam(uint32_t id) {
  uint32_t value = 0;
  if (id == kRecParamGarbage) {
    VX_TRY(BorrowParamDB().GetParam(id, &value));
    return m_rec.distCalc->SetParam(kDistParamAnySpeechPenalty, value);
  }
  if (id == kRecParamFirstPassDistApprox) {
    VX_TRY(BorrowParamDB().GetParam(id, &value));
    return m_rec.distCalc->SetParam(kDistParamFirstPassDistApprox, value);
  }
  return kOk;
}

Error Recognizer::SetParam(uint32_t id, uint32_t value) {
  VX_TRY(ConfigOrvexObject::SetParam(id, value));
  return CopyScorerParam(id);
}

Error Recognizer::ResetParamToFactorySetting(uint32_t id) {
  VX_TRY(ConfigOrvexObject::ResetParamToFactorySetting(id));
  return CopyScorerParam(id);
}

Error Recognizer::ResetAllParamsToFactorySetting() {
  VX_TRY(ConfigOrvexObject::ResetAllParamsToFactorySetting());
  VX_TRY(CopyScorerParam(kRecParamGarbage));
  return CopyScorerParam(kRecParamFirstPassDistApprox);
}

// ---- contexts --------------------------------------------------------------

Error Recognizer::CheckState(std::initializer_list<uint32_t> allowed) const {
  for (uint32_t s : allowed)
    if (s == m_rec.state) return kOk;
  return err_GenerateErrorState(m_rec.state);
}

uint32_t Recognizer::GetNbrCtx() { return m_rec.firstPassTasks->Length(); }

uint32_t Recognizer::ResultsQueued() const { return m_rec.resultQueue->Count(); }

const char* Recognizer::AddRefusal(IContext* context) {
  uint32_t index = 0;
  PtrList* tasks = m_rec.firstPassTasks;
  if (tasks->Find(context, CompareCtxPtrToITask, &index)) return kAlreadyAdded;
  if (context->GetDpId() != VX_DPID_FST && context->IsLoaded()) return kOnlyFstShared;
  if (context->GetDpId() == VX_DPID_USERWORD) {
    for (uint32_t i = 0; i < tasks->Length(); ++i)
      if (TaskContext(static_cast<ITask*>(tasks->Get(i)))->GetDpId() == VX_DPID_USERWORD) return kOnlyOneUsw;
  }
  if (tasks->Length() != 0 && TaskContext(static_cast<ITask*>(tasks->Get(0)))->BorrowIAcMod() != context->BorrowIAcMod())
    return kSameAcMod;
  // A context that would refuse to be loaded (an uncommitted list) is
  // refused here, so that the answer and the add agree.
  return context->GetLoadRefusal();
}

IContext* Recognizer::BorrowContext(uint32_t index) {
  if (index >= m_rec.firstPassTasks->Length()) return nullptr;
  return TaskContext(static_cast<ITask*>(m_rec.firstPassTasks->Get(index)));
}

Error rec_AnswerAddTest(const char* refusal, EventLogger* logger, uint32_t* canAdd) {
  *canAdd = refusal == nullptr ? 1 : 0;
  if (refusal != nullptr && logger != nullptr) return logger->LogString(kRecLogEvent, refusal);
  return kOk;
}

Error Recognizer::CanAddContext(IContext* context, uint32_t* canAdd) {
  return rec_AnswerAddTest(AddRefusal(context), GetLogger(), canAdd);
}

Error Recognizer::AddFirstContextResources(IAcMod* acmod) {
  OOCAllocator& a = *m_pAlloc;
  // The model's language information gives the feature bytes of a frame.
  const LangInfo* lang = acmod->BorrowLangInfo();
  if (lang == nullptr) return err_GenerateErrorInternal();
  m_featureBytes = lang->silenceMeanLength;
  VX_TRY(ElementArray::Create(a, a, kFramesAtStart, m_featureBytes + 1, &m_pFrames));
  VX_TRY(m_rec.distCalc->SetAcMod(acmod));
  VX_TRY(MakeTaskFactory(&m_rec.taskFactory));
  if (m_rec.commQueue == nullptr) VX_TRY(m_rec.taskFactory->CreateCommunicationQueue(&m_rec.commQueue));
  VX_TRY(m_rec.taskFactory->CreateExtraEventDpTask(m_rec.commQueue, acmod, &m_rec.extraEventTask));
  uint32_t size = 0;
  VX_TRY(m_rec.distCalc->GetStateMementoSize(&size));
  uint8_t* memento = nullptr;
  VX_TRY(a.MallocArray(size != 0 ? size : 1, &memento));
  m_rec.memento = memento;
  return kOk;
}

void Recognizer::RemoveContextResources() {
  if (m_pFrames == nullptr) return;
  (void)m_rec.distCalc->RemoveAcMod();
  m_pAlloc->Free(m_rec.memento);
  m_rec.memento = nullptr;
  if (m_rec.extraEventTask != nullptr) m_rec.extraEventTask->DecRef();
  m_rec.extraEventTask = nullptr;
  ElementArray::Delete(m_pFrames);
  m_pFrames = nullptr;
  if (m_rec.taskFactory != nullptr) (void)OOC_PlacementDeleteObject(*m_pAlloc, m_rec.taskFactory);
  m_rec.taskFactory = nullptr;
}

Error Recognizer::AddContext(IContext* context) {
  VX_TRY(CheckState({VX_RECSTATE_NOCTX_UNCONNECTED, VX_RECSTATE_CONNECTED_NOCTX, VX_RECSTATE_CTX_UNCONNECTED,
                     VX_RECSTATE_IDLE}));
  const bool connected = m_rec.state == VX_RECSTATE_CONNECTED_NOCTX || m_rec.state == VX_RECSTATE_IDLE;
  // Every add goes through the same checks, whoever asks for it.
  uint32_t canAdd = 0;
  VX_TRY(CanAddContext(context, &canAdd));
  if (canAdd == 0) return rec_GenerateContextRefused(AddRefusal(context));
  IAcMod* acmod = context->BorrowIAcMod();
  const bool first = m_rec.firstPassTasks->Length() == 0;
  Error e = first ? AddFirstContextResources(acmod) : kOk;
  ITask* task = nullptr;
  if (!e) e = m_rec.taskFactory->CreateFirstPassDpTask(m_rec.commQueue, context, &task);
  if (!e) e = m_rec.firstPassTasks->Append(task);
  if (!e) e = context->NotifyLoaded(this);
  if (e) {
    // A failed add leaves the recognizer as it was.
    if (task != nullptr) {
      (void)m_rec.firstPassTasks->RemoveItem(task);
      task->DecRef();
    }
    if (first) RemoveContextResources();
    return e;
  }
  m_rec.state = connected ? VX_RECSTATE_IDLE : VX_RECSTATE_CTX_UNCONNECTED;
  return kOk;
}

Error Recognizer::RemoveContext(IContext* context) {
  VX_TRY(CheckState({VX_RECSTATE_CTX_UNCONNECTED, VX_RECSTATE_IDLE}));
  uint32_t index = 0;
  if (!m_rec.firstPassTasks->Find(context, CompareCtxPtrToITask, &index)) return err_GenerateErrorArg("hCtx");
  VX_TRY(context->NotifyUnloaded(this));
  ITask* task = static_cast<ITask*>(m_rec.firstPassTasks->Get(index));
  VX_TRY(m_rec.firstPassTasks->Remove(index));
  task->DecRef();
  if (m_rec.firstPassTasks->Length() == 0) {
    RemoveContextResources();
    m_rec.state = m_rec.state == VX_RECSTATE_IDLE ? VX_RECSTATE_CONNECTED_NOCTX : VX_RECSTATE_NOCTX_UNCONNECTED;
  }
  return kOk;
}

Error Recognizer::CreateFxConfig(FxConfig** out) {
  *out = nullptr;
  VX_TRY(CheckState({VX_RECSTATE_CTX_UNCONNECTED, VX_RECSTATE_IDLE}));
  FxConfig* config = nullptr;
  for (uint32_t i = 0; i < m_rec.firstPassTasks->Length(); ++i) {
    IAcMod* acmod = TaskContext(static_cast<ITask*>(m_rec.firstPassTasks->Get(i)))->BorrowIAcMod();
    // Every model makes its configuration as an FxConfig.
    OrvexObject* object = nullptr;
    Error e = acmod->CreateFxConfig(&object);
    if (!e && object == nullptr) e = err_GenerateErrorInternal();
    FxConfig* made = static_cast<FxConfig*>(object);
    uint32_t compatible = 1;
    if (!e && config != nullptr) {
      e = config->Include(made, &compatible);
      made->DecRefCount();
      if (!e && compatible == 0) e = err_GenerateErrorInconsistent("The contexts loaded on the Rec are not compatible");
    } else if (!e) {
      config = made;
    }
    if (e) {
      if (config != nullptr) config->DecRefCount();
      return e;
    }
  }
  *out = config;
  return kOk;
}

// ---- audio types, start and break --------------------------------------------

Error Recognizer::SetAudioType(IAudioType* type) {
  if (m_rec.state == VX_RECSTATE_RECOGNIZING || m_rec.state == VX_RECSTATE_RESULTS_QUEUED ||
      m_rec.state == VX_RECSTATE_ALL_DELIVERED)
    return err_GenerateErrorState(m_rec.state);
  VX_TRY(type->CheckNoSwapping());
  AudioTypeState st;
  type->GetState(&st);
  VX_TRY(m_featureType.Reset());
  m_hasTrailingSilenceByte = m_hasClosingByte = false;
  m_trailingSilenceOffset = m_closingOffset = 0;
  if (type->GetFrameSizeBytes() == 0) return m_decoderType.Reset();  // an unset type leaves both unset
  VX_TRY(m_featureType.SetTypeFromState(&st));
  // Offsets of the first trailing-silence and closing components.
  uint32_t offset = 0;
  for (uint32_t i = 0; i < kAudioTypeMaxComponents && st.components[i].kind != kKindNone; ++i) {
    const AudioFrameComponent& c = st.components[i];
    // A component with no bytes has no first byte to read.
    if (c.count == 0) continue;
    if (c.kind == kKindTrailingSilence && !m_hasTrailingSilenceByte) {
      m_hasTrailingSilenceByte = true;
      m_trailingSilenceOffset = static_cast<uint16_t>(offset);
    }
    if (c.kind == kKindClosingTrailSil && !m_hasClosingByte) {
      m_hasClosingByte = true;
      m_closingOffset = static_cast<uint16_t>(offset);
    }
    offset += static_cast<uint32_t>(c.elemSize) * c.count;
  }
  // Decoders see the closing byte as a flag byte only.
  VX_TRY(m_decoderType.Reset());
  uint32_t main = st.components[0].kind == kKindLeadingStream ? 1 : 0;
  uint16_t mainKind = st.components[main].kind;
  if (main + 1 < kAudioTypeMaxComponents &&
      (mainKind == kKindLdaFeatures || mainKind == kKindLdaFeaturesV2 || mainKind == kKindFmmiFeatures) &&
      (st.components[main + 1].kind == kKindClosingTrailSil || st.components[main + 1].kind == kKindClosingFlag)) {
    st.components[main + 1].kind = kKindClosingFlag;
    for (uint32_t i = main + 2; i < kAudioTypeMaxComponents; ++i) st.components[i] = AudioFrameComponent{};
    VX_TRY(m_decoderType.SetTypeFromState(&st));
  }
  return kOk;
}

Error Recognizer::InternalStart() {
  VX_TRY(m_rec.distCalc->EnableSilenceAdaptation(m_rec.silenceAdaptation));
  if (m_extraEvent != 0 && m_rec.extraEventTask != nullptr) VX_TRY(m_pScheduler->SubmitTask(m_rec.extraEventTask));
  for (uint32_t i = 0; i < m_rec.firstPassTasks->Length(); ++i) {
    ITask* task = static_cast<ITask*>(m_rec.firstPassTasks->Get(i));
    task->SetPathIdx(i);
    VX_TRY(m_pScheduler->SubmitTask(task));
  }
  m_rec.secondPassFeatures = false;
  m_rec.frameCount = 0;
  m_rec.resultsReceived = 0;
  m_rec.finishReason = 0;
  m_speechSeen = false;
  m_sync0Seen = false;
  m_noMoreResults = false;
  m_rec.passesEnded = 0;
  m_rec.autoRestart = m_autoRestartParam != 0;
  m_pFrames->Empty();
  VX_TRY(m_pController->Start());
  return m_rec.distCalc->UseScoreCacheSecondPass(1);
}

Error Recognizer::Start() {
  VX_TRY(CheckState({VX_RECSTATE_IDLE}));
  if (m_featureType.GetFrameSizeBytes() == 0) return err_GenerateErrorInternal();
  IAcMod* acmod = TaskContext(static_cast<ITask*>(m_rec.firstPassTasks->Get(0)))->BorrowIAcMod();
  VX_TRY(m_featureType.CheckFeaturesCompatibleAcMod(acmod));
  // Frames are stored as the model's feature bytes and the flag byte, read
  // from each received frame: the model's count must fit in the frame.
  if (m_featureBytes >= m_featureType.GetFrameSizeBytes())
    return err_GenerateErrorInconsistent("The acoustic model's features do not fit in the feature frames");
  m_utteranceAdaptationMode = m_speakerAdaptationMode;
  if (m_utteranceAdaptationMode > 3) return err_GenerateErrorInternal();
  VX_TRY(m_rec.distCalc->EnableSpeakerAdaptation(m_utteranceAdaptationMode <= 1 ? 1 : 0));
  m_sync8Seen = false;
  VX_TRY(InternalStart());
  VX_TRY(m_rec.distCalc->Start());
  m_framesSinceStart = 0;
  m_rec.state = VX_RECSTATE_RECOGNIZING;
  m_utterancesSinceStart = 1;
  return m_pTimer->Start(m_rec.firstPassTasks->Length());
}

void Recognizer::ReleaseQueuedResults() {
  while (!m_rec.resultQueue->IsEmpty()) static_cast<IResult*>(m_rec.resultQueue->Dequeue())->DecRefCount();
}

Error Recognizer::InternalBreak() {
  VX_TRY(CheckState({VX_RECSTATE_RECOGNIZING, VX_RECSTATE_RESULTS_QUEUED, VX_RECSTATE_ALL_DELIVERED}));
  VX_TRY(m_pScheduler->SendMessageToActiveTasks(kMsgAbort, 0, m_rec.frameCount));
  VX_TRY(m_pScheduler->ResetScheduler());
  VX_TRY(m_pController->Break());
  ReleaseQueuedResults();
  StoreAdaptationResult(nullptr, nullptr);
  m_rec.secondPassRunning = 0;
  m_rec.backwardDecoding = 0;
  m_rec.contextsBuilding = 0;
  m_rec.autoRestart = false;
  m_rec.state = VX_RECSTATE_IDLE;
  return kOk;
}

Error Recognizer::Break() {
  VX_TRY(InternalBreak());
  return m_rec.distCalc->Stop();
}

Error Recognizer::SetIndexFirstFrame(uint32_t index) {
  VX_TRY(CheckState({VX_RECSTATE_RECOGNIZING}));
  m_indexFirstFrame = index;
  m_pTimeTransform->SetLeadingSilence(index);
  return kOk;
}

Error Recognizer::NotifyConnect() {
  VX_TRY(CheckState({VX_RECSTATE_NOCTX_UNCONNECTED, VX_RECSTATE_CTX_UNCONNECTED}));
  m_rec.state = m_rec.state == VX_RECSTATE_NOCTX_UNCONNECTED ? VX_RECSTATE_CONNECTED_NOCTX : VX_RECSTATE_IDLE;
  return kOk;
}

Error Recognizer::NotifyDisconnect() {
  VX_TRY(CheckState({VX_RECSTATE_CONNECTED_NOCTX, VX_RECSTATE_IDLE}));
  m_rec.state = m_rec.state == VX_RECSTATE_CONNECTED_NOCTX ? VX_RECSTATE_NOCTX_UNCONNECTED : VX_RECSTATE_CTX_UNCONNECTED;
  // An unset type resets both of the recognizer's types.
  AudioType unset(m_pAlloc);
  return SetAudioType(&unset);
}

// ---- results ---------------------------------------------------------------

Error Recognizer::CreateResult(IResult** out) {
  *out = nullptr;
  VX_TRY(CheckState({VX_RECSTATE_RESULTS_QUEUED}));
  IResult* head = static_cast<IResult*>(m_rec.resultQueue->Head());
  if (head == nullptr) return err_GenerateErrorInternal();
  INBestResult* nbest = AsNBest(head);
  if (nbest != nullptr) {
    if (m_rec.finishReason == kRecFinishTimeOut) {
      VX_TRY(nbest->ApplyTimeout(1));
    } else if (m_extraEvent != 0 && m_rec.extraEventTask != nullptr) {
      int32_t score = 0;
      VX_TRY(ExtraEventScore(static_cast<IDynProg*>(m_rec.extraEventTask->BorrowRunningInterface()), &score));
      VX_TRY(nbest->ApplyExtraEventScore(score));
    }
  } else {
    IUswResult* usw = nullptr;
    if (!head->CastToIOrvexObject()->QueryInterface(VX_IID_IUSWRESULT, reinterpret_cast<void**>(&usw)))
      VX_TRY(usw->ApplyTimeTransformation(m_indexFirstFrame));
  }
  head->IncRefCount();
  *out = head;
  return kOk;
}

Error Recognizer::NoMoreResults() {
  VX_TRY(CheckState({VX_RECSTATE_RECOGNIZING, VX_RECSTATE_RESULTS_QUEUED, VX_RECSTATE_ALL_DELIVERED}));
  m_noMoreResults = true;
  return kOk;
}

void Recognizer::StoreAdaptationResult(INBestResult* result, NBestHypothesis* hypothesis) {
  if (m_pAdaptationResult != nullptr) {
    if (m_pAdaptationHyp != nullptr) (void)m_pAdaptationResult->ReturnHypothesis(m_pAdaptationHyp);
    m_pAdaptationResult->CastToIResult()->DecRefCount();
  }
  m_pAdaptationResult = nullptr;
  m_pAdaptationHyp = nullptr;
  if (result != nullptr && hypothesis != nullptr) {
    result->CastToIResult()->IncRefCount();
    m_pAdaptationResult = result;
    m_pAdaptationHyp = hypothesis;
  }
}

bool Recognizer::IsNBestOfUtterance(INBestResult* result) const {
  for (uint32_t i = 0; i < m_pNBestOfUtterance->Count(); ++i)
    if (m_pNBestOfUtterance->At(i) == result) return true;
  return false;
}

Error Recognizer::SetAdaptationResult(INBestResult* result, uint32_t index) {
  if (m_rec.state == VX_RECSTATE_ALL_DELIVERED) return err_GenerateErrorState(m_rec.state);
  NBestHypothesis* hyp = nullptr;
  if (result != nullptr) {
    if (!IsNBestOfUtterance(result)) return kOk;
    uint32_t count = 0;
    VX_TRY(result->GetNbrHypotheses(&count));
    if (index < count) {
      VX_TRY(result->FetchHypothesis(index, &hyp));
      if (hyp->nbrWords == 0 || hyp->words[0].stateIds == nullptr) return result->ReturnHypothesis(hyp);
    } else if (!(index == 0 && count == 0)) {
      return err_GenerateErrorArg("index");
    }
  }
  StoreAdaptationResult(result, hyp);
  m_adaptationChosen = true;
  return kOk;
}

// ---- acquisition -----------------------------------------------------------

Error Recognizer::UseNewSecondPassFeatures() {
  VX_TRY(CheckState({VX_RECSTATE_RESULTS_QUEUED, VX_RECSTATE_RECOGNIZING}));
  m_rec.secondPassFeatures = true;
  m_pFrames->Empty();
  return m_rec.distCalc->UseScoreCacheSecondPass(0);
}

Error Recognizer::QueueResults(PtrList* results) {
  const uint32_t n = m_rec.firstPassTasks->Length();
  Error e = kOk;
  uint32_t i = 0;
  for (; i < results->Length() && !e; ++i) {
    IResult* result = static_cast<IResult*>(results->Get(i));
    e = m_rec.resultQueue->Enqueue(result);
    if (e) {
      result->DecRefCount();
      break;
    }
    INBestResult* nbest = AsNBest(result);
    if (nbest != nullptr) {
      e = m_pNBestOfUtterance->Enqueue(nbest);
      uint32_t count = 0;
      if (!e) e = nbest->GetNbrHypotheses(&count);
      if (!e && count != 0 && !m_adaptationChosen) {
        // An adaptation candidate has a terminal word with its state sequence.
        NBestHypothesis* hyp = nullptr;
        e = nbest->FetchHypothesis(0, &hyp);
        bool candidate = false;
        for (uint32_t w = 0; !e && w < hyp->nbrWords && !candidate; ++w)
          candidate = hyp->words[w].state == 0 && hyp->words[w].stateIds != nullptr;
        if (!e) {
          if (candidate && (m_pAdaptationHyp == nullptr || m_pAdaptationHyp->confidence < hyp->confidence)) {
            StoreAdaptationResult(nbest, hyp);
          } else {
            e = nbest->ReturnHypothesis(hyp);
          }
        }
      }
    }
    if (m_rec.resultsReceived < n) ++m_rec.resultsReceived;
  }
  // Results not reached because of an error lose the list's reference.
  for (; i < results->Length(); ++i) static_cast<IResult*>(results->Get(i))->DecRefCount();
  results->Clear();
  return e;
}

Error Recognizer::DropHeadResult() {
  IResult* head = static_cast<IResult*>(m_rec.resultQueue->Dequeue());
  if (head != nullptr) head->DecRefCount();
  return kOk;
}

Error Recognizer::Acquisit(const void* frame, uint32_t, uint32_t* finishReason, ChainEventRecord* event,
                           uint32_t* pending) {
  VX_TRY(CheckState({VX_RECSTATE_RECOGNIZING, VX_RECSTATE_RESULTS_QUEUED, VX_RECSTATE_ALL_DELIVERED}));
  VX_TRY(m_pTimer->AcquisitEnter(m_rec.state, IsProcessingSecondPass()));
  *finishReason = 0;
  ChainEvent_Clear(event);
  *pending = 0;
  const uint32_t n = m_rec.firstPassTasks->Length();
  const uint8_t* bytes = static_cast<const uint8_t*>(frame);
  if (bytes != nullptr && !m_rec.secondPassFeatures) {
    if (m_rec.secondPassRunning == 0) {
      ++m_rec.frameCount;
      ++m_framesSinceStart;
    }
    bool hasMeasure = m_hasTrailingSilenceByte || m_hasClosingByte;
    uint32_t measure = m_hasTrailingSilenceByte ? bytes[m_trailingSilenceOffset]
                       : m_hasClosingByte       ? (bytes[m_closingOffset] & 0x7Fu)
                                                : 0;
    if (hasMeasure && measure != 0) {
      if (m_speechSeen)
        VX_TRY(m_pScheduler->SendMessageToActiveTasks(kMsgTrailingSilence, measure * kSilenceUnitMs, m_rec.frameCount));
    } else {
      m_speechSeen = true;
    }
  }
  if (bytes != nullptr) {
    void* stored = nullptr;
    VX_TRY(m_pFrames->AppendItem(&stored));
    uint8_t* dst = static_cast<uint8_t*>(stored);
    for (uint32_t i = 0; i <= m_featureBytes; ++i) dst[i] = bytes[i];
    if (m_hasClosingByte && m_closingOffset <= m_featureBytes) dst[m_closingOffset] &= kFlagBit;
  }
  VX_TRY(m_pScheduler->ProcessTasks());
  if (!m_rec.commQueue->IsEmpty()) {
    VX_TRY(m_pController->InterpretMessage(m_pResultList, &event->kind, &m_rec));
    VX_TRY(QueueResults(m_pResultList));
  }
  if (m_rec.state == VX_RECSTATE_RESULTS_QUEUED) {
    // The head result had its call to be taken.
    VX_TRY(DropHeadResult());
    if (m_noMoreResults) {
      VX_TRY(m_pScheduler->SendMessageToActiveTasks(kMsgAbort, 0, m_rec.frameCount));
      ReleaseQueuedResults();
      m_rec.resultsReceived = n;
    }
    if (!m_rec.resultQueue->IsEmpty()) {
      event->kind |= kCtlEvResult;
      if (m_rec.autoRestart) event->kind |= kCtlEvResultWhileAutoRestart;
    } else if (m_rec.resultsReceived == n) {
      m_pNBestOfUtterance->Clear();
      m_adaptationChosen = false;
      ITask* task = nullptr;
      if ((m_utteranceAdaptationMode == 0 || m_utteranceAdaptationMode == 2) && m_pAdaptationHyp != nullptr) {
        IAcMod* acmod = TaskContext(static_cast<ITask*>(m_rec.firstPassTasks->Get(0)))->BorrowIAcMod();
        Error made = m_rec.taskFactory->CreateAdaptationPassTask(m_rec.commQueue, m_pAdaptationHyp, acmod,
                                                                 m_pAdaptationHyp->endFrame, m_deliverAdaptation != 0,
                                                                 m_utteranceAdaptationMode == 0, &task);
        // A build without the adaptation builders recognises without the
        // adaptation pass rather than failing an utterance whose results
        // were already delivered.
        if (made.Kind() != VX_ERRKIND_NOT_SUPPORTED) VX_TRY(made);
      }
      if (task != nullptr) {
        task->SetPriority(0);
        Error e = m_pScheduler->SubmitTask(task);
        task->DecRef();
        VX_TRY(e);
      } else {
        *finishReason = m_rec.finishReason;
      }
      StoreAdaptationResult(nullptr, nullptr);
    }
    if (m_rec.resultQueue->IsEmpty()) {
      if (m_rec.resultsReceived == n) {
        if (m_pScheduler->GetNbrActiveTasks() == 0) {
          m_rec.state = VX_RECSTATE_IDLE;
          *finishReason = m_rec.finishReason;
        } else {
          m_rec.state = VX_RECSTATE_ALL_DELIVERED;
        }
      } else {
        m_rec.state = VX_RECSTATE_RECOGNIZING;
      }
    }
  }
  if (m_rec.state == VX_RECSTATE_ALL_DELIVERED && (event->kind & kCtlEvPassEnded) != 0 &&
      (event->kind & kCtlEvResult) == 0) {
    m_rec.state = VX_RECSTATE_IDLE;
    *finishReason = m_rec.finishReason;
  }
  if ((event->kind & kCtlEvResult) != 0) {
    m_rec.state = VX_RECSTATE_RESULTS_QUEUED;
    *pending = 1;
  } else if (m_rec.state == VX_RECSTATE_RESULTS_QUEUED || m_rec.state == VX_RECSTATE_ALL_DELIVERED ||
             (m_rec.state == VX_RECSTATE_RECOGNIZING &&
              ((m_rec.secondPassRunning != 0 && !m_rec.secondPassFeatures) || m_rec.backwardDecoding != 0 ||
               m_rec.contextsBuilding != 0))) {
    *pending = 1;
  }
  if (m_rec.passesEnded == n && !m_rec.autoRestart) {
    event->kind |= kRecEvAllPassesEnded;
    ++m_rec.passesEnded;
  }
  if (m_rec.state == VX_RECSTATE_IDLE) {
    if (m_rec.autoRestart) {
      m_pTimeTransform->IncrementLeadingSilence(m_rec.frameCount);
      VX_TRY(InternalStart());
      VX_TRY(m_pScheduler->SendMessageToActiveTasks(kMsgTrailingSilenceStop, 0, 0));
      m_rec.state = VX_RECSTATE_RECOGNIZING;
      ++m_utterancesSinceStart;
      *finishReason = 0;
      event->kind |= kRecEvAutoRestarted;
    } else {
      VX_TRY(m_rec.distCalc->Stop());
    }
  }
  if (event->kind != 0) {
    event->value = m_featureType.FromFrameIndxToMs(m_indexFirstFrame + m_framesSinceStart);
    event->reporter = this;
  }
  return m_pTimer->AcquisitLeave(m_rec.state);
}

// ---- sync events -----------------------------------------------------------

Error Recognizer::EndOfUtterance(uint32_t reason) {
  if ((m_sync8Seen && !m_sync0Seen) || (m_utterancesSinceStart >= 2 && !m_speechSeen)) {
    // Nothing was said: the utterance starts over.
    m_pTimeTransform->IncrementLeadingSilence(m_rec.frameCount);
    VX_TRY(InternalBreak());
    VX_TRY(InternalStart());
    m_rec.state = VX_RECSTATE_RECOGNIZING;
  }
  m_rec.autoRestart = false;
  m_rec.finishReason = reason;
  return m_pScheduler->SendMessageToActiveTasks(kMsgFinish, 0, m_rec.frameCount);
}

Error Recognizer::SyncEvent(uint32_t code) {
  VX_TRY(CheckState({VX_RECSTATE_RECOGNIZING, VX_RECSTATE_RESULTS_QUEUED, VX_RECSTATE_ALL_DELIVERED}));
  switch (code) {
    case 0:
      m_sync0Seen = true;
      return m_pScheduler->SendMessageToActiveTasks(kMsgTrailingSilenceStop, 0, m_rec.frameCount);
    case 1:
      return EndOfUtterance(kRecFinishStop);
    case 3:
      VX_TRY(InternalBreak());
      VX_TRY(InternalStart());
      m_framesSinceStart = 0;
      m_rec.state = VX_RECSTATE_RECOGNIZING;
      return kOk;
    case 4:
      if (m_rec.secondPassFeatures) return kOk;
      return EndOfUtterance(kRecFinishEndOfData);
    case 5:
      return EndOfUtterance(kRecFinishTimeOut);
    case 8:
      m_sync8Seen = true;
      return kOk;
    case 2:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
      return kOk;
    default:
      return err_GenerateErrorInternal();
  }
}

}  // namespace orvex
