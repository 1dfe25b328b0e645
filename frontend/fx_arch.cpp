#include "frontend/fx_arch.h"

namespace orvex {

// Host, then blocks 1 to 31; the tone path (28 to 30) is built on demand.
const uint8_t gInitialProcs[] = {
    0, 0,  1, 1,  2, 1,  3, 1,  4, 1,  5, 1,  6, 1,  7, 1,  8, 1,  9, 1,  10, 1,
    11, 1, 12, 1, 13, 1, 14, 1, 15, 1, 16, 1, 17, 1, 18, 1, 19, 1, 20, 1, 21, 1,
    22, 1, 23, 1, 24, 1, 25, 1, 26, 1, 27, 1, 28, 0, 29, 0, 30, 0, 31, 1, 255, 0,
};

// (queue, construct at init, writer). Queues 43 to 46 and 54 are written by
// all five spectral-subtraction blocks; 67 to 69 exist only with the tone path.
const uint8_t gQueueWriters[] = {
    32, 1, 0,   33, 1, 0,   34, 1, 0,   35, 1, 1,   36, 1, 2,   37, 1, 3,
    38, 1, 4,   39, 1, 5,   40, 1, 6,   41, 1, 7,   42, 1, 8,
    43, 1, 9,   43, 1, 10,  43, 1, 11,  43, 1, 12,  43, 1, 13,
    44, 1, 9,   44, 1, 10,  44, 1, 11,  44, 1, 12,  44, 1, 13,
    45, 1, 9,   45, 1, 10,  45, 1, 11,  45, 1, 12,  45, 1, 13,
    46, 1, 9,   46, 1, 10,  46, 1, 11,  46, 1, 12,  46, 1, 13,
    47, 1, 14,  48, 1, 15,  49, 1, 9,   50, 1, 10,  51, 1, 11,  52, 1, 12,  53, 1, 13,
    54, 1, 9,   54, 1, 10,  54, 1, 11,  54, 1, 12,  54, 1, 13,
    55, 1, 17,  56, 1, 18,  57, 1, 19,  58, 1, 20,  59, 1, 21,  60, 1, 22,
    61, 1, 23,  62, 1, 24,  63, 1, 25,  64, 1, 26,  65, 1, 27,  66, 1, 16,
    67, 0, 28,  68, 0, 29,  69, 0, 30,  70, 1, 31,  255, 0, 0,
};

// (queue, reader). Per queue the last pair gets reader index 0; per block the
// pairs come in the order of its input slots.
const uint8_t gQueueReaders[] = {
    32, 1,  32, 16, 32, 28, 35, 2,  36, 3,  37, 4,  37, 5,  37, 6,  37, 7,  37, 8,
    38, 9,  39, 10, 40, 11, 41, 12, 42, 13, 43, 14, 43, 15, 47, 16, 44, 16, 43, 16,
    44, 22, 48, 16, 46, 16, 45, 16, 49, 17, 50, 18, 51, 19, 52, 20, 53, 21, 54, 16,
    33, 16, 34, 16, 55, 22, 55, 23, 56, 22, 57, 22, 58, 22, 59, 22, 61, 24, 44, 24,
    44, 27, 62, 25, 63, 26, 66, 27, 66, 31, 67, 29, 44, 29, 44, 31, 46, 29, 55, 31,
    60, 31, 61, 31, 62, 31, 63, 31, 64, 31, 65, 31, 56, 31, 57, 31, 58, 31, 59, 31,
    68, 30, 69, 31, 70, 0,  70, 0,  255, 0,
};

namespace {

using namespace fxmsg;
using namespace fxblock;

constexpr uint8_t kRun = 32;  // run the dataflow after every forward
constexpr uint16_t kStay = kTosStayInState;
constexpr uint16_t kNext = kTosNextState;

// ---- Forwards ----

const TosForward fGetSession[] = {{14, 5}, {9, 1},    {10, 1}, {11, 1}, {12, 1}, {13, 1},
                                  {22, 105}, {3, 5}, {1, 2},  {24, 2}, {0, 0}};
const TosForward fPutSession[] = {{14, 4}, {9, 2},    {10, 2}, {11, 2}, {12, 2}, {13, 2},
                                  {22, 104}, {3, 4}, {1, 3},  {24, 1}, {0, 0}};
const TosForward fPutSessionV5[] = {{14, 4}, {9, 2}, {10, 2}, {11, 2}, {12, 2},   {13, 2},
                                    {22, 104}, {3, 4}, {1, 3}, {24, 1}, {16, 104}, {0, 0}};
const TosForward fVadSetParam[] = {{14, 2}, {0, 0}};
const TosForward fTriggerSetParam[] = {{16, 102}, {0, 0}};
const TosForward fMikeSet[] = {{14, 1}, {0, 0}};
const TosForward fGetSignalLevel[] = {{3, 1}, {0, 0}};
const TosForward fResetAdaptationSpeed[] = {{24, 10}, {22, 106}, {9, 2},  {10, 2}, {11, 2},
                                            {12, 2},  {13, 2},   {14, 4}, {1, 3},  {0, 0}};
const TosForward fVadGetParam[] = {{14, 3}, {0, 0}};
const TosForward fTriggerGetParam[] = {{16, 101}, {0, 0}};
const TosForward fNewUtterance[] = {{1, 5},  {2, 1},   {3, 2},  {22, 107}, {14, 6},  {23, 1},  {9, 3},
                                    {10, 3}, {11, 3},  {12, 3}, {13, 3},   {16, 100}, {24, 3}, {26, 3},
                                    {28, 2}, {29, 3},  {30, 2}, {27, 3},   {31, 5},  {70, 4},  {0, 0}};
const TosForward fSwitchToFullCpu[] = {{70, 1}, {0, 0}};
const TosForward fFlush[] = {{2, 2},  {9, 4},  {10, 4}, {11, 4}, {12, 4}, {13, 4},
                             {23, 2}, {26, 4}, {30, 3}, {3, 3},  {0, 0}};
const TosForward fGetSnr[] = {{9, 5}, {10, 5}, {11, 5}, {12, 5}, {13, 5}, {0, 0}};
const TosForward fLoadLanguage[] = {{1, 4},  {2, 3},  {3, 6},  {22, 108}, {24, 4}, {25, 1},
                                    {26, 1}, {16, 103}, {9, 6}, {10, 6},  {11, 6}, {12, 6},
                                    {13, 6}, {28, 1}, {29, 2}, {31, 1},   {0, 0}};
const TosForward fUnloadLanguage[] = {{25, 2}, {26, 2}, {24, 5}, {31, 2}, {22, 109}, {0, 0}};
const TosForward fSpsGetParam[] = {{9, 8}, {10, 8}, {11, 8}, {12, 8}, {13, 8}, {0, 0}};
const TosForward fSpsSetParam[] = {{9, 7}, {10, 7}, {11, 7}, {12, 7}, {13, 7}, {0, 0}};
const TosForward fWarpSetParam[] = {{22, 102}, {0, 0}};
const TosForward fWarpSetAvailableDct[] = {{22, 103}, {0, 0}};
const TosForward fWarpGetParam[] = {{22, 101}, {0, 0}};
const TosForward fStackerGetParam[] = {{31, 4}, {0, 0}};
const TosForward fStackerSetParam[] = {{31, 3}, {0, 0}};
const TosForward fCmsGetParam[] = {{24, 12}, {0, 0}};
const TosForward fCmsSetParam[] = {{24, 11}, {0, 0}};
const TosForward fGetFrameCount[] = {{31, 6}, {0, 0}};
const TosForward fGetNbrFeatureStreams[] = {{31, 7}, {0, 0}};
const TosForward fGetFeaturesDescr[] = {{31, 8}, {0, 0}};

const TosForward fSelectWarpFactor[] = {{4, 101}, {24, 18}, {0, 0}};
const TosForward fTriggerEnabled[] = {{24, 9}, {0, 0}};
const TosForward fMaybeSpeech[] = {{24, 7}, {0, 0}};
const TosForward fNoSpeech[] = {{24, 6}, {70, 4}, {0, 0}};
const TosForward fNoSpeechCont[] = {{24, 6}, {0, 0}};
const TosForward fStartDetected[] = {{24, 8}, {0, 0}};
const TosForward fTsDetectedToIdle[] = {{2, 2}, {9, 4}, {10, 4}, {11, 4}, {12, 4}, {13, 4}, {23, 2}, {0, 0}};
const TosForward fTsDetectedContinue[] = {{24, 6}, {0, 0}};

const TosForward fConstructDct[] = {{17, 249}, {0, 0}};
const TosForward fDestructDct[] = {{17, 253}, {0, 0}};
const TosForward fConstructCombiner[] = {{23, 249}, {23, 3}, {0, 0}};
const TosForward fDestructCombiner[] = {{23, 253}, {23, 4}, {0, 0}};
const TosForward fConstructCms[] = {{24, 249}, {24, 19}, {0, 0}};
const TosForward fDestructCms[] = {{24, 253}, {24, 20}, {0, 0}};
const TosForward fConstructLda[] = {{25, 249}, {0, 0}};
const TosForward fDestructLda[] = {{25, 253}, {0, 0}};
const TosForward fConstructFmmi[] = {{26, 249}, {0, 0}};
const TosForward fDestructFmmi[] = {{26, 253}, {0, 0}};
const TosForward fConstructLR2Sil[] = {{27, 249}, {0, 0}};
const TosForward fDestructLR2Sil[] = {{27, 253}, {0, 0}};
const TosForward fConstructDctNeutral[] = {{5, 249}, {10, 249}, {18, 249}, {10, 10}, {0, 0}};
const TosForward fDestructDctNeutral[] = {{5, 253}, {10, 253}, {18, 253}, {10, 11}, {0, 0}};
const TosForward fConstructDctMale[] = {{6, 249}, {11, 249}, {19, 249}, {11, 10}, {0, 0}};
const TosForward fDestructDctMale[] = {{6, 253}, {11, 253}, {19, 253}, {11, 11}, {0, 0}};
const TosForward fConstructDctFemale[] = {{7, 249}, {12, 249}, {20, 249}, {12, 10}, {0, 0}};
const TosForward fDestructDctFemale[] = {{7, 253}, {12, 253}, {20, 253}, {12, 11}, {0, 0}};
const TosForward fConstructDctChild[] = {{8, 249}, {13, 249}, {21, 249}, {13, 10}, {0, 0}};
const TosForward fDestructDctChild[] = {{8, 253}, {13, 253}, {21, 253}, {13, 11}, {0, 0}};
const TosForward fConstructTone[] = {{28, 248}, {29, 248}, {30, 248}, {67, 248}, {68, 248}, {69, 248}, {0, 0}};
const TosForward fDestructTone[] = {{28, 255}, {29, 255}, {30, 255}, {67, 255}, {68, 255}, {69, 255}, {0, 0}};
const TosForward fSetNeutralWarp[] = {{5, 101}, {0, 0}};
const TosForward fSetMaleWarp[] = {{6, 101}, {0, 0}};
const TosForward fSetFemaleWarp[] = {{7, 101}, {0, 0}};
const TosForward fSetChildWarp[] = {{8, 101}, {0, 0}};
const TosForward fConstructMelSps[] = {{4, 249}, {9, 249}, {9, 10}, {0, 0}};
const TosForward fDestructMelSps[] = {{4, 253}, {9, 253}, {9, 11}, {0, 0}};
const TosForward fSetMasterSps[] = {{9, 9}, {10, 9}, {11, 9}, {12, 9}, {13, 9}, {0, 0}};
const TosForward fWarpActivate[] = {{22, 112}, {0, 0}};
const TosForward fWarpDeactivate[] = {{22, 113}, {0, 0}};

// ---- Message records ----

#define FX_RECORD(name, id, flags, next, callback, forwards) \
  const TosMessage name = {id, flags, next, callback, forwards};

FX_RECORD(rec_iARCHI_GET_SESSION, iARCHI_GET_SESSION, 0, kStay, 0, fGetSession)
FX_RECORD(rec_iARCHI_PUT_SESSION, iARCHI_PUT_SESSION, 0, kStay, 0, fPutSession)
FX_RECORD(rec_iARCHI_PUT_SESSION_V5, iARCHI_PUT_SESSION_V5, 0, kStay, 0, fPutSessionV5)
FX_RECORD(rec_iARCHI_VAD_SET_PARAM, iARCHI_VAD_SET_PARAM, 0, kStay, 0, fVadSetParam)
FX_RECORD(rec_iARCHI_TRIGGER_SET_PARAM, iARCHI_TRIGGER_SET_PARAM, 0, kStay, 0, fTriggerSetParam)
FX_RECORD(rec_iARCHI_MIKE_SET, iARCHI_MIKE_SET, 0, kStay, 0, fMikeSet)
FX_RECORD(rec_iARCHI_GET_SIGNALLEVEL, iARCHI_GET_SIGNALLEVEL, 0, kStay, 0, fGetSignalLevel)
FX_RECORD(rec_iARCHI_RESET_ADAPTATION_SPEED, iARCHI_RESET_ADAPTATION_SPEED, 0, kStay, 0, fResetAdaptationSpeed)
FX_RECORD(rec_iARCHI_VAD_GET_PARAM, iARCHI_VAD_GET_PARAM, 0, kStay, 0, fVadGetParam)
FX_RECORD(rec_iARCHI_TRIGGER_GET_PARAM, iARCHI_TRIGGER_GET_PARAM, 0, kStay, 0, fTriggerGetParam)
FX_RECORD(rec_iARCHI_NEW_UTTERANCE, iARCHI_NEW_UTTERANCE, 0, bSTD_SLEEP, 0, fNewUtterance)
FX_RECORD(rec_iARCHI_SWITCH_TO_FULL_CPU, iARCHI_SWITCH_TO_FULL_CPU, 0, bSTD_RUN, 0, fSwitchToFullCpu)
FX_RECORD(rec_iARCHI_FLUSH, iARCHI_FLUSH, kRun, bSTD_IDLE, 0, fFlush)
FX_RECORD(rec_iARCHI_FLUSH_IGNORE, iARCHI_FLUSH, 0, kStay, 0, nullptr)
FX_RECORD(rec_iARCHI_GET_SNR, iARCHI_GET_SNR, 0, kStay, 0, fGetSnr)
FX_RECORD(rec_iARCHI_LOAD_LANGUAGE_BOOT, iARCHI_LOAD_LANGUAGE, 0, kNext, 0, fLoadLanguage)
FX_RECORD(rec_iARCHI_LOAD_LANGUAGE_IDLE, iARCHI_LOAD_LANGUAGE, 0, kStay, 0, fLoadLanguage)
FX_RECORD(rec_iARCHI_UNLOAD_LANGUAGE, iARCHI_UNLOAD_LANGUAGE, 0, bSTD_BOOT, 0, fUnloadLanguage)
FX_RECORD(rec_iARCHI_SPS_GET_PARAM, iARCHI_SPS_GET_PARAM, 0, kStay, 0, fSpsGetParam)
FX_RECORD(rec_iARCHI_SPS_SET_PARAM, iARCHI_SPS_SET_PARAM, 0, kStay, 0, fSpsSetParam)
FX_RECORD(rec_iARCHI_WARPSELECT_SET_PARAM, iARCHI_WARPSELECT_SET_PARAM, 0, kStay, 0, fWarpSetParam)
FX_RECORD(rec_iARCHI_WARPSELECT_SET_AVAILABLE_DCT, iARCHI_WARPSELECT_SET_AVAILABLE_DCT, 0, kStay, 0, fWarpSetAvailableDct)
FX_RECORD(rec_iARCHI_WARPSELECT_GET_PARAM, iARCHI_WARPSELECT_GET_PARAM, 0, kStay, 0, fWarpGetParam)
FX_RECORD(rec_iARCHI_STACKER_GET_PARAM, iARCHI_STACKER_GET_PARAM, 0, kStay, 0, fStackerGetParam)
FX_RECORD(rec_iARCHI_STACKER_SET_PARAM, iARCHI_STACKER_SET_PARAM, 0, kStay, 0, fStackerSetParam)
FX_RECORD(rec_iARCHI_CMS_GET_PARAM, iARCHI_CMS_GET_PARAM, 0, kStay, 0, fCmsGetParam)
FX_RECORD(rec_iARCHI_CMS_SET_PARAM, iARCHI_CMS_SET_PARAM, 0, kStay, 0, fCmsSetParam)
FX_RECORD(rec_iARCHI_GET_FRAMECOUNT, iARCHI_GET_FRAMECOUNT, 0, kStay, 0, fGetFrameCount)
FX_RECORD(rec_iARCHI_GET_NBR_FEATURE_STREAMS, iARCHI_GET_NBR_FEATURE_STREAMS, 0, kStay, 0, fGetNbrFeatureStreams)
FX_RECORD(rec_iARCHI_GET_FEATURES_DESCR, iARCHI_GET_FEATURES_DESCR, 0, kStay, 0, fGetFeaturesDescr)

FX_RECORD(rec_iVAD_CHANGE_MIKE, iVAD_CHANGE_MIKE, 0, kStay, 1, nullptr)
FX_RECORD(rec_iVAD_EVENTRECEIVED, iVAD_EVENTRECEIVED, 0, kStay, 2, nullptr)
FX_RECORD(rec_iFILTER_EVENTRECEIVED, iFILTER_EVENTRECEIVED, 0, kStay, 2, nullptr)
FX_RECORD(rec_iSPECSUB_EVENTRECEIVED, iSPECSUB_EVENTRECEIVED, 0, kStay, 2, nullptr)
FX_RECORD(rec_iWARPSELECTOR_SELECTWARPFACTOR, iWARPSELECTOR_SELECTWARPFACTOR, 0, kStay, 0, fSelectWarpFactor)

FX_RECORD(rec_iTRIGGER_ENABLED, iTRIGGER_ENABLED, 0, kStay, 0, fTriggerEnabled)
FX_RECORD(rec_iTRIGGER_MAYBE_SPEECH_DETECTED, iTRIGGER_MAYBE_SPEECH_DETECTED, 0, kStay, 6, fMaybeSpeech)
FX_RECORD(rec_iTRIGGER_NO_SPEECH_DETECTED, iTRIGGER_NO_SPEECH_DETECTED, 0, kStay, 7, fNoSpeech)
FX_RECORD(rec_iTRIGGER_NO_SPEECH_DETECTED_CONT, iTRIGGER_NO_SPEECH_DETECTED_CONT, 0, kStay, 7, fNoSpeechCont)
FX_RECORD(rec_iTRIGGER_START_DETECTED_TO_NEXTSTATE, iTRIGGER_START_DETECTED, 0, kNext, 5, fStartDetected)
FX_RECORD(rec_iTRIGGER_START_DETECTED, iTRIGGER_START_DETECTED, 0, kStay, 5, fStartDetected)
FX_RECORD(rec_iTRIGGER_START_DETECTED_IGNORE, iTRIGGER_START_DETECTED, 0, kStay, 0, nullptr)
FX_RECORD(rec_iTRIGGER_TS_DETECTED_TO_IDLE, iTRIGGER_TS_DETECTED, kRun, bSTD_IDLE, 3, fTsDetectedToIdle)
FX_RECORD(rec_iTRIGGER_TS_DETECTED_IGNORE, iTRIGGER_TS_DETECTED, 0, kStay, 0, nullptr)
FX_RECORD(rec_iTRIGGER_TS_DETECTED_CONTINUE, iTRIGGER_TS_DETECTED_CONTINUE, 0, kStay, 4, fTsDetectedContinue)
FX_RECORD(rec_iTRIGGER_START_OF_TS_DETECTED, iTRIGGER_START_OF_TS_DETECTED, 0, kStay, 8, nullptr)
FX_RECORD(rec_iTRIGGER_AGAINSPEECH_DETECTED, iTRIGGER_AGAINSPEECH_DETECTED, 0, kStay, 9, nullptr)

FX_RECORD(rec_iSTACKER_CONSTRUCT_DCT, iSTACKER_CONSTRUCT_DCT, 0, kStay, 0, fConstructDct)
FX_RECORD(rec_iSTACKER_DESTRUCT_DCT, iSTACKER_DESTRUCT_DCT, 0, kStay, 0, fDestructDct)
FX_RECORD(rec_iSTACKER_CONSTRUCT_COMBINER, iSTACKER_CONSTRUCT_COMBINER, 0, kStay, 0, fConstructCombiner)
FX_RECORD(rec_iSTACKER_DESTRUCT_COMBINER, iSTACKER_DESTRUCT_COMBINER, 0, kStay, 0, fDestructCombiner)
FX_RECORD(rec_iSTACKER_CONSTRUCT_CMS, iSTACKER_CONSTRUCT_CMS, 0, kStay, 0, fConstructCms)
FX_RECORD(rec_iSTACKER_DESTRUCT_CMS, iSTACKER_DESTRUCT_CMS, 0, kStay, 0, fDestructCms)
FX_RECORD(rec_iSTACKER_CONSTRUCT_LDA, iSTACKER_CONSTRUCT_LDA, 0, kStay, 0, fConstructLda)
FX_RECORD(rec_iSTACKER_DESTRUCT_LDA, iSTACKER_DESTRUCT_LDA, 0, kStay, 0, fDestructLda)
FX_RECORD(rec_iSTACKER_CONSTRUCT_FMMI, iSTACKER_CONSTRUCT_FMMI, 0, kStay, 0, fConstructFmmi)
FX_RECORD(rec_iSTACKER_DESTRUCT_FMMI, iSTACKER_DESTRUCT_FMMI, 0, kStay, 0, fDestructFmmi)
FX_RECORD(rec_iSTACKER_CONSTRUCT_LR2SIL, iSTACKER_CONSTRUCT_LR2SIL, 0, kStay, 0, fConstructLR2Sil)
FX_RECORD(rec_iSTACKER_DESTRUCT_LR2SIL, iSTACKER_DESTRUCT_LR2SIL, 0, kStay, 0, fDestructLR2Sil)
FX_RECORD(rec_iSTACKER_CONSTRUCT_DCT_NEUTRAL, iSTACKER_CONSTRUCT_DCT_NEUTRAL, 0, kStay, 0, fConstructDctNeutral)
FX_RECORD(rec_iSTACKER_DESTRUCT_DCT_NEUTRAL, iSTACKER_DESTRUCT_DCT_NEUTRAL, 0, kStay, 0, fDestructDctNeutral)
FX_RECORD(rec_iSTACKER_CONSTRUCT_DCT_MALE, iSTACKER_CONSTRUCT_DCT_MALE, 0, kStay, 0, fConstructDctMale)
FX_RECORD(rec_iSTACKER_DESTRUCT_DCT_MALE, iSTACKER_DESTRUCT_DCT_MALE, 0, kStay, 0, fDestructDctMale)
FX_RECORD(rec_iSTACKER_CONSTRUCT_DCT_FEMALE, iSTACKER_CONSTRUCT_DCT_FEMALE, 0, kStay, 0, fConstructDctFemale)
FX_RECORD(rec_iSTACKER_DESTRUCT_DCT_FEMALE, iSTACKER_DESTRUCT_DCT_FEMALE, 0, kStay, 0, fDestructDctFemale)
FX_RECORD(rec_iSTACKER_CONSTRUCT_DCT_CHILD, iSTACKER_CONSTRUCT_DCT_CHILD, 0, kStay, 0, fConstructDctChild)
FX_RECORD(rec_iSTACKER_DESTRUCT_DCT_CHILD, iSTACKER_DESTRUCT_DCT_CHILD, 0, kStay, 0, fDestructDctChild)
FX_RECORD(rec_iSTACKER_CONSTRUCT_TONEEXTRACTION, iSTACKER_CONSTRUCT_TONEEXTRACTION, 0, kStay, 0, fConstructTone)
FX_RECORD(rec_iSTACKER_DESTRUCT_TONEEXTRACTION, iSTACKER_DESTRUCT_TONEEXTRACTION, 0, kStay, 0, fDestructTone)
FX_RECORD(rec_iSTACKER_SETNEUTRALWARPFACTOR, iSTACKER_SETNEUTRALWARPFACTOR, 0, kStay, 0, fSetNeutralWarp)
FX_RECORD(rec_iSTACKER_SETMALEWARPFACTOR, iSTACKER_SETMALEWARPFACTOR, 0, kStay, 0, fSetMaleWarp)
FX_RECORD(rec_iSTACKER_SETFEMALEWARPFACTOR, iSTACKER_SETFEMALEWARPFACTOR, 0, kStay, 0, fSetFemaleWarp)
FX_RECORD(rec_iSTACKER_SETCHILDWARPFACTOR, iSTACKER_SETCHILDWARPFACTOR, 0, kStay, 0, fSetChildWarp)
FX_RECORD(rec_iSTACKER_CONSTRUCT_MELSPS, iSTACKER_CONSTRUCT_MELSPS, 0, kStay, 0, fConstructMelSps)
FX_RECORD(rec_iSTACKER_DESTRUCT_MELSPS, iSTACKER_DESTRUCT_MELSPS, 0, kStay, 0, fDestructMelSps)
FX_RECORD(rec_iSTACKER_SET_MASTER_SPS, iSTACKER_SET_MASTER_SPS, 0, kStay, 0, fSetMasterSps)
FX_RECORD(rec_iSTACKER_WARPSELECTOR_ACTIVATE, iSTACKER_WARPSELECTOR_ACTIVATE, 0, kStay, 0, fWarpActivate)
FX_RECORD(rec_iSTACKER_WARPSELECTOR_DEACTIVATE, iSTACKER_WARPSELECTOR_DEACTIVATE, 0, kStay, 0, fWarpDeactivate)

#undef FX_RECORD

// ---- Message lists per state and sender ----

const TosMessage* const ARCHI_BOOT[] = {
    &rec_iARCHI_GET_SIGNALLEVEL,  &rec_iARCHI_PUT_SESSION,        &rec_iARCHI_PUT_SESSION_V5,
    &rec_iARCHI_RESET_ADAPTATION_SPEED, &rec_iARCHI_MIKE_SET,     &rec_iARCHI_VAD_SET_PARAM,
    &rec_iARCHI_TRIGGER_SET_PARAM, &rec_iARCHI_SPS_SET_PARAM,     &rec_iARCHI_WARPSELECT_SET_PARAM,
    &rec_iARCHI_WARPSELECT_SET_AVAILABLE_DCT, &rec_iARCHI_CMS_SET_PARAM, &rec_iARCHI_VAD_GET_PARAM,
    &rec_iARCHI_TRIGGER_GET_PARAM, &rec_iARCHI_SPS_GET_PARAM,     &rec_iARCHI_WARPSELECT_GET_PARAM,
    &rec_iARCHI_CMS_GET_PARAM,    &rec_iARCHI_LOAD_LANGUAGE_BOOT, nullptr};

const TosMessage* const ARCHI_IDLE[] = {
    &rec_iARCHI_GET_SIGNALLEVEL,  &rec_iARCHI_FLUSH_IGNORE,       &rec_iARCHI_PUT_SESSION,
    &rec_iARCHI_PUT_SESSION_V5,   &rec_iARCHI_GET_SESSION,        &rec_iARCHI_RESET_ADAPTATION_SPEED,
    &rec_iARCHI_MIKE_SET,         &rec_iARCHI_NEW_UTTERANCE,      &rec_iARCHI_VAD_SET_PARAM,
    &rec_iARCHI_TRIGGER_SET_PARAM, &rec_iARCHI_SPS_SET_PARAM,     &rec_iARCHI_WARPSELECT_SET_PARAM,
    &rec_iARCHI_WARPSELECT_SET_AVAILABLE_DCT, &rec_iARCHI_STACKER_SET_PARAM, &rec_iARCHI_CMS_SET_PARAM,
    &rec_iARCHI_VAD_GET_PARAM,    &rec_iARCHI_TRIGGER_GET_PARAM,  &rec_iARCHI_SPS_GET_PARAM,
    &rec_iARCHI_STACKER_GET_PARAM, &rec_iARCHI_WARPSELECT_GET_PARAM, &rec_iARCHI_CMS_GET_PARAM,
    &rec_iARCHI_GET_SNR,          &rec_iARCHI_LOAD_LANGUAGE_IDLE, &rec_iARCHI_UNLOAD_LANGUAGE,
    &rec_iARCHI_GET_FRAMECOUNT,   &rec_iARCHI_GET_NBR_FEATURE_STREAMS, &rec_iARCHI_GET_FEATURES_DESCR,
    nullptr};

const TosMessage* const ARCHI_SLEEP[] = {
    &rec_iARCHI_GET_SIGNALLEVEL, &rec_iARCHI_FLUSH,          &rec_iARCHI_MIKE_SET,
    &rec_iARCHI_GET_SNR,         &rec_iARCHI_SWITCH_TO_FULL_CPU, &rec_iARCHI_GET_FRAMECOUNT,
    &rec_iARCHI_GET_NBR_FEATURE_STREAMS, &rec_iARCHI_GET_FEATURES_DESCR, nullptr};

const TosMessage* const ARCHI_RUN[] = {
    &rec_iARCHI_GET_SIGNALLEVEL, &rec_iARCHI_FLUSH,          &rec_iARCHI_MIKE_SET,
    &rec_iARCHI_GET_SNR,         &rec_iARCHI_GET_FRAMECOUNT, &rec_iARCHI_GET_NBR_FEATURE_STREAMS,
    &rec_iARCHI_GET_FEATURES_DESCR, nullptr};

const TosMessage* const TRIGGER_IDLE[] = {&rec_iTRIGGER_TS_DETECTED_IGNORE,
                                          &rec_iTRIGGER_START_DETECTED_IGNORE, nullptr};

const TosMessage* const TRIGGER_SLEEP[] = {
    &rec_iTRIGGER_START_DETECTED_TO_NEXTSTATE, &rec_iTRIGGER_MAYBE_SPEECH_DETECTED,
    &rec_iTRIGGER_NO_SPEECH_DETECTED,          &rec_iTRIGGER_NO_SPEECH_DETECTED_CONT,
    &rec_iTRIGGER_ENABLED,                     &rec_iTRIGGER_START_OF_TS_DETECTED,
    &rec_iTRIGGER_AGAINSPEECH_DETECTED,        nullptr};

const TosMessage* const TRIGGER_RUN[] = {
    &rec_iTRIGGER_START_DETECTED,        &rec_iTRIGGER_MAYBE_SPEECH_DETECTED,
    &rec_iTRIGGER_NO_SPEECH_DETECTED,    &rec_iTRIGGER_NO_SPEECH_DETECTED_CONT,
    &rec_iTRIGGER_TS_DETECTED_TO_IDLE,   &rec_iTRIGGER_TS_DETECTED_CONTINUE,
    &rec_iTRIGGER_START_OF_TS_DETECTED,  &rec_iTRIGGER_AGAINSPEECH_DETECTED, nullptr};

// In BOOT the stacker may only drop streams.
const TosMessage* const STACKER_BOOT_STATE[] = {
    &rec_iSTACKER_DESTRUCT_MELSPS,      &rec_iSTACKER_DESTRUCT_DCT,        &rec_iSTACKER_DESTRUCT_COMBINER,
    &rec_iSTACKER_DESTRUCT_CMS,         &rec_iSTACKER_DESTRUCT_LDA,        &rec_iSTACKER_DESTRUCT_FMMI,
    &rec_iSTACKER_DESTRUCT_DCT_NEUTRAL, &rec_iSTACKER_DESTRUCT_DCT_MALE,   &rec_iSTACKER_DESTRUCT_DCT_FEMALE,
    &rec_iSTACKER_DESTRUCT_DCT_CHILD,   &rec_iSTACKER_DESTRUCT_LR2SIL,     &rec_iSTACKER_DESTRUCT_TONEEXTRACTION,
    &rec_iSTACKER_WARPSELECTOR_DEACTIVATE, nullptr};

const TosMessage* const STACKER_IDLE_STATE[] = {
    &rec_iSTACKER_CONSTRUCT_DCT,         &rec_iSTACKER_DESTRUCT_DCT,
    &rec_iSTACKER_CONSTRUCT_COMBINER,    &rec_iSTACKER_DESTRUCT_COMBINER,
    &rec_iSTACKER_CONSTRUCT_CMS,         &rec_iSTACKER_DESTRUCT_CMS,
    &rec_iSTACKER_CONSTRUCT_LDA,         &rec_iSTACKER_DESTRUCT_LDA,
    &rec_iSTACKER_CONSTRUCT_FMMI,        &rec_iSTACKER_DESTRUCT_FMMI,
    &rec_iSTACKER_CONSTRUCT_LR2SIL,      &rec_iSTACKER_DESTRUCT_LR2SIL,
    &rec_iSTACKER_CONSTRUCT_DCT_NEUTRAL, &rec_iSTACKER_DESTRUCT_DCT_NEUTRAL,
    &rec_iSTACKER_CONSTRUCT_DCT_MALE,    &rec_iSTACKER_DESTRUCT_DCT_MALE,
    &rec_iSTACKER_CONSTRUCT_DCT_FEMALE,  &rec_iSTACKER_DESTRUCT_DCT_FEMALE,
    &rec_iSTACKER_CONSTRUCT_DCT_CHILD,   &rec_iSTACKER_DESTRUCT_DCT_CHILD,
    &rec_iSTACKER_CONSTRUCT_TONEEXTRACTION, &rec_iSTACKER_DESTRUCT_TONEEXTRACTION,
    &rec_iSTACKER_SETNEUTRALWARPFACTOR,  &rec_iSTACKER_SETMALEWARPFACTOR,
    &rec_iSTACKER_SETFEMALEWARPFACTOR,   &rec_iSTACKER_SETCHILDWARPFACTOR,
    &rec_iSTACKER_CONSTRUCT_MELSPS,      &rec_iSTACKER_DESTRUCT_MELSPS,
    &rec_iSTACKER_SET_MASTER_SPS,        &rec_iSTACKER_WARPSELECTOR_ACTIVATE,
    &rec_iSTACKER_WARPSELECTOR_DEACTIVATE, nullptr};

const TosMessage* const VAD_ALL_STATES[] = {&rec_iVAD_CHANGE_MIKE, &rec_iVAD_EVENTRECEIVED, nullptr};
const TosMessage* const FILTER_ALL_STATES[] = {&rec_iFILTER_EVENTRECEIVED, nullptr};
const TosMessage* const SPECSUB_ALL_STATES[] = {&rec_iSPECSUB_EVENTRECEIVED, nullptr};
const TosMessage* const WARPSELECTOR_ALL_STATES[] = {&rec_iWARPSELECTOR_SELECTWARPFACTOR, nullptr};

#define FX_BLOCK_SENDERS                                                                     \
  {kVad, VAD_ALL_STATES}, {kFilter, FILTER_ALL_STATES}, {9, SPECSUB_ALL_STATES},              \
      {10, SPECSUB_ALL_STATES}, {11, SPECSUB_ALL_STATES}, {12, SPECSUB_ALL_STATES},           \
      {13, SPECSUB_ALL_STATES}

const TosSenderEntry kBootSenders[] = {
    {0, ARCHI_BOOT}, {kStacker, STACKER_BOOT_STATE}, FX_BLOCK_SENDERS, {0, nullptr}};
const TosSenderEntry kIdleSenders[] = {{0, ARCHI_IDLE},
                                       {kTrigger, TRIGGER_IDLE},
                                       {kStacker, STACKER_IDLE_STATE},
                                       FX_BLOCK_SENDERS,
                                       {kWarpSelector, WARPSELECTOR_ALL_STATES},
                                       {0, nullptr}};
const TosSenderEntry kSleepSenders[] = {{0, ARCHI_SLEEP},
                                        {kTrigger, TRIGGER_SLEEP},
                                        FX_BLOCK_SENDERS,
                                        {kWarpSelector, WARPSELECTOR_ALL_STATES},
                                        {0, nullptr}};
const TosSenderEntry kRunSenders[] = {{0, ARCHI_RUN},
                                      {kTrigger, TRIGGER_RUN},
                                      FX_BLOCK_SENDERS,
                                      {kWarpSelector, WARPSELECTOR_ALL_STATES},
                                      {0, nullptr}};

#undef FX_BLOCK_SENDERS

const TosSenderEntry* const kFxStates[kFxStateCount] = {kBootSenders, kIdleSenders, kSleepSenders,
                                                         kRunSenders};
const TosMachine kFxMachines[] = {{kFxStateCount, kFxStates}};
const TosControlTable Fx_ControlTable = {1, kFxMachines};

// ---- Host functions ----

FxArchHost* HostOf(TosArchitecture* arch) { return static_cast<FxArchHost*>(arch->hostObject); }

TosBlock* cbConstructFxBlockDispatch(TosArchitecture* arch, uint32_t number) {
  return ConstructArchBlock(HostOf(arch)->constructors, kFxBlockCount, arch, number);
}

uint32_t cbStateHandler(TosArchitecture*, uint32_t) { return 0; }

uint32_t cbInitArchitectureQueues(TosArchitecture* arch, uint32_t inputs, uint32_t outputs) {
  FxArchHost* host = HostOf(arch);
  host->readerAQueue = host->readerBQueue = nullptr;
  host->readerA = host->readerB = 0;
  host->inputsRegistered = 0;
  host->pcmQueue = host->speechProbQueue = host->frameInfoQueue = nullptr;
  host->outputsRegistered = 0;
  return inputs == 2 && outputs == 3 ? 0 : 1;
}

uint32_t cbRegisterInputQueue(TosArchitecture* arch, TosQueue* queue, uint32_t reader) {
  FxArchHost* host = HostOf(arch);
  switch (host->inputsRegistered) {
    case 0:
      host->readerAQueue = queue;
      host->readerA = reader;
      break;
    case 1:
      host->readerBQueue = queue;
      host->readerB = reader;
      break;
    default:
      return 1;
  }
  ++host->inputsRegistered;
  return 0;
}

uint32_t cbRegisterOutputQueue(TosArchitecture* arch, TosQueue* queue) {
  FxArchHost* host = HostOf(arch);
  TosQueue** slots[] = {&host->pcmQueue, &host->speechProbQueue, &host->frameInfoQueue};
  if (host->outputsRegistered >= 3) return 1;
  *slots[host->outputsRegistered++] = queue;
  return 0;
}

}  // namespace

void FillFxTosData(TosHostFunctions* out) {
  *out = TosHostFunctions{cbConstructFxBlockDispatch, cbStateHandler,  cbInitArchitectureQueues,
                          cbRegisterInputQueue,      cbRegisterOutputQueue, nullptr, nullptr};
}

const TosControlTable* FxCtrl_CreateControlTable(OOCAllocator*) { return &Fx_ControlTable; }

void FxCtrl_DestroyControlTable(OOCAllocator*, const TosControlTable*) {}

uint32_t FxCtrl_CallbackHandler(uint32_t callbackId, TosArchitecture* arch, uint32_t sender,
                                uint32_t message, TosArg arg1, TosArg arg2) {
  if (callbackId < 1 || callbackId > kFxCallbackCount) return 1;
  FxArchHost* host = HostOf(arch);
  FxCallbackFn fn = host->callbacks != nullptr ? host->callbacks[callbackId - 1] : nullptr;
  return fn != nullptr ? fn(host->callbackOwner, arch, sender, message, arg1, arg2) : 0;
}

Error fxArchInit(TosArchitecture* arch, FxArchHost* host, OOCAllocator* alloc, uint32_t sampleRate) {
  static const ArchLayout kLayout = {FillFxTosData,
                                     fxGetKeyVals,
                                     gInitialProcs,
                                     gQueueWriters,
                                     gQueueReaders,
                                     FxCtrl_CreateControlTable,
                                     FxCtrl_DestroyControlTable,
                                     FxCtrl_CallbackHandler,
                                     kFxMachine,
                                     bSTD_BOOT};
  return ArchInit(arch, host, alloc, sampleRate, kLayout);
}

}  // namespace orvex
