/*
 * Doubles for a recognizer's collaborators, which write the calls of interest to a shared trace so
 * that a test can check their order. TestRecognizer swaps in the distance calculator, time
 * transform and task factory; FakeDynProgFactory makes the scripted decoders and the builders, and
 * a builder's Build turns a decoder into a result. Names nest along that path: a context "a" gives
 * the decoder "dp(a)" and the result "result(dp(a))". Fields set on a double beforehand choose its
 * answers and failures.
 */
#include "support/recognizer_doubles.h"

#include "context/builders/adaptation_context_builder.h"

namespace orvex {

namespace {

std::string Num(uint64_t v) { return std::to_string(v); }

// A null trace switches recording off, so the doubles can call this without checking.
void Add(CallTrace* trace, const std::string& s) {
  if (trace != nullptr) trace->push_back(s);
}

}  // namespace

// ---- FakeConfig ------------------------------------------------------------

Error FakeConfig::GetParam(uint32_t id, uint32_t* value) {
  // An unknown id is an error and leaves *value untouched; SetParam accepts any id and so makes it
  // known.
  auto it = params.find(id);
  if (it == params.end()) return err_GenerateErrorArg("id");
  *value = it->second;
  return kOk;
}

Error FakeConfig::SetParam(uint32_t id, uint32_t value) {
  Add(trace, name + ":set " + Num(id) + "=" + Num(value));
  params[id] = value;
  return kOk;
}

Error FakeConfig::FetchSupportedParams(uint32_t** ids, uint32_t* count) {
  *ids = nullptr;
  *count = 0;
  return kOk;
}

Error FakeConfig::UpdateComputedParam(uint32_t id) {
  Add(trace, name + ":update " + Num(id));
  return kOk;
}

// ---- FakeContext -----------------------------------------------------------

FakeContext::FakeContext(uint32_t dpId, std::string name) : dpId(dpId) {
  // The name is kept in the config because the factory reads it back through CastToIConfig to
  // label decoders and extra transforms.
  config.name = std::move(name);
  config.params[VX_CTXPARAM_TS_FX] = 0;
  config.params[VX_CTXPARAM_RESULT_TYPE] = VX_IID_INBESTRESULT;
}

uint32_t FakeContext::SetSourceIContext(IContext* s) {
  source = s;
  return s != nullptr ? s->IncRef() : 0;
}

Error FakeContext::NotifyLoaded(IRecognizer* rec) {
  // A scripted failure leaves loads and loadedOn as they were, so a refused load needs no matching
  // unload.
  if (notifyLoadedError) return notifyLoadedError;
  loadedOn = rec;
  ++loads;
  return kOk;
}

Error FakeContext::NotifyUnloaded(IRecognizer*) {
  // Loads nest: after two loads, one unload leaves loads at 1 and loadedOn set, and the second
  // clears it. A surplus unload stays at 0 instead of wrapping.
  if (loads != 0) --loads;
  if (loads == 0) loadedOn = nullptr;
  return kOk;
}

// ---- FakeResult ------------------------------------------------------------

Error FakeResult::QueryInterface(uint32_t iid, void** out) {
  // Each result interface is offered only by the matching kind, so a tag result asked for the
  // N-best interface falls through to the base class.
  if (iid == VX_IID_INBESTRESULT && kind == kNBest) {
    *out = static_cast<INBestResult*>(this);
    return kOk;
  }
  if (iid == VX_IID_ITAGRESULT && kind == kTag) {
    *out = static_cast<ITagResult*>(this);
    return kOk;
  }
  if (iid == VX_IID_IUSWRESULT && kind == kUserWord) {
    *out = static_cast<IUswResult*>(this);
    return kOk;
  }
  return OrvexObject::QueryInterface(iid, out);
}

void FakeResult::AddAdaptableHypothesis(uint32_t confidence, uint32_t endFrame) {
  word.state = 0;
  word.stateIds = states;
  word.nbrStates = 2;
  NBestHypothesis h{};
  h.confidence = confidence;
  h.endFrame = endFrame;
  h.nbrWords = 1;
  // The hypothesis points at the member word, which points at the member states, so it is usable
  // only while this result lives. Every hypothesis added here shares that one word.
  h.words = &word;
  hyps.push_back(h);
}

Error FakeResult::GetUtteranceBeginEndTime(uint32_t* b, uint32_t* e) {
  *b = 0;
  *e = 0;
  return kOk;
}

Error FakeResult::GetNbrHypotheses(uint32_t* count) {
  *count = static_cast<uint32_t>(hyps.size());
  return kOk;
}

Error FakeResult::FetchHypothesis(uint32_t index, NBestHypothesis** hyp) {
  // The pointer handed out is into hyps itself. Adding another hypothesis may move the vector's
  // storage, so all of them have to be added before the first fetch.
  if (index >= hyps.size()) return err_GenerateErrorArg("index");
  Add(trace, name + ":fetch " + Num(index));
  *hyp = &hyps[index];
  return kOk;
}

Error FakeResult::ReturnHypothesis(NBestHypothesis*) {
  Add(trace, name + ":return");
  return kOk;
}

Error FakeResult::ApplyTransform(INBestTransform* transform) {
  // Works only with transforms whose object is a NamedObject, since the cast is unchecked.
  Add(trace, name + ":transform " + static_cast<NamedObject*>(transform->CastToObject())->name);
  return kOk;
}

Error FakeResult::ApplyExtraEventScore(int32_t score) {
  // Not Num, because the score is signed: converted to uint64_t, -5 would be logged as
  // 18446744073709551611.
  Add(trace, name + ":extra " + std::to_string(score));
  return kOk;
}

Error FakeResult::ApplyTimeout(uint32_t timedOut) {
  Add(trace, name + ":timeout " + Num(timedOut));
  return kOk;
}

Error FakeResult::ApplyTimeTransformation(uint32_t firstFrame) {
  Add(trace, name + ":time " + Num(firstFrame));
  return kOk;
}

// ---- ScriptedDecoder -------------------------------------------------------

ScriptedDecoder::ScriptedDecoder(IContext* ctx, std::string name, CallTrace* trace)
    : name(std::move(name)), trace(trace), m_ctx(ctx) {
  // The decoder holds its own reference from here to the destructor. The context may be null, as
  // it is for the decoder made by CreateExtraEventDp.
  if (m_ctx != nullptr) m_ctx->IncRef();
}

ScriptedDecoder::~ScriptedDecoder() {
  if (m_ctx != nullptr) m_ctx->DecRef();
}

Error ScriptedDecoder::Process() {
  // The error is returned before counting and tracing, so a failed frame neither moves the decoder
  // towards silence nor shows in the trace. It stays in force until the field is changed.
  if (processError) return processError;
  ++processed;
  Add(trace, name + ":process");
  return kOk;
}

Error ScriptedDecoder::InitNewUtterance(uint32_t startFrame) {
  processed = 0;
  Add(trace, name + ":init " + Num(startFrame));
  return kOk;
}

// With silentAfter 3 this turns true after the third successful Process and stays so until
// InitNewUtterance sets the count back to 0.
bool ScriptedDecoder::IsInTrailingSilence() { return processed >= silentAfter; }

Error ScriptedDecoder::EndUtterance() {
  Add(trace, name + ":end");
  return kOk;
}

Error ScriptedDecoder::CleanUp() {
  Add(trace, name + ":cleanup");
  return kOk;
}

// ---- FakeBuilder -----------------------------------------------------------

FakeBuilder::~FakeBuilder() {
  // The builder keeps a reference to its latest result of either sort; the next Build that makes
  // one, or this destructor, gives it up.
  if (result != nullptr) result->DecRefCount();
  if (hooked != nullptr) hooked->DecRefCount();
}

Error FakeBuilder::Build(IDynProg* decoder, uint32_t argument) {
  Add(trace, name + ":build " + static_cast<ScriptedDecoder*>(decoder)->name + " " + Num(argument));
  // With a context already supplied there is no result to make, so the call is only traced.
  if (built != nullptr) return kOk;
  if (result != nullptr) result->DecRefCount();
  // Cleared before the creation below, which may fail: a stale pointer would otherwise be released
  // a second time by the destructor.
  result = nullptr;
  if (resultHook) {
    if (hooked != nullptr) hooked->DecRefCount();
    hooked = nullptr;
    // The hook replaces the FakeResult altogether. It must hand over a reference of its own,
    // because the builder releases hooked later.
    return resultHook(decoder, &hooked);
  }
  VX_TRY(OOC_NewObject(*m_mem, &result, m_mem, kind, "result(" + static_cast<ScriptedDecoder*>(decoder)->name + ")",
                       trace));
  // An end frame of 0 means that no adaptable hypothesis is wanted; other kinds than N-best do not
  // get one either.
  if (adaptableEndFrame != 0 && kind == FakeResult::kNBest) result->AddAdaptableHypothesis(5000, adaptableEndFrame);
  return kOk;
}

// ---- FakeDynProgFactory ----------------------------------------------------

Error FakeDynProgFactory::CreateDynProg(fastallo*, IContext* context, IAudioType*, const DistCalcFunc*,
                                        ElementArray*, IDynProg** out) {
  *out = nullptr;
  if (createError) return createError;
  ScriptedDecoder* d = nullptr;
  // Only the doubles' contexts (which are not objects) carry a FakeConfig;
  // a real context's decoder is named after its decoder kind.
  const std::string name = context->CastToIOrvexObject() == nullptr
                               ? static_cast<FakeConfig*>(context->CastToIConfig())->name
                               : "kind " + Num(context->GetDpId());
  VX_TRY(OOC_NewObject(*m_mem, &d, context, "dp(" + name + ")", trace));
  lastDecoder = d;
  *out = d;
  return kOk;
}

Error FakeDynProgFactory::CreateSecondPassContextBuilder(uint32_t dpId, IConfig*, IDynProgBuilder** out) {
  *out = nullptr;
  // Success with a null builder tells the caller that this decoder kind has no second pass, as
  // distinct from a failure to create one.
  if (secondPassKinds.count(dpId) == 0) return kOk;
  FakeBuilder* b = nullptr;
  VX_TRY(OOC_NewObject(*m_mem, &b, m_mem, "ctxbuilder", trace, resultKind, builtContext));
  *out = b;
  return kOk;
}

Error FakeDynProgFactory::CreateResultBuilder(uint32_t dpId, uint32_t resultType, IDynProgBuilder** out) {
  Add(trace, "factory:result builder " + Num(dpId) + " " + Num(resultType));
  *out = nullptr;
  if (noResultBuilder) return kOk;
  FakeBuilder* b = nullptr;
  // A request for a tag result overrides the configured kind; any other result type gets
  // resultKind, whatever was asked for.
  FakeResult::Kind kind = resultType == VX_IID_ITAGRESULT ? FakeResult::kTag : resultKind;
  VX_TRY(OOC_NewObject(*m_mem, &b, m_mem, "builder", trace, kind, nullptr));
  // Set on the builder at creation, so a later change of the factory's adaptableEndFrame does not
  // reach builders that already exist.
  b->adaptableEndFrame = adaptableEndFrame;
  b->resultHook = resultHook;
  *out = b;
  return kOk;
}

Error FakeDynProgFactory::CreateEmptyResultBuilder(uint32_t dpId, IDynProgBuilder** out) {
  Add(trace, "factory:empty builder " + Num(dpId));
  FakeBuilder* b = nullptr;
  VX_TRY(OOC_NewObject(*m_mem, &b, m_mem, "empty", trace, resultKind, nullptr));
  *out = b;
  return kOk;
}

Error FakeDynProgFactory::CreateNBestResultExtraTransform(IContext* context, INBestTransform** out) {
  *out = nullptr;
  if (!extraTransform) return kOk;
  FakeTransform* t = nullptr;
  // The cast expects a FakeConfig, so extraTransform belongs with the doubles' own contexts.
  VX_TRY(OOC_NewObject(*m_mem, &t, "extra(" + static_cast<FakeConfig*>(context->CastToIConfig())->name + ")"));
  *out = t;
  return kOk;
}

Error FakeDynProgFactory::CreateAdaptationContextBuilder(IAdaptationContextBuilder** out) {
  *out = nullptr;
  // The real builder takes precedence over the fake one. Without it, a null adaptationContext
  // makes adaptation unsupported, which lets a test exercise the error path.
  if (realAdaptationBuilder) {
    AdaptationContextBuilder* real = nullptr;
    VX_TRY(AdaptationContextBuilder::Create(*m_mem, *m_mem, &real));
    *out = real;
    return kOk;
  }
  if (adaptationContext == nullptr) return err_GenerateErrorNotSupported("adaptation");
  FakeAdaptationBuilder* b = nullptr;
  VX_TRY(OOC_NewObject(*m_mem, &b, adaptationContext, trace));
  *out = b;
  return kOk;
}

Error FakeAdaptationBuilder::Build(IAcMod*, const NBestHypothesis* hypothesis, IContext** out) {
  Add(trace, "adaptation:build end " + Num(hypothesis->endFrame));
  // The same context is handed out at every Build, so each caller receives a reference of its own
  // to release.
  context->IncRef();
  *out = context;
  return kOk;
}

// The factory makes no contexts: this and the following creators clear *out and refuse, so
// contexts have to come from the test.
Error FakeDynProgFactory::CreateFirstPassContext(IAcMod*, BinBlockStreamReader*, IContext** out, bool*) {
  *out = nullptr;
  return err_GenerateErrorNotSupported("context");
}

Error FakeDynProgFactory::CreateFirstPassContextWithStringPool(IAcMod*, BinBlockStreamReader*,
                                                               const VX_STRINGPOOL_INTERFACE*, void*, IContext** out,
                                                               bool*) {
  *out = nullptr;
  return err_GenerateErrorNotSupported("context");
}

Error FakeDynProgFactory::CreateUswContext(IAcMod*, IContext** out) {
  *out = nullptr;
  return err_GenerateErrorNotSupported("context");
}

Error FakeDynProgFactory::CreateEmptyListContext(IAcMod*, uint32_t, const uint32_t*, IContext** out) {
  *out = nullptr;
  return err_GenerateErrorNotSupported("context");
}

// ---- FakeDistCalc ----------------------------------------------------------

namespace {

Error Init(FakeDistCalc* dc, const char* pass, const uint8_t* features, uint32_t flag, uint32_t frame,
           uint32_t* ready) {
  ++dc->inits;
  // Null features mark a flush, which is still counted in inits and still answers ready. With
  // notReady {0, 1}, frames 0 and 1 report 0 and frame 2 reports 1.
  if (features == nullptr) {
    Add(dc->trace, "dist:flush " + Num(frame));
  } else {
    Add(dc->trace, std::string("dist:") + pass + " " + Num(frame) + " flag " + Num(flag));
  }
  *ready = dc->notReady.count(frame) != 0 ? 0 : 1;
  return kOk;
}

// Differs from InitSecond only in the pass name, which is how the trace tells the two passes
// apart.
Error InitFirst(void* obj, int16_t*, const uint8_t* f, uint32_t flag, int32_t, uint32_t frame, uint32_t,
                uint32_t* ready) {
  return Init(static_cast<FakeDistCalc*>(obj), "first", f, flag, frame, ready);
}

Error InitSecond(void* obj, int16_t*, const uint8_t* f, uint32_t flag, int32_t, uint32_t frame, uint32_t,
                 uint32_t* ready) {
  return Init(static_cast<FakeDistCalc*>(obj), "second", f, flag, frame, ready);
}

Error UnInit(void* obj) {
  ++static_cast<FakeDistCalc*>(obj)->uninits;
  return kOk;
}

int16_t* Cache(void* obj) { return static_cast<FakeDistCalc*>(obj)->cache; }

}  // namespace

Error FakeDistCalc::FillInDistCalcFunc(DistCalcFunc* record, void** object) {
  *record = DistCalcFunc{};
  // Entries not assigned below stay value-initialised, CalculateDistance among them, so users of
  // this record must manage with the cached distances.
  record->distObject = this;
  record->InitCalculateDistances = InitFirst;
  record->InitCalculateDistancesSecondPass = InitSecond;
  record->UnInitCalculateDistances = UnInit;
  record->GetpCachedDistances = Cache;
  if (object != nullptr) *object = this;
  return kOk;
}

Error FakeDistCalc::Stop() {
  Add(trace, "dist:stop");
  return kOk;
}

Error FakeDistCalc::Start() {
  Add(trace, "dist:start");
  return kOk;
}

Error FakeDistCalc::UseScoreCacheSecondPass(uint32_t on) {
  Add(trace, "dist:score cache " + Num(on));
  return kOk;
}

Error FakeDistCalc::SetAcMod(IAcMod*) {
  Add(trace, "dist:set acmod");
  return kOk;
}

Error FakeDistCalc::SetParam(uint32_t id, uint32_t value) {
  params[id] = value;
  return kOk;
}

// Has no unknown-id case, unlike FakeConfig::GetParam: the call succeeds for any id.
Error FakeDistCalc::GetParam(uint32_t id, uint32_t* value) {
  *value = params[id];
  return kOk;
}

Error FakeDistCalc::EnableSpeakerAdaptation(uint32_t on) {
  Add(trace, "dist:speaker adaptation " + Num(on));
  return kOk;
}

Error FakeDistCalc::EnableSilenceAdaptation(uint32_t on) {
  Add(trace, "dist:silence adaptation " + Num(on));
  return kOk;
}

Error FakeDistCalc::GetStateMementoSize(uint32_t* size) {
  *size = mementoSize;
  return kOk;
}

Error FakeDistCalc::RemoveAcMod() {
  Add(trace, "dist:remove acmod");
  return kOk;
}

// Nothing is written to the buffer; saving and restoring show only as trace entries.
Error FakeDistCalc::FillInStateMemento(void*) {
  Add(trace, "dist:save memento");
  return kOk;
}

Error FakeDistCalc::SetStateMemento(const void*) {
  Add(trace, "dist:restore memento");
  return kOk;
}

}  // namespace orvex

namespace orvex {

// ---- FakeAcMod -------------------------------------------------------------

FakeAcMod::FakeAcMod(OOCAllocator& mem) : mem(mem) {
  lang.silenceMeanLength = 383;  // the default configuration's frame less the flag byte
  // A constructor cannot return the error, so a failed creation leaves config null, and
  // BorrowIFxConfig then returns null.
  if (FxConfig::CreateEmpty(mem, mem, &config)) config = nullptr;
}

FakeAcMod::~FakeAcMod() {
  if (config != nullptr) config->DecRefCount();
}

IFxConfig* FakeAcMod::BorrowIFxConfig() { return config; }

Error FakeAcMod::CreateFxConfig(OrvexObject** out) {
  *out = nullptr;
  FxConfig* made = nullptr;
  // Makes a separate configuration from the model's own, which the caller receives in *out,
  // whereas BorrowIFxConfig lends the member itself.
  VX_TRY(FxConfig::CreateFromIFxConfig(mem, mem, config, &made));
  *out = made;
  return kOk;
}

Error FakeSpeakerProfile::Update(ITagResult*, const SpeakerFrames* frames, uint32_t test) {
  // The frame count is kept in a field and not in the trace, where only the test flag appears.
  framesSeen = frames->count;
  Add(trace, std::string("profile:update ") + (test != 0 ? "1" : "0"));
  return kOk;
}

// ---- TestTaskFactory and TestRecognizer -------------------------------------

Error TestTaskFactory::CreateExtraEventDp(IAcMod*, IDynProg** out) {
  ScriptedDecoder* d = nullptr;
  // No context belongs to this decoder, so its name is fixed and its trace entries begin with
  // "extra:".
  VX_TRY(OOC_NewObject(*DecoderFactory()->BorrowAllocator(), &d, nullptr, "extra", trace));
  *out = d;
  return kOk;
}

Error TestRecognizer::Create(OOCAllocator& mem, IDynProgFactory* factory, FakeDistCalc* dist, CallTrace* trace,
                             TestRecognizer** out) {
  // Init runs as a separate step on the constructed object, where a failure can be returned as an
  // Error.
  return OOC_CreateObject(mem, out, [](TestRecognizer* r) { return r->Init(); }, &mem, &mem, factory, dist, trace);
}

Error TestRecognizer::MakeDistCalc(IDistCalc** out) {
  // Without a fake the recognizer builds its real calculator. With one, distCalcError yields a
  // null output together with that error.
  if (dist == nullptr) return Recognizer::MakeDistCalc(out);
  *out = distCalcError ? nullptr : dist;
  return distCalcError;
}

Error TestRecognizer::MakeTimeTransform(IAudioType* featureType, INBestTimeTransform** out) {
  // The fake transform is a member of the recognizer, so the pointer handed out must not outlive
  // it.
  if (dist == nullptr || dist->realTimeTransform) return Recognizer::MakeTimeTransform(featureType, out);
  *out = &time;
  return kOk;
}

Error TestRecognizer::ExtraEventScore(IDynProg*, int32_t* score) {
  *score = 42;
  return kOk;
}

Error TestRecognizer::MakeTaskFactory(TaskFactory** out) {
  TestTaskFactory* f = nullptr;
  VX_TRY(OOC_CreateObject(
      *m_pAlloc, &f, [](TestTaskFactory* t) { return t->Init(); }, m_pFactory, m_pFrames, Passes().distCalc,
      m_pSmallBlocks, nullptr, m_pTimer));
  // Assigned only after Init has succeeded; CreateExtraEventDp passes it on to the decoders it
  // makes.
  f->trace = trace;
  *out = f;
  return kOk;
}

}  // namespace orvex
