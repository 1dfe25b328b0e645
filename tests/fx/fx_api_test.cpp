/*
 * Tests the C interface of the front end through handles: which arguments and states it refuses,
 * which error text names the culprit, and what outputs hold after a refusal. Each test starts with
 * an unconfigured front end and a separate 16000 Hz configuration, and joins them only if it calls
 * vx_FxConfigure.
 */
#include <gtest/gtest.h>

#include "frontend/fx_config.h"
#include "frontend/fx_reblock.h"
#include "orvex/vx_fx.h"
#include "platform/handle.h"
#include "support/test_component.h"

namespace orvex {
namespace {

class FxApi : public ::testing::Test {
 protected:
  void SetUp() override {
    hCAsr = base.StartComponent(0x10410F68u);
    ASSERT_EQ(vx_CreateFx(hCAsr, &hFx), VX_OK) << err_LastInfo().text;
    OOCAllocator& mem = vxi_HandleComponent(hCAsr)->BorrowAllocator();
    FxConfig* cfg = nullptr;
    ASSERT_FALSE(FxConfig::CreateEmpty(mem, mem, &cfg));
    // The configuration starts empty, so the rate is set before the object is wrapped in a handle.
    cfg->BorrowFxInfo()->sampleFreq = 16000;
    ASSERT_FALSE(vxi_ObjAttachLoggerAndGetHandle(hCAsr, cfg, "FxConfig", &hCfg));
  }
  void TearDown() override {
    // Both handles are closed here, while the base fixture that started their component still
    // exists.
    EXPECT_EQ(vx_ObjClose(&hFx), VX_OK) << err_LastInfo().text;
    EXPECT_EQ(vx_ObjClose(&hCfg), VX_OK);
  }
  static uint32_t Kind(VX_ERROR e) { return vx_ErrorGetKind(e); }

  BaseComponentFixture base;
  VX_HCOMPONENT hCAsr{};
  VX_HOBJ hFx{}, hCfg{};
};

TEST_F(FxApi, CreateRefusesAFilledHandle) {
  VX_HOBJ again = hFx;
  EXPECT_EQ(Kind(vx_CreateFx(hCAsr, &again)), uint32_t{VX_ERRKIND_ARG});
  EXPECT_STREQ(err_LastInfo().text, "phFx");
  // The refused call must leave the filled handle pointing at the same object.
  EXPECT_EQ(again.pObj, hFx.pObj);
  EXPECT_EQ(Kind(vx_CreateFx(hCAsr, nullptr)), uint32_t{VX_ERRKIND_ARG});
}

// Output pointers are checked, in argument order, before the handle's
// interface is queried.
TEST_F(FxApi, ArgumentsAreCheckedBeforeTheInterface) {
  // Both arguments are wrong here, since hCfg is not a front end; the text shows that the null
  // pointer is reported first.
  EXPECT_EQ(Kind(vx_FxGetRequestedGain(hCfg, nullptr)), uint32_t{VX_ERRKIND_ARG});
  EXPECT_STREQ(err_LastInfo().text, "pRequestedGain");
  uint16_t gain = 7;
  EXPECT_EQ(Kind(vx_FxGetRequestedGain(hCfg, &gain)), uint32_t{VX_ERRKIND_ARG});
  EXPECT_STREQ(err_LastInfo().text, "hFx");
  EXPECT_EQ(gain, 0u);  // preset before the query
  const int16_t* pcm = nullptr;
  uint32_t n = 0, t = 0, f = 0;
  EXPECT_EQ(Kind(vx_FxBorrowBufferedPCM(hFx, nullptr, nullptr, &t, &f)), uint32_t{VX_ERRKIND_ARG});
  EXPECT_STREQ(err_LastInfo().text, "ppAudioPCM");
  EXPECT_EQ(Kind(vx_FxBorrowBufferedPCM(hFx, &pcm, &n, &t, nullptr)), uint32_t{VX_ERRKIND_ARG});
  EXPECT_STREQ(err_LastInfo().text, "pForgetPreviousPCM");
  EXPECT_EQ(Kind(vx_FxGetSignalLevels(hFx, nullptr)), uint32_t{VX_ERRKIND_ARG});
  EXPECT_STREQ(err_LastInfo().text, "pSignalLevels");
  EXPECT_EQ(Kind(vx_FxGetAbnormCondition(hFx, nullptr)), uint32_t{VX_ERRKIND_ARG});
  EXPECT_STREQ(err_LastInfo().text, "pAbnormCondition");
}

TEST_F(FxApi, ConfigureQueryAndSet) {
  EXPECT_EQ(Kind(vx_FxConfigure(hFx, hFx)), uint32_t{VX_ERRKIND_ARG});
  EXPECT_STREQ(err_LastInfo().text, "hFxConfig");
  uint32_t levels[3] = {1, 1, 1};
  // Before configuration the query fails on state, yet the levels are already cleared from 1 to 0.
  EXPECT_EQ(Kind(vx_FxGetSignalLevels(hFx, levels)), uint32_t{VX_ERRKIND_STATE});
  EXPECT_EQ(levels[0], 0u);
  ASSERT_EQ(vx_FxConfigure(hFx, hCfg), VX_OK) << err_LastInfo().text;
  ASSERT_EQ(vx_FxGetSignalLevels(hFx, levels), VX_OK);
  EXPECT_EQ(levels[2], 0u);
  uint32_t abnorm = 9;
  ASSERT_EQ(vx_FxGetAbnormCondition(hFx, &abnorm), VX_OK);
  EXPECT_EQ(abnorm, VX_FX_ABNORM_NONE);
  // The value itself is acceptable: the core test sets 32768 on a ready front end with AGC on.
  // Here no producer or consumer is connected, so configuring alone does not make it ready.
  EXPECT_EQ(Kind(vx_FxSetGain(hFx, 32768)), uint32_t{VX_ERRKIND_STATE});  // neither ready nor started
  const int16_t* pcm = nullptr;
  uint32_t n = 0, t = 0, f = 0;
  EXPECT_EQ(Kind(vx_FxBorrowBufferedPCM(hFx, &pcm, &n, &t, &f)), uint32_t{VX_ERRKIND_STATE});
  EXPECT_EQ(vx_FxPossiblyNewSpeaker(hFx), VX_OK);
  EXPECT_EQ(vx_FxUnconfigure(hFx), VX_OK);
}

}  // namespace
}  // namespace orvex
