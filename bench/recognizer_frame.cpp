// Cost per frame of the recognizer's Acquisit for 1 to 8 first passes whose
// decoders do nothing: storing the frame, broadcasting the trailing silence,
// one scheduling step (every pass prepares the frame's costs and runs its
// decoder) and the timer. Each run also reports the heap allocations per
// frame after the first utterance, which must be 0.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <deque>

#include "acmod/idist_calc.h"
#include "interfaces/iacmod.h"
#include "interfaces/icontext.h"
#include "interfaces/idynprog_factory.h"
#include "interfaces/iresult.h"
#include "recognizer/dp_tasks.h"
#include "recognizer/recognition_controller.h"
#include "recognizer/recognizer.h"
#include "frontend/fx_config.h"
#include "decoder/idynprog.h"
#include "platform/param/config.h"
#include "tests/support/stub_acmod.h"

using namespace orvex;

namespace {

// Counts heap requests, not bytes. The object arrives as the untyped inst pointer, so the
// allocator must be built with the address of a CountingHeap. Malloc, Calloc and Realloc each add
// one, even when the request fails; Free adds nothing, so a block freed and taken again within one
// frame still shows as a request.
struct CountingHeap {
  uint64_t allocations = 0;
  static void* Malloc(void* inst, size_t size) {
    ++static_cast<CountingHeap*>(inst)->allocations;
    return std::malloc(size);
  }
  static void* Calloc(void* inst, size_t count, size_t size) {
    ++static_cast<CountingHeap*>(inst)->allocations;
    return std::calloc(count, size);
  }
  static void* Realloc(void* inst, void* p, size_t size) {
    ++static_cast<CountingHeap*>(inst)->allocations;
    return std::realloc(p, size);
  }
  static void Free(void*, void* p) { std::free(p); }
};
// The entries are positional: malloc, calloc, realloc, free. The table holds no state, since the
// counter travels separately as the allocator's instance pointer.
const VX_HEAP_INTERFACE kHeap = {CountingHeap::Malloc, CountingHeap::Calloc, CountingHeap::Realloc,
                                 CountingHeap::Free};

// A context with only the trailing-silence limit (none).
class NoopConfig : public IConfig {
 public:
  // Answers 0 for whatever id is asked, including ids that HasParam denies.
  Error GetParam(uint32_t, uint32_t* v) override {
    *v = 0;
    return kOk;
  }
  Error SetParam(uint32_t, uint32_t) override { return kOk; }
  bool HasParam(uint32_t id) override { return id == VX_CTXPARAM_TS_FX; }
  bool IsParamValueValid(uint32_t, uint32_t) override { return true; }
  // Like the other fetching stubs here, this reports success without writing its outputs, so a
  // caller sees whatever values it put there beforehand.
  Error FetchSupportedParams(uint32_t**, uint32_t*) override { return kOk; }
  Error ReturnSupportedParams(uint32_t*) override { return kOk; }
  Error ResetParamToFactorySetting(uint32_t) override { return kOk; }
  Error ResetAllParamsToFactorySetting() override { return kOk; }
  bool IsComputedParam(uint32_t) override { return false; }
  Error UpdateComputedParam(uint32_t) override { return kOk; }
  Error UpdateAllComputedParams() override { return kOk; }
  Error FetchAllComputableParams(uint32_t**, uint32_t*) override { return kOk; }
  Error ReturnAllComputableParams(uint32_t*) override { return kOk; }
  Error InitConfig() override { return kOk; }
  Error GetFactorySetting(uint32_t, uint32_t*) override { return kOk; }
};

// Stands in for a loaded grammar without owning anything. The reference counts are constants, so a
// release never destroys the object; its lifetime is that of the deque in BM_RecognizerFrame.
class NoopContext : public IContext {
 public:
  uint32_t GetDpId() override { return VX_DPID_FST; }
  void* GetDpInterface() override { return nullptr; }
  IAcMod* BorrowIAcMod() override { return acmod; }
  IContext* BorrowSourceIContext() override { return nullptr; }
  const void* BorrowTranslationMap() override { return nullptr; }
  uint32_t SetSourceIContext(IContext*) override { return 0; }
  IResultSource* CastToIResultSource() override { return nullptr; }
  OrvexObject* CastToIOrvexObject() override { return nullptr; }
  uint32_t DecRef() override { return 1; }
  uint32_t IncRef() override { return 1; }
  IConfig* CastToIConfig() override { return &config; }
  IFactorySettings* CastToIFactorySettings() override { return nullptr; }
  OOCAllocator* BorrowAllocator() override { return nullptr; }
  Error NotifyLoaded(IRecognizer*) override { return kOk; }
  Error NotifyUnloaded(IRecognizer*) override { return kOk; }
  bool IsLoaded() override { return false; }
  bool HasStrings() override { return false; }
  bool HasUserIDTable() override { return false; }
  bool HasUserIDs() override { return false; }
  bool IsBackwardContext() override { return false; }
  Error FetchString(uint32_t, const char**) override { return kOk; }
  Error ReturnString(const char*) override { return kOk; }
  Error GetUserID(uint32_t, uint32_t*, uint32_t*) override { return kOk; }
  ParamDB* BorrowParamDB() override { return nullptr; }
  NoopConfig config;
  // Borrowed, and null until the benchmark sets it. It has to be set before the context is added,
  // so that BorrowIAcMod has a model to give.
  IAcMod* acmod = nullptr;
};

// A decoder whose step is one counter increment, which leaves the recognizer's own work as the
// measured cost. The context is only borrowed, and is null for the decoder that NoopTaskFactory
// makes.
class NoopDecoder : public Object, public IDynProg {
 public:
  explicit NoopDecoder(IContext* ctx) : m_ctx(ctx) {}
  Error Process() override {
    // DoNotOptimize keeps the increment from being removed, so each call has a small but real
    // effect.
    benchmark::DoNotOptimize(++processed);
    return kOk;
  }
  Error InitNewUtterance(uint32_t) override { return kOk; }
  IContext* BorrowContext() override { return m_ctx; }
  bool IsInTrailingSilence() override { return false; }
  Error EndUtterance() override { return kOk; }
  Error CleanUp() override { return kOk; }
  Object* CastToObject() override { return this; }
  uint64_t processed = 0;

 private:
  IContext* m_ctx;
};

class NoopFactory : public IDynProgFactory {
 public:
  explicit NoopFactory(OOCAllocator* mem) : m_mem(mem) {}
  // Only first-pass decoders can be made here; the other creators that return an Error refuse. The
  // decoder is taken from m_mem, which is the counting allocator, and *out is written only once
  // creation has succeeded.
  Error CreateDynProg(fastallo*, IContext* c, IAudioType*, const DistCalcFunc*, ElementArray*,
                      IDynProg** out) override {
    NoopDecoder* d = nullptr;
    VX_TRY(OOC_NewObject(*m_mem, &d, c));
    *out = d;
    return kOk;
  }
  Error CreateSecondPassContextBuilder(uint32_t, IConfig*, IDynProgBuilder** out) override { return No(out); }
  Error CreateResultBuilder(uint32_t, uint32_t, IDynProgBuilder** out) override { return No(out); }
  Error CreateEmptyResultBuilder(uint32_t, IDynProgBuilder** out) override { return No(out); }
  Error CreateNBestResultExtraTransform(IContext*, INBestTransform** out) override { return No(out); }
  Error CreateAdaptationContextBuilder(IAdaptationContextBuilder** out) override { return No(out); }
  Error CreateFirstPassContext(IAcMod*, BinBlockStreamReader*, IContext** out, bool*) override { return No(out); }
  Error CreateFirstPassContextWithStringPool(IAcMod*, BinBlockStreamReader*, const VX_STRINGPOOL_INTERFACE*, void*,
                                             IContext** out, bool*) override {
    return No(out);
  }
  Error CreateUswContext(IAcMod*, IContext** out) override { return No(out); }
  OOCAllocator* BorrowAllocator() override { return m_mem; }
  Error CreateEmptyListContext(IAcMod*, uint32_t, const uint32_t*, IContext** out) override { return No(out); }

 private:
  // Shared refusal for the unsupported creators. T is deduced from the out pointer, so one body
  // serves every interface type, and the output is nulled so that a caller never holds a stale
  // pointer next to the error.
  template <class T>
  static Error No(T** out) {
    *out = nullptr;
    return err_GenerateErrorNotSupported("bench");
  }
  OOCAllocator* m_mem;
};

// Every frame is ready at once; the costs are left as they are.
class NoopDistCalc : public IDistCalc {
 public:
  // Setting ready to 1 on every call means that no pass has to wait for a frame's costs.
  static Error Init(void*, int16_t*, const uint8_t*, uint32_t, int32_t, uint32_t, uint32_t, uint32_t* ready) {
    *ready = 1;
    return kOk;
  }
  static Error UnInit(void*) { return kOk; }
  // The cast holds because FillInDistCalcFunc stores this very object as distObject.
  static int16_t* Cache(void* obj) { return static_cast<NoopDistCalc*>(obj)->cache; }
  Error FillInDistCalcFunc(DistCalcFunc* r, void**) override {
    *r = DistCalcFunc{};
    r->distObject = this;
    r->InitCalculateDistances = r->InitCalculateDistancesSecondPass = Init;
    r->UnInitCalculateDistances = UnInit;
    r->GetpCachedDistances = Cache;
    return kOk;
  }
  Error Stop() override { return kOk; }
  Error Start() override { return kOk; }
  Error UseScoreCacheSecondPass(uint32_t) override { return kOk; }
  Error SetAcMod(IAcMod*) override { return kOk; }
  Error SetParam(uint32_t, uint32_t) override { return kOk; }
  Error GetParam(uint32_t, uint32_t*) override { return kOk; }
  Error EnableSpeakerAdaptation(uint32_t) override { return kOk; }
  Error EnableSilenceAdaptation(uint32_t) override { return kOk; }
  Error GetStateMementoSize(uint32_t*) override { return kOk; }
  Error RemoveAcMod() override { return kOk; }
  Error FillInStateMemento(void*) override { return kOk; }
  Error SetStateMemento(const void*) override { return kOk; }
  int16_t cache[4] = {};
};

// The default front-end configuration's features: 383 bytes and the closing byte.
constexpr uint32_t kFeatureBytes = 383;
// 383 + 1 = 384 bytes: the features take indices 0 to 382, and the closing byte sits at index
// kFeatureBytes.
constexpr uint32_t kFrameBytes = kFeatureBytes + 1;
// Serves both as the length of an utterance and as the number of warm-up frames left out of the
// allocation count, so the warm-up is exactly the first utterance.
constexpr uint32_t kUtteranceFrames = 2000;

// The silence mean is given the same length as the frame's features, 383. The configuration is
// borrowed: the benchmark creates it and drops its reference at the end.
class NoopAcMod : public StubAcMod {
 public:
  NoopAcMod() { lang.silenceMeanLength = kFeatureBytes; }
  IFxConfig* BorrowIFxConfig() override { return config; }
  FxConfig* config = nullptr;
};

// Replaces the decoder of the extra-event pass with an idle one too, so that pass adds scheduling
// cost but no decoding.
class NoopTaskFactory : public TaskFactory {
 public:
  using TaskFactory::TaskFactory;

 protected:
  Error CreateExtraEventDp(IAcMod*, IDynProg** out) override {
    NoopDecoder* d = nullptr;
    VX_TRY(OOC_NewObject(*DecoderFactory()->BorrowAllocator(), &d, nullptr));
    *out = d;
    return kOk;
  }
};

class BenchRecognizer : public Recognizer {
 public:
  BenchRecognizer(OOCAllocator* mem, OOCAllocator* own, IDynProgFactory* factory) : Recognizer(mem, own, factory) {}
  NoopDistCalc dist;

 protected:
  // Hands out the member itself, not a heap object, so the distance calculator lives exactly as
  // long as the recognizer.
  Error MakeDistCalc(IDistCalc** out) override {
    *out = &dist;
    return kOk;
  }
  Error MakeTaskFactory(TaskFactory** out) override {
    NoopTaskFactory* f = nullptr;
    // The base class's factory, frame store, small-block pool and timer are read at this point, so
    // they must already be set up when the recognizer asks for its task factory.
    VX_TRY(OOC_CreateObject(*m_pAlloc, &f, [](NoopTaskFactory* t) { return t->Init(); }, m_pFactory, m_pFrames,
                            Passes().distCalc, m_pSmallBlocks, nullptr, m_pTimer));
    *out = f;
    return kOk;
  }
};

// Frames through Acquisit: storing, the trailing-silence broadcast, one step
// of the extra-event pass and of n first passes, and the timer's marks.
void BM_RecognizerFrame(benchmark::State& state) {
  // Declared first and therefore destroyed last: the allocator, and everything taken through it,
  // points back to this counter.
  CountingHeap counting;
  OOCAllocator a(&kHeap, &counting);
  const uint32_t n = static_cast<uint32_t>(state.range(0));
  NoopFactory factory(&a);
  NoopAcMod acmod;
  std::deque<NoopContext> contexts(n);
  BenchRecognizer* rec = nullptr;
  AudioType* features = nullptr;
  // Describes the frames fed below. A shift of 192 samples at 16000 Hz is 12 ms, and the two
  // component lengths, 383 and 1, add up to kFrameBytes.
  AudioTypeState st{};
  st.sampleFreq = 16000;
  st.frameShift = 192;
  st.components[0] = AudioFrameComponent{kKindLdaFeaturesV2, 1, kFeatureBytes, 0};
  st.components[1] = AudioFrameComponent{kKindClosingTrailSil, 1, 1, 0};
  st.signature = kSigNative;
  st.nbrChannels = 1;
  // An Error of zero is success, so each negated call reads as "succeeded", and the chain stops at
  // the first failure. The recognizer is connected before any context is added.
  bool ok = !FxConfig::CreateEmpty(a, a, &acmod.config) &&
            !OOC_CreateObject(a, &rec, [](BenchRecognizer* r) { return r->Init(); }, &a, &a, &factory) &&
            !AudioType::Create(a, a, &features) && !features->SetTypeFromState(&st) && !rec->NotifyConnect();
  for (uint32_t i = 0; ok && i < n; ++i) {
    contexts[i].acmod = &acmod;
    ok = !rec->AddContext(&contexts[i]);
  }
  // Start comes last, once all contexts and the audio type are in place.
  ok = ok && !rec->SetAudioType(features) && !rec->Start();
  if (!ok) {
    state.SkipWithError("setup failed");
    return;
  }
  uint8_t frame[kFrameBytes] = {};
  uint64_t framesRun = 0;
  uint64_t allocations = 0;
  uint32_t inUtterance = 0;
  for (auto _ : state) {
    // Restarting after 2000 frames bounds the utterance however many iterations the library
    // chooses. The restart is kept out of the timing.
    if (inUtterance == kUtteranceFrames) {
      state.PauseTiming();
      (void)rec->Break();
      (void)rec->Start();
      inUtterance = 0;
      state.ResumeTiming();
    }
    // Sampled after a possible restart, so requests made by Break and Start are not charged to the
    // frame.
    uint64_t before = counting.allocations;
    // Speech, then 100 ms of silence every other frame: the broadcast runs.
    frame[kFeatureBytes] = static_cast<uint8_t>(framesRun & 1 ? 2 : 0x80);
    uint32_t finish = 0;
    uint32_t pending = 0;
    ChainEventRecord ev{};
    if (rec->Acquisit(frame, kFrameBytes, &finish, &ev, &pending)) {
      state.SkipWithError("frame failed");
      break;
    }
    // The first utterance grows the frame array and fills the message pools.
    if (framesRun >= kUtteranceFrames) allocations += counting.allocations - before;
    // Incremented after the test above, so frames 0 to 1999 are excluded and frame 2000, the first
    // of the second utterance, is the first one counted.
    ++framesRun;
    ++inUtterance;
  }
  // Divides by the counted frames only: a run of 5000 frames divides by 3000. A run of 2000 frames
  // or fewer reports 0 because nothing was counted, not because no requests were seen.
  state.counters["allocs/frame"] = benchmark::Counter(
      framesRun > kUtteranceFrames ? static_cast<double>(allocations) / static_cast<double>(framesRun - kUtteranceFrames)
                                   : 0.0);
  // Uses the frames that completed, not the iteration count, so a run cut short by a failing frame
  // does not claim the rest.
  state.SetItemsProcessed(static_cast<int64_t>(framesRun));
  (void)rec->Break();
  // The contexts are taken out while the recognizer still exists, because it was given their
  // addresses and they die with this function's locals.
  for (uint32_t i = 0; i < n; ++i) (void)rec->RemoveContext(&contexts[i]);
  (void)rec->NotifyDisconnect();
  (void)OOC_PlacementDeleteObject(a, rec);
  // The benchmark's own references to the audio type and the configuration go last, after the
  // recognizer that used them has been deleted.
  features->DecRefCount();
  acmod.config->DecRefCount();
}

// Runs n = 1, 2, ... 8. The extra-event pass is present at every n, so the growth from one n to
// the next shows the cost of one more first pass.
BENCHMARK(BM_RecognizerFrame)->DenseRange(1, 8);

}  // namespace

BENCHMARK_MAIN();
