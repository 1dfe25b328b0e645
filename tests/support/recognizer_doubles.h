// Test doubles of the subsystems that plug into the recognizer: contexts
// with a parameter dictionary, a scripted decoder, result builders and
// results, N-best transforms, a distance calculator whose entry points follow
// a script, and a decoder factory that makes the doubles. Every double
// appends what is done to it to one shared trace, so that tests compare
// whole call sequences.
#ifndef ORVEX_TESTS_SUPPORT_RECOGNIZER_DOUBLES_H
#define ORVEX_TESTS_SUPPORT_RECOGNIZER_DOUBLES_H

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "acmod/idist_calc.h"
#include "acmod/speaker_profile.h"
#include "interfaces/iacmod.h"
#include "interfaces/icontext.h"
#include "interfaces/idynprog_factory.h"
#include "interfaces/iresult.h"
#include "recognizer/dp_tasks.h"
#include "recognizer/recognizer.h"
#include "frontend/fx_config.h"
#include "decoder/idynprog.h"
#include "platform/object.h"
#include "platform/param/config.h"
#include "support/stub_acmod.h"

namespace orvex {

using CallTrace = std::vector<std::string>;

// A parameter dictionary; GetParam of a missing id is an argument error.
class FakeConfig : public IConfig {
 public:
  std::map<uint32_t, uint32_t> params;
  CallTrace* trace = nullptr;
  std::string name;

  Error GetParam(uint32_t id, uint32_t* value) override;
  Error SetParam(uint32_t id, uint32_t value) override;
  bool HasParam(uint32_t id) override { return params.count(id) != 0; }
  bool IsParamValueValid(uint32_t, uint32_t) override { return true; }
  Error FetchSupportedParams(uint32_t** ids, uint32_t* count) override;
  Error ReturnSupportedParams(uint32_t*) override { return kOk; }
  Error ResetParamToFactorySetting(uint32_t) override { return kOk; }
  Error ResetAllParamsToFactorySetting() override { return kOk; }
  bool IsComputedParam(uint32_t) override { return false; }
  Error UpdateComputedParam(uint32_t id) override;
  Error UpdateAllComputedParams() override { return kOk; }
  Error FetchAllComputableParams(uint32_t** ids, uint32_t* count) override { return FetchSupportedParams(ids, count); }
  Error ReturnAllComputableParams(uint32_t*) override { return kOk; }
  Error InitConfig() override { return kOk; }
  Error GetFactorySetting(uint32_t id, uint32_t* value) override { return GetParam(id, value); }
};

// A context that lives on the test's stack and counts its references.
class FakeContext : public IContext {
 public:
  explicit FakeContext(uint32_t dpId = VX_DPID_FST, std::string name = "ctx");
  uint32_t dpId;
  bool backward = false;
  IAcMod* acmod = nullptr;
  IContext* source = nullptr;
  FakeConfig config;
  int refs = 0;  // references taken minus released
  IRecognizer* loadedOn = nullptr;
  uint32_t loads = 0;
  Error notifyLoadedError = kOk;

  uint32_t GetDpId() override { return dpId; }
  void* GetDpInterface() override { return nullptr; }
  IAcMod* BorrowIAcMod() override { return acmod; }
  IContext* BorrowSourceIContext() override { return source; }
  const void* BorrowTranslationMap() override { return nullptr; }
  uint32_t SetSourceIContext(IContext* s) override;
  IResultSource* CastToIResultSource() override { return nullptr; }
  OrvexObject* CastToIOrvexObject() override { return nullptr; }
  uint32_t DecRef() override { return static_cast<uint32_t>(--refs); }
  uint32_t IncRef() override { return static_cast<uint32_t>(++refs); }
  IConfig* CastToIConfig() override { return &config; }
  IFactorySettings* CastToIFactorySettings() override { return nullptr; }
  OOCAllocator* BorrowAllocator() override { return nullptr; }
  Error NotifyLoaded(IRecognizer* rec) override;
  Error NotifyUnloaded(IRecognizer* rec) override;
  bool IsLoaded() override { return loads != 0; }
  bool HasStrings() override { return false; }
  bool HasUserIDTable() override { return false; }
  bool HasUserIDs() override { return false; }
  bool IsBackwardContext() override { return backward; }
  Error FetchString(uint32_t, const char**) override { return err_GenerateErrorInternal(); }
  Error ReturnString(const char*) override { return kOk; }
  Error GetUserID(uint32_t, uint32_t*, uint32_t*) override { return err_GenerateErrorInternal(); }
  ParamDB* BorrowParamDB() override { return nullptr; }
};

// A result made on the test heap; N-best when asked. Its transforms,
// timeouts and scores are traced.
class FakeResult : public OrvexObject, public IResult, public INBestResult, public IUswResult, public ITagResult {
 public:
  enum Kind { kNBest, kUserWord, kTag, kOther };
  FakeResult(OOCAllocator* mem, Kind kind, std::string name, CallTrace* trace)
      : OrvexObject(mem), kind(kind), name(std::move(name)), trace(trace) {}
  Kind kind;
  std::string name;
  CallTrace* trace;
  std::vector<NBestHypothesis> hyps;

  Error QueryInterface(uint32_t iid, void** out) override;
  IResultSource* BorrowIResultSource() override { return nullptr; }
  OrvexObject* CastToIOrvexObject() override { return this; }
  uint32_t DecRefCount() override { return RefCounted::DecRefCount(); }
  uint32_t IncRefCount() override { return RefCounted::IncRefCount(); }
  Error GetUtteranceBeginEndTime(uint32_t* b, uint32_t* e) override;
  Error GetNbrHypotheses(uint32_t* count) override;
  Error FetchHypothesis(uint32_t index, NBestHypothesis** hyp) override;
  Error ReturnHypothesis(NBestHypothesis*) override;
  Error ApplyTransform(INBestTransform* transform) override;
  Error ApplyExtraEventScore(int32_t score) override;
  Error ApplyTimeout(uint32_t timedOut) override;
  IResult* CastToIResult() override { return this; }
  Error ApplyTimeTransformation(uint32_t firstFrame) override;
  Error SetAudioBuffer(const uint8_t*, uint32_t, uint32_t) override { return kOk; }
  // The rest of the N-best and user-word operations: not used by the
  // recognizer, so not supported here.
  Error FetchWords(uint32_t, char**) override { return Unsupported(); }
  Error ReturnWords(char*) override { return kOk; }
  Error GetType(uint32_t*) override { return Unsupported(); }
  Error FetchOrthographyOfWordSequence(uint32_t, uint32_t, uint32_t, char**) override { return Unsupported(); }
  Error ReturnOrthographyOfWordSequence(char*) override { return kOk; }
  Error IsSpeech(uint32_t*) override { return Unsupported(); }
  Error IsInGrammar(uint32_t*) override { return Unsupported(); }
  Error BorrowConfLevels(const uint32_t**, uint32_t*) override { return Unsupported(); }
  Error BorrowTerminalOrthographies(uint32_t, const char* const**, uint32_t*) override { return Unsupported(); }
  Error BorrowTerminalUserIDs(uint32_t, const IdPair**, uint32_t*) override { return Unsupported(); }
  Error GetNbrTerminals(uint32_t, uint32_t*) override { return Unsupported(); }
  Error BorrowScores(const uint32_t**, uint32_t*) override { return Unsupported(); }
  Error BorrowLmScores(const uint32_t**, uint32_t*) override { return Unsupported(); }
  Error BorrowStartRule(uint32_t, const char**) override { return Unsupported(); }
  Error BorrowTags(uint32_t, const char* const**, const IdPair**, uint32_t*) override { return Unsupported(); }
  Error BorrowTerminalOrthographiesInTag(uint32_t, const char*, const IdPair*, const char* const**,
                                         uint32_t*) override {
    return Unsupported();
  }
  Error BorrowTerminalUserIDsInTag(uint32_t, const char*, const IdPair*, const IdPair**, uint32_t*) override {
    return Unsupported();
  }
  Error GetAcceptanceStatus(uint32_t*) override { return Unsupported(); }
  Error FetchTranscription(VX_TRANSCRIPTION**) override { return Unsupported(); }
  Error ReturnTranscription(VX_TRANSCRIPTION*) override { return kOk; }
  Error CreateNBestResultFromConfusion(IContext*, INBestResult**) override { return Unsupported(); }
  Error HasAudioBuffer(uint32_t*) override { return Unsupported(); }
  Error FetchAudioBuffer(uint32_t*, const uint8_t**, uint32_t*) override { return Unsupported(); }
  Error ReturnAudioBuffer(const uint8_t*) override { return kOk; }
  static Error Unsupported() { return err_GenerateErrorNotSupported("FakeResult"); }
  Error FetchHypothesis(uint32_t, const TagEntry**, uint32_t*) override { return err_GenerateErrorArg("index"); }
  Error ReturnHypothesis(const TagEntry*) override { return kOk; }
  const int32_t* BorrowSingleWordGarbage() override { return nullptr; }
  // One hypothesis whose only word is a terminal with a state sequence,
  // ending at endFrame: a speaker-adaptation candidate.
  void AddAdaptableHypothesis(uint32_t confidence, uint32_t endFrame);
  NBestWord word{};
  uint16_t states[2] = {1, 2};
};

// The object behind every fake transform: results trace transforms by name.
class NamedObject : public Object {
 public:
  explicit NamedObject(std::string name) : name(std::move(name)) {}
  std::string name;
};

class FakeTransform : public NamedObject, public INBestTransform {
 public:
  explicit FakeTransform(std::string name) : NamedObject(std::move(name)) {}
  Object* CastToObject() override { return this; }
  Error Apply(OOCAllocator&, NBestHypothesis* hyp, NBestHypothesis** out) override {
    *out = hyp;
    return kOk;
  }
};

// A decoder whose answers follow a script; made by FakeDynProgFactory on
// the allocator that deletes it. It holds one reference on its context.
class ScriptedDecoder : public Object, public IDynProg {
 public:
  ScriptedDecoder(IContext* ctx, std::string name, CallTrace* trace);
  ~ScriptedDecoder() override;
  Error Process() override;
  Error InitNewUtterance(uint32_t startFrame) override;
  IContext* BorrowContext() override { return m_ctx; }
  bool IsInTrailingSilence() override;
  Error EndUtterance() override;
  Error CleanUp() override;
  Object* CastToObject() override { return this; }

  std::string name;
  CallTrace* trace;
  // Number of Process calls after which the decoder reports trailing silence.
  uint32_t silentAfter = UINT32_MAX;
  uint32_t processed = 0;
  Error processError = kOk;

 private:
  IContext* m_ctx;
};

// A builder of results or second-pass contexts.
class FakeBuilder : public Object, public IDynProgBuilder {
 public:
  FakeBuilder(OOCAllocator* mem, std::string name, CallTrace* trace, FakeResult::Kind kind, IContext* built)
      : m_mem(mem), name(std::move(name)), trace(trace), kind(kind), built(built) {}
  ~FakeBuilder() override;
  Error Build(IDynProg* decoder, uint32_t argument) override;
  IResult* BorrowResult() override { return hooked != nullptr ? hooked : static_cast<IResult*>(result); }
  IContext* BorrowContext() override { return built; }
  Object* CastToObject() override { return this; }

  OOCAllocator* m_mem;
  std::string name;
  CallTrace* trace;
  FakeResult::Kind kind;
  IContext* built;  // a second-pass context, or null for a result builder
  FakeResult* result = nullptr;
  uint32_t adaptableEndFrame = 0;
  // When set, Build makes the result through the hook instead (a real
  // result object); the builder keeps the reference it hands out.
  std::function<Error(IDynProg* decoder, IResult** out)> resultHook;
  IResult* hooked = nullptr;
};

// A decoder factory over the doubles. Decoders are named after their
// context's configuration name; a second-pass builder exists for the
// kinds in secondPassKinds and builds builtContext (null: no context).
class FakeDynProgFactory : public IDynProgFactory {
 public:
  FakeDynProgFactory(OOCAllocator* mem, CallTrace* trace) : m_mem(mem), trace(trace) {}
  OOCAllocator* m_mem;
  CallTrace* trace;
  std::set<uint32_t> secondPassKinds;
  IContext* builtContext = nullptr;
  bool extraTransform = false;
  FakeResult::Kind resultKind = FakeResult::kNBest;  // tag results when the tag kind is asked for
  bool noResultBuilder = false;  // no builder for any kind, as for a kind the decoder cannot give
  uint32_t adaptableEndFrame = 0;  // non-zero: N-best results carry an adaptation candidate
  IContext* adaptationContext = nullptr;
  bool realAdaptationBuilder = false;  // hand out the library's adaptation context builder
  // Given to every result builder made (see FakeBuilder::resultHook).
  std::function<Error(IDynProg* decoder, IResult** out)> resultHook;
  ScriptedDecoder* lastDecoder = nullptr;
  Error createError = kOk;

  Error CreateDynProg(fastallo*, IContext* context, IAudioType*, const DistCalcFunc*, ElementArray*,
                      IDynProg** out) override;
  Error CreateSecondPassContextBuilder(uint32_t dpId, IConfig*, IDynProgBuilder** out) override;
  Error CreateResultBuilder(uint32_t dpId, uint32_t resultType, IDynProgBuilder** out) override;
  Error CreateEmptyResultBuilder(uint32_t dpId, IDynProgBuilder** out) override;
  Error CreateNBestResultExtraTransform(IContext* context, INBestTransform** out) override;
  Error CreateAdaptationContextBuilder(IAdaptationContextBuilder** out) override;
  Error CreateFirstPassContext(IAcMod*, BinBlockStreamReader*, IContext** out, bool*) override;
  Error CreateFirstPassContextWithStringPool(IAcMod*, BinBlockStreamReader*, const VX_STRINGPOOL_INTERFACE*, void*,
                                             IContext** out, bool*) override;
  Error CreateUswContext(IAcMod*, IContext** out) override;
  OOCAllocator* BorrowAllocator() override { return m_mem; }
  Error CreateEmptyListContext(IAcMod*, uint32_t, const uint32_t*, IContext** out) override;
};

// A distance calculator whose frames are ready unless listed in notReady;
// entry points, parameters and mementos are traced.
class FakeDistCalc : public IDistCalc {
 public:
  explicit FakeDistCalc(CallTrace* trace) : trace(trace) {}
  CallTrace* trace;
  std::set<uint32_t> notReady;
  std::map<uint32_t, uint32_t> params;
  int16_t cache[4] = {};
  uint32_t mementoSize = 16;
  uint32_t inits = 0, uninits = 0;
  // A TestRecognizer over this calculator keeps the recognizer's own time
  // transform instead of the fake one.
  bool realTimeTransform = false;

  Error FillInDistCalcFunc(DistCalcFunc* record, void** object) override;
  Error Stop() override;
  Error Start() override;
  Error UseScoreCacheSecondPass(uint32_t on) override;
  Error SetAcMod(IAcMod*) override;
  Error SetParam(uint32_t id, uint32_t value) override;
  Error GetParam(uint32_t id, uint32_t* value) override;
  Error EnableSpeakerAdaptation(uint32_t on) override;
  Error EnableSilenceAdaptation(uint32_t on) override;
  Error GetStateMementoSize(uint32_t* size) override;
  Error RemoveAcMod() override;
  Error FillInStateMemento(void* buffer) override;
  Error SetStateMemento(const void* buffer) override;
};

// A speaker profile that traces its updates ("profile:update 1" or 0).
class FakeSpeakerProfile : public ISpeakerProfile {
 public:
  void Reset() override {}
  Error Update(ITagResult* result, const SpeakerFrames* frames, uint32_t test) override;
  const uint32_t* BorrowScalingFactors() override { return nullptr; }
  uint32_t GetAccumulatedAdaptationTime() override { return 0; }
  Error Archive(const StreamOut&, uint32_t) override { return kOk; }
  CallTrace* trace = nullptr;
  uint32_t framesSeen = 0;  // the frame count of the last update
};

// An acoustic model that lends a front-end configuration (the default one
// unless given), makes copies of it, has a tracing speaker profile and is
// told apart by its address.
class FakeAcMod : public StubAcMod {
 public:
  explicit FakeAcMod(OOCAllocator& mem);
  ~FakeAcMod() override;
  IFxConfig* BorrowIFxConfig() override;
  Error CreateFxConfig(OrvexObject** out) override;
  ISpeakerProfile* BorrowSpeakerProfile() override { return hasProfile ? &profile : nullptr; }
  // The states of any unit sequence in context (none: no states).
  Error FillOutStateTransContext(const uint16_t*, const uint16_t*, uint16_t, uint16_t, uint8_t, uint16_t capacity,
                                 uint16_t* out, uint16_t* count, uint16_t*) override {
    *count = static_cast<uint16_t>(contextStates.size());
    for (size_t i = 0; out != nullptr && i < contextStates.size() && i < capacity; ++i) out[i] = contextStates[i];
    return kOk;
  }
  std::vector<uint16_t> contextStates;
  OOCAllocator& mem;
  bool hasProfile = true;
  FxConfig* config = nullptr;
  FakeSpeakerProfile profile;
};

class FakeTimeTransform : public NamedObject, public INBestTimeTransform {
 public:
  FakeTimeTransform() : NamedObject("time") {}
  Object* CastToObject() override { return this; }
  Error Apply(OOCAllocator&, NBestHypothesis* hyp, NBestHypothesis** out) override {
    *out = hyp;
    return kOk;
  }
  void SetLeadingSilence(uint32_t frames) override { leadingSilence = frames; }
  void IncrementLeadingSilence(uint32_t frames) override { leadingSilence += frames; }
  uint32_t leadingSilence = 0;
};

// Builds the adaptation context it was given (one reference for the caller).
class FakeAdaptationBuilder : public Object, public IAdaptationContextBuilder {
 public:
  FakeAdaptationBuilder(IContext* context, CallTrace* trace) : context(context), trace(trace) {}
  Error Build(IAcMod*, const NBestHypothesis* hypothesis, IContext** out) override;
  Object* CastToObject() override { return this; }
  IContext* context;
  CallTrace* trace;
};

// A task factory whose extra-event decoder is a scripted decoder named
// "extra" and whose speaker-profile updates are traced.
class TestTaskFactory : public TaskFactory {
 public:
  using TaskFactory::TaskFactory;
  CallTrace* trace = nullptr;

 protected:
  Error CreateExtraEventDp(IAcMod* acmod, IDynProg** out) override;
};

// A recognizer whose hooks reach the doubles: the fake distance calculator
// and time transform (the recognizer's own ones when dist is null), an
// extra-event score of 42.
class TestRecognizer : public Recognizer {
 public:
  TestRecognizer(OOCAllocator* mem, OOCAllocator* own, IDynProgFactory* factory, FakeDistCalc* dist,
                 CallTrace* trace)
      : Recognizer(mem, own, factory), dist(dist), trace(trace) {}
  static Error Create(OOCAllocator& mem, IDynProgFactory* factory, FakeDistCalc* dist, CallTrace* trace,
                      TestRecognizer** out);
  FakeDistCalc* dist;
  CallTrace* trace;
  FakeTimeTransform time;
  Error distCalcError = kOk;

 protected:
  Error MakeDistCalc(IDistCalc** out) override;
  Error MakeTimeTransform(IAudioType*, INBestTimeTransform** out) override;
  Error ExtraEventScore(IDynProg*, int32_t* score) override;
  Error MakeTaskFactory(TaskFactory** out) override;
};

}  // namespace orvex

#endif
