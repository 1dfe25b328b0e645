/*
 * Presents a chain from audio source to recognizers as one recognizer object that keeps one inner
 * recognizer per acoustic model. Audio goes from the source, through a subsampler when the rates
 * differ, into the front end and the writer; the reader takes it from the same shared memory and
 * passes it to the recorder, which feeds the single recognizer or a splitter in front of several.
 * Contexts are sorted by model onto the entries of m_pRecs, and adding or removing them makes or
 * dissolves recognizers and splitter and reconfigures the front end. Entry 0 exists from Init on
 * and answers for the recognizers' parameters. m_state gates the calls: setup needs an idle state,
 * result calls need the result event.
 */
#include "recognizer/single_thread_rec.h"

#include <cstring>

#include "audio/audio_sink.h"
#include "audio/mthread_buf.h"
#include "audio/splitter.h"
#include "audio/subsampler.h"
#include "interfaces/iacmod.h"
#include "interfaces/icontext.h"
#include "interfaces/iresult.h"
#include "recognizer/rec_plus_bfx.h"
#include "recognizer/recognizer.h"
#include "frontend/fx_config.h"
#include "frontend/fx_reblock.h"

namespace orvex {

namespace {

// Splitter mode from a value of the result-strategy parameter.
uint32_t SplitterModeOf(uint32_t value) {
  // Values 0 and 1 have modes of their own; every other value, 2 as well as 7, falls to the
  // first-finishes mode, so no value is refused here.
  if (value == 0) return kSplitterAllFinish;
  if (value == 1) return kSplitterEndToOthers;
  return kSplitterFirstFinishes;
}

// Destroys a member this object owns; a refusal is returned and the member
// stays.
Error ReleaseObject(OrvexObject* obj) {
  if (obj == nullptr) return kOk;
  // With other holders left, only this object's reference is given up and the last holder deletes
  // it. With one reference the object is deleted here, on the allocator it names itself, so
  // callers need not know where it was made.
  if (obj->GetRefCount() > 1) {
    obj->DecRefCount();
    return kOk;
  }
  return OOC_PlacementDeleteObject(*obj->RefAllocator(), obj);
}

// The five pointers are views of one object through different bases, so only obj may be released.
// acmod and nbrCtx are not written: the caller has to supply them as null and zero, or the entry
// would look as if it already had a model.
void FillRecognizerEntry(RecPlusBackendFX* rec, StrecRecognizer* out) {
  out->obj = rec;
  out->rec = rec;
  out->consumer = rec;
  out->config = rec;
  out->state = rec;
}

// Makes the recognizers behind the back-end front end of further models.
class ProductionRecognizerMaker : public IStrecRecognizerMaker {
 public:
  Error MakeRecognizer(OOCAllocator& alloc, IDynProgFactory* factory, StrecRecognizer* out) override {
    RecPlusBackendFX* rec = nullptr;
    VX_TRY(RecPlusBackendFX::Create(alloc, alloc, factory, &rec));
    FillRecognizerEntry(rec, out);
    return kOk;
  }
};

// Holds no state, so one instance can serve all objects. Members that come without a maker limit
// the object to its first recognizer: AddRecognizer then fails with an internal error.
ProductionRecognizerMaker g_productionMaker;

}  // namespace

// ---- Construction and destruction ----

// The production members, made on the own allocator in the order the chain
// is wired: source, front end, writer, reader, recorder, the first
// recognizer and the sink. A failure destroys what was made.
Error SingleThreadRec_MakeMembers(OOCAllocator& own, IDynProgFactory* factory, StrecMembers* out) {
  *out = StrecMembers();
  BufAsObject* source = nullptr;
  FeatureExtractor* fx = nullptr;
  MThreadBufWriter* writer = nullptr;
  MThreadBufReader* reader = nullptr;
  Recorder* recorder = nullptr;
  RecPlusBackendFX* first = nullptr;
  AudioSink* sink = nullptr;
  Error e = BufAsObject::Create(own, own, &source);
  if (!e) e = FeatureExtractor::Create(own, own, &fx);
  if (!e) e = MThreadBufWriter::Create(own, own, &writer);
  if (!e) e = MThreadBufReader::Create(own, own, &reader);
  if (!e) e = Recorder::Create(own, own, &recorder);
  if (!e) e = RecPlusBackendFX::Create(own, own, factory, &first);
  if (!e) e = AudioSink::Create(own, own, &sink);
  if (e) {
    // Runs against the order of creation. The sink is made last, so a failure leaves none to
    // release, and pointers not reached yet are still null, which ReleaseObject passes over.
    for (OrvexObject* o : std::initializer_list<OrvexObject*>{first, recorder, reader, writer, fx, source})
      (void)ReleaseObject(o);
    return e;
  }
  StrecMembers& m = *out;
  m = StrecMembersOver(source, source, fx, fx, writer, reader, recorder, sink);
  FillRecognizerEntry(first, &m.first);
  m.maker = &g_productionMaker;
  return kOk;
}

// Takes its own reference on events but none on the pre-processor: the caller's reference to that
// passes over and the destructor releases it. The recorder's connection flag starts from the
// members, since they may arrive already wired.
SingleThreadRec::SingleThreadRec(OOCAllocator* mem, OOCAllocator* own, const StrecMembers& members,
                                 IAudioChainEvent* events, IAudioPreProcessor* preProcessor, uint32_t bufferSizeMs,
                                 IDynProgFactory* factory)
    : OrvexObject(mem),
      m_pAlloc(own),
      m(members),
      m_pEvents(events),
      m_pPreProcessor(preProcessor),
      m_pFactory(factory),
      m_bufferSizeMs(bufferSizeMs),
      m_recorderConnected(members.recorderConnected) {
  m_pEvents->IncRefCount();
}

// Moves the first recognizer into the list as entry 0. From then on the list owns it; the pointers
// left in m.first are copies that the destructor does not release. Parameter calls and
// RecorderTarget use Rec(0) without checking, so the list must not become empty.
Error SingleThreadRec::Init() {
  Error e = OOC_NewObject(*m_pAlloc, &m_pRecs, m_pAlloc, m_pAlloc, 8u);
  StrecRecognizer* first = nullptr;
  if (!e) e = m_pAlloc->CallocArray(1, &first);
  if (!e) {
    *first = m.first;
    first->acmod = nullptr;
    first->nbrCtx = 0;
    e = m_pRecs->Append(first);
  }
  if (e) {
    // The destructor releases the recognizers of the list only: the first
    // one, handed over with the members, goes here.
    m_pAlloc->Free(first);
    (void)ReleaseObject(m.first.obj);
    m.first = StrecRecognizer();
  }
  return e;
}

// Members and pre-processor belong to this call from the start, whether it succeeds or not, so the
// caller must not release them after an error.
Error SingleThreadRec::CreateOver(OOCAllocator& mem, OOCAllocator& own, const StrecMembers& members,
                                  IAudioChainEvent* events, IAudioPreProcessor* preProcessor, uint32_t bufferSizeMs,
                                  IDynProgFactory* factory, SingleThreadRec** out) {
  *out = nullptr;
  SingleThreadRec* obj = nullptr;
  Error e = OOC_NewObject(mem, &obj, &mem, &own, members, events, preProcessor, bufferSizeMs, factory);
  if (e) {
    // The members were handed over: without an object they go now.
    StrecMembers mm = members;
    // The constructor has not run at this point, so events has gained no reference and needs none
    // taken back.
    for (OrvexObject* o : {mm.first.obj, mm.source, mm.frontEnd, mm.writer, mm.reader, mm.recorder, mm.sink})
      (void)ReleaseObject(o);
    if (preProcessor != nullptr) (void)preProcessor->Release();
    return e;
  }
  e = obj->Init();
  if (e) {
    // A fresh object in its created state always allows destruction.
    (void)OOC_PlacementDeleteObject(mem, obj);
    return e;
  }
  *out = obj;
  return kOk;
}

// Writer and reader are not connected to each other here; they meet in the block that
// UpdateSharedMemory gives to both. Once CreateOver has succeeded the object owns the members, so
// a failed connection only needs the object destroyed, and its destructor undoes the connections
// made so far.
Error SingleThreadRec::Create(OOCAllocator& mem, OOCAllocator& own, IAudioChainEvent* events,
                              IAudioPreProcessor* preProcessor, uint32_t bufferSizeMs, IDynProgFactory* factory,
                              SingleThreadRec** out) {
  *out = nullptr;
  StrecMembers members;
  VX_TRY(SingleThreadRec_MakeMembers(own, factory, &members));
  SingleThreadRec* obj = nullptr;
  VX_TRY(CreateOver(mem, own, members, events, preProcessor, bufferSizeMs, factory, &obj));
  // The production chain: source -> front end -> writer, reader -> recorder
  // -> first recognizer.
  Error e = members.sourceProducer->SetConsumer(members.fxConsumer);
  if (!e) e = members.fxProducer->SetConsumer(members.writerConsumer);
  if (!e) e = members.readerProducer->SetConsumer(members.recorderConsumer);
  if (!e) e = members.recorderProducer->SetConsumer(members.first.consumer);
  // CreateSplitter reads this flag to know whether it must release the recorder's consumer before
  // connecting a splitter.
  if (!e) obj->m_recorderConnected = true;
  if (e) {
    (void)OOC_PlacementDeleteObject(mem, obj);
    return e;
  }
  *out = obj;
  return kOk;
}

// These are the states between utterances, with each combination of audio type, configuration and
// contexts that the object tells apart. Setup and parameter changes are refused in all others.
bool SingleThreadRec::IsIdle() const {
  switch (m_state) {
    case kStrecCreated:
    case kStrecConfigured:
    case kStrecContexts:
    case kStrecTyped:
    case kStrecTypedConfigured:
    case kStrecReady:
      return true;
    default:
      return false;
  }
}

Error SingleThreadRec::RequireState(uint32_t state) const {
  return m_state == state ? kOk : err_GenerateErrorState(m_state);
}

// Contexts must be removed first, because the recognizers still hold them; the error names the
// number left and the first of them. Running states are refused with a plain state error.
Error SingleThreadRec::CanDestroy() {
  switch (m_state) {
    case kStrecCreated:
    case kStrecTyped:
    case kStrecTypedConfigured:
    case kStrecConfigured:
      return kOk;
    case kStrecContexts:
    case kStrecReady:
      return rec_GenerateStillHoldsContexts(m_state, "SingleThreadRec", GetNbrCtx(), BorrowContext(0));
    default:
      return err_GenerateErrorState(m_state);
  }
}

// Wider than CanDestroy: idle states with contexts are accepted too, because ReleaseForTermination
// takes the contexts off.
Error SingleThreadRec::CanTerminate() { return IsIdle() ? kOk : CanDestroy(); }

// Removes from the highest index down, so each turn shortens the count by one. The first refusal
// ends the loop; without that return it would ask for the same context forever.
void SingleThreadRec::ReleaseForTermination() {
  while (IsIdle() && GetNbrCtx() != 0) {
    IContext* context = BorrowContext(GetNbrCtx() - 1);
    if (context == nullptr || RemoveContext(context)) return;
  }
}

SingleThreadRec::~SingleThreadRec() {
  // The shared memory goes first, so that writer and reader may be destroyed.
  if (m_pShm != nullptr) {
    (void)m.writerShm->RemoveSharedMem();
    (void)m.readerShm->RemoveSharedMem();
    m_pAlloc->Free(m_pShm);
  }
  // Every connection is undone before any member is destroyed.
  if (m.sourceProducer != nullptr) (void)m.sourceProducer->ReleaseConsumer();
  if (m_pSubSampler != nullptr) (void)static_cast<IProducer*>(m_pSubSampler)->ReleaseConsumer();
  if (m.fxProducer != nullptr) (void)m.fxProducer->ReleaseConsumer();
  if (m.readerProducer != nullptr) (void)m.readerProducer->ReleaseConsumer();
  if (m_pSplitter != nullptr) (void)m_pSplitter->RemoveAllConsumers();
  if (m.recorderProducer != nullptr) (void)m.recorderProducer->ReleaseConsumer();
  // Runs after recorder and splitter have let go of their consumers, since a recognizer allows
  // destruction only without contexts and connection. The entries are freed one by one here
  // because the list stores bare pointers to them.
  if (m_pRecs != nullptr) {
    for (uint32_t i = 0; i < m_pRecs->Length(); ++i) {
      (void)ReleaseObject(Rec(i)->obj);
      m_pAlloc->Free(Rec(i));
    }
    OOC_DeleteRaw(*m_pAlloc, m_pRecs);
  }
  for (OrvexObject* o : {m.source, static_cast<OrvexObject*>(m_pSubSampler), m.frontEnd, m.writer, m.reader,
                         m.recorder, m.sink, static_cast<OrvexObject*>(m_pSplitter)})
    (void)ReleaseObject(o);
  FreeKeptAudio();
  m_pEvents->DecRefCount();
  if (m_pPreProcessor != nullptr) (void)m_pPreProcessor->Release();
}

// The casts matter because out is untyped: each interface is a different base of this object, and
// a caller given the wrong base address would call through the wrong table. The two optional
// interfaces fall through to the base class when their member is absent.
Error SingleThreadRec::QueryInterface(uint32_t iid, void** out) {
  switch (iid) {
    case VX_IID_IRECOGNIZER:
      *out = static_cast<IRecognizer*>(this);
      return kOk;
    case VX_IID_ICONFIG:
      *out = static_cast<IConfig*>(this);
      return kOk;
    case VX_IID_ISINGLETHREADREC:
      *out = static_cast<ISingleThreadRec*>(this);
      return kOk;
    case VX_IID_ISTATE:
      *out = static_cast<IState*>(this);
      return kOk;
    case VX_IID_IFEATUREEXTRACTOR:
      *out = static_cast<IFeatureExtractor*>(this);
      return kOk;
    case VX_IID_IENVADAPT:
      if (m.fxEnvAdapt == nullptr) break;
      *out = m.fxEnvAdapt;
      return kOk;
    case VX_IID_IAUDIOPREPROCESSOR:
      if (m_pPreProcessor == nullptr) break;
      *out = m_pPreProcessor;
      return kOk;
    default:
      break;
  }
  return OrvexObject::QueryInterface(iid, out);
}

// Reaches only the objects that exist now. Recognizers and splitters made later by AddRecognizer
// take their logger from entry 0.
Error SingleThreadRec::SetLoggerOnAll(EventLogger* logger) {
  for (OrvexObject* o : {m.source, static_cast<OrvexObject*>(m_pSubSampler), m.frontEnd, m.writer, m.reader,
                         m.recorder, m.sink, static_cast<OrvexObject*>(m_pSplitter)})
    if (o != nullptr) o->SetLogger(logger);
  for (uint32_t i = 0; i < m_pRecs->Length(); ++i) Rec(i)->obj->SetLogger(logger);
  SetLogger(logger);
  return kOk;
}

// ---- Audio type, subsampler, shared memory, front-end configuration ----

Error SingleThreadRec::SetAudioType(IAudioType* type) {
  if (!IsIdle()) return err_GenerateErrorState(m_state);
  if (!type->IsTypeSamples()) return err_GenerateErrorArg("hAudioType needs to be of type 'Samples'!");
  m_samplesOnly = type->IsTypeSamplesOnly();
  m_inputFreq = type->GetExactSampleFreq();
  IAudioType* sourceType = type;
  // The pre-processor is told the application's type, and the source gets the type that comes out
  // of it, because the source receives audio that has already been processed.
  if (m_pPreProcessor != nullptr) {
    VX_TRY(m_pPreProcessor->SetInputAudioType(type));
    sourceType = m_pPreProcessor->BorrowOutputAudioType();
  }
  VX_TRY(m.sourceIf->SetAudioType(sourceType));
  // Adds the audio type to what the state already records: contexts lead to ready, configured
  // leads to typed and configured, and created or typed end as typed. In that last case no
  // front-end rate is known, so subsampler and shared memory wait until a configuration arrives.
  uint32_t next = kStrecTyped;
  if (m_state == kStrecReady || m_state == kStrecContexts) next = kStrecReady;
  if (m_state == kStrecTypedConfigured || m_state == kStrecConfigured) next = kStrecTypedConfigured;
  if (next != kStrecTyped) {
    VX_TRY(SetupSubsampler(m_frontEndFreq));
    VX_TRY(UpdateSharedMemory());
  }
  m_state = next;
  return kOk;
}

// Both connections of the subsampler are undone before it is released, so neither neighbour keeps
// a pointer to it. The source is then joined directly to the front end, which leaves the chain
// whole again.
Error SingleThreadRec::RemoveSubSampler() {
  IProducer* ssProducer = m_pSubSampler;
  VX_TRY(m.sourceProducer->ReleaseConsumer());
  VX_TRY(ssProducer->ReleaseConsumer());
  VX_TRY(ReleaseObject(m_pSubSampler));
  m_pSubSampler = nullptr;
  m_subSamplerFreq = 0;
  return m.sourceProducer->SetConsumer(m.fxConsumer);
}

// Keeps a subsampler between source and front end exactly when their rates differ. With input at
// 16000 and a front end at 8000 one is inserted that delivers 8000; if the input then becomes 8000
// it is taken out again. An input rate of zero means there is nothing to compare yet, and
// SetAudioType calls again later.
Error SingleThreadRec::SetupSubsampler(uint32_t frontEndFreq) {
  if (m_inputFreq == 0) return kOk;
  if (m_inputFreq == frontEndFreq) {
    if (m_pSubSampler != nullptr) VX_TRY(RemoveSubSampler());
    return kOk;
  }
  if (m_subSamplerFreq == frontEndFreq) return kOk;
  if (m_pSubSampler != nullptr) VX_TRY(RemoveSubSampler());
  SubSampler* ss = nullptr;
  VX_TRY(SubSampler::Create(*m_pAlloc, *m_pAlloc, frontEndFreq, nullptr, &ss));
  Error e = m.sourceProducer->ReleaseConsumer();
  if (!e) e = m.sourceProducer->SetConsumer(ss);
  // The new subsampler is not recorded in the object yet, so on failure the source is pointed back
  // at the front end and the subsampler is released here.
  if (e) {
    (void)m.sourceProducer->SetConsumer(m.fxConsumer);
    (void)ReleaseObject(ss);
    return e;
  }
  m_pSubSampler = ss;
  m_subSamplerFreq = frontEndFreq;
  return static_cast<IProducer*>(ss)->SetConsumer(m.fxConsumer);
}

// The block only grows. If 64000 bytes are held and 32000 are needed, it stays as it is; a need of
// 96000 replaces it.
Error SingleThreadRec::UpdateSharedMemory() {
  uint32_t size = 0;
  VX_TRY(m.writerIf->CalcSharedMemSize(m_bufferSizeMs, &size));
  if (size <= m_shmSize) return kOk;
  uint8_t* block = nullptr;
  // Allocated before the old block is given up, so that running out of memory leaves writer and
  // reader working on the old one.
  VX_TRY(m_pAlloc->CallocArray(size, &block));
  if (m_pShm != nullptr) {
    // Both sides must let go before the block is freed, or one of them would keep using released
    // memory.
    Error e = m.writerShm->RemoveSharedMem();
    if (!e) e = m.readerShm->RemoveSharedMem();
    if (e) {
      m_pAlloc->Free(block);
      return e;
    }
    m_pAlloc->Free(m_pShm);
    m_pShm = nullptr;
    m_shmSize = 0;
  }
  m_pShm = block;
  m_shmSize = size;
  VX_TRY(m.writerShm->SetSharedMem(m_pShm, m_shmSize));
  return m.readerShm->SetSharedMem(m_pShm, m_shmSize);
}

// Builds one configuration that suits the contexts of all recognizers. The first configuration
// found is copied and the others are merged into that copy, so no recognizer's own configuration
// is altered. The caller receives a reference and must drop it. Without any contexts there is
// nothing to merge and the result is an internal error.
Error SingleThreadRec::CreateFxConfigInternal(FxConfig** out) {
  *out = nullptr;
  FxConfig* merged = nullptr;
  Error e;
  for (uint32_t i = 0; i < m_pRecs->Length() && !e; ++i) {
    // A recognizer without contexts has no configuration to give.
    if (Rec(i)->nbrCtx == 0) continue;
    FxConfig* one = nullptr;
    e = Rec(i)->rec->CreateFxConfig(&one);
    if (!e && one == nullptr) e = err_GenerateErrorInternal();
    if (e) break;
    if (merged == nullptr) {
      e = FxConfig::CreateFromIFxConfig(*m_pAlloc, *m_pAlloc, one, &merged);
    } else {
      // Incompatibility is reported through this flag and not through the error, so it needs a
      // check of its own even when the call succeeds.
      uint32_t compatible = 0;
      e = merged->Include(one, &compatible);
      if (!e && compatible == 0) e = err_GenerateErrorInconsistent("Contexts are not compatible.");
    }
    one->DecRefCount();
  }
  if (!e && merged == nullptr) e = err_GenerateErrorInternal();
  if (e) {
    if (merged != nullptr) merged->DecRefCount();
    return e;
  }
  *out = merged;
  return kOk;
}

Error SingleThreadRec::SetFxConfigFromCtx() {
  FxConfig* merged = nullptr;
  VX_TRY(CreateFxConfigInternal(&merged));
  Error e = m.fx->Configure(merged);
  if (!e) {
    m_frontEndFreq = merged->GetSampleFreq();
    e = SetupSubsampler(m_frontEndFreq);
  }
  // Dropped before the error is looked at, so that success and failure both release the merged
  // configuration. The memory size is asked for afterwards because the writer that computes it
  // stands behind the front end.
  merged->DecRefCount();
  VX_TRY(e);
  return UpdateSharedMemory();
}

Error SingleThreadRec::CreateFxConfig(FxConfig** out) {
  *out = nullptr;
  if (m_state != kStrecContexts && m_state != kStrecReady) return err_GenerateErrorState(m_state);
  return CreateFxConfigInternal(out);
}

// Applies a configuration chosen by the application. The new state is stored only after each step
// has succeeded.
Error SingleThreadRec::Configure(IFxConfig* config) {
  uint32_t next;
  switch (m_state) {
    case kStrecTyped:
      next = kStrecTypedConfigured;
      break;
    case kStrecCreated:
      next = kStrecConfigured;
      break;
    case kStrecTypedConfigured:
    case kStrecConfigured:
    case kStrecReady:
    case kStrecContexts:
      next = m_state;
      break;
    default:
      return err_GenerateErrorState(m_state);
  }
  m_frontEndFreq = config->GetSampleFreq();
  VX_TRY(SetupSubsampler(m_frontEndFreq));
  VX_TRY(m.fx->Configure(config));
  VX_TRY(UpdateSharedMemory());
  m_state = next;
  // From now on AddContext and RemoveContext leave the front end alone; otherwise the next context
  // would overwrite the application's choice. Unconfigure clears the flag.
  m_configuredByApp = true;
  return kOk;
}

Error SingleThreadRec::Unconfigure() {
  uint32_t next;
  switch (m_state) {
    case kStrecTypedConfigured:
    case kStrecTyped:
      next = kStrecTyped;
      break;
    case kStrecConfigured:
    case kStrecCreated:
      next = kStrecCreated;
      break;
    case kStrecReady:
    case kStrecContexts:
      next = m_state;
      break;
    default:
      return err_GenerateErrorState(m_state);
  }
  VX_TRY(m.fx->Unconfigure());
  m_configuredByApp = false;
  m_state = next;
  // With contexts and an audio type present the object stays ready, so the front end needs a
  // configuration at once and gets the one merged from the contexts.
  if (m_state == kStrecReady) VX_TRY(SetFxConfigFromCtx());
  return kOk;
}

// ---- Contexts and recognizers ----

IConsumer* SingleThreadRec::RecorderTarget() const {
  return m_pSplitter != nullptr ? static_cast<IConsumer*>(m_pSplitter) : Rec(0)->consumer;
}

// Compares models by address. Searching for null finds a recognizer that has no model yet, which
// AddContextInternal uses to fill an unused one first.
bool SingleThreadRec::FindRecognizer(IAcMod* acmod, uint32_t* index) const {
  for (uint32_t i = 0; i < m_pRecs->Length(); ++i) {
    if (Rec(i)->acmod == acmod) {
      *index = i;
      return true;
    }
  }
  return false;
}

// Puts an empty splitter with count places behind the recorder; the caller adds the consumers. The
// flag is cleared as soon as the old connection is gone, so if connecting the splitter fails, a
// later attempt does not release a connection that no longer exists.
Error SingleThreadRec::CreateSplitter(uint32_t count, uint32_t mode) {
  Splitter* sp = nullptr;
  VX_TRY(Splitter::Create(*m_pAlloc, *m_pAlloc, count, mode, &sp));
  Error e = m_recorderConnected ? m.recorderProducer->ReleaseConsumer() : kOk;
  if (!e) m_recorderConnected = false;
  if (!e) e = m.recorderProducer->SetConsumer(sp);
  if (e) {
    (void)ReleaseObject(sp);
    return e;
  }
  m_recorderConnected = true;
  m_pSplitter = sp;
  return kOk;
}

// Leaves the recorder without a consumer, so a caller has to connect something new before audio
// can flow.
Error SingleThreadRec::RemoveSplitter() {
  VX_TRY(m_pSplitter->RemoveAllConsumers());
  VX_TRY(m.recorderProducer->ReleaseConsumer());
  m_recorderConnected = false;
  VX_TRY(ReleaseObject(m_pSplitter));
  m_pSplitter = nullptr;
  return kOk;
}

Error SingleThreadRec::AddAllToSplitter() {
  for (uint32_t i = 0; i < m_pRecs->Length(); ++i) VX_TRY(m_pSplitter->AddConsumer(Rec(i)->consumer));
  return kOk;
}

// The number of places and the mode are handed over only when a splitter is made, so changing
// either takes a new one, with all recognizers in the list joined again.
Error SingleThreadRec::RebuildSplitter(uint32_t count, uint32_t mode) {
  VX_TRY(RemoveSplitter());
  VX_TRY(CreateSplitter(count, mode));
  return AddAllToSplitter();
}

Error SingleThreadRec::ReleaseRecognizer(StrecRecognizer* entry) {
  VX_TRY(ReleaseObject(entry->obj));
  m_pAlloc->Free(entry);
  return kOk;
}

// Brings a new recognizer to the settings of entry 0, so that values set before it existed hold
// for it too and entry 0 can go on answering for all. The id list goes back to its owner even
// after an error, and the first error is the one reported.
Error SingleThreadRec::CopyParamsToRecognizer(StrecRecognizer* to) {
  IConfig* from = Rec(0)->config;
  uint32_t* ids = nullptr;
  uint32_t count = 0;
  VX_TRY(from->FetchSupportedParams(&ids, &count));
  Error e;
  for (uint32_t i = 0; i < count && !e; ++i) {
    uint32_t value = 0;
    e = from->GetParam(ids[i], &value);
    if (!e) e = to->config->SetParam(ids[i], value);
  }
  Error r = from->ReturnSupportedParams(ids);
  return e ? e : r;
}

// Appends a recognizer without a model and returns its index. The step from one recognizer to two
// is where the splitter appears, with entry 0 moved behind it. On an error the list is left
// without the new entry.
Error SingleThreadRec::AddRecognizer(uint32_t* index) {
  if (m.maker == nullptr) return err_GenerateErrorInternal();
  bool splitterMade = false;
  if (m_pRecs->Length() == 1) {
    uint32_t value = 0;
    VX_TRY(Rec(0)->config->GetParam(kStrecParamResultStrategy, &value));
    m_splitterMode = SplitterModeOf(value);
    VX_TRY(CreateSplitter(8, m_splitterMode));
    splitterMade = true;
    VX_TRY(m_pSplitter->AddConsumer(Rec(0)->consumer));
  }
  StrecRecognizer* entry = nullptr;
  VX_TRY(m_pAlloc->CallocArray(1, &entry));
  Error e = m.maker->MakeRecognizer(*m_pAlloc, m_pFactory, entry);
  if (!e) {
    e = m_pRecs->Append(entry);
    // The entry did not get into the list, so its object is released here; the entry itself is
    // freed just below.
    if (e) (void)ReleaseObject(entry->obj);
  }
  if (e) {
    m_pAlloc->Free(entry);
    return e;
  }
  // From here the entry is in the list; a failure takes it out again.
  uint32_t freePlaces = 0;
  e = m_pSplitter->GetFreeNrConsumers(&freePlaces);
  if (!e) {
    if (freePlaces == 0) {
      // The entry is already in the list, so the new length includes it and the rebuild joins it
      // with the others. The first splitter has 8 places: recognizers 2 to 8 fit, the ninth finds
      // none free and leads to a splitter with 9.
      e = RebuildSplitter(m_pRecs->Length(), m_splitterMode);
      splitterMade = true;
    } else {
      e = m_pSplitter->AddConsumer(entry->consumer);
    }
  }
  if (!e) e = CopyParamsToRecognizer(entry);
  if (!e) {
    EventLogger* logger = Rec(0)->obj->GetLogger();
    if (logger != nullptr) {
      entry->obj->SetLogger(logger);
      if (splitterMade) m_pSplitter->SetLogger(logger);
    }
  }
  *index = m_pRecs->Length() - 1;
  if (e) (void)TakeOutRecognizer(*index);
  return e;
}

// Cuts the recognizer off from the audio, then takes it out of the list and then destroys it, so
// that nothing can feed a deleted consumer. Any context must have left it before.
Error SingleThreadRec::TakeOutRecognizer(uint32_t index) {
  StrecRecognizer* entry = Rec(index);
  if (m_pSplitter != nullptr) {
    // A recognizer that never joined the splitter is simply not found there.
    uint32_t before = 0, after = 0;
    VX_TRY(m_pSplitter->GetFreeNrConsumers(&before));
    Error e = m_pSplitter->RemoveThisConsumer(entry->consumer);
    VX_TRY(m_pSplitter->GetFreeNrConsumers(&after));
    if (e && after == before) e = kOk;
    VX_TRY(e);
  } else {
    VX_TRY(m.recorderProducer->ReleaseConsumer());
    m_recorderConnected = false;
  }
  VX_TRY(m_pRecs->Remove(index));
  VX_TRY(ReleaseRecognizer(entry));
  // A single recognizer needs no splitter and is connected directly to the recorder. Whichever
  // index was removed, the survivor is entry 0 now. The splitter is released only after both of
  // its sides are disconnected.
  if (m_pRecs->Length() == 1 && m_pSplitter != nullptr) {
    VX_TRY(m_pSplitter->RemoveAllConsumers());
    VX_TRY(m.recorderProducer->ReleaseConsumer());
    m_recorderConnected = false;
    VX_TRY(m.recorderProducer->SetConsumer(Rec(0)->consumer));
    m_recorderConnected = true;
    VX_TRY(ReleaseObject(m_pSplitter));
    m_pSplitter = nullptr;
  }
  return kOk;
}

Error SingleThreadRec::AddContextInternal(IContext* context) {
  IAcMod* acmod = context->BorrowIAcMod();
  uint32_t index = 0;
  bool added = false;
  // Prefers a recognizer that has this model, then one without a model, and makes a new one last.
  // Contexts of models A, A and B therefore fill entry 0, join it, and lead to a second recognizer
  // with a splitter.
  if (!FindRecognizer(acmod, &index) && !FindRecognizer(nullptr, &index)) {
    VX_TRY(AddRecognizer(&index));
    added = true;
  }
  StrecRecognizer* entry = Rec(index);
  bool tookModel = entry->acmod == nullptr;
  if (tookModel) entry->acmod = acmod;
  Error e = entry->rec->AddContext(context);
  if (!e) {
    ++entry->nbrCtx;
    return kOk;
  }
  // A refused context leaves no model and no recognizer behind.
  if (tookModel) entry->acmod = nullptr;
  if (added) (void)TakeOutRecognizer(index);
  return e;
}

// The first context and later ones take the same path: with an audio type the state becomes ready,
// without one it becomes contexts. A refused context leaves the state as it was.
Error SingleThreadRec::AddContext(IContext* context) {
  uint32_t next;
  switch (m_state) {
    case kStrecTyped:
    case kStrecReady:
    case kStrecTypedConfigured:
      next = kStrecReady;
      break;
    case kStrecCreated:
    case kStrecContexts:
    case kStrecConfigured:
      next = kStrecContexts;
      break;
    default:
      return err_GenerateErrorState(m_state);
  }
  VX_TRY(AddContextInternal(context));
  if (context->GetDpId() == kStrecUserWordDpId) ++m_nbrUserWordCtx;
  m_state = next;
  // Runs for every added context, since a new one can change the merged configuration and with it
  // the front-end rate and the memory size.
  if (!m_configuredByApp) VX_TRY(SetFxConfigFromCtx());
  return kOk;
}

Error SingleThreadRec::CanAddContext(IContext* context, uint32_t* canAdd) {
  uint32_t index = 0;
  if (FindRecognizer(context->BorrowIAcMod(), &index)) return Rec(index)->rec->CanAddContext(context, canAdd);
  // A context of a new model goes on a new recognizer, which would still
  // refuse one that cannot be loaded.
  return rec_AnswerAddTest(context->GetLoadRefusal(), GetLogger(), canAdd);
}

const char* SingleThreadRec::AddRefusal(IContext* context) {
  uint32_t index = 0;
  if (!FindRecognizer(context->BorrowIAcMod(), &index)) return context->GetLoadRefusal();
  return Rec(index)->rec->AddRefusal(context);
}

// Treats the contexts of all recognizers as one sequence in list order. With 2 and 3 contexts,
// index 3 becomes 1 on the second recognizer, and index 5 is past the end and gives null.
IContext* SingleThreadRec::BorrowContext(uint32_t index) {
  for (uint32_t i = 0; i < m_pRecs->Length(); ++i) {
    if (index < Rec(i)->nbrCtx) return Rec(i)->rec->BorrowContext(index);
    index -= Rec(i)->nbrCtx;
  }
  return nullptr;
}

Error SingleThreadRec::RemoveContext(IContext* context) {
  if (m_state != kStrecContexts && m_state != kStrecReady) return err_GenerateErrorState(m_state);
  IAcMod* acmod = context->BorrowIAcMod();
  // The recognizer may hold the last reference to the context.
  const bool userWord = context->GetDpId() == kStrecUserWordDpId;
  uint32_t index = 0;
  if (acmod == nullptr || !FindRecognizer(acmod, &index)) return err_GenerateErrorArg("hCtx");
  StrecRecognizer* entry = Rec(index);
  VX_TRY(entry->rec->RemoveContext(context));
  --entry->nbrCtx;
  // A recognizer without contexts gives up its model. It is also destroyed unless it is the last
  // one, which stays as the free entry for the next model.
  if (entry->nbrCtx == 0) {
    entry->acmod = nullptr;
    if (m_pRecs->Length() > 1) VX_TRY(TakeOutRecognizer(index));
  }
  if (userWord && m_nbrUserWordCtx != 0) --m_nbrUserWordCtx;
  bool anyContexts = false;
  for (uint32_t i = 0; i < m_pRecs->Length(); ++i)
    if (Rec(i)->state->GetState() != VX_RECSTATE_CONNECTED_NOCTX) anyContexts = true;
  if (anyContexts) {
    if (!m_configuredByApp) VX_TRY(SetFxConfigFromCtx());
    return kOk;
  }
  // Without contexts the state falls back to what audio type and application configuration still
  // justify. The first assignment cannot produce the ready state, so at most one of these two
  // lines takes effect.
  if (m_state == kStrecContexts) m_state = m_configuredByApp ? kStrecConfigured : kStrecCreated;
  if (m_state == kStrecReady) m_state = m_configuredByApp ? kStrecTypedConfigured : kStrecTyped;
  return kOk;
}

uint32_t SingleThreadRec::GetNbrCtx() {
  uint32_t n = 0;
  for (uint32_t i = 0; i < m_pRecs->Length(); ++i) n += Rec(i)->nbrCtx;
  return n;
}

// ---- Results, from inside pfevent ----

Error SingleThreadRec::CreateResult(IResult** out) {
  *out = nullptr;
  VX_TRY(RequireState(kStrecInResultEvent));
  // Results are taken from the first recognizer in list order that has any queued, so repeated
  // calls empty one recognizer before they reach the next.
  uint32_t i = 0;
  while (i < m_pRecs->Length() && Rec(i)->state->GetState() != VX_RECSTATE_RESULTS_QUEUED) ++i;
  if (i == m_pRecs->Length()) return err_GenerateErrorInternal();
  IResult* result = nullptr;
  VX_TRY(Rec(i)->rec->CreateResult(&result));
  *out = result;
  void* usw = nullptr;
  // Being unable to give this interface only means the result is of another kind; it is still
  // returned as a success, just without audio.
  if (!m_keepAudio || result == nullptr || result->CastToIOrvexObject()->QueryInterface(VX_IID_IUSWRESULT, &usw) ||
      usw == nullptr)
    return kOk;
  // The user-word result gets the utterance's audio in one block.
  return static_cast<IUswResult*>(usw)->SetAudioBuffer(m_pAudio, m_audioBytes, m_inputFreq);
}

Error SingleThreadRec::NoMoreResults() {
  VX_TRY(RequireState(kStrecInResultEvent));
  for (uint32_t i = 0; i < m_pRecs->Length(); ++i) {
    uint32_t s = Rec(i)->state->GetState();
    // Passed on only to recognizers that are working on an utterance or have results of one; the
    // others have nothing to end.
    if (s == VX_RECSTATE_RECOGNIZING || s == VX_RECSTATE_RESULTS_QUEUED || s == VX_RECSTATE_ALL_DELIVERED)
      VX_TRY(Rec(i)->rec->NoMoreResults());
  }
  return kOk;
}

Error SingleThreadRec::SetAdaptationResult(INBestResult* result, uint32_t index) {
  VX_TRY(RequireState(kStrecInResultEvent));
  // A null result belongs to no model, so it goes to every recognizer that has not delivered
  // everything yet. A real result goes only to the recognizer whose model produced it, and one
  // whose model is not found here is an argument error.
  if (result == nullptr) {
    for (uint32_t i = 0; i < m_pRecs->Length(); ++i)
      if (Rec(i)->state->GetState() != VX_RECSTATE_ALL_DELIVERED)
        VX_TRY(Rec(i)->rec->SetAdaptationResult(nullptr, index));
    return kOk;
  }
  IResultSource* source = result->CastToIResult()->BorrowIResultSource();
  IAcMod* acmod = source != nullptr ? source->BorrowIAcMod() : nullptr;
  uint32_t i = 0;
  if (acmod == nullptr || !FindRecognizer(acmod, &i)) return err_GenerateErrorArg("hNBestResult");
  return Rec(i)->rec->SetAdaptationResult(result, index);
}

// ---- Parameters: the union of source, front end, recognizers, pre-processor ----

bool SingleThreadRec::HasParam(uint32_t id) {
  return m.sourceConfig->HasParam(id) || m.fxConfig->HasParam(id) || Rec(0)->config->HasParam(id) ||
         (m_pPreProcessor != nullptr && m_pPreProcessor->HasParam(id));
}

// The first owner in the order source, front end, pre-processor answers, and entry 0 gets whatever
// none of them knows, including the error for an unknown id.
Error SingleThreadRec::GetParam(uint32_t id, uint32_t* value) {
  if (!IsIdle()) return err_GenerateErrorState(m_state);
  if (m.sourceConfig->HasParam(id)) return m.sourceConfig->GetParam(id, value);
  if (m.fxConfig->HasParam(id)) return m.fxConfig->GetParam(id, value);
  if (m_pPreProcessor != nullptr && m_pPreProcessor->HasParam(id)) return m_pPreProcessor->GetParam(id, value);
  return Rec(0)->config->GetParam(id, value);
}

Error SingleThreadRec::GetFactorySetting(uint32_t id, uint32_t* value) {
  if (!IsIdle()) return err_GenerateErrorState(m_state);
  if (m.sourceConfig->HasParam(id)) return m.sourceConfig->GetFactorySetting(id, value);
  if (m.fxConfig->HasParam(id)) return m.fxConfig->GetFactorySetting(id, value);
  return Rec(0)->config->GetFactorySetting(id, value);
}

bool SingleThreadRec::IsParamValueValid(uint32_t id, uint32_t value) {
  if (m.sourceConfig->HasParam(id)) return m.sourceConfig->IsParamValueValid(id, value);
  if (m.fxConfig->HasParam(id)) return m.fxConfig->IsParamValueValid(id, value);
  for (uint32_t i = 0; i < m_pRecs->Length(); ++i)
    if (Rec(i)->config->HasParam(id)) return Rec(i)->config->IsParamValueValid(id, value);
  return m_pPreProcessor != nullptr && m_pPreProcessor->HasParam(id);
}

// Unlike reading, writing does not stop at the first owner: every part that has the parameter gets
// the value, so that parts sharing an id stay equal.
Error SingleThreadRec::SetParam(uint32_t id, uint32_t value) {
  if (!IsIdle()) return err_GenerateErrorState(m_state);
  if (m.sourceConfig->HasParam(id)) VX_TRY(m.sourceConfig->SetParam(id, value));
  if (m.fxConfig->HasParam(id)) VX_TRY(m.fxConfig->SetParam(id, value));
  for (uint32_t i = 0; i < m_pRecs->Length(); ++i)
    if (Rec(i)->config->HasParam(id)) VX_TRY(Rec(i)->config->SetParam(id, value));
  if (m_pPreProcessor != nullptr && m_pPreProcessor->HasParam(id)) VX_TRY(m_pPreProcessor->SetParam(id, value));
  // The mode is fixed when a splitter is made, so a new strategy needs a new one. It gets just
  // enough places: with 3 recognizers it has 3, and a fourth leads AddRecognizer to rebuild it.
  // Without a splitter nothing is lost, because AddRecognizer reads the value from entry 0 later.
  if (id == kStrecParamResultStrategy && m_pSplitter != nullptr) {
    m_splitterMode = SplitterModeOf(value);
    VX_TRY(RebuildSplitter(m_pRecs->Length(), m_splitterMode));
  }
  // A parameter may change the size the writer asks for, so the block is checked after every
  // change.
  return UpdateSharedMemory();
}

Error SingleThreadRec::ResetParamToFactorySetting(uint32_t id) {
  if (!IsIdle()) return err_GenerateErrorState(m_state);
  if (m.sourceConfig->HasParam(id))
    VX_TRY(m.sourceConfig->ResetParamToFactorySetting(id));
  else if (m.fxConfig->HasParam(id))
    VX_TRY(m.fxConfig->ResetParamToFactorySetting(id));
  for (uint32_t i = 0; i < m_pRecs->Length(); ++i)
    if (Rec(i)->config->HasParam(id)) VX_TRY(Rec(i)->config->ResetParamToFactorySetting(id));
  return kOk;
}

Error SingleThreadRec::ResetAllParamsToFactorySetting() {
  if (!IsIdle()) return err_GenerateErrorState(m_state);
  VX_TRY(m.sourceConfig->ResetAllParamsToFactorySetting());
  VX_TRY(m.fxConfig->ResetAllParamsToFactorySetting());
  for (uint32_t i = 0; i < m_pRecs->Length(); ++i) VX_TRY(Rec(i)->config->ResetAllParamsToFactorySetting());
  return kOk;
}

Error SingleThreadRec::UpdateAllComputedParams() {
  if (!IsIdle()) return err_GenerateErrorState(m_state);
  VX_TRY(m.sourceConfig->UpdateAllComputedParams());
  VX_TRY(m.fxConfig->UpdateAllComputedParams());
  for (uint32_t i = 0; i < m_pRecs->Length(); ++i) VX_TRY(Rec(i)->config->UpdateAllComputedParams());
  return kOk;
}

// An id that the source has hides the same id in the front end, as it does when reading a value.
bool SingleThreadRec::IsComputedParam(uint32_t id) {
  if (m.sourceConfig->HasParam(id) && m.sourceConfig->IsComputedParam(id)) return true;
  if (!m.sourceConfig->HasParam(id) && m.fxConfig->HasParam(id) && m.fxConfig->IsComputedParam(id)) return true;
  return Rec(0)->config->HasParam(id) && Rec(0)->config->IsComputedParam(id);
}

Error SingleThreadRec::UpdateComputedParam(uint32_t id) {
  if (!IsIdle()) return err_GenerateErrorState(m_state);
  IConfig* front = m.sourceConfig->HasParam(id) ? m.sourceConfig : m.fxConfig->HasParam(id) ? m.fxConfig : nullptr;
  // A part of the front half settles the call alone. Otherwise each recognizer that computes the
  // parameter updates it, because each keeps its own value.
  if (front != nullptr && front->IsComputedParam(id)) return front->UpdateComputedParam(id);
  bool any = false;
  for (uint32_t i = 0; i < m_pRecs->Length(); ++i) {
    IConfig* c = Rec(i)->config;
    if (c->HasParam(id) && c->IsComputedParam(id)) {
      any = true;
      VX_TRY(c->UpdateComputedParam(id));
    }
  }
  return any ? kOk : err_GenerateErrorNotSupported("Computable params are not supported for SingleThreadRec!");
}

namespace {

// One array of the lists of source, front end and first recognizer.
template <class Fetch, class Give>
Error JoinLists(OOCAllocator& alloc, IConfig* const (&configs)[3], Fetch fetch, Give give, uint32_t** ids,
                uint32_t* count) {
  *ids = nullptr;
  *count = 0;
  uint32_t* lists[3] = {};
  uint32_t counts[3] = {};
  Error e;
  uint32_t fetched = 0;
  for (; fetched < 3 && !e; ++fetched) e = fetch(configs[fetched], &lists[fetched], &counts[fetched]);
  // The loop counts the failed fetch as well, so it is taken back here. If the second fetch fails,
  // the counter reaches 2 and returns to 1, and only the first list is given back.
  if (e) --fetched;
  uint64_t total = 0;
  for (uint32_t i = 0; i < fetched; ++i) total += counts[i];
  uint32_t* joined = nullptr;
  // The sum is kept in 64 bits so that three large counts cannot wrap before this check. A total
  // of zero is no error and yields a null array with count 0. Ids known to several parts appear
  // more than once.
  if (!e && total > UINT32_MAX / sizeof(uint32_t)) e = err_GenerateErrorResource();
  if (!e && total != 0) e = alloc.MallocArray(static_cast<size_t>(total), &joined);
  if (!e) {
    uint32_t at = 0;
    for (uint32_t i = 0; i < 3; ++i) {
      if (counts[i] != 0) std::memcpy(joined + at, lists[i], counts[i] * sizeof(uint32_t));
      at += counts[i];
    }
    *ids = joined;
    *count = static_cast<uint32_t>(total);
  }
  for (uint32_t i = 0; i < fetched; ++i) {
    Error r = give(configs[i], lists[i]);
    // A list that cannot be given back turns success into failure, so the array already handed out
    // is withdrawn. Testing e first ensures that it is freed only once when a second return fails
    // too.
    if (!e && r) {
      alloc.Free(joined);
      *ids = nullptr;
      *count = 0;
      e = r;
    }
  }
  return e;
}

}  // namespace

Error SingleThreadRec::FetchSupportedParams(uint32_t** ids, uint32_t* count) {
  if (!IsIdle()) return err_GenerateErrorState(m_state);
  // The joined array comes from m_pAlloc and not from any of the three parts, so it must come back
  // through ReturnSupportedParams of this object. Entry 0 stands for all recognizers, and the
  // pre-processor's ids are not listed.
  IConfig* const configs[3] = {m.sourceConfig, m.fxConfig, Rec(0)->config};
  return JoinLists(
      *m_pAlloc, configs, [](IConfig* c, uint32_t** l, uint32_t* n) { return c->FetchSupportedParams(l, n); },
      [](IConfig* c, uint32_t* l) { return c->ReturnSupportedParams(l); }, ids, count);
}

Error SingleThreadRec::FetchAllComputableParams(uint32_t** ids, uint32_t* count) {
  if (!IsIdle()) return err_GenerateErrorState(m_state);
  IConfig* const configs[3] = {m.sourceConfig, m.fxConfig, Rec(0)->config};
  return JoinLists(
      *m_pAlloc, configs, [](IConfig* c, uint32_t** l, uint32_t* n) { return c->FetchAllComputableParams(l, n); },
      [](IConfig* c, uint32_t* l) { return c->ReturnAllComputableParams(l); }, ids, count);
}

// The parts got their own lists back while the array was joined, so one free is all that is left.
// Like fetching, this needs an idle state: an array must be returned before recognition starts or
// after it has ended.
Error SingleThreadRec::ReturnSupportedParams(uint32_t* ids) {
  if (!IsIdle()) return err_GenerateErrorState(m_state);
  m_pAlloc->Free(ids);
  return kOk;
}

Error SingleThreadRec::ReturnAllComputableParams(uint32_t* ids) { return ReturnSupportedParams(ids); }

}  // namespace orvex
