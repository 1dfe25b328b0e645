/*
 * Drives a BufAsObject step by step and compares the log that a MockConsumer keeps of the calls it
 * receives. PCM goes in through SupplyData with its size in bytes, an Advance makes one step, and
 * the test looks at the event, the finish value and the supply request it returns. Type and
 * consumer may be set in either order, but both must be there before Start, and data and steps
 * come after it. With the fixture's type a frame is 16000 Hz times 12 ms, so 192 samples or 384
 * bytes. TakeLog also empties the log, so an expectation covers the calls since the one before.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio/audio_source.h"
#include "audio_chain/chain_fixtures.h"
#include "support/fuzz_seed.h"
#include "support/mock_chain.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

using ::testing::ElementsAre;

// Outputs of one Advance call, kept together so that steps can be compared. `supply` is 1 when the
// source asks for the next buffer; apart from the first buffer after Start, SupplyData without
// that request is a state error.
struct Step {
  uint32_t finished = 0;
  ChainEventRecord ev{};
  uint32_t supply = 0;
};

class AudioSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(BufAsObject::Create(heap.Allocator(), heap.Allocator(), &src));
    ASSERT_FALSE(type.SetTypeSamples(16000, 12));
  }
  // Winds the source down from whatever state the test left it in, because deletion is refused
  // while a consumer is connected. Constructed and TypeSet have no consumer, Ready and ConsumerSet
  // need just the release, and in the remaining states the source is running and needs Break
  // first.
  void TearDown() override {
    if (src->GetState() != kAudioSourceConstructed && src->GetState() != kAudioSourceTypeSet) {
      if (src->GetState() != kAudioSourceReady && src->GetState() != kAudioSourceConsumerSet) {
        ASSERT_FALSE(src->Break());
      }
      ASSERT_FALSE(src->ReleaseConsumer());
    }
    EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), src));
  }
  // Connects the mock, sets the type and starts.
  void Ready(IAudioType* t = nullptr) {
    ASSERT_FALSE(src->SetConsumer(&mock));
    ASSERT_FALSE(src->SetAudioType(t != nullptr ? t : &type));
    ASSERT_FALSE(src->Start());
    mock.TakeLog();
  }
  Step Advance() {
    Step s;
    // Checked with EXPECT because the ASSERT macros return without a value and so cannot stand in
    // a function that returns one.
    Error e = src->Advance(&s.ev, &s.finished, &s.supply);
    EXPECT_FALSE(e);
    return s;
  }
  // Frames of 192 samples, frame f starting at sample value f * 1000.
  std::vector<int16_t> Pcm(uint32_t frames, uint32_t first = 0) {
    std::vector<int16_t> v;
    // The cast wraps from frame 33 on: 33 * 1000 is 33000, stored as -32536. Expected values for
    // high frames need the same cast.
    for (uint32_t f = first; f < first + frames; ++f)
      for (uint32_t k = 0; k < 192; ++k) v.push_back(static_cast<int16_t>(f * 1000 + k));
    return v;
  }

  // Declared first so that it is destroyed last: the mock and the type are built on its allocator.
  TestHeap heap;
  BufAsObject* src = nullptr;
  MockConsumer mock{&heap.Allocator()};
  AudioType type{&heap.Allocator()};
};

TEST_F(AudioSourceTest, ConnectionStatesAndTypeFlowDown) {
  EXPECT_EQ(src->GetState(), kAudioSourceConstructed);
  ASSERT_FALSE(src->SetConsumer(&mock));
  EXPECT_EQ(src->GetState(), kAudioSourceConsumerSet);
  EXPECT_THAT(mock.TakeLog(), ElementsAre("Connect"));
  ASSERT_FALSE(src->SetAudioType(&type));
  EXPECT_EQ(src->GetState(), kAudioSourceReady);
  EXPECT_THAT(mock.TakeLog(), ElementsAre("Type 384"));
  EXPECT_EQ(Error(OOC_PlacementDeleteObject(heap.Allocator(), src)).Kind(), VX_ERRKIND_STATE)
      << "a connected source refuses destruction";
  ASSERT_FALSE(src->ReleaseConsumer());
  EXPECT_EQ(src->GetState(), kAudioSourceTypeSet);
  EXPECT_THAT(mock.TakeLog(), ElementsAre("Disconnect"));
  // Connecting with the type already set passes it on.
  ASSERT_FALSE(src->SetConsumer(&mock));
  EXPECT_THAT(mock.TakeLog(), ElementsAre("Connect", "Type 384"));
  AudioType unset(&heap.Allocator());
  // A type object that was never given a type is refused as an argument. The type set before stays
  // in force, so Start still succeeds below.
  EXPECT_EQ(Error(src->SetAudioType(&unset)).Kind(), VX_ERRKIND_ARG);
  EXPECT_STREQ(err_LastInfo().text, "AudioType");
  ASSERT_FALSE(src->Start());
  // Sync 13 is what kTimeOutEveryFrame announces, so this is the mode a fresh source starts with.
  EXPECT_THAT(mock.TakeLog(), ElementsAre("Start", "Sync 13"));
  EXPECT_EQ(src->GetState(), kAudioSourceWaiting);
  // Type and parameters are fixed while the source runs; a test that needs another time-out limit
  // sets it before Start.
  EXPECT_EQ(Error(src->SetAudioType(&type)).Kind(), VX_ERRKIND_STATE);
  EXPECT_EQ(Error(src->SetParam(kParamAudioSourceTimeOut, 5)).Kind(), VX_ERRKIND_STATE);
}

TEST_F(AudioSourceTest, TwoAndAHalfFramesPerBuffer) {
  Ready();
  std::vector<int16_t> a = Pcm(5);
  // 2.5 frames, then the other 2.5.
  ASSERT_FALSE(src->SupplyData(a.data(), 960));
  EXPECT_EQ(Error(src->SupplyData(a.data(), 960)).Kind(), VX_ERRKIND_STATE) << "the source did not ask";
  Step s1 = Advance();
  EXPECT_EQ(s1.supply, 0u);
  Step s2 = Advance();
  // The first step left 960 - 384 = 576 bytes, enough for another frame, so it asked for nothing.
  // This one leaves 192 bytes, less than a frame, and asks.
  EXPECT_EQ(s2.supply, 1u);
  EXPECT_EQ(src->GetState(), kAudioSourceWaiting);
  EXPECT_THAT(mock.TakeLog(), ElementsAre("Frame 0", "Frame 1000"));
  ASSERT_FALSE(src->SupplyData(a.data() + 480, 960));
  for (int i = 0; i < 3; ++i) Advance();
  EXPECT_THAT(mock.TakeLog(), ElementsAre("Frame 2000", "Frame 3000", "Frame 4000"));
  ASSERT_EQ(mock.frames.size(), 5u);
  // Samples 384 to 479 of the stream come from the first buffer and 480 to 575 from the second, so
  // a lost or misplaced remainder would break the ramp here.
  EXPECT_EQ(mock.frames[2], RampFrame(192, 2000)) << "the half frame is completed first";
  EXPECT_EQ(s1.ev.kind, 0u);
  EXPECT_EQ(s1.ev.reporter, nullptr);
}

TEST_F(AudioSourceTest, EndOfDataDropsAHalfFrameAndEndsOnce) {
  Ready();
  mock.FinishOnSync(kSyncEndOfData, kFinishEndOfData);
  std::vector<int16_t> a = Pcm(2);
  ASSERT_FALSE(src->SupplyData(a.data(), 384 + 192));
  Advance();
  // With 192 bytes left no frame can be built, so the consumer is called without data, logged as
  // "Null", and the source asks for more.
  Step s = Advance();
  EXPECT_EQ(s.supply, 1u);
  ASSERT_FALSE(src->NoMoreData());
  // NoMoreData itself sends nothing. This step announces the end as Sync 4 and then calls the
  // consumer without data, which lets it finish. One frame was delivered, so the reported time is
  // 1 * 12 ms.
  Step end = Advance();
  EXPECT_EQ(end.finished, kFinishEndOfData);
  EXPECT_EQ(end.ev.kind, kEvEndOfAcquisition);
  EXPECT_EQ(end.ev.reporter, src);
  EXPECT_EQ(end.ev.value, 12u) << "time of frame index 1";
  EXPECT_EQ(src->GetState(), kAudioSourceReady);
  EXPECT_THAT(mock.TakeLog(), ElementsAre("Frame 0", "Null", "Sync 4", "Null"));
}

TEST_F(AudioSourceTest, ConsumerEndIsReportedOnceAndClearsTheBuffer) {
  Ready();
  std::vector<int16_t> a = Pcm(4);
  ASSERT_FALSE(src->SupplyData(a.data(), 4 * 384));
  // The fields are the finish value, the event kind, the pending flag and the event value. The
  // first reply ends the acquisition with value 7; the second repeats the end with value 9, which
  // must not come through.
  mock.replies.push_back({0, kEvEndOfAcquisition | kEvSyncResult | kEvResult, 0, 7});
  mock.replies.push_back({0, kEvEndOfAcquisition, 0, 9});
  Step s = Advance();
  EXPECT_EQ(s.ev.kind, kEvEndOfAcquisition | kEvResult) << "bit 0x80000000 never leaves the chain";
  EXPECT_EQ(s.ev.value, 7u);
  // The end came from the consumer's reply, so the consumer is the reporter. When the source runs
  // out of data it names itself instead.
  EXPECT_EQ(s.ev.reporter, &mock);
  EXPECT_EQ(s.supply, 0u);
  Step again = Advance();
  EXPECT_EQ(again.ev.kind, 0u) << "0x8000 is reported once per start";
  EXPECT_EQ(again.ev.value, 0u);
  EXPECT_EQ(again.ev.reporter, nullptr);
  EXPECT_THAT(mock.TakeLog(), ElementsAre("Frame 0", "Null")) << "the rest of the data is dropped and no second end is sent";
}

TEST_F(AudioSourceTest, PendingDataIsCollectedBeforeTheNextFrame) {
  Ready();
  std::vector<int16_t> a = Pcm(2);
  ASSERT_FALSE(src->SupplyData(a.data(), 2 * 384));
  // A 1 in the third field says that the consumer has more output to collect. The source then
  // calls again without data and holds frame 1 back until a reply comes without the flag: two
  // flagged replies, two "Null" entries.
  mock.replies.push_back({0, 0, 1});
  mock.replies.push_back({0, 0, 1});
  for (int i = 0; i < 4; ++i) Advance();
  EXPECT_THAT(mock.TakeLog(), ElementsAre("Frame 0", "Null", "Null", "Frame 1000"));
}

TEST_F(AudioSourceTest, TimeOutAfterItsLimit) {
  ASSERT_FALSE(src->SetParam(kParamAudioSourceTimeOut, 1000));
  Ready();
  // 90 frames are 1080 ms, more than the limit of 1000 ms, so the time-out ends the run and not a
  // lack of data.
  std::vector<int16_t> a = Pcm(90);
  ASSERT_FALSE(src->SupplyData(a.data(), static_cast<uint32_t>(a.size() * 2)));
  for (int i = 0; i < 84; ++i) {
    Step s = Advance();
    ASSERT_EQ(s.ev.kind, 0u) << i;
  }
  // 83 frames are 996 ms, still under the limit, and the 84th brings the total to 1008 ms. The
  // following step reports the time-out and sends Sync 5 in place of a frame, so the log holds 84
  // frames and one sync.
  Step t = Advance();
  EXPECT_EQ(t.ev.kind, kEvEndOfAcquisition | kEvTimeOut);
  EXPECT_EQ(t.ev.value, 1008u) << "84 frames of 12 ms";
  std::vector<std::string> log = mock.TakeLog();
  ASSERT_EQ(log.size(), 85u);
  // 83000 does not fit into 16 bits and appears in the log as 17464.
  EXPECT_EQ(log[83], "Frame " + std::to_string(static_cast<int16_t>(83 * 1000)));
  EXPECT_EQ(log[84], "Sync 5");
}

TEST_F(AudioSourceTest, TimeOutModes) {
  Ready();
  // Six calls give five log entries: repeating kTimeOutNone sends nothing, while a repeated
  // kTimeOutRestart is passed on again.
  ASSERT_FALSE(src->ControlTimeOut(kTimeOutNone));
  ASSERT_FALSE(src->ControlTimeOut(kTimeOutNone));
  ASSERT_FALSE(src->ControlTimeOut(kTimeOutRestart));
  ASSERT_FALSE(src->ControlTimeOut(kTimeOutRestart));
  ASSERT_FALSE(src->ControlTimeOut(kTimeOutSpeechInfo));
  ASSERT_FALSE(src->ControlTimeOut(kTimeOutEveryFrame));
  EXPECT_THAT(mock.TakeLog(), ElementsAre("Sync 14", "Sync 16", "Sync 16", "Sync 15", "Sync 13"));
  // At this level an unknown mode is an internal error; vx_AudioSourceControlTimeOut reports the
  // same value as an argument error.
  EXPECT_EQ(Error(src->ControlTimeOut(4)).Kind(), VX_ERRKIND_INTERNAL);
  // The mode has to survive Break, so the next Start announces 15 and not the initial 13.
  ASSERT_FALSE(src->ControlTimeOut(kTimeOutSpeechInfo));
  ASSERT_FALSE(src->Break());
  mock.TakeLog();
  ASSERT_FALSE(src->Start());
  EXPECT_THAT(mock.TakeLog(), ElementsAre("Start", "Sync 15")) << "the stored mode is announced at Start";
}

TEST_F(AudioSourceTest, InternalEvents) {
  Ready();
  struct Case {
    uint32_t code, value;
    std::vector<std::string> log;
  } cases[] = {
      {6, 25, {"Index 25"}}, {7, 0, {}}, {17, 0, {}}, {0, 0, {"Sync 0"}}, {3, 0, {"Sync 3"}}, {16, 0, {"Sync 16"}},
  };
  // Code 6 passes its second word on as a frame index. Codes 0, 3 and 16 go on as syncs of the
  // same number, while 7 and 17 are accepted without reaching the consumer.
  for (const Case& c : cases) {
    const uint32_t ev[2] = {c.code, c.value};
    ASSERT_FALSE(src->SetInternalEvent(ev));
    EXPECT_EQ(mock.TakeLog(), c.log) << c.code;
  }
  // A stop announces the end of the data too: the next step sends sync 4.
  const uint32_t stop[2] = {1, 0};
  ASSERT_FALSE(src->SetInternalEvent(stop));
  Step s = Advance();
  EXPECT_EQ(s.ev.kind, kEvEndOfAcquisition);
  EXPECT_THAT(mock.TakeLog(), ElementsAre("Sync 1", "Sync 4", "Null"));
}

TEST_F(AudioSourceTest, FrameInfoSpeechAndLeadingFramesWithheld) {
  AudioType pelar(&heap.Allocator());
  AudioTypeState st = SampleState(16000, 192, kKindSamplesFrameInfo);
  ASSERT_FALSE(pelar.SetTypeFromState(&st));
  Ready(&pelar);
  // Sync 30 samples into the data; frames 10 to 20 carry speech (bit 1).
  std::vector<int16_t> a = LsbStream(192, 26, 30, [](uint32_t f) {
    return std::vector<HiddenValue>{{8, f >= 10 && f <= 20 ? 2u : 0u}};
  });
  // Frame f starts at sample 30 + 192 * f. The 162 added zeros fill up the last chunk: 30 + 26 *
  // 192 + 162 = 27 * 192, hence 27 steps.
  a.resize(a.size() + 192 - 30, 0);
  // The same stream seeds the fuzz target: kind 22 with 192 samples, buffers of 385 bytes.
  std::vector<uint8_t> seed(2 + a.size() * 2);
  seed[0] = (40 << 2) | 2;
  seed[1] = 48;
  std::memcpy(seed.data() + 2, a.data(), a.size() * 2);
  WriteFuzzSeed("audio_source_lsb", "frame_info_sync30.bin", seed);
  ASSERT_FALSE(src->SupplyData(a.data(), static_cast<uint32_t>(a.size() * 2)));
  std::vector<uint32_t> kinds;
  for (int i = 0; i < 27; ++i) kinds.push_back(Advance().ev.kind);
  // Frame 0 covers samples 30 to 221, so its end arrives with the second chunk and the first step
  // has nothing to deliver. Index 1 keeps the consumer's numbering in line with the chunk that was
  // withheld.
  EXPECT_EQ(kinds[0], kEvSyncMissing) << "the first chunk is withheld";
  std::vector<std::string> log = mock.TakeLog();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "Index 1");
  // Step s delivers stream frame s - 1.
  for (int s = 1; s < 27; ++s) {
    // Events mark changes, not the current condition. Step 11 delivers frame 10, the first with
    // speech, and step 22 delivers frame 21, the first without; the steps between report nothing.
    uint32_t want = s == 11 ? kEvSideInfoSpeech : s == 22 ? kEvSideInfoSilence : 0u;
    EXPECT_EQ(kinds[s], want) << "step " << s;
  }
  // 384 bytes of samples plus one byte of frame info, which sits at offset 384 and holds the
  // hidden value.
  ASSERT_EQ(mock.type.GetFrameSizeBytes(), 385);
  EXPECT_EQ(mock.frames[10][384], 2u);
}

TEST_F(AudioSourceTest, EndDuringSpeechAddsTheSilenceBit) {
  AudioType pelar(&heap.Allocator());
  AudioTypeState st = SampleState(16000, 192, kKindSamplesFrameInfo);
  ASSERT_FALSE(pelar.SetTypeFromState(&st));
  Ready(&pelar);
  mock.FinishOnSync(kSyncEndOfData, kFinishEndOfData);
  // Without lead samples the first chunk is already a whole frame, so the first step delivers it
  // along with the speech event.
  std::vector<int16_t> a = LsbStream(192, 3, 0, [](uint32_t) { return std::vector<HiddenValue>{{8, 2}}; });
  ASSERT_FALSE(src->SupplyData(a.data(), static_cast<uint32_t>(a.size() * 2)));
  EXPECT_EQ(Advance().ev.kind, kEvSideInfoSpeech);
  Advance();
  Advance();
  ASSERT_FALSE(src->NoMoreData());
  Step end = Advance();
  EXPECT_EQ(end.finished, kFinishEndOfData);
  // Speech was still on when the data ended. The end event therefore also closes the speech, so
  // that a start is not left without its counterpart.
  EXPECT_EQ(end.ev.kind, kEvEndOfAcquisition | kEvSideInfoSilence);
}

TEST_F(AudioSourceTest, SwappedInputIsBroughtIntoNativeOrder) {
  AudioType swapped(&heap.Allocator());
  AudioTypeState st = SampleState(16000, 192);
  // Declares the samples to be in the opposite byte order; the loop below swaps the data to match.
  st.signature = kSigReversed;
  ASSERT_FALSE(swapped.SetTypeFromState(&st));
  Ready(&swapped);
  std::vector<int16_t> a = Pcm(1, 3);
  for (int16_t& v : a) v = static_cast<int16_t>(__builtin_bswap16(static_cast<uint16_t>(v)));
  ASSERT_FALSE(src->SupplyData(a.data(), 384));
  Advance();
  ASSERT_EQ(mock.frames.size(), 1u);
  EXPECT_EQ(mock.frames[0], RampFrame(192, 3000));
  AudioTypeState out;
  mock.type.GetState(&out);
  // The type passed on must say native too, or a consumer that goes by it would swap the samples a
  // second time.
  EXPECT_EQ(out.signature, kSigNative);
}

TEST_F(AudioSourceTest, StateErrorsCarryTheState) {
  ChainEventRecord ev;
  uint32_t fin, sup;
  // Neither type nor consumer is set, so this call and those below are refused. The error record
  // also carries the state in which the refusal happened.
  EXPECT_EQ(Error(src->Advance(&ev, &fin, &sup)).Kind(), VX_ERRKIND_STATE);
  EXPECT_EQ(err_LastInfo().stateId, kAudioSourceConstructed);
  EXPECT_EQ(Error(src->Start()).Kind(), VX_ERRKIND_STATE);
  EXPECT_EQ(Error(src->NoMoreData()).Kind(), VX_ERRKIND_STATE);
  EXPECT_EQ(Error(src->ReleaseConsumer()).Kind(), VX_ERRKIND_STATE);
}

TEST(AudioSourceSweep, CreateTypeAndStart) {
  AllocFailureSweep([](OOCAllocator& a) -> Error {
    BufAsObject* s = nullptr;
    VX_TRY(BufAsObject::Create(a, a, &s));
    MockConsumer c(&a);
    AudioType t(&a);
    AudioTypeState st = SampleState(16000, 192, kKindSamplesSpeechProbV2FrameInfo);
    Error e = t.SetTypeFromState(&st);
    // The type comes before the consumer here, the reverse of Ready(), so it is passed on when the
    // consumer connects.
    if (!e) e = s->SetAudioType(&t);
    if (!e) e = s->SetConsumer(&c);
    if (!e) e = s->Start();
    // Cleanup goes by the state reached and not by the step that failed. Break leaves the source
    // in Ready, so after a full start both lines run. An error from the steps above takes
    // precedence over one from the cleanup.
    if (s->GetState() == kAudioSourceWaiting) err_KeepFirst(e, s->Break());
    if (s->GetState() == kAudioSourceReady) err_KeepFirst(e, s->ReleaseConsumer());
    err_KeepFirst(e, OOC_PlacementDeleteObject(a, s));
    return e;
  });
}

}  // namespace

}  // namespace orvex
