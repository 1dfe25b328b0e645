// The single-thread recognizer over the real audio chain: source,
// subsampler, shared-memory writer and reader, recorder and splitter, with a
// front end that passes frames through and consumers in place of the
// recognizers. Synthetic PCM (tone and noise, then silence) at 16 kHz and at
// 48 kHz runs from the application's callbacks to every consumer.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "frontend/audio/audio_sink.h"
#include "frontend/audio/mthread_buf.h"
#include "support/mock_chain.h"
#include "support/strec_fakes.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

// Half a second of a 1 kHz tone with noise, then half a second of silence.
std::vector<int16_t> TestSignal(uint32_t rate) {
  std::vector<int16_t> pcm(rate);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> noise(-500, 500);
  for (uint32_t i = 0; i < rate / 2; ++i)
    pcm[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000.0 * i / rate) + noise(rng));
  return pcm;
}

// Makes recognizers whose consumers are the test's.
class ConsumerMaker : public IStrecRecognizerMaker {
 public:
  ConsumerMaker(CallTrace* trace, std::vector<MockConsumer*> consumers) : m_trace(trace), m_consumers(consumers) {}
  Error MakeRecognizer(OOCAllocator& alloc, IDynProgFactory*, StrecRecognizer* out) override {
    if (m_next == m_consumers.size()) return err_GenerateErrorLimit("no consumer left");
    FakeStrecRecognizer* r = nullptr;
    VX_TRY(OOC_NewObject(alloc, &r, &alloc, "rec" + std::to_string(m_next + 2), m_trace));
    r->FillEntry(out);
    out->consumer = m_consumers[m_next++];
    return kOk;
  }

 private:
  CallTrace* m_trace;
  std::vector<MockConsumer*> m_consumers;
  size_t m_next = 0;
};

class StrecChainTest : public ::testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    OOCAllocator& a = heap.Allocator();
    ASSERT_FALSE(MakeAppEvents(a, &app, &events));
    for (MockConsumer* c : {&consumer1, &consumer2}) c->FinishOnSync(kSyncEndOfData, kFinishEndOfData);
    StrecMembers m;
    BufAsObject* source = nullptr;
    MThreadBufWriter* writer = nullptr;
    MThreadBufReader* reader = nullptr;
    Recorder* recorder = nullptr;
    AudioSink* sink = nullptr;
    ASSERT_FALSE(BufAsObject::Create(a, a, &source));
    ASSERT_FALSE(OOC_NewObject(a, &fx, &a, &trace));
    ASSERT_FALSE(MThreadBufWriter::Create(a, a, &writer));
    ASSERT_FALSE(MThreadBufReader::Create(a, a, &reader));
    ASSERT_FALSE(Recorder::Create(a, a, &recorder));
    ASSERT_FALSE(AudioSink::Create(a, a, &sink));
    ASSERT_FALSE(OOC_NewObject(a, &rec1, &a, "rec1", &trace));
    m.source = source;
    m.sourceIf = source;
    m.sourceProducer = source;
    m.sourceConfig = source;
    m.sourceState = source;
    m.frontEnd = fx;
    m.fx = fx;
    m.fxEnvAdapt = fx;
    m.fxProducer = fx;
    m.fxConsumer = fx;
    m.fxConfig = &fx->config;
    m.writer = writer;
    m.writerIf = writer;
    m.writerShm = writer;
    m.writerConsumer = writer;
    m.reader = reader;
    m.readerIf = reader;
    m.readerShm = reader;
    m.readerProducer = reader;
    m.readerState = reader;
    m.recorder = recorder;
    m.playback = recorder;
    m.recorderProducer = recorder;
    m.recorderConsumer = recorder;
    m.sink = sink;
    m.sinkConsumer = sink;
    rec1->FillEntry(&m.first);
    m.first.consumer = &consumer1;
    m.maker = &maker;
    ASSERT_FALSE(source->SetConsumer(fx));
    ASSERT_FALSE(fx->SetConsumer(writer));
    ASSERT_FALSE(reader->SetConsumer(recorder));
    ASSERT_FALSE(recorder->SetConsumer(&consumer1));
    m.recorderConnected = true;
    ASSERT_FALSE(SingleThreadRec::CreateOver(a, a, m, events, nullptr, 500, nullptr, &obj));
    app.advanceLimit = 100000;
  }
  void TearDown() override {
    while (obj->GetNbrCtx() != 0) {
      Error e = obj->RemoveContext(contexts.back().get());
      ASSERT_FALSE(e) << err_LastInfo().kind << " " << err_LastInfo().text << " " << std::hex << err_LastInfo().stateId;
      contexts.pop_back();
    }
    EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), obj));
    events->DecRefCount();
    acmods.clear();
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  void AddContextOfModel(size_t model) {
    while (acmods.size() <= model) acmods.push_back(std::make_unique<FakeAcMod>(heap.Allocator()));
    contexts.push_back(std::make_unique<FakeContext>());
    contexts.back()->acmod = acmods[model].get();
    ASSERT_FALSE(obj->AddContext(contexts.back().get()));
  }
  // Runs one utterance of the test signal at rate in blocks of 50 ms.
  void RunUtterance(uint32_t rate) {
    pcm = TestSignal(rate);
    const uint32_t block = rate / 20;
    for (uint32_t at = 0; at < pcm.size(); at += block)
      app.blocks.push_back({pcm.data() + at, static_cast<uint32_t>(block * sizeof(int16_t))});
    blocks = app.blocks.size();
    ASSERT_FALSE(obj->Process(&FakeApp::kAudioIn, &app, nullptr));
  }

  TestHeap heap;
  CallTrace trace;
  FakeApp app;
  AudioChainEvent* events = nullptr;
  MockConsumer consumer1{&heap.Allocator()}, consumer2{&heap.Allocator()};
  ConsumerMaker maker{&trace, {&consumer2}};
  PassThroughFrontEnd* fx = nullptr;
  FakeStrecRecognizer* rec1 = nullptr;
  SingleThreadRec* obj = nullptr;
  std::vector<std::unique_ptr<FakeAcMod>> acmods;
  std::vector<std::unique_ptr<FakeContext>> contexts;
  std::vector<int16_t> pcm;
  size_t blocks = 0;
};

TEST_P(StrecChainTest, SignalRunsFromTheCallbacksToEveryRecognizer) {
  const uint32_t rate = GetParam();
  AudioType type(&heap.Allocator());
  ASSERT_FALSE(type.SetTypeSamples(rate, 10));
  ASSERT_FALSE(obj->SetAudioType(&type));
  AddContextOfModel(0);
  AddContextOfModel(1);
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
}

INSTANTIATE_TEST_SUITE_P(Rates, StrecChainTest, ::testing::Values(16000u, 48000u));

}  // namespace

}  // namespace orvex
