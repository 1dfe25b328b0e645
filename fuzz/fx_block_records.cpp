// Feeds arbitrary bytes to the session restores of the front end's adapting
// blocks (VAD, spectral subtraction, FFT module, filter), built on the real
// 8000 Hz profile: every record a block reads from the buffer is checked
// before its values are used.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "frontend/blocks/fx_blocks.h"
#include "frontend/fx_arch.h"
#include "frontend/fx_info.h"
#include "frontend/fx_session.h"
#include "fuzz_heap.h"

namespace orvex {

namespace {

TosBlock* Construct(TosArchitecture* arch, uint32_t number) {
  switch (number) {
    case 1: return ConstructFilterFix(arch, number);
    case 3: return ConstructFFTModFix(arch, number);
    case 9: return ConstructSpecSubFix(arch, number);
    case 14: return ConstructVadFix(arch, number);
    default: return nullptr;
  }
}
uint32_t NoQueues(TosArchitecture*, uint32_t, uint32_t) { return 0; }
const TosControlTable* NoTable(OOCAllocator*) { return nullptr; }
void NoDestroy(OOCAllocator*, const TosControlTable*) {}

// The restore messages in the front end's restore order.
const TosForward kRestores[] = {{14, fxvad::kMsgRestore}, {9, fxspecsub::kMsgRestore}, {3, fxfft::kMsgRestore},
                                {1, fxfilter::kMsgRestore}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 16 || size == 0) return 0;
  OOCAllocator a(&kFuzzHeap, nullptr);
  const TosProfileEntry* u32 = nullptr;
  const TosPtrProfileEntry* ptr = nullptr;
  if (fxGetKeyVals(&a, 8000, &u32, &ptr)) return 0;
  static const uint8_t kBlocks[] = {0, 0, 1, 1, 2, 0, 3, 1, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 1,
                                    10, 0, 11, 0, 12, 0, 13, 0, 14, 1, 255, 0};
  static const uint8_t kNone[] = {255, 0, 0};
  const TosHostFunctions host = {Construct, nullptr, NoQueues, nullptr, nullptr, nullptr, nullptr};
  TosArchitecture arch{};
  if (tosInit(&arch, &a, &host, u32, ptr, kBlocks, kNone, kNone, NoTable, NoDestroy, nullptr, 0, 0) != 0) return 0;
  // The first byte picks the FFT module's noise mode, which sizes its record.
  FxInfo info;
  info.noiseMode = data[0] % 4;
  (void)tosCallControlFunc(&arch, TosForward{3, fxfft::kMsgConfigure}, reinterpret_cast<TosArg>(&info), 0);
  // The rest, copied to its exact size so that a read past it shows.
  std::vector<uint8_t> copy(data + 1, data + size);
  FxSessionCursor c{copy.data(), static_cast<uint32_t>(copy.size()), 0};
  for (const TosForward& f : kRestores) (void)tosCallControlFunc(&arch, f, reinterpret_cast<TosArg>(&c), 0);
  // Archive what was restored: every value must write back within bounds.
  std::vector<uint8_t> out(4096);
  FxSessionCursor w{out.data(), static_cast<uint32_t>(out.size()), 0};
  for (const TosForward& f : {TosForward{14, fxvad::kMsgArchive}, TosForward{9, fxspecsub::kMsgArchive},
                              TosForward{3, fxfft::kMsgArchive}, TosForward{1, fxfilter::kMsgArchive}})
    (void)tosCallControlFunc(&arch, f, reinterpret_cast<TosArg>(&w), 0);
  (void)tosDestruct(&arch);
  return 0;
}

}  // namespace orvex
