#include <gtest/gtest.h>

#include <vector>

#include "component/rec_timer.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

// Keeps the values of every timing entry it is given.
class RecordingLogger : public EventLogger {
 public:
  RecordingLogger(OOCAllocator* mem, LogSink* sink) : EventLogger(mem, "Rec", sink) {}
  Error LogTextVarArgs(const char*, uint32_t eventId, const char* format, const uint32_t* const* args) override {
    if (fail) return err_GenerateErrorCallback("pfwrite");
    std::vector<uint32_t> values;
    for (const char* p = format; *p; ++p)
      if (p[0] == '%' && p[1] == 'd') values.push_back(*args[values.size()]);
    EXPECT_EQ(eventId, VX_EVENT_TIMING);
    entries.push_back(values);
    return kOk;
  }
  std::vector<std::vector<uint32_t>> entries;
  bool fail = false;
};

class RecTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(OOC_NewObject(heap.Allocator(), &logger, &heap.Allocator(), &sink));
    ASSERT_FALSE(RecTimer::Create(heap.Allocator(), logger, &timer));
  }
  void TearDown() override {
    EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), timer));
    logger->DecRefCount();
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  TestHeap heap;
  LogSink sink;
  RecordingLogger* logger = nullptr;
  RecTimer* timer = nullptr;
};

TEST_F(RecTimerTest, AcquisitionCodesFollowTheStateAndPhase) {
  struct Case {
    uint32_t state;
    bool secondPass;
    uint32_t enterCode;
    uint32_t leaveCode;
  };
  const Case cases[] = {
      {VX_RECSTATE_RECOGNIZING, false, kTimingAcquisitEnterRecognizing, kTimingAcquisitLeavePhase1},
      {VX_RECSTATE_RECOGNIZING, true, kTimingAcquisitEnterSecondPass, kTimingAcquisitLeavePhase2},
      {VX_RECSTATE_RESULTS_QUEUED, false, kTimingAcquisitEnterResultsQueued, kTimingAcquisitLeavePhase0},
      {VX_RECSTATE_ALL_DELIVERED, false, kTimingAcquisitEnterLastPasses, kTimingAcquisitLeavePhase3},
  };
  for (const Case& c : cases) {
    logger->entries.clear();
    ASSERT_FALSE(timer->AcquisitEnter(c.state, c.secondPass));
    ASSERT_FALSE(timer->AcquisitLeave(c.state));
    ASSERT_EQ(logger->entries.size(), 2u);
    EXPECT_EQ(logger->entries[0], std::vector<uint32_t>{c.enterCode});
    EXPECT_EQ(logger->entries[1], std::vector<uint32_t>{c.leaveCode});
  }
}

TEST_F(RecTimerTest, IdleStateWritesNothingOnEnterAndEndsTheUtteranceOnLeave) {
  ASSERT_FALSE(timer->AcquisitEnter(VX_RECSTATE_ALL_DELIVERED, false));
  ASSERT_FALSE(timer->AcquisitEnter(VX_RECSTATE_IDLE, false));
  EXPECT_EQ(timer->Phase(), 3u) << "phase left as it was";
  logger->entries.clear();
  ASSERT_FALSE(timer->AcquisitLeave(VX_RECSTATE_IDLE));
  ASSERT_EQ(logger->entries.size(), 2u);
  EXPECT_EQ(logger->entries[0][0], static_cast<uint32_t>(kTimingAcquisitLeavePhase3));
  EXPECT_EQ(logger->entries[1][0], static_cast<uint32_t>(kTimingUtteranceEnd));
}

TEST_F(RecTimerTest, PhaseIsKeptOnlyWhenTheEntryWasWritten) {
  logger->fail = true;
  EXPECT_TRUE(timer->AcquisitEnter(VX_RECSTATE_ALL_DELIVERED, false));
  EXPECT_EQ(timer->Phase(), 0u);
}

TEST_F(RecTimerTest, PassResultAndStartEntriesCarryTheirValuesInOrder) {
  ASSERT_FALSE(timer->Start(3));
  ASSERT_FALSE(timer->PassEnter(2, 1));
  ASSERT_FALSE(timer->PassLeave(2, 1));
  ASSERT_FALSE(timer->PassEnter(1, 2));
  ASSERT_FALSE(timer->PassLeave(1, 2));
  ASSERT_FALSE(timer->PassEnter(0, 0));
  ASSERT_FALSE(timer->PassLeave(0, 3));
  ASSERT_FALSE(timer->Result(1, 120, 980));
  const std::vector<std::vector<uint32_t>> expected = {
      {kTimingStart, 3},      {kTimingPass1Enter, 2}, {kTimingPass1Leave, 2},
      {kTimingPass2Enter, 1}, {kTimingPass2Leave, 1}, {kTimingResult, 1, 120, 980},
  };
  EXPECT_EQ(logger->entries, expected);
}

TEST(RecTimerPlain, BaseLoggerWritesTheValuesAsText) {
  TestHeap heap;
  LogSink sink;
  std::string text;
  sink.output = VX_LOG_OUTPUT{[](const void* p, size_t size, size_t count, void* s) -> size_t {
                                static_cast<std::string*>(s)->append(static_cast<const char*>(p), size * count);
                                return count;
                              },
                              &text};
  sink.allEnabled = true;
  EventLogger* logger = nullptr;
  ASSERT_FALSE(EventLogger::Create(heap.Allocator(), "Rec", &sink, &logger));
  RecTimer* timer = nullptr;
  ASSERT_FALSE(RecTimer::Create(heap.Allocator(), logger, &timer));
  ASSERT_FALSE(timer->Result(1, 2, 3));
  EXPECT_EQ(text, "Rec: RecTimer 1046690670 1 2 3\n");
  EXPECT_FALSE(OOC_PlacementDeleteObject(heap.Allocator(), timer));
  logger->DecRefCount();
}

TEST(RecTimerAlloc, CreatePassesTheFailureSweep) {
  const uint64_t points = AllocFailureSweep([](OOCAllocator& mem) -> Error {
    RecTimer* timer = nullptr;
    VX_TRY(RecTimer::Create(mem, nullptr, &timer));
    EXPECT_EQ(timer->Phase(), 0u);
    EXPECT_FALSE(timer->Start(1)) << "a timer without a logger writes nothing";
    return OOC_PlacementDeleteObject(mem, timer);
  });
  EXPECT_GE(points, 1u) << "the timer is allocated on the given allocator";
}

}  // namespace

}  // namespace orvex
