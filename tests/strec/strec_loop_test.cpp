// The processing loop over a chain of fakes and a scripted application:
// every sub-state, pfstart and pfstop exactly once, held blocks given back,
// results only inside pfevent, the first error wins, and the object back in
// an idle state after a failing call.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

#include "audio/mthread_buf.h"
#include "support/strec_fakes.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

// The error record describes the latest failure, so the tests read it right after the failing
// call. The text returned is a copy.
std::string LastErrorText() { return err_LastInfo().text; }

// One scripted answer of a stage, in which it asks for more audio and reports no event. The loop
// responds by fetching the next block, or first asks the application whether one is ready.
StageStep Supply() {
  StageStep s;
  s.supply = 1;
  return s;
}
// A step that ends its stage. When the source gives it, the loop turns to draining the reader;
// when the reader gives it, the buffer half is done.
StageStep Finished() {
  StageStep s;
  s.finished = 1;
  return s;
}
// A step may carry an event and a flag together: Ev(kEvEndOfAcquisition, 500, 1) reports the end
// at 500 and finishes the stage in the same step. The application's trace shows an event as
// kind@value in decimal, here "app:event 32768@500".
StageStep Ev(uint32_t kind, uint32_t value, uint32_t finished = 0, uint32_t supply = 0) {
  StageStep s;
  s.kind = kind;
  s.value = value;
  s.finished = finished;
  s.supply = supply;
  return s;
}

// The trace entries of the loop: the application's calls and the steps of
// source, reader and recorder.
CallTrace LoopCalls(const CallTrace& t) {
  // rfind with position 0 is a prefix test. Entries with other prefixes, such as "rec1:" and
  // "pre:", are dropped, so the expected sequences don't depend on them; tests that need those
  // entries count them in the full trace.
  CallTrace out;
  for (const auto& s : t) {
    if (s.rfind("app:", 0) == 0 || s.rfind("source:", 0) == 0 || s.rfind("reader:", 0) == 0 ||
        s.rfind("recorder:", 0) == 0)
      out.push_back(s);
  }
  return out;
}

// Matches whole entries, so one that carries an argument must be given with it, as in
// "source:SupplyData 320".
size_t Count(const CallTrace& t, const std::string& s) { return std::count(t.begin(), t.end(), s); }

// Polls from a list of context lists, one per call.
class ScriptedPoll : public IStrecPollCtx {
 public:
  // Each call uses up one list; once the lists run out, each further call answers with no
  // contexts.
  std::deque<std::vector<IContext*>> answers;
  std::vector<uint32_t> running;
  // Backs the pointer handed to the loop, so that array holds good until the next PollCtx call
  // refills it.
  std::vector<IContext*> current;
  // Records the loop's argument first, so running also tells how often the loop polled. An empty
  // answer is a null pointer with count 0.
  Error PollCtx(uint32_t bufferRunning, IContext*** contexts, uint32_t* count) override {
    running.push_back(bufferRunning);
    current.clear();
    if (!answers.empty()) {
      current = answers.front();
      answers.pop_front();
    }
    *contexts = current.empty() ? nullptr : current.data();
    *count = static_cast<uint32_t>(current.size());
    return kOk;
  }
};

// Most cases go the same way: bring the object into an idle state, script the steps of source and
// reader, run one call, then compare the shared trace. Source, reader and application all write to
// that one trace, which is what makes the order of calls between them checkable.
class StrecLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(MakeAppEvents(heap.Allocator(), &app, &events));
    rig = std::make_unique<StrecRig>(heap.Allocator());
    ASSERT_FALSE(rig->Make(events));
    // Without this the application's calls would not land in the same trace as those of the chain.
    app.trace = &rig->trace;
    acmod = std::make_unique<FakeAcMod>(heap.Allocator());
    ctx.acmod = acmod.get();
    AudioType t(&heap.Allocator());
    ASSERT_FALSE(t.SetTypeSamples(16000, 10));
    ASSERT_FALSE(rig->obj->SetAudioType(&t));
  }
  // The order matters: the context leaves the recognizer first, then the rig goes, then the event
  // object and the acoustic model it worked with. The heap is checked last, when everything
  // allocated from it should have been given back.
  void TearDown() override {
    if (rig->obj->GetNbrCtx() != 0) {
      EXPECT_FALSE(rig->obj->RemoveContext(&ctx));
    }
    EXPECT_FALSE(rig->Destroy());
    rig.reset();
    events->DecRefCount();
    acmod.reset();
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  // Brings the object to the state in which Process may run with a recognizer. The trace is
  // cleared at the end, so a test sees just the calls of its own utterance.
  void Ready() {
    ASSERT_FALSE(rig->obj->AddContext(&ctx));
    ASSERT_EQ(rig->obj->GetState(), kStrecReady);
    rig->trace.clear();
  }
  // Reaches an idle state with a front-end configuration but no context, from which the polling
  // and front-end-only calls start. SetUp has already set the audio type, so Configure completes
  // the pair.
  void ConfiguredWithoutContexts() {
    FxConfig* cfg = nullptr;
    ASSERT_FALSE(FxConfig::CreateEmpty(heap.Allocator(), heap.Allocator(), &cfg));
    ASSERT_FALSE(cfg->SetSampleFreq(16000));
    ASSERT_FALSE(rig->obj->Configure(cfg));
    // Drops the test's own reference; keeping it would leave a live block for TearDown to find.
    cfg->DecRefCount();
    ASSERT_EQ(rig->obj->GetState(), kStrecTypedConfigured);
    rig->trace.clear();
  }
  Error Process(AudioTape** tape = nullptr) { return rig->obj->Process(&FakeApp::kAudioIn, &app, tape); }

  TestHeap heap;
  FakeApp app;
  AudioChainEvent* events = nullptr;
  std::unique_ptr<StrecRig> rig;
  std::unique_ptr<FakeAcMod> acmod;
  FakeContext ctx;
  // 320 bytes are 160 samples of 16 bits, which is 10 ms at 16 kHz.
  uint8_t blockA[320] = {};
  uint8_t blockB[320] = {};
};

TEST_F(StrecLoopTest, SourceFetchAndBufferStepsUntilTheBufferDrains) {
  Ready();
  app.blocks = {{blockA, 320}, {blockB, 320}};
  // One answer for each "app:hasdata" in the expected trace: the first 1 leads to blockB, the 0
  // makes the loop step the reader instead, and the last 1 leads to the fetch that finds no block
  // left.
  app.hasData = {1, 0, 1};
  rig->source->script = {Supply(), Supply(), Finished()};
  rig->reader->script = {Ev(kEvSpeechStart, 250), Finished()};
  ASSERT_FALSE(Process());
  CallTrace want = {
      "app:start", "source:Start", "reader:Start",
      // 1 -> 4: the first block
      "app:fetch", "source:SupplyData 320",
      // 2: the source wants data and the application has some
      "source:Advance", "app:hasdata", "app:return", "app:fetch", "source:SupplyData 320",
      // 2: none ready, so 7 steps the buffer half, which reports speech
      "source:Advance", "app:hasdata", "reader:Advance", "app:hasdata", "app:event 1@250",
      // 4: the end of the audio; 2 sees the source finish; 8 drains
      "app:return", "app:fetch", "source:NoMoreData", "source:Advance", "reader:Advance",
      // after the loop: the reader stops, the end is reported with the largest value, pfstop
      "reader:Break", "app:event 32768@250", "app:stop"};
  EXPECT_EQ(LoopCalls(rig->trace), want);
  // A held block goes back just before the next fetch, so blockB returns ahead of the fetch that
  // finds the end of the audio.
  EXPECT_EQ(app.returned, (std::vector<const void*>{blockA, blockB}));
  EXPECT_EQ(rig->obj->GetState(), kStrecReady);
}

TEST_F(StrecLoopTest, NearlyFullBufferStepsTheReaderThenTheSourceAfterTheBufferFinished) {
  Ready();
  rig->source->script = {Ev(kEvBufferFull, 40), Supply(), Finished()};
  rig->reader->script = {Finished()};
  app.blocks = {{blockA, 320}};
  ASSERT_FALSE(Process());
  // After the reader has finished, the source's request leads straight to a fetch with no
  // "app:hasdata", since no buffer work is left to do in the meantime. The final event repeats 40,
  // the largest value reported so far.
  CallTrace want = {"app:start", "source:Start", "reader:Start", "app:fetch", "source:SupplyData 320",
                    // 2 -> 6: nearly full
                    "source:Advance", "app:event 1024@40",
                    // 6: the buffer half finished -> 3
                    "reader:Advance",
                    // 3: supply -> 5: end of audio -> 3: finished -> 0
                    "source:Advance", "app:return", "app:fetch", "source:NoMoreData", "source:Advance",
                    "reader:Break", "app:event 32768@40", "app:stop"};
  EXPECT_EQ(LoopCalls(rig->trace), want);
}

TEST_F(StrecLoopTest, ImmediateEndOfAudioReportsTheEndAndStopsOnce) {
  Ready();
  rig->source->script = {Finished()};
  rig->reader->script = {Finished()};
  ASSERT_FALSE(Process());
  EXPECT_EQ(app.starts, 1u);
  EXPECT_EQ(app.stops, 1u);
  EXPECT_EQ(Count(rig->trace, "source:NoMoreData"), 1u);
  // No event came before, so the largest value is still 0 and the end is reported with it.
  EXPECT_EQ(app.events, (std::vector<std::pair<uint32_t, uint32_t>>{{kEvEndOfAcquisition, 0}}));
  EXPECT_TRUE(app.returned.empty());
}

TEST_F(StrecLoopTest, BadBlocksFailWithoutBeingGivenBack) {
  struct Case {
    const void* data;
    uint32_t size;
  } cases[] = {{blockA, 0}, {nullptr, 100}};
  Ready();
  for (const Case& c : cases) {
    // Starts each case with fresh counters, so one stop is expected per case. The assignment keeps
    // the address of app, which the event object was built on, but clears the trace pointer, which
    // is therefore set again.
    app = FakeApp();
    app.trace = &rig->trace;
    // A block with only one of pointer and size set is an argument error, unlike a fetch from an
    // empty list, which ends the audio. The good block comes first, so that the loop has held one
    // when the bad one arrives.
    app.blocks = {{blockB, 320}, {c.data, c.size}};
    rig->source->script = {Supply()};
    Error e = Process();
    EXPECT_EQ(e.Kind(), VX_ERRKIND_ARG);
    EXPECT_EQ(LastErrorText(), "pAudioFrame");
    // Only the good block held before comes back.
    EXPECT_EQ(app.returned, (std::vector<const void*>{blockB}));
    EXPECT_EQ(app.stops, 1u);
    EXPECT_EQ(rig->obj->GetState(), kStrecReady);
  }
}

TEST_F(StrecLoopTest, FailingStartIsReportedWithoutStop) {
  Ready();
  // An application whose pfstart failed was not started, so pfstop must not follow, and the source
  // must not be started either.
  app.startResult = 3;
  Error e = Process();
  EXPECT_EQ(e.Kind(), VX_ERRKIND_CALLBACK);
  EXPECT_EQ(LastErrorText(), "pfstart");
  EXPECT_EQ(app.stops, 0u);
  EXPECT_EQ(Count(rig->trace, "source:Start"), 0u);
}

TEST_F(StrecLoopTest, GoOnZeroBreaksTheRunningMembersAndReportsTheLargestValue) {
  Ready();
  // The states are set by hand because the loop breaks off members that report themselves as
  // running. This is why the trace shows two reader breaks: one for the started reader, and the
  // one that also ends ordinary utterances.
  rig->source->state = kAudioSourceRunning;
  rig->reader->state = kBufReaderStarted;
  app.blocks = {{blockA, 320}};
  app.goOn = {1, 1, 0};
  rig->source->script = {Ev(kEvSpeechStart, 120)};
  ASSERT_FALSE(Process());
  CallTrace want = {"app:start",      "source:Start",         "reader:Start",   "app:fetch",
                    "source:SupplyData 320", "source:Advance", "app:event 1@120", "source:Break",
                    "reader:Break",   "reader:Break",         "app:event 32768@120", "app:return", "app:stop"};
  EXPECT_EQ(LoopCalls(rig->trace), want);
  EXPECT_EQ(app.stops, 1u);
}

TEST_F(StrecLoopTest, EndReportedByTheChainStopsTheApplicationAtOnce) {
  Ready();
  app.blocks = {{blockA, 320}};
  rig->source->script = {Finished()};
  // The chain reports the end itself here, so the loop must not add its own closing event. The
  // block is given back and pfstop follows directly after the event.
  rig->reader->script = {Ev(kEvEndOfAcquisition, 500, 1)};
  ASSERT_FALSE(Process());
  CallTrace t = LoopCalls(rig->trace);
  auto at = std::find(t.begin(), t.end(), "app:event 32768@500");
  ASSERT_NE(at, t.end());
  EXPECT_EQ(*(at + 1), "app:return");
  EXPECT_EQ(*(at + 2), "app:stop");
  EXPECT_EQ(app.stops, 1u);
  EXPECT_EQ(app.events.size(), 1u) << "no second end event";
}

TEST_F(StrecLoopTest, EventFailureWinsOverAFailingStop) {
  Ready();
  app.blocks = {{blockA, 320}};
  rig->source->script = {Ev(kEvResult, 300)};
  // Both callbacks fail, but only the event of kind kEvResult does so first; the later failure of
  // pfstop must not replace its error. The block still comes back and pfstop is still called.
  app.eventResult = 5;
  app.failEventKind = kEvResult;
  app.stopResult = 7;
  Error e = Process();
  EXPECT_EQ(e.Kind(), VX_ERRKIND_CALLBACK);
  EXPECT_EQ(LastErrorText(), "pfevent");
  EXPECT_EQ(app.stops, 1u);
  EXPECT_EQ(app.returned, (std::vector<const void*>{blockA}));
}

TEST_F(StrecLoopTest, ResultsAreTakenOnlyInsideAResultEvent) {
  Ready();
  FakeResult* result = nullptr;
  ASSERT_FALSE(OOC_NewObject(heap.Allocator(), &result, &heap.Allocator(), FakeResult::kNBest, "r", nullptr));
  // The fake recognizer hands out this very object, as the comparison with taken shows, and the
  // DecRefCount at the end of the test releases it.
  rig->rec1->results = {result};
  rig->rec1->state = VX_RECSTATE_RESULTS_QUEUED;
  rig->source->script = {Ev(kEvSpeechStart, 10), Ev(kEvResult, 20), Finished()};
  rig->reader->script = {Finished()};
  std::vector<uint32_t> stateInEvent;
  IResult* taken = nullptr;
  Error outsideResult, paramInside;
  // Probes the object from inside pfevent. In a speech event the state is kStrecProcessing and
  // CreateResult is refused; in a result event it is kStrecInResultEvent and CreateResult works,
  // while SetParam is refused.
  app.onEvent = [&](uint32_t kind) {
    stateInEvent.push_back(rig->obj->GetState());
    IResult* r = nullptr;
    if (kind & kEvResult) {
      EXPECT_FALSE(rig->obj->CreateResult(&r));
      taken = r;
      EXPECT_FALSE(rig->obj->NoMoreResults());
      paramInside = rig->obj->SetParam(1, 1);
    } else if (kind == kEvSpeechStart) {
      outsideResult = rig->obj->CreateResult(&r);
      EXPECT_EQ(err_LastInfo().stateId, kStrecProcessing);
    }
  };
  app.blocks = {{blockA, 320}};
  // Puts a request for audio ahead of the events, making the script supply, speech at 10, result
  // at 20, finished.
  rig->source->script.insert(rig->source->script.begin(), Supply());
  ASSERT_FALSE(Process());
  EXPECT_EQ(taken, static_cast<IResult*>(result));
  EXPECT_EQ(outsideResult.Kind(), VX_ERRKIND_STATE);
  EXPECT_EQ(paramInside.Kind(), VX_ERRKIND_STATE);
  // Guards the two indexed reads below; the end event adds a further entry.
  ASSERT_GE(stateInEvent.size(), 2u);
  EXPECT_EQ(stateInEvent[0], kStrecProcessing);
  EXPECT_EQ(stateInEvent[1], kStrecInResultEvent);
  EXPECT_EQ(Count(rig->trace, "rec1:NoMoreResults"), 1u);
  // After the call the object refuses results with its idle state.
  IResult* r = nullptr;
  Error e = rig->obj->CreateResult(&r);
  EXPECT_EQ(e.Kind(), VX_ERRKIND_STATE);
  EXPECT_EQ(err_LastInfo().stateId, kStrecReady);
  result->DecRefCount();
}

TEST_F(StrecLoopTest, FailingCallReturnsToTheIdleStateAndCanProcessAgain) {
  Ready();
  rig->source->state = kAudioSourceRunning;
  // With supply set below, the first step asks for audio and the second fails with a data error,
  // so the call breaks off in the middle of an utterance with the source still running.
  rig->source->script = {Ev(0, 0), StageStep{}};
  rig->source->script[1].err = err_GenerateErrorData("broken frame");
  app.blocks = {{blockA, 320}};
  app.hasData = {1};
  rig->source->script[0].supply = 1;
  Error e = Process();
  EXPECT_EQ(e.Kind(), VX_ERRKIND_DATA);
  EXPECT_EQ(rig->obj->GetState(), kStrecReady);
  EXPECT_EQ(Count(rig->trace, "source:Break"), 1u) << "the running source is broken off";
  EXPECT_EQ(app.stops, 1u);
  // The object works again.
  rig->source->state = kAudioSourceReady;
  // The scripts are refilled because the failed call used up its steps. The application is not
  // reset, so its stop count goes on from 1 to 2, and its empty block list makes this utterance
  // end at once.
  rig->source->script = {Finished()};
  rig->reader->script = {Finished()};
  EXPECT_FALSE(Process());
  EXPECT_EQ(app.stops, 2u);
}

TEST_F(StrecLoopTest, RecordingCallHandsOutTheTape) {
  Ready();
  rig->source->script = {Finished()};
  rig->reader->script = {Finished()};
  AudioTape* tape = nullptr;
  ASSERT_FALSE(Process(&tape));
  ASSERT_NE(tape, nullptr);
  // A count of 1 means that the caller holds the sole reference and must release it.
  EXPECT_EQ(tape->GetRefCount(), 1u) << "the recorder gave its reference back";
  CallTrace t = LoopCalls(rig->trace);
  // The tape is set before even "app:start", so recording covers the utterance from its first
  // frame.
  EXPECT_EQ(t.front(), "recorder:SetAudioTape");
  EXPECT_EQ(Count(t, "recorder:ReleaseAudioTape"), 1u);
  tape->DecRefCount();
  // A failing recording call keeps no tape.
  app.startResult = 1;
  // Cleared first, so that a tape handed out by the failing call would show. pfstart fails here,
  // after the point at which the tape was set in the successful call.
  tape = nullptr;
  EXPECT_TRUE(Process(&tape));
  EXPECT_EQ(tape, nullptr);
}

TEST_F(StrecLoopTest, PollingWithoutContextsStopsWhenTheBufferRuns) {
  ConfiguredWithoutContexts();
  ScriptedPoll poll;
  app.blocks = {{blockA, 320}};
  // With no audio ready, the loop turns to the buffer half. The poll then sees bufferRunning as 1,
  // and since it still brings no context, there is no recognizer to read the buffer and the
  // utterance ends.
  app.hasData = {0, 0};
  rig->source->script = {Supply()};
  ASSERT_FALSE(rig->obj->ProcessPollCtx(&FakeApp::kAudioIn, &app, &poll, nullptr));
  // Asked before each step; the fourth step is a buffer step.
  EXPECT_EQ(poll.running, (std::vector<uint32_t>{0, 0, 0, 1}));
  EXPECT_EQ(Count(rig->trace, "reader:Start"), 0u);
  EXPECT_EQ(rig->obj->GetState(), kStrecTypedConfigured);
  EXPECT_EQ(app.stops, 1u);
  EXPECT_EQ(app.events.back().first, static_cast<uint32_t>(kEvEndOfAcquisition));
}

TEST_F(StrecLoopTest, PolledContextsJoinTheUtterance) {
  ConfiguredWithoutContexts();
  ScriptedPoll poll;
  // The first poll brings nothing and the second brings ctx, so the recognizer joins after the
  // utterance has begun. The reader is started once, when there is someone to read for.
  poll.answers = {{}, {&ctx}};
  app.blocks = {{blockA, 320}};
  rig->source->script = {Finished()};
  rig->reader->script = {Finished()};
  ASSERT_FALSE(rig->obj->ProcessPollCtx(&FakeApp::kAudioIn, &app, &poll, nullptr));
  EXPECT_EQ(poll.running.size(), 2u) << "polling ends when contexts came";
  EXPECT_EQ(Count(rig->trace, "rec1:AddContext"), 1u);
  EXPECT_EQ(Count(rig->trace, "reader:Start"), 1u);
  EXPECT_EQ(Count(rig->trace, "reader:Break"), 0u) << "the last poll returned contexts";
  EXPECT_EQ(rig->obj->GetState(), kStrecReady);
  EXPECT_EQ(rig->obj->GetNbrCtx(), 1u);
}

TEST_F(StrecLoopTest, FrontEndOnlyRunsIntoTheSinkAndGivesTheRecorderBack) {
  ConfiguredWithoutContexts();
  rig->source->script = {Ev(kEvSpeechStart, 5), Finished()};
  rig->reader->script = {Finished()};
  IConsumer* during = nullptr;
  // The recorder's consumer is sampled in the middle of the call, because the sink is only in
  // place while the front end runs alone; afterwards the recorder must feed rec1 again.
  app.onEvent = [&](uint32_t kind) {
    if (kind == kEvSpeechStart) during = rig->recorder->consumer;
  };
  app.blocks = {{blockA, 320}};
  rig->source->script.push_front(Supply());
  ASSERT_FALSE(rig->obj->ProcessFx(&FakeApp::kAudioIn, &app, nullptr));
  EXPECT_EQ(during, static_cast<IConsumer*>(rig->sink));
  EXPECT_EQ(rig->recorder->consumer, static_cast<IConsumer*>(rig->rec1));
  EXPECT_EQ(rig->obj->GetState(), kStrecTypedConfigured);
  // Also after a failing call.
  app.startResult = 2;
  EXPECT_TRUE(rig->obj->ProcessFx(&FakeApp::kAudioIn, &app, nullptr));
  EXPECT_EQ(rig->recorder->consumer, static_cast<IConsumer*>(rig->rec1));
  EXPECT_EQ(rig->obj->GetState(), kStrecTypedConfigured);
}

TEST_F(StrecLoopTest, ReprocessingPlaysTheTapeBack) {
  Ready();
  AudioTape* tape = nullptr;
  ASSERT_FALSE(AudioTape::Create(heap.Allocator(), heap.Allocator(), 0, &tape));
  // The empty first step neither reports nor finishes, so the loop just steps the recorder again.
  // In playback the recorder takes the source's place, and the application is neither started nor
  // stopped.
  rig->recorder->script = {StageStep{}, Ev(kEvSpeechStart, 10), Finished()};
  ASSERT_FALSE(rig->obj->ReProcess(tape));
  CallTrace want = {"recorder:SetAudioTape", "recorder:StartPlayBack", "recorder:Advance", "recorder:Advance",
                    "app:event 1@10",        "recorder:Advance",       "reader:Break",     "app:event 32768@10",
                    "recorder:ReleaseAudioTape"};
  EXPECT_EQ(LoopCalls(rig->trace), want);
  EXPECT_EQ(app.starts, 0u);
  EXPECT_EQ(tape->GetRefCount(), 1u);
  tape->DecRefCount();
}

TEST_F(StrecLoopTest, UserWordResultGetsTheUtterancesAudio) {
  // Must be set before Ready, because the object counts user-word contexts as they are added.
  ctx.dpId = kStrecUserWordDpId;
  Ready();
  EXPECT_EQ(rig->obj->UserWordContexts(), 1u);
  struct AudioResult : FakeResult {
    using FakeResult::FakeResult;
    std::vector<uint8_t> audio;
    uint32_t rate = 0;
    // Keeps a copy, so the bytes can be compared after Process has returned.
    Error SetAudioBuffer(const uint8_t* a, uint32_t n, uint32_t r) override {
      audio.assign(a, a + n);
      rate = r;
      return kOk;
    }
  };
  AudioResult* result = nullptr;
  ASSERT_FALSE(OOC_NewObject(heap.Allocator(), &result, &heap.Allocator(), FakeResult::kUserWord, "u", nullptr));
  rig->rec1->results = {result};
  rig->rec1->state = VX_RECSTATE_RESULTS_QUEUED;
  for (int i = 0; i < 320; ++i) {
    // blockA counts up and wraps at 256, so its last byte is 63; blockB counts down from 255.
    // Swapped, missing or cut blocks would therefore show in the comparison.
    blockA[i] = static_cast<uint8_t>(i);
    blockB[i] = static_cast<uint8_t>(255 - i);
  }
  // The second block is shorter on purpose: the result must get 320 + 100 = 420 bytes, joined in
  // the order they were fetched.
  app.blocks = {{blockA, 320}, {blockB, 100}};
  rig->source->script = {Supply(), Ev(kEvResult, 30, 1)};
  rig->reader->script = {Finished()};
  app.onEvent = [&](uint32_t kind) {
    IResult* r = nullptr;
    if (kind & kEvResult) {
      EXPECT_FALSE(rig->obj->CreateResult(&r));
    }
  };
  ASSERT_FALSE(Process());
  std::vector<uint8_t> want(blockA, blockA + 320);
  want.insert(want.end(), blockB, blockB + 100);
  EXPECT_EQ(result->audio, want);
  EXPECT_EQ(result->rate, 16000u);
  result->DecRefCount();
}

// A pre-processor that halves every block and traces what it is asked.
class HalvingPreProcessor : public IAudioPreProcessor {
 public:
  explicit HalvingPreProcessor(OOCAllocator* alloc, CallTrace* trace) : out(alloc), trace(trace) {}
  AudioType out;
  CallTrace* trace;
  std::map<uint32_t, uint32_t> params{{77, 5}};
  bool released = false;
  // Returns the caller's own pointer with half the size, so no buffer is needed: 320 bytes at
  // blockA become 160 bytes at blockA.
  Error TransformBlock(const void* in, uint32_t inSize, const void** o, uint32_t* outSize) override {
    trace->push_back("pre:transform " + std::to_string(inSize));
    *o = in;
    *outSize = inSize / 2;
    return kOk;
  }
  Error Release() override {
    released = true;
    return kOk;
  }
  Error SetParam(uint32_t id, uint32_t value) override {
    params[id] = value;
    return kOk;
  }
  // at() throws for an unknown id, so HasParam has to be asked first. SetParam, in contrast, adds
  // an id it does not know.
  Error GetParam(uint32_t id, uint32_t* value) override {
    *value = params.at(id);
    return kOk;
  }
  bool HasParam(uint32_t id) override { return params.count(id) != 0; }
  Error SetInputAudioType(IAudioType*) override {
    trace->push_back("pre:input type");
    return kOk;
  }
  IAudioType* BorrowOutputAudioType() override { return &out; }
};

TEST_F(StrecLoopTest, PreProcessorTransformsEveryBlockAndJoinsTheParameters) {
  // Writes to the first rig's trace, not to that of the second object, which is why "pre:input
  // type" is looked for there. Declared before other, it outlives the object that uses it.
  HalvingPreProcessor pre(&heap.Allocator(), &rig->trace);
  ASSERT_FALSE(pre.out.SetTypeSamples(16000, 10));
  // A second object over its own fakes, with the pre-processor.
  StrecRig other(heap.Allocator());
  ASSERT_FALSE(other.Make(events, &pre));
  other.trace.clear();
  AudioType t(&heap.Allocator());
  ASSERT_FALSE(t.SetTypeSamples(16000, 10));
  ASSERT_FALSE(other.obj->SetAudioType(&t));
  EXPECT_EQ(rig->trace.back(), "pre:input type");
  ASSERT_FALSE(other.obj->AddContext(&ctx));
  void* itf = nullptr;
  ASSERT_FALSE(other.obj->QueryInterface(VX_IID_IAUDIOPREPROCESSOR, &itf));
  EXPECT_EQ(itf, static_cast<IAudioPreProcessor*>(&pre));
  EXPECT_TRUE(other.obj->HasParam(77));
  uint32_t v = 0;
  ASSERT_FALSE(other.obj->GetParam(77, &v));
  EXPECT_EQ(v, 5u);
  ASSERT_FALSE(other.obj->SetParam(77, 6));
  EXPECT_EQ(pre.params[77], 6u);
  EXPECT_TRUE(other.obj->IsParamValueValid(77, 1));

  // The application now serves the second object, so its calls go to that object's trace.
  app.trace = &other.trace;
  app.blocks = {{blockA, 320}};
  other.source->script = {Finished()};
  other.reader->script = {Finished()};
  ASSERT_FALSE(other.obj->Process(&FakeApp::kAudioIn, &app, nullptr));
  // The source gets the transformed block; the application gets its own back.
  EXPECT_EQ(other.source->supplied, (std::vector<std::pair<const void*, uint32_t>>{{blockA, 160}}));
  EXPECT_EQ(app.returned, (std::vector<const void*>{blockA}));
  // The fixture's TearDown looks only at the first object's contexts, so ctx has to leave this one
  // here, before Destroy. Destroying the object is also what releases the pre-processor.
  ASSERT_FALSE(other.obj->RemoveContext(&ctx));
  ASSERT_FALSE(other.Destroy());
  EXPECT_TRUE(pre.released);
}

}  // namespace

}  // namespace orvex
