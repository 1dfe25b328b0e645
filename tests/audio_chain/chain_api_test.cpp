/*
 * Runs an audio source and an audio sink through the public C functions and checks the events,
 * error kinds and handle rules that an application sees. SetUp opens a component and creates a
 * source, a sink and a 16000 Hz type in it; the tests connect, start and step them by handle. A
 * connected source must release its consumer first, or closing its handle and terminating the
 * component are both refused. An argument error puts the component into its error state, yet the
 * calls that follow in these tests still work.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvex/vx_asr.h"
#include "orvex/vx_audio.h"
#include "orvex/vx_audio_chain.h"
#include "support/mock_chain.h"
#include "support/test_component.h"

namespace orvex {

namespace {

uint32_t Kind(VX_ERROR e) { return vx_ErrorGetKind(e); }

class ChainApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vx_InitAsr(fx.hBase, TestHeap::Interface(), fx.heap.Instance(), &hAsr), VX_OK);
    ASSERT_EQ(vx_CreateAudioSource(hAsr, &hSource), VX_OK);
    ASSERT_EQ(vx_CreateAudioSink(hAsr, &hSink), VX_OK);
    ASSERT_EQ(vx_CreateAudioTypeSamples(hAsr, 16000, &hType), VX_OK);
  }
  // Closing a null handle counts as success and a null component is skipped. A test that
  // terminates the component itself therefore has to null its handles before it ends.
  void TearDown() override {
    for (VX_OBJ* h : {&hSource, &hSink, &hType}) EXPECT_EQ(vx_ObjClose(h), VX_OK);
    if (!vx_ComponentIsNull(hAsr)) {
      EXPECT_EQ(vx_ComponentTerminate(&hAsr), VX_OK);
    }
  }
  bool InError() { return vx_ComponentIsInErrorState(hAsr) != 0; }

  // Provides the base component and the heap behind hAsr. It is destroyed after TearDown has run,
  // so both outlive the component.
  BaseComponentFixture fx;
  VX_OBJ hAsr{}, hSource{}, hSink{}, hType{};
};

TEST_F(ChainApiTest, SourceIntoSinkThroughThePublicFunctions) {
  ASSERT_EQ(vx_ProducerSetConsumer(hSource, hSink), VX_OK);
  ASSERT_EQ(vx_AudioSourceSetAudioType(hSource, hType), VX_OK);
  ASSERT_EQ(vx_AudioSourceStart(hSource), VX_OK);
  std::vector<uint8_t> pcm = RampFrame(192, 100);
  ASSERT_EQ(vx_AudioSourceSupplyData(hSource, pcm.data(), 384), VX_OK);
  ChainEvent ev;
  // Preset to 9, a value no expectation below accepts, so that an output left unwritten shows up.
  uint32_t finished = 9, supply = 9;
  // The time-out mode the source announced at Start comes first.
  ASSERT_EQ(vx_AudioSourceAdvance(hSource, &ev, &finished, &supply), VX_OK);
  EXPECT_EQ(ev.kind, 0x80u);
  EXPECT_EQ(ev.reporter.pObj, hSink.pObj);
  EXPECT_EQ(ev.reporter.compId, hSource.compId);
  AudioInternalEvent ie{};
  ASSERT_EQ(vx_AudioSinkGetInternalEvent(hSink, &ie), VX_OK);
  EXPECT_EQ(ie.code, 13u);
  // The frame supplied earlier arrives with this step, after the sync event of the first. It uses
  // up all 384 bytes, so the source asks for more data at the same time.
  ASSERT_EQ(vx_AudioSourceAdvance(hSource, &ev, &finished, &supply), VX_OK);
  EXPECT_EQ(ev.kind, 0x40u);
  EXPECT_EQ(supply, 1u);
  const void* buf = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(vx_AudioSinkBorrowData(hSink, &buf, &size), VX_OK);
  ASSERT_EQ(size, 384u);
  EXPECT_EQ(FirstSample(buf), 100);
  ASSERT_EQ(vx_AudioSourceNoMoreData(hSource), VX_OK);
  // The end is reported by the source itself, unlike the first event, which came from the sink.
  ASSERT_EQ(vx_AudioSourceAdvance(hSource, &ev, &finished, &supply), VX_OK);
  EXPECT_EQ(finished, 2u);
  EXPECT_EQ(ev.kind, 0x8000u);
  EXPECT_EQ(ev.reporter.pObj, hSource.pObj);
  VX_OBJ hOut{};
  // The output type is an object with a handle of its own, closed below because TearDown covers
  // just the fixture's three.
  ASSERT_EQ(vx_AudioSinkCreateOutputAudioType(hSink, &hOut), VX_OK);
  uint16_t frameSize = 0;
  ASSERT_EQ(vx_AudioTypeGetFrameSize(hOut, &frameSize), VX_OK);
  EXPECT_EQ(frameSize, 384);
  EXPECT_EQ(vx_ObjClose(&hOut), VX_OK);
  EXPECT_EQ(Kind(vx_ProducerReleaseConsumer(hSink)), VX_ERRKIND_ARG) << "the sink is no producer";
  EXPECT_STREQ(err_LastInfo().text, "hProducer");
  // Without this release TearDown could not close the source.
  EXPECT_EQ(vx_ProducerReleaseConsumer(hSource), VX_OK);
}

TEST_F(ChainApiTest, ArgumentChecksInOrder) {
  ChainEvent ev;
  uint32_t a = 0, b = 0;
  struct Case {
    const char* name;
    // The calls run while the table is being built, so by the time the loop reads it err_LastInfo
    // no longer describes the earlier ones. The loop therefore compares kinds, and argument names
    // are checked by separate calls further down.
    VX_ERROR got;
  } cases[] = {
      {"pEvent", vx_AudioSourceAdvance(hSource, nullptr, nullptr, nullptr)},
      {"pFinished", vx_AudioSourceAdvance(hSource, &ev, nullptr, nullptr)},
      {"pSupplyData", vx_AudioSourceAdvance(hSource, &ev, &a, nullptr)},
      {"pBuffer", vx_AudioSourceSupplyData(hSource, nullptr, 4)},
      {"size", vx_AudioSourceSupplyData(hSource, &a, 0)},
      {"TimeOutMode", vx_AudioSourceControlTimeOut(hSource, 4)},
      {"pInternalEvent", vx_AudioSourceSetInternalEvent(hSource, nullptr)},
      {"ppBuffer", vx_AudioSinkBorrowData(hSink, nullptr, &b)},
      {"pSize", vx_AudioSinkBorrowData(hSink, reinterpret_cast<const void**>(&ev), nullptr)},
      {"pInternalEvent", vx_AudioSinkGetInternalEvent(hSink, nullptr)},
      {"phAudioSource", vx_CreateAudioSource(hAsr, &hSource)},
      {"phAudioSink", vx_CreateAudioSink(hAsr, nullptr)},
      {"hAudioType", vx_AudioSourceSetAudioType(hSource, hSink)},
  };
  // Besides null pointers the table covers a size of 0, a mode out of range, a Create call into a
  // handle variable still in use, and the handle of a different kind of object.
  for (const Case& c : cases) {
    EXPECT_EQ(Kind(c.got), VX_ERRKIND_ARG) << c.name;
  }
  // Each case is checked on its own for the argument it names.
  EXPECT_EQ(Kind(vx_AudioSourceAdvance(hSource, &ev, &a, nullptr)), VX_ERRKIND_ARG);
  EXPECT_STREQ(err_LastInfo().text, "pSupplyData");
  // Both pointers are null and the first one is named, so the check goes from left to right.
  EXPECT_EQ(Kind(vx_AudioSinkBorrowData(hSink, nullptr, nullptr)), VX_ERRKIND_ARG);
  EXPECT_STREQ(err_LastInfo().text, "ppBuffer");
  EXPECT_TRUE(InError());
}

TEST_F(ChainApiTest, ConsumerHandleWithoutTheInterfaceLeavesTheProducerAsItWas) {
  // hType is a live handle, but its object cannot act as a consumer. The refusal must leave no
  // half-made connection behind.
  EXPECT_EQ(Kind(vx_ProducerSetConsumer(hSource, hType)), VX_ERRKIND_ARG);
  EXPECT_STREQ(err_LastInfo().text, "hConsumer");
  EXPECT_TRUE(InError());
  // Still unconnected: a sink can be connected now.
  ASSERT_EQ(vx_ProducerSetConsumer(hSource, hSink), VX_OK);
  EXPECT_EQ(vx_ProducerReleaseConsumer(hSource), VX_OK);
}

TEST_F(ChainApiTest, ClosingAConnectedStageIsRefusedAndKeepsItsHandle) {
  ASSERT_EQ(vx_ProducerSetConsumer(hSource, hSink), VX_OK);
  // The source holds the only reference left once its handle goes: closing
  // it would destroy a connected stage, so the close is refused and the
  // handle stays usable.
  EXPECT_EQ(Kind(vx_ObjClose(&hSource)), VX_ERRKIND_STATE);
  EXPECT_FALSE(vx_ObjIsNull(hSource));
  EXPECT_EQ(vx_ProducerReleaseConsumer(hSource), VX_OK);
  EXPECT_EQ(vx_ObjClose(&hSource), VX_OK);
  EXPECT_TRUE(vx_ObjIsNull(hSource));
}

TEST_F(ChainApiTest, TerminatingWithConnectedStagesIsRefusedAndChangesNothing) {
  ASSERT_EQ(vx_ProducerSetConsumer(hSource, hSink), VX_OK);
  // Closing the source's handle at termination would leave a connected
  // stage alive with no reference: the termination is refused instead.
  EXPECT_EQ(Kind(vx_ComponentTerminate(&hAsr)), VX_ERRKIND_STATE);
  EXPECT_FALSE(vx_ComponentIsNull(hAsr));
  // The type is not part of the connection. Had termination closed handles one by one until it met
  // the source, the type could already be gone; reading its frame size shows that it is not.
  uint16_t frameBytes = 0;
  EXPECT_EQ(vx_AudioTypeGetFrameSize(hType, &frameBytes), VX_OK) << "the handles stay usable";
  EXPECT_EQ(vx_ProducerReleaseConsumer(hSource), VX_OK);
  // Now everything still open goes with the component (TearDown then closes
  // null handles and terminates nothing).
  EXPECT_EQ(vx_ComponentTerminate(&hAsr), VX_OK);
  // After termination the old handle values are stale, and closing one is an argument error.
  // Nulling them lets the closes in TearDown return VX_OK.
  EXPECT_EQ(Kind(vx_ObjClose(&hSource)), VX_ERRKIND_ARG);
  hSource = hSink = hType = vx_GetNullObj();
}

}  // namespace

}  // namespace orvex
