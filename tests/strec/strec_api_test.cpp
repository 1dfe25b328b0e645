// The single-thread recognizer's public functions over an object on fakes:
// argument checks in their order, the poll adapter, utterance handles and
// re-processing; and the component check against a list of types.
#include <gtest/gtest.h>

#include <memory>

#include "orvex/vx_asr.h"
#include "orvex/vx_audio.h"
#include "support/strec_fakes.h"
#include "support/test_component.h"

namespace orvex {

namespace {

// Describes the most recent error only, so a test has to read it before the next failing call
// replaces it.
std::string LastErrorText() { return err_LastInfo().text; }

// A scripted stage step that reports the start of speech. Queued before Finished0, it lets an
// utterance begin before the stage ends.
StageStep Ev0() {
  StageStep s;
  s.kind = kEvSpeechStart;
  return s;
}
StageStep Finished0() {
  StageStep s;
  s.finished = 1;
  return s;
}

// A context behind a handle.
class ContextObject : public OrvexObject {
 public:
  explicit ContextObject(OOCAllocator* mem) : OrvexObject(mem) {}
  FakeContext ctx;
  // Answers for the context interface with the embedded fake and leaves other ids to the base
  // class. No reference is taken, so the pointer is valid only as long as this object lives.
  Error QueryInterface(uint32_t iid, void** out) override {
    if (iid == VX_IID_ICONTEXT) {
      *out = static_cast<IContext*>(&ctx);
      return kOk;
    }
    return OrvexObject::QueryInterface(iid, out);
  }
};

// Builds a recognizer on fake stages inside a real ASR component and opens a handle for it. Tests
// can then call the public functions through hRec and look at the object behind it through
// rig->obj.
class StrecApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vx_InitAsr(fx.hBase, TestHeap::Interface(), fx.heap.Instance(), &hAsr), VX_OK);
    // The objects made below use the component's allocator, so TearDown has to release them before
    // it terminates the component.
    OOCAllocator& alloc = vxi_HandleComponent(hAsr)->BorrowAllocator();
    ASSERT_FALSE(MakeAppEvents(alloc, &app, &events));
    rig = std::make_unique<StrecRig>(alloc);
    ASSERT_FALSE(rig->Make(events));
    // The fake application writes into the same trace as the stages, so one list shows the order
    // of calls on both sides.
    app.trace = &rig->trace;
    ASSERT_FALSE(vxi_ObjAttachLoggerAndGetHandle(hAsr, rig->obj, "SingleThreadRec", &hRec));
    ASSERT_EQ(vx_CreateAudioTypeSamples(hAsr, 16000, &hType), VX_OK);
    ASSERT_EQ(vx_SingleThreadRecSetAudioType(hRec, hType), VX_OK);
    acmod = std::make_unique<FakeAcMod>(alloc);
  }
  void TearDown() override {
    // A context still joined to the recognizer is removed first, while both objects exist; closing
    // the handles below destroys them.
    if (rig->obj->GetNbrCtx() != 0) {
      EXPECT_FALSE(rig->obj->RemoveContext(&ctxObj->ctx));
    }
    // Handles that a test never opened are still null and are skipped. The recognizer is closed
    // before the audio type that was set on it.
    for (VX_OBJ* h : {&hUtt, &hCtx, &hRec, &hType}) {
      if (h->pObj != nullptr) {
        EXPECT_EQ(vx_ObjClose(h), VX_OK);
      }
    }
    rig->obj = nullptr;  // closed with its handle
    rig.reset();
    // Dropped only after the recognizer is gone, because the recognizer was made with these
    // events.
    events->DecRefCount();
    acmod.reset();
    EXPECT_EQ(vx_ComponentTerminate(&hAsr), VX_OK);
  }
  // Creates the context and its handle but does not join it to the recognizer. A test does that
  // itself, either directly on rig->obj or by returning hCtx from a poll.
  void AddContext() {
    ASSERT_FALSE(OOC_NewObject(vxi_HandleComponent(hAsr)->BorrowAllocator(), &ctxObj,
                               &vxi_HandleComponent(hAsr)->BorrowAllocator()));
    // The fixture keeps ownership of the model; TearDown frees it after the context's handle is
    // closed.
    ctxObj->ctx.acmod = acmod.get();
    ASSERT_FALSE(vxi_ObjAttachLoggerAndGetHandle(hAsr, ctxObj, "Context", &hCtx));
  }
  bool InError() { return vx_ComponentIsInErrorState(hAsr) != 0; }

  // Declared first, so it is destroyed after the other members, which depend on its heap.
  BaseComponentFixture fx;
  VX_OBJ hAsr{}, hRec{}, hType{}, hUtt{}, hCtx{};
  FakeApp app;
  AudioChainEvent* events = nullptr;
  std::unique_ptr<StrecRig> rig;
  std::unique_ptr<FakeAcMod> acmod;
  // Borrowed: hCtx owns the object. Null until AddContext has run.
  ContextObject* ctxObj = nullptr;
};

// This callback and the next do nothing; they exist so that a table can have non-null entries. The
// creation test expects refusals only and never gets as far as an event.
VX_ERROR NoEvent(void*, uint32_t, uint32_t) { return VX_OK; }
VX_ERROR NoAdvance(void*, uint32_t*) { return VX_OK; }

TEST_F(StrecApiTest, CreationChecksItsArgumentsInOrder) {
  const VX_STREC_EVENT_INTERFACE good = {NoEvent, NoAdvance};
  const VX_STREC_EVENT_INTERFACE noEvent = {nullptr, NoAdvance};
  const VX_STREC_EVENT_INTERFACE noAdvance = {NoEvent, nullptr};
  VX_OBJ empty{};
  // Stands for an output handle that is already in use, whereas notAType is a valid handle to the
  // wrong kind of object.
  VX_OBJ full = hType;
  VX_OBJ notAType = hRec;
  // In each row the arguments checked before the bad one are valid, so the reported name tells
  // which check stopped the call. For example, the rows for the output handle pass a good
  // component, table and buffer size.
  struct Case {
    VX_OBJ component;
    const VX_STREC_EVENT_INTERFACE* events;
    uint32_t ms;
    VX_OBJ type;
    VX_OBJ* out;
    const char* name;
  } cases[] = {
      {fx.hBase, &good, 100, empty, &empty, "hCAsr"},
      {VX_OBJ{}, &good, 100, empty, &empty, "hCAsr"},
      {hAsr, nullptr, 100, empty, &empty, "pEventInterface"},
      {hAsr, &noEvent, 100, empty, &empty, "pEventInterface->pfevent"},
      {hAsr, &noAdvance, 100, empty, &empty, "pEventInterface->pfadvance"},
      {hAsr, &good, 0, empty, &empty, "bufferSizeMs"},
      {hAsr, &good, 100, empty, nullptr, "phSingleThreadRec"},
      {hAsr, &good, 100, empty, &full, "phSingleThreadRec"},
      {hAsr, &good, 100, notAType, &empty, "hAudioType"},
  };
  for (const Case& c : cases) {
    VX_ERROR e = vx_CreateSingleThreadRec(c.component, c.events, nullptr, c.ms, c.type, c.out);
    EXPECT_EQ(vx_ErrorGetKind(e), VX_ERRKIND_ARG) << c.name;
    EXPECT_EQ(LastErrorText(), c.name);
    // The same variable serves as the output handle in most rows, so this also shows that a
    // refused creation hands nothing out.
    EXPECT_EQ(empty.pObj, nullptr);
  }
  EXPECT_TRUE(InError());
}

TEST_F(StrecApiTest, ComponentCheckAgainstAListOfTypes) {
  VX_OBJ other = fx.StartComponent(VX_STREC_ALT_COMPONENT_TYPE_ID);
  const uint32_t both[2] = {VX_ASR_COMPONENT_TYPE_ID, VX_STREC_ALT_COMPONENT_TYPE_ID};
  // An Error tests true when it holds a failure, so EXPECT_FALSE means that the component was
  // accepted.
  EXPECT_FALSE(vxi_ComponentCheckValidArrayNonNull(hAsr, "hC", both, 2));
  EXPECT_FALSE(vxi_ComponentCheckValidArrayNonNull(other, "hC", both, 2));
  // With a count of 1 only the ASR type is in the list, so the component that passed with both
  // types is now refused.
  EXPECT_TRUE(vxi_ComponentCheckValidArrayNonNull(other, "hC", both, 1));
  EXPECT_TRUE(vxi_ComponentCheckValidArrayNonNull(fx.hBase, "hC", both, 2));
  // A null list is refused even though hAsr is a good component. The check after it passes an
  // object handle, which is no component at all.
  EXPECT_TRUE(vxi_ComponentCheckValidArrayNonNull(hAsr, "hC", nullptr, 2));
  Error e = vxi_ComponentCheckValidArrayNonNull(hRec, "hC", both, 2);
  EXPECT_EQ(e.Kind(), VX_ERRKIND_ARG);
  EXPECT_EQ(LastErrorText(), "hC");
}

TEST_F(StrecApiTest, TimeOutModeAboveThreeIsRefused) {
  EXPECT_EQ(vx_SingleThreadRecControlTimeOut(hRec, VX_STREC_TIMEOUT_RESTART), VX_OK);
  // The trace shows the restart mode arriving at the audio source as 3, the highest value
  // accepted; 4 is refused.
  EXPECT_EQ(rig->trace.back(), "source:ControlTimeOut 3");
  EXPECT_EQ(vx_ErrorGetKind(vx_SingleThreadRecControlTimeOut(hRec, 4)), VX_ERRKIND_ARG);
  EXPECT_EQ(LastErrorText(), "TimeOutMode");
  EXPECT_EQ(vx_ErrorGetKind(vx_SingleThreadRecSetAudioType(hRec, VX_OBJ{})), VX_ERRKIND_ARG);
  EXPECT_EQ(LastErrorText(), "hAudioType");
}

TEST_F(StrecApiTest, AudioInTableIsCheckedBeforeTheRecognizer) {
  // Two rows leave out two functions each, and the name expected is that of the earlier one.
  // Without pfstop and pfhasdata, for instance, pfstop is reported, so the checks follow the order
  // of the table.
  struct Case {
    VX_STREC_AUDIO_IN_INTERFACE table;
    const char* name;
  } cases[] = {
      {{nullptr, FakeApp::kAudioIn.pfstop, FakeApp::kAudioIn.pfhasdata, FakeApp::kAudioIn.pffetchdata,
        FakeApp::kAudioIn.pfreturndata},
       "pAudioInInterface->pfstart"},
      {{FakeApp::kAudioIn.pfstart, nullptr, nullptr, FakeApp::kAudioIn.pffetchdata, FakeApp::kAudioIn.pfreturndata},
       "pAudioInInterface->pfstop"},
      {{FakeApp::kAudioIn.pfstart, FakeApp::kAudioIn.pfstop, nullptr, FakeApp::kAudioIn.pffetchdata,
        FakeApp::kAudioIn.pfreturndata},
       "pAudioInInterface->pfhasdata"},
      {{FakeApp::kAudioIn.pfstart, FakeApp::kAudioIn.pfstop, FakeApp::kAudioIn.pfhasdata, nullptr, nullptr},
       "pAudioInInterface->pffetchdata"},
      {{FakeApp::kAudioIn.pfstart, FakeApp::kAudioIn.pfstop, FakeApp::kAudioIn.pfhasdata,
        FakeApp::kAudioIn.pffetchdata, nullptr},
       "pAudioInInterface->pfreturndata"},
  };
  // The audio type's handle is no recognizer: the table is named first.
  for (const Case& c : cases) {
    EXPECT_EQ(vx_ErrorGetKind(vx_SingleThreadRecProcess(hType, &c.table, &app)), VX_ERRKIND_ARG);
    EXPECT_EQ(LastErrorText(), c.name);
  }
  EXPECT_EQ(vx_ErrorGetKind(vx_SingleThreadRecProcess(hType, nullptr, &app)), VX_ERRKIND_ARG);
  EXPECT_EQ(LastErrorText(), "pAudioInInterface");
  // With a complete table the same wrong handle is finally reached and named.
  EXPECT_EQ(vx_ErrorGetKind(vx_SingleThreadRecProcess(hType, &FakeApp::kAudioIn, &app)), VX_ERRKIND_ARG);
  EXPECT_EQ(LastErrorText(), "hSingleThreadRec");
  const VX_STREC_POLLCTX_INTERFACE noPoll = {nullptr};
  EXPECT_EQ(vx_ErrorGetKind(vx_SingleThreadRecProcessPollCtx(hRec, &FakeApp::kAudioIn, &app, &noPoll, &app)),
            VX_ERRKIND_ARG);
  EXPECT_EQ(LastErrorText(), "pPollCtxInterface->pfpollctx");
  EXPECT_EQ(vx_ErrorGetKind(vx_SingleThreadRecProcessPollCtxEx(hRec, &FakeApp::kAudioIn, &app, &FakeApp::kPoll,
                                                               &app, nullptr)),
            VX_ERRKIND_ARG);
  EXPECT_EQ(LastErrorText(), "phUtterance");
  // None of the refused calls got as far as starting the application's audio.
  EXPECT_EQ(app.starts, 0u);
  EXPECT_TRUE(InError());
}

TEST_F(StrecApiTest, ProcessExHandsOutAnUtteranceAndReprocessingNarrowsItsTape) {
  AddContext();
  ASSERT_FALSE(rig->obj->AddContext(&ctxObj->ctx));
  // An output handle already in use: nothing is processed.
  VX_OBJ used = hType;
  EXPECT_EQ(vx_ErrorGetKind(vx_SingleThreadRecProcessEx(hRec, &FakeApp::kAudioIn, &app, &used)), VX_ERRKIND_ARG);
  EXPECT_EQ(LastErrorText(), "phUtterance");
  EXPECT_EQ(app.starts, 0u);

  // The recorder records 400 frames of 10 ms while the utterance runs.
  uint8_t block[320] = {};
  app.blocks = {{block, 320}};
  // The source reports speech start and then finishes, while the reader finishes at its first
  // step. The start event is what triggers the recording in the callback below.
  rig->source->script = {Ev0(), Finished0()};
  rig->reader->script = {Finished0()};
  app.onEvent = [&](uint32_t kind) {
    if (kind != kEvSpeechStart) return;
    AudioType t(&vxi_HandleComponent(hAsr)->BorrowAllocator());
    // At 16000 Hz a frame of 10 ms has 160 samples; with 2 bytes per sample that is the 320 bytes
    // of block.
    ASSERT_FALSE(t.SetTypeSamples(16000, 10));
    ASSERT_FALSE(rig->recorder->tape->StartRecording(&t));
    for (int i = 0; i < 400; ++i) ASSERT_FALSE(rig->recorder->tape->AddAcquisition(block, 320));
    // Selects the whole tape: 400 frames of 10 ms run from 0 to 4000 ms, the times expected from
    // the utterance.
    ASSERT_FALSE(rig->recorder->tape->SetBeginEndTime(kAudioTapeWholeRecording, kAudioTapeWholeRecording));
  };
  ASSERT_EQ(vx_SingleThreadRecProcessEx(hRec, &FakeApp::kAudioIn, &app, &hUtt), VX_OK);
  ASSERT_NE(hUtt.pObj, nullptr);
  // Both start at 1, so the expected begin time of 0 has to come from the call.
  uint32_t b = 1, e = 1;
  ASSERT_EQ(vx_UtteranceGetBeginEndTime(hUtt, &b, &e), VX_OK);
  EXPECT_EQ(b, 0u);
  EXPECT_EQ(e, 4000u);

  // Re-processing a part of it: the tape is narrowed, the utterance keeps its times.
  rig->recorder->script = {Finished0()};
  // The recording belongs to the first run. Left in place, the callback would start recording on
  // the tape again at the next speech start.
  app.onEvent = nullptr;
  // Cleared so that the first entry comes from the re-processing, which has to give the recorder
  // its tape before the stages run.
  rig->trace.clear();
  ASSERT_EQ(vx_SingleThreadRecReProcess(hRec, hUtt, 1200, 3400), VX_OK);
  EXPECT_EQ(rig->trace.front(), "recorder:SetAudioTape");
  // The public query reports the utterance's own times, so the tape's narrowed range has to be
  // read through the internal interface.
  void* itf = nullptr;
  ASSERT_FALSE(vxi_ObjQueryInterface(hUtt, VX_IID_IUTTERANCE, "hUtt", "", &itf));
  uint32_t tb = 0, te = 0;
  static_cast<IUtterance*>(itf)->BorrowIAudioTape()->GetBeginEndTime(&tb, &te);
  EXPECT_EQ(tb, 1200u);
  EXPECT_EQ(te, 3400u);
  ASSERT_EQ(vx_UtteranceGetBeginEndTime(hUtt, &b, &e), VX_OK);
  EXPECT_EQ(b, 0u);
  EXPECT_EQ(e, 4000u);

  // The output checks of the time query.
  b = 77;
  EXPECT_EQ(vx_ErrorGetKind(vx_UtteranceGetBeginEndTime(hUtt, &b, nullptr)), VX_ERRKIND_ARG);
  EXPECT_EQ(LastErrorText(), "pEndTimeMs");
  // The 77 is gone: a refused query still clears the output it was given.
  EXPECT_EQ(b, 0u);
  EXPECT_EQ(vx_ErrorGetKind(vx_UtteranceGetBeginEndTime(hUtt, nullptr, &e)), VX_ERRKIND_ARG);
  EXPECT_EQ(LastErrorText(), "pBeginTimeMs");
  EXPECT_EQ(vx_ErrorGetKind(vx_SingleThreadRecReProcess(hRec, hType, 0, 0)), VX_ERRKIND_ARG);
  EXPECT_EQ(LastErrorText(), "hUtterance");
}

// The application's poll answers for the poll adapter.
struct PollAnswer {
  // Array and count are set independently, so an answer can claim two handles without an array, or
  // offer an array with a count of 0.
  const VX_HOBJ* handles;
  uint32_t count;
};

TEST_F(StrecApiTest, PollAdapterRefusesBadContextListsAndFreesItsArray) {
  AddContext();
  // The first entry is a good context and the second an audio type. The list is refused as a
  // whole, so the good context must not stay joined either.
  VX_OBJ handles[2] = {hCtx, hType};
  struct Case {
    PollAnswer answer;
  } cases[] = {{{handles, 2}}, {{nullptr, 2}}, {{handles, 0}}};
  // Configuring the recognizer beforehand gives it a known state without contexts, to which a
  // refused poll has to return it.
  FxConfig* cfg = nullptr;
  OOCAllocator& alloc = vxi_HandleComponent(hAsr)->BorrowAllocator();
  ASSERT_FALSE(FxConfig::CreateEmpty(alloc, alloc, &cfg));
  ASSERT_FALSE(cfg->SetSampleFreq(16000));
  ASSERT_FALSE(rig->obj->Configure(cfg));
  cfg->DecRefCount();
  for (const Case& c : cases) {
    // A fresh fake resets the counters, so the check for one stop covers this case alone. It also
    // loses the trace pointer, which has to be set again.
    app = FakeApp();
    app.trace = &rig->trace;
    app.pollOverride = true;
    app.pollArray = c.answer.handles;
    app.pollCount = c.answer.count;
    size_t before = fx.heap.LiveBlocks();
    VX_ERROR e = vx_SingleThreadRecProcessPollCtx(hRec, &FakeApp::kAudioIn, &app, &FakeApp::kPoll, &app);
    // A bad answer is reported as a callback error that names the poll function, not as an
    // argument error of the caller.
    EXPECT_EQ(vx_ErrorGetKind(e), VX_ERRKIND_CALLBACK);
    EXPECT_EQ(LastErrorText(), "pfpollctx");
    EXPECT_EQ(fx.heap.LiveBlocks(), before) << "the context array is freed";
    // The refused poll still ends the audio input, and does so exactly once.
    EXPECT_EQ(app.stops, 1u);
    EXPECT_EQ(rig->obj->GetState(), kStrecTypedConfigured);
    EXPECT_EQ(rig->obj->GetNbrCtx(), 0u);
  }
  // A good list: the context joins, and the recording variant hands out an utterance.
  app = FakeApp();
  app.trace = &rig->trace;
  app.polls = {{hCtx}};
  rig->source->script = {Finished0()};
  rig->reader->script = {Finished0()};
  ASSERT_EQ(vx_SingleThreadRecProcessPollCtxEx(hRec, &FakeApp::kAudioIn, &app, &FakeApp::kPoll, &app, &hUtt), VX_OK);
  EXPECT_NE(hUtt.pObj, nullptr);
  // The context stays joined after the run, which is why the state is now ready and why TearDown
  // has a context to remove.
  EXPECT_EQ(rig->obj->GetNbrCtx(), 1u);
  EXPECT_EQ(rig->obj->GetState(), kStrecReady);
}

}  // namespace

}  // namespace orvex
