// The front end's block architecture on the block runtime: 31 blocks, the
// queues 32 to 70 that join them, the host functions of the front-end object,
// the control table of four states, and the per-rate parameter profiles.
//
// The host (block 0) writes PCM frames into queue 32 and Pelar side
// information into 33 and 34, and reads feature frames from queue 70 with
// two readers (A, index 1, and B, index 0). Blocks are made by the
// constructor table the host supplies, one entry per block number, so that
// the architecture can be built with the real blocks or with stand-ins.
#ifndef ORVEX_FRONTEND_FX_ARCH_H
#define ORVEX_FRONTEND_FX_ARCH_H

#include <cstdint>

#include "frontend/arch_host.h"
#include "frontend/blocks/tinyos.h"
#include "platform/error.h"

namespace orvex {

constexpr uint8_t kFxBlockCount = 31;   // blocks 1 to 31
constexpr uint8_t kFxFirstQueue = 32;   // queues 32 to 70
constexpr uint8_t kFxLastQueue = 70;
constexpr uint8_t kFxPcmQueue = 32;
constexpr uint8_t kFxSpeechProbQueue = 33;
constexpr uint8_t kFxFrameInfoQueue = 34;
constexpr uint8_t kFxOutputQueue = 70;
constexpr uint16_t kFxMachine = 0;

// States of the control table.
constexpr uint16_t bSTD_BOOT = 0;
constexpr uint16_t bSTD_IDLE = 1;
constexpr uint16_t bSTD_SLEEP = 2;
constexpr uint16_t bSTD_RUN = 3;
constexpr uint16_t kFxStateCount = 4;

// Block numbers.
namespace fxblock {
enum : uint8_t {
  kFilter = 1,
  kWindow = 2,
  kFFT = 3,
  kMelFirst = 4,  // 4 selected warp class, 5 neutral, 6 male, 7 female, 8 child
  kSpecSubFirst = 9,  // 9 to 13, one per mel block
  kVad = 14,
  kMedian = 15,
  kTrigger = 16,
  kDctFirst = 17,  // 17 to 21
  kWarpSelector = 22,
  kCombiner = 23,
  kCms = 24,
  kLda = 25,
  kFmmi = 26,
  kLR2Sil = 27,
  kDecimate = 28,
  kToneNCCF = 29,
  kToneDP = 30,
  kStacker = 31,
};
}  // namespace fxblock

// Message ids of the control table. Several senders reuse ids: a message is
// known by (sender, id).
namespace fxmsg {
enum : uint8_t {
  // from the host
  iARCHI_GET_SESSION = 1,
  iARCHI_PUT_SESSION = 2,
  iARCHI_VAD_SET_PARAM = 3,
  iARCHI_TRIGGER_SET_PARAM = 4,
  iARCHI_MIKE_SET = 5,
  iARCHI_GET_SIGNALLEVEL = 6,
  iARCHI_RESET_ADAPTATION_SPEED = 7,
  iARCHI_VAD_GET_PARAM = 10,
  iARCHI_TRIGGER_GET_PARAM = 11,
  iARCHI_NEW_UTTERANCE = 13,
  iARCHI_SWITCH_TO_FULL_CPU = 16,
  iARCHI_FLUSH = 18,
  iARCHI_GET_SNR = 19,
  iARCHI_LOAD_LANGUAGE = 23,
  iARCHI_UNLOAD_LANGUAGE = 24,
  iARCHI_SPS_GET_PARAM = 29,
  iARCHI_SPS_SET_PARAM = 30,
  iARCHI_WARPSELECT_SET_PARAM = 31,
  iARCHI_WARPSELECT_SET_AVAILABLE_DCT = 32,
  iARCHI_WARPSELECT_GET_PARAM = 33,
  iARCHI_STACKER_GET_PARAM = 34,
  iARCHI_STACKER_SET_PARAM = 35,
  iARCHI_CMS_GET_PARAM = 36,
  iARCHI_CMS_SET_PARAM = 37,
  iARCHI_GET_FRAMECOUNT = 38,
  iARCHI_GET_NBR_FEATURE_STREAMS = 39,
  iARCHI_GET_FEATURES_DESCR = 40,
  iARCHI_PUT_SESSION_V5 = 41,
  // from the VAD, the filter and the spectral subtraction
  iVAD_CHANGE_MIKE = 11,
  iVAD_EVENTRECEIVED = 12,
  iFILTER_EVENTRECEIVED = 11,
  iSPECSUB_EVENTRECEIVED = 10,
  // from the warp selector
  iWARPSELECTOR_SELECTWARPFACTOR = 201,
  // from the trigger
  iTRIGGER_ENABLED = 200,
  iTRIGGER_MAYBE_SPEECH_DETECTED = 201,
  iTRIGGER_NO_SPEECH_DETECTED = 202,
  iTRIGGER_NO_SPEECH_DETECTED_CONT = 203,
  iTRIGGER_START_DETECTED = 204,
  iTRIGGER_TS_DETECTED = 205,
  iTRIGGER_TS_DETECTED_CONTINUE = 206,
  iTRIGGER_START_OF_TS_DETECTED = 207,
  iTRIGGER_AGAINSPEECH_DETECTED = 208,
  // from the stacker
  iSTACKER_CONSTRUCT_DCT = 201,
  iSTACKER_DESTRUCT_DCT = 202,
  iSTACKER_CONSTRUCT_COMBINER = 203,
  iSTACKER_DESTRUCT_COMBINER = 204,
  iSTACKER_CONSTRUCT_CMS = 205,
  iSTACKER_DESTRUCT_CMS = 206,
  iSTACKER_CONSTRUCT_LDA = 207,
  iSTACKER_DESTRUCT_LDA = 208,
  iSTACKER_CONSTRUCT_FMMI = 209,
  iSTACKER_DESTRUCT_FMMI = 210,
  iSTACKER_CONSTRUCT_LR2SIL = 211,
  iSTACKER_DESTRUCT_LR2SIL = 212,
  iSTACKER_CONSTRUCT_DCT_NEUTRAL = 213,
  iSTACKER_DESTRUCT_DCT_NEUTRAL = 214,
  iSTACKER_CONSTRUCT_DCT_MALE = 215,
  iSTACKER_DESTRUCT_DCT_MALE = 216,
  iSTACKER_CONSTRUCT_DCT_FEMALE = 217,
  iSTACKER_DESTRUCT_DCT_FEMALE = 218,
  iSTACKER_CONSTRUCT_DCT_CHILD = 219,
  iSTACKER_DESTRUCT_DCT_CHILD = 220,
  iSTACKER_CONSTRUCT_TONEEXTRACTION = 221,
  iSTACKER_DESTRUCT_TONEEXTRACTION = 222,
  iSTACKER_SETNEUTRALWARPFACTOR = 223,
  iSTACKER_SETMALEWARPFACTOR = 224,
  iSTACKER_SETFEMALEWARPFACTOR = 225,
  iSTACKER_SETCHILDWARPFACTOR = 226,
  iSTACKER_CONSTRUCT_MELSPS = 227,
  iSTACKER_DESTRUCT_MELSPS = 228,
  iSTACKER_SET_MASTER_SPS = 229,
  iSTACKER_WARPSELECTOR_ACTIVATE = 230,
  iSTACKER_WARPSELECTOR_DEACTIVATE = 231,
};
}  // namespace fxmsg

// Callback ids of the control table (1 to 9), answered by the front-end
// object's callbacks.
constexpr uint32_t kFxCallbackCount = 9;

using FxBlockConstructFn = ArchBlockConstructFn;
using FxCallbackFn = uint32_t (*)(void* owner, TosArchitecture* arch, uint32_t sender, uint32_t message,
                                  TosArg arg1, TosArg arg2);

// The front-end object's side of the architecture; tosInit's host object.
struct FxArchHost : ArchHost {
  // Callbacks 1 to 9 (index id - 1) with their owner; a null entry answers 0.
  const FxCallbackFn* callbacks = nullptr;
  void* callbackOwner = nullptr;
  // Registered by the runtime while the architecture is built.
  TosQueue* readerAQueue = nullptr;
  uint32_t readerA = 0;
  TosQueue* readerBQueue = nullptr;
  uint32_t readerB = 0;
  uint32_t inputsRegistered = 0;
  TosQueue* pcmQueue = nullptr;
  TosQueue* speechProbQueue = nullptr;
  TosQueue* frameInfoQueue = nullptr;
  uint32_t outputsRegistered = 0;
};

// The static wiring lists (formats of the block runtime).
extern const uint8_t gInitialProcs[];
extern const uint8_t gQueueWriters[];
extern const uint8_t gQueueReaders[];
// The host functions (`FillFxTosData`).
void FillFxTosData(TosHostFunctions* out);
const TosControlTable* FxCtrl_CreateControlTable(OOCAllocator* alloc);
void FxCtrl_DestroyControlTable(OOCAllocator* alloc, const TosControlTable* table);
uint32_t FxCtrl_CallbackHandler(uint32_t callbackId, TosArchitecture* arch, uint32_t sender,
                                uint32_t message, TosArg arg1, TosArg arg2);

// Builds the architecture for one sample rate in BOOT: an internal error for
// a rate without profiles; a resource error when the runtime ran out of
// memory, an internal error for any other refusal.
Error fxArchInit(TosArchitecture* arch, FxArchHost* host, OOCAllocator* alloc, uint32_t sampleRate);

// ---- Parameter profiles ----

extern const uint16_t ext_u16SampleFreq_fs_8;
extern const uint16_t ext_u16SampleFreq_fs_11;
extern const uint16_t ext_u16SampleFreq_fs_16;
extern const TosProfileEntry ext_U32KeyValsFX_fs_8[];
extern const TosProfileEntry ext_U32KeyValsFX_fs_11[];
extern const TosProfileEntry ext_U32KeyValsFX_fs_16[];

// The rate when it is one of the three, else 0.
uint32_t fxCheckSampleFreq(uint32_t rate);
// Both profile tables of a rate; an internal error for any other rate.
Error fxGetKeyVals(OOCAllocator* alloc, uint32_t rate, const TosProfileEntry** u32,
                   const TosPtrProfileEntry** ptr);
void fxClearKeyVals(OOCAllocator* alloc, uint32_t rate);
const TosPtrProfileEntry* getFxPtrKeyVals_fs_8(OOCAllocator* alloc);
const TosPtrProfileEntry* getFxPtrKeyVals_fs_11(OOCAllocator* alloc);
const TosPtrProfileEntry* getFxPtrKeyVals_fs_16(OOCAllocator* alloc);
void clearFxPtrKeyVals_fs_8(OOCAllocator* alloc);
void clearFxPtrKeyVals_fs_11(OOCAllocator* alloc);
void clearFxPtrKeyVals_fs_16(OOCAllocator* alloc);

}  // namespace orvex

#endif
