// The four front-end blocks that keep session records (VAD, spectral
// subtraction, FFT module, input filter) in an architecture of their own on
// the 8000 Hz profile, with their restore and archive messages in the front
// end's order: shared by the block-record tests and the fx_block_records
// fuzz target (header only, so that the fuzz target needs no test library).
#ifndef ORVEX_TESTS_SUPPORT_FX_RECORD_BLOCKS_H
#define ORVEX_TESTS_SUPPORT_FX_RECORD_BLOCKS_H

#include <cstdint>

#include "frontend/blocks/fx_blocks.h"
#include "frontend/fx_arch.h"
#include "frontend/fx_session.h"
#include "interfaces/fx_info.h"

namespace orvex {
namespace fxrecords {

inline TosBlock* Construct(TosArchitecture* arch, uint32_t number) {
  switch (number) {
    case 1: return ConstructFilterFix(arch, number);
    case 3: return ConstructFFTModFix(arch, number);
    case 9: return ConstructSpecSubFix(arch, number);
    case 14: return ConstructVadFix(arch, number);
    default: return nullptr;
  }
}
inline uint32_t NoQueues(TosArchitecture*, uint32_t, uint32_t) { return 0; }
inline const TosControlTable* NoTable(OOCAllocator*) { return nullptr; }
inline void NoDestroy(OOCAllocator*, const TosControlTable*) {}

constexpr TosForward kRestores[] = {{14, fxvad::kMsgRestore}, {9, fxspecsub::kMsgRestore},
                                    {3, fxfft::kMsgRestore}, {1, fxfilter::kMsgRestore}};
constexpr TosForward kArchives[] = {{14, fxvad::kMsgArchive}, {9, fxspecsub::kMsgArchive},
                                    {3, fxfft::kMsgArchive}, {1, fxfilter::kMsgArchive}};

// Builds the blocks into arch and sets the FFT module's noise mode (which
// sizes its record); false when the architecture cannot be made.
inline bool Make(OOCAllocator* alloc, uint32_t noiseMode, TosArchitecture* arch) {
  const TosProfileEntry* u32 = nullptr;
  const TosPtrProfileEntry* ptr = nullptr;
  if (fxGetKeyVals(alloc, 8000, &u32, &ptr)) return false;
  static const uint8_t kBlocks[] = {0, 0, 1, 1, 2, 0, 3, 1, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 1,
                                    10, 0, 11, 0, 12, 0, 13, 0, 14, 1, 255, 0};
  static const uint8_t kNone[] = {255, 0, 0};
  const TosHostFunctions host = {Construct, nullptr, NoQueues, nullptr, nullptr, nullptr, nullptr};
  if (tosInit(arch, alloc, &host, u32, ptr, kBlocks, kNone, kNone, NoTable, NoDestroy, nullptr, 0, 0) != 0)
    return false;
  FxInfo info;
  info.noiseMode = noiseMode;
  (void)tosCallControlFunc(arch, TosForward{3, fxfft::kMsgConfigure}, reinterpret_cast<TosArg>(&info), 0);
  return true;
}

}  // namespace fxrecords
}  // namespace orvex

#endif
