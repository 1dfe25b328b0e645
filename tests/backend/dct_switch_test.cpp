// The DCT switch through the block test bench: the warp-selector byte
// choosing the input, the stream set-up without that byte, the session
// record's round trip, and the second-pass request.
#include "frontend/backend/dct_switch.h"

#include <gtest/gtest.h>

#include <vector>

#include "frontend/backend/stackers.h"
#include "frontend/fx_session.h"
#include "support/block_bench.h"
#include "support/test_heap.h"

using namespace orvex;

namespace {

class DctSwitch : public ::testing::Test {
 protected:
  DctSwitch() : bench(heap.Allocator(), BenchSetup()) {}
  static BlockBench::Setup BenchSetup() {
    BlockBench::Setup s;
    s.construct = ConstructDCTSwitch;
    s.number = 2;
    s.inputs = 5;
    s.outputs = 1;
    s.events = {dctmsg::kWarpFactorChanged};
    return s;
  }
  void SetUp() override { ASSERT_EQ(bench.InitResult(), 0); }
  DctSwitchRecord* Rec() { return reinterpret_cast<DctSwitchRecord*>(bench.Block()); }
  // One frame: each of the first `warps` warp inputs carries its own index
  // in each value.
  void Frame(uint8_t byte, bool withByte = true, uint32_t warps = 4) {
    for (uint32_t i = 0; i < warps; ++i) {
      std::vector<int16_t> c(13, static_cast<int16_t>(100 + i));
      ASSERT_TRUE(bench.Write(i, c.data(), 26));
    }
    if (withByte) {
      ASSERT_TRUE(bench.WriteElement(4, byte));
    }
    bench.RunOnce();
  }
  TestHeap heap;
  BlockBench bench;
};

TEST_F(DctSwitch, TheByteNamesTheClassInUseAndTheBest) {
  Frame(0x21);
  auto out = bench.ReadAs<int16_t>(0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], 101);  // warp factor 2 is input 1
  EXPECT_EQ(Rec()->bestWarp, 1);
  ASSERT_EQ(bench.Events().size(), 1u);
  EXPECT_EQ(bench.Events()[0].arg1, 2u);
  Frame(0x21);  // no change: no further message
  EXPECT_EQ(bench.Events().size(), 1u);
  EXPECT_EQ(bench.ReadAs<int16_t>(0).size(), 1u);
  Frame(0x30);
  EXPECT_TRUE(bench.Read(0).empty());
  EXPECT_EQ(Rec()->hasSelection, 0u);
  EXPECT_EQ(Rec()->warpChangedInUtterance, 1u);
}

TEST_F(DctSwitch, WithoutTheByteTheFirstWarpStreamIsPassed) {
  const StreamRecord mixed[] = {{0x40, 2, 13}, {0x80, 2, 12}};
  EXPECT_EQ(bench.Send(dctmsg::kSetInputFeatures, reinterpret_cast<TosArg>(mixed), 2), 0);
  const StreamRecord records[] = {{0x2000, 2, 80}, {0x100, 2, 13}, {0x200, 2, 13}};
  ASSERT_EQ(bench.Send(dctmsg::kSetInputFeatures, reinterpret_cast<TosArg>(records), 3), 1);
  EXPECT_EQ(qReaderState(bench.InputQueue(0), 0), TosReaderState::kDisabled);
  EXPECT_EQ(qReaderState(bench.InputQueue(4), 0), TosReaderState::kDisabled);
  std::vector<int16_t> c(13, 7);
  ASSERT_TRUE(bench.Write(2, c.data(), 26));
  ASSERT_TRUE(bench.Write(3, c.data(), 26));
  bench.Run();
  auto out = bench.ReadAs<int16_t>(0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], 7);
}

TEST_F(DctSwitch, SessionRecordRoundTrip) {
  Frame(0x48);  // class 4 in use
  FxSessionCursor count{nullptr, 0, 0};
  ASSERT_EQ(bench.Send(dctmsg::kGetSession, reinterpret_cast<TosArg>(&count)), 1);
  EXPECT_EQ(count.size, 13u);
  std::vector<uint8_t> buf(count.size);
  FxSessionCursor fill{buf.data(), count.size, 0};
  ASSERT_EQ(bench.Send(dctmsg::kGetSession, reinterpret_cast<TosArg>(&fill)), 1);
  EXPECT_EQ(buf[12], 4);

  FxSessionCursor reset{nullptr, 0, 0};
  ASSERT_EQ(bench.Send(dctmsg::kPutSession, reinterpret_cast<TosArg>(&reset)), 1);
  EXPECT_EQ(reset.size, 13u);
  EXPECT_EQ(Rec()->currentWarp, 0);
  EXPECT_EQ(Rec()->hasSelection, 0u);

  FxSessionCursor put{buf.data(), count.size, 0};
  ASSERT_EQ(bench.Send(dctmsg::kPutSession, reinterpret_cast<TosArg>(&put)), 1);
  EXPECT_EQ(Rec()->currentWarp, 4);
  EXPECT_EQ(Rec()->selectedInput, 2);

  std::vector<uint8_t> bad = buf;
  bad[0] ^= 1;  // another tag
  FxSessionCursor wrong{bad.data(), count.size, 0};
  EXPECT_EQ(bench.Send(dctmsg::kPutSession, reinterpret_cast<TosArg>(&wrong)), 0);
  FxSessionCursor shortBuf{buf.data(), 12, 0};
  EXPECT_EQ(bench.Send(dctmsg::kPutSession, reinterpret_cast<TosArg>(&shortBuf)), 0);
  EXPECT_EQ(Rec()->currentWarp, 4);
}

TEST_F(DctSwitch, TheWarpInUseStaysSelectedWhenTheStreamsAreSetAgain) {
  // The streams are set again at every start, after the session went back:
  // the byte that names the warp already in use must still pass frames.
  Frame(0x11);
  bench.Read(0);
  const StreamRecord records[] = {{stream::kWarp1, 2, 13}, {stream::kWarp2, 2, 13}, {stream::kWarpByte, 1, 1}};
  for (uint8_t byte : {0x11, 0x21}) {
    SCOPED_TRACE(byte);
    ASSERT_EQ(bench.Send(dctmsg::kSetInputFeatures, reinterpret_cast<TosArg>(records), 3), 1);
    Frame(byte, true, 2);
    auto out = bench.ReadAs<int16_t>(0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], byte == 0x11 ? 100 : 101);
  }
  // From a fresh session no warp is in use until the byte names one.
  FxSessionCursor reset{nullptr, 0, 0};
  ASSERT_EQ(bench.Send(dctmsg::kPutSession, reinterpret_cast<TosArg>(&reset)), 1);
  ASSERT_EQ(bench.Send(dctmsg::kSetInputFeatures, reinterpret_cast<TosArg>(records), 3), 1);
  EXPECT_EQ(Rec()->hasSelection, 0u);
}

TEST_F(DctSwitch, SecondPassSelectsTheBestClass) {
  ASSERT_EQ(bench.Send(dctmsg::kNewUtterance), 1);
  Frame(0x11);
  Frame(0x21);
  Frame(0x41);  // best stays 1 while 4 is in use
  uint32_t flag = 0;
  ASSERT_EQ(bench.Send(dctmsg::kRequestSecondPass, reinterpret_cast<TosArg>(&flag)), 1);
  EXPECT_EQ(flag, 1u);
  EXPECT_EQ(Rec()->currentWarp, 1);
  ASSERT_EQ(bench.Send(dctmsg::kStartSecondPass), 1);
  bench.Read(0);
  Frame(0x82);  // frozen: the byte is ignored
  EXPECT_EQ(Rec()->currentWarp, 1);
  auto out = bench.ReadAs<int16_t>(0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], 100);
}

}  // namespace
