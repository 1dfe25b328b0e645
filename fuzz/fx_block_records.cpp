// Feeds arbitrary bytes to the session restores of the front end's adapting
// blocks (VAD, spectral subtraction, FFT module, filter), built on the real
// 8000 Hz profile: every record a block reads from the buffer is checked
// before its values are used.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_heap.h"
#include "tests/support/fx_record_blocks.h"

namespace orvex {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1u << 16 || size == 0) return 0;
  OOCAllocator a(&kFuzzHeap, nullptr);
  TosArchitecture arch{};
  // The first byte picks the FFT module's noise mode, which sizes its record.
  if (!fxrecords::Make(&a, data[0] % 4, &arch)) return 0;
  // The rest, copied to its exact size so that a read past it shows.
  std::vector<uint8_t> copy(data + 1, data + size);
  FxSessionCursor c{copy.data(), static_cast<uint32_t>(copy.size()), 0};
  for (const TosForward& f : fxrecords::kRestores) (void)tosCallControlFunc(&arch, f, reinterpret_cast<TosArg>(&c), 0);
  // Archive what was restored: every value must write back within bounds.
  std::vector<uint8_t> out(4096);
  FxSessionCursor w{out.data(), static_cast<uint32_t>(out.size()), 0};
  for (const TosForward& f : fxrecords::kArchives) (void)tosCallControlFunc(&arch, f, reinterpret_cast<TosArg>(&w), 0);
  (void)tosDestruct(&arch);
  return 0;
}

}  // namespace orvex
