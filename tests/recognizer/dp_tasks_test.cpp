/*
 * Drives decoding tasks step by step against scripted doubles and compares, as text, the calls
 * they make and the messages they send. A test stores frames in a shared array, hands control
 * messages straight to the task, calls Process and then drains the controller queue, through which
 * results, decoders and contexts leave the task. In the traces one Process call takes at most one
 * stored frame. The doubles write into a common trace, so the order of calls across decoder,
 * distance calculator and builders is checked too. Reference counts and a counting heap show
 * whether ownership was handed back, also when a maker fails halfway.
 */
#include <gtest/gtest.h>

#include <deque>

#include "recognizer/dp_tasks.h"
#include "support/recognizer_doubles.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

using Trace = CallTrace;
// The traces show the flag byte as a bit: 0x80 reads back as "flag 1" and 0 as "flag 0".
constexpr uint32_t kFrameBytes = 3;  // two feature bytes and the flag byte

// Holds one current task at a time. A test that makes several must release the task and null the
// pointer before the next maker call, or the overwritten reference leaks and the block count in
// TearDown is not zero.
class DpTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(ElementArray::Create(A(), A(), 8, kFrameBytes, &frames));
    ASSERT_FALSE(SequentialMessageQueue::Create(A(), A(), &controller));
    ASSERT_FALSE(TaskFactory::Create(A(), &factory, frames, &dist, nullptr, nullptr, nullptr, &tasks));
  }
  // Drain comes first because queued results and contexts hold references, and because a queued
  // decoder is read through a pointer that is valid only while its task lives. The block count
  // comes last, once everything taken from the heap has been returned.
  void TearDown() override {
    Drain();
    if (task != nullptr) task->DecRef();
    EXPECT_FALSE(OOC_PlacementDeleteObject(A(), tasks));
    controller->DecRef();
    ElementArray::Delete(frames);
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  OOCAllocator& A() { return heap.Allocator(); }
  // Contexts outlive the tasks, which are released in TearDown.
  FakeContext& Ctx(uint32_t dpId, const char* name) { return contexts.emplace_back(dpId, name); }

  // A failed ASSERT here leaves only this helper, not the calling test.
  void FirstPass(FakeContext& ctx) { ASSERT_FALSE(tasks->CreateFirstPassDpTask(controller, &ctx, &task)); }
  void PushFrames(std::initializer_list<uint8_t> flags) {
    for (uint8_t f : flags) {
      const uint8_t frame[kFrameBytes] = {1, 2, f};
      ASSERT_FALSE(frames->AppendCopy(frame));
    }
  }
  // Bypasses the controller queue, which carries only the task's output. The returned Error tests
  // true on failure, hence the ASSERT_FALSE around the calls.
  Error Send(uint32_t kind, uint32_t value = 0) { return task->ReceiveMessage(TaskMessage{kind, value, 0, nullptr}); }
  // Clearing first limits the returned trace to this one Process call; calls recorded while the
  // task was being made are dropped. The copy stays valid when a later step clears the member.
  Trace Step() {
    trace.clear();
    EXPECT_FALSE(task->Process());
    return trace;
  }
  // The controller's messages as "kind value" texts; objects by name.
  std::vector<std::string> Drain() {
    // In the expected texts 512 is a result, 128 a decoder offered for a second pass and 256 a
    // built context; other kinds keep their plain number, as in "32 2".
    std::vector<std::string> out;
    while (!controller->IsEmpty()) {
      TaskMessage m;
      EXPECT_FALSE(controller->Dequeue(&m));
      std::string v = std::to_string(m.value);
      // A result message with value 0 carries no object, so it falls through and prints as a
      // number instead of being dereferenced.
      if (m.kind == kMsgResult && m.value != 0) {
        // The integer becomes the interface pointer first and is cast down afterwards, so that
        // static_cast can apply any base class offset.
        FakeResult* r = static_cast<FakeResult*>(reinterpret_cast<IResult*>(m.value));
        v = r->name;
        // The message hands its reference to the receiver. The name is copied out before the
        // release, which may destroy the object.
        r->DecRefCount();
      } else if (m.kind == kMsgResultBuilder) {
        // Unlike a result or a context, the decoder is not released here: it still belongs to the
        // task that sent it.
        v = static_cast<ScriptedDecoder*>(reinterpret_cast<IDynProg*>(m.value))->name;
      } else if (m.kind == kMsgContext) {
        IContext* c = reinterpret_cast<IContext*>(m.value);
        v = static_cast<FakeConfig*>(c->CastToIConfig())->name;
        c->DecRef();
      }
      out.push_back(std::to_string(m.kind) + " " + v);
    }
    return out;
  }

  TestHeap heap;
  // Declared ahead of the factory and the calculator, whose initializers take its address; heap
  // stands before all three for the same reason.
  Trace trace;
  FakeDynProgFactory factory{&heap.Allocator(), &trace};
  FakeDistCalc dist{&trace};
  ElementArray* frames = nullptr;
  SequentialMessageQueue* controller = nullptr;
  TaskFactory* tasks = nullptr;
  ITask* task = nullptr;
  // A deque keeps references to its elements valid when emplace_back adds another, so a test can
  // hold several contexts returned by Ctx.
  std::deque<FakeContext> contexts;
};

using Msgs = std::vector<std::string>;

TEST_F(DpTaskTest, ForwardPassDecodesStoredFramesAndWaitsForMore) {
  FakeContext& ctx = Ctx(VX_DPID_FST, "a");
  FirstPass(ctx);
  EXPECT_EQ(ctx.refs, 1);  // the decoder's
  EXPECT_EQ(Step(), (Trace{"dp(a):init 0"}));
  PushFrames({0, 0x80});
  // Two frames are stored, yet one step takes only the first; the second waits for the next call.
  EXPECT_EQ(Step(), (Trace{"dist:first 0 flag 0", "dp(a):process"}));
  EXPECT_EQ(Step(), (Trace{"dist:first 1 flag 1", "dp(a):process"}));
  // With no frame left and no finish message the pass idles without touching the decoder.
  EXPECT_EQ(Step(), Trace{});
  EXPECT_EQ(dist.inits, dist.uninits);
  // Finish is sent before the last frame is stored, and that frame is still decoded. The same step
  // then flushes at 3, one past the last frame index, and delivers the result.
  ASSERT_FALSE(Send(kMsgFinish));
  PushFrames({0});
  EXPECT_EQ(Step(), (Trace{"dist:first 2 flag 0", "dp(a):process", "dist:flush 3", "dp(a):process", "dp(a):end",
                           "factory:result builder " + std::to_string(VX_DPID_FST) + " " +
                               std::to_string(VX_IID_INBESTRESULT),
                           "builder:build dp(a) 0", "dp(a):cleanup"}));
  EXPECT_EQ(Drain(), (Msgs{"512 result(dp(a))"}));
  EXPECT_TRUE(task->IsFinished());
  EXPECT_FALSE(task->IsRunning());
}

// Two ways to end are covered: measured silence reaching the limit sends "32 2", and a decoder
// reporting silence after kMsgTrailingSilenceStop sends "32 4". With a limit of 500, announcements
// of 0 and 400 pass, and 500 ends the pass in the step that decodes the third frame, so equality
// counts as reached. Without the stop message the decoder's own report is ignored, as the last
// case shows.
TEST_F(DpTaskTest, TrailingSilenceEndsAForwardPass) {
  struct Case {
    int32_t tsFx;
    bool armStop;
    uint32_t silentAfter;
    std::vector<uint32_t> silenceAtFrame;  // measured ms announced before each frame
    uint32_t framesProcessed;  // frames decoded before the pass ended (all 4 when it did not)
    Msgs messages;
  } cases[] = {
      {0, false, UINT32_MAX, {0, 400, 900, 5000}, 4, {}},
      {-3, false, UINT32_MAX, {0, 400, 900, 5000}, 4, {}},
      {500, false, UINT32_MAX, {0, 400, 500, 600}, 3, {"32 2", "512 result(dp(a))"}},
      {500, true, 2, {0, 0, 0, 0}, 2, {"32 4", "512 result(dp(a))"}},
      {500, false, 2, {0, 0, 0, 0}, 4, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tsFx);
    FakeContext& ctx = Ctx(VX_DPID_FST, "a");
    // The parameter is unsigned, so -3 is stored as 4294967293; the task must still treat it as
    // below 1 and report no limit.
    ctx.config.params[VX_CTXPARAM_TS_FX] = static_cast<uint32_t>(c.tsFx);
    FirstPass(ctx);
    // The decoder exists only after FirstPass has made the task, so its script is set here, before
    // the first step.
    factory.lastDecoder->silentAfter = c.silentAfter;
    if (c.armStop) {
      ASSERT_FALSE(Send(kMsgTrailingSilenceStop));
    }
    PushFrames({0, 0, 0, 0});
    uint32_t steps = 0;
    for (uint32_t ms : c.silenceAtFrame) {
      if (task->IsFinished()) break;
      ASSERT_FALSE(Send(kMsgTrailingSilence, ms));
      Step();
      ++steps;
    }
    EXPECT_EQ(steps, c.framesProcessed);
    EXPECT_EQ(task->IsFinished(), !c.messages.empty());
    if (c.tsFx < 1) {
      EXPECT_EQ(static_cast<DpTask*>(task)->SilenceLimit(), kNoSilenceLimit);
    }
    EXPECT_EQ(Drain(), c.messages);
    task->DecRef();
    task = nullptr;
    // The next case must find its own four frames starting at index 0.
    frames->Empty();
    EXPECT_EQ(ctx.refs, 0);
  }
}

// A result type for which the decoder has no result builder fails the pass
// that would deliver the result, and nothing is sent.
TEST_F(DpTaskTest, AResultTypeWithoutBuilderFailsThePassThatEnds) {
  FakeContext& ctx = Ctx(VX_DPID_TREE, "a");
  ctx.config.params[VX_CTXPARAM_RESULT_TYPE] = VX_IID_ITAGRESULT;
  factory.noResultBuilder = true;
  FirstPass(ctx);
  Step();
  PushFrames({0});
  ASSERT_FALSE(Send(kMsgFinish));
  trace.clear();
  // Process is called directly because Step expects success.
  const Error e = task->Process();
  EXPECT_EQ(e.Kind(), uint32_t{VX_ERRKIND_NOT_SUPPORTED});
  // The refused builder request is the last call: the pass stops there, without the cleanup that
  // follows a delivered result.
  EXPECT_EQ(trace.back(), "factory:result builder " + std::to_string(VX_DPID_TREE) + " " +
                              std::to_string(VX_IID_ITAGRESULT));
  EXPECT_TRUE(Drain().empty());
}

TEST_F(DpTaskTest, AnAbortedPassCleansUpAndEndsWithoutFlushOrOutput) {
  FakeContext& ctx = Ctx(VX_DPID_FST, "a");
  FirstPass(ctx);
  PushFrames({0});
  Step();
  ASSERT_FALSE(Send(kMsgAbort));
  // An abort cleans up before it ends the decoder, the reverse of a normal finish, and asks for no
  // result builder.
  EXPECT_EQ(Step(), (Trace{"dp(a):cleanup", "dp(a):end"}));
  EXPECT_TRUE(Drain().empty());
  // Sending kind 77 succeeds; the error surfaces only in the next Process call.
  ASSERT_FALSE(Send(77));
  EXPECT_TRUE(task->Process());
}

// A decoder kind listed in secondPassKinds makes the pass send its decoder instead of a result,
// unless the context parameter forbids it. No frames are stored, so finish alone brings out the
// output in one step.
TEST_F(DpTaskTest, FirstPassOutputAnnouncesASecondPassUnlessTheContextRefusesOne) {
  factory.secondPassKinds = {VX_DPID_FST};
  struct Case {
    bool noSecondPass;
    Msgs messages;
  } cases[] = {{false, {"128 dp(a)"}}, {true, {"512 result(dp(a))"}}};
  for (const Case& c : cases) {
    FakeContext& ctx = Ctx(VX_DPID_FST, "a");
    if (c.noSecondPass) ctx.config.params[VX_CTXPARAM_NO_SECOND_PASS] = 1;
    FirstPass(ctx);
    ASSERT_FALSE(Send(kMsgFinish));
    Step();
    EXPECT_EQ(Drain(), c.messages);
    task->DecRef();
    task = nullptr;
  }
}

// The collecting, early-backward and final-backward phases of a backward
// pass, frame by frame: 0 → 1 → 0 → 2 → finished.
TEST_F(DpTaskTest, BackwardPassRunsItsPhases) {
  // Collecting reads frames upwards through dist:first, decoding reads them downwards through
  // dist:second. Silence of 150 passes the early mark of 100 and starts decoding at frame 2. When
  // silence drops to 0, that attempt is ended, cleaned up and initialized anew, and frame 3 is
  // collected. Silence of 500 starts the final run at frame 4, the newest one.
  FakeContext& ctx = Ctx(VX_DPID_FST, "b");
  ctx.backward = true;
  ctx.config.params[VX_CTXPARAM_TS_FX] = 900;
  ctx.config.params[VX_CTXPARAM_BACKWARD_TS] = 500;
  ctx.config.params[VX_CTXPARAM_EARLY_BACKWARD_MS] = 100;
  FirstPass(ctx);
  BackwardDpTask* bt = static_cast<BackwardDpTask*>(task);
  struct StepCase {
    uint32_t silence;
    bool newFrame;
    Trace trace;
    uint32_t phase;
    Msgs messages;
  } steps[] = {
      {0, true, {"dp(b):init 0", "dist:first 0 flag 0"}, 0, {}},
      {0, true, {"dist:first 1 flag 0"}, 0, {}},
      {150, true, {"dist:first 2 flag 0", "dist:second 2 flag 0", "dp(b):process"}, 1, {}},
      {150, false, {"dist:second 1 flag 0", "dp(b):process"}, 1, {}},
      {0, true, {"dist:first 3 flag 0", "dp(b):end", "dp(b):cleanup", "dp(b):init 0"}, 0, {}},
      {500, true, {"dist:first 4 flag 0", "dist:second 4 flag 0", "dp(b):process"}, 2, {"32 2", "64 0"}},
      {500, false, {"dist:second 3 flag 0", "dp(b):process"}, 2, {}},
  };
  for (const StepCase& s : steps) {
    if (s.newFrame) PushFrames({0});
    ASSERT_FALSE(Send(kMsgTrailingSilence, s.silence));
    EXPECT_EQ(Step(), s.trace);
    EXPECT_EQ(bt->GetPhase(), s.phase);
    EXPECT_EQ(Drain(), s.messages);
  }
  // The backward threshold applies here, not the 900 set for forward passes.
  EXPECT_EQ(bt->SilenceLimit(), 500u);
  // The table's last two steps decoded frames 4 and 3, so three more steps cover 2, 1 and 0.
  for (int i = 0; i < 3; ++i) Step();
  EXPECT_TRUE(task->IsFinished());
  EXPECT_EQ(Drain(), (Msgs{"512 result(dp(b))"}));
}

TEST_F(DpTaskTest, BackwardPassWithoutThresholdCollectsUntilFinishedThenDecodesDown) {
  FakeContext& ctx = Ctx(VX_DPID_FST, "b");
  ctx.backward = true;
  // With both thresholds at 0 no amount of silence starts decoding; only the finish message does.
  ctx.config.params[VX_CTXPARAM_BACKWARD_TS] = 0;
  ctx.config.params[VX_CTXPARAM_EARLY_BACKWARD_MS] = 0;
  FirstPass(ctx);
  dist.notReady = {1};
  PushFrames({0, 0, 0x80});
  Step();
  EXPECT_EQ(Step(), (Trace{"dist:first 1 flag 0"}));  // not ready: nothing more this step
  Step();
  ASSERT_FALSE(Send(kMsgFinish));
  EXPECT_EQ(Step(), (Trace{"dist:second 2 flag 1", "dp(b):process"}));
  // Only "64 0" is sent on turning to decoding. The "32 2" of the previous test is absent because
  // silence did not end this pass.
  EXPECT_EQ(Drain(), (Msgs{"64 0"}));
  // Frame 1 is marked not ready, so the decoder is not called for it, and the next step moves on
  // to frame 0 rather than trying again.
  EXPECT_EQ(Step(), (Trace{"dist:second 1 flag 0"}));
  EXPECT_EQ(Step(), (Trace{"dist:second 0 flag 0", "dp(b):process", "dp(b):end",
                           "factory:result builder " + std::to_string(VX_DPID_FST) + " " +
                               std::to_string(VX_IID_INBESTRESULT),
                           "builder:build dp(b) 0", "dp(b):cleanup"}));
  EXPECT_EQ(Drain(), (Msgs{"512 result(dp(b))"}));
}

TEST_F(DpTaskTest, SecondPassDecodesTheUtteranceWithTheSourceContextsParameters) {
  FakeContext& first = Ctx(VX_DPID_FST, "first");
  first.config.params[VX_CTXPARAM_RESULT_TYPE] = 5;
  first.config.params[VX_CTXPARAM_MAX_NBEST] = 3;
  FakeContext& second = Ctx(VX_DPID_WORDPAIR, "second");
  second.source = &first;
  second.IncRef();  // the caller's reference, handed to the task
  factory.extraTransform = true;
  // The count of 2 bounds the pass: three frames get stored, but it ends after frame 1 without a
  // finish message.
  ASSERT_FALSE(tasks->CreateSecondPassDpTask(controller, &second, 2, &task));
  PushFrames({0, 0, 0});
  Step();
  // Result type 5 and the n-best count 3 come from the source context, while the builder is chosen
  // by the second decoder's own kind. The extra transform runs on the finished result, after the
  // decoder's cleanup.
  EXPECT_EQ(Step(), (Trace{"dist:second 1 flag 0", "dp(second):process", "dp(second):end",
                           "factory:result builder " + std::to_string(VX_DPID_WORDPAIR) + " 5",
                           "builder:build dp(second) 3", "dp(second):cleanup",
                           "result(dp(second)):transform extra(first)"}));
  EXPECT_EQ(Drain(), (Msgs{"512 result(dp(second))"}));
  task->DecRef();
  task = nullptr;
  EXPECT_EQ(second.refs, 0);
}

// A second pass over no frames (an utterance emptied by a restart before it
// ended) finishes in its first step with its result; a pass of one frame
// with none stored yet waits for it.
TEST_F(DpTaskTest, SecondPassOverNoFramesFinishesAtOnce) {
  const struct {
    uint32_t nbrFrames;
    bool finished;
    Msgs sent;
  } cases[] = {{0, true, {"512 result(dp(second))"}}, {1, false, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nbrFrames);
    FakeContext& first = Ctx(VX_DPID_FST, "first");
    FakeContext& second = Ctx(VX_DPID_WORDPAIR, "second");
    second.source = &first;
    second.IncRef();
    ASSERT_FALSE(tasks->CreateSecondPassDpTask(controller, &second, c.nbrFrames, &task));
    // Neither case may ask for a distance: one has no frames to decode, the other none stored yet.
    for (const std::string& call : Step()) EXPECT_EQ(call.find("dist:"), std::string::npos) << call;
    EXPECT_EQ(task->IsFinished(), c.finished);
    EXPECT_EQ(Drain(), c.sent);
    task->DecRef();
    task = nullptr;
  }
}

TEST_F(DpTaskTest, ContextBuildingSendsTheBuiltContextOrAnEmptyResult) {
  FakeContext& first = Ctx(VX_DPID_FST, "first");
  first.config.params[VX_CTXPARAM_BUILDER_ARG] = 42;
  first.config.params[VX_CTXPARAM_COPIED_TO_SECOND_PASS] = 7;
  FakeContext& built = Ctx(VX_DPID_WORDPAIR, "built");
  built.config.params[VX_CTXPARAM_SECOND_PASS_COMPUTED] = 0;
  built.config.params[VX_CTXPARAM_COPIED_TO_SECOND_PASS] = 0;
  // Only this configuration gets a trace, so the parameter writes on the built context become
  // visible in order.
  built.config.trace = &trace;
  factory.secondPassKinds = {VX_DPID_FST};
  IDynProg* decoder = nullptr;
  // Made directly by the factory, so the test owns this decoder. Both cases run on it, and
  // releasing their tasks leaves it alive until the explicit delete at the end.
  ASSERT_FALSE(factory.CreateDynProg(nullptr, &first, nullptr, nullptr, nullptr, &decoder));
  struct Case {
    IContext* built;
    Trace trace;
    Msgs messages;
  } cases[] = {
      {&built,
       {"ctxbuilder:build dp(first) 42", "built:update " + std::to_string(VX_CTXPARAM_SECOND_PASS_COMPUTED),
        "built:set " + std::to_string(VX_CTXPARAM_COPIED_TO_SECOND_PASS) + "=7", "dp(first):cleanup"},
       {"256 built"}},
      {nullptr,
       {"ctxbuilder:build dp(first) 42", "factory:empty builder " + std::to_string(VX_DPID_FST),
        "empty:build dp(first) 0", "dp(first):cleanup"},
       {"512 result(dp(first))"}},
  };
  for (const Case& c : cases) {
    factory.builtContext = c.built;
    ASSERT_FALSE(tasks->CreateSecondPassCtxBuildingTask(controller, decoder, &task));
    EXPECT_EQ(task->BorrowRunningInterface(), nullptr);
    EXPECT_EQ(Step(), c.trace);
    EXPECT_TRUE(task->IsFinished());
    EXPECT_EQ(Drain(), c.messages);
    task->DecRef();
    task = nullptr;
  }
  EXPECT_EQ(built.refs, 0);
  EXPECT_FALSE(OOC_PlacementDeleteObject(A(), decoder->CastToObject()));
}

TEST_F(DpTaskTest, TheExtraEventDecoderNeedsAModelWithEventData) {
  EXPECT_EQ(tasks->CreateExtraEventDpTask(controller, nullptr, &task).Kind(), static_cast<uint32_t>(VX_ERRKIND_ARG));
  // The pointer must stay null on failure, since TearDown releases whatever it holds.
  EXPECT_EQ(task, nullptr);
  StubAcMod noEvent;  // a model without extra-event data
  EXPECT_EQ(tasks->CreateExtraEventDpTask(controller, &noEvent, &task).Kind(), static_cast<uint32_t>(VX_ERRKIND_DATA));
  EXPECT_EQ(task, nullptr);
}

TEST(TaskFactoryTest, MakersLeaveNothingBehindOnAllocationFailure) {
  Trace trace;
  FakeDistCalc dist(&trace);
  // The contexts live outside the swept function, so a reference leaked in one run still shows in
  // the counts checked at the end.
  FakeContext ctx(VX_DPID_FST, "a");
  FakeContext back(VX_DPID_FST, "b");
  back.backward = true;
  FakeContext second(VX_DPID_WORDPAIR, "second");
  FakeContext adapt(VX_DPID_WORDPAIR, "adapt");
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    FakeDynProgFactory factory(&a, nullptr);
    // Each pointer starts null and each maker runs only while no error is set, so the cleanup can
    // release whichever objects came into being.
    ElementArray* frames = nullptr;
    SequentialMessageQueue* q = nullptr;
    TaskFactory* tf = nullptr;
    ITask* t1 = nullptr;
    ITask* t2 = nullptr;
    Error e = ElementArray::Create(a, a, 4, kFrameBytes, &frames);
    if (!e) e = TaskFactory::Create(a, &factory, frames, &dist, nullptr, nullptr, nullptr, &tf);
    if (!e) e = tf->CreateCommunicationQueue(&q);
    if (!e) e = tf->CreateFirstPassDpTask(q, &ctx, &t1);
    if (!e) e = tf->CreateFirstPassDpTask(q, &back, &t2);
    ITask* t3 = nullptr;
    ITask* t4 = nullptr;
    if (!e) {
      second.IncRef();  // handed to the task, kept by the caller on failure
      e = tf->CreateSecondPassDpTask(q, &second, 4, &t3);
      if (e) second.DecRef();
    }
    // This task works on the decoder that t1 owns and takes no ownership of it.
    if (!e) e = tf->CreateSecondPassCtxBuildingTask(q, static_cast<IDynProg*>(t1->BorrowRunningInterface()), &t4);
    ITask* t5 = nullptr;
    factory.adaptationContext = &adapt;
    NBestHypothesis hyp{};
    if (!e) e = tf->CreateAdaptationPassTask(q, &hyp, nullptr, 1, false, true, &t5);
    // t4 goes before t1 because it refers to t1's decoder.
    for (ITask* t : {t5, t4, t3, t1, t2})
      if (t != nullptr) t->DecRef();
    if (q != nullptr) q->DecRef();
    if (tf != nullptr) err_KeepFirst(e, OOC_PlacementDeleteObject(a, tf));
    ElementArray::Delete(frames);
    return e;
  });
  EXPECT_EQ(ctx.refs, 0);
  EXPECT_EQ(back.refs, 0);
  EXPECT_EQ(second.refs, 0);
  EXPECT_EQ(adapt.refs, 0);
}

}  // namespace

}  // namespace orvex
