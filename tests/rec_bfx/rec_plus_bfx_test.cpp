/*
 * Tests the object that puts a recognizer and a feature back end behind one interface. The audio
 * type and the loaded model decide the path: features the model takes go straight to the
 * recognizer, while front-end features pass through the back end and are also buffered for a
 * second pass. Tests bring the object up with Ready(), feed frames whose last byte gives the
 * trailing silence, and then look at the state, the buffer and the call trace. TearDown walks the
 * object back down from whatever state a test left and checks that no model reference or heap
 * block remains.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "recognizer/rec_plus_bfx.h"
#include "platform/containers/element_array.h"
#include "support/fake_backend.h"
#include "support/recognizer_doubles.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

// Frame() adds one byte for the closing component, so a whole frame is 384 bytes.
constexpr uint32_t kFeatureBytes = 383;     // what the model decodes, with a closing byte
constexpr uint32_t kFrontEndBytes = 40;     // front-end features the back end still has to finish
// 40 + 1 = 41, the size that shows up in the trace as "bfx:type 41".
constexpr uint32_t kFrontFrameBytes = kFrontEndBytes + 1;

// An acoustic model that counts the references taken on it.
class CountedAcMod : public FakeAcMod {
 public:
  using FakeAcMod::FakeAcMod;
  // Only counts and never destroys, because the model is a member of the fixture. The count starts
  // at 0, so it shows just the references taken by the object under test.
  uint32_t IncRefCount() override { return static_cast<uint32_t>(++refs); }
  uint32_t DecRefCount() override { return static_cast<uint32_t>(--refs); }
  int refs = 0;
};

// Lays out a frame as count values of the given kind followed by one closing trailing-silence
// byte. The caller owns the returned reference.
AudioType* MakeType(OOCAllocator& a, uint16_t kind, uint16_t count) {
  AudioTypeState st{};
  st.sampleFreq = 16000;
  st.frameShift = 192;
  st.components[0] = AudioFrameComponent{kind, 1, count, 0};
  st.components[1] = AudioFrameComponent{kKindClosingTrailSil, 1, 1, 0};
  st.signature = kSigNative;
  st.nbrChannels = 1;
  AudioType* t = nullptr;
  EXPECT_FALSE(AudioType::Create(a, a, &t));
  EXPECT_FALSE(t->SetTypeFromState(&st));
  return t;
}

// What one Acquisit call reported, with the object's state read right after it.
struct Acq {
  uint32_t kind;
  uint32_t finish;
  // Nonzero asks the caller to call again, even without new audio.
  uint32_t pending;
  uint32_t state;
  uint32_t value;
  OrvexObject* reporter;
};

class RecPlusBackendFXTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before anything is created below, so blocks the fixture's own members already hold are
    // not counted as leaks.
    baseline = heap.LiveBlocks();
    featureType = MakeType(A(), kKindLdaFeaturesV2, kFeatureBytes);
    frontType = MakeType(A(), kKindLdaFeatures, kFrontEndBytes);
    doubles.outputType = featureType;
    ASSERT_FALSE(RecPlusBackendFX::Create(A(), A(), &factory, &obj));
    // Both are made inside Create, so they can be picked up only now. They are borrowed and must
    // not be used after obj is released.
    bfx = doubles.backend;
    rec = doubles.recognizer;
    ASSERT_EQ(obj->BorrowRecognizer(), rec);
  }
  void TearDown() override {
    const uint32_t s = obj->GetState();
    // Recognition has to end first, since contexts cannot be changed while it runs. Removing them
    // then leaves a connected object in the one state the disconnect below looks for.
    if (s == VX_RECSTATE_RECOGNIZING || s == VX_RECSTATE_RESULTS_QUEUED || s == VX_RECSTATE_ALL_DELIVERED) {
      EXPECT_FALSE(obj->Break());
    }
    for (FakeContext& c : contexts) {
      if (c.loadedOn != nullptr) {
        EXPECT_FALSE(obj->RemoveContext(&c));
      }
    }
    if (obj->GetState() == VX_RECSTATE_CONNECTED_NOCTX) {
      EXPECT_FALSE(obj->NotifyDisconnect());
    }
    // Checked before the object is released: the model reference must go with the last context,
    // not with the destructor.
    EXPECT_EQ(acmod.refs, 0);
    EXPECT_EQ(obj->DecRefCount(), 0u);
    // Both types were made after the baseline was taken, so they must be released before the block
    // counts are compared.
    featureType->DecRefCount();
    frontType->DecRefCount();
    EXPECT_EQ(heap.LiveBlocks(), baseline);
  }
  OOCAllocator& A() { return heap.Allocator(); }
  // tsFx is the trailing silence in ms that ends an utterance: with 500, a frame of 10 units (10 *
  // 50 ms) ends it.
  FakeContext& Ctx(const char* name, uint32_t tsFx = 0) {
    FakeContext& c = contexts.emplace_back(VX_DPID_FST, name);
    c.acmod = &acmod;
    c.config.params[VX_CTXPARAM_TS_FX] = tsFx;
    return c;
  }
  // The order matters at the end: Start fails while no audio type is set. The type passed here
  // also picks the path, straight or through the back end.
  void Ready(FakeContext* ctx, AudioType* type) {
    ASSERT_FALSE(obj->NotifyConnect());
    ASSERT_FALSE(obj->AddContext(ctx));
    ASSERT_FALSE(obj->SetAudioType(type));
    ASSERT_FALSE(obj->Start());
  }
  // A frame of the input type whose closing byte carries the trailing
  // silence in 50 ms units and a tag in bit 7 for telling frames apart.
  Acq Frame(uint32_t silenceUnits, bool tag = false) {
    // The size follows the path in use, 41 or 384 bytes, so the model and the audio type must be
    // set before the first frame.
    std::vector<uint8_t> frame(obj->IsBackendInUse() ? kFrontFrameBytes : kFeatureBytes + 1u, 0);
    // Units must stay below 128 to leave the tag bit alone. A tagged frame with 10 units ends in
    // 0x80 | 10 = 0x8A.
    frame.back() = static_cast<uint8_t>((tag ? 0x80 : 0) | silenceUnits);
    return Acquire(frame.data(), static_cast<uint32_t>(frame.size()));
  }
  // A null frame of 0 bytes brings no audio; it lets the object finish an utterance or carry on
  // with a replay.
  Acq Acquire(const uint8_t* frame, uint32_t bytes) {
    Acq a{};
    ChainEventRecord ev{};
    EXPECT_FALSE(obj->Acquisit(frame, bytes, &a.finish, &ev, &a.pending));
    a.kind = ev.kind;
    a.value = ev.value;
    a.reporter = ev.reporter;
    a.state = obj->GetState();
    return a;
  }
  // The back end's entries in the trace.
  CallTrace BfxTrace() const {
    CallTrace t;
    for (const std::string& s : trace)
      if (s.rfind("bfx:", 0) == 0) t.push_back(s);
    return t;
  }
  // Matches a whole entry, not a prefix.
  bool Traced(const char* entry) const { return std::find(trace.begin(), trace.end(), entry) != trace.end(); }
  std::string TakeResult() {
    IResult* r = nullptr;
    EXPECT_FALSE(obj->CreateResult(&r));
    if (r == nullptr) return "";
    // The name is copied before the reference is dropped, since that may free the result.
    std::string name = static_cast<FakeResult*>(r)->name;
    r->DecRefCount();
    return name;
  }

  // Declared first and so destroyed last, after the members that allocate from it.
  TestHeap heap;
  CallTrace trace;
  FakeDynProgFactory factory{&heap.Allocator(), &trace};
  FakeDistCalc dist{&trace};
  CountedAcMod acmod{heap.Allocator()};
  RecBfxDoubles doubles{&trace, nullptr, &dist};
  RecPlusBackendFX* obj = nullptr;
  FakeBackend* bfx = nullptr;
  TestRecognizer* rec = nullptr;
  AudioType* featureType = nullptr;
  AudioType* frontType = nullptr;
  // A deque, because emplace_back leaves references to earlier elements valid, and tests hold on
  // to what Ctx() returned.
  std::deque<FakeContext> contexts;
  size_t baseline = 0;
};

TEST_F(RecPlusBackendFXTest, CompatibleFeaturesGoStraightToTheRecognizer) {
  FakeContext& a = Ctx("a", 500);
  Ready(&a, featureType);
  EXPECT_EQ(bfx->loaded, &acmod);
  EXPECT_EQ(acmod.refs, 1);
  EXPECT_FALSE(obj->IsBackendInUse());
  // Without the back end in the path nothing is kept, and so no second pass is possible.
  EXPECT_EQ(obj->BorrowFrameBuffer(), nullptr);
  EXPECT_FALSE(obj->IsSecondPassPossible());
  EXPECT_EQ(obj->GetState(), VX_RECSTATE_RECOGNIZING);
  Frame(0);
  Acq got = Frame(10);
  EXPECT_EQ(got.state, VX_RECSTATE_RESULTS_QUEUED);
  EXPECT_EQ(got.reporter, static_cast<OrvexObject*>(obj)) << "the object reports in the recognizer's place";
  EXPECT_TRUE(bfx->lastBytes.empty());
  EXPECT_FALSE(Traced("bfx:second pass"));
  EXPECT_FALSE(Traced("bfx:start"));
  EXPECT_EQ(TakeResult(), "result(dp(a))");
}

TEST_F(RecPlusBackendFXTest, FrontEndFeaturesPutTheBackEndInThePathAndTypeChangesReconnect) {
  FakeContext& a = Ctx("a", 500);
  ASSERT_FALSE(obj->NotifyConnect());
  ASSERT_FALSE(obj->AddContext(&a));
  trace.clear();
  ASSERT_FALSE(obj->SetAudioType(frontType));
  EXPECT_TRUE(obj->IsBackendInUse());
  ASSERT_NE(obj->BorrowFrameBuffer(), nullptr);
  EXPECT_EQ(obj->BorrowFrameBuffer()->ItemSize(), kFrontFrameBytes);
  // On a connected object the consumer is set first, then the back end is connected, and the type
  // comes last.
  EXPECT_EQ(BfxTrace(), (CallTrace{"bfx:set consumer", "bfx:connect", "bfx:type 41"}));
  EXPECT_EQ(bfx->consumer, static_cast<IConsumer*>(rec));
  EXPECT_EQ(obj->GetState(), VX_RECSTATE_IDLE) << "the recognizer stays connected, now behind the back end";

  // Features the model takes: the back end leaves the path.
  trace.clear();
  ASSERT_FALSE(obj->SetAudioType(featureType));
  EXPECT_FALSE(obj->IsBackendInUse());
  EXPECT_EQ(obj->BorrowFrameBuffer(), nullptr);
  // Leaving the path undoes this in reverse: disconnect first, then let go of the consumer.
  EXPECT_EQ(BfxTrace(), (CallTrace{"bfx:disconnect", "bfx:release consumer"}));
  EXPECT_EQ(bfx->consumer, nullptr);
  EXPECT_EQ(obj->GetState(), VX_RECSTATE_IDLE);

  // And back; the frames now run through the back end to the recognizer.
  ASSERT_FALSE(obj->SetAudioType(frontType));
  ASSERT_FALSE(obj->Start());
  EXPECT_TRUE(obj->IsSecondPassPossible());
  Frame(0);
  Acq got = Frame(10, true);
  EXPECT_EQ(got.state, VX_RECSTATE_RESULTS_QUEUED);
  // Closing bytes of the two frames: 0 untagged, then 0x80 | 10.
  EXPECT_EQ(bfx->lastBytes, (std::vector<uint8_t>{0x00, 0x8A}));
  EXPECT_EQ(obj->BufferedFrames(), 2u);
  EXPECT_EQ(TakeResult(), "result(dp(a))");

  // Disconnecting releases the recognizer from the back end too.
  Acquire(nullptr, 0);
  // With the result taken, one call without audio brings the object back to idle, where contexts
  // may be removed.
  ASSERT_EQ(obj->GetState(), VX_RECSTATE_IDLE);
  ASSERT_FALSE(obj->RemoveContext(&a));
  EXPECT_EQ(bfx->loaded, nullptr);
  EXPECT_EQ(acmod.refs, 0);
  trace.clear();
  ASSERT_FALSE(obj->NotifyDisconnect());
  EXPECT_EQ(obj->GetState(), VX_RECSTATE_NOCTX_UNCONNECTED);
  EXPECT_TRUE(Traced("bfx:disconnect"));
  EXPECT_TRUE(Traced("bfx:release consumer"));
}

TEST_F(RecPlusBackendFXTest, UnconnectedPathChoiceOnlySwitchesTheConsumer) {
  FakeContext& a = Ctx("a");
  // The path depends on both the type and the model, so the choice waits until the context brings
  // a model.
  ASSERT_FALSE(obj->SetAudioType(frontType));
  EXPECT_FALSE(obj->IsBackendInUse()) << "no model yet";
  ASSERT_FALSE(obj->AddContext(&a));
  EXPECT_TRUE(obj->IsBackendInUse());
  // The back end gets its model and type, but no connection and no consumer, because the object
  // itself is not connected.
  EXPECT_EQ(BfxTrace(), (CallTrace{"bfx:load", "bfx:type 41"}));
  trace.clear();
  ASSERT_FALSE(obj->NotifyConnect());
  // Here the connection comes before the consumer, the other way round from a type change on a
  // connected object.
  EXPECT_EQ(BfxTrace(), (CallTrace{"bfx:connect", "bfx:set consumer"}));
  EXPECT_EQ(obj->GetState(), VX_RECSTATE_IDLE);
}

TEST_F(RecPlusBackendFXTest, TheBufferKeepsAtMost800FramesAndThenDrops500) {
  FakeContext& a = Ctx("a", 0);
  Ready(&a, frontType);
  for (int i = 0; i < 800; ++i) Frame(0);
  EXPECT_EQ(obj->BufferedFrames(), 800u);
  EXPECT_EQ(obj->BorrowFrameBuffer()->Capacity(), 800u);
  EXPECT_TRUE(obj->IsSecondPassPossible());
  // Frame 801 finds the buffer full: the oldest 500 go, which leaves 800 - 500 + 1 = 301 frames
  // starting at index 500. The utterance's beginning is lost, so it can no longer be replayed.
  Frame(0);
  EXPECT_EQ(obj->BufferedFrames(), 301u);
  EXPECT_EQ(obj->BorrowFrameBuffer()->ItemCount(), 301u);
  EXPECT_EQ(obj->BufferStart(), 500u);
  EXPECT_FALSE(obj->IsSecondPassPossible());
  EXPECT_EQ(obj->GetState(), VX_RECSTATE_RECOGNIZING);
}

TEST_F(RecPlusBackendFXTest, SyncEventsEmptyTheBufferOrForbidTheSecondPass) {
  FakeContext& a = Ctx("a", 0);
  Ready(&a, frontType);
  Frame(0);
  Frame(0);
  // Event 3 empties the buffer but still allows a second pass; event 12 forbids it. Both are
  // passed on to the back end.
  ASSERT_FALSE(obj->SyncEvent(3));
  EXPECT_EQ(obj->BufferedFrames(), 0u);
  EXPECT_EQ(obj->BorrowFrameBuffer()->ItemCount(), 0u);
  EXPECT_TRUE(obj->IsSecondPassPossible());
  ASSERT_FALSE(obj->SyncEvent(12));
  EXPECT_FALSE(obj->IsSecondPassPossible());
  EXPECT_TRUE(Traced("bfx:sync 3"));
  EXPECT_TRUE(Traced("bfx:sync 12"));
  ASSERT_FALSE(obj->Break());
  ASSERT_FALSE(obj->Start());
  EXPECT_TRUE(obj->IsSecondPassPossible()) << "a new start allows it again";
}

TEST_F(RecPlusBackendFXTest, AutoRestartDropsThePreviousUtterancesFramesAndHidesTheBit) {
  FakeContext& a = Ctx("a", 100);
  ASSERT_FALSE(obj->SetParam(kRecParamAutoRestart, 1));
  uint32_t v = 0;
  // Set through the object but read from the inner recognizer, to show that both see one value.
  ASSERT_FALSE(rec->GetParam(kRecParamAutoRestart, &v));
  EXPECT_EQ(v, 1u) << "parameters are the recognizer's";
  Ready(&a, frontType);
  Frame(0);
  // 2 units are 100 ms, which meets the context's limit.
  Acq got = Frame(2);
  EXPECT_NE(got.kind & kEvResult, 0u);
  EXPECT_EQ(TakeResult(), "result(dp(a))");
  // This one call closes the delivered utterance and starts the next, so the state goes straight
  // to recognizing without stopping at idle.
  got = Acquire(nullptr, 0);
  EXPECT_EQ(got.state, VX_RECSTATE_RECOGNIZING);
  EXPECT_EQ(got.kind & kEvAutoRestart, 0u) << "the caller never sees the restart bit";
  EXPECT_EQ(got.value, 0u);
  // Frame indexes run on across utterances instead of starting again at 0.
  EXPECT_EQ(obj->BufferStart(), 2u) << "the new utterance starts after the two frames";
  EXPECT_EQ(obj->BufferedFrames(), 0u);
  EXPECT_TRUE(obj->IsSecondPassPossible());
}

// A first pass that asks for a second pass over the utterance: the back end
// reprocesses the kept frames, one per call, while the caller is told to
// call again; sync event 12 keeps the back end out of it.
TEST_F(RecPlusBackendFXTest, SecondPassReplaysTheKeptFramesThroughTheBackEnd) {
  for (bool forbidden : {false, true}) {
    SCOPED_TRACE(forbidden);
    // Safe to drop, because the end of each round takes its context off the object.
    contexts.clear();
    FakeContext& built = Ctx("second");
    built.dpId = VX_DPID_WORDPAIR;
    // Ctx() makes FST contexts, so "a" is of the listed kind, while the built context is WORDPAIR
    // and is not.
    factory.secondPassKinds = {VX_DPID_FST};
    factory.builtContext = &built;
    FakeContext& a = Ctx("a", 200);
    a.config.params[VX_CTXPARAM_BUILDER_ARG] = 0;
    built.source = &a;
    Ready(&a, frontType);
    Frame(0, true);
    if (forbidden) {
      // Sent after the first frame is already buffered. The later frames are still kept, and only
      // their replay is ruled out.
      ASSERT_FALSE(obj->SyncEvent(12));
    }
    // The last frame carries 4 * 50 = 200 ms and so ends the utterance. With the tagged first
    // frame, five are kept.
    for (uint32_t units = 1; units <= 4; ++units) Frame(units);
    EXPECT_EQ(obj->BufferedFrames(), 5u);
    // Cleared so that only bytes from the replay are compared below.
    bfx->lastBytes.clear();
    trace.clear();
    std::vector<uint32_t> pendings;
    std::string result;
    // The bound makes a replay that never ends fail the test instead of hanging it; five frames at
    // one per call fit well within 12.
    for (int i = 0; i < 12 && obj->GetState() != VX_RECSTATE_IDLE; ++i) {
      Acq got = Acquire(nullptr, 0);
      if (obj->IsReplaying()) pendings.push_back(got.pending);
      if (got.state == VX_RECSTATE_RESULTS_QUEUED) result = TakeResult();
    }
    EXPECT_EQ(obj->GetState(), VX_RECSTATE_IDLE);
    // The second pass gives the result in both rounds. Event 12 only keeps the back end from
    // reprocessing the frames for it.
    EXPECT_EQ(result, "result(dp(second))");
    EXPECT_FALSE(obj->IsReplaying());
    if (forbidden) {
      EXPECT_EQ(BfxTrace(), CallTrace{});
      EXPECT_TRUE(bfx->lastBytes.empty());
    } else {
      EXPECT_EQ(BfxTrace(), (CallTrace{"bfx:second pass", "bfx:sync 0", "bfx:sync 4"}));
      // 0x80 is the tagged first frame, so its place at the front shows that the replay begins at
      // the oldest frame.
      EXPECT_EQ(bfx->lastBytes, (std::vector<uint8_t>{0x80, 1, 2, 3, 4})) << "the kept frames, in order";
      EXPECT_FALSE(pendings.empty());
      EXPECT_EQ(std::count(pendings.begin(), pendings.end(), 0u), 0) << "call again while replaying";
    }
    ASSERT_FALSE(obj->RemoveContext(&a));
    ASSERT_FALSE(obj->NotifyDisconnect());
    // Every reference taken on the built context must be back before the next round clears the
    // deque.
    EXPECT_EQ(built.refs, 0);
  }
}

TEST_F(RecPlusBackendFXTest, StateRulesAndStartWithoutFrameSize) {
  FakeContext& a = Ctx("a");
  uint32_t finish = 0, pending = 0;
  ChainEventRecord ev{};
  // Nothing is connected or loaded yet, so each of these calls is refused for its state alone.
  EXPECT_EQ(obj->Start().Kind(), static_cast<uint32_t>(VX_ERRKIND_STATE));
  EXPECT_EQ(obj->Acquisit(nullptr, 0, &finish, &ev, &pending).Kind(), static_cast<uint32_t>(VX_ERRKIND_STATE));
  EXPECT_EQ(obj->Break().Kind(), static_cast<uint32_t>(VX_ERRKIND_STATE));
  EXPECT_EQ(obj->SyncEvent(3).Kind(), static_cast<uint32_t>(VX_ERRKIND_STATE));
  EXPECT_EQ(obj->SetIndexFirstFrame(0).Kind(), static_cast<uint32_t>(VX_ERRKIND_STATE));
  EXPECT_EQ(obj->NotifyDisconnect().Kind(), static_cast<uint32_t>(VX_ERRKIND_STATE));
  ASSERT_FALSE(obj->NotifyConnect());
  EXPECT_EQ(obj->NotifyConnect().Kind(), static_cast<uint32_t>(VX_ERRKIND_STATE));
  ASSERT_FALSE(obj->AddContext(&a));
  // The state would allow a start here, so the error is of another kind: the frame size is what is
  // missing.
  EXPECT_EQ(obj->Start().Kind(), static_cast<uint32_t>(VX_ERRKIND_INTERNAL)) << "no audio type yet";
  EXPECT_EQ(obj->CanDestroy().Kind(), static_cast<uint32_t>(VX_ERRKIND_STATE));
  ASSERT_FALSE(obj->SetAudioType(featureType));
  ASSERT_FALSE(obj->Start());
  EXPECT_EQ(obj->AddContext(&a).Kind(), static_cast<uint32_t>(VX_ERRKIND_STATE)) << "not while recognizing";
  ASSERT_FALSE(obj->SetIndexFirstFrame(7));
  // The index is taken over even though this path keeps no frames.
  EXPECT_EQ(obj->BufferStart(), 7u);
}

TEST_F(RecPlusBackendFXTest, AFailedFirstAddGivesTheModelBack) {
  FakeContext& a = Ctx("a");
  // This failure comes after the model was loaded, so the add has to unload it and give its
  // reference back.
  a.notifyLoadedError = err_GenerateErrorInternal();
  EXPECT_TRUE(obj->AddContext(&a));
  EXPECT_EQ(acmod.refs, 0);
  EXPECT_EQ(bfx->loaded, nullptr);
  EXPECT_TRUE(Traced("bfx:unload"));
  // Cleared so that the second add can fail only at the back end's load.
  a.notifyLoadedError = kOk;
  bfx->loadError = err_GenerateErrorInternal();
  EXPECT_TRUE(obj->AddContext(&a));
  EXPECT_EQ(acmod.refs, 0);
  EXPECT_EQ(obj->GetNbrCtx(), 0u);
}

TEST_F(RecPlusBackendFXTest, AnswersItsFourInterfaces) {
  void* itf = nullptr;
  ASSERT_FALSE(obj->QueryInterface(VX_IID_IRECOGNIZER, &itf));
  // Each interface is a base with its own address inside the object, so the raw pointer is
  // compared with the matching cast.
  EXPECT_EQ(itf, static_cast<IRecognizer*>(obj));
  ASSERT_FALSE(obj->QueryInterface(VX_IID_ICONSUMER, &itf));
  EXPECT_EQ(itf, static_cast<IConsumer*>(obj));
  ASSERT_FALSE(obj->QueryInterface(VX_IID_ICONFIG, &itf));
  EXPECT_EQ(itf, static_cast<IConfig*>(obj));
  ASSERT_FALSE(obj->QueryInterface(VX_IID_ISTATE, &itf));
  EXPECT_EQ(itf, static_cast<IState*>(obj));
  ASSERT_FALSE(obj->QueryInterface(VX_IID_IORVEXOBJECT, &itf));
  EXPECT_EQ(itf, static_cast<OrvexObject*>(obj));
  EXPECT_TRUE(obj->QueryInterface(VX_IID_IPRODUCER, &itf)) << "the back end's producer stays inside";
  EXPECT_FALSE(obj->InitConfig());
  // The object has no state of its own to report here; its answer matches the recognizer's.
  EXPECT_EQ(obj->GetState(), rec->GetState());
}

}  // namespace

TEST(RecPlusBackendFXCreate, NothingLeaksWhenAnAllocationFails) {
  CallTrace trace;
  FakeDistCalc dist{&trace};
  RecBfxDoubles doubles{&trace, nullptr, &dist};
  EXPECT_GT(AllocFailureSweep([&](OOCAllocator& a) -> Error {
              // Built inside the sweep so that whatever the factory takes comes from the failing
              // allocator too.
              FakeDynProgFactory factory{&a, &trace};
              RecPlusBackendFX* obj = nullptr;
              // When Create fails, this returns at once and releases nothing, so Create itself
              // must have freed all it had made.
              VX_TRY(RecPlusBackendFX::Create(a, a, &factory, &obj));
              EXPECT_EQ(obj->DecRefCount(), 0u);
              return kOk;
            }),
            2u);
}

// With no makers installed the object is made over the engine's own
// recognizer and back end, and nothing is left when any allocation fails.
TEST(RecPlusBackendFXCreate, TheEnginesOwnMembersAreMadeAndFreed) {
  CallTrace trace;
  AllocFailureSweep([&](OOCAllocator& a) -> Error {
    FakeDynProgFactory factory{&a, &trace};
    RecPlusBackendFX* obj = nullptr;
    VX_TRY(RecPlusBackendFX::Create(a, a, &factory, &obj));
    void* itf = nullptr;
    // The error is kept and not returned at once, because the object must be released even when
    // the query fails.
    Error e = obj->QueryInterface(VX_IID_IRECOGNIZER, &itf);
    EXPECT_EQ(obj->DecRefCount(), 0u);
    return e;
  });
}

}  // namespace orvex
