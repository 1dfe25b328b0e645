// The single-thread recognizer over the real audio chain: source,
// subsampler, shared-memory writer and reader, recorder and splitter, with a
// front end that passes frames through and consumers in place of the
// recognizers. Synthetic PCM (tone and noise, then silence) at 16 kHz and at
// 48 kHz runs from the application's callbacks to every consumer.
#include <gtest/gtest.h>

#include <memory>

#include "support/mock_chain.h"
#include "support/strec_fakes.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

class StrecChainTest : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(MakeAppEvents(heap.Allocator(), &app, &events));
    for (MockConsumer* c : {&consumer1, &consumer2}) c->FinishOnSync(kSyncEndOfData, kFinishEndOfData);
    chain = std::make_unique<RealStrecChain>(heap.Allocator(), events,
                                             std::vector<IConsumer*>{&consumer1, &consumer2});
    ASSERT_FALSE(chain->status);
    // A guard: the utterance must end by itself well before this.
    app.advanceLimit = 100000;
  }
  void TearDown() override {
    chain.reset();
    events->DecRefCount();
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  // Runs one utterance of the test signal at rate in blocks of 50 ms.
  void RunUtterance(uint32_t rate) {
    pcm = StrecSignal(rate, 0, 500, 500);
    const uint32_t block = rate / 20;
    for (uint32_t at = 0; at < pcm.size(); at += block)
      app.blocks.push_back({pcm.data() + at, static_cast<uint32_t>(block * sizeof(int16_t))});
    blocks = app.blocks.size();
    ASSERT_FALSE(chain->obj->Process(&FakeApp::kAudioIn, &app, nullptr));
  }

  TestHeap heap;
  FakeApp app;
  AudioChainEvent* events = nullptr;
  MockConsumer consumer1{&heap.Allocator()}, consumer2{&heap.Allocator()};
  std::unique_ptr<RealStrecChain> chain;
  std::vector<int16_t> pcm;
  size_t blocks = 0;
};

TEST_P(StrecChainTest, SignalRunsFromTheCallbacksToEveryRecognizer) {
  const uint32_t rate = GetParam();
  SingleThreadRec* obj = chain->obj;
  ASSERT_FALSE(chain->SetRate(rate));
  ASSERT_FALSE(chain->AddContextOfModel(0));
  ASSERT_FALSE(chain->AddContextOfModel(1));
  ASSERT_NE(obj->BorrowSplitter(), nullptr);
  EXPECT_EQ(obj->BorrowSubSampler() != nullptr, rate != 16000);
  EXPECT_GT(obj->SharedMemSize(), 808u);
  RunUtterance(rate);
  EXPECT_LT(app.advances, app.advanceLimit - 1) << "the utterance ended by itself";
  EXPECT_EQ(app.starts, 1u);
  EXPECT_EQ(app.stops, 1u);
  EXPECT_EQ(app.returned.size(), blocks) << "every block came back";
  ASSERT_FALSE(app.events.empty());
  EXPECT_NE(app.events.back().first & kEvEndOfAcquisition, 0u);
  // One second at 16 kHz in frames of 10 ms reaches both recognizers.
  EXPECT_GE(consumer1.frames.size(), 95u);
  EXPECT_LE(consumer1.frames.size(), 101u);
  EXPECT_EQ(consumer2.frames.size(), consumer1.frames.size());
  for (const auto& f : consumer1.frames) EXPECT_EQ(f.size(), 320u);
  EXPECT_EQ(obj->GetState(), kStrecReady);
  // A second utterance runs on the same chain.
  consumer1.frames.clear();
  app.returned.clear();
  RunUtterance(rate);
  EXPECT_EQ(app.stops, 2u);
  EXPECT_GE(consumer1.frames.size(), 95u);
}

INSTANTIATE_TEST_SUITE_P(Rates, StrecChainTest, ::testing::Values(16000u, 48000u));

}  // namespace

}  // namespace orvex
