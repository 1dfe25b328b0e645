#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frontend/blocks/fx_blocks.h"
#include "fx_test_signal.h"
#include "fx_test_util.h"
#include "platform/error.h"
#include "platform/stream/mem_stream.h"

namespace orvex {
namespace {

class FxCore : public FxFixtureT<FeatureExtractorCore> {
 protected:
  Error Create(const FxBlockConstructFn* table) override {
    return FeatureExtractorCore::Create(heap.Allocator(), heap.Allocator(), &fx, table);
  }
};

enum Op { kProducerIn, kProducerOut, kConsumerIn, kConsumerOut };

TEST_F(FxCore, ConnectionStatesFollowProducerAndConsumer) {
  auto apply = [this](Op op) -> Error {
    switch (op) {
      case kProducerIn: return fx->NotifyConnect();
      case kProducerOut: return fx->NotifyDisconnect();
      case kConsumerIn: return fx->SetConsumer(&consumer);
      case kConsumerOut: return fx->ReleaseConsumer();
    }
    return err_GenerateErrorInternal();
  };
  struct Step {
    Op op;
    bool ok;
    uint32_t after;
  };
  const std::vector<Step> steps = {
      {kProducerOut, false, kFxStateConstructed}, {kConsumerOut, false, kFxStateConstructed},
      {kProducerIn, true, kFxStateProducer},      {kProducerIn, false, kFxStateProducer},
      {kConsumerIn, true, kFxStateConnected},     {kConsumerIn, false, kFxStateConnected},
      {kProducerOut, true, kFxStateConsumer},     {kConsumerIn, false, kFxStateConsumer},
      {kProducerIn, true, kFxStateConnected},     {kConsumerOut, true, kFxStateProducer},
      {kProducerOut, true, kFxStateConstructed},  {kConsumerIn, true, kFxStateConsumer},
      {kConsumerOut, true, kFxStateConstructed},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    Error e = apply(steps[i].op);
    EXPECT_EQ(!e, steps[i].ok) << "step " << i;
    if (e) {
      EXPECT_EQ(e.Kind(), VX_ERRKIND_STATE) << "step " << i;
    }
    EXPECT_EQ(fx->GetState(), steps[i].after) << "step " << i;
  }
  // The consumer heard every connection and release.
  const auto log = consumer.TakeLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), "Connect"), 2);
  EXPECT_EQ(std::count(log.begin(), log.end(), "Disconnect"), 2);
}

// Rates and frame shifts that later divide time conversions are refused
// before anything is built, whatever way the configuration got them.
TEST_F(FxCore, ConfigureRefusesUnusableRatesAndFrameShifts) {
  struct Case {
    uint32_t rate, shift;
  };
  for (const Case c : {Case{0, 192}, Case{11025, 132}, Case{44100, 480}, Case{16000, 0}, Case{8000, 0}}) {
    config->BorrowFxInfo()->sampleFreq = c.rate;
    config->BorrowFxInfo()->frameShift = c.shift;
    Error e = fx->Configure(config);
    EXPECT_EQ(e.Kind(), VX_ERRKIND_ARG) << c.rate << "/" << c.shift;
    EXPECT_FALSE(fx->Configured());
    EXPECT_EQ(fx->Architecture(), nullptr);
  }
  EXPECT_EQ(fx->Configure(nullptr).Kind(), VX_ERRKIND_ARG);
}

TEST_F(FxCore, ConfigureFailsCleanlyWhenABlockCannotBeBuilt) {
  static FxBlockConstructFn table[kFxBlockCount + 1];
  std::copy(kFxBlockConstructors, kFxBlockConstructors + kFxBlockCount + 1, table);
  table[fxblock::kWarpSelector] = nullptr;
  MakeFx(table);
  ASSERT_FALSE(fx->NotifyConnect());
  ASSERT_FALSE(fx->SetConsumer(&consumer));
  for (uint32_t rate : {8000u, 16000u}) {
    config->BorrowFxInfo()->sampleFreq = rate;
    EXPECT_TRUE(fx->Configure(config));
    EXPECT_FALSE(fx->Configured());
    EXPECT_EQ(fx->Architecture(), nullptr);
    EXPECT_EQ(fx->GetState(), kFxStateConnected);
  }
  EXPECT_FALSE(fx->Unconfigure());
  EXPECT_EQ(fx->GetState(), kFxStateConnected);
}

TEST_F(FxCore, ConfigureBuildsTheArchitectureForTheRateAndLoadsTheConfiguration) {
  ASSERT_FALSE(fx->NotifyConnect());
  ASSERT_FALSE(fx->SetConsumer(&consumer));
  for (uint32_t rate : {16000u, 11000u, 8000u}) {
    config->BorrowFxInfo()->sampleFreq = rate;
    config->BorrowFxInfo()->frameShift = rate * 12 / 1000;
    Error e = fx->Configure(config);
    ASSERT_FALSE(e) << rate << ": kind " << e.Kind() << " " << err_LastInfo().text;
    EXPECT_EQ(fx->ArchitectureRate(), rate);
    EXPECT_EQ(fx->GetState(), kFxStateReady);
    ASSERT_NE(fx->Architecture(), nullptr);
    EXPECT_EQ(fx->Architecture()->state, bSTD_IDLE);
    EXPECT_EQ(tosGetQueuePtr(fx->Architecture(), kFxPcmQueue)->elementSize, 2 * rate * 12 / 1000);
  }
  // The same rate again keeps the architecture.
  TosBlock* filter = tosGetBlockPtr(fx->Architecture(), fxblock::kFilter);
  ASSERT_FALSE(fx->Configure(config));
  EXPECT_EQ(tosGetBlockPtr(fx->Architecture(), fxblock::kFilter), filter);
  ASSERT_FALSE(fx->Unconfigure());
  EXPECT_FALSE(fx->Configured());
  EXPECT_EQ(fx->GetState(), kFxStateConnected);
  EXPECT_EQ(fx->Architecture()->state, bSTD_BOOT);
}

// Every block of a built front end takes a disable and an enable as the
// control table sends them: the runtime applies these once, after the
// block's own control, so a block that applied them too refused the disable.
TEST_F(FxCore, EveryBlockIsDisabledAndEnabledOnce) {
  ASSERT_FALSE(fx->NotifyConnect());
  ASSERT_FALSE(fx->SetConsumer(&consumer));
  config->BorrowFxInfo()->sampleFreq = 16000;
  config->BorrowFxInfo()->frameShift = 16000 * 12 / 1000;
  ASSERT_FALSE(fx->Configure(config));
  TosArchitecture* arch = fx->Architecture();
  uint32_t blocks = 0;
  for (uint32_t n = 1; n <= 31; ++n) {
    TosBlock* b = tosGetBlockPtr(arch, n);
    if (b == nullptr) continue;
    ++blocks;
    const bool wasEnabled = b->enabled != 0;
    EXPECT_EQ(tosCallControlFunc(arch, TosForward{static_cast<uint8_t>(n), kTosMsgDisable}, 0, 0) & 0xFF, 1) << n;
    EXPECT_EQ(b->enabled, 0) << n;
    EXPECT_EQ(tosCallControlFunc(arch, TosForward{static_cast<uint8_t>(n), kTosMsgEnable}, 0, 0) & 0xFF, 1) << n;
    EXPECT_EQ(b->enabled, 1) << n;
    if (!wasEnabled) (void)tosCallControlFunc(arch, TosForward{static_cast<uint8_t>(n), kTosMsgDisable}, 0, 0);
  }
  EXPECT_GE(blocks, 25u);
  EXPECT_EQ(arch->fatal, 0);
}

// The stream selection and the blocks that run for it.
TEST_F(FxCore, StackerSelectionFollowsParametersAndConfiguration) {
  ASSERT_FALSE(fx->NotifyConnect());
  ASSERT_FALSE(fx->SetConsumer(&consumer));
  config->BorrowFxInfo()->sampleFreq = 16000;
  ASSERT_FALSE(fx->Configure(config));
  auto runList = [this] {
    std::vector<int> v;
    for (const uint8_t* p = fx->RunList(); *p != 0; ++p) v.push_back(*p);
    return v;
  };
  // Default: warp-class DCTs with the warp byte, speech probability and trigger.
  EXPECT_EQ(fx->StackerSelection() & 0xFC1F, 0x4C00);
  EXPECT_NE(fx->StackerSelection() & 0x03C0, 0);
  struct Case {
    uint32_t param, value;
    uint16_t selection;
    std::vector<int> run;
  };
  const std::vector<Case> cases = {
      {fxparam::kSelectOutputFeatures, 0x1041, 0x0821, {1, 2, 3, 4, 9, 14, 15, 16, 17, 22, 28, 29, 30, 31}},
      {fxparam::kSelectOutputFeatures, 0, 0x0C20, {1, 2, 3, 4, 9, 14, 15, 16, 17, 22, 31}},  // with warp 2 below
  };
  ASSERT_FALSE(fx->SetParam(fxparam::kWarpFactor, 2));
  EXPECT_EQ(fx->StackerSelection(), 0x0C20);
  for (const Case& c : cases) {
    ASSERT_FALSE(fx->SetParam(c.param, c.value)) << err_LastInfo().text;
    EXPECT_EQ(fx->StackerSelection(), c.selection) << std::hex << c.value;
    EXPECT_EQ(runList(), c.run) << std::hex << c.value;
  }
  // The FMMI stream needs FMMI data in the configuration: the stacker refuses.
  EXPECT_EQ(fx->SetParam(fxparam::kSelectOutputFeatures, 0x4).Kind(), VX_ERRKIND_INTERNAL);
  ASSERT_FALSE(fx->SetParam(fxparam::kSelectOutputFeatures, 0));
  // Without adaptation and without an LDA matrix: cepstra again.
  ASSERT_FALSE(fx->SetParam(fxparam::kWarpFactor, 0));
  ASSERT_FALSE(fx->SetParam(fxparam::kAdaptation, 0));
  EXPECT_EQ(fx->StackerSelection(), 0x0C20);
  // The output type describes the stacked streams in order.
  AudioType in(&heap.Allocator());
  ASSERT_FALSE(in.SetTypeSamples(16000, 12));
  ASSERT_FALSE(fx->SetAudioType(&in));
  ASSERT_TRUE(fx->OutputTypeValid());
  AudioTypeState st;
  fx->OutputType().GetState(&st);
  EXPECT_EQ(st.sampleFreq, 16000u);
  EXPECT_EQ(st.frameShift, 192u);
  std::vector<int> kinds;
  for (const AudioFrameComponent& c : st.components)
    if (c.kind != 0) kinds.push_back(c.kind);
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(kinds, (std::vector<int>{5, 10, 12}));
  EXPECT_EQ(fx->OutputType().GetFrameSizeBytes(),
            tosGetQueuePtr(fx->Architecture(), kFxOutputQueue)->elementSize);
  // Refused values change nothing.
  EXPECT_EQ(fx->SetParam(fxparam::kWarpFactor, 3).Kind(), VX_ERRKIND_ARG);
  EXPECT_EQ(fx->SetParam(fxparam::kSelectOutputFeatures, 0x4000).Kind(), VX_ERRKIND_ARG);
  EXPECT_EQ(fx->SetParam(fxparam::kAbsoluteThresold, static_cast<uint32_t>(-7201)).Kind(), VX_ERRKIND_ARG);
  EXPECT_FALSE(fx->SetParam(fxparam::kAbsoluteThresold, static_cast<uint32_t>(-7200)));
}

// Without adaptation, a configuration with an LDA matrix gets the LDA
// features (kind 25, or 2 for the first feature variant, carrying the
// matrix's id) with the LR byte.
TEST_F(FxCore, OutputTypeNamesTheLdaFeaturesOfTheConfiguration) {
  std::vector<uint8_t> matrix(2 * 24 * 40, 0);
  for (uint32_t variant : {0u, 1u}) {
    SCOPED_TRACE(variant);
    MakeFx(kFxBlockConstructors);
    FxInfo* info = config->BorrowFxInfo();
    info->ldaMatrix = matrix.data();
    info->ldaRows = 24;
    info->ldaCols = 40;
    info->ldaId = 0x1234567u;
    info->featureVariant = variant;
    ASSERT_FALSE(fx->SetParam(fxparam::kAdaptation, 0));
    ASSERT_FALSE(Setup(16000)) << err_LastInfo().text;
    EXPECT_EQ(fx->StackerSelection(), 0x000A);
    ASSERT_TRUE(fx->OutputTypeValid());
    AudioTypeState st;
    fx->OutputType().GetState(&st);
    EXPECT_EQ(st.ldaCheck, 0x1234567u);
    std::vector<int> kinds;
    for (const AudioFrameComponent& c : st.components)
      if (c.kind != 0) kinds.push_back(c.kind);
    std::sort(kinds.begin(), kinds.end());
    std::vector<int> want = {variant == 1 ? 2 : 25, 13};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(kinds, want);
    ASSERT_FALSE(fx->Unconfigure());
    info->ldaMatrix = nullptr;
  }
}

TEST_F(FxCore, StartRefusesAnInputThatDoesNotMatchTheConfiguration) {
  // 8000 Hz input into a 16000 Hz configuration: ready, but Start refuses.
  ASSERT_FALSE(Setup(8000, 12, 16000));
  EXPECT_EQ(fx->GetState(), kFxStateReady);
  EXPECT_FALSE(fx->OutputTypeValid());
  Error e = fx->Start();
  EXPECT_EQ(e.Kind(), VX_ERRKIND_INCONSISTENT);
  EXPECT_NE(std::string(err_LastInfo().text), "");
  // 20 ms frames into a 12 ms configuration: the frame shift message.
  AudioType in(&heap.Allocator());
  ASSERT_FALSE(in.SetTypeSamples(16000, 20));
  ASSERT_FALSE(fx->SetAudioType(&in));
  EXPECT_EQ(fx->Start().Kind(), VX_ERRKIND_INCONSISTENT);
  EXPECT_STREQ(err_LastInfo().text, "The input frame shift does not match the acoustic model frame shift.");
}

TEST_F(FxCore, SmallOperationsCheckStateAndArguments) {
  uint32_t levels[3] = {7, 7, 7};
  EXPECT_EQ(fx->GetSignalLevels(levels).Kind(), VX_ERRKIND_STATE);
  // Remembered before any architecture exists, announced at the next start.
  ASSERT_FALSE(fx->PossiblyNewSpeaker());
  ASSERT_FALSE(Setup(16000));
  EXPECT_EQ(fx->SetGain(32768).Kind(), VX_ERRKIND_STATE);  // AGC off
  ASSERT_FALSE(fx->SetParam(fxparam::kAGC, 1));
  EXPECT_EQ(fx->SetGain(0).Kind(), VX_ERRKIND_ARG);
  EXPECT_STREQ(err_LastInfo().text, "Gain");
  EXPECT_FALSE(fx->SetGain(32768));
  consumer.TakeLog();
  ASSERT_FALSE(fx->Start());
  const auto log = consumer.TakeLog();
  EXPECT_EQ(log, (std::vector<std::string>{"Start", "Sync 9", "Sync 0", "Sync 11", "Sync 10"}));
  EXPECT_EQ(fx->Architecture()->state, bSTD_RUN);
  EXPECT_EQ(fx->PossiblyNewSpeaker().Kind(), VX_ERRKIND_STATE);
  EXPECT_EQ(fx->SetParam(fxparam::kSensitivity, 10).Kind(), VX_ERRKIND_STATE);
  EXPECT_FALSE(fx->GetSignalLevels(levels));
  EXPECT_EQ(levels[2], 0u);
  ASSERT_FALSE(fx->Break());
  EXPECT_EQ(fx->GetState(), kFxStateReady);
  EXPECT_EQ(fx->Architecture()->state, bSTD_IDLE);
  // With speech detection on, the start announces detection and waits.
  ASSERT_FALSE(fx->SetParam(fxparam::kSpeechDetection, 1));
  ASSERT_FALSE(fx->SetParam(fxparam::kCmsOption, 0));
  consumer.TakeLog();
  ASSERT_FALSE(fx->Start());
  EXPECT_EQ(consumer.TakeLog(), (std::vector<std::string>{"Start", "Sync 8"}));
  EXPECT_EQ(fx->Architecture()->state, bSTD_SLEEP);
}

// PCM at each rate becomes one feature frame per input frame once the
// pipeline is full; a stop request drains it and ends the utterance.
TEST_F(FxCore, TurnsPcmIntoFeatureFramesAtEveryRateAndEndsOnStop) {
  for (uint32_t rate : {16000u, 11000u, 8000u}) {
    SCOPED_TRACE(rate);
    MakeFx(kFxBlockConstructors);
    consumer.TakeLog();
    ASSERT_FALSE(Setup(rate)) << err_LastInfo().text;
    ASSERT_TRUE(fx->OutputTypeValid());
    ASSERT_FALSE(fx->Start()) << err_LastInfo().text;
    const uint32_t frame = rate * 12 / 1000;
    std::vector<ChainStep> steps;
    ASSERT_FALSE(Feed(ToneAndNoise(rate, frame * 100), frame, &steps)) << err_LastInfo().text;
    const uint32_t got = CountFrames();
    EXPECT_GT(got, 80u);
    EXPECT_LE(got, 100u);
    for (const auto& f : consumer.frames) ASSERT_EQ(f.size(), fx->OutputType().GetFrameSizeBytes());
    uint32_t levels[3];
    ASSERT_FALSE(fx->GetSignalLevels(levels));
    EXPECT_EQ(levels[2], 1200u);
    // Stop: the front end drains, tells the consumer and ends with its reason.
    consumer.FinishOnSync(kSyncEndOfData, kFinishEndOfData);
    ASSERT_FALSE(fx->SyncEvent(kSyncEndOfData));
    ASSERT_FALSE(fx->SyncEvent(kSyncEndOfData));  // ignored while stopping
    steps.clear();
    ASSERT_FALSE(Drain(&steps));
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back().finished, kFinishEndOfData);
    EXPECT_EQ(fx->GetState(), kFxStateReady);
    const auto log = consumer.TakeLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), "Sync 4"), 1);
    consumer.frames.clear();
  }
}

// The consumer's end ends the utterance, unless IgnoreConsumerEnd keeps the
// front end running until its own end.
TEST_F(FxCore, ConsumerEndEndsTheUtteranceUnlessIgnored) {
  for (uint32_t ignore : {0u, 1u}) {
    SCOPED_TRACE(ignore);
    MakeFx(kFxBlockConstructors);
    consumer.TakeLog();
    consumer.frames.clear();
    ASSERT_FALSE(fx->SetParam(fxparam::kIgnoreConsumerEnd, ignore));
    ASSERT_FALSE(Setup(16000));
    ASSERT_FALSE(fx->Start());
    // The consumer ends (finish 1, with its end-of-acquisition bit) at its
    // third call.
    consumer.replies = {MockConsumer::Reply{}, MockConsumer::Reply{},
                        MockConsumer::Reply{kFinishStop, kEvEndOfAcquisition | kEvResult, 0, 77}};
    consumer.TakeLog();
    std::vector<ChainStep> steps;
    ASSERT_FALSE(Feed(ToneAndNoise(16000, 192 * 20), 192, &steps));
    const uint32_t calls = static_cast<uint32_t>(consumer.TakeLog().size());
    if (ignore == 0) {
      ASSERT_EQ(steps.back().finished, kFinishStop);
      EXPECT_EQ(fx->GetState(), kFxStateReady);
      EXPECT_EQ(steps.back().ev.kind, kEvEndOfAcquisition | kEvResult);
      continue;
    }
    // Still running; the consumer is called no more and its event lost its
    // end bit.
    EXPECT_EQ(fx->GetState(), kFxStateStarted);
    EXPECT_EQ(calls, 3u);
    auto it = std::find_if(steps.begin(), steps.end(), [](const ChainStep& s) { return s.ev.kind != 0; });
    ASSERT_NE(it, steps.end());
    EXPECT_EQ(it->ev.kind, kEvResult);
    EXPECT_EQ(it->ev.value, 77u);
    ASSERT_FALSE(fx->SyncEvent(kSyncEndOfData));
    steps.clear();
    ASSERT_FALSE(Drain(&steps));
    EXPECT_EQ(steps.back().finished, kFinishEndOfData);
    EXPECT_EQ(fx->GetState(), kFxStateReady);
  }
}

TEST_F(FxCore, UnknownSyncEventsAreInternalErrors) {
  ASSERT_FALSE(Setup(16000));
  EXPECT_EQ(fx->SyncEvent(13).Kind(), VX_ERRKIND_STATE);  // not started
  ASSERT_FALSE(fx->Start());
  for (uint32_t code : {13u, 14u, 15u, 16u}) EXPECT_FALSE(fx->SyncEvent(code)) << code;
  for (uint32_t code : {0u, 1u, 3u, 7u, 17u}) EXPECT_EQ(fx->SyncEvent(code).Kind(), VX_ERRKIND_INTERNAL) << code;
}

// The leading-silence time-out counts frames without speech and fires once
// the count exceeds it (compared before it grows).
TEST_F(FxCore, LeadingSilenceTimeOutFiresOnTheFrameAfterTheLimit) {
  for (uint32_t mode : {13u, 14u}) {
    SCOPED_TRACE(mode);
    MakeFx(kFxBlockConstructors);
    ASSERT_FALSE(fx->SetParam(fxparam::kSpeechDetection, 1));
    ASSERT_FALSE(fx->SetParam(fxparam::kLSilenceTimeout, 1200));
    ASSERT_FALSE(Setup(16000));
    ASSERT_FALSE(fx->Start());
    ASSERT_FALSE(fx->SyncEvent(mode));
    consumer.FinishOnSync(kSyncTimeOut, kFinishTimeOut);
    std::vector<ChainStep> steps;
    ASSERT_FALSE(Feed(ToneAndNoise(16000, 192 * 150, 440.0, 0.0), 192, &steps));
    auto it = std::find_if(steps.begin(), steps.end(), [](const ChainStep& s) { return s.ev.kind == 0x18000u; });
    if (mode == 14) {
      EXPECT_EQ(it, steps.end());
      continue;
    }
    ASSERT_NE(it, steps.end());
    EXPECT_EQ(it->ev.value, 102u * 12u);  // the 102nd frame
    EXPECT_EQ(it->ev.reporter, static_cast<OrvexObject*>(fx));
    // The flush drains and the utterance ends with the time-out's reason.
    EXPECT_EQ(steps.back().finished, kFinishTimeOut);
    EXPECT_EQ(fx->GetState(), kFxStateReady);
    consumer.FinishOnSync(0xFFFFFFFFu, 0);
  }
}

TEST_F(FxCore, TimeMarksComeAtEachIntervalReached) {
  ASSERT_FALSE(fx->SetParam(fxparam::kTimeMarkInterval, 500));
  ASSERT_FALSE(Setup(16000));
  ASSERT_FALSE(fx->Start());
  std::vector<ChainStep> steps;
  ASSERT_FALSE(Feed(ToneAndNoise(16000, 192 * 130), 192, &steps));
  std::vector<uint32_t> marks;
  for (const ChainStep& s : steps)
    if (s.ev.kind & kEvTimeMark) marks.push_back(s.ev.value);
  EXPECT_EQ(marks, (std::vector<uint32_t>{504, 1008, 1500}));
}

// AGC and VadOption reach the VAD block when the architecture is built and
// again when either changes; with AGC off the block asks for no gain.
TEST_F(FxCore, VadReceivesAgcAndVadOption) {
  auto vad = [&]() {
    uint16_t p[2] = {7, 7};
    EXPECT_EQ(tosCallControlFunc(fx->Architecture(), TosForward{fxblock::kVad, fxvad::kMsgGetParam},
                                 reinterpret_cast<TosArg>(p), 0),
              1);
    return std::vector<uint16_t>{p[0], p[1]};
  };
  using V = std::vector<uint16_t>;
  ASSERT_FALSE(Setup(16000));
  EXPECT_EQ(vad(), (V{0, 1}));  // the factory settings
  ASSERT_FALSE(fx->SetParam(fxparam::kAGC, 1));
  EXPECT_EQ(vad(), (V{1, 1}));
  ASSERT_FALSE(fx->SetParam(fxparam::kVadOption, 0));
  EXPECT_EQ(vad(), (V{1, 0}));
  ASSERT_FALSE(fx->SetParam(fxparam::kAGC, 0));
  EXPECT_EQ(vad(), (V{0, 0}));

  // Quiet speech: gain requests come with AGC on and only then.
  std::vector<int16_t> quiet = GlidingToneBursts(16000, 10);
  for (int16_t& x : quiet) x = static_cast<int16_t>(x / 16);
  for (uint32_t agc : {1u, 0u}) {
    SCOPED_TRACE(agc);
    MakeFx(kFxBlockConstructors);
    ASSERT_FALSE(fx->SetParam(fxparam::kAGC, agc));
    ASSERT_FALSE(fx->SetParam(fxparam::kVadOption, 0));
    ASSERT_FALSE(Setup(16000));
    EXPECT_EQ(vad(), (V{static_cast<uint16_t>(agc), 0}));
    ASSERT_FALSE(fx->Start());
    std::vector<ChainStep> steps;
    ASSERT_FALSE(Feed(quiet, 192, &steps, false));
    size_t requests = 0;
    for (const ChainStep& st : steps) requests += (st.ev.kind & kEvGainRequest) != 0;
    if (agc != 0) {
      EXPECT_GT(requests, 0u);
    } else {
      EXPECT_EQ(requests, 0u);
    }
  }
}

// Events queued at once are reported one per call, oldest first, with data
// pending meanwhile; past ten, the newest slot also carries the later ones'
// bits, flagged as an overflow.
TEST_F(FxCore, EventQueueReportsOldestFirstAndFlagsOverflow) {
  ASSERT_FALSE(Setup(16000));
  ASSERT_FALSE(fx->Start());
  for (uint32_t i = 0; i < 10; ++i) EXPECT_EQ(fx->HostCallback(1, fxblock::kVad, 1000 + i, i), 0u);
  EXPECT_EQ(fx->HostCallback(8, 16, 0, 0), 0u);
  EXPECT_EQ(fx->HostCallback(2, fxblock::kFilter, 0, 11), 0u);  // an 11th event
  EXPECT_EQ(fx->EventOverflows(), 1u);
  uint16_t gain = 0;
  ASSERT_FALSE(fx->GetRequestedGain(&gain));
  EXPECT_EQ(gain, 1009u);
  std::vector<ChainStep> steps;
  ASSERT_FALSE(Drain(&steps));
  ASSERT_GE(steps.size(), 10u);
  for (uint32_t i = 0; i < 9; ++i) {
    EXPECT_EQ(steps[i].ev.kind, kEvGainRequest) << i;
    EXPECT_EQ(steps[i].ev.value, i * 12u) << i;
    EXPECT_EQ(steps[i].pending, 1u) << i;
  }
  EXPECT_EQ(steps[9].ev.kind, kEvGainRequest | kEvAbnormal | kEvBufferFull);
}

TEST_F(FxCore, AbnormalConditionsFollowSenderAndArgument) {
  ASSERT_FALSE(Setup(16000));
  ASSERT_FALSE(fx->Start());
  struct Case {
    uint32_t sender, arg;
    uint32_t answer, code;
  };
  const Case cases[] = {{1, 0, 0, 2}, {1, 1, 0, 4}, {9, 1, 0, 1}, {13, 0, 0, 3}, {10, 2, 0, 6},
                        {14, 0, 0, 5}, {14, 1, 1, 5}, {1, 7, 1, 5}, {3, 0, 1, 5}};
  for (const Case& c : cases) {
    EXPECT_EQ(fx->HostCallback(2, c.sender, c.arg, 0), c.answer) << c.sender << "/" << c.arg;
    uint32_t code = 0;
    ASSERT_FALSE(fx->GetAbnormCondition(&code));
    EXPECT_EQ(code, c.code) << c.sender << "/" << c.arg;
  }
}

TEST_F(FxCore, BufferedPcmIsLentWhileSpeechRuns) {
  ASSERT_FALSE(Setup(16000));
  const int16_t* pcm = nullptr;
  uint32_t count = 0, start = 0, forget = 0;
  EXPECT_EQ(fx->BorrowBufferedPCM(&pcm, &count, &start, &forget).Kind(), VX_ERRKIND_INCONSISTENT);
  ASSERT_FALSE(fx->SetParam(fxparam::kBufferPCM, 1));
  ASSERT_FALSE(fx->Start());
  const std::vector<int16_t> signal = ToneAndNoise(16000, 192 * 11);
  std::vector<ChainStep> steps;
  const std::vector<int16_t> first(signal.begin(), signal.begin() + 192 * 10);
  ASSERT_FALSE(Feed(first, 192, &steps));
  ASSERT_FALSE(fx->BorrowBufferedPCM(&pcm, &count, &start, &forget));
  ASSERT_EQ(count, 1920u);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(forget, 0u);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), pcm));
  // The lent samples are dropped with the next frame.
  const std::vector<int16_t> next(signal.begin() + 1920, signal.end());
  ASSERT_FALSE(Feed(next, 192, &steps));
  ASSERT_FALSE(fx->BorrowBufferedPCM(&pcm, &count, &start, &forget));
  ASSERT_EQ(count, 192u);
  EXPECT_EQ(start, 120u);
  EXPECT_TRUE(std::equal(next.begin(), next.end(), pcm));
}

TEST_F(FxCore, SessionArchiveRoundTripsAndResetChecksTheRate) {
  EXPECT_FALSE(fx->Reset(nullptr, 0));  // nothing built: nothing to reset
  MemOutStream* out = nullptr;
  ASSERT_FALSE(MemOutStream::Create(heap.Allocator(), heap.Allocator(), &out));
  StreamOut so{out->Funcs(), out->StreamContext(), nullptr};
  EXPECT_EQ(fx->Archive(so, 0).Kind(), VX_ERRKIND_STATE);  // not configured
  ASSERT_FALSE(Setup(16000));
  ASSERT_FALSE(fx->Start());
  std::vector<ChainStep> steps;
  const std::vector<int16_t> signal = ToneAndNoise(16000, 192 * 60);
  ASSERT_FALSE(Feed(signal, 192, &steps));
  ASSERT_FALSE(fx->Break());
  const auto firstRun = consumer.frames;
  ASSERT_FALSE(fx->Archive(so, 0)) << err_LastInfo().text;
  const uint8_t* data = nullptr;
  ASSERT_FALSE(out->BorrowBuffer(&data));
  const std::vector<uint8_t> first(data, data + out->GetSize());
  EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), out));

  auto archiveOf = [this](FeatureExtractorCore* f) {
    MemOutStream* o = nullptr;
    EXPECT_FALSE(MemOutStream::Create(heap.Allocator(), heap.Allocator(), &o));
    StreamOut s{o->Funcs(), o->StreamContext(), nullptr};
    EXPECT_FALSE(f->Archive(s, 0)) << err_LastInfo().text;
    const uint8_t* d = nullptr;
    EXPECT_FALSE(o->BorrowBuffer(&d));
    std::vector<uint8_t> bytes(d, d + o->GetSize());
    EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), o));
    return bytes;
  };
  auto reset = [this, &first](FeatureExtractorCore* f) {
    MemInStream* in = nullptr;
    EXPECT_FALSE(MemInStream::Create(heap.Allocator(), first.data(), static_cast<uint32_t>(first.size()), &in));
    StreamIn si{in->Funcs(), in->StreamContext(), nullptr};
    Error e = f->Reset(&si, 0);
    EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), in));
    return e;
  };
  // A fresh front end: the reset builds the architecture of the session's
  // rate; configured, it archives the same bytes.
  FeatureExtractorCore* other = nullptr;
  ASSERT_FALSE(FeatureExtractorCore::Create(heap.Allocator(), heap.Allocator(), &other));
  ASSERT_FALSE(reset(other)) << err_LastInfo().text;
  EXPECT_EQ(other->ArchitectureRate(), 16000u);
  ASSERT_FALSE(other->Configure(config));
  EXPECT_EQ(archiveOf(other), first);
  EXPECT_FALSE(other->Unconfigure());
  // Reset without a stream restores the initial state: the adapted front
  // end, reset, makes of the same input the same features as when it was new.
  ASSERT_FALSE(fx->Reset(nullptr, 0));
  consumer.frames.clear();
  ASSERT_FALSE(fx->Start());
  ASSERT_FALSE(Feed(signal, 192, &steps));
  ASSERT_FALSE(fx->Break());
  EXPECT_EQ(consumer.frames, firstRun);
  // Without a reset the adapted state shows.
  consumer.frames.clear();
  ASSERT_FALSE(fx->Start());
  ASSERT_FALSE(Feed(signal, 192, &steps));
  EXPECT_NE(consumer.frames, firstRun);
  FeatureExtractorCore* fresh = nullptr;
  ASSERT_FALSE(FeatureExtractorCore::Create(heap.Allocator(), heap.Allocator(), &fresh));
  // A session of another rate is refused.
  config->BorrowFxInfo()->sampleFreq = 8000;
  config->BorrowFxInfo()->frameShift = 96;
  ASSERT_FALSE(fresh->Configure(config));
  EXPECT_EQ(reset(fresh).Kind(), VX_ERRKIND_DATA);
  EXPECT_STREQ(err_LastInfo().text, "Session data not compatible with loaded FxConfig data.");
  EXPECT_FALSE(fresh->Unconfigure());
  EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), fresh));
  EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), other));
}

}  // namespace
}  // namespace orvex
