// The stackers that end both architectures: a block that concatenates the
// streams named by a 16-bit mask into one frame per time step, in a fixed
// order and without padding, and describes that frame as a list of streams
// (bit, element size, count). The front end's stacker (block 31) also builds
// and tears down each stream's producers through the front end's control
// table; the back end's (block 8) only selects among its six inputs.
#ifndef ORVEX_FRONTEND_BACKEND_STACKERS_H
#define ORVEX_FRONTEND_BACKEND_STACKERS_H

#include <cstdint>

#include "frontend/blocks/tinyos.h"
#include "interfaces/fx_info.h"

namespace orvex {

// Stream bits.
namespace stream {
enum : uint16_t {
  kTone = 0x1,
  kLda = 0x2,
  kCms = 0x4,
  kLR2Sil = 0x8,
  kCombiner = 0x10,
  kCepstra = 0x20,
  kWarp1 = 0x40,
  kWarp2 = 0x80,
  kWarp4 = 0x100,
  kWarp8 = 0x200,
  kSpeechProb = 0x400,
  kTrigger = 0x800,
  kSpeechSil = 0x1000,
  kSamples = 0x2000,
  kWarpByte = 0x4000,
  kFmmi = 0x8000,
};
}  // namespace stream

// The streams the back end's stacker can carry.
constexpr uint16_t kBackendStackerBits = 0x9C03;
// Bytes of one stream record in a description: three u16.
constexpr uint32_t kStreamRecordBytes = 6;

// Front-end stacker messages.
namespace festk {
enum : uint8_t {
  kLoadLanguage = 1,
  kUnloadLanguage = 2,
  kSetParam = 3,
  kGetParam = 4,
  kNewUtterance = 5,
  kGetFrameCount = 6,
  kGetStreamCount = 7,
  kGetDescription = 8,
};
}  // namespace festk

// Back-end stacker messages.
namespace bestk {
enum : uint8_t {
  kSetParam = 2,
  kGetParam = 3,
  kLoadLanguage = 4,
  kUnloadLanguage = 5,
  kGetStreamCount = 6,
  kGetDescription = 7,
};
}  // namespace bestk

// Stream sizes in bytes, indexed by these slots.
enum StackerSize : uint8_t {
  kSizeLR2Sil,
  kSizeLda,
  kSizeFmmi,
  kSizeTone,
  kSizeSpeechProb,
  kSizeCepstra,
  kSizeCms,
  kSizeCombiner,
  kSizeTrigger,
  kSizeWarpByte,
  kSizeSpeechSil,
  kSizeSlots,
};

struct StackerRecord {
  TosBlock base;
  uint16_t sizes[kSizeSlots];
  uint16_t frameSize;
  uint16_t streamMask;
  uint16_t streamCount;
};

struct FrontendStackerRecord {
  StackerRecord stk;
  uint16_t toneInput;  // 13 while tone extraction is built, else 0
  uint8_t masterSps[4];
  uint8_t masterSpsChild;
  uint32_t extraStreamFlags;
  uint32_t ldaAvailable;
  uint32_t fmmiAvailable;
  uint32_t frameCounter;
  const FxInfo* info;
  TosArg second;
};

using BackendStackerRecord = StackerRecord;

TosBlock* ConstructStacker(TosArchitecture* arch, uint32_t number);
int InitStacker(TosBlock* block);
int ControlStacker(TosBlock* block, uint32_t message, TosArg arg1, TosArg arg2);
int ProcessStacker(TosBlock* block, void** inputs, uint32_t count);

TosBlock* ConstructBackendStacker(TosArchitecture* arch, uint32_t number);
int InitBackendStacker(TosBlock* block);
int ControlBackendStacker(TosBlock* block, uint32_t message, TosArg arg1, TosArg arg2);
int ProcessBackendStacker(TosBlock* block, void** inputs, uint32_t count);

}  // namespace orvex

#endif
