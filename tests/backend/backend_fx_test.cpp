// The back-end object between a front end and a recognizer: run lists and
// output types per incoming feature set, the stored texts that refuse
// Start, frames through the whole architecture with the flush and the held
// sync event, session data kept in the model, models it must refuse (FMMI
// data that does not load, rates without profiles), rebuilds per rate and
// the second pass.
#include "frontend/backend/backend_fx.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "acmod/acmod_test_util.h"
#include "frontend/fx_session.h"
#include "platform/stream/byte_order.h"
#include "support/backend_acmod.h"
#include "support/fuzz_seed.h"
#include "support/mock_chain.h"
#include "support/test_heap.h"

using namespace orvex;

namespace {

struct Group {
  uint16_t kind, elemSize, count;
};

using Groups = std::vector<Group>;

// An input type of these groups at 16 kHz with 10 ms frames.
void SetInput(AudioType* t, const Groups& groups, uint32_t rate = 16000, uint32_t shift = 160) {
  AudioTypeState st{};
  st.sampleFreq = rate;
  st.frameShift = shift;
  st.signature = kSigNative;
  st.nbrChannels = 1;
  for (size_t i = 0; i < groups.size(); ++i)
    st.components[i] = AudioFrameComponent{groups[i].kind, groups[i].elemSize, groups[i].count, 0};
  ASSERT_EQ(t->Reset(), kOk);
  ASSERT_EQ(t->SetTypeFromState(&st), kOk);
}

Groups OutputGroups(IAudioType* t) {
  AudioTypeState st;
  t->GetState(&st);
  Groups g;
  for (const AudioFrameComponent& c : st.components)
    if (c.kind != 0) g.push_back({c.kind, c.elemSize, c.count});
  return g;
}

bool operator==(const Group& a, const Group& b) {
  return a.kind == b.kind && a.elemSize == b.elemSize && a.count == b.count;
}

// Detaches whatever is attached, in the reverse order, and destroys.
Error Destroy(OOCAllocator& alloc, BackendFeatureExtractor* bfx) {
  Error err = kOk;
  const uint16_t flags = bfx->StateFlags();
  if (flags & bfxstate::kRunning) err_KeepFirst(err, bfx->Break());
  if (flags & bfxstate::kModel) err_KeepFirst(err, bfx->UnloadAcMod());
  if (flags & bfxstate::kConsumer) err_KeepFirst(err, bfx->ReleaseConsumer());
  if (flags & bfxstate::kProducer) err_KeepFirst(err, bfx->NotifyDisconnect());
  err_KeepFirst(err, OOC_PlacementDeleteObject(alloc, bfx));
  return err;
}

std::vector<uint8_t> RunListOf(const BackendFeatureExtractor& bfx) {
  std::vector<uint8_t> v;
  for (const uint8_t* p = bfx.RunList(); *p != 0; ++p) v.push_back(*p);
  return v;
}

class BackendFx : public ::testing::Test {
 protected:
  BackendFx() : consumer(&heap.Allocator()), input(&heap.Allocator()) {}
  void SetUp() override { ASSERT_EQ(BackendFeatureExtractor::Create(heap.Allocator(), heap.Allocator(), &bfx), kOk); }
  void TearDown() override {
    if (bfx != nullptr) {
      EXPECT_EQ(Destroy(heap.Allocator(), bfx), kOk);
    }
    bfx = nullptr;
  }
  // Models outlive the object: they are members, destroyed after TearDown.
  BackendAcMod& Model(uint32_t rate = 16000, uint32_t shift = 160, bool fmmi = false) {
    models.push_back(std::make_unique<BackendAcMod>(rate, shift, fmmi));
    return *models.back();
  }
  // Consumer, producer, input type and model, in the order a recognizer
  // object builds them.
  void Connect(const Groups& groups, BackendAcMod* model) {
    ASSERT_EQ(bfx->SetConsumer(&consumer), kOk);
    ASSERT_EQ(bfx->NotifyConnect(), kOk);
    SetInput(&input, groups);
    ASSERT_EQ(bfx->SetAudioType(&input), kOk);
    ASSERT_EQ(bfx->LoadAcMod(model), kOk);
  }
  ChainStep Step(const std::vector<uint8_t>* frame) {
    ChainStep s{};
    EXPECT_EQ(bfx->Acquisit(frame != nullptr ? frame->data() : nullptr,
                            frame != nullptr ? static_cast<uint32_t>(frame->size()) : 0, &s.finished, &s.ev,
                            &s.pending),
              kOk);
    return s;
  }
  TestHeap heap;
  std::vector<std::unique_ptr<BackendAcMod>> models;
  MockConsumer consumer;
  AudioType input;
  BackendFeatureExtractor* bfx = nullptr;
};

TEST_F(BackendFx, AnswersItsThreeInterfacesAndRefusesDestructionWhileAttached) {
  void* p = nullptr;
  ASSERT_EQ(bfx->QueryInterface(VX_IID_ICONSUMER, &p), kOk);
  EXPECT_EQ(p, static_cast<IConsumer*>(bfx));
  ASSERT_EQ(bfx->QueryInterface(VX_IID_IPRODUCER, &p), kOk);
  EXPECT_EQ(p, static_cast<IProducer*>(bfx));
  ASSERT_EQ(bfx->QueryInterface(VX_IID_IBACKENDFX, &p), kOk);
  EXPECT_EQ(p, static_cast<IBackendFx*>(bfx));
  ASSERT_EQ(bfx->QueryInterface(VX_IID_IORVEXOBJECT, &p), kOk);
  ASSERT_EQ(bfx->NotifyConnect(), kOk);
  EXPECT_NE(bfx->CanDestroy(), kOk);
  EXPECT_NE(bfx->NotifyConnect(), kOk);
}

TEST_F(BackendFx, RunListsAndOutputTypes) {
  struct Case {
    const char* what;
    Groups in;
    bool fmmi;
    std::vector<uint8_t> runList;
    Groups out;
  };
  const Case cases[] = {
      {"LDA features", {{2, 1, 24}, {14, 1, 1}}, false, {1, 8}, {{2, 1, 24}, {14, 1, 1}}},
      {"LDA features, FMMI model", {{25, 1, 24}, {14, 1, 1}}, true, {1, 6, 8}, {{18, 1, 24}, {14, 1, 1}}},
      {"warp-class cepstra", {{6, 2, 13}, {7, 2, 13}, {8, 2, 13}, {9, 2, 13}, {15, 1, 1}, {14, 1, 1}},
       false, {1, 2, 3, 4, 5, 8}, {{2, 1, 24}, {14, 1, 1}}},
      {"warp-class cepstra, FMMI model", {{6, 2, 13}, {7, 2, 13}, {8, 2, 13}, {9, 2, 13}, {14, 1, 1}},
       true, {1, 2, 3, 4, 5, 6, 8}, {{18, 1, 24}, {14, 1, 1}}},
      {"cepstra and speech probability", {{1, 2, 160}, {5, 2, 13}, {10, 1, 1}}, false, {1, 3, 4, 5, 7, 8},
       {{2, 1, 24}, {14, 1, 1}}},
      {"normalised features and likelihood ratio", {{3, 1, 39}, {13, 1, 1}}, false, {1, 5, 8},
       {{2, 1, 24}, {14, 1, 1}, {12, 1, 1}}},
      {"combiner output, tone without the model's flag", {{4, 2, 42}, {11, 1, 2}, {12, 1, 1}}, false,
       {1, 4, 5, 8}, {{2, 1, 24}, {12, 1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BackendAcMod& model = Model(16000, 160, c.fmmi);
    Connect(c.in, &model);
    EXPECT_EQ(bfx->StoredErrorText(), nullptr);
    ASSERT_TRUE(bfx->OutputTypeValid());
    EXPECT_EQ(RunListOf(*bfx), c.runList);
    EXPECT_EQ(OutputGroups(bfx->OutputType()), c.out);
    AudioTypeState st;
    bfx->OutputType()->GetState(&st);
    EXPECT_EQ(st.ldaCheck, 0x1111u);
    EXPECT_EQ(st.fmmiCheck, c.fmmi ? 0x2222u : 0u);
    // The consumer was given the same type.
    EXPECT_EQ(consumer.type.GetFrameSizeBytes(), bfx->OutputType()->GetFrameSizeBytes());
    TearDown();
    EXPECT_EQ(model.refs, 0);
    EXPECT_EQ(model.config.lent, 0);
    SetUp();
  }
}

TEST_F(BackendFx, IncomingCheckWordsPassThrough) {
  BackendAcMod& model = Model(16000, 160, true);
  ASSERT_EQ(bfx->SetConsumer(&consumer), kOk);
  ASSERT_EQ(bfx->NotifyConnect(), kOk);
  AudioTypeState st{};
  st.sampleFreq = 16000;
  st.frameShift = 160;
  st.signature = kSigNative;
  st.nbrChannels = 1;
  st.ldaCheck = 0x77;
  st.components[0] = AudioFrameComponent{25, 1, 24, 0};
  ASSERT_EQ(input.SetTypeFromState(&st), kOk);
  ASSERT_EQ(bfx->SetAudioType(&input), kOk);
  ASSERT_EQ(bfx->LoadAcMod(&model), kOk);
  bfx->OutputType()->GetState(&st);
  EXPECT_EQ(st.ldaCheck, 0x77u);
  EXPECT_EQ(st.fmmiCheck, 0x2222u);  // none came in: the model's
}

TEST_F(BackendFx, StartNeedsEverythingAndReportsStoredTexts) {
  BackendAcMod& model = Model();
  EXPECT_NE(bfx->Start(), kOk);  // nothing attached
  ASSERT_EQ(bfx->SetConsumer(&consumer), kOk);
  ASSERT_EQ(bfx->NotifyConnect(), kOk);
  SetInput(&input, {{5, 2, 13}, {13, 1, 1}}, 16000, 80);
  ASSERT_EQ(bfx->SetAudioType(&input), kOk);
  EXPECT_NE(bfx->Start(), kOk);  // no model
  ASSERT_EQ(bfx->LoadAcMod(&model), kOk);
  EXPECT_STREQ(bfx->StoredErrorText(), kBfxErrFrameShift);
  ASSERT_NE(bfx->Start(), kOk);
  EXPECT_STREQ(err_LastInfo().text, kBfxErrFrameShift);
  SetInput(&input, {{5, 2, 13}, {13, 1, 1}}, 8000, 80);
  ASSERT_EQ(bfx->SetAudioType(&input), kOk);
  EXPECT_STREQ(bfx->StoredErrorText(), kBfxErrSampleFreq);
  // Variant-2 LDA features for a variant-1 model cannot be used.
  SetInput(&input, {{25, 1, 24}}, 16000, 160);
  ASSERT_EQ(bfx->SetAudioType(&input), kOk);
  EXPECT_STREQ(bfx->StoredErrorText(), kBfxErrFeatures);
  EXPECT_FALSE(bfx->OutputTypeValid());
  SetInput(&input, {{5, 2, 13}, {13, 1, 1}});
  ASSERT_EQ(bfx->SetAudioType(&input), kOk);
  EXPECT_EQ(bfx->StoredErrorText(), nullptr);
  ASSERT_EQ(bfx->Start(), kOk);
  EXPECT_EQ(bfx->StateFlags(), 15);
  EXPECT_NE(bfx->SetAudioType(&input), kOk);  // not while running
  EXPECT_NE(bfx->UnloadAcMod(), kOk);
}

// Cepstra and a likelihood-ratio byte: every frame goes through the
// dispatcher, combiner, CMS, LDA and stacker.
class BackendFxRun : public BackendFx {
 protected:
  static std::vector<uint8_t> Frame(int i) {
    std::vector<uint8_t> f(27);
    for (int k = 0; k < 13; ++k) vx_PutU16LE(&f[2 * k], static_cast<uint16_t>((k == 0 ? 3000 : 40 * k) + 7 * (i % 9)));
    f[26] = i >= 3 ? 0x80 : 0x05;  // speech from frame 3 on
    return f;
  }
  void SetUp() override {
    BackendFx::SetUp();
    Connect({{5, 2, 13}, {13, 1, 1}}, &model);
    ASSERT_EQ(bfx->Start(), kOk);
    consumer.TakeLog();
  }
  // n frames, the stop event, then calls without data until the consumer
  // has the event; the consumer finishes at the call after it.
  void Utterance(int n, std::vector<ChainStep>* steps = nullptr) {
    for (int i = 0; i < n; ++i) {
      const std::vector<uint8_t> f = Frame(i);
      ChainStep s = Step(&f);
      EXPECT_EQ(s.finished, 0u);
      if (steps != nullptr) steps->push_back(s);
    }
    consumer.FinishOnSync(kSyncStop, kFinishStop);
    ASSERT_EQ(bfx->SyncEvent(kSyncStop), kOk);
    EXPECT_EQ(bfx->GetRunState(), BackendFeatureExtractor::kFlushing);
    for (int guard = 0; guard < 50 && (bfx->StateFlags() & bfxstate::kRunning); ++guard) {
      ChainStep s = Step(nullptr);
      if (steps != nullptr) steps->push_back(s);
    }
    ASSERT_FALSE(bfx->StateFlags() & bfxstate::kRunning);
  }
  BackendAcMod& model = Model();
};

TEST_F(BackendFxRun, FlushPassesEveryFrameThenTheHeldEvent) {
  std::vector<ChainStep> steps;
  Utterance(20, &steps);
  const std::vector<std::string> log = consumer.TakeLog();
  // 20 frames (the combiner's lag flushed out), then the event, then the
  // call that finishes.
  size_t frames = 0, syncAt = 0;
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i].rfind("Frame", 0) == 0) ++frames;
    if (log[i] == "Sync 1") syncAt = i;
  }
  EXPECT_EQ(frames, 20u);
  ASSERT_GT(syncAt, 0u);
  for (size_t i = syncAt; i < log.size(); ++i) EXPECT_EQ(log[i].rfind("Frame", 0), std::string::npos) << i;
  for (const auto& f : consumer.frames) EXPECT_EQ(f.size(), 26u);  // 24 LDA bytes, speech/silence, trigger
  // Pending on every call after the stop event until the consumer finished.
  for (size_t i = 20; i + 1 < steps.size(); ++i) EXPECT_EQ(steps[i].pending, 1u) << i;
  EXPECT_EQ(steps.back().finished, kFinishStop);
  EXPECT_EQ(steps.back().pending, 0u);
  // The speech/silence byte follows the likelihood ratio's speech flag.
  EXPECT_EQ(consumer.frames[0][24], 0);
  EXPECT_EQ(consumer.frames[19][24], 1);
}

TEST_F(BackendFxRun, WrongFrameSizesAndStates) {
  std::vector<uint8_t> f(26);
  uint32_t finished, pending;
  ChainEventRecord ev;
  EXPECT_NE(bfx->Acquisit(f.data(), 26, &finished, &ev, &pending), kOk);
  EXPECT_NE(bfx->Acquisit(f.data(), 0, &finished, &ev, &pending), kOk);
  EXPECT_NE(bfx->SyncEvent(kSyncIndexFirstFrame), kOk);
  EXPECT_NE(bfx->SyncEvent(17), kOk);
  EXPECT_EQ(bfx->SyncEvent(kSyncTimeOutMode0), kOk);
  EXPECT_TRUE(consumer.TakeLog().empty());
  EXPECT_EQ(bfx->SyncEvent(kSyncResultElsewhere), kOk);
  EXPECT_EQ(consumer.TakeLog(), std::vector<std::string>{"Sync 2"});
}

TEST_F(BackendFxRun, SessionDataRoundTripThroughTheModel) {
  EXPECT_EQ(bfx->SessionSize(), 742u);
  Utterance(40);
  // Fresh at Start: the architecture's session went to the model.
  ASSERT_EQ(model.sessionWrites, 1);
  ASSERT_EQ(model.session.size(), 742u);
  EXPECT_EQ(vx_GetU32LE(model.session.data() + 16), kFxSessionTagCms);
  EXPECT_EQ(vx_GetU32LE(model.session.data() + 20), 4u);  // the CMS's block number
  const std::vector<uint8_t> first = model.session;
  WriteFuzzSeed("bfx_session", "session.bin", first);
  // The next utterance starts from it; with no frames the state it writes
  // back is the one it was given.
  ASSERT_EQ(bfx->Start(), kOk);
  EXPECT_EQ(bfx->Break(), kOk);
  EXPECT_EQ(model.sessionWrites, 2);
  EXPECT_EQ(model.session, first);
  // Data the model has handed out before is not fresh: nothing is written.
  model.handedOut = true;
  ASSERT_EQ(bfx->Start(), kOk);
  EXPECT_EQ(bfx->Break(), kOk);
  EXPECT_EQ(model.sessionWrites, 2);
  // A stored session of another size is refused.
  model.session.resize(100);
  EXPECT_NE(bfx->Start(), kOk);
  EXPECT_FALSE(bfx->StateFlags() & bfxstate::kRunning);
}

TEST_F(BackendFxRun, RestartPutsTheSessionBackAndPassesTheEvent) {
  for (int i = 0; i < 10; ++i) {
    const std::vector<uint8_t> f = Frame(i);
    Step(&f);
  }
  consumer.TakeLog();
  ASSERT_EQ(bfx->SyncEvent(kSyncRestart), kOk);
  EXPECT_EQ(consumer.TakeLog(), std::vector<std::string>{"Sync 3"});
  EXPECT_EQ(bfx->GetRunState(), BackendFeatureExtractor::kProcessing);
  const std::vector<uint8_t> f = Frame(0);
  Step(&f);
  EXPECT_EQ(consumer.TakeLog(), std::vector<std::string>{"Null"});  // the combiner's lag starts again
}

TEST_F(BackendFxRun, SecondPassAfterAYoungEstimateAdapted) {
  uint32_t started = 7;
  for (int i = 0; i < 60; ++i) {
    const std::vector<uint8_t> f = Frame(i);
    Step(&f);
  }
  ASSERT_EQ(bfx->StartSecondPassProcessing(&started), kOk);
  EXPECT_EQ(started, 1u);
  EXPECT_EQ(bfx->GetRunState(), BackendFeatureExtractor::kProcessing);
  // In a second pass a stop event is not passed on; with no end requested
  // in the first pass it re-enables adaptation and processing goes on.
  consumer.TakeLog();
  ASSERT_EQ(bfx->SyncEvent(kSyncStop), kOk);
  EXPECT_TRUE(consumer.TakeLog().empty());
  EXPECT_EQ(bfx->GetRunState(), BackendFeatureExtractor::kProcessing);
  ASSERT_EQ(bfx->Break(), kOk);
  EXPECT_NE(bfx->StartSecondPassProcessing(&started), kOk);  // not running
  EXPECT_EQ(started, 0u);
}

TEST_F(BackendFxRun, SecondPassAfterTheEndFlushesAndPassesTheFirstEvent) {
  for (int i = 0; i < 60; ++i) {
    const std::vector<uint8_t> f = Frame(i);
    Step(&f);
  }
  ASSERT_EQ(bfx->SyncEvent(kSyncStop), kOk);
  uint32_t started = 0;
  ASSERT_EQ(bfx->StartSecondPassProcessing(&started), kOk);
  ASSERT_EQ(started, 1u);
  for (int i = 0; i < 10; ++i) {
    const std::vector<uint8_t> f = Frame(i);
    Step(&f);
  }
  consumer.TakeLog();
  consumer.FinishOnSync(kSyncStop, kFinishStop);
  ASSERT_EQ(bfx->SyncEvent(kSyncStop), kOk);
  EXPECT_TRUE(consumer.TakeLog().empty());
  EXPECT_EQ(bfx->GetRunState(), BackendFeatureExtractor::kFlushing);
  for (int guard = 0; guard < 50 && (bfx->StateFlags() & bfxstate::kRunning); ++guard) Step(nullptr);
  ASSERT_FALSE(bfx->StateFlags() & bfxstate::kRunning);
  int syncs = 0, frames = 0;
  for (const std::string& e : consumer.TakeLog()) {
    syncs += e == "Sync 1";
    frames += e.rfind("Frame", 0) == 0;
  }
  EXPECT_EQ(syncs, 1);   // the first pass's event, once the flush is over
  EXPECT_EQ(frames, 3);  // the combiner's lag of the second pass
}

TEST_F(BackendFx, RefusedModelsAreDetached) {
  struct Case {
    const char* what;
    bool fmmi;
    void (*spoil)(BackendAcMod&);
  };
  const Case cases[] = {
      {"FMMI data that does not load", true, [](BackendAcMod& m) { m.data.fmmi.countIndexes -= 1; }},
      {"FMMI data with variant 1", true, [](BackendAcMod& m) { m.data.info.featureVariant = 1; }},
      {"variant 3", false, [](BackendAcMod& m) { m.data.info.featureVariant = 3; }},
      {"no LDA rows", false, [](BackendAcMod& m) { m.data.info.ldaRows = 0; }},
  };
  ASSERT_EQ(bfx->SetConsumer(&consumer), kOk);
  ASSERT_EQ(bfx->NotifyConnect(), kOk);
  SetInput(&input, {{5, 2, 13}, {13, 1, 1}});
  ASSERT_EQ(bfx->SetAudioType(&input), kOk);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BackendAcMod& model = Model(16000, 160, c.fmmi);
    c.spoil(model);
    EXPECT_NE(bfx->LoadAcMod(&model), kOk);
    EXPECT_EQ(bfx->StateFlags(), bfxstate::kConsumer | bfxstate::kProducer);
    EXPECT_EQ(model.refs, 0);
    EXPECT_EQ(model.config.lent, 0);
    EXPECT_NE(bfx->Start(), kOk);
  }
  // A sound model loads after the refusals.
  BackendAcMod& good = Model(16000, 160, true);
  ASSERT_EQ(bfx->LoadAcMod(&good), kOk);
  EXPECT_EQ(RunListOf(*bfx), (std::vector<uint8_t>{1, 3, 4, 5, 6, 8}));
  ASSERT_EQ(bfx->Start(), kOk);
  ASSERT_EQ(bfx->Break(), kOk);
}

TEST_F(BackendFx, RatesRebuildTheArchitecture) {
  ASSERT_EQ(bfx->SetConsumer(&consumer), kOk);
  ASSERT_EQ(bfx->NotifyConnect(), kOk);
  BackendAcMod& odd = Model(12000, 120);
  EXPECT_NE(bfx->LoadAcMod(&odd), kOk);
  EXPECT_STREQ(err_LastInfo().text, "hAcMod: sampling frequency not supported by this Rec.");
  EXPECT_EQ(bfx->ArchitectureRate(), 0u);
  EXPECT_EQ(odd.refs, 0);
  BackendAcMod &a = Model(), &b = Model(), &c = Model(8000, 80);
  ASSERT_EQ(bfx->LoadAcMod(&a), kOk);
  TosBlock* cms = tosGetBlockPtr(bfx->Architecture(), bfxblock::kCms);
  ASSERT_EQ(bfx->UnloadAcMod(), kOk);
  EXPECT_EQ(bfx->ArchitectureRate(), 16000u);
  ASSERT_EQ(bfx->LoadAcMod(&b), kOk);
  EXPECT_EQ(tosGetBlockPtr(bfx->Architecture(), bfxblock::kCms), cms);  // reused
  ASSERT_EQ(bfx->UnloadAcMod(), kOk);
  ASSERT_EQ(bfx->LoadAcMod(&c), kOk);
  EXPECT_EQ(bfx->ArchitectureRate(), 8000u);
  EXPECT_NE(bfx->LoadAcMod(&a), kOk);  // one model at a time
}

// The acoustic model itself, loaded from a tiny model stream with a
// 24-row LDA section: its front-end record drives the back end, and it
// keeps the session between utterances.
TEST_F(BackendFx, WorksWithARealModel) {
  TinyAcModBuilder builder;
  builder.replace[kFxLdaSectionId] = TinyLdaSection();
  LoadedAcMod model(builder);
  ASSERT_NE(model.model, nullptr);
  const uint32_t refs = model->IncRefCount();
  model->DecRefCount();
  ASSERT_EQ(bfx->SetConsumer(&consumer), kOk);
  ASSERT_EQ(bfx->NotifyConnect(), kOk);
  SetInput(&input, {{5, 2, 13}, {13, 1, 1}});
  ASSERT_EQ(bfx->SetAudioType(&input), kOk);
  ASSERT_EQ(bfx->LoadAcMod(model.model), kOk);
  EXPECT_EQ(model->IncRefCount(), refs + 1);  // the back end holds one
  model->DecRefCount();
  EXPECT_EQ(RunListOf(*bfx), (std::vector<uint8_t>{1, 3, 4, 5, 8}));
  for (int utterance = 0; utterance < 2; ++utterance) {
    ASSERT_EQ(bfx->Start(), kOk);
    std::vector<uint8_t> f(27, 0);
    for (int i = 0; i < 8; ++i) Step(&f);
    ASSERT_EQ(bfx->Break(), kOk);
    const uint8_t* data = nullptr;
    uint32_t size = 0, fresh = 0;
    ASSERT_EQ(model->BorrowBackendFXSessionData(&data, &size, &fresh), kOk);
    EXPECT_EQ(size, 742u);
    EXPECT_EQ(fresh, 1u);  // written back, not yet handed out
    ASSERT_EQ(model->SetBackendFXSessionData(data, size), kOk);
  }
  EXPECT_EQ(consumer.frames.size(), 10u);  // 8 frames each, 3 held back by the combiner at Break
  ASSERT_EQ(bfx->UnloadAcMod(), kOk);
  EXPECT_EQ(model->IncRefCount(), refs);
  model->DecRefCount();
}

// The object made on alloc and taken as far as Start, as a recognizer
// does; *out is the object whenever it was made (also on a failure).
Error MakeAndStart(OOCAllocator& alloc, MockConsumer& consumer, AudioType& input, BackendAcMod& model,
                   BackendFeatureExtractor** out) {
  SetInput(&input, {{5, 2, 13}, {13, 1, 1}});
  *out = nullptr;
  VX_TRY(BackendFeatureExtractor::Create(alloc, alloc, out));
  BackendFeatureExtractor* bfx = *out;
  Error err = bfx->SetConsumer(&consumer);
  if (!err) err = bfx->NotifyConnect();
  if (!err) err = bfx->SetAudioType(&input);
  if (!err) err = bfx->LoadAcMod(&model);
  if (!err) err = bfx->Start();
  return err;
}

// Failed allocations leave nothing behind, up to Start and while frames
// run. A failure while running leaves an architecture that takes no
// message: the break and the unload that follow still succeed (it is torn
// down), so the object can always be emptied and destroyed.
TEST(BackendFxMemory, FailedAllocationsLeaveNothingBehind) {
  for (int frames : {0, 12}) {
    SCOPED_TRACE(frames);
    AllocFailureSweep(
        [frames](OOCAllocator& alloc) -> Error {
          MockConsumer consumer(&alloc);
          AudioType input(&alloc);
          BackendAcMod model;
          BackendFeatureExtractor* bfx = nullptr;
          Error err = MakeAndStart(alloc, consumer, input, model, &bfx);
          if (bfx == nullptr) return err;
          // A refused load leaves nothing attached.
          EXPECT_EQ(model.refs, (bfx->StateFlags() & bfxstate::kModel) ? 1 : 0);
          std::vector<uint8_t> f(27, 0);
          for (int i = 0; i < frames && !err; ++i) {
            f[0] = static_cast<uint8_t>(i);
            ChainStep s{};
            err = bfx->Acquisit(f.data(), static_cast<uint32_t>(f.size()), &s.finished, &s.ev, &s.pending);
          }
          // After a failure the teardown itself succeeds (only one request
          // fails); a failure inside the teardown is its own result.
          const Error destroyed = Destroy(alloc, bfx);
          if (err) {
            EXPECT_EQ(destroyed, kOk) << "after a failure";
          }
          err_KeepFirst(err, destroyed);
          EXPECT_EQ(model.refs, 0);
          return err;
        },
        true);
  }
}

}  // namespace
