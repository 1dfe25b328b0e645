// The session records of the adapting blocks (VAD, spectral subtraction,
// FFT module, input filter) on the 8000 Hz profile, as the fx_block_records
// fuzz target reads them: one byte choosing the FFT module's noise mode,
// then the four records in restore order. Each mode's fresh records restore
// and archive back to the same bytes, and are written as the target's seeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/fuzz_seed.h"
#include "support/fx_record_blocks.h"
#include "support/test_heap.h"

using namespace orvex;

namespace {

struct Blocks {
  explicit Blocks(uint32_t noiseMode) : made(fxrecords::Make(&heap.Allocator(), noiseMode, &arch)) {}
  ~Blocks() {
    if (made) (void)tosDestruct(&arch);
  }
  std::vector<uint8_t> Archive() {
    std::vector<uint8_t> out(4096);
    FxSessionCursor w{out.data(), static_cast<uint32_t>(out.size()), 0};
    for (const TosForward& f : fxrecords::kArchives)
      EXPECT_EQ(tosCallControlFunc(&arch, f, reinterpret_cast<TosArg>(&w), 0), 1);
    out.resize(w.size);
    return out;
  }
  TestHeap heap;
  TosArchitecture arch{};
  bool made;
};

TEST(FxBlockRecords, FreshRecordsRestoreAndArchiveTheSame) {
  for (uint32_t mode = 0; mode < 4; ++mode) {
    SCOPED_TRACE(mode);
    std::vector<uint8_t> records;
    {
      Blocks b(mode);
      ASSERT_TRUE(b.made);
      records = b.Archive();
    }
    // VAD 12 + 502, spectral subtraction 12 + 8, FFT module 12 (+ 8 with
    // comfort noise), filter 12 + 8 per section, each on a 4-byte boundary.
    EXPECT_GE(records.size(), 516u + 20u + 12u + 12u);
    Blocks again(mode);
    ASSERT_TRUE(again.made);
    std::vector<uint8_t> copy = records;
    FxSessionCursor r{copy.data(), static_cast<uint32_t>(copy.size()), 0};
    for (const TosForward& f : fxrecords::kRestores)
      EXPECT_EQ(tosCallControlFunc(&again.arch, f, reinterpret_cast<TosArg>(&r), 0), 1);
    EXPECT_EQ(r.size, records.size());
    EXPECT_EQ(again.Archive(), records);
    std::vector<uint8_t> seed(records.size() + 1, static_cast<uint8_t>(mode));
    std::copy(records.begin(), records.end(), seed.begin() + 1);
    WriteFuzzSeed("fx_block_records", "mode_" + std::to_string(mode) + ".bin", seed);
  }
}

}  // namespace
