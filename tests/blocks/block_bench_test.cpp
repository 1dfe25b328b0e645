// The block test bench around a small block: a frame scaler with a gain
// from its profile that reports clipped frames to the host.
#include "support/block_bench.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "support/test_heap.h"

using namespace orvex;

namespace {

constexpr uint32_t kFrame = 20;  // samples of 16 bits: 40-byte elements, above the small-element limit
constexpr uint8_t kClipEvent = 11;
using Frame = std::array<int16_t, kFrame>;

// The base has to stay the first member, because the callbacks cast between TosBlock and
// ScalerBlock pointers. ScalerInit sets only the gain, so the first index of 0 relies on the
// block's memory starting out zeroed.
struct ScalerBlock {
  TosBlock base;
  int32_t gain;
  uint32_t frames;
};

int ScalerInit(TosBlock* b) {
  reinterpret_cast<ScalerBlock*>(b)->gain = static_cast<int32_t>(_tosGetProfileU32(&b->sender, 1, 1));
  // The element sizes are set during init, and the bench's queues take them over, as the test
  // checks on input 0.
  b->inputs[0].elementSize = sizeof(Frame);
  b->outputs[0].elementSize = sizeof(Frame);
  b->outputs[1].elementSize = 4;
  return 0;
}

int ScalerProcess(TosBlock* b, void** in, uint32_t) {
  auto* s = reinterpret_cast<ScalerBlock*>(b);
  // Without an input frame nothing is written and the frame index does not advance.
  if (in[0] == nullptr) return 0;
  Frame f;
  std::memcpy(f.data(), in[0], sizeof f);
  bool clipped = false;
  for (int16_t& v : f) {
    // The product is formed in 32 bits so that an overflow can be seen before narrowing. With gain
    // 3, 10900 gives 32700 and passes, while 11000 gives 33000 and is held at 32767.
    int32_t x = v * s->gain;
    clipped = clipped || x > 32767 || x < -32768;
    v = static_cast<int16_t>(x > 32767 ? 32767 : x < -32768 ? -32768 : x);
  }
  if (void* p = qEnQueueOne(b->outputs[0].queue)) std::memcpy(p, f.data(), sizeof f);
  // The index advances even when an output has no room, and the clip event below carries the same
  // number. One event covers a frame however many samples clipped.
  uint32_t index = s->frames++;
  if (void* p = qEnQueueOne(b->outputs[1].queue)) std::memcpy(p, &index, 4);
  if (clipped) _tosControl(&b->sender, kClipEvent, index, 0);
  return 0;
}

// Answers 1 for a message it handled and 0 for one it does not know. After the destruct call the
// block must not be touched again.
int ScalerControl(TosBlock* b, uint32_t message, TosArg arg1, TosArg) {
  if (message == kTosMsgDestruct) {
    tosBaseBlockDestruct(b);
    return 1;
  }
  if (message == 1) {
    reinterpret_cast<ScalerBlock*>(b)->gain = static_cast<int32_t>(arg1);
    return 1;
  }
  return 0;
}

TosBlock* ConstructScaler(TosArchitecture* arch, uint32_t number) {
  return tosBaseBlockConstruct(arch, number, 1, 2, ScalerProcess, ScalerInit, ScalerControl,
                               sizeof(ScalerBlock));
}

// The 3 is the gain that ScalerInit reads, and it applies only while the setup's block number is
// 6.
const TosProfileEntry kProfile[] = {{6, 0, 1, 3}, {255, 0, 0, 0}};

BlockBench::Setup ScalerSetup() {
  BlockBench::Setup s;
  s.construct = ConstructScaler;
  s.number = 6;  // reads its profile as block 6
  s.inputs = 1;
  s.outputs = 2;
  s.u32Profile = kProfile;
  s.events = {kClipEvent};
  return s;
}

Frame Ramp(int16_t start) {
  Frame f;
  for (uint32_t i = 0; i < kFrame; ++i) f[i] = static_cast<int16_t>(start + 100 * i);
  return f;
}

TEST(BlockBench, DrivesABlockThroughItsQueues) {
  TestHeap heap;
  {
    // The inner scope destroys the bench before the heap is checked for blocks still alive.
    BlockBench bench(heap.Allocator(), ScalerSetup());
    ASSERT_EQ(bench.InitResult(), 0);
    ASSERT_NE(bench.Block(), nullptr);
    EXPECT_EQ(bench.InputQueue(0)->elementSize, sizeof(Frame));
    EXPECT_TRUE(bench.WriteElement(0, Ramp(0)));
    EXPECT_TRUE(bench.WriteElement(0, Ramp(10000)));
    EXPECT_FALSE(bench.Write(0, "x", 1));  // not an element's size
    EXPECT_EQ(bench.Run(), 0);
    auto frames = bench.ReadAs<Frame>(0);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0][1], 300);  // gain 3 from the profile
    EXPECT_EQ(frames[1][kFrame - 1], 32767);
    EXPECT_EQ(bench.ReadAs<uint32_t>(1), (std::vector<uint32_t>{0, 1}));
    // Only the second frame clipped.
    ASSERT_EQ(bench.Events().size(), 1u);
    EXPECT_EQ(bench.Events()[0].message, kClipEvent);
    EXPECT_EQ(bench.Events()[0].arg1, 1u);
    // Messages reach the block as forwards do.
    EXPECT_EQ(bench.Send(1, 1), 1);
    // With the gain now 1 the samples pass unchanged and none clip, so the event count stays at 1.
    EXPECT_TRUE(bench.WriteElement(0, Ramp(10000)));
    EXPECT_EQ(bench.RunOnce(), 0);
    EXPECT_EQ(bench.ReadAs<Frame>(0)[0][0], 10000);
    EXPECT_EQ(bench.Events().size(), 1u);
  }
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(BlockBench, LargeElementsReachASteadyStateWithoutAllocating) {
  TestHeap heap;
  BlockBench bench(heap.Allocator(), ScalerSetup());
  ASSERT_EQ(bench.InitResult(), 0);
  // One full round first lets the queues make their initial allocations. The ramp peaks at 1901,
  // or 5703 after the gain, so no clip events are raised.
  ASSERT_TRUE(bench.WriteElement(0, Ramp(1)));
  bench.Run();
  bench.Read(0);
  bench.Read(1);
  uint64_t before = heap.TotalAllocations();
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(bench.WriteElement(0, Ramp(1)));
    ASSERT_EQ(bench.Run(), 0);
    // Both outputs are emptied on each pass; elements left waiting would pile up and need new
    // memory.
    ASSERT_EQ(bench.Read(0).size(), 1u);
    ASSERT_EQ(bench.Read(1).size(), 1u);
  }
  EXPECT_EQ(heap.TotalAllocations(), before);
}

}  // namespace
