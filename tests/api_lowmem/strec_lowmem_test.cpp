// The single-thread recognizer under a heap that refuses one allocation:
// creation and front-end processing fail with a resource error whose
// details match it, and afterwards the object closes (or its close is
// refused, the handle kept), and nothing stays on the heap.
#include <gtest/gtest.h>

#include <vector>

#include "orvex/vx_asr.h"
#include "orvex/vx_audio.h"
#include "orvex/vx_fx.h"
#include "platform/handle.h"
#include "support/strec_fakes.h"
#include "api_lowmem/lowmem_fixtures.h"

namespace orvex {
namespace {

uint32_t Kind(VX_ERROR e) { return vx_ErrorGetKind(e); }

// A failed call's details describe the code it returned.
void ExpectResourceWithMatchingDetails(VX_ERROR e) {
  EXPECT_EQ(Kind(e), uint32_t{VX_ERRKIND_RESOURCE});
  VX_ERROR_INFO info{};
  ASSERT_EQ(vx_ErrorGetLastInfo(&info), VX_OK);
  EXPECT_EQ(info.code, e);
  EXPECT_EQ(info.kind, Kind(e));
}

struct StrecRun {
  StrecRun() {
    EXPECT_EQ(vx_InitAsr(base.hBase, TestHeap::Interface(), base.heap.Instance(), &hAsr), VX_OK);
    EXPECT_EQ(vx_CreateAudioTypeSamples(hAsr, 16000, &hType), VX_OK);
  }
  VX_ERROR Create() { return vx_CreateSingleThreadRec(hAsr, &FakeApp::kEvents, &app, 500, hType, &hRec); }
  void Configure() {
    hCfg = MakeFxConfig16k(hAsr);
    ASSERT_EQ(vx_FxConfigure(hRec, hCfg), VX_OK) << err_LastInfo().text;
  }
  // Closes everything and terminates; the base fixture then checks the heap.
  void End() {
    for (VX_OBJ* h : {&hUtt, &hRec, &hType, &hCfg}) {
      EXPECT_EQ(vx_ObjClose(h), VX_OK) << err_LastInfo().text;
    }
    EXPECT_EQ(vx_ComponentTerminate(&hAsr), VX_OK) << err_LastInfo().text;
  }

  BaseComponentFixture base;
  FakeApp app;
  std::vector<int16_t> pcm;
  VX_HCOMPONENT hAsr{};
  VX_HOBJ hType{}, hRec{}, hCfg{}, hUtt{};
};

TEST(StrecUnderLowMemory, CreationLeavesNothingBehind) {
  uint64_t k = 1;
  for (;; ++k) {
    SCOPED_TRACE(::testing::Message() << "allocation " << k << " refused");
    StrecRun r;
    r.base.heap.FailAt(k);
    VX_ERROR e = r.Create();
    const bool injected = r.base.heap.FailuresInjected() != 0;
    r.base.heap.FailAt(0);
    if (!injected) {
      EXPECT_EQ(e, VX_OK);
      r.End();
      break;
    }
    ExpectResourceWithMatchingDetails(e);
    EXPECT_EQ(r.hRec.pObj, nullptr);
    r.End();
  }
  EXPECT_GT(k, 42u);
}

TEST(StrecUnderLowMemory, FailedFrontEndProcessingLeavesAnObjectThatCloses) {
  uint64_t k = 1;
  for (;; ++k) {
    SCOPED_TRACE(::testing::Message() << "allocation " << k << " refused");
    StrecRun r;
    ASSERT_EQ(r.Create(), VX_OK);
    r.Configure();
    r.pcm = StrecSignal(16000, 200, 300, 300);
    for (size_t at = 0; at < r.pcm.size(); at += 320)
      r.app.blocks.push_back({r.pcm.data() + at, static_cast<uint32_t>(320 * sizeof(int16_t))});
    r.app.advanceLimit = 100000;
    r.base.heap.FailAt(k);
    VX_ERROR e = vx_SingleThreadRecProcessFrontEnd(r.hRec, &FakeApp::kAudioIn, &r.app, &r.hUtt);
    const bool injected = r.base.heap.FailuresInjected() != 0;
    r.base.heap.FailAt(0);
    if (!injected) {
      EXPECT_EQ(e, VX_OK) << err_LastInfo().text;
      r.End();
      break;
    }
    ExpectResourceWithMatchingDetails(e);
    EXPECT_EQ(r.app.starts, r.app.stops);
    r.End();
  }
  EXPECT_GT(k, 24u);
}

}  // namespace
}  // namespace orvex
