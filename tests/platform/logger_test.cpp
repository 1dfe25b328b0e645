/*
 * Tests an event logger that writes to a sink made of an output and a clock. The fixture plugs in
 * a capturing output and a clock set by hand, so tests can read the exact text and choose the
 * time. Events are filtered by id before anything reaches the output.
 */
#include <gtest/gtest.h>

#include "platform/logger.h"
#include "support/capture_log.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

struct FakeClock {
  uint32_t now = 0;
  // The sink takes a plain function with a context pointer, so the clock object comes back in
  // through ctx.
  static uint32_t Tick(void* ctx) { return static_cast<FakeClock*>(ctx)->now; }
};

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink.output = cap.Output();
    sink.tick = &FakeClock::Tick;
    sink.tickCtx = &clock;
    ASSERT_FALSE(EventLogger::Create(heap.Allocator(), "Rec", &sink, &logger));
  }
  void TearDown() override {
    // Gives up the fixture's reference, which must be the last one for the heap check below to
    // hold.
    logger->DecRefCount();
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  TestHeap heap;
  CaptureLog cap;
  FakeClock clock;
  LogSink sink;
  EventLogger* logger = nullptr;
};

TEST_F(LoggerTest, OnlyEnabledEventsAreWritten) {
  // Logging a disabled event succeeds and writes nothing.
  EXPECT_FALSE(logger->LogString(5, "hidden"));
  EXPECT_EQ(cap.Text(), "");
  const uint32_t ids[] = {5};
  logger->EnableEvents(ids, 1);
  EXPECT_FALSE(logger->LogText(5, "value %u", 17u));
  EXPECT_FALSE(logger->LogString(6, "other"));
  EXPECT_EQ(cap.Text(), "Rec: value 17\n");
  logger->EnableAllEvents();
  // Switches off one id after enabling everything, so 5 is silent while 6 still gets through.
  logger->DisableEvents(ids, 1);
  EXPECT_FALSE(logger->LogString(5, "off"));
  EXPECT_FALSE(logger->LogString(6, "on"));
  EXPECT_EQ(cap.Lines().back(), "Rec: on");
  logger->DisableAllEvents();
  EXPECT_FALSE(logger->IsEventEnabled(6));
}

TEST_F(LoggerTest, FailingOutputIsCallbackErrorNamingPfwrite) {
  logger->EnableAllEvents();
  cap.SetFailing(true);
  Error e = logger->LogString(1, "x");
  EXPECT_EQ(e.Kind(), static_cast<uint32_t>(VX_ERRKIND_CALLBACK));
  EXPECT_STREQ(err_LastInfo().text, "pfwrite");
}

TEST_F(LoggerTest, LongTextIsCutAndEndsWithNewline) {
  logger->EnableAllEvents();
  std::string big(2000, 'y');
  EXPECT_FALSE(logger->LogString(1, big.c_str()));
  // The limit covers the whole line, with the "Rec: " prefix and the newline, which must survive
  // the cut.
  EXPECT_LT(cap.Text().size(), 600u);
  EXPECT_EQ(cap.Text().back(), '\n');
}

TEST_F(LoggerTest, TicksComeFromTheClockAndCountOverflows) {
  clock.now = 0xFFFFFF00u;
  EXPECT_EQ(logger->GetTickCount(), 0xFFFFFF00u);
  clock.now = 0x10;
  // This reading is lower than the previous one, 0xFFFFFF00, so it counts as one overflow. Without
  // the earlier read there would be nothing to compare with.
  EXPECT_EQ(logger->GetTickCount(), 0x10u);
  EXPECT_EQ(logger->GetOverflowCount(), 1u);
  logger->ResetOverflowCount();
  EXPECT_EQ(logger->GetOverflowCount(), 0u);
  EXPECT_EQ(logger->GetTicksPerSecond(), 1000000u);
}

}  // namespace

}  // namespace orvex
