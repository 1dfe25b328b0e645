// Utterances over recorded tapes and the event adapter's callback errors.
#include <gtest/gtest.h>

#include <vector>

#include "recognizer/utterance.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

// Records frames of 10 ms at 16 kHz onto a new tape.
AudioTape* RecordedTape(OOCAllocator& alloc, uint32_t frames) {
  AudioTape* tape = nullptr;
  EXPECT_FALSE(AudioTape::Create(alloc, alloc, 0, &tape));
  AudioType type(&alloc);
  EXPECT_FALSE(type.SetTypeSamples(16000, 10));
  EXPECT_FALSE(tape->StartRecording(&type));
  // At 16 kHz a 10 ms frame is 160 samples of two bytes, hence 320 bytes; 400 such frames make
  // 4000 ms of tape.
  std::vector<uint8_t> frame(320, 1);
  for (uint32_t i = 0; i < frames; ++i) EXPECT_FALSE(tape->AddAcquisition(frame.data(), 320));
  // The caller takes over the tape's reference and has to drop it, or the block count at the end
  // of a test is not zero.
  return tape;
}

TEST(UtteranceTest, KeepsTheTapeAndTheTimesItHadWhenMade) {
  TestHeap heap;
  AudioTape* tape = RecordedTape(heap.Allocator(), 400);
  // The range is set before the utterance is made, because Create takes the times from the tape at
  // that moment.
  ASSERT_FALSE(tape->SetBeginEndTime(1200, 3400));
  Utterance* utt = nullptr;
  ASSERT_FALSE(Utterance::Create(heap.Allocator(), tape, &utt));
  EXPECT_EQ(utt->GetBeginTime(), 1200u);
  EXPECT_EQ(utt->GetEndTime(), 3400u);
  EXPECT_EQ(utt->BorrowIAudioTape(), static_cast<IAudioTape*>(tape));
  // Narrowing the tape later leaves the utterance's times alone.
  ASSERT_FALSE(tape->SetBeginEndTime(1500, 2000));
  EXPECT_EQ(utt->GetBeginTime(), 1200u);
  EXPECT_EQ(utt->GetEndTime(), 3400u);
  // The tape lives until the utterance goes.
  EXPECT_EQ(tape->DecRefCount(), 1u);
  void* itf = nullptr;
  ASSERT_FALSE(utt->QueryInterface(VX_IID_IUTTERANCE, &itf));
  EXPECT_EQ(itf, static_cast<IUtterance*>(utt));
  // This gives up the last reference to the utterance and, through it, the one left on the tape,
  // so the heap ends empty.
  utt->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

// Sets what the two callbacks below return and keeps what they were given; a test changes it
// between calls through the pointer registered with the adapter.
struct Answers {
  VX_ERROR event = VX_OK, advance = VX_OK;
  uint32_t goOn = 1;
  std::vector<uint32_t> seen;
};

VX_ERROR OnEvent(void* p, uint32_t kind, uint32_t value) {
  auto* a = static_cast<Answers*>(p);
  // Kind and value go in as a flat pair, even when the callback then fails, so one event adds two
  // entries.
  a->seen.push_back(kind);
  a->seen.push_back(value);
  return a->event;
}

VX_ERROR OnAdvance(void* p, uint32_t* goOn) {
  auto* a = static_cast<Answers*>(p);
  *goOn = a->goOn;
  return a->advance;
}

TEST(AudioChainEventTest, ForwardsAndNamesFailingCallbacks) {
  TestHeap heap;
  const VX_STREC_EVENT_INTERFACE itf = {OnEvent, OnAdvance};
  Answers answers;
  AudioChainEvent* ev = nullptr;
  ASSERT_FALSE(AudioChainEvent::Create(heap.Allocator(), &itf, &answers, &ev));
  EXPECT_EQ(ev->GetRefCount(), 1u);
  ChainEventRecord record{kEvSpeechStart | kEvResult, 640, nullptr};
  ASSERT_FALSE(ev->Event(record));
  EXPECT_EQ(answers.seen, (std::vector<uint32_t>{kEvSpeechStart | kEvResult, 640}));
  // Starting at 9 shows that the 0 checked below was really written by the callback.
  uint32_t goOn = 9;
  answers.goOn = 0;
  ASSERT_FALSE(ev->Advance(&goOn));
  EXPECT_EQ(goOn, 0u);

  // The application's own value is not passed on.
  answers.event = 5;
  Error e = ev->Event(record);
  EXPECT_EQ(e.Kind(), VX_ERRKIND_CALLBACK);
  EXPECT_NE(e.code, 5u);
  EXPECT_STREQ(err_LastInfo().text, "pfevent");
  answers.advance = 6;
  e = ev->Advance(&goOn);
  EXPECT_EQ(e.Kind(), VX_ERRKIND_CALLBACK);
  EXPECT_STREQ(err_LastInfo().text, "pfadvance");
  ev->DecRefCount();
  EXPECT_EQ(heap.LiveBlocks(), 0u);
}

}  // namespace

}  // namespace orvex
