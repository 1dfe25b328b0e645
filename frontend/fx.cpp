#include "frontend/fx.h"

#include "frontend/blocks/fx_blocks.h"

namespace orvex {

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
    nullptr,                    // 22 warp selector: not built yet
    nullptr,                    // 23 combiner: not built yet
    nullptr,                    // 24 cepstral mean normalisation: not built yet
    nullptr,                    // 25 LDA: not built yet
    nullptr,                    // 26 FMMI: not built yet
    ConstructLR2SilFix,         // 27
    ConstructFastDecimateBy2,   // 28
    ConstructToneNCCF,          // 29
    ConstructToneDP,            // 30
    nullptr,                    // 31 stacker: not built yet
};

FeatureExtractorCore::FeatureExtractorCore(OOCAllocator* alloc, const FxBlockConstructFn* constructors)
    : m_alloc(alloc) {
  m_host.constructors = constructors;
  m_host.callbackOwner = this;
}

FeatureExtractorCore::~FeatureExtractorCore() {
  (void)Deactivate();
  (void)DestructTOS();
}

Error FeatureExtractorCore::NotifyConnect() {
  switch (m_state) {
    case kFxStateConstructed: m_state = kFxStateProducer; return kOk;
    case kFxStateConsumer: m_state = StateAfterBothConnected(); return kOk;
    default: return err_GenerateErrorState(m_state);
  }
}

Error FeatureExtractorCore::NotifyDisconnect() {
  switch (m_state) {
    case kFxStateReady:
    case kFxStateConnected: m_state = kFxStateConsumer; return kOk;
    case kFxStateProducer: m_state = kFxStateConstructed; return kOk;
    default: return err_GenerateErrorState(m_state);
  }
}

Error FeatureExtractorCore::ConnectConsumer() {
  switch (m_state) {
    case kFxStateConstructed: m_state = kFxStateConsumer; return kOk;
    case kFxStateProducer: m_state = StateAfterBothConnected(); return kOk;
    default: return err_GenerateErrorState(m_state);
  }
}

Error FeatureExtractorCore::DisconnectConsumer() {
  switch (m_state) {
    case kFxStateReady:
    case kFxStateConnected: m_state = kFxStateProducer; return kOk;
    case kFxStateConsumer: m_state = kFxStateConstructed; return kOk;
    default: return err_GenerateErrorState(m_state);
  }
}

Error FeatureExtractorCore::SendControl(uint32_t message, TosArg arg1, TosArg arg2) {
  TosSender host{&m_arch, 0};
  if (_tosControl(&host, message, arg1, arg2) != 0) return tosHostError(&m_arch);
  return kOk;
}

Error FeatureExtractorCore::ConstructTOS(uint32_t rate) {
  if (fxCheckSampleFreq(rate) == 0)
    return err_GenerateErrorArg("hFxConfig: requested sampling frequency not supported by this Fx.");
  m_arch = TosArchitecture{};
  Error e = fxArchInit(&m_arch, &m_host, m_alloc, rate);
  if (e) {
    fxClearKeyVals(m_alloc, rate);
    return e;
  }
  m_rate = rate;
  return kOk;
}

Error FeatureExtractorCore::DestructTOS() {
  if (m_rate == 0) return kOk;
  fxClearKeyVals(m_alloc, m_rate);
  const int rc = tosDestruct(&m_arch);
  m_rate = 0;
  return rc != 0 ? tosHostError(&m_arch) : kOk;
}

Error FeatureExtractorCore::Deactivate() {
  if (m_info == nullptr) return kOk;
  Error e = m_rate != 0 ? SendControl(fxmsg::iARCHI_UNLOAD_LANGUAGE, 0, 0) : kOk;
  FxInfo* info = m_info;
  IFxConfig* config = m_config;
  m_info = nullptr;
  m_config = nullptr;
  err_KeepFirst(e, config->ReturnFxInfo(info));
  return e;
}

Error FeatureExtractorCore::Configure(IFxConfig* config) {
  if (m_state == kFxStateStarted) return err_GenerateErrorState(m_state);
  if (config == nullptr) return err_GenerateErrorArg("hFxConfig");
  const FxInfo* current = config->BorrowFxInfo();
  // The rate and the frame shift divide later time conversions: neither may
  // be 0, whatever way the configuration was made.
  if (current == nullptr || fxCheckSampleFreq(current->sampleFreq) == 0)
    return err_GenerateErrorArg("hFxConfig: requested sampling frequency not supported by this Fx.");
  if (current->frameShift == 0) return err_GenerateErrorArg("hFxConfig: frame shift 0");
  FxInfo* info = config->GetFxInfo();
  if (info == nullptr) return err_GenerateErrorResource();
  Error e = Deactivate();
  if (!e && m_rate != 0 && m_rate != info->sampleFreq) e = DestructTOS();
  if (!e && m_rate == 0) e = ConstructTOS(info->sampleFreq);
  if (!e) {
    // The PCM queue carries one frame shift of 16-bit samples per element.
    if (info->frameShift > 0xFFFFu / 2) {
      e = err_GenerateErrorArg("hFxConfig: frame shift too long");
    } else {
      qQueueReDimension(tosGetQueuePtr(&m_arch, kFxPcmQueue), static_cast<uint16_t>(2 * info->frameShift));
      e = SendControl(fxmsg::iARCHI_LOAD_LANGUAGE, reinterpret_cast<TosArg>(info), info->frameShift);
    }
  }
  if (e) {
    (void)config->ReturnFxInfo(info);
    return e;
  }
  m_config = config;
  m_info = info;
  if (m_state == kFxStateConnected) m_state = kFxStateReady;
  return kOk;
}

Error FeatureExtractorCore::Unconfigure() {
  if (m_state == kFxStateStarted) return err_GenerateErrorState(m_state);
  VX_TRY(Deactivate());
  if (m_state == kFxStateReady) m_state = kFxStateConnected;
  return kOk;
}

}  // namespace orvex
