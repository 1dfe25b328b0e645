// The back-end front end's block architecture on the block runtime: eight
// blocks (dispatcher, DCT switch, combiner, CMS, LDA, FMMI, likelihood ratio
// to silence, stacker), the queues 9 to 24 that join them, the host functions
// of the back-end object, the control table of three states, and the
// per-rate parameter profiles.
//
// The host (block 0) writes incoming feature frames into queue 9 and reads
// the model's feature frames from queue 24. Blocks are made by the
// constructor table the host supplies, one entry per block number, so that
// the architecture can be built with the real blocks or with stand-ins.
#ifndef ORVEX_FRONTEND_BACKEND_BFX_ARCH_H
#define ORVEX_FRONTEND_BACKEND_BFX_ARCH_H

#include <cstdint>

#include "frontend/arch_host.h"
#include "frontend/blocks/tinyos.h"
#include "platform/error.h"

namespace orvex {

constexpr uint8_t kBfxBlockCount = 8;  // blocks 1 to 8
constexpr uint8_t kBfxFirstQueue = 9;  // queues 9 to 24
constexpr uint8_t kBfxLastQueue = 24;
constexpr uint8_t kBfxInputQueue = 9;    // written by the host
constexpr uint8_t kBfxOutputQueue = 24;  // read by the host
constexpr uint16_t kBfxMachine = 0;

// States of the control table.
constexpr uint16_t CONSTRUCTED = 0;
constexpr uint16_t ACMODLOADED = 1;
constexpr uint16_t RUNNING = 2;
constexpr uint16_t kBfxStateCount = 3;

// Block numbers.
namespace bfxblock {
enum : uint8_t {
  kDispatcher = 1,
  kDctSwitch = 2,
  kCombiner = 3,
  kCms = 4,
  kLda = 5,
  kFmmi = 6,
  kLR2Sil = 7,
  kStacker = 8,
};
}  // namespace bfxblock

// Queue numbers and what they carry.
namespace bfxqueue {
enum : uint8_t {
  kInput = 9,          // the incoming feature frame
  kCepstra = 10,       // 13 static cepstra (i16)
  kWarpFirst = 11,     // 11 to 14: cepstra of warp factor 1, 2, 4, 8
  kWarpByte = 15,      // the front end's warp-selector byte
  kSpeechProb = 16,    // the speech-probability byte
  kCombined = 17,      // 42 features with deltas (i16)
  kNormalised = 18,    // 39 normalised features (u8)
  kLdaFeatures = 19,   // LDA features (u8)
  kFmmiFeatures = 20,  // FMMI features (u8)
  kSpeechSil = 21,     // the speech/silence byte
  kTrigger = 22,       // the trigger byte
  kTone = 23,          // the two tone bytes
  kOutput = 24,        // the outgoing feature frame
};
}  // namespace bfxqueue

// Message ids of the control table; a message is known by (sender, id).
namespace bfxmsg {
enum : uint8_t {
  // from the host
  iARCHI_GET_SESSION = 1,
  iARCHI_PUT_SESSION = 2,
  iARCHI_RESET_ADAPTATION_SPEED = 3,
  iARCHI_NEW_UTTERANCE = 4,
  iARCHI_STOPRUNNING = 5,
  iARCHI_FLUSH = 6,
  iARCHI_LOAD_LANGUAGE = 7,
  iARCHI_UNLOAD_LANGUAGE = 8,
  iARCHI_STACKER_GET_PARAM = 9,
  iARCHI_STACKER_SET_PARAM = 10,
  iARCHI_CMS_GET_PARAM = 11,
  iARCHI_CMS_SET_PARAM = 12,
  iARCHI_GET_NBR_FEATURE_STREAMS = 13,
  iARCHI_GET_FEATURES_DESCR = 14,
  iARCHI_SETINPUTFEATURES = 15,
  iARCHI_SPEECH_DETECTED = 16,
  iARCHI_ENABLE_TRIGGER = 17,
  iARCHI_START_2NDPASS = 18,
  iARCHI_REENABLE_ADAPTATION = 19,
  iARCHI_REQUESTNEWSECONDPASSFEATURES = 20,
  iARCHI_ENABLE_FMMI = 21,
  // from the dispatcher
  iFEATDISP_FMMIINPUT = 1,
  iFEATDISP_LDAINPUT = 2,
  iFEATDISP_CMSINPUT = 3,
  iFEATDISP_COMBINERINPUT = 4,
  iFEATDISP_DCTINPUT = 5,
  iFEATDISP_DCTGENDERINPUT = 6,
  iFEATDISP_NOINPUT = 7,
  iFEATDISP_DISABLELR2SIL = 8,
  iFEATDISP_ENABLELR2SIL = 9,
  iFEATDISP_HASSPEECHPROB = 10,
  iFEATDISP_NOSPEECHPROB = 11,
  // from the DCT switch
  iDCTSWITCH_WARPFACTOR_CHANGED = 201,
};
}  // namespace bfxmsg

using BfxBlockConstructFn = ArchBlockConstructFn;

// The back-end object's side of the architecture; tosInit's host object.
struct BfxArchHost : ArchHost {
  // Registered by the runtime while the architecture is built.
  TosQueue* inputQueue = nullptr;  // the queue the host reads (24)
  uint32_t inputReader = 0;
  TosQueue* outputQueue = nullptr;  // the queue the host writes (9)
};

// The static wiring lists (formats of the block runtime).
extern const uint8_t gBFxInitialProcs[];
extern const uint8_t gBFxQueueWriters[];
extern const uint8_t gBFxQueueReaders[];
// The host functions.
void FillBFxTosData(TosHostFunctions* out);
const TosControlTable* BFxCtrl_CreateControlTable(OOCAllocator* alloc);
void BFxCtrl_DestroyControlTable(OOCAllocator* alloc, const TosControlTable* table);
uint32_t BFxCtrl_CallbackHandler(uint32_t callbackId, TosArchitecture* arch, uint32_t sender,
                                 uint32_t message, TosArg arg1, TosArg arg2);

// Builds the architecture for one sample rate in CONSTRUCTED: an internal
// error for a rate without profiles; a resource error when the runtime ran
// out of memory, an internal error for any other refusal.
Error bfxArchInit(TosArchitecture* arch, BfxArchHost* host, OOCAllocator* alloc, uint32_t sampleRate);

// ---- Parameter profiles ----

extern const TosProfileEntry ext_U32KeyValsBFX_fs_8[];
extern const TosProfileEntry ext_U32KeyValsBFX_fs_11[];
extern const TosProfileEntry ext_U32KeyValsBFX_fs_16[];

// CMS pointer-profile keys.
constexpr uint16_t kCmsKeyInitMeans = 9;
constexpr uint16_t kCmsKeyInitMoments = 10;
constexpr uint16_t kCmsKeyStaticIdx = 11;
constexpr uint16_t kCmsKeyDeltaIdx = 12;
constexpr uint16_t kCmsKeyDeltaDeltaIdx = 13;

// The rate when it is one of the three, else 0.
uint32_t bfxCheckSampleFreq(uint32_t rate);
// Both profile tables of a rate; an internal error for any other rate.
Error bfxGetKeyVals(OOCAllocator* alloc, uint32_t rate, const TosProfileEntry** u32,
                    const TosPtrProfileEntry** ptr);
void bfxClearKeyVals(OOCAllocator* alloc, uint32_t rate);
const TosPtrProfileEntry* getBFxPtrKeyVals_fs_8(OOCAllocator* alloc);
const TosPtrProfileEntry* getBFxPtrKeyVals_fs_11(OOCAllocator* alloc);
const TosPtrProfileEntry* getBFxPtrKeyVals_fs_16(OOCAllocator* alloc);
void clearBFxPtrKeyVals_fs_8(OOCAllocator* alloc);
void clearBFxPtrKeyVals_fs_11(OOCAllocator* alloc);
void clearBFxPtrKeyVals_fs_16(OOCAllocator* alloc);

}  // namespace orvex

#endif
