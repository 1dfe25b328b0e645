#include "frontend/backend/bfx_arch.h"

#include "frontend/fx_arch.h"

namespace orvex {

// Host, then blocks 1 to 8, all built at initialisation.
const uint8_t gBFxInitialProcs[] = {0, 1, 1, 1, 2, 1, 3, 1, 4, 1, 5, 1, 6, 1, 7, 1, 8, 1, 255, 1};

// (queue, construct at init, writer). A block's outputs follow the order of
// its entries: the dispatcher writes queues 10 to 23 as outputs 0 to 13.
const uint8_t gBFxQueueWriters[] = {
    9, 1, 0,   10, 1, 1,  10, 1, 2,  11, 1, 1,  12, 1, 1,  13, 1, 1,  14, 1, 1,  15, 1, 1,
    16, 1, 1,  17, 1, 1,  17, 1, 3,  18, 1, 1,  18, 1, 4,  19, 1, 1,  19, 1, 5,  20, 1, 1,
    20, 1, 6,  21, 1, 1,  21, 1, 7,  22, 1, 1,  23, 1, 1,  24, 1, 8,  255, 1, 255,
};

// (queue, reader). Per queue the last pair gets reader index 0; per block the
// pairs come in the order of its input slots.
const uint8_t gBFxQueueReaders[] = {
    24, 0, 9,  1, 11, 2, 12, 2, 13, 2, 14, 2, 15, 2, 10, 3, 17, 4, 16, 4, 18, 5,
    19, 6, 16, 7, 19, 8, 20, 8, 16, 8, 21, 8, 22, 8, 23, 8, 255, 255,
};

namespace {

using namespace bfxmsg;

constexpr uint16_t kStay = kTosStayInState;
constexpr uint16_t kNext = kTosNextState;

// ---- Forwards ----

const TosForward fLoadLanguage[] = {{4, 4}, {5, 1}, {6, 1}, {8, 4}, {0, 0}};
const TosForward fUnloadLanguage[] = {{6, 2}, {5, 2}, {4, 5}, {8, 5}, {0, 0}};
const TosForward fNewUtterance[] = {{2, 104}, {3, 1}, {4, 3}, {4, 9}, {6, 3}, {7, 3}, {0, 0}};
const TosForward fStart2ndPass[] = {{2, 105}, {3, 1}, {4, 15}, {6, 3}, {7, 3}, {0, 0}};
const TosForward fPutSession[] = {{2, 251}, {2, 103}, {4, 251}, {4, 1}, {0, 0}};
const TosForward fGetSession[] = {{2, 251}, {2, 102}, {4, 251}, {4, 2}, {0, 0}};
const TosForward fResetAdaptationSpeed[] = {{4, 10}, {0, 0}};
const TosForward fStackerSetParam[] = {{8, 2}, {0, 0}};
const TosForward fStackerGetParam[] = {{8, 3}, {0, 0}};
const TosForward fCmsSetParam[] = {{4, 11}, {0, 0}};
const TosForward fCmsGetParam[] = {{4, 12}, {0, 0}};
const TosForward fGetNbrFeatureStreams[] = {{8, 6}, {0, 0}};
const TosForward fGetFeaturesDescr[] = {{8, 7}, {0, 0}};
const TosForward fSetInputFeatures[] = {{1, 1}, {2, 101}, {0, 0}};
const TosForward fRequestSecondPass[] = {{2, 106}, {4, 17}, {0, 0}};
const TosForward fEnableFmmi[] = {{6, 251}, {0, 0}};
const TosForward fFlush[] = {{3, 2}, {6, 4}, {0, 0}};
const TosForward fSpeechDetected[] = {{4, 8}, {0, 0}};
const TosForward fEnableTrigger[] = {{4, 9}, {4, 7}, {0, 0}};
const TosForward fReenableAdaptation[] = {{4, 16}, {0, 0}};

const TosForward fFmmiInput[] = {{3, 4}, {4, 20}, {2, 252}, {3, 252}, {4, 252}, {5, 252}, {6, 252}, {0, 0}};
const TosForward fLdaInput[] = {{3, 4}, {4, 20}, {2, 252}, {3, 252}, {4, 252}, {5, 252}, {0, 0}};
const TosForward fCmsInput[] = {{3, 4}, {4, 20}, {2, 252}, {3, 252}, {4, 252}, {5, 251}, {0, 0}};
const TosForward fCombinerInput[] = {{3, 4}, {2, 252}, {3, 252}, {4, 251}, {5, 251}, {4, 19}, {0, 0}};
const TosForward fDctInput[] = {{2, 252}, {3, 251}, {4, 251}, {5, 251}, {3, 3}, {4, 19}, {0, 0}};
const TosForward fDctGenderInput[] = {{2, 251}, {3, 251}, {4, 251}, {5, 251}, {3, 3}, {4, 19}, {0, 0}};
const TosForward fNoInput[] = {{3, 4}, {4, 20}, {2, 252}, {3, 252}, {4, 252}, {5, 252}, {0, 0}};
const TosForward fDisableLR2Sil[] = {{7, 252}, {0, 0}};
const TosForward fEnableLR2Sil[] = {{7, 251}, {0, 0}};
const TosForward fHasSpeechProb[] = {{4, 13}, {0, 0}};
const TosForward fNoSpeechProb[] = {{4, 14}, {0, 0}};
const TosForward fWarpFactorChanged[] = {{4, 18}, {0, 0}};

// ---- Message records (no flags, no callbacks) ----

#define BFX_RECORD(name, next, forwards) const TosMessage rec_##name = {name, 0, next, 0, forwards};

BFX_RECORD(iARCHI_LOAD_LANGUAGE, kNext, fLoadLanguage)
BFX_RECORD(iARCHI_UNLOAD_LANGUAGE, CONSTRUCTED, fUnloadLanguage)
BFX_RECORD(iARCHI_NEW_UTTERANCE, RUNNING, fNewUtterance)
BFX_RECORD(iARCHI_START_2NDPASS, RUNNING, fStart2ndPass)
BFX_RECORD(iARCHI_PUT_SESSION, kStay, fPutSession)
BFX_RECORD(iARCHI_GET_SESSION, kStay, fGetSession)
BFX_RECORD(iARCHI_RESET_ADAPTATION_SPEED, kStay, fResetAdaptationSpeed)
BFX_RECORD(iARCHI_STACKER_SET_PARAM, kStay, fStackerSetParam)
BFX_RECORD(iARCHI_STACKER_GET_PARAM, kStay, fStackerGetParam)
BFX_RECORD(iARCHI_CMS_SET_PARAM, kStay, fCmsSetParam)
BFX_RECORD(iARCHI_CMS_GET_PARAM, kStay, fCmsGetParam)
BFX_RECORD(iARCHI_GET_NBR_FEATURE_STREAMS, kStay, fGetNbrFeatureStreams)
BFX_RECORD(iARCHI_GET_FEATURES_DESCR, kStay, fGetFeaturesDescr)
BFX_RECORD(iARCHI_SETINPUTFEATURES, kStay, fSetInputFeatures)
BFX_RECORD(iARCHI_REQUESTNEWSECONDPASSFEATURES, kStay, fRequestSecondPass)
BFX_RECORD(iARCHI_ENABLE_FMMI, kStay, fEnableFmmi)
BFX_RECORD(iARCHI_FLUSH, kStay, fFlush)
BFX_RECORD(iARCHI_STOPRUNNING, ACMODLOADED, nullptr)
BFX_RECORD(iARCHI_SPEECH_DETECTED, kStay, fSpeechDetected)
BFX_RECORD(iARCHI_ENABLE_TRIGGER, kStay, fEnableTrigger)
BFX_RECORD(iARCHI_REENABLE_ADAPTATION, kStay, fReenableAdaptation)

BFX_RECORD(iFEATDISP_FMMIINPUT, kStay, fFmmiInput)
BFX_RECORD(iFEATDISP_LDAINPUT, kStay, fLdaInput)
BFX_RECORD(iFEATDISP_CMSINPUT, kStay, fCmsInput)
BFX_RECORD(iFEATDISP_COMBINERINPUT, kStay, fCombinerInput)
BFX_RECORD(iFEATDISP_DCTINPUT, kStay, fDctInput)
BFX_RECORD(iFEATDISP_DCTGENDERINPUT, kStay, fDctGenderInput)
BFX_RECORD(iFEATDISP_NOINPUT, kStay, fNoInput)
BFX_RECORD(iFEATDISP_DISABLELR2SIL, kStay, fDisableLR2Sil)
BFX_RECORD(iFEATDISP_ENABLELR2SIL, kStay, fEnableLR2Sil)
BFX_RECORD(iFEATDISP_HASSPEECHPROB, kStay, fHasSpeechProb)
BFX_RECORD(iFEATDISP_NOSPEECHPROB, kStay, fNoSpeechProb)
BFX_RECORD(iDCTSWITCH_WARPFACTOR_CHANGED, kStay, fWarpFactorChanged)

#undef BFX_RECORD

// ---- Message lists per state and sender ----

const TosMessage* const HOST_CONSTRUCTED[] = {&rec_iARCHI_LOAD_LANGUAGE, nullptr};

const TosMessage* const HOST_ACMODLOADED[] = {
    &rec_iARCHI_UNLOAD_LANGUAGE,         &rec_iARCHI_NEW_UTTERANCE,     &rec_iARCHI_START_2NDPASS,
    &rec_iARCHI_PUT_SESSION,             &rec_iARCHI_GET_SESSION,       &rec_iARCHI_RESET_ADAPTATION_SPEED,
    &rec_iARCHI_STACKER_SET_PARAM,       &rec_iARCHI_STACKER_GET_PARAM, &rec_iARCHI_CMS_SET_PARAM,
    &rec_iARCHI_CMS_GET_PARAM,           &rec_iARCHI_GET_NBR_FEATURE_STREAMS, &rec_iARCHI_GET_FEATURES_DESCR,
    &rec_iARCHI_SETINPUTFEATURES,        &rec_iARCHI_REQUESTNEWSECONDPASSFEATURES, &rec_iARCHI_ENABLE_FMMI,
    nullptr};

const TosMessage* const HOST_RUNNING[] = {
    &rec_iARCHI_RESET_ADAPTATION_SPEED, &rec_iARCHI_CMS_SET_PARAM,    &rec_iARCHI_REQUESTNEWSECONDPASSFEATURES,
    &rec_iARCHI_FLUSH,                  &rec_iARCHI_STOPRUNNING,      &rec_iARCHI_SPEECH_DETECTED,
    &rec_iARCHI_ENABLE_TRIGGER,         &rec_iARCHI_REENABLE_ADAPTATION, nullptr};

const TosMessage* const DISPATCHER_ACMODLOADED[] = {
    &rec_iFEATDISP_FMMIINPUT,     &rec_iFEATDISP_LDAINPUT,      &rec_iFEATDISP_CMSINPUT,
    &rec_iFEATDISP_COMBINERINPUT, &rec_iFEATDISP_DCTINPUT,      &rec_iFEATDISP_DCTGENDERINPUT,
    &rec_iFEATDISP_NOINPUT,       &rec_iFEATDISP_DISABLELR2SIL, &rec_iFEATDISP_ENABLELR2SIL,
    &rec_iFEATDISP_HASSPEECHPROB, &rec_iFEATDISP_NOSPEECHPROB,  nullptr};

const TosMessage* const DCTSWITCH_LOADED_OR_RUNNING[] = {&rec_iDCTSWITCH_WARPFACTOR_CHANGED, nullptr};

const TosSenderEntry kConstructedSenders[] = {{0, HOST_CONSTRUCTED}, {0, nullptr}};
const TosSenderEntry kLoadedSenders[] = {{0, HOST_ACMODLOADED},
                                         {bfxblock::kDispatcher, DISPATCHER_ACMODLOADED},
                                         {bfxblock::kDctSwitch, DCTSWITCH_LOADED_OR_RUNNING},
                                         {0, nullptr}};
const TosSenderEntry kRunningSenders[] = {
    {0, HOST_RUNNING}, {bfxblock::kDctSwitch, DCTSWITCH_LOADED_OR_RUNNING}, {0, nullptr}};

const TosSenderEntry* const kBfxStates[kBfxStateCount] = {kConstructedSenders, kLoadedSenders,
                                                           kRunningSenders};
const TosMachine kBfxMachines[] = {{kBfxStateCount, kBfxStates}};
const TosControlTable BFx_ControlTable = {1, kBfxMachines};

// ---- Host functions ----

BfxArchHost* HostOf(TosArchitecture* arch) { return static_cast<BfxArchHost*>(arch->hostObject); }

TosBlock* cbConstructBlockDispatch(TosArchitecture* arch, uint32_t number) {
  return ConstructArchBlock(HostOf(arch)->constructors, kBfxBlockCount, arch, number);
}

uint32_t cbStateHandler(TosArchitecture*, uint32_t) { return 0; }

uint32_t cbInitArchitectureQueues(TosArchitecture* arch, uint32_t inputs, uint32_t outputs) {
  BfxArchHost* host = HostOf(arch);
  host->inputQueue = host->outputQueue = nullptr;
  host->inputReader = 0;
  return inputs == 1 && outputs == 1 ? 0 : 1;
}

uint32_t cbRegisterArchitectureInputQueue(TosArchitecture* arch, TosQueue* queue, uint32_t reader) {
  BfxArchHost* host = HostOf(arch);
  if (host->inputQueue != nullptr) return 1;
  host->inputQueue = queue;
  host->inputReader = reader;
  return 0;
}

uint32_t cbRegisterArchitectureOutputQueue(TosArchitecture* arch, TosQueue* queue) {
  BfxArchHost* host = HostOf(arch);
  if (host->outputQueue != nullptr) return 1;
  host->outputQueue = queue;
  return 0;
}

}  // namespace

void FillBFxTosData(TosHostFunctions* out) {
  *out = TosHostFunctions{cbConstructBlockDispatch,          cbStateHandler,
                          cbInitArchitectureQueues,          cbRegisterArchitectureInputQueue,
                          cbRegisterArchitectureOutputQueue, nullptr,
                          nullptr};
}

const TosControlTable* BFxCtrl_CreateControlTable(OOCAllocator*) { return &BFx_ControlTable; }

void BFxCtrl_DestroyControlTable(OOCAllocator*, const TosControlTable*) {}

// No message of the table names a callback.
uint32_t BFxCtrl_CallbackHandler(uint32_t, TosArchitecture*, uint32_t, uint32_t, TosArg, TosArg) { return 1; }

Error bfxArchInit(TosArchitecture* arch, BfxArchHost* host, OOCAllocator* alloc, uint32_t sampleRate) {
  static const ArchLayout kLayout = {FillBFxTosData,
                                     bfxGetKeyVals,
                                     gBFxInitialProcs,
                                     gBFxQueueWriters,
                                     gBFxQueueReaders,
                                     BFxCtrl_CreateControlTable,
                                     BFxCtrl_DestroyControlTable,
                                     BFxCtrl_CallbackHandler,
                                     kBfxMachine,
                                     CONSTRUCTED};
  return ArchInit(arch, host, alloc, sampleRate, kLayout);
}

}  // namespace orvex
