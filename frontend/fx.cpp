/*
 * Turns audio from a producer into feature frames for a consumer by steering an architecture of
 * signal blocks. Parameter values live in a database and reach the blocks as control messages, at
 * once if the architecture exists and otherwise when it is built. Configure builds or reuses it
 * for the sample rate, loads the model data, and works out the output streams and the blocks to
 * run. An output type is published once the input type fits the configuration. A state variable
 * guards the order of calls: Start needs both neighbours and a configuration, and Break ends the
 * utterance.
 */
#include "frontend/fx.h"

#include <cstdio>
#include <cstring>

#include "frontend/backend/cms.h"
#include "frontend/backend/combiner.h"
#include "frontend/backend/lda_fmmi.h"
#include "frontend/backend/stackers.h"
#include "frontend/backend/warp_selector.h"
#include "frontend/blocks/fx_blocks.h"
#include "platform/logger.h"

namespace orvex {

// The index is the block number, which the stream table and the run list use as well, so entries
// cannot be reordered on their own. Numbers begin at 1, hence the null entry.
const FxBlockConstructFn kFxBlockConstructors[kFxBlockCount + 1] = {
    nullptr,
    ConstructFilterFix,         // 1
    ConstructWindowFix,         // 2
    ConstructFFTModFix,         // 3
    ConstructMelFix,            // 4 selected warp class
    ConstructMelFix,            // 5 neutral
    ConstructMelFix,            // 6 male
    ConstructMelFix,            // 7 female
    ConstructMelFix,            // 8 child
    ConstructSpecSubFix,        // 9
    ConstructSpecSubFix,        // 10
    ConstructSpecSubFix,        // 11
    ConstructSpecSubFix,        // 12
    ConstructSpecSubFix,        // 13
    ConstructVadFix,            // 14
    ConstructMedianFix,         // 15
    ConstructTriggerLRFix,      // 16
    ConstructDCTLiftFix,        // 17
    ConstructDCTLiftFix,        // 18
    ConstructDCTLiftFix,        // 19
    ConstructDCTLiftFix,        // 20
    ConstructDCTLiftFix,        // 21
    ConstructWarpSelector,      // 22
    ConstructCombinerFix,       // 23
    ConstructCMSFix,            // 24
    ConstructLDAFix,            // 25
    ConstructFMMIFix,           // 26
    ConstructLR2SilFix,         // 27
    ConstructFastDecimateBy2,   // 28
    ConstructToneNCCF,          // 29
    ConstructToneDP,            // 30
    ConstructStacker,           // 31
};

namespace {

// Room for the block numbers 1 to 31 and the 0 that ends the list.
constexpr uint32_t kRunListBytes = 32;
constexpr uint32_t kMaxOutputStreams = 10;
constexpr uint32_t kStateSignature = 0x04030201u;

bool Check_TSilence(uint32_t v) { return v == 0 || (v >= 100 && v <= 10000); }
bool Check_Sensitivity(uint32_t v) { return v <= 100; }
// The database stores unsigned values, so the negative range is checked after a cast back to
// signed.
bool Check_AbsoluteThresold(uint32_t v) {
  const int32_t s = static_cast<int32_t>(v);
  return s >= -7200 && s <= 1800;
}
bool Check_MinSpeech(uint32_t v) { return v >= 10 && v <= 400; }
bool Check_AGC(uint32_t v) { return v <= 65535; }
// 0 means no timeout: Start turns it into a frame count that is never reached in practice.
bool Check_LSilenceTimeout(uint32_t v) { return v == 0 || (v >= 100 && v <= 10000); }
bool Check_SpeechTimeout(uint32_t v) { return v == 0 || (v >= 100 && v <= 30000); }
// 0 leaves the warp class open; the other values name one class each, as in WarpBit.
bool Check_WarpFactor(uint32_t v) { return v == 0 || v == 1 || v == 2 || v == 4 || v == 8; }
bool Check_Adaptation(uint32_t v) { return v <= 1; }
bool Check_SelectOutputFeatures(uint32_t v) { return v < 0x4000; }

// The callback signature carries no number of its own, so each instance supplies its Id and passes
// the call on to the owning object.
template <uint32_t Id>
uint32_t Callback(void* owner, TosArchitecture*, uint32_t sender, uint32_t, TosArg arg1, TosArg arg2) {
  return static_cast<FeatureExtractorCore*>(owner)->HostCallback(Id, sender, arg1, arg2);
}

const FxCallbackFn kCallbacks[kFxCallbackCount] = {Callback<1>, Callback<2>, Callback<3>, Callback<4>, Callback<5>,
                                                   Callback<6>, Callback<7>, Callback<8>, Callback<9>};

// Bits of SelectOutputFeatures and the stream each one selects.
struct BitMap {
  uint32_t from;
  uint16_t to;
};
// The two numberings part from the third bit on, so a parameter value must never be used as a
// stream mask. For example 0x22 selects streams 0x2 and 0x10, and 0x4 selects 0x8000.
constexpr BitMap kSelectMap[] = {
    {0x1, 0x1},     {0x2, 0x2},     {0x4, 0x8000},  {0x8, 0x4},     {0x10, 0x8},
    {0x20, 0x10},   {0x40, 0x20},   {0x80, 0x40},   {0x100, 0x80},  {0x200, 0x100},
    {0x400, 0x200}, {0x800, 0x400}, {0x1000, 0x800}, {0x2000, 0x4000},
};

// The blocks each stream needs beyond the ones that always run.
struct StreamBlocks {
  uint16_t bit;
  // The longest list has eight blocks, which leaves one place for the terminating 0.
  uint8_t blocks[9];  // 0-terminated
};
// The first five rows build on each other, each one adding a block to the chain before it. Streams
// 0x400 and 0x800 have no row because they need nothing beyond the blocks that always run.
constexpr StreamBlocks kStreamBlocks[] = {
    {0x20, {4, 9, 17, 22}},
    {0x10, {4, 9, 17, 22, 23}},
    {0x4, {4, 9, 17, 22, 23, 24}},
    {0x2, {4, 9, 17, 22, 23, 24, 25}},
    {0x8000, {4, 9, 17, 22, 23, 24, 25, 26}},
    {0x40, {5, 10, 18}},
    {0x80, {6, 11, 19}},
    {0x100, {7, 12, 20}},
    {0x200, {8, 13, 21}},
    {0x1, {28, 29, 30}},
    {0x8, {27}},
    {0x4000, {22}},
};
constexpr uint8_t kAlwaysRun[] = {1, 2, 3, 14, 15, 16, 31};

uint16_t WarpBit(uint32_t warp) {
  switch (warp) {
    case 1: return 0x40;
    case 2: return 0x80;
    case 4: return 0x100;
    case 8: return 0x200;
    default: return 0;
  }
}

// The DCT streams of the warp classes a VTLN record can select.
uint16_t FeaturesAllDCTGender(const VtlnInfo* vtln) {
  // Without a usable record only the stream of warp class 1 is offered.
  if (vtln == nullptr || vtln->warpMask == 0) return 0x40;
  uint16_t mask = WarpBit(vtln->warpMask);
  // The count comes from the model data, so it is capped at the size of the key array before the
  // loop. Keys that name no known class add nothing to the mask.
  const uint16_t groups = vtln->groupCount < kVtlnMaxGroups ? vtln->groupCount : kVtlnMaxGroups;
  for (uint16_t i = 0; i < groups; ++i) mask |= WarpBit(vtln->groupKeys[i]);
  return mask;
}

}  // namespace

// Init does the work that can fail, the allocation and the parameter registration, because a
// constructor cannot return an Error.
Error FeatureExtractorCore::Create(OOCAllocator& mem, OOCAllocator& own, FeatureExtractorCore** out,
                                   const FxBlockConstructFn* constructors) {
  return OOC_CreateObject(mem, out, [](FeatureExtractorCore* f) { return f->Init(); }, &mem, &own, constructors);
}

FeatureExtractorCore::FeatureExtractorCore(OOCAllocator* mem, OOCAllocator* own,
                                           const FxBlockConstructFn* constructors)
    : ConfigOrvexObject(mem, own), m_alloc(own), m_inType(own), m_outType(own) {
  m_host.constructors = constructors;
  m_host.callbacks = kCallbacks;
  m_host.callbackOwner = this;
}

// Registers each parameter with its default and its check. No architecture exists yet, so nothing
// is sent to blocks here.
Error FeatureExtractorCore::Init() {
  VX_TRY(m_alloc->MallocArray(kRunListBytes, &m_runList));
  std::memset(m_runList, 0, kRunListBytes);
  ParamDB& db = BorrowParamDB();
  using namespace fxparam;
  VX_TRY(db.AddPublicParam(kSpeechDetection, 0, ParameterCheck_Boolean));
  VX_TRY(db.AddPublicParam(kTSilence, 0, Check_TSilence));
  VX_TRY(db.AddPublicParam(kSensitivity, 50, Check_Sensitivity));
  VX_TRY(db.AddPublicParam(kAbsoluteThresold, static_cast<uint32_t>(-6000), Check_AbsoluteThresold));
  VX_TRY(db.AddPublicParam(kMinSpeech, 60, Check_MinSpeech));
  VX_TRY(db.AddPublicParam(kVadOption, 1, ParameterCheck_Boolean));
  VX_TRY(db.AddPublicParam(kAGC, 0, Check_AGC));
  // Parameters added by reference are tied to a member that Start reads directly, so ApplyParam
  // has no message for them.
  VX_TRY(db.AddPublicParamRef(kLSilenceTimeout, 0, Check_LSilenceTimeout, &m_lsilTimeoutMs));
  VX_TRY(db.AddPublicParamRef(kSpeechTimeout, 0, Check_SpeechTimeout, &m_speechTimeoutMs));
  VX_TRY(db.AddPublicParam(kWarpFactor, 0, Check_WarpFactor));
  VX_TRY(db.AddPublicParamRef(kTimeMarkInterval, 0, ParameterCheck_NonNegative, &m_timeMarkMs));
  VX_TRY(db.AddPublicParam(kCmsOption, 1, ParameterCheck_Boolean));
  VX_TRY(db.AddPublicParam(kAdaptation, 1, Check_Adaptation));
  VX_TRY(db.AddPrivateParam(kBufferPCM, 0, ParameterCheck_Boolean));
  VX_TRY(db.AddPrivateParam(kIgnoreConsumerEnd, 0, ParameterCheck_Boolean));
  VX_TRY(db.AddPrivateParam(kSelectOutputFeatures, 0, Check_SelectOutputFeatures));
  VX_TRY(db.AddPrivateParam(kSpsOption1, 0, ParameterCheck_Boolean));
  VX_TRY(db.AddPrivateParam(kSpsOption0, 0, ParameterCheck_NonNegative));
  VX_TRY(db.AddPrivateParam(kSpsOption2, 1, ParameterCheck_Boolean));
  return db.AddPrivateParam(kKeepSpeechTimeoutPhase, 0, ParameterCheck_Boolean);
}

// Deactivate comes first because it sends the unload message, which needs a live architecture, and
// hands the borrowed model data back to its configuration.
FeatureExtractorCore::~FeatureExtractorCore() {
  (void)Deactivate();
  (void)DestructTOS();
  m_alloc->Free(m_runList);
}

// Each cast picks the matching base subobject. With several bases their addresses can differ, so
// storing plain this would give callers a wrong pointer.
Error FeatureExtractorCore::QueryInterface(uint32_t iid, void** out) {
  switch (iid) {
    case VX_IID_IFEATUREEXTRACTOR: *out = static_cast<IFeatureExtractor*>(this); return kOk;
    case VX_IID_ICONSUMER: *out = static_cast<IConsumer*>(this); return kOk;
    case VX_IID_IPRODUCER: *out = static_cast<IProducer*>(this); return kOk;
    case VX_IID_IENVADAPT: *out = static_cast<IEnvAdapt*>(this); return kOk;
    case VX_IID_ISTATE: *out = static_cast<IState*>(this); return kOk;
    default: return ConfigOrvexObject::QueryInterface(iid, out);
  }
}

// Only an object with neither producer nor consumer attached may be destroyed.
Error FeatureExtractorCore::CanDestroy() {
  return m_state == kFxStateConstructed ? kOk : err_GenerateErrorState(m_state);
}

Error FeatureExtractorCore::_CanModifyParams() {
  return m_state == kFxStateStarted ? err_GenerateErrorState(m_state) : kOk;
}

// ---- Parameters ----

uint32_t FeatureExtractorCore::ParamOf(const ParamDB& db, uint32_t id) {
  // A failed lookup is ignored, and v starts at 0 so that it never returns an uninitialised value.
  uint32_t v = 0;
  (void)db.GetParam(id, &v);
  return v;
}

// The base class checks and stores the value first, because the message is built from the
// database. If the sending fails, the new value stays stored.
Error FeatureExtractorCore::SetParam(uint32_t id, uint32_t value) {
  VX_TRY(ConfigOrvexObject::SetParam(id, value));
  return ApplyParam(id);
}

Error FeatureExtractorCore::ResetParamToFactorySetting(uint32_t id) {
  VX_TRY(ConfigOrvexObject::ResetParamToFactorySetting(id));
  return ApplyParam(id);
}

Error FeatureExtractorCore::ResetAllParamsToFactorySetting() {
  VX_TRY(ConfigOrvexObject::ResetAllParamsToFactorySetting());
  uint32_t* ids = nullptr;
  uint32_t count = 0;
  VX_TRY(BorrowParamDB().FetchAllParams(&ids, &count));
  // The loop ends at the first error, but the id list is given back in either case.
  Error e = kOk;
  for (uint32_t i = 0; i < count && !e; ++i) e = ApplyParam(ids[i]);
  BorrowParamDB().ReturnAllParams(ids);
  return e;
}

Error FeatureExtractorCore::ApplyParam(uint32_t id) {
  // A rate of 0 means there is no architecture yet; ConstructTOS sends the stored values when it
  // builds one.
  if (m_rate == 0) return kOk;
  using namespace fxparam;
  // Several parameters share one record, so changing one of them resends its whole group.
  switch (id) {
    case kSpeechDetection:
    case kTSilence:
    case kSensitivity:
    case kAbsoluteThresold:
    case kMinSpeech: return SendTriggerParams();
    case kVadOption:
    case kAGC: return SendVadParams();
    case kSpsOption0:
    case kSpsOption1:
    case kSpsOption2: return SendSpsParams();
    case kCmsOption:
      // The warp selector's record carries CmsOption as well, so both blocks have to hear of a
      // change.
      VX_TRY(SendWarpSelectorParams());
      return SendCmsParams();
    case kWarpFactor:
      // The warp selector accepts a fixed warp only among the warp classes
      // it has streams for, and the streams it may use follow the warp
      // factor: it hears the new streams first.
      VX_TRY(SendAvailableDCT());
      VX_TRY(SendWarpSelectorParams());
      // The stream choice reads the model data, so it waits for a configuration; Configure makes
      // the choice itself.
      return Configured() ? SetStackerParams() : kOk;
    case kSelectOutputFeatures:
    case kAdaptation:
      VX_TRY(SendAvailableDCT());
      return Configured() ? SetStackerParams() : kOk;
    case kBufferPCM: return ApplyBufferPCM();
    default: return kOk;
  }
}

Error FeatureExtractorCore::SendTriggerParams() {
  const ParamDB& db = BorrowParamDB();
  using namespace fxparam;
  // Tells the trigger which kind of speech probability comes with the audio: 1, 2, or 0 for none.
  const uint32_t side = m_in.speechProb ? 1 : (m_in.speechProbV2 ? 2 : 0);
  // The fields are read by position, and the threshold follows MinSpeech here. The record lives on
  // the stack and is valid only during the call.
  uint32_t rec[6] = {ParamOf(db, kSpeechDetection), ParamOf(db, kTSilence), ParamOf(db, kSensitivity),
                     ParamOf(db, kMinSpeech),       ParamOf(db, kAbsoluteThresold), side};
  return SendControl(fxmsg::iARCHI_TRIGGER_SET_PARAM, reinterpret_cast<TosArg>(rec), 0);
}

Error FeatureExtractorCore::SendVadParams() {
  const ParamDB& db = BorrowParamDB();
  // Check_AGC limits the value to 65535, so narrowing it to 16 bits loses nothing.
  uint16_t rec[2] = {static_cast<uint16_t>(ParamOf(db, fxparam::kAGC)),
                     static_cast<uint16_t>(ParamOf(db, fxparam::kVadOption))};
  return SendControl(fxmsg::iARCHI_VAD_SET_PARAM, reinterpret_cast<TosArg>(rec), 0);
}

Error FeatureExtractorCore::SendSpsParams() {
  const ParamDB& db = BorrowParamDB();
  uint32_t rec[3] = {ParamOf(db, fxparam::kSpsOption0), ParamOf(db, fxparam::kSpsOption1),
                     ParamOf(db, fxparam::kSpsOption2)};
  return SendControl(fxmsg::iARCHI_SPS_SET_PARAM, reinterpret_cast<TosArg>(rec), 0);
}

Error FeatureExtractorCore::SendWarpSelectorParams() {
  const ParamDB& db = BorrowParamDB();
  // u32 CmsOption, then the warp factor byte.
  uint8_t rec[8] = {};
  const uint32_t cms = ParamOf(db, fxparam::kCmsOption);
  std::memcpy(rec, &cms, sizeof cms);
  // Check_WarpFactor allows at most 8, which fits the byte.
  rec[4] = static_cast<uint8_t>(ParamOf(db, fxparam::kWarpFactor));
  return SendControl(fxmsg::iARCHI_WARPSELECT_SET_PARAM, reinterpret_cast<TosArg>(rec), 0);
}

Error FeatureExtractorCore::SendCmsParams() {
  uint32_t cms = ParamOf(BorrowParamDB(), fxparam::kCmsOption);
  return SendControl(fxmsg::iARCHI_CMS_SET_PARAM, reinterpret_cast<TosArg>(&cms), 0);
}

// Gives the cepstral streams the warp selector may use. An explicit stream selection decides
// first, then the classes of a VTLN record, and otherwise the single stream 0x20.
uint16_t FeatureExtractorCore::WarpClassDctMask() const {
  const ParamDB& db = BorrowParamDB();
  const uint32_t select = ParamOf(db, fxparam::kSelectOutputFeatures);
  if (select != 0) {
    uint16_t mask = 0;
    // These selections stand for the streams 0x2, 0x8000, 0x4, 0x10 and 0x20. In the block table
    // all of them pass through the chain behind stream 0x20, so each one requires it.
    if (select & (0x2 | 0x4 | 0x8 | 0x20 | 0x40)) mask |= 0x20;
    if (select & 0x80) mask |= 0x40;
    if (select & 0x100) mask |= 0x80;
    if (select & 0x200) mask |= 0x100;
    if (select & 0x400) mask |= 0x200;
    return mask;
  }
  if (ParamOf(db, fxparam::kAdaptation) == 1 && ParamOf(db, fxparam::kWarpFactor) == 0) {
    const VtlnInfo* vtln = nullptr;
    // The loaded model's own record goes first; without a usable one, the record in the warp
    // selector's profile is taken.
    if (m_info != nullptr && m_info->vtln != nullptr && m_info->vtln->rowsA != 0) {
      vtln = m_info->vtln;
    } else if (m_rate != 0) {
      TosBlock* ws = tosGetBlockPtr(const_cast<TosArchitecture*>(&m_arch), fxblock::kWarpSelector);
      if (ws != nullptr) vtln = static_cast<const VtlnInfo*>(_tosGetProfilePtr(&ws->sender, 2, nullptr));
    }
    return FeaturesAllDCTGender(vtln);
  }
  return 0x20;
}

Error FeatureExtractorCore::SendAvailableDCT() {
  uint16_t mask = WarpClassDctMask();
  return SendControl(fxmsg::iARCHI_WARPSELECT_SET_AVAILABLE_DCT, reinterpret_cast<TosArg>(&mask), 0);
}

Error FeatureExtractorCore::ApplyBufferPCM() {
  const bool on = ParamOf(BorrowParamDB(), fxparam::kBufferPCM) != 0;
  // A buffer that already exists is kept with its content. It never has the wrong size for the
  // rate, because DestructTOS frees it before the rate can change.
  if (on && m_pcm == nullptr) {
    // Five seconds of samples.
    VX_TRY(m_alloc->MallocArray(m_rate * 5, &m_pcm));
    // Counted in samples, not bytes: 80000 at 16000 Hz.
    m_pcmCapacity = m_rate * 5;
    m_pcmCount = 0;
  } else if (!on && m_pcm != nullptr) {
    m_alloc->Free(m_pcm);
    m_pcm = nullptr;
    m_pcmCount = m_pcmCapacity = m_pcmLendable = m_pcmDrop = 0;
  }
  return kOk;
}

// ---- Architecture ----

Error FeatureExtractorCore::SendControl(uint32_t message, TosArg arg1, TosArg arg2) {
  // The front end speaks as sender 0, a number no block has.
  TosSender host{&m_arch, 0};
  if (_tosControl(&host, message, arg1, arg2) != 0) return tosHostError(&m_arch);
  return kOk;
}

// Expects that no architecture exists. It builds one for the rate and then sends all stored
// parameters, so that the new blocks agree with the database.
Error FeatureExtractorCore::ConstructTOS(uint32_t rate) {
  if (fxCheckSampleFreq(rate) == 0)
    return err_GenerateErrorArg("hFxConfig: requested sampling frequency not supported by this Fx.");
  m_arch = TosArchitecture{};
  // The host record is cleared completely, so the constructor table given at creation has to be
  // carried across.
  const FxBlockConstructFn* constructors = m_host.constructors;
  m_host = FxArchHost{};
  m_host.constructors = constructors;
  m_host.callbacks = kCallbacks;
  m_host.callbackOwner = this;
  Error e = fxArchInit(&m_arch, &m_host, m_alloc, rate);
  if (e) {
    // m_rate is still 0 here, so DestructTOS would do nothing and the key values have to be
    // cleared directly.
    fxClearKeyVals(m_alloc, rate);
    return e;
  }
  // Set before the messages because the PCM buffer size and the warp selector lookup read it, and
  // because DestructTOS cleans up only when it is not 0.
  m_rate = rate;
  e = SendTriggerParams();
  if (!e) e = SendVadParams();
  if (!e) e = SendWarpSelectorParams();
  if (!e) e = SendSpsParams();
  if (!e) e = SendCmsParams();
  if (!e) e = SendAvailableDCT();
  if (!e) e = ApplyBufferPCM();
  if (e) (void)DestructTOS();
  return e;
}

// Can be called repeatedly, since a rate of 0 ends it at once. The buffers are freed even if the
// architecture reports an error, which is returned last.
Error FeatureExtractorCore::DestructTOS() {
  if (m_rate == 0) return kOk;
  fxClearKeyVals(m_alloc, m_rate);
  const int rc = tosDestruct(&m_arch);
  m_rate = 0;
  m_alloc->Free(m_outFrame);
  m_outFrame = nullptr;
  m_outFrameSize = 0;
  m_alloc->Free(m_pcm);
  m_pcm = nullptr;
  m_pcmCount = m_pcmCapacity = m_pcmLendable = m_pcmDrop = 0;
  return rc != 0 ? tosHostError(&m_arch) : kOk;
}

Error FeatureExtractorCore::Deactivate() {
  if (m_info == nullptr) return kOk;
  Error e = m_rate != 0 ? SendControl(fxmsg::iARCHI_UNLOAD_LANGUAGE, 0, 0) : kOk;
  FxInfo* info = m_info;
  IFxConfig* config = m_config;
  // Both members are cleared before the data goes back, so even a failing return leaves no pointer
  // to data the object no longer holds.
  m_info = nullptr;
  m_config = nullptr;
  err_KeepFirst(e, config->ReturnFxInfo(info));
  return e;
}

// Checks the borrowed settings first, then takes hold of the model data, releases the old
// configuration, and loads the new one. An argument refused by the checks leaves the current
// configuration in place.
Error FeatureExtractorCore::Configure(IFxConfig* config) {
  if (m_state == kFxStateStarted) return err_GenerateErrorState(m_state);
  if (config == nullptr) return err_GenerateErrorArg("hFxConfig");
  const FxInfo* current = config->BorrowFxInfo();
  // The rate and the frame shift divide later time conversions: neither may
  // be 0, whatever way the configuration was made.
  if (current == nullptr || fxCheckSampleFreq(current->sampleFreq) == 0)
    return err_GenerateErrorArg("hFxConfig: requested sampling frequency not supported by this Fx.");
  if (current->frameShift == 0) return err_GenerateErrorArg("hFxConfig: frame shift 0");
  // The PCM queue carries one frame shift of 16-bit samples per element.
  if (current->frameShift > 0xFFFFu / 2) return err_GenerateErrorArg("hFxConfig: frame shift too long");
  // Taken before the old configuration is released, so a failure here changes nothing.
  FxInfo* info = config->GetFxInfo();
  if (info == nullptr) return err_GenerateErrorResource();
  Error e = Deactivate();
  // Blocks are built for one sample rate. The same rate reuses the architecture, and a different
  // one rebuilds it.
  if (!e && m_rate != 0 && m_rate != info->sampleFreq) e = DestructTOS();
  if (!e && m_rate == 0) e = ConstructTOS(info->sampleFreq);
  if (!e) {
    // An element holds one frame shift of 16-bit samples: a shift of 160 gives 320 bytes. The
    // check above keeps this within 16 bits.
    qQueueReDimension(tosGetQueuePtr(&m_arch, kFxPcmQueue), static_cast<uint16_t>(2 * info->frameShift));
    e = SendControl(fxmsg::iARCHI_LOAD_LANGUAGE, reinterpret_cast<TosArg>(info), info->frameShift);
  }
  if (e) {
    (void)config->ReturnFxInfo(info);
    return e;
  }
  // The object adopts the new data only after the blocks have loaded it; on the error path above
  // the data is returned instead.
  m_config = config;
  m_info = info;
  e = SetStackerParams();
  if (m_state == kFxStateConnected) m_state = kFxStateReady;
  return e;
}

Error FeatureExtractorCore::Unconfigure() {
  if (m_state == kFxStateStarted) return err_GenerateErrorState(m_state);
  Error e = Deactivate();
  // Without a configuration PrepareStart only resets the output type and passes the empty type on,
  // so the consumer does not keep a stale one.
  err_KeepFirst(e, PrepareStart());
  if (m_state == kFxStateReady) m_state = kFxStateConnected;
  return e;
}

// Chooses the output streams, tells the stacker and the warp selector, lists the blocks to run,
// sizes the output frame, and finishes with PrepareStart. It reads m_info unless streams are
// selected explicitly, and PrepareStart needs it as well.
Error FeatureExtractorCore::SetStackerParams() {
  const ParamDB& db = BorrowParamDB();
  const uint32_t select = ParamOf(db, fxparam::kSelectOutputFeatures);
  uint16_t selection = 0;
  if (select != 0) {
    uint32_t rest = select;
    for (const BitMap& m : kSelectMap) {
      if (select & m.from) selection |= m.to;
      // Each known bit is struck off, so whatever remains has no stream and is an internal error.
      rest &= ~m.from;
    }
    if (rest != 0) return err_GenerateErrorInternal();
  } else {
    const uint32_t adaptation = ParamOf(db, fxparam::kAdaptation);
    const uint32_t warp = ParamOf(db, fxparam::kWarpFactor);
    if (adaptation == 1) {
      // With the warp class open, the streams of all candidate classes are produced together with
      // 0x4000, 0x800 and 0x400. Without a VTLN record that makes 0x40 | 0x4C00 = 0x4C40. A fixed
      // warp needs only the one stream 0x20 besides 0x800 and 0x400.
      selection = warp == 0 ? static_cast<uint16_t>(WarpClassDctMask() | 0x4C00) : 0x0C20;
    } else if (m_info->featureVariant == 3) {
      // Without adaptation the model decides: transformed streams are chosen only if the matrices
      // they need are present, otherwise the plain stream 0x20 is used.
      selection = 0x0C20;
    } else if (m_info->featureVariant == 2 && m_info->fmmi != nullptr && m_info->ldaMatrix != nullptr) {
      selection = 0x8008;
    } else if (m_info->ldaMatrix != nullptr) {
      selection = 0x000A;
    } else {
      selection = 0x0C20;
    }
    if (m_info->extraStreamFlags != 0) selection |= 0x1;
  }
  VX_TRY(SendControl(fxmsg::iARCHI_STACKER_SET_PARAM, reinterpret_cast<TosArg>(&selection), 0));
  VX_TRY(SendAvailableDCT());
  m_selection = selection;

  // Flags instead of a growing list, because streams share blocks and each block may be listed
  // only once. The list also comes out in ascending order: 0x0C20 gives 1, 2, 3, 4, 9, 14, 15, 16,
  // 17, 22, 31.
  bool run[kFxBlockCount + 1] = {};
  for (uint8_t b : kAlwaysRun) run[b] = true;
  for (const StreamBlocks& s : kStreamBlocks)
    if (selection & s.bit)
      for (const uint8_t* b = s.blocks; *b != 0; ++b) run[*b] = true;
  uint32_t n = 0;
  for (uint32_t b = 1; b <= kFxBlockCount; ++b)
    if (run[b]) m_runList[n++] = static_cast<uint8_t>(b);
  m_runList[n] = 0;

  // Read after the selection has been sent, so that it reflects the queue as the stacker leaves
  // it.
  const uint32_t size = tosGetQueuePtr(&m_arch, kFxOutputQueue)->elementSize;
  if (size != m_outFrameSize || m_outFrame == nullptr) {
    uint8_t* frame = nullptr;
    // The new frame is allocated before the old one is freed, so running out of memory leaves the
    // old frame usable. A size of 0 still gets one byte.
    VX_TRY(m_alloc->MallocArray(size != 0 ? size : 1, &frame));
    m_alloc->Free(m_outFrame);
    m_outFrame = frame;
    m_outFrameSize = size;
  }
  return PrepareStart();
}

// Asks the architecture which streams it delivers and describes them as components of an audio
// type, in the same order. It needs m_info and an input type that has been set.
Error FeatureExtractorCore::BuildOutputState(AudioTypeState* state) {
  uint32_t count = 0;
  VX_TRY(SendControl(fxmsg::iARCHI_GET_NBR_FEATURE_STREAMS, reinterpret_cast<TosArg>(&count), sizeof count));
  // The arrays on the stack hold ten records, so a larger count has to be refused before the
  // descriptions are fetched.
  if (count > kMaxOutputStreams) return err_GenerateErrorInternal();
  uint16_t desc[kMaxOutputStreams * 3] = {};
  VX_TRY(SendControl(fxmsg::iARCHI_GET_FEATURES_DESCR, reinterpret_cast<TosArg>(desc), kStreamRecordBytes * count));
  *state = AudioTypeState{};
  state->sampleFreq = m_inType.GetExactSampleFreq();
  state->frameShift = m_info->frameShift;
  state->signature = kStateSignature;
  state->fromPelar = m_fromPelar ? 1 : 0;
  // One channel of feature frames: the audio type accepts no state with none.
  state->nbrChannels = 1;
  const bool variant1 = m_info->featureVariant == 1;
  for (uint32_t i = 0; i < count; ++i) {
    // Each description: stream bit, element size, count.
    const uint16_t bit = desc[3 * i];
    uint16_t kind = 0;
    // Translates the stream bit into the component kind. Streams made with a model matrix also
    // record its id in the state, and a missing matrix is an internal error.
    switch (bit) {
      case 0x1: kind = 11; break;
      case 0x2:
        if (m_info->ldaMatrix == nullptr) return err_GenerateErrorInternal();
        kind = variant1 ? 2 : 25;
        state->ldaCheck = m_info->ldaId;
        break;
      case 0x4: kind = variant1 ? 3 : 26; break;
      case 0x8: kind = 13; break;
      case 0x10: kind = 4; break;
      case 0x20: kind = 5; break;
      case 0x40: kind = 6; break;
      case 0x80: kind = 7; break;
      case 0x100: kind = 8; break;
      case 0x200: kind = 9; break;
      case 0x400: kind = 10; break;
      case 0x800: kind = 12; break;
      case 0x4000: kind = 15; break;
      case 0x8000:
        if (m_info->featureVariant != 2 || m_info->fmmi == nullptr) return err_GenerateErrorInternal();
        kind = 18;
        state->fmmiCheck = m_info->fmmi->fmmiId;
        break;
      default: return err_GenerateErrorInternal();
    }
    state->components[i] = AudioFrameComponent{kind, desc[3 * i + 1], desc[3 * i + 2], 0};
  }
  return kOk;
}

// Rebuilds the output type whenever the configuration or the input type changes. As long as one of
// them is absent the type stays empty, which is no error.
Error FeatureExtractorCore::PrepareStart() {
  VX_TRY(m_outType.Reset());
  m_outValid = false;
  m_inputMismatch = false;
  if (m_inType.GetFrameSizeBytes() != 0 && Configured()) {
    if (!m_inType.CheckSamplesCompatibleSampleFreq(m_info->sampleFreq, m_message, sizeof m_message)) {
      // A mismatch is only noted here and reported by Start, so the input type and the
      // configuration can be changed one after the other.
      m_inputMismatch = true;
    } else if (!m_inType.CheckFrameShiftSamplesNoError(m_info->frameShift)) {
      std::snprintf(m_message, sizeof m_message, "%s",
                    "The input frame shift does not match the acoustic model frame shift.");
      m_inputMismatch = true;
    } else {
      AudioTypeState state;
      VX_TRY(BuildOutputState(&state));
      VX_TRY(m_outType.SetTypeFromState(&state));
      // The size computed from the stream descriptions has to equal what the output queue
      // delivers, otherwise the consumer would misread each frame.
      if (m_outType.GetFrameSizeBytes() != tosGetQueuePtr(&m_arch, kFxOutputQueue)->elementSize)
        return err_GenerateErrorInternal();
      m_outValid = true;
    }
  }
  // The consumer is told in every case, even of an empty type, so that it forgets the previous
  // one.
  if (m_consumer != nullptr) return m_consumer->SetAudioType(&m_outType);
  return kOk;
}

// ---- Connection ----

Error FeatureExtractorCore::NotifyConnect() {
  switch (m_state) {
    case kFxStateConstructed: m_state = kFxStateProducer; return kOk;
    case kFxStateConsumer: m_state = StateAfterBothConnected(); return kOk;
    default: return err_GenerateErrorState(m_state);
  }
}

Error FeatureExtractorCore::NotifyDisconnect() {
  uint32_t next;
  switch (m_state) {
    case kFxStateReady:
    case kFxStateConnected: next = kFxStateConsumer; break;
    case kFxStateProducer: next = kFxStateConstructed; break;
    default: return err_GenerateErrorState(m_state);
  }
  // The input type is cleared while the old state still holds, and if that fails the connection
  // stays as it was.
  VX_TRY(Chain_SetUnsetType(*this, m_alloc));
  m_state = next;
  return kOk;
}

Error FeatureExtractorCore::SetConsumer(IConsumer* consumer) {
  uint32_t next;
  switch (m_state) {
    case kFxStateConstructed: next = kFxStateConsumer; break;
    case kFxStateProducer: next = StateAfterBothConnected(); break;
    default: return err_GenerateErrorState(m_state);
  }
  if (consumer == nullptr) return err_GenerateErrorArg("consumer");
  // The consumer agrees first; only then are the pointer and the state changed, so a refusal
  // leaves this object untouched.
  VX_TRY(consumer->NotifyConnect());
  m_consumer = consumer;
  m_state = next;
  // The type may have been worked out before the consumer came, so it is passed on now.
  if (m_outValid) return consumer->SetAudioType(&m_outType);
  return kOk;
}

Error FeatureExtractorCore::ReleaseConsumer() {
  uint32_t next;
  switch (m_state) {
    case kFxStateReady:
    case kFxStateConnected: next = kFxStateProducer; break;
    case kFxStateConsumer: next = kFxStateConstructed; break;
    default: return err_GenerateErrorState(m_state);
  }
  VX_TRY(m_consumer->NotifyDisconnect());
  m_consumer = nullptr;
  m_state = next;
  return kOk;
}

// Keeps its own copy of the type and derives the frame layout from it, so the caller's object is
// not needed later. PrepareStart then checks it against the configuration.
Error FeatureExtractorCore::SetAudioType(IAudioType* type) {
  if (m_state == kFxStateStarted) return err_GenerateErrorState(m_state);
  VX_TRY(type->CheckNoSwapping());
  VX_TRY(AudioType_CopyFrom(m_inType, type));
  VX_TRY(FxReadFrameLayout(m_inType, &m_in));
  m_fromPelar = m_inType.IsAudioFromPelar();
  m_inFrameBytes = m_inType.GetFrameSizeBytes();
  return PrepareStart();
}

Error FxReadFrameLayout(const AudioType& type, FxFrameLayout* out) {
  *out = FxFrameLayout{};
  uint32_t found = 0, size = 0, offset = 0;
  VX_TRY(type.GetFeatureSizeOffset(kKindSamples, &found, &out->pcmBytes, &out->pcmOffset));
  VX_TRY(type.GetFeatureSizeOffset(kKindSpeechProb, &found, &size, &offset));
  // The shared side fields are written only when a kind is found, so an absent kind cannot wipe
  // out what the other one set.
  if (found) {
    out->speechProb = true;
    out->sideSize = size;
    out->sideOffset = offset;
  }
  VX_TRY(type.GetFeatureSizeOffset(kKindSpeechProbV2, &found, &size, &offset));
  if (found) {
    out->speechProbV2 = true;
    out->sideSize = size;
    out->sideOffset = offset;
  }
  VX_TRY(type.GetFeatureSizeOffset(kKindFrameInfo, &found, &out->infoSize, &out->infoOffset));
  out->frameInfo = found != 0;
  return kOk;
}

// ---- Small operations ----

Error FeatureExtractorCore::PossiblyNewSpeaker() {
  if (m_state == kFxStateStarted) return err_GenerateErrorState(m_state);
  // The blocks are reset now if they exist; the consumer hears of the new speaker only at the next
  // start.
  if (m_rate != 0) VX_TRY(SendControl(fxmsg::iARCHI_RESET_ADAPTATION_SPEED, 0, 0));
  m_newSpeakerPending = true;
  return kOk;
}

Error FeatureExtractorCore::GetSignalLevels(uint32_t levels[3]) {
  if (m_rate == 0) return err_GenerateErrorState(m_state);
  int16_t level = 0, snr = 0;
  VX_TRY(SendControl(fxmsg::iARCHI_GET_SIGNALLEVEL, reinterpret_cast<TosArg>(&level), 0));
  VX_TRY(SendControl(fxmsg::iARCHI_GET_SNR, reinterpret_cast<TosArg>(&snr), 0));
  // The 16-bit results are sign-extended before the cast, so -5 arrives as 0xFFFFFFFB and reads as
  // -5 again when taken as signed.
  levels[0] = static_cast<uint32_t>(static_cast<int32_t>(level));
  levels[1] = static_cast<uint32_t>(static_cast<int32_t>(snr));
  levels[2] = m_framesReceived != 0 ? FrameMs(m_framesReceived) : 0;
  return kOk;
}

Error FeatureExtractorCore::GetAbnormCondition(uint32_t* out) {
  *out = m_abnorm;
  return kOk;
}

Error FeatureExtractorCore::GetRequestedGain(uint16_t* out) {
  *out = m_requestedGain;
  return kOk;
}

Error FeatureExtractorCore::SetGain(uint32_t gain) {
  if (m_state != kFxStateStarted && m_state != kFxStateReady) return err_GenerateErrorState(m_state);
  if (ParamOf(BorrowParamDB(), fxparam::kAGC) == 0) return err_GenerateErrorState(m_state);
  // 0 is not a gain: the VAD block uses it for a request still under way and would stop its
  // control.
  if (gain == 0) return err_GenerateErrorArg("Gain");
  return SendControl(fxmsg::iARCHI_MIKE_SET, gain, 0);
}

// ---- Start and break ----

Error FeatureExtractorCore::Start() {
  if (m_state != kFxStateReady) return err_GenerateErrorState(m_state);
  if (m_inputMismatch) return err_GenerateErrorInconsistent(m_message);
  if (!m_outValid || m_consumer == nullptr) return err_GenerateErrorInternal();
  // Timeouts are converted to frames here, when the input type is final; 0xFFFFFFFF stands for no
  // timeout.
  m_lsilFrames = m_lsilTimeoutMs != 0 ? m_inType.FromMsToFrameIndx(m_lsilTimeoutMs) : 0xFFFFFFFFu;
  m_speechFrames = m_speechTimeoutMs != 0 ? m_inType.FromMsToFrameIndx(m_speechTimeoutMs) : 0xFFFFFFFFu;

  m_phase = 0;
  m_endReason = 0;
  m_noSpeechFlag = m_startFlag = m_firstFramePending = false;
  m_framesReceived = m_firstSpeechFrame = m_silenceCount = m_speechCount = 0;
  m_consumerPending = 0;
  m_consumerFinished = false;
  m_ignoreOutput = false;
  m_eventCount = 0;
  m_indexOffset = 0;
  m_skipped = 0;
  m_constantCheck = false;
  m_timeOutPhase = 0;
  m_pcmCount = m_pcmLendable = m_pcmDrop = 0;
  m_lending = m_forgetPrevious = false;
  m_pcmFirstIndex = 0;
  // The first time mark is due after one full interval, not at 0.
  m_nextTimeMark = m_timeMarkMs;

  // The consumer has to run before StartStarted, which sends it events.
  VX_TRY(m_consumer->Start());
  // What fails once the consumer runs breaks it again, so that the chain is
  // left as it was before the start.
  Error e = StartStarted();
  if (e) {
    // Undoing the start can itself raise errors, so the details of the original failure are saved
    // and put back for the caller.
    const VX_ERROR_INFO kept = err_LastInfo();
    (void)BreakArchitecture();
    err_RestoreLastInfo(kept);
    Chain_BreakAfterFailure(*m_consumer);
    m_phase = 0;
    return e;
  }
  m_state = kFxStateStarted;
  m_phase = 1;
  // The utterance runs: a failed log entry does not undo it.
  (void)Log(kFxLogStart);
  return kOk;
}

// The part of the start that runs once the consumer has started.
Error FeatureExtractorCore::StartStarted() {
  const ParamDB& db = BorrowParamDB();
  const bool detection = ParamOf(db, fxparam::kSpeechDetection) != 0;
  // Without detection the whole input counts as speech: the consumer gets the speech start at
  // once, and the blocks are switched to full CPU at the end.
  if (!detection) {
    VX_TRY(m_consumer->SyncEvent(kSyncDetectionOff));
    VX_TRY(m_consumer->SyncEvent(kSyncSpeechStart));
    m_timeOutPhase = 2;
  } else {
    VX_TRY(m_consumer->SyncEvent(kSyncDetectionOn));
    m_constantCheck = true;
  }
  if (ParamOf(db, fxparam::kCmsOption) != 0) VX_TRY(m_consumer->SyncEvent(kSyncCmsOn));
  if (ParamOf(db, fxparam::kAdaptation) == 0) VX_TRY(m_consumer->SyncEvent(kSyncNoAdaptation));
  if (m_newSpeakerPending) {
    VX_TRY(m_consumer->SyncEvent(kSyncNewSpeaker));
    // Cleared only after the event was delivered, so a start that fails before this point
    // announces the speaker again next time.
    m_newSpeakerPending = false;
  }
  // The side queues are enabled only if the input carries their data; otherwise they are disabled
  // for this utterance.
  const bool side = m_in.speechProb || m_in.speechProbV2;
  (void)qQueueControl(tosGetQueuePtr(&m_arch, kFxSpeechProbQueue), side ? kQMsgAllWaitingAgain : kQMsgDisableAll, 0,
                      0);
  (void)qQueueControl(tosGetQueuePtr(&m_arch, kFxFrameInfoQueue),
                      m_in.frameInfo ? kQMsgAllWaitingAgain : kQMsgDisableAll, 0, 0);
  // Sent again because the record names the kind of speech probability in the input, which may
  // have changed since the parameters were last sent.
  VX_TRY(SendTriggerParams());
  VX_TRY(SendControl(fxmsg::iARCHI_NEW_UTTERANCE, 0, 0));
  if (!detection) VX_TRY(SendControl(fxmsg::iARCHI_SWITCH_TO_FULL_CPU, 0, 0));
  return kOk;
}

Error FeatureExtractorCore::BreakArchitecture() {
  // The blocks are flushed first and the queues emptied afterwards, so nothing the flush produces
  // remains for the next utterance.
  VX_TRY(SendControl(fxmsg::iARCHI_FLUSH, 0, 0));
  if (tosResetAllQueues(&m_arch) != 0) return tosHostError(&m_arch);
  return kOk;
}

Error FeatureExtractorCore::Break() {
  if (m_state != kFxStateStarted) return err_GenerateErrorState(m_state);
  // An architecture that already failed (a block refused memory, reported
  // by the call that failed) cannot flush; the break still takes the front
  // end out of its utterance, and a later start reports the failure again.
  const bool failedBefore = m_arch.fatal != 0;
  const VX_ERROR_INFO kept = err_LastInfo();
  Error e = BreakArchitecture();
  // Only an architecture that had failed before the call has its error dropped, and the earlier
  // error details are restored. A failure that arises here is reported.
  if (e && failedBefore) {
    e = kOk;
    err_RestoreLastInfo(kept);
  }
  // A consumer that has already finished is not broken again. The first error is kept, and the
  // state returns to ready whatever happened.
  if (!m_consumerFinished) err_KeepFirst(e, m_consumer->Break());
  m_state = kFxStateReady;
  m_phase = 0;
  return e;
}

Error FeatureExtractorCore::SetIndexFirstFrame(uint32_t index) {
  if (m_state != kFxStateStarted) return err_GenerateErrorState(m_state);
  m_indexOffset = index;
  // Without detection the first input frame is also the first frame the consumer gets, so the
  // index goes straight through. With detection it is only kept in m_indexOffset.
  if (ParamOf(BorrowParamDB(), fxparam::kSpeechDetection) == 0) return m_consumer->SetIndexFirstFrame(index);
  return kOk;
}

Error FeatureExtractorCore::Log(uint32_t value) {
  EventLogger* logger = GetLogger();
  // Having no logger is not an error.
  return logger != nullptr ? logger->LogText(kFxLogEvent, "%d", static_cast<int>(value)) : kOk;
}

}  // namespace orvex
