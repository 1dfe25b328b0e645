// The block runtime on a tiny hand-built architecture: a source, a doubler,
// a joiner, a late block built on demand, a host queue with a history of 3
// and a control table of three states.
#include "frontend/blocks/tinyos.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/error.h"
#include "support/test_heap.h"

using namespace orvex;

namespace {

// ---- Blocks ----

// Writes 1, 2, 3 ... into output 0 (and 100 x the value into output 1 when
// it is connected), one element per pass while its count lasts.
struct SourceBlock {
  // First member, so that the TosBlock pointer the runtime passes around can be cast to
  // SourceBlock. The other block type relies on the same layout.
  TosBlock base;
  uint32_t remaining;
  uint32_t next;
  uint32_t calls;
};

int SourceInit(TosBlock* b) {
  auto* s = reinterpret_cast<SourceBlock*>(b);
  // Owner 1, key 1 in the profile, which gives 0: the source is idle until a test or message 1
  // sets a count.
  s->remaining = _tosGetProfileU32(&b->sender, 1, 0);
  // Set here and not when a new count is given, so the numbering runs on across several batches of
  // one test.
  s->next = 1;
  // The slots state their element size at init, and a queue whose size the profile leaves open
  // takes it from them: queue 5 ends up with 4 bytes.
  b->outputs[0].elementSize = 4;
  b->outputs[1].elementSize = 4;
  return 0;
}

int SourceProcess(TosBlock* b, void**, uint32_t) {
  auto* s = reinterpret_cast<SourceBlock*>(b);
  // Counted before the test for remaining values, so passes that write nothing show up too. Four
  // values therefore make five calls in a run.
  ++s->calls;
  if (s->remaining == 0) return 0;
  --s->remaining;
  uint32_t v = s->next++;
  // The enqueue gives null for a queue that is absent or has no live reader. The value is used up
  // all the same, so output 1 simply loses its values while queue 8 does not exist.
  if (void* p = qEnQueueOne(b->outputs[0].queue)) std::memcpy(p, &v, 4);
  uint32_t w = 100 * v;
  if (void* p = qEnQueueOne(b->outputs[1].queue)) std::memcpy(p, &w, 4);
  return 0;
}

// The answer is 1 for a handled message and 0 for one the block does not know; the runtime turns
// unhandled forwards into a failed control call.
int FreeingControl(TosBlock* b, uint32_t message, TosArg arg1, TosArg) {
  if (message == kTosMsgDestruct) {
    // Releases the block itself, so nothing may touch `b` after this call.
    tosBaseBlockDestruct(b);
    return 1;
  }
  if (message == 1) {  // set the count of values to emit
    reinterpret_cast<SourceBlock*>(b)->remaining = static_cast<uint32_t>(arg1);
    return 1;
  }
  return 0;
}

TosBlock* ConstructSource(TosArchitecture* arch, uint32_t number) {
  return tosBaseBlockConstruct(arch, number, 0, 2, SourceProcess, SourceInit, FreeingControl,
                               sizeof(SourceBlock));
}

// Shared record of the other blocks: counts calls and what they saw.
struct RecBlock {
  // Must stay first, as in SourceBlock: RecControl and the process functions cast the TosBlock
  // pointer to RecBlock.
  TosBlock base;
  uint32_t calls;
  uint32_t nullCalls;    // calls whose inputs were all null
  uint32_t controls;     // calls of Control
  // Not owned. A pointer rather than a vector, because the runtime makes the block from a byte
  // size and runs no C++ constructor. Block 4 gets it set; LateProcess checks it for null.
  std::vector<uint32_t>* seen;
};

void CountCall(RecBlock* r, void** in, uint32_t count) {
  ++r->calls;
  bool allNull = true;
  for (uint32_t i = 0; i < count; ++i) allNull = allNull && in[i] == nullptr;
  // A null input means that the runtime had nothing to hand over on this pass. Tests compare this
  // counter with `calls` to tell idle calls from calls with data.
  if (allNull) ++r->nullCalls;
}

uint32_t Read32(const void* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

int RecInit(TosBlock* b) {
  // Slots that share a queue must agree on its element size, so these match the 4 bytes the source
  // declares.
  for (uint32_t i = 0; i < b->inputCount; ++i) b->inputs[i].elementSize = 4;
  for (uint32_t i = 0; i < b->outputCount; ++i) b->outputs[i].elementSize = 4;
  return 0;
}

int RecControl(TosBlock* b, uint32_t message, TosArg, TosArg) {
  // Has to come before the destruct below, which frees the block that holds the counter. Counting
  // every message lets a test show that a disabled block is not called at all.
  ++reinterpret_cast<RecBlock*>(b)->controls;
  if (message == kTosMsgDestruct) {
    tosBaseBlockDestruct(b);
    return 1;
  }
  return 0;
}

int DoublerProcess(TosBlock* b, void** in, uint32_t count) {
  CountCall(reinterpret_cast<RecBlock*>(b), in, count);
  if (in[0] == nullptr) return 0;
  // Doubles the value, so that the joiner, which adds it to the original, gives three times the
  // source's number: 1, 2, 3 become 3, 6, 9.
  uint32_t v = 2 * Read32(in[0]);
  if (void* p = qEnQueueOne(b->outputs[0].queue)) std::memcpy(p, &v, 4);
  return 0;
}

int JoinerProcess(TosBlock* b, void** in, uint32_t count) {
  CountCall(reinterpret_cast<RecBlock*>(b), in, count);
  // Needs a pair. With one input alone nothing is written.
  if (in[0] == nullptr || in[1] == nullptr) return 0;
  uint32_t v = Read32(in[0]) + Read32(in[1]);
  if (void* p = qEnQueueOne(b->outputs[0].queue)) std::memcpy(p, &v, 4);
  return 0;
}

// The late block: records (input 0, input 1) pairs.
int LateProcess(TosBlock* b, void** in, uint32_t count) {
  auto* r = reinterpret_cast<RecBlock*>(b);
  CountCall(r, in, count);
  // Input 0 goes first, so a pass appends the source's second output before its first: value 2
  // gives 200, 2.
  if (in[0] != nullptr && r->seen != nullptr) r->seen->push_back(Read32(in[0]));
  if (in[1] != nullptr && r->seen != nullptr) r->seen->push_back(Read32(in[1]));
  return 0;
}

std::vector<uint32_t> gLateSeen;

// The slot counts must fit the wiring lists: the joiner reads queues 5 and 6, the late block 8 and
// 5. A number that is not listed gives null.
TosBlock* ConstructRec(TosArchitecture* arch, uint32_t number) {
  switch (number) {
    case 1:
      return ConstructSource(arch, number);
    case 2:
      return tosBaseBlockConstruct(arch, number, 1, 1, DoublerProcess, RecInit, RecControl, sizeof(RecBlock));
    case 3:
      return tosBaseBlockConstruct(arch, number, 2, 1, JoinerProcess, RecInit, RecControl, sizeof(RecBlock));
    case 4: {
      TosBlock* b =
          tosBaseBlockConstruct(arch, number, 2, 0, LateProcess, RecInit, RecControl, sizeof(RecBlock));
      // Set after construction, since the constructor call takes no such argument, and skipped
      // when the allocation failed.
      if (b != nullptr) reinterpret_cast<RecBlock*>(b)->seen = &gLateSeen;
      return b;
    }
    default:
      return nullptr;
  }
}

// ---- Wiring ----

const uint8_t kBlocks[] = {0, 0, 1, 1, 2, 1, 3, 1, 4, 0, 255, 0};
// Queue 5: source -> doubler, joiner, late; 6: doubler -> joiner;
// 7: joiner -> host; 8 (on demand): source's second output -> late.
const uint8_t kWriters[] = {5, 1, 1, 6, 1, 2, 7, 1, 3, 8, 0, 1, 255, 0, 0};
// The late block's first slot is queue 8, which does not exist at first.
const uint8_t kReaders[] = {8, 4, 5, 4, 5, 3, 5, 2, 6, 3, 7, 0, 255, 0};

// A row is owner, 0, key, value, and owner 255 ends the table. For a queue, key 2 is the element
// size, key 3 the reader mode and key 4 the history.
const TosProfileEntry kProfile[] = {
    {1, 0, 1, 0},  // source count
    {7, 0, 4, 3},  // queue 7 keeps 3 elements of history
    {255, 0, 0, 0},
};

// ---- Control table ----

const TosForward kFwdStart[] = {{1, 1}, {0, 0}};
// A forward pairs a target, block or queue number, with a message for it; {0, 0} ends the list.
const TosForward kFwdStopHostQueue[] = {{7, 4}, {0, 0}};
// The block is built before the queue it reads first, so its slot 0 has to stay open until queue 8
// appears.
const TosForward kFwdBuildLate[] = {{4, 248}, {8, 248}, {0, 0}};
const TosForward kFwdDropLate[] = {{4, 255}, {8, 255}, {0, 0}};
const TosForward kFwdDisableDoubler[] = {{2, 252}, {0, 0}};
const TosForward kFwdEnableDoubler[] = {{2, 251}, {0, 0}};
// RecControl does not handle message 7. The forward can succeed just because a disabled block's
// answer is given for it.
const TosForward kFwdToDisabled[] = {{2, 7}, {0, 0}};
// Neither block handles message 9, so this message must fail.
const TosForward kFwdUnhandled[] = {{2, 9}, {3, 9}, {0, 0}};

// The fields are the message number, flags, the next state, a callback number and the forwards.
// Flag 32 runs the dataflow after the forwards; callback 0 means none.
const TosMessage kMsgStart = {1, 32, kTosStayInState, 1, kFwdStart};
const TosMessage kMsgStopHostQueue = {2, 0, kTosStayInState, 0, kFwdStopHostQueue};
const TosMessage kMsgBuildLate = {3, 0, kTosStayInState, 0, kFwdBuildLate};
const TosMessage kMsgDropLate = {4, 0, kTosStayInState, 0, kFwdDropLate};
const TosMessage kMsgDisable = {5, 0, kTosStayInState, 0, kFwdDisableDoubler};
const TosMessage kMsgEnable = {6, 0, kTosStayInState, 0, kFwdEnableDoubler};
const TosMessage kMsgToDisabled = {10, 0, kTosStayInState, 0, kFwdToDisabled};
const TosMessage kMsgUnhandled = {11, 0, kTosStayInState, 2, kFwdUnhandled};
const TosMessage kMsgToState1 = {9, 0, 1, 0, nullptr};
const TosMessage kMsgNext = {7, 0, kTosNextState, 0, nullptr};
const TosMessage kMsgToBoot = {8, 0, 0, 0, nullptr};
const TosMessage kMsgJoinerEvent = {20, 0, kTosStayInState, 3, nullptr};

const TosMessage* const kBootHost[] = {&kMsgStart,   &kMsgStopHostQueue, &kMsgBuildLate, &kMsgDropLate,
                                       &kMsgDisable, &kMsgEnable,        &kMsgToDisabled, &kMsgUnhandled,
                                       &kMsgToState1, nullptr};
const TosMessage* const kJoiner[] = {&kMsgJoinerEvent, nullptr};
const TosMessage* const kState1Host[] = {&kMsgNext, &kMsgToBoot, nullptr};
const TosMessage* const kState2Host[] = {&kMsgToBoot, nullptr};
// Sender 0 is the host, so the number 0 cannot close the table; the null message list does.
const TosSenderEntry kState0[] = {{0, kBootHost}, {3, kJoiner}, {0, nullptr}};
const TosSenderEntry kState1[] = {{0, kState1Host}, {0, nullptr}};
const TosSenderEntry kState2[] = {{0, kState2Host}, {0, nullptr}};
// Indexed by state number, so the order here fixes what a message's target state means.
const TosSenderEntry* const kStates[] = {kState0, kState1, kState2};
const TosMachine kMachine = {3, kStates};
const TosControlTable kTable = {1, &kMachine};

const TosControlTable* CreateTable(OOCAllocator*) { return &kTable; }
// Nothing to free, since CreateTable hands out a constant.
void DestroyTable(OOCAllocator*, const TosControlTable*) {}

// ---- Host ----

struct Host {
  // Borrowed: the architecture owns the queue and frees it in tosDestruct.
  TosQueue* in = nullptr;
  // Starts at a number that is no reader of queue 7, so that the later check for 0 shows the
  // registration really set it.
  uint32_t reader = 99;
  uint32_t registrations = 0;
  std::vector<uint32_t> states;
  uint32_t stateAnswer = 0;
  std::vector<std::vector<TosArg>> callbacks;
  uint32_t callbackAnswer = 0;
  std::vector<uint32_t> errors;
  uint32_t wantInputs = 1;
};

// Cast without a check, so hostObject must be set before tosInit, which already calls the host's
// functions.
Host* HostOf(TosArchitecture* a) { return static_cast<Host*>(a->hostObject); }

uint32_t StateHandler(TosArchitecture* a, uint32_t s) {
  // Recorded before the answer is given, so a refused change appears in the list as well.
  HostOf(a)->states.push_back(s);
  return HostOf(a)->stateAnswer;
}
uint32_t InitQueues(TosArchitecture* a, uint32_t in, uint32_t out) {
  // 0 accepts. With the usual lists queue 7 is the one queue the host reads and it writes none;
  // setting wantInputs to 2 makes tosInit fail.
  return in == HostOf(a)->wantInputs && out == 0 ? 0 : 1;
}
uint32_t RegisterIn(TosArchitecture* a, TosQueue* q, uint32_t reader) {
  Host* h = HostOf(a);
  h->in = q;
  h->reader = reader;
  ++h->registrations;
  return 0;
}
uint32_t RegisterOut(TosArchitecture*, TosQueue*) { return 1; }
void ErrorLog(TosArchitecture* a, uint32_t code) { HostOf(a)->errors.push_back(code); }
uint32_t Callback(uint32_t id, TosArchitecture* a, uint32_t sender, uint32_t message, TosArg a1, TosArg a2) {
  HostOf(a)->callbacks.push_back({id, sender, message, a1, a2});
  // Becomes the result of the control call, cut to its low 8 bits.
  return HostOf(a)->callbackAnswer;
}

const TosHostFunctions kHostFns = {ConstructRec, StateHandler, InitQueues, RegisterIn, RegisterOut,
                                   ErrorLog,     nullptr};

class TinyArch : public ::testing::Test {
 protected:
  void SetUp() override {
    gLateSeen.clear();
    arch.hostObject = &host;
    ASSERT_EQ(Init(), 0);
    // Reached only when Init succeeded. The test framework runs TearDown even after a fatal
    // failure in SetUp, and an architecture that failed to initialise must not be destructed
    // there.
    built = true;
  }
  void TearDown() override {
    if (built) {
      EXPECT_EQ(tosDestruct(&arch), 0);
    }
    // Comes after the destruct, so it counts what the runtime failed to give back.
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  int Init(const uint8_t* readers = kReaders, const TosProfileEntry* profile = kProfile) {
    return tosInit(&arch, &heap.Allocator(), &kHostFns, profile, nullptr, kBlocks, kWriters, readers,
                   CreateTable, DestroyTable, Callback, 0, 0);
  }
  uint32_t Control(uint32_t message, TosArg a1 = 0, TosArg a2 = 0) {
    // Number 0 marks the host as the sender, which selects the first entry of a state's table.
    TosSender host0{&arch, 0};
    return _tosControl(&host0, message, a1, a2);
  }
  std::vector<uint32_t> ReadHost() {
    std::vector<uint32_t> out;
    // Reading moves the reader's position but frees nothing, so the pointer stays good until the
    // call after the loop. The loop ends on the null that a dequeue past the newest element gives.
    while (void* p = qDeQueueOne(host.in, host.reader)) {
      out.push_back(Read32(p));
    }
    qFreeUnusedElemements(host.in);
    return out;
  }
  // Meaningful for blocks 2 to 4. The result is null while the block does not exist, so a test
  // that drops a block must fetch the pointer again.
  RecBlock* Rec(uint32_t n) { return reinterpret_cast<RecBlock*>(tosGetBlockPtr(&arch, n)); }
  SourceBlock* Source() { return reinterpret_cast<SourceBlock*>(tosGetBlockPtr(&arch, 1)); }
  // Sets the count rather than adding to it. The next value is left alone, so a batch continues
  // where the last one stopped.
  void Emit(uint32_t n) { Source()->remaining = n; }

  TestHeap heap;
  Host host;
  TosArchitecture arch{};
  bool built = false;
};

TEST_F(TinyArch, WiresSlotsAndReaderIndicesFromTheLists) {
  EXPECT_EQ(arch.firstBlock, 1);
  // Block 4 and queue 8 count although they are not built yet: the ranges come from the lists, and
  // their places are kept for later.
  EXPECT_EQ(arch.blockCount, 4);
  EXPECT_EQ(arch.firstQueue, 5);
  EXPECT_EQ(arch.queueCount, 4);
  EXPECT_EQ(tosGetBlockPtr(&arch, 4), nullptr);  // built on demand only
  EXPECT_EQ(tosGetQueuePtr(&arch, 8), nullptr);
  // Numbers outside the ranges give null, the host's 0 included.
  EXPECT_EQ(tosGetBlockPtr(&arch, 0), nullptr);
  EXPECT_EQ(tosGetQueuePtr(&arch, 9), nullptr);
  TosQueue* q5 = tosGetQueuePtr(&arch, 5);
  // Reader indices count down over a queue's pairs: doubler 0, joiner 1.
  EXPECT_EQ(Rec(2)->base.inputs[0].queue, q5);
  // Queue 5's pairs name blocks 4, 3 and 2 in that order, so they get the indices 2, 1 and 0.
  EXPECT_EQ(Rec(2)->base.inputs[0].reader, 0);
  EXPECT_EQ(Rec(3)->base.inputs[0].queue, q5);
  EXPECT_EQ(Rec(3)->base.inputs[0].reader, 1);
  EXPECT_EQ(Rec(3)->base.inputs[1].queue, tosGetQueuePtr(&arch, 6));
  EXPECT_EQ(Source()->base.outputs[0].queue, q5);
  EXPECT_EQ(Source()->base.outputs[1].queue, nullptr);
  // The late block's reader of queue 5 (index 2) is disabled while it is absent.
  EXPECT_EQ(qReaderState(q5, 2), TosReaderState::kDisabled);
  EXPECT_EQ(qReaderState(q5, 0), TosReaderState::kWaiting);
  EXPECT_EQ(host.in, tosGetQueuePtr(&arch, 7));
  EXPECT_EQ(host.reader, 0u);
  EXPECT_EQ(q5->elementSize, 4);
  EXPECT_EQ(tosGetQueuePtr(&arch, 7)->history, 3);
}

TEST_F(TinyArch, RunsUntilNoWorkIsLeft) {
  Emit(4);
  EXPECT_EQ(tosRun(&arch, nullptr), 0);
  EXPECT_EQ(ReadHost(), (std::vector<uint32_t>{3, 6, 9, 12}));
  // Four passes that wrote and one that did not.
  EXPECT_EQ(Source()->calls, 5u);
  // Nothing is left behind in the queues the blocks read.
  EXPECT_EQ(qQueueNbrElements(tosGetQueuePtr(&arch, 5)), 0u);
  EXPECT_EQ(qQueueNbrElements(tosGetQueuePtr(&arch, 6)), 0u);
}

TEST_F(TinyArch, BlocksWithoutInputAreCalledWithNulls) {
  // Nothing written at all: one pass, every block called once with nulls.
  EXPECT_EQ(tosRun(&arch, nullptr), 0);
  EXPECT_EQ(Source()->calls, 1u);
  EXPECT_EQ(Rec(2)->calls, 1u);
  EXPECT_EQ(Rec(2)->nullCalls, 1u);
  EXPECT_EQ(Rec(3)->nullCalls, 1u);
  // Only one of the joiner's two inputs has data: nulls, nothing taken.
  uint32_t v = 5;
  std::memcpy(qEnQueueOne(tosGetQueuePtr(&arch, 5)), &v, 4);
  // A run list holds block numbers and ends with 0. Running the joiner alone keeps the doubler
  // from filling queue 6.
  const uint8_t joinerOnly[] = {3, 0};
  EXPECT_EQ(tosSingleRun(&arch, joinerOnly), 0);
  EXPECT_EQ(Rec(3)->nullCalls, 2u);
  // The element the joiner could not use is still there for its reader, index 1.
  EXPECT_EQ(iqNbrElementsForReader(tosGetQueuePtr(&arch, 5), 1), 1u);
  // A run list entry of a block that does not exist is skipped.
  const uint8_t withAbsent[] = {4, 2, 0};
  EXPECT_EQ(tosSingleRun(&arch, withAbsent), 0);
  // The second call had the value 5 to work on, so the count of calls goes up and that of null
  // calls does not.
  EXPECT_EQ(Rec(2)->calls, 2u);
  EXPECT_EQ(Rec(2)->nullCalls, 1u);
}

TEST_F(TinyArch, StoppedHostQueueKeepsItsHistoryForAJumpBack) {
  EXPECT_EQ(Control(2), 0u);  // queue 7: every reader stopped
  Emit(6);
  EXPECT_EQ(tosRun(&arch, nullptr), 0);
  TosQueue* q7 = tosGetQueuePtr(&arch, 7);
  // The joiner wrote 3 to 18, of which 12, 15 and 18 are left. Going back by 2 then lands on 15.
  EXPECT_EQ(qQueueNbrElements(q7), 3u);  // exactly the newest 3
  EXPECT_EQ(qDeQueueOne(q7, 0), nullptr);
  // All readers waiting again, then back by 2.
  EXPECT_EQ(qQueueControl(q7, kQMsgAllWaitingJumpBack, 2, 0), 1);
  EXPECT_EQ(ReadHost(), (std::vector<uint32_t>{15, 18}));
  // Back by more than the queue holds fails.
  EXPECT_EQ(qQueueControl(q7, kQMsgAllWaitingJumpBack, 4, 0), 0);
}

TEST_F(TinyArch, StoppedQueueWithoutHistoryDropsEveryEnqueue) {
  // No history is set for this queue and the joiner is its one reader, so stopping that reader
  // leaves no use for an element.
  TosQueue* q6 = tosGetQueuePtr(&arch, 6);
  EXPECT_EQ(qQueueControl(q6, kQMsgStopAll, 0, 0), 1);
  EXPECT_EQ(q6->live, kQNotLive);
  EXPECT_EQ(qEnQueueOne(q6), nullptr);
  uint32_t data[2] = {1, 2};
  EXPECT_EQ(qEnQueue(q6, data, 2), 0);
  EXPECT_EQ(qQueueNbrElements(q6), 0u);
  EXPECT_EQ(qEnQueueOne(nullptr), nullptr);
}

TEST_F(TinyArch, StartingAStoppedReaderWithACount) {
  TosQueue* q7 = tosGetQueuePtr(&arch, 7);
  qQueueInitEx(q7, 0, 255, 5);  // history 5, element size and reader mode kept
  EXPECT_EQ(q7->elementSize, 4);
  EXPECT_EQ(qQueueControl(q7, kQMsgStopReader, 0, 0), 1);
  EXPECT_EQ(q7->live, kQNotLive);
  // Makes 3 to 21. The history of 5 keeps 9, 12, 15, 18 and 21, and a jump back of 3 starts at 15.
  Emit(7);
  EXPECT_EQ(tosRun(&arch, nullptr), 0);
  EXPECT_EQ(qQueueNbrElements(q7), 5u);
  EXPECT_EQ(qQueueControl(q7, kQMsgStartReaderJumpBack, 0, 3), 1);
  EXPECT_EQ(ReadHost(), (std::vector<uint32_t>{15, 18, 21}));
  // A count above what the queue holds leaves the reader waiting and fails.
  EXPECT_EQ(qQueueControl(q7, kQMsgStopReader, 0, 0), 1);
  Emit(5);
  EXPECT_EQ(tosRun(&arch, nullptr), 0);
  EXPECT_EQ(qQueueNbrElements(q7), 5u);
  // Six is more than the five elements held. The call answers 0, yet the reader is waiting
  // afterwards and not stopped, so the queue is live again.
  EXPECT_EQ(qQueueControl(q7, kQMsgStartReaderJumpBack, 0, 6), 0);
  EXPECT_EQ(qReaderState(q7, 0), TosReaderState::kWaiting);
  EXPECT_TRUE(ReadHost().empty());
  // A live reader is left where it is.
  Emit(1);
  EXPECT_EQ(tosRun(&arch, nullptr), 0);
  // The reader already stands on the new element, the source's 13th value, 39. The count of 3 is
  // ignored, or older elements would come first.
  EXPECT_EQ(qQueueControl(q7, kQMsgStartReaderJumpBack, 0, 3), 1);
  EXPECT_EQ(ReadHost(), (std::vector<uint32_t>{39}));
}

TEST_F(TinyArch, QueueMessagesMoveReadPositions) {
  TosQueue* q5 = tosGetQueuePtr(&arch, 5);
  struct Step {
    uint32_t message;
    TosArg reader;
    int result;
    TosReaderState r0, r1, r2;
    uint8_t live;
  };
  using S = TosReaderState;
  // The rows run in order on one queue, so each expects the states the earlier ones left. The
  // queue is live while at least one reader is neither stopped nor disabled. Stop-all passes over
  // a disabled reader, while all-waiting wakes it too.
  const Step steps[] = {
      {kQMsgStopReader, 0, 1, S::kStopped, S::kWaiting, S::kDisabled, kQLive},
      {kQMsgDisableReader, 1, 1, S::kStopped, S::kDisabled, S::kDisabled, kQNotLive},
      {kQMsgStartReader, 1, 1, S::kStopped, S::kWaiting, S::kDisabled, kQLive},
      {kQMsgEnableReader, 0, 1, S::kWaiting, S::kWaiting, S::kDisabled, kQLive},
      {kQMsgStopAll, 0, 1, S::kStopped, S::kStopped, S::kDisabled, kQNotLive},
      {kQMsgAllWaiting, 0, 1, S::kWaiting, S::kWaiting, S::kWaiting, kQLive},
      {kQMsgDisableAll, 0, 1, S::kDisabled, S::kDisabled, S::kDisabled, kQNotLive},
      {kQMsgAllWaitingAgain, 0, 1, S::kWaiting, S::kWaiting, S::kWaiting, kQLive},
      {kQMsgDisableReader, 2, 1, S::kWaiting, S::kWaiting, S::kDisabled, kQLive},
      {kQMsgStopReader, 7, 0, S::kWaiting, S::kWaiting, S::kDisabled, kQLive},  // no such reader
      {kTosMsgConstruct, 0, 1, S::kWaiting, S::kWaiting, S::kDisabled, kQLive},
      {77, 0, 0, S::kWaiting, S::kWaiting, S::kDisabled, kQLive},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(qQueueControl(q5, s.message, s.reader, 0), s.result) << s.message;
    EXPECT_EQ(qReaderState(q5, 0), s.r0) << s.message;
    EXPECT_EQ(qReaderState(q5, 1), s.r1) << s.message;
    EXPECT_EQ(qReaderState(q5, 2), s.r2) << s.message;
    EXPECT_EQ(q5->live, s.live) << s.message;
  }
  // An element moves waiting readers onto it; a dequeue past the newest
  // leaves the reader waiting.
  uint32_t v = 9;
  // Readers 0 and 1 were waiting and move onto this element. Reader 2 was disabled again by the
  // table, which the last check relies on.
  std::memcpy(qEnQueueOne(q5), &v, 4);
  EXPECT_EQ(qReaderState(q5, 0), TosReaderState::kElement);
  EXPECT_EQ(iqNbrElementsForReader(q5, 0), 1u);
  EXPECT_NE(qDeQueueOne(q5, 0), nullptr);
  EXPECT_EQ(qReaderState(q5, 0), TosReaderState::kWaiting);
  EXPECT_EQ(qDeQueueOne(q5, 2), nullptr);  // disabled
}

TEST_F(TinyArch, BulkEnqueueAndDequeue) {
  TosQueue* q6 = tosGetQueuePtr(&arch, 6);
  const uint32_t data[3] = {4, 5, 6};
  EXPECT_EQ(qEnQueue(q6, data, 3), 1);
  uint32_t out[3] = {};
  // All or nothing: with 3 elements present, a request for 4 takes none, and the next call still
  // gets all three.
  EXPECT_EQ(qDeQueue(q6, 0, out, 4), 0);  // not that many: nothing changes
  EXPECT_EQ(iqNbrElementsForReader(q6, 0), 3u);
  EXPECT_EQ(qDeQueue(q6, 0, out, 3), 1);
  EXPECT_EQ(std::vector<uint32_t>(out, out + 3), (std::vector<uint32_t>{4, 5, 6}));
  qFreeUnusedElemements(q6);
  EXPECT_EQ(qQueueNbrElements(q6), 0u);
}

TEST_F(TinyArch, FailedBulkEnqueueTakesBackWhatItAppended) {
  TosQueue* q6 = tosGetQueuePtr(&arch, 6);
  const uint32_t one = 1;
  ASSERT_EQ(qEnQueue(q6, &one, 1), 1);
  // More elements than the queue can take without new memory, so the failure strikes inside the
  // bulk enqueue and after the element already present.
  std::vector<uint32_t> data(300, 7);
  heap.FailAt(1, true);  // the next chunk of elements cannot be had
  EXPECT_EQ(qEnQueue(q6, data.data(), 300), 0);
  // Memory is available again from here on, yet the fatal flag remains and the run at the end is
  // refused.
  heap.FailAt(0);
  EXPECT_EQ(arch.fatal, 1);
  EXPECT_EQ(qQueueNbrElements(q6), 1u);
  EXPECT_EQ(iqNbrElementsForReader(q6, 0), 1u);
  // The rollback must remove the new elements alone; the one from before keeps its value and its
  // unread state.
  EXPECT_EQ(Read32(qDeQueueOne(q6, 0)), 1u);
  EXPECT_EQ(tosRun(&arch, nullptr), 1);
}

TEST(TosQueueInit, ReaderModeZeroStartsReadersStopped) {
  // Key 3 with value 0 is the reader mode under test. Queue 5 has no such row and serves as the
  // contrast.
  const TosProfileEntry profile[] = {{6, 0, 3, 0}, {7, 0, 4, 3}, {255, 0, 0, 0}};
  TestHeap heap;
  Host host;
  TosArchitecture arch{};
  arch.hostObject = &host;
  ASSERT_EQ(tosInit(&arch, &heap.Allocator(), &kHostFns, profile, nullptr, kBlocks, kWriters, kReaders,
                    CreateTable, DestroyTable, Callback, 0, 0),
            0);
  EXPECT_EQ(qReaderState(tosGetQueuePtr(&arch, 6), 0), TosReaderState::kStopped);
  EXPECT_EQ(qReaderState(tosGetQueuePtr(&arch, 5), 0), TosReaderState::kWaiting);
  // Resizing a queue drops its elements and keeps its readers.
  TosQueue* q5 = tosGetQueuePtr(&arch, 5);
  const uint32_t v = 3;
  ASSERT_EQ(qEnQueue(q5, &v, 1), 1);
  // The held element has the old size and cannot be kept. The reader that stood on it goes back to
  // waiting, while the disabled one stays disabled.
  qQueueReDimension(q5, 8);
  EXPECT_EQ(q5->elementSize, 8);
  EXPECT_EQ(qQueueNbrElements(q5), 0u);
  EXPECT_EQ(qReaderState(q5, 0), TosReaderState::kWaiting);
  EXPECT_EQ(qReaderState(q5, 2), TosReaderState::kDisabled);
  qQueueReDimension(q5, 4);
  EXPECT_EQ(tosDestruct(&arch), 0);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST_F(TinyArch, ControlTableSteersStatesAndRefusesUnlistedMessages) {
  // 13 is in no state; the state stays and error 5 is stored for the host.
  EXPECT_EQ(Control(13), 5u);
  EXPECT_EQ(arch.state, 0);
  TosArchitecture* self = &arch;
  // The host's number is 0, so the stored code is plain 5. Reading it also makes room for the next
  // error.
  EXPECT_EQ(tosGetErrorCode(&self), 5u);
  EXPECT_EQ(Control(9), 0u);
  EXPECT_EQ(arch.state, 1);
  EXPECT_EQ(Control(7), 0u);  // next state: 1 -> 2
  EXPECT_EQ(arch.state, 2);
  EXPECT_EQ(Control(7), 5u);  // not listed in state 2
  EXPECT_EQ(arch.state, 2);
  EXPECT_EQ(Control(8), 0u);
  // The refused messages do not appear: an unlisted message is turned down before the state
  // handler is asked.
  EXPECT_EQ(host.states, (std::vector<uint32_t>{1, 2, 0}));
  // A state handler that refuses aborts the message with its code.
  host.stateAnswer = 7;
  // The answer is the handler's 7, but the state has moved to 1 all the same. That is why the
  // joiner's message is refused next and message 8, which state 0 does not list, is accepted.
  EXPECT_EQ(Control(9), 7u);
  host.stateAnswer = 0;
  // Messages of a sender not in the state, and of a block sender.
  TosSender joiner{&arch, 3};
  EXPECT_EQ(_tosControl(&joiner, 20, 1, 2), 5u);  // state 1 lists no joiner
  EXPECT_EQ(Control(8), 0u);
  EXPECT_EQ(_tosControl(&joiner, 20, 1, 2), 0u);
  ASSERT_EQ(host.callbacks.size(), 1u);
  // The callback gets its number from the table entry (3), then the sender (3), the message and
  // both arguments unchanged.
  EXPECT_EQ(host.callbacks[0], (std::vector<TosArg>{3, 3, 20, 1, 2}));
  // 0x104 & 0xFF is 4.
  host.callbackAnswer = 0x104;  // only the low 8 bits count
  EXPECT_EQ(_tosControl(&joiner, 20, 0, 0), 4u);
}

TEST_F(TinyArch, ForwardsRunTheDataflowWhenFlagged) {
  // Message 1 sets the source's count and runs the blocks after the forward.
  EXPECT_EQ(Control(1, 3), 0u);
  EXPECT_EQ(ReadHost(), (std::vector<uint32_t>{3, 6, 9}));
  ASSERT_EQ(host.callbacks.size(), 1u);
  EXPECT_EQ(host.callbacks[0][0], 1u);
  // Forwards that no block handles mark the message failed; the callback
  // still runs.
  EXPECT_EQ(Control(11), 1u);
  EXPECT_EQ(host.callbacks.size(), 2u);
}

TEST_F(TinyArch, DisabledBlocksAnswerWithoutBeingCalled) {
  EXPECT_EQ(Control(5), 0u);  // disable the doubler
  RecBlock* d = Rec(2);
  EXPECT_EQ(d->base.enabled, 0);
  EXPECT_EQ(qReaderState(tosGetQueuePtr(&arch, 5), 0), TosReaderState::kDisabled);
  // Taken after the disabling, so a control call made by the disabling itself would not disturb
  // the comparison.
  uint32_t controls = d->controls;
  EXPECT_EQ(Control(10), 0u);  // a block message to it counts as handled
  EXPECT_EQ(d->controls, controls);
  Emit(2);
  EXPECT_EQ(tosRun(&arch, nullptr), 0);
  EXPECT_EQ(d->calls, 0u);  // its process function is replaced
  // Without the doubler queue 6 stays empty, so the joiner has no pair and the host gets nothing.
  EXPECT_TRUE(ReadHost().empty());
  EXPECT_EQ(Control(6), 0u);  // enable again: its reader waits for new data
  EXPECT_EQ(d->base.enabled, 1);
  Emit(1);
  EXPECT_EQ(tosRun(&arch, nullptr), 0);
  // Only the doubler's calls are checked. The joiner still has 1 and 2 unread from queue 5, so it
  // would pair the 1 with the doubled 3 and the sums would be out of step.
  EXPECT_GT(d->calls, 0u);
  // Destruct still reaches a disabled block.
  EXPECT_EQ(Control(5), 0u);
  EXPECT_EQ(tosCallControlFunc(&arch, TosForward{2, 255}, 0, 0), 1);
  EXPECT_EQ(tosGetBlockPtr(&arch, 2), nullptr);
}

TEST_F(TinyArch, GenericBlockMessages) {
  RecBlock* d = Rec(2);
  TosQueue* q5 = tosGetQueuePtr(&arch, 5);
  EXPECT_EQ(tosCallControlFunc(&arch, TosForward{2, kTosMsgStopInputs}, 0, 0), 1);
  EXPECT_EQ(qReaderState(q5, 0), TosReaderState::kStopped);
  EXPECT_EQ(tosCallControlFunc(&arch, TosForward{2, kTosMsgStartInputs}, 0, 0), 1);
  EXPECT_EQ(qReaderState(q5, 0), TosReaderState::kWaiting);
  EXPECT_EQ(tosCallControlFunc(&arch, TosForward{2, kTosMsgDisableInputs}, 0, 0), 1);
  EXPECT_EQ(qReaderState(q5, 0), TosReaderState::kDisabled);
  // Disabling the inputs acts on the readers alone; the block itself stays enabled, unlike after
  // message 5.
  EXPECT_EQ(d->base.enabled, 1);
  EXPECT_EQ(tosCallControlFunc(&arch, TosForward{2, kTosMsgEnable}, 0, 0), 1);
  EXPECT_EQ(qReaderState(q5, 0), TosReaderState::kWaiting);
  // 248 to what exists changes nothing; to a number outside both ranges it is ignored.
  EXPECT_EQ(tosCallControlFunc(&arch, TosForward{2, kTosMsgConstruct}, 0, 0), 1);
  EXPECT_EQ(tosCallControlFunc(&arch, TosForward{5, kTosMsgConstruct}, 0, 0), 1);
  EXPECT_EQ(Rec(2), d);
  EXPECT_EQ(tosCallControlFunc(&arch, TosForward{200, kTosMsgConstruct}, 0, 0), 1);
  // A number in neither range counts as handled for an ordinary message too, so a forward to it
  // does not fail the control call.
  EXPECT_EQ(tosCallControlFunc(&arch, TosForward{200, 3}, 0, 0), 1);
}

TEST_F(TinyArch, BuildsAndDropsBlocksAndQueuesOnDemand) {
  EXPECT_EQ(Control(3), 0u);  // block 4, then queue 8
  RecBlock* late = Rec(4);
  ASSERT_NE(late, nullptr);
  TosQueue* q8 = tosGetQueuePtr(&arch, 8);
  ASSERT_NE(q8, nullptr);
  // Its first slot waited for queue 8; queue 5 went to the second.
  EXPECT_EQ(late->base.inputs[0].queue, q8);
  EXPECT_EQ(late->base.inputs[1].queue, tosGetQueuePtr(&arch, 5));
  EXPECT_EQ(late->base.inputs[1].reader, 2);
  // Building the queue also connects its writer, which had been running with a null output.
  EXPECT_EQ(Source()->base.outputs[1].queue, q8);
  EXPECT_EQ(q8->elementSize, 4);
  Emit(2);
  EXPECT_EQ(tosRun(&arch, nullptr), 0);
  // The first pass gives 100 from queue 8 and 1 from queue 5, the second 200 and 2.
  EXPECT_EQ(gLateSeen, (std::vector<uint32_t>{100, 1, 200, 2}));
  EXPECT_EQ(ReadHost(), (std::vector<uint32_t>{3, 6}));
  EXPECT_EQ(Control(3), 0u);  // both exist: nothing changes
  EXPECT_EQ(Rec(4), late);
  EXPECT_EQ(Control(4), 0u);  // block 4, then queue 8 destroyed
  EXPECT_EQ(tosGetBlockPtr(&arch, 4), nullptr);
  EXPECT_EQ(tosGetQueuePtr(&arch, 8), nullptr);
  EXPECT_EQ(Source()->base.outputs[1].queue, nullptr);
  // Disabled with the block; a reader left waiting would hold back elements that nobody reads.
  EXPECT_EQ(qReaderState(tosGetQueuePtr(&arch, 5), 2), TosReaderState::kDisabled);
  Emit(1);
  EXPECT_EQ(tosRun(&arch, nullptr), 0);
  EXPECT_EQ(ReadHost(), (std::vector<uint32_t>{9}));
  EXPECT_EQ(Control(3), 0u);  // and built again
  EXPECT_EQ(qReaderState(tosGetQueuePtr(&arch, 5), 2), TosReaderState::kWaiting);
}

TEST_F(TinyArch, SteadyStateAllocatesNothing) {
  EXPECT_EQ(Control(3), 0u);
  // A warm-up that lets the queues grow to their working size, so that the frames below can be
  // served from elements they already have.
  Emit(50);
  EXPECT_EQ(tosRun(&arch, nullptr), 0);
  ReadHost();
  uint64_t before = heap.TotalAllocations();
  for (int frame = 0; frame < 200; ++frame) {
    Emit(1);
    EXPECT_EQ(tosRun(&arch, nullptr), 0);
    // Reading out the host queue in every frame lets its elements go round again; left unread,
    // they would make it grow.
    EXPECT_EQ(ReadHost().size(), 1u);
  }
  EXPECT_EQ(heap.TotalAllocations(), before);
}

TEST_F(TinyArch, ErrorsAreStoredUntilRead) {
  TosSender b2{&arch, 2}, b3{&arch, 3};
  // The caller gets the low 8 bits, 0x34. The stored code is the block number above the low 16
  // bits: 2 << 16 | 0x1234 = 0x21234.
  EXPECT_EQ(_tosErrorLog(&b2, 0x1234), 0x34u);
  EXPECT_EQ(_tosErrorLog(&b3, 7), 7u);  // the unread first error stays
  // The second call hands the hook the stored first code and not its own 7.
  EXPECT_EQ(host.errors, (std::vector<uint32_t>{0x21234, 0x21234}));
  TosArchitecture* p = &arch;
  EXPECT_EQ(tosGetErrorCode(&p), 0x21234u);
  EXPECT_EQ(_tosErrorLog(&b3, 7), 7u);
  EXPECT_EQ(tosGetErrorCode(&p), 0x30007u);
  // A host reports a stored code 2 as a resource error, others as internal.
  EXPECT_EQ(tosHostError(&arch).Kind(), uint32_t{VX_ERRKIND_INTERNAL});
  EXPECT_EQ(_tosErrorLog(&b2, kTosErrMemory), kTosErrMemory);
  // Reading the error this way also marks it as read, so the next one can be stored.
  EXPECT_EQ(tosHostError(&arch).Kind(), uint32_t{VX_ERRKIND_RESOURCE});
  EXPECT_EQ(_tosErrorLog(&b3, 6), 6u);  // the read code is replaced
  EXPECT_EQ(tosHostError(&arch).Kind(), uint32_t{VX_ERRKIND_INTERNAL});
  arch.fatal = 1;
  // The stored code is still 6, which gave an internal error just above; the fatal flag overrides
  // it.
  EXPECT_EQ(tosHostError(&arch).Kind(), uint32_t{VX_ERRKIND_RESOURCE});
  arch.fatal = 0;
  EXPECT_EQ(_tosWarningLog(&b2, 3), 3u);
  EXPECT_EQ(_tosWarningLog(&b3, 4), 4u);
  // Warnings follow the same rule: the first one, 3 from block 2, is kept.
  EXPECT_EQ(arch.warningCode, 0x20003u);
}

TEST_F(TinyArch, ScratchBufferIsLentOnce) {
  tosSetMaxSizeScratchMemBuffer(&arch, 64);
  tosSetMaxSizeScratchMemBuffer(&arch, 16);  // the largest request wins
  void* a = nullptr;
  // Not null at first, so that the refused borrow can be seen to clear it.
  void* b = reinterpret_cast<void*>(1);
  EXPECT_EQ(tosBorrowScratchMemBuffer(&arch, &a), 1);
  ASSERT_NE(a, nullptr);
  // Writes the full 64 bytes, which would overrun the buffer had the later request for 16 shrunk
  // it.
  std::memset(a, 0xAB, 64);
  EXPECT_EQ(tosBorrowScratchMemBuffer(&arch, &b), 0);
  EXPECT_EQ(b, nullptr);
  tosReturnScratchMemBuffer(&arch);
  EXPECT_EQ(tosBorrowScratchMemBuffer(&arch, &b), 1);
  EXPECT_EQ(b, a);  // not grown: the same buffer
  tosReturnScratchMemBuffer(&arch);
  // A larger size may replace the buffer, so `a` is not used from here on.
  tosSetMaxSizeScratchMemBuffer(&arch, 4096);
  EXPECT_EQ(tosBorrowScratchMemBuffer(&arch, &b), 1);
  std::memset(b, 0, 4096);
  tosReturnScratchMemBuffer(&arch);
}

TEST_F(TinyArch, DebugParametersAreCopiedBlobs) {
  const void* data = nullptr;
  uint32_t size = 0;
  // 1 means that the name is unknown; success is 0 for both calls.
  EXPECT_EQ(tosGetDbgParam(&arch, "gain", &data, &size), 1);
  const char blob[] = "abc";
  // The sizes include the terminating zero: 4 for "abc" and 3 for "xy".
  EXPECT_EQ(tosSetDbgParam(&arch, "gain", blob, 4), 0);
  EXPECT_EQ(tosSetDbgParam(&arch, "gain", "xy", 3), 0);  // replaces the older copy
  // Null data is accepted and stored as an empty entry: the size given, 9, is read back as 0.
  EXPECT_EQ(tosSetDbgParam(&arch, "none", nullptr, 9), 0);
  EXPECT_EQ(tosGetDbgParam(&arch, "gain", &data, &size), 0);
  EXPECT_EQ(size, 3u);
  EXPECT_STREQ(static_cast<const char*>(data), "xy");
  EXPECT_EQ(tosGetDbgParam(&arch, "none", &data, &size), 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
}

TEST(TosProfile, LooksUpByOwnerAndKeyWithACache) {
  const TosProfileEntry u32[] = {{1, 0, 1, 10}, {1, 0, 2, 20}, {1, 0, 2, 21}, {3, 0, 1, 30},
                                 {5, 0, 7, 50}, {255, 0, 0, 0}};
  static const int kA = 0;
  const TosPtrProfileEntry ptr[] = {{3, 0, 4, &kA}, {255, 0, 0, nullptr}};
  TosArchitecture arch{};
  arch.u32Profile = u32;
  // Set by hand to the owner of the table's first row, since this test does not go through
  // tosInit. The pointer table starts at owner 3.
  arch.u32CachedOwner = 1;
  arch.ptrProfile = ptr;
  arch.ptrCachedOwner = 3;
  struct Case {
    uint32_t owner;
    uint16_t key;
    uint32_t expected;
  };
  // The order matters, because a lookup starts from what the one before it cached: the owners go
  // up to 5, back to 3, to missing ones, and at last down to 1 again.
  const Case cases[] = {
      {1, 2, 20},   // a key given twice: the first value
      {5, 7, 50},   {3, 1, 30},  // a smaller owner after a larger one
      {2, 1, 99},   // an owner with no entries: the default
      {3, 9, 99},   // an owner without this key
      {6, 1, 99},   {1, 1, 10}, {254, 1, 99},
  };
  for (const Case& c : cases) {
    TosSender s{&arch, c.owner};
    EXPECT_EQ(_tosGetProfileU32(&s, c.key, 99), c.expected) << c.owner << "/" << c.key;
  }
  TosSender s3{&arch, 3}, s1{&arch, 1};
  EXPECT_EQ(_tosGetProfilePtr(&s3, 4, nullptr), &kA);
  EXPECT_EQ(_tosGetProfilePtr(&s1, 4, &u32), &u32);
  // Without a table a lookup gives the default, whatever was cached before.
  arch.u32Profile = nullptr;
  EXPECT_EQ(_tosGetProfileU32(&s3, 1, 42), 42u);
}

// ---- Initialisation failures ----

struct InitCase {
  const char* what;
  const uint8_t* blocks;
  const uint8_t* writers;
  const uint8_t* readers;
  const TosProfileEntry* profile;
  uint32_t hostInputs;
};

// Goes from block 1 to 3; the numbers must follow one another. The queue list below jumps from 5
// to 7 in the same way.
const uint8_t kGapBlocks[] = {0, 0, 1, 1, 3, 1, 255, 0};
const uint8_t kGapWriters[] = {5, 1, 1, 7, 1, 2, 255, 0, 0};
// The lists define queues 5 to 8, so 12 has no writer.
const uint8_t kOutOfRangeReaders[] = {5, 2, 5, 3, 6, 3, 7, 0, 12, 3, 255, 0};
// Fixes queue 6 at 8 bytes, while the doubler and the joiner both declare 4.
const TosProfileEntry kWrongSize[] = {{6, 0, 2, 8}, {255, 0, 0, 0}};
// Queue 6 is also read by the source, whose slots are outputs only.
const uint8_t kTooManyInputs[] = {5, 2, 5, 3, 6, 3, 7, 0, 6, 1, 255, 0};

TEST(TosInit, RefusesBadListsAndLeavesNothingAllocated) {
  const InitCase cases[] = {
      {"gap in the block numbering", kGapBlocks, kWriters, kReaders, kProfile, 1},
      {"gap in the queue numbering", kBlocks, kGapWriters, kReaders, kProfile, 1},
      {"reader of a queue out of range", kBlocks, kWriters, kOutOfRangeReaders, kProfile, 1},
      {"host refuses its queue counts", kBlocks, kWriters, kReaders, kProfile, 2},
      {"profile fixes another element size", kBlocks, kWriters, kReaders, kWrongSize, 1},
      {"more reader pairs than input slots", kBlocks, kWriters, kTooManyInputs, kProfile, 1},
  };
  for (const InitCase& c : cases) {
    TestHeap heap;
    Host host;
    host.wantInputs = c.hostInputs;
    TosArchitecture arch{};
    arch.hostObject = &host;
    EXPECT_EQ(tosInit(&arch, &heap.Allocator(), &kHostFns, c.profile, nullptr, c.blocks, c.writers,
                      c.readers, CreateTable, DestroyTable, Callback, 0, 0),
              1)
        << c.what;
    // No tosDestruct came before this: a failed tosInit has to release what it had built by then.
    EXPECT_EQ(heap.LiveBlocks(), 0u) << c.what;
  }
}

int UnequalInit(TosBlock* b) {
  RecInit(b);
  // Input 1 of the joiner reads queue 6, where the doubler's output still declares 4 bytes.
  if (b->sender.number == 3) b->inputs[1].elementSize = 8;  // queue 6 disagrees
  return 0;
}
TosBlock* ConstructUnequal(TosArchitecture* arch, uint32_t number) {
  TosBlock* b = ConstructRec(arch, number);
  // The init hook is swapped after construction and before the runtime calls it. The source keeps
  // its own, which also reads its count from the profile.
  if (b != nullptr && number != 1) b->init = UnequalInit;
  return b;
}

TEST(TosInit, RefusesSlotsThatDisagreeOnAQueuesElementSize) {
  TestHeap heap;
  Host host;
  TosArchitecture arch{};
  arch.hostObject = &host;
  TosHostFunctions fns = kHostFns;
  fns.ConstructBlock = ConstructUnequal;
  EXPECT_EQ(tosInit(&arch, &heap.Allocator(), &fns, kProfile, nullptr, kBlocks, kWriters, kReaders,
                    CreateTable, DestroyTable, Callback, 0, 0),
            1);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(TosInit, WithoutListsHasNoBlocksOrQueues) {
  TestHeap heap;
  TosArchitecture arch{};
  EXPECT_EQ(tosInit(&arch, &heap.Allocator(), &kHostFns, nullptr, nullptr, nullptr, nullptr, nullptr,
                    CreateTable, DestroyTable, Callback, 0, 1),
            0);
  EXPECT_EQ(arch.blockCount, 0);
  EXPECT_EQ(tosRun(&arch, nullptr), 0);
  EXPECT_EQ(tosDestruct(&arch), 0);
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(TosInit, FailedAllocationsSetTheFatalFlagAndLeakNothing) {
  AllocFailureSweep(
      [](OOCAllocator& alloc) -> Error {
        // The body is run again for different failing allocations, so it starts from fresh state
        // each time.
        gLateSeen.clear();
        Host host;
        TosArchitecture arch{};
        arch.hostObject = &host;
        if (tosInit(&arch, &alloc, &kHostFns, kProfile, nullptr, kBlocks, kWriters, kReaders, CreateTable,
                    DestroyTable, Callback, 0, 0) != 0) {
          // A failed allocation must be told apart from bad lists, which also make tosInit answer
          // non-zero. There is no destruct on this path.
          EXPECT_EQ(arch.fatal, 1);
          return err_GenerateErrorResource();
        }
        // Building on demand and running allocate too.
        TosSender h{&arch, 0};
        // Message 3 builds block 4 and queue 8, so failures can also strike after a successful
        // init.
        uint32_t r = _tosControl(&h, 3, 0, 0);
        reinterpret_cast<SourceBlock*>(tosGetBlockPtr(&arch, 1))->remaining = 40;
        int run = tosRun(&arch, nullptr);
        bool failed = r != 0 || run != 0;
        // Holds in both directions: a failure must set the flag, and the flag must not be set
        // while both calls report success.
        EXPECT_EQ(failed, arch.fatal == 1);
        // Once fatal, runs and controls answer 1 at once.
        if (failed) {
          EXPECT_EQ(tosRun(&arch, nullptr), 1);
          EXPECT_EQ(_tosControl(&h, 9, 0, 0), 1u);
        }
        // The destruct is needed, and must succeed, in the fatal state too.
        EXPECT_EQ(tosDestruct(&arch), 0);
        return failed ? err_GenerateErrorResource() : kOk;
      });
}

}  // namespace
