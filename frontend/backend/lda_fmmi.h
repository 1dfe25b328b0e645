// The two trained feature transforms, each a block whose data comes from the
// acoustic model's front-end information when the model is loaded. LDA
// projects the normalised feature bytes with an integer matrix and offset;
// FMMI adds to each LDA vector a correction from the posteriors of the
// nearest Gaussians, projected in two stages and spread over several frames,
// so its output lags its input by half the spread.
#ifndef ORVEX_FRONTEND_BACKEND_LDA_FMMI_H
#define ORVEX_FRONTEND_BACKEND_LDA_FMMI_H

#include <cstdint>

#include "frontend/blocks/tinyos.h"
#include "interfaces/fx_info.h"

namespace orvex {

namespace ldamsg {
enum : uint8_t { kLoad = 1, kUnload = 2 };
}  // namespace ldamsg

namespace fmmimsg {
enum : uint8_t { kLoad = 1, kUnload = 2, kNewUtterance = 3, kFlush = 4 };
}  // namespace fmmimsg

constexpr uint16_t kLdaKeyInputDim = 1;
constexpr uint16_t kLdaDefaultInputDim = 39;

// Gaussians kept by the selection, and the beam around the best distance.
constexpr uint32_t kFmmiMaxSelected = 18;
constexpr int64_t kFmmiBeam = 18862;
// The longest spread the slot mask can track.
constexpr uint16_t kFmmiMaxSpan = 32;

struct LdaRecord {
  TosBlock base;
  uint16_t inputDim;
  uint16_t outputDim;
  const uint8_t* matrix;  // outputDim rows of inputDim + 1 i16, little-endian
  uint16_t productShift;
  uint16_t outputShift;
};

struct FmmiHeapEntry {
  int64_t distance;
  uint16_t gaussian;
};

struct FmmiRecord {
  TosBlock base;
  uint16_t n, m, k, l, p, q;
  const FmmiInfo* data;
  uint32_t rowBytes;     // bytes of one (i, k) row of level indexes
  uint32_t blockBytes;   // bytes of one Gaussian's level indexes
  int32_t* scaled;       // N
  int32_t* weighted;     // N + 1
  int32_t* inner;        // N x K
  int32_t* ring;         // L x N
  uint8_t* outBytes;     // N
  void* memory;          // one allocation holding the arrays above
  uint16_t position;
  uint32_t mask;
  FmmiHeapEntry heap[kFmmiMaxSelected + 1];
  uint32_t heapSize;
  uint32_t loaded;
  uint32_t firstFrame;
  uint32_t flushing;
};

TosBlock* ConstructLDAFix(TosArchitecture* arch, uint32_t number);
int InitLDA(TosBlock* block);
int ControlLDA(TosBlock* block, uint32_t message, TosArg arg1, TosArg arg2);
int ProcessLDA(TosBlock* block, void** inputs, uint32_t count);

TosBlock* ConstructFMMIFix(TosArchitecture* arch, uint32_t number);
int InitFMMI(TosBlock* block);
int ControlFMMI(TosBlock* block, uint32_t message, TosArg arg1, TosArg arg2);
int ProcessFMMI(TosBlock* block, void** inputs, uint32_t count);
void UnloadFMMI(TosBlock* block);
void ProcessFMMIApplyProjection2(TosBlock* block);

// The posterior weight of a distance offset from the best: about
// 32768 e^(-delta / 4096), 0 beyond 40960.
int32_t FmmiWeight(int64_t delta);

}  // namespace orvex

#endif
