// A start or advance of the audio chain that fails on a refused allocation
// leaves every stage in a state from which the application can break,
// release, close and terminate: nothing stays behind, nothing is wedged.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "orvex/vx_asr.h"
#include "orvex/vx_audio.h"
#include "orvex/vx_audio_chain.h"
#include "orvex/vx_fx.h"
#include "platform/handle.h"
#include "api_lowmem/lowmem_fixtures.h"

namespace orvex {
namespace {

uint32_t Kind(VX_ERROR e) { return vx_ErrorGetKind(e); }

// One chain source -> middle -> sink on a fresh speech-recognition
// component; the middle stage is a subsampler or a configured front end.
struct Chain {
  enum Middle { kSubSampler, kFrontEnd };

  explicit Chain(Middle middle) {
    rate = middle == kSubSampler ? 48000u : 16000u;
    EXPECT_EQ(vx_InitAsr(base.hBase, TestHeap::Interface(), base.heap.Instance(), &hAsr), VX_OK);
    EXPECT_EQ(vx_CreateAudioSource(hAsr, &hSource), VX_OK);
    EXPECT_EQ(vx_CreateAudioSink(hAsr, &hSink), VX_OK);
    EXPECT_EQ(vx_CreateAudioTypeSamples(hAsr, rate, &hType), VX_OK);
    if (middle == kSubSampler) {
      EXPECT_EQ(vx_CreateSubSampler(hAsr, 16000, nullptr, &hMiddle), VX_OK);
    } else {
      EXPECT_EQ(vx_CreateFx(hAsr, &hMiddle), VX_OK);
      hCfg = MakeFxConfig16k(hAsr);
      EXPECT_EQ(vx_FxConfigure(hMiddle, hCfg), VX_OK) << err_LastInfo().text;
    }
    EXPECT_EQ(vx_ProducerSetConsumer(hSource, hMiddle), VX_OK);
    EXPECT_EQ(vx_ProducerSetConsumer(hMiddle, hSink), VX_OK) << err_LastInfo().text;
    EXPECT_EQ(vx_AudioSourceSetAudioType(hSource, hType), VX_OK) << err_LastInfo().text;
    // Two seconds of a ramp, supplied at once.
    pcm.resize(rate * 2u);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>((i * 37u) % 4000u) - 2000;
  }

  // Breaks (when running), releases, closes and terminates; every step
  // must succeed, whatever failed before.
  void TakeApart(bool running) {
    if (running) {
      EXPECT_EQ(vx_AudioSourceBreak(hSource), VX_OK) << err_LastInfo().text;
    }
    EXPECT_EQ(vx_ProducerReleaseConsumer(hSource), VX_OK) << err_LastInfo().text;
    EXPECT_EQ(vx_ProducerReleaseConsumer(hMiddle), VX_OK) << err_LastInfo().text;
    for (VX_OBJ* h : {&hSource, &hMiddle, &hSink, &hType, &hCfg}) {
      EXPECT_EQ(vx_ObjClose(h), VX_OK) << err_LastInfo().text;
    }
    EXPECT_EQ(vx_ComponentTerminate(&hAsr), VX_OK) << err_LastInfo().text;
  }

  BaseComponentFixture base;  // checks at its end that no block is left
  uint32_t rate = 0;
  std::vector<int16_t> pcm;
  VX_HCOMPONENT hAsr{};
  VX_HOBJ hSource{}, hMiddle{}, hSink{}, hType{}, hCfg{};
};

// Runs Start and then `advances` calls of Advance with the k-th allocation
// of that stretch refused, for every k until a run needs no refusal. A
// refused allocation is a resource error whose details match it.
// Returns the number of allocation points found.
uint64_t SweepStartAndAdvance(Chain::Middle middle, uint32_t advances) {
  for (uint64_t k = 1;; ++k) {
    SCOPED_TRACE(::testing::Message() << "allocation " << k << " refused");
    Chain c(middle);
    c.base.heap.FailAt(k);
    VX_ERROR e = vx_AudioSourceStart(c.hSource);
    bool running = e == VX_OK;
    if (running) e = vx_AudioSourceSupplyData(c.hSource, c.pcm.data(), static_cast<uint32_t>(c.pcm.size() * 2));
    for (uint32_t i = 0; running && e == VX_OK && i < advances; ++i) {
      ChainEvent ev;
      uint32_t finished = 0, supply = 0;
      e = vx_AudioSourceAdvance(c.hSource, &ev, &finished, &supply);
      if (e == VX_OK && finished != 0) running = false;
    }
    const bool injected = c.base.heap.FailuresInjected() != 0;
    c.base.heap.FailAt(0);
    if (injected) {
      EXPECT_EQ(Kind(e), uint32_t{VX_ERRKIND_RESOURCE});
      EXPECT_EQ(err_LastInfo().code, e);
    } else {
      EXPECT_EQ(e, VX_OK);
    }
    c.TakeApart(running);
    if (!injected) return k - 1;
  }
}

TEST(ChainUnderLowMemory, SubSamplerChainComesApartAfterAFailedStart) {
  EXPECT_GE(SweepStartAndAdvance(Chain::kSubSampler, 0), 1u);
}

TEST(ChainUnderLowMemory, FrontEndChainComesApartAfterAFailedStartOrAdvance) {
  const uint64_t points = SweepStartAndAdvance(Chain::kFrontEnd, 12);
  std::printf("allocation points: %llu\n", static_cast<unsigned long long>(points));
  EXPECT_GE(points, 11u);
}

}  // namespace
}  // namespace orvex

namespace orvex {
namespace {

// Source -> splitter -> {sink, front end -> sink} where the front end,
// configured for 16 kHz, is given 8 kHz and refuses to start: the splitter
// breaks the sink it started before it, so that its consumers can be
// removed and everything closed.
TEST(ChainAfterAFailedStart, SplitterBreaksTheConsumersItStarted) {
  BaseComponentFixture base;
  VX_HCOMPONENT hAsr{};
  ASSERT_EQ(vx_InitAsr(base.hBase, TestHeap::Interface(), base.heap.Instance(), &hAsr), VX_OK);
  VX_HOBJ hSource{}, hSplit{}, hSink1{}, hFx{}, hSink2{}, hType{};
  ASSERT_EQ(vx_CreateAudioSource(hAsr, &hSource), VX_OK);
  ASSERT_EQ(vx_CreateSplitter(hAsr, 2, 2, &hSplit), VX_OK);
  ASSERT_EQ(vx_CreateAudioSink(hAsr, &hSink1), VX_OK);
  ASSERT_EQ(vx_CreateFx(hAsr, &hFx), VX_OK);
  ASSERT_EQ(vx_CreateAudioSink(hAsr, &hSink2), VX_OK);
  ASSERT_EQ(vx_CreateAudioTypeSamples(hAsr, 8000, &hType), VX_OK);
  VX_HOBJ hCfg = MakeFxConfig16k(hAsr);
  ASSERT_EQ(vx_FxConfigure(hFx, hCfg), VX_OK);
  ASSERT_EQ(vx_ProducerSetConsumer(hSource, hSplit), VX_OK);
  ASSERT_EQ(vx_MultiProducerAddConsumer(hSplit, hSink1), VX_OK);
  ASSERT_EQ(vx_MultiProducerAddConsumer(hSplit, hFx), VX_OK);
  ASSERT_EQ(vx_ProducerSetConsumer(hFx, hSink2), VX_OK);
  ASSERT_EQ(vx_AudioSourceSetAudioType(hSource, hType), VX_OK) << err_LastInfo().text;
  const VX_ERROR e = vx_AudioSourceStart(hSource);
  ASSERT_NE(e, VX_OK);
  EXPECT_EQ(err_LastInfo().code, e);
  EXPECT_EQ(vx_ProducerReleaseConsumer(hSource), VX_OK) << err_LastInfo().text;
  EXPECT_EQ(vx_MultiProducerRemoveAllConsumers(hSplit), VX_OK) << err_LastInfo().text;
  EXPECT_EQ(vx_ProducerReleaseConsumer(hFx), VX_OK) << err_LastInfo().text;
  for (VX_OBJ* h : {&hSource, &hSplit, &hSink1, &hFx, &hSink2, &hType, &hCfg}) {
    EXPECT_EQ(vx_ObjClose(h), VX_OK) << err_LastInfo().text;
  }
  EXPECT_EQ(vx_ComponentTerminate(&hAsr), VX_OK) << err_LastInfo().text;
}

}  // namespace
}  // namespace orvex
