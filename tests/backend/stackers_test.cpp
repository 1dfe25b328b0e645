// Both stackers through the block test bench: which masks each accepts, the
// frame size and description a mask gives, the messages the front end's
// stacker sends to build and tear down producers, and the bytes of a frame.
#include "frontend/backend/stackers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "frontend/fx_arch.h"
#include "support/block_bench.h"
#include "support/test_heap.h"

using namespace orvex;

namespace {

// Fetches a mask's description as three 16-bit words per stream: its mask bit, a number of vectors
// and the bytes in each. The last two multiply to the stream's share of the frame, so 0x20, 2, 13
// stands for 26 bytes. The buffer size goes along in bytes, hence the doubling.
std::vector<uint16_t> Description(BlockBench& bench, uint32_t message, uint32_t count) {
  std::vector<uint16_t> words(3 * count);
  EXPECT_EQ(bench.Send(message, reinterpret_cast<TosArg>(words.data()), words.size() * 2), 1);
  return words;
}

// Starting from 99 keeps a handler that answers 1 without writing the count from passing as a
// plausible result.
uint32_t StreamCount(BlockBench& bench, uint32_t message) {
  uint32_t n = 99;
  EXPECT_EQ(bench.Send(message, reinterpret_cast<TosArg>(&n), 4), 1);
  return n;
}

// Read straight from the block's memory, not through a message. Both fixtures use it, so the front
// end's record has to begin with the same layout as StackerRecord.
uint16_t FrameSize(BlockBench& bench) { return reinterpret_cast<StackerRecord*>(bench.Block())->frameSize; }

// The mask travels by address, and that address is valid only until Send returns. The caller
// passes the message id because each stacker has its own kSetParam.
int SetMask(BlockBench& bench, uint32_t message, uint16_t mask) {
  return bench.Send(message, reinterpret_cast<TosArg>(&mask));
}

class BackendStacker : public ::testing::Test {
 protected:
  BackendStacker() : bench(heap.Allocator(), BenchSetup()) {}
  static BlockBench::Setup BenchSetup() {
    BlockBench::Setup s;
    s.construct = ConstructBackendStacker;
    s.number = 8;
    // Inputs 0 to 5 carry LDA, FMMI, speech probability, speech/silence, trigger and tone. This is
    // not the order in the frame, where the tone comes first and FMMI precedes LDA.
    s.inputs = 6;
    s.outputs = 1;
    return s;
  }
  // Fills in the language data but does not load it, so a test can still change info or send a
  // load that must be refused.
  void SetUp() override {
    ASSERT_EQ(bench.InitResult(), 0);
    fmmi.fmmiDim = 24;
    info.ldaRows = 24;
    info.fmmi = &fmmi;
  }
  int Load() {
    int rc = bench.Send(bestk::kLoadLanguage, reinterpret_cast<TosArg>(&info));
    // In the architecture the LDA and FMMI blocks size their own queues.
    qQueueReDimension(bench.InputQueue(0), info.ldaRows);
    // Without FMMI data the queue gets a dimension of 0, which lets a test load with info.fmmi set
    // to null.
    qQueueReDimension(bench.InputQueue(1), info.fmmi ? info.fmmi->fmmiDim : 0);
    return rc;
  }

  // The heap must be declared before the bench, whose constructor takes its allocator and whose
  // destruction has to come first.
  TestHeap heap;
  BlockBench bench;
  FmmiInfo fmmi;
  FxInfo info;
};

TEST_F(BackendStacker, FmmiAndSpeechSilenceGive25BytesAndTheirDescription) {
  ASSERT_EQ(Load(), 1);
  // 24 bytes of FMMI and 1 of speech/silence make the 25 expected below, for the record and the
  // output queue alike.
  ASSERT_EQ(SetMask(bench, bestk::kSetParam, 0x8000 | 0x1000), 1);
  EXPECT_EQ(FrameSize(bench), 25);
  EXPECT_EQ(bench.OutputQueue(0)->elementSize, 25);
  ASSERT_EQ(StreamCount(bench, bestk::kGetStreamCount), 2u);
  EXPECT_EQ(Description(bench, bestk::kGetDescription, 2), (std::vector<uint16_t>{0x8000, 1, 24, 0x1000, 1, 1}));
  uint16_t mask = 0;
  ASSERT_EQ(bench.Send(bestk::kGetParam, reinterpret_cast<TosArg>(&mask)), 1);
  EXPECT_EQ(mask, 0x9000);

  std::vector<uint8_t> features(24);
  for (int i = 0; i < 24; ++i) features[i] = static_cast<uint8_t>(100 + i);
  ASSERT_TRUE(bench.Write(1, features.data(), 24));
  ASSERT_TRUE(bench.WriteElement<uint8_t>(3, 0x81));
  bench.Run();
  auto frames = bench.Read(0);
  ASSERT_EQ(frames.size(), 1u);
  // The speech/silence byte follows the FMMI bytes, so the input with this byte appended is the
  // expected frame.
  features.push_back(0x81);
  EXPECT_EQ(frames[0], features);
  // The streams the mask leaves out are not read.
  EXPECT_EQ(qReaderState(bench.InputQueue(0), 0), TosReaderState::kDisabled);
  EXPECT_EQ(qReaderState(bench.InputQueue(5), 0), TosReaderState::kDisabled);
}

// The cases run in order on one block, since a refused mask must leave the frame size of the last
// accepted one.
TEST_F(BackendStacker, MasksOutsideItsStreamsAreRefused) {
  ASSERT_EQ(Load(), 1);
  struct Case {
    uint16_t mask;
    int accepted;
    uint16_t frameSize;
  };
  // 0x9C03 adds up to 2 + 24 + 24 + 1 + 1 + 1 = 53, and the four refused masks after it keep that
  // 53. The empty mask is accepted and brings the size to 0.
  const Case cases[] = {
      {0x1000, 1, 1}, {0x0002 | 0x0400, 1, 25}, {0x9C03, 1, 53}, {0x0004, 0, 53},
      {0x0020, 0, 53}, {0x2000, 0, 53}, {0x4000, 0, 53}, {0x0000, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SetMask(bench, bestk::kSetParam, c.mask), c.accepted) << std::hex << c.mask;
    EXPECT_EQ(FrameSize(bench), c.frameSize) << std::hex << c.mask;
  }
}

TEST_F(BackendStacker, EveryStreamInStackingOrderWithTheToneFirst) {
  ASSERT_EQ(Load(), 1);
  ASSERT_EQ(SetMask(bench, bestk::kSetParam, 0x9C03), 1);
  ASSERT_EQ(StreamCount(bench, bestk::kGetStreamCount), 6u);
  EXPECT_EQ(Description(bench, bestk::kGetDescription, 6),
            (std::vector<uint16_t>{0x1, 1, 2, 0x8000, 1, 24, 0x2, 1, 24, 0x1000, 1, 1, 0x400, 1, 1, 0x800, 1, 1}));
  // LDA and FMMI have the same length, so only their different fill values can show that the two
  // were swapped.
  std::vector<uint8_t> lda(24, 0xAA), fm(24, 0xBB);
  const uint8_t tone[2] = {7, 8};
  ASSERT_TRUE(bench.Write(0, lda.data(), 24));
  ASSERT_TRUE(bench.Write(1, fm.data(), 24));
  ASSERT_TRUE(bench.WriteElement<uint8_t>(2, 0x40));  // speech probability
  ASSERT_TRUE(bench.WriteElement<uint8_t>(3, 0x01));  // speech/silence
  ASSERT_TRUE(bench.WriteElement<uint8_t>(4, 0x05));  // trigger
  ASSERT_TRUE(bench.Write(5, tone, 2));
  bench.Run();
  auto frames = bench.Read(0);
  ASSERT_EQ(frames.size(), 1u);
  // Offsets in the frame: tone 0 to 1, FMMI 2 to 25, LDA 26 to 49, then speech/silence at 50,
  // speech probability at 51 and the trigger at 52.
  std::vector<uint8_t> want(53, 0);
  want[0] = 7;
  want[1] = 8;
  std::fill(want.begin() + 2, want.begin() + 26, 0xBB);
  std::fill(want.begin() + 26, want.begin() + 50, 0xAA);
  want[50] = 0x01;
  want[51] = 0x40;
  want[52] = 0x05;
  EXPECT_EQ(frames[0], want);
}

TEST_F(BackendStacker, LoadNeedsLdaAndResizesTheFrameOfAnLdaMask) {
  info.ldaRows = 0;
  EXPECT_EQ(bench.Send(bestk::kLoadLanguage, reinterpret_cast<TosArg>(&info)), 0);
  EXPECT_EQ(bench.Send(bestk::kLoadLanguage, 0), 0);
  // The LDA mask is accepted before any successful load and counts 0 bytes. The later load raises
  // the frame to 24 without the mask being sent again.
  ASSERT_EQ(SetMask(bench, bestk::kSetParam, 0x0002), 1);
  EXPECT_EQ(FrameSize(bench), 0);
  info.ldaRows = 24;
  info.fmmi = nullptr;
  ASSERT_EQ(Load(), 1);
  EXPECT_EQ(FrameSize(bench), 24);
  EXPECT_EQ(bench.OutputQueue(0)->elementSize, 24);
  EXPECT_EQ(bench.Send(bestk::kUnloadLanguage), 1);
}

TEST_F(BackendStacker, QueriesWithShortBuffersAreRefused) {
  ASSERT_EQ(Load(), 1);
  ASSERT_EQ(SetMask(bench, bestk::kSetParam, 0x9000), 1);
  // Two streams need 6 words or 12 bytes, and this buffer holds 10.
  uint16_t small[5];
  EXPECT_EQ(bench.Send(bestk::kGetDescription, reinterpret_cast<TosArg>(small), sizeof small), 0);
  uint32_t n = 0;
  EXPECT_EQ(bench.Send(bestk::kGetStreamCount, reinterpret_cast<TosArg>(&n), 2), 0);
  EXPECT_EQ(bench.Send(bestk::kSetParam, 0), 0);
}

class FrontStacker : public ::testing::Test {
 protected:
  FrontStacker() : bench(heap.Allocator(), BenchSetup()) {}
  static BlockBench::Setup BenchSetup() {
    BlockBench::Setup s;
    s.construct = ConstructStacker;
    s.number = 31;
    s.inputs = 14;
    s.outputs = 1;
    // Registers the whole inclusive range of ids as events, so the messages the stacker sends to
    // the host show up in Events().
    for (uint8_t m = fxmsg::iSTACKER_CONSTRUCT_DCT; m <= fxmsg::iSTACKER_WARPSELECTOR_DEACTIVATE; ++m)
      s.events.push_back(m);
    return s;
  }
  // Keeps the order of the messages and drops their arguments. The bench's event list is not
  // cleared, so the result covers everything since the bench was built.
  std::vector<uint32_t> Sent() {
    std::vector<uint32_t> ids;
    for (const auto& e : bench.Events()) ids.push_back(e.message);
    return ids;
  }

  TestHeap heap;
  BlockBench bench;
};

TEST_F(FrontStacker, CepstraSpeechProbabilityAndTriggerGive28Bytes) {
  ASSERT_EQ(bench.InitResult(), 0);
  // Cepstra give 2 times 13 bytes, speech probability and trigger one each: 26 + 1 + 1 = 28.
  ASSERT_EQ(SetMask(bench, festk::kSetParam, 0x0C20), 1);
  EXPECT_EQ(FrameSize(bench), 28);
  using namespace fxmsg;
  // The order is part of the check: all ten teardown messages go out first, even though this is
  // the first mask, and the mel spectrum is built before the DCT.
  const std::vector<uint32_t> want = {
      iSTACKER_DESTRUCT_COMBINER,  iSTACKER_DESTRUCT_CMS,         iSTACKER_DESTRUCT_LDA,
      iSTACKER_DESTRUCT_FMMI,      iSTACKER_DESTRUCT_LR2SIL,      iSTACKER_DESTRUCT_DCT_NEUTRAL,
      iSTACKER_DESTRUCT_DCT_MALE,  iSTACKER_DESTRUCT_DCT_FEMALE,  iSTACKER_DESTRUCT_DCT_CHILD,
      iSTACKER_DESTRUCT_TONEEXTRACTION, iSTACKER_CONSTRUCT_MELSPS, iSTACKER_CONSTRUCT_DCT,
      iSTACKER_WARPSELECTOR_ACTIVATE};
  EXPECT_EQ(Sent(), want);
  ASSERT_EQ(StreamCount(bench, festk::kGetStreamCount), 3u);
  EXPECT_EQ(Description(bench, festk::kGetDescription, 3),
            (std::vector<uint16_t>{0x20, 2, 13, 0x400, 1, 1, 0x800, 1, 1}));

  // Without tone extraction the front end has no tone queue; the bench's
  // stands in for it, so its reader is switched off by hand.
  ASSERT_EQ(qQueueControl(bench.InputQueue(13), kQMsgDisableReader, 0, 0), 1);
  std::vector<uint8_t> cep(26);
  for (int i = 0; i < 26; ++i) cep[i] = static_cast<uint8_t>(i);
  ASSERT_TRUE(bench.Write(2, cep.data(), 26));
  // Input 1 is the speech probability and input 0 the trigger, the reverse of their order in the
  // frame.
  ASSERT_TRUE(bench.WriteElement<uint8_t>(1, 0x33));
  ASSERT_TRUE(bench.WriteElement<uint8_t>(0, 0x44));
  bench.Run();
  auto frames = bench.Read(0);
  ASSERT_EQ(frames.size(), 1u);
  cep.push_back(0x33);
  cep.push_back(0x44);
  EXPECT_EQ(frames[0], cep);
  uint32_t counter = 0;
  ASSERT_EQ(bench.Send(festk::kGetFrameCount, reinterpret_cast<TosArg>(&counter)), 1);
  // Seeing 1 here gives the 0 after the new utterance its meaning, as it shows that the counter
  // was reset and had not merely stayed at zero.
  EXPECT_EQ(counter, 1u);
  ASSERT_EQ(bench.Send(festk::kNewUtterance), 1);
  ASSERT_EQ(bench.Send(festk::kGetFrameCount, reinterpret_cast<TosArg>(&counter)), 1);
  EXPECT_EQ(counter, 0u);
}

TEST_F(FrontStacker, RefusesLdaWithoutAModelAndTheBackEndsStreams) {
  ASSERT_EQ(bench.InitResult(), 0);
  for (uint16_t mask : {uint16_t{0x0002}, uint16_t{0x8000}, uint16_t{0x1000}, uint16_t{0x2000}})
    EXPECT_EQ(SetMask(bench, festk::kSetParam, mask), 0) << std::hex << mask;
  // A refused mask must send nothing, so the check on the streams has to come before the first
  // teardown message.
  EXPECT_TRUE(bench.Events().empty());
  // Room for 24 rows of 39 columns at two bytes each; the contents stay zero because no frame is
  // run.
  std::vector<uint8_t> matrix(2 * 24 * 39);
  FxInfo info;
  info.ldaRows = 24;
  info.ldaCols = 39;
  info.ldaMatrix = matrix.data();
  ASSERT_EQ(bench.Send(festk::kLoadLanguage, reinterpret_cast<TosArg>(&info)), 1);
  EXPECT_EQ(SetMask(bench, festk::kSetParam, 0x0002), 1);
  EXPECT_EQ(FrameSize(bench), 24);
  EXPECT_EQ(SetMask(bench, festk::kSetParam, 0x8000), 0);  // no FMMI data
  // A producer the host cannot build makes the mask fail.
  bench.SetEventAnswer(1);
  // The cepstra bit is accepted as part of 0x0C20 in the test above, so this refusal comes from
  // the host's answer of 1 and not from the mask.
  EXPECT_EQ(SetMask(bench, festk::kSetParam, 0x0020), 0);
}

TEST_F(FrontStacker, TonePairLeadsTheFrame) {
  ASSERT_EQ(bench.InitResult(), 0);
  ASSERT_EQ(SetMask(bench, festk::kSetParam, 0x0401), 1);
  EXPECT_EQ(FrameSize(bench), 3);
  // The tone arrives on the last of the 14 inputs but takes the first two bytes of the frame.
  EXPECT_EQ(reinterpret_cast<FrontendStackerRecord*>(bench.Block())->toneInput, 13);
  const uint8_t tone[2] = {9, 10};
  ASSERT_TRUE(bench.Write(13, tone, 2));
  ASSERT_TRUE(bench.WriteElement<uint8_t>(1, 0x55));
  bench.Run();
  auto frames = bench.Read(0);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0], (std::vector<uint8_t>{9, 10, 0x55}));
}

}  // namespace
