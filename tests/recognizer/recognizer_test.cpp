/*
 * Drives one recognizer through connecting, adding contexts, decoding frames and handing out
 * results, using fakes for the contexts, model, decoder factory and distance calculator. The
 * fixture builds the recognizer and a feature type; Ready brings it to a running utterance, then
 * Frame and Acquire make one Acquisit call each and return what it reported. The fakes write to a
 * shared call trace, which tests clear just before the steps whose calls they compare or count.
 * TearDown unwinds whatever state a test stopped in and compares the live heap blocks with the
 * count taken before the recognizer was made. The two sweep tests do without the fixture and
 * repeat construction and use while allocations fail.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "context/tree/ictx_tree.h"
#include "platform/logger.h"
#include "support/capture_log.h"
#include "support/recognizer_doubles.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

constexpr uint32_t kFeatureBytes = 383;
// The closing byte follows the features, so in a frame of 384 bytes it sits at index 383, which is
// kFeatureBytes itself.
constexpr uint32_t kFrameBytes = kFeatureBytes + 1;

// The outcome of one Acquisit call: the event bits, the finish reason and pending value it wrote,
// and the state read straight after it.
struct Acq {
  uint32_t kind;
  uint32_t finish;
  uint32_t pending;
  uint32_t state;
};

class RecognizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    acmod.profile.trace = &trace;
    // Taken before the logger and recognizer exist, so both must be gone again at the end. What
    // the model allocated in its constructor is already counted here and stays alive until the
    // fixture is destroyed.
    baseline = heap.LiveBlocks();
    sink.output = log.Output();
    sink.allEnabled = true;
    // An Error converts to true when it carries a failure, so ASSERT_FALSE and EXPECT_FALSE around
    // a call demand success, and EXPECT_TRUE demands a refusal.
    ASSERT_FALSE(EventLogger::Create(A(), "Rec", &sink, &logger));
    ASSERT_FALSE(TestRecognizer::Create(A(), &factory, &dist, &trace, &rec));
    rec->SetRecognizerLogger(logger);
    // The default front-end configuration's features: 383 LDA bytes and the closing byte.
    AudioTypeState st{};
    st.sampleFreq = 16000;
    st.frameShift = 192;
    st.components[0] = AudioFrameComponent{kKindLdaFeaturesV2, 1, kFeatureBytes, 0};
    st.components[1] = AudioFrameComponent{kKindClosingTrailSil, 1, 1, 0};
    st.signature = kSigNative;
    st.nbrChannels = 1;
    ASSERT_FALSE(AudioType::Create(A(), A(), &featureType));
    ASSERT_FALSE(featureType->SetTypeFromState(&st));
  }
  // The order follows the recognizer's own rules: stop the utterance, remove the contexts,
  // disconnect, then delete, because deletion is refused while a context is held. Each step is
  // guarded, since Break when idle, removing an absent context and disconnecting when unconnected
  // all fail.
  void TearDown() override {
    if (rec->GetState() == VX_RECSTATE_RECOGNIZING || rec->GetState() == VX_RECSTATE_RESULTS_QUEUED ||
        rec->GetState() == VX_RECSTATE_ALL_DELIVERED) {
      EXPECT_FALSE(rec->Break());
    }
    for (FakeContext& c : contexts) {
      if (c.loadedOn != nullptr) {
        EXPECT_FALSE(rec->RemoveContext(&c));
      }
    }
    if (rec->GetState() == VX_RECSTATE_CONNECTED_NOCTX) {
      EXPECT_FALSE(rec->NotifyDisconnect());
    }
    EXPECT_FALSE(OOC_PlacementDeleteObject(A(), rec));
    featureType->DecRefCount();
    logger->DecRefCount();
    // Checked only after the recognizer is gone, so a reference still held here was leaked by it
    // or by one of its decoders.
    for (FakeContext& c : contexts) {
      EXPECT_EQ(c.refs, 0);
    }
    EXPECT_EQ(heap.LiveBlocks(), baseline);  // the model's configuration, freed with the model
  }
  OOCAllocator& A() { return heap.Allocator(); }
  // The deque keeps references to earlier elements valid when another is appended, so a test may
  // hold several contexts while creating more. A null model selects the fixture's own. tsFx is the
  // trailing silence in milliseconds that ends the context: with 500, ten units of 50 ms are
  // enough, while a context left at 0 is not ended by silence in these tests.
  FakeContext& Ctx(const char* name, uint32_t tsFx = 0, uint32_t dpId = VX_DPID_FST, IAcMod* model = nullptr) {
    FakeContext& c = contexts.emplace_back(dpId, name);
    c.acmod = model != nullptr ? model : &acmod;
    c.config.params[VX_CTXPARAM_TS_FX] = tsFx;
    return c;
  }
  // Connected, contexts added, features set, started.
  void Ready(std::initializer_list<FakeContext*> ctxs) {
    ASSERT_FALSE(rec->NotifyConnect());
    for (FakeContext* c : ctxs) {
      ASSERT_FALSE(rec->AddContext(c));
    }
    ASSERT_FALSE(rec->SetAudioType(featureType));
    ASSERT_FALSE(rec->Start());
  }
  // A frame whose closing byte carries the trailing silence in 50 ms units.
  Acq Frame(uint32_t silenceUnits, bool speechFlag = false) {
    uint8_t frame[kFrameBytes] = {};
    // Bit 7 is the speech flag and the low seven bits hold the silence, so silenceUnits must stay
    // below 128 or it would spill into the flag. Frame(10) writes 10, which is 500 ms; Frame(0,
    // true) writes 0x80.
    frame[kFeatureBytes] = static_cast<uint8_t>((speechFlag ? 0x80 : 0) | silenceUnits);
    return Acquire(frame);
  }
  // A null frame goes in with length 0. Such a call lets the recognizer move on, for example
  // dropping a result already offered or stepping a pass, without counting a frame.
  Acq Acquire(const uint8_t* frame) {
    Acq a{};
    ChainEventRecord ev{};
    EXPECT_FALSE(rec->Acquisit(frame, frame != nullptr ? kFrameBytes : 0, &a.finish, &ev, &a.pending));
    a.kind = ev.kind;
    a.state = rec->GetState();
    if (ev.kind != 0) {
      // The recognizer has several base classes, so its pointer is converted to the reporter's
      // type before the addresses are compared.
      EXPECT_EQ(ev.reporter, static_cast<OrvexObject*>(rec));
    }
    return a;
  }
  // Creates the result at the head of the queue without removing it; the next Acquisit call does
  // that. The name is copied before the reference is dropped, because the result may be destroyed
  // with it.
  std::string TakeResult() {
    IResult* r = nullptr;
    EXPECT_FALSE(rec->CreateResult(&r));
    if (r == nullptr) return "";
    std::string name = static_cast<FakeResult*>(r)->name;
    r->DecRefCount();
    return name;
  }

  // Members are destroyed in reverse order, so the heap has to be declared before the factory and
  // model, which are given its allocator.
  TestHeap heap;
  CaptureLog log;
  LogSink sink;
  EventLogger* logger = nullptr;
  CallTrace trace;
  FakeDynProgFactory factory{&heap.Allocator(), &trace};
  FakeDistCalc dist{&trace};
  FakeAcMod acmod{heap.Allocator()};
  TestRecognizer* rec = nullptr;
  AudioType* featureType = nullptr;
  std::deque<FakeContext> contexts;
  size_t baseline = 0;
};

TEST_F(RecognizerTest, StateTransitions) {
  FakeContext& a = Ctx("a");
  FakeContext& b = Ctx("b");
  struct Step {
    const char* op;
    std::function<Error()> call;
    uint32_t state;  // after the step
    bool fails;
  };
  IResult* result = nullptr;
  // The rows run in order, each starting from the state the one before it left, so moving or
  // inserting a row changes what the later ones test. A row that fails must leave the state as it
  // was.
  const Step steps[] = {
      {"new", [] { return kOk; }, VX_RECSTATE_NOCTX_UNCONNECTED, false},
      {"disconnect unconnected", [&] { return rec->NotifyDisconnect(); }, VX_RECSTATE_NOCTX_UNCONNECTED, true},
      {"connect", [&] { return rec->NotifyConnect(); }, VX_RECSTATE_CONNECTED_NOCTX, false},
      {"add", [&] { return rec->AddContext(&a); }, VX_RECSTATE_IDLE, false},
      {"remove last", [&] { return rec->RemoveContext(&a); }, VX_RECSTATE_CONNECTED_NOCTX, false},
      {"disconnect", [&] { return rec->NotifyDisconnect(); }, VX_RECSTATE_NOCTX_UNCONNECTED, false},
      {"add unconnected", [&] { return rec->AddContext(&a); }, VX_RECSTATE_CTX_UNCONNECTED, false},
      {"add second", [&] { return rec->AddContext(&b); }, VX_RECSTATE_CTX_UNCONNECTED, false},
      {"remove one of two", [&] { return rec->RemoveContext(&b); }, VX_RECSTATE_CTX_UNCONNECTED, false},
      {"remove absent", [&] { return rec->RemoveContext(&b); }, VX_RECSTATE_CTX_UNCONNECTED, true},
      {"start unconnected", [&] { return rec->Start(); }, VX_RECSTATE_CTX_UNCONNECTED, true},
      {"connect", [&] { return rec->NotifyConnect(); }, VX_RECSTATE_IDLE, false},
      {"start without features", [&] { return rec->Start(); }, VX_RECSTATE_IDLE, true},
      {"features", [&] { return rec->SetAudioType(featureType); }, VX_RECSTATE_IDLE, false},
      {"result while idle", [&] { return rec->CreateResult(&result); }, VX_RECSTATE_IDLE, true},
      {"start", [&] { return rec->Start(); }, VX_RECSTATE_RECOGNIZING, false},
      {"add while recognizing", [&] { return rec->AddContext(&b); }, VX_RECSTATE_RECOGNIZING, true},
      {"features while recognizing", [&] { return rec->SetAudioType(featureType); }, VX_RECSTATE_RECOGNIZING, true},
      {"first frame index", [&] { return rec->SetIndexFirstFrame(7); }, VX_RECSTATE_RECOGNIZING, false},
      {"break", [&] { return rec->Break(); }, VX_RECSTATE_IDLE, false},
      {"break idle", [&] { return rec->Break(); }, VX_RECSTATE_IDLE, true},
      {"disconnect with context", [&] { return rec->NotifyDisconnect(); }, VX_RECSTATE_CTX_UNCONNECTED, false},
  };
  for (const Step& s : steps) {
    Error e = s.call();
    EXPECT_EQ(static_cast<bool>(e), s.fails) << s.op;
    EXPECT_EQ(rec->GetState(), s.state) << s.op;
  }
  // The index set while recognizing outlives both the break and the disconnect.
  EXPECT_EQ(rec->time.leadingSilence, 7u);
  Error e = rec->RemoveContext(&b);
  EXPECT_EQ(e.Kind(), static_cast<uint32_t>(VX_ERRKIND_ARG));
  // A recognizer that still holds a context refuses destruction.
  EXPECT_EQ(OOC_PlacementDeleteObject(A(), rec).Kind(), static_cast<uint32_t>(VX_ERRKIND_STATE));
  // The refused deletion left the recognizer whole, still holding its context; TearDown removes
  // that context and then deletes for real.
  EXPECT_EQ(rec->GetNbrCtx(), 1u);
}

TEST_F(RecognizerTest, AddRulesRefuseWithTheirLogTextAndLeaveTheRecognizerAsItWas) {
  FakeAcMod other(A());
  struct Case {
    const char* text;
    std::function<FakeContext*()> setup;  // adds what is needed and gives the context to refuse
  } cases[] = {
      {"Context is already added to this recognizer.",
       [&] {
         FakeContext* c = &Ctx("same");
         EXPECT_FALSE(rec->AddContext(c));
         return c;
       }},
      {"Only Fst contexts are allowed to be added on multiple recognizers.",
       [&] {
         FakeContext* c = &Ctx("tree", 0, VX_DPID_TREE);
         c->loads = 1;  // loaded on another recognizer
         return c;
       }},
      {"Only Usw context is allowed on the one recognizer.",
       [&] {
         EXPECT_FALSE(rec->AddContext(&Ctx("usw1", 0, VX_DPID_USERWORD)));
         return &Ctx("usw2", 0, VX_DPID_USERWORD);
       }},
      {"All contexts added to the same recognizer should have same AcMod.",
       [&] {
         EXPECT_FALSE(rec->AddContext(&Ctx("first")));
         return &Ctx("other model", 0, VX_DPID_FST, &other);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FakeContext* ctx = c.setup();
    uint32_t before = rec->GetNbrCtx();
    // Starts at a value that is neither yes nor no, so reading 0 afterwards proves the call wrote
    // its verdict.
    uint32_t canAdd = 7;
    log.Clear();
    // The call itself succeeds and puts the refusal in canAdd and the log, whereas AddContext
    // turns the same refusal into an argument error.
    ASSERT_FALSE(rec->CanAddContext(ctx, &canAdd));
    EXPECT_EQ(canAdd, 0u);
    EXPECT_TRUE(log.Contains(c.text));
    // Compared with the counts from just before the attempt and not with zero, because in the
    // first case the context is already held and in the second it is already loaded.
    int refs = ctx->refs;
    uint32_t loads = ctx->loads;
    Error e = rec->AddContext(ctx);
    EXPECT_EQ(e.Kind(), static_cast<uint32_t>(VX_ERRKIND_ARG));
    EXPECT_EQ(rec->GetNbrCtx(), before);
    EXPECT_EQ(ctx->refs, refs);
    EXPECT_EQ(ctx->loads, loads);
    // Empties the recognizer so that the next case's rule is the only one that can refuse.
    for (FakeContext& added : contexts)
      if (added.loadedOn != nullptr) {
        EXPECT_FALSE(rec->RemoveContext(&added));
      }
    // The context under refusal is the last one each case creates, so this clears the load that
    // the tree case set by hand.
    contexts.back().loads = 0;
  }
  // A second FST context of the same model is welcome, also one loaded elsewhere.
  FakeContext& shared = Ctx("shared");
  shared.loads = 1;
  EXPECT_FALSE(rec->AddContext(&Ctx("fst")));
  EXPECT_FALSE(rec->AddContext(&shared));
  EXPECT_EQ(rec->GetNbrCtx(), 2u);
  shared.loads = 2;
}

TEST_F(RecognizerTest, AFailedAddLeavesNoTaskReferenceOrResource) {
  FakeContext& a = Ctx("a");
  ASSERT_FALSE(rec->AddContext(&a));
  ASSERT_FALSE(rec->RemoveContext(&a));
  uint64_t live = heap.LiveBlocks();  // the communication queue stays once made
  // Makes the context itself refuse when told it is loaded, so AddContext has to undo what it did
  // before that point: the count, the reference and the heap blocks must all return to their
  // earlier values.
  a.notifyLoadedError = err_GenerateErrorArg("hCtx : Cannot load context on 2 recognizers");
  EXPECT_TRUE(rec->AddContext(&a));
  EXPECT_EQ(rec->GetNbrCtx(), 0u);
  EXPECT_EQ(rec->GetState(), VX_RECSTATE_NOCTX_UNCONNECTED);
  EXPECT_EQ(a.refs, 0);
  EXPECT_EQ(heap.LiveBlocks(), live);
  // The same context is accepted once the cause is removed, which shows the failed attempt left no
  // trace that would block a retry.
  a.notifyLoadedError = kOk;
  EXPECT_FALSE(rec->AddContext(&a));
  EXPECT_EQ(rec->GetState(), VX_RECSTATE_CTX_UNCONNECTED);
}

TEST_F(RecognizerTest, ScorerParametersAreForwarded) {
  EXPECT_TRUE(rec->SetParam(kRecParamGarbage, 101));
  // Uses count because indexing a map would create the entry. The refused 101 must never have
  // reached the calculator.
  EXPECT_EQ(dist.params.count(kDistParamAnySpeechPenalty), 0u);
  EXPECT_FALSE(rec->SetParam(kRecParamGarbage, 80));
  EXPECT_FALSE(rec->SetParam(kRecParamFirstPassDistApprox, 15000));
  // 15000 is the largest value accepted. The refused 15001 must not replace it, which the check of
  // the forwarded value below confirms.
  EXPECT_TRUE(rec->SetParam(kRecParamFirstPassDistApprox, 15001));
  EXPECT_FALSE(rec->SetParam(kRecParamResultStrategy, 2));
  EXPECT_EQ(dist.params[kDistParamAnySpeechPenalty], 80u);
  EXPECT_EQ(dist.params[kDistParamFirstPassDistApprox], 15000u);
  // The result strategy is kept with the passes and not forwarded to the calculator.
  EXPECT_EQ(rec->Passes().resultStrategy, 2u);
  EXPECT_TRUE(rec->SetParam(kRecParamSpeakerAdaptation, 4));
  EXPECT_FALSE(rec->ResetParamToFactorySetting(kRecParamGarbage));
  EXPECT_EQ(dist.params[kDistParamAnySpeechPenalty], 50u);
  // Moves the value away from its default again, so that the reset of all parameters has something
  // to undo. The other two still hold 15000 and 2 from above.
  EXPECT_FALSE(rec->SetParam(kRecParamGarbage, 10));
  EXPECT_FALSE(rec->ResetAllParamsToFactorySetting());
  EXPECT_EQ(dist.params[kDistParamAnySpeechPenalty], 50u);
  EXPECT_EQ(dist.params[kDistParamFirstPassDistApprox], 7000u);
  EXPECT_EQ(rec->Passes().resultStrategy, 0u);
}

// One context, strategy 0: the result arrives with bit 0x8, lives at the
// head of the queue for one call and goes; the utterance is then over.
TEST_F(RecognizerTest, AResultLivesOneCallAtTheHeadOfTheQueue) {
  FakeContext& a = Ctx("a", 500);
  Ready({&a});
  // This frame counts as speech; without it the silence in the next one would not be sent on and
  // no result would come.
  EXPECT_EQ(Frame(0).state, VX_RECSTATE_RECOGNIZING);
  Acq got = Frame(10);  // 500 ms of trailing silence
  EXPECT_EQ(got.kind & (kCtlEvResult | kCtlEvMeasuredSilence | kCtlEvPassEnded | kRecEvAllPassesEnded),
            kCtlEvResult | kCtlEvMeasuredSilence | kCtlEvPassEnded | kRecEvAllPassesEnded);
  EXPECT_EQ(got.state, VX_RECSTATE_RESULTS_QUEUED);
  EXPECT_EQ(got.pending, 1u);
  // The finish reason stays 0 while a result is waiting. It is given by the later call that
  // empties the queue and makes the recognizer idle.
  EXPECT_EQ(got.finish, 0u);
  trace.clear();
  EXPECT_EQ(TakeResult(), "result(dp(a))");
  EXPECT_EQ(trace, (CallTrace{"result(dp(a)):extra 42"}));
  got = Acquire(nullptr);
  EXPECT_EQ(got.state, VX_RECSTATE_IDLE);
  EXPECT_EQ(got.finish, static_cast<uint32_t>(kRecFinishStop));
  EXPECT_EQ(got.kind & kRecEvAllPassesEnded, 0u) << "reported once per utterance";
  EXPECT_EQ(rec->ResultsQueued(), 0u);
  IResult* r = nullptr;
  EXPECT_EQ(rec->CreateResult(&r).Kind(), static_cast<uint32_t>(VX_ERRKIND_STATE));
}

TEST_F(RecognizerTest, NoMoreResultsDropsTheQueueAndAbortsThePasses) {
  FakeContext& a = Ctx("a", 100);
  FakeContext& b = Ctx("b", 100);
  FakeContext& c = Ctx("c", 0);
  Ready({&a, &b, &c});
  Frame(0);
  // Two units are 100 ms, enough for the first two contexts, while the third has no silence limit
  // and keeps decoding.
  Acq got = Frame(2);
  EXPECT_EQ(got.state, VX_RECSTATE_RESULTS_QUEUED);
  EXPECT_EQ(rec->ResultsQueued(), 2u);
  ASSERT_FALSE(rec->NoMoreResults());
  got = Frame(2);
  EXPECT_EQ(rec->ResultsQueued(), 0u);
  // The aborted third pass still counts as received, making 3, but its result is neither queued
  // nor reported as a result event.
  EXPECT_EQ(rec->Passes().resultsReceived, 3u);
  // The aborted passes are still active until their next step.
  EXPECT_EQ(got.state, VX_RECSTATE_ALL_DELIVERED);
  EXPECT_EQ(got.pending, 1u);
  EXPECT_EQ(got.kind & kCtlEvResult, 0u);
  Frame(2);
  EXPECT_EQ(c.refs, 1) << "only the decoder's reference";
}

TEST_F(RecognizerTest, AutoRestartStartsTheNextUtteranceInTheSameCall) {
  FakeContext& a = Ctx("a", 100);
  ASSERT_FALSE(rec->SetParam(kRecParamAutoRestart, 1));
  Ready({&a});
  Frame(0);
  Acq got = Frame(2);
  EXPECT_EQ(got.kind & (kCtlEvResult | kCtlEvResultWhileAutoRestart), kCtlEvResult | kCtlEvResultWhileAutoRestart);
  // With automatic restart the end of all passes is not reported; the separate restart event in
  // the next call marks the boundary instead.
  EXPECT_EQ(got.kind & kRecEvAllPassesEnded, 0u);
  EXPECT_EQ(TakeResult(), "result(dp(a))");
  got = Acquire(nullptr);
  EXPECT_EQ(got.kind & kRecEvAutoRestarted, kRecEvAutoRestarted);
  EXPECT_EQ(got.state, VX_RECSTATE_RECOGNIZING);
  EXPECT_EQ(got.finish, 0u);
  // The two frames of the finished utterance move into the offset, so frame 0 of the new one
  // corresponds to frame 2 of the audio, and the frame count begins again at 0.
  EXPECT_EQ(rec->time.leadingSilence, 2u);
  EXPECT_EQ(rec->Passes().frameCount, 0u);
}

TEST_F(RecognizerTest, TrailingSilenceIsSentOnlyAfterSpeech) {
  FakeContext& a = Ctx("a", 500);
  Ready({&a});
  // The silence alone would reach the 500 ms limit. The same frame ends the utterance further
  // down, once Frame(0) has supplied the speech.
  EXPECT_EQ(Frame(10).state, VX_RECSTATE_RECOGNIZING) << "no speech yet: nothing is sent";
  EXPECT_EQ(Acquire(nullptr).state, VX_RECSTATE_RECOGNIZING);
  EXPECT_EQ(rec->Passes().frameCount, 1u) << "a call without a frame counts nothing";
  EXPECT_EQ(Frame(0).state, VX_RECSTATE_RECOGNIZING);
  EXPECT_EQ(Frame(10).state, VX_RECSTATE_RESULTS_QUEUED);
}

TEST_F(RecognizerTest, SyncEvents) {
  // Codes 1, 4 and 5 end the utterance, each with its own finish reason; 6, 7 and 17 are refused;
  // the others are accepted and leave it running.
  struct Case {
    uint32_t code;
    bool fails;
    uint32_t finishReason;  // after the next frames, when the utterance ended
  } cases[] = {
      {0, false, 0},  {1, false, kRecFinishStop},      {2, false, 0},  {3, false, 0},
      {4, false, kRecFinishEndOfData}, {5, false, kRecFinishTimeOut}, {6, true, 0},  {7, true, 0},
      {8, false, 0},  {9, false, 0},  {10, false, 0}, {11, false, 0}, {12, false, 0},
      {13, false, 0}, {14, false, 0}, {15, false, 0}, {16, false, 0}, {17, true, 0},
  };
  // With no silence limit on the context, only a sync event can end the utterance here.
  FakeContext& a = Ctx("a", 0);
  Ready({&a});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Frame(0, true);
    Frame(0, true);
    EXPECT_EQ(static_cast<bool>(rec->SyncEvent(c.code)), c.fails);
    if (c.code == 3) {
      EXPECT_EQ(rec->Passes().frameCount, 0u) << "the utterance starts over";
    }
    // The end asked for by a sync event shows at the next frame: the result is queued then, and
    // the finish reason follows once that result has been dropped.
    Acq got = Frame(0, true);
    if (c.finishReason != 0) {
      ASSERT_EQ(got.state, VX_RECSTATE_RESULTS_QUEUED);
      trace.clear();
      EXPECT_EQ(TakeResult(), "result(dp(a))");
      // After a time-out the result is marked as such; the other two endings produce the ordinary
      // call.
      EXPECT_EQ(trace, (CallTrace{c.finishReason == kRecFinishTimeOut ? "result(dp(a)):timeout 1"
                                                                      : "result(dp(a)):extra 42"}));
      got = Acquire(nullptr);
      EXPECT_EQ(got.state, VX_RECSTATE_IDLE);
      EXPECT_EQ(got.finish, c.finishReason);
      // The remaining codes need a running utterance, so it is started again after each code that
      // ended it.
      ASSERT_FALSE(rec->Start());
    } else {
      EXPECT_EQ(got.state, VX_RECSTATE_RECOGNIZING);
    }
  }
  // Sync event 8 without 0 restarts the utterance before it is ended.
  ASSERT_FALSE(rec->Break());
  ASSERT_FALSE(rec->Start());
  ASSERT_FALSE(rec->SyncEvent(8));
  Frame(0);
  Frame(0);
  // Cleared because earlier restarts may have added to it; the 2 expected below is then exactly
  // the two frames just sent.
  rec->time.leadingSilence = 0;
  ASSERT_FALSE(rec->SyncEvent(1));
  EXPECT_EQ(rec->time.leadingSilence, 2u);
  EXPECT_EQ(rec->Passes().frameCount, 0u);
}

TEST_F(RecognizerTest, DecodersSeeTheClosingByteAsAFlag) {
  ASSERT_FALSE(rec->SetAudioType(featureType));
  AudioTypeState st{};
  rec->DecoderAudioType().GetState(&st);
  EXPECT_EQ(st.components[0].kind, kKindLdaFeaturesV2);
  // The type was set with a trailing-silence component, and the recognizer rewrites it for the
  // decoders, which receive the flag only.
  EXPECT_EQ(st.components[1].kind, kKindClosingFlag);
  // Stored frames keep only bit 7 of the closing byte: that is the flag
  // the passes hand on.
  FakeContext& a = Ctx("a");
  Ready({&a});
  trace.clear();
  Frame(0, true);
  // All seven silence bits are set and the flag is clear, so the stored value has to be 0; silence
  // leaking through would show as a flag.
  Frame(0x7F, false);
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "dist:first 0 flag 1"), 2) << "extra-event and first pass";
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "dist:first 1 flag 0"), 2);
}

// The model's feature count decides how much of each frame is stored: a
// model whose count does not fit in the feature frames is refused at Start.
TEST_F(RecognizerTest, StartRefusesAModelWhoseFeaturesExceedTheFrames) {
  FakeAcMod wide(A());
  // 384 is one more than the 383 features of the configured type, the smallest count that cannot
  // fit.
  wide.lang.silenceMeanLength = kFrameBytes;
  FakeContext& a = Ctx("a", 0, VX_DPID_FST, &wide);
  ASSERT_FALSE(rec->NotifyConnect());
  ASSERT_FALSE(rec->AddContext(&a));
  ASSERT_FALSE(rec->SetAudioType(featureType));
  EXPECT_EQ(rec->Start().Kind(), static_cast<uint32_t>(VX_ERRKIND_INCONSISTENT));
  EXPECT_EQ(rec->GetState(), VX_RECSTATE_IDLE);
  // Removed here and not left to TearDown, because the model is local to the test and is destroyed
  // before TearDown runs.
  EXPECT_FALSE(rec->RemoveContext(&a));
}

TEST_F(RecognizerTest, AdaptationResultRules) {
  FakeResult* old = nullptr;
  ASSERT_FALSE(OOC_NewObject(A(), &old, &A(), FakeResult::kNBest, "old", &trace));
  // Index 5 passes because a foreign result is ignored, so its index is not held against it. The
  // recognizer's own result below is checked, and there index 1 is already an error.
  EXPECT_FALSE(rec->SetAdaptationResult(old, 5)) << "a result of another utterance is ignored";
  EXPECT_FALSE(rec->SetAdaptationResult(nullptr, 0));
  old->DecRefCount();
  FakeContext& a = Ctx("a", 100);
  Ready({&a});
  Frame(0);
  ASSERT_EQ(Frame(2).state, VX_RECSTATE_RESULTS_QUEUED);
  IResult* r = nullptr;
  ASSERT_FALSE(rec->CreateResult(&r));
  INBestResult* nbest = static_cast<FakeResult*>(r);
  EXPECT_EQ(rec->SetAdaptationResult(nbest, 1).Kind(), static_cast<uint32_t>(VX_ERRKIND_ARG));
  EXPECT_FALSE(rec->SetAdaptationResult(nbest, 0)) << "index 0 of a result without hypotheses";
  r->DecRefCount();
}

// The audio chain reaches the recognizer through its consumer and state
// interfaces; the consumer interface drives the same recognizer.
TEST_F(RecognizerTest, AnswersTheChainInterfaces) {
  void* consumer = nullptr;
  void* state = nullptr;
  ASSERT_FALSE(rec->QueryInterface(VX_IID_ICONSUMER, &consumer));
  ASSERT_FALSE(rec->QueryInterface(VX_IID_ISTATE, &state));
  // Each interface is its own base of the recognizer and may lie at a different address, so the
  // expected value is cast to that base before it becomes a void pointer.
  EXPECT_EQ(consumer, static_cast<void*>(static_cast<IConsumer*>(rec)));
  EXPECT_EQ(state, static_cast<void*>(static_cast<IState*>(rec)));
  ASSERT_FALSE(static_cast<IConsumer*>(consumer)->NotifyConnect());
  EXPECT_EQ(static_cast<IState*>(state)->GetState(), VX_RECSTATE_CONNECTED_NOCTX);
  void* other = nullptr;
  EXPECT_TRUE(rec->QueryInterface(VX_IID_IPRODUCER, &other));
}

TEST_F(RecognizerTest, FrontEndConfigurationMergesTheModels) {
  FakeContext& a = Ctx("a");
  FakeContext& b = Ctx("b");
  ASSERT_FALSE(rec->AddContext(&a));
  ASSERT_FALSE(rec->AddContext(&b));
  FxConfig* config = nullptr;
  ASSERT_FALSE(rec->CreateFxConfig(&config));
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->BorrowFxInfo()->sampleFreq, 16000u);
  // The caller owns the reference it was given; keeping it would make TearDown's block count fail.
  config->DecRefCount();
}

// Once the first frames have filled the message pools, a frame through
// Acquisit (store, broadcast, step, timer) takes nothing from the heap.
TEST_F(RecognizerTest, SteadyStateFramesAllocateNothing) {
  FakeContext& a = Ctx("a");
  FakeContext& b = Ctx("b");
  Ready({&a, &b});
  Frame(0);
  Frame(3);
  // The total counts allocations even when they are freed again, which a count of live blocks
  // would miss.
  uint64_t before = heap.TotalAllocations();
  // The silence reaches 3 units at most, 150 ms, and neither context has a silence limit, so every
  // frame must keep the recognizer running.
  for (uint32_t f = 0; f < 90; ++f) EXPECT_EQ(Frame(f % 4).state, VX_RECSTATE_RECOGNIZING);
  EXPECT_EQ(heap.TotalAllocations(), before);
}

// After an utterance whose result offers an adaptation candidate, modes 0
// and 2 align it in an adaptation pass (updating or only testing the
// speaker profile) before the utterance is over; modes 1 and 3 run none.
TEST_F(RecognizerTest, AdaptationPassFollowsTheUtteranceByMode) {
  struct Case {
    uint32_t mode;
    const char* update;  // the profile call, or null when no pass runs
  } cases[] = {{0, "profile:update 1"}, {1, nullptr}, {2, "profile:update 0"}, {3, nullptr}};
  // This context is never added to the recognizer. The factory supplies it for the adaptation
  // pass, so its reference count must be back at 0 after each one.
  FakeContext& adapt = Ctx("adapt", 0, VX_DPID_WORDPAIR);
  adapt.config.params[VX_CTXPARAM_RESULT_TYPE] = VX_IID_ITAGRESULT;
  factory.adaptationContext = &adapt;
  // The end frame is exclusive: 2 means that frames 0 and 1 are aligned, as the distance and
  // profile checks below show.
  factory.adaptableEndFrame = 2;
  FakeContext& a = Ctx("a", 100);
  Ready({&a});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    if (rec->GetState() != VX_RECSTATE_IDLE) {
      ASSERT_FALSE(rec->Break());
    }
    ASSERT_FALSE(rec->SetParam(kRecParamSpeakerAdaptation, c.mode));
    ASSERT_FALSE(rec->Start());
    // Cleared for every mode, so the counts below belong to this utterance alone.
    trace.clear();
    Frame(0);
    ASSERT_EQ(Frame(2).state, VX_RECSTATE_RESULTS_QUEUED);
    EXPECT_EQ(TakeResult(), "result(dp(a))");
    Acq got = Acquire(nullptr);
    if (c.update == nullptr) {
      EXPECT_EQ(got.state, VX_RECSTATE_IDLE);
      EXPECT_EQ(std::count(trace.begin(), trace.end(), "adaptation:build end 2"), 0);
      continue;
    }
    // The result has gone but the adaptation pass is still to run, so the utterance is not over
    // and no finish reason is given yet.
    EXPECT_EQ(got.state, VX_RECSTATE_ALL_DELIVERED);
    EXPECT_EQ(got.finish, 0u);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "adaptation:build end 2"), 1);
    // Each empty call advances the pass. The limit turns a pass that never ends into a failed
    // check instead of a hang.
    for (int i = 0; i < 4 && got.state != VX_RECSTATE_IDLE; ++i) got = Acquire(nullptr);
    EXPECT_EQ(got.state, VX_RECSTATE_IDLE);
    EXPECT_EQ(got.finish, static_cast<uint32_t>(kRecFinishStop));
    EXPECT_EQ(std::count(trace.begin(), trace.end(), c.update), 1);
    EXPECT_EQ(acmod.profile.framesSeen, 2u) << "the profile sees the utterance's stored frames";
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "dist:second 1 flag 0"), 1) << "the pass aligns frames 0 and 1";
    EXPECT_EQ(adapt.refs, 0);
  }
}

// With the library's adaptation builder the pass aligns the chosen
// hypothesis' states in a word-pair context: the candidate's one word
// (states 7 and 8, frames 0 to 0) then the final silence, entry 0 followed
// by entry 1 only.
TEST_F(RecognizerTest, AdaptationPassRunsOverTheBuiltWordPairContext) {
  factory.realAdaptationBuilder = true;
  factory.adaptableEndFrame = 2;
  acmod.contextStates = {40, 41, 42};
  FakeContext& a = Ctx("a", 100);
  Ready({&a});
  ASSERT_FALSE(rec->Break());
  ASSERT_FALSE(rec->SetParam(kRecParamSpeakerAdaptation, 0));
  ASSERT_FALSE(rec->Start());
  trace.clear();
  Frame(0);
  ASSERT_EQ(Frame(2).state, VX_RECSTATE_RESULTS_QUEUED);
  EXPECT_EQ(TakeResult(), "result(dp(a))");
  Acq got = Acquire(nullptr);
  // The adaptation decoder is the latest one the factory made, so its context is inspected before
  // the calls below run the pass to its end.
  ASSERT_NE(factory.lastDecoder, nullptr);
  IContext* ctx = factory.lastDecoder->BorrowContext();
  ASSERT_EQ(ctx->GetDpId(), VX_DPID_WORDPAIR);
  auto* pair = static_cast<ICtxWordPair*>(ctx->GetDpInterface());
  EXPECT_EQ(pair->BorrowInfo()->wordCount, 2u);
  EXPECT_EQ(pair->BorrowInfo()->stopWordId, 1u);
  const uint32_t* syntax = pair->BorrowSyntax();
  // Consecutive numbers at the front bound each entry's followers within the same array: entry 0
  // runs from index 3 up to 4 and finds 1 there, while entry 1 runs from 4 to 4 and has none.
  EXPECT_EQ(std::vector<uint32_t>(syntax, syntax + 4), (std::vector<uint32_t>{3, 4, 4, 1}));
  EXPECT_EQ(pair->BorrowWordProp()[0], 0x80);
  EXPECT_EQ(pair->BorrowWordProp()[1], 2);
  for (int i = 0; i < 6 && got.state != VX_RECSTATE_IDLE; ++i) got = Acquire(nullptr);
  EXPECT_EQ(got.state, VX_RECSTATE_IDLE);
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "profile:update 1"), 1);
}

// A model without a speaker profile cannot take an adaptation pass: the
// pass fails with not-supported instead of reaching a missing profile.
TEST_F(RecognizerTest, AdaptationPassWithoutSpeakerProfileIsRefused) {
  FakeContext& adapt = Ctx("adapt", 0, VX_DPID_WORDPAIR);
  adapt.config.params[VX_CTXPARAM_RESULT_TYPE] = VX_IID_ITAGRESULT;
  factory.adaptationContext = &adapt;
  factory.adaptableEndFrame = 2;
  acmod.hasProfile = false;
  FakeContext& a = Ctx("a", 100);
  Ready({&a});
  // Ready has already started an utterance, so it is stopped, the mode is set, and a new one is
  // started under that mode.
  ASSERT_FALSE(rec->Break());
  ASSERT_FALSE(rec->SetParam(kRecParamSpeakerAdaptation, 0));
  ASSERT_FALSE(rec->Start());
  Frame(0);
  ASSERT_EQ(Frame(2).state, VX_RECSTATE_RESULTS_QUEUED);
  EXPECT_EQ(TakeResult(), "result(dp(a))");
  Error e = kOk;
  for (int i = 0; i < 6 && !e; ++i) {
    uint32_t finish = 0, pending = 0;
    ChainEventRecord ev{};
    // Calls Acquisit directly because the Acquire helper expects success, while here the error is
    // what is being awaited. The loop ends at the first failure or after six calls.
    e = rec->Acquisit(nullptr, 0, &finish, &ev, &pending);
  }
  EXPECT_EQ(e.Kind(), static_cast<uint32_t>(VX_ERRKIND_NOT_SUPPORTED));
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "profile:update 1"), 0);
  // Break is refused when idle, so its success shows that the failed pass left the recognizer in a
  // state that can still be stopped.
  ASSERT_FALSE(rec->Break());
}

TEST(RecognizerSweepTest, ConstructionAndContextsSurviveAllocationFailures) {
  CallTrace trace;
  FakeDistCalc dist(&trace);
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    FakeDynProgFactory factory(&a, nullptr);
    FakeAcMod acmod(a);
    // The fake's constructor cannot return an error, so a failed allocation inside it is
    // recognised by the null pointer and reported as a resource error.
    if (acmod.config == nullptr) return err_GenerateErrorResource();
    FakeContext ctx;
    ctx.acmod = &acmod;
    TestRecognizer* rec = nullptr;
    VX_TRY(TestRecognizer::Create(a, &factory, &dist, nullptr, &rec));
    // From here on errors are collected and not returned at once, because the recognizer must be
    // deleted on every path. If the add fails, removal is skipped, and deletion then succeeds only
    // if no context was left behind; the first error is the one kept.
    Error e = rec->AddContext(&ctx);
    if (!e) e = rec->RemoveContext(&ctx);
    err_KeepFirst(e, OOC_PlacementDeleteObject(a, rec));
    return e;
  });
}

// Without doubles the recognizer makes its own distance calculator and time
// transform, forwards the scorer parameters and frees both with itself,
// whatever allocation fails on the way.
TEST(RecognizerSweepTest, OwnCalculatorAndTimeTransformAreMadeAndFreedWithTheRecognizer) {
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    FakeDynProgFactory factory(&a, nullptr);
    TestRecognizer* rec = nullptr;
    // The null calculator is what makes the recognizer create its own, and if Create fails there
    // is nothing for this body to delete.
    VX_TRY(TestRecognizer::Create(a, &factory, nullptr, nullptr, &rec));
    Error e = rec->Passes().distCalc == nullptr || rec->Passes().timeTransform == nullptr
                  ? err_GenerateErrorInternal()
                  : kOk;
    // Both values are within the accepted ranges, so with the recognizer's own calculator in place
    // these calls have no range reason to fail.
    if (!e) e = rec->SetParam(kRecParamGarbage, 80);
    if (!e) e = rec->SetParam(kRecParamFirstPassDistApprox, 3000);
    err_KeepFirst(e, OOC_PlacementDeleteObject(a, rec));
    return e;
  });
}

}  // namespace

}  // namespace orvex
