// The single-thread recognizer object over a chain of fakes: states,
// audio type and subsampler, shared memory, recognizers per acoustic model
// behind the splitter, the parameter union and destruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "audio/mthread_buf.h"
#include "audio/splitter.h"
#include "audio/subsampler.h"
#include "support/strec_fakes.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

// The text comes back as its own std::string, so a test can compare it after further calls have
// been made.
std::string LastErrorText() { return err_LastInfo().text; }

// Compares whole trace entries, so an argument is part of the match: "fx:Configure 16000" is found
// only with that rate, and a bare call name finds only entries that carry no argument.
bool Traced(const CallTrace& t, const std::string& s) { return std::find(t.begin(), t.end(), s) != t.end(); }

// A non-'Samples' type for the refusal test. The struct is zeroed first so that the fields not
// named below hold 0 instead of whatever was on the stack.
AudioTypeState FeatureState() {
  AudioTypeState s;
  std::memset(&s, 0, sizeof s);
  s.sampleFreq = 16000;
  s.frameShift = 160;
  s.signature = kSigNative;
  s.nbrChannels = 1;
  s.components[0] = AudioFrameComponent{25, 2, 13, 0};
  return s;
}

// Fixture that owns the fakes around one recognizer object. An Error converts to true when it
// carries a failure, so ASSERT_FALSE around a call demands success and EXPECT_TRUE around one
// demands a refusal. Tests drive the object through rig->obj, then check its state, the trace the
// fakes write, or which consumer a fake is linked to.
class StrecObjectTest : public ::testing::Test {
 protected:
  // The events must exist before the rig, because Make hands them to the chain it builds.
  void SetUp() override {
    ASSERT_FALSE(MakeAppEvents(heap.Allocator(), &app, &events));
    rig = std::make_unique<StrecRig>(heap.Allocator());
    ASSERT_FALSE(rig->Make(events));
  }
  // The order matters: the object refuses destruction while it has contexts, and the heap count
  // only reaches 0 once the rig, the events reference and the models are gone. Errors from
  // RemoveContext are dropped because the list also holds contexts that a test already removed,
  // never added or saw refused; the loop ends as soon as the object counts none.
  void TearDown() override {
    // Whatever a test left added is removed, so that the object may go.
    for (auto it = contexts.rbegin(); it != contexts.rend() && rig->obj->GetNbrCtx() != 0; ++it)
      (void)rig->obj->RemoveContext(it->get());
    EXPECT_FALSE(rig->Destroy());
    rig.reset();
    events->DecRefCount();
    acmods.clear();
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  // Creates models up to index i on demand. The same index gives the same pointer each time, which
  // is how two contexts come to share a model, and the pointers stay valid when the vector grows
  // because it holds unique_ptrs.
  IAcMod* Model(size_t i) {
    while (acmods.size() <= i) acmods.push_back(std::make_unique<FakeAcMod>(heap.Allocator()));
    return acmods[i].get();
  }
  // Makes a new context on every call, even for a model used before. An index into contexts
  // therefore counts calls, not models: after Context(0), Context(0), Context(1), the context of
  // model 1 is contexts[2].
  FakeContext* Context(size_t model, uint32_t dpId = VX_DPID_FST) {
    contexts.push_back(std::make_unique<FakeContext>(dpId));
    contexts.back()->acmod = Model(model);
    return contexts.back().get();
  }
  Error SetType(uint32_t freq) {
    AudioType t(&heap.Allocator());
    VX_TRY(t.SetTypeSamples(freq, 10));
    return rig->obj->SetAudioType(&t);
  }
  // Reads through the borrowed splitter without a null test, so call it only while at least two
  // recognizers exist.
  uint32_t SplitterMax() {
    uint32_t n = 0;
    EXPECT_FALSE(rig->obj->BorrowSplitter()->GetMaxNrConsumers(&n));
    return n;
  }

  TestHeap heap;
  FakeApp app;
  AudioChainEvent* events = nullptr;
  std::unique_ptr<StrecRig> rig;
  std::vector<std::unique_ptr<FakeAcMod>> acmods;
  // Nothing is erased from this list during a test, so an index stays valid after the context is
  // removed from the object.
  std::vector<std::unique_ptr<FakeContext>> contexts;
};

TEST_F(StrecObjectTest, IdleStatesFollowTypeContextsAndConfiguration) {
  SingleThreadRec* o = rig->obj;
  EXPECT_EQ(o->GetState(), kStrecCreated);
  FxConfig* cfg = nullptr;
  ASSERT_FALSE(FxConfig::CreateEmpty(heap.Allocator(), heap.Allocator(), &cfg));
  ASSERT_FALSE(cfg->SetSampleFreq(16000));

  ASSERT_FALSE(o->Configure(cfg));
  EXPECT_EQ(o->GetState(), kStrecConfigured);
  ASSERT_FALSE(SetType(16000));
  EXPECT_EQ(o->GetState(), kStrecTypedConfigured);
  ASSERT_FALSE(o->Unconfigure());
  EXPECT_EQ(o->GetState(), kStrecTyped);
  ASSERT_FALSE(o->AddContext(Context(0)));
  EXPECT_EQ(o->GetState(), kStrecReady);
  // Without the application's configuration the contexts configure the front end.
  EXPECT_TRUE(Traced(rig->trace, "fx:Configure 16000"));
  // Configuring while ready leaves the state alone: with a type and a context present, the object
  // is ready with or without the application's configuration.
  ASSERT_FALSE(o->Configure(cfg));
  EXPECT_EQ(o->GetState(), kStrecReady);
  // Unconfiguring with contexts configures the front end from them again.
  rig->trace.clear();
  ASSERT_FALSE(o->Unconfigure());
  EXPECT_EQ(o->GetState(), kStrecReady);
  EXPECT_TRUE(Traced(rig->trace, "fx:Unconfigure"));
  EXPECT_TRUE(Traced(rig->trace, "rec1:CreateFxConfig"));
  ASSERT_FALSE(o->RemoveContext(contexts[0].get()));
  EXPECT_EQ(o->GetState(), kStrecTyped);
  // Gives up the reference from CreateEmpty; kept, it would show up in TearDown's live block
  // count.
  cfg->DecRefCount();
}

// Type and context may come in either order: here the object passes through kStrecContexts instead
// of kStrecTyped and still ends up ready.
TEST_F(StrecObjectTest, ContextsBeforeTheAudioTypeAndDestructionRefusedWithContexts) {
  SingleThreadRec* o = rig->obj;
  ASSERT_FALSE(o->AddContext(Context(0)));
  EXPECT_EQ(o->GetState(), kStrecContexts);
  ASSERT_FALSE(SetType(16000));
  EXPECT_EQ(o->GetState(), kStrecReady);
  Error e = rig->Destroy();
  EXPECT_EQ(e.Kind(), VX_ERRKIND_STATE);
  EXPECT_EQ(err_LastInfo().stateId, kStrecReady);
  // The refused object has to survive, since TearDown still removes its context and destroys it a
  // second time, then successfully.
  EXPECT_NE(rig->obj, nullptr);
}

TEST_F(StrecObjectTest, AudioTypeMustBeSamples) {
  AudioType multi(&heap.Allocator());
  const uint32_t channelTypes[] = {0, 0};
  ASSERT_FALSE(multi.SetTypeMultiChannel(16000, 10, 2, channelTypes));
  // Multi-channel audio is accepted too, so the check turns away the feature type below and not
  // everything that differs from plain single-channel samples.
  EXPECT_FALSE(rig->obj->SetAudioType(&multi));
  AudioType features(&heap.Allocator());
  AudioTypeState s = FeatureState();
  ASSERT_FALSE(features.SetTypeFromState(&s));
  Error e = rig->obj->SetAudioType(&features);
  EXPECT_EQ(e.Kind(), VX_ERRKIND_ARG);
  EXPECT_EQ(LastErrorText(), "hAudioType needs to be of type 'Samples'!");
}

TEST_F(StrecObjectTest, SubsamplerOnlyWhenInputAndFrontEndRatesDiffer) {
  SingleThreadRec* o = rig->obj;
  ASSERT_FALSE(SetType(16000));
  ASSERT_FALSE(o->AddContext(Context(0)));
  EXPECT_EQ(o->BorrowSubSampler(), nullptr);
  EXPECT_EQ(rig->source->consumer, static_cast<IConsumer*>(rig->fx));

  // The front end stays at 16000 while the input becomes 48000, so the source now feeds the
  // subsampler. Changing the type relinks the chain even with a context already added.
  ASSERT_FALSE(SetType(48000));
  ASSERT_NE(o->BorrowSubSampler(), nullptr);
  EXPECT_EQ(rig->source->consumer, static_cast<IConsumer*>(o->BorrowSubSampler()));

  ASSERT_FALSE(SetType(16000));
  EXPECT_EQ(o->BorrowSubSampler(), nullptr);
  EXPECT_EQ(rig->source->consumer, static_cast<IConsumer*>(rig->fx));
}

TEST_F(StrecObjectTest, SharedMemoryGrowsButNeverShrinks) {
  SingleThreadRec* o = rig->obj;
  // The fake writer's size request; the object acts on it when the type is next set or a context
  // is added, which is why each new size below is followed by SetType.
  rig->writer->shmSize = 1000;
  ASSERT_FALSE(SetType(16000));
  ASSERT_FALSE(o->AddContext(Context(0)));
  EXPECT_EQ(o->SharedMemSize(), 1000u);
  EXPECT_TRUE(Traced(rig->trace, "writer:SetSharedMem 1000"));
  EXPECT_TRUE(Traced(rig->trace, "reader:SetSharedMem 1000"));
  rig->trace.clear();
  rig->writer->shmSize = 400;
  ASSERT_FALSE(SetType(16000));
  EXPECT_EQ(o->SharedMemSize(), 1000u);
  EXPECT_FALSE(Traced(rig->trace, "writer:RemoveSharedMem"));
  rig->writer->shmSize = 2000;
  ASSERT_FALSE(SetType(16000));
  EXPECT_EQ(o->SharedMemSize(), 2000u);
  // The old block leaves both sides before the new one arrives.
  CallTrace want = {"writer:RemoveSharedMem", "reader:RemoveSharedMem", "writer:SetSharedMem 2000",
                    "reader:SetSharedMem 2000"};
  CallTrace got;
  for (const auto& s : rig->trace)
    if (s.find("SharedMem") != std::string::npos) got.push_back(s);
  // The trace was last cleared before the 400 request, so equality here also proves that the
  // smaller request touched neither side.
  EXPECT_EQ(got, want);
}

TEST_F(StrecObjectTest, SecondModelMakesARecognizerWithTheFirstOnesParametersBehindASplitter) {
  SingleThreadRec* o = rig->obj;
  // Set before any context is added, so that the second recognizer has something to inherit.
  // Strategy 1 is also what puts the splitter in kSplitterEndToOthers mode below.
  rig->rec1->config.params = {{kStrecParamResultStrategy, 1}, {0x1944ED08u, 7}};
  ASSERT_FALSE(o->AddContext(Context(0)));
  // A second context on the same model joins the existing recognizer, which gives three contexts
  // but two recognizers by the end.
  ASSERT_FALSE(o->AddContext(Context(0)));
  EXPECT_EQ(o->RecognizerCount(), 1u);
  ASSERT_FALSE(o->AddContext(Context(1)));
  ASSERT_EQ(o->RecognizerCount(), 2u);
  ASSERT_NE(o->BorrowSplitter(), nullptr);
  EXPECT_EQ(SplitterMax(), 8u);
  EXPECT_EQ(o->SplitterMode(), static_cast<uint32_t>(kSplitterEndToOthers));
  EXPECT_EQ(rig->recorder->consumer, static_cast<IConsumer*>(o->BorrowSplitter()));
  FakeStrecRecognizer* rec2 = rig->maker.made.at(0);
  EXPECT_EQ(rec2->config.params, rig->rec1->config.params);
  EXPECT_EQ(o->RecognizerAt(1)->acmod, Model(1));
  EXPECT_EQ(o->GetNbrCtx(), 3u);

  // A model some recognizer has is answered by that recognizer; a new one is allowed.
  uint32_t canAdd = 9;
  ASSERT_FALSE(o->CanAddContext(Context(1), &canAdd));
  EXPECT_EQ(canAdd, 0u);
  ASSERT_FALSE(o->CanAddContext(Context(2), &canAdd));
  EXPECT_EQ(canAdd, 1u);

  // Removing the second model's context dissolves the splitter.
  ASSERT_FALSE(o->RemoveContext(contexts[2].get()));
  EXPECT_EQ(o->RecognizerCount(), 1u);
  EXPECT_EQ(o->BorrowSplitter(), nullptr);
  EXPECT_EQ(rig->recorder->consumer, static_cast<IConsumer*>(rig->rec1));
}

TEST_F(StrecObjectTest, SplitterIsRemadeForNineAndTenModels) {
  SingleThreadRec* o = rig->obj;
  for (size_t m = 0; m < 8; ++m) ASSERT_FALSE(o->AddContext(Context(m)));
  EXPECT_EQ(SplitterMax(), 8u);
  uint32_t free = 9;
  ASSERT_FALSE(o->BorrowSplitter()->GetFreeNrConsumers(&free));
  EXPECT_EQ(free, 0u);
  // Eight recognizers fill the first splitter. From there each remake adds a single place, 9 and
  // then 10, so no consumer is free afterwards.
  ASSERT_FALSE(o->AddContext(Context(8)));
  EXPECT_EQ(SplitterMax(), 9u);
  ASSERT_FALSE(o->AddContext(Context(9)));
  EXPECT_EQ(SplitterMax(), 10u);
  EXPECT_EQ(o->RecognizerCount(), 10u);
  ASSERT_FALSE(o->BorrowSplitter()->GetFreeNrConsumers(&free));
  EXPECT_EQ(free, 0u);
  // Every recognizer, in list order, sits behind the new splitter.
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(o->RecognizerAt(i)->acmod, Model(i));
  // One context was made per model in order, so index m is also the model number. Stopping at 1
  // leaves model 0 alone, and a lone recognizer needs no splitter.
  for (size_t m = 9; m > 0; --m) ASSERT_FALSE(o->RemoveContext(contexts[m].get()));
  EXPECT_EQ(o->RecognizerCount(), 1u);
  EXPECT_EQ(o->BorrowSplitter(), nullptr);
}

TEST_F(StrecObjectTest, ResultStrategyParameterRemakesTheSplitterInItsMode) {
  SingleThreadRec* o = rig->obj;
  ASSERT_FALSE(o->AddContext(Context(0)));
  ASSERT_FALSE(o->AddContext(Context(1)));
  EXPECT_EQ(o->SplitterMode(), static_cast<uint32_t>(kSplitterAllFinish));
  struct Case {
    uint32_t value, mode;
  } cases[] = {{1, kSplitterEndToOthers}, {5, kSplitterFirstFinishes}, {0, kSplitterAllFinish}};
  for (const Case& c : cases) {
    ASSERT_FALSE(o->SetParam(kStrecParamResultStrategy, c.value));
    EXPECT_EQ(o->SplitterMode(), c.mode) << c.value;
    // A remake caused by the parameter is sized to the two recognizers present, unlike the 8
    // places a splitter gets when the second model is added.
    EXPECT_EQ(SplitterMax(), 2u);
    EXPECT_EQ(rig->recorder->consumer, static_cast<IConsumer*>(o->BorrowSplitter()));
  }
  // Both recognizers took the value.
  EXPECT_EQ(rig->rec1->config.params[kStrecParamResultStrategy], 0u);
  EXPECT_EQ(rig->maker.made.at(0)->config.params[kStrecParamResultStrategy], 0u);
}

TEST_F(StrecObjectTest, ParameterUnionOrder) {
  SingleThreadRec* o = rig->obj;
  // Ids 2 and 3 each sit in two members with different values, so the value read back tells which
  // member answered.
  rig->source->config.params = {{1, 10}, {2, 20}};
  rig->fx->config.params = {{2, 21}, {3, 31}};
  rig->rec1->config.params = {{3, 32}, {4, 42}};
  EXPECT_TRUE(o->HasParam(4));
  EXPECT_FALSE(o->HasParam(5));
  uint32_t v = 0;
  ASSERT_FALSE(o->GetParam(2, &v));
  EXPECT_EQ(v, 20u) << "the source answers first";
  ASSERT_FALSE(o->GetParam(3, &v));
  EXPECT_EQ(v, 31u) << "then the front end";
  ASSERT_FALSE(o->GetParam(4, &v));
  EXPECT_EQ(v, 42u);
  // A value is set on every member that has it.
  ASSERT_FALSE(o->SetParam(3, 99));
  EXPECT_EQ(rig->fx->config.params[3], 99u);
  EXPECT_EQ(rig->rec1->config.params[3], 99u);
  uint32_t* ids = nullptr;
  uint32_t count = 0;
  ASSERT_FALSE(o->FetchSupportedParams(&ids, &count));
  // Ids are listed member by member without merging: 2 appears for both source and front end, and
  // 3 comes again from the recognizer, giving 1, 2, 2, 3, 3, 4.
  std::vector<uint32_t> want = {1, 2, 2, 3};
  for (const auto& p : rig->rec1->config.params) want.push_back(p.first);
  EXPECT_EQ(std::vector<uint32_t>(ids, ids + count), want);
  // The array belongs to the object's allocator and goes back through this call, after the
  // comparison has copied it.
  ASSERT_FALSE(o->ReturnSupportedParams(ids));
  // Computed parameters: none of these is one.
  Error e = o->UpdateComputedParam(4);
  EXPECT_EQ(e.Kind(), VX_ERRKIND_NOT_SUPPORTED);
  EXPECT_EQ(LastErrorText(), "Computable params are not supported for SingleThreadRec!");
  // Once a member claims the id as computed, the same call that was refused above is passed on to
  // it.
  rig->rec1->config.computed = {4};
  EXPECT_TRUE(o->IsComputedParam(4));
  ASSERT_FALSE(o->UpdateComputedParam(4));
  EXPECT_TRUE(Traced(rig->trace, "rec1:update 4"));
}

TEST_F(StrecObjectTest, RemovingAContextOfAnUnknownModelNamesTheContext) {
  ASSERT_FALSE(rig->obj->AddContext(Context(0)));
  Error e = rig->obj->RemoveContext(Context(1));
  EXPECT_EQ(e.Kind(), VX_ERRKIND_ARG);
  EXPECT_EQ(LastErrorText(), "hCtx");
  EXPECT_EQ(rig->obj->GetNbrCtx(), 1u);
}

TEST_F(StrecObjectTest, RefusedContextLeavesNoModelAndNoRecognizerBehind) {
  SingleThreadRec* o = rig->obj;
  // The first recognizer refuses while it has no model: it keeps none.
  rig->rec1->addError = err_GenerateErrorState(1);
  EXPECT_TRUE(o->AddContext(Context(0)));
  EXPECT_EQ(o->RecognizerAt(0)->acmod, nullptr);
  EXPECT_EQ(o->GetState(), kStrecCreated);
  rig->rec1->addError = kOk;
  ASSERT_FALSE(o->AddContext(Context(0)));

  // A new recognizer that refuses its first context is taken out again,
  // with the splitter made for it.
  rig->maker.addErrorOfMade = err_GenerateErrorState(2);
  Error e = o->AddContext(Context(1));
  EXPECT_EQ(e.Kind(), VX_ERRKIND_STATE);
  EXPECT_EQ(o->RecognizerCount(), 1u);
  EXPECT_EQ(o->BorrowSplitter(), nullptr);
  EXPECT_EQ(rig->recorder->consumer, static_cast<IConsumer*>(rig->rec1));
  // The model is free for a later recognizer.
  rig->maker.addErrorOfMade = kOk;
  // Succeeds only if the refused attempt left no recognizer holding model 1.
  ASSERT_FALSE(o->AddContext(Context(1)));
  EXPECT_EQ(o->RecognizerCount(), 2u);
}

TEST_F(StrecObjectTest, FrontEndOperationsAndInterfacesGoToTheMembers) {
  SingleThreadRec* o = rig->obj;
  uint32_t levels[3] = {};
  ASSERT_FALSE(o->GetSignalLevels(levels));
  // The numbers 3, 7 and 9 are the fake front end's fixed answers; seeing them shows the calls
  // reached it.
  EXPECT_EQ(levels[2], 3u);
  uint32_t cond = 0;
  ASSERT_FALSE(o->GetAbnormCondition(&cond));
  EXPECT_EQ(cond, 7u);
  uint16_t gain = 0;
  ASSERT_FALSE(o->GetRequestedGain(&gain));
  EXPECT_EQ(gain, 9u);
  ASSERT_FALSE(o->SetGain(5));
  ASSERT_FALSE(o->PossiblyNewSpeaker());
  ASSERT_FALSE(o->ControlTimeOut(2));
  EXPECT_TRUE(Traced(rig->trace, "fx:SetGain 5"));
  EXPECT_TRUE(Traced(rig->trace, "source:ControlTimeOut 2"));
  void* itf = nullptr;
  ASSERT_FALSE(o->QueryInterface(VX_IID_IENVADAPT, &itf));
  // The interface pointer is the member's own, whereas the next query is answered by the object
  // itself.
  EXPECT_EQ(itf, static_cast<IEnvAdapt*>(rig->fx));
  ASSERT_FALSE(o->QueryInterface(VX_IID_ISINGLETHREADREC, &itf));
  EXPECT_EQ(itf, static_cast<ISingleThreadRec*>(o));
  // Without a pre-processor its interface is not answered.
  EXPECT_TRUE(o->QueryInterface(VX_IID_IAUDIOPREPROCESSOR, &itf));
}

}  // namespace

}  // namespace orvex
