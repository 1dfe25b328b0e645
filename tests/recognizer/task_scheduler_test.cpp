/*
 * Drives the task scheduler and its message queue with scripted tasks, and compares the exact
 * order of the hook calls against expected strings. A test submits tasks, posts messages to them
 * and runs one scheduler step at a time, while the tasks' output collects in a shared controller
 * queue. An Error converts to true on failure, so EXPECT_FALSE around a call means that it
 * succeeded. The last two tests work without the fixture: one follows how the queue grows and
 * reuses records, the other repeats construction and growth under failing allocations.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recognizer/recognition_controller.h"
#include "recognizer/task.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

// A task whose hooks append to a shared trace and follow a small script.
class TraceTask : public Task {
 public:
  TraceTask(OOCAllocator* mem, SequentialMessageQueue* in, SequentialMessageQueue* out, std::string name,
            std::vector<std::string>* trace)
      : Task(mem, in, out, kPassFirst), name(std::move(name)), trace(trace) {}

  // Compared for equality after the frame counter is incremented: with 2, the calls for frames 0
  // and 1 run and the second one sets m_finished.
  uint32_t finishAfter = 0;  // DoProcess calls until the task finishes itself; 0 never
  // DoStart writes this into m_priority. Add sets the same value through SetPriority as well,
  // because the scheduler chooses by priority before a task has started.
  uint32_t priorityAtStart = 1;
  Error failProcess = kOk;
  Error failStart = kOk;
  void* BorrowRunningInterface() override { return nullptr; }

 protected:
  Error DoStart() override {
    trace->push_back(name + ":start");
    // The trace entry comes before this return, so a failed start still shows as "name:start" and
    // tests can count the attempts.
    if (failStart) return failStart;
    VX_TRY(Task::DoStart());
    // Must follow the base start, so that the scripted priority is the one that holds while the
    // task runs.
    m_priority = priorityAtStart;
    return kOk;
  }
  Error DoProcessIncomingMessage(const TaskMessage& m) override {
    trace->push_back(name + ":msg" + std::to_string(m.kind) + "=" + std::to_string(m.value));
    // An abort sets both flags: m_finished ends the task, and m_aborted marks that it ends without
    // further work or output. A finish sets just the first.
    if (m.kind == kMsgAbort) m_aborted = m_finished = true;
    if (m.kind == kMsgFinish) m_finished = true;
    return kOk;
  }
  Error DoStop() override {
    trace->push_back(name + ":stop");
    return Task::DoStop();
  }
  Error DoPrepareAndSendTaskOutput() override {
    trace->push_back(name + ":output");
    return SendMessage(kMsgResult, 0);
  }
  Error DoProcess() override {
    // Returns before the trace entry, unlike a failing start: a step that fails here leaves no
    // "process" string behind.
    if (failProcess) return failProcess;
    trace->push_back(name + ":process" + std::to_string(m_currentFrame));
    ++m_currentFrame;
    if (finishAfter != 0 && m_currentFrame == finishAfter) m_finished = true;
    return kOk;
  }

 private:
  std::string name;
  std::vector<std::string>* trace;
};

// Holds one reference to each task it creates, so tests can inspect tasks, or submit them again,
// after the scheduler has let them go.
class SchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(SequentialMessageQueue::Create(A(), A(), &controllerQueue));
    ASSERT_FALSE(SequentialScheduler::Create(A(), A(), &scheduler));
  }
  void TearDown() override {
    // The scheduler goes first, as it may still list tasks; then the fixture's references to the
    // tasks and the queue are dropped. Any reference left over would show as a live block in the
    // check at the end.
    EXPECT_FALSE(OOC_PlacementDeleteObject(A(), scheduler));
    for (TraceTask* t : tasks) t->DecRef();
    controllerQueue->DecRef();
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  OOCAllocator& A() { return heap.Allocator(); }
  TraceTask* Add(const char* name, uint32_t priority, uint32_t finishAfter = 0) {
    SequentialMessageQueue* in = nullptr;
    EXPECT_FALSE(SequentialMessageQueue::Create(A(), A(), &in));
    TraceTask* t = nullptr;
    EXPECT_FALSE(OOC_NewObject(A(), &t, &A(), in, controllerQueue, name, &trace));
    // Gives up the creator's reference once the task has been built with the queue; from here the
    // queue's lifetime rests with the task.
    in->DecRef();
    t->priorityAtStart = priority;
    t->SetPriority(priority);
    t->finishAfter = finishAfter;
    EXPECT_FALSE(scheduler->SubmitTask(t));
    tasks.push_back(t);
    return t;
  }
  std::vector<std::string> Step() {
    // Clearing first makes the returned trace cover this step alone.
    trace.clear();
    EXPECT_FALSE(scheduler->ProcessTasks());
    return trace;
  }
  // Drains the queue while counting, so a later call reports just the messages sent since this
  // one.
  uint32_t ControllerMessages() {
    uint32_t n = 0;
    while (!controllerQueue->IsEmpty()) {
      TaskMessage m;
      EXPECT_FALSE(controllerQueue->Dequeue(&m));
      ++n;
    }
    return n;
  }

  TestHeap heap;
  SequentialMessageQueue* controllerQueue = nullptr;
  SequentialScheduler* scheduler = nullptr;
  std::vector<TraceTask*> tasks;
  std::vector<std::string> trace;
};

using Trace = std::vector<std::string>;

TEST_F(SchedulerTest, OnlyTheHighestPriorityRunsAndOthersKeepTheirMessages) {
  Add("a", 1);
  Add("b", 2);
  Add("c", 1);
  // Posted before any task has started: the message waits in the queue of each of the three tasks
  // until that task first runs.
  ASSERT_FALSE(scheduler->SendMessageToActiveTasks(kMsgTrailingSilence, 300, 7));
  EXPECT_EQ(Step(), (Trace{"b:start", "b:msg8=300", "b:process0"}));
  EXPECT_EQ(Step(), (Trace{"b:process1"}));
  // With b lowered to 0 the highest priority is 1, shared by a and c. Both now run in the same
  // step, in order of submission, and find the message that was posted two steps earlier.
  tasks[1]->SetPriority(0);
  EXPECT_EQ(Step(), (Trace{"a:start", "a:msg8=300", "a:process0", "c:start", "c:msg8=300", "c:process0"}));
}

TEST_F(SchedulerTest, PriorityZeroTasksRunWhenAloneAndMessagesKeepTheirOrder) {
  Add("z", 0);
  ASSERT_FALSE(scheduler->SendMessageToActiveTasks(kMsgTrailingSilenceStop, 0, 1));
  // Kind 8 follows kind 4 here and the values rise, so the expected trace shows delivery in
  // posting order, after the start and before the processing.
  ASSERT_FALSE(scheduler->SendMessageToActiveTasks(kMsgTrailingSilence, 50, 2));
  ASSERT_FALSE(scheduler->SendMessageToActiveTasks(kMsgTrailingSilence, 100, 3));
  EXPECT_EQ(Step(), (Trace{"z:start", "z:msg4=0", "z:msg8=50", "z:msg8=100", "z:process0"}));
}

// Finishing tasks of priorities 0, 1 and 2 each leave the scheduler in the
// step that stopped them, even though stopping resets their priority to 1.
TEST_F(SchedulerTest, FinishedTasksLeaveInTheirStepWhateverTheirPriority) {
  for (uint32_t prio : {0u, 1u, 2u}) {
    SCOPED_TRACE(prio);
    Add("t", prio, 2);
    EXPECT_EQ(Step(), (Trace{"t:start", "t:process0"}));
    EXPECT_EQ(Step(), (Trace{"t:process1", "t:stop", "t:output"}));
    EXPECT_EQ(tasks.back()->GetPriority(), 1u);
    EXPECT_EQ(scheduler->GetNbrActiveTasks(), 0u);
    // A step with no active task succeeds and calls no hook.
    EXPECT_EQ(Step(), Trace{});
    EXPECT_EQ(ControllerMessages(), 1u);
  }
}

TEST_F(SchedulerTest, AbortSkipsWorkAndOutputButStopsWhileFinishProducesOutput) {
  struct Case {
    uint32_t kind;
    Trace expected;
    uint32_t outputs;
  } cases[] = {
      {kMsgAbort, {"t:start", "t:msg1=0", "t:stop"}, 0},
      {kMsgFinish, {"t:start", "t:msg2=0", "t:process0", "t:stop", "t:output"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    Add("t", 1);
    ASSERT_FALSE(scheduler->SendMessageToActiveTasks(c.kind, 0, 0));
    EXPECT_EQ(Step(), c.expected);
    EXPECT_EQ(scheduler->GetNbrActiveTasks(), 0u);
    EXPECT_EQ(ControllerMessages(), c.outputs);
  }
}

TEST_F(SchedulerTest, OutputCarriesTheSenderAndItsFrame) {
  TraceTask* t = Add("t", 1, 3);
  Step();
  Step();
  Step();
  ASSERT_FALSE(controllerQueue->IsEmpty());
  TaskMessage m;
  ASSERT_FALSE(controllerQueue->Dequeue(&m));
  EXPECT_EQ(m.kind, kMsgResult);
  // DoPrepareAndSendTaskOutput passes just a kind and a value; frame and sender are filled in on
  // the way. The frame is 3 because the counter was incremented by three DoProcess calls before
  // the output went out.
  EXPECT_EQ(m.frame, 3u);
  EXPECT_EQ(m.sender, static_cast<ITask*>(t));
}

TEST_F(SchedulerTest, AStoppedTaskStartsAnewWhenResubmitted) {
  TraceTask* t = Add("t", 1, 1);
  EXPECT_EQ(Step(), (Trace{"t:start", "t:process0", "t:stop", "t:output"}));
  ASSERT_FALSE(scheduler->SubmitTask(t));
  // The second run repeats frame 0 and finishes again. Had the counter stayed at 1, it would reach
  // 2, miss the equality test with finishAfter and go on running.
  EXPECT_EQ(Step(), (Trace{"t:start", "t:process0", "t:stop", "t:output"}));
}

TEST_F(SchedulerTest, ResetGivesEachTaskOneMoreStepAndEmptiesTheList) {
  trace.clear();
  // Resetting an empty scheduler is valid and changes nothing.
  EXPECT_FALSE(scheduler->ResetScheduler());
  EXPECT_EQ(scheduler->GetNbrActiveTasks(), 0u);
  Add("a", 2);
  Add("b", 1);
  ASSERT_FALSE(scheduler->SendMessageToActiveTasks(kMsgAbort, 0, 9));
  trace.clear();
  EXPECT_FALSE(scheduler->ResetScheduler());
  // Both tasks get their step although their priorities are 2 and 1; an ordinary step would have
  // run a alone.
  EXPECT_EQ(trace, (Trace{"a:start", "a:msg1=0", "a:stop", "b:start", "b:msg1=0", "b:stop"}));
  EXPECT_EQ(scheduler->GetNbrActiveTasks(), 0u);
  // Just the fixture's reference remains, so the scheduler has released its own.
  EXPECT_EQ(tasks[0]->GetRefCount(), 1u);
}

TEST_F(SchedulerTest, AFailingStepKeepsTheRestActive) {
  Add("a", 1);
  Add("b", 1)->failProcess = err_GenerateErrorInternal();
  Add("c", 1);
  trace.clear();
  EXPECT_TRUE(scheduler->ProcessTasks());
  // Task b starts and then fails without a process entry, and c, which comes after it, is not
  // reached in this step.
  EXPECT_EQ(trace, (Trace{"a:start", "a:process0", "b:start"}));
  EXPECT_EQ(scheduler->GetNbrActiveTasks(), 3u);
  // Reset stops at the failing task: the one before it is released, it and
  // the one after it stay active.
  trace.clear();
  EXPECT_TRUE(scheduler->ResetScheduler());
  EXPECT_EQ(scheduler->GetNbrActiveTasks(), 2u);
  EXPECT_EQ(scheduler->ActiveTask(0), static_cast<ITask*>(tasks[1]));
  EXPECT_EQ(tasks[0]->GetRefCount(), 1u);
  // RemoveTask returns true when it finds the task in the list and false once it is gone.
  EXPECT_TRUE(scheduler->RemoveTask(tasks[1]));
  EXPECT_FALSE(scheduler->RemoveTask(tasks[1]));
}

// A task that cannot start fails its steps, and only an abort ends it: the
// abort takes it out without running it. Any other waiting message leaves
// the failure as it is and stays for the next start.
TEST_F(SchedulerTest, AnAbortEndsATaskThatCouldNotStart) {
  struct Case {
    uint32_t kind;
    bool resetFails;
    Trace nextStart;
  } cases[] = {{kMsgAbort, false, {"t:start", "t:process0"}},
               {kMsgFinish, true, {"t:start", "t:msg2=0", "t:process0", "t:stop", "t:output"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    TraceTask* t = Add("t", 1);
    t->failStart = err_GenerateErrorData("cannot start");
    trace.clear();
    EXPECT_TRUE(scheduler->ProcessTasks());
    EXPECT_EQ(trace, (Trace{"t:start"}));
    ASSERT_FALSE(scheduler->SendMessageToActiveTasks(c.kind, 0, 0));
    trace.clear();
    EXPECT_EQ(bool(scheduler->ResetScheduler()), c.resetFails);
    // The reset tries the start once more and fails again. No stop entry follows, even when the
    // abort takes the task out.
    EXPECT_EQ(trace, (Trace{"t:start"}));
    EXPECT_EQ(scheduler->GetNbrActiveTasks(), c.resetFails ? 1u : 0u);
    EXPECT_FALSE(t->IsRunning());
    EXPECT_EQ(ControllerMessages(), 0u);
    if (c.resetFails) {
      EXPECT_TRUE(scheduler->RemoveTask(t));
    }
    // Once it can start, the task runs as ever.
    t->failStart = kOk;
    ASSERT_FALSE(scheduler->SubmitTask(t));
    // The abort was used up when it removed the task, so the new run sees no message and keeps
    // going. The finish is still in the queue, so that run reads it and ends in the same step.
    EXPECT_EQ(Step(), c.nextStart);
    (void)scheduler->RemoveTask(t);
    (void)ControllerMessages();
  }
}

TEST(MessageQueueTest, RecordsAreRecycledFiveAtATime) {
  TestHeap heap;
  SequentialMessageQueue* q = nullptr;
  ASSERT_FALSE(SequentialMessageQueue::Create(heap.Allocator(), heap.Allocator(), &q));
  for (uint32_t i = 0; i < 5; ++i) ASSERT_FALSE(q->Enqueue(TaskMessage{i, i * 10, i, nullptr}));
  EXPECT_EQ(q->RecordCount(), 5u);
  // The sixth message finds the five records in use, so another five are added and the count
  // becomes 10.
  ASSERT_FALSE(q->Enqueue(TaskMessage{5, 50, 5, nullptr}));
  EXPECT_EQ(q->RecordCount(), 10u);
  // Reads back across the growth boundary: messages 0 to 5 come out in the order they went in.
  for (uint32_t i = 0; i < 6; ++i) {
    ASSERT_FALSE(q->IsEmpty());
    TaskMessage m{};
    ASSERT_FALSE(q->Dequeue(&m));
    EXPECT_EQ(m.kind, i);
    EXPECT_EQ(m.value, i * 10);
  }
  EXPECT_TRUE(q->IsEmpty());
  TaskMessage untouched{77, 0, 0, nullptr};
  // Dequeue on an empty queue fails and leaves the caller's message as it was, which the kind of
  // 77 shows.
  EXPECT_TRUE(q->Dequeue(&untouched));
  EXPECT_EQ(untouched.kind, 77u);
  // Warm: enqueue and dequeue pairs allocate nothing.
  uint64_t before = heap.TotalAllocations();
  for (uint32_t i = 0; i < 100; ++i) {
    TaskMessage m{};
    ASSERT_FALSE(q->Enqueue(TaskMessage{1, 2, 3, nullptr}));
    ASSERT_FALSE(q->Dequeue(&m));
  }
  EXPECT_EQ(heap.TotalAllocations(), before);
  q->DecRef();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

TEST(MessageQueueTest, ConstructorsAndGrowthSurviveAllocationFailures) {
  AllocFailureSweep([](OOCAllocator& a) -> Error {
    SequentialMessageQueue* q = nullptr;
    VX_TRY(SequentialMessageQueue::Create(a, a, &q));
    Error e = kOk;
    // Twelve messages outgrow ten records, so the queue has to grow again while messages are
    // waiting. The loop stops at the first error.
    for (uint32_t i = 0; i < 12 && !e; ++i) e = q->Enqueue(TaskMessage{i, 0, 0, nullptr});
    // Released on success and failure alike, before the error is returned, so that a refused
    // growth does not leave the queue behind.
    q->DecRef();
    return e;
  });
  AllocFailureSweep([](OOCAllocator& a) -> Error {
    SequentialScheduler* s = nullptr;
    VX_TRY(SequentialScheduler::Create(a, a, &s));
    return OOC_PlacementDeleteObject(a, s);
  });
  AllocFailureSweep([](OOCAllocator& a) -> Error {
    RecognitionController* c = nullptr;
    VX_TRY(RecognitionController::Create(a, a, &c));
    return OOC_PlacementDeleteObject(a, c);
  });
}

}  // namespace

}  // namespace orvex
