// The back end's architecture built with stand-in blocks: every slot's queue
// and reader index against the block table, the host's queues, which host
// messages each state accepts and where they lead, the forwards of a
// message, and the per-rate profiles.
#include "frontend/backend/bfx_arch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "support/stub_blocks.h"
#include "support/test_heap.h"

using namespace orvex;

namespace {

// Each row gives a block's number, the queues it reads as {queue, reader index}, and the queues it
// writes. A queue with several readers needs a distinct index for each: queue 16 is read by block
// 8 at 0, block 7 at 1 and block 4 at 2. Queue 9 has no writer here and queue 24 no reader,
// because those ends belong to the host.
const std::vector<StubBlockRow>& Table() {
  static const std::vector<StubBlockRow> rows = {
      {1, {{9, 0}}, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}},
      {2, {{11, 0}, {12, 0}, {13, 0}, {14, 0}, {15, 0}}, {10}},
      {3, {{10, 0}}, {17}},
      {4, {{17, 0}, {16, 2}}, {18}},
      {5, {{18, 0}}, {19}},
      {6, {{19, 1}}, {20}},
      {7, {{16, 1}}, {21}},
      {8, {{19, 0}, {20, 0}, {16, 0}, {21, 0}, {22, 0}, {23, 0}}, {24}},
  };
  return rows;
}

// Every slot of the back end's queues carries 2-byte elements here.
uint16_t SlotSize(uint8_t) { return 2; }

std::vector<StubMessage>& gReceived = StubMessages();

class BfxArch : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    gReceived.clear();
    // The constructors must be in the host record before bfxArchInit, which builds the blocks from
    // it.
    host.constructors = UseStubBlocks(Table(), SlotSize);
    ASSERT_FALSE(bfxArchInit(&arch, &host, &heap.Allocator(), GetParam()));
  }
  // The architecture is destructed first, since its memory comes from the heap whose live blocks
  // are then expected to be zero.
  void TearDown() override {
    EXPECT_EQ(tosDestruct(&arch), 0);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  // Sends as the given sender number, 0 being the host, with both message arguments zero. The
  // result is 0 when the message is accepted.
  uint32_t Send(uint32_t sender, uint32_t message) {
    TosSender s{&arch, sender};
    return _tosControl(&s, message, 0, 0);
  }

  TestHeap heap;
  BfxArchHost host;
  TosArchitecture arch{};
};

TEST_P(BfxArch, EverySlotHasTheQueueAndReaderIndexOfTheTable) {
  EXPECT_EQ(arch.firstBlock, 1);
  EXPECT_EQ(arch.blockCount, 8);
  // Queues 9 to 24 make the 16 counted next.
  EXPECT_EQ(arch.firstQueue, 9);
  EXPECT_EQ(arch.queueCount, 16);
  EXPECT_EQ(arch.state, CONSTRUCTED);
  for (const StubBlockRow& row : Table()) ExpectStubSlots(&arch, row);
  // The directions cross over: what the host writes is the architecture's input, and what it reads
  // is the architecture's output.
  EXPECT_EQ(host.outputQueue, tosGetQueuePtr(&arch, kBfxInputQueue));
  EXPECT_EQ(host.inputQueue, tosGetQueuePtr(&arch, kBfxOutputQueue));
  EXPECT_EQ(host.inputReader, 0u);
}

// Host messages: (message, the states that accept it, the state it leads to
// or -1 to stay).
struct HostRow {
  uint8_t message;
  std::vector<uint16_t> accepted;
  // Signed, unlike the state itself, so that -1 can mean "stay".
  int next;
};
// The state numbers follow the load and run cycle: loading leads from 0 to 1, a new utterance or
// second pass from 1 to 2, stopping back to 1 and unloading back to 0.
const std::vector<HostRow>& HostTable() {
  using namespace bfxmsg;
  static const std::vector<HostRow> rows = {
      {iARCHI_LOAD_LANGUAGE, {0}, 1},
      {iARCHI_UNLOAD_LANGUAGE, {1}, 0},
      {iARCHI_NEW_UTTERANCE, {1}, 2},
      {iARCHI_START_2NDPASS, {1}, 2},
      {iARCHI_PUT_SESSION, {1}, -1},
      {iARCHI_GET_SESSION, {1}, -1},
      {iARCHI_RESET_ADAPTATION_SPEED, {1, 2}, -1},
      {iARCHI_STACKER_SET_PARAM, {1}, -1},
      {iARCHI_STACKER_GET_PARAM, {1}, -1},
      {iARCHI_CMS_SET_PARAM, {1, 2}, -1},
      {iARCHI_CMS_GET_PARAM, {1}, -1},
      {iARCHI_GET_NBR_FEATURE_STREAMS, {1}, -1},
      {iARCHI_GET_FEATURES_DESCR, {1}, -1},
      {iARCHI_SETINPUTFEATURES, {1}, -1},
      {iARCHI_REQUESTNEWSECONDPASSFEATURES, {1, 2}, -1},
      {iARCHI_ENABLE_FMMI, {1}, -1},
      {iARCHI_FLUSH, {2}, -1},
      {iARCHI_STOPRUNNING, {2}, 1},
      {iARCHI_SPEECH_DETECTED, {2}, -1},
      {iARCHI_ENABLE_TRIGGER, {2}, -1},
      {iARCHI_REENABLE_ADAPTATION, {2}, -1},
  };
  return rows;
}

TEST_P(BfxArch, HostMessagesAreAcceptedOnlyInTheirStates) {
  for (const HostRow& row : HostTable()) {
    for (uint16_t state = 0; state < kBfxStateCount; ++state) {
      // The state is set directly, so every message is tried in every state without depending on a
      // path that leads there.
      arch.state = state;
      gReceived.clear();
      bool accepted = false;
      for (uint16_t s : row.accepted) accepted |= s == state;
      uint32_t rc = Send(0, row.message);
      // A refused message must have no effect at all: the state stays and no block hears of it.
      if (!accepted) {
        EXPECT_EQ(rc, kTosErrNoControlEntry) << int(row.message) << " in " << state;
        EXPECT_EQ(arch.state, state) << int(row.message);
        EXPECT_TRUE(gReceived.empty()) << int(row.message);
        continue;
      }
      EXPECT_EQ(rc, 0u) << int(row.message) << " in " << state;
      // For example, iARCHI_NEW_UTTERANCE sent in state 1 must leave 2, while iARCHI_FLUSH in
      // state 2 has next -1 and must leave 2 as well.
      EXPECT_EQ(arch.state, row.next < 0 ? state : static_cast<uint16_t>(row.next)) << int(row.message);
    }
  }
}

TEST_P(BfxArch, ForwardsReachTheirBlocksInOrder) {
  ASSERT_EQ(Send(0, bfxmsg::iARCHI_LOAD_LANGUAGE), 0u);
  ASSERT_EQ(Send(0, bfxmsg::iARCHI_NEW_UTTERANCE), 0u);
  std::vector<std::pair<uint32_t, uint32_t>> got;
  // The list was last cleared before construction, so the expected pairs of block and message
  // cover everything delivered up to here, in order of delivery.
  for (const StubMessage& r : gReceived) got.push_back({r.block, r.message});
  const std::vector<std::pair<uint32_t, uint32_t>> want = {{4, 4},   {5, 1}, {6, 1}, {8, 4}, {2, 104},
                                                           {3, 1},   {4, 3}, {4, 9}, {6, 3}, {7, 3}};
  EXPECT_EQ(got, want);
  // The dispatcher's messages belong to a loaded model, not a running one.
  TosSender dispatcher{&arch, bfxblock::kDispatcher};
  EXPECT_EQ(_tosControl(&dispatcher, bfxmsg::iFEATDISP_LDAINPUT, 0, 0), kTosErrNoControlEntry);
  TosSender dct{&arch, bfxblock::kDctSwitch};
  gReceived.clear();
  // A block can be a sender too: this one message must reach block 4 alone, arriving there as
  // number 18.
  EXPECT_EQ(_tosControl(&dct, bfxmsg::iDCTSWITCH_WARPFACTOR_CHANGED, 0, 0), 0u);
  ASSERT_EQ(gReceived.size(), 1u);
  EXPECT_EQ(gReceived[0].block, 4u);
  EXPECT_EQ(gReceived[0].message, 18u);
  // Stopping returns to state 1, where the dispatcher's messages are accepted; the clear after it
  // keeps the stop's own deliveries out of the count of six.
  ASSERT_EQ(Send(0, bfxmsg::iARCHI_STOPRUNNING), 0u);
  gReceived.clear();
  EXPECT_EQ(_tosControl(&dispatcher, bfxmsg::iFEATDISP_CMSINPUT, 0, 0), 0u);
  EXPECT_EQ(gReceived.size(), 6u);
}

// Every BfxArch test runs once per rate, so the wiring and message rules must hold for all three.
INSTANTIATE_TEST_SUITE_P(Rates, BfxArch, ::testing::Values(8000u, 11000u, 16000u));

TEST(BfxProfiles, KeysMatchAcrossRatesAndOnlyCmsStartValuesDiffer) {
  EXPECT_EQ(bfxCheckSampleFreq(8000), 8000u);
  // A rate without a profile gives 0, a supported one gives itself back.
  EXPECT_EQ(bfxCheckSampleFreq(22050), 0u);
  const TosProfileEntry* u32[3];
  const TosPtrProfileEntry* ptr[3];
  const uint32_t rates[3] = {8000, 11000, 16000};
  // A failure has to end the test here, because the tables are dereferenced below.
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(bfxGetKeyVals(nullptr, rates[i], &u32[i], &ptr[i]));
  const TosProfileEntry* bad = nullptr;
  const TosPtrProfileEntry* badPtr = nullptr;
  EXPECT_TRUE(bfxGetKeyVals(nullptr, 44100, &bad, &badPtr));
  for (int i = 1; i < 3; ++i) {
    for (size_t k = 0;; ++k) {
      EXPECT_EQ(u32[i][k].owner, u32[0][k].owner);
      EXPECT_EQ(u32[i][k].key, u32[0][k].key);
      EXPECT_EQ(u32[i][k].value, u32[0][k].value);
      // Owner 255 closes a table. The check comes after the comparisons, so the closing rows must
      // agree as well.
      if (u32[0][k].owner == 255) break;
    }
    for (size_t k = 0;; ++k) {
      EXPECT_EQ(ptr[i][k].owner, ptr[0][k].owner);
      EXPECT_EQ(ptr[i][k].key, ptr[0][k].key);
      if (ptr[0][k].owner == 255) break;
      // This compares addresses, not contents: keys from kCmsKeyStaticIdx upwards must point to
      // the same array at every rate, and lower keys to a separate array per rate.
      bool shared = ptr[0][k].key >= kCmsKeyStaticIdx;
      EXPECT_EQ(ptr[i][k].value == ptr[0][k].value, shared) << ptr[0][k].key;
    }
  }
  const int16_t* means16 = static_cast<const int16_t*>(ptr[2][0].value);
  EXPECT_EQ(means16[0], 835);
  EXPECT_EQ(means16[36], 1785);
  const uint16_t* statics = static_cast<const uint16_t*>(ptr[0][2].value);
  // Position 12 holds index 36, the same index looked up in the means above.
  EXPECT_EQ(statics[12], 36);
}

}  // namespace
