// The combiner through the block test bench: every output frame of inputs
// of several lengths, saturating steps included, against the whole-array
// formula of combiner_oracle.py (numpy); what a flush emits after short
// inputs; and the buffer's life cycle.
#include "frontend/backend/combiner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/block_bench.h"
#include "support/test_heap.h"

using namespace orvex;

namespace {

constexpr uint32_t kDim = 13;
constexpr uint32_t kOut = 3 * (kDim + 1);

std::string Python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

class Combiner : public ::testing::Test {
 protected:
  Combiner() : bench(heap.Allocator(), BenchSetup()) {}
  static BlockBench::Setup BenchSetup() {
    BlockBench::Setup s;
    s.construct = ConstructCombinerFix;
    s.number = 3;
    return s;
  }
  void SetUp() override {
    ASSERT_EQ(bench.InitResult(), 0);
    ASSERT_EQ(bench.Send(combmsg::kAllocate), 1);
    ASSERT_EQ(bench.Send(combmsg::kNewUtterance), 1);
  }
  // Feeds the frames one at a time, then flushes; every output vector.
  std::vector<std::vector<int16_t>> Drive(const std::vector<std::vector<int16_t>>& frames) {
    std::vector<std::vector<int16_t>> out;
    auto collect = [&] {
      for (const auto& bytes : bench.Read(0)) {
        std::vector<int16_t> v(bytes.size() / 2);
        std::memcpy(v.data(), bytes.data(), bytes.size());
        out.push_back(v);
      }
    };
    for (const auto& f : frames) {
      EXPECT_TRUE(bench.Write(0, f.data(), f.size() * 2));
      bench.RunOnce();
      collect();
    }
    EXPECT_EQ(bench.Send(combmsg::kFlush), 1);
    for (int i = 0; i < 5; ++i) {
      bench.RunOnce();
      collect();
    }
    return out;
  }

  TestHeap heap;
  BlockBench bench;
};

std::vector<std::vector<int16_t>> Signal(uint32_t frames, uint32_t seed) {
  std::vector<std::vector<int16_t>> x(frames, std::vector<int16_t>(kDim));
  for (uint32_t t = 0; t < frames; ++t)
    for (uint32_t k = 0; k < kDim; ++k) {
      seed = seed * 1664525u + 1013904223u;
      int32_t v = static_cast<int32_t>(seed >> 16) - 32768;
      // Some dimensions jump between the extremes to saturate the dynamics.
      if (k % 4 == 1) v = ((t / 3 + k) & 1) ? 32767 : -32768;
      x[t][k] = static_cast<int16_t>(v);
    }
  return x;
}

TEST_F(Combiner, EveryFrameMatchesTheArrayFormula) {
  std::vector<std::string> paths;
  for (uint32_t frames : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 9u, 40u}) {
    auto x = Signal(frames, frames * 7919u);
    ASSERT_EQ(bench.Send(combmsg::kNewUtterance), 1);
    auto y = Drive(x);
    // Every received frame comes out once, short inputs included.
    ASSERT_EQ(y.size(), frames);
    std::string path = ::testing::TempDir() + "combiner_" + std::to_string(frames) + ".bin";
    std::ofstream o(path, std::ios::binary);
    const uint32_t head[2] = {frames, kDim};
    o.write(reinterpret_cast<const char*>(head), sizeof head);
    for (const auto& f : x) o.write(reinterpret_cast<const char*>(f.data()), kDim * 2);
    for (const auto& f : y) {
      ASSERT_EQ(f.size(), kOut);
      o.write(reinterpret_cast<const char*>(f.data()), kOut * 2);
    }
    paths.push_back(path);
  }
  std::string cmd = Python() + " " + VX_TEST_SOURCE_DIR + "/tests/backend/combiner_oracle.py";
  for (const std::string& p : paths) cmd += " " + p;
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  for (const std::string& p : paths) std::remove(p.c_str());
}

TEST_F(Combiner, OutputLagsThreeFramesAndSaturatesASteppedDelta) {
  std::vector<int16_t> low(kDim, -32768), high(kDim, 32767);
  std::vector<std::vector<int16_t>> x = {low, low, low, high, high, high, high};
  size_t emitted = 0;
  for (size_t t = 0; t < x.size(); ++t) {
    ASSERT_TRUE(bench.Write(0, x[t].data(), kDim * 2));
    bench.RunOnce();
    auto out = bench.Read(0);
    emitted += out.size();
    EXPECT_EQ(emitted, t >= 3 ? t - 2 : 0u) << t;
    if (t == 5) {
      // Frame 3: 2 (x5 - x1) + (x4 - x2) overflows 32 bits once scaled by
      // 12288; it must still come out at the positive limit.
      ASSERT_EQ(out.size(), 1u);
      int16_t delta1;
      std::memcpy(&delta1, out[0].data() + 2 * 12, 2);
      EXPECT_EQ(delta1, 32767);
    }
  }
}

TEST_F(Combiner, WithoutItsBufferTheBlockEmitsNothing) {
  ASSERT_EQ(bench.Send(combmsg::kFree), 1);
  std::vector<int16_t> f(kDim, 5);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(bench.Write(0, f.data(), kDim * 2));
  bench.Run();
  EXPECT_TRUE(bench.Read(0).empty());
  EXPECT_EQ(bench.Send(77), 0);
}

TEST(CombinerMemory, AFailedAllocationStopsTheArchitecture) {
  TestHeap heap;
  BlockBench::Setup s;
  s.construct = ConstructCombinerFix;
  s.number = 3;
  BlockBench bench(heap.Allocator(), s);
  ASSERT_EQ(bench.InitResult(), 0);
  heap.FailAt(1);
  EXPECT_EQ(bench.Send(combmsg::kAllocate), 0);
  EXPECT_EQ(bench.Arch().fatal, 1);
}

}  // namespace
