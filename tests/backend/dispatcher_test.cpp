// The features dispatcher through the block test bench: routes by stream
// bit, the one-byte streams it derives, the level messages it sends, and
// frames whose streams do not fit their queues.
#include "frontend/backend/dispatcher.h"

#include <gtest/gtest.h>

#include <vector>

#include "frontend/backend/bfx_arch.h"
#include "frontend/backend/dct_switch.h"
#include "support/block_bench.h"
#include "support/test_heap.h"

using namespace orvex;

namespace {

// The 13 is the cepstral width the block is told to expect: the tests below have a 0x20 stream of
// 13 two-byte values accepted and one of 12 refused.
const TosProfileEntry kProfile[] = {{1, 0, kDispatcherKeyDim, 13}, {255, 0, 0, 0}};

class Dispatcher : public ::testing::Test {
 protected:
  Dispatcher() : bench(heap.Allocator(), BenchSetup()) {}
  static BlockBench::Setup BenchSetup() {
    BlockBench::Setup s;
    s.construct = ConstructFeatureDispatcher;
    s.number = 1;
    s.inputs = 1;
    s.outputs = kDispatcherOutputs;
    s.u32Profile = kProfile;
    // The loop counts through the ids, so it relies on the level messages being numbered without
    // gaps between these two. Sent() can then compare the whole sequence, order included.
    for (uint8_t m = bfxmsg::iFEATDISP_FMMIINPUT; m <= bfxmsg::iFEATDISP_NOSPEECHPROB; ++m) s.events.push_back(m);
    return s;
  }
  void SetUp() override { ASSERT_EQ(bench.InitResult(), 0); }
  // The message comes first because handling it settles the block's element size; the bench's
  // input queue is then cut to that size. Without the second step a test's 187-byte or 41-byte
  // frame would not match the queue. The return code is kept until after the resize.
  int Set(const std::vector<StreamRecord>& records) {
    int rc = bench.Send(dispmsg::kSetInputFeatures, reinterpret_cast<TosArg>(records.data()), records.size());
    qQueueReDimension(bench.InputQueue(0), bench.Block()->inputs[0].elementSize);
    return rc;
  }
  std::vector<uint32_t> Sent() {
    std::vector<uint32_t> ids;
    for (const auto& e : bench.Events()) ids.push_back(e.message);
    return ids;
  }
  // Expects exactly one element on the output. With none it returns an empty vector, so the
  // caller's comparison fails instead of indexing past the end.
  std::vector<uint8_t> One(uint32_t output) {
    auto all = bench.Read(output);
    EXPECT_EQ(all.size(), 1u) << output;
    return all.empty() ? std::vector<uint8_t>{} : all[0];
  }
  TestHeap heap;
  BlockBench bench;
};

TEST_F(Dispatcher, CepstraAndTheLikelihoodRatioByte) {
  // Each record gives stream bit, bytes per value and number of values. The frame is the streams
  // laid end to end in this order: 80 * 2 = 160 bytes, then 13 * 2 = 26, then 1.
  ASSERT_EQ(Set({{0x2000, 2, 80}, {0x20, 2, 13}, {0x8, 1, 1}}), 1);
  using namespace bfxmsg;
  EXPECT_EQ(Sent(), (std::vector<uint32_t>{iFEATDISP_DCTINPUT, iFEATDISP_DISABLELR2SIL, iFEATDISP_HASSPEECHPROB}));
  std::vector<uint8_t> frame(160 + 26 + 1);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i);
  frame.back() = 0x85;  // speech, silence length 5
  ASSERT_TRUE(bench.Write(0, frame.data(), frame.size()));
  bench.RunOnce();
  EXPECT_EQ(One(0), std::vector<uint8_t>(frame.begin() + 160, frame.begin() + 186));
  // 0x85 is 0x80 + 5: the top bit gives the 1 on output 11, the remaining bits the 5 on output 12,
  // and output 6 gets 255.
  EXPECT_EQ(One(11), std::vector<uint8_t>{1});
  EXPECT_EQ(One(12), std::vector<uint8_t>{5});
  EXPECT_EQ(One(6), std::vector<uint8_t>{255});
  EXPECT_TRUE(bench.Read(8).empty());
}

TEST_F(Dispatcher, SpeechProbabilityFromTheSpeechSilenceByte) {
  // Here speech flag and silence length arrive as separate bytes, 0 and 17, followed by 39 bytes
  // that must reach output 8 unchanged.
  ASSERT_EQ(Set({{0x1000, 1, 1}, {0x800, 1, 1}, {0x4, 1, 39}}), 1);
  using namespace bfxmsg;
  EXPECT_EQ(Sent(), (std::vector<uint32_t>{iFEATDISP_CMSINPUT, iFEATDISP_DISABLELR2SIL, iFEATDISP_HASSPEECHPROB}));
  std::vector<uint8_t> frame(41, 9);
  frame[0] = 0;
  frame[1] = 17;
  ASSERT_TRUE(bench.Write(0, frame.data(), frame.size()));
  bench.RunOnce();
  EXPECT_EQ(One(11), std::vector<uint8_t>{0});
  EXPECT_EQ(One(12), std::vector<uint8_t>{17});
  EXPECT_EQ(One(6), std::vector<uint8_t>{0});
  EXPECT_EQ(One(8), std::vector<uint8_t>(39, 9));
}

TEST_F(Dispatcher, StreamsThatDoNotFitTheirQueuesAreRefused) {
  EXPECT_EQ(Set({{0x20, 2, 12}}), 0);
  EXPECT_EQ(Set({{0x8000, 1, 24}}), 0);  // FMMI queue not sized by a model
  EXPECT_EQ(Set({{0x8, 1, 0}}), 0);
  // A refused set must announce nothing, or the other blocks would switch to streams that never
  // arrive.
  EXPECT_TRUE(bench.Events().empty());
  // Once the FMMI block has sized its queue the stream is taken.
  qQueueReDimension(bench.OutputQueue(10), 24);
  // The size is held both in the queue and in the block's output record, so the test sets both, as
  // a loaded model would.
  bench.Block()->outputs[10].elementSize = 24;
  ASSERT_EQ(Set({{0x8000, 1, 24}}), 1);
  ASSERT_EQ(Sent().size(), 3u);
  EXPECT_EQ(Sent()[0], bfxmsg::iFEATDISP_FMMIINPUT);
  EXPECT_EQ(Sent()[1], bfxmsg::iFEATDISP_ENABLELR2SIL);
  EXPECT_EQ(Sent()[2], bfxmsg::iFEATDISP_NOSPEECHPROB);
}

TEST(DispatcherMemory, AFailedRouteTableStopsTheArchitecture) {
  TestHeap heap;
  BlockBench::Setup s;
  s.construct = ConstructFeatureDispatcher;
  s.number = 1;
  s.outputs = kDispatcherOutputs;
  s.u32Profile = kProfile;
  BlockBench bench(heap.Allocator(), s);
  ASSERT_EQ(bench.InitResult(), 0);
  const StreamRecord rec[] = {{0x20, 2, 13}};
  // Armed only after initialisation has succeeded, so the failure falls within the handling of the
  // message. The fatal flag then tells it apart from a plain refusal, which also returns 0.
  heap.FailAt(1);
  EXPECT_EQ(bench.Send(dispmsg::kSetInputFeatures, reinterpret_cast<TosArg>(rec), 1), 0);
  EXPECT_EQ(bench.Arch().fatal, 1);
}

// Enable and disable are applied once, by the runtime, after the block's
// own control: a second application would refuse the disable.
TEST_F(Dispatcher, GenericMessagesAreAppliedOnce) {
  EXPECT_EQ(bench.Send(kTosMsgDisable), 1);
  EXPECT_EQ(bench.Block()->enabled, 0);
  // Being disabled shows in the flag and in the process pointer; both are checked, since a change
  // to just one would leave the block half switched.
  EXPECT_EQ(bench.Block()->process, DisabledProcess);
  EXPECT_EQ(bench.Send(kTosMsgEnable), 1);
  EXPECT_EQ(bench.Block()->enabled, 1);
  EXPECT_NE(bench.Block()->process, DisabledProcess);
}

}  // namespace
