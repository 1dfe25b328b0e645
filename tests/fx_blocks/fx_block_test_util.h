// Shared helpers of the front-end block tests: a bench around one block with
// the real per-rate profiles, signal generators and a little vector maths.
#ifndef ORVEX_TESTS_FX_BLOCKS_FX_BLOCK_TEST_UTIL_H
#define ORVEX_TESTS_FX_BLOCKS_FX_BLOCK_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "frontend/blocks/fx_blocks.h"
#include "frontend/fx_arch.h"
#include "support/block_bench.h"
#include "support/test_heap.h"

namespace orvex {

struct RateCase {
  uint32_t rate;
  uint32_t shift;  // samples per frame
};
inline const RateCase kRates[] = {{8000, 96}, {11000, 110}, {16000, 192}};

// The profile entries of one owner, copied out of a rate's tables. A bench
// numbers its queues right after its block, so the full tables would give
// them the settings of the blocks that follow.
struct FxProfileCopy {
  std::vector<TosProfileEntry> u32;
  std::vector<TosPtrProfileEntry> ptr;
  FxProfileCopy(OOCAllocator& alloc, uint32_t rate, uint8_t owner) {
    const TosProfileEntry* u = nullptr;
    const TosPtrProfileEntry* p = nullptr;
    EXPECT_FALSE(fxGetKeyVals(&alloc, rate, &u, &p));
    for (; u != nullptr && u->owner != kTosListEnd; ++u)
      if (u->owner == owner) u32.push_back(*u);
    for (; p != nullptr && p->owner != kTosListEnd; ++p)
      if (p->owner == owner) ptr.push_back(*p);
    u32.push_back(TosProfileEntry{kTosListEnd, 0, 0, 0});
    ptr.push_back(TosPtrProfileEntry{kTosListEnd, 0, 0, nullptr});
  }
};

// A bench for block `number` of the front end with its profile at one rate.
class FxBench : private FxProfileCopy, public BlockBench {
 public:
  FxBench(OOCAllocator& alloc, uint32_t rate, ConstructFn construct, uint8_t number, std::vector<uint8_t> events,
          uint8_t outputs)
      : FxProfileCopy(alloc, rate, number), BlockBench(alloc, SetupFor(construct, number, events, outputs)) {}

 private:
  Setup SetupFor(ConstructFn construct, uint8_t number, std::vector<uint8_t> events, uint8_t outputs) {
    Setup s;
    s.construct = construct;
    s.number = number;
    s.outputs = outputs;
    s.u32Profile = u32.data();
    s.ptrProfile = ptr.data();
    s.events = std::move(events);
    return s;
  }
};

// A bench for block `number` over a profile copy the test has changed.
inline std::unique_ptr<BlockBench> MakeBenchOver(OOCAllocator& alloc, BlockBench::ConstructFn construct,
                                                 uint8_t number, const FxProfileCopy& profile) {
  BlockBench::Setup s;
  s.construct = construct;
  s.number = number;
  s.u32Profile = profile.u32.data();
  s.ptrProfile = profile.ptr.data();
  return std::make_unique<BlockBench>(alloc, s);
}

inline std::unique_ptr<FxBench> MakeFxBench(OOCAllocator& alloc, uint32_t rate, BlockBench::ConstructFn construct,
                                            uint8_t number, std::vector<uint8_t> events = {}, uint8_t outputs = 1) {
  return std::make_unique<FxBench>(alloc, rate, construct, number, std::move(events), outputs);
}

inline std::vector<int16_t> Noise16(size_t n, int amplitude, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> d(-amplitude, amplitude);
  std::vector<int16_t> v(n);
  for (auto& x : v) x = static_cast<int16_t>(d(gen));
  return v;
}

inline std::vector<int16_t> Tone16(size_t n, double amplitude, double cyclesPerSample) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; ++i)
    v[i] = static_cast<int16_t>(std::lround(amplitude * std::cos(2 * M_PI * cyclesPerSample * double(i))));
  return v;
}

template <class T>
std::vector<double> ToDouble(const std::vector<T>& v) {
  return std::vector<double>(v.begin(), v.end());
}

template <class T>
std::vector<T> Concat(const std::vector<std::vector<uint8_t>>& elements) {
  std::vector<T> out;
  for (const auto& e : elements) {
    size_t n = e.size() / sizeof(T);
    size_t at = out.size();
    out.resize(at + n);
    std::memcpy(out.data() + at, e.data(), n * sizeof(T));
  }
  return out;
}

}  // namespace orvex

#endif
