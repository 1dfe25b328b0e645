// Shared pieces of the low-memory and misuse tests of the public functions.
#ifndef ORVEX_TESTS_API_LOWMEM_LOWMEM_FIXTURES_H
#define ORVEX_TESTS_API_LOWMEM_LOWMEM_FIXTURES_H

#include <gtest/gtest.h>

#include "frontend/fx_config.h"
#include "orvex/vx_asr.h"
#include "platform/handle.h"
#include "support/test_component.h"

namespace orvex {

// The handle of an empty front-end configuration at 16 kHz on hAsr.
inline VX_HOBJ MakeFxConfig16k(VX_HCOMPONENT hAsr) {
  OOCAllocator& mem = vxi_HandleComponent(hAsr)->BorrowAllocator();
  FxConfig* cfg = nullptr;
  VX_HOBJ h{};
  EXPECT_FALSE(FxConfig::CreateEmpty(mem, mem, &cfg));
  if (cfg == nullptr) return h;
  cfg->BorrowFxInfo()->sampleFreq = 16000;
  EXPECT_FALSE(vxi_ObjAttachLoggerAndGetHandle(hAsr, cfg, "FxConfig", &h));
  return h;
}

// A speech-recognition component on a base component's test heap (which
// checks at its end that nothing is left), with a front end configured at
// 16 kHz; End closes both and terminates.
struct ConfiguredFx {
  ConfiguredFx() {
    EXPECT_EQ(vx_InitAsr(base.hBase, TestHeap::Interface(), base.heap.Instance(), &hAsr), VX_OK);
    EXPECT_EQ(vx_CreateFx(hAsr, &hFx), VX_OK);
    hCfg = MakeFxConfig16k(hAsr);
    EXPECT_EQ(vx_FxConfigure(hFx, hCfg), VX_OK) << err_LastInfo().text;
  }
  void End() {
    for (VX_OBJ* h : {&hFx, &hCfg}) {
      EXPECT_EQ(vx_ObjClose(h), VX_OK);
    }
    EXPECT_EQ(vx_ComponentTerminate(&hAsr), VX_OK);
  }
  BaseComponentFixture base;
  VX_HCOMPONENT hAsr{};
  VX_HOBJ hFx{}, hCfg{};
};

}  // namespace orvex

#endif
