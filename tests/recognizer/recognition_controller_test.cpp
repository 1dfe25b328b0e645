#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "recognizer/dp_tasks.h"
#include "recognizer/recognition_controller.h"
#include "result/nbest_result.h"
#include "component/rec_timer.h"
#include "support/recognizer_doubles.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

using Trace = CallTrace;
constexpr uint32_t kFrameBytes = 3;

// The part of a recognizer that drives tasks and controller: each frame is
// stored, the trailing silence is broadcast, the scheduler steps and the
// controller reads the messages; results are taken at once.
class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(ElementArray::Create(A(), A(), 8, kFrameBytes, &frames));
    ASSERT_FALSE(SequentialScheduler::Create(A(), A(), &scheduler));
    ASSERT_FALSE(RecognitionController::Create(A(), A(), &controller));
    ASSERT_FALSE(TaskFactory::Create(A(), &factory, frames, &dist, nullptr, nullptr, nullptr, &tasks));
    ASSERT_FALSE(tasks->CreateCommunicationQueue(&rec.commQueue));
    ASSERT_FALSE(PtrList::Create(A(), A(), 10, 10, &rec.firstPassTasks));
    ASSERT_FALSE(PtrList::Create(A(), A(), 10, 10, &results));
    ASSERT_FALSE(PtrQueue::Create(A(), A(), 10, 10, &rec.resultQueue));
    rec.state = VX_RECSTATE_RECOGNIZING;
    rec.distCalc = &dist;
    rec.scheduler = scheduler;
    rec.taskFactory = tasks;
    rec.memento = memento;
  }
  void TearDown() override {
    EXPECT_FALSE(scheduler->ResetScheduler());
    EXPECT_FALSE(controller->Break());
    TaskMessage m;
    while (!rec.commQueue->IsEmpty()) EXPECT_FALSE(rec.commQueue->Dequeue(&m));
    for (uint32_t i = 0; i < rec.firstPassTasks->Length(); ++i)
      static_cast<ITask*>(rec.firstPassTasks->Get(i))->DecRef();
    while (!rec.resultQueue->IsEmpty()) static_cast<IResult*>(rec.resultQueue->Dequeue())->DecRefCount();
    PtrQueue::Delete(rec.resultQueue);
    PtrList::Delete(rec.firstPassTasks);
    PtrList::Delete(results);
    rec.commQueue->DecRef();
    EXPECT_FALSE(OOC_PlacementDeleteObject(A(), tasks));
    EXPECT_FALSE(OOC_PlacementDeleteObject(A(), controller));
    EXPECT_FALSE(OOC_PlacementDeleteObject(A(), scheduler));
    ElementArray::Delete(frames);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  OOCAllocator& A() { return heap.Allocator(); }

  FakeContext& AddContext(const char* name, uint32_t tsFx, bool backward = false) {
    FakeContext& ctx = contexts.emplace_back(VX_DPID_FST, name);
    ctx.config.params[VX_CTXPARAM_TS_FX] = tsFx;
    ctx.backward = backward;
    ctx.config.params[VX_CTXPARAM_EARLY_BACKWARD_MS] = 0;
    ctx.config.params[VX_CTXPARAM_BACKWARD_TS] = 0;
    ITask* t = nullptr;
    EXPECT_FALSE(tasks->CreateFirstPassDpTask(rec.commQueue, &ctx, &t));
    EXPECT_FALSE(rec.firstPassTasks->Append(t));
    return ctx;
  }
  void Start() {
    for (uint32_t i = 0; i < rec.firstPassTasks->Length(); ++i) {
      ITask* t = static_cast<ITask*>(rec.firstPassTasks->Get(i));
      t->SetPathIdx(i);
      ASSERT_FALSE(scheduler->SubmitTask(t));
    }
    ASSERT_FALSE(controller->Start());
  }
  // One frame with the given trailing silence; returns the names of the
  // results delivered in that frame.
  std::vector<std::string> Frame(uint32_t silenceMs) {
    const uint8_t frame[kFrameBytes] = {0, 0, 0};
    EXPECT_FALSE(frames->AppendCopy(frame));
    rec.frameCount = frames->ItemCount();
    EXPECT_FALSE(scheduler->SendMessageToActiveTasks(kMsgTrailingSilence, silenceMs, rec.frameCount));
    EXPECT_FALSE(scheduler->ProcessTasks());
    events = 0;
    if (!rec.commQueue->IsEmpty()) {
      EXPECT_FALSE(controller->InterpretMessage(results, &events, &rec));
    }
    std::vector<std::string> names;
    for (uint32_t i = 0; i < results->Length(); ++i) {
      FakeResult* r = static_cast<FakeResult*>(static_cast<IResult*>(results->Get(i)));
      names.push_back(r->name);
      r->DecRefCount();
      ++rec.resultsReceived;  // the recognizer counts what it queues
    }
    results->Clear();
    return names;
  }
  ITask* FirstPass(uint32_t i) { return static_cast<ITask*>(rec.firstPassTasks->Get(i)); }

  TestHeap heap;
  Trace trace;
  FakeDynProgFactory factory{&heap.Allocator(), &trace};
  FakeDistCalc dist{&trace};
  uint8_t memento[16] = {};
  ElementArray* frames = nullptr;
  SequentialScheduler* scheduler = nullptr;
  RecognitionController* controller = nullptr;
  TaskFactory* tasks = nullptr;
  PtrList* results = nullptr;
  RecognizerPasses rec;
  uint32_t events = 0;
  std::deque<FakeContext> contexts;
};

using Names = std::vector<std::string>;

// Three contexts whose passes end after 300, 500 and 700 ms of trailing
// silence; the silence grows by 100 ms per frame.
TEST_F(ControllerTest, ResultStrategiesWithThreeContexts) {
  struct Case {
    uint32_t strategy;
    std::vector<Names> perFrame;  // results of frames 1..8
  } cases[] = {
      {kStrategyEachPass, {{}, {}, {}, {"result(dp(a))"}, {}, {"result(dp(b))"}, {}, {"result(dp(c))"}}},
      {kStrategyFinishOthers, {{}, {}, {}, {"result(dp(a))"}, {"result(dp(b))", "result(dp(c))"}, {}, {}, {}}},
      {kStrategyFirstOnly, {{}, {}, {}, {"result(dp(a))"}, {}, {}, {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.strategy);
    TearDown();
    contexts.clear();
    rec = RecognizerPasses{};
    SetUp();
    rec.resultStrategy = c.strategy;
    AddContext("a", 300);
    AddContext("b", 500);
    AddContext("c", 700);
    Start();
    for (uint32_t f = 0; f < c.perFrame.size(); ++f) {
      SCOPED_TRACE(f);
      EXPECT_EQ(Frame(f * 100), c.perFrame[f]);
      if (!c.perFrame[f].empty()) {
        EXPECT_EQ(events & (kCtlEvResult | kCtlEvPassEnded | kCtlEvMeasuredSilence),
                  kCtlEvResult | kCtlEvPassEnded | (f == 3 || c.strategy == 0 ? kCtlEvMeasuredSilence : 0u));
      }
    }
    EXPECT_EQ(rec.passesEnded, 3u);
    EXPECT_EQ(rec.resultsReceived, 3u);
    EXPECT_EQ(rec.finishReason, 1u);
    EXPECT_EQ(scheduler->GetNbrActiveTasks(), 0u);
  }
}

TEST_F(ControllerTest, AResultBeyondTheExpectedOnesIsReleasedUnlessAllWereDelivered) {
  AddContext("a", 100);
  Start();
  rec.resultsReceived = 1;
  EXPECT_EQ(Frame(100), Names{});
  EXPECT_EQ(events, kCtlEvMeasuredSilence | kCtlEvPassEnded);
  EXPECT_EQ(rec.passesEnded, 1u);
  // In the all-delivered state a late result goes straight to the queue.
  rec.state = VX_RECSTATE_ALL_DELIVERED;
  rec.passesEnded = 0;
  ASSERT_FALSE(scheduler->SubmitTask(FirstPass(0)));
  ASSERT_FALSE(controller->Start());
  EXPECT_EQ(Frame(100), Names{});
  EXPECT_EQ(rec.resultQueue->Count(), 1u);
  EXPECT_EQ(events & kCtlEvResult, kCtlEvResult);
  EXPECT_EQ(rec.passesEnded, 0u);
}

// Frames to milliseconds at 10 ms a frame, counting its calls.
class TenMsTransform : public Object, public INBestTimeTransform {
 public:
  Object* CastToObject() override { return this; }
  Error Apply(OOCAllocator&, NBestHypothesis* hyp, NBestHypothesis** out) override {
    ++applied;
    hyp->beginMs = hyp->beginFrame * 10;
    hyp->endMs = hyp->endFrame * 10;
    *out = hyp;
    return kOk;
  }
  void SetLeadingSilence(uint32_t) override {}
  void IncrementLeadingSilence(uint32_t) override {}
  uint32_t applied = 0;
};

// The time transform reaches every N-best result, also one that comes after
// all results were delivered and goes straight to the queue.
TEST_F(ControllerTest, ALateNBestResultGetsMillisecondTimes) {
  TenMsTransform time;
  rec.timeTransform = &time;
  factory.resultHook = [this](IDynProg* decoder, IResult** out) -> Error {
    NBestResult* r = nullptr;
    VX_TRY(NBestResult::Create(A(), A(), 1, decoder->BorrowContext(), &r));
    NBestHypothesis* h = nullptr;
    Error e = r->AddHypothesis(0, &h);
    if (e) {
      r->DecRefCount();
      return e;
    }
    h->beginFrame = 3;
    h->endFrame = 8;
    *out = r;
    return kOk;
  };
  AddContext("a", 100);
  rec.state = VX_RECSTATE_ALL_DELIVERED;
  Start();
  EXPECT_EQ(Frame(100), Names{});
  ASSERT_EQ(rec.resultQueue->Count(), 1u);
  EXPECT_EQ(time.applied, 1u);
  IResult* late = static_cast<IResult*>(rec.resultQueue->Dequeue());
  uint32_t begin = 0, end = 0;
  ASSERT_FALSE(late->GetUtteranceBeginEndTime(&begin, &end));
  EXPECT_EQ(begin, 30u);
  EXPECT_EQ(end, 80u);
  late->DecRefCount();
  rec.timeTransform = nullptr;
}

TEST_F(ControllerTest, ResultMessageWithoutResultStillEndsThePass) {
  AddContext("a", 0);
  Start();
  Frame(0);
  TaskMessage m{kMsgResult, 0, 0, FirstPass(0)};
  ASSERT_FALSE(rec.commQueue->Enqueue(m));
  events = 0;
  ASSERT_FALSE(controller->InterpretMessage(results, &events, &rec));
  EXPECT_EQ(events, kCtlEvPassEnded);
  EXPECT_EQ(rec.passesEnded, 1u);
  EXPECT_EQ(results->Length(), 0u);
  // Kinds and audio-chain values the controller does not know are internal errors.
  for (TaskMessage bad : {TaskMessage{0x400, 0, 0, nullptr}, TaskMessage{kMsgAudioChainEvent, 3, 0, nullptr}}) {
    ASSERT_FALSE(rec.commQueue->Enqueue(bad));
    EXPECT_TRUE(controller->InterpretMessage(results, &events, &rec));
  }
}

// A first pass that asks for a second pass: context building, second-pass
// decoding over the utterance, and the scorer's state saved once before the
// second pass and restored once after it.
TEST_F(ControllerTest, SecondPassChainSavesAndRestoresTheScorerStateOnce) {
  FakeContext& built = contexts.emplace_back(VX_DPID_WORDPAIR, "second");
  factory.secondPassKinds = {VX_DPID_FST};
  factory.builtContext = &built;
  FakeContext& a = AddContext("a", 200);
  a.config.params[VX_CTXPARAM_BUILDER_ARG] = 0;
  built.source = &a;
  rec.silenceAdaptation = 1;
  rec.secondPassFeatures = true;
  Start();
  std::vector<Names> got;
  std::vector<uint32_t> counters;
  for (uint32_t f = 0; f < 8; ++f) {
    got.push_back(Frame(f * 100));
    counters.push_back(rec.contextsBuilding * 100 + rec.secondPassRunning * 10 + rec.passesEnded);
  }
  EXPECT_EQ(got, (std::vector<Names>{{}, {}, {}, {}, {}, {}, {}, {"result(dp(second))"}}));
  // The first pass ends in frame 2 and the context is built in frame 3;
  // the second pass decodes the 4 frames stored by then, one per frame.
  EXPECT_EQ(counters, (std::vector<uint32_t>{0, 0, 101, 11, 11, 11, 11, 1}));
  std::vector<std::string> scorer;
  for (const std::string& s : trace)
    if (s.find("adaptation") != std::string::npos || s.find("memento") != std::string::npos) scorer.push_back(s);
  EXPECT_EQ(scorer, (Trace{"dist:silence adaptation 0", "dist:save memento", "dist:silence adaptation 1",
                           "dist:restore memento"}));
  EXPECT_FALSE(rec.secondPassFeatures);
  EXPECT_EQ(controller->NbrOwnTasks(), 0u);
  EXPECT_EQ(built.refs, 0);
}

// A backward pass that begins decoding backwards leaves the scheduler and
// comes back with priority 2: the forward pass waits until it is done.
TEST_F(ControllerTest, BackwardDecodingRunsAlone) {
  AddContext("f", 0);
  AddContext("b", 200, true);
  Start();
  Frame(0);
  Frame(100);
  trace.clear();
  Frame(200);  // the limit: the backward pass starts decoding frame 2
  EXPECT_EQ(FirstPass(1)->GetPriority(), 2u);
  EXPECT_EQ(rec.backwardDecoding, 1u);
  EXPECT_EQ(rec.passesEnded, 1u);
  EXPECT_EQ(scheduler->ActiveTask(scheduler->GetNbrActiveTasks() - 1), FirstPass(1));
  trace.clear();
  EXPECT_EQ(Frame(300), Names{});
  EXPECT_EQ(Frame(300), Names{"result(dp(b))"});
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "dp(f):process"), 0);
  EXPECT_EQ(rec.backwardDecoding, 0u);
  EXPECT_EQ(FirstPass(1)->GetPriority(), 1u);
  trace.clear();
  Frame(300);
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "dp(f):process"), 1);
}

TEST_F(ControllerTest, BreakReleasesTheTasksItStarted) {
  factory.secondPassKinds = {VX_DPID_FST};
  FakeContext& a = AddContext("a", 100);
  a.config.params[VX_CTXPARAM_BUILDER_ARG] = 0;
  Start();
  Frame(100);
  EXPECT_EQ(controller->NbrOwnTasks(), 1u);
  EXPECT_FALSE(scheduler->SendMessageToActiveTasks(kMsgAbort, 0, 1));
  EXPECT_FALSE(scheduler->ResetScheduler());
  EXPECT_FALSE(controller->Break());
  EXPECT_EQ(controller->NbrOwnTasks(), 0u);
}

// Once the queues hold their first records, a frame (storing it,
// broadcasting the silence, one step of every pass, the controller) takes
// nothing from the heap.
TEST_F(ControllerTest, SteadyStateFramesAllocateNothing) {
  ASSERT_FALSE(frames->ReallocArray(64));
  for (const char* name : {"a", "b", "c"}) AddContext(name, 0);
  Start();
  Frame(0);
  uint64_t before = heap.TotalAllocations();
  for (uint32_t f = 1; f < 64; ++f) Frame(f % 3 == 0 ? 0 : 100);
  EXPECT_EQ(heap.TotalAllocations(), before);
  EXPECT_EQ(dist.inits, 3u * 64u);
}

}  // namespace

}  // namespace orvex
