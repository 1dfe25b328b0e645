// The front end's architecture built with stand-in blocks: every slot's
// queue and reader index against the block table, the control-acceptance
// matrix as data, the tone path built on demand, and the per-rate profiles.
#include "frontend/fx_arch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "support/stub_blocks.h"
#include "support/test_heap.h"

using namespace orvex;

namespace {

// The block table of the architecture, slot by slot.
const std::vector<StubBlockRow>& Table() {
  // A row holds the block number, its inputs as {queue, reader index} pairs, the queues it writes,
  // and a trailing false when the block is absent after init. The position in the input list is
  // the slot number: row 29 lists {44, 1} second, so its slot 1 reads queue 44 as reader 1. Where
  // several blocks read one queue, the index falls as the block number rises: queue 44 has reader
  // 5 in block 16 and reader 0 in block 31. Moving a pair within its row changes the slot the
  // tests expect.
  static const std::vector<StubBlockRow> rows = {
      {1, {{32, 2}}, {35}},
      {2, {{35, 0}}, {36}},
      {3, {{36, 0}}, {37}},
      {4, {{37, 4}}, {38}},
      {5, {{37, 3}}, {39}},
      {6, {{37, 2}}, {40}},
      {7, {{37, 1}}, {41}},
      {8, {{37, 0}}, {42}},
      {9, {{38, 0}}, {43, 44, 45, 46, 49, 54}},
      {10, {{39, 0}}, {43, 44, 45, 46, 50, 54}},
      {11, {{40, 0}}, {43, 44, 45, 46, 51, 54}},
      {12, {{41, 0}}, {43, 44, 45, 46, 52, 54}},
      {13, {{42, 0}}, {43, 44, 45, 46, 53, 54}},
      {14, {{43, 2}}, {47}},
      {15, {{43, 1}}, {48}},
      {16,
       {{32, 1}, {47, 0}, {44, 5}, {43, 0}, {48, 0}, {46, 1}, {45, 0}, {54, 0}, {33, 0}, {34, 0}},
       {66}},
      {17, {{49, 0}}, {55}},
      {18, {{50, 0}}, {56}},
      {19, {{51, 0}}, {57}},
      {20, {{52, 0}}, {58}},
      {21, {{53, 0}}, {59}},
      {22, {{44, 4}, {55, 2}, {56, 1}, {57, 1}, {58, 1}, {59, 1}}, {60}},
      {23, {{55, 1}}, {61}},
      {24, {{61, 1}, {44, 3}}, {62}},
      {25, {{62, 1}}, {63}},
      {26, {{63, 1}}, {64}},
      {27, {{44, 2}, {66, 1}}, {65}},
      {28, {{32, 0}}, {67}, false},
      {29, {{67, 0}, {44, 1}, {46, 0}}, {68}, false},
      {30, {{68, 0}}, {69}, false},
      {31,
       {{66, 0}, {44, 0}, {55, 0}, {60, 0}, {61, 0}, {62, 0}, {63, 0}, {64, 0}, {65, 0}, {56, 0},
        {57, 0}, {58, 0}, {59, 0}, {69, 0}},
       {70}},
  };
  return rows;
}

// Neighbouring queues get different element sizes, so a queue built with its neighbour's size
// fails the size checks. Queue 33 gets 4 * (1 + 6) = 28 and queue 34 gets 32; from 33 up, a size
// repeats only every nine queues.
uint16_t SizeOfQueue(uint8_t q) { return q == 32 ? 192 : static_cast<uint16_t>(4 * (1 + q % 9)); }

// A reference rather than a copy: clearing it empties the log that StubMessages() hands out, which
// outlives a single test.
std::vector<StubMessage>& gReceived = StubMessages();

// One record per callback made, as {callback id, sender, message}, in call order.
std::vector<std::vector<TosArg>> gCallbacks;
// The id is a template argument because the callback signature carries no id of its own. Each
// instantiation is a separate function, so the record tells which table entry was called.
template <uint32_t Id>
uint32_t RecordCallback(void*, TosArchitecture*, uint32_t sender, uint32_t message, TosArg, TosArg) {
  gCallbacks.push_back({Id, sender, message});
  return 0;
}
// Entry i records id i + 1, so a handler that picked the neighbouring entry would leave the wrong
// number in gCallbacks.
const FxCallbackFn kCallbacks[kFxCallbackCount] = {
    RecordCallback<1>, RecordCallback<2>, RecordCallback<3>, RecordCallback<4>, RecordCallback<5>,
    RecordCallback<6>, RecordCallback<7>, RecordCallback<8>, RecordCallback<9>};

// Gives a test an architecture built at 8000 Hz from the stub blocks, still in bSTD_BOOT, so a
// test that needs another state sends the messages or sets arch.state itself.
class FxArch : public ::testing::Test {
 protected:
  // The two logs are globals and would otherwise carry records over from the previous test. The
  // constructors have to be in the host before fxArchInit, which builds the blocks through them.
  void SetUp() override {
    gReceived.clear();
    gCallbacks.clear();
    host.constructors = UseStubBlocks(Table(), SizeOfQueue);
    host.callbacks = kCallbacks;
    ASSERT_FALSE(fxArchInit(&arch, &host, &heap.Allocator(), 8000));
  }
  // Destruction comes before the count, so every test of this fixture also checks that its blocks
  // and queues were given back, whatever state or tone path it ended with.
  void TearDown() override {
    EXPECT_EQ(tosDestruct(&arch), 0);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  // Sends with both message arguments zero. The result is 0 when the control table accepts the
  // message from this sender in the current state and 5 when it refuses it.
  uint32_t Send(uint32_t sender, uint32_t message) {
    TosSender s{&arch, sender};
    return _tosControl(&s, message, 0, 0);
  }
  TestHeap heap;
  FxArchHost host;
  TosArchitecture arch{};
};

TEST_F(FxArch, EverySlotHasTheQueueAndReaderIndexOfTheTable) {
  EXPECT_EQ(arch.firstBlock, 1);
  EXPECT_EQ(arch.blockCount, 31);
  EXPECT_EQ(arch.firstQueue, 32);
  EXPECT_EQ(arch.queueCount, 39);
  EXPECT_EQ(arch.state, bSTD_BOOT);
  for (const StubBlockRow& row : Table()) {
    if (row.atInit)
      ExpectStubSlots(&arch, row);
    else
      EXPECT_EQ(tosGetBlockPtr(&arch, row.block), nullptr) << int(row.block);
  }
  // Queues 67 to 69 are written by blocks 28 to 30, which init leaves out, so these queues must be
  // absent as well.
  for (uint8_t q = 32; q <= 70; ++q) {
    TosQueue* queue = tosGetQueuePtr(&arch, q);
    if (q >= 67 && q <= 69) {
      EXPECT_EQ(queue, nullptr) << int(q);
      continue;
    }
    ASSERT_NE(queue, nullptr) << int(q);
    EXPECT_EQ(queue->elementSize, SizeOfQueue(q)) << int(q);
    // Only the host's output queue keeps a history; every reader starts waiting
    // (readers of the absent tone blocks are disabled).
    EXPECT_EQ(queue->history, q == 70 ? 8 : 0) << int(q);
  }
  EXPECT_EQ(qReaderState(tosGetQueuePtr(&arch, 32), 0), TosReaderState::kDisabled);  // block 28
  EXPECT_EQ(qReaderState(tosGetQueuePtr(&arch, 32), 1), TosReaderState::kWaiting);
  // The host: reader A is queue 70's index 1, reader B index 0.
  EXPECT_EQ(host.readerAQueue, tosGetQueuePtr(&arch, 70));
  EXPECT_EQ(host.readerA, 1u);
  EXPECT_EQ(host.readerBQueue, tosGetQueuePtr(&arch, 70));
  EXPECT_EQ(host.readerB, 0u);
  EXPECT_EQ(host.pcmQueue, tosGetQueuePtr(&arch, kFxPcmQueue));
  EXPECT_EQ(host.speechProbQueue, tosGetQueuePtr(&arch, kFxSpeechProbQueue));
  EXPECT_EQ(host.frameInfoQueue, tosGetQueuePtr(&arch, kFxFrameInfoQueue));
}

// Builds the tone path by single construct messages in an awkward order, reader first and its
// queue last, to show that connecting does not depend on the order.
TEST_F(FxArch, ToneBlockSlotWaitsForItsQueue) {
  // Block 29 alone: its first slot stays free for queue 67, the others fill.
  ASSERT_EQ(tosCallControlFunc(&arch, TosForward{29, kTosMsgConstruct}, 0, 0), 1);
  TosBlock* nccf = tosGetBlockPtr(&arch, 29);
  ASSERT_NE(nccf, nullptr);
  EXPECT_EQ(nccf->inputs[0].queue, nullptr);
  EXPECT_EQ(nccf->inputs[1].queue, tosGetQueuePtr(&arch, 44));
  EXPECT_EQ(nccf->inputs[1].reader, 1);
  EXPECT_EQ(nccf->inputs[2].queue, tosGetQueuePtr(&arch, 46));
  // Block 28 comes up while queue 67 is still missing. Constructing the queue afterwards must fill
  // both open ends: the input of block 29 and the output of block 28.
  ASSERT_EQ(tosCallControlFunc(&arch, TosForward{28, kTosMsgConstruct}, 0, 0), 1);
  ASSERT_EQ(tosCallControlFunc(&arch, TosForward{67, kTosMsgConstruct}, 0, 0), 1);
  EXPECT_EQ(nccf->inputs[0].queue, tosGetQueuePtr(&arch, 67));
  EXPECT_EQ(nccf->inputs[0].reader, 0);
  EXPECT_EQ(tosGetBlockPtr(&arch, 28)->outputs[0].queue, tosGetQueuePtr(&arch, 67));
}

TEST_F(FxArch, ToneExtractionIsBuiltAndDroppedOnDemand) {
  // Loading a language takes the architecture from boot to idle, the state in which the stacker's
  // construct and destruct messages are sent here.
  ASSERT_EQ(Send(0, fxmsg::iARCHI_LOAD_LANGUAGE), 0u);
  ASSERT_EQ(arch.state, bSTD_IDLE);
  // The second round shows that dropping the path leaves slots and reader indices in a condition
  // from which the same path can be built again.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(Send(fxblock::kStacker, fxmsg::iSTACKER_CONSTRUCT_TONEEXTRACTION), 0u);
    for (const StubBlockRow& row : Table()) ExpectStubSlots(&arch, row);
    for (uint8_t q : {67, 68, 69}) EXPECT_EQ(tosGetQueuePtr(&arch, q)->elementSize, SizeOfQueue(q));
    EXPECT_EQ(qReaderState(tosGetQueuePtr(&arch, 32), 0), TosReaderState::kWaiting);
    EXPECT_EQ(qReaderState(tosGetQueuePtr(&arch, 44), 1), TosReaderState::kWaiting);
    ASSERT_EQ(Send(fxblock::kStacker, fxmsg::iSTACKER_DESTRUCT_TONEEXTRACTION), 0u);
    for (uint8_t n : {28, 29, 30}) EXPECT_EQ(tosGetBlockPtr(&arch, n), nullptr);
    for (uint8_t q : {67, 68, 69}) EXPECT_EQ(tosGetQueuePtr(&arch, q), nullptr);
    // Queue 44 outlives the tone path, so its reader 1, which belonged to block 29, has to go back
    // to disabled.
    EXPECT_EQ(qReaderState(tosGetQueuePtr(&arch, 44), 1), TosReaderState::kDisabled);
    // Slot 13 is the {69, 0} pair that ends row 31; block 31 stays, but the queue behind that slot
    // is gone.
    EXPECT_EQ(tosGetBlockPtr(&arch, 31)->inputs[13].queue, nullptr);
  }
}

// What each state accepts, per sender, as the architecture's control table
// documents it.
using Accepted = std::map<uint32_t, std::set<uint32_t>>;  // sender -> message ids

// Returns the expected acceptance for one state. The entries set before the switch hold in every
// state; a sender left out of the map is expected to be refused for all messages.
Accepted AcceptedIn(uint16_t state) {
  const std::set<uint32_t> blocksAll[] = {{11, 12}, {11}};  // VAD, filter
  Accepted a;
  a[14] = blocksAll[0];
  a[1] = blocksAll[1];
  for (uint32_t s = 9; s <= 13; ++s) a[s] = {10};
  // Ids 201 to 231 are all taken from sender 31 in idle; boot takes only thirteen of them, and the
  // later states take none.
  std::set<uint32_t> stackerAll;
  for (uint32_t m = 201; m <= 231; ++m) stackerAll.insert(m);
  switch (state) {
    case bSTD_BOOT:
      a[0] = {6, 2, 41, 7, 5, 3, 4, 30, 31, 32, 37, 10, 11, 29, 33, 36, 23};
      a[31] = {228, 202, 204, 206, 208, 210, 214, 216, 218, 220, 212, 222, 231};
      break;
    case bSTD_IDLE:
      a[0] = {6, 18, 2, 41, 1, 7, 5, 13, 3, 4, 30, 31, 32, 35, 37, 10, 11, 29, 34, 33, 36, 19, 23, 24, 38, 39, 40};
      a[16] = {205, 204};
      a[31] = stackerAll;
      a[22] = {201};
      break;
    // Compared with the default case, sleep also takes 16 from sender 0 and 200 from sender 16,
    // but not 205 or 206.
    case bSTD_SLEEP:
      a[0] = {6, 18, 5, 19, 16, 38, 39, 40};
      a[16] = {204, 201, 202, 203, 200, 207, 208};
      a[22] = {201};
      break;
    // Stands for any state below kFxStateCount that has no case of its own, bSTD_RUN among them.
    default:
      a[0] = {6, 18, 5, 19, 38, 39, 40};
      a[16] = {204, 201, 202, 203, 205, 206, 207, 208};
      a[22] = {201};
      break;
  }
  return a;
}

TEST_F(FxArch, ControlAcceptanceMatrix) {
  // Tone blocks exist so that every forward has a target.
  arch.state = bSTD_IDLE;
  ASSERT_EQ(Send(fxblock::kStacker, fxmsg::iSTACKER_CONSTRUCT_TONEEXTRACTION), 0u);
  // Senders 2 and 24 have no entry in any state, so they check that a block without records is
  // refused throughout.
  const uint32_t senders[] = {0, 1, 2, 9, 10, 11, 12, 13, 14, 16, 22, 24, 31};
  for (uint16_t state = 0; state < kFxStateCount; ++state) {
    Accepted accepted = AcceptedIn(state);
    for (uint32_t sender : senders) {
      for (uint32_t message = 1; message < 255; ++message) {
        // Set again before each send because an accepted message may have moved the state, and the
        // next one must be judged in the state under test.
        arch.state = state;
        // Indexing the map adds an empty set for a sender without an entry, which makes the count
        // 0 and the expected answer 5.
        bool listed = accepted[sender].count(message) != 0;
        uint32_t r = Send(sender, message);
        EXPECT_EQ(r, listed ? 0u : 5u) << "state " << state << " sender " << sender << " message " << message;
        // A refused message must have no side effect on the state.
        if (!listed) {
          EXPECT_EQ(arch.state, state);
        }
        // Restore the tone path after its destruct record.
        if (listed && sender == 31 && message == fxmsg::iSTACKER_DESTRUCT_TONEEXTRACTION) {
          // The stacker's construct message is accepted in idle, whereas sleep and run take
          // nothing from sender 31. The loop sets its own state again before the next send.
          arch.state = bSTD_IDLE;
          ASSERT_EQ(Send(31, fxmsg::iSTACKER_CONSTRUCT_TONEEXTRACTION), 0u);
        }
      }
    }
  }
}

// Each case forces the starting state directly, sends one message, and checks the resulting state
// and the callback. An accepted message can still do nothing: in idle, iTRIGGER_START_DETECTED
// answers 0, keeps the state and calls nobody.
TEST_F(FxArch, StateChangesAndCallbacks) {
  struct Case {
    uint16_t from;
    uint32_t sender, message;
    uint16_t to;
    int callback;  // 0: none
  };
  const Case cases[] = {
      {bSTD_BOOT, 0, fxmsg::iARCHI_LOAD_LANGUAGE, bSTD_IDLE, 0},
      {bSTD_IDLE, 0, fxmsg::iARCHI_LOAD_LANGUAGE, bSTD_IDLE, 0},
      {bSTD_IDLE, 0, fxmsg::iARCHI_NEW_UTTERANCE, bSTD_SLEEP, 0},
      {bSTD_SLEEP, 0, fxmsg::iARCHI_SWITCH_TO_FULL_CPU, bSTD_RUN, 0},
      {bSTD_SLEEP, 0, fxmsg::iARCHI_FLUSH, bSTD_IDLE, 0},
      {bSTD_RUN, 0, fxmsg::iARCHI_FLUSH, bSTD_IDLE, 0},
      {bSTD_IDLE, 0, fxmsg::iARCHI_FLUSH, bSTD_IDLE, 0},
      {bSTD_IDLE, 0, fxmsg::iARCHI_UNLOAD_LANGUAGE, bSTD_BOOT, 0},
      {bSTD_SLEEP, 16, fxmsg::iTRIGGER_START_DETECTED, bSTD_RUN, 5},
      {bSTD_RUN, 16, fxmsg::iTRIGGER_START_DETECTED, bSTD_RUN, 5},
      {bSTD_IDLE, 16, fxmsg::iTRIGGER_START_DETECTED, bSTD_IDLE, 0},
      {bSTD_RUN, 16, fxmsg::iTRIGGER_TS_DETECTED, bSTD_IDLE, 3},
      {bSTD_IDLE, 16, fxmsg::iTRIGGER_TS_DETECTED, bSTD_IDLE, 0},
      {bSTD_SLEEP, 16, fxmsg::iTRIGGER_MAYBE_SPEECH_DETECTED, bSTD_SLEEP, 6},
      {bSTD_SLEEP, 16, fxmsg::iTRIGGER_NO_SPEECH_DETECTED, bSTD_SLEEP, 7},
      {bSTD_RUN, 16, fxmsg::iTRIGGER_TS_DETECTED_CONTINUE, bSTD_RUN, 4},
      {bSTD_RUN, 16, fxmsg::iTRIGGER_START_OF_TS_DETECTED, bSTD_RUN, 8},
      {bSTD_RUN, 16, fxmsg::iTRIGGER_AGAINSPEECH_DETECTED, bSTD_RUN, 9},
      {bSTD_BOOT, 14, fxmsg::iVAD_CHANGE_MIKE, bSTD_BOOT, 1},
      {bSTD_RUN, 9, fxmsg::iSPECSUB_EVENTRECEIVED, bSTD_RUN, 2},
  };
  for (const Case& c : cases) {
    // Emptied per case, so the size check below counts only the callbacks of this message.
    gCallbacks.clear();
    arch.state = c.from;
    EXPECT_EQ(Send(c.sender, c.message), 0u) << c.from << " " << c.message;
    EXPECT_EQ(arch.state, c.to) << c.from << " " << c.message;
    if (c.callback == 0) {
      EXPECT_TRUE(gCallbacks.empty()) << c.message;
    } else {
      ASSERT_EQ(gCallbacks.size(), 1u) << c.message;
      // The whole record is compared, so the handler must pass on sender and message unchanged:
      // the start detected in sleep has to give {5, 16, iTRIGGER_START_DETECTED}.
      EXPECT_EQ(gCallbacks[0], (std::vector<TosArg>{TosArg(c.callback), c.sender, c.message}));
    }
  }
  // Start before configuration, and the end of speech while still asleep.
  arch.state = bSTD_BOOT;
  EXPECT_EQ(Send(0, fxmsg::iARCHI_NEW_UTTERANCE), 5u);
  EXPECT_EQ(arch.state, bSTD_BOOT);
  arch.state = bSTD_SLEEP;
  // Accepted in idle without effect and in run with callback 3, but refused in sleep, where the
  // state has to stay as it was.
  EXPECT_EQ(Send(16, fxmsg::iTRIGGER_TS_DETECTED), 5u);
  EXPECT_EQ(arch.state, bSTD_SLEEP);
  // Callback ids outside 1..9 answer 1.
  EXPECT_EQ(FxCtrl_CallbackHandler(10, &arch, 0, 0, 0, 0), 1u);
  EXPECT_EQ(FxCtrl_CallbackHandler(0, &arch, 0, 0, 0, 0), 1u);
}

TEST_F(FxArch, NewUtteranceStopsTheOutputQueueAndForwardsInOrder) {
  arch.state = bSTD_IDLE;
  // Drops whatever the stubs logged during init, so the log holds only what the new utterance
  // forwards.
  gReceived.clear();
  ASSERT_EQ(Send(0, fxmsg::iARCHI_NEW_UTTERANCE), 0u);
  std::vector<std::pair<uint32_t, uint32_t>> got;
  for (const StubMessage& r : gReceived) got.emplace_back(r.block, r.message);
  // Blocks 28 to 30 do not exist; queue 70 is not a block.
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {1, 5},  {2, 1},  {3, 2},  {22, 107}, {14, 6}, {23, 1}, {9, 3}, {10, 3}, {11, 3},
      {12, 3}, {13, 3}, {16, 100}, {24, 3}, {26, 3}, {27, 3}, {31, 5}};
  // Compares order as well as content, and a forward to a block not listed, such as block 4, fails
  // too. Block 22 comes before 14 and 23, so the sequence is not simply by block number.
  EXPECT_EQ(got, expected);
  // Both host readers of queue 70 stay stopped while the architecture sleeps; the switch to full
  // CPU sets them waiting again.
  EXPECT_EQ(qReaderState(tosGetQueuePtr(&arch, 70), 0), TosReaderState::kStopped);
  EXPECT_EQ(qReaderState(tosGetQueuePtr(&arch, 70), 1), TosReaderState::kStopped);
  ASSERT_EQ(Send(0, fxmsg::iARCHI_SWITCH_TO_FULL_CPU), 0u);
  EXPECT_EQ(qReaderState(tosGetQueuePtr(&arch, 70), 1), TosReaderState::kWaiting);
}

TEST(FxArchHostFunctions, RefuseExtraQueues) {
  FxArchHost host;
  TosArchitecture arch{};
  // Set by hand because no fxArchInit runs before these calls, which work on the host through the
  // architecture.
  arch.hostObject = &host;
  TosHostFunctions fns;
  FillFxTosData(&fns);
  // Two host readers and three host-written queues are the limits: 3 and 3 fails on the first
  // count, 2 and 4 on the second.
  EXPECT_EQ(fns.InitArchitectureQueues(&arch, 3, 3), 1u);
  EXPECT_EQ(fns.InitArchitectureQueues(&arch, 2, 4), 1u);
  EXPECT_EQ(fns.InitArchitectureQueues(&arch, 2, 3), 0u);
  TosQueue* q = reinterpret_cast<TosQueue*>(&host);  // only stored, never used
  EXPECT_EQ(fns.RegisterInputQueue(&arch, q, 1), 0u);
  // Reader indices 0 and 1 can be registered in either order; index 2 is past the limit.
  EXPECT_EQ(fns.RegisterInputQueue(&arch, q, 0), 0u);
  EXPECT_EQ(fns.RegisterInputQueue(&arch, q, 2), 1u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fns.RegisterOutputQueue(&arch, q), 0u);
  EXPECT_EQ(fns.RegisterOutputQueue(&arch, q), 1u);
  // Blocks are numbered 1 to 31, and 32 is already the first queue.
  EXPECT_EQ(fns.ConstructBlock(&arch, 32), nullptr);
  EXPECT_EQ(fns.ConstructBlock(&arch, 5), nullptr);  // no constructor table
  EXPECT_EQ(fns.StateHandler(&arch, 3), 0u);

  // A third host reader in the lists fails initialisation, leaving nothing.
  size_t pairs = 0;
  while (gQueueReaders[2 * pairs] != 255) ++pairs;
  // Copies the pairs without the closing 255, so that the extra pair goes before a new terminator;
  // appended after the old one it would never be read.
  std::vector<uint8_t> readers(gQueueReaders, gQueueReaders + 2 * pairs);
  readers.insert(readers.end(), {70, 0, 255, 0});
  TestHeap heap;
  // With the constructors now in place, the extra reader is what makes tosInit fail.
  host.constructors = UseStubBlocks(Table(), SizeOfQueue);
  EXPECT_EQ(tosInit(&arch, &heap.Allocator(), &fns, ext_U32KeyValsFX_fs_8, nullptr, gInitialProcs,
                    gQueueWriters, readers.data(), FxCtrl_CreateControlTable, FxCtrl_DestroyControlTable,
                    FxCtrl_CallbackHandler, 0, 0),
            1);
  // Blocks and queues built before the failure must have been released by tosInit itself, since no
  // tosDestruct follows.
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(FxArchInit, RatesAndFailedAllocations) {
  TestHeap heap;
  FxArchHost host;
  host.constructors = UseStubBlocks(Table(), SizeOfQueue);
  // Host and heap are shared by the three rates, so each architecture is destructed before the
  // next is built.
  for (uint32_t rate : {8000u, 11000u, 16000u}) {
    TosArchitecture arch{};
    ASSERT_FALSE(fxArchInit(&arch, &host, &heap.Allocator(), rate)) << rate;
    TosSender filter{&arch, 1};
    EXPECT_EQ(_tosGetProfileU32(&filter, 1, 0), rate == 8000 ? 96u : rate == 11000 ? 110u : 192u);
    EXPECT_EQ(tosDestruct(&arch), 0);
  }
  TosArchitecture arch{};
  EXPECT_EQ(fxArchInit(&arch, &host, &heap.Allocator(), 22050).Kind(), uint32_t{VX_ERRKIND_INTERNAL});
  // A constructor that gives no block sets the fatal flag: a resource error.
  FxArchHost empty;
  EXPECT_EQ(fxArchInit(&arch, &empty, &heap.Allocator(), 8000).Kind(), uint32_t{VX_ERRKIND_RESOURCE});
  // Covers both failed inits above, after which the caller has nothing to destruct.
  EXPECT_EQ(heap.LiveBlocks(), 0u);
  // Architecture and host are local to the call, so a failed build leaves nothing behind for the
  // next one. VX_TRY returns before tosDestruct, which therefore runs only on a complete
  // architecture.
  AllocFailureSweep([&](OOCAllocator& alloc) -> Error {
    TosArchitecture a{};
    FxArchHost h;
    h.constructors = UseStubBlocks(Table(), SizeOfQueue);
    VX_TRY(fxArchInit(&a, &h, &alloc, 16000));
    EXPECT_EQ(tosDestruct(&a), 0);
    return kOk;
  });
}

// ---- Profiles ----

std::vector<const TosProfileEntry*> U32Tables() {
  // The order 8000, 11000, 16000 is relied on by index in the profile tests below.
  return {ext_U32KeyValsFX_fs_8, ext_U32KeyValsFX_fs_11, ext_U32KeyValsFX_fs_16};
}

// Counts the entries before the one with owner 255. It serves both profile types, as both have an
// owner field, and needs that terminator to stop.
template <class Entry>
size_t Entries(const Entry* t) {
  size_t n = 0;
  while (t[n].owner != 255) ++n;
  return n;
}

TEST(FxProfiles, ThreeRatesListTheSameOwnersAndKeys) {
  const TosPtrProfileEntry* ptr[3] = {};
  const TosProfileEntry* u32[3] = {};
  const uint32_t rates[3] = {8000, 11000, 16000};
  for (int i = 0; i < 3; ++i) {
    ASSERT_FALSE(fxGetKeyVals(nullptr, rates[i], &u32[i], &ptr[i]));
    // The very table is returned, not a copy.
    EXPECT_EQ(u32[i], U32Tables()[i]);
    EXPECT_EQ(Entries(u32[i]), 238u);
    EXPECT_EQ(Entries(ptr[i]), 117u);
    // Owners never decrease along the table, so the entries of one owner lie together.
    for (size_t k = 1; k < Entries(u32[i]); ++k) EXPECT_LE(u32[i][k - 1].owner, u32[i][k].owner);
    for (size_t k = 1; k < Entries(ptr[i]); ++k) EXPECT_LE(ptr[i][k - 1].owner, ptr[i][k].owner);
    for (size_t k = 0; k < 238; ++k) {
      // Position by position against the 8000 Hz table: the rates may differ in values, never in
      // which entry stands where.
      EXPECT_EQ(u32[i][k].owner, u32[0][k].owner);
      EXPECT_EQ(u32[i][k].key, u32[0][k].key);
      EXPECT_EQ(u32[i][k].reserved, 0);
      EXPECT_NE(u32[i][k].owner, 26);  // FMMI has no entries
    }
    fxClearKeyVals(nullptr, rates[i]);
  }
  std::set<uint32_t> owners;
  // Reading one rate is enough, as the loop above compares the owners of the other two with it.
  for (size_t k = 0; k < 238; ++k) owners.insert(u32[0][k].owner);
  std::set<uint32_t> expected;
  for (uint32_t b = 1; b <= 31; ++b)
    if (b != 26) expected.insert(b);
  expected.insert(70);
  EXPECT_EQ(owners, expected);
  const TosProfileEntry* t = nullptr;
  const TosPtrProfileEntry* p = nullptr;
  EXPECT_EQ(fxGetKeyVals(nullptr, 44100, &t, &p).Kind(), uint32_t{VX_ERRKIND_INTERNAL});
  // A supported rate comes back as it is, an unsupported one as 0.
  EXPECT_EQ(fxCheckSampleFreq(11000), 11000u);
  EXPECT_EQ(fxCheckSampleFreq(22050), 0u);
}

TEST(FxProfiles, LookUpsPerRate) {
  struct Case {
    uint32_t owner;
    uint16_t key;
    uint32_t v8, v11, v16;
  };
  // Negative values are held as unsigned words, so -100507809 is expected as 4194459487. The value
  // 777 is the default passed to the look-up and is expected where an owner has no entries, as
  // with 26 and 69.
  const Case cases[] = {
      {1, 4, 40000, 55000, 80000},
      {2, 2, 200, 256, 400},
      {3, 11, 1409363745, 1401941390, 1410074128},
      {7, 19, 5, 5, 4},
      {11, 8, static_cast<uint32_t>(-100507809), static_cast<uint32_t>(-100507809),
       static_cast<uint32_t>(-100507809)},
      {13, 50, 4, 4, 4},
      {16, 26, 22, 30, 22},
      {16, 37, 1825361101, 1825361101, 1825361101},
      {20, 3, 1, 2, 1},
      {26, 1, 777, 777, 777},  // no entries: the default
      {28, 3, 0, 0, 1},
      {29, 10, static_cast<uint32_t>(-40398624), static_cast<uint32_t>(-40398624),
       static_cast<uint32_t>(-40398624)},
      {30, 5, 8000, 11000, 8000},
      {31, 108, 13, 13, 13},
      {70, 4, 8, 8, 8},
      {69, 4, 777, 777, 777},
  };
  for (int i = 0; i < 3; ++i) {
    // The look-up needs only the table and the cached owner, which starts at the first entry's
    // owner. One architecture serves all cases, so the cache carries over: owners rise through the
    // list until the last case steps back from 70 to 69.
    TosArchitecture arch{};
    arch.u32Profile = U32Tables()[i];
    arch.u32CachedOwner = arch.u32Profile[0].owner;
    for (const Case& c : cases) {
      TosSender s{&arch, c.owner};
      uint32_t want = i == 0 ? c.v8 : i == 1 ? c.v11 : c.v16;
      EXPECT_EQ(_tosGetProfileU32(&s, c.key, 777), want) << i << " " << c.owner << "/" << c.key;
    }
  }
  // The warp selector's VTLN entry is present at every rate (null at 11000 Hz).
  const TosProfileEntry* t = nullptr;
  const TosPtrProfileEntry* p = nullptr;
  ASSERT_FALSE(fxGetKeyVals(nullptr, 11000, &t, &p));
  TosArchitecture arch{};
  arch.ptrProfile = p;
  arch.ptrCachedOwner = p[0].owner;
  TosSender warp{&arch, 22};
  static const int kDefault = 0;
  // Null here means the entry was found and holds null; a missing entry would give the address of
  // kDefault, as the look-up for owner 26 does.
  EXPECT_EQ(_tosGetProfilePtr(&warp, 2, &kDefault), nullptr);
  TosSender fmmi{&arch, 26};
  EXPECT_EQ(_tosGetProfilePtr(&fmmi, 2, &kDefault), &kDefault);
}

}  // namespace
