#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "component/asr_component.h"
#include "component/rec_timer.h"
#include "component/time_logger.h"
#include "orvex/vx_asr.h"
#include "support/capture_log.h"
#include "support/json_oracle.h"
#include "support/test_component.h"
#include "support/test_heap.h"

namespace orvex {

namespace {

struct FakeClock {
  uint32_t now = 0;
  static uint32_t Tick(void* ctx) { return static_cast<FakeClock*>(ctx)->now; }
};

class TimeLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override { Make(1000000u); }
  void TearDown() override {
    if (logger != nullptr) logger->DecRefCount();
    EXPECT_EQ(heap.LiveBlocks(), 0u);
  }
  void Make(uint32_t ticksPerSecond) {
    if (logger != nullptr) logger->DecRefCount();
    sink.tick = &FakeClock::Tick;
    sink.tickCtx = &clock;
    sink.output = cap.Output();
    sink.allEnabled = true;
    sink.ticksPerSecond = ticksPerSecond;
    logger = nullptr;
    ASSERT_FALSE(TimeLogger::Create(heap.Allocator(), heap.Allocator(), "Time", &sink, nullptr, &logger));
  }
  // Sends one timing entry at tick t.
  Error At(uint32_t t, const std::vector<uint32_t>& values, uint32_t eventId = VX_EVENT_TIMING) {
    clock.now = t;
    std::vector<const uint32_t*> args;
    std::string format;
    for (const uint32_t& x : values) {
      args.push_back(&x);
      format += "%d";
    }
    return logger->LogTextVarArgs("Rec", eventId, format.c_str(), args.data());
  }
  // A one-context recognition: 6000 ticks in the context's first pass and
  // 4000 ticks of shared first-pass time.
  void OneContextUtterance() {
    ASSERT_FALSE(At(0, {kTagRecStart, 1}));
    ASSERT_FALSE(At(1000, {kTagPhase1Begin}));
    ASSERT_FALSE(At(1000, {kTagPass1StepBegin, 0}));
    ASSERT_FALSE(At(7000, {kTagPass1StepEnd, 0}));
    ASSERT_FALSE(At(11000, {kTagPhase1End}));
    ASSERT_FALSE(At(12000, {kTagRecUtteranceEnd}));
  }
  std::string Report() { return JsonCanonical(cap.Text()); }

  TestHeap heap;
  CaptureLog cap;
  FakeClock clock;
  LogSink sink;
  TimeLogger* logger = nullptr;
};

TEST_F(TimeLoggerTest, ReportOfAFirstPassHasItsMembersInOrder) {
  OneContextUtterance();
  EXPECT_EQ(Report(),
            "{\"_publisher\":\"Rec\",\"_featureExtractionMs\":0,\"_backEndPass1SharedMs\":4,"
            "\"_backEndPass2SharedMs\":0,\"_backEndPass3Ms\":0,\"_overshootMs\":0,"
            "\"_contexts\":[{\"_backEndPass1ContextsTimeMs\":6,\"_backEndPass2ContextsTimeMs\":0}]}");
  cap.Clear();
  ASSERT_FALSE(At(13000, {kTagRecUtteranceEnd}));
  EXPECT_EQ(cap.Text(), "") << "the report is printed once";
}

TEST_F(TimeLoggerTest, CpuFactorIsReportedAndHalvesEveryTime) {
  ASSERT_FALSE(logger->SetParam(VX_TIMELOGGER_PARAM_CPU_FACTOR, 0x8000u));
  OneContextUtterance();
  EXPECT_EQ(Report(),
            "{\"_publisher\":\"Rec\",\"_cpuFactorPercent\":50,\"_featureExtractionMs\":0,"
            "\"_backEndPass1SharedMs\":2,\"_backEndPass2SharedMs\":0,\"_backEndPass3Ms\":0,\"_overshootMs\":0,"
            "\"_contexts\":[{\"_backEndPass1ContextsTimeMs\":3,\"_backEndPass2ContextsTimeMs\":0}]}");
  uint32_t factor = 0;
  EXPECT_FALSE(logger->GetParam(VX_TIMELOGGER_PARAM_CPU_FACTOR, &factor));
  EXPECT_EQ(factor, 0x8000u);
  EXPECT_FALSE(logger->SetParam(VX_TIMELOGGER_PARAM_CPU_FACTOR, 0)) << "a refused value is not taken, no error";
  EXPECT_FALSE(logger->GetParam(VX_TIMELOGGER_PARAM_CPU_FACTOR, &factor));
  EXPECT_EQ(factor, 0x8000u);
}

TEST_F(TimeLoggerTest, TwoTickOverflowsLeaveOnlyTheirCount) {
  ASSERT_FALSE(At(100, {kTagRecStart, 1}));
  ASSERT_FALSE(At(50, {kTagPhase1Begin}));
  ASSERT_FALSE(At(10, {kTagPhase1End}));
  ASSERT_FALSE(At(20, {kTagRecUtteranceEnd}));
  EXPECT_EQ(Report(), "{\"_nbrTickCounterOverflows\":2}");
}

TEST_F(TimeLoggerTest, TrailingSilenceIsClampedAndLatencyAddsUp) {
  ASSERT_FALSE(At(0, {kTagRecStart, 2}));
  ASSERT_FALSE(At(0, {kTagPhase2Begin}));
  ASSERT_FALSE(At(0, {kTagPass2StepBegin, 1}));
  ASSERT_FALSE(At(3000, {kTagPass2StepEnd, 1}));
  ASSERT_FALSE(At(5000, {kTagPhase2End}));
  ASSERT_FALSE(At(5000, {kTagSourceTrailingSilence2, 700}));
  ASSERT_FALSE(At(6000, {kTagResult, 0, 0, 800}));
  ASSERT_FALSE(At(6000, {kTagResult, 1, 0, 500}));
  ASSERT_FALSE(At(7000, {kTagRecUtteranceEnd}));
  // Context 1: trailing 700 - 500 = 200, latency (3000 + 2000 shared) / 1000 + 200.
  EXPECT_EQ(Report(),
            "{\"_publisher\":\"Rec\",\"_featureExtractionMs\":0,\"_backEndPass1SharedMs\":0,"
            "\"_backEndPass2SharedMs\":2,\"_backEndPass3Ms\":0,\"_overshootMs\":0,\"_contexts\":["
            "{\"_backEndPass1ContextsTimeMs\":0,\"_backEndPass2ContextsTimeMs\":0,"
            "\"_trailingSilenceMs\":0,\"_latencyContextsTimeMs\":2},"
            "{\"_backEndPass1ContextsTimeMs\":0,\"_backEndPass2ContextsTimeMs\":3,"
            "\"_trailingSilenceMs\":200,\"_latencyContextsTimeMs\":205}]}");
}

TEST_F(TimeLoggerTest, ScriptedSessionsGiveTheirReports) {
  struct Step {
    uint32_t t;
    std::vector<uint32_t> values;
  };
  struct Scenario {
    const char* what;
    std::vector<Step> steps;
    const char* report;
  };
  const Scenario scenarios[] = {
      {"phases 0 (after a first pass and after a second pass) and 3",
       {{0, {kTagRecStart, 1}},
        {1000, {kTagPhase1Begin}},
        {2000, {kTagPhase1End}},
        {3000, {kTagPhase0Begin}},
        {3500, {kTagPhase0End}},
        {4000, {kTagPhase2Begin}},
        {6000, {kTagPhase2End}},
        {7000, {kTagPhase0Begin}},
        {7500, {kTagPhase0End}},
        {8000, {kTagPhase3Begin}},
        {11000, {kTagPhase3End}},
        {12000, {kTagRecUtteranceEnd}}},
       "{\"_publisher\":\"Rec\",\"_featureExtractionMs\":0,\"_backEndPass1SharedMs\":2,"
       "\"_backEndPass2SharedMs\":3,\"_backEndPass3Ms\":3,\"_overshootMs\":0,\"_contexts\":["
       "{\"_backEndPass1ContextsTimeMs\":0,\"_backEndPass2ContextsTimeMs\":0}]}"},
      {"back end nested in the front end, overshoot after the end of audio, trailing silence from E4",
       {{0, {kTagRecStart, 1}},
        {1000, {kTagFxAcquisitBegin}},
        {2000, {kTagPhase1Begin}},
        {5000, {kTagPhase1End}},
        {6000, {kTagFxAcquisitEnd}},
        {6000, {kTagSourceEndOfAcquisition}},
        {7000, {kTagPhase1Begin}},
        {8000, {kTagPhase1End}},
        {8000, {kTagSourceTrailingSilence4, 900}},
        {8000, {kTagResult, 0, 0, 600}},
        {9000, {kTagRecUtteranceEnd}}},
       "{\"_publisher\":\"Rec\",\"_featureExtractionMs\":2,\"_backEndPass1SharedMs\":4,"
       "\"_backEndPass2SharedMs\":0,\"_backEndPass3Ms\":0,\"_overshootMs\":6,\"_contexts\":["
       "{\"_backEndPass1ContextsTimeMs\":0,\"_backEndPass2ContextsTimeMs\":0,"
       "\"_trailingSilenceMs\":300,\"_latencyContextsTimeMs\":306}]}"},
  };
  for (const Scenario& sc : scenarios) {
    Make(1000000u);
    cap.Clear();
    for (const Step& st : sc.steps) ASSERT_FALSE(At(st.t, st.values)) << sc.what;
    EXPECT_EQ(Report(), sc.report) << sc.what;
  }
}

TEST_F(TimeLoggerTest, EntriesWithoutTheirValuesAreIgnored) {
  ASSERT_FALSE(At(0, {kTagRecStart, 1}));
  // Tags sent with fewer values than they take: nothing may be read past them.
  ASSERT_FALSE(At(100, {kTagResult}));
  ASSERT_FALSE(At(100, {kTagResult, 0, 5}));
  ASSERT_FALSE(At(200, {kTagPass1StepBegin}));
  ASSERT_FALSE(At(300, {kTagRecStart}));
  ASSERT_FALSE(At(400, {kTagRecUtteranceEnd}));
  EXPECT_EQ(Report(),
            "{\"_publisher\":\"Rec\",\"_featureExtractionMs\":0,\"_backEndPass1SharedMs\":0,"
            "\"_backEndPass2SharedMs\":0,\"_backEndPass3Ms\":0,\"_overshootMs\":0,\"_contexts\":["
            "{\"_backEndPass1ContextsTimeMs\":0,\"_backEndPass2ContextsTimeMs\":0}]}");
}

TEST_F(TimeLoggerTest, MatcherTimesCountAgainstTheLastNamedContext) {
  ASSERT_FALSE(At(0, {kTagRecStart, 1}));
  ASSERT_FALSE(At(0, {kTagPass1StepBegin, 0}));
  ASSERT_FALSE(At(1000, {kTagMatcherBuildBegin}));
  ASSERT_FALSE(At(3000, {kTagMatcherBuildEnd}));
  ASSERT_FALSE(At(3000, {kTagMatcherMatchBegin}));
  ASSERT_FALSE(At(4000, {kTagMatcherMatchEnd}));
  ASSERT_FALSE(At(9000, {kTagPass1StepEnd, 0}));
  ASSERT_FALSE(At(9000, {kTagRecUtteranceEnd}));
  EXPECT_NE(Report().find("{\"_backEndPass1ContextsTimeMs\":6,\"_backEndPass2ContextsTimeMs\":0,"
                          "\"_matcherMatchMs\":1,\"_matcherBuildFSTMs\":2}"),
            std::string::npos)
      << cap.Text();
}

TEST_F(TimeLoggerTest, OtherEventsDisabledEventsAndUnknownTagsChangeNothing) {
  ASSERT_FALSE(At(0, {kTagRecStart, 1}));
  ASSERT_FALSE(At(100, {kTagPass1StepBegin, 0}, 0x1234u));
  ASSERT_FALSE(At(200, {0x11111111u, 0}));
  ASSERT_FALSE(At(300, {kTagPass1StepBegin, 7})) << "a path without an entry is ignored";
  const uint32_t ids[] = {VX_EVENT_TIMING};
  logger->DisableEvents(ids, 1);
  ASSERT_FALSE(At(400, {kTagPass1StepBegin, 0}));
  EXPECT_EQ(cap.Text(), "");
  logger->EnableEvents(ids, 1);
  ASSERT_FALSE(At(500, {kTagRecUtteranceEnd}));
  EXPECT_NE(Report().find("\"_contexts\":[{\"_backEndPass1ContextsTimeMs\":0,"), std::string::npos);
}

TEST_F(TimeLoggerTest, FailingOutputIsACallbackErrorAndTheReportStaysDue) {
  cap.SetFailing(true);
  ASSERT_FALSE(At(0, {kTagRecStart, 1}));
  Error e = At(10, {kTagRecUtteranceEnd});
  EXPECT_EQ(e.Kind(), static_cast<uint32_t>(VX_ERRKIND_CALLBACK));
  EXPECT_STREQ(err_LastInfo().text, "pfwrite");
  cap.SetFailing(false);
  ASSERT_FALSE(At(20, {kTagRecUtteranceEnd}));
  ASSERT_FALSE(At(30, {kTagRecUtteranceEnd}));
  EXPECT_EQ(cap.Lines().size(), 1u) << "the report is written once, when the output works again";
  EXPECT_NE(Report().find("\"_publisher\":\"Rec\""), std::string::npos);
}

TEST_F(TimeLoggerTest, FrontEndOnlyProcessingPrintsAtEndOfInput) {
  ASSERT_FALSE(At(0, {kTagFxUtteranceStart}));
  ASSERT_FALSE(At(0, {kTagFxAcquisitBegin}));
  ASSERT_FALSE(At(2500, {kTagFxAcquisitEnd}));
  ASSERT_FALSE(At(2600, {kTagFxEndOfInput}));
  EXPECT_EQ(Report(),
            "{\"_publisher\":\"Rec\",\"_featureExtractionMs\":3,\"_backEndPass1SharedMs\":0,"
            "\"_backEndPass2SharedMs\":0,\"_backEndPass3Ms\":0,\"_overshootMs\":0}");
}

TEST_F(TimeLoggerTest, TicksToMillisecondsAtAnyRate) {
  struct Case {
    uint32_t rate, ticks, ms;
  };
  const Case cases[] = {
      {1000000u, 1500, 2},        {1000000u, 1499, 1},    {1000000u, 0, 0},
      {1000000u, 0xFFFFFFFFu, 4294967}, {32768u, 32768, 1000}, {32768u, 16, 0},
      {32768u, 17, 1},            {1000u, 1, 1},          {999u, 999, 1000},
      {1u, 3, 3000},              {0u, 12345, 0},         {0xFFFFFFFFu, 0xFFFFFFFFu, 1000},
      {1u, 0xFFFFFFFFu, 0xFFFFFFFFu},  // milliseconds beyond 32 bits stay at the largest value
  };
  for (const Case& c : cases) {
    Make(c.rate);
    EXPECT_EQ(logger->Tic2Time(c.ticks), c.ms) << c.rate << " Hz, " << c.ticks << " ticks";
  }
}

// The latency of a context adds truncated milliseconds of its second-pass
// time and the shared second-pass time: exact at every tick rate, with the
// results at 1 MHz unchanged.
TEST_F(TimeLoggerTest, LatencyMillisecondsAtAnyRate) {
  struct Case {
    uint32_t rate;
    uint32_t stepEnd, phaseEnd;  // ticks: the context's step ends, the phase ends
    uint32_t pass2Ms, sharedMs;  // rounded
    uint32_t latencyMs;          // truncated (phaseEnd ticks) + 200 ms trailing silence
  };
  const Case cases[] = {
      {1000000u, 3000, 5999, 3, 3, 205},
      {32768u, 16384, 32767, 500, 500, 1199},
      {1000u, 1500, 2999, 1500, 1499, 3199},
      {100000000u, 50000000u, 249999999u, 500, 2000, 2699},
      {0xFFFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 500, 500, 1199},
  };
  for (const Case& c : cases) {
    Make(c.rate);
    cap.Clear();
    ASSERT_FALSE(At(0, {kTagRecStart, 1}));
    ASSERT_FALSE(At(0, {kTagPhase2Begin}));
    ASSERT_FALSE(At(0, {kTagPass2StepBegin, 0}));
    ASSERT_FALSE(At(c.stepEnd, {kTagPass2StepEnd, 0}));
    ASSERT_FALSE(At(c.phaseEnd, {kTagPhase2End}));
    ASSERT_FALSE(At(c.phaseEnd, {kTagSourceTrailingSilence2, 700}));
    ASSERT_FALSE(At(c.phaseEnd, {kTagResult, 0, 0, 500}));
    ASSERT_FALSE(At(c.phaseEnd, {kTagRecUtteranceEnd}));
    const std::string expected =
        "{\"_publisher\":\"Rec\",\"_featureExtractionMs\":0,\"_backEndPass1SharedMs\":0,"
        "\"_backEndPass2SharedMs\":" + std::to_string(c.sharedMs) +
        ",\"_backEndPass3Ms\":0,\"_overshootMs\":0,\"_contexts\":[{\"_backEndPass1ContextsTimeMs\":0,"
        "\"_backEndPass2ContextsTimeMs\":" + std::to_string(c.pass2Ms) +
        ",\"_trailingSilenceMs\":200,\"_latencyContextsTimeMs\":" + std::to_string(c.latencyMs) + "}]}";
    EXPECT_EQ(Report(), expected) << c.rate << " Hz";
  }
}

// An end-of-utterance entry without a matching start leaves no recognition
// open, so front-end-only processing still restarts and prints its report.
TEST_F(TimeLoggerTest, UnbalancedEndOfUtteranceLeavesNoRecognitionOpen) {
  const std::vector<std::vector<uint32_t>> prefixes[] = {
      {{kTagRecUtteranceEnd}},
      {{kTagRecStart, 1}, {kTagRecUtteranceEnd}, {kTagRecUtteranceEnd}},
  };
  for (const auto& prefix : prefixes) {
    Make(1000000u);
    for (const auto& entry : prefix) ASSERT_FALSE(At(0, entry));
    cap.Clear();
    ASSERT_FALSE(At(0, {kTagFxUtteranceStart}));
    ASSERT_FALSE(At(0, {kTagFxAcquisitBegin}));
    ASSERT_FALSE(At(2000, {kTagFxAcquisitEnd}));
    ASSERT_FALSE(At(2000, {kTagFxEndOfInput}));
    EXPECT_EQ(Report(),
              "{\"_publisher\":\"Rec\",\"_featureExtractionMs\":2,\"_backEndPass1SharedMs\":0,"
              "\"_backEndPass2SharedMs\":0,\"_backEndPass3Ms\":0,\"_overshootMs\":0}")
        << prefix.size() << " entries before";
  }
}

TEST_F(TimeLoggerTest, BlockDurationAtASlowTickRateCountsOvershoot) {
  Make(32768u);
  ASSERT_FALSE(At(0, {kTagFxUtteranceStart}));
  ASSERT_FALSE(At(0, {kTagSourceBlockSupplied, 10}));    // 10 ms = 327 ticks
  ASSERT_FALSE(At(0, {kTagFxAcquisitBegin}));
  ASSERT_FALSE(At(32768, {kTagFxAcquisitEnd}));           // 1 s of work for it
  ASSERT_FALSE(At(32768, {kTagSourceBlockSupplied, 10}));
  ASSERT_FALSE(At(32768, {kTagFxEndOfInput}));
  // overshoot = accumulator (32768) - last block duration (327) = 32441 ticks = 990 ms
  EXPECT_NE(Report().find("\"_overshootMs\":990"), std::string::npos) << cap.Text();
}

TEST(TimeLoggerComponent, TheComponentMakesTimeLoggersThatAnswerTheirInterfaces) {
  BaseComponentFixture fx;
  VX_OBJ hAsr{};
  ASSERT_EQ(vx_InitAsr(fx.hBase, TestHeap::Interface(), fx.heap.Instance(), &hAsr), VX_OK);
  CaptureLog own;
  VX_LOG_OUTPUT out = own.Output();
  EventLogger* logger = nullptr;
  ASSERT_FALSE(vxi_HandleComponent(hAsr)->CreateTimeLogger("Time", &out, &logger));
  void* itf = nullptr;
  EXPECT_FALSE(logger->QueryInterface(VX_IID_IEVENTLOGGER, &itf));
  EXPECT_FALSE(logger->QueryInterface(VX_IID_ICONFIG, &itf));
  auto* config = static_cast<IConfig*>(itf);
  EXPECT_TRUE(config->HasParam(VX_TIMELOGGER_PARAM_CPU_FACTOR));
  uint32_t factor = 0;
  EXPECT_FALSE(config->GetFactorySetting(VX_TIMELOGGER_PARAM_CPU_FACTOR, &factor));
  EXPECT_EQ(factor, 0x10000u);
  // The recognizer's timer reaches it through its logger.
  logger->EnableAllEvents();
  RecTimer timer(logger);
  ASSERT_FALSE(timer.Start(1));
  ASSERT_FALSE(timer.AcquisitEnter(VX_RECSTATE_RECOGNIZING, false));
  ASSERT_FALSE(timer.AcquisitLeave(VX_RECSTATE_IDLE));
  EXPECT_NE(JsonCanonical(own.Text()).find("\"_publisher\":\"RecTimer\""), std::string::npos);
  logger->DecRefCount();
  EXPECT_FALSE(vxi_HandleComponent(fx.hBase)->CreateTimeLogger("Time", nullptr, &logger).code == 0);
  EXPECT_EQ(vx_ComponentTerminate(&hAsr), VX_OK);
}

TEST(TimeLoggerAlloc, ConstructionPassesTheFailureSweepAndReportsLeakNothing) {
  AllocFailureSweep([](OOCAllocator& mem) -> Error {
    TimeLogger* t = nullptr;
    VX_TRY(TimeLogger::Create(mem, mem, "Time", nullptr, nullptr, &t));
    t->DecRefCount();
    return kOk;
  });
  // A report whose building fails is dropped without an error.
  AllocFailureSweepLeaksOnly([](OOCAllocator& mem) -> Error {
    LogSink sink;
    sink.allEnabled = true;
    TimeLogger* t = nullptr;
    VX_TRY(TimeLogger::Create(mem, mem, "Time", &sink, nullptr, &t));
    uint32_t start = kTagRecStart, two = 2, end = kTagRecUtteranceEnd;
    const uint32_t* a[] = {&start, &two};
    const uint32_t* b[] = {&end};
    Error e = t->LogTextVarArgs("Rec", VX_EVENT_TIMING, "%d%d", a);
    if (!e) e = t->LogTextVarArgs("Rec", VX_EVENT_TIMING, "%d", b);
    t->DecRefCount();
    return e;
  });
}

}  // namespace

}  // namespace orvex
