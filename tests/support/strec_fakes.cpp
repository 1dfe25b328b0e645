/*
 * Builds recognizer chains for tests and lets a test script how their parts answer. StrecRig makes
 * fake stages, links them, and passes them to SingleThreadRec. RealStrecChain does the same with
 * real audio parts around a pass-through front end. Stages and recognizer doubles write to a trace
 * that the rig or chain owns, so its entries show the order of calls across objects. The App
 * functions are C callbacks that find their FakeApp through the user pointer and answer from its
 * queues.
 */
#include "support/strec_fakes.h"

#include <cmath>
#include <random>

#include "audio/audio_sink.h"
#include "audio/mthread_buf.h"
#include "frontend/fx_config.h"

namespace orvex {

// The list is rebuilt from the keys of params on each call. The returned pointer refers to m_list,
// so it holds only until the next call or the end of this object.
Error ListedConfig::FetchSupportedParams(uint32_t** ids, uint32_t* count) {
  m_list.clear();
  for (const auto& p : params) m_list.push_back(p.first);
  *ids = m_list.empty() ? nullptr : m_list.data();
  *count = static_cast<uint32_t>(m_list.size());
  return kOk;
}

// ---- FakeStage ----

FakeStage::FakeStage(OOCAllocator* mem, std::string n, CallTrace* t) : OrvexObject(mem), name(std::move(n)), trace(t) {
  // The member is read here because n has already been moved from.
  config.name = name;
  config.trace = t;
}

// The entry is written before the failure check, so a refused call still shows in the trace.
// failName matches as a prefix: "SupplyData" matches "SupplyData 320", and "Start" also matches
// "StartPlayBack". An empty failName turns failures off.
Error FakeStage::Trace(const std::string& op) {
  trace->push_back(name + ":" + op);
  if (!failName.empty() && op.rfind(failName, 0) == 0) return failOn;
  return kOk;
}

// Only the pointer and size are kept, not the bytes, and they are kept even when the call is
// scripted to fail.
Error FakeStage::SupplyData(const void* p, uint32_t size) {
  supplied.emplace_back(p, size);
  return Trace("SupplyData " + std::to_string(size));
}

// Both outputs are zeroed first, so an early return reports nothing finished and nothing wanted. A
// failure from Trace leaves the script untouched, while a step with err is used up without adding
// its event. A step of kind 0 adds no event but still sets the outputs.
Error FakeStage::ScriptedAdvance(const char* op, ChainEventRecord* ev, uint32_t* finished, uint32_t* supply) {
  *finished = 0;
  if (supply != nullptr) *supply = 0;
  VX_TRY(Trace(op));
  if (script.empty()) return kOk;
  // A copy is needed because pop_front destroys the element.
  StageStep s = script.front();
  script.pop_front();
  if (s.err) return s.err;
  if (s.kind != 0) ChainEvent_Add(ev, s.kind, s.value, this);
  *finished = s.finished;
  if (supply != nullptr) *supply = s.supply;
  return kOk;
}

Error FakeStage::Advance(ChainEventRecord* ev, uint32_t* finished, uint32_t* supply) {
  return ScriptedAdvance("Advance", ev, finished, supply);
}

// Playback draws from the same script and writes the same trace text as the other overload; it
// just has no supply answer.
Error FakeStage::Advance(ChainEventRecord* ev, uint32_t* finished) {
  return ScriptedAdvance("Advance", ev, finished, nullptr);
}

// The consumer is stored even when the traced call then returns failOn.
Error FakeStage::SetConsumer(IConsumer* c) {
  consumer = c;
  return Trace("SetConsumer");
}

Error FakeStage::ReleaseConsumer() {
  consumer = nullptr;
  return Trace("ReleaseConsumer");
}

Error FakeStage::CalcSharedMemSize(uint32_t, uint32_t* size) {
  *size = shmSize;
  return kOk;
}

Error FakeStage::GetBeginEndTime(uint32_t* b, uint32_t* e) {
  *b = 0;
  *e = 0;
  return kOk;
}

// A scripted failure returns before the tape is stored or a reference taken. On success the stage
// holds one reference until ReleaseAudioTape.
Error FakeStage::SetAudioTape(IAudioTape* t) {
  VX_TRY(Trace("SetAudioTape"));
  tape = t;
  tape->IncRefCount();
  return kOk;
}

// After a scripted failure the tape and its reference stay in place. Clearing the pointer keeps a
// repeated release from dropping the reference twice.
Error FakeStage::ReleaseAudioTape() {
  VX_TRY(Trace("ReleaseAudioTape"));
  if (tape != nullptr) tape->DecRefCount();
  tape = nullptr;
  return kOk;
}

Error FakeStage::Configure(IFxConfig* c) {
  configuredFreq = c->GetSampleFreq();
  return Trace("Configure " + std::to_string(configuredFreq));
}

Error FakeStage::GetSignalLevels(uint32_t levels[3]) {
  levels[0] = 1;
  levels[1] = 2;
  levels[2] = 3;
  return Trace("GetSignalLevels");
}

Error FakeStage::GetAbnormCondition(uint32_t* c) {
  *c = 7;
  return Trace("GetAbnormCondition");
}

Error FakeStage::GetRequestedGain(uint16_t* g) {
  *g = 9;
  return Trace("GetRequestedGain");
}

// ---- PassThroughFrontEnd ----

Error PassThroughFrontEnd::SetAudioType(IAudioType* t) {
  // The copy is kept so that SetConsumer can pass the type to a consumer connected later.
  VX_TRY(AudioType_CopyFrom(type, t));
  return consumer != nullptr ? consumer->SetAudioType(&type) : kOk;
}

Error PassThroughFrontEnd::Acquisit(const void* data, uint32_t size, uint32_t* finished, ChainEventRecord* ev,
                                    uint32_t* pending) {
  // A call without data is forwarded but not counted as a frame. A consumer must be connected by
  // now.
  if (data != nullptr) ++frames;
  return consumer->Acquisit(data, size, finished, ev, pending);
}

Error PassThroughFrontEnd::SetConsumer(IConsumer* c) {
  consumer = c;
  VX_TRY(c->NotifyConnect());
  // A frame size of 0 means no type has been set yet. Otherwise the consumer gets the stored type,
  // after its connect notice.
  return type.GetFrameSizeBytes() != 0 ? c->SetAudioType(&type) : kOk;
}

Error PassThroughFrontEnd::ReleaseConsumer() {
  // The member is cleared before the notice, so the link is gone even if the notice fails, and a
  // second release does nothing.
  IConsumer* c = consumer;
  consumer = nullptr;
  return c != nullptr ? c->NotifyDisconnect() : kOk;
}

// ---- FakeStrecRecognizer ----

FakeStrecRecognizer::FakeStrecRecognizer(OOCAllocator* mem, std::string n, CallTrace* t)
    : OrvexObject(mem), name(std::move(n)), trace(t) {
  config.name = name;
  config.trace = t;
  config.params[kStrecParamResultStrategy] = 0;
}

// Every role of the entry points to this one object. Callers that want another consumer must
// replace it after this call.
void FakeStrecRecognizer::FillEntry(StrecRecognizer* e) {
  e->obj = this;
  e->rec = this;
  e->consumer = this;
  e->config = &config;
  e->state = this;
}

Error FakeStrecRecognizer::AddContext(IContext*) {
  trace->push_back(name + ":AddContext");
  // A refusal is traced but leaves the count and the state unchanged.
  if (addError) return addError;
  ++contexts;
  state = VX_RECSTATE_IDLE;
  return kOk;
}

Error FakeStrecRecognizer::CanAddContext(IContext*, uint32_t* canAdd) {
  trace->push_back(name + ":CanAddContext");
  *canAdd = 0;
  return kOk;
}

Error FakeStrecRecognizer::RemoveContext(IContext*) {
  trace->push_back(name + ":RemoveContext");
  // The context itself is not checked, only the count. With two contexts, the first removal keeps
  // the state and the second sets it to no context.
  if (contexts == 0) return err_GenerateErrorArg("hCtx");
  if (--contexts == 0) state = VX_RECSTATE_CONNECTED_NOCTX;
  return kOk;
}

Error FakeStrecRecognizer::CreateResult(IResult** out) {
  trace->push_back(name + ":CreateResult");
  if (results.empty()) return err_GenerateErrorInternal();
  *out = results.front();
  // The list gives up its entry, so its reference passes to the caller. The state set by the test
  // stays until the last result is taken: with two queued, only the second call changes it.
  results.erase(results.begin());
  if (results.empty()) state = VX_RECSTATE_RECOGNIZING;
  return kOk;
}

Error FakeStrecRecognizer::SetAdaptationResult(INBestResult* result, uint32_t) {
  trace->push_back(name + ":SetAdaptationResult " + (result != nullptr ? "result" : "none"));
  return kOk;
}

Error FakeStrecRecognizer::NoMoreResults() {
  trace->push_back(name + ":NoMoreResults");
  return kOk;
}

Error FakeStrecRecognizer::CreateFxConfig(FxConfig** out) {
  trace->push_back(name + ":CreateFxConfig");
  VX_TRY(FxConfig::CreateEmpty(*RefAllocator(), *RefAllocator(), out));
  return (*out)->SetSampleFreq(sampleFreq);
}

Error FakeStrecRecognizer::NotifyConnect() {
  trace->push_back(name + ":connect");
  return kOk;
}

Error FakeStrecRecognizer::NotifyDisconnect() {
  trace->push_back(name + ":disconnect");
  return kOk;
}

Error FakeRecognizerMaker::MakeRecognizer(OOCAllocator& alloc, IDynProgFactory*, StrecRecognizer* out) {
  // A scripted failure comes before any object is made, so neither out nor made changes.
  if (failWith) return failWith;
  FakeStrecRecognizer* r = nullptr;
  // Numbering starts at 2 because the rig makes "rec1" itself.
  VX_TRY(OOC_NewObject(alloc, &r, &alloc, "rec" + std::to_string(made.size() + 2), trace));
  // A new recognizer has no parameter values of its own until it is given them.
  r->config.params.clear();
  // The value is copied now, so changing addErrorOfMade later affects only recognizers made after
  // that.
  r->addError = addErrorOfMade;
  r->FillEntry(out);
  made.push_back(r);
  return kOk;
}

// ---- StrecRig ----

namespace {

FakeStage* NewStage(OOCAllocator& alloc, const char* name, CallTrace* trace) {
  FakeStage* s = nullptr;
  if (OOC_NewObject(alloc, &s, &alloc, name, trace)) return nullptr;
  return s;
}

}  // namespace

// The fakes exist before Make, so a test can script them or change their states first.
StrecRig::StrecRig(OOCAllocator& a, uint32_t ms) : alloc(a), bufferSizeMs(ms) {
  source = NewStage(alloc, "source", &trace);
  fx = NewStage(alloc, "fx", &trace);
  writer = NewStage(alloc, "writer", &trace);
  reader = NewStage(alloc, "reader", &trace);
  recorder = NewStage(alloc, "recorder", &trace);
  sink = NewStage(alloc, "sink", &trace);
  (void)OOC_NewObject(alloc, &rec1, &alloc, "rec1", &trace);
  source->state = kAudioSourceReady;
  reader->state = kBufReaderReady;
  recorder->state = kRecorderReady;
}

StrecRig::~StrecRig() { (void)Destroy(); }

Error StrecRig::Make(IAudioChainEvent* events, IAudioPreProcessor* pre) {
  StrecMembers m = StrecMembersOver(source, &source->config, fx, &fx->config, writer, reader, recorder, sink);
  rec1->FillEntry(&m.first);
  m.maker = &maker;
  m.recorderConnected = true;
  // Wired as the production object wires its chain.
  source->consumer = fx;
  // The fields are set directly instead of through SetConsumer, so the wiring leaves no trace
  // entries.
  fx->consumer = writer;
  reader->consumer = recorder;
  recorder->consumer = rec1;
  return SingleThreadRec::CreateOver(alloc, alloc, m, events, pre, bufferSizeMs, nullptr, &obj);
}

Error StrecRig::Destroy() {
  if (obj == nullptr) return kOk;
  Error e = OOC_PlacementDeleteObject(alloc, obj);
  // After a refused deletion obj is kept, so Destroy can be called again; the destructor also
  // tries once more.
  if (!e) obj = nullptr;
  return e;
}

// ---- RealStrecChain ----

Error ConsumerMaker::MakeRecognizer(OOCAllocator& alloc, IDynProgFactory*, StrecRecognizer* out) {
  // Each recognizer uses up one consumer, and asking for more than were given is an error.
  if (m_next == m_consumers.size()) return err_GenerateErrorLimit("no consumer left");
  FakeStrecRecognizer* r = nullptr;
  VX_TRY(OOC_NewObject(alloc, &r, &alloc, "rec" + std::to_string(m_next + 1), m_trace));
  r->FillEntry(out);
  // This must follow FillEntry, which sets the double as its own consumer. The index moves only
  // here, so a failed creation uses up no consumer.
  out->consumer = m_consumers[m_next++];
  return kOk;
}

// At least one consumer is required: the first goes to the first recognizer, the rest to the
// maker. Each step runs only if those before it succeeded, so status keeps the first error and
// must be checked before obj is used.
RealStrecChain::RealStrecChain(OOCAllocator& a, IAudioChainEvent* events, std::vector<IConsumer*> consumers,
                               uint32_t bufferSizeMs)
    : alloc(a), maker(&trace, std::vector<IConsumer*>(consumers.begin() + 1, consumers.end())) {
  BufAsObject* source = nullptr;
  MThreadBufWriter* writer = nullptr;
  MThreadBufReader* reader = nullptr;
  Recorder* recorder = nullptr;
  AudioSink* sink = nullptr;
  FakeStrecRecognizer* rec1 = nullptr;
  status = BufAsObject::Create(a, a, &source);
  if (!status) status = OOC_NewObject(a, &fx, &a, &trace);
  if (!status) status = MThreadBufWriter::Create(a, a, &writer);
  if (!status) status = MThreadBufReader::Create(a, a, &reader);
  if (!status) status = Recorder::Create(a, a, &recorder);
  if (!status) status = AudioSink::Create(a, a, &sink);
  if (!status) status = OOC_NewObject(a, &rec1, &a, "rec0", &trace);
  if (status) return;
  StrecMembers m = StrecMembersOver(source, source, fx, &fx->config, writer, reader, recorder, sink);
  rec1->FillEntry(&m.first);
  m.first.consumer = consumers.at(0);
  m.maker = &maker;
  // Wired as the production object wires its chain.
  status = source->SetConsumer(fx);
  // The links are made by real SetConsumer calls. The front end has no audio type yet, so it
  // passes none on here.
  if (!status) status = fx->SetConsumer(writer);
  if (!status) status = reader->SetConsumer(recorder);
  if (!status) status = recorder->SetConsumer(m.first.consumer);
  m.recorderConnected = !status;
  if (!status) status = SingleThreadRec::CreateOver(a, a, m, events, nullptr, bufferSizeMs, nullptr, &obj);
}

RealStrecChain::~RealStrecChain() {
  if (obj == nullptr) return;
  // Each pass drops one context, even if its removal fails, so the loop ends. The object is
  // deleted in this body, before the members holding contexts and models are destroyed.
  while (obj->GetNbrCtx() != 0 && !contexts.empty()) {
    (void)obj->RemoveContext(contexts.back().get());
    contexts.pop_back();
  }
  (void)OOC_PlacementDeleteObject(alloc, obj);
}

Error RealStrecChain::AddContextOfModel(size_t model) {
  while (acmods.size() <= model) acmods.push_back(std::make_unique<FakeAcMod>(alloc));
  // The context is stored before it is added, so it stays alive here even if the object refuses
  // it. Contexts with the same model number share one FakeAcMod.
  contexts.push_back(std::make_unique<FakeContext>());
  contexts.back()->acmod = acmods[model].get();
  return obj->AddContext(contexts.back().get());
}

Error RealStrecChain::SetRate(uint32_t rate) {
  AudioType type(&alloc);
  VX_TRY(type.SetTypeSamples(rate, 10));
  return obj->SetAudioType(&type);
}

// ---- FakeApp ----

namespace {

FakeApp* App(void* p) { return static_cast<FakeApp*>(p); }

VX_ERROR AppStart(void* p) {
  App(p)->Add("app:start");
  ++App(p)->starts;
  return App(p)->startResult;
}

VX_ERROR AppStop(void* p) {
  App(p)->Add("app:stop");
  ++App(p)->stops;
  return App(p)->stopResult;
}

VX_ERROR AppHasData(void* p, uint32_t* hasData) {
  FakeApp* a = App(p);
  a->Add("app:hasdata");
  uint32_t v = 1;
  if (!a->hasData.empty()) {
    v = a->hasData.front();
    a->hasData.pop_front();
  }
  *hasData = v;
  return VX_OK;
}

VX_ERROR AppFetch(void* p, const void** block, uint32_t* size) {
  FakeApp* a = App(p);
  a->Add("app:fetch");
  // With no block left the call succeeds without writing either output.
  if (a->blocks.empty()) return VX_OK;
  *block = a->blocks.front().data;
  *size = a->blocks.front().size;
  a->blocks.pop_front();
  return VX_OK;
}

VX_ERROR AppReturn(void* p, const void* block) {
  App(p)->Add("app:return");
  App(p)->returned.push_back(block);
  return App(p)->returnResult;
}

VX_ERROR AppEvent(void* p, uint32_t kind, uint32_t value) {
  FakeApp* a = App(p);
  a->Add("app:event " + std::to_string(kind) + "@" + std::to_string(value));
  a->events.emplace_back(kind, value);
  // The event is recorded and the callback run before the result is chosen, so a failing event is
  // still seen and onEvent can change eventResult.
  if (a->onEvent) a->onEvent(kind);
  // With failEventKind 8, kinds 8 and 12 fail and kind 4 passes.
  if (a->eventResult != VX_OK && (a->failEventKind == 0 || (kind & a->failEventKind) != 0)) return a->eventResult;
  return VX_OK;
}

VX_ERROR AppAdvance(void* p, uint32_t* goOn) {
  FakeApp* a = App(p);
  uint32_t v = 1;
  if (!a->goOn.empty()) {
    v = a->goOn.front();
    a->goOn.pop_front();
  }
  // Calls are counted only while a limit is set. With a limit of 3, two calls answer normally, and
  // the third and later ones answer 0 whatever the queue held.
  if (a->advanceLimit != 0 && ++a->advances >= a->advanceLimit) v = 0;
  *goOn = v;
  return VX_OK;
}

VX_ERROR AppPoll(void* p, uint32_t running, const VX_HOBJ** handles, uint32_t* count) {
  FakeApp* a = App(p);
  a->pollRunning.push_back(running);
  // The override hands out the test's own array and count unchanged and leaves polls untouched.
  if (a->pollOverride) {
    *handles = a->pollArray;
    *count = a->pollCount;
    return VX_OK;
  }
  a->offered.clear();
  if (!a->polls.empty()) {
    // The list is copied into a member because the caller gets a pointer to it, which must outlive
    // this call. It holds until the next poll without override.
    a->offered = a->polls.front();
    a->polls.pop_front();
  }
  *handles = a->offered.empty() ? nullptr : a->offered.data();
  *count = static_cast<uint32_t>(a->offered.size());
  return VX_OK;
}

}  // namespace

// The user pointer passed with these tables must be a FakeApp, since every callback casts it back.
const VX_STREC_AUDIO_IN_INTERFACE FakeApp::kAudioIn = {AppStart, AppStop, AppHasData, AppFetch, AppReturn};
const VX_STREC_EVENT_INTERFACE FakeApp::kEvents = {AppEvent, AppAdvance};
const VX_STREC_POLLCTX_INTERFACE FakeApp::kPoll = {AppPoll};

std::vector<int16_t> StrecSignal(uint32_t rate, uint32_t quietMs, uint32_t toneMs, uint32_t silenceMs) {
  // Widening before the product avoids 32-bit overflow where size_t is wider. At 16000 Hz, 100 ms
  // gives 1600 samples; fractions are cut off.
  const size_t quiet = static_cast<size_t>(rate) * quietMs / 1000;
  const size_t tone = static_cast<size_t>(rate) * toneMs / 1000;
  // The vector starts zeroed, so the silent tail needs no loop of its own.
  std::vector<int16_t> pcm(quiet + tone + static_cast<size_t>(rate) * silenceMs / 1000);
  // The fixed seed makes repeated calls return the same noise.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> noise(-500, 500);
  for (size_t i = 0; i < quiet; ++i) pcm[i] = static_cast<int16_t>(noise(rng) / 10);
  // The peak is at most 8000 + 500 = 8500, which fits 16 bits. The quiet part stays within 50 of
  // zero.
  for (size_t i = 0; i < tone; ++i)
    pcm[quiet + i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000.0 * i / rate) + noise(rng));
  return pcm;
}

Error MakeAppEvents(OOCAllocator& alloc, FakeApp* app, AudioChainEvent** out) {
  return AudioChainEvent::Create(alloc, &FakeApp::kEvents, app, out);
}

}  // namespace orvex
